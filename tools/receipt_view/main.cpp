// receipt-view: shows captured receipt printer jobs in the terminal as an 80 mm receipt
// printer would print them, under one or more character code tables side by side, or draws
// them as PNG images of the paper.
#include "escpos_commands.h"
#include "families.h"
#include "identify.h"
#include "receipt.h"
#include "tables_text.h"
#ifndef RECEIPT_VIEW_TEXT_ONLY
#include "glyphs.h"
#include "receipt_image.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>  // first: the other headers of Windows need its types

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include "rawprint/memheap.h"
#include "rawprint/rawprint.h"
#else
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const int kDefaultColumns = kFontAColumns;

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: receipt-view [--table NAME[,NAME...]] [--columns N] FILE...\n"
#ifndef RECEIPT_VIEW_TEXT_ONLY
                 "       receipt-view [--table NAME[,NAME...]] --png OUT.png FILE...\n"
                 "       receipt-view --chart OUT.png [--table NAME[,NAME...]]\n"
#endif
                 "       receipt-view --list [--long] [--family NAME]\n"
                 "       receipt-view --families\n"
                 "       receipt-view --commands\n"
                 "       receipt-view --sample TABLE [--family NAME] [-o FILE]\n"
#ifdef _WIN32
                 "       receipt-view --print-sample TABLE [--family NAME]\n"
#endif
                 "       receipt-view --identify [CODE=CHARACTER[,CODE=CHARACTER...]]\n"
                 "       receipt-view --key\n"
                 "       receipt-view --version\n"
                 "Shows each FILE (the raw bytes of a printer job; - for standard input) as an\n"
                 "80 mm receipt printer prints it, in UTF-8.\n"
                 "  --table LIST   the printer's code table; several, comma separated, are shown\n"
                 "                 side by side (default cp437); --list names them all\n"
                 "  --columns N    characters per line of the text (default %d: font A, 80 mm)\n"
                 "  --family NAME  the printer family whose numbers ESC t n selects by, and --list\n"
                 "                 and --sample show (default: the common numbering, %s)\n"
                 "  --list         the known code tables, one a line: name, the number that\n"
                 "                 selects it in the family, what for; --long adds its other\n"
                 "                 names, every family's number and how it differs from the\n"
                 "                 standard codec of its name\n"
                 "  --families     the printer families, with example models\n"
                 "  --sample TABLE a short page to print that selects TABLE by the family's\n"
                 "                 number and shows its characters: if it prints as\n"
                 "                 receipt-view shows it, the number is right for the printer.\n"
                 "                 To standard output, or to FILE with -o\n"
#ifdef _WIN32
                 "  --print-sample TABLE  the same page, sent as a raw document to the default\n"
                 "                 printer; one line says which printer took how many bytes\n"
#else
                 "                 (receipt-view --sample TABLE | lp -o raw prints it)\n"
#endif
                 "  --commands     the ESC/POS commands the viewer knows, their parameters, and\n"
                 "                 whether each is drawn, shown in the margin or only recognised\n"
                 "  --identify     which code table prints the test page in your hands: asks for\n"
                 "                 the character the paper shows at a few codes and names the\n"
                 "                 table once every other disagrees with two answers (so one\n"
                 "                 misread never names a wrong one); at most %d questions when\n"
                 "                 every answer is right. With CODE=CHARACTER readings (213=€,\n"
                 "                 156=£; none for a code that prints nothing, unsure for one\n"
                 "                 you cannot make out; a code given twice is read twice) it\n"
                 "                 asks nothing: exit 0 when a table is named, 1 when none\n"
                 "                 agrees, 3 when more readings are needed (it names the next).\n"
                 "                 With --family NAME the answer gives that family's number.\n"
                 "  --key          the key for reading the test page, computed from the tables\n",
                 kDefaultColumns, Family_Common()->name, kMostQuestions);
