// The controlling terminal as the console: taking it (raw input, alternate screen), giving it
// back exactly as it was (at the end and for a stop), taking it again after a stop, the
// console's handles and title.
//
// The console is /dev/tty, whatever standard input and output are, as a Windows program's
// console is a window of its own and not its standard streams. A process without a
// controlling terminal has no console to create: AllocConsole says so on standard error and
// ends the process with exit code 1 before anything else happens.
//
// Escape sequences this file sends:
//   ESC [ 22 ; 0 t        save the terminal's title and icon name on its title stack
//   ESC [ ? 1049 h        enter the alternate screen (the operator's screen is kept aside)
//   ESC [ ? 7 l           no automatic wrap: the renderer places every cell itself
//   ESC [ ? 25 h          cursor visible
//   ESC ] 0 ; text ESC \  set the title (text in UTF-8, control characters left out)
// and, to give the terminal back:
//   ESC [ 0 m             default colours
//   ESC [ ? 25 h          cursor visible
//   ESC [ ? 7 h           automatic wrap on again
//   ESC [ ? 1049 l        leave the alternate screen: the operator's screen comes back
//   ESC [ 23 ; 0 t        take the saved title and icon name back from the title stack
#include "platform/posix/console_internal.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/trace.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

PosixConsoleState posixConsole;

namespace {

const char kEnterTerminal[] = "\x1b[22;0t\x1b[?1049h\x1b[?7l\x1b[?25h";
const char kLeaveTerminal[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l\x1b[23;0t";
// Taking back a terminal whose screen was never given back (a stop the process could not see):
// the title saved at the start is still on the stack.
const char kReenterTerminal[] = "\x1b[?1049h\x1b[?7l\x1b[?25h";
// The controlling terminal, whatever the standard streams are.
const char kTerminalPath[] = "/dev/tty";
// The exit code of a process that has no terminal for its console: it did not run.
const int kNoTerminalExitCode = 1;

// Largest buffer the console keeps, whatever size the terminal reports.
const int kMaxWidth = 2048;
const int kMaxHeight = 1024;
// Input mode of a new console: processed, line and echo input.
const uint32_t kDefaultInputMode = ConsoleModel_ProcessedInput | ConsoleModel_LineInput | ConsoleModel_EchoInput;
// Longest title sent to the terminal, in bytes of the program's text.
const size_t kMaxTitle = 1024;

// What must be given back: the terminal's line settings, the screen, or both.
enum {
    kArmedLineSettings = 1,
    kArmedScreen = 2
};

// The console lock; a plain mutex, so a console call never nests another.
pthread_mutex_t consoleLock = PTHREAD_MUTEX_INITIALIZER;
// What PosixConsole_Restore gives back; read from signal handlers, so kept outside the lock.
std::atomic<int> restoreArmed(0);
static_assert(std::atomic<int>::is_always_lock_free, "restore must be async-signal-safe");
struct termios savedTermios;     // the terminal's line settings before the console took it
struct termios rawTermios;       // the console's raw line settings, Ctrl+C and Ctrl+\ kept as signals
int termiosFd = -1;              // the terminal whose line settings were changed
int screenFd = -1;               // where the leave sequences go
bool haveRawSettings = false;    // rawTermios holds the terminal's settings made raw (its query worked)
bool discardTypedAhead = false;  // the next take of the terminal drops what was typed before it
// The markers behind the console's handles.
char inputMarker;
char outputMarker;

// The terminal's size in cells, bounded to what the console keeps.
void TerminalSize(int* width, int* height) {
    struct winsize ws;
    memset(&ws, 0, sizeof ws);
    bool known = ioctl(posixConsole.ttyFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0;
    // A terminal that does not know its size (a bare pseudo-terminal): the model's default size.
    if (!known) {
        *width = ConsoleModel_DefaultWidth;
        *height = ConsoleModel_DefaultHeight;
        return;
    }
    *width = ws.ws_col < kMaxWidth ? ws.ws_col : kMaxWidth;
    *height = ws.ws_row < kMaxHeight ? ws.ws_row : kMaxHeight;
}

// Says on standard error that there is no terminal for the console and ends the process before
// anything is sent anywhere: the program would otherwise run its tests blind.
[[noreturn]] void EndWithoutTerminal(void) {
    int openError = errno;
    char line[256];
    int n = snprintf(line, sizeof line, "%s: no terminal for the console (%s: %s); run it in a terminal\n",
                     program_invocation_short_name, kTerminalPath, strerror(openError));
    size_t length = n < 0 ? 0 : static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
    PosixConsole_WriteAll(STDERR_FILENO, line, length);
    Trace_Call("AllocConsole", "() = FALSE, no controlling terminal, exit %d", kNoTerminalExitCode);
    _exit(kNoTerminalExitCode);
}

// Runs the restore when the process ends through exit().
void RestoreAtExit(void) { PosixConsole_Restore(); }

}  // namespace

const char* PosixConsole_HandleName(HANDLE h) {
    if (h == &inputMarker) return "console-input";
    if (h == &outputMarker) return "console-output";
    if (h == INVALID_HANDLE_VALUE) return "INVALID_HANDLE_VALUE";
    return h ? "other-handle" : "NULL";
}

HANDLE PosixConsole_InputHandle(void) { return &inputMarker; }

HANDLE PosixConsole_OutputHandle(void) { return &outputMarker; }

bool PosixConsole_WriteAll(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        ssize_t written = write(fd, bytes, n);
        if (written > 0) {
            bytes += written;
            n -= static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor: wait a little for room, but never hang on a stalled reader.
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 1000) > 0) continue;
        }
        return false;
    }
    return true;
}

