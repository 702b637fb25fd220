// Tests of the printer families' numberings and of the sample page: the numbers as the data
// gives them, and every table's sample page rendered back by the viewer in every family.
#include "families.h"
#include "receipt.h"
#include "tables_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Families, NumbersAsTheFieldsDataGivesThem) {
    // Windows-1251 and Hebrew PC862 differ across the families; PC874 has no number in the
    // common numbering, where 21 is Thai character code 11.
    struct Case {
        const char* family;
        const char* table;
        int number;  // -1: the family lacks the table
    };
    const Case cases[] = {
        {"epson", "windows1251", 46},
        {"bixolon", "windows1251", 28},
        {"pos-5890", "windows1251", 23},
        {"hp", "windows1251", 13},
        {"mpt", "windows1251", 6},
        {"star-prnt", "windows1251", 34},
        {"epson", "cp862", 36},
        {"hp", "cp862", 9},
        {"pos-8360", "cp862", 8},
        {"epson", "windows1252", 16},
        {"hp", "windows1252", 8},
        {"star-prnt", "windows1252", 32},
        {"epson", "cp874", -1},
        {"epson", "thai11", 21},
        {"hp", "cp874", 11},
        {"sunmi", "epson/katakana", -1},
        {"star-prnt", "star/katakana", 2},
        {"youku", "iso8859-1", 23},
    };
    for (const Case& c : cases) {
        const TableFamily* family = Family_Find(c.family);
        const CodeTable* table = FindCodeTable(c.table);
        ASSERT_NE(family, nullptr) << c.family;
        ASSERT_NE(table, nullptr) << c.table;
        EXPECT_EQ(Family_Number(family, table), c.number) << c.table << " in " << c.family;
        if (c.number >= 0) {
            EXPECT_EQ(Family_Table(family, c.number), table) << c.table << " in " << c.family;
        }
    }
    EXPECT_STREQ(Family_Common()->name, "epson");
    EXPECT_EQ(Family_Find("EPSON"), Family_Common());
    EXPECT_EQ(Family_Find("nosuch"), nullptr);
    EXPECT_EQ(Family_Table(Family_Common(), 200), nullptr);
    EXPECT_EQ(Family_Table(Family_Common(), -1), nullptr);
    ASSERT_NE(Family_LineMode(), nullptr);
    EXPECT_TRUE(Family_LineMode()->lineMode);
    // Every table is numbered by some family: the tables are the ones the families reach.
    for (int t = 0; t < kCodeTableCount; ++t) {
        bool numbered = false;
        for (int f = 0; f < Family_Count(); ++f)
            numbered = numbered || Family_Number(Family_At(f), &kCodeTables[t]) >= 0;
        EXPECT_TRUE(numbered) << kCodeTables[t].name;
    }
}

TEST(Families, EscTSelectsByTheChosenFamilyAndEscGsTByTheLineMode) {
    auto line = [](const std::vector<uint8_t>& job) {
        std::vector<ReceiptLine> lines = RenderReceipt(job, *FindCodeTable("cp437"), kFontAColumns);
        return lines.empty() ? std::string() : lines[0].text;
    };
    EXPECT_EQ(line({0x1B, 't', 13, 0xC0}), "└");  // cp857 in the common numbering
    SetSelectionFamily(Family_Find("hp"));
    EXPECT_EQ(line({0x1B, 't', 13, 0xC0}), "А");  // windows1251 in hp's
    SetSelectionFamily(Family_LineMode());        // its printers take ESC GS t; ESC t stays common
    EXPECT_EQ(line({0x1B, 't', 13, 0xC0}), "└");
    SetSelectionFamily(nullptr);
    EXPECT_EQ(line({0x1B, 0x1D, 't', 34, 0xC0}), "А");  // windows1251 in the line mode
    EXPECT_EQ(line({0x1B, 0x1D, 't', 3, 0xC0}), "[ESC GS t 0x03]└");
    EXPECT_EQ(line({0x1B, 0x1D, 't'}), "[ESC 0x1D]t");  // cut short by the end of the job
}

TEST(Families, EverySamplePageRendersBackAsItsTablePrintsIt) {
    // The viewer, started on cp437, must switch to the table by the family's own selection
    // command and show every line of the page as the table prints it, nothing as a marker.
    int pages = 0;
    for (int f = 0; f < Family_Count(); ++f) {
        const TableFamily* family = Family_At(f);
        SetSelectionFamily(family);
        for (int t = 0; t < kCodeTableCount; ++t) {
            const CodeTable& table = kCodeTables[t];
            std::vector<uint8_t> page = SamplePage(table, *family);
            std::vector<std::string> expected = SampleLines(table, *family);
            if (Family_Number(family, &table) < 0) {
                EXPECT_TRUE(page.empty() && expected.empty()) << table.name << " in " << family->name;
                continue;
            }
            ++pages;
            std::vector<ReceiptLine> lines = RenderReceipt(page, *FindCodeTable("cp437"), kFontAColumns);
            ASSERT_GE(lines.size(), expected.size()) << table.name << " in " << family->name;
            for (size_t k = 0; k < expected.size(); ++k) {
                EXPECT_EQ(lines[k].text, expected[k]) << table.name << " in " << family->name << ", line " << k;
                for (const LineItem& item : lines[k].items)
                    EXPECT_EQ(item.kind, LineItem::Character)
                        << table.name << " in " << family->name << ": " << lines[k].text;
            }
            // The page names the table and its number, shows the characters that tell it from
            // its nearest tables, and ends in a cut (ESC/POS) or the line mode's cut command.
            EXPECT_NE(expected[0].find(CodeTableName(table)), std::string::npos) << expected[0];
            if (family->lineMode)
                EXPECT_EQ(std::string(page.end() - 3, page.end()), std::string("\x1b"
                                                                               "d\x03"))
                    << table.name;
            else
                EXPECT_EQ(lines.back().kind, LineKind::PartialCut) << table.name << " in " << family->name;
        }
    }
    SetSelectionFamily(nullptr);
    std::printf("[ NOTE     ] %d sample pages rendered back\n", pages);
}

TEST(Families, ASamplePageTellsTheTableFromItsNearest) {
    // cp858 differs from cp850 only at 213, where it has the euro sign; the page shows it.
    std::vector<std::string> lines = SampleLines(*FindCodeTable("cp858"), *Family_Common());
    bool shown = false;
    for (const std::string& line : lines) shown = shown || line.rfind("213 €", 0) == 0;
    EXPECT_TRUE(shown);
    bool currency = false;
    for (size_t k = 0; k + 1 < lines.size(); ++k)
        currency = currency || (lines[k] == "Currency signs:" && lines[k + 1].find("€") != std::string::npos);
    EXPECT_TRUE(currency);
}

}  // namespace
