// The core of the recording test platform: the call log, failure plans, before-call actions,
// the thread's last-error value and handle bookkeeping.
#include "platform/recording/recording.h"

#include "platform/recording/rec_internal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace {

// A planned failure of one function.
struct FailPlan {
    int nth;          // call number (from 1) that fails
    bool fromOn;      // that call and every later one fail
    DWORD lastError;  // last-error the failing call leaves
};

// A planned action before one call.
struct BeforeAction {
    int nth;                       // call number (from 1)
    std::function<void()> action;  // what runs
};

// Everything the core keeps, under one lock.
struct RecCore {
    std::recursive_mutex lock;   // guards every field
    std::vector<RecCall> calls;  // the log
    // The maps by function name are looked up by the caller's C string (std::less<>), so that
    // counting a call makes no string of its name.
    std::map<std::string, int, std::less<>> callCounts;                     // calls so far per function
    std::map<std::string, std::vector<FailPlan>, std::less<>> fails;        // failure plans per function
    std::map<std::string, std::vector<BeforeAction>, std::less<>> befores;  // actions per function
    std::map<std::string, std::set<uintptr_t>> live;                        // live handles per kind
    // Handles start at 0x1000 and step by 0x10, so each is non-null and distinct within a test;
    // after a reset the first two handles are again 0x1000 and 0x1010.
    uintptr_t nextHandle = 0x1000;                                          // next handle value handed out
    std::vector<void (*)(void)> resetHooks;                                 // areas' reset functions
};

// The function-local static exists before any static registrar calls Rec_OnReset.
RecCore& Core() {
    static RecCore c;
    return c;
}

// Last-error is per thread, so Rec_Reset clears only the value of the thread that calls it.
thread_local DWORD lastErrorValue = 0;

}  // namespace

// Duplicate registrations are ignored, so each hook runs once per reset, in the order of first
// registration.
void Rec_OnReset(void (*hook)(void)) {
    std::lock_guard<std::recursive_mutex> g(Core().lock);
    for (auto h : Core().resetHooks)
        if (h == hook) return;
    Core().resetHooks.push_back(hook);
}

// Hooks run on a copy after the core lock is released, so a hook that takes its own lock, as
// ResetConsole does, never holds it nested inside the core lock.
void Rec_Reset(void) {
    std::vector<void (*)(void)> hooks;
    {
        std::lock_guard<std::recursive_mutex> g(Core().lock);
        RecCore& c = Core();
        c.calls.clear();
        c.callCounts.clear();
        c.fails.clear();
        c.befores.clear();
        c.live.clear();
        c.nextHandle = 0x1000;
        hooks = c.resetHooks;
    }
    lastErrorValue = 0;
    for (auto h : hooks) h();
}

void Rec_Log(const char* name, const std::string& args) {
    std::lock_guard<std::recursive_mutex> g(Core().lock);
    Core().calls.push_back(RecCall{name, args});
}

std::vector<RecCall> Rec_Calls(void) {
    std::lock_guard<std::recursive_mutex> g(Core().lock);
    return Core().calls;
}

std::vector<std::string> Rec_Names(void) {
    std::lock_guard<std::recursive_mutex> g(Core().lock);
    std::vector<std::string> out;
    for (const RecCall& c : Core().calls) out.push_back(c.name);
    return out;
}

// The log's order and repeats are kept: a log of A, B, A, C filtered by {A, C} gives A, A, C.
std::vector<std::string> Rec_NamesOf(const std::vector<std::string>& among) {
    std::set<std::string> wanted(among.begin(), among.end());
    std::vector<std::string> out;
    for (const std::string& n : Rec_Names())
        if (wanted.count(n)) out.push_back(n);
    return out;
}

// This counts log entries, not the per-function call numbers kept by Rec_ShouldFail; the two agree
// only when each call both logs and asks Rec_ShouldFail once.
int Rec_Count(const char* name) {
    std::lock_guard<std::recursive_mutex> g(Core().lock);
    int n = 0;
    for (const RecCall& c : Core().calls)
        if (c.name == name) ++n;
    return n;
}

// Plans accumulate and none is removed until Rec_Reset.
void Rec_FailCall(const char* name, int nth, bool fromOn, DWORD lastError) {
    std::lock_guard<std::recursive_mutex> g(Core().lock);
    Core().fails[name].push_back(FailPlan{nth, fromOn, lastError});
}

