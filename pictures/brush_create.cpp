// The one creator of new brushes (plain, masked, with an alpha plane, palette images,
// hardware brushes, brushes drawn by a script callback).
#include "pictures/brush_create.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/image_source.h"
#include "graphics/plane_prims.h"
#include "runtime/handler_helpers.h"

namespace {

constexpr uint32_t kAdapterHardwareBrushes = 0x08;
constexpr uint32_t kAdapterSoftwareFallback = 0x04;
constexpr int32_t kMaskVisible = 0;

// Fills every byte of an 8-bit plane (alpha plane or palette image) with value.
int fill_plane8(Bitmap* plane, uint8_t value) {
    // Rows are filled one at a time because the step between rows, bpr, can be larger than the
    // plane's width.
    uint8_t* pixels = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(plane, &pixels, &bpr, 1);
    if (!lock) return ERR_LOCKBMAP;
    for (int32_t y = 0; y < plane->height; ++y)
        std::memset(pixels + static_cast<int64_t>(y) * bpr, value, static_cast<size_t>(plane->width));
    bitmap_unlock_pixels(lock);
    return 0;
}

// The hardware path: an adapter bitmap made from an ARGB buffer of the colour.
int make_hardware_bitmap(int32_t width, int32_t height, uint32_t colour, int planes, int clear, int smoothscale,
                         Bitmap** out) {
    // Both factors are widened before multiplying: 50000 x 50000 is 2,500,000,000 pixels, more
    // than an int32_t holds.
    size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto* buffer = static_cast<uint32_t*>(sys_alloc(count * 4, 0));
    if (!buffer) return ERR_MEM;
    // Colour 0x123456 becomes 0xFF123456, or 0x00123456 with clear, so a cleared brush keeps its
    // colour but starts fully transparent.
    uint32_t argb = (colour & 0xFFFFFF) | (clear ? 0u : 0xFF000000u);
    for (size_t i = 0; i < count; ++i) buffer[i] = argb;
    uint32_t flags = BITMAP_VIDEO | (planes ? BITMAP_BEGUN : 0) | (smoothscale ? 0x10u : 0u);
    *out = bitmap_new(width, height, flags, buffer);
    sys_free(buffer);
    // A null bitmap still returns 0 here: the caller inspects *out and decides between the
    // software path and an error.
    return 0;
}

}  // namespace

namespace {

// The parts of a brush a script callback draws: the callback draws it once at its size
// now, and its image source has it drawn anew at other sizes. On failure the references
// stay the caller's to release.
int draw_by_callback(VMState* vm, const BrushNewSpec& s, int32_t depth, BrushParts* m) {
    int code = 0;
    // The palette field is written only for depths 1 to 8, so at other depths the cleanup below
    // relies on the record starting out zeroed.
    auto* record = static_cast<BrushDrawCallback*>(sys_alloc(sizeof(BrushDrawCallback), 1));
    if (!record) return ERR_MEM;
    record->vm = vm;
    record->callback = s.callback_ref;
    record->userdata = s.userdata_ref;
    record->mask = s.mask;
    record->alpha = s.alpha;
    record->clear = s.clear;
    // The resolved depth, not s.depth, which may still be 0: every later redraw picks the palette
    // or true-colour path from this field.
    record->depth = depth;
    record->colour = s.colour;
    record->transparent_colour = s.transparent_colour;
    if (depth >= 1 && depth <= 8) {
        // The record needs its own copy of the 256 entries, since m's palette goes to the brush
        // while later redraws read this one.
        record->palette = static_cast<uint32_t*>(sys_alloc(1024, 0));
        if (!record->palette) {
            sys_free(record);
            return ERR_MEM;
        }
        std::memcpy(record->palette, m->palette, 1024);
    }
    const double identity[4] = {1, 0, 0, 1};
    // The call writes the drawn size back through these, so it gets copies and the spec stays
    // untouched.
    int32_t w = s.width, h = s.height;
    try {
        // The temporary brush is made through brush_create again, but with callback reference -1,
        // so it takes the plain branch there and does not recurse.
        code = brush_call_draw_callback(record, identity, &m->bitmap, &m->mask, &m->alpha, &m->palette_image, &w, &h);
    } catch (...) {
        // A script error in the callback ends the command: nothing made here stays.
        sys_free(record->palette);
        sys_free(record);
        throw;
    }
    if (code) {
        // The references stay the caller's to release.
        sys_free(record->palette);
        // vm_ref_pair_free would not do here, as it also drops the two registry references.
        sys_free(record);
        return code;
    }
    // Once this succeeds the source owns the record, so nothing after it may free the record
    // directly.
    m->source = imgsrc_new(IMGSRC_CALLBACK, record, nullptr, nullptr, nullptr, brush_call_draw_callback_render,
                           s.width, s.height, 0);
    if (!m->source) {
        sys_free(record->palette);
        sys_free(record);
        return ERR_MEM;
    }
    return 0;
}

}  // namespace

