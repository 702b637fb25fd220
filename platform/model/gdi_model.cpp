// GDI objects kept in memory under one lock: each id maps to its facts, and a DC's own stock
// pen and brush are remembered apart so that they are neither counted nor deletable.
#include "platform/model/gdi_model.h"

#include <stddef.h>
#include <strings.h>

#include <map>
#include <mutex>

const char GdiModel_PrinterDriver[] = "WINSPOOL";

namespace {

// Brush styles a geometric pen may be drawn with: solid, hollow, hatched.
const uint32_t kLastPenBrushStyle = 2;
// Dash styles only a cosmetic pen may have (PS_ALTERNATE) and only a geometric pen may have
// (PS_INSIDEFRAME); PS_ALTERNATE is also the highest defined.
const uint32_t kAlternate = 8;
const uint32_t kInsideFrame = 6;
// Most dash entries a user-styled pen takes.
const uint32_t kMaxStyleEntries = 16;
// Hundredths of a millimetre in an inch.
const long kHundredthsMmPerInch = 2540;

// First id handed out; far from the small values other handle spaces use.
const uintptr_t kFirstId = 0x40000000u;
// Distance between two ids.
const uintptr_t kIdStep = 0x10u;

// The whole model.
struct GdiModel {
    std::mutex lock;                             // guards every field
    std::map<uintptr_t, GdiObjectInfo> objects;  // every live object, stock ones included
    std::map<uintptr_t, uintptr_t> stock;        // DCs' own stock pens and brushes -> owning DC
    uintptr_t nextId = kFirstId;                 // id the next object gets
};

GdiModel& Model() {
    static GdiModel m;
    return m;
}

// Adds an object under a fresh id; the lock is held by the caller.
uintptr_t AddLocked(GdiModel& m, const GdiObjectInfo& info) {
    uintptr_t id = m.nextId;
    m.nextId += kIdStep;
    m.objects[id] = info;
    return id;
}

// True when a live DC has the object selected; the lock is held by the caller.
bool IsSelectedLocked(const GdiModel& m, uintptr_t object) {
    for (const auto& entry : m.objects) {
        const GdiObjectInfo& o = entry.second;
        if (o.kind == GdiKind_DC && (o.pen == object || o.brush == object)) return true;
    }
    return false;
}

GdiObjectInfo MakeInfo(GdiKind kind) {
    GdiObjectInfo info = {};
    info.kind = kind;
    return info;
}

// The live DC of an id, or null with *error = ERROR_INVALID_HANDLE; the lock is held by the
// caller.
GdiObjectInfo* FindDCLocked(GdiModel& m, uintptr_t dc, uint32_t* error) {
    auto it = m.objects.find(dc);
    if (it == m.objects.end() || it->second.kind != GdiKind_DC) {
        *error = ERROR_INVALID_HANDLE;
        return nullptr;
    }
    return &it->second;
}

// True when ExtCreatePen takes these arguments together.
bool PenValid(uint32_t style, uint32_t width, const LOGBRUSH* brush, uint32_t styleCount,
              const uint32_t* styleEntries) {
    uint32_t type = style & PS_TYPE_MASK;
    uint32_t dash = style & PS_STYLE_MASK;
    uint32_t cap = style & PS_ENDCAP_MASK;
    uint32_t join = style & PS_JOIN_MASK;
    uint32_t known = PS_TYPE_MASK | PS_STYLE_MASK | PS_ENDCAP_MASK | PS_JOIN_MASK;
    bool cosmetic = type == PS_COSMETIC;
    if (!brush || !(cosmetic || type == PS_GEOMETRIC) || (style & ~known) != 0 || dash > kAlternate ||
        cap > PS_ENDCAP_FLAT || join > PS_JOIN_MITER)
        return false;
    if (cosmetic) {
        // A cosmetic pen is one pixel wide, drawn with a solid colour, never inside a frame.
        if (width != 1 || brush->lbStyle != BS_SOLID || dash == kInsideFrame) return false;
    } else if (dash == kAlternate || brush->lbStyle > kLastPenBrushStyle) {
        return false;
    }
    // Dash lengths come with the user-defined style only, and then at least one.
    if (dash == GdiModel_UserStyle) return styleCount > 0 && styleCount <= kMaxStyleEntries && styleEntries;
    return styleCount == 0 && !styleEntries;
}

}  // namespace

