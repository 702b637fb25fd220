// receipt-view: shows captured receipt printer jobs in the terminal as an 80 mm receipt
// printer would print them, under one or more character code tables side by side.
#include "receipt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int kDefaultColumns = 48;  // font A on 80 mm paper

void Usage(FILE* to) {
    std::fprintf(to,
                 "usage: receipt-view [--table NAME[,NAME...]] [--columns N] FILE...\n"
                 "       receipt-view --version\n"
                 "Shows each FILE (the raw bytes of a printer job; - for standard input) as an\n"
                 "80 mm receipt printer prints it, in UTF-8.\n"
                 "  --table LIST   the printer's code table; several, comma separated, are shown\n"
                 "                 side by side (default pc437). Known: %s\n"
                 "  --columns N    characters per line (default %d, font A on 80 mm paper)\n"
                 "Commands and bytes the viewer does not interpret are shown as markers such as\n"
                 "[ESC x] or ⟨1B⟩, never left out.\n",
                 CodeTableNames().c_str(), kDefaultColumns);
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<const CodeTable*> tables;
    int columns = kDefaultColumns;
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
        } else if (arg == "--table" || arg == "--tables" || arg == "--columns") {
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

    int status = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        std::vector<uint8_t> job;
        if (!ReadJob(files[f], job)) {
            std::fprintf(stderr, "receipt-view: cannot read %s: %s\n", files[f].c_str(), std::strerror(errno));
            status = 1;
            continue;
        }
        if (files.size() > 1) std::printf("%s%s (%zu bytes)\n", f > 0 ? "\n" : "", files[f].c_str(), job.size());
        std::fputs(FormatReceipts(job, tables, columns).c_str(), stdout);
    }
    std::fflush(stdout);
    return status;
}
