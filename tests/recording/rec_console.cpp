// The recording console: console functions over one console model, a scripted input queue,
// control handlers run on a thread of their own, and real recursive critical sections.
#include "tests/recording/rec_console.h"

#include "tests/recording/recording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A count above this is no console write a sound caller makes; it signals a negative or
// garbage length and fails the running test rather than reading far past the caller's text.
const DWORD kMaxPlausibleWrite = 65536;

// One queued input item: a record, or a planned read failure.
struct QueuedInput {
    // Set by RecConsole_PushReadFailure; such an item ends a batch read and fails the next read on
    // its own.
    bool failure;         // the read that reaches it fails
    DWORD lastError;      // last-error of that failure
    // Zeroed for failures.
    INPUT_RECORD record;  // the record, when not a failure
};

// Everything the recording console keeps, under one lock.
struct ConsoleRec {
    std::mutex lock;                              // guards every field below
    // Readers wait on it for input, for blocking to be turned off, or for a new generation.
    std::condition_variable inputChanged;         // signalled on each push and each reset
    std::condition_variable readerWaiting;        // signalled when a reader starts to wait
    ConsoleModel model;                           // the screen buffer
    bool present = false;                         // the process has a console
    int allocs = 0;                               // successful AllocConsole calls
    int frees = 0;                                // successful FreeConsole calls
    HANDLE input = nullptr;                       // standard input handle of the console
    HANDLE output = nullptr;                      // standard output handle of the console
    std::string title;                            // last title set
    bool titleSet = false;                        // a title was set
    std::vector<RecConsoleModeSet> modes;         // successful mode changes
    std::vector<RecConsoleWrite> writes;          // successful writes
    std::deque<QueuedInput> queue;                // input not yet read
    bool blocking = false;                        // an empty queue makes a read wait
    // A blocking read takes this value when it starts waiting; changing it later does not shorten
    // a wait already under way.
    int timeoutMs = 10000;                        // longest wait of a blocking read
    int waitingReaders = 0;                       // threads waiting in a read now
    int reads = 0;                                // successful reads
    std::vector<PHANDLER_ROUTINE> handlers;       // installed handlers, oldest first
    uint64_t generation = 0;                      // bumped by each reset, ends stale waits
    bool infoOverridden = false;                  // the buffer query reports overrideInfo
    CONSOLE_SCREEN_BUFFER_INFO overrideInfo = {}; // what the buffer query reports instead
};

// A function-local static, so the state exists before its first use, including by the registrar
// below, whatever order the statics start in.
ConsoleRec& rec() {
    static ConsoleRec r;
    return r;
}

// A recursive lock behind a CRITICAL_SECTION's DebugInfo.
struct RecLock {
    std::recursive_mutex mutex;  // the lock itself
    std::thread::id owner;       // holding thread, default when free (guarded by locksGuard)
    int depth = 0;               // recursion depth of the owner (guarded by locksGuard)
};

std::mutex locksGuard;                                         // guards the registry and owners
// Entries are never removed, so every DebugInfo pointer handed out stays valid for the whole
// process.
std::vector<std::unique_ptr<RecLock>> locks;                   // every lock made, kept alive; reused on re-init
// Counted per thread; WriteConsoleA records whether it is above zero for each write.
thread_local int locksHeldHere = 0;                            // locks the thread holds, recursion counted

// Fresh console state for a new test.
void resetConsole() {
    ConsoleRec& r = rec();
    std::lock_guard<std::mutex> g(r.lock);
    // waitingReaders and the lock registry are left alone.
    ConsoleModel_Init(&r.model, 80, 25, 0x07);
    r.present = false;
    r.allocs = 0;
    r.frees = 0;
    r.input = nullptr;
    r.output = nullptr;
    r.title.clear();
    r.titleSet = false;
    r.modes.clear();
    r.writes.clear();
    r.queue.clear();
    r.blocking = false;
    r.timeoutMs = 10000;
    r.reads = 0;
    r.handlers.clear();
    r.infoOverridden = false;
    // The generation bump with notify_all ends any read still waiting from the previous test; with
    // blocking now off and the queue empty, it fails with ERROR_NOT_READY.
    ++r.generation;
    r.inputChanged.notify_all();
}

// Registers the reset with the recording core and prepares the first state.
struct Registrar {
    Registrar() {
        // The model is set up here too, so it is valid before the first reset runs.
        ConsoleModel_Init(&rec().model, 80, 25, 0x07);
        Rec_OnReset(&resetConsole);
    }
} registrar;

