// The recording platform's modules: LoadLibraryA, GetProcAddress, FreeLibrary and
// GetModuleHandleA over scripted modules ("WINSPOOL.DRV" with "GetDefaultPrinterA" at each
// reset), with every reference counted.
#include "platform/recording/rec_internal.h"
#include "platform/recording/rec_printer.h"
#include "platform/recording/recording.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

// The value GetModuleHandleA(NULL) gives: the program's own image base.
const uintptr_t kProgramModule = 0x00400000u;
// The spooler module and its one export.
const char kSpoolerModule[] = "WINSPOOL.DRV";
const char kDefaultPrinterExport[] = "GetDefaultPrinterA";

// Handle kind under which loaded modules are kept in the core's books.
const char kModuleKind[] = "module";

// One module that LoadLibraryA knows.
struct RecModule {
    bool available = true;          // LoadLibraryA finds it
    std::set<std::string> exports;  // export names GetProcAddress finds (case-sensitive)
    int refs = 0;                   // LoadLibraryA references held
    HMODULE handle = nullptr;       // its handle while refs > 0
};

// The modules LoadLibraryA knows.
struct RecModulesState {
    std::recursive_mutex lock;                 // guards every field
    std::map<std::string, RecModule> modules;  // upper-case module name -> module
};

RecModulesState& Sys() {
    static RecModulesState s;
    return s;
}

void ResetModules() {
    RecModulesState& s = Sys();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.modules.clear();
    RecModule spooler;
    spooler.exports.insert(kDefaultPrinterExport);
    s.modules[RecInternal_Upper(kSpoolerModule)] = spooler;
}

// Registers the reset hook when the test program starts.
struct RegisterModulesReset {
    RegisterModulesReset() {
        Rec_OnReset(ResetModules);
        ResetModules();
    }
} registerModulesReset;

}  // namespace

void RecSystem_SetModuleAvailable(const char* module, bool available) {
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    Sys().modules[RecInternal_Upper(module)].available = available;
}

void RecSystem_SetExportAvailable(const char* module, const char* proc, bool available) {
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    RecModule& m = Sys().modules[RecInternal_Upper(module)];
    if (available)
        m.exports.insert(proc);
    else
        m.exports.erase(proc);
}

int RecSystem_ModuleRefs(void) {
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    int n = 0;
    for (const auto& m : Sys().modules) n += m.second.refs;
    return n;
}

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR name) {
    Rec_Log("LoadLibraryA", Rec_Text(name));
    if (Rec_ShouldFail("LoadLibraryA")) return nullptr;
    if (!name) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    auto it = Sys().modules.find(RecInternal_Upper(name));
    if (it == Sys().modules.end() || !it->second.available) {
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
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    const RecModule* found = nullptr;
    std::string foundName;
    for (const auto& m : Sys().modules) {
        if (m.second.refs > 0 && m.second.handle == module) {
            found = &m.second;
            foundName = m.first;
        }
    }
    if (!module || !found) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!proc || !found->exports.count(proc)) {
        Rec_SetLastErrorQuietly(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (foundName == RecInternal_Upper(kSpoolerModule) && std::strcmp(proc, kDefaultPrinterExport) == 0)
        // Through the generic function type, as any export table hands out addresses.
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(&GetDefaultPrinterA));
    Rec_SetLastErrorQuietly(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE module) {
    Rec_Log("FreeLibrary", Rec_Ptr(module));
    if (Rec_ShouldFail("FreeLibrary")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    for (auto& m : Sys().modules) {
        if (m.second.refs > 0 && m.second.handle == module) {
            if (--m.second.refs == 0) {
                Rec_ReleaseHandle(kModuleKind, module);
                m.second.handle = nullptr;
            }
            return TRUE;
        }
    }
    ADD_FAILURE() << "FreeLibrary of a module that is not loaded (freed twice, or never loaded): " << Rec_Ptr(module);
    Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
    return FALSE;
}

extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
    Rec_Log("GetModuleHandleA", Rec_Text(name));
    if (Rec_ShouldFail("GetModuleHandleA")) return nullptr;
    if (!name) return reinterpret_cast<HMODULE>(kProgramModule);
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    auto it = Sys().modules.find(RecInternal_Upper(name));
    if (it != Sys().modules.end() && it->second.refs > 0) return it->second.handle;
    Rec_SetLastErrorQuietly(ERROR_MOD_NOT_FOUND);
    return nullptr;
}
