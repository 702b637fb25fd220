// The recording platform's GDI: DCs, pens and brushes on the shared GDI model, which keeps
// every rule the calls keep and the last-error of each refusal, so that the recording and the
// POSIX platform answer alike. On top of the model this file logs each call, scripts CreateDCA
// and keeps the books that fail the running test: a DC or object deleted twice or never made,
// and an object deleted while selected into a live DC.
#include "platform/recording/rec_internal.h"
#include "platform/recording/rec_spool_internal.h"
#include "platform/recording/recording.h"

#include "platform/model/gdi_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// GDI scripting and records share the spooler's state and its recursive lock.
RecSpoolState& Spool() { return RecSpool_State(); }

// A handle's value is the model's id itself, so there is no translation table to keep.
uintptr_t GdiId(const void* h) { return reinterpret_cast<uintptr_t>(h); }

// The live DC's facts; false for anything else.
bool DcInfo(HDC dc, GdiObjectInfo* info) { return GdiModel_Get(GdiId(dc), info) && info->kind == GdiKind_DC; }

}  // namespace

// ---- Scripting ------------------------------------------------------------------------------

void RecPrinter_SetCreateDCWorks(bool works) {
    // When this is false, CreateDCA still passes the model's name check but then fails with
    // ERROR_INVALID_PRINTER_NAME.
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    Spool().createDCWorks = works;
}

// These are the default resolution that CreateDCA hands to GdiModel_ChooseResolution, which may
// replace it from the DEVMODE.
void RecPrinter_SetLogPixels(int x, int y) {
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    Spool().dpiX = x;
    Spool().dpiY = y;
}

// The area is in hundredths of a millimetre and is turned into pixels at each DC's chosen
// resolution when it is made, so changing it later does not alter existing DCs.
void RecPrinter_SetPrintableArea(int widthHundredthsMm, int lengthHundredthsMm) {
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    Spool().printableWidth = widthHundredthsMm;
    Spool().printableLength = lengthHundredthsMm;
}

// This is every DC ever created in the test, deleted ones included; RecPrinter_LiveDCs counts only
// those the model still holds.
std::vector<RecDCCreate> RecPrinter_DCsCreated(void) {
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    return Spool().dcs;
}

std::vector<RecPenCreate> RecPrinter_PensCreated(void) {
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    return Spool().pens;
}

int RecPrinter_LiveDCs(void) { return GdiModel_Count(GdiKind_DC); }
int RecPrinter_LivePens(void) { return GdiModel_Count(GdiKind_Pen); }
int RecPrinter_LiveBrushes(void) { return GdiModel_Count(GdiKind_Brush); }

// Stock objects are reported as null, so a test sees null until the code has selected one of its
// own pens.
HPEN RecPrinter_SelectedPen(HDC dc) {
    GdiObjectInfo info;
    if (!DcInfo(dc, &info) || GdiModel_IsStock(info.pen)) return nullptr;
    return reinterpret_cast<HPEN>(info.pen);
}

HBRUSH RecPrinter_SelectedBrush(HDC dc) {
    GdiObjectInfo info;
    if (!DcInfo(dc, &info) || GdiModel_IsStock(info.brush)) return nullptr;
    return reinterpret_cast<HBRUSH>(info.brush);
}

// Anything that is not a live DC gives 0.
UINT RecPrinter_TextAlign(HDC dc) {
    GdiObjectInfo info;
    return DcInfo(dc, &info) ? info.textAlign : 0;
}

int RecPrinter_BkMode(HDC dc) {
    GdiObjectInfo info;
    return DcInfo(dc, &info) ? info.bkMode : 0;
}

// ---- GDI ------------------------------------------------------------------------------------

extern "C" HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* dm) {
    // The steps run in a fixed order: log, scripted failure, the model's driver and device check,
    // then the scripted printer list looked up by the uppercased device name.
    Rec_Log("CreateDCA", Rec_Text(driver) + ", " + Rec_Text(device) + ", " + Rec_Text(port) + ", " + Rec_Ptr(dm));
    if (Rec_ShouldFail("CreateDCA")) return nullptr;
    DWORD error = GdiModel_CheckPrinterDC(driver, device);
    if (error) {
        Rec_SetLastErrorQuietly(error);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    RecSpoolState& s = Spool();
    if (!s.createDCWorks || !s.printers.count(RecInternal_Upper(device))) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PRINTER_NAME);
        return nullptr;
    }
    // The resolution is copied so that ChooseResolution changes only this DC's values, not the
    // scripted defaults.
    int dpiX = s.dpiX;
    int dpiY = s.dpiY;
    GdiModel_ChooseResolution(dm, &dpiX, &dpiY);
    uintptr_t id = GdiModel_CreateDC(dpiX, dpiY, GdiModel_HundredthsMmToPixels(s.printableWidth, dpiX),
                                     GdiModel_HundredthsMmToPixels(s.printableLength, dpiY));
    RecDCCreate c;
    c.dc = reinterpret_cast<HDC>(id);
    c.driver = RecSpool_OptText(driver);
    c.device = RecSpool_OptText(device);
    c.hasPort = port != nullptr;
    c.devMode = dm;
    // The DEVMODE is copied only after a size query has reported a size, and never beyond it; the
    // name also stops at CCHDEVICENAME or at its first NUL, so a reported size smaller than
    // CCHDEVICENAME also caps the name.
    if (dm && s.lastReportedSize > 0) {
        // Read no further than the buffer the last size query asked for.
        size_t limit = static_cast<size_t>(s.lastReportedSize);
        const char* bytes = reinterpret_cast<const char*>(dm);
        c.devModeName.assign(bytes, strnlen(bytes, std::min<size_t>(limit, CCHDEVICENAME)));
        c.devModeBytes.assign(bytes, limit);
    }
    s.dcs.push_back(c);
    return c.dc;
}

