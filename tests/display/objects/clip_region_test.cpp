// Clip regions through the program's own libraries: scripts compiled by the real
// compiler run against every registered library. The drawing lands in the back buffer
// of a display opened under SDL's dummy driver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "graphics/bitmap.h"
#include "tests/display/started_program.h"
#include "vm/vm_api.h"

namespace {

// Adds an open 64 x 48 display to the started VM. Scripts hand their results to the assertions
// through VM globals, and drawing is read back straight from the display's background bitmap.
class ClipRegions : public StartedProgram {
protected:
    void SetUp() override {
        StartedProgram::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the script could run on a null VM.
        if (HasFatalFailure()) return;
        // Script errors must not end the run, since the tests read them with GetLastError. The
        // black background makes an untouched pixel read 0.
        ASSERT_EQ(run("ExitOnError(False)\nCreateDisplay(2, {Width = 64, Height = 48, Color = $000000})\n"
                      "OpenDisplay(2)\nSelectDisplay(2)\n"),
                  "");
    }
    double global(const char* name) {
        vm_push_string(vm, name);
        // The lookup replaces the pushed name with the value, so a single pop restores the stack.
        vm_raw_get(vm, VM_GLOBALS_INDEX);
        double v = vm_to_number(vm, -1);
        vm_pop(vm, 1);
        return v;
    }
    std::string global_text(const char* name) {
        vm_push_string(vm, name);
        vm_raw_get(vm, VM_GLOBALS_INDEX);
        const char* s = vm_to_string(vm, -1);
        // Copied before the pop removes the value that the pointer was taken from.
        std::string v = s ? s : "";
        vm_pop(vm, 1);
        return v;
    }
    // The 64 x 48 back buffer of display 2 as RGB (top bytes cleared).
    uint32_t pixel(int32_t x, int32_t y) {
        Display* d = nullptr;
        EXPECT_EQ(display_find(ObjectId{2, nullptr}, &d), 0);
        BitmapLock lock{};
        EXPECT_NE(bitmap_lock(d->background, 0, &lock), 0);
        // No test expects the colour 0xDEAD, so a failed lock can't pass for a drawn or untouched
        // pixel.
        if (!lock.handle) return 0xDEAD;
        uint32_t v = 0;
        // row_length counts pixels, not bytes, so the factor 4 applies to the whole sum: with a
        // row_length of 64, pixel (18, 8) lies at byte (8 * 64 + 18) * 4 = 2120.
        std::memcpy(&v, lock.pixels + (int64_t(y) * lock.row_length + x) * 4, 4);
        bitmap_unlock(&lock);
        return v & 0xFFFFFF;
    }
};

// A part left of or above the output is cut off and the size shrinks with it: x = -10 with width
// 50 becomes x = 0 with width 40. If nothing remains, as for x = -50 with width 50, creation fails
// with 1055, while a given width of 0 fails with 1218.
TEST_F(ClipRegions, BoxesAreClippedToTheOutputOrRefused) {
    struct Case {
        const char* script;
        double error;
        int32_t x, y, width, height;
    } cases[] = {
        {"CreateClipRegion(1, 14, -10, 5, 50, 20)", 0, 0, 5, 40, 20},
        {"CreateClipRegion(1, 14, 3, -7, 10, 10)", 0, 3, 0, 10, 3},
        {"CreateClipRegion(1, 14, -50, 0, 50, 10)", 1055, 0, 0, 0, 0},
        {"CreateClipRegion(1, 14, 0, -10, 5, 10)", 1055, 0, 0, 0, 0},
        {"CreateClipRegion(1, 14, 0, 0, 0, 10)", 1218, 0, 0, 0, 0},
        // Special coordinates resolve against the output.
        {"CreateClipRegion(1, 14, -100000, -60000, 10, 8)", 0, 27, 40, 10, 8},
    };
    // In the last case -100000 centres, (64 - 10) / 2 = 27, and -60000 aligns to the bottom edge,
    // 48 - 8 = 40.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The cases share identifier 1, so a region left by the previous case would be found where
        // a refused one must not exist.
        clip_regions_free_all(vm);
        ASSERT_EQ(run(std::string("ExitOnError(False)\n") + c.script + "\nerr = GetLastError()\n"), "");
        EXPECT_EQ(global("err"), c.error);
        ClipRegion* r = nullptr;
        const int found = gfx_find_clip_region(vm, ObjectId{1, nullptr}, &r, 0);
        if (c.error) {
            EXPECT_NE(found, 0);
            continue;
        }
        ASSERT_EQ(found, 0);
        EXPECT_EQ(r->x, c.x);
        EXPECT_EQ(r->y, c.y);
        EXPECT_EQ(r->width, c.width);
        EXPECT_EQ(r->height, c.height);
    }
}

