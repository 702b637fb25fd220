// The heap model's rules: zero-filled and unfilled blocks, frees that do not match, bounded
// heaps, and the destroy that sweeps what is left.
#include "platform/model/heap_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

class HeapModelTest : public ::testing::Test {
protected:
    void SetUp() override { HeapModel_Reset(); }
    // Drops the overrun handler before resetting, so later tests make their blocks without guards
    // (blocks made with no handler set have none, as the last test shows).
    void TearDown() override {
        HeapModel_SetOverrunHandler(nullptr);
        HeapModel_Reset();
    }
};

// The overruns the handler was told of, as (size, offset) pairs.
std::vector<std::pair<size_t, size_t>> overruns;

// Keeps only the size and the offset; the heap id and the block pointer are ignored.
void NoteOverrun(uintptr_t, const void*, size_t size, size_t offset) { overruns.emplace_back(size, offset); }

TEST_F(HeapModelTest, ZeroFillOnlyWhenAskedAndEmptyBlocksAreDistinct) {
    // A maximum of 0 gives a heap with no upper bound, called "growable" further down.
    uintptr_t h = HeapModel_Create(4096, 0);
    ASSERT_NE(h, 0u);
    unsigned char* zeroed = static_cast<unsigned char*>(HeapModel_Alloc(h, 64, true));
    unsigned char* raw = static_cast<unsigned char*>(HeapModel_Alloc(h, 64, false));
    ASSERT_NE(zeroed, nullptr);
    ASSERT_NE(raw, nullptr);
    unsigned char zeros[64] = {};
    EXPECT_EQ(std::memcmp(zeroed, zeros, 64), 0);
    EXPECT_NE(std::memcmp(raw, zeros, 64), 0) << "unzeroed memory must not look zeroed";
    // Zero-byte blocks are non-null, distinct, and counted: 2 blocks of 64 plus 2 empty blocks
    // gives 4.
    void* e1 = HeapModel_Alloc(h, 0, true);
    void* e2 = HeapModel_Alloc(h, 0, true);
    ASSERT_NE(e1, nullptr);
    EXPECT_NE(e1, e2);
    EXPECT_EQ(HeapModel_BlockCount(h), 4u);
}

TEST_F(HeapModelTest, FreesThatDoNotMatchAreReported) {
    uintptr_t a = HeapModel_Create(4096, 0);
    uintptr_t b = HeapModel_Create(4096, 0);
    void* block = HeapModel_Alloc(a, 16, true);
    // A block freed through the wrong heap stays live in its own heap, so the free through a on
    // the next line succeeds.
    EXPECT_EQ(HeapModel_Free(b, block), HeapModel_UnknownBlock) << "wrong heap";
    EXPECT_EQ(HeapModel_Free(a, block), HeapModel_Ok);
    EXPECT_EQ(HeapModel_Free(a, block), HeapModel_UnknownBlock) << "second free";
    void* late = HeapModel_Alloc(a, 16, true);
    EXPECT_EQ(HeapModel_Destroy(a, nullptr), HeapModel_Ok);
    // After a destroy the heap id itself is unknown, so the free reports HeapModel_UnknownHeap,
    // not HeapModel_UnknownBlock.
    EXPECT_EQ(HeapModel_Free(a, late), HeapModel_UnknownHeap) << "free after destroy";
    EXPECT_EQ(HeapModel_Destroy(a, nullptr), HeapModel_UnknownHeap) << "second destroy";
    EXPECT_EQ(HeapModel_Alloc(a, 16, true), nullptr) << "alloc from a destroyed heap";
    EXPECT_EQ(HeapModel_Free(0, nullptr), HeapModel_UnknownHeap);
}