void PosixConsole_Restore(void) {
    int armed = restoreArmed.exchange(0);
    if (armed == 0) return;
    int savedErrno = errno;
    // Line settings first: writing the screen may raise SIGPIPE when its reader is gone.
    if (armed & kArmedLineSettings) tcsetattr(termiosFd, TCSANOW, &savedTermios);
    if (armed & kArmedScreen) PosixConsole_WriteAll(screenFd, kLeaveTerminal, sizeof kLeaveTerminal - 1);
    errno = savedErrno;
}

bool PosixConsole_Enter(void) {
    pthread_mutex_lock(&consoleLock);
    if (!posixConsole.attached) {
        if (posixConsole.freed) {
            pthread_mutex_unlock(&consoleLock);
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (!PosixConsole_AttachLocked()) {
            pthread_mutex_unlock(&consoleLock);
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
    }
    if (posixConsole.takeBackPending) PosixConsole_TakeBackLocked();
    return true;
}

void PosixConsole_Leave(void) { pthread_mutex_unlock(&consoleLock); }

bool PosixConsole_LockWithin(int timeoutMs) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return pthread_mutex_timedlock(&consoleLock, &deadline) == 0;
}

bool PosixConsole_AttachLocked(void) {
    static bool atexitRegistered = false;
    PosixConsoleState& c = posixConsole;
    // A terminal taken once and given back by FreeConsole is the same one: its descriptor is
    // kept, so that nothing leaks when the console is created again.
    int fd = termiosFd >= 0 ? termiosFd : open(kTerminalPath, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    c.ttyFd = fd;
    c.inputMode = kDefaultInputMode;
    PosixConsole_InstallControl();
    if (!atexitRegistered) {
        atexit(RestoreAtExit);
        atexitRegistered = true;
    }

    bool haveSettings = tcgetattr(fd, &savedTermios) == 0;
    if (haveSettings) {
        rawTermios = savedTermios;
        rawTermios.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
        rawTermios.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
        rawTermios.c_lflag |= ISIG;
        rawTermios.c_cc[VMIN] = 1;
        rawTermios.c_cc[VTIME] = 0;
        // Ctrl+Z is a key, as on a console, not a request to stop the process.
        rawTermios.c_cc[VSUSP] = _POSIX_VDISABLE;
    }
    termiosFd = fd;
    screenFd = fd;
    haveRawSettings = haveSettings;

    int width = 0;
    int height = 0;
    TerminalSize(&width, &height);
    ConsoleModel_Init(&c.model, width, height, ConsoleModel_DefaultAttribute);
    ConsoleScreen_Invalidate(&c.shown, width, height);
    c.resizePending = false;
    c.attached = true;
    c.everAttached = true;
    c.freed = false;
    c.title.clear();
    // Started in the background, the terminal stays the shell's until the process is in the
    // foreground: the input looks for that now and then, a read before it stops the process,
    // and a continue in the foreground takes the terminal.
    c.takeBackPending = true;
    // A new console has no input yet: keys typed while the program started (in the shell's line
    // settings, an Enter as a line feed) are not the operator's answer to any prompt.
    discardTypedAhead = true;
    PosixConsole_TakeBackLocked();
    return true;
}

bool PosixConsole_InForeground(void) {
    pid_t owner = tcgetpgrp(posixConsole.ttyFd);
    return owner < 0 || owner == getpgrp();
}

void PosixConsole_GiveBackForStop(void) { PosixConsole_Restore(); }

void PosixConsole_TakeBackLocked(void) {
    PosixConsoleState& c = posixConsole;
    if (!c.attached) return;
    c.takeBackPending = !PosixConsole_InForeground();
    if (c.takeBackPending) return;
    int armed = restoreArmed.load();
    if (haveRawSettings) {
        restoreArmed.fetch_or(kArmedLineSettings);
        PosixConsole_ApplyInputModeLocked();
    }
    if (discardTypedAhead) {
        tcflush(c.ttyFd, TCIFLUSH);
        discardTypedAhead = false;
    }
    // Whatever happened to the terminal while the process was stopped, it is painted anew.
    PosixConsole_SyncSizeLocked();
    ConsoleScreen_Invalidate(&c.shown, c.model.width, c.model.height);
    std::string out((armed & kArmedScreen) ? kReenterTerminal : kEnterTerminal);
    out += c.title;
    ConsoleRender_Update(&c.shown, &c.model, &out);
    restoreArmed.fetch_or(kArmedScreen);
    PosixConsole_WriteAll(screenFd, out.data(), out.size());
}

void PosixConsole_SyncSizeLocked(void) {
    int width = 0;
    int height = 0;
    TerminalSize(&width, &height);
    if (width == posixConsole.model.width && height == posixConsole.model.height) return;
    ConsoleModel_Resize(&posixConsole.model, width, height);
    ConsoleScreen_Invalidate(&posixConsole.shown, width, height);
    posixConsole.resizePending = true;
}

void PosixConsole_FlushLocked(void) {
    std::string out;
    ConsoleRender_Update(&posixConsole.shown, &posixConsole.model, &out);
    if (out.empty() || !(restoreArmed.load() & kArmedScreen)) return;
    PosixConsole_WriteAll(posixConsole.ttyFd, out.data(), out.size());
}

void PosixConsole_ApplyInputModeLocked(void) {
    if (!(restoreArmed.load() & kArmedLineSettings)) return;
    struct termios t = rawTermios;
    if (posixConsole.inputMode & ConsoleModel_ProcessedInput) {
        t.c_lflag |= ISIG;
    } else {
        t.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    }
    tcsetattr(termiosFd, TCSANOW, &t);
}

BOOL WINAPI AllocConsole(void) {
    pthread_mutex_lock(&consoleLock);
    BOOL result = FALSE;
    if (posixConsole.attached) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else {
        // A process started in a terminal already has its console: the call takes it and, as
        // the system does when a console exists, reports that none was created.
        bool startedWithConsole = !posixConsole.everAttached && !posixConsole.freed;
        if (!PosixConsole_AttachLocked()) EndWithoutTerminal();
        if (startedWithConsole) {
            SetLastError(ERROR_ACCESS_DENIED);
        } else {
            result = TRUE;
        }
    }
    pthread_mutex_unlock(&consoleLock);
    Trace_Call("AllocConsole", "() = %s", BoolText(result));
    return result;
}

BOOL WINAPI FreeConsole(void) {
    pthread_mutex_lock(&consoleLock);
    BOOL result = FALSE;
    if (posixConsole.attached) {
        PosixConsole_Restore();
        posixConsole.attached = false;
        posixConsole.freed = true;
        posixConsole.takeBackPending = false;
        result = TRUE;
    } else if (!posixConsole.everAttached && !posixConsole.freed) {
        // The process started with the terminal as its console and has made no console call
        // yet: it gives that console up without the terminal ever being taken.
        posixConsole.freed = true;
        result = TRUE;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
    }
    pthread_mutex_unlock(&consoleLock);
    Trace_Call("FreeConsole", "() = %s", BoolText(result));
    return result;
}

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    HANDLE result = INVALID_HANDLE_VALUE;
    switch (nStdHandle) {
    case STD_INPUT_HANDLE:
        result = PosixConsole_InputHandle();
        break;
    case STD_OUTPUT_HANDLE:
    case STD_ERROR_HANDLE:
        result = PosixConsole_OutputHandle();
        break;
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        break;
    }
    const char* which = nStdHandle == STD_INPUT_HANDLE    ? "STD_INPUT_HANDLE"
                        : nStdHandle == STD_OUTPUT_HANDLE ? "STD_OUTPUT_HANDLE"
                        : nStdHandle == STD_ERROR_HANDLE  ? "STD_ERROR_HANDLE"
                                                          : "other";
    Trace_Call("GetStdHandle", "(%s %d) = %s", which, static_cast<int>(nStdHandle), PosixConsole_HandleName(result));
    return result;
}

BOOL WINAPI SetConsoleTitleA(LPCSTR lpConsoleTitle) {
    if (!lpConsoleTitle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        Trace_Call("SetConsoleTitleA", "(NULL) = FALSE");
        return FALSE;
    }
    if (!PosixConsole_Enter()) {
        Trace_Call("SetConsoleTitleA", "(\"%s\") = FALSE", lpConsoleTitle);
        return FALSE;
    }
    std::string out("\x1b]0;");
    ConsoleRender_PlainText(lpConsoleTitle, kMaxTitle, &out);
    out.append("\x1b\\");
    posixConsole.title = out;
    if (restoreArmed.load() & kArmedScreen) PosixConsole_WriteAll(posixConsole.ttyFd, out.data(), out.size());
    PosixConsole_Leave();
    Trace_Call("SetConsoleTitleA", "(\"%s\") = TRUE", lpConsoleTitle);
    return TRUE;
}