// Creation accepts a box that runs past the right edge; the fit is checked on activation. Region 1
// would end at 10 + 60 = 70 on an output 64 wide, hence 1225 and not the 1215 of an unknown
// identifier.
TEST_F(ClipRegions, ActivationChecksTheOutputAndTheIdentifier) {
    ASSERT_EQ(run("ExitOnError(False)\n"
                  "CreateClipRegion(1, 14, 10, 0, 60, 10)\nSetClipRegion(1)\nwide = GetLastError()\n"
                  "wide_text = GetErrorName(wide)\n"
                  "SetClipRegion(9)\nmissing = GetLastError()\nmissing_text = GetErrorName(missing)\n"
                  "CreateClipRegion(2, 14, 10, 5, 20, 10)\nSetClipRegion(2)\nok = GetLastError()\n"),
              "");
    EXPECT_EQ(global("wide"), 1225);
    EXPECT_EQ(global_text("wide_text"), "Clip region does not fit into the output device's dimensions!");
    EXPECT_EQ(global("missing"), 1215);
    EXPECT_EQ(global_text("missing_text"), "Could not find clip region 9!");
    EXPECT_EQ(global("ok"), 0);
    Display* d = display_current();
    ASSERT_NE(d, nullptr);
    ASSERT_NE(clip_region_active(), nullptr);
    // The margins follow the active region and are inclusive: 10 + 20 - 1 = 29. Deactivating must
    // reset them to the full width, 0 to 63.
    EXPECT_EQ(d->left_margin, 10);
    EXPECT_EQ(d->right_margin, 29);
    ASSERT_EQ(run("SetClipRegion(0)\n"), "");
    EXPECT_EQ(clip_region_active(), nullptr);
    EXPECT_EQ(d->left_margin, 0);
    EXPECT_EQ(d->right_margin, 63);
}

// Every pixel of the back buffer is either inside the region (drawn) or untouched.
TEST_F(ClipRegions, BlitsUnderAnActiveRegionChangeNothingOutsideIt) {
    ASSERT_EQ(run("CreateBrush(1, 64, 48, $FF0000)\nCreateClipRegion(1, 14, 10, 5, 20, 10)\nSetClipRegion(1)\n"
                  "DisplayBrush(1, 0, 0)\n"),
              "");
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const bool inside = x >= 10 && x < 30 && y >= 5 && y < 15;
            ASSERT_EQ(pixel(x, y), inside ? 0xFF0000u : 0u) << x << "," << y;
        }
    // Centred within the region, not the output; freeing the active region ends clipping.
    ASSERT_EQ(run("CreateBrush(2, 4, 4, $00FF00)\nDisplayBrush(2, -100000, -100000)\nFreeClipRegion(1)\n"
                  "DisplayBrush(2, 60, 44)\n"),
              "");
    // Centring gives x = 10 + (20 - 4) / 2 = 18 and y = 5 + (10 - 4) / 2 = 8, so green covers 18
    // to 21 by 8 to 11 and (22, 12) stays red. Centred in the output, the brush would start at
    // (30, 22), outside the region.
    EXPECT_EQ(pixel(18, 8), 0x00FF00u);
    EXPECT_EQ(pixel(21, 11), 0x00FF00u);
    EXPECT_EQ(pixel(22, 12), 0xFF0000u);
    EXPECT_EQ(clip_region_active(), nullptr);
    EXPECT_EQ(pixel(63, 47), 0x00FF00u);
}

