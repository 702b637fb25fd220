// The console's input: key events decoded from the bytes of the controlling terminal in raw
// mode, and a WINDOW_BUFFER_SIZE_EVENT when the terminal changes size.
//
// Once the input has ended (end of file, or a terminal that is gone) the close event is raised
// and every further read waits, without using the processor, for the process to end.
#include "platform/posix/console_internal.h"
#include "platform/posix/console_keys.h"
#include "platform/posix/trace.h"

#include <deque>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

namespace {

// How long the bytes after an Escape may take to arrive before it counts as the Escape key.
const int kEscapeTimeoutMs = 50;
// How often a console that waits for the foreground looks whether it has it.
const int kForegroundPollMs = 100;
// Bytes read from the input at a time.
const size_t kReadChunk = 256;

pthread_mutex_t inputLock = PTHREAD_MUTEX_INITIALIZER;  // one reader at a time
KeyDecoder decoder;                                     // the key decoder's state (under inputLock)
bool decoderReady = false;         // decoder has been set up for the kind of input (under inputLock)
std::deque<INPUT_RECORD> pending;  // decoded records not yet read (under inputLock)
bool inputEnded = false;           // the input has ended and the close event was raised (under inputLock)

// Appends the decoder's records to the queue.
void QueueRecords(const std::vector<INPUT_RECORD>& records) {
    pending.insert(pending.end(), records.begin(), records.end());
}

// Takes a resize that the console noticed as a WINDOW_BUFFER_SIZE_EVENT; false when none waits.
bool TakeResize(INPUT_RECORD* record) {
    if (!PosixConsole_Enter()) return false;
    PosixConsole_SyncSizeLocked();
    bool resized = posixConsole.resizePending;
    if (resized) {
        posixConsole.resizePending = false;
        memset(record, 0, sizeof *record);
        record->EventType = WINDOW_BUFFER_SIZE_EVENT;
        record->Event.WindowBufferSizeEvent.dwSize.X = static_cast<SHORT>(posixConsole.model.width);
        record->Event.WindowBufferSizeEvent.dwSize.Y = static_cast<SHORT>(posixConsole.model.height);
        // The terminal's old picture is garbled by the resize: paint it anew.
        PosixConsole_FlushLocked();
    }
    PosixConsole_Leave();
    return resized;
}

// Marks the input as ended: the held keys are delivered, then the close event is raised.
void EndInput(void) {
    std::vector<INPUT_RECORD> records;
    KeyDecoder_Flush(&decoder, &records);
    QueueRecords(records);
    inputEnded = true;
    PosixConsole_RaiseEndOfInput();
}

// Waits for the next bytes or the resize notification and decodes what came.
void ReadMore(int inFd) {
    struct pollfd fds[2];
    fds[0] = {inFd, POLLIN, 0};
    fds[1] = {PosixConsole_ResizeFd(), POLLIN, 0};
    int count = fds[1].fd >= 0 ? 2 : 1;
    // A console waiting for the foreground looks again now and then: a job brought to the
    // foreground while it runs is told nothing.
    int timeout = KeyDecoder_Pending(&decoder)   ? kEscapeTimeoutMs
                  : posixConsole.takeBackPending ? kForegroundPollMs
                                                 : -1;
    int ready = poll(fds, static_cast<nfds_t>(count), timeout);
    if (ready < 0) {
        if (errno != EINTR) EndInput();
        return;
    }
    std::vector<INPUT_RECORD> records;
    if (ready == 0) {
        KeyDecoder_Flush(&decoder, &records);
        QueueRecords(records);
        return;
    }
    if (count == 2 && (fds[1].revents & POLLIN)) PosixConsole_DrainResize();
    if (fds[0].revents & POLLNVAL) {
        EndInput();
        return;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        uint8_t bytes[kReadChunk];
        ssize_t got = read(inFd, bytes, sizeof bytes);
        if (got > 0) {
            KeyDecoder_Feed(&decoder, bytes, static_cast<size_t>(got), &records);
            QueueRecords(records);
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            EndInput();
        }
    }
}

// Traces one ReadConsoleInputA at its return: the records asked for and read, and the first
// record's key.
BOOL TraceRead(BOOL result, HANDLE h, DWORD asked, DWORD got, const INPUT_RECORD* first) {
    if (!Trace_Enabled()) return result;
    if (result && got > 0 && first->EventType == KEY_EVENT) {
        const KEY_EVENT_RECORD& k = first->Event.KeyEvent;
        Trace_Call("ReadConsoleInputA", "(%s, %lu) = TRUE read=%lu key=%s vk=0x%02x char=0x%02x",
                   PosixConsole_HandleName(h), static_cast<unsigned long>(asked), static_cast<unsigned long>(got),
                   k.bKeyDown ? "down" : "up", static_cast<unsigned>(k.wVirtualKeyCode),
                   static_cast<unsigned>(static_cast<unsigned char>(k.uChar.AsciiChar)));
    } else if (result && got > 0) {
        Trace_Call("ReadConsoleInputA", "(%s, %lu) = TRUE read=%lu event=0x%x", PosixConsole_HandleName(h),
                   static_cast<unsigned long>(asked), static_cast<unsigned long>(got),
                   static_cast<unsigned>(first->EventType));
    } else {
        Trace_Call("ReadConsoleInputA", "(%s, %lu) = %s read=%lu", PosixConsole_HandleName(h),
                   static_cast<unsigned long>(asked), BoolText(result), static_cast<unsigned long>(got));
    }
    return result;
}

}  // namespace

BOOL WINAPI ReadConsoleInputA(HANDLE hConsoleInput, PINPUT_RECORD lpBuffer, DWORD nLength,
                              LPDWORD lpNumberOfEventsRead) {
    if (lpNumberOfEventsRead) *lpNumberOfEventsRead = 0;
    if (!lpBuffer && nLength > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return TraceRead(FALSE, hConsoleInput, nLength, 0, nullptr);
    }
    if (!PosixConsole_Enter()) return TraceRead(FALSE, hConsoleInput, nLength, 0, nullptr);
    bool isInput = hConsoleInput == PosixConsole_InputHandle();
    int inFd = posixConsole.ttyFd;
    PosixConsole_Leave();
    if (!isInput) {
        SetLastError(ERROR_INVALID_HANDLE);
        return TraceRead(FALSE, hConsoleInput, nLength, 0, nullptr);
    }
    if (nLength == 0) return TraceRead(TRUE, hConsoleInput, nLength, 0, nullptr);

    pthread_mutex_lock(&inputLock);
    if (!decoderReady) {
        // The keys come from a terminal, where Enter is CR and LF is the key Ctrl+J.
        KeyDecoder_Init(&decoder, false);
        decoderReady = true;
    }
    DWORD delivered = 0;
    for (;;) {
        if (!pending.empty()) {
            while (delivered < nLength && !pending.empty()) {
                lpBuffer[delivered++] = pending.front();
                pending.pop_front();
            }
            break;
        }
        if (TakeResize(&lpBuffer[0])) {
            delivered = 1;
            break;
        }
        if (inputEnded) {
            // Nothing more will come; the close event ends the process.
            pthread_mutex_unlock(&inputLock);
            for (;;) pause();
        }
        ReadMore(inFd);
    }
    pthread_mutex_unlock(&inputLock);
    if (lpNumberOfEventsRead) *lpNumberOfEventsRead = delivered;
    return TraceRead(TRUE, hConsoleInput, nLength, delivered, lpBuffer);
}
