// What every fuzz target shares: a check that stops the run with a message when a property of
// the code under test does not hold, so that libFuzzer keeps the input as a crash.
#ifndef PRINTERTEST_FUZZ_FUZZ_CHECK_H
#define PRINTERTEST_FUZZ_FUZZ_CHECK_H

#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(condition, ...)                                                        \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s: ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                                                 \
            fprintf(stderr, "\n");                                                        \
            abort();                                                                      \
        }                                                                                 \
    } while (0)

// Hands out the bytes of a fuzz input one value at a time; 0 once the input is used up.
struct FuzzInput {
    const unsigned char* data;  // the input
    size_t size;                // its length
    size_t at;                  // how much has been taken

    bool more() const { return at < size; }
    unsigned byte() { return at < size ? data[at++] : 0u; }
    unsigned u16() {
        unsigned lo = byte();
        return lo | (byte() << 8);
    }
    unsigned u32() {
        unsigned lo = u16();
        return lo | (u16() << 16);
    }
};

#endif
