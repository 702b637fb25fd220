// Helpers shared by the files of the recording platform.
#ifndef PRINTERTEST_TESTS_RECORDING_REC_INTERNAL_H
#define PRINTERTEST_TESTS_RECORDING_REC_INTERNAL_H

#include "platform/winapi.h"

#include <string>

// Case-insensitive comparison of two ASCII texts.
bool RecInternal_SameName(const std::string& a, const std::string& b);
// The text folded to upper case, for case-insensitive map keys.
std::string RecInternal_Upper(const std::string& s);

#endif
