// A fixture for the printer layer over the recording platform: a fresh platform, the state
// record at its start values and the memory heap, all given back after each test.
#ifndef PRINTERTEST_TESTS_UNIT_RAWPRINT_PRINTER_FIXTURE_H
#define PRINTERTEST_TESTS_UNIT_RAWPRINT_PRINTER_FIXTURE_H

#include "rawprint/memheap.h"
#include "rawprint/rawprint.h"
#include "platform/recording/rec_printer.h"
#include "platform/recording/recording.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

class PrinterLayerTest : public ::testing::Test {
protected:
    // A fresh platform, state record and memory heap.
    void SetUp() override {
        Mem_Destroy();
        Rec_Reset();
        std::free(printerState.printerName);
        printerState.printerName = nullptr;
        printerState.devMode = nullptr;
        printerState.devModeSize = 0;
        Print_Init();
        ASSERT_TRUE(Mem_Create());
    }

    void TearDown() override {
        Print_ReleaseAll();
        Mem_Destroy();
        std::free(printerState.printerName);
        printerState.printerName = nullptr;
    }

    // The logged calls of the named functions, as "Name(args)", in order.
    static std::vector<std::string> CallsOf(const std::vector<std::string>& names) {
        std::vector<std::string> out;
        for (const RecCall& c : Rec_Calls())
            for (const std::string& n : names)
                if (c.name == n) out.push_back(c.name + "(" + c.args + ")");
        return out;
    }

    // The arguments of the nth (from 1) logged call of the named function, "" when there is none.
    static std::string ArgsOf(const char* name, int nth) {
        int seen = 0;
        for (const RecCall& c : Rec_Calls())
            if (c.name == name && ++seen == nth) return c.args;
        return "";
    }

    static std::string Name() { return printerState.printerName ? printerState.printerName : "(null)"; }
};

#endif
