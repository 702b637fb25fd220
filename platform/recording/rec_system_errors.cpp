// The recording platform's last-error calls, over the thread's value that the core keeps.
#include "platform/recording/recording.h"

extern "C" DWORD WINAPI GetLastError(void) {
    Rec_Log("GetLastError", "");
    return Rec_LastErrorQuietly();
}

extern "C" void WINAPI SetLastError(DWORD dwErrCode) {
    Rec_Log("SetLastError", Rec_Num(dwErrCode));
    Rec_SetLastErrorQuietly(dwErrCode);
}
