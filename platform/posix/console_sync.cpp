// Critical sections: recursive locks kept behind CRITICAL_SECTION.DebugInfo.
//
// The locks come from a fixed pool, so that sections (which have no delete call here) never
// leak; past the pool they are allocated. A section that was never initialised (all zero)
// still excludes: it uses one lock shared by all such sections, rather than crashing.
#include "platform/winapi.h"

#include <new>
#include <pthread.h>
#include <string.h>

namespace {

// Locks kept in the pool before sections are given allocated ones.
const int kPoolSize = 64;

pthread_mutex_t poolLock = PTHREAD_MUTEX_INITIALIZER;  // guards poolUsed
pthread_mutex_t pool[kPoolSize];                       // the pooled recursive locks
int poolUsed = 0;                                      // pool entries handed out

// The lock of sections that were never initialised; made recursive on first use.
pthread_mutex_t zeroSectionLock;
pthread_once_t zeroSectionOnce = PTHREAD_ONCE_INIT;

bool MakeRecursive(pthread_mutex_t* m) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    bool ok = pthread_mutex_init(m, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

void MakeZeroSectionLock(void) { MakeRecursive(&zeroSectionLock); }

// The lock behind a section.
pthread_mutex_t* LockOf(LPCRITICAL_SECTION cs) {
    if (cs->DebugInfo) return static_cast<pthread_mutex_t*>(cs->DebugInfo);
    pthread_once(&zeroSectionOnce, MakeZeroSectionLock);
    return &zeroSectionLock;
}

// The owner mark of the calling thread.
HANDLE SelfMark(void) { return reinterpret_cast<HANDLE>(pthread_self()); }

}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!lpCriticalSection) return;
    memset(lpCriticalSection, 0, sizeof *lpCriticalSection);
    lpCriticalSection->LockCount = -1;
    pthread_mutex_t* lock = nullptr;
    pthread_mutex_lock(&poolLock);
    if (poolUsed < kPoolSize) lock = &pool[poolUsed++];
    pthread_mutex_unlock(&poolLock);
    bool fromPool = lock != nullptr;
    if (!lock) lock = new (std::nothrow) pthread_mutex_t;
    if (lock && MakeRecursive(lock)) {
        lpCriticalSection->DebugInfo = lock;
    } else if (!fromPool) {
        delete lock;
    }
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (!lpCriticalSection) return;
    pthread_mutex_lock(LockOf(lpCriticalSection));
    ++lpCriticalSection->RecursionCount;
    lpCriticalSection->OwningThread = SelfMark();
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    // Only the owner releases; a leave by any other thread changes nothing.
    if (!lpCriticalSection || lpCriticalSection->OwningThread != SelfMark()) return;
    if (--lpCriticalSection->RecursionCount == 0) lpCriticalSection->OwningThread = nullptr;
    pthread_mutex_unlock(LockOf(lpCriticalSection));
}
