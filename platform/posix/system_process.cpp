// Ending the process the way a Windows program ends it: the platform's own clean-up first
// (the terminal given back as it was), then the exit code.
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"
#include "platform/posix/trace.h"
#include "platform/winapi.h"

void WINAPI ExitProcess(UINT uExitCode) {
    Trace_Call("ExitProcess", "(%u)", uExitCode);
    // An end already under way (a control event) decides how the process ends.
    if (!Posix_BeginEnd()) {
        for (;;) pause();
    }
    PosixConsole_Restore();
    // Jobs whose creation went unanswered and that were not found then are looked for once more.
    PosixSpool_CancelOpenJobs(POSIX_EXIT_SPOOL_MS);
    fflush(nullptr);
    // Other threads (a console control handler) may still run: the process ends here without
    // running static destructors under their feet.
    _exit(static_cast<int>(uExitCode));
}

bool Posix_StartSignalFreeThread(void* (*body)(void*)) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    bool started = pthread_create(&thread, &attr, body, nullptr) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}
