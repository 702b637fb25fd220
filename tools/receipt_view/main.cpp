// receipt-view: shows captured receipt printer jobs in the terminal as an 80 mm receipt
// printer would print them, under one or more character code tables side by side, or draws
// them as PNG images of the paper.
#include "glyphs.h"
#include "receipt.h"
#include "receipt_image.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int kDefaultColumns = kFontAColumns;

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: receipt-view [--table NAME[,NAME...]] [--columns N] FILE...\n"
                 "       receipt-view [--table NAME[,NAME...]] --png OUT.png FILE...\n"
                 "       receipt-view --version\n"
                 "Shows each FILE (the raw bytes of a printer job; - for standard input) as an\n"
                 "80 mm receipt printer prints it, in UTF-8.\n"
                 "  --table LIST   the printer's code table; several, comma separated, are shown\n"
                 "                 side by side (default pc437). Known: %s\n"
                 "  --columns N    characters per line of the text (default %d, font A on 80 mm paper)\n"
                 "  --png OUT.png  instead of the text, draw the paper as the printer prints it,\n"
                 "                 as a PNG image: 203 dpi, 80 mm wide with a 576-dot print line,\n"
                 "                 font A in 12x24-dot cells on 30-dot lines. Each table is a\n"
                 "                 strip labelled with its name, up to %d side by side. One image\n"
                 "                 per FILE: OUT.png for one, OUT-1.png, OUT-2.png, ... for several.\n"
                 "                 A cut is a gap across the paper, a partial cut a dashed line.\n"
                 "                 What the printer would not print is red: a caret under the line\n"
                 "                 where a marker's command came, with the markers' text right of\n"
                 "                 the paper; the hex value of a code the table has no character\n"
                 "                 for; the text of a line that ESC @ cleared. A character that no\n"
                 "                 font has is a box. Pages longer than %d dots (%.1f m) and jobs\n"
                 "                 over %zu bytes are refused with a message.\n"
                 "Commands and bytes the viewer does not interpret are shown as markers such as\n"
                 "[ESC x] or ⟨1B⟩, never left out; past %d cells of them a line counts the rest\n"
                 "in one marker, [… N more markers]. The text of a page longer than %.1f m\n"
                 "(%d dots) stops there with a message, and the exit status is 1.\n"
                 "The image's glyphs come from the Terminus font (package fonts-terminus-otb),\n"
                 "  %s,\n"
                 "and, for what it lacks, from Unifont (package xfonts-unifont),\n"
                 "  %s;\n"
                 "the environment variables RECEIPT_VIEW_FONT and RECEIPT_VIEW_FALLBACK_FONT name\n"
                 "other font files.\n",
                 CodeTableNames().c_str(), kDefaultColumns, kMaxImageTables, kMaxImageDots,
                 kMaxImageDots * 0.0254 / 203, kMaxImageJobBytes, kMaxLineMarkerCells,
                 kMaxPageDots * 0.0254 / 203, kMaxPageDots, kGlyphFontPath, kFallbackGlyphFontPath);
}

// Reads a whole file (or standard input for "-"); false with errno set when it cannot.
bool ReadJob(const std::string& path, std::vector<uint8_t>& job) {
    FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!in) return false;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) job.insert(job.end(), chunk, chunk + got);
    bool ok = !std::ferror(in);
    int error = errno;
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
            std::fprintf(stderr, "receipt-view: unknown code table '%s' (known: %s)\n", name.c_str(),
                         CodeTableNames().c_str());
            return false;
        }
        tables.push_back(table);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// The image file of the f-th of count jobs: out itself for one job, else out with "-N" before
// its extension.
std::string ImagePath(const std::string& out, size_t f, size_t count) {
    if (count == 1) return out;
    size_t slash = out.rfind('/');
    size_t dot = out.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        dot = out.size();
    return out.substr(0, dot) + "-" + std::to_string(f + 1) + out.substr(dot);
}

