// GDI on the shared in-memory model: printer device contexts whose resolution comes from the
// print server, pens and brushes, selection and deletion with Windows' rules. Handles are the
// model's ids.
#include <stddef.h>
#include <strings.h>

#include <map>
#include <mutex>

#include "platform/model/gdi_model.h"
#include "platform/posix/spool_internal.h"

namespace {

// Resolution of a printer that reports none: the usual receipt printer's.
const int kDefaultDpi = 203;
// Brush styles a geometric pen may be drawn with: solid, hollow, hatched.
const UINT kLastPenBrushStyle = 2;
// Dash styles: the user-defined one, the one only a cosmetic pen may have, the one only a
// geometric pen may have, and the highest defined.
const DWORD kUserStyle = 7;
const DWORD kAlternate = 8;
const DWORD kInsideFrame = 6;
// Hundredths of a millimetre in an inch: the server measures media in hundredths of a millimetre.
const long kHundredthsMmPerInch = 2540;

// Printable page size of each live DC in pixels, for HORZRES and VERTRES.
struct PageSize {
    int width;   // pixels across the printable area
    int height;  // pixels down the printable area
};

// Page sizes of live DCs, kept beside the model, which knows no page.
struct DcPages {
    std::mutex lock;                      // guards pages
    std::map<uintptr_t, PageSize> pages;  // DC id -> printable size
};

DcPages& Pages() {
    static DcPages p;
    return p;
}

uintptr_t Id(const void* handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

// The DC behind a handle, or null with last-error ERROR_INVALID_HANDLE.
GdiObjectInfo* FindDC(HDC hdc) {
    GdiObjectInfo* info = GdiModel_Find(Id(hdc));
    if (!info || info->kind != GdiKind_DC) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return info;
}

int ToPixels(int hundredthsMm, int dpi) {
    return static_cast<int>((static_cast<long>(hundredthsMm) * dpi + kHundredthsMmPerInch / 2) / kHundredthsMmPerInch);
}

}  // namespace

HDC WINAPI CreateDCA(LPCSTR pwszDriver, LPCSTR pwszDevice, LPCSTR pszPort, const DEVMODEA* pdm) {
    (void)pszPort;  // the printer's port is the server's business
    // Only printer contexts exist here; a printer context names the spooler or no driver.
    if (pwszDriver && *pwszDriver && strcasecmp(pwszDriver, "WINSPOOL") != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (!pwszDevice || !*pwszDevice) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return nullptr;
    }
    SpoolPrinterFacts facts;
    DWORD error = 0;
    // A printer open on a handle has its facts already; others are asked of the server.
    if (!Spool_FactsOfOpenPrinter(pwszDevice, &facts) && !Spool_LookUpPrinter(pwszDevice, &facts, &error)) {
        SetLastError(error);
        return nullptr;
    }
    int dpiX = facts.dpiX > 0 ? facts.dpiX : kDefaultDpi;
    int dpiY = facts.dpiY > 0 ? facts.dpiY : dpiX;
    // A device mode that sets a resolution chooses it, as a printer driver lets it.
    if (pdm && pdm->dmSize >= offsetof(DEVMODEA, dmTTOption) && (pdm->dmFields & DM_PRINTQUALITY) &&
        pdm->dmPrintQuality > 0) {
        dpiX = pdm->dmPrintQuality;
        dpiY = (pdm->dmFields & DM_YRESOLUTION) && pdm->dmYResolution > 0 ? pdm->dmYResolution : dpiX;
    }
    uintptr_t dc = GdiModel_CreateDC(dpiX, dpiY);
    DcPages& p = Pages();
    std::lock_guard<std::mutex> g(p.lock);
    p.pages[dc] = PageSize{ToPixels(facts.printableWidth, dpiX), ToPixels(facts.printableLength, dpiY)};
    return reinterpret_cast<HDC>(dc);
}

BOOL WINAPI DeleteDC(HDC hdc) {
    if (GdiModel_DeleteDC(Id(hdc)) != GdiDelete_Ok) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DcPages& p = Pages();
    std::lock_guard<std::mutex> g(p.lock);
    p.pages.erase(Id(hdc));
    return TRUE;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    switch (GdiModel_DeleteObject(Id(ho))) {
    case GdiDelete_Ok:
        return TRUE;
    case GdiDelete_Selected:
        // Windows leaves such a deletion undefined; here it is refused and the object kept.
        SetLastError(ERROR_BUSY);
        return FALSE;
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
}

UINT WINAPI SetTextAlign(HDC hdc, UINT align) {
    GdiObjectInfo* dc = FindDC(hdc);
    if (!dc) return GDI_ERROR;
    UINT previous = dc->textAlign;
    dc->textAlign = align;
    return previous;
}

int WINAPI SetBkMode(HDC hdc, int mode) {
    GdiObjectInfo* dc = FindDC(hdc);
    if (!dc) return 0;
    if (mode != TRANSPARENT && mode != OPAQUE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int previous = dc->bkMode;
    dc->bkMode = mode;
    return previous;
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    return reinterpret_cast<HBRUSH>(GdiModel_CreateBrush(color));
}

HPEN WINAPI ExtCreatePen(DWORD iPenStyle, DWORD cWidth, const LOGBRUSH* plbrush, DWORD cStyle,
                         const DWORD* pstyle) {
    DWORD type = iPenStyle & PS_TYPE_MASK;
    DWORD dash = iPenStyle & PS_STYLE_MASK;
    DWORD cap = iPenStyle & PS_ENDCAP_MASK;
    DWORD join = iPenStyle & PS_JOIN_MASK;
    DWORD known = PS_TYPE_MASK | PS_STYLE_MASK | PS_ENDCAP_MASK | PS_JOIN_MASK;
    bool cosmetic = type == PS_COSMETIC;
    bool valid = plbrush && (cosmetic || type == PS_GEOMETRIC) && (iPenStyle & ~known) == 0 &&
                 dash <= kAlternate && cap <= PS_ENDCAP_FLAT && join <= PS_JOIN_MITER;
    if (valid && cosmetic) {
        // A cosmetic pen is one pixel wide, drawn with a solid colour, never inside a frame.
        valid = cWidth == 1 && plbrush->lbStyle == BS_SOLID && dash != kInsideFrame;
    } else if (valid) {
        valid = dash != kAlternate && plbrush->lbStyle <= kLastPenBrushStyle;
    }
    // Dash lengths come with the user-defined style only, and then at least one.
    if (valid && dash == kUserStyle)
        valid = cStyle > 0 && cStyle <= 16 && pstyle;
    else if (valid)
        valid = cStyle == 0 && !pstyle;
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return reinterpret_cast<HPEN>(GdiModel_CreatePen(iPenStyle, cWidth, plbrush->lbColor));
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    if (!FindDC(hdc)) return nullptr;
    GdiObjectInfo* object = GdiModel_Find(Id(h));
    if (!object || (object->kind != GdiKind_Pen && object->kind != GdiKind_Brush)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return reinterpret_cast<HGDIOBJ>(GdiModel_Select(Id(hdc), Id(h)));
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
    GdiObjectInfo* dc = FindDC(hdc);
    if (!dc) return 0;
    switch (index) {
    case LOGPIXELSX:
        return dc->dpiX;
    case LOGPIXELSY:
        return dc->dpiY;
    case HORZRES:
    case VERTRES: {
        DcPages& p = Pages();
        std::lock_guard<std::mutex> g(p.lock);
        auto it = p.pages.find(Id(hdc));
        if (it == p.pages.end()) return 0;
        return index == HORZRES ? it->second.width : it->second.height;
    }
    default:
        // Capabilities this printer context does not describe read as 0, as on Windows.
        return 0;
    }
}
