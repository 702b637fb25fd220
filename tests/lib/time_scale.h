// The tests' own waits, stretched for a slow build: PRINTERTEST_TEST_TIME_SCALE is a factor
// (default 1) that every bound a test sets on the program's timing is multiplied by, so that a
// build many times slower (a sanitizer's) runs the timing tests instead of leaving them out. The
// program's own bounds are not changed by it.
#ifndef PRINTERTEST_TESTS_LIB_TIME_SCALE_H
#define PRINTERTEST_TESTS_LIB_TIME_SCALE_H

#include <stdlib.h>

// The factor in force: PRINTERTEST_TEST_TIME_SCALE when it is a number of at least 1, else 1.
inline double TestTimeScale() {
    const char* text = getenv("PRINTERTEST_TEST_TIME_SCALE");
    char* end = nullptr;
    double factor = text ? strtod(text, &end) : 1.0;
    return text && end != text && *end == '\0' && factor >= 1.0 ? factor : 1.0;
}

// A test's wait or bound of seconds, stretched by the factor in force.
inline double Scaled(double seconds) { return seconds * TestTimeScale(); }

#endif
