// The video-bitmap bridge to the active display adapter (see graphics/adapter_video.h).
#include "graphics/adapter_video.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/adapter_entry.h"
#include "graphics/bitmap.h"
#include "graphics/pixel_format.h"
#include "plugins/plugin_adapter.h"
#include "plugins/plugin_info.h"

namespace {

using AllocVideoBitMapFn = void* (*)(int32_t width, int32_t height, uint32_t flags, PluginTagItem* tags);
using ReadVideoPixelsFn = void* (*)(void* handle, PluginTagItem* tags);
using FreeVideoPixelsFn = void (*)(void* data);

// The adapter keeps software bitmaps where it cannot make video ones.
constexpr uint32_t ADAPTER_SOFTWARE_OK = 0x04;

// A new ARGB copy of the caller's rows with the alpha the transparency gives; null when
// memory runs out or the alpha plane cannot be locked (*error says which).
uint32_t* argb_with_alpha(const uint32_t* pixels, int32_t transparent, int width, int height, int row_pixels,
                          Bitmap* plane, int* error) {
    // The copy is packed: its rows are width pixels long, whatever row_pixels says. The product is
    // formed in size_t so large pictures do not overflow int.
    auto* out = static_cast<uint32_t*>(sys_alloc(size_t(width) * size_t(height) * 4, 0));
    if (!out) {
        *error = ERR_MEM;
        return nullptr;
    }
    uint8_t* alpha = nullptr;
    int32_t alpha_row = 0;
    // The plane is locked before the loop because every alpha byte comes straight from its rows.
    // Without a plane, lock stays null and the loop falls back to the transparent colour.
    void* lock = plane ? bitmap_lock_pixels(plane, &alpha, &alpha_row, 0) : nullptr;
    if (plane && !lock) {
        sys_free(out);
        *error = ERR_LOCKBMAP;
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        const uint32_t* s = pixels + int64_t{y} * row_pixels;
        uint32_t* d = out + int64_t{y} * width;
        for (int x = 0; x < width; ++x) {
            // The source's own top byte is dropped here, so it affects neither the comparison nor
            // the result. With transparent 0x00FF00, the pixel 0x8000FF00 matches and becomes
            // 0x0000FF00, while 0x80112233 becomes 0xFF112233.
            const uint32_t rgb = s[x] & 0xFFFFFFu;
            uint32_t a = 0xFF;
            // A plane takes precedence: when there is one, the transparent colour is not looked
            // at.
            if (lock) a = alpha[int64_t{y} * alpha_row + x];
            else if (transparent != -1 && rgb == (uint32_t(transparent) & 0xFFFFFFu)) a = 0;
            d[x] = rgb | (a << 24);
        }
    }
    if (lock) bitmap_unlock_pixels(lock);
    return out;
}

// The alpha byte of a 32-bit pixel of the adapter's format; -1 for formats without one.
int alpha_shift(int format) {
    // The shift applies to the pixel read as a 32-bit word, so alpha is either the highest or the
    // lowest byte of that word.
    if (format == PIXFMT_ARGB32 || format == PIXFMT_ABGR32) return 24;
    if (format == PIXFMT_BGRA32 || format == PIXFMT_RGBA32) return 0;
    return -1;
}

// Writes the part of the picture that fits the locked destination, converting pixel by pixel. The
// caller must have checked that the format takes 2 or 4 bytes, since anything but 2 is read as 4.
int copy_video_rows(const uint8_t* data, int format, Bitmap* dest, int width, int height) {
    BitmapLock lock{};
    if (!bitmap_lock(dest, 0, &lock)) return ERR_LOCKBMAP;
    const int bytes = gfx_format_bytes(format);
    const int w = width < lock.width ? width : lock.width;
    const int h = height < lock.height ? height : lock.height;
    for (int y = 0; y < h; ++y) {
        // The source advances by the full width even when the destination is narrower: 100 pixels
        // into a bitmap 60 wide copies 60 per row but steps 100. The adapter's rows are taken to
        // have no padding.
        const uint8_t* s = data + int64_t{y} * width * bytes;
        uint8_t* d = lock.pixels + int64_t{y} * lock.row_length * lock.bytes_per_pixel;
        for (int x = 0; x < w; ++x) {
            uint32_t v = 0;
            if (bytes == 2) {
                uint16_t half = 0;
                // The bytes are copied out with memcpy, so the adapter's data needs no particular
                // alignment. Going through a 16-bit variable leaves the upper half of v zero.
                std::memcpy(&half, s + x * 2, 2);
                v = half;
            } else {
                std::memcpy(&v, s + x * 4, 4);
            }
            // The conversion goes through the engine's colour value, so any source format can meet
            // any destination format without a routine for each pair.
            const uint32_t p = gfx_color_to_pixel(gfx_pixel_to_color(v, format, 0), lock.pixel_format, 0);
            if (lock.bytes_per_pixel == 4) std::memcpy(d + x * 4, &p, 4);
            else if (lock.bytes_per_pixel == 2) {
                const auto q = static_cast<uint16_t>(p);
                std::memcpy(d + x * 2, &q, 2);
            }
        }
    }
    bitmap_unlock(&lock);
    return 0;
}

// Reads 4 bytes per pixel, so the caller must pass 32-bit data only. *out is written only on
// success; on failure the new plane is freed and *out keeps its value.
int alpha_from_video(const uint8_t* data, int format, int width, int height, Bitmap** out) {
    const int shift = alpha_shift(format);
    if (shift < 0) return ERR_WRONGUSAGE;
    Bitmap* plane = plane_new(width, height, 0, nullptr, 0);
    if (!plane) return ERR_ALLOCALPHA;
    uint8_t* rows = nullptr;
    int32_t row = 0;
    void* lock = bitmap_lock_pixels(plane, &rows, &row, 1);
    if (!lock) {
        plane_free(plane);
        return ERR_LOCKBMAP;
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t v = 0;
            std::memcpy(&v, data + (int64_t{y} * width + x) * 4, 4);
            // The cast keeps the low eight bits after the shift: 0x80112233 shifted by 24 and
            // 0x11223380 shifted by 0 both give 0x80.
            rows[int64_t{y} * row + x] = static_cast<uint8_t>(v >> shift);
        }
    bitmap_unlock_pixels(lock);
    *out = plane;
    return 0;
}

}  // namespace

