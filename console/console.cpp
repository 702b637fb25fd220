// The console layer: lifecycle (open, title, screen mode, clear, cursor, close, the close
// handler) and the text operations with their two sets behind the slots of ConsoleState.
//
// Screen set: output mode 0, so text lands cell by cell where the cursor is, clipped to the
// buffer width; the line end is written with processed output; the line editor reads raw key
// events, echoes, erases with backspace and never lets an echo reach the row's last column.
// Stream set: output mode 3, whole texts, CR LF line ends and a line read from key events with
// echo and backspace.
#include "console/console.h"

#include <string.h>

static void ScreenWrite(const char* text);
static void ScreenWriteLine(const char* text);
static const char* ScreenReadLine(void);
static void StreamWrite(const char* text);
static void StreamWriteLine(const char* text);
static const char* StreamReadLine(void);

ConsoleState consoleState = {nullptr, nullptr, {}, 0, StreamReadLine, StreamWrite, StreamWriteLine, {}};

// Output modes: none (every byte shown as a character, no wrap), and processed output with wrap.
static const DWORD kScreenOutputMode = 0;
static const DWORD kStreamOutputMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

// Set by Console_Close, cleared by Console_Open: the console has been released already.
static bool consoleReleased = false;

// The line last read, NUL-terminated; one byte more than the widest possible buffer row.
static char lineText[32768];
// The longest line the stream line read keeps.
static const int kStreamLineMax = static_cast<int>(sizeof lineText) - 1;
// The longest piece handed to one console write by the stream set.
static const size_t kStreamChunk = 16384;

// ---- Lifecycle -----------------------------------------------------------------------------

int32_t Console_Open(void) {
    AllocConsole();
    consoleState.inputHandle = GetStdHandle(STD_INPUT_HANDLE);
    consoleState.outputHandle = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (!GetConsoleScreenBufferInfo(consoleState.outputHandle, &info)) info = CONSOLE_SCREEN_BUFFER_INFO{};
    consoleState.savedBufferInfo = info;
    SetConsoleCtrlHandler(Console_CtrlHandler, TRUE);
    InitializeCriticalSection(&consoleState.outputLock);
    consoleReleased = false;
    return 1;
}

BOOL Console_SetTitle(const char* title) { return SetConsoleTitleA(title); }

BOOL Console_SetScreenMode(int32_t on) {
    BOOL result;
    if (on) {
        consoleState.readLineOp = ScreenReadLine;
        consoleState.writeOp = ScreenWrite;
        consoleState.writeLineOp = ScreenWriteLine;
        result = SetConsoleMode(consoleState.outputHandle, kScreenOutputMode);
    } else {
        consoleState.readLineOp = StreamReadLine;
        consoleState.writeOp = StreamWrite;
        consoleState.writeLineOp = StreamWriteLine;
        result = SetConsoleMode(consoleState.outputHandle, kStreamOutputMode);
    }
    consoleState.screenMode = on;
    return result;
}

void Console_Clear(void) {
    if (!consoleState.screenMode) return;
    const CONSOLE_SCREEN_BUFFER_INFO& saved = consoleState.savedBufferInfo;
    int32_t cells = static_cast<int32_t>(saved.dwSize.X) * static_cast<int32_t>(saved.dwSize.Y);
    // A negative size can only come from a broken buffer query; it must not become a huge count.
    DWORD count = cells > 0 ? static_cast<DWORD>(cells) : 0;
    COORD home = {0, 0};
    DWORD written = 0;
    FillConsoleOutputAttribute(consoleState.outputHandle, saved.wAttributes, count, home, &written);
    FillConsoleOutputCharacterA(consoleState.outputHandle, ' ', count, home, &written);
    SetConsoleCursorPosition(consoleState.outputHandle, home);
}

void Console_MoveCursor(int32_t x, int32_t y) {
    if (!consoleState.screenMode) return;
    COORD at;
    at.X = static_cast<SHORT>(static_cast<uint16_t>(x));
    at.Y = static_cast<SHORT>(static_cast<uint16_t>(y));
    SetConsoleCursorPosition(consoleState.outputHandle, at);
}

void Console_Close(void) {
    if (consoleReleased) return;
    consoleReleased = true;
    FreeConsole();
}

BOOL WINAPI Console_CtrlHandler(DWORD ctrlType) {
    if (ctrlType == CTRL_CLOSE_EVENT) ReleaseResources();
    return FALSE;
}

// ---- Text operations -----------------------------------------------------------------------

void Console_Write(const char* text) { consoleState.writeOp(text); }

void Console_WriteLine(const char* text) { consoleState.writeLineOp(text); }

const char* Console_ReadLine(void) { return consoleState.readLineOp(); }

// ---- Screen set ----------------------------------------------------------------------------