// Sets the calling thread's last-error without a log entry (SetLastError itself would log a
// call the program never made).
void setLastErrorQuietly(DWORD err) { Rec_SetLastErrorQuietly(err); }

// Fails the current call with err.
BOOL failWith(DWORD err) {
    // Gives FALSE, the failure value of the BOOL functions below.
    setLastErrorQuietly(err);
    return FALSE;
}

// Makes the standard handles of a new console; called with the lock held.
void attachConsole(ConsoleRec& r) {
    r.present = true;
    // Each new console gets new handles; FreeConsole releases the old ones.
    r.input = Rec_NewHandle("console-input");
    r.output = Rec_NewHandle("console-output");
}

// Both checks need a console present, so a handle kept after FreeConsole is refused, and a null
// handle never matches while the fields are still unset.
bool isOutput(const ConsoleRec& r, HANDLE h) { return r.present && h != nullptr && h == r.output; }
bool isInput(const ConsoleRec& r, HANDLE h) { return r.present && h != nullptr && h == r.input; }

std::string coordText(COORD c) { return "(" + std::to_string(c.X) + "," + std::to_string(c.Y) + ")"; }

// Formats the first n bytes as the core formats texts, never reading past them.
std::string bytesText(const void* p, DWORD n) {
    if (!p) return "NULL";
    // Past the limit only the count is shown, so a bad length never makes the log read past the
    // caller's text.
    if (n > kMaxPlausibleWrite) return "<" + Rec_Num(n) + " bytes>";
    const unsigned char* b = static_cast<const unsigned char*>(p);
    std::string out = "\"";
    for (DWORD k = 0; k < n; ++k) {
        // Control bytes, bytes from 0x7F up, the quote and the backslash are hex-escaped: the two
        // bytes a and CR show as "a\x0D".
        if (b[k] < 0x20 || b[k] >= 0x7F || b[k] == '"' || b[k] == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b[k]);
            out += buf;
        } else {
            out += static_cast<char>(b[k]);
        }
    }
    return out + "\"";
}

std::string stdName(DWORD which) {
    if (which == STD_INPUT_HANDLE) return "STD_INPUT_HANDLE";
    if (which == STD_OUTPUT_HANDLE) return "STD_OUTPUT_HANDLE";
    if (which == STD_ERROR_HANDLE) return "STD_ERROR_HANDLE";
    // Any other value is logged as its number.
    return Rec_Num(which);
}

// The virtual key that types ch on a plain keyboard, 0 when there is none.
WORD keyFor(char ch) {
    switch (ch) {
    case '\r': return VK_RETURN;
    case '\b': return VK_BACK;
    case '\t': return VK_TAB;
    case 0x1B: return VK_ESCAPE;
    case ' ': return VK_SPACE;
    default: break;
    }
    // Lower-case letters map to the upper-case key, so 'q' gives 'Q'; punctuation other than space
    // gives 0.
    if (ch >= 'a' && ch <= 'z') return static_cast<WORD>(ch - 'a' + 'A');
    if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return static_cast<WORD>(ch);
    return 0;
}

INPUT_RECORD keyRecord(bool down, char ch, WORD vk, WORD repeatCount) {
    INPUT_RECORD r = {};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    r.Event.KeyEvent.wRepeatCount = repeatCount;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.uChar.UnicodeChar = 0;
    // AsciiChar shares a union with UnicodeChar, so clearing UnicodeChar first leaves the other
    // byte zero.
    r.Event.KeyEvent.uChar.AsciiChar = ch;
    return r;
}

void pushItem(const QueuedInput& item) {
    ConsoleRec& r = rec();
    std::lock_guard<std::mutex> g(r.lock);
    r.queue.push_back(item);
    // Every waiting reader wakes; the one that takes the items leaves the rest an empty queue, and
    // they wait out the rest of their time.
    r.inputChanged.notify_all();
}

RecLock* lockOf(const CRITICAL_SECTION* cs) {
    // A null pointer maps to null; callers report that as a section never initialised.
    return cs ? static_cast<RecLock*>(cs->DebugInfo) : nullptr;
}

}  // namespace

// ---- Scripting ---------------------------------------------------------------------------

bool RecConsole_Allocated(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().present;
}

