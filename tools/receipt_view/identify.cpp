// Narrowing the code tables down from what the operator reads on the test page. Each question
// names the code whose worst answer leaves the least to rule out, so that every table of the
// viewer is named within a handful of answers although each must be ruled out twice.
#include "identify.h"

#include "families.h"
#include "tables_text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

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

char32_t GroupCharacter(const TableGroup& group, int code) {
    if (code < kFirstPageCode || code > kLastPageCode) return 0;
    return group.page[code - kFirstPageCode];
}

std::vector<TableGroup> PageGroups(const std::vector<const CodeTable*>& tables) {
    std::vector<TableGroup> groups;
    for (const CodeTable* table : tables) {
        std::vector<char32_t> page;
        for (int code = kFirstPageCode; code <= kLastPageCode; ++code) page.push_back(PageCharacter(*table, code));
        auto alike = std::find_if(groups.begin(), groups.end(), [&](const TableGroup& g) { return g.page == page; });
        if (alike != groups.end())
            alike->tables.push_back(table);
        else
            groups.push_back(TableGroup{{table}, page});
    }
    return groups;
}

std::vector<TableGroup> PageGroups() {
    std::vector<const CodeTable*> tables;
    for (int t = 0; t < kCodeTableCount; ++t) tables.push_back(&kCodeTables[t]);
    return PageGroups(tables);
}

int Disagreements(const TableGroup& group, const std::vector<Reading>& readings) {
    int disagree = 0;
    for (const Reading& reading : readings)
        if (reading.shown != kUnsure && GroupCharacter(group, reading.code) != reading.shown) ++disagree;
    return disagree;
}

int QuestionsAnswered(const std::vector<Reading>& readings) {
    int answered = 0;
    for (const Reading& reading : readings)
        if (reading.shown != kUnsure) ++answered;
    return answered;
}

std::vector<char32_t> Answers(const std::vector<const TableGroup*>& groups, int code) {
    std::vector<char32_t> answers;
    for (const TableGroup* group : groups) {
        char32_t c = GroupCharacter(*group, code);
        if (std::find(answers.begin(), answers.end(), c) == answers.end()) answers.push_back(c);
    }
    return answers;
}

std::vector<int> TellingCodes(const std::vector<const TableGroup*>& groups) {
    std::vector<int> codes;
    for (int code = kFirstPageCode; code <= kLastPageCode; ++code)
        if (Answers(groups, code).size() > 1) codes.push_back(code);
    return codes;
}

namespace {

// How good a question is: what its worst answer leaves to rule out, smaller is better.
struct QuestionScore {
    int worst = 0;        // the most answers still needed to rule out the rest, over the answers
    bool repeat = false;  // the code was read before (a fresh code is read more independently)
    long spread = 0;      // the sum of the squares of that over the answers: how evenly it splits
    bool blank = false;   // some group prints nothing or a blank there (harder to tell on paper)

    bool operator<(const QuestionScore& other) const {
        if (worst != other.worst) return worst < other.worst;
        if (repeat != other.repeat) return !repeat;
        if (spread != other.spread) return spread < other.spread;
        return !blank && other.blank;
    }
};

}  // namespace