TEST_F(ClipRegions, ShapedRegionsDrawOnlyWhereTheBrushMaskIsSet) {
    // A 4 x 1 mask brush with the middle two pixels visible, placed partly off the left.
    ASSERT_EQ(run("ExitOnError(False)\n"
                  "CreateBrush(5, 4, 4, $FFFFFF)\nCreateClipRegion(3, 28, 5, 0, 0)\nnomask = GetLastError()\n"
                  "RGBArrayToBrush(6, {0, $FF000000, $FF000000, 0}, 4, 1, #MASK)\n"
                  "CreateClipRegion(3, 28, 6, -1, 2)\nSetClipRegion(3)\n"
                  "CreateBrush(1, 64, 48, $0000FF)\nDisplayBrush(1, 0, 0)\n"),
              "");
    // Type 28 takes its shape from the brush's mask, so brush 5, created without one, is refused.
    EXPECT_EQ(global("nomask"), 1172);
    ClipRegion* r = clip_region_active();
    ASSERT_NE(r, nullptr);
    // At x = -1 the first mask column falls off, leaving width 4 - 1 = 3. The set columns 1 and 2
    // land on x = 0 and 1; the clear column 3 lands on x = 2, inside the box but not drawn.
    EXPECT_EQ(r->x, 0);
    EXPECT_EQ(r->width, 3);
    EXPECT_EQ(pixel(0, 2), 0x0000FFu);
    EXPECT_EQ(pixel(1, 2), 0x0000FFu);
    EXPECT_EQ(pixel(2, 2), 0u);
    EXPECT_EQ(pixel(0, 1), 0u);
    EXPECT_EQ(pixel(0, 3), 0u);
}

}  // namespace

namespace {

bool mask_bit(Bitmap* mask, int32_t x, int32_t y) {
    uint8_t* p = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(mask, &p, &bpr, 0);
    if (!lock) return false;
    // One bit per pixel, the leftmost in the top bit: x = 10 is byte 1, bit 0x80 >> 2 = 0x20.
    const bool set = p[int64_t(y) * bpr + (x >> 3)] & (0x80 >> (x & 7));
    bitmap_unlock_pixels(lock);
    return set;
}

// Transformed copies for layers: a pure scale multiplies the rectangle; a quarter turn
// about the centre gives the turned bounding box with a mask filled by the turned corners.
TEST_F(ClipRegions, TransformedCopiesFollowTheMatrix) {
    ASSERT_EQ(run("CreateClipRegion(1, 14, 10, 20, 10, 20)\n"), "");
    ClipRegion* r = nullptr;
    ASSERT_EQ(gfx_find_clip_region(vm, ObjectId{1, nullptr}, &r, 0), 0);
    const Matrix2x2 identity{1, 0, 0, 1};

    // The position scales with the size, 10 * 2 = 20 and 20 * 3 = 60, and the result is still a
    // plain box, so it carries no mask.
    ClipRegion* scaled = clip_region_transform(r, 0, 0, Matrix2x2{2, 0, 0, 3}, identity, 0, 0);
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->x, 20);
    EXPECT_EQ(scaled->y, 60);
    EXPECT_EQ(scaled->width, 20);
    EXPECT_EQ(scaled->height, 60);
    EXPECT_EQ(scaled->mask, nullptr);
    EXPECT_EQ(scaled->transformed, 1);

    ClipRegion* turned = clip_region_transform(r, 0.5, 0.5, Matrix2x2{0, 1, -1, 0}, identity, 0, 0);
    ASSERT_NE(turned, nullptr);
    // The size a turned image of the layer takes (its far edges included).
    EXPECT_EQ(turned->width, 21);
    EXPECT_EQ(turned->height, 11);
    // The 10 x 20 box turns about its centre (15, 30) into 20 x 10, which starts at (15 - 10, 30 -
    // 5) = (5, 25).
    EXPECT_EQ(turned->x, 5);
    EXPECT_EQ(turned->y, 25);
    ASSERT_NE(turned->mask, nullptr);
    EXPECT_TRUE(mask_bit(turned->mask, 10, 5));
    EXPECT_TRUE(mask_bit(turned->mask, 1, 1));
    for (ClipRegion* c : {scaled, turned}) {
        // The test owns both copies. What a region holds is freed before the struct, because
        // clip_region_free_data still needs the struct.
        clip_region_free_data(vm, c);
        sys_free(c);
    }
}

}  // namespace