void RecConsole_SetHasConsole(bool present) {
    ConsoleRec& r = rec();
    std::lock_guard<std::mutex> g(r.lock);
    // Turning the console on makes handles only when there was no console.
    if (present && !r.present) attachConsole(r);
    // Turning it off keeps the old handles in input and output, so GetStdHandle still returns them
    // while isInput and isOutput refuse them; nothing is released and the free count stays the
    // same.
    if (!present) r.present = false;
}

int RecConsole_AllocCount(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().allocs;
}

int RecConsole_FreeCount(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().frees;
}

HANDLE RecConsole_InputHandle(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().input;
}

HANDLE RecConsole_OutputHandle(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().output;
}

std::string RecConsole_Title(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().title;
}

bool RecConsole_TitleSet(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().titleSet;
}

std::vector<RecConsoleModeSet> RecConsole_ModeHistory(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().modes;
}

DWORD RecConsole_OutputMode(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    // Holds only the processed and wrap bits that SetConsoleMode passes to the model.
    return rec().model.mode;
}

ConsoleModel RecConsole_Model(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().model;
}

std::string RecConsole_Row(int y) {
    std::lock_guard<std::mutex> g(rec().lock);
    return ConsoleModel_Row(&rec().model, y);
}

ConsoleCell RecConsole_Cell(int x, int y) {
    std::lock_guard<std::mutex> g(rec().lock);
    const ConsoleModel& m = rec().model;
    // Outside the buffer the answer is a blank with attribute 0, without asking the model.
    if (x < 0 || y < 0 || x >= m.width || y >= m.height) return ConsoleCell{' ', 0};
    return ConsoleModel_Cell(&m, x, y);
}

COORD RecConsole_Cursor(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    COORD c;
    // The model's ints are narrowed to SHORT for the COORD.
    c.X = static_cast<SHORT>(rec().model.cursorX);
    c.Y = static_cast<SHORT>(rec().model.cursorY);
    return c;
}

COORD RecConsole_Size(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    COORD c;
    c.X = static_cast<SHORT>(rec().model.width);
    c.Y = static_cast<SHORT>(rec().model.height);
    return c;
}

void RecConsole_Resize(int width, int height) {
    std::lock_guard<std::mutex> g(rec().lock);
    ConsoleModel_Resize(&rec().model, width, height);
}

void RecConsole_SetAttribute(uint16_t attr) {
    std::lock_guard<std::mutex> g(rec().lock);
    rec().model.attr = attr;
}

