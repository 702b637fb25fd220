// The raw print job: the RAW document record, one unchanged write per piece, the ends that
// release the printer, and every way a step can fail.
#include "printer_fixture.h"

namespace {

// Every raw-job test starts with the default printer already open.
class RawJobTest : public PrinterLayerTest {
protected:
    void SetUp() override {
        PrinterLayerTest::SetUp();
        ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    }
};

TEST_F(RawJobTest, DocumentCarriesEachPieceUnchangedAsItsOwnWriteAndEndingReleasesAll) {
    // The spooler's next job id is set so the value Print_StartRawDocument returns can be told
    // apart.
    RecPrinter_SetNextJobId(42);
    EXPECT_EQ(Print_StartRawDocument("EPOS"), 42u);

    std::string allBytes;
    // Every byte value from 1 to 255; NUL is left out because Print_RawText stops at the first
    // NUL.
    for (int b = 1; b < 256; ++b) allBytes += static_cast<char>(b);
    const std::vector<std::string> pieces = {
        "\x1B\x40", "\x1B\x52\x03", "ASCII 156 \x9C\r\n", "ASCII 163 \xA3\r\n", allBytes, "\x1B\x69",
    };
    for (const std::string& p : pieces) EXPECT_EQ(Print_RawText(p.c_str()), p.size());
    // Print_WriteRaw takes an explicit count, so the embedded NUL is sent and all 3 bytes count.
    EXPECT_EQ(Print_WriteRaw("A\0B", 3), 3u) << "any bytes, NUL included";
    EXPECT_EQ(Print_EndRawDocument(), 1);

    std::vector<RecDocument> docs = RecPrinter_Documents();
    ASSERT_EQ(docs.size(), 1u);
    const RecDocument& d = docs[0];
    EXPECT_EQ(d.printer, "Receipt Printer");
    EXPECT_EQ(d.docName, std::optional<std::string>("EPOS"));
    EXPECT_EQ(d.outputFile, std::nullopt);
    EXPECT_EQ(d.datatype, std::optional<std::string>("RAW"));
    std::vector<std::string> expected = pieces;
    expected.push_back(std::string("A\0B", 3));
    EXPECT_EQ(d.writes, expected);
    // Every write arrived inside the page the document started.
    EXPECT_EQ(d.writesInPage, std::vector<bool>(expected.size(), true));
    EXPECT_EQ(d.pagesStarted, 1);
    EXPECT_EQ(d.pagesEnded, 1);
    EXPECT_TRUE(d.ended);
    EXPECT_FALSE(d.abandoned);
    // The part from ", 1, " on skips the handle argument: level 1, the document name, no output
    // file, the RAW datatype.
    EXPECT_EQ(ArgsOf("StartDocPrinterA", 1).substr(ArgsOf("StartDocPrinterA", 1).find(", 1, ")),
              ", 1, {\"EPOS\", NULL, \"RAW\"}");

    EXPECT_EQ(printerState.printerHandle, nullptr);
    EXPECT_EQ(printerState.printerDC, nullptr);
    EXPECT_EQ(RecPrinter_OpenPrinters() + RecPrinter_LiveDCs() + RecPrinter_LivePens() + RecPrinter_LiveBrushes(), 0);
    // One live block remains, the device mode, as the message says.
    EXPECT_EQ(RecSystem_LiveBlocks(), 1) << "every write buffer freed; only the device mode stays";
    // Subtracting the first allocation leaves one buffer per Print_RawText piece; Print_WriteRaw's
    // write needs no buffer of its own.
    EXPECT_EQ(Rec_Count("HeapAlloc") - 1, static_cast<int>(pieces.size()));
    // The second allocation is the first piece's buffer: flags 8 (HEAP_ZERO_MEMORY) and 4 bytes,
    // the 2-byte ESC @ plus two.
    EXPECT_EQ(ArgsOf("HeapAlloc", 2).substr(ArgsOf("HeapAlloc", 2).find(", ")), ", 8, 4")
        << "zero-filled, two bytes longer than the piece";
}

TEST_F(RawJobTest, OnlyTheBytesBeforeTheFirstNulAreSentAndAnEmptyTextMakesAnEmptyWrite) {
    Print_StartRawDocument("EPOS");
    // The literal ends at its NUL for a C string, so only "AB" is written and 2 is returned.
    EXPECT_EQ(Print_RawText("AB\0CD"), 2u);
    EXPECT_EQ(Print_RawText(""), 0u);
    EXPECT_EQ(Rec_Count("WritePrinter"), 2);
    EXPECT_EQ(RecPrinter_Documents()[0].writes, (std::vector<std::string>{"AB", ""}));
}

TEST_F(RawJobTest, EmptyDocumentNameGivesANullName) {
    // An empty name is passed as a null document name, not as an empty string.
    Print_StartRawDocument("");
    ASSERT_EQ(RecPrinter_Documents().size(), 1u);
    EXPECT_EQ(RecPrinter_Documents()[0].docName, std::nullopt);
    EXPECT_EQ(RecPrinter_Documents()[0].outputFile, std::nullopt);
    EXPECT_EQ(RecPrinter_Documents()[0].datatype, std::optional<std::string>("RAW"));
}

// A start whose document or page call fails (or none), and the job it reports.
struct StartCase {
    const char* fails;  // the failing call, null for none
    DWORD expected;     // the job Print_StartRawDocument reports
};

// Names each case in gtest's output.
void PrintTo(const StartCase& c, std::ostream* os) { *os << (c.fails ? c.fails : "nothing fails"); }

// A failing document start or page start reports job 0; with no failure the recording spooler's
// job id 1 comes back.
const StartCase kStartCases[] = {{"StartDocPrinterA", 0}, {"StartPagePrinter", 0}, {nullptr, 1}};

class RawJobStart : public RawJobTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(RawJobStart, ReportsTheJobOnlyWhenDocumentAndPageStarted) {
    const StartCase& c = GetParam();
    // The first call of the named function fails with access denied.
    if (c.fails) Rec_FailCall(c.fails, 1, false, ERROR_ACCESS_DENIED);
    EXPECT_EQ(Print_StartRawDocument("EPOS"), c.expected);
    // A page start is tried even after the document start failed.
    EXPECT_EQ(Rec_Count("StartPagePrinter"), 1) << "the page start follows in every case";
}

INSTANTIATE_TEST_SUITE_P(Failures, RawJobStart, ::testing::ValuesIn(kStartCases));

TEST_F(RawJobTest, WritesReportWhatTheSpoolerTookAndAreNeverRepeated) {
    Print_StartRawDocument("EPOS");
    // The spooler now takes at most 3 bytes per write.
    RecPrinter_SetWriteLimit(3);
    EXPECT_EQ(Print_RawText("ABCDEFG"), 3u) << "a short write goes back as it is";
    Rec_FailCall("WritePrinter", 2, false, ERROR_WRITE_FAULT);
    EXPECT_EQ(Print_RawText("XYZ"), 0u);
    // The count plus one targets the very next allocation, the buffer for "no memory".
    Rec_FailCall("HeapAlloc", Rec_Count("HeapAlloc") + 1, false, 0);
    EXPECT_EQ(Print_RawText("no memory"), 0u);
    EXPECT_EQ(Rec_Count("WritePrinter"), 2) << "one write per piece; none without a buffer";
    EXPECT_EQ(Print_WriteRaw("abc", -1), 0u);
    EXPECT_EQ(Rec_Count("WritePrinter"), 2) << "a negative count is never handed on";
    // Lifts the write limit, so the whole of "after" is taken.
    RecPrinter_SetWriteLimit(-1);
    EXPECT_EQ(Print_RawText("after"), 5u) << "the document stays open for the next piece";
    // Only what the spooler took is in the document: "ABC" from the short write, nothing from the
    // failures, then "after".
    EXPECT_EQ(RecPrinter_Documents()[0].Bytes(), "ABCafter");
}

TEST_F(RawJobTest, FailedEndStillReleasesAndASecondEndFindsNothing) {
    Print_StartRawDocument("EPOS");
    Rec_FailCall("EndDocPrinter", 1, false, ERROR_WRITE_FAULT);
    // A failed EndDocPrinter still closes the printer, which leaves the document abandoned.
    EXPECT_EQ(Print_EndRawDocument(), 0);
    EXPECT_EQ(printerState.printerHandle, nullptr);
    EXPECT_EQ(RecPrinter_OpenPrinters(), 0);
    EXPECT_TRUE(RecPrinter_Documents()[0].abandoned) << "closed before the document ended";

    int closes = Rec_Count("ClosePrinter");
    EXPECT_EQ(Print_EndRawDocument(), 0);
    EXPECT_EQ(Rec_Count("ClosePrinter"), closes);
    // The DC was deleted once, by the first end; the second end deletes nothing.
    EXPECT_EQ(Rec_Count("DeleteDC"), 1);
}

TEST_F(RawJobTest, WithNoOpenPrinterEveryJobOperationFails) {
    Print_ReleaseAll();
    // Calls logged from this point on belong to the job operations below.
    int calls = static_cast<int>(Rec_Calls().size());
    EXPECT_EQ(Print_StartRawDocument("EPOS"), 0u);
    EXPECT_EQ(Print_RawText("text"), 0u);
    EXPECT_EQ(Print_WriteRaw("text", 4), 0u);
    EXPECT_EQ(Print_EndRawDocument(), 0);
    EXPECT_EQ(RecPrinter_Documents().size(), 0u);
    std::vector<std::string> released;
    std::vector<RecCall> all = Rec_Calls();
    for (size_t i = static_cast<size_t>(calls); i < all.size(); ++i)
        if (all[i].name == "ClosePrinter" || all[i].name == "DeleteDC" || all[i].name == "DeleteObject")
            released.push_back(all[i].name);
    // With nothing open, none of the operations closes or deletes anything.
    EXPECT_TRUE(released.empty());
}

}  // namespace
