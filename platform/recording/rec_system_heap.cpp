// The recording platform's private heaps on the shared heap model, which keeps every rule and
// last-error of the heap calls, as on the POSIX platform. On top of it this file logs each
// call and keeps the books that fail the running test: a block freed twice, into the wrong
// heap or after its heap was destroyed, an allocation from a heap that is not live, a heap
// destroyed twice, a block written past its end (seen by its guard bytes when it is freed or
// its heap destroyed). HeapDestroy sweeps the blocks still in the heap and records how many.
#include "platform/model/heap_model.h"
#include "platform/recording/rec_printer.h"
#include "platform/recording/recording.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

namespace {

// The books kept beside the model.
struct RecHeapState {
    std::recursive_mutex lock;               // guards every field
    std::map<uintptr_t, int> heapIds;        // live heaps (value unused)
    std::map<void*, uintptr_t> blockOwners;  // live block -> its heap
    std::vector<RecHeapDestroy> destroys;    // successful HeapDestroy calls
};

RecHeapState& Sys() {
    static RecHeapState s;
    return s;
}

// Fails the running test for a block written past its end.
void ReportOverrun(uintptr_t heap, const void* block, size_t size, size_t offset) {
    ADD_FAILURE() << "written past the end of block " << Rec_Ptr(const_cast<void*>(block)) << " of heap "
                  << Rec_Ptr(reinterpret_cast<void*>(heap)) << ": " << size << " bytes allocated, byte "
                  << size + offset << " written";
}

void ResetHeaps() {
    RecHeapState& s = Sys();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.heapIds.clear();
    s.blockOwners.clear();
    s.destroys.clear();
    HeapModel_Reset();
}

// Registers the reset hook when the test program starts.
struct RegisterHeapsReset {
    RegisterHeapsReset() {
        HeapModel_SetOverrunHandler(ReportOverrun);
        Rec_OnReset(ResetHeaps);
        ResetHeaps();
    }
} registerHeapsReset;

}  // namespace

std::vector<RecHeapDestroy> RecSystem_HeapDestroys(void) {
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    return Sys().destroys;
}

int RecSystem_LiveHeaps(void) {
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    return static_cast<int>(Sys().heapIds.size());
}

int RecSystem_LiveBlocks(void) {
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    return static_cast<int>(Sys().blockOwners.size());
}

int RecSystem_LiveBlocksOf(HANDLE heap) {
    return static_cast<int>(HeapModel_BlockCount(reinterpret_cast<uintptr_t>(heap)));
}

extern "C" HANDLE WINAPI HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize) {
    Rec_Log("HeapCreate", Rec_Num(options) + ", " + Rec_Num(initialSize) + ", " + Rec_Num(maximumSize));
    if (Rec_ShouldFail("HeapCreate")) return nullptr;
    DWORD error = HeapModel_CheckCreate(initialSize, maximumSize);
    if (error) {
        Rec_SetLastErrorQuietly(error);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    uintptr_t id = HeapModel_Create(initialSize, maximumSize);
    Sys().heapIds[id] = 0;
    return reinterpret_cast<HANDLE>(id);
}

extern "C" LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    Rec_Log("HeapAlloc", Rec_Ptr(heap) + ", " + Rec_Num(flags) + ", " + Rec_Num(bytes));
    if (Rec_ShouldFail("HeapAlloc")) return nullptr;
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    uintptr_t id = reinterpret_cast<uintptr_t>(heap);
    if (!Sys().heapIds.count(id)) {
        ADD_FAILURE() << "HeapAlloc from a heap that is not live (destroyed, or never made): " << Rec_Ptr(heap);
        Rec_SetLastErrorQuietly(HeapModel_NoRoomError);
        return nullptr;
    }
    void* block = HeapModel_Alloc(id, bytes, (flags & HEAP_ZERO_MEMORY) != 0);
    if (block)
        Sys().blockOwners[block] = id;
    else
        Rec_SetLastErrorQuietly(HeapModel_NoRoomError);
    return block;
}

extern "C" BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    Rec_Log("HeapFree", Rec_Ptr(heap) + ", " + Rec_Num(flags) + ", " + Rec_Ptr(block));
    if (Rec_ShouldFail("HeapFree")) return FALSE;
    if (!block) return TRUE;
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    uintptr_t id = reinterpret_cast<uintptr_t>(heap);
    HeapModelResult r = HeapModel_Free(id, block);
    if (r == HeapModel_Ok) {
        Sys().blockOwners.erase(block);
        return TRUE;
    }
    auto owner = Sys().blockOwners.find(block);
    if (r == HeapModel_UnknownHeap)
        ADD_FAILURE() << "HeapFree into a heap that is not live (block freed after its heap was "
                         "destroyed, or a heap never made): heap "
                      << Rec_Ptr(heap) << ", block " << Rec_Ptr(block);
    else if (owner != Sys().blockOwners.end())
        ADD_FAILURE() << "HeapFree of block " << Rec_Ptr(block) << " into heap " << Rec_Ptr(heap)
                      << ", but it belongs to heap " << Rec_Ptr(reinterpret_cast<void*>(owner->second));
    else
        ADD_FAILURE() << "HeapFree of a block that is not live (freed twice, or never allocated): " << Rec_Ptr(block);
    Rec_SetLastErrorQuietly(HeapModel_Error(r));
    return FALSE;
}

extern "C" BOOL WINAPI HeapDestroy(HANDLE heap) {
    Rec_Log("HeapDestroy", Rec_Ptr(heap));
    if (Rec_ShouldFail("HeapDestroy")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    uintptr_t id = reinterpret_cast<uintptr_t>(heap);
    size_t swept = 0;
    if (!Sys().heapIds.count(id) || HeapModel_Destroy(id, &swept) != HeapModel_Ok) {
        ADD_FAILURE() << "HeapDestroy of a heap that is not live (destroyed twice, or never made): " << Rec_Ptr(heap);
        Rec_SetLastErrorQuietly(HeapModel_Error(HeapModel_UnknownHeap));
        return FALSE;
    }
    Sys().heapIds.erase(id);
    for (auto it = Sys().blockOwners.begin(); it != Sys().blockOwners.end();) {
        if (it->second == id)
            it = Sys().blockOwners.erase(it);
        else
            ++it;
    }
    Sys().destroys.push_back(RecHeapDestroy{heap, swept});
    return TRUE;
}
