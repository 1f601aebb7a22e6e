// Creating, opening and closing displays, start-up's first display, remembered
// placements and window snapshots.
#include "display/display_open.h"

#include "display/display_layer_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "display/backfill.h"
#include "pictures/bgpic.h"
#include "pictures/bgpic_display.h"
#include "display/display.h"
#include "display/display_attrs.h"
#include "display/display_decl.h"
#include "display/display_layer_scale.h"
#include "display/display_modes.h"
#include "display/display_scale.h"
#include "display/double_buffer.h"
#include "display/output_select.h"
#include "core/memory.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/coords.h"
#include "platform/os.h"
#include "platform/os_display.h"
#include "screen/window_dispatch.h"
#include "runtime/errors.h"
#include "display/display_args.h"
#include "runtime/run_info.h"
#include "serialize/serializer.h"

namespace {

VMState* g_placement_vm = nullptr;  // the VM whose preferences keep placements

uint64_t now_us() {
    TimeValue t;
    os_get_time(&t);
    return uint64_t(t.seconds) * 1000000u + uint64_t(t.microseconds);
}

int32_t open_percent_of(int32_t value, int32_t size) {
    return static_cast<int32_t>(static_cast<int64_t>(-value) * size / 100);
}

// What the back buffer shows of the display's picture: its RGB image, or its pens (shown
// through its palette), with their size; neither for a display without a picture.
struct ShownPicture {
    Bitmap* image = nullptr;
    Bitmap* pens = nullptr;
    int32_t width = 0, height = 0;
};

ShownPicture shown_picture(const Display* d) {
    ShownPicture s;
    const BGPic* p = d->picture;
    if (!p) return s;
    // The picture at the display's logical size: a current set built at the scale size
    // (layer scaling) is not it.
    const bool logical = p->current_width == d->picture_width && p->current_height == d->picture_height;
    s.image = logical ? p->current.bitmap : p->working.bitmap;
    // A palette picture shows its pens through its palette.
    if (!s.image && p->palette) s.pens = logical ? p->current.palette_image : p->working.palette_image;
    s.width = logical ? p->current_width : p->working_width;
    s.height = logical ? p->current_height : p->working_height;
    return s;
}

}  // namespace

int display_make_back_buffer(Display* d) {
    Bitmap* b = bitmap_new(d->picture_width, d->picture_height, 0, nullptr);
    if (!b) return ERR_BITMAP;
    const BGPic* p = d->picture;
    const ShownPicture shown = shown_picture(d);
    if (shown.image || shown.pens) {
        const int32_t w = shown.width, h = shown.height;
        bitmap_fill_rect(b, 0, 0, d->picture_width, d->picture_height, 0);
        if (shown.image)
            bitmap_blit(shown.image, 0, 0, b, 0, 0, w, h);
        else
            bitmap_blit_clipped_to_rect(nullptr, 0, 0, b, 0, 0, w, h, w, h, d->picture_width, d->picture_height,
                                        nullptr, nullptr, shown.pens, p->palette, -1, 0, nullptr);
    } else if (d->fill_style == 2) {
        bitmap_fill_gradient(b, 0, 0, d->picture_width, d->picture_height, d->gradient);
    } else {
        bitmap_fill_rect(b, 0, 0, d->picture_width, d->picture_height, d->fill_color & 0xFFFFFFu);
    }
    bitmap_free(d->background);
    d->background = b;
    d->output = OutputTarget{};
    d->output.bitmap = b;
    d->output.depth = 24;
    return 0;
}

