/*
 * Translates between the program's icons and the flat PluginIconImage records exchanged with
 * plugins. Loading opens a handle through the plugin, copies images, properties and format name
 * out of it, and then releases it; saving turns the icon into a record list, lends it to the
 * plugin and frees it afterwards. Image lists, whether for saving or for the graphics table's
 * services, are built by one helper from C allocations and released by the matching free functions
 * here. The services that take an object id look the icon up first and answer null when that
 * fails.
 */
#include "events/icon_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "events/icon_app.h"
#include "graphics/adapter_entry.h"
#include "graphics/image_source.h"
#include "graphics/pixel_format.h"
#include "graphics/scale_kernels.h"
#include "platform/os_display.h"
#include "plugins/plugin_api_services.h"
#include "plugins/plugin_caps.h"
#include "plugins/plugin_info.h"
#include "runtime/object_registry.h"

namespace {

using LoadIconFn = void* (*)(const char*, const PluginTagItem*);
using GetIconImagesFn = PluginIconImage* (*)(void*, int32_t);
using FreeIconFn = void (*)(void*);
using GetIconFormatFn = const char* (*)(void*);
using SaveIconFn = int (*)(const char*, PluginIconImage*, const PluginTagItem*);

// Bits read by icon_render_scaled. SELECTED picks the look; the other three matter only for a
// pixel image whose size differs from the target, where EXACT is tested before NEAREST and SMOOTH
// counts only when neither is set.
enum : uint32_t {
    ICONSCALE_SELECTED = 1, ICONSCALE_NEAREST = 2, ICONSCALE_EXACT = 4, ICONSCALE_SMOOTH = 8,
};

// Pixels of a plugin's record: ARGB words, or one byte a pixel with a palette.
bool icplug_slot_from(const PluginIconImage& node, IconSlot* slot) {
    const size_t count = size_t(node.width) * size_t(node.height);
    // Checked before the slot is touched, so a refusal leaves it unchanged. The limit of 2^28
    // pixels bounds the copies below, which trust the plugin's stated size.
    if (!node.pixels || node.width <= 0 || node.height <= 0 || count > (size_t(1) << 28)) return false;
    if (node.palette) {
        const auto* p = static_cast<const uint8_t*>(node.pixels);
        slot->pens.assign(p, p + count);
        // The copy reads a full 256 entries whatever the depth, so a plugin's palette must have
        // that many even for an image of few colours.
        slot->palette.assign(node.palette, node.palette + 256);
        // A depth outside 1 to 8 is taken as 8, because the rest of the code tells palette looks
        // from ARGB looks by testing for a depth of at most 8.
        slot->depth = node.depth >= 1 && node.depth <= 8 ? node.depth : 8;
    } else {
        const auto* p = static_cast<const uint32_t*>(node.pixels);
        slot->argb.assign(p, p + count);
        slot->depth = 32;
    }
    slot->transparent_pen = node.transparent_pen;
    return true;
}

bool icplug_opaque(const IconSlot& s) {
    // A palette look counts as opaque when it has no transparent pen, without checking whether any
    // pixel uses that pen; an ARGB look needs alpha 0xFF in every pixel.
    if (s.depth <= 8) return s.transparent_pen < 0;
    return std::all_of(s.argb.begin(), s.argb.end(), [](uint32_t p) { return (p >> 24) == 0xFF; });
}

// A record of one look (list form); null when memory runs out.
PluginIconImage* icplug_record(const IconSlot& s, int32_t width, int32_t height, uint32_t flags) {
    // Zeroed memory leaves next and palette null, so the record already ends a list and an ARGB
    // record has no palette to free.
    auto* r = static_cast<PluginIconImage*>(std::calloc(1, sizeof(PluginIconImage)));
    if (!r) return nullptr;
    const size_t count = size_t(width) * size_t(height);
    r->width = width;
    r->height = height;
    r->depth = s.depth;
    r->transparent_pen = s.transparent_pen;
    r->flags = flags | (icplug_opaque(s) ? PLUGINICON_OPAQUE : 0u);
    if (s.depth <= 8) {
        r->pixels = std::malloc(std::max<size_t>(count, 1));
        r->palette = static_cast<uint32_t*>(std::malloc(256 * sizeof(uint32_t)));
        // The slot's vectors may be shorter than the size the caller states, and refusing here
        // keeps both copies within them. Since free accepts null, this one branch cleans up
        // whichever allocation succeeded.
        if (!r->pixels || !r->palette || s.pens.size() < count || s.palette.size() < 256) {
            std::free(r->pixels);
            std::free(r->palette);
            std::free(r);
            return nullptr;
        }
        std::memcpy(r->pixels, s.pens.data(), count);
        std::memcpy(r->palette, s.palette.data(), 256 * sizeof(uint32_t));
        // Marks the palette as this record's own copy; without the bit icplug_free_one would leave
        // it allocated.
        r->flags |= PLUGINICON_OWNS_PALETTE;
    } else {
        r->pixels = std::malloc(std::max<size_t>(count * 4, 4));
        if (!r->pixels || s.argb.size() < count) {
            std::free(r->pixels);
            std::free(r);
            return nullptr;
        }
        std::memcpy(r->pixels, s.argb.data(), count * 4);
    }
    return r;
}

void icplug_free_one(void* pixels, uint32_t* palette, uint32_t flags) {
    std::free(pixels);
    // The pixels are released unconditionally but the palette only when the record is flagged as
    // its owner, so a palette borrowed from elsewhere survives.
    if (flags & PLUGINICON_OWNS_PALETTE) std::free(palette);
}

// A vector image's look rendered at its own size into an ARGB slot.
bool icplug_render_vector(const IconImage& img, bool selected, double scale, IconSlot* out, int32_t* w,
                          int32_t* h) {
    // A missing selected look fails the call instead of falling back to the normal one, which lets
    // callers leave that look out.
    const IconSlot* s = selected ? (img.selected ? &*img.selected : nullptr) : &img.normal;
    if (!s || !s->source) return false;
    *w = std::max<int32_t>(1, int32_t(img.width * scale));
    *h = std::max<int32_t>(1, int32_t(img.height * scale));
    // The matrix is the identity: the scaling comes from the width and height passed along, which
    // are truncated and kept at 1 or more. A 33 pixel wide image at 1.5 is asked for at 49.
    const double matrix[4] = {1, 0, 0, 1};
    void* pixels = nullptr;
    int32_t row = 0;
    if (imgsrc_render(nullptr, s->source, matrix, 0, 0, *w, *h, nullptr, &pixels, nullptr, nullptr, nullptr, nullptr,
                      &row) != 0 ||
        !pixels)
        return false;
    // The row length is counted in pixels and may exceed the width. The loop below copies row by
    // row to drop that padding, as the slot's pixels must be tightly packed.
    if (row < *w) row = *w;
    out->argb.resize(size_t(*w) * size_t(*h));
    for (int32_t y = 0; y < *h; ++y)
        std::memcpy(&out->argb[size_t(y) * size_t(*w)], static_cast<const uint32_t*>(pixels) + size_t(y) * size_t(row),
                    size_t(*w) * 4);
    out->depth = 32;
    return true;
}

// The pixels scaled to width x height (bilinear with `smooth`).
std::vector<uint32_t> icplug_scale(const std::vector<uint32_t>& src, int32_t sw, int32_t sh, int32_t dw, int32_t dh,
                                   bool smooth) {
    std::vector<uint32_t> dst(size_t(dw) * size_t(dh));
    // Work tables for the scaler, one entry longer than the target side. They and dst must outlive
    // the px_scale_interpolated call, because the job holds bare pointers to them.
    std::vector<int32_t> xt(size_t(dw) + 1), yt(size_t(dh) + 1);
    ScaleJob job{};
    job.src = src.data();
    job.dst = dst.data();
    job.src_width = sw;
    job.src_height = sh;
    job.dst_width = dw;
    job.dst_height = dh;
    // Strides are given in pixels, not bytes; both buffers are tightly packed, so they equal the
    // widths.
    job.src_stride = sw;
    job.dst_stride = dw;
    job.interpolate = smooth ? 1 : 0;
    job.format = PIXFMT_ARGB32;
    job.bytes_per_pixel = 4;
    job.x_table = xt.data();
    job.y_table = yt.data();
    px_scale_interpolated(job);
    return dst;
}

const Icon* icplug_find(PluginObjectId* id) {
    if (!id) return nullptr;
    Icon* icon = nullptr;
    // A null id and a failed lookup both end as null, so the services need a single test.
    if (icon_find(ObjectId{id->number, id->pointer}, &icon) != 0) return nullptr;
    return icon;
}

// ---- the graphics table's slots -------------------------------------------------------

PluginIconImage* icplug_app_image_list() {
    PluginIconImage* head = nullptr;
    // tail points at the link to fill next, first head and then the last record's next, so
    // appending keeps the order without a special case for the first record.
    PluginIconImage** tail = &head;
    for (const AppIconImage& img : icon_app_image_list()) {
        IconSlot s;
        s.argb = img.argb;
        PluginIconImage* r = icplug_record(s, img.width, img.height, uint32_t(img.flags) & 3u);
        if (!r) {
            // The list is handed out whole or not at all: the records built so far are released
            // when one fails.
            icon_image_list_free(head);
            return nullptr;
        }
        *tail = r;
        tail = &r->next;
    }
    return head;
}

PluginIconImage* icplug_get_images(PluginObjectId* id, PluginTagItem* tags) {
    const Icon* icon = icplug_find(id);
    if (!icon) return nullptr;
    bool with_palette = false;
    // The tag list ends at tag 0 and may itself be null. Tag 1 asks for palette looks too; if it
    // is repeated, the last one decides.
    for (const PluginTagItem* t = tags; t && t->tag; ++t)
        if (t->tag == 1) with_palette = t->value != 0;
    return icon_collect_images(*icon, with_palette);
}

PluginIconPicture* icplug_render_scaled(PluginObjectId* id, const double* scale, uint32_t flags) {
    const Icon* icon = icplug_find(id);
    // A null scale pointer means the system's display scale.
    return icon ? icon_render_scaled(*icon, scale ? *scale : os_dpi_scale(), flags) : nullptr;
}

}  // namespace

