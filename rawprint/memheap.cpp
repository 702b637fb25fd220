// The memory heap: one growable private heap for the printer layer's zero-filled buffers.
#include "rawprint/memheap.h"

#include "rawprint/rawprint.h"

namespace {

// Initial size of the memory heap in bytes; it grows without a maximum.
const SIZE_T kInitialSize = 4096;

// The heap's handle; null while there is none.
HANDLE memHeap = nullptr;

}  // namespace

BOOL Mem_Create(void) {
    if (!memHeap) memHeap = HeapCreate(0, kInitialSize, 0);
    return memHeap != nullptr;
}

void* Mem_Alloc(int32_t size) {
    if (size <= 0 || !memHeap) return nullptr;
    return HeapAlloc(memHeap, HEAP_ZERO_MEMORY, static_cast<SIZE_T>(size));
}

void Mem_Free(void* block) {
    if (!block || !memHeap) return;
    HeapFree(memHeap, 0, block);
}

void Mem_Destroy(void) {
    if (!memHeap) return;
    HeapDestroy(memHeap);
    memHeap = nullptr;
    // The device mode lived in this heap and went with it; a pointer to it must not outlive it.
    printerState.devMode = nullptr;
    printerState.devModeSize = 0;
}
