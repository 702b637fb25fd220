// Control events (signals to handlers to the end of the process) and critical sections.
#include "child_process.h"
#include "platform/winapi.h"

#include <string.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

// What the handlers of a child do; set before the handlers are registered.
int handlerReportFd = -1;
BOOL handlerResults[3] = {FALSE, FALSE, FALSE};
bool handlerHangs = false;

// Handler k reports its number and the event, then returns what the case asks of it.
template <int k>
BOOL WINAPI handler(DWORD ctrlType) {
    reportText(handlerReportFd, std::to_string(k + 1) + ":" + std::to_string(ctrlType) + " ");
    if (handlerHangs) {
        for (;;) pause();
    }
    return handlerResults[k];
}

const PHANDLER_ROUTINE kHandlers[3] = {handler<0>, handler<1>, handler<2>};

struct EventCase {
    const char* name;
    std::vector<int> signals;   // sent to the child in this order
    std::vector<BOOL> results;  // what handlers 1, 2, ... return, registered in this order
    bool removeNewest;          // the newest handler is removed again before the signals
    bool ignoreCtrlC;           // a null handler asks to ignore Ctrl+C
    bool hangs;                 // the handlers never return
    const char* report;         // the handlers' reports, in the order they ran
    int deathSignal;            // the signal the child dies of; 0 when it lives on
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class ControlEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(ControlEvents, RunHandlersNewestFirstThenEndAsTheSystemWould) {
    const EventCase& c = GetParam();
    ChildOutcome outcome = runChild(
        [&c](int fd) {
            handlerReportFd = fd;
            handlerHangs = c.hangs;
            for (size_t k = 0; k < c.results.size(); ++k) {
                handlerResults[k] = c.results[k];
                SetConsoleCtrlHandler(kHandlers[k], TRUE);
            }
            if (c.removeNewest) SetConsoleCtrlHandler(kHandlers[c.results.size() - 1], FALSE);
            if (c.ignoreCtrlC) SetConsoleCtrlHandler(nullptr, TRUE);
            for (int sig : c.signals) kill(getpid(), sig);
            // A child whose event was taken lives on; it reports that and ends by itself.
            usleep((c.hangs ? 8000 : 700) * 1000);
            reportText(fd, "alive");
        },
        12.0);
    ASSERT_TRUE(outcome.finished) << "the child hung; report: " << outcome.report;
    std::string expected = c.report;
    if (c.deathSignal == 0) expected += "alive";
    EXPECT_EQ(outcome.report, expected);
    EXPECT_EQ(outcome.signal, c.deathSignal);
    if (c.deathSignal == 0) {
        EXPECT_EQ(outcome.exitCode, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, ControlEvents,
    ::testing::Values(
        EventCase{"ctrl_c_unhandled", {SIGINT}, {FALSE, FALSE}, false, false, false, "2:0 1:0 ", SIGINT},
        EventCase{"ctrl_c_taken_by_newest", {SIGINT}, {FALSE, TRUE}, false, false, false, "2:0 ", 0},
        EventCase{"ctrl_c_taken_by_oldest", {SIGINT}, {TRUE, FALSE}, false, false, false, "2:0 1:0 ", 0},
        EventCase{"ctrl_break_unhandled", {SIGQUIT}, {FALSE}, false, false, false, "1:1 ", SIGQUIT},
        EventCase{"ctrl_c_ignored", {SIGINT}, {FALSE}, false, true, false, "", 0},
        EventCase{"removed_handler_not_run", {SIGINT}, {FALSE, TRUE}, true, false, false, "1:0 ", SIGINT},
        EventCase{"hangup_ends_even_when_taken", {SIGHUP}, {TRUE}, false, false, false, "1:2 ", SIGHUP},
        EventCase{"close_is_delivered_once", {SIGTERM, SIGHUP}, {FALSE}, false, false, false, "1:2 ", SIGTERM},
        EventCase{"hanging_close_handler_times_out", {SIGHUP}, {FALSE}, false, false, true, "1:2 ", SIGHUP}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

TEST(ControlEvents, RemovingAnUnknownHandlerFails) {
    ChildOutcome outcome = runChild(
        [](int fd) {
            BOOL removed = SetConsoleCtrlHandler(kHandlers[0], FALSE);
            reportText(fd, std::to_string(removed) + " " + std::to_string(GetLastError()));
        },
        5.0);
    EXPECT_EQ(outcome.report, "0 87");
}

// A critical section made by InitializeCriticalSection, or one left all zero.
class CriticalSections : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        memset(&cs, 0, sizeof cs);
        if (GetParam()) InitializeCriticalSection(&cs);
    }
    CRITICAL_SECTION cs;
};

TEST_P(CriticalSections, ExcludeOtherThreads) {
    long counter = 0;
    auto work = [this, &counter] {
        for (int k = 0; k < 20000; ++k) {
            EnterCriticalSection(&cs);
            EnterCriticalSection(&cs);  // the owner may enter again
            long seen = counter;
            std::this_thread::yield();
            counter = seen + 1;
            LeaveCriticalSection(&cs);
            LeaveCriticalSection(&cs);
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
}

TEST_P(CriticalSections, OnlyTheOwnerReleases) {
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::thread([this] { LeaveCriticalSection(&cs); }).join();  // not the owner: no effect
    LeaveCriticalSection(&cs);                                  // still held once
    auto other = std::async(std::launch::async, [this] {
        EnterCriticalSection(&cs);
        LeaveCriticalSection(&cs);
    });
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);
    LeaveCriticalSection(&cs);
    EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CriticalSections, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "initialised" : "all_zero");
                         });

}  // namespace