namespace {

// The groups left and what each has against it, as the choice of a question sees them.
struct Candidates {
    std::vector<const TableGroup*> groups;  // not yet ruled out
    std::vector<int> disagreements;         // the answers against each so far
};

// How much more a group with no answer against it weighs than one with an answer against it:
// splitting the groups that agree with every answer so far shortens the dialogue more than
// finishing those already half ruled out (measured over the tables: 4 gives the fewest
// questions at worst; 2, the answers such a group still needs, gives one more).
const int kAgreeingWeight = 4;

// The score of asking code: what each answer leaves to rule out (a group with no answer
// against it weighing kAgreeingWeight, one with an answer against it 1), the worst counting
// most; worst 0 when every group prints the same there.
QuestionScore ScoreOf(const Candidates& left, int code, bool repeat) {
    // Per different character: what the groups printing it still need, and how many of them
    // have no answer against them yet (an answer of another character takes one from each).
    struct Answer {
        char32_t c;
        int need;      // the weight of the groups printing it
        int agreeing;  // of those, the groups with no answer against them
    };
    std::vector<Answer> answers;
    int agreeing = 0;
    for (size_t k = 0; k < left.groups.size(); ++k) {
        char32_t c = GroupCharacter(*left.groups[k], code);
        auto at = std::find_if(answers.begin(), answers.end(), [&](const Answer& a) { return a.c == c; });
        if (at == answers.end()) at = answers.insert(answers.end(), Answer{c, 0, 0});
        at->need += left.disagreements[k] == 0 ? kAgreeingWeight : 1;
        at->agreeing += left.disagreements[k] == 0;
        agreeing += left.disagreements[k] == 0;
    }
    QuestionScore score;
    score.repeat = repeat;
    if (answers.size() < 2) return score;
    for (const Answer& answer : answers) {
        // The groups printing it keep their weight; each other group with none against it
        // gets its first answer against it and weighs 1; the rest are ruled out.
        int rest = answer.need + (agreeing - answer.agreeing);
        score.worst = std::max(score.worst, rest);
        score.spread += static_cast<long>(rest) * rest;
        score.blank = score.blank || answer.c == 0 || answer.c == U' ';
    }
    return score;
}

// The codes worth asking (some of the groups left print differently there, and it was not
// answered unsure twice), best first by their score.
std::vector<std::pair<QuestionScore, int>> RankedQuestions(const Candidates& left, const std::vector<int>& unsure,
                                                           const std::vector<bool>& asked) {
    std::vector<std::pair<QuestionScore, int>> ranked;
    for (int code = kFirstPageCode; code <= kLastPageCode; ++code) {
        if (unsure[code] >= kRuledOutAfter) continue;
        QuestionScore score = ScoreOf(left, code, asked[code]);
        if (score.worst > 0) ranked.emplace_back(score, code);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return ranked;
}

}  // namespace

IdentifyStep NextStep(const std::vector<TableGroup>& groups, const std::vector<Reading>& readings) {
    IdentifyStep step;
    Candidates left;
    for (const TableGroup& group : groups) {
        int d = Disagreements(group, readings);
        if (d >= kRuledOutAfter) continue;
        left.groups.push_back(&group);
        left.disagreements.push_back(d);
    }
    // The fewest disagreements first, in the given order otherwise.
    std::vector<size_t> order(left.groups.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return left.disagreements[x] < left.disagreements[y]; });
    for (size_t k : order) step.left.push_back(left.groups[k]);
    if (step.left.empty()) return step;
    if (step.left.size() == 1) {
        step.outcome = IdentifyOutcome::Named;
        return step;
    }

