// Hooks between the parts of the POSIX platform: the terminal console and the rest of the
// system calls (process end, control events).
#ifndef PRINTERTEST_PLATFORM_POSIX_POSIX_INTERNAL_H
#define PRINTERTEST_PLATFORM_POSIX_POSIX_INTERNAL_H

// Gives the terminal back exactly as it was before the console took it; idempotent and
// async-signal-safe, so it may run from ExitProcess, atexit and signal handlers alike.
void PosixConsole_Restore(void);

#endif