TEST_F(HeapModelTest, DestroySweepsAndCountsRemainingBlocks) {
    uintptr_t h = HeapModel_Create(4096, 0);
    void* keep = HeapModel_Alloc(h, 10, true);
    HeapModel_Alloc(h, 20, true);
    HeapModel_Alloc(h, 30, false);
    HeapModel_Free(h, keep);
    // The 99 is overwritten: 3 blocks made minus 1 freed leaves 2 swept.
    size_t left = 99;
    EXPECT_EQ(HeapModel_Destroy(h, &left), HeapModel_Ok);
    EXPECT_EQ(left, 2u);
    // A destroyed heap reports 0 blocks, not an error value.
    EXPECT_EQ(HeapModel_BlockCount(h), 0u);
}

TEST_F(HeapModelTest, BoundedHeapRefusesBeyondItsMaximumAndRecoversAfterFree) {
    // The maximum is 100 bytes. With 60 in use, 41 more would make 101 and is refused, while 40
    // reaches exactly 100.
    uintptr_t h = HeapModel_Create(64, 100);
    void* a = HeapModel_Alloc(h, 60, true);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(HeapModel_Alloc(h, 41, true), nullptr);
    // 60 plus size_t(-1) would wrap around to 59 if added unchecked; the request must still be
    // refused.
    EXPECT_EQ(HeapModel_Alloc(h, static_cast<size_t>(-1), true), nullptr) << "no overflow";
    EXPECT_NE(HeapModel_Alloc(h, 40, true), nullptr);
    HeapModel_Free(h, a);
    // After freeing the 60, 40 bytes are in use, and 60 more fits again at exactly 100.
    EXPECT_NE(HeapModel_Alloc(h, 60, true), nullptr);
    uintptr_t growable = HeapModel_Create(64, 0);
    EXPECT_EQ(HeapModel_Alloc(growable, static_cast<size_t>(-1), true), nullptr)
        << "an impossible size fails instead of crashing";
}

TEST_F(HeapModelTest, GuardBytesCatchWritesPastABlockOnlyWhenAHandlerAsksForThem) {
    overruns.clear();
    uintptr_t plain = HeapModel_Create(4096, 0);
    unsigned char* unguarded = static_cast<unsigned char*>(HeapModel_Alloc(plain, 8, false));
    HeapModel_SetOverrunHandler(NoteOverrun);
    uintptr_t h = HeapModel_Create(4096, 0);
    unsigned char* last = static_cast<unsigned char*>(HeapModel_Alloc(h, 8, false));
    unsigned char* far = static_cast<unsigned char*>(HeapModel_Alloc(h, 8, true));
    unsigned char* empty = static_cast<unsigned char*>(HeapModel_Alloc(h, 0, true));
    ASSERT_TRUE(unguarded && last && far && empty);
    // Writes exactly the 8 bytes of the block, up to its last byte and no further.
    std::memset(last, 0, 8);
    // Touches the last guard byte, offset HeapModel_GuardSize - 1 counted from the block's end.
    far[8 + HeapModel_GuardSize - 1] = 0;
    // In a zero-byte block the first byte is already guard, at offset 0.
    empty[0] = 1;
    EXPECT_EQ(HeapModel_Free(h, last), HeapModel_Ok);
    EXPECT_TRUE(overruns.empty()) << "writing up to the last byte is no overrun";
    EXPECT_EQ(HeapModel_Free(h, far), HeapModel_Ok) << "an overrun block is still freed";
    EXPECT_EQ(HeapModel_Destroy(h, nullptr), HeapModel_Ok);
    // far is reported at its free and empty only when the destroy sweeps it, which gives this
    // order. Each pair is the block size and the offset past its end.
    EXPECT_EQ(overruns, (std::vector<std::pair<size_t, size_t>>{{8, HeapModel_GuardSize - 1}, {0, 0}}));
    overruns.clear();
    EXPECT_EQ(HeapModel_Free(plain, unguarded), HeapModel_Ok);
    EXPECT_TRUE(overruns.empty()) << "blocks made before the handler have no guard to check";
}

}  // namespace
