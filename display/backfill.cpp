// Backfills (see backfill.h). The backfill's objects are made and freed by the display,
// picture and brush engines the commands use too: the script's globals of the same
// names are never looked at, so a script that redefines one of them neither receives
// these calls nor changes what the backfill looks like.
#include "display/backfill.h"

#include <cstring>

#include "base/error_codes.h"
#include "pictures/bgpic.h"
#include "pictures/bgpic_create.h"
#include "pictures/brush.h"
#include "pictures/brush_files.h"
#include "pictures/brush_ops.h"
#include "display/display.h"
#include "display/display_open.h"
#include "pictures/gradient_spec.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/coords.h"
#include "graphics/gradient.h"
#include "graphics/image_source.h"
#include "graphics/plane_ops.h"
#include "platform/os_display.h"

namespace {

Bitmap* g_desktop = nullptr;  // the grabbed desktop

// Linux desktops keep no menu bar across the top of the screen that a backfill would
// have to leave free.
constexpr int32_t kHostTitleBarHeight = 0;

// Asks bgpic_add and brush_add for an automatic identifier.
ObjectId automatic_id() { return ObjectId{0, reinterpret_cast<void*>(1)}; }

bool is_set(const ObjectId& id) { return id.pointer || id.number; }

// The listed display with the identifier, or null; unlike display_find it records no
// error argument (a report being made must keep its own).
Display* listed_display(const ObjectId& id) {
    for (Display* d = display_list_head(); d; d = display_of(d->header.next))
        if (object_id_equal(d->id(), id)) return d;
    return nullptr;
}

uint32_t colour_or_black(uint32_t colour) { return colour == 0xFFFFFFFFu ? 0 : colour & 0xFFFFFFu; }

// Draws the picture brush onto the backfill picture at the spec's position, through
// its alpha channel, else its mask, else plainly.
void draw_picture_brush(VMState* vm, const BackfillSpec& spec, const ObjectId& brush_id, const ObjectId& picture_id) {
    Brush* brush = nullptr;
    BGPic* picture = nullptr;
    if (find_brush(vm, brush_id, &brush, 0) || bgpic_find(vm, picture_id, 0, &picture)) return;
    Bitmap* target = picture->current.bitmap;
    if (!brush->bitmap || !target) return;
    const int32_t x = gfx_resolve_x(spec.x, brush->width, picture->current_width, 0);
    const int32_t y = gfx_resolve_y(spec.y, brush->height, picture->current_height, 0);
    if (brush->alpha)
        blit_bitmap_to_bitmap(brush->bitmap, 0, 0, target, x, y, brush->width, brush->height, brush->alpha);
    else if (brush->mask)
        bitmap_blit_masked(brush->bitmap, 0, 0, target, x, y, brush->width, brush->height, brush->mask);
    else
        bitmap_blit(brush->bitmap, 0, 0, target, x, y, brush->width, brush->height);
}

// The brush of a texture or picture backfill: a copy of the declared brush, or the
// brush file loaded (a picture brush's key colour made transparent), scaled to the
// monitor when the picture brush is to fill it. Its identifier is recorded at once.
int make_backfill_brush(VMState* vm, Display* d, const BackfillSpec& spec, int32_t width, int32_t height) {
    ObjectId brush = automatic_id();
    if (!spec.brush_file[0]) {
        Brush* source = nullptr;
        if (int e = find_brush(vm, ObjectId{spec.brush, nullptr}, &source, FINDBRUSH_HARDWARE_OK)) return e;
        if (int e = brush_copy_as(vm, source, &brush, BrushCopyRequest{})) return e;
    } else {
        BrushLoadOptions o;
        if (spec.type == 4 && spec.key_color >= 0) o.transparent_colour = spec.key_color & 0xFFFFFF;
        if (int e = brush_load_reported(vm, &brush, spec.brush_file, o)) return e;
    }
    d->backfill_brush = brush;
    if (spec.type != 4 || !spec.scale_picture) return 0;
    Brush* made = nullptr;
    if (int e = find_brush(vm, brush, &made, FINDBRUSH_MODIFY | FINDBRUSH_HARDWARE_OK)) return e;
    return brush_scale(vm, made, width, height, spec.smooth_scale ? 1 : 0);
}

}  // namespace

// ---- fills ----

