// The printer families' numberings of the code tables: which n of ESC t n (or, in the line-mode
// family, ESC GS t n) selects which table. The numberings are generated from the field's pinned
// printer data (generate_tables.js), never typed by hand.
#pragma once

#include <string>

#include "receipt.h"

// One printer family's numbering of the code tables.
struct TableFamily {
    const char* name;    // as --family takes it, lower case, from the data
    const char* models;  // a few example models from the data, comma-separated; "" when none
    bool lineMode;       // selects with ESC GS t n instead of ESC t n
};

// The number of families.
int Family_Count();

// The family at index, 0 <= index < Family_Count().
const TableFamily* Family_At(int index);

// The family of that name, ignoring case; nullptr if unknown.
const TableFamily* Family_Find(const std::string& name);

// The common numbering, the default where no family is named.
const TableFamily* Family_Common();

// The n that selects table in family (the lowest, where several do); -1 when it lacks it.
int Family_Number(const TableFamily* family, const CodeTable* table);

// The table n selects in family; nullptr when n selects none there.
const CodeTable* Family_Table(const TableFamily* family, int n);

// The line-mode family (selecting with ESC GS t n); nullptr when the data has none.
const TableFamily* Family_LineMode();

// Makes ESC t n select by family's numbering (nullptr: the common one again); a line-mode
// family leaves ESC t n to the common numbering, as its printers take ESC GS t n.
void SetSelectionFamily(const TableFamily* family);

// The package and version the numberings come from, for messages.
const char* Family_Source();
