// A scoped lock of an 8-bit plane, palette image or mask for the brush code: pixels and
// bytes per row while it lives.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

struct PlaneLock {
    void* result = nullptr;
    uint8_t* pixels = nullptr;
    int32_t bytes_per_row = 0;
    PlaneLock() = default;
    PlaneLock(const PlaneLock&) = delete;
    PlaneLock& operator=(const PlaneLock&) = delete;
    // False when the plane cannot be locked.
    bool open(Bitmap* plane, int for_write) {
        result = bitmap_lock_pixels(plane, &pixels, &bytes_per_row, for_write);
        return result != nullptr;
    }
    ~PlaneLock() {
        if (result) bitmap_unlock_pixels(result);
    }
    const uint8_t* row(int32_t y) const { return pixels + static_cast<int64_t>(y) * bytes_per_row; }
    uint8_t* row(int32_t y) { return pixels + static_cast<int64_t>(y) * bytes_per_row; }
};
