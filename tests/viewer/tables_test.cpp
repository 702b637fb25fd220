// Tests of the code tables and of identifying the printer's table: each table's characters
// against the standard codec of its name (iconv), a reference independent of the code-page
// data the tables are generated from, and --identify's choice of questions against the
// viewer's own rendering of the test page.
#include "../lib/private_dir.h"
#include "identify.h"
#include "receipt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The characters iconv's codec gives for 0x20 to 0xFF (0 where it has none), or empty when
// iconv cannot be run or does not know the codec. As the tables have it, SHIFT_JIS stands for
// JIS X 0201: ASCII below 0x80 and only 0xA1 to 0xDF above.
std::vector<char32_t> IconvTable(const std::string& codec, const std::string& dir) {
    std::string input;
    for (int code = 0x20; code <= 0xFF; ++code) input += std::string(1, static_cast<char>(code)) + "\n";
    const std::string in = dir + "/codes", out = dir + "/out";
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) return {};
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    std::string command = "iconv -c -f '" + codec + "' -t UTF-32BE '" + in + "' > '" + out + "' 2>/dev/null";
    std::system(command.c_str());  // -c makes iconv fail on the codes it drops; the output says enough
    f = std::fopen(out.c_str(), "rb");
    if (!f) return {};
    std::vector<char32_t> chars;
    std::vector<char32_t> pending;
    unsigned char unit[4];
    while (std::fread(unit, 1, 4, f) == 4) {
        char32_t c = (char32_t(unit[0]) << 24) | (unit[1] << 16) | (unit[2] << 8) | unit[3];
        if (c != U'\n') {
            pending.push_back(c);
            continue;
        }
        chars.push_back(pending.size() == 1 ? pending[0] : 0);
        pending.clear();
    }
    std::fclose(f);
    if (chars.size() != 224) return {};
    for (int code = 0x20; code <= 0xFF; ++code) {
        char32_t& c = chars[code - 0x20];
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = 0;  // a control prints nothing
        if (codec == "SHIFT_JIS") c = code < 0x80 ? char32_t(code) : code >= 0xA1 && code <= 0xDF ? c : 0;
    }
    return chars;
}