void display_recolour_back_buffer(Display* d, const uint32_t* old_palette) {
    const ShownPicture shown = shown_picture(d);
    if (!shown.pens || !d->background) return;
    const int32_t w = std::min(shown.width, d->picture_width), h = std::min(shown.height, d->picture_height);
    if (w <= 0 || h <= 0) return;
    const size_t count = size_t(w) * size_t(h);
    uint32_t* shown_now = bitmap_read_argb(d->background, 0, 0, w, h, 0);
    uint32_t* before = bitmap_to_argb(nullptr, 0, 0, w, h, nullptr, nullptr, shown.pens, old_palette, -1, 0, 0);
    uint32_t* after = bitmap_to_argb(nullptr, 0, 0, w, h, nullptr, nullptr, shown.pens, d->picture->palette, -1, 0, 0);
    if (shown_now && before && after) {
        for (size_t i = 0; i < count; ++i)
            if ((shown_now[i] & 0xFFFFFFu) == (before[i] & 0xFFFFFFu)) shown_now[i] = after[i] | 0xFF000000u;
        argb_to_bitmap_rows(shown_now, 0, 0, w * 4, d->background, 0, 0, w, h);
    }
    sys_free(shown_now);
    sys_free(before);
    sys_free(after);
}

namespace {

// The display's own picture at its size with its fill: picture 1 for display 1 while
// the applet's declared resources are made, else one with an automatic identifier.
int make_own_picture(VMState* vm, Display* d, bool declared, int32_t number) {
    ObjectId id{0, reinterpret_cast<void*>(1)};
    if (declared && number == 1) {
        BGPic* existing = nullptr;
        if (d->decl.desktop && !bgpic_find(vm, ObjectId{1, nullptr}, 0, &existing)) return ERR_DISPLAYDESKTOP;
        if (int rc = bgpic_free(vm, ObjectId{1, nullptr}, 0)) return rc;
        id = ObjectId{1, nullptr};
    }
    BGPic* picture = nullptr;
    uint32_t colour = d->fill_style == 2 ? d->gradient.start_color : d->fill_color;
    if (int rc = bgpic_create_blank(&id, d->picture_width, d->picture_height, colour, nullptr, 0, -1, nullptr, 0,
                                    &picture))
        return rc;
    if (d->fill_style == 2 && picture->current.bitmap) {
        // right after creation the three bitmap sets share these bitmaps
        bitmap_fill_gradient(picture->current.bitmap, 0, 0, d->picture_width, d->picture_height, d->gradient);
        picture->fill.kind = FILLGRADIENT;
        picture->fill.gradient = d->gradient;
    }
    if (d->fill_style == 3) {
        // the texture brush tiled from its offset; the picture keeps the fill's copy of it
        FillSpec fill{};
        fill.kind = FILLTEXTURE;
        fill.texture_brush = ObjectId{d->texture_brush, nullptr};
        fill.texture_x = d->texture_x;
        fill.texture_y = d->texture_y;
        fill.generated = 1;
        if (int rc = display_render_backfill(vm, &fill, picture->current.bitmap, d->picture_width, d->picture_height,
                                             nullptr, nullptr, 0)) {
            bgpic_free_fill_copy(&fill);
            bgpic_free(vm, picture->header.id, 0);
            return rc;
        }
        picture->fill = fill;
    }
    if (d->decl.desktop) {
        // a desktop display shows the monitor as it was when it was made
        if (int rc = display_grab_desktop(d)) {
            bgpic_free(vm, picture->header.id, 0);
            return rc;
        }
        bitmap_blit(display_grabbed_desktop(), 0, 0, picture->current.bitmap, 0, 0, d->picture_width,
                    d->picture_height);
    }
    d->picture = picture;
    d->owns_picture = 1;
    return 0;
}

// The "bgpic" option: a picture no other display shows becomes the display's picture.
int take_given_picture(VMState* vm, const ObjectId& id, Display* d) {
    BGPic* picture = nullptr;
    if (int rc = bgpic_find(vm, id, 0, &picture)) return rc;
    if (display_shows_picture(picture)) return ERR_MULTIBGPIC;
    bgpic_get_size(picture, &d->picture_width, &d->picture_height);
    d->width = d->picture_width;
    d->height = d->picture_height;
    d->picture = picture;
    d->owns_picture = 0;
    return 0;
}

}  // namespace

