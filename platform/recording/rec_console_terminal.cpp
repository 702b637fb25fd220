// The recording console itself: its state record and reset, whether the process has a console,
// AllocConsole, FreeConsole, the standard handles and the title.
#include "platform/recording/rec_console_internal.h"
#include "platform/recording/recording.h"

namespace {

// Every function in this file reaches the console state through RecConsole_State, so they all
// share one ConsoleRec and must take its lock before touching any field.
ConsoleRec& Rec() { return RecConsole_State(); }

// Fresh console state for a new test.
void ResetConsole() {
    // This runs at static start-up through Registrar and again from Rec_Reset through the
    // registered hook; afterwards no console is present, both standard handles are null and the
    // alloc and free counts start again from zero.
    ConsoleRec& r = Rec();
    std::lock_guard<std::mutex> g(r.lock);
    ConsoleModel_Init(&r.model, ConsoleModel_DefaultWidth, ConsoleModel_DefaultHeight, ConsoleModel_DefaultAttribute);
    r.present = false;
    r.allocs = 0;
    r.frees = 0;
    r.input = nullptr;
    r.output = nullptr;
    r.title.clear();
    r.titleSet = false;
    r.modes.clear();
    r.writes.clear();
    r.queue.clear();
    r.blocking = false;
    r.timeoutMs = 10000;
    r.reads = 0;
    r.handlers.clear();
    r.infoOverridden = false;
    // Waiters on inputChanged are woken only after the generation has moved on, so a waiter that
    // compares generations sees that the state it waited on has been replaced.
    ++r.generation;
    r.inputChanged.notify_all();
}

// Registers the reset with the recording core and prepares the first state.
struct Registrar {
    // Rec_OnReset ignores a hook that is already registered, so the reset runs once per Rec_Reset;
    // calling ResetConsole here means the state is valid before any test has reset it.
    Registrar() {
        Rec_OnReset(&ResetConsole);
        ResetConsole();
    }
} registrar;

// Makes the standard handles of a new console; called with the lock held.
void AttachConsole(ConsoleRec& r) {
    // The handles come from Rec_NewHandle under the kinds "console-input" and "console-output";
    // FreeConsole must release them under the same kinds, or the core reports them as never made.
    r.present = true;
    r.input = Rec_NewHandle("console-input");
    r.output = Rec_NewHandle("console-output");
}

// This names the three standard-handle constants for the log and falls back to the decimal number,
// so an unknown value 7 is logged as "7".
std::string StdName(DWORD which) {
    if (which == STD_INPUT_HANDLE) return "STD_INPUT_HANDLE";
    if (which == STD_OUTPUT_HANDLE) return "STD_OUTPUT_HANDLE";
    if (which == STD_ERROR_HANDLE) return "STD_ERROR_HANDLE";
    return Rec_Num(which);
}

}  // namespace

// A function-local static is built on first call, so Registrar can use it during static
// initialisation whatever order the files are initialised in.
ConsoleRec& RecConsole_State(void) {
    static ConsoleRec r;
    return r;
}

// Failure paths set last-error without logging it and return FALSE in one step.
BOOL RecConsole_Fail(DWORD err) {
    Rec_SetLastErrorQuietly(err);
    return FALSE;
}

// A handle matches only while a console is present; after FreeConsole the stored values remain but
// no longer match, and null never matches.
bool RecConsole_IsOutput(const ConsoleRec& r, HANDLE h) { return r.present && h != nullptr && h == r.output; }
bool RecConsole_IsInput(const ConsoleRec& r, HANDLE h) { return r.present && h != nullptr && h == r.input; }

// ---- Scripting ---------------------------------------------------------------------------

bool RecConsole_Allocated(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return Rec().present;
}

// Turning presence on makes fresh handles only when no console is present; turning it off clears
// presence without releasing handles or counting a free, unlike FreeConsole.
void RecConsole_SetHasConsole(bool present) {
    ConsoleRec& r = Rec();
    std::lock_guard<std::mutex> g(r.lock);
    if (present && !r.present) AttachConsole(r);
    if (!present) r.present = false;
}

int RecConsole_AllocCount(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return Rec().allocs;
}

int RecConsole_FreeCount(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return Rec().frees;
}

HANDLE RecConsole_InputHandle(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return Rec().input;
}

HANDLE RecConsole_OutputHandle(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return Rec().output;
}

std::string RecConsole_Title(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return Rec().title;
}

bool RecConsole_TitleSet(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return Rec().titleSet;
}

// ---- The platform functions --------------------------------------------------------------

extern "C" BOOL WINAPI AllocConsole(void) {
    // A scripted failure returns before the state is touched and leaves the last-error that the
    // plan set; a second allocation while present fails with ERROR_ACCESS_DENIED and is not
    // counted.
    Rec_Log("AllocConsole", "");
    if (Rec_ShouldFail("AllocConsole")) return FALSE;
    ConsoleRec& r = Rec();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (!r.present) {
            AttachConsole(r);
            ++r.allocs;
            return TRUE;
        }
    }
    return RecConsole_Fail(ERROR_ACCESS_DENIED);
}

extern "C" BOOL WINAPI FreeConsole(void) {
    Rec_Log("FreeConsole", "");
    if (Rec_ShouldFail("FreeConsole")) return FALSE;
    ConsoleRec& r = Rec();
    // The handles are copied under the console lock and released after it is dropped; input and
    // output keep their old values afterwards.
    HANDLE in, out;
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (!r.present) return RecConsole_Fail(ERROR_INVALID_PARAMETER);
        r.present = false;
        ++r.frees;
        in = r.input;
        out = r.output;
    }
    Rec_ReleaseHandle("console-input", in);
    Rec_ReleaseHandle("console-output", out);
    return TRUE;
}

extern "C" HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
    Rec_Log("GetStdHandle", StdName(nStdHandle));
    if (Rec_ShouldFail("GetStdHandle")) return INVALID_HANDLE_VALUE;
    ConsoleRec& r = Rec();
    std::lock_guard<std::mutex> g(r.lock);
    // STD_ERROR_HANDLE shares the output handle, and the stored value is returned even with no
    // console present: null after a reset, or the released handles after FreeConsole.
    if (nStdHandle == STD_INPUT_HANDLE) return r.input;
    if (nStdHandle == STD_OUTPUT_HANDLE || nStdHandle == STD_ERROR_HANDLE) return r.output;
    Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
}

extern "C" BOOL WINAPI SetConsoleTitleA(LPCSTR lpConsoleTitle) {
    Rec_Log("SetConsoleTitleA", Rec_Text(lpConsoleTitle));
    if (Rec_ShouldFail("SetConsoleTitleA")) return FALSE;
    ConsoleRec& r = Rec();
    {
        std::lock_guard<std::mutex> g(r.lock);
        // A null title gives ERROR_INVALID_PARAMETER and a missing console gives
        // ERROR_INVALID_HANDLE; the null check comes first, so it wins when both apply.
        if (r.present && lpConsoleTitle) {
            r.title = lpConsoleTitle;
            r.titleSet = true;
            return TRUE;
        }
    }
    return RecConsole_Fail(lpConsoleTitle ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
}
