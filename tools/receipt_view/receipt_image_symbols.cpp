// Barcodes and 2D symbols through libzint: each symbology of the printer maps onto one of the
// library's, which encodes the data and gives a bitmap; its dark pixels become the graphic's
// dots. Sizes are set so that one module is moduleWidth dots across, and a bar barHeight dots.
#include "receipt_image_symbols.h"

#include <algorithm>
#include <cmath>

#ifdef RECEIPT_VIEW_HAVE_ZINT
#include <zint.h>
#endif

#ifdef RECEIPT_VIEW_HAVE_ZINT

namespace {

// The largest symbol the viewer draws, in dots either way: a QR code of version 40 at module
// size 16 is 2832 dots; anything larger than the paper's page is refused before it is kept.
const int kMaxSymbolDots = 4096;

// The library's symbology for a printer's and its data; 0 for none. The printers' UPC and EAN
// take the digits with or without the check digit: with it, the library checks it; without,
// it computes it.
int ZintSymbology(Symbology s, size_t digits) {
    switch (s) {
    case Symbology::UpcA:
        return digits == 12 ? BARCODE_UPCA_CHK : BARCODE_UPCA;
    case Symbology::UpcE:
        return digits == 8 ? BARCODE_UPCE_CHK : BARCODE_UPCE;
    case Symbology::Ean13:
        return digits == 13 ? BARCODE_EANX_CHK : BARCODE_EANX;
    case Symbology::Ean8:
        return digits == 8 ? BARCODE_EANX_CHK : BARCODE_EANX;
    case Symbology::Code39:
        return BARCODE_CODE39;
    case Symbology::Itf:
        return BARCODE_C25INTER;
    case Symbology::Codabar:
        return BARCODE_CODABAR;
    case Symbology::Code93:
        return BARCODE_CODE93;
    case Symbology::Code128:
        return BARCODE_CODE128;
    case Symbology::Code128Auto:
        return BARCODE_CODE128;
    case Symbology::Gs1_128:
        return BARCODE_GS1_128;
    case Symbology::DataBarOmni:
        return BARCODE_DBAR_OMN;
    case Symbology::DataBarTruncated:
        return BARCODE_DBAR_OMN;
    case Symbology::DataBarLimited:
        return BARCODE_DBAR_LTD;
    case Symbology::DataBarExpanded:
        return BARCODE_DBAR_EXP;
    case Symbology::QrCode:
        return BARCODE_QRCODE;
    case Symbology::Pdf417:
        return BARCODE_PDF417;
    case Symbology::MaxiCode:
        return BARCODE_MAXICODE;
    case Symbology::DataBarStacked:
        return BARCODE_DBAR_OMNSTK;
    case Symbology::Aztec:
        return BARCODE_AZTEC;
    case Symbology::DataMatrix:
        return BARCODE_DATAMATRIX;
    case Symbology::None:
        return 0;
    }
    return 0;
}

}  // namespace

bool SymbolsDrawn() { return true; }

bool DrawSymbolDots(Graphic& g, std::string& hri, std::string& error) {
    hri.clear();
    int zintSymbology = ZintSymbology(g.symbology, g.data.size());
    if (zintSymbology == 0) {
        error = "not a symbol";
        return false;
    }
    zint_symbol* z = ZBarcode_Create();
    if (!z) {
        error = "out of memory";
        return false;
    }
    z->symbology = zintSymbology;
    z->show_hrt = 0;
    z->input_mode = DATA_MODE;
    int module = std::max(1, std::min(g.moduleWidth, 16));
    // The library's bitmap has two pixels a module at scale 1.
    z->scale = module / 2.0f;
    bool linear = g.symbology < Symbology::QrCode;
    if (linear) {
        // All bars as high as GS h says: a printer does not lengthen the guard bars.
        z->height = static_cast<float>(std::max(1, g.barHeight)) / module;
        z->guard_descent = 0;
    }
    switch (g.symbology) {
    case Symbology::QrCode:
        z->option_1 = std::max(1, std::min(g.option1, 4));
        break;
    case Symbology::Pdf417:
        z->option_1 = g.option1 >= 0 && g.option1 <= 8 ? g.option1 : -1;
        z->option_2 = std::min(g.option2, 30);
        break;
    case Symbology::MaxiCode:
        z->option_1 = g.option3 >= 2 && g.option3 <= 6 ? g.option3 : 4;
        break;
    case Symbology::Gs1_128:
    case Symbology::DataBarExpanded:
        z->input_mode = GS1_MODE;
        break;
    default:
        break;
    }
    const std::string& data = g.data;
    int status = ZBarcode_Encode(z, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    if (status < ZINT_ERROR) status = ZBarcode_Buffer(z, 0);
    if (status >= ZINT_ERROR || !z->bitmap) {
        error = z->errtxt[0] ? z->errtxt : "the data cannot be drawn";
        ZBarcode_Delete(z);
        return false;
    }
    int width = z->bitmap_width, height = z->bitmap_height;
    if (width < 1 || height < 1 || width > kMaxSymbolDots || height > kMaxSymbolDots) {
        error = "the symbol is larger than the paper";
        ZBarcode_Delete(z);
        return false;
    }
    g.width = width;
    g.height = height;
    size_t stride = (static_cast<size_t>(width) + 7) / 8;
    g.bits.assign(stride * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* rgb = z->bitmap + (static_cast<size_t>(y) * width + x) * 3;
            if (rgb[0] + rgb[1] + rgb[2] < 3 * 128) g.bits[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    hri = reinterpret_cast<const char*>(z->text);
    ZBarcode_Delete(z);
    return true;
}

#else

bool SymbolsDrawn() { return false; }

bool DrawSymbolDots(Graphic& g, std::string& hri, std::string& error) {
    hri = g.data;
    error = "this build draws no barcodes (built without libzint)";
    return false;
}

#endif
