// Console control events from the terminal's signals, and the way out of the process.
//
// SIGINT is Ctrl+C, SIGQUIT Ctrl+Break; SIGHUP (the terminal went away), SIGTERM and the end of
// the console's input are the close event, delivered once. The signal handlers only write one
// byte to a pipe; a control thread of its own reads it and runs the registered handlers, newest
// first, on a new thread for each event. When no handler takes the event, or always for the
// close event once its handlers are done (or after five seconds), the process ends as the
// system's default handling would: the terminal is given back, the print jobs of documents
// still unfinished are cancelled (within a short wait), and the process dies of the signal.
// Crash and other fatal signals give the terminal back too, then go on to what was installed
// before.
//
// Stops sent from outside (SIGTSTP, and SIGTTIN or SIGTTOU, which the terminal also sends to a
// process that reads or sets it from the background) go through the same pipe: the control
// thread gives the terminal back as it was found, under the console lock so that no screen
// update is cut in half, and then stops the process with the same signal. On SIGCONT (after
// that stop, or after a SIGSTOP nobody can catch) it takes the terminal again and repaints the
// screen; a process continued in the background waits for the foreground to do so. Stops that
// come in while one is being handled are one stop.
#include "platform/posix/console_internal.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/trace.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

// What the pipe carries for the end of input (the other codes are signal numbers).
const unsigned char kEndOfInputCode = 0;
// How long the close event's handlers may run before the process ends anyway.
const int kCloseTimeoutMs = 5000;
// How long the end of the process waits for a screen write in progress.
const int kExitLockTimeoutMs = 1000;
// How long the end of the process waits for the print server to cancel unfinished documents
// (and for the cancels other threads start meanwhile): the bound of any one cancel.
const int kExitCancelTimeoutMs = POSIX_EXIT_SPOOL_MS;
// How long a stop waits for a screen write in progress before it gives the terminal back anyway.
const int kStopLockTimeoutMs = 1000;

// Signals whose default action ends the process without a control event (faults, and the
// terminating signals nobody handles, such as SIGPIPE when the screen's reader is gone): the
// terminal is given back before they take effect.
const int kCrashSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGSYS,
                             SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};
const int kCrashSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];

pthread_once_t installOnce = PTHREAD_ONCE_INIT;
int eventPipe[2] = {-1, -1};                        // signal handlers -> control thread, one byte per event
int resizePipe[2] = {-1, -1};                       // SIGWINCH -> the input reader, one byte per resize
struct sigaction previousCrash[kCrashSignalCount];  // what each crash signal did before

pthread_mutex_t handlersLock = PTHREAD_MUTEX_INITIALIZER;
std::vector<PHANDLER_ROUTINE> handlers;  // registered handlers, oldest first (under handlersLock)
bool ignoreCtrlC = false;                // Ctrl+C ignored, as set with a null handler (under handlersLock)
std::atomic<bool> closing(false);        // the close event has been raised
std::atomic<int> stopPending(0);         // the stop signal being handled, 0 when none; later stops join it
std::atomic<unsigned> continues(0);      // SIGCONTs received, so a stop can tell whether it stopped
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free,
              "the stop flags are set from signal handlers");

// One event handed to its own thread.
struct EventJob {
    DWORD ctrlType;  // the console control event
    int endSignal;   // the signal the process dies of when the event ends it
};

void OnControlSignal(int sig) {
    int savedErrno = errno;
    unsigned char code = static_cast<unsigned char>(sig);
    ssize_t ignored = write(eventPipe[1], &code, 1);
    (void)ignored;
    errno = savedErrno;
}

// A stop from outside: one pipe byte for all the stops until the control thread has handled it.
void OnStopSignal(int sig) {
    int savedErrno = errno;
    int none = 0;
    if (stopPending.compare_exchange_strong(none, sig)) {
        unsigned char code = static_cast<unsigned char>(sig);
        ssize_t ignored = write(eventPipe[1], &code, 1);
        (void)ignored;
    }
    errno = savedErrno;
}

// The process runs again: the control thread takes the terminal back.
void OnContinue(int) {
    int savedErrno = errno;
    continues.fetch_add(1);
    unsigned char code = SIGCONT;
    ssize_t ignored = write(eventPipe[1], &code, 1);
    (void)ignored;
    errno = savedErrno;
}

void OnResize(int) {
    int savedErrno = errno;
    char mark = 'r';
    ssize_t ignored = write(resizePipe[1], &mark, 1);
    (void)ignored;
    errno = savedErrno;
}

