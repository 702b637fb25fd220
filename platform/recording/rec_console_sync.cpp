// The recording platform's critical sections: real recursive locks behind each
// CRITICAL_SECTION's DebugInfo, with their owners kept so tests can ask who holds what.
#include "platform/recording/rec_console.h"
#include "platform/recording/recording.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A recursive lock behind a CRITICAL_SECTION's DebugInfo.
struct RecLock {
    std::recursive_mutex mutex;  // the lock itself
    std::thread::id owner;       // holding thread, default when free (guarded by locksGuard)
    int depth = 0;               // recursion depth of the owner (guarded by locksGuard)
};

std::mutex locksGuard;                        // guards the registry and owners
std::vector<std::unique_ptr<RecLock>> locks;  // every lock made, kept alive; reused on re-init
thread_local int locksHeldHere = 0;           // locks the thread holds, recursion counted

RecLock* LockOf(const CRITICAL_SECTION* cs) { return cs ? static_cast<RecLock*>(cs->DebugInfo) : nullptr; }

}  // namespace

bool RecConsole_HeldByCaller(const CRITICAL_SECTION* cs) {
    RecLock* l = LockOf(cs);
    if (!l) return false;
    std::lock_guard<std::mutex> g(locksGuard);
    return l->depth > 0 && l->owner == std::this_thread::get_id();
}

int RecConsole_LocksHeldByCaller(void) { return locksHeldHere; }

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    Rec_Log("InitializeCriticalSection", Rec_Ptr(lpCriticalSection));
    Rec_ShouldFail("InitializeCriticalSection");
    if (!lpCriticalSection) {
        ADD_FAILURE() << "InitializeCriticalSection called with NULL";
        return;
    }
    std::lock_guard<std::mutex> g(locksGuard);
    RecLock* old = LockOf(lpCriticalSection);
    bool known = false;
    for (const auto& l : locks) known = known || l.get() == old;
    if (known && old->depth > 0) ADD_FAILURE() << "InitializeCriticalSection on a critical section that a thread holds";
    // A section set up again while free keeps its lock, so that a program opened once per test
    // (or per fuzz input) does not add a lock each time.
    RecLock* lock = known && old->depth == 0 ? old : nullptr;
    if (!lock) {
        locks.push_back(std::unique_ptr<RecLock>(new RecLock));
        lock = locks.back().get();
    }
    *lpCriticalSection = CRITICAL_SECTION{};
    lpCriticalSection->DebugInfo = lock;
    lpCriticalSection->LockCount = -1;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    Rec_Log("EnterCriticalSection", Rec_Ptr(lpCriticalSection));
    Rec_ShouldFail("EnterCriticalSection");
    RecLock* l = LockOf(lpCriticalSection);
    if (!l) {
        ADD_FAILURE() << "EnterCriticalSection on a critical section never initialised";
        return;
    }
    l->mutex.lock();
    {
        std::lock_guard<std::mutex> g(locksGuard);
        l->owner = std::this_thread::get_id();
        ++l->depth;
        lpCriticalSection->RecursionCount = l->depth;
    }
    ++locksHeldHere;
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    Rec_Log("LeaveCriticalSection", Rec_Ptr(lpCriticalSection));
    Rec_ShouldFail("LeaveCriticalSection");
    RecLock* l = LockOf(lpCriticalSection);
    if (!l) {
        ADD_FAILURE() << "LeaveCriticalSection on a critical section never initialised";
        return;
    }
    {
        std::lock_guard<std::mutex> g(locksGuard);
        if (l->depth == 0 || l->owner != std::this_thread::get_id()) {
            ADD_FAILURE() << "LeaveCriticalSection by a thread that does not hold it";
            return;
        }
        if (--l->depth == 0) l->owner = std::thread::id();
        lpCriticalSection->RecursionCount = l->depth;
    }
    --locksHeldHere;
    l->mutex.unlock();
}
