// Which code table does the printer use? The test page prints every code from 32 to 255
// beside its number, under the U.K. national set; from what the operator reads at a few
// codes, the viewer narrows the known tables down to the one that prints the page that way.
//
// Reading a thermal printout goes wrong now and then (faded paper, look-alike glyphs), so one
// answer never rules a table out: a table is out once two answers disagree with it, and a
// table is named only when every other table is out. One misread answer therefore can never
// lead to a wrong name; at worst it costs a question more.
#pragma once

#include "families.h"
#include "receipt.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The national set the test page selects (ESC R 3) before it prints the codes.
const int kTestPageNationalSet = 3;

// The first and last code the test page prints.
const int kFirstPageCode = 32;
const int kLastPageCode = 255;

// The answers that must disagree with a table before it is ruled out.
const int kRuledOutAfter = 2;

// The most questions the dialogue asks before it names any of the viewer's tables when every
// answer is right ("unsure" answers not counted); a test walks every table to hold it.
const int kMostQuestions = 9;

// Tables that print every code of the test page alike: to the operator they are one answer.
struct TableGroup {
    std::vector<const CodeTable*> tables;  // in the order given; the first names the group
    std::vector<char32_t> page;            // what they print for kFirstPageCode + i
};

// What a reading's character is when the operator picked none of the characters offered.
const char32_t kNoneOfThese = 0x10FFFF;
// What a reading's character is when the operator could not make the code out: it agrees
// with every table.
const char32_t kUnsure = 0x10FFFE;

// What the operator read at one code of the page: the character, or 0 for none (the paper
// shows nothing there, or the printer's mark for a code it has no character for).
struct Reading {
    int code = 0;        // 32 to 255
    char32_t shown = 0;  // what the paper shows; kNoneOfThese or kUnsure as above
};

// What the next step of identifying is, given the readings so far.
enum class IdentifyOutcome {
    Named,       // one group is left: every other is ruled out by two answers or more
    Ask,         // read `code` (again, when `again`)
    NoneAgrees,  // every group is ruled out
    CannotTell,  // groups are left, but every code that tells them apart was answered unsure
};

struct IdentifyStep {
    IdentifyOutcome outcome = IdentifyOutcome::NoneAgrees;
    std::vector<const TableGroup*> left;  // groups not ruled out, the fewest disagreements first
    int code = -1;                        // Ask: the code to read next
    bool again = false;                   // Ask: that code was read before; this is a second reading
};

// The given tables grouped where they print the test page alike, in the order given.
std::vector<TableGroup> PageGroups(const std::vector<const CodeTable*>& tables);
// Every known table, grouped likewise, in ESC t order.
std::vector<TableGroup> PageGroups();

// What a table prints for code on the test page; 0 for no character, a blank for a no-break
// space (on paper it is a blank like any other).
char32_t PageCharacter(const CodeTable& table, int code);

// What a group prints for code on the test page.
char32_t GroupCharacter(const TableGroup& group, int code);

// How many of the readings disagree with what the group prints.
int Disagreements(const TableGroup& group, const std::vector<Reading>& readings);

// The questions the readings answered: those not answered unsure.
int QuestionsAnswered(const std::vector<Reading>& readings);

// What to do next: name a group, ask a code, or end. The code asked is the one whose worst
// answer leaves the least to rule out, so that the dialogue stays short for every table.
IdentifyStep NextStep(const std::vector<TableGroup>& groups, const std::vector<Reading>& readings);

// The different characters the groups print at code, in order of first appearance.
std::vector<char32_t> Answers(const std::vector<const TableGroup*>& groups, int code);

// The codes at which some of the groups print differently, in order.
std::vector<int> TellingCodes(const std::vector<const TableGroup*>& groups);

// Parses "213=€,156=£" (a code from 32 to 255, '=', one character, "none" or "unsure"; a code
// may come twice, for a second reading); false with a message in error when it is not that.
bool ParseReadings(const std::string& text, std::vector<Reading>& readings, std::string& error);

// A character as the operator is shown it: itself, with a dotted circle under a combining
// mark, and words for what prints blank ("(blank)") or nothing (0).
std::string ShownCharacter(char32_t c);

// The group's names as one line: "pc850" or "pc437 = pc999".
std::string GroupNames(const TableGroup& group);

// The names of table's codec in iconv, Python, Java and .NET, as one line.
std::string CodecLine(const CodeTable& table);

// Text broken into lines of at most width cells at its blanks, each continuation line
// starting with indent; a line break in text stays one.
std::string WrapText(const std::string& text, int width, const std::string& indent);

// What the operator is told once step names a group: the table, its codec names, the pound
// sign, the command that selects it in family (null: the numbers every family gives it), and
// how to confirm that on paper.
std::string VerdictText(const IdentifyStep& step, const std::vector<Reading>& readings, const TableFamily* family);

// What the operator is told who sees ideographs on the page: the double-byte mode, and how
// it is left.
std::string IdeographsText();

// --identify READINGS (the verdict in family's numbering, or every family's when null): writes to out what the readings
// decide; exit status 0 when a table is named, 1 when none agrees, 2 (after a message to err) when text is not
// readings, 3 when more readings are needed.
int IdentifyFromReadings(const std::string& text, const TableFamily* family, FILE* out, FILE* err);

// --identify: asks the operator at in/out until a table is named (0), none agrees and the
// operator does not go again (1, also after "ideographs"), the operator stops (2), or
// only codes answered unsure could tell the tables left apart (3).
int IdentifyDialogue(FILE* in, FILE* out, const TableFamily* family);

// The key for reading the test page, computed from the tables: which tables print £ at the
// probes 35 (with which ESC R set), 156 and 163, and a chart of the codes that tell the most
// used tables apart. The documentation holds it word for word.
std::string KeyText();
