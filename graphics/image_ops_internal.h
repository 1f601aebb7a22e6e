// Small helpers shared by the image operations, the ARGB bridge and the colour
// reduction: scoped locks of bitmaps and planes, area checks and checked allocation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory.h"
#include "graphics/bitmap.h"

namespace imgops {

// True when (x, y, width, height) lies inside the bitmap (a null bitmap holds nothing).
inline bool area_inside(const Bitmap* b, int32_t x, int32_t y, int32_t width, int32_t height)
{
    return b && x >= 0 && y >= 0 && width >= 0 && height >= 0 && int64_t{x} + width <= b->width &&
           int64_t{y} + height <= b->height;
}

// A block of count elements of `size` bytes, the product computed in 64 bits; null when
// it does not fit or cannot be allocated.
inline void* alloc_array(int64_t count, int64_t size, int zero)
{
    if (count < 0 || size <= 0 || count > int64_t{PTRDIFF_MAX} / size) return nullptr;
    return sys_alloc(size_t(count * size), zero);
}

// An RGB bitmap locked for the scope; ok() is false when the lock failed (or no bitmap).
class ImagePixelLock {
public:
    ImagePixelLock(Bitmap* b, bool write) : lock_{}
    {
        if (b) ok_ = bitmap_lock(b, write ? 0 : LOCK_READ_ONLY, &lock_) != 0;
    }
    ~ImagePixelLock()
    {
        if (ok_) bitmap_unlock(&lock_);
    }
    ImagePixelLock(const ImagePixelLock&) = delete;
    ImagePixelLock& operator=(const ImagePixelLock&) = delete;
    bool ok() const { return ok_; }
    const BitmapLock& info() const { return lock_; }
    uint32_t* row32(int32_t x, int32_t y) const
    {
        return reinterpret_cast<uint32_t*>(lock_.pixels) + int64_t{y} * lock_.row_length + x;
    }

private:
    BitmapLock lock_;
    bool ok_ = false;
};

// A plane (mask, alpha plane or palette image) locked for the scope.
class PlaneAccess {
public:
    PlaneAccess(Bitmap* plane, bool write)
    {
        if (plane) {
            result_ = bitmap_lock_pixels(plane, &pixels_, &row_, write ? 1 : 0);
            if (!result_) pixels_ = nullptr;
        }
    }
    ~PlaneAccess()
    {
        if (result_) bitmap_unlock_pixels(result_);
    }
    PlaneAccess(const PlaneAccess&) = delete;
    PlaneAccess& operator=(const PlaneAccess&) = delete;
    bool ok() const { return pixels_ != nullptr; }
    uint8_t* pixels() const { return pixels_; }
    int32_t row() const { return row_; }
    uint8_t* at(int32_t x, int32_t y) const { return pixels_ + int64_t{y} * row_ + x; }

private:
    void* result_ = nullptr;
    uint8_t* pixels_ = nullptr;
    int32_t row_ = 0;
};

inline bool mask_bit_at(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }

}  // namespace imgops
