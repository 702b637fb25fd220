// What the test driver's tests share: a fixture that gives every test a fresh recording
// platform and fresh layer records, a way to run the whole program to its exit, and the test
// page written out from its description (not from the code that sends it).
#ifndef PRINTERTEST_TESTS_UNIT_APP_APP_TEST_SUPPORT_H
#define PRINTERTEST_TESTS_UNIT_APP_APP_TEST_SUPPORT_H

#include "app/printertest.h"
#include "rawprint/rawprint.h"
#include "platform/recording/rec_console.h"
#include "platform/recording/rec_printer.h"
#include "platform/recording/recording.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace apptest {

// The prompt of test run n, exactly as the operator sees it.
inline std::string Prompt(int n) {
    return "Test" + std::to_string(n) + ": Press Enter to test Windows default printer.";
}

const char kFailureMessage[] = "Windows default printer not available. Press Enter.";
const char kTitle[] = "Windows default printer ASCII character set";

// Builds a byte string from byte values.
inline std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// The table line for code n: "ASCII", the code right-aligned in four columns, a space, the
// code's own byte, CR LF.
inline std::string TableLine(int n) {
    char start[16];
    std::snprintf(start, sizeof start, "ASCII %3d ", n);
    return std::string(start) + static_cast<char>(n) + "\r\n";
}

// The 237 writes of the test page, in order.
inline std::vector<std::string> ExpectedPage() {
    const std::string header = "Kestrelmark Limited   01632 96 04 81\r\n";
    const std::string feed = "\n\n\n\n";
    std::vector<std::string> page = {
        Bytes({0x1B, 0x40}),
        Bytes({0x1B, 0x52, 0x03}),
        feed,
        header,
        feed,
        Bytes({0x41, 0x53, 0x43, 0x49, 0x49, 0x20, 0x20, 0x33, 0x35, 0x20, 0x23, 0x0D, 0x0A}),
        Bytes({0x41, 0x53, 0x43, 0x49, 0x49, 0x20, 0x31, 0x35, 0x36, 0x20, 0x9C, 0x0D, 0x0A}),
        Bytes({0x41, 0x53, 0x43, 0x49, 0x49, 0x20, 0x31, 0x36, 0x33, 0x20, 0xA3, 0x0D, 0x0A}),
        feed,
    };
    for (int n = 32; n <= 255; ++n) page.push_back(TableLine(n));
    page.push_back(header);
    page.push_back(feed);
    page.push_back(feed);
    page.push_back(Bytes({0x1B, 0x69}));
    return page;
}

// Fresh platform and fresh layer records for every test, as a new process would have them.
class DriverFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Rec_Reset();
        std::free(printerState.printerName);
        printerState = PrinterState{};
    }

    // Runs the program until it asks to end the process; returns the exit code it asked for.
    static UINT RunProgram() {
        try {
            RunPrinterTest();
        } catch (const RecExit& exit) {
            return exit.code;
        }
    }

    // Queues n presses of Enter, each after the typed text.
    static void TypeLines(int n, const std::string& typed = "") {
        for (int i = 0; i < n; ++i) RecConsole_Type(typed + "\r");
    }

    // Whether the log holds a call of the named function after position from.
    static bool CalledAfter(const std::vector<RecCall>& calls, size_t from, const std::string& name) {
        for (size_t i = from; i < calls.size(); ++i)
            if (calls[i].name == name) return true;
        return false;
    }
};

}  // namespace apptest

#endif