// Every call is numbered from 1, whether or not it fails. With a plan of nth 2 and fromOn, call 1
// passes and calls 2, 3 and later fail; when several plans match, the last one in plan order
// supplies the last-error.
bool Rec_ShouldFail(const char* name) {
    int number;
    bool fail = false;
    DWORD err = 0;
    {
        std::lock_guard<std::recursive_mutex> g(Core().lock);
        RecCore& c = Core();
        auto count = c.callCounts.find(name);
        if (count == c.callCounts.end()) count = c.callCounts.emplace(name, 0).first;
        number = ++count->second;
        auto plans = c.fails.find(name);
        if (plans != c.fails.end()) {
            for (const FailPlan& p : plans->second) {
                if (number == p.nth || (p.fromOn && number >= p.nth)) {
                    fail = true;
                    err = p.lastError;
                }
            }
        }
    }
    // Before-actions run outside the lock and even for a failing call, so an action may call other
    // recorded functions.
    Rec_RunBeforeActions(name, number);
    // Last-error is set after the actions so that their calls cannot overwrite the planned error;
    // a passing call leaves last-error untouched.
    if (fail) lastErrorValue = err;
    return fail;
}

void Rec_BeforeCall(const char* name, int nth, std::function<void()> action) {
    std::lock_guard<std::recursive_mutex> g(Core().lock);
    Core().befores[name].push_back(BeforeAction{nth, std::move(action)});
}

// Matching actions are copied and then run outside the lock in registration order; each one runs
// only at its exact call number.
void Rec_RunBeforeActions(const char* name, int callNumber) {
    std::vector<std::function<void()>> run;
    {
        std::lock_guard<std::recursive_mutex> g(Core().lock);
        auto actions = Core().befores.find(name);
        if (actions == Core().befores.end()) return;
        for (const BeforeAction& a : actions->second)
            if (a.nth == callNumber) run.push_back(a.action);
    }
    for (auto& a : run) a();
}

HANDLE Rec_NewHandle(const char* kind) {
    std::lock_guard<std::recursive_mutex> g(Core().lock);
    uintptr_t v = Core().nextHandle;
    Core().nextHandle += 0x10;
    Core().live[kind].insert(v);
    return reinterpret_cast<HANDLE>(v);
}

bool Rec_ReleaseHandle(const char* kind, HANDLE h) {
    std::lock_guard<std::recursive_mutex> g(Core().lock);
    // operator[] makes an empty set for an unknown kind, so releasing under the wrong kind fails
    // like a double release; ADD_FAILURE does not stop the test, and the caller gets false.
    auto& set = Core().live[kind];
    auto it = set.find(reinterpret_cast<uintptr_t>(h));
    if (it == set.end()) {
        ADD_FAILURE() << "released a " << kind << " handle that is not live (twice, or never made): " << Rec_Ptr(h);
        return false;
    }
    set.erase(it);
    return true;
}

// Liveness is per kind: the same value made under another kind counts as not live.
bool Rec_IsLive(const char* kind, HANDLE h) {
    std::lock_guard<std::recursive_mutex> g(Core().lock);
    return Core().live[kind].count(reinterpret_cast<uintptr_t>(h)) != 0;
}

int Rec_LiveCount(const char* kind) {
    std::lock_guard<std::recursive_mutex> g(Core().lock);
    return static_cast<int>(Core().live[kind].size());
}

std::string Rec_Ptr(const void* p) {
    if (!p) return "NULL";
    char buf[32];
    // "%#llx" adds the 0x prefix, so the first handle logs as "0x1000".
    std::snprintf(buf, sizeof buf, "%#llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

// Control bytes, bytes from 0x7F up, quotes and backslashes become \xNN, so a tab logs as \x09
// inside the surrounding quotes.
std::string Rec_Text(const char* s) {
    if (!s) return "NULL";
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
        if (*p < 0x20 || *p >= 0x7F || *p == '"' || *p == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", *p);
            out += buf;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

std::string Rec_Num(unsigned long long v) { return std::to_string(v); }

void Rec_SetLastErrorQuietly(DWORD code) { lastErrorValue = code; }

DWORD Rec_LastErrorQuietly(void) { return lastErrorValue; }

// The comparison is case-insensitive by std::toupper on each byte in the current locale.
bool RecInternal_SameName(const std::string& a, const std::string& b) {
    return RecInternal_Upper(a) == RecInternal_Upper(b);
}

std::string RecInternal_Upper(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}
