// The Windows version a program without a supported-OS manifest is told on a current system:
// Windows NT 6.2, build 9200, a workstation.
#include <string.h>

#include "platform/posix/trace.h"
#include "platform/winapi.h"

namespace {

// The reported version.
const DWORD kMajor = 6;
const DWORD kMinor = 2;
const DWORD kBuild = 9200;
// Suite mask of a single-user workstation.
const WORD kSuiteSingleUserTerminalServices = 0x0100;

// GetVersionExA's work.
BOOL FillVersion(LPOSVERSIONINFOA lpVersionInformation) {
    if (!lpVersionInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    lpVersionInformation->dwMajorVersion = kMajor;
    lpVersionInformation->dwMinorVersion = kMinor;
    lpVersionInformation->dwBuildNumber = kBuild;
    lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
    memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
    if (size == sizeof(OSVERSIONINFOEXA)) {
        OSVERSIONINFOEXA* ex = reinterpret_cast<OSVERSIONINFOEXA*>(lpVersionInformation);
        ex->wServicePackMajor = 0;
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = kSuiteSingleUserTerminalServices;
        ex->wProductType = VER_NT_WORKSTATION;
        ex->wReserved = 0;
    }
    return TRUE;
}

}  // namespace

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    BOOL ok = FillVersion(lpVersionInformation);
    Trace_Call("GetVersionExA", "(size %lu) = %s",
               lpVersionInformation ? static_cast<unsigned long>(lpVersionInformation->dwOSVersionInfoSize) : 0ul,
               ok ? "TRUE" : "FALSE");
    return ok;
}

DWORD WINAPI GetVersion(void) {
    // Major version in the low byte, minor in the next, build in the high word; the top bit
    // stays clear on the NT platform.
    DWORD version = kMajor | (kMinor << 8) | (kBuild << 16);
    Trace_Call("GetVersion", "() = 0x%08lx", static_cast<unsigned long>(version));
    return version;
}
