// Scoped locks of the plane operations and primitives: a plane (kinds 1 to 3, through
// bitmap_lock_pixels and so the display adapter when it owns all bitmaps) or a bitmap's
// pixels (bitmap_lock), each released when the object goes out of scope. A null bitmap
// gives a lock that is not ok() and releases nothing.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

// A plane lock held for one operation; released when it goes out of scope.
class PlaneLock {
public:
    PlaneLock() = default;
    PlaneLock(Bitmap* plane, bool for_write) { open(plane, for_write); }
    ~PlaneLock()
    {
        if (result_) bitmap_unlock_pixels(result_);
    }
    PlaneLock(const PlaneLock&) = delete;
    PlaneLock& operator=(const PlaneLock&) = delete;

    // Locks the plane (once per lock); false when it cannot be locked.
    bool open(Bitmap* plane, bool for_write)
    {
        if (!result_ && plane) result_ = bitmap_lock_pixels(plane, &pixels_, &row_, for_write ? 1 : 0);
        if (!result_) pixels_ = nullptr;
        return ok();
    }
    bool ok() const { return result_ != nullptr && pixels_ != nullptr; }
    uint8_t* pixels() const { return pixels_; }
    int32_t row() const { return row_; }
    // The bytes of row y.
    uint8_t* line(int32_t y) const { return pixels_ + static_cast<int64_t>(y) * row_; }

private:
    void* result_ = nullptr;
    uint8_t* pixels_ = nullptr;
    int32_t row_ = 0;
};

// A lock of an RGB bitmap (or a palette image read as pixels) for one operation.
class PixelLock {
public:
    PixelLock(Bitmap* bitmap, bool for_write)
    {
        if (bitmap && bitmap_lock(bitmap, for_write ? 0 : LOCK_READ_ONLY, &lock_) == 0) lock_.handle = 0;
    }
    ~PixelLock()
    {
        if (lock_.handle) bitmap_unlock(&lock_);
    }
    PixelLock(const PixelLock&) = delete;
    PixelLock& operator=(const PixelLock&) = delete;

    bool ok() const { return lock_.handle != 0 && lock_.pixels != nullptr; }
    const BitmapLock& lock() const { return lock_; }

private:
    BitmapLock lock_{};
};