#ifndef RECEIPT_VIEW_TEXT_ONLY
    std::fprintf(to,
                 "  --chart OUT.png  draw each table (default: all) as a chart of the codes 32 to\n"
                 "                 255 as the test page prints them, each cell the character and\n"
                 "                 its number: OUT.png for one table, OUT-NAME.png for several;\n"
                 "                 DIR/NAME.png each when OUT is a folder ending in /.\n"
                 "  --png OUT.png  instead of the text, draw the paper as the printer prints it,\n"
                 "                 as a PNG image: 203 dpi, 80 mm wide with a 576-dot print line,\n"
                 "                 font A in 12x24-dot cells on 30-dot lines. Each table is a\n"
                 "                 strip labelled with its name, up to %d side by side. One image\n"
                 "                 per FILE: OUT.png for one, OUT-1.png, OUT-2.png... for several.\n"
                 "                 A cut is a gap across the paper, a partial cut a dashed line.\n"
                 "                 What the printer would not print is red: a caret under the line\n"
                 "                 where a marker's command came, with the markers' text right of\n"
                 "                 the paper; the hex value of a code the table has no character\n"
                 "                 for; the text of a line that ESC @ cleared. A character that no\n"
                 "                 font has is a box. Pages longer than %d dots (%.1f m) and\n"
                 "                 jobs over %zu bytes are refused with a message. An image is\n"
                 "                 never written through a symbolic link.\n",
                 kMaxImageTables, kMaxImageDots, kMaxImageDots * 0.0254 / 203, kMaxImageJobBytes);
#endif
    std::fprintf(to,
                 "ESC/POS commands are read whole by their parameters (--commands lists them):\n"
                 "sizes and justification are laid out in the columns, and bold, underline and\n"
                 "reverse shown as attributes when the output is a terminal; a barcode shows as\n"
                 "[EAN-13 4006381333931], an image as [image 384×120 dots]; drawer pulses, the\n"
                 "buzzer and stored images as markers. Commands and bytes the viewer does not\n"
                 "know, and a command cut short, are shown as markers such as [ESC x], ⟨1B⟩ or\n"
                 "[GS ( k: 12 of 300 bytes], never left out; past %d cells of them a line\n"
                 "counts the rest in one marker, [… N more markers]. The text of a page longer\n"
                 "than %.1f m (%d dots) stops there with a message, and the exit status is 1.\n",
                 kMaxLineMarkerCells, kMaxPageDots * 0.0254 / 203, kMaxPageDots);
#ifndef RECEIPT_VIEW_TEXT_ONLY
    std::fprintf(to,
                 "The image's glyphs come from the Terminus font (package fonts-terminus-otb),\n"
                 "  %s,\n"
                 "and, for what it lacks, from Unifont (package xfonts-unifont),\n"
                 "  %s;\n"
                 "the environment variables RECEIPT_VIEW_FONT and RECEIPT_VIEW_FALLBACK_FONT name\n"
                 "other font files.\n",
                 kGlyphFontPath, kFallbackGlyphFontPath);
#endif
}

#ifdef _WIN32
// UTF-8 text as UTF-16, for the calls of Windows that take file names.
std::wstring Wide(const std::string& text) {
    int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(length > 0 ? length : 1, L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(wide.size() - 1);
    return wide;
}
#endif

// The command line's arguments in UTF-8: as given elsewhere, and converted from the wide
// command line on Windows, whose narrow arguments are in the ANSI code page.
std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
#ifdef _WIN32
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    args.clear();
    for (int a = 0; a < count; ++a) {
        int length = WideCharToMultiByte(CP_UTF8, 0, wide[a], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(length > 0 ? length : 1, '\0');
        if (length > 0) WideCharToMultiByte(CP_UTF8, 0, wide[a], -1, &arg[0], length, nullptr, nullptr);
        arg.resize(arg.size() - 1);
        args.push_back(arg);
    }
    LocalFree(wide);
#endif
    return args;
}

// The most a job file may hold: the most the virtual printer takes in one request, and the most
// an image is drawn from. A larger input is refused before it is read whole.
const size_t kMaxJobBytes = 1 << 20;

// Whether a character may reorder or hide the text around it on a terminal: the format
// characters (bidirectional embeddings, overrides and isolates, zero widths, the byte-order
// mark, invisible operators, tags) and the line and paragraph separators.
bool IsFormatCharacter(char32_t c) {
    return c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x890 ||
           c == 0x891 || c == 0x8E2 || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0x110BD ||
           c == 0x110CD || (c >= 0x13430 && c <= 0x1343F) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
           (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F);
}

// The length of the well-formed UTF-8 sequence at text[i] (no overlong form, surrogate or code
// past U+10FFFF) with its character in c; 0 when the bytes there are not one.
size_t Utf8Sequence(const std::string& text, size_t i, char32_t& c) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
    size_t left = text.size() - i;
    size_t length = p[0] >= 0xC2 && p[0] <= 0xDF   ? 2
                    : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
                    : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4
                                                   : 0;
    if (length == 0 || left < length) return 0;
    c = p[0] & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (p[k] & 0x3F);
    }
    char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

