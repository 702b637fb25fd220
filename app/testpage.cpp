// The test page: the receipt printer's reset and character-set commands, a header line, three
// probe lines for the pound sign, one line for every character code from 32 to 255 beside its
// decimal value, the header line again, the paper feed and the cut. Every piece is handed to
// the printer layer as one write, bytes unchanged.
#include "app/printertest.h"
#include "rawprint/rawprint.h"

namespace {

// ESC @: initialise the printer.
const char kInitialise[] = "\x1B\x40";
// ESC R 3: select the U.K. international character set (3 is the byte 03, not the digit).
const char kCharacterSet[] = "\x1B\x52\x03";
// Four line feeds.
const char kFeedGroup[] = "\n\n\n\n";
// The header line: company name, three spaces, telephone number, CR LF.
const char kHeaderLine[] = "Kestrelmark Limited   01632 96 04 81\r\n";
// Code 35: the number sign in ASCII, the pound sign in the U.K. set.
const char kProbe35[] = "ASCII  35 #\r\n";
// Code 156: the pound sign in code pages 437 and 850.
const char kProbe156[] = "ASCII 156 \x9C\r\n";
// Code 163: the pound sign in Windows-1252 and ISO 8859-1.
const char kProbe163[] = "ASCII 163 \xA3\r\n";
// ESC i: cut the paper.
const char kCut[] = "\x1B\x69";

// First and last character code of the table.
const int kFirstCode = 32;
const int kLastCode = 255;

// Composes the table line for code (32 to 255) into line, which holds at least 14 bytes:
// prefix, decimal code, one space, the code's own byte, CR LF, NUL.
void ComposeTableLine(int code, char* line) {
    int at = 0;
    const char* prefix = code <= 99 ? "ASCII  " : "ASCII ";
    while (*prefix) line[at++] = *prefix++;
    if (code >= 100) line[at++] = static_cast<char>('0' + code / 100);
    line[at++] = static_cast<char>('0' + code / 10 % 10);
    line[at++] = static_cast<char>('0' + code % 10);
    line[at++] = ' ';
    line[at++] = static_cast<char>(static_cast<unsigned char>(code));
    line[at++] = '\r';
    line[at++] = '\n';
    line[at] = '\0';
}

}  // namespace

void SendTestPage(void) {
    Print_RawText(kInitialise);
    Print_RawText(kCharacterSet);
    Print_RawText(kFeedGroup);
    Print_RawText(kHeaderLine);
    Print_RawText(kFeedGroup);
    Print_RawText(kProbe35);
    Print_RawText(kProbe156);
    Print_RawText(kProbe163);
    Print_RawText(kFeedGroup);
    char line[16];
    for (int code = kFirstCode; code <= kLastCode; ++code) {
        ComposeTableLine(code, line);
        Print_RawText(line);
    }
    Print_RawText(kHeaderLine);
    Print_RawText(kFeedGroup);
    Print_RawText(kFeedGroup);
    Print_RawText(kCut);
}
