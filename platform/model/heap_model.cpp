// Private heaps over the C allocator, under one lock: each heap id maps to its limits and the
// blocks it has handed out, so a destroyed heap gives every remaining block back. With an
// overrun handler set, each block is followed by guard bytes that its free checks.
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

// One block handed out.
struct ModelBlock {
    size_t size;   // bytes requested
    bool guarded;  // HeapModel_GuardSize guard bytes follow the requested bytes
};

// One heap.
struct ModelHeap {
    size_t maximumSize;                  // bound on the bytes of live blocks; 0 = growable
    size_t usedBytes;                    // bytes of live blocks
    std::map<void*, ModelBlock> blocks;  // live blocks
};

// Every heap.
struct HeapModelState {
    std::mutex lock;                              // guards every field
    std::map<uintptr_t, ModelHeap> heaps;         // live heaps by id
    uintptr_t nextId = 0x50000000u;               // id the next heap gets
    HeapModelOverrunHandler onOverrun = nullptr;  // told of written guards; null = no guards
};

HeapModelState& State() {
    static HeapModelState s;
    return s;
}

// Reports a guarded block whose guard bytes were written; the lock is held by the caller.
void CheckGuardLocked(const HeapModelState& s, uintptr_t heap, void* address, const ModelBlock& block) {
    if (!block.guarded || !s.onOverrun) return;
    const unsigned char* guard = static_cast<const unsigned char*>(address) + block.size;
    for (size_t i = 0; i < HeapModel_GuardSize; ++i) {
        if (guard[i] != HeapModel_GuardByte) {
            s.onOverrun(heap, address, block.size, i);
            return;
        }
    }
}

// Checks and frees every block of a heap; the lock is held by the caller.
size_t ReleaseBlocksLocked(const HeapModelState& s, uintptr_t id, ModelHeap& heap, bool check) {
    size_t n = heap.blocks.size();
    for (auto& b : heap.blocks) {
        if (check) CheckGuardLocked(s, id, b.first, b.second);
        std::free(b.first);
    }
    heap.blocks.clear();
    heap.usedBytes = 0;
    return n;
}

}  // namespace

void HeapModel_SetOverrunHandler(HeapModelOverrunHandler handler) {
    HeapModelState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    s.onOverrun = handler;
}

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
    HeapModelState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    uintptr_t id = s.nextId;
    s.nextId += 0x10;
    s.heaps[id] = ModelHeap{maximumSize, 0, {}};
    return id;
}

void* HeapModel_Alloc(uintptr_t heap, size_t size, bool zero) {
    HeapModelState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.heaps.find(heap);
    if (it == s.heaps.end()) return nullptr;
    ModelHeap& h = it->second;
    if (h.maximumSize != 0 && (size > h.maximumSize || h.usedBytes > h.maximumSize - size)) return nullptr;
    // No object can be larger than the address differences can express.
    if (size > static_cast<size_t>(PTRDIFF_MAX) - HeapModel_GuardSize) return nullptr;
    bool guarded = s.onOverrun != nullptr;
    // A 0-byte block still needs an address of its own.
    size_t bytes = guarded ? size + HeapModel_GuardSize : (size ? size : 1);
    void* block = zero ? std::calloc(bytes, 1) : std::malloc(bytes);
    if (!block) return nullptr;
    if (!zero) std::memset(block, kFillByte, size);
    if (guarded) std::memset(static_cast<unsigned char*>(block) + size, HeapModel_GuardByte, HeapModel_GuardSize);
    h.blocks[block] = ModelBlock{size, guarded};
    h.usedBytes += size;
    return block;
}

HeapModelResult HeapModel_Free(uintptr_t heap, void* block) {
    HeapModelState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.heaps.find(heap);
    if (it == s.heaps.end()) return HeapModel_UnknownHeap;
    auto b = it->second.blocks.find(block);
    if (b == it->second.blocks.end()) return HeapModel_UnknownBlock;
    it->second.usedBytes -= b->second.size;
    CheckGuardLocked(s, heap, b->first, b->second);
    std::free(b->first);
    it->second.blocks.erase(b);
    return HeapModel_Ok;
}

HeapModelResult HeapModel_Destroy(uintptr_t heap, size_t* leftBlocks) {
    HeapModelState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.heaps.find(heap);
    if (it == s.heaps.end()) return HeapModel_UnknownHeap;
    size_t n = ReleaseBlocksLocked(s, heap, it->second, true);
    s.heaps.erase(it);
    if (leftBlocks) *leftBlocks = n;
    return HeapModel_Ok;
}

size_t HeapModel_BlockCount(uintptr_t heap) {
    HeapModelState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.heaps.find(heap);
    return it == s.heaps.end() ? 0 : it->second.blocks.size();
}

void HeapModel_Reset(void) {
    HeapModelState& s = State();
    std::lock_guard<std::mutex> g(s.lock);
    // Blocks left over from an earlier test are not checked: a failure belongs to the test that
    // frees or destroys, not to the one that starts after it.
    for (auto& h : s.heaps) ReleaseBlocksLocked(s, h.first, h.second, false);
    s.heaps.clear();
    s.nextId = 0x50000000u;
}