int display_render_backfill(VMState* vm, FillSpec* fill, Bitmap* rgb, int32_t width, int32_t height,
                            Bitmap* palette_bitmap, ImageSource* argb, int keep_copy) {
    uint32_t* pixels = argb ? static_cast<uint32_t*>(imgsrc_pixels(argb)) : nullptr;
    if (argb && !pixels) return 0;
    if (fill->kind == FILLGRADIENT) {
        if (pixels) px_fill_gradient(pixels, 4, PIXFMT_ARGB32, 0, 0, width, height, width, fill->gradient);
        else if (!palette_bitmap && rgb) bitmap_fill_gradient(rgb, 0, 0, width, height, fill->gradient);
        if (pixels)
            for (int64_t i = 0, n = int64_t(width) * height; i < n; ++i) pixels[i] |= 0xFF000000u;
        return 0;
    }
    if (fill->kind == FILLTEXTURE) {
        if (!keep_copy) {
            bgpic_free_fill_copy(fill);
            if (int e = bgpic_fill_texture_copy(vm, fill)) return e;
        } else if (int e = bgpic_fill_texture_copy(vm, fill)) {
            return e;
        }
        const int32_t tw = fill->texture_width, th = fill->texture_height;
        if (pixels) {
            if (fill->texture_palette_image)
                tile_bitmap(pixels, nullptr, 0, 0, width, height, nullptr, fill->texture_palette_image,
                            fill->texture_palette, fill->texture_x, fill->texture_y, tw, th, 1, width);
            else
                tile_bitmap(pixels, nullptr, 0, 0, width, height, fill->texture_bitmap, nullptr, nullptr,
                            fill->texture_x, fill->texture_y, tw, th, 1, width);
        } else if (palette_bitmap) {
            if (fill->texture_palette_image)
                tile_bitmap(nullptr, palette_bitmap, 0, 0, width, height, nullptr, fill->texture_palette_image,
                            fill->texture_palette, fill->texture_x, fill->texture_y, tw, th, 0, 0);
        } else if (rgb) {
            if (fill->texture_palette_image)
                tile_bitmap(rgb, nullptr, 0, 0, width, height, nullptr, fill->texture_palette_image,
                            fill->texture_palette, fill->texture_x, fill->texture_y, tw, th, 0, 0);
            else
                tile_bitmap(rgb, nullptr, 0, 0, width, height, fill->texture_bitmap, nullptr, nullptr,
                            fill->texture_x, fill->texture_y, tw, th, 0, 0);
        }
        return 0;
    }
    if (pixels) {
        const uint32_t c = 0xFF000000u | (fill->color & 0xFFFFFFu);
        for (int64_t i = 0, n = int64_t(width) * height; i < n; ++i) pixels[i] = c;
    } else if (palette_bitmap) {
        fill_plane_rect(palette_bitmap, 0, 0, width, height, static_cast<uint8_t>(fill->color));
    } else if (rgb) {
        bitmap_fill_rect(rgb, 0, 0, width, height, fill->color & 0xFFFFFFu);
    }
    return 0;
}

// ---- the backfill display ----

int display_backfill_wanted(const Display* d, BackfillSpec* out) {
    if (!d || d->backfill_display || d->monitor_display) return 0;
    if (d->decl.backfill.type > 0) {
        *out = d->decl.backfill;
        return 1;
    }
    if (d->decl.mode == DISPMODE_FAKEFULLSCREEN) {
        std::memset(out, 0, sizeof *out);
        out->type = 1;
        out->color = 0;
        out->end_color = 0xFFFFFFFFu;
        out->x = out->y = DISPLAY_CENTER;
        out->key_color = -1;
        return 1;
    }
    return 0;
}

int display_build_backfill_picture(VMState* vm, Display* d, const BackfillSpec& spec, int32_t* top_offset) {
    *top_offset = 0;
    DisplayMonitor m;
    if (display_monitor(d->monitor, &m)) return ERR_GETMONITORINFO;
    const int32_t width = m.width;
    int32_t height = m.height;
    if (!spec.hide_title_bar) {
        height -= kHostTitleBarHeight;
        *top_offset = kHostTitleBarHeight;
    }
    // 1. The brush of a texture or picture backfill.
    if (spec.type == 3 || spec.type == 4)
        if (int e = make_backfill_brush(vm, d, spec, width, height)) return e;
    // 2. The picture.
    ObjectId picture = automatic_id();
    int rc = 0;
    const bool gradient = spec.type == 2 || (spec.type == 4 && spec.color != 0xFFFFFFFFu && spec.end_color != 0xFFFFFFFFu);
    if (gradient) {
        GradientSpec g{};
        gradient_spec_default(&g, 0);
        g.start_color = colour_or_black(spec.color);
        g.end_color = colour_or_black(spec.end_color);
        rc = bgpic_create_gradient(&picture, g, width, height);
    } else if (spec.type == 3) {
        rc = bgpic_create_textured(vm, &picture, TexturedPictureSpec{d->backfill_brush, width, height, 0, 0});
    } else {
        const uint32_t no_palette[BGPIC_PALETTE_ENTRIES] = {};
        rc = bgpic_create_blank(&picture, width, height, colour_or_black(spec.color), no_palette, 0, -1, nullptr, 0,
                                nullptr);
    }
    if (rc) return rc;
    d->backfill_picture = picture;
    // 3. The picture brush on top.
    if (spec.type == 4) draw_picture_brush(vm, spec, d->backfill_brush, picture);
    return 0;
}

