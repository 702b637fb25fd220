// The terminal as the console: taking it (raw input, alternate screen), giving it back exactly
// as it was, the console's handles and title.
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

#include <atomic>
#include <errno.h>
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

// Largest buffer the console keeps, whatever size the terminal reports.
const int kMaxWidth = 2048;
const int kMaxHeight = 1024;
// Input mode of a new console: processed, line and echo input.
const uint32_t kDefaultInputMode =
    ConsoleModel_ProcessedInput | ConsoleModel_LineInput | ConsoleModel_EchoInput;
// Longest title sent to the terminal, in bytes of the program's text.
const size_t kMaxTitle = 1024;

// What must be given back: the terminal's line settings, the screen, or both.
enum { kArmedLineSettings = 1, kArmedScreen = 2 };

// The console lock; a plain mutex, so a console call never nests another.
pthread_mutex_t consoleLock = PTHREAD_MUTEX_INITIALIZER;
// What PosixConsole_Restore gives back; read from signal handlers, so kept outside the lock.
std::atomic<int> restoreArmed(0);
static_assert(std::atomic<int>::is_always_lock_free, "restore must be async-signal-safe");
struct termios savedTermios;  // the terminal's line settings before the console took it
struct termios rawTermios;    // the console's raw line settings, Ctrl+C and Ctrl+\ kept as signals
int termiosFd = -1;           // the terminal whose line settings were changed
int screenFd = -1;            // where the leave sequences go
// The markers behind the console's handles.
char inputMarker;
char outputMarker;

// The terminal's size in cells, bounded to what the console keeps.
void terminalSize(int* width, int* height) {
    struct winsize ws;
    memset(&ws, 0, sizeof ws);
    bool known = (posixConsole.outIsTerminal && ioctl(posixConsole.outFd, TIOCGWINSZ, &ws) == 0 &&
                  ws.ws_col > 0 && ws.ws_row > 0) ||
                 (posixConsole.inIsTerminal && ioctl(posixConsole.inFd, TIOCGWINSZ, &ws) == 0 &&
                  ws.ws_col > 0 && ws.ws_row > 0);
    // Neither standard output nor standard input is a terminal: the model's default size.
    if (!known) {
        *width = ConsoleModel_DefaultWidth;
        *height = ConsoleModel_DefaultHeight;
        return;
    }
    *width = ws.ws_col < kMaxWidth ? ws.ws_col : kMaxWidth;
    *height = ws.ws_row < kMaxHeight ? ws.ws_row : kMaxHeight;
}

// Runs the restore when the process ends through exit().
void restoreAtExit(void) {
    PosixConsole_Restore();
}

}  // namespace

HANDLE PosixConsole_InputHandle(void) {
    return &inputMarker;
}

HANDLE PosixConsole_OutputHandle(void) {
    return &outputMarker;
}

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
        PosixConsole_AttachLocked();
    }
    return true;
}

void PosixConsole_Leave(void) {
    pthread_mutex_unlock(&consoleLock);
}

bool PosixConsole_LockForExit(int timeoutMs) {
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

void PosixConsole_AttachLocked(void) {
    static bool atexitRegistered = false;
    PosixConsoleState& c = posixConsole;
    c.inFd = STDIN_FILENO;
    c.outFd = STDOUT_FILENO;
    c.inIsTerminal = isatty(c.inFd) != 0;
    c.outIsTerminal = isatty(c.outFd) != 0;
    c.inputMode = kDefaultInputMode;
    PosixConsole_InstallControl();
    if (!atexitRegistered) {
        atexit(restoreAtExit);
        atexitRegistered = true;
    }

    if (c.inIsTerminal && tcgetattr(c.inFd, &savedTermios) == 0) {
        rawTermios = savedTermios;
        rawTermios.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
        rawTermios.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
        rawTermios.c_lflag |= ISIG;
        rawTermios.c_cc[VMIN] = 1;
        rawTermios.c_cc[VTIME] = 0;
        // Ctrl+Z is a key, as on a console, not a request to stop the process.
        rawTermios.c_cc[VSUSP] = _POSIX_VDISABLE;
        termiosFd = c.inFd;
        restoreArmed.fetch_or(kArmedLineSettings);
        tcsetattr(c.inFd, TCSANOW, &rawTermios);
    }

    int width = 0;
    int height = 0;
    terminalSize(&width, &height);
    ConsoleModel_Init(&c.model, width, height, ConsoleModel_DefaultAttribute);
    ConsoleScreen_Invalidate(&c.shown, width, height);
    c.resizePending = false;
    c.attached = true;
    c.everAttached = true;
    c.freed = false;

    screenFd = c.outFd;
    restoreArmed.fetch_or(kArmedScreen);
    std::string out(kEnterTerminal);
    ConsoleRender_Update(&c.shown, &c.model, &out);
    PosixConsole_WriteAll(c.outFd, out.data(), out.size());
}

void PosixConsole_SyncSizeLocked(void) {
    int width = 0;
    int height = 0;
    terminalSize(&width, &height);
    if (width == posixConsole.model.width && height == posixConsole.model.height) return;
    ConsoleModel_Resize(&posixConsole.model, width, height);
    ConsoleScreen_Invalidate(&posixConsole.shown, width, height);
    posixConsole.resizePending = true;
}

void PosixConsole_FlushLocked(void) {
    std::string out;
    ConsoleRender_Update(&posixConsole.shown, &posixConsole.model, &out);
    if (out.empty() || !(restoreArmed.load() & kArmedScreen)) return;
    PosixConsole_WriteAll(posixConsole.outFd, out.data(), out.size());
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
        PosixConsole_AttachLocked();
        if (startedWithConsole) {
            SetLastError(ERROR_ACCESS_DENIED);
        } else {
            result = TRUE;
        }
    }
    pthread_mutex_unlock(&consoleLock);
    return result;
}

BOOL WINAPI FreeConsole(void) {
    pthread_mutex_lock(&consoleLock);
    BOOL result = FALSE;
    if (posixConsole.attached) {
        PosixConsole_Restore();
        posixConsole.attached = false;
        posixConsole.freed = true;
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
    return result;
}

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    switch (nStdHandle) {
    case STD_INPUT_HANDLE:
        return PosixConsole_InputHandle();
    case STD_OUTPUT_HANDLE:
    case STD_ERROR_HANDLE:
        return PosixConsole_OutputHandle();
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
}

BOOL WINAPI SetConsoleTitleA(LPCSTR lpConsoleTitle) {
    if (!lpConsoleTitle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!PosixConsole_Enter()) return FALSE;
    std::string out("\x1b]0;");
    ConsoleRender_PlainText(lpConsoleTitle, kMaxTitle, &out);
    out.append("\x1b\\");
    if (restoreArmed.load() & kArmedScreen) PosixConsole_WriteAll(posixConsole.outFd, out.data(), out.size());
    PosixConsole_Leave();
    return TRUE;
}