int icon_plugin_load(PluginInfo* plugin, const char* path, const char* adapter, UserTagList* user_tags,
                     std::vector<IconImage>* images, IconProps* props, std::string* format_name) {
    if (!plugin || !plugin->LoadIcon || !plugin->GetIconImages) return 0;
    PluginIconProperties p{};
    // At most three of the four zeroed entries are filled, so a tag of 0 is left to end the list.
    // The numbering belongs to this call; icon_plugin_save uses the same numbers for other things.
    PluginTagItem tags[4] = {};
    int n = 0;
    tags[n++] = PluginTagItem{2, 0, int64_t(reinterpret_cast<intptr_t>(&p))};
    if (adapter && *adapter) tags[n++] = PluginTagItem{1, 0, int64_t(reinterpret_cast<intptr_t>(adapter))};
    if (user_tags) tags[n++] = PluginTagItem{3, 0, int64_t(reinterpret_cast<intptr_t>(user_tags))};
    void* handle = adapter_entry_call<LoadIconFn>(plugin, &PluginInfo::LoadIcon, path, tags);
    // No handle means the plugin did not take the file, so there is nothing to release yet. From
    // here on every return comes after the FreeIcon call.
    if (!handle) return 0;
    std::vector<IconImage> out;
    // skipped remembers that the last normal image was dropped as a duplicate. Its selected look
    // must then be dropped too, or it would be attached to the image kept before it.
    bool ok = true, skipped = false;
    for (const PluginIconImage* node = adapter_entry_call<GetIconImagesFn>(plugin, &PluginInfo::GetIconImages,
                                                                            handle, 0);
         node && ok; node = node->next) {
        if (node->flags & PLUGINICON_SELECTED) {
            // The selected look of the image before it; one without that image is left out.
            if (skipped || out.empty() || out.back().selected) continue;
            IconImage& prev = out.back();
            IconSlot s;
            // A selected look whose size differs from its normal look, or whose pixels are
            // unusable, fails the whole load, not just this look.
            ok = node->width == prev.width && node->height == prev.height && icplug_slot_from(*node, &s);
            if (ok) prev.selected.emplace(std::move(s));
            continue;
        }
        IconImage img;
        img.width = node->width;
        img.height = node->height;
        img.standard = (node->flags & PLUGINICON_STANDARD) ? 1 : 0;
        ok = icplug_slot_from(*node, &img.normal);
        // A second image of a size and depth already there is left out.
        const bool again = std::any_of(out.begin(), out.end(), [&](const IconImage& o) {
            return o.width == img.width && o.height == img.height && o.normal.depth == img.normal.depth;
        });
        skipped = again;
        if (ok && !again) out.push_back(std::move(img));
    }
    IconProps got;
    got.type = p.type;
    got.view_mode = p.view_mode;
    got.view_all = p.flags & 1;
    got.icon_x = p.icon_x;
    got.icon_y = p.icon_y;
    got.drawer_x = p.drawer_x;
    got.drawer_y = p.drawer_y;
    got.drawer_width = p.drawer_width;
    got.drawer_height = p.drawer_height;
    got.stack_size = p.stack_size;
    // Texts are copied into strings of our own here, while the plugin's handle is still open,
    // because the plugin may release them in FreeIcon.
    if (p.default_tool) got.default_tool = std::string(p.default_tool);
    for (char** t = p.tool_types; t && *t && got.tool_types.size() < size_t(kIconMaxToolTypes); ++t)
        got.tool_types.emplace_back(*t);
    std::string format;
    if (plugin->GetIconFormat)
        if (const char* f = adapter_entry_call<GetIconFormatFn>(plugin, &PluginInfo::GetIconFormat, handle))
            format.assign(f, strnlen(f, 255));
    adapter_entry_call<FreeIconFn>(plugin, &PluginInfo::FreeIcon, handle);
    // Tested only after FreeIcon, so a load that failed on a bad image still releases the handle.
    // The caller's outputs are untouched at this point.
    if (!ok) return 0;
    // At most one standard image, and no two images of the same size and depth.
    bool standard = false;
    // Runs before sorting, so the first standard image in the plugin's own order keeps the mark
    // and later ones lose it.
    for (IconImage& img : out) {
        if (img.standard && standard) img.standard = 0;
        standard |= img.standard != 0;
    }
    // Orders by width, then depth: 32 wide at depth 8 comes before 32 wide at depth 32, and both
    // before 48 wide. Images equal in both, differing in height, keep the plugin's order.
    std::stable_sort(out.begin(), out.end(), [](const IconImage& a, const IconImage& b) {
        return a.width < b.width || (a.width == b.width && a.normal.depth < b.normal.depth);
    });
    *images = std::move(out);
    if (props) *props = std::move(got);
    *format_name = std::move(format);
    return 1;
}

