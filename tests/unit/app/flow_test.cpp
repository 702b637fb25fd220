// The whole program over the recording platform: start-up, the test runs an operator and a
// printer lead it through, the failure path and the shut-down.
#include "app/printertest.h"
#include "tests/unit/app/app_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

using apptest::ExpectedPage;
using apptest::Prompt;

// How the world behaves during one program run, and what the program must make of it.
struct Scenario {
    const char* name;
    std::function<void()> arrange;  // sets up printers and failures before the run
    std::string typed;              // what the operator types before each Enter
    int enters;                     // Enter presses the program must read
    int prompts;                    // prompts written (runs made)
    bool failureMessage;            // the not-available message is shown
    int documents;                  // spooler documents started
    int writePrinterCalls;          // WritePrinter calls made in all
    int endDocCalls;                // EndDocPrinter calls made in all
    bool wholePages;                // every document received the complete page
};

// Names the scenario in test output.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

const int kPage = 237;

const Scenario kScenarios[] = {
    {"NoDefaultPrinterAtFirstRun", [] { RecPrinter_SetDefault(nullptr); }, "", 2, 1, true, 0, 0, 0, true},
    {"PrinterAvailableThroughout", [] {}, "", 9, 9, false, 9, 9 * kPage, 9, true},
    {"PrinterGoneAtRunFour",
     [] { Rec_BeforeCall("OpenPrinterA", 4, [] { RecPrinter_RemovePrinter("Receipt Printer"); }); }, "", 5, 4, true, 3,
     3 * kPage, 3, true},
    {"TypedTextChangesNothing", [] {}, "abc\bxyz 123", 9, 9, false, 9, 9 * kPage, 9, true},
    {"DocumentStartFailsOnFirstRun", [] { Rec_FailCall("StartDocPrinterA", 1, false, ERROR_ACCESS_DENIED); }, "", 9, 9,
     false, 8, 9 * kPage, 9, true},
    {"EveryWriteFails", [] { Rec_FailCall("WritePrinter", 1, true, ERROR_WRITE_FAULT); }, "", 9, 9, false, 9, 9 * kPage,
     9, false},
    {"PrinterOpensWithoutDeviceContext", [] { RecPrinter_SetCreateDCWorks(false); }, "", 2, 1, true, 0, 0, 0, true},
};

class Flow : public apptest::DriverFixture, public ::testing::WithParamInterface<Scenario> {};

