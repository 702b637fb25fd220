// Opening and releasing the printer: the device-mode reuse rule, the connection's three
// states, release-once, and the driver text.
#include "printer_fixture.h"

namespace {

class ConnectionTest : public PrinterLayerTest {
protected:
    static constexpr int kFullSize = 220;  // the start printer's device-mode size
};

TEST_F(ConnectionTest, FirstOpenQueriesFillsAndCreatesTheDcWithTheFilledDeviceMode) {
    HDC dc = Print_OpenDefaultPrinter();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc, printerState.printerDC);
    EXPECT_NE(printerState.printerHandle, nullptr);
    EXPECT_EQ(Name(), "Receipt Printer");

    std::string handle = Rec_Ptr(printerState.printerHandle);
    // OpenPrinterA gets the default printer's name first and NULL as its last argument.
    EXPECT_EQ(ArgsOf("OpenPrinterA", 1).substr(0, 18), "\"Receipt Printer\",");
    EXPECT_EQ(ArgsOf("OpenPrinterA", 1).substr(ArgsOf("OpenPrinterA", 1).rfind(", ")), ", NULL");
    // The first query passes no buffer and mode 0 to learn the size; the second passes the
    // allocated buffer and mode 2 to have it filled.
    EXPECT_EQ(ArgsOf("DocumentPropertiesA", 1), "NULL, " + handle + ", \"Receipt Printer\", NULL, NULL, 0");
    EXPECT_EQ(ArgsOf("DocumentPropertiesA", 2),
              "NULL, " + handle + ", \"Receipt Printer\", " + Rec_Ptr(printerState.devMode) + ", NULL, 2");
    // Rec_NamesOf keeps only the listed names, in call order. This shows both queries finish
    // before CreateDCA, and SetTextAlign runs only after the DC exists.
    EXPECT_EQ(Rec_NamesOf({"OpenPrinterA", "DocumentPropertiesA", "GetVersion", "CreateDCA", "SetTextAlign"}),
              (std::vector<std::string>{"OpenPrinterA", "DocumentPropertiesA", "DocumentPropertiesA", "GetVersion",
                                        "CreateDCA", "SetTextAlign"}));

    EXPECT_EQ(printerState.devModeSize, kFullSize);
    std::vector<RecDCCreate> dcs = RecPrinter_DCsCreated();
    ASSERT_EQ(dcs.size(), 1u);
    EXPECT_EQ(dcs[0].driver, std::optional<std::string>("WINSPOOL"));
    EXPECT_EQ(dcs[0].device, std::optional<std::string>("Receipt Printer"));
    EXPECT_FALSE(dcs[0].hasPort);
    EXPECT_EQ(dcs[0].devMode, printerState.devMode);
    EXPECT_EQ(dcs[0].devModeName, "Receipt Printer");
    EXPECT_EQ(dcs[0].devModeBytes.size(), size_t(kFullSize));
    // The last byte carries the fill, so the driver filled the whole 220 bytes.
    EXPECT_EQ(static_cast<unsigned char>(dcs[0].devModeBytes.back()), 0x5A) << "driver bytes filled";
}

