// What receipt-view says about its code tables and the printer families: the list of tables
// under one family's numbering, the families, and the sample page that confirms a table and
// its number on paper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "families.h"
#include "receipt.h"

// The tables, one a line, with the n that selects each in family, those it lacks marked;
// with longForm each also with its aliases, languages, the numbers of every family and its
// deliberate differences from its standard codec. Lines within 80 columns.
std::string TableListText(const TableFamily& family, bool longForm);

// The families, each with its selection command, how many tables it numbers and example
// models. Lines within 80 columns.
std::string FamiliesText();

// The numbers the families give table, grouped by number ("ESC t 16: bixolon, citizen;
// ESC GS t 32: star-prnt"), wrapped to lines of at most width columns after indent.
std::string FamilyNumbersText(const CodeTable& table, const std::string& indent, int width);

// A short ESC/POS page that confirms table and its number in family on paper: initialise,
// the family's selection command, lines in the table's languages, its currency signs, the
// characters that tell it apart from its nearest tables, its name and number, and a cut.
// Empty when family has no number for table.
std::vector<uint8_t> SamplePage(const CodeTable& table, const TableFamily& family);

// The text lines SamplePage prints, as the table prints them (UTF-8), for checking the page.
std::vector<std::string> SampleLines(const CodeTable& table, const TableFamily& family);
