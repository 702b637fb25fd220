// What the files of the terminal console share: the console's state record and the calls
// between the terminal, output, input and control-event parts.
#ifndef PRINTERTEST_PLATFORM_POSIX_CONSOLE_INTERNAL_H
#define PRINTERTEST_PLATFORM_POSIX_CONSOLE_INTERNAL_H

#include "platform/model/console_model.h"
#include "platform/posix/console_render.h"
#include "platform/winapi.h"

#include <atomic>
#include <pthread.h>
#include <stdint.h>
#include <string>

// The terminal console, one per process. Guarded by the console lock (PosixConsole_Enter).
struct PosixConsoleState {
    bool attached;                      // the terminal is the console now (raw mode, alternate screen)
    bool everAttached;                  // the terminal has been taken once: the process started with its console
    bool freed;                         // FreeConsole gave the terminal back; only AllocConsole takes it again
    int ttyFd;                          // the controlling terminal: keys come from it and the screen goes to it
    ConsoleModel model;                 // the screen buffer
    ConsoleScreen shown;                // what the terminal shows of it
    uint32_t inputMode;                 // the input handle's mode; its processed flag keeps Ctrl+C a signal
    bool resizePending;                 // the buffer changed size and no WINDOW_BUFFER_SIZE_EVENT has told of it yet
    std::atomic<bool> takeBackPending;  // the terminal was given back for a stop, or not yet taken, and is due again
    std::string title;                  // the title sequence last sent, sent again when the terminal is taken back
};

extern PosixConsoleState posixConsole;

// The pseudo-handles of the console's input and screen buffer.
HANDLE PosixConsole_InputHandle(void);
HANDLE PosixConsole_OutputHandle(void);
// A handle as the trace shows it: console-input, console-output, NULL or other-handle.
const char* PosixConsole_HandleName(HANDLE h);
// "TRUE" or "FALSE", as the trace shows a BOOL result.
inline const char* BoolText(BOOL value) { return value ? "TRUE" : "FALSE"; }

// Takes the console lock and, the first time, makes the terminal the console. Returns false,
// with the lock released and last-error set, when FreeConsole has given the terminal back.
bool PosixConsole_Enter(void);
// Releases the console lock.
void PosixConsole_Leave(void);
// Takes the console lock, waiting at most timeoutMs for a call in progress to finish its write
// (for the end of the process, which never gives it back, and for a stop). False, without the
// lock, when the wait ran out.
bool PosixConsole_LockWithin(int timeoutMs);
// Takes the controlling terminal as the console (the lock is held); fills posixConsole and paints
// the screen. False, with nothing changed, when the process has no controlling terminal.
bool PosixConsole_AttachLocked(void);
// True when the process is in the foreground of its terminal, where it may set it and read keys
// (also when the terminal no longer tells, as after a hang-up: nothing is waited for then).
bool PosixConsole_InForeground(void);
// Gives the terminal back to the shell for a stop, exactly as it was found; async-signal-safe.
// The console stays attached and takes the terminal back on PosixConsole_TakeBackLocked.
void PosixConsole_GiveBackForStop(void);
// Takes the terminal again after a stop (the lock is held): raw mode, the console's screen and
// title, the cursor where it was. Left pending until the process is in the foreground.
void PosixConsole_TakeBackLocked(void);
// Brings the buffer to the terminal's present size (the lock is held); a change makes the next
// update repaint everything and sets resizePending.
void PosixConsole_SyncSizeLocked(void);
// Sends the changes of the buffer to the terminal in one write (the lock is held).
void PosixConsole_FlushLocked(void);
// Applies the input mode to the terminal's line settings (the lock is held).
void PosixConsole_ApplyInputModeLocked(void);
// Writes all of the bytes to fd, retrying short writes; async-signal-safe. False when the fd
// refuses them (the terminal is gone).
bool PosixConsole_WriteAll(int fd, const char* bytes, size_t n);

// Installs the control-event machinery once: signal handlers, the control thread and the
// resize notification. Safe to call from any console call.
void PosixConsole_InstallControl(void);
// Reports the end of the console's input: the close event follows (once).
void PosixConsole_RaiseEndOfInput(void);
// The file descriptor that becomes readable when the terminal has been resized; -1 if none.
int PosixConsole_ResizeFd(void);
// Empties the resize notification.
void PosixConsole_DrainResize(void);

#endif
