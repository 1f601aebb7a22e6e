// The functions the graphics library lends to other parts: the RGB mix, polygon
// clipping against one edge, the degree tables and elliptic point lists, the plane-copy
// packer, the icon image writer and the run-time setting hooks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "display/graphics_cmds.h"
#include "files/vfs_stream.h"
#include "graphics/blit_core.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_prims.h"

// Found by argument lookup next to the point type.
inline bool operator==(const GfxPoint& a, const GfxPoint& b) { return a.x == b.x && a.y == b.y; }
inline void PrintTo(const GfxPoint& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }

namespace {

TEST(GfxMix, ChannelsRoundTowardMinusInfinity) {
    struct Case {
        uint32_t a, b;
        int32_t ratio;
        uint32_t want;
    } cases[] = {
        {0x000000, 0xFFFFFF, 255, 0xFEFEFE},
        {0xFFFFFF, 0x000000, 128, 0x7F7F7F},   // -127.5 per channel floors to -128
        {0xFF102030, 0x80FFFFFF, 0, 0x102030},  // ratio 0: colour 1 without alpha
        {0x00FF00, 0xFF0000, 64, 0x3FBF00},
        {0x123456, 0x123456, 200, 0x123456},
    };
    for (const Case& c : cases) EXPECT_EQ(gfx_mix_rgb(c.a, c.b, c.ratio), c.want) << std::hex << c.a << " " << c.b;
}

TEST(PolygonClip, OneEdgeAtATime) {
    struct Case {
        int32_t a, kind;
        std::vector<GfxPoint> want;
    } cases[] = {
        {5, CLIPEDGE_LEFT, {{5, 0}, {10, 0}, {10, 10}, {5, 10}}},
        {5, CLIPEDGE_RIGHT, {{0, 0}, {5, 0}, {5, 10}, {0, 10}}},
        {4, CLIPEDGE_TOP, {{10, 4}, {10, 10}, {0, 10}, {0, 4}}},
        {4, CLIPEDGE_BOTTOM, {{0, 0}, {10, 0}, {10, 4}, {0, 4}}},
        {-1, CLIPEDGE_LEFT, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}},  // all inside
        {20, CLIPEDGE_LEFT, {}},                                     // all outside
    };
    for (const Case& c : cases) {
        GfxPoint in[5] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
        GfxPoint out[8];
        const int32_t n = polygon_clip_edge(4, in, out, c.a, c.kind);
        EXPECT_EQ(std::vector<GfxPoint>(out, out + n), c.want) << c.kind << " " << c.a;
    }
    // A slanted edge: the triangle (0,0) (10,10) (0,10) cut at x >= 4.
    GfxPoint in[4] = {{0, 0}, {10, 10}, {0, 10}};
    GfxPoint out[6];
    ASSERT_EQ(polygon_clip_edge(3, in, out, 4, CLIPEDGE_LEFT), 3);
    EXPECT_EQ(std::vector<GfxPoint>(out, out + 3), (std::vector<GfxPoint>{{4, 4}, {10, 10}, {4, 10}}));
}

TEST(Degrees, TablesDropTheFractionTowardZero) {
    EXPECT_EQ(gfx_sin_deg(30), 512);
    EXPECT_EQ(gfx_cos_deg(1), 1023);
    EXPECT_EQ(gfx_cos_deg(90), 0);
    EXPECT_EQ(gfx_cos_deg(120), -512);
    EXPECT_EQ(gfx_sin_deg(270), -1024);
    EXPECT_EQ(gfx_cos_deg(60), 512);
    EXPECT_EQ(gfx_sin_deg(45), 724);   // 724.077
    EXPECT_EQ(gfx_sin_deg(225), -724);  // toward zero, not down
    EXPECT_EQ(gfx_cos_deg(360 + 120), -512);
    EXPECT_EQ(gfx_cos_deg(-240), -512);
}

TEST(Ellipse, WholeEllipsesAndPieSlices) {
    std::vector<GfxPoint> p(400);
    ASSERT_EQ(gfx_ellipse_points(p.data(), 10, 5, 0, 360), 361);
    EXPECT_EQ(p[0], (GfxPoint{20, 5}));  // 10 + 21 * 1024 / 2048
    EXPECT_EQ(p[360], p[0]);
    EXPECT_EQ(p[90], (GfxPoint{10, 10}));  // 5 + 11 * 1024 / 2048
    EXPECT_EQ(p[180], (GfxPoint{0, 5}));   // 10 - 10 (21 * -1024 / 2048 = -10.5 toward zero)
    ASSERT_EQ(gfx_ellipse_points(p.data(), 10, 5, 0, 90), 93);
    EXPECT_EQ(p[91], (GfxPoint{10, 5}));  // the centre
    EXPECT_EQ(p[92], p[0]);
    // A slice starting elsewhere begins at its start angle.
    ASSERT_EQ(gfx_ellipse_points(p.data(), 10, 10, 90, 180), 93);
    EXPECT_EQ(p[0], (GfxPoint{10, 20}));
    EXPECT_EQ(p[90], (GfxPoint{0, 10}));
}

