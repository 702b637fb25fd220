// Settings of the POSIX platform's system calls that tests may change.
#ifndef PRINTERTEST_PLATFORM_POSIX_SYSTEM_INTERNAL_H
#define PRINTERTEST_PLATFORM_POSIX_SYSTEM_INTERNAL_H

// Folder that stands in for the Windows directory, where a profile named without a folder
// ("Win.Ini") is looked up.
#define SYSTEM_DEFAULT_WINDOWS_DIRECTORY "/etc/printertest"

// Makes profile reads look up bare file names in folder instead of the default one; null
// restores the default. Not thread-safe against concurrent profile reads.
void System_SetWindowsDirectory(const char* folder);

#endif
