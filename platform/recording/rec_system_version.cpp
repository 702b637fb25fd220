// The recording platform's version queries: GetVersionExA and GetVersion answer from a
// scripted version (Windows NT 6.2 build 9200, a workstation, at each reset).
#include "platform/recording/rec_printer.h"
#include "platform/recording/recording.h"

#include <cstring>
#include <mutex>

namespace {

// What the version queries answer.
struct RecVersionState {
    std::recursive_mutex lock;          // guards every field
    RecVersion version;                 // GetVersionExA's answers
    // Set only by RecSystem_SetGetVersionValue and cleared by ResetVersion; while it is set,
    // GetVersion ignores version altogether.
    bool getVersionOverridden = false;  // GetVersion returns getVersionValue
    DWORD getVersionValue = 0;          // the overriding GetVersion value
};

RecVersionState& Sys() {
    static RecVersionState s;
    return s;
}

// Runs once at start-up and again on each Rec_Reset, putting back a default RecVersion and
// dropping any GetVersion override.
void ResetVersion() {
    RecVersionState& s = Sys();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.version = RecVersion();
    s.getVersionOverridden = false;
    s.getVersionValue = 0;
}

// Registers the reset hook when the test program starts.
struct RegisterVersionReset {
    RegisterVersionReset() {
        Rec_OnReset(ResetVersion);
        ResetVersion();
    }
} registerVersionReset;

DWORD PackedVersion(const RecVersion& v) {
    DWORD value = (v.major & 0xFF) | ((v.minor & 0xFF) << 8) | ((v.build & 0x7FFF) << 16);
    if (v.platformId != VER_PLATFORM_WIN32_NT) value |= 0x80000000u;
    return value;
}

}  // namespace

void RecSystem_SetVersion(const RecVersion& version) {
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    Sys().version = version;
}

void RecSystem_SetGetVersionValue(DWORD value) {
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    Sys().getVersionOverridden = true;
    Sys().getVersionValue = value;
}

extern "C" BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    Rec_Log("GetVersionExA", info ? Rec_Num(info->dwOSVersionInfoSize) : "NULL");
    if (Rec_ShouldFail("GetVersionExA")) return FALSE;
    if (!info) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Copied under the lock and used after releasing it, so the caller's record is never written
    // while the lock is held.
    RecVersion v;
    {
        std::lock_guard<std::recursive_mutex> g(Sys().lock);
        v = Sys().version;
    }
    DWORD size = info->dwOSVersionInfoSize;
    // Only the two exact record sizes are accepted; any other size, or a record kind the scripted
    // version marks as not working, fails with ERROR_INSUFFICIENT_BUFFER.
    bool extended = size == sizeof(OSVERSIONINFOEXA);
    if ((size != sizeof(OSVERSIONINFOA) && !extended) || (extended && !v.extendedWorks) ||
        (!extended && !v.plainWorks)) {
        Rec_SetLastErrorQuietly(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Only the bytes the caller's record has are written.
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = v.platformId;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    if (extended) {
        // The cast is sound only because the caller declared the full extended size.
        OSVERSIONINFOEXA* ex = reinterpret_cast<OSVERSIONINFOEXA*>(info);
        ex->wServicePackMajor = 0;
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0;
        ex->wProductType = v.productType;
        ex->wReserved = 0;
    }
    return TRUE;
}

extern "C" DWORD WINAPI GetVersion(void) {
    Rec_Log("GetVersion", "");
    if (Rec_ShouldFail("GetVersion")) return 0;
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    return Sys().getVersionOverridden ? Sys().getVersionValue : PackedVersion(Sys().version);
}
