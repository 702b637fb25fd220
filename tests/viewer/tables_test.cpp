// Tests of the code tables and of identifying the printer's table: each table's characters
// against Python's codecs (a decoder independent of the one the tables are made from), and
// --identify's choice of questions against the viewer's own rendering of the test page.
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

// Each table and the Python codec that decodes it; empty where Python has none.
struct CodecCase {
    const char* table;
    const char* python;
};
const CodecCase kCodecCases[] = {
    {"pc437", "cp437"},
    {"katakana", "shift_jis"},
    {"pc850", "cp850"},
    {"pc860", "cp860"},
    {"pc863", "cp863"},
    {"pc865", "cp865"},
    {"pc857", "cp857"},
    {"pc737", "cp737"},
    {"iso8859-7", "iso8859_7"},
    {"wpc1252", "cp1252"},
    {"pc866", "cp866"},
    {"pc852", "cp852"},
    {"pc858", "cp858"},
    {"pc874", "cp874"},
    {"pc720", "cp720"},
    {"pc775", "cp775"},
    {"pc855", "cp855"},
    {"pc861", "cp861"},
    {"pc862", "cp862"},
    {"pc864", "cp864"},
    {"pc869", "cp869"},
    {"iso8859-2", "iso8859_2"},
    {"iso8859-15", "iso8859_15"},
    {"pc1098", ""},
    {"pc774", ""},
    {"pc772", ""},
    {"pc1125", "cp1125"},
    {"wpc1250", "cp1250"},
    {"wpc1251", "cp1251"},
    {"wpc1253", "cp1253"},
    {"wpc1254", "cp1254"},
    {"wpc1255", "cp1255"},
    {"wpc1256", "cp1256"},
    {"wpc1257", "cp1257"},
    {"wpc1258", "cp1258"},
    {"kz1048", "kz1048"},
};

// Python's characters for 0x20 to 0xFF under each codec named, as code point numbers (0 for
// a code the codec leaves undefined), keyed by codec; codecs Python lacks are left out. The
// katakana table takes only 0xA1 to 0xDF from its codec and ASCII below 0x80.
std::map<std::string, std::vector<long>> PythonTables(std::string& error) {
    std::string codecs;
    for (const CodecCase& c : kCodecCases)
        if (*c.python) codecs += std::string(codecs.empty() ? "" : " ") + c.python;
    std::string command =
        "python3 -c '\n"
        "import codecs, sys\n"
        "for name in sys.argv[1:]:\n"
        "    try: codecs.lookup(name)\n"
        "    except LookupError: continue\n"
        "    row = []\n"
        "    for code in range(32, 256):\n"
        "        if name == \"shift_jis\" and code >= 128 and not 0xA1 <= code <= 0xDF: row.append(0); continue\n"
        "        try: text = bytes([code]).decode(name)\n"
        "        except UnicodeDecodeError: text = \"\"\n"
        "        row.append(ord(text) if len(text) == 1 else 0)\n"
        "    print(name, *row)\n"
        "' " +
        codecs + " 2>&1";
    std::map<std::string, std::vector<long>> tables;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        error = "cannot start python3";
        return tables;
    }
    std::string output;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    if (pclose(pipe) != 0) {
        error = "python3 failed: " + output;
        return tables;
    }
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        long value;
        while (fields >> value) tables[name].push_back(value);
    }
    return tables;
}

TEST(CodeTables, EveryTableMatchesAnIndependentDecoder) {
    if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
    std::string error;
    std::map<std::string, std::vector<long>> python = PythonTables(error);
    ASSERT_TRUE(error.empty()) << error;

    std::vector<std::string> unchecked;
    for (const CodecCase& c : kCodecCases) {
        const CodeTable* table = FindCodeTable(c.table);
        if (!table) {
            unchecked.push_back(std::string(c.table) + " (the build's iconv has no codec)");
            continue;
        }
        auto row = python.find(c.python);
        if (row == python.end()) {
            unchecked.push_back(std::string(c.table) + " (Python has no codec)");
            continue;
        }
        ASSERT_EQ(row->second.size(), 224u) << c.python;
        for (int code = 0x20; code <= 0xFF; ++code)
            EXPECT_EQ(static_cast<long>(table->chars[code - 0x20]), row->second[code - 0x20])
                << table->name << " (" << table->codec << ") against Python's " << c.python << " at 0x" << std::hex
                << code;
    }
    // Every table of the viewer has its row here, so none goes unchecked unseen.
    for (int t = 0; t < kCodeTableCount; ++t) {
        bool listed = false;
        for (const CodecCase& c : kCodecCases) listed = listed || FindCodeTable(c.table) == &kCodeTables[t];
        EXPECT_TRUE(listed) << kCodeTables[t].name << " has no row in kCodecCases";
    }
    if (!unchecked.empty()) {
        std::string names;
        for (const std::string& name : unchecked) names += (names.empty() ? "" : ", ") + name;
        std::printf("[ NOTE     ] not compared: %s\n", names.c_str());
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
        std::vector<Reading> none;
        std::istringstream verdict(VerdictText(dialogue.last, none));
        for (std::string line; std::getline(verdict, line);) {
            int cells = 0;
            for (unsigned char c : line) cells += (c & 0xC0) != 0x80;
            EXPECT_LE(cells, 80) << table.name << ": " << line;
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
        const char* named;  // the first group left, by its first table
        int code;           // Ask: the code asked
        bool again;
    };
    const Case cases[] = {
        // pc850 and pc858 differ only at 213: a second reading there decides.
        {"213=ı,156=£", IdentifyOutcome::Ask, "PC850", -1, false},
        {"213=ı,156=£,213=ı", IdentifyOutcome::Ask, "PC850", -1, false},
        {"213=€,156=£,213=€", IdentifyOutcome::Ask, "PC858", -1, false},
        // Read once only, and unsure the second time: both are left, and nothing else tells.
        {"213=€,213=unsure", IdentifyOutcome::Ask, "PC858", -1, false},
        {"156=£", IdentifyOutcome::Ask, "PC437", -1, false},
        {"35=#,36=%", IdentifyOutcome::NoneAgrees, "", -1, false},
    };
    for (const Case& c : cases) {
        std::vector<Reading> readings;
        std::string error;
        ASSERT_TRUE(ParseReadings(c.readings, readings, error)) << c.readings << ": " << error;
        IdentifyStep step = NextStep(groups, readings);
        if (c.outcome != IdentifyOutcome::Ask || c.code >= 0) {
            EXPECT_EQ(step.outcome, c.outcome) << c.readings;
            EXPECT_EQ(step.code, c.code) << c.readings;
            EXPECT_EQ(step.again, c.again) << c.readings;
        }
        if (*c.named) {
            ASSERT_FALSE(step.left.empty()) << c.readings;
            EXPECT_STREQ(step.left[0]->tables[0]->name, c.named) << c.readings;
        }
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
    for (const auto& row : std::vector<std::pair<std::string, int>>{{"pc437", 255}, {"wpc1252", 160}})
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
