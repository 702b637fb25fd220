// Barcodes and 2D symbols for the receipt image, drawn by the symbology library (libzint) when
// the build has it; without it, a symbol is a framed box (receipt_image.cpp draws it).
#pragma once

#include "receipt.h"

#include <string>

// True when this build draws barcodes and 2D symbols.
bool SymbolsDrawn();

// Draws the barcode or 2D symbol g describes into its dots (width, height, bits): bars as high
// as its barHeight, modules as wide as its moduleWidth (symbols: module squares of that many
// dots), no human-readable text; sets hri to the text a barcode's human-readable line shows (the
// data with its check digit). False with a message in error when the data is not valid for the
// symbology or the build draws no symbols; g is then left without dots.
bool DrawSymbolDots(Graphic& g, std::string& hri, std::string& error);