void RecConsole_Put(const std::string& bytes) {
    std::lock_guard<std::mutex> g(rec().lock);
    ConsoleModel_Write(&rec().model, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void RecConsole_OverrideBufferInfo(const CONSOLE_SCREEN_BUFFER_INFO* info) {
    std::lock_guard<std::mutex> g(rec().lock);
    rec().infoOverridden = info != nullptr;
    // A null pointer turns the override off; the stored info stays, unused.
    if (info) rec().overrideInfo = *info;
}

std::vector<RecConsoleWrite> RecConsole_Writes(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().writes;
}

void RecConsole_PushRecord(const INPUT_RECORD& record) { pushItem(QueuedInput{false, 0, record}); }

void RecConsole_PushKeyDown(char ch, WORD vk, WORD repeatCount) {
    // A vk of 0 means the key comes from ch through keyFor.
    RecConsole_PushRecord(keyRecord(true, ch, vk ? vk : keyFor(ch), repeatCount));
}

void RecConsole_PushKeyUp(char ch, WORD vk) { RecConsole_PushRecord(keyRecord(false, ch, vk ? vk : keyFor(ch), 1)); }

void RecConsole_PushKey(char ch, WORD vk) {
    // Down and then up, both with the same key.
    RecConsole_PushKeyDown(ch, vk, 1);
    RecConsole_PushKeyUp(ch, vk);
}

void RecConsole_PushKeyWithoutChar(WORD vk) {
    RecConsole_PushRecord(keyRecord(true, 0, vk, 1));
    RecConsole_PushRecord(keyRecord(false, 0, vk, 1));
}

void RecConsole_PushMouse(int x, int y, DWORD buttons) {
    INPUT_RECORD r = {};
    r.EventType = MOUSE_EVENT;
    r.Event.MouseEvent.dwMousePosition.X = static_cast<SHORT>(x);
    r.Event.MouseEvent.dwMousePosition.Y = static_cast<SHORT>(y);
    r.Event.MouseEvent.dwButtonState = buttons;
    RecConsole_PushRecord(r);
}

void RecConsole_PushFocus(bool gained) {
    INPUT_RECORD r = {};
    r.EventType = FOCUS_EVENT;
    r.Event.FocusEvent.bSetFocus = gained ? TRUE : FALSE;
    RecConsole_PushRecord(r);
}

void RecConsole_PushMenu(UINT commandId) {
    INPUT_RECORD r = {};
    r.EventType = MENU_EVENT;
    r.Event.MenuEvent.dwCommandId = commandId;
    RecConsole_PushRecord(r);
}

void RecConsole_PushBufferSize(int width, int height) {
    INPUT_RECORD r = {};
    r.EventType = WINDOW_BUFFER_SIZE_EVENT;
    r.Event.WindowBufferSizeEvent.dwSize.X = static_cast<SHORT>(width);
    r.Event.WindowBufferSizeEvent.dwSize.Y = static_cast<SHORT>(height);
    RecConsole_PushRecord(r);
}

void RecConsole_Type(const std::string& text) {
    // Each character queues one down and one up record, so "ab" queues four records.
    for (char ch : text) RecConsole_PushKey(ch, 0);
}

// The record is zeroed; only the failure flag and last-error matter.
void RecConsole_PushReadFailure(DWORD lastError) { pushItem(QueuedInput{true, lastError, INPUT_RECORD{}}); }

size_t RecConsole_PendingInput(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().queue.size();
}

void RecConsole_SetBlockingReads(bool on, int timeoutMs) {
    std::lock_guard<std::mutex> g(rec().lock);
    rec().blocking = on;
    rec().timeoutMs = timeoutMs;
    // Wakes waiting readers to re-check; with blocking turned off a waiting reader stops, and
    // fails with ERROR_NOT_READY if the queue is still empty.
    rec().inputChanged.notify_all();
}

bool RecConsole_WaitForBlockedReader(int timeoutMs) {
    ConsoleRec& r = rec();
    std::unique_lock<std::mutex> g(r.lock);
    // A reader raises waitingReaders under the lock before its wait releases it, so input pushed
    // after this returns true reaches that reader.
    return r.readerWaiting.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                    [&r] { return r.waitingReaders > 0; });
}

int RecConsole_ReadCount(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    return rec().reads;
}

std::vector<PHANDLER_ROUTINE> RecConsole_Handlers(void) {
    std::lock_guard<std::mutex> g(rec().lock);
    // Reversed, so the newest handler comes first, the order in which they are tried.
    return std::vector<PHANDLER_ROUTINE>(rec().handlers.rbegin(), rec().handlers.rend());
}

bool RecConsole_RaiseCtrlEvent(DWORD ctrlType) {
    std::vector<PHANDLER_ROUTINE> handlers = RecConsole_Handlers();
    bool handled = false;
    // The handlers run on a thread of their own. The vector is a copy, so handlers added or
    // removed while they run do not change this run.
    std::thread t([&handlers, &handled, ctrlType] {
        for (PHANDLER_ROUTINE h : handlers) {
            // The first handler returning TRUE ends the chain: with A installed and then B, B is
            // tried first, and A only if B returns FALSE.
            if (h(ctrlType)) {
                handled = true;
                break;
            }
        }
    });
    // The join keeps handlers and handled alive for the thread and makes handled final before it
    // is read.
    t.join();
    return handled;
}

bool RecConsole_HeldByCaller(const CRITICAL_SECTION* cs) {
    RecLock* l = lockOf(cs);
    if (!l) return false;
    std::lock_guard<std::mutex> g(locksGuard);
    // Owner and depth are only read under locksGuard, the lock they are written under.
    return l->depth > 0 && l->owner == std::this_thread::get_id();
}

// Recursive entries count once each, so entering one section twice gives 2.
int RecConsole_LocksHeldByCaller(void) { return locksHeldHere; }

// ---- The platform functions --------------------------------------------------------------

extern "C" BOOL WINAPI AllocConsole(void) {
    // Logged before the scripted failure check, so a scripted failure still appears in the log; it
    // returns before any state changes.
    Rec_Log("AllocConsole", "");
    if (Rec_ShouldFail("AllocConsole")) return FALSE;
    ConsoleRec& r = rec();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (!r.present) {
            attachConsole(r);
            ++r.allocs;
            return TRUE;
        }
    }
    // A second AllocConsole while a console is present fails; allocs counts only successes.
    return failWith(ERROR_ACCESS_DENIED);
}

