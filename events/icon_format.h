// The icon file format: one 32-bit ARGB picture (stored as PNG with alpha). Row 0 holds
// the magic in its first three pixels; then, per image in increasing width, a header row
// (width, height, flags: 1 a selected look follows, 4 the standard image) and `height`
// rows with the normal look in the first `width` pixels and the selected look in the
// next `width`. Unused pixels are 0. The reader accepts nothing else.
#pragma once

#include <cstdint>
#include <vector>

constexpr uint32_t kIconMagic[3] = {0x00474C49u, 0x004D4D45u, 0x00524958u};
constexpr uint32_t ICONFMT_SELECTED = 1;
constexpr uint32_t ICONFMT_STANDARD = 4;

struct IconFormatEntry {
    int32_t width = 0, height = 0;
    bool standard = false;
    bool has_selected = false;
    std::vector<uint32_t> normal, selected;  // width x height ARGB values each
};

// The picture of the entries (given in increasing, distinct widths). 0 or ERR_MEM when
// the picture would pass 2^28 pixels.
int icon_format_encode(const std::vector<IconFormatEntry>& entries, int32_t* width, int32_t* height,
                       std::vector<uint32_t>* pixels);
// Reads the entries of a width x height picture; false when it is not this format.
bool icon_format_decode(const uint32_t* pixels, int32_t width, int32_t height, std::vector<IconFormatEntry>* out);
