// Private heaps over the C allocator, under one lock: each heap id maps to its limits and the
// blocks it has handed out, so a destroyed heap gives every remaining block back.
#include "platform/model/heap_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Byte that fills a block allocated without zeroing, so code that forgets to ask for zeroed
// memory does not find zeros by luck.
const unsigned char kFillByte = 0xA5;

// One heap.
struct ModelHeap {
    size_t maximumSize;                  // bound on the bytes of live blocks; 0 = growable
    size_t usedBytes;                    // bytes of live blocks
    std::map<void*, size_t> blocks;      // live blocks and their sizes
};

// Every heap.
struct HeapModelState {
    std::mutex lock;                      // guards every field
    std::map<uintptr_t, ModelHeap> heaps; // live heaps by id
    uintptr_t nextId = 0x50000000u;       // id the next heap gets
};

HeapModelState& state() {
    static HeapModelState s;
    return s;
}

// Frees every block of a heap; the lock is held by the caller.
size_t releaseBlocksLocked(ModelHeap& heap) {
    size_t n = heap.blocks.size();
    for (auto& b : heap.blocks) std::free(b.first);
    heap.blocks.clear();
    heap.usedBytes = 0;
    return n;
}

}  // namespace

uint32_t HeapModel_CheckCreate(size_t initialSize, size_t maximumSize) {
    return maximumSize != 0 && initialSize > maximumSize ? ERROR_INVALID_PARAMETER : 0;
}

uint32_t HeapModel_Error(HeapModelResult result) {
    switch (result) {
    case HeapModel_Ok:
        return 0;
    case HeapModel_UnknownHeap:
        return ERROR_INVALID_HANDLE;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

uintptr_t HeapModel_Create(size_t initialSize, size_t maximumSize) {
    (void)initialSize;  // growth is the C allocator's business; only the bound matters
    HeapModelState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    uintptr_t id = s.nextId;
    s.nextId += 0x10;
    s.heaps[id] = ModelHeap{maximumSize, 0, {}};
    return id;
}

void* HeapModel_Alloc(uintptr_t heap, size_t size, bool zero) {
    HeapModelState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.heaps.find(heap);
    if (it == s.heaps.end()) return nullptr;
    ModelHeap& h = it->second;
    if (h.maximumSize != 0 && (size > h.maximumSize || h.usedBytes > h.maximumSize - size))
        return nullptr;
    // No object can be larger than the address differences can express.
    if (size > static_cast<size_t>(PTRDIFF_MAX)) return nullptr;
    // A 0-byte block still needs an address of its own.
    void* block = zero ? std::calloc(size ? size : 1, 1) : std::malloc(size ? size : 1);
    if (!block) return nullptr;
    if (!zero) std::memset(block, kFillByte, size);
    h.blocks[block] = size;
    h.usedBytes += size;
    return block;
}

HeapModelResult HeapModel_Free(uintptr_t heap, void* block) {
    HeapModelState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.heaps.find(heap);
    if (it == s.heaps.end()) return HeapModel_UnknownHeap;
    auto b = it->second.blocks.find(block);
    if (b == it->second.blocks.end()) return HeapModel_UnknownBlock;
    it->second.usedBytes -= b->second;
    std::free(b->first);
    it->second.blocks.erase(b);
    return HeapModel_Ok;
}

HeapModelResult HeapModel_Destroy(uintptr_t heap, size_t* leftBlocks) {
    HeapModelState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.heaps.find(heap);
    if (it == s.heaps.end()) return HeapModel_UnknownHeap;
    size_t n = releaseBlocksLocked(it->second);
    s.heaps.erase(it);
    if (leftBlocks) *leftBlocks = n;
    return HeapModel_Ok;
}

size_t HeapModel_BlockCount(uintptr_t heap) {
    HeapModelState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.heaps.find(heap);
    return it == s.heaps.end() ? 0 : it->second.blocks.size();
}

void HeapModel_Reset(void) {
    HeapModelState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (auto& h : s.heaps) releaseBlocksLocked(h.second);
    s.heaps.clear();
    s.nextId = 0x50000000u;
}