extern "C" BOOL WINAPI FreeConsole(void) {
    Rec_Log("FreeConsole", "");
    if (Rec_ShouldFail("FreeConsole")) return FALSE;
    ConsoleRec& r = rec();
    HANDLE in, out;
    {
        std::lock_guard<std::mutex> g(r.lock);
        // Freeing without a console fails, and frees is unchanged.
        if (!r.present) return failWith(ERROR_INVALID_PARAMETER);
        r.present = false;
        ++r.frees;
        in = r.input;
        out = r.output;
    }
    // Released after the console lock is dropped; input and output keep the old values.
    Rec_ReleaseHandle("console-input", in);
    Rec_ReleaseHandle("console-output", out);
    return TRUE;
}

extern "C" HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    Rec_Log("GetStdHandle", stdName(nStdHandle));
    if (Rec_ShouldFail("GetStdHandle")) return INVALID_HANDLE_VALUE;
    ConsoleRec& r = rec();
    std::lock_guard<std::mutex> g(r.lock);
    // Before any console the fields are null, so null comes back without a last-error.
    if (nStdHandle == STD_INPUT_HANDLE) return r.input;
    // Standard error shares the output handle.
    if (nStdHandle == STD_OUTPUT_HANDLE || nStdHandle == STD_ERROR_HANDLE) return r.output;
    setLastErrorQuietly(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
}

extern "C" BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE hConsoleOutput, PCONSOLE_SCREEN_BUFFER_INFO lpInfo) {
    Rec_Log("GetConsoleScreenBufferInfo", Rec_Ptr(hConsoleOutput));
    if (Rec_ShouldFail("GetConsoleScreenBufferInfo")) return FALSE;
    ConsoleRec& r = rec();
    {
        std::lock_guard<std::mutex> g(r.lock);
        // The override applies only to a valid output handle with a place to write, and wins over
        // the model.
        if (isOutput(r, hConsoleOutput) && lpInfo && r.infoOverridden) {
            *lpInfo = r.overrideInfo;
            return TRUE;
        }
        if (isOutput(r, hConsoleOutput) && lpInfo) {
            const ConsoleModel& m = r.model;
            lpInfo->dwSize.X = static_cast<SHORT>(m.width);
            lpInfo->dwSize.Y = static_cast<SHORT>(m.height);
            lpInfo->dwCursorPosition.X = static_cast<SHORT>(m.cursorX);
            lpInfo->dwCursorPosition.Y = static_cast<SHORT>(m.cursorY);
            lpInfo->wAttributes = m.attr;
            lpInfo->srWindow.Left = 0;
            lpInfo->srWindow.Top = 0;
            // The window spans the whole buffer: 80 by 25 gives Right 79 and Bottom 24.
            lpInfo->srWindow.Right = static_cast<SHORT>(m.width - 1);
            lpInfo->srWindow.Bottom = static_cast<SHORT>(m.height - 1);
            lpInfo->dwMaximumWindowSize = lpInfo->dwSize;
            return TRUE;
        }
    }
    // A null lpInfo is reported as a bad parameter even when the handle is bad too.
    return failWith(lpInfo ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
}

extern "C" BOOL WINAPI SetConsoleTitleA(LPCSTR lpConsoleTitle) {
    Rec_Log("SetConsoleTitleA", Rec_Text(lpConsoleTitle));
    if (Rec_ShouldFail("SetConsoleTitleA")) return FALSE;
    ConsoleRec& r = rec();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (r.present && lpConsoleTitle) {
            r.title = lpConsoleTitle;
            r.titleSet = true;
            return TRUE;
        }
    }
    // No title is a bad parameter; no console is a bad handle.
    return failWith(lpConsoleTitle ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
}

extern "C" BOOL WINAPI SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
    Rec_Log("SetConsoleMode", Rec_Ptr(hConsoleHandle) + "," + Rec_Num(dwMode));
    if (Rec_ShouldFail("SetConsoleMode")) return FALSE;
    ConsoleRec& r = rec();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (isOutput(r, hConsoleHandle)) {
            // Output modes: processed, wrap, terminal processing, no auto return, LVB grid.
            if (dwMode & ~DWORD(0x1F)) return failWith(ERROR_INVALID_PARAMETER);
            // Only the processed and wrap bits reach the model; the full dwMode still goes into
            // the history.
            r.model.mode = dwMode & (ConsoleModel_Processed | ConsoleModel_Wrap);
            r.modes.push_back(RecConsoleModeSet{false, dwMode});
            return TRUE;
        }
        if (isInput(r, hConsoleHandle)) {
            // Input modes up to 0x3FF are accepted and recorded, with no effect on the model.
            if (dwMode & ~DWORD(0x3FF)) return failWith(ERROR_INVALID_PARAMETER);
            r.modes.push_back(RecConsoleModeSet{true, dwMode});
            return TRUE;
        }
    }
    return failWith(ERROR_INVALID_HANDLE);
}

