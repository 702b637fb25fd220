// Private heaps on the shared heap model: a heap handle is the model's heap id, and every rule
// and last-error is the model's.
#include "platform/model/heap_model.h"
#include "platform/posix/trace.h"
#include "platform/winapi.h"

namespace {

// Traces a call on a heap that returns a BOOL, and returns it.
BOOL TracedBool(const char* name, HANDLE heap, BOOL result) {
    Trace_Call(name, "(%p) = %s", heap, result ? "TRUE" : "FALSE");
    return result;
}

// HeapCreate's work.
HANDLE CreateHeap(SIZE_T initialSize, SIZE_T maximumSize) {
    DWORD error = HeapModel_CheckCreate(initialSize, maximumSize);
    if (error) {
        SetLastError(error);
        return nullptr;
    }
    uintptr_t heap = HeapModel_Create(initialSize, maximumSize);
    if (!heap) SetLastError(HeapModel_NoRoomError);
    return reinterpret_cast<HANDLE>(heap);
}

}  // namespace

HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) {
    (void)flOptions;  // serialisation and exceptions: every heap here is serialised, none raises
    HANDLE heap = CreateHeap(dwInitialSize, dwMaximumSize);
    Trace_Call("HeapCreate", "(%zu, %zu) = %p", static_cast<size_t>(dwInitialSize), static_cast<size_t>(dwMaximumSize),
               heap);
    return heap;
}

LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    void* block = HeapModel_Alloc(reinterpret_cast<uintptr_t>(hHeap), dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
    if (!block) SetLastError(HeapModel_NoRoomError);
    Trace_Call("HeapAlloc", "(%p, 0x%lx, %zu) = %p", hHeap, static_cast<unsigned long>(dwFlags),
               static_cast<size_t>(dwBytes), block);
    return block;
}

BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    (void)dwFlags;
    // Freeing nothing succeeds, as it does on Windows.
    if (!lpMem) return TracedBool("HeapFree", hHeap, TRUE);
    HeapModelResult result = HeapModel_Free(reinterpret_cast<uintptr_t>(hHeap), lpMem);
    if (result != HeapModel_Ok) SetLastError(HeapModel_Error(result));
    return TracedBool("HeapFree", hHeap, result == HeapModel_Ok ? TRUE : FALSE);
}

BOOL WINAPI HeapDestroy(HANDLE hHeap) {
    HeapModelResult result = HeapModel_Destroy(reinterpret_cast<uintptr_t>(hHeap), nullptr);
    if (result != HeapModel_Ok) SetLastError(HeapModel_Error(result));
    return TracedBool("HeapDestroy", hHeap, result == HeapModel_Ok ? TRUE : FALSE);
}
