// The recording platform's own rules, which the printer layer's tests rely on: the spooler's
// default-printer contract, the profile read, and the bookkeeping that fails a test.
#include "platform/recording/rec_printer.h"
#include "platform/recording/recording.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// Only the recording platform is reset; no printer layer or heap is set up.
class RecordingPrinterTest : public ::testing::Test {
protected:
    void SetUp() override { Rec_Reset(); }
};

TEST_F(RecordingPrinterTest, DefaultPrinterLookupFollowsTheSpoolerContract) {
    char buffer[32];
    DWORD size = 0;
    // A null buffer reports ERROR_INSUFFICIENT_BUFFER and the size needed: 15 characters plus the
    // NUL make 16.
    EXPECT_FALSE(GetDefaultPrinterA(nullptr, &size));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, 16u) << "\"Receipt Printer\" and its NUL";
    size = 15;
    // One byte short still fails, and the size is reported again as 16.
    EXPECT_FALSE(GetDefaultPrinterA(buffer, &size));
    EXPECT_EQ(size, 16u);
    size = 16;
    EXPECT_TRUE(GetDefaultPrinterA(buffer, &size));
    EXPECT_STREQ(buffer, "Receipt Printer");
    RecPrinter_SetDefault(nullptr);
    EXPECT_FALSE(GetDefaultPrinterA(buffer, &size));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // The recording platform sets the last error itself, without logging a SetLastError call.
    EXPECT_EQ(Rec_Count("SetLastError"), 0) << "the platform sets errors without the program's call";
}

// The file, section and key are matched whatever their case and path, so "C:\\WINDOWS\\WIN.INI"
// and "Win.Ini" both reach win.ini.
TEST_F(RecordingPrinterTest, ProfileReadCutsToTheBufferAndFallsBackToTheDefault) {
    RecSystem_SetProfileString("win.ini", "Windows", "Device", "0123456789");
    char out[8];
    // A buffer of 8 holds 7 characters and the NUL, so "0123456789" is cut to 7 and 7 is returned.
    EXPECT_EQ(GetPrivateProfileStringA("WINDOWS", "DEVICE", "x", out, 8, "C:\\WINDOWS\\WIN.INI"), 7u);
    EXPECT_STREQ(out, "0123456");
    // A missing key gives the default with its trailing blanks cut, 4 characters.
    EXPECT_EQ(GetPrivateProfileStringA("WINDOWS", "missing", "dflt  ", out, 8, "Win.Ini"), 4u);
    EXPECT_STREQ(out, "dflt");
    EXPECT_EQ(GetPrivateProfileStringA("WINDOWS", "DEVICE", "", out, 8, "other.ini"), 0u);
    EXPECT_STREQ(out, "");
}

