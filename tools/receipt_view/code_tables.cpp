// Finding the printer's character code tables by name or alias. The tables themselves are
// generated from the pinned code-page data (generate_tables.js), never typed by hand.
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
    for (int t = 0; t < kCodeTableCount; ++t)
        if (wanted == CodeTableName(kCodeTables[t])) return &kCodeTables[t];
    // An alias is looked for only once no table has the name, and in the order of the
    // tables: "katakana" is epson/katakana, "cp1252" windows1252.
    for (int t = 0; t < kCodeTableCount; ++t) {
        std::string aliases = kCodeTables[t].aliases;
        for (size_t at = 0; at <= aliases.size();) {
            size_t end = aliases.find(',', at);
            if (end == std::string::npos) end = aliases.size();
            if (end > at && wanted == aliases.substr(at, end - at)) return &kCodeTables[t];
            at = end + 1;
        }
    }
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
