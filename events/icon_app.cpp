/*
 * Collects the images that represent the program and shows them as window icon and tray icon.
 * Images start in rows, one per size and look, filled from an icon file or given a picture file;
 * icon_build_default_set turns the rows into the default set and empties their stored pixels. The
 * images set by the program are kept apart and take precedence when both sets are merged into one
 * list. An icon file has to be loaded before row files are set, because loading clears the row
 * file names. Window and tray each pick one image from the merged list, and the tray can also show
 * a brush or an icon object.
 */
#include "events/icon_app.h"

#include <algorithm>
#include <cstdlib>

#include "base/error_codes.h"
#include "events/event_handlers.h"
#include "events/icon.h"
#include "graphics/image_load.h"
#include "graphics/image_source.h"
#include "runtime/errors.h"
#include "display/display.h"
#include "events/icon_plugin.h"
#include "graphics/adapter_entry.h"
#include "pictures/brush.h"
#include "pictures/pixel_arrays.h"
#include "platform/os_display.h"
#include "plugins/plugin_adapter.h"
#include "screen/backend.h"

namespace {

// One size and look of the program's icon. When both a file and stored pixels are present, the
// file is used.
struct IconRow {
    std::string file;
    std::vector<uint32_t> stored;  // empty: none
    bool standard = false;
};

// The normal rows come first, then the selected ones in the same order of sizes. icon_row_size
// depends on this order, so names and sizes must change together.
const char* const kRowNames[kIconRows] = {
    "ic16x16",   "ic24x24",   "ic32x32",   "ic48x48",   "ic64x64",   "ic96x96",   "ic128x128",
    "ic256x256", "ic512x512", "ic1024x1024", "ic16x16s", "ic24x24s", "ic32x32s", "ic48x48s",
    "ic64x64s",  "ic96x96s",  "ic128x128s", "ic256x256s", "ic512x512s", "ic1024x1024s",
};
const int32_t kRowSizes[kIconRowsNormal] = {16, 24, 32, 48, 64, 96, 128, 256, 512, 1024};

IconRow g_rows[kIconRows];
std::vector<IconImage> g_app_icons;
// Replaced as a whole by a successful icon_build_default_set, and kept when a build fails.
std::vector<AppIconImage> g_default_set;
std::vector<AppIconImage> g_program_images;

// Drops the pixels and marks but keeps the file names, so a later build reads the row files again.
// Clearing a vector keeps its memory, hence shrink_to_fit.
void clear_stored() {
    for (IconRow& r : g_rows) {
        r.stored.clear();
        r.stored.shrink_to_fit();
        r.standard = false;
    }
    g_app_icons.clear();
}

// A picture file for a row: exactly size x size, opaque when it has no alpha channel.
int load_row_file(const std::string& path, int32_t size, std::vector<uint32_t>* out) {
    ImageLoadOptions o{};
    o.transparent_pen = -1;
    o.flags = IMGOPT_COMPACT;
    ImageSource* source = nullptr;
    int32_t w = 0, h = 0;
    if (int rc = imgsrc_load(path.c_str(), &o, &source, &w, &h, nullptr, nullptr)) {
        imgsrc_release(source);
        return rc;
    }
    const auto* pixels = source ? static_cast<const uint32_t*>(imgsrc_pixels(source)) : nullptr;
    if (!pixels || w != size || h != size) {
        imgsrc_release(source);
        // The error text names the size that was wanted, for example "48x48", not the one found.
        set_error_arg_string((std::to_string(size) + "x" + std::to_string(size)).c_str());
        return ERR_ICONDIMS;
    }
    // The pixels belong to the source, so they are copied before it is released.
    out->assign(pixels, pixels + size_t(size) * size_t(size));
    imgsrc_release(source);
    // Sets the top byte of each pixel: 0x00112233 becomes 0xFF112233.
    if (!o.alpha)
        for (uint32_t& p : *out) p |= 0xFF000000u;
    return 0;
}

// Pixels and the standard mark do not count: two images of the same size and selected state
// compete for the same place in the list.
bool same_look(const AppIconImage& a, const AppIconImage& b) {
    return a.width == b.width && a.height == b.height &&
           (a.flags & APPICON_SELECTED) == (b.flags & APPICON_SELECTED);
}

}  // namespace

// Selected rows share the sizes of the normal ones: row 12 gives 12 % 10 = 2, which is 32. A row
// out of range gives 0.
int32_t icon_row_size(int row) { return row >= 0 && row < kIconRows ? kRowSizes[row % kIconRowsNormal] : 0; }