extern "C" BOOL WINAPI SetConsoleCursorPosition(HANDLE hConsoleOutput, COORD dwCursorPosition) {
    Rec_Log("SetConsoleCursorPosition", Rec_Ptr(hConsoleOutput) + "," + coordText(dwCursorPosition));
    if (Rec_ShouldFail("SetConsoleCursorPosition")) return FALSE;
    ConsoleRec& r = rec();
    DWORD err;
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (!isOutput(r, hConsoleOutput)) {
            err = ERROR_INVALID_HANDLE;
        } else if (ConsoleModel_SetCursor(&r.model, dwCursorPosition.X, dwCursorPosition.Y)) {
            return TRUE;
        } else {
            err = ERROR_INVALID_PARAMETER;
        }
    }
    return failWith(err);
}

// The shared body of the two fills: validates, then runs fill on the model.
template <typename Fill>
static BOOL fillOutput(const char* name, HANDLE h, DWORD nLength, COORD at, LPDWORD written, Fill fill) {
    ConsoleRec& r = rec();
    DWORD err;
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (!written) {
            // The count pointer is required, so leaving it out fails the running test as well as
            // the call.
            ADD_FAILURE() << name << " called without a place for the count of cells written";
            err = ERROR_INVALID_PARAMETER;
        } else if (!isOutput(r, h)) {
            *written = 0;
            err = ERROR_INVALID_HANDLE;
        } else if (at.X < 0 || at.Y < 0 || at.X >= r.model.width || at.Y >= r.model.height) {
            *written = 0;
            err = ERROR_INVALID_PARAMETER;
        } else {
            *written = fill(&r.model, nLength, at.X, at.Y);
            return TRUE;
        }
    }
    return failWith(err);
}

extern "C" BOOL WINAPI FillConsoleOutputAttribute(HANDLE hConsoleOutput, WORD wAttribute, DWORD nLength,
                                                  COORD dwWriteCoord, LPDWORD lpNumberOfAttrsWritten) {
    char attr[16];
    // The attribute is logged as four hex digits, as 0x0007.
    std::snprintf(attr, sizeof attr, "0x%04x", static_cast<unsigned>(wAttribute));
    Rec_Log("FillConsoleOutputAttribute",
            Rec_Ptr(hConsoleOutput) + "," + attr + "," + Rec_Num(nLength) + "," + coordText(dwWriteCoord));
    if (Rec_ShouldFail("FillConsoleOutputAttribute")) return FALSE;
    return fillOutput("FillConsoleOutputAttribute", hConsoleOutput, nLength, dwWriteCoord, lpNumberOfAttrsWritten,
                      [wAttribute](ConsoleModel* m, DWORD n, int x, int y) {
                          return ConsoleModel_FillAttr(m, wAttribute, n, x, y);
                      });
}

extern "C" BOOL WINAPI FillConsoleOutputCharacterA(HANDLE hConsoleOutput, CHAR cCharacter, DWORD nLength,
                                                   COORD dwWriteCoord, LPDWORD lpNumberOfCharsWritten) {
    // The character goes through bytesText so that a control character is logged escaped.
    Rec_Log("FillConsoleOutputCharacterA", Rec_Ptr(hConsoleOutput) + "," + bytesText(&cCharacter, 1) + "," +
                                               Rec_Num(nLength) + "," + coordText(dwWriteCoord));
    if (Rec_ShouldFail("FillConsoleOutputCharacterA")) return FALSE;
    uint8_t ch = static_cast<uint8_t>(cCharacter);
    return fillOutput("FillConsoleOutputCharacterA", hConsoleOutput, nLength, dwWriteCoord, lpNumberOfCharsWritten,
                      [ch](ConsoleModel* m, DWORD n, int x, int y) { return ConsoleModel_FillChar(m, ch, n, x, y); });
}

