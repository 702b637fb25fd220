// The calling thread's last-error value.
#include "platform/winapi.h"

namespace {

// Each thread's last-error value, 0 when the thread starts.
thread_local DWORD lastError = 0;

}  // namespace

DWORD WINAPI GetLastError(void) { return lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }
