// The texts of --list, --families and the sample page of --sample.
#include "tables_text.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// Characters a sample line holds: font A on 80 mm paper.
const int kSampleColumns = kFontAColumns;

// The most distinguishing codes a sample page shows.
const size_t kMaxSampleCodes = 24;

// The command that selects n in family, as the operator types it: "ESC t 16", "ESC GS t 32".
std::string SelectionText(const TableFamily& family, int n) {
    return std::string(family.lineMode ? "ESC GS t " : "ESC t ") + std::to_string(n);
}

// The number of terminal cells UTF-8 text takes (every character one).
int Cells(const std::string& text) {
    int cells = 0;
    for (unsigned char c : text) cells += (c & 0xC0) != 0x80;
    return cells;
}

// Appends words to out as lines of at most width cells after indent, each ending in '\n'.
void AppendWrapped(std::string& out, const std::vector<std::string>& words, const std::string& indent, int width) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty() && Cells(indent) + Cells(line) + 1 + Cells(word) > width) {
            out += indent + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += indent + line + "\n";
}

std::string Utf8(char32_t c) {
    std::string text;
    AppendUtf8(text, c);
    return text;
}

// What the viewer shows for code under table: the soft hyphen as the hyphen printers print.
std::string OnPaper(const CodeTable& table, uint8_t code) {
    char32_t c = PrintedCharacter(table, 0, code);
    return c == 0x00AD ? std::string("-") : Utf8(c);
}

// The code points of the well-formed UTF-8 text[from, to).
std::u32string Decode(const std::string& text, size_t from, size_t to) {
    std::u32string out;
    for (size_t i = from; i < to;) {
        unsigned char b = text[i];
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < to; ++k) c = (c << 6) | (text[i + k] & 0x3F);
        out += c;
        i += extra + 1;
    }
    return out;
}

// The code that prints c under table (from 0x20 up), preferring the upper half where a
// character is in both; -1 when the table has none.
int CodeOf(const CodeTable& table, char32_t c) {
    for (int code = 0xFF; code >= 0x20; --code)
        if (code != 0x7F && table.chars[code - 0x20] == c) return code;
    return -1;
}

// Whether c is a currency sign.
bool IsCurrency(char32_t c) {
    return c == U'$' || (c >= 0xA2 && c <= 0xA5) || c == 0x058F || c == 0x060B || c == 0x0E3F || c == 0x17DB ||
           (c >= 0x20A0 && c <= 0x20CF) || c == 0xFDFC;
}

// The other tables nearest to table: those differing from it at the fewest codes of the upper
// half, at most three, the ones that print the page alike left out.
std::vector<const CodeTable*> NearestTables(const CodeTable& table) {
    std::vector<std::pair<int, const CodeTable*>> byDistance;
    for (int t = 0; t < kCodeTableCount; ++t) {
        const CodeTable& other = kCodeTables[t];
        if (&other == &table) continue;
        int distance = 0;
        for (int code = 0x80; code <= 0xFF; ++code) distance += other.chars[code - 0x20] != table.chars[code - 0x20];
        if (distance > 0) byDistance.push_back({distance, &other});
    }
    std::stable_sort(byDistance.begin(), byDistance.end(),
                     [](const std::pair<int, const CodeTable*>& a, const std::pair<int, const CodeTable*>& b) {
                         return a.first < b.first;
                     });
    std::vector<const CodeTable*> nearest;
    for (size_t k = 0; k < byDistance.size() && k < 3; ++k) nearest.push_back(byDistance[k].second);
    return nearest;
}

// The codes where table prints another character than the nearest tables, those that tell it
// from the nearest first, at most kMaxSampleCodes; only codes where table prints a character.
std::vector<int> TellingCodes(const CodeTable& table, const std::vector<const CodeTable*>& nearest) {
    std::vector<int> codes;
    for (const CodeTable* other : nearest)
        for (int code = 0x80; code <= 0xFF && codes.size() < kMaxSampleCodes; ++code) {
            char32_t own = table.chars[code - 0x20];
            if (own == 0 || own == 0x00A0 || own == 0x00AD || other->chars[code - 0x20] == own) continue;
            if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
        }
    return codes;
}

