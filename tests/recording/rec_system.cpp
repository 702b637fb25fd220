// The recording platform's system functions: version queries, the profile, modules, private
// heaps on the heap model, and ExitProcess.
#include "platform/model/heap_model.h"
#include "tests/recording/rec_printer.h"
#include "tests/recording/rec_printer_internal.h"
#include "tests/recording/recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

// The value GetModuleHandleA(NULL) gives: the program's own image base.
const uintptr_t kProgramModule = 0x00400000u;
// The spooler module and its one export.
const char kSpoolerModule[] = "WINSPOOL.DRV";
// Stands in for Windows system calls on the recording test platform: version queries, private
// profile reads, module loading with reference counts, private heaps, and ExitProcess. All state
// sits in one RecSystemState behind a recursive mutex, and resetSystem, hooked through
// Rec_OnReset, restores its defaults. Scripting functions (RecSystem_Set*) shape what the
// intercepted calls answer. Query functions let a test check module references, live heaps, blocks
// and destroys afterwards. Each intercepted call except ExitProcess logs itself through Rec_Log
// and then asks Rec_ShouldFail, so a test can force a failure before any state changes. Heap
// storage is left to the heap model, while this file tracks live heap ids and block owners so that
// misuse is reported as a gtest failure.
const char kDefaultPrinterExport[] = "GetDefaultPrinterA";

// Handle kind under which loaded modules are kept in the core's books.
const char kModuleKind[] = "module";

// One module that LoadLibraryA knows.
struct RecModule {
    bool available = true;          // LoadLibraryA finds it
    std::set<std::string> exports;  // export names GetProcAddress finds (case-sensitive)
    // LoadLibraryA makes a new handle only when refs goes from 0 to 1, so repeated loads share one
    // handle. FreeLibrary releases it when refs returns to 0.
    int refs = 0;                   // LoadLibraryA references held
    HMODULE handle = nullptr;       // its handle while refs > 0
};

// Everything the system half keeps.
struct RecSystemState {
    std::recursive_mutex lock;                        // guards every field
    RecVersion version;                               // GetVersionExA's answers
    bool getVersionOverridden = false;                // GetVersion returns getVersionValue
    DWORD getVersionValue = 0;                        // the overriding GetVersion value
    std::map<std::string, std::string> profile;       // "FILE\nSECTION\nKEY" (upper) -> value
    std::map<std::string, RecModule> modules;         // upper-case module name -> module
    std::map<uintptr_t, int> heapIds;                 // live heaps (value unused)
    std::map<void*, uintptr_t> blockOwners;           // live block -> its heap
    std::vector<RecHeapDestroy> destroys;             // successful HeapDestroy calls
};

// A function-local static, so the state is built on first use, including the call from
// registerSystemReset's constructor during static initialization.
RecSystemState& sys() {
    static RecSystemState s;
    return s;
}

// Clears everything, then adds WINSPOOL.DRV back as available with GetDefaultPrinterA as its only
// export. After each reset, LoadLibraryA finds the spooler and no other module unless a test
// scripts one. It also resets the heap model, so heaps and blocks from an earlier test are
// forgotten in both books.
void resetSystem() {
    RecSystemState& s = sys();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.version = RecVersion();
    s.getVersionOverridden = false;
    s.getVersionValue = 0;
    s.profile.clear();
    s.modules.clear();
    RecModule spooler;
    spooler.exports.insert(kDefaultPrinterExport);
    s.modules[RecInternal_Upper(kSpoolerModule)] = spooler;
    s.heapIds.clear();
    s.blockOwners.clear();
    s.destroys.clear();
    HeapModel_Reset();
}

// Registers the reset hook when the test program starts.
struct RegisterSystemReset {
    RegisterSystemReset() {
        Rec_OnReset(resetSystem);
        // Called once directly as well, so the spooler module exists before the first reset is
        // triggered.
        resetSystem();
    }
} registerSystemReset;