// Cells per row of the output buffer now; 0 when the query fails or reports no width, so that
// nothing is written or echoed rather than a negative count passed on.
static int CurrentWidth(CONSOLE_SCREEN_BUFFER_INFO* info) {
    *info = CONSOLE_SCREEN_BUFFER_INFO{};
    if (!GetConsoleScreenBufferInfo(consoleState.outputHandle, info)) return 0;
    return info->dwSize.X > 0 ? info->dwSize.X : 0;
}

// Writes text, cut to the buffer width counted from its start; the caller holds outputLock.
static void WriteClipped(const char* text) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    size_t width = static_cast<size_t>(CurrentWidth(&info));
    size_t n = strlen(text);
    if (n > width) n = width;
    DWORD written = 0;
    WriteConsoleA(consoleState.outputHandle, text, static_cast<DWORD>(n), &written, NULL);
}

// Writes text (if any) clipped, without processing.
static void ScreenWrite(const char* text) {
    if (!text) return;
    EnterCriticalSection(&consoleState.outputLock);
    WriteClipped(text);
    LeaveCriticalSection(&consoleState.outputLock);
}

// Writes text (if any) clipped, then CR LF with processed output so the cursor goes to the
// start of the next row.
static void ScreenWriteLine(const char* text) {
    EnterCriticalSection(&consoleState.outputLock);
    if (text) WriteClipped(text);
    DWORD written = 0;
    SetConsoleMode(consoleState.outputHandle, kStreamOutputMode);
    WriteConsoleA(consoleState.outputHandle, "\r\n", 2, &written, NULL);
    SetConsoleMode(consoleState.outputHandle, kScreenOutputMode);
    LeaveCriticalSection(&consoleState.outputLock);
}

// Reads key events until Enter or a failed read; echoes accepted characters, erases with
// backspace, and accepts a character only while the cursor is left of the row's last column.
static const char* ScreenReadLine(void) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    int width = CurrentWidth(&info);  // fixed for this line
    int held = 0;                     // characters in lineText
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!ReadConsoleInputA(consoleState.inputHandle, &record, 1, &count)) break;
        if (count != 1 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        char c = record.Event.KeyEvent.uChar.AsciiChar;
        if (c == 0) continue;
        // Every key with a character is acted on at the cursor position of now.
        CONSOLE_SCREEN_BUFFER_INFO now = {};
        bool placed = GetConsoleScreenBufferInfo(consoleState.outputHandle, &now) != FALSE;
        if (c == '\r') {
            ScreenWriteLine("");
            break;
        }
        // Without the cursor position the key can be neither echoed nor erased; it is dropped.
        if (!placed) continue;
        COORD cursor = now.dwCursorPosition;
        DWORD written = 0;
        if (c == '\b') {
            if (held == 0) continue;
            if (cursor.X > 0) {
                COORD back = {static_cast<SHORT>(cursor.X - 1), cursor.Y};
                SetConsoleCursorPosition(consoleState.outputHandle, back);
                WriteConsoleA(consoleState.outputHandle, " ", 1, &written, NULL);
                SetConsoleCursorPosition(consoleState.outputHandle, back);
            }
            --held;
        } else if (cursor.X < width - 1 && held < width - 1) {
            WriteConsoleA(consoleState.outputHandle, &c, 1, &written, NULL);
            lineText[held++] = c;
        }
    }
    lineText[held] = '\0';
    return lineText;
}

// ---- Stream set ----------------------------------------------------------------------------

// Writes the whole text (if any), in pieces the console takes in one call each.
static void StreamWrite(const char* text) {
    if (!text) return;
    size_t left = strlen(text);
    while (left > 0) {
        DWORD piece = static_cast<DWORD>(left < kStreamChunk ? left : kStreamChunk);
        DWORD written = 0;
        if (!WriteConsoleA(consoleState.outputHandle, text, piece, &written, NULL) || written == 0) return;
        if (written > piece) written = piece;
        text += written;
        left -= written;
    }
}

// Writes the whole text (if any), then CR LF.
static void StreamWriteLine(const char* text) {
    StreamWrite(text);
    StreamWrite("\r\n");
}

// Reads key events until Enter or a failed read; echoes characters, erases with backspace.
static const char* StreamReadLine(void) {
    int held = 0;  // characters in lineText
    for (;;) {
        INPUT_RECORD record;
        DWORD count = 0;
        if (!ReadConsoleInputA(consoleState.inputHandle, &record, 1, &count)) break;
        if (count != 1 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        char c = record.Event.KeyEvent.uChar.AsciiChar;
        if (c == 0) continue;
        if (c == '\r') {
            StreamWrite("\r\n");
            break;
        }
        if (c == '\b') {
            if (held == 0) continue;
            --held;
            StreamWrite("\b \b");
        } else if (held < kStreamLineMax) {
            char echo[2] = {c, '\0'};
            StreamWrite(echo);
            lineText[held++] = c;
        }
    }
    lineText[held] = '\0';
    return lineText;
}