// One sample line: its bytes and what the table prints for them.
struct SampleLine {
    std::string bytes;  // as sent to the printer
    std::string text;   // as printed, UTF-8
};

// The lines of the sample page, each at most kSampleColumns characters.
std::vector<SampleLine> BuildSample(const CodeTable& table, const TableFamily& family, int n) {
    std::vector<SampleLine> lines;
    // Characters of the table: each encoded where it has them, '?' where it has not.
    auto encoded = [&](const std::u32string& text) {
        SampleLine line;
        for (char32_t c : text) {
            int code = c < 0x7F && c >= 0x20 && PrintedCharacter(table, 0, static_cast<uint8_t>(c)) == c
                           ? static_cast<int>(c)
                           : CodeOf(table, c);
            if (code < 0) code = '?';
            line.bytes += static_cast<char>(code);
            line.text += OnPaper(table, static_cast<uint8_t>(code));
        }
        lines.push_back(line);
    };
    auto ascii = [&](const std::string& text) { encoded(Decode(text, 0, text.size())); };

    ascii(std::string(CodeTableName(table)) + "  " + SelectionText(family, n) + "  (" + family.name + ")");
    ascii(std::string(table.description).substr(0, kSampleColumns));

    // The data's sentences, decoded from UTF-8 and wrapped at spaces.
    std::string samples = table.samples;
    for (size_t at = 0; at < samples.size();) {
        size_t end = samples.find('\n', at);
        if (end == std::string::npos) end = samples.size();
        std::u32string sentence = Decode(samples, at, end);
        while (!sentence.empty()) {
            size_t take = sentence.size();
            if (take > static_cast<size_t>(kSampleColumns)) {
                take = sentence.rfind(U' ', kSampleColumns);
                if (take == std::u32string::npos || take == 0) take = kSampleColumns;
            }
            encoded(sentence.substr(0, take));
            sentence.erase(0, take);
            while (!sentence.empty() && sentence[0] == U' ') sentence.erase(0, 1);
        }
        at = end + 1;
    }

    std::u32string currency;
    for (int code = 0x20; code <= 0xFF; ++code) {
        char32_t c = code == 0x7F ? 0 : table.chars[code - 0x20];
        if (IsCurrency(c) && currency.find(c) == std::u32string::npos)
            currency += (currency.empty() ? U"" : U" ") + std::u32string(1, c);
    }
    if (!currency.empty()) {
        ascii("Currency signs:");
        encoded(currency);
    }

    std::vector<const CodeTable*> nearest = NearestTables(table);
    std::vector<int> codes = TellingCodes(table, nearest);
    if (!codes.empty()) {
        std::string names;
        for (const CodeTable* other : nearest) names += (names.empty() ? "" : ", ") + CodeTableName(*other);
        ascii(("Not " + names + ":").substr(0, kSampleColumns));
        // Six codes a line: "213 €  " each.
        // Six codes a line, "213 €" each, the byte itself after its number.
        for (size_t k = 0; k < codes.size(); k += 6) {
            SampleLine line;
            for (size_t j = k; j < codes.size() && j < k + 6; ++j) {
                std::string number = (j > k ? "  " : "") + std::to_string(codes[j]) + " ";
                for (char digit : number) {
                    line.bytes += digit;
                    line.text += OnPaper(table, static_cast<uint8_t>(digit));
                }
                line.bytes += static_cast<char>(codes[j]);
                line.text += OnPaper(table, static_cast<uint8_t>(codes[j]));
            }
            lines.push_back(line);
        }
    }
    ascii("If these lines print as the viewer shows");
    ascii(("them, " + SelectionText(family, n) + " selects " + CodeTableName(table) + ".").substr(0, kSampleColumns));
    return lines;
}

}  // namespace

