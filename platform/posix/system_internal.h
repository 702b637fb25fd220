// Settings of the POSIX platform's system calls that tests may change.
#ifndef PRINTERTEST_PLATFORM_POSIX_SYSTEM_INTERNAL_H
#define PRINTERTEST_PLATFORM_POSIX_SYSTEM_INTERNAL_H

#include "platform/winapi.h"

// Folder that stands in for the Windows directory, where a profile named without a folder
// ("Win.Ini") is looked up.
#define SYSTEM_DEFAULT_WINDOWS_DIRECTORY "/etc/printertest"

// Makes profile reads look up bare file names in folder instead of the default one; null
// restores the default. Not thread-safe against concurrent profile reads.
void System_SetWindowsDirectory(const char* folder);

// The meaning in words of a last-error value the platform sets (no parentheses in them), or
// null for 0 and any value it never sets.
const char* System_ErrorWords(DWORD error);

#endif
