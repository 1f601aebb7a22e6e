// A coverage buffer owned by a test, with reads and a printable picture of it for failure
// messages.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "graphics/rasterizer.h"

struct Coverage {
    RasterBuffer* buffer = nullptr;
    Coverage(int32_t w, int32_t h) { raster_new(w, h, &buffer, nullptr, nullptr); }
    ~Coverage() { raster_free(buffer); }
    // Copying is deleted because two objects holding the same pointer would both free the buffer.
    Coverage(const Coverage&) = delete;
    Coverage& operator=(const Coverage&) = delete;

    uint8_t at(int32_t x, int32_t y) const { return buffer->pixels[int64_t(y) * buffer->bytes_per_row + x]; }
    // Copies pixel by pixel, since a row may be longer than the width. The result has width *
    // height bytes without padding, and count_set counts over these same bytes.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < buffer->height; ++y)
            for (int32_t x = 0; x < buffer->width; ++x) out.push_back(at(x, y));
        return out;
    }
    // '#' for 255, '+' for partial coverage, '.' for empty.
    std::string picture() const
    {
        std::string s;
        for (int32_t y = 0; y < buffer->height; ++y) {
            for (int32_t x = 0; x < buffer->width; ++x) s += at(x, y) == 255 ? '#' : at(x, y) ? '+' : '.';
            s += '\n';
        }
        return s;
    }
    int count_set() const
    {
        int n = 0;
        for (uint8_t v : bytes()) n += v != 0;
        return n;
    }
    RasterTarget target() const
    {
        RasterTarget t{};
        raster_target_of(buffer, &t);
        return t;
    }
};

// 16.16 from pixels.
constexpr double fx16(double v)
{
    // The result stays a double, so fractions survive until the caller converts: 1.5 becomes
    // 98304.0.
    return v * 65536.0;
}
