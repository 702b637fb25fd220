// The test page as the printer receives it: one raw document, write by write, compared with
// the page written out from its description.
#include "app/printertest.h"
#include "rawprint/memheap.h"
#include "rawprint/rawprint.h"
#include "tests/unit/app/app_test_support.h"

#include <gtest/gtest.h>

namespace {

using apptest::Bytes;
using apptest::ExpectedPage;
using apptest::TableLine;

class TestPage : public apptest::DriverFixture {
protected:
    // Sends the page into one document on the default printer and returns what was captured.
    RecDocument SendOnePage() {
        Mem_Create();
        Print_Init();
        EXPECT_NE(Print_OpenDefaultPrinter(), nullptr);
        Print_StartRawDocument("EPOS");
        SendTestPage();
        Print_EndRawDocument();
        Mem_Destroy();
        std::vector<RecDocument> docs = RecPrinter_Documents();
        if (docs.size() != 1) {
            ADD_FAILURE() << "expected one document, got " << docs.size();
            return RecDocument{};
        }
        return docs[0];
    }
};

TEST_F(TestPage, EveryWriteIsOnePieceOfThePageInOrder) {
    RecDocument doc = SendOnePage();
    std::vector<std::string> expected = ExpectedPage();
    ASSERT_EQ(doc.writes.size(), 237u);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(doc.writes[i], expected[i]) << "write " << i + 1;
    EXPECT_TRUE(doc.ended);
}

TEST_F(TestPage, JoinedBytesHaveTheDescribedShape) {
    std::string page = SendOnePage().Bytes();
    ASSERT_EQ(page.size(), 3054u);
    EXPECT_EQ(page.substr(0, 2), Bytes({0x1B, 0x40}));
    EXPECT_EQ(page.substr(3052), Bytes({0x1B, 0x69}));
    // The closing header line fills offsets 3006 to 3043; eight line feeds follow, then the cut.
    EXPECT_EQ(page.substr(3006, 38), "Kestrelmark Limited   01632 96 04 81\r\n");
    EXPECT_EQ(page.substr(3044, 8), std::string(8, '\n'));
    // Before the table: 94 bytes, the last of them the feed group after the probes.
    EXPECT_EQ(page.substr(90, 4), "\n\n\n\n");
    EXPECT_EQ(page.substr(94, 13), TableLine(32));
}

TEST_F(TestPage, TableLinesHaveTheirExactBytes) {
    RecDocument doc = SendOnePage();
    ASSERT_EQ(doc.writes.size(), 237u);
    struct Case {
        int code;
        std::string bytes;
    };
    const Case cases[] = {
        {32, Bytes({0x41, 0x53, 0x43, 0x49, 0x49, 0x20, 0x20, 0x33, 0x32, 0x20, 0x20, 0x0D, 0x0A})},
        {99, Bytes({0x41, 0x53, 0x43, 0x49, 0x49, 0x20, 0x20, 0x39, 0x39, 0x20, 0x63, 0x0D, 0x0A})},
        {100, Bytes({0x41, 0x53, 0x43, 0x49, 0x49, 0x20, 0x31, 0x30, 0x30, 0x20, 0x64, 0x0D, 0x0A})},
        {127, Bytes({0x41, 0x53, 0x43, 0x49, 0x49, 0x20, 0x31, 0x32, 0x37, 0x20, 0x7F, 0x0D, 0x0A})},
        {128, Bytes({0x41, 0x53, 0x43, 0x49, 0x49, 0x20, 0x31, 0x32, 0x38, 0x20, 0x80, 0x0D, 0x0A})},
        {255, Bytes({0x41, 0x53, 0x43, 0x49, 0x49, 0x20, 0x32, 0x35, 0x35, 0x20, 0xFF, 0x0D, 0x0A})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(doc.writes[static_cast<size_t>(c.code - 22 - 1)], c.bytes) << "code " << c.code;
}

}  // namespace