void OnCrash(int sig, siginfo_t* info, void*) {
    PosixConsole_Restore();
    for (int k = 0; k < kCrashSignalCount; ++k) {
        if (kCrashSignals[k] == sig) sigaction(sig, &previousCrash[k], nullptr);
    }
    // A fault repeats when the handler returns and meets the previous action; a signal that was
    // sent must be sent again.
    if (!info || info->si_code <= 0) raise(sig);
}

// Lets sig take its default action on the process: its handler reset, the signal unblocked on
// the calling thread and raised; returns, with sig left unblocked, when the action was a stop
// that has ended.
void RaiseAsDefault(int sig) {
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

// Ends the process as the default handling of sig would, after giving the terminal back and
// cancelling the jobs of unfinished documents.
[[noreturn]] void EndProcess(int sig) {
    if (!Posix_BeginEnd()) {
        for (;;) pause();
    }
    PosixConsole_LockWithin(kExitLockTimeoutMs);
    PosixConsole_Restore();
    PosixSpool_CancelOpenJobs(kExitCancelTimeoutMs);
    RaiseAsDefault(sig);
    _exit(128 + sig);
}

// Runs the registered handlers, newest first, until one takes the event; true when one did.
bool RunHandlers(DWORD ctrlType) {
    pthread_mutex_lock(&handlersLock);
    std::vector<PHANDLER_ROUTINE> snapshot(handlers);
    pthread_mutex_unlock(&handlersLock);
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        if ((*it)(ctrlType)) return true;
    }
    return false;
}

void* EventThread(void* arg) {
    EventJob job = *static_cast<EventJob*>(arg);
    delete static_cast<EventJob*>(arg);
    bool handled = RunHandlers(job.ctrlType);
    if (job.ctrlType == CTRL_CLOSE_EVENT || !handled) EndProcess(job.endSignal);
    return nullptr;
}