uint32_t GdiModel_CheckPrinterDC(const char* driver, const char* device) {
    if (driver && *driver && strcasecmp(driver, GdiModel_PrinterDriver) != 0) return ERROR_NOT_SUPPORTED;
    if (!device || !*device) return ERROR_INVALID_PRINTER_NAME;
    return 0;
}

void GdiModel_ChooseResolution(const DEVMODEA* devMode, int* dpiX, int* dpiY) {
    if (devMode && devMode->dmSize >= offsetof(DEVMODEA, dmTTOption) && (devMode->dmFields & DM_PRINTQUALITY) &&
        devMode->dmPrintQuality > 0) {
        *dpiX = devMode->dmPrintQuality;
        *dpiY = (devMode->dmFields & DM_YRESOLUTION) && devMode->dmYResolution > 0 ? devMode->dmYResolution : *dpiX;
    }
}

int GdiModel_HundredthsMmToPixels(int hundredthsMm, int dpi) {
    return static_cast<int>((static_cast<long>(hundredthsMm) * dpi + kHundredthsMmPerInch / 2) / kHundredthsMmPerInch);
}

void GdiModel_Reset(void) {
    GdiModel& m = Model();
    std::lock_guard<std::mutex> g(m.lock);
    m.objects.clear();
    m.stock.clear();
    m.nextId = kFirstId;
}

uintptr_t GdiModel_CreateDC(int dpiX, int dpiY, int pageWidth, int pageHeight) {
    GdiModel& m = Model();
    std::lock_guard<std::mutex> g(m.lock);
    GdiObjectInfo pen = MakeInfo(GdiKind_Pen);
    pen.width = 1;
    uintptr_t stockPen = AddLocked(m, pen);
    GdiObjectInfo brush = MakeInfo(GdiKind_Brush);
    brush.color = 0x00FFFFFFu;
    uintptr_t stockBrush = AddLocked(m, brush);
    GdiObjectInfo dc = MakeInfo(GdiKind_DC);
    dc.dpiX = dpiX;
    dc.dpiY = dpiY;
    dc.pageWidth = pageWidth;
    dc.pageHeight = pageHeight;
    dc.textAlign = 0;
    dc.bkMode = 2;
    dc.pen = stockPen;
    dc.brush = stockBrush;
    uintptr_t id = AddLocked(m, dc);
    m.stock[stockPen] = id;
    m.stock[stockBrush] = id;
    return id;
}

