// Small exact helpers of the effect kernels: the integer square root the distance tables
// and the swirl use, the 6300-entry sine and cosine tables at a 0.001 radian step, and
// the conversion of a computed channel to a byte.
//
// The tables hold sin(s) and cos(s) for s = 0, 0.001, 0.002, ... where s is accumulated
// by adding 0.001 in double precision (not i * 0.001), so every effect that indexes them
// sees the same values. 6300 entries cover 0 to 6.299 radians, just over a full turn.
//
// Threads: everything here is pure; any thread may call it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/memory.h"

constexpr int FX_SINE_TABLE_SIZE = 6300;
constexpr double FX_SINE_STEP = 0.001;
constexpr double FX_TWO_PI = 6.283185307179586;
constexpr double FX_SQRT_TWO_PI = 2.5066282746310002;
constexpr double FX_INV_255 = 0.00392156862745098;

// floor(sqrt(x)) for 0 <= x <= 2^31 - 1; -1 for negative x.
int32_t px_isqrt(int32_t x);

// Fills `sine` (and `cosine` when given) with FX_SINE_TABLE_SIZE entries.
void fx_fill_sine_tables(double* sine, double* cosine);

// A computed channel value as a byte: clamped to 0..255, then truncated toward zero.
// Not-a-number gives 0.
inline int fx_clamp_channel(double v)
{
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return static_cast<int>(v);
}

// A working array of the effect kernels, freed with its scope. ok() is false when the
// count does not fit or the memory could not be had; callers then leave the picture as
// it was.
template <typename T>
class FxArray {
public:
    explicit FxArray(int64_t count, bool zero = false)
    {
        if (count > 0 && count <= int64_t{PTRDIFF_MAX} / int64_t(sizeof(T)))
            data_ = static_cast<T*>(sys_alloc(size_t(count) * sizeof(T), zero ? 1 : 0));
    }
    ~FxArray() { sys_free(data_); }
    FxArray(const FxArray&) = delete;
    FxArray& operator=(const FxArray&) = delete;
    bool ok() const { return data_ != nullptr; }
    T* get() const { return data_; }
    T& operator[](int64_t i) const { return data_[i]; }

private:
    T* data_ = nullptr;
};