void display_default_regions(Display* d) {
    // Given regions are in picture pixels: a scaled window gets them times its factors.
    if (d->drag_given) display_scale_regions(d, d->drag_regions_given, d->drag_regions, d->drag_count);
    if (d->size_given) display_scale_regions(d, d->size_regions_given, d->size_regions, d->size_count);
    if (!d->drag_given) {
        d->drag_regions[0] = DisplayRegion{14, 0, 0, d->width, 15};
        d->drag_count = 1;
    }
    if (!d->size_given) {
        d->size_regions[0] = DisplayRegion{14, d->width - 10, d->height - 10, 10, 10};
        d->size_count = 1;
    }
    display_clip_regions_to_size(d, d->drag_regions, d->drag_count);
    display_clip_regions_to_size(d, d->size_regions, d->size_count);
}

void display_send_regions(Display* d) {
    if (!d->os) return;
    OsRegion drag[DISPLAY_MAX_REGIONS], size[DISPLAY_MAX_REGIONS];
    for (int i = 0; i < d->drag_count; ++i)
        drag[i] = OsRegion{d->drag_regions[i].x, d->drag_regions[i].y, d->drag_regions[i].width,
                           d->drag_regions[i].height};
    for (int i = 0; i < d->size_count; ++i)
        size[i] = OsRegion{d->size_regions[i].x, d->size_regions[i].y, d->size_regions[i].width,
                           d->size_regions[i].height};
    screen_set_regions(d->os, drag, d->drag_count, size, d->size_count);
}

