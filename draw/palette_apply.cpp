// Pen and palette operations on the objects with palettes, and the two palette edits
// (cycling, copying pens) that work on palette entries alone.
#include "draw/palette_apply.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/display.h"
#include "display/dirty_rects.h"
#include "display/display_open.h"
#include "display/double_buffer.h"
#include "display/layer.h"
#include "display/layer_flatten.h"
#include "display/layer_move.h"
#include "display/layer_render.h"
#include "display/output_select.h"
#include "display/sprite.h"
#include "draw/palette.h"
#include "graphics/bitmap.h"
#include "graphics/color_reduce.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops.h"
#include "graphics/plane_ops_locks.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "runtime/errors.h"
#include "runtime/object_types.h"

// Applies one pen, palette or pixel request to an object that carries a palette. pal_apply_run has
// find_target fill a PalTarget with pointers straight into the object's record, run_operation
// edits through those pointers, and refresh then brings the screen up to date. Null pointers in
// PalTarget carry meaning: they mark parts the object lacks or that may not be changed. The
// entries are saved before the edit because displays are recoloured from the old colours to the
// new ones. pal_cycle and pal_copy_pens stand apart and work on bare entry arrays.
PalObjectHooks g_pal_object_hooks;

namespace {

// The palette parts of the target, as pointers into its record.
struct PalTarget {
    int32_t type = 0;
    Bitmap** image = nullptr;     // the palette image slot; null: the target has none
    uint32_t* entries = nullptr;  // 256 entries; null: no palette
    int32_t* depth = nullptr;
    int32_t* pen = nullptr;       // null: no transparent pen may be set
    void** ranges = nullptr;      // CycleRange array slot; null: no cycle ranges
    int32_t* range_count = nullptr;
    int32_t width = 0, height = 0;
    Palette* palette = nullptr;
    BGPic* picture = nullptr;
    int picture_shown = 0;
    Sprite* sprite = nullptr;  // the sprite that holds the frame
    Layer* layer = nullptr;
    // For a layer, image points at this very member, so a filled PalTarget must not be copied: the
    // copy's image would still refer to the first one.
    Bitmap* layer_image = nullptr;  // the layer's rendered palette image (t.image points here)
    Display* double_buffered = nullptr;  // the display whose double buffer is the target
    bool other_frame = false;       // an anim layer's frame it does not show
};

// Decides whether the target is looked up for modification and how it is refreshed afterwards. A
// depth change counts even when it turns out to raise the depth and touches no pixel; replacing
// the palette counts when the pixels are remapped to it.
bool is_image_change(int32_t op, int remap) {
    return op == PALOP_WRITE_PIXEL || op == PALOP_SET_DEPTH || (op == PALOP_SET_PALETTE && remap);
}

int brush_target(VMState* vm, const ObjectId& id, bool change, PalTarget* t) {
    if (change && output_brush_selected(id)) return ERR_MODIFYABR;
    Brush* b = nullptr;
    if (int e = find_brush(vm, id, &b, change ? FINDBRUSH_MODIFY | FINDBRUSH_HARDWARE_OK : FINDBRUSH_HARDWARE_OK))
        return e;
    // Success with entries still null is how a target without a palette is reported; pal_apply_run
    // turns that into ERR_NEEDPALETTEIMAGE.
    if (!b->palette_image || !b->palette) return 0;
    t->image = &b->palette_image;
    t->entries = b->palette;
    t->depth = &b->depth;
    t->pen = &b->transparent_colour;
    t->ranges = reinterpret_cast<void**>(&b->cycle_table);
    t->range_count = &b->cycle_count;
    t->width = b->width;
    t->height = b->height;
    return 0;
}

void picture_parts(BGPic* p, PalTarget* t) {
    t->picture = p;
    t->picture_shown = display_shows_picture(p);
    if (!p->palette) return;
    // A picture may have colours but no palette image. Its pens can then still be read and set,
    // while the pixel operations fail on the null slot.
    t->image = p->base.palette_image ? &p->base.palette_image : nullptr;
    t->entries = p->palette;
    t->depth = &p->depth;
    // While a display shows the picture its transparent pen is withheld: setting it gives
    // ERR_WRONGUSAGE, and set_palette leaves it alone.
    t->pen = t->picture_shown ? nullptr : &p->transparent_color;
    t->ranges = reinterpret_cast<void**>(&p->cycle_ranges);
    t->range_count = &p->cycle_count;
    t->width = p->base_width;
    t->height = p->base_height;
}

int bgpic_target(VMState* vm, const ObjectId& id, bool change, PalTarget* t) {
    if (change && output_bgpic_selected(id)) return ERR_MODIFYABGPIC;
    BGPic* p = nullptr;
    if (int e = bgpic_find(vm, id, change ? BGPIC_FIND_CHANGE : 0, &p)) return e;
    // Pixels of a shown picture are not changed under its own id; that goes through
    // display_target, which calls picture_parts without this test.
    if (change && display_shows_picture(p)) return ERR_SELECTBGPIC2;
    picture_parts(p, t);
    return 0;
}

int display_target(const ObjectId& id, int32_t op, int remap, PalTarget* t) {
    Display* d = display_current();
    // Number 0 without a pointer stands for the current display.
    if (id.pointer || id.number != 0) {
        if (int e = display_find(id, &d)) return e;
    }
    if (!d) return ERR_WRONGUSAGE;
    DrawTarget target;
    output_target_of(d, &target);
    if (target.double_buffered) {
        Bitmap* image = d->targets.draw_palette;
        if (!image || !target.palette || !d->targets.double_buffer_picture) return ERR_BGPICPALETTE;
        // The pen and ranges slots stay null for a double buffer, so its cycle table is refused
        // later in run_operation. What remains possible is setting and reading pens, a plain
        // palette change, and reading, writing or searching pixels.
        if ((op == PALOP_SET_PALETTE && remap) || op == PALOP_SET_TRANSPARENT_PEN || op == PALOP_SET_DEPTH)
            return ERR_WRONGUSAGE;
        t->image = &d->targets.draw_palette;
        t->double_buffered = d;
        t->entries = const_cast<uint32_t*>(target.palette);
        t->depth = &d->targets.double_buffer_picture->depth;
        t->width = target.width;
        t->height = target.height;
        return 0;
    }
    // While output is redirected on this display, the error names what it is redirected to: mask
    // and alpha channel are tested first, then the type of the selected object.
    if (output_is_selected(d)) {
        switch (target.kind) {
            case OUTPUT_MASK: return ERR_SELECTMASK;
            case OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL;
            default: break;
        }
        if (target.selected_type == OBJTYPE_ANIM) return ERR_SELECTANIM;
        if (target.selected_type == OBJTYPE_BRUSH) return ERR_SELECTBRUSH;
        return ERR_SELECTBG;
    }
    if (!d->picture || !d->picture->palette) return ERR_BGPICPALETTE;
    picture_parts(d->picture, t);
    return 0;
}

int anim_target(const ObjectId& id, int32_t frame, bool change, PalTarget* t) {
    if (!g_pal_object_hooks.anim_frame) return ERR_WRONGUSAGE;
    PalFrameParts parts;
    if (int e = g_pal_object_hooks.anim_frame(id, frame, change ? 1 : 0, &parts)) return e;
    // The hook hands out addresses of the frame's slots, so the slots themselves are tested here.
    // No ranges are filled in, which makes an anim refuse a cycle table and ignore copy_cycles.
    if (!*parts.palette_image || !*parts.palette) return 0;
    t->image = parts.palette_image;
    t->entries = *parts.palette;
    t->depth = parts.depth;
    t->pen = parts.pen;
    t->width = parts.width;
    t->height = parts.height;
    return 0;
}

// A sprite frame's palette: its pixels are never changed here (the sprite may be on screen).
int sprite_target(const ObjectId& id, int32_t frame, bool change, PalTarget* t) {
    if (change) return ERR_WRONGUSAGE;
    SpriteFrame* f = nullptr;
    if (int e = sprite_frame_at(id, frame, &f, &t->sprite)) return e;
    if (!f->palette_image || !f->palette) return 0;
    t->image = &f->palette_image;
    t->entries = f->palette;
    t->depth = &f->depth;
    t->pen = &f->pen;
    t->width = t->sprite->width;
    t->height = t->sprite->height;
    return 0;
}

// A layer of the current picture works on its own palette, depth and transparent pen,
// made on first use from what it was rendered with; pixels are changed in a private copy
// of its brush.
int layer_target(VMState* vm, const PalApplyOptions& o, bool change, PalTarget* t) {
    const Display* d = display_current();
    if (!d || !d->layers_on || !g_current_bgpic) return ERR_NOLAYERS;
    // Layers are addressed by position alone, so an id with a pointer ends in ERR_LAYERRANGE.
    Layer* l = o.id.pointer ? nullptr : get_layer_by_index(g_current_bgpic, o.id.number);
    if (!l) return ERR_LAYERRANGE;
    if (l->type == LAYER_MERGED) return ERR_WRONGUSAGE;
    int32_t frame = -1;
    if (l->type == OBJTYPE_ANIM && l->base_state && o.frame_given) {
        const FrameTailAnim& anim = l->base_state->tail.anim;
        if (o.frame < 1 || o.frame > anim.frame_count) return ERR_ANIMFRAME;
        // The option counts from 1 and the anim state from 0: frame 3 becomes 2. Without a given
        // frame, -1 stays and stands for the one the layer shows.
        frame = o.frame - 1;
        t->other_frame = frame != anim.frame;
    }
    if (!l->base_state) return ERR_NEEDPALETTEIMAGE;
    if (change) {
        // The pixels change in the layer's own copy of the brush, anim or picture part.
        if (l->type != OBJTYPE_BRUSH && l->type != OBJTYPE_BRUSHPART && l->type != OBJTYPE_ANIM &&
            l->type != OBJTYPE_BGPICPART) {
            // Layers of other types cannot have their pixels changed. The trial render merely
            // picks the error: no palette image at all, or an operation that does not fit the
            // layer.
            LayerImages im{};
            if (render_layer(vm, l, l->base_state, frame, 0, &im) || !im.palette_image) return ERR_NEEDPALETTEIMAGE;
            return ERR_WRONGUSAGE;
        }
        // Rendered before layer_own_pixels so that a layer without a palette image fails before it
        // is given a private copy.
        LayerImages shown{};
        if (render_layer(vm, l, l->base_state, frame, 0, &shown) || !shown.palette_image) return ERR_NEEDPALETTEIMAGE;
        if (int e = layer_own_pixels(vm, l)) return e;
    }
    // Rendered again because layer_own_pixels may have changed which bitmap the layer draws from;
    // the operation has to write into the current one.
    LayerImages im{};
    if (render_layer(vm, l, l->base_state, frame, 0, &im) || !im.palette_image) return ERR_NEEDPALETTEIMAGE;
    // Runs for reading operations too, and once per layer: later requests find l->palette set and
    // keep the edits made so far. A rendered depth outside 1 to 8 is taken as 8.
    if (!l->palette) {
        auto* p = static_cast<uint32_t*>(sys_alloc(256 * sizeof(uint32_t), 1));
        if (!p) return ERR_MEM;
        if (im.palette) std::memcpy(p, im.palette, 256 * sizeof(uint32_t));
        l->palette = p;
        l->depth = im.depth > 0 && im.depth <= 8 ? im.depth : 8;
        l->transparentpen = im.transparent_pen;
    }
    t->layer = l;
    t->layer_image = im.palette_image;
    t->image = &t->layer_image;
    t->entries = l->palette;
    t->depth = &l->depth;
    t->pen = &l->transparentpen;
    // Pixel positions count in the image the layer shows its part of.
    t->width = im.palette_image->width;
    t->height = im.palette_image->height;
    return 0;
}

int palette_target(const ObjectId& id, const PalApplyRequest& r, int remap, PalTarget* t) {
    const int32_t op = r.operation;
    // A palette object has no pixels, so the operations that need an image stop here, as does
    // remapping.
    if (op == PALOP_READ_PIXEL || op == PALOP_WRITE_PIXEL || op == PALOP_GET_FREE_PEN) return ERR_WRONGUSAGE;
    if (op == PALOP_SET_PALETTE && remap) return ERR_WRONGUSAGE;
    Palette* p = nullptr;
    if (int e = pal_find(id, &p)) return e;
    // The new palette may not be the object's own entries, since set_palette copies between the
    // two with memcpy, which does not allow overlap.
    if (op == PALOP_SET_PALETTE && r.new_palette == p->entries) return ERR_WRONGUSAGE;
    t->palette = p;
    t->entries = p->entries;
    t->depth = &p->depth;
    t->pen = &p->transparent_pen;
    t->ranges = reinterpret_cast<void**>(&p->ranges);
    t->range_count = &p->range_count;
    return 0;
}

int find_target(VMState* vm, const PalApplyRequest& r, const PalApplyOptions& o, int remap, PalTarget* t) {
    const bool change = is_image_change(r.operation, remap);
    t->type = o.type;
    switch (o.type) {
        case OBJTYPE_BRUSH: return brush_target(vm, o.id, change, t);
        case OBJTYPE_ANIM: return anim_target(o.id, o.frame, change, t);
        case OBJTYPE_BGPIC: return bgpic_target(vm, o.id, change, t);
        case OBJTYPE_DISPLAY: return display_target(o.id, r.operation, remap, t);
        case OBJTYPE_PALETTE: return palette_target(o.id, r, remap, t);
        case OBJTYPE_SPRITE: return sprite_target(o.id, o.frame, change, t);
        case OBJTYPE_LAYER: return layer_target(vm, o, change, t);
        default: return ERR_WRONGUSAGE;
    }
}

// Depth 3 accepts pens 0 to 7. The value -1 for "no pen" fails, so callers that allow it test for
// it first.
bool pen_in_range(int32_t pen, int32_t depth) { return pen >= 0 && pen < (1 << depth); }

// The palette image remapped to the palette (2^depth entries) or, without one, to a
// palette of 2^depth colours made for it; the result is copied into the target's image
// and the entries, depth and pen replaced.
int remap_image(PalTarget& t, const uint32_t* palette, int32_t depth, int32_t pen, int dither) {
    int32_t count = 1 << depth;
    Bitmap* image = nullptr;
    uint32_t* entries = nullptr;
    int32_t out_pen = -1;
    const int32_t old_pen = t.pen ? *t.pen : -1;
    // Nothing in the target has been written yet, so a failure leaves it untouched. Without a
    // palette, the old transparent pen is passed on if it fits: at depth 4 the count is 16, so pen
    // 5 is kept and pen 20 becomes -1.
    if (int e = image_quantize(nullptr, *t.image, t.entries, old_pen, nullptr, 0, t.width, t.height, &count, dither,
                               0xFFFFFFFFu, palette, palette ? pen : (old_pen < count ? old_pen : -1), nullptr, nullptr, 0, 0, &image,
                               &entries, &out_pen, 256))
        return e;
    // The pixels are copied into the existing bitmap instead of swapping the pointer. For a layer
    // the slot is a member of PalTarget, so a new pointer stored there would never reach the
    // layer.
    copy_plane_rect(image, 0, 0, *t.image, 0, 0, t.width, t.height, PLANECOPY_PLAIN, 0);
    plane_free(image);
    // Starts at zero so that entries past the colours made by the quantizer end up as 0 and no old
    // colours remain behind them.
    uint32_t fresh[256] = {};
    if (palette) {
        std::memcpy(fresh, palette, sizeof fresh);
    } else if (entries) {
        std::memcpy(fresh, entries, sizeof(uint32_t) * static_cast<size_t>(count > 0 ? count : 0));
    }
    sys_free(entries);
    std::memcpy(t.entries, fresh, sizeof fresh);
    *t.depth = depth;
    // The pen reported by the quantizer wins. If it reports none, the requested pen is used with a
    // given palette, and -1 without one.
    if (t.pen) *t.pen = palette ? (out_pen >= 0 ? out_pen : pen) : (out_pen >= 0 ? out_pen : -1);
    return 0;
}

// The copy is made before the old array is freed, so running out of memory keeps the old ranges,
// and the source may even be the old array. Null or a count of 0 clears the ranges.
int replace_ranges(PalTarget& t, const CycleRange* ranges, int32_t count) {
    CycleRange* copy = nullptr;
    if (ranges && count > 0) {
        copy = static_cast<CycleRange*>(sys_alloc(sizeof(CycleRange) * static_cast<size_t>(count), 0));
        if (!copy) return ERR_MEM;
        std::memcpy(copy, ranges, sizeof(CycleRange) * static_cast<size_t>(count));
    }
    sys_free(*t.ranges);
    *t.ranges = copy;
    *t.range_count = copy ? count : 0;
    return 0;
}

int set_palette(PalTarget& t, const PalApplyRequest& r, const PalApplyOptions& o, int remap) {
    if (remap) {
        if (!t.image || !*t.image) return ERR_NEEDPALETTEIMAGE;
        if (int e = remap_image(t, r.new_palette, r.new_depth, r.new_pen, o.dither)) return e;
    } else {
        // Without remapping, the pixels keep their pen numbers, so a shallower palette is refused:
        // an image of depth 8 may hold pen 200, which a palette of depth 4 does not have.
        if (r.new_depth < *t.depth) return ERR_DEPTHMISMATCH;
        *t.depth = r.new_depth;
        if (t.pen) *t.pen = r.new_pen;
        std::memcpy(t.entries, r.new_palette, 256 * sizeof(uint32_t));
    }
    if (o.copy_cycles && t.ranges) return replace_ranges(t, r.ranges, r.range_count);
    return 0;
}

int set_depth(PalTarget& t, int32_t d, const PalApplyOptions& o, int remap) {
    if (d < 1 || d > 8) return ERR_DEPTHRANGE;
    const int32_t old = *t.depth;
    if (d >= old) {
        // Pens that come into reach start black, whatever was stored there before: going from
        // depth 2 to 4 clears entries 4 to 15. With an equal depth the loop does nothing.
        for (int32_t i = 1 << old; i < (1 << d); ++i) t.entries[i] = 0;
        *t.depth = d;
        return 0;
    }
    const int32_t n = 1 << d;
    // A palette object has no pixels to remap or clip, so lowering its depth is refused while its
    // transparent pen or a cycle range still refers to a pen that would disappear.
    if (t.palette) {
        if (t.palette->transparent_pen != -1 && t.palette->transparent_pen >= n) return ERR_PENRANGE;
        for (int32_t i = 0; i < t.palette->range_count; ++i)
            if (t.palette->ranges[i].low >= n || t.palette->ranges[i].high >= n) return ERR_PENRANGE;
    } else if (t.image && *t.image) {
        // remap_image stores the new depth itself, hence the direct return.
        if (remap) return remap_image(t, nullptr, d, -1, o.dither);
        // Checked before the image is locked, so that a clip pen outside the new depth leaves
        // every pixel as it was.
        if (!pen_in_range(o.clip_pen, d)) return ERR_PENRANGE;
        PlaneLock lock(*t.image, true);
        if (!lock.ok()) return ERR_LOCKBMAP;
        for (int32_t y = 0; y < t.height; ++y) {
            uint8_t* row = lock.line(y);
            for (int32_t x = 0; x < t.width; ++x)
                if (row[x] >= n) row[x] = static_cast<uint8_t>(o.clip_pen);
        }
    }
    *t.depth = d;
    return 0;
}

// Marks each pen value found in the image and returns the lowest one not seen: pixels using 0, 1
// and 3 give 2. The result is -1 when all 256 values occur.
int free_pen(PalTarget& t, int64_t* result) {
    if (!t.image || !*t.image) return ERR_WRONGUSAGE;
    PlaneLock lock(*t.image, false);
    if (!lock.ok()) return ERR_LOCKBMAP;
    bool used[256] = {};
    for (int32_t y = 0; y < t.height; ++y) {
        const uint8_t* row = lock.line(y);
        for (int32_t x = 0; x < t.width; ++x) used[row[x]] = true;
    }
    *result = -1;
    for (int i = 0; i < 256; ++i)
        if (!used[i]) {
            *result = i;
            break;
        }
    return 0;
}

int pixel_op(PalTarget& t, const PalApplyRequest& r, int64_t* result) {
    // Coordinates outside the image are no error: a read gives -1, and a write is dropped before
    // its pen is even checked.
    const bool inside = r.x >= 0 && r.x < t.width && r.y >= 0 && r.y < t.height;
    if (r.operation == PALOP_READ_PIXEL) {
        *result = -1;
        if (!inside) return 0;
        PlaneLock lock(*t.image, false);
        if (!lock.ok()) return ERR_LOCKBMAP;
        *result = lock.line(r.y)[r.x];
        return 0;
    }
    if (!inside) return 0;
    if (!pen_in_range(r.pen, *t.depth)) return ERR_PENRANGE;
    PlaneLock lock(*t.image, true);
    if (!lock.ok()) return ERR_LOCKBMAP;
    lock.line(r.y)[r.x] = static_cast<uint8_t>(r.pen);
    return 0;
}

int run_operation(PalTarget& t, const PalApplyRequest& r, const PalApplyOptions& o, int remap, int64_t* result) {
    switch (r.operation) {
        case PALOP_SET_PEN:
            if (!pen_in_range(r.pen, *t.depth)) return ERR_PENRANGE;
            // Entries hold 0x00RRGGBB, so the top byte of the colour is cut off.
            t.entries[r.pen] = r.colour & 0xFFFFFF;
            return 0;
        case PALOP_GET_PEN:
            if (!pen_in_range(r.pen, *t.depth)) return ERR_PENRANGE;
            *result = t.entries[r.pen] & 0xFFFFFF;
            return 0;
        case PALOP_SET_PALETTE: return set_palette(t, r, o, remap);
        case PALOP_READ_PIXEL:
        case PALOP_WRITE_PIXEL:
            if (!t.image || !*t.image) return ERR_NEEDPALETTEIMAGE;
            return pixel_op(t, r, result);
        case PALOP_SET_TRANSPARENT_PEN:
            if (!t.pen) return ERR_WRONGUSAGE;
            if (r.new_pen != -1 && !pen_in_range(r.new_pen, *t.depth)) return ERR_PENRANGE;
            *t.pen = r.new_pen;
            return 0;
        case PALOP_SET_DEPTH: return set_depth(t, r.new_depth, o, remap);
        case PALOP_SET_CYCLE_TABLE:
            if (!t.ranges) return ERR_WRONGUSAGE;
            // All ranges are checked before the old table is touched, so one bad pen leaves it
            // whole.
            for (int32_t i = 0; i < r.range_count; ++i)
                if (!pen_in_range(r.ranges[i].low, *t.depth) || !pen_in_range(r.ranges[i].high, *t.depth))
                    return ERR_PENRANGE;
            return replace_ranges(t, r.ranges, r.range_count);
        case PALOP_GET_FREE_PEN: return free_pen(t, result);
        default: return ERR_WRONGUSAGE;
    }
}

// A layer is shown anew with its palette (and its transformed images made again after
// its pixels changed).
void refresh_layer(VMState* vm, Layer* l, bool image_change) {
    layer_free_effect_cache(l);
    if (image_change) layer_rerender(vm, l);
    if (!l->hidden && l->displayed_state) layer_redraw_after_change(vm, l, 1);
}

// Each display that shows the picture (a double buffer drawn with its palette: the
// display) follows a change of its colours (old_palette: the entries before); those
// batching their refreshes show it when the batch ends.
void show_new_colours(const PalTarget& t, const uint32_t* old_palette) {
    for (Display* d = display_list_head(); d; d = display_of(d->header.next)) {
        // A display qualifies by being the double-buffered target itself or by showing the changed
        // picture.
        if (d != t.double_buffered && (!t.picture || d->picture != t.picture)) continue;
        if (!double_buffer_active(d)) display_recolour_back_buffer(d, old_palette);
        if (!d->refresh_batching) display_refresh(d);
    }
}

// What shows a background picture, a sprite or a layer follows its change.
void refresh(VMState* vm, const PalTarget& t, bool image_change, const uint32_t* old_palette) {
    if (t.layer && !t.other_frame) refresh_layer(vm, t.layer, image_change);
    if (t.sprite) sprite_refresh_shown(t.sprite);
    // Colour changes take this path; for pixel changes, the lines below commit the picture's
    // bitmaps anew and request a refresh of its whole area. Palette objects, brushes and anim
    // frames match none of these cases.
    if (!image_change && (t.picture || t.double_buffered)) show_new_colours(t, old_palette);
    if (!t.picture || !image_change) return;
    bgpic_commit_selection(t.picture, t.picture->base.bitmap, t.picture->base.mask, t.picture->base.alpha,
                           t.picture->base.palette_image, 0);
    Display* d = display_current();
    if (d && d->picture == t.picture && !output_is_selected(d))
        layer_request_refresh(0, 0, t.picture->current_width, t.picture->current_height);
}

}  // namespace

