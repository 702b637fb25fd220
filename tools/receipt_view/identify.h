// Which code table does the printer use? The test page prints every code from 32 to 255
// beside its number, under the U.K. national set; from what the operator reads at a few
// codes, the viewer narrows the known tables down to those that print the page that way.
#pragma once

#include "receipt.h"

#include <cstdint>
#include <string>
#include <vector>

// The national set the test page selects (ESC R 3) before it prints the codes.
const int kTestPageNationalSet = 3;

// Tables that print every code of the test page alike: to the operator they are one answer.
struct TableGroup {
    std::vector<const CodeTable*> tables;  // in ESC t order; the first names the group
};

// What the operator read at one code of the page: the character, or 0 for none (the paper
// shows nothing there, or the printer's mark for a code it has no character for).
struct Reading {
    int code = 0;        // 32 to 255
    char32_t shown = 0;  // what the paper shows
};

// Every known table, grouped where they print the test page alike, in ESC t order.
std::vector<TableGroup> PageGroups();

// What a table prints for code on the test page; 0 for no character.
char32_t PageCharacter(const CodeTable& table, int code);

// The groups that print every reading as read.
std::vector<const TableGroup*> AgreeingGroups(const std::vector<TableGroup>& groups,
                                              const std::vector<Reading>& readings);

// How many of the readings a group prints as read.
int Agreements(const TableGroup& group, const std::vector<Reading>& readings);

// The code of the page whose reading splits the candidates best: the one that leaves the
// fewest candidates whatever the paper shows (then the one with the most different answers,
// then the one where every candidate has a character, then the lowest code); -1 when fewer
// than two candidates are left.
int BestQuestion(const std::vector<const TableGroup*>& candidates);

// The different characters the candidates print at code, in order of first appearance.
std::vector<char32_t> Answers(const std::vector<const TableGroup*>& candidates, int code);

// How many questions the choice of BestQuestion asks before it names the group at index
// truth, the printer's own.
int QuestionsFor(const std::vector<TableGroup>& groups, size_t truth);

// Parses "213=€,156=£" (a code from 32 to 255, '=', one character or "none"); false with a
// message in error when it is not that.
bool ParseReadings(const std::string& text, std::vector<Reading>& readings, std::string& error);

// A character as the operator is shown it: itself, with a dotted circle under a combining
// mark, and words for what prints blank ("(blank)") or nothing (0).
std::string ShownCharacter(char32_t c);

// The group's names as one line: "pc850" or "pc437 = pc999".
std::string GroupNames(const TableGroup& group);