TEST_F(RecordingPrinterTest, ReleasingTwiceOrDeletingWhileSelectedFailsTheTest) {
    HANDLE printer = nullptr;
    ASSERT_TRUE(OpenPrinterA(const_cast<char*>("Receipt Printer"), &printer, nullptr));
    EXPECT_TRUE(ClosePrinter(printer));
    // EXPECT_NONFATAL_FAILURE passes only when the call records a gtest failure containing the
    // quoted text.
    EXPECT_NONFATAL_FAILURE(ClosePrinter(printer), "not live");
    EXPECT_NONFATAL_FAILURE(StartDocPrinterA(printer, 1, nullptr), "which was closed");

    HDC dc = CreateDCA("WINSPOOL", "Receipt Printer", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    LOGBRUSH lb = {BS_SOLID, 0, 0};
    HPEN pen = ExtCreatePen(PS_GEOMETRIC, 2, &lb, 0, nullptr);
    ASSERT_NE(SelectObject(dc, pen), nullptr);
    // Deleting a pen that is selected is refused and fails the test.
    EXPECT_NONFATAL_FAILURE(DeleteObject(pen), "while it is selected");
    EXPECT_EQ(RecPrinter_LivePens(), 1) << "the refused delete kept the pen";
    // Deleting the DC ends the selection, so the pen can be deleted afterwards.
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_NONFATAL_FAILURE(DeleteDC(dc), "not live");
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_NONFATAL_FAILURE(DeleteObject(pen), "not live");

    HMODULE spooler = LoadLibraryA("winspool.drv");
    ASSERT_NE(spooler, nullptr);
    EXPECT_TRUE(FreeLibrary(spooler));
    EXPECT_NONFATAL_FAILURE(FreeLibrary(spooler), "not loaded");
}

TEST_F(RecordingPrinterTest, HeapBooksCatchBadFreesAndDestroySweeps) {
    HANDLE a = HeapCreate(0, 4096, 0);
    HANDLE b = HeapCreate(0, 4096, 0);
    void* block = HeapAlloc(a, HEAP_ZERO_MEMORY, 16);
    ASSERT_NE(block, nullptr);
    // A block freed through a heap other than its own is caught.
    EXPECT_NONFATAL_FAILURE(HeapFree(b, 0, block), "belongs to heap");
    EXPECT_TRUE(HeapFree(a, 0, block));
    EXPECT_NONFATAL_FAILURE(HeapFree(a, 0, block), "freed twice");

    HeapAlloc(a, 0, 8);
    void* late = HeapAlloc(a, 0, 8);
    // Two blocks of heap a are live and none of heap b.
    EXPECT_EQ(RecSystem_LiveBlocks(), 2);
    EXPECT_TRUE(HeapDestroy(a));
    ASSERT_EQ(RecSystem_HeapDestroys().size(), 1u);
    // Destroying a heap sweeps its live blocks, two here.
    EXPECT_EQ(RecSystem_HeapDestroys()[0].sweptBlocks, 2u);
    EXPECT_EQ(RecSystem_LiveBlocks(), 0);
    EXPECT_NONFATAL_FAILURE(HeapFree(a, 0, late), "after its heap was destroyed");
    EXPECT_NONFATAL_FAILURE(HeapDestroy(a), "not live");
    EXPECT_NONFATAL_FAILURE(HeapAlloc(a, 0, 8), "not live");
    // Heap b stays live, since it was never destroyed.
    EXPECT_EQ(RecSystem_LiveHeaps(), 1);
}

TEST_F(RecordingPrinterTest, WritingPastABlockFailsTheTestAtItsFreeOrItsHeapsDestroy) {
    HANDLE heap = HeapCreate(0, 4096, 0);
    char* freed = static_cast<char*>(HeapAlloc(heap, 0, 10));
    // A zero-length block: even its byte 0 lies past its end.
    char* swept = static_cast<char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 0));
    char* intact = static_cast<char*>(HeapAlloc(heap, 0, 10));
    ASSERT_TRUE(freed && swept && intact);
    // Byte 10 of a 10-byte block is one past its end.
    freed[10] = '\0';
    swept[0] = 'x';
    std::memset(intact, 'y', 10);
    EXPECT_NONFATAL_FAILURE(HeapFree(heap, 0, freed), "10 bytes allocated, byte 10 written");
    // All ten bytes of intact are written, none past it.
    EXPECT_TRUE(HeapFree(heap, 0, intact)) << "a block written up to its last byte is fine";
    // The swept zero-length block's overrun is reported when its heap is destroyed.
    EXPECT_NONFATAL_FAILURE(HeapDestroy(heap), "0 bytes allocated, byte 0 written");
    EXPECT_EQ(RecSystem_LiveHeaps(), 0) << "the heap is gone all the same";
}

TEST_F(RecordingPrinterTest, ExitProcessThrowsTheCodeInsteadOfEnding) {
    try {
        // ExitProcess throws RecExit instead of ending, so the test process survives to check the
        // code.
        ExitProcess(3);
        FAIL() << "ExitProcess returned";
    } catch (const RecExit& e) {
        EXPECT_EQ(e.code, 3u);
    }
    EXPECT_EQ(Rec_Count("ExitProcess"), 1);
}

}  // namespace