// A name or other text from the command line or a file system as it may go to a terminal:
// printable ASCII and well-formed UTF-8 as they are; control bytes, backslashes, bytes that are
// not UTF-8, C1 controls and format characters as \xNN, byte by byte.
std::string Shown(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t c = 0;
        size_t length = b >= 0x20 && b < 0x7F && b != '\\' ? 1 : b >= 0x80 ? Utf8Sequence(text, i, c) : 0;
        if (length > 1 && (c < 0xA0 || IsFormatCharacter(c))) length = 0;
        if (length == 0) {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

// Reads a whole file (or standard input for "-") of at most kMaxJobBytes: a regular file's size
// is looked at before it is read, any other input is counted as it comes. False with errno set
// when it cannot be read; false with tooLarge set (and errno EFBIG) when it holds more.
bool ReadJob(const std::string& path, std::vector<uint8_t>& job, bool& tooLarge) {
    tooLarge = false;
#ifdef _WIN32
    FILE* in = path == "-" ? stdin : _wfopen(Wide(path).c_str(), L"rb");
    if (in == stdin) _setmode(_fileno(stdin), _O_BINARY);
    struct _stat64 st;
    bool sized = in && _fstat64(_fileno(in), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
#else
    FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    struct stat st;
    bool sized = in && fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode);
#endif
    if (!in) return false;
    if (sized && static_cast<unsigned long long>(st.st_size) > kMaxJobBytes) tooLarge = true;
    uint8_t chunk[4096];
    size_t got;
    while (!tooLarge && (got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        if (job.size() + got > kMaxJobBytes) {
            tooLarge = true;
        } else {
            job.insert(job.end(), chunk, chunk + got);
        }
    }
    bool ok = !tooLarge && !std::ferror(in);
    int error = tooLarge ? EFBIG : errno;
    if (in != stdin) std::fclose(in);
    errno = error;
    if (!ok && errno == 0) errno = EIO;
    return ok;
}

// Splits "pc437,wpc1252" into tables; false (after a message) on an unknown name.
bool ParseTables(const std::string& list, std::vector<const CodeTable*>& tables) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const CodeTable* table = FindCodeTable(name);
        if (!table) {
            std::fprintf(stderr, "receipt-view: unknown code table '%s'; --list lists them\n", Shown(name).c_str());
            return false;
        }
        tables.push_back(table);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

#ifndef RECEIPT_VIEW_TEXT_ONLY
// The image file of the f-th of count jobs: out itself for one job, else out with "-N" before
// its extension.
std::string ImagePath(const std::string& out, size_t f, size_t count) {
    if (count == 1) return out;
    size_t slash = out.rfind('/');
    size_t dot = out.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) dot = out.size();
    return out.substr(0, dot) + "-" + std::to_string(f + 1) + out.substr(dot);
}

// The value of an environment variable, or fallback when it is unset or empty.
std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}
#endif

// Says that family has no number for table, with the numbers the families give it; returns 1.
int RefuseMissingNumber(const CodeTable& table, const TableFamily& family) {
    std::fprintf(stderr, "receipt-view: the %s family has no number for %s; its numbers:\n%s", family.name,
                 CodeTableName(table).c_str(), FamilyNumbersText(table, "  ", 80).c_str());
    return 1;
}

// --sample: writes the sample page of table in family to out ("" or "-" for standard
// output). Exit 0, or 1 (after a message) when it cannot be written or the family lacks table.
int WriteSample(const CodeTable& table, const TableFamily& family, const std::string& out) {
    std::vector<uint8_t> page = SamplePage(table, family);
    if (page.empty()) {
        return RefuseMissingNumber(table, family);
    }
    bool toStdout = out.empty() || out == "-";
#ifdef _WIN32
    if (toStdout) _setmode(_fileno(stdout), _O_BINARY);
#endif
    FILE* file = toStdout ? stdout : std::fopen(out.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "receipt-view: cannot write %s: %s\n", Shown(out).c_str(), std::strerror(errno));
        return 1;
    }
    bool ok = std::fwrite(page.data(), 1, page.size(), file) == page.size();
    ok = (toStdout ? std::fflush(file) : std::fclose(file)) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "receipt-view: cannot write %s: %s\n", toStdout ? "the page" : Shown(out).c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (!toStdout)
        std::printf("receipt-view: wrote the sample page of %s (%zu bytes) in %s\n", CodeTableName(table).c_str(),
                    page.size(), out.c_str());
    return 0;
}