    std::vector<int> unsure(kLastPageCode + 1, 0);
    std::vector<bool> asked(kLastPageCode + 1, false);
    for (const Reading& reading : readings) {
        if (reading.shown == kUnsure)
            ++unsure[reading.code];
        else
            asked[reading.code] = true;
    }
    std::vector<std::pair<QuestionScore, int>> ranked = RankedQuestions(left, unsure, asked);
    if (ranked.empty()) {
        step.outcome = IdentifyOutcome::CannotTell;
        return step;
    }
    step.code = ranked[0].second;
    step.outcome = IdentifyOutcome::Ask;
    step.again = asked[step.code];
    return step;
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
        if (value == "unsure") {
            reading.shown = kUnsure;
        } else if (value != "none") {
            reading.shown = DecodeOne(value);
            if (reading.shown == 0) {
                error = "'" + item + "': after '=' comes one character as the paper shows it, none or unsure";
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

namespace {

// The names a till's programmer finds a table's codec under; empty where that system has none.
struct CodecNames {
    const char* table;   // the table's name, lower case
    const char* iconv;   // glibc iconv
    const char* python;  // Python's codecs
    const char* java;    // java.nio.charset
    const char* dotnet;  // System.Text.Encoding (with the code pages provider)
};
const CodecNames kCodecNames[] = {
    {"pc437", "IBM437", "cp437", "IBM437", "IBM437"},
    {"katakana", "JIS_X0201", "", "JIS_X0201", ""},
    {"pc850", "IBM850", "cp850", "IBM850", "ibm850"},
    {"pc860", "IBM860", "cp860", "IBM860", "IBM860"},
    {"pc863", "IBM863", "cp863", "IBM863", "IBM863"},
    {"pc865", "IBM865", "cp865", "IBM865", "IBM865"},
    {"pc857", "IBM857", "cp857", "IBM857", "ibm857"},
    {"pc737", "CP737", "cp737", "x-IBM737", "ibm737"},
    {"iso8859-7", "ISO-8859-7", "iso8859_7", "ISO-8859-7", "iso-8859-7"},
    {"wpc1252", "CP1252", "cp1252", "windows-1252", "windows-1252"},
    {"pc866", "IBM866", "cp866", "IBM866", "cp866"},
    {"pc852", "IBM852", "cp852", "IBM852", "ibm852"},
    {"pc858", "IBM858", "cp858", "IBM00858", "IBM00858"},
    {"pc874", "CP874", "cp874", "x-IBM874", "windows-874"},
    {"pc720", "CP720", "cp720", "", "DOS-720"},
    {"pc775", "IBM775", "cp775", "IBM775", "ibm775"},
    {"pc855", "IBM855", "cp855", "IBM855", "IBM855"},
    {"pc861", "IBM861", "cp861", "IBM861", "ibm861"},
    {"pc862", "IBM862", "cp862", "IBM862", "DOS-862"},
    {"pc864", "IBM864", "cp864", "IBM864", "IBM864"},
    {"pc869", "IBM869", "cp869", "IBM869", "ibm869"},
    {"iso8859-2", "ISO-8859-2", "iso8859_2", "ISO-8859-2", "iso-8859-2"},
    {"iso8859-15", "ISO-8859-15", "iso8859_15", "ISO-8859-15", "iso-8859-15"},
    {"pc1098", "CP1098", "", "", ""},
    {"pc774", "CP774", "", "", ""},
    {"pc772", "CP772", "", "", ""},
    {"pc1125", "CP1125", "cp1125", "", ""},
    {"wpc1250", "CP1250", "cp1250", "windows-1250", "windows-1250"},
    {"wpc1251", "CP1251", "cp1251", "windows-1251", "windows-1251"},
    {"wpc1253", "CP1253", "cp1253", "windows-1253", "windows-1253"},
    {"wpc1254", "CP1254", "cp1254", "windows-1254", "windows-1254"},
    {"wpc1255", "CP1255", "cp1255", "windows-1255", "windows-1255"},
    {"wpc1256", "CP1256", "cp1256", "windows-1256", "windows-1256"},
    {"wpc1257", "CP1257", "cp1257", "windows-1257", "windows-1257"},
    {"wpc1258", "CP1258", "cp1258", "windows-1258", "windows-1258"},
    {"kz1048", "RK1048", "kz1048", "", ""},
};

}  // namespace

std::string CodecLine(const CodeTable& table) {
    const CodecNames* names = nullptr;
    for (const CodecNames& row : kCodecNames)
        if (FindCodeTable(row.table) == &table) names = &row;
    if (!names && *table.codec) return std::string("Codec names: iconv ") + table.codec;
    if (!names) return "Codec: no standard codec prints this table; send its bytes as it numbers them.";
    // Systems that call it alike share one mention: "iconv/Java/.NET IBM437".
    std::vector<std::pair<std::string, std::string>> mentions;  // systems, name
    const std::pair<const char*, const char*> all[] = {{"iconv", names->iconv},
                                                       {"Python", names->python},
                                                       {"Java", names->java},
                                                       {".NET", names->dotnet}};
    for (const auto& entry : all) {
        const std::string name = entry.second;
        if (name.empty()) continue;
        auto same = std::find_if(mentions.begin(), mentions.end(), [&](const auto& m) { return m.second == name; });
        if (same != mentions.end())
            same->first += std::string("/") + entry.first;
        else
            mentions.emplace_back(entry.first, name);
    }
    std::string line = "Codec names:";
    for (size_t k = 0; k < mentions.size(); ++k)
        line += (k ? ", " : " ") + mentions[k].first + " " + mentions[k].second;
    return line;
}

std::string WrapText(const std::string& text, int width, const std::string& indent) {
    auto cells = [](const std::string& word) {
        int n = 0;
        for (unsigned char c : word) n += (c & 0xC0) != 0x80;
        return n;
    };
    std::string out, line;
    int lineCells = 0;
    bool hasWord = false;  // the line holds a word, so the next is set after a space
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\n') {
            out += line + "\n";
            line.clear();
            lineCells = 0;
            hasWord = false;
            ++at;
            continue;
        }
        // A quoted line of the page ("ASCII  35") is never broken.
        size_t end = at;
        bool quoted = false;
        while (end < text.size() && text[end] != '\n' && (quoted || text[end] != ' ')) quoted ^= text[end++] == '"';
        std::string word = text.substr(at, end - at);
        at = end < text.size() && text[end] == ' ' ? end + 1 : end;
        if (word.empty()) {  // a blank after another or at the start of a line is kept: "ASCII  35"
            line += " ";
            ++lineCells;
            continue;
        }
        int wordCells = cells(word);
        if (hasWord && lineCells + 1 + wordCells > width) {
            out += line + "\n";
            line = indent;
            lineCells = cells(indent);
            hasWord = false;
        }
        if (hasWord) {
            line += " ";
            ++lineCells;
        }
        line += word;
        lineCells += wordCells;
        hasWord = true;
    }
    if (hasWord) out += line + "\n";
    return out;
}

namespace {

// The width all of the dialogue's text keeps to.
const int kColumns = 80;
// The width of the key, which the manual pages show indented by up to 7 columns.
const int kKeyColumns = 72;

// "code 213 (1 reading)" lists: the codes of the readings that disagree with group.
std::string DisagreeingCodes(const TableGroup& group, const std::vector<Reading>& readings) {
    std::string codes;
    for (const Reading& reading : readings)
        if (reading.shown != kUnsure && GroupCharacter(group, reading.code) != reading.shown)
            codes += (codes.empty() ? "" : ", ") + std::to_string(reading.code);
    return codes;
}

// How the pound sign is printed under table: at its own code, or through the U.K. set.
std::string PoundLine(const CodeTable& table) {
    for (int code = 128; code <= kLastPageCode; ++code)
        if (PrintedCharacter(table, 0, static_cast<uint8_t>(code)) == U'£')
            return "The pound sign: code " + std::to_string(code) +
                   " of this table prints £ directly (or ESC R 3, then 35).";
    return "The pound sign: this table has none; send ESC R 3 (the U.K. set), then 35.";
}

// The selection command of table in family (null: every family's numbers, compactly).
std::string SelectionLine(const CodeTable& table, const TableFamily* family) {
    if (!family) {
        std::string numbers = FamilyNumbersText(table, "  ", kColumns);
        if (numbers.empty()) return "No printer family numbers this table.\n";
        return "Select it by the printer's family (--family NAME names one):\n" + numbers;
    }
    int n = Family_Number(family, &table);
    if (n < 0)
        return std::string("The ") + family->name + " family has no number for this table; the others:\n" +
               FamilyNumbersText(table, "  ", kColumns);
    char bytes[32];
    std::snprintf(bytes, sizeof bytes, family->lineMode ? "1B 1D 74 %02X" : "1B 74 %02X", n & 0xFF);
    return "Select it with " + std::string(family->lineMode ? "ESC GS t " : "ESC t ") + std::to_string(n) + " (" +
           bytes + ") on the " + family->name + " family.\n";
}

// The tables of the group left, with what they are for.
std::string GroupTitle(const TableGroup& group) {
    std::string title = GroupNames(group) + " (" + group.tables[0]->description + ")";
    if (group.tables.size() > 1) title += ": these tables print the whole test page alike";
    return title;
}

}  // namespace

std::string VerdictText(const IdentifyStep& step, const std::vector<Reading>& readings, const TableFamily* family) {
    const TableGroup& group = *step.left[0];
    const CodeTable& table = *group.tables[0];
    int questions = QuestionsAnswered(readings);
    std::string text = "After " + std::to_string(questions) + (questions == 1 ? " answer: " : " answers: ") +
                       GroupTitle(group) + ".\n";
    std::string off = DisagreeingCodes(group, readings);
    if (!off.empty())
        text += "Your reading at " + off +
                " disagrees with it; every other table disagrees with two readings or more, so one misread "
                "there does not change the answer.\n";
    text += CodecLine(table) + "\n" + PoundLine(table) + "\n";
    text +=
        "If the line \"ASCII  35\" shows # and not £, the printer ignored ESC R 3 and keeps its own national "
        "set: read 64, 91 to 94, 96 and 123 to 126 against the U.S.A. characters to see which.\n";
    std::string sample = "receipt-view --sample " + CodeTableName(table) + " --family " +
                         (family ? std::string(family->name) : std::string("NAME"));
    std::string confirm = "Print `" + sample +
                          " | lp -o raw`; if the line matches, the number is right for this printer.\n";
    return WrapText(text, kColumns, "  ") + SelectionLine(table, family) + WrapText(confirm, kColumns, "  ");
}

std::string IdeographsText() {
    return WrapText(
        "The printer is in its double-byte (Chinese or Japanese) mode: it takes each code from 128 up "
        "together with the next as one ideograph, so no single-byte table shows on the page. Leave the mode "
        "with FS . (bytes 1C 2E) before the text, or turn it off for good in the printer's memory switches "
        "(its set-up utility or self-test menu), then print the test page again and read it anew.\n",
        kColumns, "");
}

namespace {

// The groups left, one a line, with the readings that disagree with each.
std::string LeftLines(const IdentifyStep& step, const std::vector<Reading>& readings) {
    std::string text;
    for (const TableGroup* group : step.left) {
        std::string off = DisagreeingCodes(*group, readings);
        text += WrapText(GroupTitle(*group) + (off.empty() ? "" : "  [disagrees at " + off + "]"), kColumns, "    ");
    }
    return text;
}

// The codes that tell the groups left apart, with what each prints there.
std::string TellingText(const IdentifyStep& step) {
    std::vector<int> codes = TellingCodes(step.left);
    std::string text = "They differ at " + std::string(codes.size() == 1 ? "code " : "codes ");
    for (size_t k = 0; k < codes.size() && k < 8; ++k) {
        text += (k ? ", " : "") + std::to_string(codes[k]) + " (";
        for (size_t g = 0; g < step.left.size(); ++g)
            text += (g ? ", " : "") + ShownCharacter(GroupCharacter(*step.left[g], codes[k])) + " in " +
                    CodeTableName(*step.left[g]->tables[0]);
        text += ")";
    }
    if (codes.size() > 8) text += " and " + std::to_string(codes.size() - 8) + " more";
    return text + ".";
}

// Reads one line from in without its line end and outer blanks; false at the end of input.
bool ReadLine(FILE* in, std::string& answer) {
    char line[256];
    if (!std::fgets(line, sizeof line, in)) return false;
    answer = line;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
    answer.erase(0, answer.find_first_not_of(' ') == std::string::npos ? answer.size() : answer.find_first_not_of(' '));
    return true;
}

}  // namespace

int IdentifyFromReadings(const std::string& text, const TableFamily* family, FILE* out, FILE* err) {
    std::vector<Reading> readings;
    std::string error;
    if (!ParseReadings(text, readings, error)) {
        std::fprintf(err, "%s", WrapText("receipt-view: --identify: " + error, kColumns, "  ").c_str());
        return 2;
    }
    std::vector<TableGroup> groups = PageGroups();
    IdentifyStep step = NextStep(groups, readings);
    switch (step.outcome) {
    case IdentifyOutcome::Named:
        std::fputs(VerdictText(step, readings, family).c_str(), out);
        return 0;
    case IdentifyOutcome::NoneAgrees:
        std::fputs(WrapText("No known table prints these: every table disagrees with two readings or more. "
                            "Check them against the page, or compare it with the charts (receipt-view --chart).",
                            kColumns, "")
                       .c_str(),
                   out);
        return 1;
    case IdentifyOutcome::CannotTell:
        std::fputs(LeftLines(step, readings).c_str(), out);
        std::fputs(WrapText(TellingText(step) + " Read those once more and add them.", kColumns, "").c_str(), out);
        return 3;
    case IdentifyOutcome::Ask:
        break;
    }
    std::fputs(LeftLines(step, readings).c_str(), out);
    std::string answers;
    for (char32_t c : Answers(step.left, step.code)) answers += (answers.empty() ? "" : ", ") + ShownCharacter(c);
    std::string next = step.again ? "Not yet decided: read code " + std::to_string(step.code) +
                                        " once more and add it as a second reading"
                                  : "Not yet decided: read code " + std::to_string(step.code) + " next";
    std::fputs(WrapText(next + " (the tables left print " + answers + " there).", kColumns, "").c_str(), out);
    return 3;
}

int IdentifyDialogue(FILE* in, FILE* out, const TableFamily* family) {
    std::vector<TableGroup> groups = PageGroups();
    std::fputs(WrapText("Which code table does the printer use? Have the test page at hand: it prints every code "
                        "from 32 to 255 as \"ASCII\", the code, and the character. For each code asked, type the "
                        "number of what the paper shows after it. A table is named only once every other has "
                        "disagreed with two answers, so one misread costs a question, never a wrong name.",
                        kColumns, "")
                   .c_str(),
               out);
    std::vector<Reading> readings;
    for (;;) {
        IdentifyStep step = NextStep(groups, readings);
        if (step.outcome == IdentifyOutcome::Named) {
            std::fputs(("\n" + VerdictText(step, readings, family)).c_str(), out);
            return 0;
        }
        if (step.outcome == IdentifyOutcome::CannotTell) {
            std::fputs("\nNot decided; these are left:\n", out);
            std::fputs(LeftLines(step, readings).c_str(), out);
            std::fputs(WrapText(TellingText(step) + " Read those once more: receipt-view --identify CODE=CHARACTER,... "
                                                    "takes your readings at once.",
                                kColumns, "")
                           .c_str(),
                       out);
            return 3;
        }
        if (step.outcome == IdentifyOutcome::NoneAgrees) {
            std::fputs(WrapText("\nNone agrees: every known table disagrees with two answers or more. Check the "
                                "answers against the page, or compare it with the charts (receipt-view --chart).\n"
                                "Go again from the first question? Type y or n.",
                                kColumns, "")
                           .c_str(),
                       out);
            std::fputs("Answer: ", out);
            std::fflush(out);
            std::string answer;
            if (!ReadLine(in, answer) || (answer != "y" && answer != "Y" && answer != "yes")) return 1;
            readings.clear();
            continue;
        }
        std::vector<char32_t> answers = Answers(step.left, step.code);
        std::string line = step.code < 100 ? "ASCII  " : "ASCII ";
        line += std::to_string(step.code);
        std::string ask;
        if (step.again) {
            std::string names;
            for (size_t k = 0; k < step.left.size(); ++k)
                names += (k ? (k + 1 == step.left.size() ? " and " : ", ") : "") + GroupNames(*step.left[k]);
            ask = (step.left.size() <= 3 ? names + " are left. " + TellingText(step) + " "
                                         : std::to_string(step.left.size()) + " tables left. ") +
                  "To be sure, read the line \"" + line + "\" once more: what does it show after the number?";
        } else {
            ask = std::to_string(step.left.size()) + " tables left. What does the line \"" + line +
                  "\" show after the number?";
        }
        std::string menu;
        for (size_t k = 0; k < answers.size(); ++k)
            menu += (k + 1 < 10 ? "   " : "  ") + std::to_string(k + 1) + "  " + ShownCharacter(answers[k]) + "\n";
        std::fprintf(out,
                     "\n%s%s   0  none of these\n   u  unsure: it cannot be made out\n"
                     "   i  Chinese or Japanese ideographs\n",
                     WrapText(ask, kColumns, "").c_str(), menu.c_str());
        for (;;) {
            std::fputs("Answer: ", out);
            std::fflush(out);
            std::string answer;
            if (!ReadLine(in, answer) || answer == "q" || answer == "Q") {
                std::fputs("\nStopped: no table named.\n", out);
                return 2;
            }
            if (answer == "u" || answer == "U") {
                readings.push_back(Reading{step.code, kUnsure});
                break;
            }
            if (answer == "i" || answer == "I") {
                std::fputs(("\n" + IdeographsText()).c_str(), out);
                return 1;
            }
            char* end = nullptr;
            long n = std::strtol(answer.c_str(), &end, 10);
            if (answer.empty() || *end != '\0' || n < 0 || n > static_cast<long>(answers.size())) {
                std::fprintf(out, "Type a number from 0 to %zu, u, i, or q to stop.\n", answers.size());
                continue;
            }
            readings.push_back(Reading{step.code, n == 0 ? kNoneOfThese : answers[n - 1]});
            break;
        }
    }
}

namespace {

// The tables the key's chart of telling codes shows, the most used ones.
const char* const kKeyTables[] = {"pc437", "pc850", "pc858", "wpc1252", "pc852", "pc866"};

// The names of the tables that print c at code under national set n, comma separated.
std::vector<std::string> TablesPrinting(char32_t c, int code, int n) {
    std::vector<std::string> names;
    for (int t = 0; t < kCodeTableCount; ++t)
        if (PrintedCharacter(kCodeTables[t], n, static_cast<uint8_t>(code)) == c)
            names.push_back(CodeTableName(kCodeTables[t]));
    return names;
}

// A list of names as text: "a, b and c".
std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t k = 0; k < names.size(); ++k) text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
    return text;
}

