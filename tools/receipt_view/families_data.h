// The generated numberings behind families.h: one record per family, in the order of the data.
#pragma once

#include "families.h"

// A family and its numbering: numbers[n] is the index in kCodeTables of the table n selects,
// or -1 where n selects none.
struct FamilyData {
    TableFamily family;    // what families.h hands out
    const short* numbers;  // indexed by n
    int numberCount;       // entries of numbers
};

extern const FamilyData kFamilyData[];
extern const int kFamilyDataCount;
extern const int kFamilyCommonIndex;  // the common numbering's index in kFamilyData
extern const char* const kFamiliesSource;
