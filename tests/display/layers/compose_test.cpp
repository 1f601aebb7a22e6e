// The compositor on real pictures and brushes: background, stacking, hidden layers,
// transparency, alpha, filters in priority order, shadows and borders, and the refresh
// of changed rectangles of a layered display (the dirty path).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "display/clip_region.h"
#include "core/memory.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_compose.h"
#include "display/layer_render.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "runtime/object_types.h"
#include "tests/pictures/bgpics/bgpic_fixture.h"

namespace {

constexpr int32_t kSize = 16;
constexpr uint32_t kBackground = 0x000080;
constexpr uint32_t kUntouched = 0x123456;

class Compose : public BGPicLibraries {
protected:
    BGPic* pic = nullptr;
    Bitmap* out = nullptr;
    void SetUp() override {
        BGPicLibraries::SetUp();
        ASSERT_EQ(display_list_init(vm), 0);
        pic = make_picture(1, kSize, kBackground);
        g_current_bgpic = pic;
        out = bitmap_new(kSize, kSize, 0, nullptr);
        bitmap_fill_rect(out, 0, 0, kSize, kSize, kUntouched);
    }
    void TearDown() override {
        bitmap_free(out);
        g_current_bgpic = nullptr;
        BGPicLibraries::TearDown();
    }
    // A brush of the colour; with alpha >= 0 it has an alpha plane of that level.
    void brush(int32_t number, uint32_t colour, int32_t size, int alpha = -1) {
        ObjectId id{number, nullptr};
        Brush* b = nullptr;
        ASSERT_EQ(brush_create_from_bitmaps(vm, &id, size, size, colour, -1, 0, alpha >= 0, 0, 0, 0, 0, 0, nullptr,
                                            nullptr, 0, nullptr, -1, -1, &b),
                  0);
        if (alpha >= 0) {
            uint8_t* px;
            int32_t row;
            void* lock = bitmap_lock_pixels(b->alpha, &px, &row, 1);
            ASSERT_NE(lock, nullptr);
            for (int32_t y = 0; y < size; ++y) std::memset(px + size_t(y) * row, alpha, size_t(size));
            bitmap_unlock_pixels(lock);
        }
    }
    Layer* layer(int32_t number, int32_t x, int32_t y, int32_t size) {
        Layer* l = layer_push(pic, OBJTYPE_BRUSH, ObjectId{number, nullptr});
        EXPECT_NE(l, nullptr);
        LayerFrameState* s = l->base_state;
        s->req_x = s->x = x, s->req_y = s->y = y;
        s->req_width = s->width = size, s->req_height = s->height = size;
        return l;
    }
    void compose(uint32_t flags, int32_t x = 0, int32_t y = 0, int32_t w = kSize, int32_t h = kSize) {
        ComposeTarget t{out, nullptr, nullptr, nullptr, 32, 0, 0, 0, 0};
        layer_compose_rect(nullptr, pic, &t, x, y, w, h, flags);
    }
    uint32_t at(int32_t x, int32_t y, Bitmap* from = nullptr) {
        return bitmap_read_pixel(from ? from : out, x, y, 0) & 0xFFFFFF;
    }
    static int channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }
};

TEST_F(Compose, TopLayerWinsAndBackgroundOnlyFlagStopsAfterTheBackground) {
    brush(1, 0xFF0000, 6);
    brush(2, 0x00FF00, 6);
    layer(1, 2, 2, 6);
    layer(2, 5, 5, 6);
    compose(0);
    EXPECT_EQ(at(3, 3), 0xFF0000u);
    EXPECT_EQ(at(6, 6), 0x00FF00u);  // overlap: the upper layer
    EXPECT_EQ(at(10, 10), 0x00FF00u);
    EXPECT_EQ(at(0, 0), kBackground);
    EXPECT_EQ(at(15, 15), kBackground);

    bitmap_fill_rect(out, 0, 0, kSize, kSize, kUntouched);
    compose(COMPOSE_BACKGROUND_ONLY);
    EXPECT_EQ(at(3, 3), kBackground);
    EXPECT_EQ(at(6, 6), kBackground);

    // Only the asked rectangle is written; an empty rectangle writes nothing.
    bitmap_fill_rect(out, 0, 0, kSize, kSize, kUntouched);
    compose(0, 0, 0, 4, 4);
    compose(0, 8, 8, 0, 8);
    EXPECT_EQ(at(3, 3), 0xFF0000u);
    EXPECT_EQ(at(4, 4), kUntouched);
    EXPECT_EQ(at(10, 10), kUntouched);
}