// The key's line on a pound probe at code (156 or 163): the tables with £ there.
std::string PoundProbeLine(int code) {
    std::vector<std::string> names = TablesPrinting(U'£', code, 0);
    std::string line = "Code " + std::to_string(code) + ": ";
    if (names.empty()) return line + "no table of the viewer prints £ here.\n";
    return line + "£ in " + std::to_string(names.size()) + (names.size() == 1 ? " table: " : " tables: ") +
           Listed(names) + ".\n";
}

}  // namespace

std::string KeyText() {
    std::string text = WrapText("How to read the test page, from the viewer's " + std::to_string(kCodeTableCount) +
                                    " code tables (receipt-view --key prints this):",
                                kKeyColumns, "");
    // Code 35: which national sets print £ there, in every table or some.
    std::vector<std::string> sets;
    for (int n = 0; n < kNationalSetCount; ++n) {
        std::vector<std::string> names = TablesPrinting(U'£', 35, n);
        if (names.empty()) continue;
        std::string set = std::string("ESC R ") + std::to_string(n) + " (" + NationalSetName(n) + ")";
        if (static_cast<int>(names.size()) < kCodeTableCount) set += " in " + Listed(names);
        sets.push_back(set);
    }
    text += WrapText("Code 35: £ under " + Listed(sets) +
                         ", the set the page selects; # means the printer ignored ESC R 3 and keeps its own set "
                         "(compare 64, 91 to 94, 96 and 123 to 126 with the U.S.A. set).",
                     kKeyColumns, "  ");
    text += WrapText(PoundProbeLine(156), kKeyColumns, "  ");
    text += WrapText(PoundProbeLine(163), kKeyColumns, "  ");
    // The chart: the fewest codes, taken greedily, at which every two of the key's tables differ.
    std::vector<const CodeTable*> tables;
    for (const char* name : kKeyTables)
        if (const CodeTable* table = FindCodeTable(name)) tables.push_back(table);
    std::vector<TableGroup> groups = PageGroups(tables);
    std::vector<const TableGroup*> all;
    for (const TableGroup& group : groups) all.push_back(&group);
    // The fewest codes, taken greedily, at which every two of them differ twice (once where
    // they differ at one code only), as the dialogue would rule them out.
    std::vector<int> codes;
    auto differ = [&](const TableGroup* x, const TableGroup* y, int code) {
        return GroupCharacter(*x, code) != GroupCharacter(*y, code);
    };
    auto told = [&](const TableGroup* x, const TableGroup* y) {
        int at = 0, anywhere = 0;
        for (int code : codes) at += differ(x, y, code);
        for (int code = 128; code <= kLastPageCode; ++code) anywhere += differ(x, y, code);
        return at >= std::min(anywhere, kRuledOutAfter);
    };
    for (;;) {
        int best = -1, bestPairs = 0;
        for (int code = 128; code <= kLastPageCode; ++code) {
            if (std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
            int pairs = 0;
            for (size_t x = 0; x < all.size(); ++x)
                for (size_t y = x + 1; y < all.size(); ++y)
                    if (!told(all[x], all[y]) && differ(all[x], all[y], code)) ++pairs;
            if (pairs > bestPairs) {
                best = code;
                bestPairs = pairs;
            }
        }
        if (best < 0) break;
        codes.push_back(best);
    }
    std::sort(codes.begin(), codes.end());
    text += "Codes that tell the most used tables apart:\n";
    std::string header = "code";
    for (const CodeTable* table : tables) {
        std::string name = CodeTableName(*table);
        header += "  " + name + std::string(name.size() < 7 ? 7 - name.size() : 0, ' ');
    }
    while (!header.empty() && header.back() == ' ') header.pop_back();
    text += header + "\n";
    for (int code : codes) {
        std::string row = (code < 100 ? "  " : " ") + std::to_string(code);
        for (const CodeTable* table : tables) {
            std::string name = CodeTableName(*table);
            char32_t c = PageCharacter(*table, code);
            std::string shown;
            if (c == 0 || c == U' ')
                shown = "-";
            else
                AppendUtf8(shown, c);
            size_t width = std::max<size_t>(name.size(), 7);
            row += "  " + shown + std::string(width - 1, ' ');
        }
        while (!row.empty() && row.back() == ' ') row.pop_back();
        text += row + "\n";
    }
    text += WrapText(
        "A - is a code the table prints blank or nothing at. receipt-view --identify asks for the "
        "codes that decide and names a table only when every other disagrees with two answers; "
        "it asks at most " +
            std::to_string(kMostQuestions) + " questions when every answer is right.",
        kKeyColumns, "");
    return text;
}