void* adapter_bitmap_new(int width, int height, uint32_t flags, int* has_alpha, const void* creation) {
    if (has_alpha) *has_alpha = 0;
    if (!g_active_display_adapter || width < 1 || height < 1) return nullptr;
    PluginTagItem tags[2] = {};
    // Without creation data both entries stay zero. With it, the second entry remains zero behind
    // the data tag.
    if (creation) tags[0] = {1, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(creation))};
    // Only these four bits reach the adapter: flags 0x19 are passed as 0x11.
    const uint32_t passed = flags & (0x01u | 0x02u | 0x04u | 0x10u);
    void* handle = adapter_entry_call<AllocVideoBitMapFn>(g_active_display_adapter, &PluginInfo::AllocVideoBitMap,
                                                          int32_t(width), int32_t(height), passed, tags);
    // Alpha is reported only for a bitmap that really was made, so the caller can trust the flag
    // only together with a handle.
    if (handle && has_alpha && (passed & 0x01u)) *has_alpha = 1;
    return handle;
}

int adapter_bitmap_from_argb(const uint32_t* pixels, int32_t transparent, int width, int height, int row_pixels,
                             uint32_t flags, void*, void** out_bitmap, void** alpha_plane, int* out_fallback) {
    if (out_bitmap) *out_bitmap = nullptr;
    if (out_fallback) *out_fallback = 0;
    if (!pixels || !out_bitmap || width < 1 || height < 1 || row_pixels < width) return ERR_BITMAP;
    const uint32_t* argb = pixels;
    uint32_t* made = nullptr;
    bool alpha = true;
    // With one of these bits the caller's array goes in unchanged and made stays null, so the
    // transparent colour and *alpha_plane are ignored and the plane stays the caller's.
    if (flags & 0x07u) {
        alpha = !(flags & 0x01u);
    } else {
        Bitmap* plane = alpha_plane ? static_cast<Bitmap*>(*alpha_plane) : nullptr;
        int error = 0;
        if (!(made = argb_with_alpha(pixels, transparent, width, height, row_pixels, plane, &error))) return error;
        // The plane's bytes are now in the copy. The caller's pointer is cleared with it, so the
        // plane cannot be freed a second time.
        if (plane) {
            plane_free(plane);
            *alpha_plane = nullptr;
        }
        // With neither a plane nor a transparent colour, each copied pixel has alpha 0xFF, so the
        // bitmap is requested without alpha.
        alpha = plane || transparent != -1;
        argb = made;
    }
    Bitmap* b = bitmap_new(width, height, (alpha ? 0x01u : 0u) | BITMAP_VIDEO | (flags & 0x10u),
                           const_cast<uint32_t*>(argb));
    sys_free(made);
    if (b && b->video) {
        *out_bitmap = b;
        return 0;
    }
    bitmap_free(b);  // a software stand-in the adapter did not make
    // Success here comes with a null *out_bitmap. The caller has to look at *out_fallback and
    // build a software bitmap itself; without an active adapter the result is ERR_BITMAP.
    if (g_active_display_adapter && (g_active_display_adapter->display_flags & ADAPTER_SOFTWARE_OK)) {
        if (out_fallback) *out_fallback = 1;
        return 0;
    }
    return ERR_BITMAP;
}

