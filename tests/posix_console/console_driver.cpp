// A small program on the console layer and the terminal console, for the terminal tests.
//
// It opens the console as the printer test does, shows a line of Windows-1252 and control bytes
// on row 2, then keeps prompting at column 10, row 10 and appending each line read to the
// result file named by its argument. The lines "quit", "fail" and "crash" end it: normally,
// after the failure message at column 13, row 13, or by a memory fault; the line "keys" turns
// processed input off, so that Ctrl+C becomes a key. The end routine appends "release" to the
// result file.
#include "console/console.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace {

const char* resultPath = nullptr;  // where lines and marks are appended

// Appends one line to the result file at once, so the tests see it even if the process dies.
void AppendResult(const std::string& line) {
    FILE* f = fopen(resultPath, "a");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

// The line with every byte outside printable ASCII as \xNN.
std::string Escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        unsigned char ch = static_cast<unsigned char>(*p);
        if (ch >= 0x20 && ch < 0x7F && ch != '\\') {
            out += static_cast<char>(ch);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", ch);
            out += hex;
        }
    }
    return out;
}

}  // namespace

void ReleaseResources(void) { AppendResult("release"); }

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s RESULT_FILE\n", argv[0]);
        return 2;
    }
    resultPath = argv[1];
    AppendResult("pid:" + std::to_string(getpid()));

    Console_Open();
    Console_SetTitle("Console driver");
    Console_SetScreenMode(1);
    Console_Clear();
    Console_MoveCursor(0, 2);
    Console_Write("\xA3\xE9\x80 \x01\x1b[31m\x07");
    for (;;) {
        Console_MoveCursor(10, 10);
        Console_Write("Test1: Press Enter to test Windows default printer.");
        const char* line = Console_ReadLine();
        AppendResult("line:" + Escaped(line));
        if (strcmp(line, "quit") == 0) break;
        if (strcmp(line, "keys") == 0) SetConsoleMode(consoleState.inputHandle, 0);
        if (strcmp(line, "crash") == 0) {
            volatile int* nowhere = reinterpret_cast<volatile int*>(strtoul("0", nullptr, 10));
            *nowhere = 1;
        }
        if (strcmp(line, "fail") == 0) {
            Console_MoveCursor(13, 13);
            Console_Write("Windows default printer not available. Press Enter.");
            Console_ReadLine();
            break;
        }
    }
    Console_Close();
    AppendResult("closed");
    return 0;
}
