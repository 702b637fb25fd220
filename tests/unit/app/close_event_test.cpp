// Closing the console window while the program runs: the close handler runs the end routine on
// its own thread, racing the main thread's test run. Every item must be released exactly once,
// the main thread must touch nothing of the printer layer or the memory heap afterwards, a page
// in progress must not be cut, and the handler must never be kept waiting for a key.
#include "app/printertest.h"
#include "tests/unit/app/app_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <tuple>

namespace {

using Clock = std::chrono::steady_clock;

// Every platform call the printer layer makes; none may follow the end routine's release.
const std::set<std::string> kPrinterCalls = {"GetVersionExA",      "GetVersion",       "GetPrivateProfileStringA",
                                             "LoadLibraryA",       "GetProcAddress",   "FreeLibrary",
                                             "GetDefaultPrinterA", "OpenPrinterA",     "DocumentPropertiesA",
                                             "ClosePrinter",       "CreateDCA",        "DeleteDC",
                                             "DeleteObject",       "SetTextAlign",     "SetBkMode",
                                             "CreateSolidBrush",   "ExtCreatePen",     "SelectObject",
                                             "GetDeviceCaps",      "StartDocPrinterA", "StartPagePrinter",
                                             "WritePrinter",       "EndPagePrinter",   "EndDocPrinter",
                                             "HeapAlloc"};

// Delivers the close event from a thread of its own, as the system does, so that the caller
// goes on while the handler runs; Finish waits for it, bounded.
class Closer {
public:
    // Starts the close event now.
    void Start() {
        started_ = true;
        thread_ = std::thread([this] {
            Clock::time_point begin = Clock::now();
            handled_ = RecConsole_RaiseCtrlEvent(CTRL_CLOSE_EVENT);
            elapsed_ = Clock::now() - begin;
            done_ = true;
        });
    }

    // Waits up to ten seconds for the handler to finish; a handler that never finishes is a
    // deadlock, which ends the test program rather than hang it.
    void Finish() {
        ASSERT_TRUE(started_) << "the close event was never raised";
        for (int i = 0; i < 1000 && !done_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done_) {
            std::fprintf(stderr, "deadlock: the close handler did not finish within 10 s\n");
            std::abort();
        }
        thread_.join();
        EXPECT_FALSE(handled_) << "the close handler must hand the event on";
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed_).count(), 5000)
            << "the close handler was kept waiting (milliseconds)";
    }

private:
    std::thread thread_;             // delivers the event
    bool started_ = false;           // Start ran (main thread only)
    std::atomic<bool> done_{false};  // the handler returned
    bool handled_ = false;           // what the handlers answered; read after the join
    Clock::duration elapsed_{};      // how long the handler ran; read after the join
};

class CloseEvent : public apptest::DriverFixture {
protected:
    // Checks what must hold however the close event and the test runs interleaved.
    static void ExpectReleasedOnceAndUntouchedAfterwards() {
        std::vector<RecCall> calls = Rec_Calls();
        // The end routine destroys the memory heap after releasing the printer layer; it is
        // the first heap destroyed, whichever thread ran the end routine first.
        size_t release = calls.size();
        for (size_t i = 0; i < calls.size() && release == calls.size(); ++i)
            if (calls[i].name == "HeapDestroy") release = i;
        ASSERT_LT(release, calls.size());
        for (size_t i = release + 1; i < calls.size(); ++i)
            EXPECT_EQ(kPrinterCalls.count(calls[i].name), 0u)
                << "after the end routine: " << calls[i].name << "(" << calls[i].args << ")";
        EXPECT_EQ(RecSystem_HeapDestroys().size(), 3u);

        // A page in progress was finished, not cut.
        for (const RecDocument& d : RecPrinter_Documents()) {
            EXPECT_TRUE(d.ended);
            EXPECT_FALSE(d.abandoned);
            EXPECT_EQ(d.writes, apptest::ExpectedPage());
        }
        EXPECT_EQ(RecPrinter_OpenPrinters(), 0);
        EXPECT_EQ(RecPrinter_LiveDCs(), 0);
        EXPECT_EQ(RecPrinter_LivePens(), 0);
        EXPECT_EQ(RecPrinter_LiveBrushes(), 0);
        EXPECT_EQ(RecSystem_LiveHeaps(), 0);
        EXPECT_EQ(RecConsole_FreeCount(), 1);
    }
};

