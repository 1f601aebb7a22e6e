// Layer moves, list positions, group walks, renames and swaps on a bare picture: no
// display is current, so nothing is composed and only the records change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "pictures/bgpic.h"
#include "display/layer.h"
#include "display/layer_lookup.h"
#include "display/layer_move.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_state.h"

namespace {

class BarePicture : public ::testing::Test {
protected:
    BGPic picture{};
    BGPic* saved = nullptr;

    void SetUp() override {
        saved = g_current_bgpic;
        g_current_bgpic = &picture;
    }
    void TearDown() override {
        bgpic_free_layers(nullptr, &picture, 0);
        g_current_bgpic = saved;
    }
    // A brush layer at x, y of w x h, named and grouped when asked.
    Layer* add(const char* name = nullptr, const char* group = nullptr, int32_t x = 0, int32_t y = 0,
               int32_t w = 10, int32_t h = 10) {
        Layer* l = layer_push(&picture, OBJTYPE_BRUSH, ObjectId{count_layers(&picture) + 1, nullptr});
        LayerFrameState* s = l->base_state;
        s->req_x = s->x = s->box_x = x;
        s->req_y = s->y = s->box_y = y;
        s->req_width = s->width = w;
        s->req_height = s->height = h;
        if (name) {
            EXPECT_EQ(layer_set_name(l, name), 0);
        }
        if (group) std::snprintf(l->group, sizeof(l->group), "%s", group);
        return l;
    }
    // The layers' identifier numbers bottom to top, e.g. "13245".
    std::string order() const {
        std::string s;
        for (const Layer* l = picture.layers.first; l; l = l->next) s += char('0' + l->id.number);
        return s;
    }
};

// x and y pass through the relative band 95001..104999 (100000 keeps), everything else
// is absolute; the flags make a coordinate relative whatever its value.
TEST_F(BarePicture, MoveBandAndFlags) {
    struct Case {
        int32_t x, y;
        uint32_t flags;
        int32_t want_x, want_y;
    } cases[] = {
        {95010, 100000, 0, 200 - 4990, 300},
        {105000, 100000, 0, 105000, 300},
        {95001, 104999, 0, 200 - 4999, 300 + 4999},
        {95000, 105000, 0, 95000, 105000},
        {100000, 100000, 0, 200, 300},
        {-7, 20, LAYERMOVE_X_RELATIVE, 193, 20},
        {7, -20, LAYERMOVE_X_RELATIVE | LAYERMOVE_Y_RELATIVE, 207, 280},
    };
    for (const Case& c : cases) {
        Layer* l = add(nullptr, nullptr, 200, 300, 40, 20);
        EXPECT_EQ(layer_move(nullptr, l, nullptr, c.x, c.y, c.flags, nullptr), 0);
        EXPECT_EQ(l->base_state->req_x, c.want_x) << c.x;
        EXPECT_EQ(l->base_state->req_y, c.want_y) << c.y;
        EXPECT_EQ(l->displayed_state->x, c.want_x) << c.x;
        EXPECT_EQ(l->displayed_state->y, c.want_y) << c.y;
    }
}

// The anchor offsets the drawn corner from the requested point; the union rectangle
// covers the old and the new place.
TEST_F(BarePicture, MoveKeepsTheAnchorAndReportsTheUnion) {
    Layer* l = add(nullptr, nullptr, 0, 0, 40, 20);
    l->anchorx = l->anchory = 0.5;
    LayerBox box{};
    layer_move(nullptr, l, &box, 100, 50, 0, nullptr);
    EXPECT_EQ(l->displayed_state->x, 80);
    EXPECT_EQ(l->displayed_state->y, 40);
    EXPECT_EQ(box.x, 0);
    EXPECT_EQ(box.y, 0);
    EXPECT_EQ(box.width, 40 + 80);
    EXPECT_EQ(box.height, 20 + 40);
}

TEST_F(BarePicture, ListPositions) {
    struct Case {
        int position;  // of the moved layer before the move
        int32_t z;
        int want_result;
        const char* want;
    } cases[] = {
        {3, 1, 1, "31245"}, {1, 1, 0, "12345"}, {3, 0, 1, "12453"}, {5, 0, 0, "12345"},
        {2, 4, 1, "13425"}, {4, 2, 1, "14235"}, {2, -1, 1, "13452"}, {2, 9, 1, "13452"},
        {3, 3, 0, "12345"},
    };
    for (const Case& c : cases) {
        bgpic_free_layers(nullptr, &picture, 0);
        for (int i = 0; i < 5; ++i) add();
        EXPECT_EQ(layer_set_list_position(get_layer_by_index(&picture, c.position), c.z), c.want_result);
        EXPECT_EQ(order(), c.want) << c.position << " -> " << c.z;
        EXPECT_EQ(layer_index_of(&picture, get_layer_by_index(&picture, 5)), 5);
    }
}

TEST_F(BarePicture, Swaps) {
    struct Case {
        int32_t n, m;
        int want_error;
        const char* want;
    } cases[] = {
        {1, 2, 0, "2134"}, {2, 1, 0, "2134"}, {1, 4, 0, "4231"}, {3, 2, 0, "1324"},
        {2, 2, 0, "1234"}, {0, 2, ERR_LAYERRANGE, "1234"}, {1, 5, ERR_LAYERRANGE, "1234"},
    };
    for (const Case& c : cases) {
        bgpic_free_layers(nullptr, &picture, 0);
        for (int i = 0; i < 4; ++i) add();
        EXPECT_EQ(layer_swap(nullptr, c.n, c.m), c.want_error);
        EXPECT_EQ(order(), c.want) << c.n << " <-> " << c.m;
        EXPECT_EQ(picture.layers.first->prev, nullptr);
        EXPECT_EQ(picture.layers.last->next, nullptr);
    }
}

// A rename lets the old name go first: a refused name leaves the layer without one, and
// its own name in another case is taken; names up to 255 bytes are kept whole.
TEST_F(BarePicture, RenameChecksBeforeReplacing) {
    Layer* a = add("alpha");
    add("beta", "Team");
    const std::string longest(255, 'n'), too_long(256, 'n');
    struct Case {
        const char* name;
        int want_error;
        const char* want_name;  // null: no name
    } cases[] = {
        {too_long.c_str(), ERR_NAMETOOLONG, nullptr},
        {"alpha", 0, "alpha"},
        {"BETA", ERR_NAMEUSED, nullptr},
        {"alpha", 0, "alpha"},
        {"team", ERR_NAMEUSED, nullptr},
        {"alpha", 0, "alpha"},
        {"ALPHA", 0, "ALPHA"},
        {longest.c_str(), 0, longest.c_str()},
        {"", 0, nullptr},
        {"gamma", 0, "gamma"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layer_rename(a, c.name), c.want_error) << c.name;
        if (c.want_name) {
            ASSERT_NE(a->name, nullptr);
            EXPECT_STREQ(a->name, c.want_name);
        } else {
            EXPECT_EQ(a->name, nullptr);
        }
    }
}

TEST(RectsIntersect, InclusiveEdges) {
    struct Case {
        int32_t x1, y1;
        uint32_t w1, h1;
        int32_t x2, y2;
        uint32_t w2, h2;
        int want;
    } cases[] = {
        {0, 0, 10, 10, 9, 9, 5, 5, 1},    {0, 0, 10, 10, 10, 0, 5, 5, 0}, {0, 0, 10, 10, 0, 10, 5, 5, 0},
        {5, 5, 0, 0, 5, 5, 1, 1, 1},      {-5, -5, 6, 6, 0, 0, 1, 1, 1},  {0, 0, 10, 10, -3, 2, 3, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rects_intersect_xywh(c.x1, c.y1, c.w1, c.h1, c.x2, c.y2, c.w2, c.h2), c.want)
            << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
}

// The group walk: members bottom to top with the cursor, one-member groups, numbers,
// names before groups, and the errors.
class GroupWalk : public BarePicture {
protected:
    VMState* vm = nullptr;
    void SetUp() override {
        BarePicture::SetUp();
        vm = vm_open();
        ASSERT_NE(vm, nullptr);
    }
    void TearDown() override {
        vm_close(vm);
        BarePicture::TearDown();
    }
    // Walks argument 1 and returns the visited positions with their is-group flags
    // ("2g 4g 5g"), or "error N".
    std::string walk() {
        std::string s;
        int32_t cursor = 0;
        do {
            Layer* l = nullptr;
            int is_group = -1;
            if (int e = get_layer_arg_ex(vm, 1, &picture, &l, &cursor, &is_group)) return "error " + std::to_string(e);
            if (!s.empty()) s += ' ';
            s += std::to_string(layer_index_of(&picture, l)) + (is_group ? "g" : "");
        } while (cursor != -1);
        return s;
    }
    std::string walk_string(const char* text) {
        vm_set_top(vm, 0);
        vm_push_string(vm, text);
        return walk();
    }
    std::string walk_number(double n) {
        vm_set_top(vm, 0);
        vm_push_number(vm, n);
        return walk();
    }
};

TEST_F(GroupWalk, MembersNamesAndErrors) {
    add("one");
    add(nullptr, "crew");
    add(nullptr, "solo");
    add("four", "CREW");
    add(nullptr, "crew");
    EXPECT_EQ(walk_string("Crew"), "2g 4g 5g");
    EXPECT_EQ(walk_string("solo"), "3");
    EXPECT_EQ(walk_string("FOUR"), "4");
    EXPECT_EQ(walk_number(4.9), "4");
    EXPECT_EQ(walk_string("nobody"), "error " + std::to_string(ERR_FINDLAYER));
    EXPECT_EQ(walk_number(0), "error " + std::to_string(ERR_LAYERRANGE));
    EXPECT_EQ(walk_number(6), "error " + std::to_string(ERR_LAYERRANGE));
    vm_set_top(vm, 0);
    vm_new_table(vm);
    EXPECT_EQ(walk(), "error " + std::to_string(ERR_STRORNUM));
}

}  // namespace
