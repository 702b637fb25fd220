// Tests of the code tables and of identifying the printer's table: each table's characters
// against the standard codec of its name (iconv), a reference independent of the code-page
// data the tables are generated from, and --identify's choice of questions against the
// viewer's own rendering of the test page.
#include "identify.h"
#include "receipt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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
    char dir[] = "/tmp/receipt-view-iconv-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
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
    EXPECT_EQ(std::system(("rm -rf '" + std::string(dir) + "'").c_str()), 0);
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

TEST(Identify, EveryTableIsNamedFromItsOwnPageInFewQuestions) {
    std::vector<TableGroup> groups = PageGroups();
    int worst = 0;
    std::string worstTable;
    for (int t = 0; t < kCodeTableCount; ++t) {
        const CodeTable& table = kCodeTables[t];
        std::map<int, char32_t> paper = ReadPage(table);
        ASSERT_EQ(paper.size(), 224u) << table.name;
        EXPECT_EQ(paper[35], U'£') << table.name << ": the page selects the U.K. set";
        std::vector<Reading> readings;
        std::vector<const TableGroup*> left;
        for (;;) {
            left = AgreeingGroups(groups, readings);
            int code = BestQuestion(left);
            if (code < 0) break;
            readings.push_back(Reading{code, paper[code] == 0x00A0 ? U' ' : paper[code]});
            ASSERT_LE(readings.size(), 8u) << table.name << ": more than 8 questions";
        }
        ASSERT_EQ(left.size(), 1u) << table.name;
        bool named = false;
        for (const CodeTable* member : left[0]->tables) named = named || member == &table;
        EXPECT_TRUE(named) << table.name << " identified as " << GroupNames(*left[0]);
        if (static_cast<int>(readings.size()) > worst) {
            worst = static_cast<int>(readings.size());
            worstTable = table.name;
        }
    }
    std::printf("[ NOTE     ] %zu groups of %d tables; the most questions: %d (%s)\n", groups.size(), kCodeTableCount,
                worst, worstTable.c_str());
}

TEST(Identify, TablesThatPrintThePageAlikeAreOneGroup) {
    // A group holds exactly the tables that print every code of the page alike.
    for (const TableGroup& group : PageGroups())
        for (int t = 0; t < kCodeTableCount; ++t) {
            bool member = false;
            for (const CodeTable* table : group.tables) member = member || table == &kCodeTables[t];
            bool alike = true;
            for (int code = 32; code <= 255; ++code)
                alike = alike && PageCharacter(kCodeTables[t], code) == PageCharacter(*group.tables[0], code);
            EXPECT_EQ(member, alike) << kCodeTables[t].name << " and the group of " << group.tables[0]->name;
        }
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

}  // namespace
