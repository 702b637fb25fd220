// GDI objects kept in memory under one lock: each id maps to its facts, and a DC's own stock
// pen and brush are remembered apart so that they are neither counted nor deletable.
#include "platform/model/gdi_model.h"

#include <map>
#include <mutex>

namespace {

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

GdiModel& model() {
    static GdiModel m;
    return m;
}

// Adds an object under a fresh id; the lock is held by the caller.
uintptr_t addLocked(GdiModel& m, const GdiObjectInfo& info) {
    uintptr_t id = m.nextId;
    m.nextId += kIdStep;
    m.objects[id] = info;
    return id;
}

// True when a live DC has the object selected; the lock is held by the caller.
bool isSelectedLocked(const GdiModel& m, uintptr_t object) {
    for (const auto& entry : m.objects) {
        const GdiObjectInfo& o = entry.second;
        if (o.kind == GdiKind_DC && (o.pen == object || o.brush == object)) return true;
    }
    return false;
}

GdiObjectInfo makeInfo(GdiKind kind) {
    GdiObjectInfo info = {};
    info.kind = kind;
    return info;
}

}  // namespace

void GdiModel_Reset(void) {
    GdiModel& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    m.objects.clear();
    m.stock.clear();
    m.nextId = kFirstId;
}

uintptr_t GdiModel_CreateDC(int dpiX, int dpiY) {
    GdiModel& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    GdiObjectInfo pen = makeInfo(GdiKind_Pen);
    pen.width = 1;
    uintptr_t stockPen = addLocked(m, pen);
    GdiObjectInfo brush = makeInfo(GdiKind_Brush);
    brush.color = 0x00FFFFFFu;
    uintptr_t stockBrush = addLocked(m, brush);
    GdiObjectInfo dc = makeInfo(GdiKind_DC);
    dc.dpiX = dpiX;
    dc.dpiY = dpiY;
    dc.textAlign = 0;
    dc.bkMode = 2;
    dc.pen = stockPen;
    dc.brush = stockBrush;
    uintptr_t id = addLocked(m, dc);
    m.stock[stockPen] = id;
    m.stock[stockBrush] = id;
    return id;
}

uintptr_t GdiModel_CreatePen(uint32_t style, uint32_t width, uint32_t color) {
    GdiModel& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    GdiObjectInfo pen = makeInfo(GdiKind_Pen);
    pen.style = style;
    pen.width = width;
    pen.color = color;
    return addLocked(m, pen);
}

uintptr_t GdiModel_CreateBrush(uint32_t color) {
    GdiModel& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    GdiObjectInfo brush = makeInfo(GdiKind_Brush);
    brush.color = color;
    return addLocked(m, brush);
}

GdiObjectInfo* GdiModel_Find(uintptr_t id) {
    GdiModel& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.objects.find(id);
    return it == m.objects.end() ? nullptr : &it->second;
}

uintptr_t GdiModel_Select(uintptr_t dc, uintptr_t object) {
    GdiModel& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    auto d = m.objects.find(dc);
    auto o = m.objects.find(object);
    if (d == m.objects.end() || o == m.objects.end() || d->second.kind != GdiKind_DC) return 0;
    uintptr_t previous;
    if (o->second.kind == GdiKind_Pen) {
        previous = d->second.pen;
        d->second.pen = object;
    } else if (o->second.kind == GdiKind_Brush) {
        previous = d->second.brush;
        d->second.brush = object;
    } else {
        return 0;
    }
    return previous;
}

GdiDeleteResult GdiModel_DeleteObject(uintptr_t object) {
    GdiModel& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.objects.find(object);
    if (it == m.objects.end() || it->second.kind == GdiKind_DC) return GdiDelete_Unknown;
    if (isSelectedLocked(m, object)) return GdiDelete_Selected;
    // A DC's stock object outlives any request to delete it, as stock objects do.
    if (m.stock.count(object)) return GdiDelete_Ok;
    m.objects.erase(it);
    return GdiDelete_Ok;
}

GdiDeleteResult GdiModel_DeleteDC(uintptr_t dc) {
    GdiModel& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    auto it = m.objects.find(dc);
    if (it == m.objects.end() || it->second.kind != GdiKind_DC) return GdiDelete_Unknown;
    m.objects.erase(it);
    // The DC's stock objects go with it, except one selected into another live DC, which
    // stays (owned by no DC) until the model is reset.
    for (auto s = m.stock.begin(); s != m.stock.end(); ++s) {
        if (s->second != dc) continue;
        s->second = 0;
        if (!isSelectedLocked(m, s->first)) m.objects.erase(s->first);
    }
    for (auto s = m.stock.begin(); s != m.stock.end();) {
        if (s->second == 0 && !m.objects.count(s->first))
            s = m.stock.erase(s);
        else
            ++s;
    }
    return GdiDelete_Ok;
}

int GdiModel_Count(GdiKind kind) {
    GdiModel& m = model();
    std::lock_guard<std::mutex> g(m.lock);
    int n = 0;
    for (const auto& entry : m.objects)
        if (entry.second.kind == kind && !m.stock.count(entry.first)) ++n;
    return n;
}
