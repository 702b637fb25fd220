// The test driver's flow: start-up, up to nine test runs, the shut-down, and the end routine
// that releases the printer layer and the memory heap.
//
// The end routine also runs on the console's close-event thread while the main thread may be
// in the middle of a test run. One lock, the work lock, covers a test run's printer work (open,
// document start, page, document end) and the end routine; the end routine marks the driver
// released under it, and a test run checks that mark under it before touching the printer layer.
// So every item is released exactly once, and once the end routine has run the main thread
// never touches a released handle, buffer or heap: it goes straight to the shut-down. The lock
// is never held while waiting for a key, so the close handler is kept waiting at most for the
// page in progress.
#include "app/printertest.h"
#include "console/console.h"
#include "rawprint/memheap.h"
#include "rawprint/rawprint.h"

#include <stdint.h>

namespace {

// Texts the operator sees and the document's name.
const char kConsoleTitle[] = "Windows default printer ASCII character set";
const char kPromptStart[] = "Test";
const char kPromptEnd[] = ": Press Enter to test Windows default printer.";
const char kNotAvailable[] = "Windows default printer not available. Press Enter.";
const char kDocumentName[] = "EPOS";

// Screen positions (column, row from 0) of the prompt and of the failure message.
const int32_t kPromptColumn = 10;
const int32_t kPromptRow = 10;
const int32_t kMessageColumn = 13;
const int32_t kMessageRow = 13;

// Number of test runs and initial size of each growable heap.
const int32_t kTestRuns = 9;
const SIZE_T kInitialHeapSize = 4096;
// Size of the text work storage's buffer, room for the longest composed text and its NUL.
const SIZE_T kTextBufferSize = 64;

// The driver's whole state; exactly one instance.
struct DriverState {
    HMODULE moduleHandle;       // the program's own executable, taken at start-up
    HANDLE privateHeap;         // created at start-up, destroyed last before the exit
    HANDLE textHeap;            // heap of the text work storage
    char* textBuffer;           // the text work storage's buffer, where prompts are composed
    int32_t runNumber;          // the test run in progress, 1 to 9
    CRITICAL_SECTION workLock;  // held by a test run's printer work and by the end routine
    BOOL workLockReady;         // the work lock is initialised; once per process
    BOOL released;              // the end routine has run; read and written under workLock
};

DriverState driver;

// Outcome of one test run's printer work.
enum PrinterWork {
    Work_Printed,       // the printer was open and the page went into a document
    Work_NotAvailable,  // the default printer could not be opened
    Work_Released       // the end routine has already released the printer layer
};

// Creates the text work storage: a growable heap and the buffer texts are composed in.
void TextWork_Create(void) {
    driver.textHeap = HeapCreate(0, kInitialHeapSize, 0);
    if (driver.textHeap)
        driver.textBuffer = static_cast<char*>(HeapAlloc(driver.textHeap, HEAP_ZERO_MEMORY, kTextBufferSize));
}

// Releases the text work storage once: its buffer, then its heap.
void TextWork_Release(void) {
    if (driver.textBuffer) {
        HeapFree(driver.textHeap, 0, driver.textBuffer);
        driver.textBuffer = nullptr;
    }
    if (driver.textHeap) {
        HeapDestroy(driver.textHeap);
        driver.textHeap = nullptr;
    }
}

// Appends text to out at *at, keeping room for the NUL within size.
void AppendText(char* out, SIZE_T size, SIZE_T* at, const char* text) {
    while (*text && *at + 1 < size) out[(*at)++] = *text++;
    out[*at] = '\0';
}

// Composes "Test", the run number (not negative) in decimal and the prompt's last part into
// out (size bytes).
void ComposePrompt(int32_t run, char* out, SIZE_T size) {
    char digits[12];
    int count = 0;
    uint32_t value = static_cast<uint32_t>(run);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    char number[12];
    int at = 0;
    while (count) number[at++] = digits[--count];
    number[at] = '\0';

    SIZE_T used = 0;
    out[0] = '\0';
    AppendText(out, size, &used, kPromptStart);
    AppendText(out, size, &used, number);
    AppendText(out, size, &used, kPromptEnd);
}

// Writes the prompt of the current test run at its place.
void ShowPrompt(void) {
    char fallback[kTextBufferSize];
    char* text = driver.textBuffer ? driver.textBuffer : fallback;
    ComposePrompt(driver.runNumber, text, kTextBufferSize);
    Console_MoveCursor(kPromptColumn, kPromptRow);
    Console_Write(text);
}

// Opens the default printer and, when it opened, sends the test page as one raw document;
// all of it under the work lock, and none of it once the end routine has run.
PrinterWork DoPrinterWork(void) {
    PrinterWork outcome = Work_Released;
    EnterCriticalSection(&driver.workLock);
    if (!driver.released) {
        if (Print_OpenDefaultPrinter()) {
            Print_StartRawDocument(kDocumentName);
            SendTestPage();
            Print_EndRawDocument();
            outcome = Work_Printed;
        } else {
            outcome = Work_NotAvailable;
        }
    }
    LeaveCriticalSection(&driver.workLock);
    return outcome;
}

// Tells the operator that the printer is not available and waits for Enter.
void ShowNotAvailable(void) {
    Console_MoveCursor(kMessageColumn, kMessageRow);
    Console_Write(kNotAvailable);
    Console_ReadLine();
}

// Gives the driver its start values; the work lock, once made, lives as long as the process.
void ResetDriverState(void) {
    driver.moduleHandle = nullptr;
    driver.privateHeap = nullptr;
    driver.textHeap = nullptr;
    driver.textBuffer = nullptr;
    driver.runNumber = 0;
    driver.released = FALSE;
}

}  // namespace

void ReleaseResources(void) {
    // Without start-up there is no lock and nothing the main thread could be using; the
    // releases below are harmless on their own then.
    BOOL locked = driver.workLockReady;
    if (locked) EnterCriticalSection(&driver.workLock);
    if (!driver.released) {
        Print_ReleaseAll();
        Mem_Destroy();
        driver.released = TRUE;
    }
    if (locked) LeaveCriticalSection(&driver.workLock);
}

void RunPrinterTest(void) {
    ResetDriverState();

    driver.moduleHandle = GetModuleHandleA(nullptr);
    driver.privateHeap = HeapCreate(0, kInitialHeapSize, 0);
    TextWork_Create();
    Mem_Create();
    if (!driver.workLockReady) {
        InitializeCriticalSection(&driver.workLock);
        driver.workLockReady = TRUE;
    }
    Print_Init();
    Console_Open();
    Console_SetTitle(kConsoleTitle);
    Console_SetScreenMode(1);
    Console_Clear();

    for (driver.runNumber = 1; driver.runNumber <= kTestRuns; ++driver.runNumber) {
        ShowPrompt();
        Console_ReadLine();
        PrinterWork outcome = DoPrinterWork();
        if (outcome == Work_NotAvailable) ShowNotAvailable();
        if (outcome != Work_Printed) break;
    }

    Console_Close();
    ReleaseResources();
    TextWork_Release();
    if (driver.privateHeap) {
        HeapDestroy(driver.privateHeap);
        driver.privateHeap = nullptr;
    }
    ExitProcess(0);
}