TEST_F(Compose, HiddenTransparentAndMarkedLayers) {
    brush(1, 0xFF0000, 4);
    struct Case {
        const char* what;
        int32_t hidden, transparency, mark;
        uint32_t flags;
        uint32_t expect;
    } cases[] = {
        {"visible", 0, 0, 0, 0, 0xFF0000},
        {"hidden", 1, 0, 0, 0, kBackground},
        {"transparency 255", 0, 255, 0, 0, kBackground},
        {"transparency ignored", 0, 255, 0, COMPOSE_OPAQUE, 0xFF0000},
        {"hidden but marked, marked render", 1, 0, 1, COMPOSE_MARKED_LAYERS, 0xFF0000},
        {"unmarked, marked render", 0, 0, 0, COMPOSE_MARKED_LAYERS, kUntouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer* l = layer(1, 4, 4, 4);
        l->hidden = c.hidden, l->transparency = c.transparency, l->render_mark = c.mark;
        bitmap_fill_rect(out, 0, 0, kSize, kSize, kUntouched);
        compose(c.flags);
        EXPECT_EQ(at(5, 5), c.expect);
        EXPECT_EQ(at(0, 0), (c.flags & COMPOSE_MARKED_LAYERS) ? kUntouched : kBackground);
        layer_unlink_free(pic, l);
    }
}

TEST_F(Compose, HalfTransparencyAndAlphaBlendWithTheBackground) {
    brush(1, 0xFF0000, 4);
    brush(2, 0xFF0000, 4, 128);
    Layer* a = layer(1, 0, 0, 4);
    a->transparency = 128;
    layer(2, 8, 8, 4);
    compose(0);
    for (uint32_t c : {at(1, 1), at(9, 9)}) {
        SCOPED_TRACE(c);
        EXPECT_NEAR(channel(c, 16), 127, 3);
        EXPECT_NEAR(channel(c, 0), 0x80 / 2, 3);
    }
}

// Filters run by priority: the higher first, whatever their slots.
TEST_F(Compose, FiltersRunHigherPriorityFirst) {
    brush(1, 0xFF0000, 4);
    struct Case {
        int8_t invert_priority, tint_priority;
        uint32_t expect;
    } cases[] = {
        {5, 10, 0xFF00FF},  // tint green, then invert
        {10, 5, 0x00FF00},  // invert, then tint green
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.invert_priority));
        Layer* l = layer(1, 4, 4, 4);
        l->filters[FILTER_INVERT].enabled = 1;
        l->filters[FILTER_INVERT].priority = c.invert_priority;
        l->filters[FILTER_TINT].enabled = 1;
        l->filters[FILTER_TINT].priority = c.tint_priority;
        l->filters[FILTER_TINT].ints[0] = 0x00FF00;
        l->filters[FILTER_TINT].ints[1] = 255;
        int order[FILTER_COUNT];
        ASSERT_EQ(filter_run_order(l->filters, 0, order), 2);
        EXPECT_EQ(order[0], c.tint_priority > c.invert_priority ? FILTER_TINT : FILTER_INVERT);
        compose(0);
        EXPECT_EQ(at(5, 5), c.expect);
        // Without filters the brush shows as it is.
        compose(COMPOSE_NO_FILTERS);
        EXPECT_EQ(at(5, 5), 0xFF0000u);
        layer_unlink_free(pic, l);
    }
    // Negative priorities never run; equal priorities run in slot order.
    FilterSlot slots[FILTER_COUNT] = {};
    slots[3] = FilterSlot{1, 7, {}, {}};
    slots[1] = FilterSlot{1, 7, {}, {}};
    slots[2] = FilterSlot{1, -1, {}, {}};
    slots[18] = FilterSlot{1, 9, {}, {}};
    int order[FILTER_COUNT];
    ASSERT_EQ(filter_run_order(slots, 0, order), 3);
    EXPECT_EQ(order[0], 18);
    EXPECT_EQ(order[1], 1);
    EXPECT_EQ(order[2], 3);
    ASSERT_EQ(filter_run_order(slots, 1, order), 1);
    EXPECT_EQ(order[0], 18);
}

TEST_F(Compose, ShadowFallsInItsDirectionAndBorderSurroundsTheImage) {
    brush(1, 0xFFFFFF, 4);
    Layer* l = layer(1, 2, 2, 4);
    l->shadow = 1, l->shadowcolor = 0x00000000, l->shadowsize = 6, l->shadowdir = SHDWSOUTHEAST;
    l->shadowradius = 1, l->shadowsigma = 0.5;
    compose(0);
    EXPECT_EQ(at(3, 3), 0xFFFFFFu);  // the image over its shadow
    EXPECT_LT(channel(at(10, 10), 0), 0x40);  // the shadow, 6 pixels down and right
    EXPECT_EQ(at(14, 2), kBackground);
    compose(COMPOSE_NO_SHADOWS);
    EXPECT_EQ(at(10, 10), kBackground);
    int32_t x, y, w, h;
    layer_state_bounds(nullptr, pic, l, l->base_state, &x, &y, &w, &h);
    EXPECT_EQ(x, 2); EXPECT_EQ(y, 2); EXPECT_EQ(w, 4 + 6 + 1); EXPECT_EQ(h, 4 + 6 + 1);
    layer_unlink_free(pic, l);

    l = layer(1, 6, 6, 4);
    l->border = 1, l->bordercolor = 0x00FF0000, l->bordersize = 2;
    compose(0);
    EXPECT_EQ(at(7, 7), 0xFFFFFFu);
    EXPECT_EQ(at(5, 7), 0xFF0000u);  // left of the image
    EXPECT_EQ(at(11, 8), 0xFF0000u);  // right of it
    EXPECT_EQ(at(1, 1), kBackground);
    compose(COMPOSE_NO_BORDERS);
    EXPECT_EQ(at(5, 7), kBackground);
}

