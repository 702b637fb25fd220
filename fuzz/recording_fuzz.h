// What the fuzz targets over the recording console share: a fresh console of a chosen size for
// each input, the check that the recording platform saw no misuse, and the end of an input that
// leaves nothing of it behind.
#ifndef PRINTERTEST_FUZZ_RECORDING_FUZZ_H
#define PRINTERTEST_FUZZ_RECORDING_FUZZ_H

#include "console/console.h"
#include "fuzz/fuzz_check.h"
#include "platform/recording/rec_console.h"
#include "platform/recording/recording.h"

#include <gtest/gtest.h>

// Console widths and heights worth trying: the edges, the program's prompt column and the usual.
static const int kFuzzWidths[] = {1, 2, 3, 4, 11, 61, 62, 63, 64, 80, 132, 300};
static const int kFuzzHeights[] = {1, 2, 3, 14, 25};

// The recording platform reports misuse (a garbage count, a lock left by another thread) as a
// GoogleTest failure; outside a test it lands in the ad hoc result, which must stay clean.
static inline void FuzzCheckNoMisuse(void) {
    const testing::TestResult& result = testing::UnitTest::GetInstance()->ad_hoc_test_result();
    FUZZ_CHECK(!result.Failed(), "the recording platform reported misuse (see the failure above)");
}

// A console of width x height, opened by the console layer, in screen mode or stream mode.
static inline void FuzzOpenConsole(int width, int height, bool screenMode) {
    Rec_Reset();
    RecConsole_Resize(width, height);
    Console_Open();
    Console_SetScreenMode(screenMode ? 1 : 0);
}

// Ends an input: the recording platform forgets its log, plans, queued input and screen, so
// that nothing the input made outlives it. An input that ends with more blocks allocated than
// freed makes libFuzzer run it a second time to look for a leak, which halved the speed of
// every run; and a run that keeps state from one input to the next cannot be replayed alone.
static inline void FuzzEndInput(void) { Rec_Reset(); }

#endif