// Upper-casing all three parts makes lookups case-insensitive, e.g. ("win.ini", "Windows",
// "Device") gives "WIN.INI\nWINDOWS\nDEVICE".
std::string profileKey(const char* file, const char* section, const char* key) {
    return RecInternal_Upper(file) + "\n" + RecInternal_Upper(section) + "\n" +
           RecInternal_Upper(key);
}

// The file name without any directory, as Windows looks a bare name up in its own directory.
std::string profileFile(const char* file) {
    std::string f = file ? file : "";
    // Both slash kinds count, e.g. "C:\\dir/app.ini" gives "app.ini"; a null file gives an empty
    // name.
    size_t slash = f.find_last_of("\\/");
    return slash == std::string::npos ? f : f.substr(slash + 1);
}

// Copies a list of NUL-terminated names into the buffer, ending with a second NUL, truncated
// as Windows truncates such lists; returns the count Windows returns.
DWORD copyNameList(const std::vector<std::string>& names, LPSTR out, DWORD size) {
    // A zero-size buffer is left untouched.
    if (size == 0) return 0;
    if (size == 1) {
        out[0] = '\0';
        return 0;
    }
    std::string all;
    // Each name keeps its own terminator, e.g. {"A","BC"} gives the five bytes "A\0BC\0".
    for (const std::string& n : names) all += n + '\0';
    // With size 6 the five bytes and the final NUL fit, and 5 is returned.
    if (all.size() + 1 <= size) {
        std::memcpy(out, all.data(), all.size());
        out[all.size()] = '\0';
        // An empty list still writes two NULs (size is at least 2 here) and returns 0.
        if (all.empty()) out[1] = '\0';
        return static_cast<DWORD>(all.size());
    }
    // With size 4 only "A\0" is copied, then both last bytes become NUL and 2 is returned. A name
    // can be cut mid-way, but the list still ends in two NULs.
    std::memcpy(out, all.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
}

DWORD packedVersion(const RecVersion& v) {
    // The major version goes in the low byte, the minor in the next byte, and 15 bits of build in
    // the high word; e.g. NT 5.1 build 2600 packs to 0x0A280105. The top bit marks any platform
    // other than NT.
    DWORD value = (v.major & 0xFF) | ((v.minor & 0xFF) << 8) | ((v.build & 0x7FFF) << 16);
    if (v.platformId != VER_PLATFORM_WIN32_NT) value |= 0x80000000u;
    return value;
}

}  // namespace

// ---- Shared helpers -------------------------------------------------------------------------

bool RecInternal_SameName(const std::string& a, const std::string& b) {
    return RecInternal_Upper(a) == RecInternal_Upper(b);
}

