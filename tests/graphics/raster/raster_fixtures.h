// Pictures shared by the raster tests and the raster benchmark.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// A square maze of n x n pixels: walls one pixel wide on every other ring, each ring with
// a door in its top wall, alternately near its left and its right end, so one corridor one
// pixel wide winds from the outermost ring to the centre. (1, 1) lies in the corridor.
inline std::vector<uint32_t> ring_maze(int n, uint32_t wall, uint32_t open)
{
    std::vector<uint32_t> px(size_t(n) * n, open);
    auto put = [&](int x, int y) { px[size_t(y) * n + x] = wall; };
    for (int r = 0;; r += 2) {
        int lo = r, hi = n - 1 - r;
        if (hi - lo < 4) break;
        for (int i = lo; i <= hi; ++i) put(i, lo), put(i, hi), put(lo, i), put(hi, i);
        if (r > 0) px[size_t(lo) * n + ((r / 2) % 2 ? lo + 1 : hi - 1)] = open;
    }
    return px;
}