extern "C" BOOL WINAPI DeleteDC(HDC dc) {
    Rec_Log("DeleteDC", Rec_Ptr(dc));
    if (Rec_ShouldFail("DeleteDC")) return FALSE;
    // Any result other than Ok fails the running test and leaves the model's last-error for that
    // result.
    GdiDeleteResult result = GdiModel_DeleteDC(GdiId(dc));
    if (result != GdiDelete_Ok) {
        ADD_FAILURE() << "DeleteDC of a DC that is not live (deleted twice, or never made): " << Rec_Ptr(dc);
        Rec_SetLastErrorQuietly(GdiModel_DeleteError(result));
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI DeleteObject(HGDIOBJ object) {
    Rec_Log("DeleteObject", Rec_Ptr(object));
    if (Rec_ShouldFail("DeleteObject")) return FALSE;
    // The model separates an object still selected into a live DC from one that is not live, and
    // each gets its own failure message.
    GdiDeleteResult result = GdiModel_DeleteObject(GdiId(object));
    if (result == GdiDelete_Ok) return TRUE;
    if (result == GdiDelete_Selected)
        ADD_FAILURE() << "DeleteObject of GDI object " << Rec_Ptr(object) << " while it is selected into a live DC";
    else
        ADD_FAILURE() << "DeleteObject of a GDI object that is not live (deleted twice, never made, or a DC): "
                      << Rec_Ptr(object);
    Rec_SetLastErrorQuietly(GdiModel_DeleteError(result));
    return FALSE;
}

extern "C" UINT WINAPI SetTextAlign(HDC dc, UINT align) {
    Rec_Log("SetTextAlign", Rec_Ptr(dc) + ", " + RecSpool_Hex(align));
    // A scripted failure returns GDI_ERROR; otherwise the model's previous value is returned as it
    // stands, and last-error is set only when the model reports one.
    if (Rec_ShouldFail("SetTextAlign")) return GDI_ERROR;
    uint32_t error = 0;
    UINT previous = GdiModel_SetTextAlign(GdiId(dc), align, &error);
    if (error) Rec_SetLastErrorQuietly(error);
    return previous;
}

extern "C" int WINAPI SetBkMode(HDC dc, int mode) {
    Rec_Log("SetBkMode", Rec_Ptr(dc) + ", " + std::to_string(mode));
    if (Rec_ShouldFail("SetBkMode")) return 0;
    uint32_t error = 0;
    int previous = GdiModel_SetBkMode(GdiId(dc), mode, &error);
    if (error) Rec_SetLastErrorQuietly(error);
    return previous;
}

// Brushes are counted only by the model; unlike pens, no creation record is kept.
extern "C" HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    Rec_Log("CreateSolidBrush", RecSpool_Hex(color));
    if (Rec_ShouldFail("CreateSolidBrush")) return nullptr;
    return reinterpret_cast<HBRUSH>(GdiModel_CreateBrush(color));
}

extern "C" HPEN WINAPI ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD styleCount,
                                    const DWORD* styleEntries) {
    // A null LOGBRUSH is logged as NULL; otherwise its style, colour and hatch are logged.
    std::string lb = brush ? "{" + Rec_Num(brush->lbStyle) + ", " + RecSpool_Hex(brush->lbColor) + ", " +
                                 Rec_Num(brush->lbHatch) + "}"
                           : "NULL";
    Rec_Log("ExtCreatePen", RecSpool_Hex(style) + ", " + Rec_Num(width) + ", " + lb + ", " + Rec_Num(styleCount) +
                                ", " + Rec_Ptr(styleEntries));
    if (Rec_ShouldFail("ExtCreatePen")) return nullptr;
    uint32_t error = 0;
    // A refused pen returns null with the model's error; an accepted one is recorded with the
    // LOGBRUSH copied by value and styleEntries kept as the caller's pointer.
    HPEN pen = reinterpret_cast<HPEN>(GdiModel_CreatePen(style, width, brush, styleCount, styleEntries, &error));
    if (!pen) {
        Rec_SetLastErrorQuietly(error);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    Spool().pens.push_back(RecPenCreate{pen, style, width, *brush, styleCount, styleEntries});
    return pen;
}

extern "C" HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
    Rec_Log("SelectObject", Rec_Ptr(dc) + ", " + Rec_Ptr(object));
    if (Rec_ShouldFail("SelectObject")) return nullptr;
    uint32_t error = 0;
    // The model gives back the object that was selected before; a scripted failure returns null
    // without touching the model.
    uintptr_t previous = GdiModel_Select(GdiId(dc), GdiId(object), &error);
    if (error) Rec_SetLastErrorQuietly(error);
    return reinterpret_cast<HGDIOBJ>(previous);
}

extern "C" int WINAPI GetDeviceCaps(HDC dc, int index) {
    Rec_Log("GetDeviceCaps", Rec_Ptr(dc) + ", " + std::to_string(index));
    if (Rec_ShouldFail("GetDeviceCaps")) return 0;
    uint32_t error = 0;
    // The model answers for the DC's resolution and printable area fixed at CreateDCA, and sets an
    // error for anything that is not a live DC.
    int value = GdiModel_DeviceCaps(GdiId(dc), index, &error);
    if (error) Rec_SetLastErrorQuietly(error);
    return value;
}
