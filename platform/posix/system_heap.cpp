// Private heaps on the shared heap model: a heap handle is the model's heap id.
#include "platform/model/heap_model.h"
#include "platform/winapi.h"

HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) {
    (void)flOptions;  // serialisation and exceptions: every heap here is serialised, none raises
    if (dwMaximumSize != 0 && dwInitialSize > dwMaximumSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uintptr_t heap = HeapModel_Create(dwInitialSize, dwMaximumSize);
    if (!heap) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(heap);
}

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    void* block = HeapModel_Alloc(reinterpret_cast<uintptr_t>(hHeap), dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
    if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    (void)dwFlags;
    // Freeing nothing succeeds, as it does on Windows.
    if (!lpMem) return TRUE;
    switch (HeapModel_Free(reinterpret_cast<uintptr_t>(hHeap), lpMem)) {
    case HeapModel_Ok:
        return TRUE;
    case HeapModel_UnknownHeap:
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

BOOL WINAPI HeapDestroy(HANDLE hHeap) {
    if (HeapModel_Destroy(reinterpret_cast<uintptr_t>(hHeap), nullptr) != HeapModel_Ok) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
