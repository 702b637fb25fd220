// Modules as a Windows program sees them: the system libraries it may load at run time are a
// fixed table of this platform's own modules and their exports, all built into the process.
// Module names match as Windows matches them (any case, ".DLL" assumed without an extension,
// folders ignored); export names match exactly.
#include <ctype.h>
#include <string.h>

#include <atomic>
#include <string>

#include "platform/posix/trace.h"
#include "platform/winapi.h"

namespace {

// One exported function.
struct ModuleExport {
    const char* name;  // export name, case-sensitive
    FARPROC address;   // the function
};

// One module of the table.
struct Module {
    const char* name;             // upper-case file name with extension; null for the program
    const ModuleExport* exports;  // its exports, ended by a null name
    std::atomic<long> loadCount;  // LoadLibraryA calls not yet matched by FreeLibrary
};

// A function as an export address; the detour through void (*)() says the cast is meant.
template <typename F>
FARPROC Export(F* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

const ModuleExport kNoExports[] = {{nullptr, nullptr}};

const ModuleExport kSpoolerExports[] = {
    {"ClosePrinter", Export(ClosePrinter)},
    {"DocumentPropertiesA", Export(DocumentPropertiesA)},
    {"EndDocPrinter", Export(EndDocPrinter)},
    {"EndPagePrinter", Export(EndPagePrinter)},
    {"GetDefaultPrinterA", Export(GetDefaultPrinterA)},
    {"OpenPrinterA", Export(OpenPrinterA)},
    {"StartDocPrinterA", Export(StartDocPrinterA)},
    {"StartPagePrinter", Export(StartPagePrinter)},
    {"WritePrinter", Export(WritePrinter)},
    {nullptr, nullptr},
};

const ModuleExport kGdiExports[] = {
    {"CreateDCA", Export(CreateDCA)},       {"CreateSolidBrush", Export(CreateSolidBrush)},
    {"DeleteDC", Export(DeleteDC)},         {"DeleteObject", Export(DeleteObject)},
    {"ExtCreatePen", Export(ExtCreatePen)}, {"GetDeviceCaps", Export(GetDeviceCaps)},
    {"SelectObject", Export(SelectObject)}, {"SetBkMode", Export(SetBkMode)},
    {"SetTextAlign", Export(SetTextAlign)}, {nullptr, nullptr},
};

const ModuleExport kKernelExports[] = {
    {"AllocConsole", Export(AllocConsole)},
    {"EnterCriticalSection", Export(EnterCriticalSection)},
    {"ExitProcess", Export(ExitProcess)},
    {"FillConsoleOutputAttribute", Export(FillConsoleOutputAttribute)},
    {"FillConsoleOutputCharacterA", Export(FillConsoleOutputCharacterA)},
    {"FreeConsole", Export(FreeConsole)},
    {"FreeLibrary", Export(FreeLibrary)},
    {"GetConsoleScreenBufferInfo", Export(GetConsoleScreenBufferInfo)},
    {"GetLastError", Export(GetLastError)},
    {"GetModuleHandleA", Export(GetModuleHandleA)},
    {"GetPrivateProfileStringA", Export(GetPrivateProfileStringA)},
    {"GetProcAddress", Export(GetProcAddress)},
    {"GetStdHandle", Export(GetStdHandle)},
    {"GetVersion", Export(GetVersion)},
    {"GetVersionExA", Export(GetVersionExA)},
    {"HeapAlloc", Export(HeapAlloc)},
    {"HeapCreate", Export(HeapCreate)},
    {"HeapDestroy", Export(HeapDestroy)},
    {"HeapFree", Export(HeapFree)},
    {"InitializeCriticalSection", Export(InitializeCriticalSection)},
    {"LeaveCriticalSection", Export(LeaveCriticalSection)},
    {"LoadLibraryA", Export(LoadLibraryA)},
    {"ReadConsoleInputA", Export(ReadConsoleInputA)},
    {"SetConsoleCtrlHandler", Export(SetConsoleCtrlHandler)},
    {"SetConsoleCursorPosition", Export(SetConsoleCursorPosition)},
    {"SetConsoleMode", Export(SetConsoleMode)},
    {"SetConsoleTitleA", Export(SetConsoleTitleA)},
    {"SetLastError", Export(SetLastError)},
    {"WriteConsoleA", Export(WriteConsoleA)},
    {nullptr, nullptr},
};

// The program itself first, then the system libraries.
Module modules[] = {
    {nullptr, kNoExports, {0}},
    {"KERNEL32.DLL", kKernelExports, {0}},
    {"GDI32.DLL", kGdiExports, {0}},
    {"WINSPOOL.DRV", kSpoolerExports, {0}},
};

const size_t kModuleCount = sizeof modules / sizeof modules[0];

HMODULE HandleOf(Module* module) { return reinterpret_cast<HMODULE>(module); }

Module* ModuleOfHandle(HMODULE handle) {
    for (size_t i = 0; i < kModuleCount; ++i)
        if (HandleOf(&modules[i]) == handle) return &modules[i];
    return nullptr;
}

// Finds a system module by the name a program gives; null when there is none.
Module* ModuleOfName(const char* name) {
    std::string base = name;
    size_t folder = base.find_last_of("\\/");
    if (folder != std::string::npos) base = base.substr(folder + 1);
    // A trailing dot says "no extension"; no dot at all means ".DLL".
    if (!base.empty() && base.back() == '.')
        base.pop_back();
    else if (base.find('.') == std::string::npos)
        base += ".DLL";
    for (char& c : base) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    for (size_t i = 1; i < kModuleCount; ++i)
        if (base == modules[i].name) return &modules[i];
    return nullptr;
}

// GetModuleHandleA's work.
HMODULE FindModule(LPCSTR lpModuleName) {
    if (!lpModuleName) return HandleOf(&modules[0]);
    Module* module = ModuleOfName(lpModuleName);
    if (!module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return HandleOf(module);
}

// LoadLibraryA's work.
HMODULE LoadModule(LPCSTR lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Module* module = ModuleOfName(lpLibFileName);
    if (!module) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    module->loadCount.fetch_add(1);
    return HandleOf(module);
}

// GetProcAddress's work.
FARPROC FindExport(HMODULE hModule, LPCSTR lpProcName) {
    Module* module = hModule ? ModuleOfHandle(hModule) : &modules[0];
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Values below 0x10000 are export ordinals, which these modules do not number.
    if (reinterpret_cast<uintptr_t>(lpProcName) >= 0x10000) {
        for (const ModuleExport* e = module->exports; e->name; ++e)
            if (strcmp(e->name, lpProcName) == 0) return e->address;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

// FreeLibrary's work.
BOOL FreeModule(HMODULE hLibModule) {
    Module* module = ModuleOfHandle(hLibModule);
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Built-in modules stay in the process; the count only balances the loads.
    long count = module->loadCount.load();
    while (count > 0 && !module->loadCount.compare_exchange_weak(count, count - 1)) {
    }
    return TRUE;
}

// A name for the trace: the text, or how the caller gave none.
const char* TraceName(LPCSTR name) {
    if (!name) return "(null)";
    return reinterpret_cast<uintptr_t>(name) < 0x10000 ? "(ordinal)" : name;
}

}  // namespace

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    HMODULE module = FindModule(lpModuleName);
    Trace_Call("GetModuleHandleA", "(\"%s\") = %p", TraceName(lpModuleName), static_cast<void*>(module));
    return module;
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    HMODULE module = LoadModule(lpLibFileName);
    Trace_Call("LoadLibraryA", "(\"%s\") = %p", TraceName(lpLibFileName), static_cast<void*>(module));
    return module;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    FARPROC address = FindExport(hModule, lpProcName);
    Trace_Call("GetProcAddress", "(%p, \"%s\") = %s", static_cast<void*>(hModule), TraceName(lpProcName),
               address ? "found" : "null");
    return address;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    BOOL ok = FreeModule(hLibModule);
    Trace_Call("FreeLibrary", "(%p) = %s", static_cast<void*>(hLibModule), ok ? "TRUE" : "FALSE");
    return ok;
}