const char* icon_row_name(int row) { return row >= 0 && row < kIconRows ? kRowNames[row] : ""; }

// Only normal rows take a file, so selected looks come from an icon file alone. Other row numbers
// are ignored.
void icon_set_row_file(int row, const std::string& path) {
    if (row >= 0 && row < kIconRowsNormal) g_rows[row].file = path;
}

int icon_load_app_icons(const char* path) {
    std::vector<IconImage> images;
    std::string format;
    // A failed load returns before any row or the earlier images are touched.
    if (int rc = icon_load_file(path, nullptr, nullptr, nullptr, &images, &format)) return rc;
    g_app_icons = std::move(images);
    // Every row is reset, even one for which the icon has no fitting image, so nothing of an
    // earlier setting is left.
    for (int row = 0; row < kIconRows; ++row) {
        IconRow& r = g_rows[row];
        r.file.clear();
        r.stored.clear();
        r.standard = false;
        const int32_t size = icon_row_size(row);
        for (const IconImage& img : g_app_icons) {
            // Only square ARGB images of exactly the row's size fit; vector and palette images are
            // passed over, and nothing is scaled.
            if (img.kind != ICONIMG_PIXELS || img.width != size || img.height != size || img.normal.depth != 32)
                continue;
            const IconSlot* slot = row < kIconRowsNormal ? &img.normal : (img.selected ? &*img.selected : nullptr);
            // The pixel count is checked too, as later users read width times height pixels from
            // the vector.
            if (slot && slot->depth == 32 && slot->argb.size() == size_t(size) * size_t(size)) {
                r.stored = slot->argb;
                r.standard = img.standard != 0;
            }
            // The first image that fits decides the row, even when it has no selected look and the
            // row stays empty.
            break;
        }
    }
    return 0;
}

// Builds the set aside, row by row. The notice gets the path before a file is read and null once
// it has loaded; after a failed load the null call does not come.
int icon_build_default_set(void (*notice)(const char* path)) {
    std::vector<AppIconImage> set;
    int rc = 0;
    for (int row = 0; row < kIconRows && !rc; ++row) {
        IconRow& r = g_rows[row];
        AppIconImage img;
        img.width = img.height = icon_row_size(row);
        if (!r.file.empty()) {
            if (notice) notice(r.file.c_str());
            rc = load_row_file(r.file, img.width, &img.argb);
            if (rc) break;
            if (notice) notice(nullptr);
        } else if (!r.stored.empty()) {
            img.argb = r.stored;
        } else {
            // A row with neither file nor pixels adds nothing, so the set may be empty.
            continue;
        }
        img.flags = (r.standard ? APPICON_STANDARD : 0) | (row >= kIconRowsNormal ? APPICON_SELECTED : 0);
        set.push_back(std::move(img));
    }
    // Runs on failure as well: the stored pixels are used up either way, while the previous
    // default set stays in place.
    clear_stored();
    if (rc) return rc;
    g_default_set = std::move(set);
    return 0;
}

const std::vector<AppIconImage>& icon_default_set() { return g_default_set; }

void icon_set_program_images(std::vector<AppIconImage> images) { g_program_images = std::move(images); }

// Program images come first, and a default image is added only where none of them has its look.
// With a program image of 32x32 and defaults of 32x32 and 48x48, all normal, the list holds the
// program's 32x32 and the default 48x48.
std::vector<AppIconImage> icon_app_image_list() {
    std::vector<AppIconImage> list = g_program_images;
    for (const AppIconImage& d : g_default_set)
        if (std::none_of(g_program_images.begin(), g_program_images.end(),
                         [&](const AppIconImage& p) { return same_look(p, d); }))
            list.push_back(d);
    return list;
}

// The first standard image wins at once; without one the widest is taken, the earlier on equal
// widths. Selected looks are never chosen. The result points into the list, which must outlive it,
// and is null when no image qualifies.
const AppIconImage* icon_window_image(const std::vector<AppIconImage>& list) {
    const AppIconImage* best = nullptr;
    for (const AppIconImage& img : list) {
        if (img.flags & APPICON_SELECTED) continue;
        if (img.flags & APPICON_STANDARD) return &img;
        if (!best || img.width > best->width) best = &img;
    }
    return best;
}

int icon_apply_window_icon() {
    const std::vector<AppIconImage> list = icon_app_image_list();
    const AppIconImage* img = icon_window_image(list);
    // Having no image counts as success and leaves the window's icon as it is.
    if (!img) return 0;
    return display_set_program_icon(img->argb.data(), img->width, img->height);
}