extern "C" BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
                                     LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved) {
    Rec_Log("WriteConsoleA", Rec_Ptr(hConsoleOutput) + "," + bytesText(lpBuffer, nNumberOfCharsToWrite) + "," +
                                 Rec_Num(nNumberOfCharsToWrite));
    if (Rec_ShouldFail("WriteConsoleA")) return FALSE;
    // Checked after logging; the log already shows the count without reading the text.
    if (nNumberOfCharsToWrite > kMaxPlausibleWrite) {
        ADD_FAILURE() << "WriteConsoleA asked to write " << nNumberOfCharsToWrite
                      << " characters: a negative or garbage count";
        return failWith(ERROR_INVALID_PARAMETER);
    }
    // A reserved pointer fails the test, but the write still goes ahead.
    if (lpReserved) ADD_FAILURE() << "WriteConsoleA's reserved argument must be NULL";
    ConsoleRec& r = rec();
    DWORD err;
    {
        std::lock_guard<std::mutex> g(r.lock);
        // Zeroed first, so every failure after this reports no characters written.
        if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = 0;
        if (!isOutput(r, hConsoleOutput)) {
            err = ERROR_INVALID_HANDLE;
        } else if (!lpBuffer && nNumberOfCharsToWrite > 0) {
            err = ERROR_INVALID_PARAMETER;
        } else {
            const char* text = static_cast<const char*>(lpBuffer);
            // The record is taken before the model writes: the text, whether this thread holds a
            // critical section, and the output mode in force.
            r.writes.push_back(RecConsoleWrite{std::string(text ? text : "", nNumberOfCharsToWrite),
                                               locksHeldHere > 0, r.model.mode});
            DWORD n = ConsoleModel_Write(&r.model, text, nNumberOfCharsToWrite);
            if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = n;
            return TRUE;
        }
    }
    return failWith(err);
}

extern "C" BOOL WINAPI ReadConsoleInputA(HANDLE hConsoleInput, PINPUT_RECORD lpBuffer, DWORD nLength,
                                         LPDWORD lpNumberOfEventsRead) {
    Rec_Log("ReadConsoleInputA", Rec_Ptr(hConsoleInput) + "," + Rec_Num(nLength));
    if (Rec_ShouldFail("ReadConsoleInputA")) return FALSE;
    // Both pointers are required; leaving either out fails the running test.
    if (!lpBuffer || !lpNumberOfEventsRead) {
        ADD_FAILURE() << "ReadConsoleInputA called without a record buffer or a count";
        return failWith(ERROR_INVALID_PARAMETER);
    }
    *lpNumberOfEventsRead = 0;
    ConsoleRec& r = rec();
    DWORD err;
    {
        std::unique_lock<std::mutex> g(r.lock);
        if (!isInput(r, hConsoleInput)) {
            err = ERROR_INVALID_HANDLE;
        } else if (nLength == 0) {
            // A zero-length read succeeds at once, takes nothing from the queue and is not counted
            // in reads.
            return TRUE;
        } else {
            if (r.queue.empty() && r.blocking) {
                // The generation is kept so that a reset during the wait ends it.
                uint64_t generation = r.generation;
                ++r.waitingReaders;
                // Announced before waiting, so RecConsole_WaitForBlockedReader wakes.
                r.readerWaiting.notify_all();
                r.inputChanged.wait_for(g, std::chrono::milliseconds(r.timeoutMs), [&r, generation] {
                    return !r.queue.empty() || !r.blocking || r.generation != generation;
                });
                --r.waitingReaders;
            }
            if (r.queue.empty()) {
                // A wait that timed out with blocking still on gives ERROR_TIMEOUT; a non-blocking
                // read of an empty queue, or one whose blocking was turned off, gives
                // ERROR_NOT_READY.
                err = r.blocking ? ERROR_TIMEOUT : ERROR_NOT_READY;
            } else if (r.queue.front().failure) {
                // A failure item is used up by the one read that reaches it, and its last-error is
                // returned.
                err = r.queue.front().lastError;
                r.queue.pop_front();
            } else {
                DWORD n = 0;
                // Copies up to nLength records but stops before a failure item: with r1 r2 F r3
                // queued and nLength 10, this read returns 2, the next fails with F's error, and
                // the one after gets r3.
                while (n < nLength && !r.queue.empty() && !r.queue.front().failure) {
                    lpBuffer[n++] = r.queue.front().record;
                    r.queue.pop_front();
                }
                *lpNumberOfEventsRead = n;
                // Counts only reads that returned records.
                ++r.reads;
                return TRUE;
            }
        }
    }
    return failWith(err);
}