std::string RecInternal_Upper(const std::string& s) {
    std::string out = s;
    // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// ---- Scripting ------------------------------------------------------------------------------

void RecSystem_SetVersion(const RecVersion& version) {
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    sys().version = version;
}

void RecSystem_SetGetVersionValue(DWORD value) {
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    // Of the code shown, only resetSystem clears this override; until then GetVersion ignores the
    // scripted RecVersion.
    sys().getVersionOverridden = true;
    sys().getVersionValue = value;
}

void RecSystem_SetProfileString(const char* file, const char* section, const char* key,
                                const char* value) {
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    std::string k = profileKey(profileFile(file).c_str(), section, key);
    // A null value removes the entry, so a later read falls back to the caller's default.
    if (value)
        sys().profile[k] = value;
    else
        sys().profile.erase(k);
}

void RecSystem_SetModuleAvailable(const char* module, bool available) {
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    // operator[] creates an unknown module, so this also adds new modules, which start with no
    // exports.
    sys().modules[RecInternal_Upper(module)].available = available;
}

void RecSystem_SetExportAvailable(const char* module, const char* proc, bool available) {
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    // As above, an unknown module is created here, available and with no other exports.
    RecModule& m = sys().modules[RecInternal_Upper(module)];
    if (available)
        m.exports.insert(proc);
    else
        m.exports.erase(proc);
}

int RecSystem_ModuleRefs(void) {
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    int n = 0;
    // The sum is zero once every successful LoadLibraryA has a matching FreeLibrary.
    for (const auto& m : sys().modules) n += m.second.refs;
    return n;
}

std::vector<RecHeapDestroy> RecSystem_HeapDestroys(void) {
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    return sys().destroys;
}

int RecSystem_LiveHeaps(void) {
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    return static_cast<int>(sys().heapIds.size());
}

int RecSystem_LiveBlocks(void) {
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    return static_cast<int>(sys().blockOwners.size());
}

int RecSystem_LiveBlocksOf(HANDLE heap) {
    // Reads the heap model's own count rather than blockOwners.
    return static_cast<int>(HeapModel_BlockCount(reinterpret_cast<uintptr_t>(heap)));
}

// ---- Version and profile ----------------------------------------------------------------------

extern "C" BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    Rec_Log("GetVersionExA", info ? Rec_Num(info->dwOSVersionInfoSize) : "NULL");
    if (Rec_ShouldFail("GetVersionExA")) return FALSE;
    if (!info) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RecVersion v;
    {
        std::lock_guard<std::recursive_mutex> g(sys().lock);
        v = sys().version;
    }
    DWORD size = info->dwOSVersionInfoSize;
    // The declared record size picks the variant; any other size fails with
    // ERROR_INSUFFICIENT_BUFFER. plainWorks and extendedWorks let a test make either size fail.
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
    // Leaves the service-pack text empty.
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    if (extended) {
        // The cast happens only when the caller declared the extended size, so the record really
        // has these fields.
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
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    return sys().getVersionOverridden ? sys().getVersionValue : packedVersion(sys().version);
}

extern "C" DWORD WINAPI GetPrivateProfileStringA(LPCSTR app, LPCSTR key, LPCSTR def, LPSTR out,
                                                 DWORD size, LPCSTR file) {
    Rec_Log("GetPrivateProfileStringA", Rec_Text(app) + ", " + Rec_Text(key) + ", " +
                                            Rec_Text(def) + ", " + Rec_Ptr(out) + ", " +
                                            Rec_Num(size) + ", " + Rec_Text(file));
    if (Rec_ShouldFail("GetPrivateProfileStringA")) return 0;
    // A null or zero-size buffer gets nothing, and 0 is returned before the lock is taken.
    if (!out || size == 0) return 0;
    std::string fileName = profileFile(file);
    std::string upFile = RecInternal_Upper(fileName);

    std::lock_guard<std::recursive_mutex> g(sys().lock);
    if (!app || !key) {
        // Without a section: the section names of the file; without a key: the section's keys.
        std::vector<std::string> names;
        for (const auto& e : sys().profile) {
            size_t a = e.first.find('\n');
            size_t b = e.first.find('\n', a + 1);
            // Only entries whose file part matches are kept; the stored parts are upper case, so
            // listed names come back upper case.
            if (e.first.compare(0, a, upFile) != 0) continue;
            std::string section = e.first.substr(a + 1, b - a - 1);
            std::string k = e.first.substr(b + 1);
            std::string name = !app ? section : k;
            // Example: entries APP.INI/A/X, APP.INI/A/Y, APP.INI/B/X give "A","B" without a
            // section, and "X","Y" for section "a". Map order sorts them, and the find keeps each
            // name once.
            if (app && section != RecInternal_Upper(app)) continue;
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        return copyNameList(names, out, size);
    }
    // A stored value keeps its case and blanks; only the default is trimmed.
    auto it = sys().profile.find(profileKey(fileName.c_str(), app, key));
    std::string value;
    if (it != sys().profile.end()) {
        value = it->second;
    } else {
        value = def ? def : "";
        // The default loses its trailing blanks.
        while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    // The copy is truncated to leave room for the NUL, e.g. "hello" into size 4 writes "hel" and
    // returns 3.
    size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}

// ---- Modules ------------------------------------------------------------------------------------

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR name) {
    Rec_Log("LoadLibraryA", Rec_Text(name));
    if (Rec_ShouldFail("LoadLibraryA")) return nullptr;
    if (!name) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    auto it = sys().modules.find(RecInternal_Upper(name));
    // A module that is unknown, or was scripted as unavailable, fails with ERROR_MOD_NOT_FOUND.
    if (it == sys().modules.end() || !it->second.available) {
        Rec_SetLastErrorQuietly(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    RecModule& m = it->second;
    if (m.refs == 0) m.handle = static_cast<HMODULE>(Rec_NewHandle(kModuleKind));
    ++m.refs;
    return m.handle;
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR proc) {
    Rec_Log("GetProcAddress", Rec_Ptr(module) + ", " + Rec_Text(proc));
    if (Rec_ShouldFail("GetProcAddress")) return nullptr;
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    const RecModule* found = nullptr;
    std::string foundName;
    // Only loaded modules (refs above zero) are matched, so a handle kept after its last
    // FreeLibrary is rejected. The loop does not stop at the first match.
    for (const auto& m : sys().modules) {
        if (m.second.refs > 0 && m.second.handle == module) {
            found = &m.second;
            foundName = m.first;
        }
    }
    if (!module || !found) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Export names are matched with case.
    if (!proc || !found->exports.count(proc)) {
        Rec_SetLastErrorQuietly(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    // Only the spooler's GetDefaultPrinterA has an address to hand out. Any other export a test
    // scripts in passes the check above but still ends in ERROR_PROC_NOT_FOUND.
    if (foundName == RecInternal_Upper(kSpoolerModule) &&
        std::strcmp(proc, kDefaultPrinterExport) == 0)
        // Through the generic function type, as any export table hands out addresses.
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&GetDefaultPrinterA));
    Rec_SetLastErrorQuietly(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE module) {
    Rec_Log("FreeLibrary", Rec_Ptr(module));
    if (Rec_ShouldFail("FreeLibrary")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    for (auto& m : sys().modules) {
        if (m.second.refs > 0 && m.second.handle == module) {
            if (--m.second.refs == 0) {
                Rec_ReleaseHandle(kModuleKind, module);
                m.second.handle = nullptr;
            }
            return TRUE;
        }
    }
    // ADD_FAILURE marks the test failed but lets it run on, so the caller still sees FALSE and the
    // last error.
    ADD_FAILURE() << "FreeLibrary of a module that is not loaded (freed twice, or never loaded): "
                  << Rec_Ptr(module);
    Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
    return FALSE;
}

extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
    Rec_Log("GetModuleHandleA", Rec_Text(name));
    if (Rec_ShouldFail("GetModuleHandleA")) return nullptr;
    // A null name returns the program's image base without looking at the module table.
    if (!name) return reinterpret_cast<HMODULE>(kProgramModule);
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    auto it = sys().modules.find(RecInternal_Upper(name));
    // An available module that is not currently loaded still counts as not found.
    if (it != sys().modules.end() && it->second.refs > 0) return it->second.handle;
    Rec_SetLastErrorQuietly(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// ---- Heaps --------------------------------------------------------------------------------------

extern "C" HANDLE WINAPI HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize) {
    Rec_Log("HeapCreate", Rec_Num(options) + ", " + Rec_Num(initialSize) + ", " +
                              Rec_Num(maximumSize));
    if (Rec_ShouldFail("HeapCreate")) return nullptr;
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    // The options are only logged; the sizes go to the heap model, whose id becomes the handle.
    uintptr_t id = HeapModel_Create(initialSize, maximumSize);
    sys().heapIds[id] = 0;
    return reinterpret_cast<HANDLE>(id);
}

extern "C" LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    Rec_Log("HeapAlloc", Rec_Ptr(heap) + ", " + Rec_Num(flags) + ", " + Rec_Num(bytes));
    if (Rec_ShouldFail("HeapAlloc")) return nullptr;
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    uintptr_t id = reinterpret_cast<uintptr_t>(heap);
    // A heap that is not live fails without setting a last error.
    if (!sys().heapIds.count(id)) {
        ADD_FAILURE() << "HeapAlloc from a heap that is not live (destroyed, or never made): "
                      << Rec_Ptr(heap);
        return nullptr;
    }
    // HEAP_ZERO_MEMORY is the only flag passed on.
    void* block = HeapModel_Alloc(id, bytes, (flags & HEAP_ZERO_MEMORY) != 0);
    // A null result from the model is not recorded.
    if (block) sys().blockOwners[block] = id;
    return block;
}

extern "C" BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    Rec_Log("HeapFree", Rec_Ptr(heap) + ", " + Rec_Num(flags) + ", " + Rec_Ptr(block));
    if (Rec_ShouldFail("HeapFree")) return FALSE;
    // A null block succeeds before the heap is even checked.
    if (!block) return TRUE;
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    uintptr_t id = reinterpret_cast<uintptr_t>(heap);
    HeapModelResult r = HeapModel_Free(id, block);
    if (r == HeapModel_Ok) {
        sys().blockOwners.erase(block);
        return TRUE;
    }
    // The failure is diagnosed in order: unknown heap first, then a block owned by a different
    // heap, else a block that is not live at all.
    auto owner = sys().blockOwners.find(block);
    if (r == HeapModel_UnknownHeap)
        ADD_FAILURE() << "HeapFree into a heap that is not live (block freed after its heap was "
                         "destroyed, or a heap never made): heap "
                      << Rec_Ptr(heap) << ", block " << Rec_Ptr(block);
    else if (owner != sys().blockOwners.end())
        ADD_FAILURE() << "HeapFree of block " << Rec_Ptr(block) << " into heap " << Rec_Ptr(heap)
                      << ", but it belongs to heap "
                      << Rec_Ptr(reinterpret_cast<void*>(owner->second));
    else
        ADD_FAILURE() << "HeapFree of a block that is not live (freed twice, or never allocated): "
                      << Rec_Ptr(block);
    Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
    return FALSE;
}

extern "C" BOOL WINAPI HeapDestroy(HANDLE heap) {
    Rec_Log("HeapDestroy", Rec_Ptr(heap));
    if (Rec_ShouldFail("HeapDestroy")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(sys().lock);
    uintptr_t id = reinterpret_cast<uintptr_t>(heap);
    size_t swept = 0;
    // The heap must be live both here and in the heap model.
    if (!sys().heapIds.count(id) || HeapModel_Destroy(id, &swept) != HeapModel_Ok) {
        ADD_FAILURE() << "HeapDestroy of a heap that is not live (destroyed twice, or never made): "
                      << Rec_Ptr(heap);
        Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    sys().heapIds.erase(id);
    // The destroyed heap's blocks leave blockOwners, so a later free of one is reported as a free
    // into a heap that is not live.
    for (auto it = sys().blockOwners.begin(); it != sys().blockOwners.end();) {
        if (it->second == id)
            it = sys().blockOwners.erase(it);
        else
            ++it;
    }
    // swept is the count the heap model reports through HeapModel_Destroy, kept so tests can check
    // what each destroy reclaimed.
    sys().destroys.push_back(RecHeapDestroy{heap, swept});
    return TRUE;
}

// ---- Process ------------------------------------------------------------------------------------

extern "C" void WINAPI ExitProcess(UINT code) {
    Rec_Log("ExitProcess", Rec_Num(code));
    // Throwing RecExit with the code lets a caller up the stack catch the exit instead of the test
    // program ending; no forced failure applies here.
    throw RecExit{code};
}
