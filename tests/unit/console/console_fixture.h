// Shared fixture of the console layer's tests: a fresh recording platform and console state for
// each test, the end routine as a counting double, and views of the call log.
#ifndef PRINTERTEST_TESTS_UNIT_CONSOLE_CONSOLE_FIXTURE_H
#define PRINTERTEST_TESTS_UNIT_CONSOLE_CONSOLE_FIXTURE_H

#include "console/console.h"
#include "platform/recording/rec_console.h"
#include "platform/recording/recording.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What the end routine double saw.
struct ReleaseLog {
    std::atomic<int> calls{0};  // how many times ReleaseResources ran
    std::mutex lock;            // guards thread
    std::thread::id thread;     // the thread of the last run
};
ReleaseLog& releaseLog();

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Opens the console and switches screen mode on, as the test driver does at start-up.
    void OpenInScreenMode();
    // Marks the log; CallsSince gives the calls after the mark as "Name(args)".
    void Mark();
    std::vector<std::string> CallsSince() const;
    // The names of the calls after the mark.
    std::vector<std::string> NamesSince() const;

    size_t mark_ = 0;  // log length at the mark
};

#endif