extern "C" BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    Rec_Log("SetConsoleCtrlHandler", Rec_Ptr(reinterpret_cast<const void*>(HandlerRoutine)) + "," + Rec_Num(Add));
    if (Rec_ShouldFail("SetConsoleCtrlHandler")) return FALSE;
    if (!HandlerRoutine) return TRUE;  // the ignore-Ctrl+C setting; nothing the model shows
    ConsoleRec& r = rec();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (Add) {
            // Adding the same handler twice installs two copies.
            r.handlers.push_back(HandlerRoutine);
            return TRUE;
        }
        // Removal searches from the newest and takes one copy, so a handler added twice and
        // removed once is still installed once.
        for (auto it = r.handlers.rbegin(); it != r.handlers.rend(); ++it) {
            if (*it == HandlerRoutine) {
                // std::next(it).base() is the forward iterator to the element it points at.
                r.handlers.erase(std::next(it).base());
                return TRUE;
            }
        }
    }
    // Removing a handler that is not installed fails.
    return failWith(ERROR_INVALID_PARAMETER);
}

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    Rec_Log("InitializeCriticalSection", Rec_Ptr(lpCriticalSection));
    // Called only for the log and the failure count; a void function has no failure to report.
    Rec_ShouldFail("InitializeCriticalSection");
    if (!lpCriticalSection) {
        ADD_FAILURE() << "InitializeCriticalSection called with NULL";
        return;
    }
    std::lock_guard<std::mutex> g(locksGuard);
    RecLock* old = lockOf(lpCriticalSection);
    bool known = false;
    // Only a pointer found in the registry is trusted, so DebugInfo left over in an uninitialised
    // struct is never dereferenced.
    for (const auto& l : locks) known = known || l.get() == old;
    if (known && old->depth > 0)
        ADD_FAILURE() << "InitializeCriticalSection on a critical section that a thread holds";
    // A section set up again while free keeps its lock, so that a program opened once per test
    // (or per fuzz input) does not add a lock each time.
    RecLock* lock = known && old->depth == 0 ? old : nullptr;
    if (!lock) {
        locks.push_back(std::unique_ptr<RecLock>(new RecLock));
        lock = locks.back().get();
    }
    *lpCriticalSection = CRITICAL_SECTION{};
    lpCriticalSection->DebugInfo = lock;
    lpCriticalSection->LockCount = -1;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    Rec_Log("EnterCriticalSection", Rec_Ptr(lpCriticalSection));
    Rec_ShouldFail("EnterCriticalSection");
    RecLock* l = lockOf(lpCriticalSection);
    if (!l) {
        ADD_FAILURE() << "EnterCriticalSection on a critical section never initialised";
        return;
    }
    // The mutex is taken before locksGuard, so a thread blocked here holds no guard while it
    // waits.
    l->mutex.lock();
    {
        std::lock_guard<std::mutex> g(locksGuard);
        l->owner = std::this_thread::get_id();
        ++l->depth;
        // RecursionCount mirrors the depth for code that reads the struct.
        lpCriticalSection->RecursionCount = l->depth;
    }
    ++locksHeldHere;
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    Rec_Log("LeaveCriticalSection", Rec_Ptr(lpCriticalSection));
    Rec_ShouldFail("LeaveCriticalSection");
    RecLock* l = lockOf(lpCriticalSection);
    if (!l) {
        ADD_FAILURE() << "LeaveCriticalSection on a critical section never initialised";
        return;
    }
    {
        std::lock_guard<std::mutex> g(locksGuard);
        // A thread that does not hold the section fails the test and returns without unlocking, so
        // the mutex and the counts stay as they were.
        if (l->depth == 0 || l->owner != std::this_thread::get_id()) {
            ADD_FAILURE() << "LeaveCriticalSection by a thread that does not hold it";
            return;
        }
        // The owner is cleared only at the outermost leave.
        if (--l->depth == 0) l->owner = std::thread::id();
        lpCriticalSection->RecursionCount = l->depth;
    }
    --locksHeldHere;
    // Unlocked last, after the counts are updated, so the next owner finds them consistent when it
    // enters.
    l->mutex.unlock();
}
