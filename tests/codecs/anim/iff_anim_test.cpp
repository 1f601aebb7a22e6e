// IFF ANIM reader and writer: files we write read back pixel for pixel with their delays;
// crafted files for each delta operation, extra-half-brite, rewinding and the bounds
// (palettes, deltas, frame counts, frame numbers) the reader keeps.
#include <gtest/gtest.h>

#include <cstring>

#include "base/error_codes.h"
#include "codecs/anim_file.h"
#include "codecs/iff_anim.h"
#include "core/memory.h"
#include "files/vfs_stream.h"
#include "tests/codecs/anim/anim_helpers.h"
#include "tests/codecs/gif_ilbm/helpers.h"

using namespace c2;
using namespace anim_test;

namespace {

struct Frames {
    int32_t width = 0, height = 0, count = 0;
    std::vector<std::vector<uint8_t>> indices;  // palette mode
    std::vector<std::vector<uint32_t>> palettes;
};

// Opens bytes in palette mode and reads every frame in order; count -1 when refused.
Frames read_all_frames(const std::vector<uint8_t>& bytes, int32_t* failed_at = nullptr)
{
    Frames f;
    IffAnim* a = iffanim_open(memory_stream(bytes), 0, 1, 0, &f.width, &f.height, &f.count);
    if (!a) {
        f.count = -1;
        return f;
    }
    if (failed_at) *failed_at = -1;
    for (int32_t n = 0; n < f.count; ++n) {
        uint32_t* pal = nullptr;
        uint8_t* px = iffanim_get_frame(a, n, &pal, nullptr, nullptr);
        if (!px) {
            if (failed_at && *failed_at < 0) *failed_at = n;
            f.indices.emplace_back();
            f.palettes.emplace_back();
            continue;
        }
        f.indices.emplace_back(px, px + size_t(f.width) * f.height);
        f.palettes.emplace_back(pal, pal + 256);
        sys_free(px);
        sys_free(pal);
    }
    iffanim_close(a);
    return f;
}

std::vector<uint8_t> frame_pattern(int w, int h, int n, int colours)
{
    std::vector<uint8_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A moving block over a striped background, so deltas change some columns only.
            const bool block = x >= 3 * n && x < 3 * n + 6 && y >= n && y < n + 5;
            px[size_t(y) * w + x] = uint8_t(block ? colours - 1 : ((x / 4 + y / 3) % (colours - 1)));
        }
    return px;
}

}  // namespace