int icon_plugin_save(const Icon& icon, const char* path, int32_t format, int32_t compression, const char* adapter,
                     UserTagList* user_tags) {
    int index = 0;
    PluginInfo* plugin = find_saver_plugin(uint32_t(format), PLUGINCAPS_SAVEICON, &index);
    if (!plugin || !plugin->SaveIcon) return ERR_UNKNOWNICNOUT;
    // Vector images are refused before any record is built; icon_collect_images would otherwise
    // render them to pixels without notice.
    for (const IconImage& img : icon.images)
        if (img.kind == ICONIMG_VECTOR) return ERR_WRONGUSAGE;
    PluginIconImage* list = icon_collect_images(icon, true);
    // With palettes included and vector images ruled out, no image is skipped, so a null list for
    // an icon that has images means a record could not be made. An icon without images goes on
    // with a null list.
    if (!list && !icon.images.empty()) return ERR_MEM;
    PluginIconProperties p{};
    p.type = icon.props.type;
    p.view_mode = icon.props.view_mode;
    p.icon_x = icon.props.icon_x;
    p.icon_y = icon.props.icon_y;
    p.drawer_x = icon.props.drawer_x;
    p.drawer_y = icon.props.drawer_y;
    p.drawer_width = icon.props.drawer_width;
    p.drawer_height = icon.props.drawer_height;
    p.stack_size = icon.props.stack_size;
    p.flags = icon.props.view_all ? 1 : 0;
    // The tool text and the tool type strings are copied because the record takes writable char
    // pointers. These locals must stay alive and unresized until SaveIcon returns.
    std::string tool = icon.props.default_tool.value_or("");
    p.default_tool = icon.props.default_tool ? tool.data() : nullptr;
    std::vector<std::string> texts = icon.props.tool_types;
    std::vector<char*> types;
    for (std::string& t : texts) types.push_back(t.data());
    // The pointer array ends with null, which is how a reader finds its end; an icon without tool
    // types passes a null array instead.
    types.push_back(nullptr);
    p.tool_types = texts.empty() ? nullptr : types.data();
    PluginTagItem tags[6] = {};
    int n = 0;
    tags[n++] = PluginTagItem{1, 0, format};
    tags[n++] = PluginTagItem{2, 0, int64_t(reinterpret_cast<intptr_t>(&p))};
    tags[n++] = PluginTagItem{3, 0, compression};
    if (adapter && *adapter) tags[n++] = PluginTagItem{4, 0, int64_t(reinterpret_cast<intptr_t>(adapter))};
    if (user_tags) tags[n++] = PluginTagItem{5, 0, int64_t(reinterpret_cast<intptr_t>(user_tags))};
    const int ok = adapter_entry_call<SaveIconFn>(plugin, &PluginInfo::SaveIcon, path, list, tags);
    // The list is still ours after the call, so it is freed whether or not the plugin succeeded.
    icon_image_list_free(list);
    return ok ? 0 : ERR_SAVEICON;
}