int pal_apply_run(VMState* vm, const PalApplyRequest& r, const PalApplyOptions& o, int64_t* result) {
    *result = 0;
    // A remap of -1 means the option was not given: changing the depth then remaps, and replacing
    // the palette does not.
    const int remap = o.remap >= 0 ? o.remap : (r.operation == PALOP_SET_DEPTH ? 1 : 0);
    PalTarget t;
    if (int e = find_target(vm, r, o, remap, &t)) return e;
    if (!t.entries) return ERR_NEEDPALETTEIMAGE;
    // The target's entries are edited in place, so the old colours must be saved now for
    // display_recolour_back_buffer.
    uint32_t before[256];
    std::memcpy(before, t.entries, sizeof before);
    if (int e = run_operation(t, r, o, remap, result)) return e;
    const bool reads = r.operation == PALOP_GET_PEN || r.operation == PALOP_READ_PIXEL ||
                       r.operation == PALOP_GET_FREE_PEN;
    if (!reads) refresh(vm, t, is_image_change(r.operation, remap), before);
    return 0;
}

int pal_cycle(uint32_t* entries, int32_t depth, int32_t start, int32_t end, int32_t count) {
    if (start == end) return ERR_WRONGUSAGE;
    const uint32_t n = 1u << depth;
    // The casts turn negative pens into huge numbers, so one comparison covers both ends of the
    // range.
    if (static_cast<uint32_t>(start) >= n || static_cast<uint32_t>(end) >= n) return ERR_PENRANGE;
    // Turning the range by its own length leaves it as it was.
    if (count > 0) count %= (end > start ? end - start : start - end) + 1;
    for (int32_t k = 0; k < count; ++k) {
        // Each turn moves the colours one pen towards end, and the one at end wraps to start.
        // Colours A B C D in pens 2 to 5 become D A B C for start 2, end 5, and B C D A for start
        // 5, end 2.
        const uint32_t c = entries[end];
        if (end > start) {
            std::memmove(entries + start + 1, entries + start, sizeof(uint32_t) * static_cast<size_t>(end - start));
        } else {
            std::memmove(entries + end, entries + end + 1, sizeof(uint32_t) * static_cast<size_t>(start - end));
        }
        entries[start] = c;
    }
    return 0;
}

int pal_copy_pens(const uint32_t* source, int32_t source_depth, uint32_t* dest, int32_t dest_depth, int32_t start,
                  int32_t count, int32_t dest_start) {
    if (count < 0) return ERR_WRONGUSAGE;
    if (count == 0) return 0;
    // The sums are formed in 64 bits so that a large start plus count cannot overflow. At depth 4,
    // start 10 with count 6 just fits, and count 7 does not.
    if (start < 0 || int64_t{start} + count > (int64_t{1} << source_depth) || dest_start < 0 ||
        int64_t{dest_start} + count > (int64_t{1} << dest_depth))
        return ERR_PENRANGE;
    // Building the result in a scratch array keeps memcpy valid when source and dest are the same
    // palette and the pens overlap.
    uint32_t copy[256];
    std::memcpy(copy, dest, sizeof copy);
    std::memcpy(copy + dest_start, source + start, sizeof(uint32_t) * static_cast<size_t>(count));
    std::memcpy(dest, copy, sizeof copy);
    return 0;
}