std::string FamilyNumbersText(const CodeTable& table, const std::string& indent, int width) {
    // Each number with the families that give it, in the order the numbers first come.
    std::vector<std::pair<std::string, std::string>> groups;
    for (int f = 0; f < Family_Count(); ++f) {
        const TableFamily& family = *Family_At(f);
        int n = Family_Number(&family, &table);
        if (n < 0) continue;
        std::string command = SelectionText(family, n);
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const std::pair<std::string, std::string>& g) { return g.first == command; });
        if (group == groups.end())
            groups.push_back({command, family.name});
        else
            group->second += std::string(", ") + family.name;
    }
    // The command stays whole on a line; the families wrap between names.
    std::vector<std::string> words;
    for (size_t g = 0; g < groups.size(); ++g) {
        words.push_back(groups[g].first + ":");
        std::string names = groups[g].second + (g + 1 < groups.size() ? ";" : "");
        for (size_t at = 0; at < names.size();) {
            size_t end = names.find(' ', at);
            if (end == std::string::npos) end = names.size();
            words.push_back(names.substr(at, end - at));
            at = end + 1;
        }
    }
    std::string out;
    AppendWrapped(out, words, indent, width);
    return out;
}

std::string TableListText(const TableFamily& family, bool longForm) {
    std::string out;
    // The tables the family numbers, in the order of their numbers, then those it lacks.
    std::vector<std::pair<int, const CodeTable*>> order;
    int numbered = 0;
    for (int t = 0; t < kCodeTableCount; ++t) {
        int n = Family_Number(&family, &kCodeTables[t]);
        numbered += n >= 0;
        order.push_back({n < 0 ? 1000 + t : n, &kCodeTables[t]});
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const std::pair<int, const CodeTable*>& a, const std::pair<int, const CodeTable*>& b) {
                         return a.first < b.first;
                     });
    char line[256];
    std::snprintf(line, sizeof line, "%d code tables; the %s family%s numbers %d (%s).\n", kCodeTableCount, family.name,
                  &family == Family_Common() ? ", the common numbering," : "", numbered,
                  family.lineMode ? "ESC GS t n" : "ESC t n");
    out += line;
    for (const auto& entry : order) {
        const CodeTable& table = *entry.second;
        int n = Family_Number(&family, &table);
        std::string number = n >= 0 ? SelectionText(family, n) : "-- lacks it";
        std::snprintf(line, sizeof line, "%-16s %-12s %s\n", CodeTableName(table).c_str(), number.c_str(),
                      table.description);
        out += line;
        if (!longForm) continue;
        const std::string indent = "    ";
        std::vector<std::string> words;
        std::string aliases = table.aliases;
        if (!aliases.empty()) {
            words.push_back("also:");
            for (size_t at = 0; at <= aliases.size();) {
                size_t end = aliases.find(',', at);
                if (end == std::string::npos) end = aliases.size();
                words.push_back(aliases.substr(at, end - at) + (end < aliases.size() ? "," : ";"));
                at = end + 1;
            }
        }
        words.push_back(std::string("languages: ") + (*table.languages ? table.languages : "none named"));
        AppendWrapped(out, words, indent, 80);
        std::string numbers = FamilyNumbersText(table, indent, 80);
        out += numbers.empty() ? indent + "no family numbers it\n" : numbers;
        if (!*table.codec) {
            out += indent + "no standard codec of its name to compare with\n";
        } else if (table.differenceCount == 0) {
            out += indent + "as the standard codec " + table.codec + " has it\n";
        } else {
            words.clear();
            words.push_back("differs from " + std::string(table.codec) + " at " +
                            std::to_string(table.differenceCount) + " codes:");
            for (int d = 0; d < table.differenceCount; ++d) {
                const CodeDifference& difference = table.differences[d];
                // A blank shows as ␣ (space) or ⍽ (no-break space), so that it is seen.
                char32_t printed = difference.printed == U' '     ? U'␣'
                                   : difference.printed == 0x00A0 ? U'⍽'
                                                                  : difference.printed;
                std::string here = printed ? Utf8(printed) : "none";
                std::string there = difference.standard ? Utf8(difference.standard) : "none";
                words.push_back(std::to_string(difference.code) + " " + here + "/" + there +
                                (d + 1 < table.differenceCount ? "," : ""));
            }
            words.push_back("(printers'/standard)");
            AppendWrapped(out, words, indent, 80);
        }
        if (*table.note) {
            words.clear();
            std::string note = table.note;
            for (size_t at = 0; at < note.size();) {
                size_t end = note.find(' ', at);
                if (end == std::string::npos) end = note.size();
                words.push_back(note.substr(at, end - at));
                at = end + 1;
            }
            AppendWrapped(out, words, indent, 80);
        }
    }
    if (*kCodeTablesLeftOut) {
        std::vector<std::string> words = {"Left", "out,", "as", "no", "family", "numbers", "them:"};
        std::string left = std::string(kCodeTablesLeftOut) + ".";
        words.push_back(left);
        AppendWrapped(out, words, "", 80);
    }
    out += std::string("From ") + kCodeTablesSource + "\nand " + Family_Source() + ".\n";
    return out;
}