TEST(CodeTables, EachTableIsItsStandardCodecSaveTheDifferencesItLists) {
    if (std::system("iconv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "iconv is not installed";
    const std::string dir = MakePrivateDir("receipt-view-iconv");
    ASSERT_FALSE(dir.empty());
    std::string unchecked;
    for (int t = 0; t < kCodeTableCount; ++t) {
        const CodeTable& table = kCodeTables[t];
        if (!*table.codec) {
            unchecked += std::string(unchecked.empty() ? "" : ", ") + table.name;
            continue;
        }
        std::vector<char32_t> standard = IconvTable(table.codec, dir);
        ASSERT_EQ(standard.size(), 224u) << table.name << ": iconv gives no table for " << table.codec;
        // 0x7F is DEL to the standard and the house in the PC tables: never listed.
        std::map<int, std::pair<char32_t, char32_t>> found, listed;
        for (int code = 0x20; code <= 0xFF; ++code)
            if (code != 0x7F && table.chars[code - 0x20] != standard[code - 0x20])
                found[code] = {table.chars[code - 0x20], standard[code - 0x20]};
        for (int d = 0; d < table.differenceCount; ++d)
            listed[table.differences[d].code] = {table.differences[d].printed, table.differences[d].standard};
        EXPECT_TRUE(found == listed) << table.name << " against iconv's " << table.codec << ": " << found.size()
                                     << " codes differ, " << listed.size() << " listed";
        for (const auto& f : found)
            EXPECT_TRUE(listed.count(f.first)) << table.name << ": 0x" << std::hex << f.first << " differs unlisted";
    }
    std::printf("[ NOTE     ] no standard codec of their name: %s\n", unchecked.c_str());
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(CodeTables, ThePrintersVariantsShowTheirGraphics) {
    // Where the printers print graphics the standard lacks: the katakana table's blocks and
    // kanji, the ISO 8859-2 table's box drawing; and the euro sign PC857 gained.
    struct Case {
        const char* table;
        int code;
        char32_t printed;
    };
    const Case cases[] = {
        {"katakana", 0x80, U'▁'}, {"katakana", 0xE0, U'═'},  {"katakana", 0xF1, U'円'},
        {"katakana", 0xB1, U'ｱ'}, {"iso8859-2", 0x80, U'░'}, {"iso8859-2", 0xA1, U'Ą'},
        {"pc857", 0xD5, U'€'},    {"iso8859-7", 0xD2, 0},    {"iso8859-7", 0xD3, U'Σ'},
    };
    for (const Case& c : cases) {
        const CodeTable* table = FindCodeTable(c.table);
        ASSERT_NE(table, nullptr) << c.table;
        EXPECT_EQ(PrintedCharacter(*table, 0, static_cast<uint8_t>(c.code)), c.printed)
            << c.table << " at 0x" << std::hex << c.code;
    }
}

// The test page as the program sends it: ESC @, ESC R 3, the header and pound probes, then
// "ASCII" and the code's number beside each code from 32 to 255, and the cut.
std::vector<uint8_t> TestPage() {
    std::string page = "\x1b@\x1bR\x03\n\n\n\nKestrelmark Limited   01632 96 04 81\r\n\n\n\n\n";
    page += "ASCII  35 #\r\nASCII 156 \x9c\r\nASCII 163 \xa3\r\n\n\n\n\n";
    for (int code = 32; code <= 255; ++code)
        page += std::string(code < 100 ? "ASCII  " : "ASCII ") + std::to_string(code) + " " + static_cast<char>(code) +
                "\r\n";
    page += "Kestrelmark Limited   01632 96 04 81\r\n\n\n\n\n\n\n\n\n\x1bi";
    return std::vector<uint8_t>(page.begin(), page.end());
}

// What the page printed under table shows after each code: the viewer's rendering as "the
// paper" (0 where it prints no character).
std::map<int, char32_t> ReadPage(const CodeTable& table) {
    std::map<int, char32_t> paper;
    for (const ReceiptLine& line : RenderReceipt(TestPage(), table, kFontAColumns)) {
        if (line.text.rfind("ASCII", 0) != 0 || line.items.size() != 11) continue;
        int code = std::atoi(line.text.substr(6, 3).c_str());
        const LineItem& shown = line.items.back();
        if (code >= 32) paper[code] = shown.kind == LineItem::Character ? shown.character : 0;
    }
    return paper;
}

// An operator holding the page printed under `truth` answers the dialogue: each answer is
// what the paper shows, except that the answer to question `misreadAt` (counted from 0 after
// the readings given; -1 for none) is `misread` instead. Returns the last step and the
// questions answered.
struct Dialogue {
    IdentifyStep last;
    int questions = 0;
};
Dialogue Answer(const std::vector<TableGroup>& groups, const std::map<int, char32_t>& paper, int misreadAt = -1,
                char32_t misread = 0, std::vector<Reading> readings = {}) {
    Dialogue dialogue;
    const int prefix = static_cast<int>(readings.size());
    for (;;) {
        dialogue.last = NextStep(groups, readings);
        dialogue.questions = QuestionsAnswered(readings);
        if (dialogue.last.outcome != IdentifyOutcome::Ask || dialogue.questions > 40) return dialogue;
        int code = dialogue.last.code;
        char32_t shown = paper.at(code) == 0x00A0 ? U' ' : paper.at(code);  // a no-break space reads as a blank
        bool wrong = static_cast<int>(readings.size()) == misreadAt + prefix;
        readings.push_back(Reading{code, wrong ? misread : shown});
    }
}

bool Holds(const TableGroup& group, const CodeTable& table) {
    return std::find(group.tables.begin(), group.tables.end(), &table) != group.tables.end();
}

TEST(Identify, EveryTableIsNamedFromItsOwnPageWithinTheBound) {
    std::vector<TableGroup> groups = PageGroups();
    int worst = 0;
    std::string worstTable;
    for (int t = 0; t < kCodeTableCount; ++t) {
        const CodeTable& table = kCodeTables[t];
        std::map<int, char32_t> paper = ReadPage(table);
        ASSERT_EQ(paper.size(), 224u) << table.name;
        EXPECT_EQ(paper[35], U'£') << table.name << ": the page selects the U.K. set";
        Dialogue dialogue = Answer(groups, paper);
        ASSERT_EQ(dialogue.last.outcome, IdentifyOutcome::Named) << table.name;
        EXPECT_TRUE(Holds(*dialogue.last.left[0], table))
            << table.name << " named as " << GroupNames(*dialogue.last.left[0]);
        EXPECT_LE(dialogue.questions, kMostQuestions) << table.name;
        // The verdict fits 80 columns, for every family and for none, and gives the family's command.
        std::vector<Reading> none;
        for (int f = -1; f < Family_Count(); ++f) {
            const TableFamily* family = f < 0 ? nullptr : Family_At(f);
            std::string text = VerdictText(dialogue.last, none, family);
            std::istringstream verdict(text);
            for (std::string line; std::getline(verdict, line);) {
                int cells = 0;
                for (unsigned char c : line) cells += (c & 0xC0) != 0x80;
                EXPECT_LE(cells, 80) << table.name << ": " << line;
            }
            int n = family ? Family_Number(family, &table) : -1;
            if (n >= 0) {
                EXPECT_NE(text.find((family->lineMode ? "ESC GS t " : "ESC t ") + std::to_string(n) + " ("),
                          std::string::npos)
                    << table.name << " in " << family->name << ":\n"
                    << text;
            }
        }
        if (dialogue.questions > worst) {
            worst = dialogue.questions;
            worstTable = table.name;
        }
    }
    std::printf("[ NOTE     ] %zu groups of %d tables; the most questions: %d (%s)\n", groups.size(), kCodeTableCount,
                worst, worstTable.c_str());
}

// One misread answer, anywhere, as any other table's character there or as none of those
// offered: the dialogue names the printer's own table (never another), and goes on no more
// than a couple of questions past the bound.
TEST(Identify, OneMisreadNeverNamesAnotherTable) {
    std::vector<TableGroup> groups = PageGroups();
    int trials = 0, worst = 0;
    for (int t = 0; t < kCodeTableCount; ++t) {
        const CodeTable& table = kCodeTables[t];
        std::map<int, char32_t> paper = ReadPage(table);
        int asked = Answer(groups, paper).questions;
        for (int at = 0; at < asked; ++at) {
            // The code of question `at` when every answer before it was right.
            std::vector<Reading> before;
            int code = -1;
            for (;;) {
                IdentifyStep step = NextStep(groups, before);
                ASSERT_EQ(step.outcome, IdentifyOutcome::Ask);
                if (static_cast<int>(before.size()) == at) {
                    code = step.code;
                    break;
                }
                before.push_back(Reading{step.code, paper[step.code] == 0x00A0 ? U' ' : paper[step.code]});
            }
            std::vector<char32_t> wrong = {kNoneOfThese};
            for (const TableGroup& other : groups) {
                char32_t c = GroupCharacter(other, code);
                if (c != PageCharacter(table, code) && std::find(wrong.begin(), wrong.end(), c) == wrong.end())
                    wrong.push_back(c);
            }
            for (char32_t misread : wrong) {
                Dialogue dialogue = Answer(groups, paper, at, misread);
                ++trials;
                ASSERT_EQ(dialogue.last.outcome, IdentifyOutcome::Named)
                    << table.name << ": question " << at + 1 << " (code " << code << ") read as U+" << std::hex
                    << static_cast<uint32_t>(misread);
                EXPECT_TRUE(Holds(*dialogue.last.left[0], table))
                    << table.name << ": question " << at + 1 << " (code " << code << ") read as U+" << std::hex
                    << static_cast<uint32_t>(misread) << " named " << GroupNames(*dialogue.last.left[0]);
                worst = std::max(worst, dialogue.questions);
            }
        }
    }
    EXPECT_LE(worst, kMostQuestions + 2);
    std::printf("[ NOTE     ] %d trials of one misread; the most questions then: %d\n", trials, worst);
}

// Answers that cannot rule anything out or rule out too much: "unsure" at any question still
// ends with the printer's table, a second reading of the only code telling two tables apart
// decides between them, and two misreads against every table end with none agreeing.
TEST(Identify, UnsureAnswersSecondReadingsAndNoneAgreeing) {
    std::vector<TableGroup> groups = PageGroups();
    for (int t = 0; t < kCodeTableCount; ++t) {
        const CodeTable& table = kCodeTables[t];
        std::map<int, char32_t> paper = ReadPage(table);
        Dialogue dialogue = Answer(groups, paper, 0, kUnsure);
        ASSERT_EQ(dialogue.last.outcome, IdentifyOutcome::Named) << table.name;
        EXPECT_TRUE(Holds(*dialogue.last.left[0], table)) << table.name;
    }
    struct Case {
        const char* readings;
        IdentifyOutcome outcome;
        const char* left;  // a table not ruled out; "" for none
        const char* out;   // a table ruled out; "" for none
    };
    const Case cases[] = {
        // cp850 and cp858 differ only at 213: one reading there rules neither out, a second does.
        {"213=ı,156=£", IdentifyOutcome::Ask, "cp858", ""},
        {"213=ı,156=£,213=ı", IdentifyOutcome::Ask, "cp850", "cp858"},
        {"213=€,156=£,213=€", IdentifyOutcome::Ask, "cp858", "cp850"},
        // An unsure second reading rules nothing out.
        {"213=€,213=unsure", IdentifyOutcome::Ask, "cp850", ""},
        {"35=#,36=%", IdentifyOutcome::NoneAgrees, "", "cp437"},
    };
    auto leftIn = [](const IdentifyStep& step, const char* name) {
        for (const TableGroup* group : step.left)
            if (Holds(*group, *FindCodeTable(name))) return true;
        return false;
    };
    for (const Case& c : cases) {
        std::vector<Reading> readings;
        std::string error;
        ASSERT_TRUE(ParseReadings(c.readings, readings, error)) << c.readings << ": " << error;
        IdentifyStep step = NextStep(groups, readings);
        EXPECT_EQ(step.outcome, c.outcome) << c.readings;
        EXPECT_TRUE(!*c.left || leftIn(step, c.left)) << c.readings << ": " << c.left;
        EXPECT_TRUE(!*c.out || !leftIn(step, c.out)) << c.readings << ": " << c.out;
    }
}

// A blank read where the table prints a no-break space agrees with the table, twice over: the
// operator who reads nothing there is right.
TEST(Identify, ABlankWhereTheTablePrintsANoBreakSpaceAgrees) {
    std::vector<TableGroup> groups = PageGroups();
    std::vector<std::pair<std::string, int>> seen;
    for (int t = 0; t < kCodeTableCount; ++t) {
        const CodeTable& table = kCodeTables[t];
        std::map<int, char32_t> paper = ReadPage(table);
        for (const auto& [code, shown] : paper) {
            if (shown != 0x00A0) continue;
            seen.emplace_back(CodeTableName(table), code);
            Dialogue dialogue = Answer(groups, paper, -1, 0, {{code, U' '}, {code, U' '}});
            ASSERT_EQ(dialogue.last.outcome, IdentifyOutcome::Named) << table.name << " blank at " << code;
            EXPECT_TRUE(Holds(*dialogue.last.left[0], table)) << table.name << " blank at " << code;
        }
    }
    for (const auto& row : std::vector<std::pair<std::string, int>>{{"cp437", 255}, {"windows1252", 160}})
        EXPECT_NE(std::find(seen.begin(), seen.end(), row), seen.end()) << row.first << " at " << row.second;
}

TEST(Identify, ReadingsAreParsedOrRefused) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<Reading> readings;
    };
    const Case cases[] = {
        {"213=€,156=£", true, {{213, U'€'}, {156, U'£'}}},
        {"44=,,35=#", true, {{44, U','}, {35, U'#'}}},  // a comma read off the page
        {"129=none", true, {{129, 0}}},
        {"213=unsure,213=€", true, {{213, kUnsure}, {213, U'€'}}},
        {"255= ", true, {{255, U' '}}},
        {"31=x", false, {}},
        {"256=x", false, {}},
        {"213=€€", false, {}},
        {"213", false, {}},
        {"=x", false, {}},
        {"abc=x", false, {}},
        {"213=\xe2\x82", false, {}},  // cut-off UTF-8
        {"", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<Reading> readings;
        std::string error;
        EXPECT_EQ(ParseReadings(c.text, readings, error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        ASSERT_EQ(readings.size(), c.readings.size()) << c.text;
        for (size_t k = 0; k < readings.size(); ++k) {
            EXPECT_EQ(readings[k].code, c.readings[k].code) << c.text;
            EXPECT_EQ(readings[k].shown, c.readings[k].shown) << c.text;
        }
    }
}

// The key in each document, between its marker and its end, is the key the tables give now.
TEST(Identify, TheDocumentsHoldTheKeyTheTablesGive) {
    struct Document {
        const char* path;    // from the source tree's top
        const char* marker;  // a line holding this marks the key
        const char* open;    // the line at or after the marker after which the key starts
        const char* close;   // the line that ends it
    };
    const char* comment = "the key: receipt-view --key, checked against the tables by a test";
    const Document documents[] = {
        {"README.md", comment, "```text", "```"},
        {"man/printertest.1.in", comment, ".nf", ".fi"},
        {"man/receipt-view.1.in", comment, ".nf", ".fi"},
        {"app/win32/release/README.txt", "-- the key --", "-- the key --", "-- end of the key --"},
    };
    const std::string key = KeyText();
    for (const Document& document : documents) {
        std::ifstream in(std::string(PRINTERTEST_SOURCE_DIR) + "/" + document.path);
        ASSERT_TRUE(in) << document.path;
        std::string line, text;
        bool marked = false, inside = false, ended = false;
        while (!ended && std::getline(in, line)) {
            marked = marked || line.find(document.marker) != std::string::npos;
            if (!marked) continue;
            if (!inside)
                inside = line == document.open;
            else if (line == document.close)
                ended = true;
            else
                text += line + "\n";
        }
        EXPECT_TRUE(ended) << document.path << ": no key between " << document.open << " and " << document.close;
        EXPECT_EQ(text, key) << document.path << " holds another key than the tables give: put receipt-view --key's "
                             << "text there";
    }
}

}  // namespace