#ifdef _WIN32
// The spooler's title of the document --print-sample sends.
const char kSampleDocument[] = "receipt-view sample";

// The reason the printer layer's last call failed, as " (Windows error N)"; empty for none.
std::string ErrorSuffix(DWORD error) {
    return error ? " (Windows error " + std::to_string(error) + ")" : std::string();
}

// --print-sample: sends the sample page of table in family to the default printer as one raw
// document through the printer layer. Exit 0 after a line naming the printer and the bytes it
// took, or 1 after a line saying why nothing (or not all of it) was printed.
int PrintSample(const CodeTable& table, const TableFamily& family) {
    std::vector<uint8_t> page = SamplePage(table, family);
    if (page.empty()) {
        return RefuseMissingNumber(table, family);
    }
    Mem_Create();
    Print_Init();
    HDC dc = Print_OpenDefaultPrinter();
    DWORD error = dc ? 0 : GetLastError();
    std::string printer = printerState.printerName ? printerState.printerName : "";
    if (!dc) {
        Print_ReleaseAll();
        Mem_Destroy();
        if (printer.empty())
            std::fprintf(stderr, "receipt-view: no default printer is set; nothing was printed\n");
        else
            std::fprintf(stderr, "receipt-view: cannot open the default printer '%s'%s; nothing was printed\n",
                         Shown(printer).c_str(), ErrorSuffix(error).c_str());
        return 1;
    }
    DWORD job = Print_StartRawDocument(kSampleDocument);
    error = job ? 0 : GetLastError();
    DWORD written = job ? Print_WriteRaw(page.data(), static_cast<int32_t>(page.size())) : 0;
    if (job && written != page.size()) error = GetLastError();
    int ended = Print_EndRawDocument();  // also releases the printer
    if (job && written == page.size() && !ended) error = GetLastError();
    Mem_Destroy();
    if (!job) {
        std::fprintf(stderr, "receipt-view: the printer '%s' did not start a raw document%s; nothing was printed\n",
                     Shown(printer).c_str(), ErrorSuffix(error).c_str());
        return 1;
    }
    if (written != page.size() || !ended) {
        std::fprintf(stderr, "receipt-view: the printer '%s' took %lu of the %zu bytes of the sample page%s%s\n",
                     Shown(printer).c_str(), static_cast<unsigned long>(written), page.size(),
                     ended ? "" : " and did not end the document", ErrorSuffix(error).c_str());
        return 1;
    }
    std::printf("receipt-view: sent the sample page of %s (%s family, %zu bytes) to the printer '%s'\n",
                CodeTableName(table).c_str(), family.name, page.size(), Shown(printer).c_str());
    return 0;
}
#endif

// True when standard output is a terminal: the text then shows bold, underline and reverse.
bool StdoutIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(STDOUT_FILENO) != 0;
#endif
}

// The width of the terminal standard output goes to, from COLUMNS or the terminal itself;
// 80 when neither says.
int TerminalColumns() {
    const char* columns = std::getenv("COLUMNS");
    if (columns && std::atoi(columns) > 0) return std::atoi(columns);
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    struct winsize size;
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return 80;
}