namespace {

void write_snapshot(Display* d) {
    const char* folder = std::getenv("GX_DISPLAY_SNAPSHOT_DIR");
    if (!folder || !*folder || !d->os) return;
    int32_t w = 0, h = 0, x = 0, y = 0;
    if (screen_geometry(d->os, &x, &y, &w, &h) || w <= 0 || h <= 0) return;
    const std::string base = std::string(folder) + "/display" + std::to_string(d->id().pointer ? 0 : d->id().number);
    if (std::FILE* count = std::fopen((base + ".presents").c_str(), "w")) {
        // How often the window was presented, and how many of those were Flips.
        int64_t flips = 0;
        const int64_t presents = screen_present_count(d->os, &flips);
        std::fprintf(count, "presents %lld flips %lld\n", static_cast<long long>(presents),
                     static_cast<long long>(flips));
        std::fclose(count);
    }
    screen_present(d->os);
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    if (screen_read_pixels(d->os, 0, 0, w, h, pixels.data())) return;
    const std::string path = base + ".ppm";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int32_t j = 0; j < h; ++j) {
        for (int32_t i = 0; i < w; ++i) {
            uint32_t p = pixels[size_t(j) * size_t(w) + size_t(i)];
            row[size_t(i) * 3] = uint8_t(p >> 16);
            row[size_t(i) * 3 + 1] = uint8_t(p >> 8);
            row[size_t(i) * 3 + 2] = uint8_t(p);
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

// Saves where a display that remembers its position was, under "__placement" and its
// number in the preferences.
void save_placement(Display* d) {
    VMState* vm = g_placement_vm;
    if (!vm || !(d->flags & DFLAG_REMEMBERPOSITION) || d->id().pointer) return;
    std::string identifier(run_text(RunText::Identifier));
    if (identifier.empty()) return;
    PlacementPrefs p{};
    p.number = d->id().number;
    p.active = d->full_screen ? 0 : 1;
    if (!d->full_screen) {
        p.x = d->x;
        p.y = d->y;
        p.width = d->width;
        p.height = d->height;
        p.scale_factor = d->given_scale_factor;
        p.scale_width = d->scale_width ? d->scale_width + d->border_l + d->border_r : 0;
        p.scale_height = d->scale_height ? d->scale_height + d->border_t + d->border_b : 0;
        p.auto_scale = d->auto_scale;
        p.layer_scale = d->layer_scale;
        p.sizeable = (d->flags & DFLAG_SIZEABLE) ? 1 : 0;
        p.osdata = d->placement_text ? d->placement_text : "";
        d->restore_width = d->width;
        d->restore_height = d->height;
    }
    display_save_placement_prefs(vm, identifier.c_str(), p);
}

}  // namespace

int display_monitor(int32_t index, DisplayMonitor* out) {
    screen_init();  // monitors are known once the video system runs
    OsRect rects[16];
    int n = os_monitors(rects, 16);
    if (index < 0 || index >= n || index >= 16) return ERR_GETMONITORINFO;
    *out = DisplayMonitor{rects[index].x, rects[index].y, rects[index].width, rects[index].height};
    return 0;
}

int32_t display_monitor_count() { return os_monitors(nullptr, 0); }

namespace {

using DisplayRecord = std::unique_ptr<Display, void (*)(Display*)>;

DisplayRecord new_record() {
    return DisplayRecord(display_new_record(), [](Display* p) { display_delete_record(p); });
}

// What every new display settles once its options are in the record: the picture size,
// the scale factor and sizes, the position, the restore size, a desktop display's size.
int settle_record(Display* d, bool picture_given) {
    if (!picture_given) {
        d->picture_width = d->width;
        d->picture_height = d->height;
    }
    if (d->decl.mode == DISPMODE_SYSTEMSCALE) {
        // The given factor stays; the display scales by the platform's factor as well
        // (1 unless the run is scale-aware).
        d->decl.mode = DISPMODE_WINDOWED;
        d->scale_factor *= os_dpi_scale();
        d->scale_factor_on = 1;
    }
    if (d->scale_factor != 1.0) {
        d->scale_width = static_cast<int32_t>(d->width * d->scale_factor);
        d->scale_height = static_cast<int32_t>(d->height * d->scale_factor);
        if (d->scale_width <= 0 || d->scale_height <= 0 || d->scale_width > DISPLAY_PLACEMENT_MAX_SIZE ||
            d->scale_height > DISPLAY_PLACEMENT_MAX_SIZE)
            return ERR_WRONGUSAGE;
        if (!(d->flags & (DFLAG_AUTOSCALE | DFLAG_LAYERSCALE))) d->flags |= DFLAG_AUTOSCALE;
        d->auto_scale = (d->flags & DFLAG_AUTOSCALE) != 0;
        d->layer_scale = (d->flags & DFLAG_LAYERSCALE) != 0;
        d->scale_factor_on = 1;
    }
    display_scale_position(d, &d->x, &d->y);
    if (d->restore_width < 0) d->restore_width = open_percent_of(d->restore_width, d->width);
    if (d->restore_height < 0) d->restore_height = open_percent_of(d->restore_height, d->height);
    if (d->decl.desktop) {
        DisplayMonitor m;
        if (display_monitor(d->monitor, &m)) return ERR_GETMONITORINFO;
        d->width = d->picture_width = m.width;
        d->height = d->picture_height = m.height;
    }
    if (d->backfill_display || d->monitor_display) d->flags |= DFLAG_HIDEFROMTASKBAR;
    return 0;
}

// The rest: the layers switch, the own picture and the back buffer, margins; the record
// joins the list.
int complete_record(VMState* vm, DisplayRecord d, int32_t number, bool nil, bool declared, bool picture_given,
                    ObjectId* id) {
    d->layers_on = d->layer_scale || (d->flags & DFLAG_LAYERS);
    if (!d->auto_scale && !d->layer_scale) {
        d->scale_width = d->scale_height = 0;
        d->border_l = d->border_t = d->border_r = d->border_b = 0;
    }
    if (!picture_given)
        if (int rc = make_own_picture(vm, d.get(), declared, number)) return rc;
    if (int rc = display_make_back_buffer(d.get())) return rc;
    if ((d->auto_scale || d->layer_scale) && d->scale_width > 0 && d->scale_height > 0) {
        display_scale_to_window(d.get(), d->scale_width, d->scale_height);
        if (int rc = display_apply_layer_scale(vm, d.get())) return rc;
    }
    d->cursor_x = d->cursor_y = 0;
    d->left_margin = 0;
    d->right_margin = d->picture_width - 1;
    d->number = nil ? 0 : number;
    Display* linked = d.release();
    display_link(linked, number, nil);
    if (id) *id = linked->id();
    return 0;
}

}  // namespace

int display_create(VMState* vm, const DisplaySpec& spec, ObjectId* id) {
    DisplayRecord d(spec.record ? spec.record : display_new_record(), [](Display* p) { display_delete_record(p); });
    if (!spec.nil)
        if (int rc = display_free_by_id(ObjectId{spec.number, nullptr}, false)) return rc;
    if (!d) return ERR_MEM;
    if (spec.record) display_complete_scale_size(d.get(), nullptr, spec.mode_given);
    const bool picture_given = spec.picture_named;
    if (picture_given)
        if (int rc = take_given_picture(vm, spec.picture, d.get())) return rc;
    if (int rc = settle_record(d.get(), picture_given)) return rc;
    return complete_record(vm, std::move(d), spec.number, spec.nil, spec.declared, picture_given, id);
}

int display_create_system(VMState* vm, const SystemDisplaySpec& spec, ObjectId* id) {
    if (!spec.nil)
        if (int rc = display_free_by_id(ObjectId{spec.number, nullptr}, false)) return rc;
    static_assert(SystemDisplaySpec{}.y == DISPLAY_CENTER);
    DisplayRecord d = new_record();
    if (!d) return ERR_MEM;
    d->flags |= spec.flags;
    d->y = spec.y;
    d->y_pending = spec.y == DISPLAY_CENTER;
    d->monitor = spec.monitor;
    d->fill_style = 1;
    if (d->monitor < 0 || d->monitor >= display_monitor_count()) return ERR_MONITORRANGE;
    d->auto_scale = (d->flags & DFLAG_AUTOSCALE) != 0;
    d->smooth_scale = (d->flags & DFLAG_SMOOTHSCALE) != 0;
    d->layer_scale = (d->flags & DFLAG_LAYERSCALE) != 0;
    backfill_spec_init(&d->decl.backfill);
    const bool picture_given = spec.picture.pointer || spec.picture.number;
    if (picture_given)
        if (int rc = take_given_picture(vm, spec.picture, d.get())) return rc;
    d->backfill_display = spec.backfill ? 1 : 0;
    if (int rc = settle_record(d.get(), picture_given)) return rc;
    return complete_record(vm, std::move(d), spec.number, spec.nil, false, picture_given, id);
}

int display_open(VMState* vm, Display* d, uint32_t options) {
    (void)options;
    if (d->os) return ERR_WRONGUSAGE;
    // the backfill behind the display opens first, so the display lies above it
    if (int rc = display_open_backfill(vm, d)) return rc;
    int32_t mode = d->decl.mode;
    uint32_t open_flags = 0;
    if (mode == DISPMODE_AUTOFULLSCREEN || mode == DISPMODE_LAYERFULLSCREEN) mode = display_pick_fullscreen_mode(d, mode);
    if (mode == DISPMODE_FULLSCREENSCALE) {
        // a borderless window over the monitor showing the picture scaled
        if (int rc = display_enter_fullscreen_scale(d, d->layer_scale != 0)) {
            display_free_backfill_objects(vm, d);
            return rc;
        }
        mode = DISPMODE_WINDOWED;
    }
    if (mode == DISPMODE_FAKEFULLSCREEN) {
        d->flags |= DFLAG_BORDERLESS | DFLAG_FIXED;
        mode = DISPMODE_WINDOWED;
    } else if (mode == DISPMODE_FULLSCREEN) {
        // the window takes the monitor's screen mode once it is open
        d->flags |= DFLAG_BORDERLESS | DFLAG_FIXED;
    }
    DisplayMonitor m;
    if (display_monitor(d->monitor, &m)) {
        display_free_backfill_objects(vm, d);
        return ERR_GETMONITORINFO;
    }
    // A window size kept from the last run: the picture follows it.
    bool scaled = (d->auto_scale || d->layer_scale) && d->scale_width > 0 && d->scale_height > 0;
    if (!scaled && mode == DISPMODE_WINDOWED && d->restore_width > 0 && d->restore_height > 0 &&
        d->restore_width <= DISPLAY_PLACEMENT_MAX_SIZE && d->restore_height <= DISPLAY_PLACEMENT_MAX_SIZE &&
        (d->restore_width != d->width || d->restore_height != d->height)) {
        int32_t w = d->picture_width, h = d->picture_height;
        bool resized = !d->owns_picture || !bgpic_resize(vm, d->picture, d->restore_width, d->restore_height, 0);
        if (resized && d->owns_picture) bgpic_get_size(d->picture, &d->picture_width, &d->picture_height);
        if (!resized || display_make_back_buffer(d)) {
            d->picture_width = w;
            d->picture_height = h;
        } else {
            d->width = d->picture_width;
            d->height = d->picture_height;
            d->right_margin = d->picture_width - 1;
        }
    }
    // Position: the monitor's origin plus the resolved coordinate of the outer size.
    int32_t x = d->x, y = d->y;
    if (d->monitor == 0 || d->x_pending) x = m.x + gfx_resolve_x(d->x, d->border_width + d->width, m.width, 0);
    if (d->monitor == 0 || d->y_pending) y = m.y + gfx_resolve_y(d->y, d->border_height + d->height, m.height, 0);
    display_default_regions(d);
    if (d->flags2 & DFLAG2_SOFTWARERENDERER) open_flags |= OS_OPEN_SOFTWARE;
    if (d->flags2 & DFLAG2_VSYNC) open_flags |= OS_OPEN_VSYNC;
    if (!d->activate) open_flags |= OS_OPEN_NO_ACTIVATE;
    OsDisplaySpec spec{};
    spec.title = d->title_text;
    spec.x = x;
    spec.y = y;
    spec.width = d->width;
    spec.height = d->height;
    spec.flags = d->flags & (OS_DISPLAY_BORDERLESS | OS_DISPLAY_SIZEABLE | OS_DISPLAY_FIXED | OS_DISPLAY_NO_HIDE |
                             OS_DISPLAY_KEEP_PROPORTIONS | OS_DISPLAY_SKIP_TASKBAR | OS_DISPLAY_ALWAYS_ON_TOP |
                             OS_DISPLAY_MAXIMIZED);
    spec.open_flags = open_flags;
    spec.monitor = d->monitor;
    spec.smooth_scale = d->smooth_scale;
    OsDisplay* os = nullptr;
    if (int rc = screen_open(&spec, &os)) {
        display_free_backfill_objects(vm, d);
        return rc;
    }
    d->os = os;
    if (mode == DISPMODE_FULLSCREEN) {
        int32_t sw = d->decl.screen_width, sh = d->decl.screen_height;
        int rc = display_fullscreen_size(d, 0, &sw, &sh);
        if (!rc) {
            d->decl.screen_width = sw;
            d->decl.screen_height = sh;
            rc = display_enter_screen_mode(d);
        }
        if (rc) {
            // the monitor keeps its mode; the display stays closed
            screen_close(os);
            d->os = nullptr;
            display_free_backfill_objects(vm, d);
            return rc;
        }
    }
    screen_set_user(os, d);
    display_send_regions(d);
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    if (!screen_frame_size(os, &left, &top, &right, &bottom)) {
        d->border_left = left;
        d->border_top = top;
        d->border_width = left + right;
        d->border_height = top + bottom;
        d->borders_known = 1;
    }
    int32_t client_w = 0, client_h = 0;
    screen_geometry(os, &d->x, &d->y, &client_w, &client_h);
    d->x_pending = d->y_pending = 0;
    d->full_screen = mode == DISPMODE_FULLSCREEN;
    if (d->full_screen && client_w >= d->width && client_h >= d->height) {
        // a screen mode larger than the display shows the picture area in its middle
        const bool scaled_area = (d->auto_scale || d->layer_scale) && d->scale_width > 0 && d->scale_height > 0;
        display_set_borders(d, client_w, client_h, scaled_area ? d->scale_width : d->width,
                            scaled_area ? d->scale_height : d->height);
    }
    d->state = DISPSTATE_OPEN;
    if ((d->flags & DFLAG_HIDEPOINTER) && d->full_screen) os_pointer_show(os, 0);
    if (g_display_video_hooks.resume) g_display_video_hooks.resume(d);
    display_refresh(d);
    d->last_refresh_us = now_us();
    return 0;
}

void display_close(Display* d, uint32_t options) {
    // The backfill goes with its display: its objects too when asked, while the display
    // is still listed (at shut-down every library frees its own objects).
    bool listed = false;
    for (Display* l = display_list_head(); l && !listed; l = display_of(l->header.next)) listed = l == d;
    if ((options & DISPLAY_CLOSE_FREE_BACKFILL) && listed)
        display_free_backfill_objects(display_vm(), d);
    else
        display_close_backfill_window(d);
    if (!d->os) {
        d->state = DISPSTATE_CLOSED;
        return;
    }
    display_show_pending(d);  // the last frame's sprite moves reach the window
    write_snapshot(d);
    // its videos wait, in the state they are in, for the window to open again
    if (g_display_video_hooks.suspend) g_display_video_hooks.suspend(d);
    if (!(options & DISPLAY_CLOSE_KEEP_MODE)) display_leave_screen_mode(d);
    screen_close(d->os);
    d->os = nullptr;
    save_placement(d);
    d->state = DISPSTATE_CLOSED;
    d->activate = 0;
    if (d->full_screen) {
        // the borders of the screen mode go; a window keeps only those of its proportions
        if ((d->auto_scale || d->layer_scale) && d->scale_width > 0 && d->scale_height > 0)
            display_set_borders(d, d->width, d->height, d->scale_width, d->scale_height);
        else
            d->border_l = d->border_t = d->border_r = d->border_b = 0;
    }
    d->full_screen = 0;
}

void display_select(Display* d, bool no_activate) {
    Display* current = display_current();
    if (d == current) return;
    // a selection on the display left behind ends, unless it interrupts double buffering
    if (current && output_is_selected(current) && !double_buffer_active(current))
        output_end_select(display_vm(), current, 0);
    if (d->state == DISPSTATE_OPEN && !no_activate) display_activate_window(d, 0);
    display_set_current(d);
}

namespace {

// A picture declared among the resources holds only its image source until the first
// display opens: its bitmaps are made now, and a display declared to show it builds its
// back buffer (and, scaled, the picture's current set) anew from them.
int display_open_rebuild_pictures(VMState* vm) {
    std::vector<Display*> waiting;
    for (Display* d = display_list_head(); d; d = display_of(d->header.next)) {
        const BGPic* p = d->picture;
        if (p && p->source && !p->base.bitmap && !p->base.palette_image) waiting.push_back(d);
    }
    if (int rc = bgpics_rebuild(vm)) return rc;
    for (Display* d : waiting) {
        if (int rc = display_make_back_buffer(d)) return rc;
        if ((d->auto_scale || d->layer_scale) && d->scale_width > 0 && d->scale_height > 0)
            if (int rc = display_apply_layer_scale(vm, d)) return rc;
    }
    return 0;
}

}  // namespace

int display_open_first(VMState* vm) {
    g_placement_vm = vm;
    if (int rc = display_open_rebuild_pictures(vm)) return rc;
    bool first = true;
    for (Display* d = display_list_head(); d; d = display_of(d->header.next)) {
        if (d->state != DISPSTATE_CLOSED || (d->flags & DFLAG_HIDDEN) || d->backfill_display) continue;
        d->activate = (d->flags & DFLAG_ACTIVE) ? 1 : 0;
        if (int rc = display_open(vm, d, first ? DISPLAY_OPEN_EXPLICIT | DISPLAY_OPEN_FIRST : DISPLAY_OPEN_EXPLICIT))
            return rc;
        first = false;
    }
    Display* current = nullptr;
    for (Display* d = display_list_head(); d && !current; d = display_of(d->header.next))
        if (!(d->flags & DFLAG_HIDDEN) && (d->flags & DFLAG_ACTIVE) && !d->backfill_display) current = d;
    if (current) {
        if (current->os) screen_activate(current->os);
    } else if (display_find(ObjectId{1, nullptr}, &current)) {
        current = nullptr;  // the error argument 1 stays recorded
    }
    display_set_current(current);
    return 0;
}
