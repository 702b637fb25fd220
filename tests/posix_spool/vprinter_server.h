// A private print server for one test: started with scripts/vprinter in a temp dir of its own,
// with the client side of this process pointed at it only, and stopped (its folder removed) at
// the end of the test.
#ifndef PRINTERTEST_TESTS_POSIX_SPOOL_VPRINTER_SERVER_H
#define PRINTERTEST_TESTS_POSIX_SPOOL_VPRINTER_SERVER_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../lib/time_scale.h"

// Runs a shell command; returns its exit status and, if out is given, its output and errors.
int RunCommand(const std::string& command, std::string* out = nullptr);

// True when the print server program is installed.
bool HaveCupsd();

// Seconds on a monotonic clock.
double NowSeconds();

// Reads a whole file; false when it cannot be read.
bool ReadFile(const std::string& path, std::string* data);

// A test whose process owns one private print server.
class VPrinterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs a client command (lpadmin, cupsdisable, ...) against this test's server; asserts
    // that it succeeds.
    void Admin(const std::string& command);
    // Stops the server early (the test's "server down" case).
    void StopServer();
    // Waits (bounded) for the captured bytes of a job; false when they never appear.
    bool WaitForCapture(int jobId, std::string* bytes, std::string* title = nullptr);
    // Lists the captured jobs' .bin files.
    std::vector<std::string> CapturedFiles();

    // The TCP port the server listens at on the loopback (started with --tcp); 0 when none.
    int Port();

    std::string dir_;       // the server's folder
    bool running_ = false;  // the server is up
    std::string options_;   // what a test's fixture adds to "vprinter start DIR" (before SetUp)
};

#endif