// The widest line of text, in terminal cells.
int WidestLine(const std::string& text) {
    int widest = 0, cells = 0;
    for (unsigned char c : text) {
        if (c == '\n') {
            widest = std::max(widest, cells);
            cells = 0;
        } else if ((c & 0xC0) != 0x80) {
            ++cells;
        }
    }
    return std::max(widest, cells);
}

#ifndef RECEIPT_VIEW_TEXT_ONLY
// The chart file of table of count: out/NAME.png when out ends in '/', else out itself for one
// table, and out with "-NAME" before its extension for several; a '/' of NAME becomes '-'.
std::string ChartPath(const std::string& out, const CodeTable& table, size_t count) {
    std::string name = CodeTableName(table);
    std::replace(name.begin(), name.end(), '/', '-');  // epson/katakana: epson-katakana.png
    if (out.back() == '/') return out + name + ".png";
    if (count == 1) return out;
    size_t slash = out.rfind('/');
    size_t dot = out.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) dot = out.size();
    return out.substr(0, dot) + "-" + name + out.substr(dot);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);  // the text is UTF-8
    SetConsoleCP(CP_UTF8);
#endif
    std::vector<std::string> args = Arguments(argc, argv);
    argc = static_cast<int>(args.size());
    std::vector<const CodeTable*> tables;
    int columns = kDefaultColumns;
    bool columnsGiven = false;
    std::string png;    // the image to write instead of the text; empty for the text
    std::string chart;  // the chart to draw; empty for none
    bool list = false;
    bool commands = false;                // --commands: print the command table
    bool longList = false;                // --list --long
    bool families = false;                // --families
    const TableFamily* family = nullptr;  // --family; null for the common numbering
    const CodeTable* sample = nullptr;    // --sample's or --print-sample's table; null for none
    bool printSample = false;             // --print-sample: send the page to the default printer
    std::string output;                   // -o: where --sample writes; "" for stdout
    bool outputGiven = false;
    bool identify = false;
    std::string readings;  // the readings --identify was given; empty to ask
    std::vector<std::string> files;
    bool optionsEnded = false;

    for (int a = 1; a < argc; ++a) {
        std::string arg = args[a];
        std::string value;
        bool hasInlineValue = false;
        if (!optionsEnded && arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            hasInlineValue = true;
        }
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            files.push_back(args[a]);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("receipt-view (printertest) %s\n", PRINTERTEST_VERSION);
            return 0;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--commands") {
            commands = true;
        } else if (arg == "--key") {
            std::fputs(KeyText().c_str(), stdout);
            return 0;
        } else if (arg == "--long") {
            longList = true;
        } else if (arg == "--families") {
            families = true;
        } else if (arg == "--identify") {
            identify = true;
            if (hasInlineValue) {
                readings = value;
                if (readings.empty()) {
                    std::fprintf(stderr, "receipt-view: --identify= needs readings such as 213=€\n");
                    return 2;
                }
            } else if (a + 1 < argc && !args[a + 1].empty() && args[a + 1][0] != '-') {
                readings = args[++a];
            }
        } else if (arg == "--table" || arg == "--tables" || arg == "--columns" || arg == "--png" || arg == "--chart" ||
                   arg == "--family" || arg == "--sample" || arg == "-o" || arg == "--output"
#ifdef _WIN32
                   || arg == "--print-sample"
#endif
        ) {
            if (!hasInlineValue) {
                if (a + 1 >= argc) {
                    std::fprintf(stderr, "receipt-view: %s needs a value\n", Shown(arg).c_str());
                    Usage(stderr);
                    return 2;
                }
                value = args[++a];
            }
            if (arg == "--family") {
                family = Family_Find(value);
                if (!family) {
                    std::fprintf(stderr, "receipt-view: unknown printer family '%s'; --families lists them\n",
                                 value.c_str());
                    return 2;
                }
                Family_SetSelection(family);
            } else if (arg == "--sample" || arg == "--print-sample") {
                if (sample && printSample != (arg == "--print-sample")) {
                    std::fprintf(stderr,
                                 "receipt-view: --sample writes the page, --print-sample prints it: one of them\n");
                    return 2;
                }
                printSample = arg == "--print-sample";
                sample = FindCodeTable(value);
                if (!sample) {
                    std::fprintf(stderr, "receipt-view: unknown code table '%s'; --list lists them\n", value.c_str());
                    return 2;
                }
            } else if (arg == "-o" || arg == "--output") {
                if (value.empty()) {
                    std::fprintf(stderr, "receipt-view: %s needs a file name\n", arg.c_str());
                    return 2;
                }
                output = value;
                outputGiven = true;
            } else if (arg == "--columns") {
                char* end = nullptr;
                long n = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || n < 1 || n > 1000) {
                    std::fprintf(stderr, "receipt-view: --columns wants a number from 1 to 1000, not '%s'\n",
                                 Shown(value).c_str());
                    return 2;
                }
                columns = static_cast<int>(n);
                columnsGiven = true;
            } else if (arg == "--png" || arg == "--chart") {
#ifdef RECEIPT_VIEW_TEXT_ONLY
                std::fprintf(stderr, "receipt-view: this build draws no images (%s); it shows the text\n",
                             Shown(arg).c_str());
                return 2;
#endif
                if (value.empty()) {
                    std::fprintf(stderr, "receipt-view: %s needs a file name\n", Shown(arg).c_str());
                    return 2;
                }
                (arg == "--png" ? png : chart) = value;
            } else if (!ParseTables(value, tables)) {
                return 2;
            }
        } else {
            std::fprintf(stderr, "receipt-view: unknown option '%s'\n", Shown(arg).c_str());
            Usage(stderr);
            return 2;
        }
    }
    int modes = (list ? 1 : 0) + (commands ? 1 : 0) + (identify ? 1 : 0) + (!chart.empty() ? 1 : 0) +
                (!png.empty() ? 1 : 0) + (families ? 1 : 0) + (sample ? 1 : 0);
    if (modes > 1) {
        std::fprintf(stderr,
                     "receipt-view: one at a time: --list, --commands, --families, --sample,\n"
                     "  --identify, --chart, --png\n");
        return 2;
    }
    if ((list || commands || families || sample || identify || !chart.empty()) && !files.empty()) {
        std::fprintf(stderr,
                     "receipt-view: --list, --commands, --families, --sample, --identify and --chart\n"
                     "  read no job file ('%s')\n",
                     Shown(files[0]).c_str());
        return 2;
    }
    if (longList && !list) {
        std::fprintf(stderr, "receipt-view: --long goes with --list\n");
        return 2;
    }
    if (outputGiven && (!sample || printSample)) {
        std::fprintf(stderr, "receipt-view: -o names the file of --sample\n");
        return 2;
    }
    if (list) {
        std::fputs(TableListText(family ? *family : *Family_Common(), longList).c_str(), stdout);
        return 0;
    }
    if (commands) {
        std::fputs(EscPos_CommandList().c_str(), stdout);
        return 0;
    }
    if (families) {
        std::fputs(FamiliesText().c_str(), stdout);
        return 0;
    }
