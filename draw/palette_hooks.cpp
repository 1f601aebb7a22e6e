// The palettes of brushes and background pictures as the palette library reads them, and
// the palette resolvers it serves those two libraries.
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/sprite.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "draw/palette.h"
#include "draw/palette_apply.h"
#include "text/font_lib.h"
#include "text/font_manager.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"

namespace {

// The brush library's "palette" option at a stack index: a new copy of the cycle ranges.
int brush_palette_resolve(VMState* vm, int index, uint32_t entries[256], int32_t* depth, int32_t* transparent_pen,
                          BrushCycleEntry** cycle_table, int32_t* cycle_count) {
    // The pen, ranges and count go through locals. If pal_resolve_arg fails, transparent_pen,
    // cycle_table and cycle_count stay as the caller had them.
    ObjectId id;
    get_object_id_arg(&id, vm, index);
    int32_t pen = -1;
    const CycleRange* ranges = nullptr;
    int32_t count = 0;
    if (int err = pal_resolve_arg(id, entries, -1, 0, 0, depth, &pen, &ranges, &count)) return err;
    *transparent_pen = pen;
    *cycle_table = nullptr;
    *cycle_count = 0;
    if (ranges && count > 0) {
        auto* copy = static_cast<BrushCycleEntry*>(sys_alloc(sizeof(BrushCycleEntry) * static_cast<size_t>(count), 0));
        if (!copy) return ERR_MEM;
        // The ranges found are only borrowed through a const pointer, so the caller gets its own
        // array from sys_alloc. The plain byte copy depends on both structs having the same
        // layout.
        std::memcpy(copy, ranges, sizeof(BrushCycleEntry) * static_cast<size_t>(count));
        *cycle_table = copy;
        *cycle_count = count;
    }
    return 0;
}

}  // namespace

// The memcpy above and the cast for brushes below both treat one struct as the other. This check
// catches a change in size only, so the field order has to be kept equal by hand.
static_assert(sizeof(BrushCycleEntry) == sizeof(CycleRange));

// Fills out with pointers borrowed from the object, so they must not be freed. An object that
// exists but has no palette returns 0 with entries null, which callers must test for. A type not
// handled here gives ERR_WRONGUSAGE.
int pal_object_parts(VMState* vm, int32_t type, const ObjectId& id, int32_t frame, PaletteParts* out) {
    *out = PaletteParts{};
    out->transparent_pen = -1;
    if (type == OBJTYPE_BRUSH) {
        Brush* b = nullptr;
        if (int err = find_brush(vm, id, &b, 0)) return err;
        if (!b->palette_image || !b->palette) return 0;
        // BRUSH_CREATED_MASK is a marker and not a pen number, so it becomes -1, meaning no
        // transparent pen.
        const int32_t pen = b->transparent_colour == BRUSH_CREATED_MASK ? -1 : b->transparent_colour;
        *out = PaletteParts{b->palette, b->depth, pen,
                            reinterpret_cast<const CycleRange*>(b->cycle_table), b->cycle_count};
        return 0;
    }
    if (type == OBJTYPE_BGPIC) {
        BGPic* p = nullptr;
        if (int err = bgpic_find(vm, id, 0, &p)) return err;
        if (!p->palette) return 0;
        *out = PaletteParts{p->palette, p->depth, p->transparent_color, p->cycle_ranges, p->cycle_count};
        return 0;
    }
    if (type == OBJTYPE_ANIM) {
        if (!g_pal_object_hooks.anim_frame) return ERR_WRONGUSAGE;
        PalFrameParts frame_parts;
        if (int err = g_pal_object_hooks.anim_frame(id, frame, 0, &frame_parts)) return err;
        // The hook hands back pointers to the frame's fields, hence the extra dereference on each
        // one.
        if (!*frame_parts.palette_image || !*frame_parts.palette) return 0;
        *out = PaletteParts{*frame_parts.palette, *frame_parts.depth, *frame_parts.pen, nullptr, 0};
        return 0;
    }
    if (type == OBJTYPE_SPRITE) {
        SpriteFrame* f = nullptr;
        Sprite* owner = nullptr;
        if (int err = sprite_frame_at(id, frame, &f, &owner)) return err;
        if (!f->palette_image || !f->palette) return 0;
        *out = PaletteParts{f->palette, f->depth, f->pen, nullptr, 0};
        return 0;
    }
    if (type == OBJTYPE_FONT) {
        // Colour fonts carry a palette; other fonts have none.
        FontObject* f = nullptr;
        if (int err = find_font_by_handle(id, &f)) return err;
        // A font object can lack a font, and then it counts as having no palette.
        const uint32_t* entries = f->font ? font_palette(f->font) : nullptr;
        if (!entries) return 0;
        *out = PaletteParts{entries, static_cast<int32_t>(font_depth(f->font)), font_transparent_pen(f->font),
                            nullptr, 0};
        return 0;
    }
    return ERR_WRONGUSAGE;
}

// palette_lib_init does not call this itself. The anim_frame hook tested above is not set here
// either.
void palette_install_object_hooks() {
    g_palette_hooks.brush_resolve = brush_palette_resolve;
    g_palette_hooks.resolve = pal_resolve_arg;
    g_pal_apply_hooks.apply = pal_apply;
}