PluginIconImage* icon_collect_images(const Icon& icon, bool with_palette) {
    PluginIconImage* head = nullptr;
    PluginIconImage** tail = &head;
    auto add = [&](const IconSlot& s, int32_t w, int32_t h, uint32_t flags) {
        // The ownership bit is set for ARGB looks as well; their palette is null, so freeing it
        // does nothing.
        PluginIconImage* r = icplug_record(s, w, h, flags | PLUGINICON_OWNS_PALETTE);
        if (!r) return false;
        *tail = r;
        tail = &r->next;
        return true;
    };
    for (const IconImage& img : icon.images) {
        const uint32_t standard = img.standard ? PLUGINICON_STANDARD : 0u;
        bool ok = true;
        if (img.kind == ICONIMG_VECTOR) {
            IconSlot s;
            int32_t w = 0, h = 0;
            // A vector image that cannot be rendered is passed over and the others still go out,
            // whereas a record that cannot be made drops the whole list.
            if (!icplug_render_vector(img, false, 1.0, &s, &w, &h)) continue;
            ok = add(s, w, h, standard);
            IconSlot sel;
            if (ok && icplug_render_vector(img, true, 1.0, &sel, &w, &h)) ok = add(sel, w, h, PLUGINICON_SELECTED);
        } else {
            if (img.normal.depth <= 8 && !with_palette) continue;
            ok = add(img.normal, img.width, img.height, standard);
            // The selected look follows its normal look directly, as readers of the list pair them
            // by position. A palette selected look is left out on its own when palettes were not
            // asked for.
            if (ok && img.selected && (img.selected->depth > 8 || with_palette))
                ok = add(*img.selected, img.width, img.height, PLUGINICON_SELECTED);
        }
        if (!ok) {
            icon_image_list_free(head);
            return nullptr;
        }
    }
    return head;
}

