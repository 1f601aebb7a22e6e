// The style engine on the picture of an open display and a real brush: an empty request leaves the layer and
// the refresh list alone while a real change queues the layer's area, and the frame
// selection of frame requests.
#include <gtest/gtest.h>

#include <cstring>

#include "base/error_codes.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_style.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "runtime/object_types.h"
#include "tests/display/lib/display_fixture.h"

namespace {

// Applies style requests to a layer and checks both the layer and the list of areas to refresh.
// The fixture uses the open display's picture, creates brush 1 and an empty list, and layer()
// pushes an 8 x 8 layer for that brush. A test fills a spec from the layer, sets values with their
// _given flags and applies it. The frame selection test at the end needs none of this.
class Style : public DisplayLibraries {
protected:
    BGPic* pic = nullptr;
    RectList list{};
    void SetUp() override {
        DisplayLibraries::SetUp();
        pic = display->picture;
        ASSERT_NE(pic, nullptr);
        g_current_bgpic = pic;
        ObjectId id{1, nullptr};
        Brush* b = nullptr;
        ASSERT_EQ(brush_create_from_bitmaps(vm, &id, 8, 8, 0xFF0000, -1, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, 0,
                                            nullptr, -1, -1, &b),
                  0);
        ASSERT_EQ(rect_list_init(&list, 16), 0);
    }
    void TearDown() override {
        rect_list_free(&list);
        DisplayLibraries::TearDown();
    }
    Layer* layer() {
        Layer* l = layer_push(pic, OBJTYPE_BRUSH, ObjectId{1, nullptr});
        // This cannot be an ASSERT, which returns without a value and so does not compile in a
        // function returning a pointer.
        EXPECT_NE(l, nullptr);
        LayerFrameState* s = l->base_state;
        s->req_x = s->x = 4, s->req_y = s->y = 4;
        // Position 4 and size 8 make the layer cover pixels 4 to 11 both ways.
        s->req_width = s->width = 8, s->req_height = s->height = 8;
        return l;
    }
};

TEST_F(Style, AnEmptyRequestQueuesNothingAndARealChangeQueuesTheLayer) {
    Layer* l = layer();
    Layer before = *l;
    LayerStyleSpec spec;
    layer_style_spec_init(&spec, l);
    ASSERT_EQ(layer_style_apply(vm, l, spec, &list, nullptr), 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.whole, 0);
    // This compares the record's own bytes, pointers included, but not the contents of the frame
    // states behind them.
    EXPECT_EQ(std::memcmp(&before, l, sizeof before), 0);

    // The same transparency again is no change either.
    spec.transparency_given = 1;
    spec.transparency = l->transparency;
    ASSERT_EQ(layer_style_apply(vm, l, spec, &list, nullptr), 0);
    EXPECT_EQ(list.count, 0);

    spec.transparency = 200;
    ASSERT_EQ(layer_style_apply(vm, l, spec, &list, nullptr), 0);
    EXPECT_EQ(l->transparency, 200);
    ASSERT_GE(list.count, 1);
    EXPECT_EQ(list.rects[0].x1, 4);
    // Edges are inclusive: 4 + 8 - 1 = 11.
    EXPECT_EQ(list.rects[0].y2, 11);
}

TEST_F(Style, AFailingRequestLeavesTheLayerAsItWas) {
    Layer* l = layer();
    LayerStyleSpec spec;
    layer_style_spec_init(&spec, l);
    spec.transparency_given = 1;
    // This value is valid by itself; the zero scale below must make the whole request fail, so the
    // transparency stays 0 and no area is queued.
    spec.transparency = 100;
    spec.scalex_given = 1;
    spec.scalex = 0;
    EXPECT_EQ(layer_style_apply(vm, l, spec, &list, nullptr), ERR_BADDIMENSIONS);
    EXPECT_EQ(l->transparency, 0);
    EXPECT_EQ(list.count, 0);
}

TEST(LayerFrameSelect, RequestsAgainstTheFrameCount) {
    struct Case {
        // current and want count from 0, while a positive request counts from 1, so request 3 of 3
        // gives frame 2.
        int32_t count, current, request, result, want;
    };
    const Case cases[] = {
        {3, 2, 0, 0, 0},    // the next after the last is the first
        {3, 0, 0, 0, 1},    // the next
        {3, 0, -1, 0, 2},   // the last
        {3, 1, 3, 0, 2},    // 1-based
        {3, 1, 1, 0, 0},
        {3, 1, 4, ERR_ANIMFRAME, -1},
        {3, 1, -2, ERR_ANIMFRAME, -1},
        {0, 0, 0, ERR_ANIMFRAME, -1},
    };
    for (const Case& c : cases) {
        int32_t out = -1;
        EXPECT_EQ(layer_frame_select(c.count, c.current, c.request, &out), c.result) << c.count << " " << c.request;
        // On an error only the return code is compared; the -1 in want is not checked.
        if (!c.result) {
            EXPECT_EQ(out, c.want) << c.count << " " << c.current << " " << c.request;
        }
    }
}

}  // namespace
