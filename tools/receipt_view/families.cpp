// Looking up the printer families' numberings generated into families_data.cpp.
#include "families.h"

#include <cctype>

#include "families_data.h"

namespace {

// The family ESC t n selects by; null for the common numbering.
const TableFamily* gSelectionFamily = nullptr;

// The family's record in kFamilyData.
const FamilyData& DataOf(const TableFamily* family) {
    // Matches the record by address, not by name, so only pointers handed out by these functions
    // find their own record.
    for (int f = 0; f < kFamilyDataCount; ++f)
        if (&kFamilyData[f].family == family) return kFamilyData[f];
    // A pointer that is no family's record falls back to the common numbering instead of failing.
    return kFamilyData[kFamilyCommonIndex];
}

// Equal only when both strings end together, so "epson" does not match "epson/legacy".
bool SameIgnoringCase(const std::string& a, const char* b) {
    std::string::size_type i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

}  // namespace

int Family_Count() { return kFamilyDataCount; }

const TableFamily* Family_At(int index) {
    return index >= 0 && index < kFamilyDataCount ? &kFamilyData[index].family : nullptr;
}

const TableFamily* Family_Find(const std::string& name) {
    for (int f = 0; f < kFamilyDataCount; ++f)
        if (SameIgnoringCase(name, kFamilyData[f].family.name)) return &kFamilyData[f].family;
    return nullptr;
}

const TableFamily* Family_Common() { return &kFamilyData[kFamilyCommonIndex].family; }

int Family_Number(const TableFamily* family, const CodeTable* table) {
    if (!family || !table) return -1;
    const FamilyData& data = DataOf(family);
    // The table's position in kCodeTables, which is what the numbering stores; a table outside
    // kCodeTables matches no entry.
    long index = table - kCodeTables;
    // Scanning up from 0 makes the lowest n win: youku has table 40 at n 23 and 38, giving 23.
    for (int n = 0; n < data.numberCount; ++n)
        if (data.numbers[n] == index) return n;
    return -1;
}

const CodeTable* Family_Table(const TableFamily* family, int n) {
    if (!family) return nullptr;
    const FamilyData& data = DataOf(family);
    // A -1 entry is a gap in the numbering, such as n 6 to 15 in epson/legacy.
    if (n < 0 || n >= data.numberCount || data.numbers[n] < 0) return nullptr;
    return &kCodeTables[data.numbers[n]];
}

const TableFamily* Family_LineMode() {
    // The first line-mode family in data order; in this data only star-prnt has the flag.
    for (int f = 0; f < kFamilyDataCount; ++f)
        if (kFamilyData[f].family.lineMode) return &kFamilyData[f].family;
    return nullptr;
}

void SetSelectionFamily(const TableFamily* family) { gSelectionFamily = family; }

const CodeTable* CodeTableBySelector(int n) {
    const TableFamily* family = gSelectionFamily && !gSelectionFamily->lineMode ? gSelectionFamily : Family_Common();
    return Family_Table(family, n);
}

// With no line-mode family, Family_Table receives null and returns null.
const CodeTable* CodeTableByLineModeSelector(int n) { return Family_Table(Family_LineMode(), n); }

const char* Family_Source() { return kFamiliesSource; }
