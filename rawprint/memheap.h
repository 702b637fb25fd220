// The memory heap: a growable heap that start-up creates and the end routine destroys, from
// which the printer layer takes its zero-filled buffers.
#ifndef PRINTERTEST_RAWPRINT_MEMHEAP_H
#define PRINTERTEST_RAWPRINT_MEMHEAP_H

#include "platform/winapi.h"

#include <stdint.h>

// Creates the heap (initial 4096 bytes, no maximum); TRUE when it exists afterwards.
BOOL Mem_Create(void);
// Returns a zero-filled block of size bytes, or null for a size of 0 or less, no heap or no memory.
void* Mem_Alloc(int32_t size);
// Frees a block from Mem_Alloc; a null block is ignored.
void Mem_Free(void* block);
// Destroys the heap with every block still in it; a second call does nothing.
void Mem_Destroy(void);

#endif