// The operator closes the window while the program waits for Enter in test run `run`.
class CloseWhileWaiting : public CloseEvent, public ::testing::WithParamInterface<int> {};

TEST_P(CloseWhileWaiting, HandlerFinishesAtOnceAndNoPrinterWorkFollows) {
    const int run = GetParam();
    RecConsole_SetBlockingReads(true, 5000);
    TypeLines(run - 1);
    // The main thread must hold no lock while it waits for a key.
    std::atomic<int> locksWhileReading{0};
    for (int nth = 1; nth <= 40; ++nth)
        Rec_BeforeCall("ReadConsoleInputA", nth, [&locksWhileReading] {
            locksWhileReading = std::max(locksWhileReading.load(), RecConsole_LocksHeldByCaller());
        });

    Closer closer;
    std::thread operatorThread([&closer] {
        if (!RecConsole_WaitForBlockedReader(5000)) {
            ADD_FAILURE() << "the program never waited for Enter";
            TypeLines(9);
            return;
        }
        closer.Start();
        closer.Finish();
        RecConsole_Type("\r");
    });
    UINT code = RunProgram();
    operatorThread.join();

    EXPECT_EQ(code, 0u);
    EXPECT_EQ(locksWhileReading.load(), 0);
    EXPECT_EQ(static_cast<int>(RecPrinter_Documents().size()), run - 1);
    EXPECT_EQ(Rec_Count("OpenPrinterA"), run - 1);
    ExpectReleasedOnceAndUntouchedAfterwards();
}

INSTANTIATE_TEST_SUITE_P(Runs, CloseWhileWaiting, ::testing::Values(1, 3, 9));

// A point of a whole program run at which the close event starts.
struct Trigger {
    const char* call;  // the close event starts just before this call...
    int nth;           // ...the nth time it is made
};

const Trigger kTriggers[] = {
    {"SetConsoleTitleA", 1}, {"WriteConsoleA", 1},  {"ReadConsoleInputA", 2}, {"GetDefaultPrinterA", 1},
    {"OpenPrinterA", 1},     {"CreateDCA", 1},      {"StartDocPrinterA", 1},  {"WritePrinter", 1},
    {"WritePrinter", 119},   {"WritePrinter", 237}, {"EndDocPrinter", 1},     {"ClosePrinter", 1},
    {"WriteConsoleA", 3},    {"WritePrinter", 238}, {"OpenPrinterA", 5},      {"WritePrinter", 1500},
    {"EndDocPrinter", 9},
};

void PrintTo(const Trigger& t, std::ostream* os) { *os << t.call << " #" << t.nth; }

// Rounds of each trigger: the handler's thread and the main thread interleave differently.
const int kRounds = 6;

class CloseRacing : public CloseEvent, public ::testing::WithParamInterface<std::tuple<Trigger, int>> {};

// The close event at many points of a whole program run, from the title to the last page, with
// the handler's thread racing the main thread; many rounds.
TEST_P(CloseRacing, ReleasesOnceAndNothingIsTouchedAfterwards) {
    const Trigger& t = std::get<0>(GetParam());
    TypeLines(9);
    Closer closer;
    Rec_BeforeCall(t.call, t.nth, [&closer] { closer.Start(); });
    UINT code = RunProgram();
    closer.Finish();
    EXPECT_EQ(code, 0u);
    ExpectReleasedOnceAndUntouchedAfterwards();
}

INSTANTIATE_TEST_SUITE_P(Points, CloseRacing,
                         ::testing::Combine(::testing::ValuesIn(kTriggers), ::testing::Range(0, kRounds)),
                         [](const ::testing::TestParamInfo<std::tuple<Trigger, int>>& i) {
                             const Trigger& t = std::get<0>(i.param);
                             return std::string(t.call) + "_" + std::to_string(t.nth) + "_round" +
                                    std::to_string(std::get<1>(i.param));
                         });

}  // namespace
