/*
 * Packs a list of icon images into one grid of 32-bit pixels and unpacks such a grid again. The
 * encoder measures all entries first, then fills a zeroed buffer row by row; the decoder walks the
 * same rows and checks each header before it copies pixels. Both refuse more than 2^28 pixels. The
 * encoder does not check the order of the entries, but the decoder rejects widths that do not
 * increase, so callers must pass them sorted.
 */
#include "events/icon_format.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"

namespace {

constexpr int64_t kMaxPixels = int64_t{1} << 28;

int32_t row_width(const IconFormatEntry& e) { return e.has_selected ? e.width * 2 : e.width; }

}  // namespace

int icon_format_encode(const std::vector<IconFormatEntry>& entries, int32_t* width, int32_t* height,
                       std::vector<uint32_t>* pixels) {
    // The minimum of 3 x 1 holds the magic. A 16x16 image plus a 32x32 one with a selected look
    // gives width 64 and height 1 + 17 + 33 = 51.
    int64_t w = 3, h = 1;
    for (const IconFormatEntry& e : entries) {
        w = std::max<int64_t>(w, row_width(e));
        h += 1 + int64_t{e.height};
    }
    if (w * h > kMaxPixels) return ERR_MEM;
    pixels->assign(static_cast<size_t>(w * h), 0);
    uint32_t* p = pixels->data();
    std::memcpy(p, kIconMagic, sizeof kIconMagic);
    int64_t row = 1;
    for (const IconFormatEntry& e : entries) {
        uint32_t* head = p + row * w;
        head[0] = static_cast<uint32_t>(e.width);
        head[1] = static_cast<uint32_t>(e.height);
        head[2] = (e.has_selected ? ICONFMT_SELECTED : 0) | (e.standard ? ICONFMT_STANDARD : 0);
        ++row;
        for (int32_t y = 0; y < e.height; ++y, ++row) {
            uint32_t* line = p + row * w;
            std::copy_n(e.normal.data() + int64_t{y} * e.width, e.width, line);
            if (e.has_selected) std::copy_n(e.selected.data() + int64_t{y} * e.width, e.width, line + e.width);
        }
    }
    *width = static_cast<int32_t>(w);
    *height = static_cast<int32_t>(h);
    return 0;
}

bool icon_format_decode(const uint32_t* pixels, int32_t width, int32_t height, std::vector<IconFormatEntry>* out) {
    // A false result can leave the entries read before the bad header in *out, so callers must go
    // by the return value.
    out->clear();
    if (!pixels || width < 3 || height < 1) return false;
    if (int64_t{width} * height > kMaxPixels) return false;
    if (std::memcmp(pixels, kIconMagic, sizeof kIconMagic) != 0) return false;
    const int64_t w = width;
    int64_t row = 1;
    int32_t previous_width = 0;
    while (row < height) {
        const uint32_t* head = pixels + row * w;
        const uint32_t ew = head[0], eh = head[1], flags = head[2];
        const bool selected = (flags & ICONFMT_SELECTED) != 0;
        if (ew == 0 || eh == 0 || ew > static_cast<uint32_t>(width)) return false;
        if (selected && uint64_t{ew} * 2 > static_cast<uint64_t>(width)) return false;
        if (static_cast<int32_t>(ew) <= previous_width) return false;
        // Only the rows below this header count: with height 51 and the header in row 18, at most
        // 32 rows are left.
        if (eh > static_cast<uint64_t>(height - row - 1)) return false;
        IconFormatEntry e;
        e.width = static_cast<int32_t>(ew);
        e.height = static_cast<int32_t>(eh);
        e.has_selected = selected;
        e.standard = (flags & ICONFMT_STANDARD) != 0;
        e.normal.resize(size_t{ew} * eh);
        if (selected) e.selected.resize(size_t{ew} * eh);
        ++row;
        for (uint32_t y = 0; y < eh; ++y, ++row) {
            const uint32_t* line = pixels + row * w;
            std::copy_n(line, ew, e.normal.data() + size_t{y} * ew);
            if (selected) std::copy_n(line + ew, ew, e.selected.data() + size_t{y} * ew);
        }
        previous_width = e.width;
        out->push_back(std::move(e));
    }
    return row == height;
}
