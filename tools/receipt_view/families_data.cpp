// clang-format off
// Made by tools/receipt_view/generate_tables.js from the pinned printer data: do not edit.
// @point-of-sale/codepage-encoder 3.0.2 (MIT) sha512-Sx+0sE/XgPtMUNKScHpwTIZiHNd/+Mg0udACQJVwPsxH9kUAgIkRi9kRlmWBMCruwOJadjKLyKs8MO8Bh+VS/A==
// @point-of-sale/receipt-printer-encoder 4.0.1 (MIT) sha512-ALLSmZl0uEH52r9hPffjdxzBBbbjQWPryjXmB0Eb2wsiVE3c2nSvOHEZPNLfgLLSaVAY4F9t1K3ZdI4altPPbQ==
#include "families_data.h"

namespace {

// bixolon/legacy: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers0[] = {0, 64, 7, 14, 17, 19, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 13};
// bixolon: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers1[] = {0, 64, 7, 14, 17, 19, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 45, 20, 9, 13, -1, 16, 18, 58, 46, 47, 50, -1, 44, 2, 6, 55, 71, 48, 53, 57, 11, 12, 41, 56, 49, 51, 62, -1, -1, -1, 70, 43, -1, 59, 60, 61};
// citizen: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers2[] = {0, 64, 13, 14, 17, 19, 9, 20, 12, -1, -1, -1, -1, -1, -1, -1, 45, -1, -1, -1, -1, 53, -1, -1, -1, -1, 54, -1, -1, -1, 59, 60, 51, -1, -1, -1, -1, -1, -1, -1, 18};
// epson/legacy: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers3[] = {0, 64, 7, 14, 17, 19, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 45, 20, 9, 13};
// epson: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers4[] = {0, 64, 7, 14, 17, 19, -1, -1, -1, -1, -1, 8, 10, 12, 2, 41, 45, 20, 9, 13, 58, 53, -1, -1, -1, -1, 54, -1, -1, -1, 59, 60, 1, 6, 11, 15, 16, 18, 21, 65, 42, 24, 5, 4, 25, 43, 44, 46, 47, 48, 49, 50, 51, 52};
// fujitsu: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers5[] = {0, 64, 7, 14, 17, 19, -1, -1, 12, -1, -1, -1, -1, -1, -1, -1, 45, 20, 9, 13, -1, -1, -1, -1, -1, -1, 54, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 18};
// hp: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers6[] = {0, 7, 9, 14, 17, 19, 13, 20, 45, 16, 2, 22, 12, 44, 48, 52};
// metapace: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers7[] = {0, 64, 7, 14, 17, 19, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 13};
// mpt: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers8[] = {0, -1, 7, 14, 17, 19, 44, 20, 30, 29};
// pos-5890: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers9[] = {0, 64, 7, 14, 17, 19, 40, -1, 16, -1, -1, -1, -1, -1, -1, -1, 45, 20, 9, 13, -1, -1, -1, 44, 2, 50, -1, 51, 18, -1, -1, -1, 48, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, -1, -1, -1, 11, 12, -1, -1, -1, 8, 21, -1, 4, 5, -1, -1, 43, -1, 32, -1, 34, 35, 36, 37, 38, 39, -1, 3, 26, 27, 28, 29, -1, 31, 46, 47, 49, 1, -1, 6};
// pos-8360: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers10[] = {0, 64, 7, 14, 17, 19, 40, 46, 16, -1, -1, -1, -1, -1, -1, -1, 45, 20, 9, 13, -1, 63, -1, 44, 2, 50, -1, 51, 18, -1, -1, 73, 48, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, -1, -1, -1, 11, 12, -1, -1, -1, 8, 21, -1, 4, 5, -1, -1, 43, -1, 32, -1, 34, 35, 36, 37, 38, 39, -1, 3, 26, 27, 28, 29, -1, -1, -1, 47, 49, 1, -1, 6};
// star: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers11[] = {0, 67, 7, 14, 17, 19, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 45, 20, 9, 13, 58, 53, 54, 55, 56, -1, 57};
// sunmi: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers12[] = {0, -1, 7, 14, 17, 19, -1, -1, -1, -1, -1, -1, -1, 12, 2, 41, 45, 20, 9, 13, -1, 22, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 6, 11, -1, 16, 18};
// xprinter: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers13[] = {0, 64, 7, 14, 17, 19, 40, 46, 72, 29, -1, 48, -1, -1, -1, -1, 45, 20, 9, 13, -1, 63, 18, 44, 2, 50, -1, -1, -1, -1, -1, -1, -1, 49};
// youku: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers14[] = {0, 64, 7, 14, 17, 19, 44, 20, 30, 29, -1, -1, -1, -1, -1, 16, 45, -1, 9, 13, -1, -1, 18, 40, 2, 50, -1, -1, 11, 12, 43, 6, 47, 48, 49, 51, -1, -1, 40, -1, -1, -1, -1, -1, 42, -1, -1, 22};
// zijang: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers15[] = {0, 64, 7, 14, 17, 19, 40, -1, 16, -1, -1, -1, -1, -1, -1, -1, 45, 20, 9, 13, -1, -1, -1, 44, 2, 50, -1, 51, 18, -1, -1, -1, 48, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 15, -1, -1, -1, 11, 12, -1, -1, -1, 8, 21, -1, 4, 5, -1, -1, 43, -1, 32, -1, 34, 35, 36, 37, 38, 39, -1, 3, 26, 27, 28, 29, -1, 31, 46, 47, 49, 1, -1, 6};
// star-prnt: the table each number selects, as an index of kCodeTables; -1 for none.
const short kNumbers16[] = {66, 0, 67, -1, 13, 9, 14, 15, 17, 19, 20, 11, 12, 16, 18, 2, 8, 21, 69, 4, 5, 68, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 45, 43, 44, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 32, 33, 34, 35, 36, 37, 38, 39, 23, 3, 26, 27, 28, 29, 30, 31};

}  // namespace

