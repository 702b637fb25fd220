// The recording console's own promises that other tests build on: control events reach the
// handlers newest first on a thread of their own, and a read never waits without bound.
#include "platform/recording/rec_console.h"
#include "platform/recording/recording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> handlerRuns;  // which handler ran, in order (written on the event thread)
std::thread::id handlerThread;         // the thread the last handler ran on

BOOL WINAPI OlderHandler(DWORD) {
    handlerRuns.push_back("older");
    handlerThread = std::this_thread::get_id();
    return FALSE;
}

BOOL WINAPI NewerHandler(DWORD type) {
    handlerRuns.push_back("newer");
    handlerThread = std::this_thread::get_id();
    return type == CTRL_C_EVENT ? TRUE : FALSE;
}

TEST(RecordingConsole, ControlEventsRunHandlersNewestFirstOnAnotherThreadUntilOneHandlesIt) {
    Rec_Reset();
    handlerRuns.clear();
    ASSERT_TRUE(SetConsoleCtrlHandler(OlderHandler, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(NewerHandler, TRUE));
    EXPECT_TRUE(RecConsole_RaiseCtrlEvent(CTRL_C_EVENT));
    EXPECT_EQ(handlerRuns, std::vector<std::string>{"newer"});
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    handlerRuns.clear();
    EXPECT_FALSE(RecConsole_RaiseCtrlEvent(CTRL_CLOSE_EVENT));
    EXPECT_EQ(handlerRuns, (std::vector<std::string>{"newer", "older"}));
    ASSERT_TRUE(SetConsoleCtrlHandler(NewerHandler, FALSE));
    EXPECT_FALSE(SetConsoleCtrlHandler(NewerHandler, FALSE));
    handlerRuns.clear();
    RecConsole_RaiseCtrlEvent(CTRL_C_EVENT);
    EXPECT_EQ(handlerRuns, std::vector<std::string>{"older"});
}

TEST(RecordingConsole, ReadsOfAnEmptyQueueFailAtOnceOrAfterTheBlockingTimeout) {
    Rec_Reset();
    ASSERT_TRUE(AllocConsole());
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    INPUT_RECORD record;
    DWORD count = 7;
    EXPECT_FALSE(ReadConsoleInputA(in, &record, 1, &count));
    EXPECT_EQ(count, 0u);

    RecConsole_SetBlockingReads(true, 50);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadConsoleInputA(in, &record, 1, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A record pushed from another thread wakes a waiting read.
    RecConsole_SetBlockingReads(true, 10000);
    std::thread pusher([] {
        if (RecConsole_WaitForBlockedReader(10000)) RecConsole_PushKeyDown('k');
    });
    EXPECT_TRUE(ReadConsoleInputA(in, &record, 1, &count));
    pusher.join();
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(record.EventType, KEY_EVENT);
    EXPECT_EQ(record.Event.KeyEvent.uChar.AsciiChar, 'k');

    // After the console is freed its handles are dead.
    ASSERT_TRUE(FreeConsole());
    RecConsole_PushKeyDown('k');
    EXPECT_FALSE(ReadConsoleInputA(in, &record, 1, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