TEST(PlaneCopy, PacksEveryArgument) {
    // Mode 0 copies; the rectangle lands at the destination offset and nothing else moves.
    uint8_t source[4 * 3], dest[5 * 4];
    for (int i = 0; i < 12; ++i) source[i] = uint8_t(i + 1);
    std::memset(dest, 0xEE, sizeof dest);
    gfx_plane_copy(source, 1, 4, dest, 2, 5, 2, 2, 0, 0, 1, 1, nullptr, 0);
    const uint8_t want[5 * 4] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 6, 7, 0xEE,
                                 0xEE, 0xEE, 10, 11, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(std::memcmp(dest, want, sizeof dest), 0);
    // The third plane and its stride ride in the last two arguments; the param in its own.
    const uint8_t third[3 * 2] = {21, 22, 0, 23, 24, 0};
    gfx_plane_copy(source, 0, 4, dest, 0, 5, 2, 2, PLANECOPY_THIRD, 0, 0, 2, third, 3);
    EXPECT_EQ(dest[10], 21);
    EXPECT_EQ(dest[11], 22);
    EXPECT_EQ(dest[15], 23);
    EXPECT_EQ(dest[16], 24);
    gfx_plane_copy(source, 0, 4, dest, 0, 5, 1, 1, PLANECOPY_SKIP_KEY_HIGH, 0x4200, 0, 3, nullptr, 0);
    EXPECT_EQ(dest[15], 0x42);
}

// Colour rows bottom-up as B, G, R, A, then the AND mask bottom-up in whole words with a
// pixel's bit cleared when it has any alpha.
TEST(IconImage, ColourRowsThenMaskBottomUp) {
    const uint32_t px[2 * 3] = {0xFF112233, 0x00445566, 0x80778899, 0xFFAABBCC, 0x00000000, 0x01010101};
    // Stride 3: the third word of each row is not part of the image.
    const uint32_t strided[3 * 3] = {px[0], px[1], 0xDEAD, px[2], px[3], 0xDEAD, px[4], px[5], 0xDEAD};
    ASSERT_EQ(icon_mask_row_bytes(2), 4);
    ASSERT_EQ(icon_mask_row_bytes(33), 8);
    std::vector<uint8_t> mem(40 + 2 * 3 * 4 + 3 * 4, 0x5A);
    ASSERT_EQ(icon_dib_from_argb(strided, 2, 3, 3, mem.data(), nullptr), 0);
    const std::vector<uint8_t> colour = {0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0x01,   // row 2
                                         0x99, 0x88, 0x77, 0x80, 0xCC, 0xBB, 0xAA, 0xFF,   // row 1
                                         0x33, 0x22, 0x11, 0xFF, 0x66, 0x55, 0x44, 0x00};  // row 0
    EXPECT_EQ(std::vector<uint8_t>(mem.begin() + 40, mem.begin() + 64), colour);
    const std::vector<uint8_t> mask = {0xBF, 0xFF, 0xFF, 0xFF,   // row 2: x 0 clear alpha -> set, x 1 opaque
                                       0x3F, 0xFF, 0xFF, 0xFF,   // row 1: both opaque
                                       0x7F, 0xFF, 0xFF, 0xFF};  // row 0: x 1 has alpha 0
    EXPECT_EQ(std::vector<uint8_t>(mem.begin() + 64, mem.end()), mask);
    EXPECT_EQ(mem[39], 0x5A);  // the caller's header room is left alone

    // The same bytes through a stream.
    const std::string path = testing::TempDir() + "/icon_dib.bin";
    VfsStream* s = vfs_open(path.c_str(), VFS_WRITE);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(icon_dib_from_argb(strided, 2, 3, 3, nullptr, s), 0);
    vfs_close(s);
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> written(64);
    written.resize(std::fread(written.data(), 1, written.size(), f));
    std::fclose(f);
    std::remove(path.c_str());
    EXPECT_EQ(written, std::vector<uint8_t>(mem.begin() + 40, mem.end()));
}

TEST(IconImage, OnePixel) {
    const uint32_t px = 0x80010203;
    std::vector<uint8_t> mem(48, 0);
    ASSERT_EQ(icon_dib_from_argb(&px, 1, 1, 1, mem.data(), nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(mem.begin() + 40, mem.end()),
              (std::vector<uint8_t>{0x03, 0x02, 0x01, 0x80, 0x7F, 0xFF, 0xFF, 0xFF}));
}

TEST(SettingHooks, MaskModeAndAlphaIntensity) {
    const int32_t mask_mode = g_blit_settings.mask_mode, intensity = g_plane_prim_settings.alpha_intensity;
    EXPECT_EQ(graphics_attr_set_hook(nullptr, GFX_SETTING_MASK_MODE, 3), 1);
    EXPECT_EQ(graphics_attr_set_hook(nullptr, GFX_SETTING_ALPHA_INTENSITY, 77), 1);
    EXPECT_EQ(graphics_attr_set_hook(nullptr, 5, 9), 0);
    int32_t v = 0;
    EXPECT_EQ(graphics_attr_get_hook(nullptr, GFX_SETTING_MASK_MODE, &v), 1);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(graphics_attr_get_hook(nullptr, GFX_SETTING_ALPHA_INTENSITY, &v), 1);
    EXPECT_EQ(v, 77);
    v = -5;
    EXPECT_EQ(graphics_attr_get_hook(nullptr, 1, &v), 0);
    EXPECT_EQ(v, -5);
    g_blit_settings.mask_mode = mask_mode;
    g_plane_prim_settings.alpha_intensity = intensity;
}

}  // namespace