int display_create_backfill(VMState* vm, Display* d, const BackfillSpec& spec) {
    int32_t top = 0;
    if (int e = display_build_backfill_picture(vm, d, spec, &top)) return e;
    SystemDisplaySpec window;
    window.flags = DFLAG_BORDERLESS | DFLAG_FIXED | DFLAG_HIDEPOINTER;
    window.y = top;
    window.monitor = d->monitor;
    window.picture = d->backfill_picture;
    window.backfill = true;
    ObjectId made{};
    if (int rc = display_create_system(vm, window, &made)) return rc;
    d->backfill_window = made;
    Display* b = listed_display(made);
    if (!b) return ERR_FINDDISPLAY;
    b->backfill_owner = d;
    // the backfill follows its owner's full-screen kind
    if (d->decl.mode == DISPMODE_FAKEFULLSCREEN) b->decl.mode = DISPMODE_FAKEFULLSCREEN;
    b->full_screen = d->full_screen;
    return 0;
}

int display_open_backfill(VMState* vm, Display* d) {
    BackfillSpec spec;
    if (!display_backfill_wanted(d, &spec)) {
        // a display that left the mode needing one lets its old backfill go
        display_free_backfill_objects(vm, d);
        return 0;
    }
    int rc = 0;
    if (!is_set(d->backfill_window)) rc = display_create_backfill(vm, d, spec);
    Display* b = rc ? nullptr : listed_display(d->backfill_window);
    if (!rc && !b) rc = ERR_FINDDISPLAY;
    if (!rc && b->state == DISPSTATE_CLOSED) rc = display_open(vm, b, 0);
    if (rc) display_free_backfill_objects(vm, d);
    return rc;
}

void display_free_backfill_objects(VMState* vm, Display* d) {
    if (!vm || !d) return;
    if (is_set(d->backfill_window)) {
        Display* b = listed_display(d->backfill_window);
        if (b && b != display_current()) {
            b->backfill_owner = nullptr;
            display_free_by_id(d->backfill_window, true);
        }
        d->backfill_window = ObjectId{};
    }
    if (is_set(d->backfill_picture)) {
        bgpic_free(vm, d->backfill_picture, 1);
        d->backfill_picture = ObjectId{};
    }
    if (is_set(d->backfill_brush)) {
        brush_free_by_id(vm, d->backfill_brush, 1);
        d->backfill_brush = ObjectId{};
    }
}

void display_close_backfill_window(Display* d) {
    Display* b = d && is_set(d->backfill_window) ? listed_display(d->backfill_window) : nullptr;
    if (!b) return;
    if (b->state != DISPSTATE_CLOSED) display_close(b, DISPLAY_CLOSE_KEEP_MODE);
}

// ---- the desktop and the borders ----

int display_grab_desktop(Display* d) {
    DisplayMonitor m;
    if (!d || display_monitor(d->monitor, &m)) return ERR_GETMONITORINFO;
    Bitmap* grabbed = nullptr;
    if (int e = display_grab_bitmap(d, m.x, m.y, m.width, m.height, 1, nullptr, &grabbed)) return e;
    display_free_grabbed_desktop();
    g_desktop = grabbed;
    return 0;
}

Bitmap* display_grabbed_desktop() { return g_desktop; }

void display_free_grabbed_desktop() {
    bitmap_free(g_desktop);
    g_desktop = nullptr;
}

void display_clear_borders(Display* d) {
    if (!d || display_adapter_active()) return;
    // the bands in window coordinates (the picture starts at left, top)
    const int32_t l = d->border_l, t = d->border_t, r = d->border_r, b = d->border_b;
    const int32_t w = d->width, h = d->height;
    struct Band {
        int32_t x, y, width, height, thickness;
    };
    const Band bands[] = {
        {0, 0, l, h, l},
        {0, 0, w, t, t},
        {w - r, 0, r, h, r},
        {0, h - b, w, b, b},
    };
    for (const Band& band : bands)
        if (band.thickness > 0) display_rect_fill(d, band.x, band.y, band.width, band.height, 0, 0);
}