void SleepMs(int ms) {
    struct timespec left = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Installs handler for sig with SA_RESTART, so that a call interrupted by it goes on.
void CatchWith(int sig, void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

// Takes the terminal back after a continue, unless a screen write is stuck (then the next
// console call takes it).
void TakeBackAfterContinue(void) {
    if (!PosixConsole_LockWithin(kStopLockTimeoutMs)) {
        posixConsole.takeBackPending = true;
        return;
    }
    PosixConsole_TakeBackLocked();
    PosixConsole_Leave();
}

// Gives the terminal back and stops the process with sig, as its default action would; runs on
// the control thread, where every signal is blocked, so sig is let through for the stop alone.
void StopForShell(int sig) {
    bool locked = PosixConsole_LockWithin(kStopLockTimeoutMs);
    PosixConsole_GiveBackForStop();
    unsigned before = continues.load();
    RaiseAsDefault(sig);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
    CatchWith(sig, OnStopSignal);
    stopPending.store(0);
    // Not stopped at all (the system drops these stops for an orphaned process group): the
    // terminal is taken again at once; otherwise the continue's own event takes it.
    bool stopped = continues.load() != before;
    if (locked) {
        if (!stopped) PosixConsole_TakeBackLocked();
        PosixConsole_Leave();
    } else if (!stopped) {
        TakeBackAfterContinue();
    }
}

// Turns one pipe code into its control event and delivers it.
void Dispatch(unsigned char code) {
    EventJob job;
    switch (code) {
    case SIGINT:
        job = {CTRL_C_EVENT, SIGINT};
        break;
    case SIGQUIT:
        job = {CTRL_BREAK_EVENT, SIGQUIT};
        break;
    case SIGHUP:
        job = {CTRL_CLOSE_EVENT, SIGHUP};
        break;
    case SIGTERM:
        job = {CTRL_CLOSE_EVENT, SIGTERM};
        break;
    case kEndOfInputCode:
        // The input is gone as when the terminal hangs up.
        job = {CTRL_CLOSE_EVENT, SIGHUP};
        break;
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
        StopForShell(code);
        return;
    case SIGCONT:
        TakeBackAfterContinue();
        return;
    default:
        return;
    }
    if (job.ctrlType == CTRL_C_EVENT) {
        pthread_mutex_lock(&handlersLock);
        bool ignored = ignoreCtrlC;
        pthread_mutex_unlock(&handlersLock);
        if (ignored) return;
    }
    if (job.ctrlType == CTRL_CLOSE_EVENT && closing.exchange(true)) return;

    EventJob* heapJob = new EventJob(job);
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int failed = pthread_create(&thread, &attr, EventThread, heapJob);
    pthread_attr_destroy(&attr);
    if (failed) {
        EventThread(heapJob);
        return;
    }
    if (job.ctrlType == CTRL_CLOSE_EVENT) {
        // The close event always ends the process; handlers that hang do not keep it alive.
        SleepMs(kCloseTimeoutMs);
        EndProcess(job.endSignal);
    }
}

void* ControlThread(void*) {
    for (;;) {
        unsigned char code = 0;
        ssize_t got = read(eventPipe[0], &code, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return nullptr;
        Dispatch(code);
    }
}

// Catches sig with handler for the control thread, unless the process was started with it ignored.
void CatchControlSignal(int sig, void (*handler)(int)) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) return;
    CatchWith(sig, handler);
}

// Opens a pipe closed on exec whose write end never blocks (a signal handler writes to it);
// the read end blocks unless readerNonBlocking.
bool OpenPipe(int fds[2], bool readerNonBlocking) {
    if (pipe(fds) != 0) return false;
    for (int k = 0; k < 2; ++k) fcntl(fds[k], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    if (readerNonBlocking) fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return true;
}

void Install(void) {
    if (!OpenPipe(eventPipe, false)) return;
    if (!OpenPipe(resizePipe, true)) resizePipe[0] = resizePipe[1] = -1;

    // The control thread and the event threads it starts take no signals: the handlers run on
    // the program's own threads and only write to the pipe.
    if (!Posix_StartSignalFreeThread(ControlThread)) return;

    CatchControlSignal(SIGINT, OnControlSignal);
    CatchControlSignal(SIGQUIT, OnControlSignal);
    CatchControlSignal(SIGHUP, OnControlSignal);
    CatchControlSignal(SIGTERM, OnControlSignal);
    // The stops are caught even when the process was started with them ignored (as terminal
    // multiplexers leave SIGTTIN and SIGTTOU to their children): ignored, a read from the
    // background would fail as if the terminal were gone, and end the program.
    CatchWith(SIGTSTP, OnStopSignal);
    CatchWith(SIGTTIN, OnStopSignal);
    CatchWith(SIGTTOU, OnStopSignal);
    CatchWith(SIGCONT, OnContinue);

    if (resizePipe[1] >= 0) CatchWith(SIGWINCH, OnResize);

    for (int k = 0; k < kCrashSignalCount; ++k) {
        // A signal the process ignores stays ignored: it ends nothing.
        if (sigaction(kCrashSignals[k], nullptr, &previousCrash[k]) != 0) continue;
        if (!(previousCrash[k].sa_flags & SA_SIGINFO) && previousCrash[k].sa_handler == SIG_IGN) continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = OnCrash;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigaction(kCrashSignals[k], &sa, nullptr);
    }
}

}  // namespace

void PosixConsole_InstallControl(void) { pthread_once(&installOnce, Install); }

bool Posix_BeginEnd(void) {
    // Set once by the first thread that ends the process; never cleared.
    static std::atomic<bool> ending(false);
    return !ending.exchange(true);
}

void PosixConsole_RaiseEndOfInput(void) {
    PosixConsole_InstallControl();
    unsigned char code = kEndOfInputCode;
    ssize_t ignored = write(eventPipe[1], &code, 1);
    (void)ignored;
}

int PosixConsole_ResizeFd(void) { return resizePipe[0]; }

void PosixConsole_DrainResize(void) {
    char sink[64];
    while (resizePipe[0] >= 0 && read(resizePipe[0], sink, sizeof sink) > 0) {
    }
}

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    PosixConsole_InstallControl();
    BOOL result = TRUE;
    pthread_mutex_lock(&handlersLock);
    if (!HandlerRoutine) {
        ignoreCtrlC = Add != FALSE;
    } else if (Add) {
        handlers.push_back(HandlerRoutine);
    } else {
        result = FALSE;
        for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
            if (*it == HandlerRoutine) {
                handlers.erase(std::next(it).base());
                result = TRUE;
                break;
            }
        }
    }
    pthread_mutex_unlock(&handlersLock);
    if (!result) SetLastError(ERROR_INVALID_PARAMETER);
    Trace_Call("SetConsoleCtrlHandler", "(%s, %s) = %s", HandlerRoutine ? "handler" : "NULL", BoolText(Add),
               BoolText(result));
    return result;
}