TEST_P(Flow, RunsToTheEndWithExitCodeZero) {
    const Scenario& s = GetParam();
    s.arrange();
    apptest::DriverFixture::TypeLines(s.enters, s.typed);
    RecConsole_Type("\r");  // one Enter more than the program may read

    EXPECT_EQ(RunProgram(), 0u);

    // Exactly the expected Enters were read: the last one's key release and the spare Enter
    // are still queued.
    EXPECT_EQ(RecConsole_PendingInput(), 3u);

    // One prompt per run made, each the full 51-character text, with the run's digit.
    std::vector<std::string> prompts;
    bool sawMessage = false;
    for (const RecConsoleWrite& w : RecConsole_Writes()) {
        if (w.bytes.compare(0, 4, "Test") == 0) prompts.push_back(w.bytes);
        if (w.bytes == apptest::kFailureMessage) sawMessage = true;
    }
    ASSERT_EQ(static_cast<int>(prompts.size()), s.prompts);
    for (int n = 1; n <= s.prompts; ++n) {
        const std::string& written = prompts[static_cast<size_t>(n - 1)];
        EXPECT_EQ(written, Prompt(n));
        EXPECT_EQ(written.size(), 51u) << "the prompt as written, so that reading begins at column 61";
    }
    EXPECT_EQ(sawMessage, s.failureMessage);

    // Each prompt was written over the last at column 10, row 10; the message at (13,13).
    if (s.typed.empty()) {
        EXPECT_EQ(RecConsole_Row(10), std::string(10, ' ') + Prompt(s.prompts) + std::string(19, ' '));
        std::string row13 = s.failureMessage ? std::string(13, ' ') + apptest::kFailureMessage + std::string(16, ' ')
                                             : std::string(80, ' ');
        EXPECT_EQ(RecConsole_Row(13), row13);
    }

    // The documents, each "EPOS", RAW, to the printer itself, complete and ended.
    std::vector<RecDocument> docs = RecPrinter_Documents();
    EXPECT_EQ(static_cast<int>(docs.size()), s.documents);
    for (const RecDocument& d : docs) {
        EXPECT_EQ(d.docName, std::optional<std::string>("EPOS"));
        EXPECT_EQ(d.datatype, std::optional<std::string>("RAW"));
        EXPECT_EQ(d.outputFile, std::nullopt);
        EXPECT_TRUE(d.ended);
        if (s.wholePages) {
            EXPECT_EQ(d.writes, ExpectedPage());
        }
    }
    EXPECT_EQ(Rec_Count("WritePrinter"), s.writePrinterCalls);
    EXPECT_EQ(Rec_Count("EndDocPrinter"), s.endDocCalls);

    // The console was closed once and everything acquired was released.
    EXPECT_EQ(RecConsole_FreeCount(), 1);
    EXPECT_EQ(RecPrinter_OpenPrinters(), 0);
    EXPECT_EQ(RecPrinter_LiveDCs(), 0);
    EXPECT_EQ(RecPrinter_LivePens(), 0);
    EXPECT_EQ(RecPrinter_LiveBrushes(), 0);
    EXPECT_EQ(RecSystem_LiveHeaps(), 0);
    EXPECT_EQ(RecSystem_LiveBlocks(), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Flow, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

class Lifecycle : public apptest::DriverFixture {};

TEST_F(Lifecycle, StartUpPreparesHeapsAndConsoleBeforeTheFirstPrompt) {
    TypeLines(9);
    ASSERT_EQ(RunProgram(), 0u);

    std::vector<std::string> names = Rec_NamesOf({"GetModuleHandleA", "HeapCreate", "AllocConsole", "SetConsoleTitleA",
                                                  "SetConsoleMode", "FillConsoleOutputCharacterA", "WriteConsoleA"});
    std::vector<std::string> expected = {"GetModuleHandleA", "HeapCreate",
                                         "HeapCreate",       "HeapCreate",
                                         "AllocConsole",     "SetConsoleTitleA",
                                         "SetConsoleMode",   "FillConsoleOutputCharacterA",
                                         "WriteConsoleA"};
    ASSERT_GE(names.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(expected.size())), expected);

    for (const RecCall& c : Rec_Calls()) {
        if (c.name == "GetModuleHandleA") {
            EXPECT_EQ(c.args, "NULL");
        }
        if (c.name == "HeapCreate") {
            EXPECT_EQ(c.args, "0, 4096, 0");
        }
    }
    EXPECT_EQ(RecConsole_Title(), apptest::kTitle);
    EXPECT_EQ(RecConsole_OutputMode(), 0u);
}

TEST_F(Lifecycle, ShutDownReleasesInOrderAndOnlyOnce) {
    // The open leaves a printer handle without a DC, so the end routine has something to close.
    RecPrinter_SetCreateDCWorks(false);
    TypeLines(2);
    ASSERT_EQ(RunProgram(), 0u);

    std::vector<RecCall> calls = Rec_Calls();
    auto freeConsole = std::find_if(calls.begin(), calls.end(),
                                    [](const RecCall& c) { return c.name == "FreeConsole"; });
    ASSERT_NE(freeConsole, calls.end());
    std::vector<std::string> tail;
    for (auto it = freeConsole; it != calls.end(); ++it)
        if (it->name == "FreeConsole" || it->name == "ClosePrinter" || it->name == "HeapFree" ||
            it->name == "HeapDestroy" || it->name == "ExitProcess")
            tail.push_back(it->name);
    EXPECT_EQ(tail, (std::vector<std::string>{"FreeConsole", "ClosePrinter", "HeapDestroy", "HeapFree", "HeapDestroy",
                                              "HeapDestroy", "ExitProcess"}));
    EXPECT_EQ(calls.back().name, "ExitProcess");
    EXPECT_EQ(calls.back().args, "0");

    // The memory heap goes first (with the device mode still in it), then the text work
    // storage's heap after its buffer, then the private heap.
    std::vector<RecHeapDestroy> destroys = RecSystem_HeapDestroys();
    ASSERT_EQ(destroys.size(), 3u);
    std::string deviceModeHeap, textHeap;
    for (const RecCall& c : calls) {
        if (c.name == "HeapAlloc" && c.args.find(", 220") != std::string::npos)
            deviceModeHeap = c.args.substr(0, c.args.find(','));
        if (c.name == "HeapFree") textHeap = c.args.substr(0, c.args.find(','));
    }
    EXPECT_EQ(Rec_Ptr(destroys[0].heap), deviceModeHeap);
    EXPECT_EQ(destroys[0].sweptBlocks, 1u);
    EXPECT_EQ(Rec_Ptr(destroys[1].heap), textHeap);
    EXPECT_EQ(destroys[1].sweptBlocks, 0u);
    EXPECT_NE(destroys[2].heap, destroys[0].heap);
    EXPECT_NE(destroys[2].heap, destroys[1].heap);

    // A second end routine releases nothing (the recording platform also fails any release
    // of something already gone).
    size_t before = Rec_Calls().size();
    ReleaseResources();
    std::vector<RecCall> after = Rec_Calls();
    for (size_t i = before; i < after.size(); ++i)
        EXPECT_TRUE(after[i].name == "EnterCriticalSection" || after[i].name == "LeaveCriticalSection")
            << "released again: " << after[i].name << "(" << after[i].args << ")";
}

}  // namespace