int adapter_read_video_pixels(void* adapter_bitmap, void* destination, int width, int height, void** out_alpha) {
    if (out_alpha) *out_alpha = nullptr;
    auto* dest = static_cast<Bitmap*>(destination);
    if (!dest || !adapter_bitmap || width < 1 || height < 1) return ERR_LOCKBMAP;
    {
        // A trial lock, so that a destination that cannot be locked fails before the adapter is
        // asked for data. It is released at once because copy_video_rows takes its own lock.
        BitmapLock probe{};
        if (!bitmap_lock(dest, 0, &probe)) return ERR_LOCKBMAP;
        bitmap_unlock(&probe);
    }
    int has_alpha = 0, format = PIXFMT_NONE;
    // The adapter answers through these pointers: has_alpha and format are locals it fills during
    // the call, and their starting values stand when it writes nothing.
    PluginTagItem tags[3] = {{1, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(&has_alpha))},
                             {2, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(&format))},
                             {0, 0, 0}};
    void* data = adapter_entry_call<ReadVideoPixelsFn>(g_active_display_adapter, &PluginInfo::ReadVideoPixels,
                                                       adapter_bitmap, tags);
    if (!data) return ERR_READVIDEOPIXELS;
    const int bytes = gfx_format_bytes(format);
    int error = (bytes == 2 || bytes == 4) ? 0 : ERR_WRONGUSAGE;
    if (!error) error = copy_video_rows(static_cast<const uint8_t*>(data), format, dest, width, height);
    Bitmap* plane = nullptr;
    // The colours are already in the destination at this point, so an alpha failure returns an
    // error with the destination changed.
    if (!error && has_alpha)
        error = bytes == 4 ? alpha_from_video(static_cast<const uint8_t*>(data), format, width, height, &plane)
                           : ERR_WRONGUSAGE;
    // From here on data is invalid. No return may be placed between the read and this call, or the
    // adapter's block would not be given back.
    adapter_entry_call<FreeVideoPixelsFn>(g_active_display_adapter, &PluginInfo::FreeVideoPixels, data);
    // On an error plane is still null and *out_alpha keeps the null set at the start. A plane
    // nobody asked for is freed.
    if (!error && out_alpha) *out_alpha = plane;
    else if (!out_alpha) plane_free(plane);
    return error;
}
