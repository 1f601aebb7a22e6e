// The exact integer square root and the sine tables of the effect kernels.
#include "graphics/fx_math.h"

#include <cmath>

namespace {

// floor(16 * sqrt(i)) for i = 0..255: four fraction bits of the root of every byte.
struct RootTable {
    uint8_t t[256];
    RootTable()
    {
        for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(std::floor(16.0 * std::sqrt(static_cast<double>(i))));
    }
};

const RootTable& root_table()
{
    static const RootTable table;
    return table;
}

}  // namespace

int32_t px_isqrt(int32_t x)
{
    if (x < 0) return -1;
    const uint8_t* t = root_table().t;
    if (x < 256) return t[x] >> 4;

    // The top eight significant bits (an even shift, so that the root scales by a power
    // of two) give an estimate within a few units; Newton steps bring it to the root.
    const uint32_t ux = static_cast<uint32_t>(x);
    int bits = 32 - __builtin_clz(ux);
    int shift = (bits - 7) & ~1;  // leaves 7 or 8 significant bits
    uint32_t e = static_cast<uint32_t>(t[ux >> shift]);
    int half = shift / 2;
    e = half >= 4 ? e << (half - 4) : e >> (4 - half);
    if (e == 0) e = 1;
    e = (e + ux / e + 1) >> 1;
    if (ux >= (1u << 24)) e = (e + ux / e + 1) >> 1;
    // The steps end within one of the root; settle it exactly.
    while (uint64_t{e} * e > ux) --e;
    while (uint64_t{e + 1} * (e + 1) <= ux) ++e;
    return static_cast<int32_t>(e);
}

void fx_fill_sine_tables(double* sine, double* cosine)
{
    double s = 0.0;
    for (int i = 0; i < FX_SINE_TABLE_SIZE; ++i) {
        sine[i] = std::sin(s);
        if (cosine) cosine[i] = std::cos(s);
        s += FX_SINE_STEP;
    }
}
