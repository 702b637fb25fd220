// Ending the process the way a Windows program ends it: the platform's own clean-up first
// (the terminal given back as it was), then the exit code.
#include <stdio.h>
#include <unistd.h>

#include "platform/posix/posix_internal.h"
#include "platform/posix/trace.h"
#include "platform/winapi.h"

void WINAPI ExitProcess(UINT uExitCode) {
    Trace_Call("ExitProcess", "(%u)", uExitCode);
    PosixConsole_Restore();
    fflush(nullptr);
    // Other threads (a console control handler) may still run: the process ends here without
    // running static destructors under their feet.
    _exit(static_cast<int>(uExitCode));
}
