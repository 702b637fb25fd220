// Finding the printer's character code tables by name or ESC t number. The tables themselves
// are made at build time from a codec library (code_tables.cmake), never typed by hand.
#include "receipt.h"

#include <cctype>
#include <cstring>

namespace {

// The label in lower case: "pc437", "iso8859-7".
std::string Lower(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string CodeTableName(const CodeTable& table) { return Lower(table.name); }

const CodeTable* FindCodeTable(const std::string& name) {
    std::string wanted = Lower(name);
    if (wanted.empty()) return nullptr;
    for (int t = 0; t < kCodeTableCount; ++t) {
        const CodeTable& table = kCodeTables[t];
        std::string own = CodeTableName(table);  // "pc437", "wpc1252", "iso8859-7", "katakana"
        if (wanted == own || wanted == Lower(table.codec)) return &table;
        size_t digitsAt = own.find_first_of("0123456789");
        if (digitsAt == std::string::npos) continue;
        std::string digits = own.substr(digitsAt);  // "437", "1252", "8859-7"
        if (own.rfind("iso", 0) == 0) {
            if (wanted == "iso-" + digits || wanted == "iso" + digits) return &table;
            continue;
        }
        if (wanted == digits || wanted == "cp" + digits || wanted == "ibm" + digits || wanted == "windows-" + digits)
            return &table;
    }
    return nullptr;
}

const CodeTable* CodeTableBySelector(int n) {
    for (int t = 0; t < kCodeTableCount; ++t)
        if (kCodeTables[t].selector == n) return &kCodeTables[t];
    return nullptr;
}

std::string CodeTableNames() {
    std::string names;
    for (int t = 0; t < kCodeTableCount; ++t) {
        if (!names.empty()) names += ", ";
        names += CodeTableName(kCodeTables[t]);
    }
    return names;
}