// The value of an environment variable, or fallback when it is unset or empty.
std::string FromEnvironment(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const CodeTable*> tables;
    int columns = kDefaultColumns;
    bool columnsGiven = false;
    std::string png;  // the image to write instead of the text; empty for the text
    std::vector<std::string> files;
    bool optionsEnded = false;

    for (int a = 1; a < argc; ++a) {
        std::string arg = argv[a];
        std::string value;
        bool hasInlineValue = false;
        if (!optionsEnded && arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            hasInlineValue = true;
        }
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            files.push_back(argv[a]);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("receipt-view (printertest) %s\n", PRINTERTEST_VERSION);
            return 0;
        } else if (arg == "--table" || arg == "--tables" || arg == "--columns" || arg == "--png") {
            if (!hasInlineValue) {
                if (a + 1 >= argc) {
                    std::fprintf(stderr, "receipt-view: %s needs a value\n", arg.c_str());
                    Usage(stderr);
                    return 2;
                }
                value = argv[++a];
            }
            if (arg == "--columns") {
                char* end = nullptr;
                long n = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || n < 1 || n > 1000) {
                    std::fprintf(stderr, "receipt-view: --columns wants a number from 1 to 1000, not '%s'\n",
                                 value.c_str());
                    return 2;
                }
                columns = static_cast<int>(n);
                columnsGiven = true;
            } else if (arg == "--png") {
                if (value.empty()) {
                    std::fprintf(stderr, "receipt-view: --png needs a file name\n");
                    return 2;
                }
                png = value;
            } else if (!ParseTables(value, tables)) {
                return 2;
            }
        } else {
            std::fprintf(stderr, "receipt-view: unknown option '%s'\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (files.empty()) {
        Usage(stderr);
        return 2;
    }
    if (tables.empty()) tables.push_back(FindCodeTable("pc437"));

    GlyphFonts* fonts = nullptr;
    if (!png.empty()) {
        if (columnsGiven && columns != kFontAColumns) {
            std::fprintf(stderr, "receipt-view: --columns is for the text; the image is always %d characters of font A on 80 mm paper\n",
                         kFontAColumns);
            return 2;
        }
        if (tables.size() > static_cast<size_t>(kMaxImageTables)) {
            std::fprintf(stderr, "receipt-view: an image holds at most %d code tables side by side\n", kMaxImageTables);
            return 2;
        }
        std::string error, warning;
        fonts = OpenGlyphFonts(FromEnvironment("RECEIPT_VIEW_FONT", kGlyphFontPath),
                               FromEnvironment("RECEIPT_VIEW_FALLBACK_FONT", kFallbackGlyphFontPath), error, warning);
        if (!fonts) {
            std::fprintf(stderr, "receipt-view: %s\n", error.c_str());
            return 1;
        }
        if (!warning.empty()) std::fprintf(stderr, "receipt-view: %s\n", warning.c_str());
    }

    int status = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        std::vector<uint8_t> job;
        if (!ReadJob(files[f], job)) {
            std::fprintf(stderr, "receipt-view: cannot read %s: %s\n", files[f].c_str(), std::strerror(errno));
            status = 1;
            continue;
        }
        if (fonts) {
            std::string path = ImagePath(png, f, files.size());
            ReceiptImageLayout layout;
            std::string error;
            if (WriteReceiptImageFile(path, job, tables, *fonts, layout, error)) {
                std::printf("receipt-view: drew %s in %s (%dx%d dots)\n", files[f].c_str(), path.c_str(),
                            layout.width, layout.height);
            } else {
                std::fprintf(stderr, "receipt-view: no image of %s: %s\n", files[f].c_str(), error.c_str());
                status = 1;
            }
            continue;
        }
        if (files.size() > 1) std::printf("%s%s (%zu bytes)\n", f > 0 ? "\n" : "", files[f].c_str(), job.size());
        std::string shortened;
        std::fputs(FormatReceipts(job, tables, columns, &shortened).c_str(), stdout);
        if (!shortened.empty()) {
            std::fflush(stdout);  // the message comes after the text it concerns
            std::fprintf(stderr, "receipt-view: %s: %s\n", files[f].c_str(), shortened.c_str());
            status = 1;
        }
    }
    CloseGlyphFonts(fonts);
    std::fflush(stdout);
    return status;
}
