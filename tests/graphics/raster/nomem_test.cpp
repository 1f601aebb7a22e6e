// Flood fills and the quantizer when memory runs out. This program brings its own
// sys_alloc/sys_free, which refuse every block after a set number of successes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/flood_lines.h"
#include "graphics/quantize.h"

namespace {
// Budget shared by the allocator below and the tests. A test sets it just before the call it
// checks and puts it back to -1 right after, so no limit carries over into the next case.
long g_allowed = -1;  // blocks still granted; -1 grants all
}  // namespace

// With g_allowed at 1 the first block is granted and the count drops to 0, which refuses the rest;
// it stops there and so never counts down into -1. A size of zero yields null without using up a
// grant.
void* sys_alloc(size_t size, int zero)
{
    if (size == 0 || g_allowed == 0) return nullptr;
    if (g_allowed > 0) --g_allowed;
    return zero ? calloc(1, size) : malloc(size);
}

void sys_free(void* block) { free(block); }

int sys_alloc_checked(size_t size, int zero, void** out)
{
    void* p = sys_alloc(size, zero);
    if (out) *out = p;
    return p ? 0 : ERR_MEM;
}

namespace {

// A comb: one open row at the top and open columns hanging from it, so both fills need
// many stack entries at once.
std::vector<uint32_t> comb(int w, int h)
{
    // 1 is the wall value, matching border_color in the test, and 0 is open.
    std::vector<uint32_t> px(size_t(w) * h, 1);
    for (int x = 0; x < w; ++x) px[x] = 0;
    for (int x = 0; x < w; x += 2)
        for (int y = 1; y < h; ++y) px[size_t(y) * w + x] = 0;
    return px;
}

TEST(RasterFillsWithoutMemory, ReportErrMemAndOtherwiseFillEverything)
{
    const int w = 2000, h = 600;
    struct {
        const char* name;
        int seed_fill;
        long allowed;
        int result;
    } cases[] = {
        {"boundary fill, no stack at all", 0, 0, ERR_MEM}, {"boundary fill, stack cannot grow", 0, 1, ERR_MEM},
        {"boundary fill, memory enough", 0, -1, 0},        {"seed fill, no stack at all", 1, 0, ERR_MEM},
        {"seed fill, stack cannot grow", 1, 1, ERR_MEM},   {"seed fill, memory enough", 1, -1, 0},
    };
    for (auto& c : cases) {
        std::vector<uint32_t> px = comb(w, h), before = px;
        FloodTarget t{};
        t.pixels = px.data();
        t.width = w, t.height = h, t.stride = w;
        t.bytes_per_pixel = 4;
        t.border_color = 1;
        t.fill_color = 5;
        t.seed_fill = c.seed_fill;
        g_allowed = c.allowed;
        // x = 1998 is even, so the fill starts at the foot of the last open column and must climb
        // to the top row to reach the other 999.
        int result = px_flood_fill(t, w - 2, h - 1, 0xFFFFFFFF);
        g_allowed = -1;
        EXPECT_EQ(result, c.result) << c.name;
        size_t filled = 0, open = 0;
        for (size_t i = 0; i < px.size(); ++i) {
            open += before[i] == 0;
            filled += px[i] == 5;
            // Even a fill that fails halfway may only turn open pixels into 5; walls stay as they
            // were.
            ASSERT_TRUE(px[i] == before[i] || (before[i] == 0 && px[i] == 5)) << c.name;
        }
        if (c.result == 0)
            EXPECT_EQ(filled, open) << c.name;
        else
            EXPECT_LT(filled, open) << c.name;
    }
}

TEST(QuantizeWithoutMemory, ReducedPathFailsExactPathNeedsNone)
{
    std::vector<uint32_t> px(64 * 64);
    // The multiplier is odd, so the low 24 bits differ for all 4096 pixels.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
    // limit only picks the height: 256 gives 64 rows with 4096 colours, too many for 256 entries,
    // while 4096 gives one row with 64.
    for (int limit : {256, 4096}) {
        std::vector<uint8_t> dest(px.size());
        uint32_t palette[256];
        int32_t count = 256;
        QuantizeJob job{};
        job.source = px.data();
        job.source_pen = 0xFFFFFFFF;
        job.source_format = 10;
        job.bytes_per_pixel = 4;
        job.width = 64, job.height = limit == 256 ? 64 : 1;  // 64 colours fit exactly
        job.source_row_length = 64;
        job.dest_row_length = 64;
        job.dest = dest.data();
        job.palette = palette;
        job.color_count = &count;
        job.transparent_color = 0xFFFFFFFF;
        job.level = -1;
        job.tint_color = 0xFFFFFFFF;
        g_allowed = 0;
        quantize_colors(job);
        g_allowed = -1;
        // Here 1 means success and 0 failure, unlike px_flood_fill, which returns 0 on success.
        EXPECT_EQ(job.result, limit == 256 ? 0 : 1) << "rows " << job.height;
    }
}

}  // namespace
