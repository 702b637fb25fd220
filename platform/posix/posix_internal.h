// Hooks between the parts of the POSIX platform: the terminal console, the spooler and the rest
// of the system calls (process end, control events).
#ifndef PRINTERTEST_PLATFORM_POSIX_POSIX_INTERNAL_H
#define PRINTERTEST_PLATFORM_POSIX_POSIX_INTERNAL_H

// Gives the terminal back exactly as it was before the console took it; idempotent and
// async-signal-safe, so it may run from ExitProcess, atexit and signal handlers alike.
void PosixConsole_Restore(void);

// Cancels on the print server every job whose document is still open on a printer handle, as
// ClosePrinter would, for a process that ends without its end routine; returns within about
// timeoutMs whatever the server does, giving up on the jobs not cancelled by then. Documents
// started after this call are cancelled by the thread that starts them.
void PosixSpool_CancelOpenJobs(int timeoutMs);

// How long the end of the process waits for the print server, in milliseconds.
#define POSIX_EXIT_SPOOL_MS 3000

// Claims the end of the process for the calling thread: true for the first caller, which then
// decides how the process ends (its exit status); false for every later one, which must then
// wait for that end and never return to its work.
bool Posix_BeginEnd(void);

// Starts body on a detached thread that takes no signals (they are handled on the program's own
// threads); returns false when the thread could not be started.
bool Posix_StartSignalFreeThread(void* (*body)(void*));

#endif