TEST_F(ConnectionTest, DeviceModeIsReusedWhileTheReportedSizeStaysTheSame) {
    // Kitchen reports the same 220 bytes as the start printer, so its open may reuse the buffer;
    // Bar's 300 forces a new one.
    RecPrinter_AddPrinter("Kitchen", kFullSize);
    RecPrinter_AddPrinter("Bar", 300);
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    Print_ReleaseAll();
    BYTE* first = printerState.devMode;

    // Same size: one query, no fill, the same buffer with the first fill's content; also after
    // the default printer changed to another printer whose driver reports the same size.
    RecPrinter_SetDevModeFillByte(0x11);
    // The fill byte is now 0x11. A second fill would leave 0x11 in the last byte, so the 0x5A
    // checked below proves no fill happened.
    RecPrinter_SetDefault("Kitchen");
    int before = Rec_Count("DocumentPropertiesA");
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    EXPECT_EQ(Rec_Count("DocumentPropertiesA") - before, 1);
    EXPECT_EQ(printerState.devMode, first);
    // The buffer still names the start printer although the DC is made for Kitchen, because reuse
    // skips the fill.
    EXPECT_EQ(RecPrinter_DCsCreated().back().devModeName, "Receipt Printer");
    EXPECT_EQ(static_cast<unsigned char>(RecPrinter_DCsCreated().back().devModeBytes.back()), 0x5A);
    EXPECT_EQ(RecPrinter_DCsCreated().back().device, std::optional<std::string>("Kitchen"));
    Print_ReleaseAll();

    // Another size: the old buffer goes, a new one of the new size is made and filled.
    RecPrinter_SetDefault("Bar");
    before = Rec_Count("DocumentPropertiesA");
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    // Two queries mean a size query and a fill.
    EXPECT_EQ(Rec_Count("DocumentPropertiesA") - before, 2);
    EXPECT_EQ(printerState.devModeSize, 300);
    EXPECT_EQ(RecPrinter_DCsCreated().back().devModeName, "Bar");
    EXPECT_EQ(RecPrinter_DCsCreated().back().devModeBytes.size(), 300u);
    // One live block: the new 300-byte buffer, with the 220-byte one freed.
    EXPECT_EQ(RecSystem_LiveBlocks(), 1) << "the old device mode was freed";
}

// A second open whose device mode cannot be had, and what it leaves.
struct NoDeviceModeCase {
    const char* what;
    // Runs after the size was set to 300 and before the second open.
    void (*script)();
    int32_t size;  // devModeSize afterwards
    int queries;   // DocumentPropertiesA calls in the second open
};

void PrintTo(const NoDeviceModeCase& c, std::ostream* os) { *os << c.what; }

// The failed query is the third DocumentPropertiesA call overall, the first of the second open,
// and it leaves -1. The failed HeapAlloc is the second allocation, the new 300-byte buffer, so the
// size stays 300 with no buffer.
const NoDeviceModeCase kNoDeviceModeCases[] = {
    {"size 0", [] { RecPrinter_SetDevModeSize("Receipt Printer", 0); }, 0, 1},
    {"size query fails", [] { Rec_FailCall("DocumentPropertiesA", 3, false, ERROR_INVALID_HANDLE); }, -1, 1},
    {"no memory for the buffer", [] { Rec_FailCall("HeapAlloc", 2, false, 0); }, 300, 1},
};

class NoDeviceMode : public ConnectionTest, public ::testing::WithParamInterface<NoDeviceModeCase> {};

TEST_P(NoDeviceMode, LeavesNoDeviceModeAndTheDcIsMadeWithout) {
    const NoDeviceModeCase& c = GetParam();
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);  // a buffer of 220 bytes exists now
    RecPrinter_SetDevModeSize("Receipt Printer", 300);
    c.script();
    int before = Rec_Count("DocumentPropertiesA");
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    EXPECT_EQ(printerState.devMode, nullptr);
    // Freeing happens in every case, even when the size was reported and only the allocation
    // failed.
    EXPECT_EQ(printerState.devModeSize, c.size);
    EXPECT_EQ(Rec_Count("DocumentPropertiesA") - before, c.queries);
    EXPECT_EQ(RecPrinter_DCsCreated().back().devMode, nullptr);
    EXPECT_EQ(RecSystem_LiveBlocks(), 0) << "the old buffer was freed";

    // With no buffer, the next open of a working size makes and fills one again.
    RecPrinter_SetDevModeSize("Receipt Printer", 300);
    before = Rec_Count("DocumentPropertiesA");
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    EXPECT_NE(printerState.devMode, nullptr);
    // With no buffer to reuse, the open queries twice, once for the size and once for the fill,
    // even though 300 matches the recorded size in the allocation case.
    EXPECT_EQ(Rec_Count("DocumentPropertiesA") - before, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDeviceMode, ::testing::ValuesIn(kNoDeviceModeCases));

