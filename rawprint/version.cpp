// Classification of the running Windows version.
#include "rawprint/rawprint.h"

#include <string.h>

namespace {

// The value for the Windows platform (95, 98, Me), decided by the minor version alone.
OsVersionCode ClassifyWindows(DWORD minor) {
    switch (minor) {
    case 0:
        return Windows_95;
    case 10:
        return Windows_98;
    case 90:
        return Windows_ME;
    default:
        return Windows_Future;
    }
}

// The value for the NT platform; workstation picks the lower value of each 5.2/6.x pair.
OsVersionCode ClassifyNT(DWORD major, DWORD minor, bool workstation) {
    switch (major) {
    case 3:
        return Windows_NT3_51;
    case 4:
        return Windows_NT_4;
    case 5:
        if (minor == 0) return Windows_2000;
        if (minor == 1) return Windows_XP;
        if (minor == 2) return workstation ? Windows_XP : Windows_Server_2003;
        return Windows_Future;
    case 6:
        if (minor == 0) return workstation ? Windows_Vista : Windows_Server_2008;
        if (minor == 1) return workstation ? Windows_7 : Windows_Server_2008_R2;
        if (minor == 2) return workstation ? Windows_8 : Windows_Server_2012;
        return Windows_Future;
    default:
        return Windows_Future;
    }
}

}  // namespace

OsVersionCode GetOsVersionCode(void) {
    OSVERSIONINFOA info;
    memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    if (!GetVersionExA(&info)) return Windows_Future;

    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return ClassifyWindows(info.dwMinorVersion);
    if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) return Windows_Future;

    // Only the product type of the extended query is used; its failure means "not a workstation".
    OSVERSIONINFOEXA ex;
    memset(&ex, 0, sizeof ex);
    ex.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    bool workstation = GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)) && ex.wProductType == VER_NT_WORKSTATION;
    return ClassifyNT(info.dwMajorVersion, info.dwMinorVersion, workstation);
}