void icon_image_list_free(PluginIconImage* list) {
    while (list) {
        // The link is read before the record holding it is freed.
        PluginIconImage* next = list->next;
        icplug_free_one(list->pixels, list->palette, list->flags);
        std::free(list);
        list = next;
    }
}

PluginIconPicture* icon_render_scaled(const Icon& icon, double scale, uint32_t flags) {
    // Written as a negation so that NaN is refused along with zero and negative scales.
    if (icon.images.empty() || !(scale > 0) || !std::isfinite(scale)) return nullptr;
    const IconImage* ref = &icon.images.front();
    // The first image marked standard sets the reference size; without one it is the first image
    // of the icon.
    for (const IconImage& img : icon.images)
        if (img.standard) {
            ref = &img;
            break;
        }
    const double tw = std::floor(ref->width * scale), th = std::floor(ref->height * scale);
    // Checked as doubles, before the conversion to int32_t, so a huge scale cannot overflow it.
    if (tw < 1 || th < 1 || tw > 65536 || th > 65536) return nullptr;
    const int32_t target_w = int32_t(tw), target_h = int32_t(th);
    const bool selected = flags & ICONSCALE_SELECTED;
    IconSlot pixels;
    int32_t w = 0, h = 0;
    bool standard = false;
    if (ref->kind == ICONIMG_VECTOR) {
        if (!icplug_render_vector(*ref, selected, scale, &pixels, &w, &h)) return nullptr;
        standard = ref->standard != 0;
    } else {
        const IconImage* best = nullptr;
        // Closeness is judged by width alone and a tie keeps the earlier image. With a 32 wide
        // reference at scale 1.5 the target is 48; images 32 and 64 wide are both 16 away, so the
        // 32 one is used if it comes first.
        for (const IconImage& img : icon.images)
            if (!best || std::abs(img.width - target_w) < std::abs(best->width - target_w)) best = &img;
        const IconSlot* s = selected ? (best->selected ? &*best->selected : nullptr) : &best->normal;
        // Only ARGB looks are served; a palette look or a missing selected look gives null.
        if (!s || s->depth != 32) return nullptr;
        standard = best->standard != 0;
        if (best->width == target_w && best->height == target_h) {
            pixels.argb = s->argb;
            w = best->width, h = best->height;
        } else if (flags & ICONSCALE_EXACT) {
            return nullptr;
        } else if (flags & ICONSCALE_NEAREST) {
            // Hands out the closest image at its own size, so the result's width and height can
            // differ from the target.
            pixels.argb = s->argb;
            w = best->width, h = best->height;
        } else {
            pixels.argb = icplug_scale(s->argb, best->width, best->height, target_w, target_h,
                                       (flags & ICONSCALE_SMOOTH) != 0);
            w = target_w, h = target_h;
        }
    }
    auto* r = static_cast<PluginIconPicture*>(std::calloc(1, sizeof(PluginIconPicture)));
    if (!r) return nullptr;
    r->pixels = std::malloc(pixels.argb.size() * 4);
    if (!r->pixels) {
        std::free(r);
        return nullptr;
    }
    std::memcpy(r->pixels, pixels.argb.data(), pixels.argb.size() * 4);
    r->width = w;
    r->height = h;
    r->depth = 32;
    // Transparency is carried by the alpha channel here, so no pen is set.
    r->transparent_pen = -1;
    r->flags = 8u | (standard ? PLUGINICON_STANDARD : 0u) | (selected ? PLUGINICON_SELECTED : 0u) |
               (icplug_opaque(pixels) ? PLUGINICON_OPAQUE : 0u);
    return r;
}

