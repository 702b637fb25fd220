// Narrowing the code tables down from what the operator reads on the test page. Each question
// names the code whose answer leaves the fewest candidates at worst, so that every table of
// the viewer is named within a handful of answers.
#include "identify.h"

#include <algorithm>
#include <cstdlib>

namespace {

const int kFirstPageCode = 32;
const int kLastPageCode = 255;

// Decodes one UTF-8 character that makes up the whole of text; 0 when text is not that.
char32_t DecodeOne(const std::string& text) {
    if (text.empty()) return 0;
    unsigned char b = static_cast<unsigned char>(text[0]);
    size_t extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 9;
    if (extra == 9 || text.size() != extra + 1) return 0;
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
        unsigned char next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3F);
    }
    return c;
}

// True when c is a combining mark, shown on a dotted circle.
bool Combining(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x05C7) ||
           (c >= 0x064B && c <= 0x065F) || c == 0x0670 || (c >= 0x0E31 && c <= 0x0E3A && c != 0x0E32 && c != 0x0E33) ||
           (c >= 0x0E47 && c <= 0x0E4E);
}

}  // namespace

char32_t PageCharacter(const CodeTable& table, int code) {
    if (code < kFirstPageCode || code > kLastPageCode) return 0;
    char32_t c = PrintedCharacter(table, kTestPageNationalSet, static_cast<uint8_t>(code));
    return c == 0x00A0 ? U' ' : c;  // on paper a no-break space is a blank like any other
}

std::vector<TableGroup> PageGroups() {
    std::vector<TableGroup> groups;
    for (int t = 0; t < kCodeTableCount; ++t) {
        const CodeTable& table = kCodeTables[t];
        bool placed = false;
        for (TableGroup& group : groups) {
            bool alike = true;
            for (int code = kFirstPageCode; code <= kLastPageCode && alike; ++code)
                alike = PageCharacter(*group.tables[0], code) == PageCharacter(table, code);
            if (alike) {
                group.tables.push_back(&table);
                placed = true;
                break;
            }
        }
        if (!placed) groups.push_back(TableGroup{{&table}});
    }
    return groups;
}

int Agreements(const TableGroup& group, const std::vector<Reading>& readings) {
    int agree = 0;
    for (const Reading& reading : readings)
        if (PageCharacter(*group.tables[0], reading.code) == reading.shown) ++agree;
    return agree;
}

std::vector<const TableGroup*> AgreeingGroups(const std::vector<TableGroup>& groups,
                                              const std::vector<Reading>& readings) {
    std::vector<const TableGroup*> agreeing;
    for (const TableGroup& group : groups)
        if (Agreements(group, readings) == static_cast<int>(readings.size())) agreeing.push_back(&group);
    return agreeing;
}

std::vector<char32_t> Answers(const std::vector<const TableGroup*>& candidates, int code) {
    std::vector<char32_t> answers;
    for (const TableGroup* group : candidates) {
        char32_t c = PageCharacter(*group->tables[0], code);
        if (std::find(answers.begin(), answers.end(), c) == answers.end()) answers.push_back(c);
    }
    return answers;
}

int BestQuestion(const std::vector<const TableGroup*>& candidates) {
    if (candidates.size() < 2) return -1;
    int best = -1;
    size_t bestLargest = 0, bestAnswers = 0;
    bool bestDefined = false;
    for (int code = kFirstPageCode; code <= kLastPageCode; ++code) {
        std::vector<char32_t> answers = Answers(candidates, code);
        if (answers.size() < 2) continue;
        size_t largest = 0;
        for (char32_t answer : answers) {
            size_t count = 0;
            for (const TableGroup* group : candidates)
                if (PageCharacter(*group->tables[0], code) == answer) ++count;
            largest = std::max(largest, count);
        }
        bool defined = std::find(answers.begin(), answers.end(), char32_t(0)) == answers.end();
        bool better = best < 0 || largest < bestLargest ||
                      (largest == bestLargest &&
                       (answers.size() > bestAnswers || (answers.size() == bestAnswers && defined && !bestDefined)));
        if (better) {
            best = code;
            bestLargest = largest;
            bestAnswers = answers.size();
            bestDefined = defined;
        }
    }
    return best;
}

int QuestionsFor(const std::vector<TableGroup>& groups, size_t truth) {
    std::vector<Reading> readings;
    for (;;) {
        std::vector<const TableGroup*> candidates = AgreeingGroups(groups, readings);
        int code = BestQuestion(candidates);
        if (code < 0) return static_cast<int>(readings.size());
        readings.push_back(Reading{code, PageCharacter(*groups[truth].tables[0], code)});
    }
}

bool ParseReadings(const std::string& text, std::vector<Reading>& readings, std::string& error) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        // A comma read off the page is the character itself: "44=,".
        if (comma != std::string::npos && comma > 0 && text[comma - 1] == '=') comma = text.find(',', comma + 1);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t equals = item.find('=');
        // The code's digits live as long as end, which points into them.
        std::string digits = equals == std::string::npos ? std::string() : item.substr(0, equals);
        char* end = nullptr;
        long code = equals == std::string::npos ? 0 : std::strtol(digits.c_str(), &end, 10);
        if (equals == std::string::npos || equals == 0 || !end || *end != '\0' || code < kFirstPageCode ||
            code > kLastPageCode) {
            error = "'" + item + "' is not CODE=CHARACTER with a code from 32 to 255 (as 213=€)";
            return false;
        }
        std::string value = item.substr(equals + 1);
        Reading reading;
        reading.code = static_cast<int>(code);
        if (value != "none") {
            reading.shown = DecodeOne(value);
            if (reading.shown == 0) {
                error = "'" + item + "': after '=' comes one character as the paper shows it, or none";
                return false;
            }
            if (reading.shown == 0x00A0) reading.shown = U' ';
        }
        readings.push_back(reading);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

std::string ShownCharacter(char32_t c) {
    std::string text;
    if (c == 0) return "(nothing, or a mark for a missing character)";
    if (c == U' ') return "(blank)";
    if (c == 0x00AD) return "- (soft hyphen)";
    if (Combining(c)) AppendUtf8(text, U'◌');
    AppendUtf8(text, c);
    return text;
}

std::string GroupNames(const TableGroup& group) {
    std::string names;
    for (const CodeTable* table : group.tables) {
        if (!names.empty()) names += " = ";
        names += CodeTableName(*table);
    }
    return names;
}