#ifdef _WIN32
    if (sample && printSample) return PrintSample(*sample, family ? *family : *Family_Common());
#endif
    if (sample) return WriteSample(*sample, family ? *family : *Family_Common(), output);
    if (identify)
        return readings.empty() ? IdentifyDialogue(stdin, stdout, family)
                                : IdentifyFromReadings(readings, family, stdout, stderr);
    if (files.empty() && chart.empty()) {
        Usage(stderr);
        return 2;
    }

#ifndef RECEIPT_VIEW_TEXT_ONLY
    GlyphFonts* fonts = nullptr;
    if (!png.empty() || !chart.empty()) {
        if (!png.empty() && columnsGiven && columns != kFontAColumns) {
            std::fprintf(
                stderr,
                "receipt-view: --columns is for the text; the image is always %d characters of font A on 80 mm paper\n",
                kFontAColumns);
            return 2;
        }
        if (!png.empty() && tables.size() > static_cast<size_t>(kMaxImageTables)) {
            std::fprintf(stderr, "receipt-view: an image holds at most %d code tables side by side\n", kMaxImageTables);
            return 2;
        }
        std::string error, warning;
        fonts = OpenGlyphFonts(FromEnvironment("RECEIPT_VIEW_FONT", kGlyphFontPath),
                               FromEnvironment("RECEIPT_VIEW_FALLBACK_FONT", kFallbackGlyphFontPath), error, warning);
        if (!fonts) {
            std::fprintf(stderr, "receipt-view: %s\n", Shown(error).c_str());
            return 1;
        }
        if (!warning.empty()) std::fprintf(stderr, "receipt-view: %s\n", Shown(warning).c_str());
    }
    if (!chart.empty() && fonts) {
        // A folder named with a final '/' is made when it is missing (not its parents).
        if (chart.back() == '/' && mkdir(chart.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "receipt-view: cannot make the folder %s for the charts: %s\n", Shown(chart).c_str(),
                         std::strerror(errno));
            CloseGlyphFonts(fonts);
            return 1;
        }
        if (tables.empty())
            for (int t = 0; t < kCodeTableCount; ++t) tables.push_back(&kCodeTables[t]);
        int status = 0;
        for (const CodeTable* table : tables) {
            std::string path = ChartPath(chart, *table, tables.size());
            std::string error;
            if (WriteCodeChartFile(path, *table, *fonts, error)) {
                std::printf("receipt-view: drew the chart of %s in %s\n", CodeTableName(*table).c_str(),
                            Shown(path).c_str());
            } else {
                std::fprintf(stderr, "receipt-view: no chart of %s: %s\n", CodeTableName(*table).c_str(),
                             Shown(error).c_str());
                status = 1;
            }
        }
        CloseGlyphFonts(fonts);
        return status;
    }
