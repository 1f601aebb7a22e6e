// Backfills (see backfill.h). The backfill's objects are made by the registered command
// handlers of the display, picture and brush libraries, called directly: the script's
// globals of the same names are never looked at, so a script that redefines one of them
// neither receives these calls nor changes what the backfill looks like.
#include "display/backfill.h"

#include <cstring>
#include <initializer_list>

#include "base/error_codes.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "display/display.h"
#include "display/display_open.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/coords.h"
#include "graphics/gradient.h"
#include "graphics/image_source.h"
#include "graphics/plane_ops.h"
#include "platform/os_display.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"

namespace {

Bitmap* g_desktop = nullptr;  // the grabbed desktop

// Linux desktops keep no menu bar across the top of the screen that a backfill would
// have to leave free.
constexpr int32_t kHostTitleBarHeight = 0;

// ---- calling the libraries' own handlers ----

// One argument of a handler call.
struct Arg {
    enum Kind { Number, Nil, Id, Text, StackValue } kind;
    double number = 0;
    ObjectId id{};
    const char* text = nullptr;
    int index = 0;
};
Arg num(double v) { return Arg{Arg::Number, v}; }
Arg nil() { return Arg{Arg::Nil}; }
Arg id_arg(const ObjectId& id) {
    Arg a{Arg::Id};
    a.id = id;
    return a;
}
Arg text(const char* s) {
    Arg a{Arg::Text};
    a.text = s;
    return a;
}
Arg stack_value(int index) {
    Arg a{Arg::StackValue};
    a.index = index;
    return a;
}

// The handler a library registered under the command's name.
VMCFunction registered_handler(const char* library, const char* name) {
    for (const CommandTableNode* n = command_tables(); n; n = n->next) {
        if (std::strcmp(n->library, library) != 0) continue;
        for (const CommandEntry* e = n->table; e && e->name; ++e)
            if (!std::strcmp(e->name, name)) return e->handler;
    }
    return nullptr;
}

// Calls the handler with the arguments; with `made`, its first result is the identifier
// of what it made. 0 or the handler's error (ERR_UNIMPLCMD when the library is missing).
int call_handler(VMState* vm, const char* library, const char* name, std::initializer_list<Arg> args,
                 ObjectId* made = nullptr) {
    VMCFunction handler = registered_handler(library, name);
    if (!handler) return ERR_UNIMPLCMD;
    const int top = vm_get_top(vm);
    vm_push_cfunction(vm, handler);
    for (const Arg& a : args) {
        switch (a.kind) {
            case Arg::Number: vm_push_number(vm, a.number); break;
            case Arg::Nil: vm_push_nil(vm); break;
            case Arg::Id: push_object_id(vm, a.id); break;
            case Arg::Text: vm_push_string(vm, a.text); break;
            case Arg::StackValue: vm_push_value(vm, a.index); break;
        }
    }
    int rc = vm_call(vm, static_cast<int>(args.size()), made ? 1 : 0);
    if (!rc && made) {
        const int r = vm_get_top(vm);
        if (vm_type(vm, r) == VT_POINTER || vm_is_number(vm, r)) get_object_id_arg(made, vm, r);
        else rc = ERR_WRONGUSAGE;
    }
    vm_set_top(vm, top);
    return rc;
}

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
    if (spec.type == 3 || spec.type == 4) {
        ObjectId brush{};
        int rc = 0;
        if (!spec.brush_file[0]) {
            rc = call_handler(vm, "brush", "CopyBrush", {num(spec.brush), nil()}, &brush);
        } else if (spec.type == 4 && spec.key_color >= 0) {
            vm_new_table(vm);
            set_field_int(vm, "transparency", spec.key_color);
            const int options = vm_get_top(vm);
            rc = call_handler(vm, "brush", "LoadBrush", {nil(), text(spec.brush_file), stack_value(options)}, &brush);
            vm_set_top(vm, options - 1);
        } else {
            rc = call_handler(vm, "brush", "LoadBrush", {nil(), text(spec.brush_file)}, &brush);
        }
        if (rc) return rc;
        d->backfill_brush = brush;
        if (spec.type == 4 && spec.scale_picture)
            if (int e = call_handler(vm, "brush", "ScaleBrush",
                                     {id_arg(brush), num(width), num(height), num(spec.smooth_scale ? 1 : 0)}))
                return e;
    }
    // 2. The picture.
    ObjectId picture{};
    int rc = 0;
    const bool gradient = spec.type == 2 || (spec.type == 4 && spec.color != 0xFFFFFFFFu && spec.end_color != 0xFFFFFFFFu);
    if (gradient)
        rc = call_handler(vm, "bgpic", "CreateGradientBGPic",
                          {nil(), num(GRADIENT_LINEAR), num(colour_or_black(spec.color)),
                           num(colour_or_black(spec.end_color)), num(width), num(height)},
                          &picture);
    else if (spec.type == 3)
        rc = call_handler(vm, "bgpic", "CreateTexturedBGPic", {nil(), id_arg(d->backfill_brush), num(width), num(height)},
                          &picture);
    else
        rc = call_handler(vm, "bgpic", "CreateBGPic", {nil(), num(width), num(height), num(colour_or_black(spec.color))},
                          &picture);
    if (rc) return rc;
    d->backfill_picture = picture;
    // 3. The picture brush on top.
    if (spec.type == 4) draw_picture_brush(vm, spec, d->backfill_brush, picture);
    return 0;
}

int display_create_backfill(VMState* vm, Display* d, const BackfillSpec& spec) {
    int32_t top = 0;
    if (int e = display_build_backfill_picture(vm, d, spec, &top)) return e;
    vm_new_table(vm);
    const int options = vm_get_top(vm);
    set_field_int(vm, "y", top);
    set_field_int(vm, "borderless", 1);
    set_field_int(vm, "fixed", 1);
    set_field_object_id(vm, "bgpic", d->backfill_picture);
    set_field_int(vm, "hidepointer", 1);
    set_field_int(vm, "monitor", d->monitor + 1);
    set_field_int(vm, "__backfill", 1);
    ObjectId made{};
    int rc = call_handler(vm, "display", "CreateDisplay", {nil(), stack_value(options)}, &made);
    vm_set_top(vm, options - 1);
    if (rc) return rc;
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
            call_handler(vm, "display", "FreeDisplay", {id_arg(d->backfill_window)});
        }
        d->backfill_window = ObjectId{};
    }
    if (is_set(d->backfill_picture)) {
        call_handler(vm, "bgpic", "FreeBGPic", {id_arg(d->backfill_picture)});
        d->backfill_picture = ObjectId{};
    }
    if (is_set(d->backfill_brush)) {
        call_handler(vm, "brush", "FreeBrush", {id_arg(d->backfill_brush)});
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
