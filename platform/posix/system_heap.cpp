// Private heaps on the shared heap model: a heap handle is the model's heap id, and every rule
// and last-error is the model's.
#include "platform/model/heap_model.h"
#include "platform/winapi.h"

HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) {
    (void)flOptions;  // serialisation and exceptions: every heap here is serialised, none raises
    DWORD error = HeapModel_CheckCreate(dwInitialSize, dwMaximumSize);
    if (error) {
        SetLastError(error);
        return nullptr;
    }
    uintptr_t heap = HeapModel_Create(dwInitialSize, dwMaximumSize);
    if (!heap) {
        SetLastError(HeapModel_NoRoomError);
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(heap);
}

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    void* block = HeapModel_Alloc(reinterpret_cast<uintptr_t>(hHeap), dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
    if (!block) SetLastError(HeapModel_NoRoomError);
    return block;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    (void)dwFlags;
    // Freeing nothing succeeds, as it does on Windows.
    if (!lpMem) return TRUE;
    HeapModelResult result = HeapModel_Free(reinterpret_cast<uintptr_t>(hHeap), lpMem);
    if (result != HeapModel_Ok) {
        SetLastError(HeapModel_Error(result));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI HeapDestroy(HANDLE hHeap) {
    HeapModelResult result = HeapModel_Destroy(reinterpret_cast<uintptr_t>(hHeap), nullptr);
    if (result != HeapModel_Ok) {
        SetLastError(HeapModel_Error(result));
        return FALSE;
    }
    return TRUE;
}
