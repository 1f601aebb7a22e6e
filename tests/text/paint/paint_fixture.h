// Small pictures for the run-painting tests: masks and planes written as rows of
// characters and read back the same way, so a test shows the expected pixels.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops.h"
#include "graphics/plane_ops_locks.h"
#include "text/font_manager.h"

using Rows = std::vector<std::string>;

inline const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// A mask from rows ('#' set).
inline Bitmap* mask_of(const Rows& rows)
{
    const int32_t w = int32_t(rows[0].size()), h = int32_t(rows.size());
    Bitmap* m = new_plane_for_bitmap(nullptr, w, h, 1, nullptr, 0);
    PlaneLock lock(m, true);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (rows[size_t(y)][size_t(x)] == '#') lock.pixels()[y * lock.row() + x / 8] |= uint8_t(0x80 >> (x & 7));
    return m;
}

// An 8-bit plane from rows: '.' 0, '#' 255, a digit d d x 25.
inline Bitmap* plane_of(const Rows& rows)
{
    const int32_t w = int32_t(rows[0].size()), h = int32_t(rows.size());
    Bitmap* p = plane_new(w, h, 1, nullptr, 0);
    PlaneLock lock(p, true);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const char c = rows[size_t(y)][size_t(x)];
            lock.pixels()[y * lock.row() + x] = uint8_t(c == '#' ? 255 : c >= '0' && c <= '9' ? (c - '0') * 25 : 0);
        }
    return p;
}

inline Rows mask_rows(Bitmap* m)
{
    Rows out;
    PlaneLock lock(m, false);
    for (int32_t y = 0; y < m->height; ++y) {
        std::string row;
        for (int32_t x = 0; x < m->width; ++x)
            row += (lock.pixels()[y * lock.row() + x / 8] & (0x80 >> (x & 7))) ? '#' : '.';
        out.push_back(row);
    }
    return out;
}

// The bytes of an 8-bit plane.
inline std::vector<std::vector<int>> plane_values(Bitmap* p)
{
    std::vector<std::vector<int>> out;
    PlaneLock lock(p, false);
    for (int32_t y = 0; y < p->height; ++y) {
        std::vector<int> row;
        for (int32_t x = 0; x < p->width; ++x) row.push_back(lock.pixels()[y * lock.row() + x]);
        out.push_back(row);
    }
    return out;
}

// An 8-bit plane as rows: '.' 0, '#' 255, '+' anything between.
inline Rows plane_rows(Bitmap* p)
{
    Rows out;
    for (const auto& row : plane_values(p)) {
        std::string s;
        for (int v : row) s += v == 0 ? '.' : v == 255 ? '#' : '+';
        out.push_back(s);
    }
    return out;
}

// An RGB bitmap filled with one colour.
inline Bitmap* rgb_of(int32_t w, int32_t h, uint32_t colour)
{
    Bitmap* b = bitmap_new(w, h, 0, nullptr);
    bitmap_fill_rect(b, 0, 0, w, h, colour);
    return b;
}

inline uint32_t rgb_at(Bitmap* b, int32_t x, int32_t y) { return bitmap_read_pixel(b, x, y, 0) & 0xFFFFFF; }

// The RGB bitmap as rows of single letters from a legend of colours ('?' for others).
inline Rows rgb_rows(Bitmap* b, const std::vector<std::pair<char, uint32_t>>& legend)
{
    Rows out;
    for (int32_t y = 0; y < b->height; ++y) {
        std::string s;
        for (int32_t x = 0; x < b->width; ++x) {
            char c = '?';
            for (const auto& [letter, colour] : legend)
                if (rgb_at(b, x, y) == colour) c = letter;
            s += c;
        }
        out.push_back(s);
    }
    return out;
}

// The font manager started and ended around each test, as the text library does.
class FontsUp : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(font_list_init(&topaz), 0); }
    void TearDown() override { font_list_free(); }
    Font* open(const char* name, int32_t size)
    {
        Font* f = nullptr;
        EXPECT_EQ(font_open(name, size, 0, 0, 0, 0, nullptr, nullptr, nullptr, &f), 0);
        return f;
    }
    Font* topaz = nullptr;
};