std::string FamiliesText() {
    std::string out = "Printer families and how they number the code tables (--family NAME):\n";
    for (int f = 0; f < Family_Count(); ++f) {
        const TableFamily& family = *Family_At(f);
        int numbered = 0;
        for (int t = 0; t < kCodeTableCount; ++t) numbered += Family_Number(&family, &kCodeTables[t]) >= 0;
        char line[256];
        std::snprintf(line, sizeof line, "%-15s %-11s %2d tables%s\n", family.name,
                      family.lineMode ? "ESC GS t n" : "ESC t n", numbered,
                      &family == Family_Common() ? "  (the common numbering, the default)" : "");
        out += line;
        std::string models = *family.models ? family.models : "(no model named in the data)";
        std::vector<std::string> words;
        for (size_t at = 0; at < models.size();) {
            size_t end = models.find(' ', at);
            if (end == std::string::npos) end = models.size();
            words.push_back(models.substr(at, end - at));
            at = end + 1;
        }
        AppendWrapped(out, words, "    ", 80);
    }
    out += std::string("From ") + Family_Source() + ".\n";
    return out;
}

std::vector<uint8_t> SamplePage(const CodeTable& table, const TableFamily& family) {
    int n = Family_Number(&family, &table);
    if (n < 0) return {};
    std::vector<uint8_t> page = {0x1B, '@', 0x1B};
    if (family.lineMode) page.push_back(0x1D);
    page.push_back('t');
    page.push_back(static_cast<uint8_t>(n));
    for (const SampleLine& line : BuildSample(table, family, n)) {
        page.insert(page.end(), line.bytes.begin(), line.bytes.end());
        page.push_back('\n');
    }
    // Feed past the cutter, then cut: GS V 66 0 in ESC/POS; ESC d 3 (partial cut after the
    // feed) in line mode.
    const std::vector<uint8_t> cut = family.lineMode ? std::vector<uint8_t>{'\n', '\n', '\n', 0x1B, 'd', 3}
                                                     : std::vector<uint8_t>{0x1D, 'V', 66, 0};
    page.insert(page.end(), cut.begin(), cut.end());
    return page;
}

std::vector<std::string> SampleLines(const CodeTable& table, const TableFamily& family) {
    int n = Family_Number(&family, &table);
    std::vector<std::string> lines;
    if (n < 0) return lines;
    for (const SampleLine& line : BuildSample(table, family, n)) lines.push_back(line.text);
    return lines;
}