// A clip region confines the layer, opaque or mixed, rectangle and mask alike; copies of
// the layer share a plain region and get their own copy of a masked one.
TEST_F(Compose, ClipRegionConfinesTheLayer) {
    brush(1, 0xFF0000, 8);
    auto* box = static_cast<ClipRegion*>(sys_alloc(sizeof(ClipRegion), 1));
    *box = ClipRegion{};
    box->x = 2, box->y = 2, box->width = 4, box->height = 4;
    auto* shaped = static_cast<ClipRegion*>(sys_alloc(sizeof(ClipRegion), 1));
    *shaped = *box;
    shaped->mask = new_plane_for_bitmap(nullptr, 4, 4, 1, nullptr, 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 2; ++x) bitmap_write_pixel(shaped->mask, x, y, 0, 1);  // left half drawable
    struct Case {
        const char* what;
        ClipRegion* region;
        int32_t transparency;
        bool right_half;  // drawn at (5, 3)
    } cases[] = {
        {"box", box, 0, true},
        {"box, mixed", box, 128, true},
        {"mask", shaped, 0, false},
        {"mask, mixed", shaped, 128, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layer* l = layer(1, 0, 0, 8);
        l->base_state->clip = c.region;
        l->transparency = c.transparency;
        compose(0);
        EXPECT_EQ(at(1, 1), kBackground);
        EXPECT_EQ(at(7, 7), kBackground);
        const uint32_t inside = at(2, 3);
        EXPECT_NE(inside, kBackground);
        if (c.transparency) EXPECT_NEAR(channel(inside, 16), 127, 3);
        else EXPECT_EQ(inside, 0xFF0000u);
        EXPECT_EQ(at(5, 3) != kBackground, c.right_half);

        Layer* copy = layer_push(pic, OBJTYPE_BRUSH, ObjectId{9, nullptr});
        free_layer_data(vm, copy);
        ASSERT_EQ(layer_copy_record(vm, l, copy), 0);
        ASSERT_NE(copy->base_state->clip, nullptr);
        EXPECT_EQ(copy->base_state->clip == c.region, c.region->mask == nullptr);
        layer_unlink_free(pic, copy);  // frees a private copy, never the shared region
        l->base_state->clip = nullptr;
        layer_unlink_free(pic, l);
    }
    clip_region_free_data(nullptr, shaped);
    sys_free(shaped);
    sys_free(box);
}

// A layered display: moving a layer refreshes its old and new area through the module
// list; a whole-picture change marks the pending list whole, which later growing appends
// leave whole and presenting empties.
TEST_F(Compose, DirtyPathRefreshesOldAndNewAreas) {
    auto* d = new Display();
    d->picture = pic;
    d->layers_on = 1;
    d->background = bitmap_new(kSize, kSize, 0, nullptr);
    bitmap_fill_rect(d->background, 0, 0, kSize, kSize, kBackground);
    display_set_current(d);
    brush(1, 0xFF0000, 4);
    Layer* l = layer(1, 0, 0, 4);
    layer_refresh_rect(0, 0, kSize, kSize, 0);
    ASSERT_NE(d->composition, nullptr);
    EXPECT_EQ(at(1, 1, d->composition), 0xFF0000u);

    RectList& list = g_layer_refresh_list;
    rect_list_clear(&list);
    layer_queue_refresh(&list, l, l->base_state);
    l->base_state->x = 8;
    layer_queue_refresh(&list, l, l->base_state);
    // Something the refresh must not touch: a pixel outside both areas.
    bitmap_fill_rect(d->composition, 15, 15, 1, 1, kUntouched);
    layer_refresh_rect_list(&list);
    EXPECT_EQ(at(1, 1, d->composition), kBackground);
    EXPECT_EQ(at(9, 1, d->composition), 0xFF0000u);
    EXPECT_EQ(at(15, 15, d->composition), kUntouched);

    d->output.kind = OUTPUT_BGPIC;
    add_dirty_rect(0, 0, kSize, kSize);
    EXPECT_EQ(d->pending_rects.whole, 1);
    layer_request_refresh(2, 2, 3, 3);  // grows, but the whole area stands
    add_dirty_rect(1, 1, 2, 2);
    EXPECT_EQ(d->pending_rects.whole, 1);
    EXPECT_EQ(d->pending_rects.count, 0);
    l->base_state->x = 4;
    display_present_pending(d);
    EXPECT_EQ(d->pending_rects.whole, 0);
    EXPECT_EQ(at(15, 15, d->composition), kBackground);
    EXPECT_EQ(at(5, 1, d->composition), 0xFF0000u);
    // A brush selected as the output: no refresh is asked for.
    d->output.kind = OUTPUT_BRUSH;
    layer_request_refresh(2, 2, 3, 3);
    EXPECT_EQ(d->pending_rects.count, 0);

    display_set_current(nullptr);
    g_current_bgpic = pic;
    display_free_contents(d, true);
    delete d;
    rect_list_free(&list);
}

}  // namespace
