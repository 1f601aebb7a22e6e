/*
 * Checks how an option table on the VM stack becomes a transform and draw attributes, and how
 * large an image comes out under a matrix. The fixtures start the program, reset the shared
 * draw-tag defaults and open a small layered display; a check then clears the stack, pushes
 * arguments, calls the parser and compares an error code or the filled structures. The defaults
 * outlive a single parse, so values stored by one test would reach the next without the resets
 * around it. The size checks at the end call the matrix routine directly, first without a fixture
 * and then under a display that scales its layers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "display/display.h"
#include "display/draw_options.h"
#include "runtime/errors.h"
#include "vm/vm_api.h"
#include "vm/vm_error.h"
#include "tests/display/drawopts/options_table.h"
#include "tests/display/started_program.h"

namespace {

using namespace options_table;

// What one parse left behind. A code of 0 means success; the checks look at t and a only in that
// case.
struct Parsed {
    int code = 0;
    TransformSpec t{};
    DrawAttrs a{};
};

// The program's own start-up and libraries with the draw-tag defaults reset around each
// test; the script text of each test makes the displays it needs.
class Started : public StartedProgram {
protected:
    void SetUp() override {
        StartedProgram::SetUp();
        errors_reset();
        draw_tags_defaults_init();
    }
    // The defaults are reset again here because draw_tags_set_default changes state that is not
    // part of the fixture, so it would otherwise carry over into later tests.
    void TearDown() override {
        StartedProgram::TearDown();
        draw_tags_defaults_init();
    }
};

// The current display shows a background picture with three layers, the second named
// "mid".
class DrawOptions : public Started {
protected:
    void SetUp() override {
        Started::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // test the script below would run on a program that did not start.
        if (HasFatalFailure()) return;
        // An empty text from run means the script succeeded. The three brushes become layers 1 to
        // 3 in the order they are displayed, which is why "mid" resolves to insert position 2 and
        // why 4 is the position after the last layer.
        ASSERT_EQ(run("CreateDisplay(2, {Width = 100, Height = 50})\nOpenDisplay(2)\nSelectDisplay(2)\n"
                      "EnableLayers()\nCreateBrush(1, 4, 4, $FF0000)\nDisplayBrush(1, 0, 0)\n"
                      "DisplayBrush(1, 10, 0, {Name = \"mid\"})\nDisplayBrush(1, 20, 0)\n"),
                  "");
    }
    // Parses the options as argument 2 of a command over a 100 x 50 source; a raised
    // error comes back as the code too.
    Parsed parse(const std::vector<Field>& options, uint32_t flags = DRAWTAGS_RESET, int32_t req_w = 0,
                 int32_t req_h = 0) {
        Parsed p;
        // The stack is emptied first so that the filler number lands at index 1 and the options at
        // index 2, the index given to the parser. The options must also be the last argument, or
        // they are not read.
        vm_set_top(vm, 0);
        vm_push_number(vm, 1);
        push(vm, Value(options));
        try {
            p.code = parse_standard_draw_tags(vm, 2, 100, 50, req_w, req_h, 0, &p.t, &p.a, flags);
        } catch (const VMError& e) {
            // The parser may report an error by returning it or by raising it. Folding both into
            // one code lets the case table name the expected error without saying which way it
            // arrives.
            p.code = e.code;
        }
        return p;
    }
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

// Compares with a tolerance of 1e-9, because sines and cosines of quarter turns need not come out
// as exact zeros and ones.
bool matrix_eq(const Matrix2x2& m, double sx, double rx, double ry, double sy) {
    auto near = [](double a, double b) { return std::fabs(a - b) < 1e-9; };
    return near(m.sx, sx) && near(m.rx, rx) && near(m.ry, ry) && near(m.sy, sy);
}

TEST_F(DrawOptions, ParseSteps) {
    using Check = std::function<bool(const Parsed&)>;
    // Fills the check column of rows that expect an error. The loop runs a check only when both
    // codes are 0, so this one is not called for them.
    const Check none = [](const Parsed&) { return true; };
    struct Case {
        const char* what;
        std::vector<Field> options;
        int code;
        Check check;
    };
    // Several expected values are small sums. Rotate 450 is 450 - 360 = 90, width 50 over the
    // 100-wide source is a scale of 0.5, and 50% of 255 is 127.5, cut to 127. Errors in one row do
    // not stop the others.
    const Case cases[] = {
        // Geometry.
        {"rotate 450 is 90", {{"rotate", 450}}, 0,
         [](const Parsed& p) { return p.t.rotate == 90 && matrix_eq(p.t.matrix, 0, -1, 1, 0); }},
        {"rotate -90 stays -90, same matrix as 270", {{"rotate", -90}}, 0,
         [](const Parsed& p) { return p.t.rotate == -90 && matrix_eq(p.t.matrix, 0, 1, -1, 0); }},
        {"rotate 270", {{"rotate", 270}}, 0, [](const Parsed& p) { return matrix_eq(p.t.matrix, 0, 1, -1, 0); }},
        {"rotation with scale marks scaled and rotated", {{"rotate", 30}, {"scalex", 2}}, 0,
         [](const Parsed& p) { return p.t.scaled_and_rotated == 1; }},
        {"a quarter turn as a matrix has sx 0", {{"transform", lst({0, -1, 1, 0})}}, ERR_WRONGUSAGE, none},
        {"a given matrix", {{"transform", lst({2, 0, 0, 3})}}, 0,
         [](const Parsed& p) { return p.t.matrix_given == 1 && matrix_eq(p.t.matrix, 2, 0, 0, 3); }},
        {"a matrix element missing", {{"transform", lst({2, 0, 0})}}, ERR_MISSINGPARAMTR, none},
        {"scalex 2 keeps width 50 unread", {{"scalex", 2}, {"width", 50}}, 0,
         [](const Parsed& p) { return p.t.width == 0 && matrix_eq(p.t.matrix, 2, 0, 0, 1); }},
        {"width 50 halves the 100 source", {{"width", 50}}, 0,
         [](const Parsed& p) { return p.t.scalex == 0.5 && matrix_eq(p.t.matrix, 0.5, 0, 0, 1); }},
        {"the source size is no transform", {{"width", 100}, {"height", 50}}, 0,
         [](const Parsed& p) { return matrix_eq(p.t.matrix, 1, 0, 0, 1); }},
        {"scaley 0", {{"scaley", 0}}, ERR_WRONGUSAGE, none},
        {"anchorx above 1", {{"anchorx", 1.5}}, ERR_WRONGUSAGE, none},
        {"anchory 1 is allowed", {{"anchory", 1}}, 0, [](const Parsed& p) { return p.t.anchory == 1; }},
        {"a text for scalex", {{"scalex", "big"}}, ERR_NUMTABLEARG, none},
        // Transparency and tint.
        {"transparency 50% is 127", {{"transparency", "50%"}}, 0,
         [](const Parsed& p) { return p.a.transparency == 127 && p.a.has_effects == 1; }},
        {"transparency 300 clamps to 255", {{"transparency", 300}}, 0,
         [](const Parsed& p) { return p.a.transparency == 255; }},
        {"transparency -5 clamps to 0", {{"transparency", -5}}, 0,
         [](const Parsed& p) { return p.a.transparency == 0 && p.a.has_effects == 0; }},
        {"transparency 150% is malformed", {{"transparency", "150%"}}, ERR_PERCENTFORMATSTR, none},
        {"tint 0 leaves the tint filter off", {{"tint", 0}, {"tintcolor", 0xFF0000}}, 0,
         [](const Parsed& p) {
             // The colour sits in ints[0] and the amount in ints[1]. An amount of 0 still stores
             // the colour, but the slot stays disabled and does not count as an effect.
             const FilterSlot& s = p.a.filters[FILTER_TINT];
             return s.enabled == 0 && s.ints[0] == 0xFF0000 && p.a.has_effects == 0;
         }},
        {"tint 100% enables it at 255", {{"tint", "100%"}}, 0,
         [](const Parsed& p) { return p.a.filters[FILTER_TINT].enabled == 1 && p.a.filters[FILTER_TINT].ints[1] == 255; }},
        // Insert position.
        {"insertpos 99 over three layers is 4", {{"insertpos", 99}}, 0,
         [](const Parsed& p) { return p.a.insertpos == 4; }},
        {"insertpos 2 stays", {{"insertpos", 2}}, 0, [](const Parsed& p) { return p.a.insertpos == 2; }},
        {"insertpos -1", {{"insertpos", -1}}, ERR_INVINSERT, none},
        {"insertpos by layer name", {{"insertpos", "mid"}}, 0, [](const Parsed& p) { return p.a.insertpos == 2; }},
        {"insertpos of an unknown name", {{"insertpos", "nosuch"}}, ERR_FINDLAYER, none},
        {"insertpos of a table", {{"insertpos", lst({1})}}, ERR_WRONGUSAGE, none},
        // Shadow and border.
        {"shadowradius 0.5 without shadow", {{"shadowradius", 0.5}}, 0,
         [](const Parsed& p) { return p.a.shadow.radius == 5.0 && p.a.shadow.on == 0; }},
        {"shadowradius 0.5 with shadow", {{"shadow", 1}, {"shadowradius", 0.5}}, ERR_WRONGUSAGE, none},
        {"shadow with defaults", {{"shadow", 1}}, 0,
         [](const Parsed& p) {
             // These are the values used when only the shadow switch is given. A shadow alone is
             // enough to set has_effects.
             return p.a.shadow.color == 0x80000000u && p.a.shadow.size == 4 && p.a.shadow.direction == 3 &&
                    p.a.has_effects == 1;
         }},
        {"border size 0", {{"border", 1}, {"bordersize", 0}}, ERR_WRONGUSAGE, none},
        {"edge names are not display options", {{"border", 1}, {"edgesize", 0}}, 0,
         [](const Parsed& p) { return p.a.border.size == 2; }},
        // Filters.
        {"a filter takes its defaults", {{"filters", lst({tab({{"name", "blur"}})})}}, 0,
         [](const Parsed& p) {
             // No args list is given, so the first real argument falls back to 5.0.
             return p.a.filters[FILTER_BLUR].enabled == 1 && p.a.filters[FILTER_BLUR].reals[0] == 5.0f &&
                    p.a.has_effects == 1;
         }},
        {"filter arguments in order, percent of 255",
         {{"filters", lst({tab({{"name", "Tint"}, {"args", lst({0x00FF00, "50%"})}})})}}, 0,
         [](const Parsed& p) {
             // The capital in "Tint" does not stop the filter from being found. The args list is
             // positional: item 0 goes to ints[0] and item 1, "50%", to ints[1] as 127.
             const FilterSlot& s = p.a.filters[FILTER_TINT];
             return s.enabled == 1 && s.ints[0] == 0x00FF00 && s.ints[1] == 127;
         }},
        {"an unknown filter", {{"filters", lst({tab({{"name", "melt"}})})}}, ERR_UNKNOWNFILTER, none},
        {"a filter without name", {{"filters", lst({tab({{"priority", 1}})})}}, ERR_NOFILTERNAME, none},
        // Name and group.
        {"name a and group A", {{"name", "a"}, {"group", "A"}}, ERR_GROUPNAMEUSED, none},
        {"a 64-byte group", {{"group", repeat('g', 64)}}, 0,
         [](const Parsed& p) { return std::strlen(p.a.group) == 64; }},
        {"a 65-byte group", {{"group", repeat('g', 65)}}, ERR_NAMETOOLONG, none},
        {"a 255-byte name", {{"name", repeat('n', 255)}}, 0,
         [](const Parsed& p) { return std::strlen(p.a.name) == 255; }},
        {"a 256-byte name", {{"name", repeat('n', 256)}}, ERR_NAMETOOLONG, none},
        {"an empty name", {{"name", ""}}, ERR_WRONGUSAGE, none},
        {"an empty group", {{"group", ""}}, ERR_WRONGUSAGE, none},
    };
    for (const Case& c : cases) {
        const Parsed p = parse(c.options);
        EXPECT_EQ(p.code, c.code) << c.what;
        // A wrong code has already been reported above, and after an error the structures have no
        // expected content, so the field check runs only when success was both expected and
        // returned.
        if (p.code == 0 && c.code == 0) {
            EXPECT_TRUE(c.check(p)) << c.what;
        }
    }
}

TEST_F(DrawOptions, ArgumentsAndFlags) {
    // Not the last argument: nothing is read, the requested size still scales.
    vm_set_top(vm, 0);
    // The table is at index 1 with a number above it, so it is not the last argument and its
    // rotate must be ignored.
    push(vm, tab({{"rotate", 90}}));
    vm_push_number(vm, 7);
    TransformSpec t{};
    DrawAttrs a{};
    // The requested width of 200 over a source of 100 gives the horizontal scale 2; the requested
    // height of 0 asks for nothing and leaves the vertical scale at 1.
    EXPECT_EQ(parse_standard_draw_tags(vm, 1, 100, 50, 200, 0, 0, &t, &a, DRAWTAGS_RESET), 0);
    EXPECT_EQ(t.rotate, 0);
    EXPECT_TRUE(matrix_eq(t.matrix, 2, 0, 0, 1));
    // A number where the table belongs: refused only with the flag.
    vm_set_top(vm, 0);
    // Here the number is the last argument itself. Without the flag it counts as no options and
    // the parse succeeds; with it the error also names argument 1.
    vm_push_number(vm, 7);
    EXPECT_EQ(parse_standard_draw_tags(vm, 1, 100, 50, 0, 0, 0, &t, &a, DRAWTAGS_RESET), 0);
    EXPECT_EQ(parse_standard_draw_tags(vm, 1, 100, 50, 0, 0, 0, &t, &a, DRAWTAGS_RESET | DRAWTAGS_NEED_TABLE),
              ERR_TABEXPECTED);
    EXPECT_EQ(error_arg_number(), 1);
    // Flags that keep options unread.
    EXPECT_EQ(parse({{"rotate", 45}}, DRAWTAGS_RESET | DRAWTAGS_NO_ROTATE).t.rotate, 0);
    // Without the flag the same width would give a scale of 0.5, as in the parse table above.
    EXPECT_EQ(parse({{"width", 50}}, DRAWTAGS_RESET | DRAWTAGS_NO_SIZE).t.width, 0);
    // A rotation with the keep-smooth flag takes the caller's smoothing default.
    vm_set_top(vm, 0);
    vm_push_number(vm, 1);
    push(vm, tab({{"rotate", 10}}));
    // The 1 after the two requested sizes is the caller's smoothing default; the other calls pass
    // 0. The options do not mention smoothing, so the 1 can only come from there.
    EXPECT_EQ(parse_standard_draw_tags(vm, 2, 10, 10, 0, 0, 1, &t, &a, DRAWTAGS_RESET | DRAWTAGS_KEEP_SMOOTH), 0);
    EXPECT_EQ(t.smoothscale, 1);
}

TEST_F(DrawOptions, DefaultsFromOptions) {
    vm_set_top(vm, 0);
    push(vm, tab({{"transparency", 64}, {"name", "x"}, {"shadow", 1}}));
    // The rest of the test reads back what this call stored, so a failure here ends the test.
    ASSERT_EQ(draw_tags_set_default(vm, 1), 0);
    // An empty option table sets nothing, so whatever appears in the result comes from the stored
    // defaults.
    const Parsed p = parse({});
    EXPECT_EQ(p.a.transparency, 64);
    EXPECT_EQ(p.a.shadow.on, 1);
    EXPECT_STREQ(p.a.name, "");  // never a default name
    // A failing parse leaves the defaults as they were.
    vm_set_top(vm, 0);
    // The transparency of 10 is valid on its own, but the anchor of 2 is above 1 and fails the
    // whole table. Nothing may be stored from it, so the 64 set earlier must survive.
    push(vm, tab({{"transparency", 10}, {"anchorx", 2}}));
    EXPECT_EQ(draw_tags_set_default(vm, 1), ERR_WRONGUSAGE);
    EXPECT_EQ(parse({}).a.transparency, 64);
}

// Fractions of a pixel round up: 3 x 1.5 = 4.5 gives 5, 10 x 0.25 = 2.5 gives 3, and 1 x 0.1 still
// gives 1. The quarter turn swaps the sides and is expected one pixel larger on each, so 10 x 20
// becomes 21 x 11.
TEST(TransformedSize, CeilingRule) {
    struct Case {
        int32_t w, h;
        Matrix2x2 m;
        int32_t out_w, out_h;
    } cases[] = {
        {1, 1, {0.1, 0, 0, 0.1}, 1, 1},  {3, 3, {1.5, 0, 0, 1.5}, 5, 5},    {100, 10, {1.1, 0, 0, 1}, 110, 10},
        {7, 9, {1, 0, 0, 1}, 7, 9},      {10, 4, {0.25, 0, 0, 2.5}, 3, 10}, {10, 20, {0, -1, 1, 0}, 21, 11},
    };
    for (const Case& c : cases) {
        int32_t w = 0, h = 0;
        // The routine takes room for eight doubles here. Their values are not compared, and the
        // layer-scaling test passes null instead.
        double corners[8];
        transformed_size(c.m, c.w, c.h, &w, &h, corners);
        EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h << " by " << c.m.sx;
        EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h << " by " << c.m.sx;
    }
}

using LayerScaledDisplay = Started;

// Full-picture images on a display that scales its layers take the display's scaled
// size (100 x 1.1 is a little above 110); other images keep the ceiling rule.
TEST_F(LayerScaledDisplay, FullPicturesTakeTheScaledSize) {
    ASSERT_EQ(run("CreateDisplay(3, {Width = 100, Height = 100, ScaleWidth = 110, ScaleHeight = 110, "
                  "ScaleMode = #SCALEMODE_LAYER})\nOpenDisplay(3)\nSelectDisplay(3)\n"),
              "");
    const Display* d = display_current();
    ASSERT_NE(d, nullptr);
    // Confirms that the scaling options took hold before the factors derived from them are used.
    ASSERT_EQ(d->scale_width, 110);
    const Matrix2x2 m{d->x_factor, 0, 0, d->y_factor};
    int32_t w = 0, h = 0;
    // The image is exactly as large as the display, so the result must be 110, the display's own
    // scaled size, and not 111 from rounding up a product slightly above 110.
    transformed_size(m, 100, 100, &w, &h, nullptr);
    EXPECT_EQ(w, 110);
    EXPECT_EQ(h, 110);
    // This image is smaller than the display, so the usual rounding applies: 32 x 1.1 = 35.2 gives
    // 36 and 24 x 1.1 = 26.4 gives 27.
    transformed_size(m, 32, 24, &w, &h, nullptr);
    EXPECT_EQ(w, 36);
    EXPECT_EQ(h, 27);
}

}  // namespace