TEST(IffAnimWriter, FiveFramesReadBackWithIdenticalPixelsAndDelays)
{
    ScratchDir dir;
    const std::string path = dir.file("five.anim");
    const int w = 37, h = 21;  // odd sizes: row padding and partial bytes
    std::vector<uint32_t> palette(256);
    for (int i = 0; i < 256; ++i) palette[i] = uint32_t(i * 0x010203) & 0xFFFFFF;
    std::vector<std::vector<uint8_t>> written;
    const int32_t delays[5] = {100, 50, 100, 1000, 17};
    IffAnim* wr = nullptr;
    ASSERT_EQ(iffanim_write_open(path.c_str(), nullptr, nullptr, w, h, &wr), 0);
    for (int n = 0; n < 5; ++n) {
        written.push_back(frame_pattern(w, h, n, 16));
        // Frame 3 changes the palette: a CMAP in that frame only.
        if (n == 3) palette[2] = 0x123456;
        ASSERT_EQ(iffanim_write_frame_indices(wr, written.back().data(), w, delays[n], palette.data(), 4, -1), 0);
    }
    // Depth changes and depths above 8 are refused.
    EXPECT_EQ(iffanim_write_frame_indices(wr, written[0].data(), w, 10, palette.data(), 5, -1), ERR_WRONGUSAGE);
    ASSERT_EQ(iffanim_write_close(wr), 0);

    const auto bytes = read_file(path);
    // 100 ms is stored as 6 jiffies, 50 ms as 3: the delay word of each ANHD.
    std::vector<uint32_t> jiffies;
    for (size_t i = 0; i + 40 < bytes.size(); ++i)
        if (std::memcmp(&bytes[i], "ANHD", 4) == 0) jiffies.push_back(be32_at(bytes, i + 8 + 14));
    EXPECT_EQ(jiffies, (std::vector<uint32_t>{6, 3, 6, 60, 1}));
    EXPECT_EQ(be32_at(bytes, 4), bytes.size() - 8);

    const Frames f = read_all_frames(bytes);
    ASSERT_EQ(f.count, 5);
    EXPECT_EQ(f.width, w);
    EXPECT_EQ(f.height, h);
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(f.indices[n], written[n]) << "frame " << n;
        EXPECT_EQ(f.palettes[n][2], n >= 3 ? 0x123456u : 0x020406u);
    }

    // Delays in ms, and the anim file layer's view of the same file.
    AnimFile* file = nullptr;
    int32_t fw = 0, fh = 0, frames = 0;
    ASSERT_EQ(anim_open(path.c_str(), "inbuilt", nullptr, nullptr, 0, 0, 0, &file, &fw, &fh, &frames, nullptr, nullptr,
                        nullptr),
              0);
    EXPECT_EQ(frames, 5);
    EXPECT_STREQ(anim_format_name(file), "IFF ANIM");
    EXPECT_EQ(anim_file_is_iff(file), 1);
    // Out of order, ARGB: frame 4, then 1 (a rewind), then 0; pixels equal the palette colours
    // (a rewind restores the first frame's palette, so frame 1 shows its own colours).
    for (int32_t n : {4, 1, 0, 2}) {
        uint8_t* px = anim_get_frame(file, n, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(px, nullptr);
        const auto* argb = reinterpret_cast<const uint32_t*>(px);
        std::vector<uint32_t> pal = palette;
        if (n < 3) pal[2] = 0x020406;
        long bad = 0;
        for (size_t i = 0; i < written[n].size(); ++i) bad += (argb[i] & 0xFFFFFF) != pal[written[n][i]];
        EXPECT_EQ(bad, 0) << "frame " << n;
        anim_free_frame(file, px);
    }
    EXPECT_EQ(anim_frame_delay(file, 0), 100);
    EXPECT_EQ(anim_frame_delay(file, 1), 50);
    EXPECT_EQ(anim_frame_delay(file, 4), 16);  // 1 jiffy
    EXPECT_EQ(anim_get_frame(file, -1, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(anim_get_frame(file, 5, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
    anim_free(file);
}

TEST(IffAnimWriter, PackerOpsAndTheirLimits)
{
    // A column that changes only in its last rows ends with a literal, never a skip.
    uint8_t old_col[10] = {}, new_col[10] = {}, out[32];
    new_col[9] = 7;
    size_t n = iffanim_pack_vertical(new_col, old_col, 10, 1, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{2, 9, 0x81, 7}));
    // A repeat of four or more, and unchanged trailing rows are not skipped.
    std::memset(new_col, 5, 6);
    new_col[9] = 0;
    n = iffanim_pack_vertical(new_col, old_col, 10, 1, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{1, 0, 6, 5}));
    // Unchanged: one count byte 0.
    n = iffanim_pack_vertical(old_col, old_col, 10, 1, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{0}));
    // 1000 rows alternating changed / unchanged pairs need more than 255 ops: the column
    // becomes plain literals, which decode to the same bytes.
    std::vector<uint8_t> a(1000, 0), b(1000, 0), packed(3000);
    for (int i = 0; i < 1000; i += 3) b[i] = uint8_t(i | 1);
    n = iffanim_pack_vertical(b.data(), a.data(), 1000, 1, packed.data());
    EXPECT_EQ(packed[0], 8);  // ceil(1000 / 127)
    std::vector<uint8_t> decoded;
    for (size_t i = 1; i < n;) {
        const int len = packed[i++] & 0x7F;
        decoded.insert(decoded.end(), packed.begin() + long(i), packed.begin() + long(i) + len);
        i += size_t(len);
    }
    EXPECT_EQ(decoded, b);
}

namespace {

// One crafted delta case: a 1-plane first frame of zeros, the delta, and the plane bytes
// the delta must give.
struct DeltaCase {
    const char* name;
    int width, height, op, interleave;
    uint32_t bits;
    std::vector<uint8_t> dlta;  // the offsets and data
    std::vector<uint8_t> plane; // expected plane 0 after the delta
};

std::vector<uint8_t> offsets_then(std::initializer_list<uint32_t> offsets, std::vector<uint8_t> data)
{
    std::vector<uint8_t> d(64, 0);
    int i = 0;
    for (uint32_t o : offsets) put_be32(d, size_t(i++) * 4, o);
    d.resize(64 + data.size());
    if (!data.empty()) std::memcpy(d.data() + 64, data.data(), data.size());
    return d;
}

std::vector<uint8_t> plane_to_indices(const std::vector<uint8_t>& plane, int w, int h)
{
    const int rb = ((w + 15) / 16) * 2;
    std::vector<uint8_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = (plane[size_t(y) * rb + x / 8] >> (7 - x % 8)) & 1;
    return px;
}

}  // namespace

TEST(IffAnimReader, EachDeltaOperationOnACraftedPlane)
{
    const std::vector<DeltaCase> cases = {
        {"op5 skip, literal, repeat", 16, 4, 5, 0, 0,
         offsets_then({64}, {2, 1, 0x81, 0xF0, 1, 0, 3, 0x0F}),
         {0x00, 0x0F, 0xF0, 0x0F, 0x00, 0x0F, 0x00, 0x00}},
        {"op7 word columns", 16, 3, 7, 0, 0,
         offsets_then({64, 0, 0, 0, 0, 0, 0, 0, 67}, {2, 1, 0x82, 0xAA, 0xBB, 0xCC, 0xDD}),
         {0, 0, 0xAA, 0xBB, 0xCC, 0xDD}},
        {"op8 long columns with a word column", 48, 3, 8, 0, 1,
         offsets_then({64}, {0, 0, 0, 1, 0x80, 0, 0, 1, 0x11, 0x22, 0x33, 0x44, 0, 1, 0, 0, 0, 2, 0x55, 0x66}),
         {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0, 0, 0, 0, 0x55, 0x66, 0, 0, 0, 0, 0, 0}},
        {"op8 word columns", 16, 3, 8, 0, 0, offsets_then({64}, {0, 2, 0, 1, 0x80, 2, 0xAB, 0xCD, 0x12, 0x34}),
         {0, 0, 0xAB, 0xCD, 0x12, 0x34}},
        {"op100 runs of long units", 32, 4, 100, 0, 0,
         offsets_then({64}, {0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 4, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 2, 0, 0,
                             0, 8, 1, 2, 3, 4}),
         {0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 1, 2, 3, 4}},
        {"op101 runs of word units", 16, 3, 101, 0, 0,
         offsets_then({64}, {0, 1, 0xFF, 0xFE, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78}),
         {0x12, 0x34, 0x56, 0x78, 0, 0}},
    };
    for (const auto& c : cases) {
        // DPAN gives the count: files of operations 100 and 101 are counted two frames short.
        const auto file = iff_anim_file(c.width, c.height, 1, std::vector<uint8_t>(size_t(c.width) * c.height, 0),
                                        {{c.op, c.interleave, c.bits, c.dlta}, {c.op, c.interleave, c.bits, c.dlta}},
                                        {}, 0, 0, 0, 3);
        const Frames f = read_all_frames(file);
        ASSERT_EQ(f.count, 3) << c.name;
        EXPECT_EQ(f.indices[1], plane_to_indices(c.plane, c.width, c.height)) << c.name;
        // Frame 2 applies to the frame two back (frame 0) as well.
        EXPECT_EQ(f.indices[2], plane_to_indices(c.plane, c.width, c.height)) << c.name;
        EXPECT_EQ(f.indices[0], std::vector<uint8_t>(size_t(c.width) * c.height, 0)) << c.name;
    }
}

TEST(IffAnimReader, XorDeltaOnThePreviousFrameAndRewinding)
{
    // Interleave 1: each delta applies to the previous frame by XOR; frame 2 undoes frame 1.
    std::vector<uint8_t> first(16 * 2, 0);
    first[0] = 1;  // pixel (0,0) set
    const auto dlta = offsets_then({64}, {1, 0x81, 0xC0, 0});
    const auto file = iff_anim_file(16, 2, 1, first, {{5, 1, 0, dlta}, {5, 1, 0, dlta}, {5, 1, 0, dlta}});
    IffAnim* a = iffanim_open(memory_stream(file), 0, 1, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    auto pixel01 = [&](int32_t n) {
        uint8_t* px = iffanim_get_frame(a, n, nullptr, nullptr, nullptr);
        EXPECT_NE(px, nullptr);
        const int v = px ? px[0] << 1 | px[1] : -1;
        sys_free(px);
        return v;
    };
    // 0xC0 XOR flips pixels 0 and 1: frame 0 "10", frame 1 "01", frame 2 "10", frame 3 "01".
    EXPECT_EQ(pixel01(0), 2);
    EXPECT_EQ(pixel01(1), 1);
    EXPECT_EQ(pixel01(2), 2);
    EXPECT_EQ(pixel01(3), 1);  // the last frame rewinds the reader
    EXPECT_EQ(a->next_frame, 0);
    EXPECT_EQ(pixel01(3), 1);  // asked again: decoded anew from frame 0
    EXPECT_EQ(pixel01(1), 1);  // an earlier frame rewinds
    iffanim_close(a);
}

TEST(IffAnimReader, ExtraHalfBriteAndKeyedTransparency)
{
    // 6 planes, EHB: pen 33 shows pen 1 at half brightness.
    std::vector<uint8_t> px(16 * 1, 0);
    px[0] = 1;
    px[1] = 33;
    px[2] = 5;
    std::vector<uint8_t> cmap(32 * 3, 0);
    cmap[3] = 0xFE, cmap[4] = 0x80, cmap[5] = 0x42;
    const auto dlta = offsets_then({}, {});
    const auto file = iff_anim_file(16, 1, 6, px, {{5, 0, 0, dlta}}, cmap, 0x80, 2, 5);
    IffAnim* a = iffanim_open(memory_stream(file), 0, 0, 1, nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    int32_t key = 0, depth = 0;
    auto* argb = reinterpret_cast<uint32_t*>(iffanim_get_frame(a, 0, nullptr, &depth, &key));
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(argb[0], 0xFFFE8042u);
    EXPECT_EQ(argb[1], 0xFF7F4021u);
    EXPECT_EQ(argb[2] >> 24, 0u);  // pen 5 is the transparent colour
    EXPECT_EQ(key, -2);
    EXPECT_EQ(depth, 6);
    sys_free(argb);
    iffanim_close(a);
}

TEST(IffAnimReader, CraftedFilesThatReachPastTheirBoundsAreConfined)
{
    const std::vector<uint8_t> zeros(16 * 4, 0);
    // A CMAP of 257 entries refuses the file (the palette has 256).
    EXPECT_EQ(read_all_frames(iff_anim_file(16, 4, 1, zeros, {{5, 0, 0, offsets_then({64}, {0, 0})}},
                                            std::vector<uint8_t>(257 * 3, 9)))
                  .count,
              -1);
    // More frames than the delay table holds (DPAN says 5000) refuse the file.
    EXPECT_EQ(read_all_frames(iff_anim_file(16, 4, 1, zeros, {{5, 0, 0, offsets_then({64}, {0, 0})}}, {}, 0, 0, 0,
                                            5000))
                  .count,
              -1);
    // Deltas reaching out of the plane or the DLTA fail their frame only.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
        {"op5 skip past the plane then a literal", offsets_then({64}, {2, 0x7F, 0x81, 0xFF})},
        {"op5 repeat longer than the plane", offsets_then({64}, {1, 0, 200, 0xAA})},
        {"offset beyond the DLTA", offsets_then({5000}, {})},
        {"op5 data ending early", offsets_then({64}, {3, 0x85, 1})},
    };
    for (const auto& [name, dlta] : bad) {
        int32_t failed = 0;
        const Frames f = read_all_frames(iff_anim_file(16, 4, 1, zeros, {{5, 0, 0, dlta}, {5, 0, 0, dlta}}), &failed);
        EXPECT_EQ(f.count, 3) << name;
        EXPECT_EQ(failed, 1) << name;
    }
    const std::vector<std::pair<int, std::vector<uint8_t>>> runs = {
        {100, offsets_then({64}, {0, 0, 0, 1, 0, 0, 0, 3, 0, 0xFF, 0xFF, 0xF0, 1, 2, 3, 4})},
        {101, offsets_then({64}, {0, 1, 0x7F, 0xFF, 0, 0, 0, 0, 1, 2})},
        {8, offsets_then({64}, {0, 2, 0x7F, 0xF0, 0x80, 1, 1, 2})},
        {7, offsets_then({64, 0, 0, 0, 0, 0, 0, 0, 70}, {1, 0, 250, 0, 0, 0, 1, 2})},
    };
    for (const auto& [op, dlta] : runs) {
        int32_t failed = 0;
        const Frames f =
            read_all_frames(iff_anim_file(16, 4, 1, zeros, {{op, 0, 0, dlta}, {op, 0, 0, dlta}}, {}, 0, 0, 0, 3), &failed);
        EXPECT_EQ(f.count, 3) << "op " << op;
        EXPECT_EQ(failed, 1) << "op " << op;
    }
    // An unknown operation refuses the file; one frame alone cannot be read.
    EXPECT_EQ(read_all_frames(iff_anim_file(16, 4, 1, zeros, {{3, 0, 0, offsets_then({}, {})}})).count, -1);
    EXPECT_EQ(read_all_frames(iff_anim_file(16, 4, 1, zeros, {})).count, -1);
}

TEST(IffAnimReader, InterlacedFieldsAreFilledInOrTakenFromThePreviousFrame)
{
    // Operation 101 with bit 0x40 addresses one field: the run at row 1 steps two rows, so
    // rows 1 and 3 change and the first changed row is odd.
    const std::vector<uint8_t> zeros(16 * 4, 0);
    const auto dlta = offsets_then({64}, {0, 1, 0, 2, 0, 0, 0, 2, 0xFF, 0xFF});
    const auto file = iff_anim_file(16, 4, 1, zeros, {{101, 0, 0x40, dlta}, {101, 0, 0x40, dlta}}, {}, 0, 0, 0, 3);
    auto rows_of_frame1 = [&](int deinterlace) {
        IffAnim* a = iffanim_open(memory_stream(file), deinterlace, 1, 0, nullptr, nullptr, nullptr);
        EXPECT_NE(a, nullptr);
        if (!a) return std::vector<int>{};
        EXPECT_EQ(a->interlace_mode, 1);
        sys_free(iffanim_get_frame(a, 0, nullptr, nullptr, nullptr));
        uint8_t* px = iffanim_get_frame(a, 1, nullptr, nullptr, nullptr);
        std::vector<int> rows;
        for (int y = 0; px && y < 4; ++y) rows.push_back(px[y * 16] + px[y * 16 + 15]);
        sys_free(px);
        iffanim_close(a);
        return rows;
    };
    // Deinterlaced: the other field's rows repeat the fresh ones below them.
    EXPECT_EQ(rows_of_frame1(1), (std::vector<int>{2, 2, 2, 2}));
    // Not deinterlaced: they keep the previous frame's pixels.
    EXPECT_EQ(rows_of_frame1(0), (std::vector<int>{0, 2, 0, 2}));
}

TEST(IffAnimWriter, TransparentPenReadsBackAsKeyOrAlpha)
{
    ScratchDir dir;
    const std::string path = dir.file("key.anim");
    std::vector<uint32_t> palette(256, 0);
    palette[1] = 0xFF0000;
    palette[3] = 0x00FF00;
    IffAnim* wr = nullptr;
    ASSERT_EQ(iffanim_write_open(path.c_str(), nullptr, nullptr, 8, 2, &wr), 0);
    std::vector<uint8_t> a = {1, 3, 3, 1, 1, 1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1}, b = a;
    b[0] = 3;
    ASSERT_EQ(iffanim_write_frame_indices(wr, a.data(), 8, 20, palette.data(), 2, 3), 0);
    ASSERT_EQ(iffanim_write_frame_indices(wr, b.data(), 8, 20, palette.data(), 2, 3), 0);
    ASSERT_EQ(iffanim_write_close(wr), 0);
    const auto bytes = read_file(path);
    for (int palette_mode : {1, 0}) {
        IffAnim* r = iffanim_open(memory_stream(bytes), 0, palette_mode, 1, nullptr, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        int32_t key = 0;
        uint8_t* px = iffanim_get_frame(r, 1, nullptr, nullptr, &key);
        ASSERT_NE(px, nullptr);
        if (palette_mode) {
            EXPECT_EQ(key, 3);
            EXPECT_EQ(std::vector<uint8_t>(px, px + 16), b);
        } else {
            EXPECT_EQ(key, -2);
            const auto* argb = reinterpret_cast<const uint32_t*>(px);
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(argb[i], b[size_t(i)] == 3 ? 0x0000FF00u : 0xFFFF0000u) << i;
        }
        sys_free(px);
        iffanim_close(r);
    }
}
