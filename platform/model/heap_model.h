// Private heaps as Windows has them: growable heaps of blocks, zero-filled on request, all
// blocks of a heap freed when it is destroyed. Shared by the POSIX platform and the recording
// test platform, which reads the bookkeeping results to fail tests on double frees and leaks,
// and has guard bytes put after every block to fail tests that write past one.
// Every function is safe to call from any thread.
#ifndef PRINTERTEST_PLATFORM_MODEL_HEAP_MODEL_H
#define PRINTERTEST_PLATFORM_MODEL_HEAP_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include "platform/winapi.h"

// Outcome of freeing a block or destroying a heap.
enum HeapModelResult {
    HeapModel_Ok = 0,
    HeapModel_UnknownHeap,  // not a live heap (never made, or destroyed)
    HeapModel_UnknownBlock  // not a live block of that heap (never made, or freed)
};

// The last-error of an allocation that finds no room (or no live heap).
const uint32_t HeapModel_NoRoomError = ERROR_NOT_ENOUGH_MEMORY;

// Bytes after each block's requested size that keep HeapModel_GuardByte while nothing writes
// past the block; the model checks them when the block is freed or its heap destroyed.
const size_t HeapModel_GuardSize = 16;
const unsigned char HeapModel_GuardByte = 0xFD;

// Told of a block whose guard bytes were written: its heap, its address, its requested size and
// the offset past its end of the first guard byte found changed. Called with the model's lock
// held: it must not call the model.
typedef void (*HeapModelOverrunHandler)(uintptr_t heap, const void* block, size_t size, size_t offset);

// Gives every block allocated from now on guard bytes, checked by HeapModel_Free and
// HeapModel_Destroy, which report a written guard to handler (and still free the block); a null
// handler allocates blocks without guards from now on, as the POSIX platform does.
void HeapModel_SetOverrunHandler(HeapModelOverrunHandler handler);
// Checks HeapCreate's sizes: 0 when a heap may be made, ERROR_INVALID_PARAMETER when a bounded
// heap is to start larger than its bound.
uint32_t HeapModel_CheckCreate(size_t initialSize, size_t maximumSize);
// The last-error a refused free or destroy leaves: ERROR_INVALID_HANDLE for a heap that is not
// live, ERROR_INVALID_PARAMETER for a block that is not live in it; 0 for HeapModel_Ok.
uint32_t HeapModel_Error(HeapModelResult result);
// Makes a heap; maximumSize 0 means growable without limit. Returns its id (never 0).
uintptr_t HeapModel_Create(size_t initialSize, size_t maximumSize);
// Returns a block of size bytes (zero-filled when zero is true), or null when the heap is not
// live or a bounded heap has no room. A size of 0 gives a valid empty block, as on Windows.
void* HeapModel_Alloc(uintptr_t heap, size_t size, bool zero);
// Frees one block of the heap.
HeapModelResult HeapModel_Free(uintptr_t heap, void* block);
// Destroys the heap and every block still in it; *leftBlocks receives their number if not null.
HeapModelResult HeapModel_Destroy(uintptr_t heap, size_t* leftBlocks);
// Counts the live blocks of a heap (0 for a heap that is not live).
size_t HeapModel_BlockCount(uintptr_t heap);
// Destroys every heap; used between tests.
void HeapModel_Reset(void);

#endif