TEST_F(ConnectionTest, FailedOpensReachTheClosedOrHandleOnlyState) {
    // OpenPrinterA fails: closed, no size query, the device mode untouched, the name kept.
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    Print_ReleaseAll();
    BYTE* devMode = printerState.devMode;
    // With no default printer the name becomes empty, and it is still passed to OpenPrinterA.
    RecPrinter_SetDefault(nullptr);
    int queries = Rec_Count("DocumentPropertiesA");
    EXPECT_EQ(Print_OpenDefaultPrinter(), nullptr);
    EXPECT_EQ(ArgsOf("OpenPrinterA", 2).substr(0, 3), "\"\",") << "the empty name is still tried";
    EXPECT_EQ(printerState.printerHandle, nullptr);
    EXPECT_EQ(printerState.printerDC, nullptr);
    EXPECT_EQ(Rec_Count("DocumentPropertiesA"), queries);
    // The single CreateDCA is from the first open; a failed OpenPrinterA stops before a DC is
    // made.
    EXPECT_EQ(Rec_Count("CreateDCA"), 1);
    // A failed open neither frees nor replaces an existing device mode.
    EXPECT_EQ(printerState.devMode, devMode);
    EXPECT_EQ(Name(), "");

    // CreateDCA fails: handle only, no drawing defaults; the release closes the handle.
    RecPrinter_SetDefault("Receipt Printer");
    RecPrinter_SetCreateDCWorks(false);
    EXPECT_EQ(Print_OpenDefaultPrinter(), nullptr);
    EXPECT_NE(printerState.printerHandle, nullptr);
    EXPECT_EQ(printerState.printerDC, nullptr);
    EXPECT_EQ(Rec_Count("SetTextAlign"), 1) << "only the first, successful open drew";
    // The handle from the open whose CreateDCA failed stays open until the release below closes
    // it.
    EXPECT_EQ(RecPrinter_OpenPrinters(), 1);
    Print_ReleaseAll();
    EXPECT_EQ(printerState.printerHandle, nullptr);
    EXPECT_EQ(RecPrinter_OpenPrinters(), 0);
}

TEST_F(ConnectionTest, OpenWhileOpenReleasesTheOldDcAndHandleFirst) {
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    HANDLE oldHandle = printerState.printerHandle;
    HDC oldDC = printerState.printerDC;
    int calls = static_cast<int>(Rec_Calls().size());
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);

    std::vector<RecCall> all = Rec_Calls();
    std::vector<std::string> names;
    // Keeps the first three release or open calls after the mark, each with only its first
    // argument.
    for (size_t i = static_cast<size_t>(calls); i < all.size() && names.size() < 3; ++i)
        if (all[i].name == "DeleteDC" || all[i].name == "ClosePrinter" || all[i].name == "OpenPrinterA")
            names.push_back(all[i].name + "(" + all[i].args.substr(0, all[i].args.find(',')) + ")");
    EXPECT_EQ(names,
              (std::vector<std::string>{"DeleteDC(" + Rec_Ptr(oldDC) + ")", "ClosePrinter(" + Rec_Ptr(oldHandle) + ")",
                                        "OpenPrinterA(\"Receipt Printer\")"}));
    // Exactly one of each live afterwards means the old pen and brush were freed too, not only the
    // DC and handle.
    EXPECT_EQ(RecPrinter_OpenPrinters(), 1);
    EXPECT_EQ(RecPrinter_LiveDCs(), 1);
    EXPECT_EQ(RecPrinter_LivePens(), 1);
    EXPECT_EQ(RecPrinter_LiveBrushes(), 1);
}

TEST_F(ConnectionTest, ReleaseAllReleasesEachOnceInOrderAndKeepsTheDeviceMode) {
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    // Copies the fields before release, because the release clears them.
    const PrinterState open = printerState;
    int calls = static_cast<int>(Rec_Calls().size());
    Print_ReleaseAll();
    // The second release must log no calls, since every field is already null.
    Print_ReleaseAll();

    std::vector<RecCall> all = Rec_Calls();
    std::vector<std::string> released;
    for (size_t i = static_cast<size_t>(calls); i < all.size(); ++i)
        released.push_back(all[i].name + "(" + all[i].args + ")");
    // Release order is handle, then DC, then pen, then brush.
    EXPECT_EQ(released, (std::vector<std::string>{
                            "ClosePrinter(" + Rec_Ptr(open.printerHandle) + ")",
                            "DeleteDC(" + Rec_Ptr(open.printerDC) + ")",
                            "DeleteObject(" + Rec_Ptr(open.pen) + ")",
                            "DeleteObject(" + Rec_Ptr(open.brush) + ")",
                        }))
        << "the second release found nothing to do";
    EXPECT_EQ(printerState.printerHandle, nullptr);
    EXPECT_EQ(printerState.printerDC, nullptr);
    EXPECT_EQ(printerState.pen, nullptr);
    EXPECT_EQ(printerState.brush, nullptr);
    // The device mode and its size outlive the release, so the next open can reuse them.
    EXPECT_EQ(printerState.devMode, open.devMode);
    EXPECT_EQ(printerState.devModeSize, open.devModeSize);
    EXPECT_EQ(Name(), "Receipt Printer");
    EXPECT_EQ(RecPrinter_OpenPrinters() + RecPrinter_LiveDCs() + RecPrinter_LivePens() + RecPrinter_LiveBrushes(), 0);
}