void icon_app_free() {
    // Resets the file names too, which clear_stored leaves in place.
    for (IconRow& r : g_rows) r = IconRow{};
    g_app_icons.clear();
    g_default_set.clear();
    g_program_images.clear();
}

namespace {

// Whether the last successful call showed an icon; a removal is accepted only while this is set.
bool g_tray_shown = false;
constexpr uint32_t kAdapterTrayIcon = 0x40000;
using AdapterTrayFn = int (*)(void*, const uint32_t*, int32_t, int32_t, const PluginTagItem*);

// A click on the platform's tray icon (told on its watcher thread) becomes the
// "TrayIcon" event of the first display, posted on the script thread.
int tray_click_call(VMState* vm, void*) { return post_input_event(vm, INPUT_TRAY_ICON, nullptr); }
void tray_click_notice(void*) { post_script_call(tray_click_call, nullptr); }

}  // namespace

// The id selects the picture: number -1 removes the icon, number -2 takes one from the program's
// own images, and any other id is looked up as a brush (type 3) or an icon object (type 59). An id
// with a pointer never has the special meanings.
int icon_set_tray_icon(VMState* vm, const ObjectId& id, const char* tooltip, size_t tooltip_length, int32_t type) {
    if (tooltip_length >= 128) return ERR_WRONGUSAGE;
    const bool remove = !id.pointer && id.number == -1;
    if (remove && !g_tray_shown) return ERR_WRONGUSAGE;
    std::vector<uint32_t> pixels;
    int32_t width = 0, height = 0;
    if (remove) {
        // nothing to draw
    } else if (!id.pointer && id.number == -2) {
        const std::vector<AppIconImage> list = icon_app_image_list();
        const AppIconImage* best = nullptr;
        // Looks for the width nearest to 16 scaled by the display's factor. At a factor of 1.5 the
        // target is 24; widths 16 and 32 are both 8 away, and the one listed first stays.
        const int32_t target = int32_t(16 * os_dpi_scale());
        for (const AppIconImage& img : list)
            if (!best || std::abs(img.width - target) < std::abs(best->width - target)) best = &img;
        if (!best) return ERR_MEM;
        pixels = best->argb;
        width = best->width;
        height = best->height;
    } else if (type == 3) {
        Brush* brush = nullptr;
        if (int err = find_brush(vm, id, &brush, 0)) return err;
        if (int err = brush_read_argb(brush, 0, &pixels)) return err;
        width = brush->width;
        height = brush->height;
    } else if (type == 59) {
        Icon* icon = nullptr;
        if (int err = icon_find(id, &icon)) return err;
        PluginIconPicture* picture = icon_render_scaled(*icon, os_dpi_scale(), 2);
        if (!picture) return ERR_MEM;
        const auto* p = static_cast<const uint32_t*>(picture->pixels);
        // The rendered picture is copied because it is freed right after its size has been taken.
        pixels.assign(p, p + size_t(picture->width) * size_t(picture->height));
        width = picture->width;
        height = picture->height;
        icon_image_free(picture);
    } else {
        return ERR_WRONGUSAGE;
    }
    // A null pixel pointer tells both the adapter and the platform call to remove the icon.
    const uint32_t* shown = remove ? nullptr : pixels.data();
    int rc = 0;
    if (const PluginInfo* adapter = g_active_display_adapter) {
        // The adapter must both announce tray icons in its flags and provide the function.
        if (!(adapter->display_flags & kAdapterTrayIcon) || !adapter->SetTrayIcon) return ERR_DISPLAYADAPTERSUPPORT;
        PluginTagItem tags[2] = {};
        // Without a tooltip both tags stay all zero.
        if (tooltip && tooltip_length) tags[0] = PluginTagItem{1, 0, int64_t(reinterpret_cast<intptr_t>(tooltip))};
        Display* d = display_current();
        rc = adapter_entry_call<AdapterTrayFn>(adapter, &PluginInfo::SetTrayIcon, d ? d->adapter_handle : nullptr,
                                               shown, width, height, tags)
                 ? 0
                 : ERR_TRAYICON;
    } else {
        // The click notice is set before the icon appears, so that an early click is not lost. It
        // is taken back below when showing fails.
        os_tray_icon_watch(remove ? nullptr : tray_click_notice, nullptr);
        rc = os_tray_icon(shown, width, height, tooltip);
        if (rc || remove) os_tray_icon_watch(nullptr, nullptr);
    }
    // A failed call leaves the flag alone, so an icon shown earlier can still be removed.
    if (!rc) g_tray_shown = !remove;
    return rc;
}
