// The icon file reader in: the first byte gives the picture's width (3 to 258), the
// rest are its 32-bit pixels in row order (a partial last row is dropped). What the
// reader accepts must encode back to the same picture.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "events/icon_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int32_t width = 3 + data[0];
    const size_t count = (size - 1) / 4;
    const int32_t height = static_cast<int32_t>(count / static_cast<size_t>(width));
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (!pixels.empty()) std::memcpy(pixels.data(), data + 1, pixels.size() * 4);
    std::vector<IconFormatEntry> entries;
    if (!icon_format_decode(pixels.data(), width, height, &entries)) return 0;
    int32_t w = 0, h = 0;
    std::vector<uint32_t> again;
    if (icon_format_encode(entries, &w, &h, &again) != 0) abort();
    std::vector<IconFormatEntry> twice;
    if (!icon_format_decode(again.data(), w, h, &twice) || twice.size() != entries.size()) abort();
    for (size_t i = 0; i < twice.size(); ++i)
        if (twice[i].normal != entries[i].normal || twice[i].selected != entries[i].selected) abort();
    return 0;
}