const FamilyData kFamilyData[] = {
{{"bixolon/legacy", "Bixolon SRP-350", false}, kNumbers0, 20},
{{"bixolon", "Bixolon SRP-350III", false}, kNumbers1, 52},
{{"citizen", "Citizen CT-S310II", false}, kNumbers2, 41},
{{"epson/legacy", "Epson TM-T70, Epson TM-T88II, Epson TM-T88III, Epson TM-T88IV", false}, kNumbers3, 20},
{{"epson", "Epson TM-m30II, Epson TM-m30III, Epson TM-P20II, Epson TM-T20II", false}, kNumbers4, 54},
{{"fujitsu", "Fujitsu FP-1000", false}, kNumbers5, 41},
{{"hp", "HP A779", false}, kNumbers6, 16},
{{"metapace", "Metapace T-1", false}, kNumbers7, 20},
{{"mpt", "MPT-II", false}, kNumbers8, 10},
{{"pos-5890", "POS-5890", false}, kNumbers9, 96},
{{"pos-8360", "POS-8360", false}, kNumbers10, 96},
{{"star", "", false}, kNumbers11, 27},
{{"sunmi", "SUNMI P2SE, SUNMI P3H, SUNMI P3KH, SUNMI P3 MIX", false}, kNumbers12, 38},
{{"xprinter", "Xprinter XP-N160II, Xprinter XP-T80Q", false}, kNumbers13, 34},
{{"youku", "Youku 58T", false}, kNumbers14, 48},
{{"zijang", "", false}, kNumbers15, 96},
{{"star-prnt", "Star mC-Print2, Star mPOP, Star SM-L200, Star TSP100III", true}, kNumbers16, 80},
};
const int kFamilyDataCount = sizeof kFamilyData / sizeof kFamilyData[0];
const int kFamilyCommonIndex = 4;
const char* const kFamiliesSource = "@point-of-sale/receipt-printer-encoder 4.0.1";