void icon_image_free(PluginIconPicture* image) {
    if (!image) return;
    icplug_free_one(image->pixels, image->palette, image->flags);
    std::free(image);
}

void icon_install_plugin_services() {
    // No exception of ours reaches a plugin: a failure is the slot's empty answer.
    static GfxApi table;
    // Starting from the current table keeps the slots not set below as they were. Static storage
    // keeps the address passed on at the end valid after this function returns.
    table = *plugin_api_table()->gfx;
    table.icon_app_image_list = []() noexcept -> PluginIconImage* {
        try {
            return icplug_app_image_list();
        } catch (...) {
            return nullptr;
        }
    };
    table.icon_image_list_free = [](PluginIconImage* list) noexcept { icon_image_list_free(list); };
    table.icon_get_images = [](PluginObjectId* id, PluginTagItem* tags) noexcept -> PluginIconImage* {
        try {
            return icplug_get_images(id, tags);
        } catch (...) {
            return nullptr;
        }
    };
    table.icon_render_scaled = [](PluginObjectId* id, const double* scale, uint32_t flags) noexcept
        -> PluginIconPicture* {
        try {
            return icplug_render_scaled(id, scale, flags);
        } catch (...) {
            return nullptr;
        }
    };
    table.icon_image_free = [](PluginIconPicture* image) noexcept { icon_image_free(image); };
    plugin_api_set_gfx(&table);
}