// Positional form of brush_create, which the draw callback code uses for its temporary brush. Many
// neighbouring parameters are plain ints, so a swapped pair still compiles.
int brush_create_from_bitmaps(VMState* vm, ObjectId* id, int32_t width, int32_t height, uint32_t colour,
                              int32_t transparent_colour, int mask, int alpha, int clear, int no_fill, int hardware,
                              int smoothscale, int32_t depth, const uint32_t* palette,
                              const BrushCycleEntry* cycle_table, int32_t cycle_count, void* display,
                              int callback_ref, int userdata_ref, Brush** out) {
    BrushNewSpec s;
    s.width = width;
    s.height = height;
    s.colour = colour;
    s.transparent_colour = transparent_colour;
    s.mask = mask;
    s.alpha = alpha;
    s.clear = clear;
    s.no_fill = no_fill;
    s.hardware = hardware;
    s.smoothscale = smoothscale;
    s.depth = depth;
    s.palette = palette;
    s.cycle_table = cycle_table;
    s.cycle_count = cycle_count;
    s.display = display;
    s.callback_ref = callback_ref;
    s.userdata_ref = userdata_ref;
    return brush_create(vm, id, s, out);
}

// Collects the parts in m (adapter bitmap, palette, images, cycle table), then hands them to
// brush_add in one go. Until that succeeds m holds them, which is why the error returns free
// nothing by hand.
int brush_create(VMState* vm, ObjectId* id, const BrushNewSpec& s, Brush** out) {
    const int32_t width = s.width, height = s.height;
    const uint32_t colour = s.colour;
    int32_t transparent_colour = s.transparent_colour;
    const int mask = s.mask, alpha = s.alpha, clear = s.clear, no_fill = s.no_fill, hardware = s.hardware;
    const int smoothscale = s.smoothscale;
    int32_t depth = s.depth;
    const uint32_t* palette = s.palette;
    const BrushCycleEntry* cycle_table = s.cycle_table;
    const int32_t cycle_count = s.cycle_count;
    void* display = s.display;
    const int callback_ref = s.callback_ref;
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    // Depth 0 means choose: 32 with a mask or alpha plane, otherwise 24.
    if (depth == 0) depth = (mask || alpha) ? 32 : 24;
    bool palette_brush = depth >= 1 && depth <= 8;
    BrushParts m;
    int code = 0;

    bool is_hardware = false;
    // Palette brushes, callback brushes and adapters without the capability drop the hardware
    // request silently and get a software bitmap.
    if (hardware && !palette_brush && callback_ref < 0 && adapter_query_caps(kAdapterHardwareBrushes)) {
        if (int e = make_hardware_bitmap(width, height, colour, mask || alpha, clear, smoothscale, &m.bitmap))
            return e;
        if (m.bitmap && m.bitmap->video) {
            is_hardware = true;
        } else {
            bitmap_free(m.bitmap);
            // Reset before the return below, or m would keep a pointer to the freed bitmap.
            m.bitmap = nullptr;
            if (!(adapter_query_caps(kAdapterSoftwareFallback))) return ERR_BITMAP;
        }
    }

    // Has to come before draw_by_callback, which copies m.palette. A given palette must have 256
    // entries whatever the depth, as 1024 bytes are read.
    if (palette_brush) {
        m.palette = static_cast<uint32_t*>(sys_alloc(1024, 1));
        if (!m.palette) return ERR_MEM;
        if (palette) std::memcpy(m.palette, palette, 1024);
    }

    if (callback_ref < 0) {
        if (palette_brush) {
            // For a palette brush the colour is a pen number. Pen 0 is covered by asking for a
            // cleared image; other values are cut to their low byte, so 0x105 fills with pen 5.
            m.palette_image = bitmap_new_palette(width, height, colour == 0);
            if (!m.palette_image) return ERR_ALLOCCHUNKY;
            if (colour != 0 && (code = fill_plane8(m.palette_image, static_cast<uint8_t>(colour)))) return code;
        } else if (!is_hardware) {
            m.bitmap = bitmap_new(width, height, 0, nullptr);
            if (!m.bitmap) return ERR_BITMAP;
            if (!no_fill) bitmap_fill_rect(m.bitmap, 0, 0, width, height, colour & 0xFFFFFF);
        }
        if (!palette_brush && mask) {
            m.mask = new_plane_for_bitmap(m.bitmap, width, height, 1, nullptr, 0);
            if (!m.mask) return ERR_ALLOCMASK;
            if (!clear) bitmap_fill_plane(m.mask, 0, 0, width, height, kMaskVisible);
            // Replaces the transparent colour the caller gave: with a mask requested, the brush
            // carries this marker instead.
            transparent_colour = BRUSH_CREATED_MASK;
        }
        if (!palette_brush && alpha) {
            m.alpha = plane_new(width, height, 1, nullptr, 0);
            if (!m.alpha) return ERR_ALLOCALPHA;
            if (!clear && (code = fill_plane8(m.alpha, 255))) return code;
        }
    } else {
        if (int e = draw_by_callback(vm, s, depth, &m)) return e;
        if (!palette_brush && mask) transparent_colour = BRUSH_CREATED_MASK;
    }

    // The brush gets its own copy, so the caller keeps ownership of cycle_table.
    if (cycle_table && cycle_count > 0) {
        m.cycles =
            static_cast<BrushCycleEntry*>(sys_alloc(sizeof(BrushCycleEntry) * static_cast<size_t>(cycle_count), 0));
        if (!m.cycles) return ERR_MEM;
        std::memcpy(m.cycles, cycle_table, sizeof(BrushCycleEntry) * static_cast<size_t>(cycle_count));
    }

    ObjectId display_id{};
    Brush* b = nullptr;
    // Only a callback brush has a source at this point, so it alone becomes a vector brush.
    code = brush_add(id, m.source ? BRUSHTYPE_VECTOR : BRUSHTYPE_BITMAP, width, height, width, 0, m.source, m.bitmap,
                     transparent_colour, m.mask, m.alpha, m.palette_image, depth, m.palette,
                     display ? &display_id : nullptr, m.cycles, m.cycles ? cycle_count : 0, nullptr, &b);
    if (code) return code;
    // The brush owns the parts from here on; m must let go of them before any return.
    m.release();
    b->smoothscale = smoothscale;
    // Goes by the bitmap actually obtained, not by the request, so a software fallback is not
    // marked as hardware.
    if (b->bitmap && b->bitmap->video) {
        b->hardware = 1;
        b->display = display;
        b->hardware_planes = (mask ? BRUSH_HWPLANE_MASK : 0) | (alpha ? BRUSH_HWPLANE_ALPHA : 0);
    }
    if (out) *out = b;
    return 0;
}
