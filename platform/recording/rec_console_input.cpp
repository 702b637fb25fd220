// The recording console's input: a scripted queue of input records and read failures, read
// at once or, when blocking reads are on, waited for.
#include "platform/recording/rec_console_internal.h"
#include "platform/recording/recording.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Every function in this file reaches the one shared state record through this, and reads or
// changes its fields only while holding its lock.
ConsoleRec& Rec() { return RecConsole_State(); }

// The virtual key that types ch on a plain keyboard, 0 when there is none.
WORD KeyFor(char ch) {
    // Control characters that have a key of their own map to that key. For example, '\r' gives
    // VK_RETURN, so a typed line ends with the Enter key.
    switch (ch) {
    case '\r':
        return VK_RETURN;
    case '\b':
        return VK_BACK;
    case '\t':
        return VK_TAB;
    case 0x1B:
        return VK_ESCAPE;
    case ' ':
        return VK_SPACE;
    default:
        break;
    }
    // A lower-case letter maps to the upper-case letter's key code, so 'q' gives 'Q'. The
    // control-key state stays zero, so the case is carried only by AsciiChar.
    if (ch >= 'a' && ch <= 'z') return static_cast<WORD>(ch - 'a' + 'A');
    // Capitals and digits are their own key code. Punctuation, and any byte that is negative as a
    // char, gets key 0.
    if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) return static_cast<WORD>(ch);
    return 0;
}

// Builds a key event with every other field zero, including the scan code and the control-key
// state.
INPUT_RECORD KeyRecord(bool down, char ch, WORD vk, WORD repeatCount) {
    INPUT_RECORD r = {};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    r.Event.KeyEvent.wRepeatCount = repeatCount;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.uChar.UnicodeChar = 0;
    r.Event.KeyEvent.uChar.AsciiChar = ch;
    return r;
}

// Appends under the lock and wakes every reader waiting on inputChanged, so a blocked
// ReadConsoleInputA sees the new item at once rather than at its timeout.
void PushItem(const QueuedInput& item) {
    ConsoleRec& r = Rec();
    std::lock_guard<std::mutex> g(r.lock);
    r.queue.push_back(item);
    r.inputChanged.notify_all();
}

}  // namespace

// ---- Scripting ---------------------------------------------------------------------------

void RecConsole_PushRecord(const INPUT_RECORD& record) { PushItem(QueuedInput{false, 0, record}); }

// A vk of 0 means KeyFor picks the key from ch. An explicit vk wins, so a test can pair a
// character with any key.
void RecConsole_PushKeyDown(char ch, WORD vk, WORD repeatCount) {
    RecConsole_PushRecord(KeyRecord(true, ch, vk ? vk : KeyFor(ch), repeatCount));
}

void RecConsole_PushKeyUp(char ch, WORD vk) { RecConsole_PushRecord(KeyRecord(false, ch, vk ? vk : KeyFor(ch), 1)); }

// Queues a press and a release, each with repeat count 1, as two separate records.
void RecConsole_PushKey(char ch, WORD vk) {
    RecConsole_PushKeyDown(ch, vk, 1);
    RecConsole_PushKeyUp(ch, vk);
}

void RecConsole_PushKeyWithoutChar(WORD vk) {
    RecConsole_PushRecord(KeyRecord(true, 0, vk, 1));
    RecConsole_PushRecord(KeyRecord(false, 0, vk, 1));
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

// Each byte becomes a press and a release, so "ab\r" queues six records.
void RecConsole_Type(const std::string& text) {
    for (char ch : text) RecConsole_PushKey(ch, 0);
}

// A failure item carries an empty record and is consumed only by the read that meets it at the
// front of the queue.
void RecConsole_PushReadFailure(DWORD lastError) { PushItem(QueuedInput{true, lastError, INPUT_RECORD{}}); }

size_t RecConsole_PendingInput(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return Rec().queue.size();
}

// The notify wakes readers that are already waiting. With blocking turned off, their predicate
// holds and they fail with ERROR_NOT_READY. A new timeout applies only to later waits.
void RecConsole_SetBlockingReads(bool on, int timeoutMs) {
    std::lock_guard<std::mutex> g(Rec().lock);
    Rec().blocking = on;
    Rec().timeoutMs = timeoutMs;
    Rec().inputChanged.notify_all();
}

// A reader raises waitingReaders and signals readerWaiting just before it waits. The result is
// true as soon as one reader is inside that wait, and false after timeoutMs.
bool RecConsole_WaitForBlockedReader(int timeoutMs) {
    ConsoleRec& r = Rec();
    std::unique_lock<std::mutex> g(r.lock);
    return r.readerWaiting.wait_for(g, std::chrono::milliseconds(timeoutMs), [&r] { return r.waitingReaders > 0; });
}

int RecConsole_ReadCount(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return Rec().reads;
}

// ---- The platform function ---------------------------------------------------------------

extern "C" BOOL WINAPI ReadConsoleInputA(HANDLE hConsoleInput, PINPUT_RECORD lpBuffer, DWORD nLength,
                                         LPDWORD lpNumberOfEventsRead) {
    Rec_Log("ReadConsoleInputA", Rec_Ptr(hConsoleInput) + "," + Rec_Num(nLength));
    if (Rec_ShouldFail("ReadConsoleInputA")) return FALSE;
    // A missing buffer or count pointer fails the running test and also returns
    // ERROR_INVALID_PARAMETER.
    if (!lpBuffer || !lpNumberOfEventsRead) {
        ADD_FAILURE() << "ReadConsoleInputA called without a record buffer or a count";
        return RecConsole_Fail(ERROR_INVALID_PARAMETER);
    }
    *lpNumberOfEventsRead = 0;
    ConsoleRec& r = Rec();
    DWORD err;
    {
        std::unique_lock<std::mutex> g(r.lock);
        if (!RecConsole_IsInput(r, hConsoleInput)) {
            err = ERROR_INVALID_HANDLE;
        } else if (nLength == 0) {
            return TRUE;
        } else {
            // The generation is noted before waiting. A reset bumps the generation and notifies,
            // so a reader from before the reset returns at once instead of waiting out its
            // timeout.
            if (r.queue.empty() && r.blocking) {
                uint64_t generation = r.generation;
                ++r.waitingReaders;
                r.readerWaiting.notify_all();
                r.inputChanged.wait_for(g, std::chrono::milliseconds(r.timeoutMs), [&r, generation] {
                    return !r.queue.empty() || !r.blocking || r.generation != generation;
                });
                --r.waitingReaders;
            }
            // If the queue is still empty after the wait, blocking still being on means the wait
            // timed out. If blocking was turned off, the read fails with ERROR_NOT_READY.
            if (r.queue.empty()) {
                err = r.blocking ? ERROR_TIMEOUT : ERROR_NOT_READY;
            } else if (r.queue.front().failure) {
                err = r.queue.front().lastError;
                r.queue.pop_front();
            } else {
                DWORD n = 0;
                // Copies at most nLength records and stops before a failure item, leaving it for
                // the next read. For example, with [press a, release a, failure] queued and
                // nLength 8, this read returns 2 records and the next read fails.
                while (n < nLength && !r.queue.empty() && !r.queue.front().failure) {
                    lpBuffer[n++] = r.queue.front().record;
                    r.queue.pop_front();
                }
                *lpNumberOfEventsRead = n;
                ++r.reads;
                return TRUE;
            }
        }
    }
    // The last-error is set after the lock is released.
    return RecConsole_Fail(err);
}