TEST_F(ConnectionTest, RefusedReleaseCallsStillClearTheFields) {
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    for (const char* name : {"ClosePrinter", "DeleteDC", "DeleteObject"})
        Rec_FailCall(name, 1, true, ERROR_INVALID_HANDLE);
    Print_ReleaseAll();
    EXPECT_EQ(printerState.printerHandle, nullptr);
    EXPECT_EQ(printerState.printerDC, nullptr);
    EXPECT_EQ(printerState.pen, nullptr);
    EXPECT_EQ(printerState.brush, nullptr);
    Print_ReleaseAll();
    // The fields are cleared even on failure, so the second release calls nothing: one
    // ClosePrinter plus one DeleteDC is 2.
    EXPECT_EQ(Rec_Count("ClosePrinter") + Rec_Count("DeleteDC"), 2);
}

// A packed version value and the driver text CreateDCA gets for it.
struct DriverTextCase {
    DWORD version;
    const char* driver;
};

// Names each case by its version in hex.
void PrintTo(const DriverTextCase& c, std::ostream* os) { *os << std::hex << c.version; }

// Only bits 16 to 23 count. They are F0 in the first value, 01, 00, 00 in the next three, 00 in
// 0x7F000105, and FF in the last, so only nonzero bytes give "WINSPOOL".
const DriverTextCase kDriverTextCases[] = {
    {0x23F00206u, "WINSPOOL"},                                        // NT 6.2 build 9200
    {0x00010005u, "WINSPOOL"}, {0x00000004u, ""}, {0x80000004u, ""},  // the platform bit alone does not count
    {0x7F000105u, ""},                                                // nor do bits 24 and up
    {0x80FF0004u, "WINSPOOL"},
};

class DriverText : public ConnectionTest, public ::testing::WithParamInterface<DriverTextCase> {};

TEST_P(DriverText, FollowsBitsSixteenToTwentyThreeOfThePackedVersion) {
    const DriverTextCase& c = GetParam();
    RecSystem_SetGetVersionValue(c.version);
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    EXPECT_EQ(RecPrinter_DCsCreated().back().driver, std::optional<std::string>(c.driver))
        << "an empty text, never a null pointer";
}

INSTANTIATE_TEST_SUITE_P(Versions, DriverText, ::testing::ValuesIn(kDriverTextCases));

TEST_F(ConnectionTest, DestroyingTheMemoryHeapDropsTheDeviceModeThatLivedInIt) {
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    Print_ReleaseAll();
    Mem_Destroy();
    // The sweep finds one block: the device mode, still held after the release.
    EXPECT_EQ(RecSystem_HeapDestroys().back().sweptBlocks, 1u) << "the device mode went with it";
    // The device-mode pointer is cleared along with the heap. Otherwise the next open would try to
    // free it into the new heap.
    EXPECT_EQ(printerState.devMode, nullptr);
    // A new heap and a new open: a new buffer, filled again, and no free into the wrong heap.
    ASSERT_TRUE(Mem_Create());
    int before = Rec_Count("DocumentPropertiesA");
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    // Two queries: the buffer cannot be reused, so a new one is sized and filled.
    EXPECT_EQ(Rec_Count("DocumentPropertiesA") - before, 2);
    EXPECT_NE(printerState.devMode, nullptr);
}

}  // namespace