#else
    (void)columnsGiven;
#endif
    if (tables.empty()) tables.push_back(FindCodeTable("cp437"));

    int status = 0;
    bool warnedWidth = false;
    for (size_t f = 0; f < files.size(); ++f) {
        std::vector<uint8_t> job;
        const std::string name = Shown(files[f]);
        bool tooLarge = false;
        if (!ReadJob(files[f], job, tooLarge)) {
            if (tooLarge) {
                std::fprintf(stderr, "receipt-view: %s holds more than %zu bytes, more than a job may; not shown\n",
                             name.c_str(), kMaxJobBytes);
            } else {
                std::fprintf(stderr, "receipt-view: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
            }
            status = 1;
            continue;
        }
#ifndef RECEIPT_VIEW_TEXT_ONLY
        if (fonts) {
            std::string path = ImagePath(png, f, files.size());
            ReceiptImageLayout layout;
            std::string error;
            if (WriteReceiptImageFile(path, job, tables, *fonts, layout, error)) {
                std::printf("receipt-view: drew %s in %s (%dx%d dots)%s\n", name.c_str(), Shown(path).c_str(),
                            layout.width, layout.height, job.empty() ? ": an empty job, blank paper" : "");
            } else {
                std::fprintf(stderr, "receipt-view: no image of %s: %s\n", name.c_str(), Shown(error).c_str());
                status = 1;
            }
            continue;
        }
#endif
        if (files.size() > 1) std::printf("%s%s (%zu bytes)\n", f > 0 ? "\n" : "", name.c_str(), job.size());
        std::string shortened;
        std::string text = FormatReceipts(job, tables, columns, &shortened, StdoutIsTerminal());
        std::fputs(text.c_str(), stdout);
        if (job.empty()) std::printf("(an empty job: 0 bytes, nothing printed)\n");
        int width = TerminalColumns();
        if (tables.size() > 1 && !warnedWidth && WidestLine(text) > width) {
            std::fflush(stdout);
            std::fprintf(
                stderr,
                "receipt-view: the %zu tables side by side take %d columns, more than the %d of the terminal,\n"
                "so their lines wrap; show fewer tables at a time\n",
                tables.size(), WidestLine(text), width);
            warnedWidth = true;
        }
        if (!shortened.empty()) {
            std::fflush(stdout);  // the message comes after the text it concerns
            std::fprintf(stderr, "receipt-view: %s: %s\n", name.c_str(), shortened.c_str());
            status = 1;
        }
    }
#ifndef RECEIPT_VIEW_TEXT_ONLY
    CloseGlyphFonts(fonts);
#endif
    std::fflush(stdout);
    return status;
}