uintptr_t GdiModel_CreatePen(uint32_t style, uint32_t width, const LOGBRUSH* brush, uint32_t styleCount,
                             const uint32_t* styleEntries, uint32_t* error) {
    if (!PenValid(style, width, brush, styleCount, styleEntries)) {
        *error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    GdiModel& m = Model();
    std::lock_guard<std::mutex> g(m.lock);
    GdiObjectInfo pen = MakeInfo(GdiKind_Pen);
    pen.style = style;
    pen.width = width;
    pen.color = brush->lbColor;
    return AddLocked(m, pen);
}

uintptr_t GdiModel_CreateBrush(uint32_t color) {
    GdiModel& m = Model();
    std::lock_guard<std::mutex> g(m.lock);
    GdiObjectInfo brush = MakeInfo(GdiKind_Brush);
    brush.color = color;
    return AddLocked(m, brush);
}

bool GdiModel_Get(uintptr_t id, GdiObjectInfo* info) {
    GdiModel& m = Model();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.objects.find(id);
    if (it == m.objects.end()) return false;
    *info = it->second;
    return true;
}

bool GdiModel_IsStock(uintptr_t id) {
    GdiModel& m = Model();
    std::lock_guard<std::mutex> g(m.lock);
    return m.stock.count(id) != 0;
}

uint32_t GdiModel_SetTextAlign(uintptr_t dc, uint32_t align, uint32_t* error) {
    GdiModel& m = Model();
    std::lock_guard<std::mutex> g(m.lock);
    GdiObjectInfo* d = FindDCLocked(m, dc, error);
    if (!d) return GDI_ERROR;
    uint32_t previous = d->textAlign;
    d->textAlign = align;
    return previous;
}

int GdiModel_SetBkMode(uintptr_t dc, int mode, uint32_t* error) {
    GdiModel& m = Model();
    std::lock_guard<std::mutex> g(m.lock);
    GdiObjectInfo* d = FindDCLocked(m, dc, error);
    if (!d) return 0;
    if (mode != TRANSPARENT && mode != OPAQUE) {
        *error = ERROR_INVALID_PARAMETER;
        return 0;
    }
    int previous = d->bkMode;
    d->bkMode = mode;
    return previous;
}

int GdiModel_DeviceCaps(uintptr_t dc, int index, uint32_t* error) {
    GdiModel& m = Model();
    std::lock_guard<std::mutex> g(m.lock);
    GdiObjectInfo* d = FindDCLocked(m, dc, error);
    if (!d) return 0;
    switch (index) {
    case LOGPIXELSX:
        return d->dpiX;
    case LOGPIXELSY:
        return d->dpiY;
    case HORZRES:
        return d->pageWidth;
    case VERTRES:
        return d->pageHeight;
    default:
        // Capabilities a printer context does not describe read as 0, as on Windows.
        return 0;
    }
}

uintptr_t GdiModel_Select(uintptr_t dc, uintptr_t object, uint32_t* error) {
    GdiModel& m = Model();
    std::lock_guard<std::mutex> g(m.lock);
    GdiObjectInfo* d = FindDCLocked(m, dc, error);
    if (!d) return 0;
    auto o = m.objects.find(object);
    if (o == m.objects.end()) {
        *error = ERROR_INVALID_HANDLE;
        return 0;
    }
    uintptr_t previous;
    if (o->second.kind == GdiKind_Pen) {
        previous = d->pen;
        d->pen = object;
    } else if (o->second.kind == GdiKind_Brush) {
        previous = d->brush;
        d->brush = object;
    } else {
        *error = ERROR_INVALID_HANDLE;
        return 0;
    }
    return previous;
}

GdiDeleteResult GdiModel_DeleteObject(uintptr_t object) {
    GdiModel& m = Model();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.objects.find(object);
    if (it == m.objects.end() || it->second.kind == GdiKind_DC) return GdiDelete_Unknown;
    if (IsSelectedLocked(m, object)) return GdiDelete_Selected;
    // A DC's stock object outlives any request to delete it, as stock objects do.
    if (m.stock.count(object)) return GdiDelete_Ok;
    m.objects.erase(it);
    return GdiDelete_Ok;
}

GdiDeleteResult GdiModel_DeleteDC(uintptr_t dc) {
    GdiModel& m = Model();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.objects.find(dc);
    if (it == m.objects.end() || it->second.kind != GdiKind_DC) return GdiDelete_Unknown;
    m.objects.erase(it);
    // The DC's stock objects go with it, except one selected into another live DC, which
    // stays (owned by no DC) until the model is reset.
    for (auto s = m.stock.begin(); s != m.stock.end(); ++s) {
        if (s->second != dc) continue;
        s->second = 0;
        if (!IsSelectedLocked(m, s->first)) m.objects.erase(s->first);
    }
    for (auto s = m.stock.begin(); s != m.stock.end();) {
        if (s->second == 0 && !m.objects.count(s->first))
            s = m.stock.erase(s);
        else
            ++s;
    }
    return GdiDelete_Ok;
}

uint32_t GdiModel_DeleteError(GdiDeleteResult result) {
    switch (result) {
    case GdiDelete_Ok:
        return 0;
    case GdiDelete_Selected:
        return ERROR_BUSY;
    default:
        return ERROR_INVALID_HANDLE;
    }
}

int GdiModel_Count(GdiKind kind) {
    GdiModel& m = Model();
    std::lock_guard<std::mutex> g(m.lock);
    int n = 0;
    for (const auto& entry : m.objects)
        if (entry.second.kind == kind && !m.stock.count(entry.first)) ++n;
    return n;
}
