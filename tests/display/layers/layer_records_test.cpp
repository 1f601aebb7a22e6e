// Layer records: frame states shared by one, two or three pointers are copied with the
// same sharing and freed once each (the sanitizer build reports any double free or
// leak), tails own their buffers, names are checked before they replace the old one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "core/memory.h"
#include "pictures/bgpic.h"
#include "display/layer.h"
#include "display/layer_render.h"
#include "graphics/coords.h"
#include "graphics/bitmap.h"
#include "runtime/object_types.h"
#include "tests/pictures/bgpics/bgpic_fixture.h"

namespace {

// Sets up a picture before each test and makes it the current one, then checks layer records by
// pushing layers onto that picture and reading their fields back. Where the cached images matter,
// a test wires the base, transformed and displayed pointers by hand to one, two or three frame
// states before it calls the copy or rebuild function. Other tests cover names, lookup by
// position, merged members and anchors. The matrix test works on plain numbers and pushes no
// layer.
class LayerRecords : public BGPicLibraries {
protected:
    BGPic* pic = nullptr;
    void SetUp() override {
        BGPicLibraries::SetUp();
        pic = make_picture(1, 16, 0);
        g_current_bgpic = pic;
    }
    void TearDown() override {
        // The global is cleared before the base fixture tears down, so it does not point at the
        // picture during that teardown.
        g_current_bgpic = nullptr;
        BGPicLibraries::TearDown();
    }
    // A state with images of its own in every cached set.
    static void give_images(LayerFrameState* s) {
        s->base_image = bitmap_new(4, 4, 0, nullptr);
        s->base_alpha = plane_new(4, 4, 1, nullptr, 0);
        s->xf_image = bitmap_new(4, 4, 0, nullptr);
        // The xf_ and flt_ images are filled too, so that a copy has a transformed image to leave
        // behind.
        s->flt_image = bitmap_new(4, 4, 0, nullptr);
        s->shadow_alpha = plane_new(6, 6, 1, nullptr, 0);
        s->border_alpha = plane_new(8, 8, 1, nullptr, 0);
        // 1024 bytes are 256 entries of four bytes.
        s->base_palette = static_cast<uint32_t*>(sys_alloc(1024, 1));
    }
};

// Sharing patterns: {base, transformed, displayed} as indexes of distinct records.
struct Pattern {
    // The base is index 0 in every pattern and so has no field. distinct is the highest index plus
    // one: {0, 1, 2} lets base and transformed share record 0 while displayed has record 1 to
    // itself.
    int transformed, displayed, distinct;
};

TEST_F(LayerRecords, CopiesKeepTheSharingAndFreeEachStateOnce) {
    const Pattern patterns[] = {{0, 0, 1}, {1, 1, 2}, {0, 1, 2}, {1, 2, 3}};
    for (const Pattern& pat : patterns) {
        SCOPED_TRACE(pat.distinct);
        Layer* l = layer_push(pic, OBJTYPE_BRUSH, ObjectId{7, nullptr});
        ASSERT_NE(l, nullptr);
        LayerFrameState* states[3] = {l->base_state, nullptr, nullptr};
        // Record 0 came with the layer, so the loop starts at 1. With distinct 1 it does not run,
        // and the null slots are not used because every index in a pattern is below distinct.
        for (int i = 1; i < pat.distinct; ++i) states[i] = layer_new_frame_state(l->type, l->base_state, 0, 0);
        for (int i = 0; i < pat.distinct; ++i) give_images(states[i]);
        // Each record made above must be reached by at least one of the three pointers, or nothing
        // would free it with the layer.
        l->transformed_state = states[pat.transformed];
        l->displayed_state = states[pat.displayed];
        l->base_state->x = 11;

        Layer* copy = layer_push(pic, OBJTYPE_BRUSH, ObjectId{8, nullptr});
        ASSERT_NE(copy, nullptr);
        // layer_push has already given this layer a base state of its own. It is freed before the
        // copy fills the record, while the layer itself stays linked behind l.
        free_layer_data(vm, copy);
        ASSERT_EQ(layer_copy_record(vm, l, copy), 0);
        EXPECT_TRUE(copy->next == nullptr && copy->prev == l);  // links kept
        LayerFrameState* got[3];
        int n = 0;
        layer_distinct_states(copy, got, &n);
        EXPECT_EQ(n, pat.distinct);
        // Pointer values differ between the two layers, so sharing is compared as a relation. For
        // {0, 1, 2} the first comparison must be true and the second false; with the count of 2
        // that fixes the pattern.
        EXPECT_EQ(copy->transformed_state == copy->base_state, pat.transformed == 0);
        EXPECT_EQ(copy->displayed_state == copy->transformed_state, pat.displayed == pat.transformed);
        EXPECT_EQ(copy->base_state->x, 11);
        for (int i = 0; i < n; ++i) {
            EXPECT_NE(got[i], states[i]);
            ASSERT_NE(got[i]->base_image, nullptr);
            EXPECT_NE(got[i]->base_image, states[i]->base_image);
            EXPECT_NE(got[i]->shadow_alpha, nullptr);
            EXPECT_NE(got[i]->border_alpha, nullptr);
            EXPECT_NE(got[i]->base_palette, nullptr);
            EXPECT_EQ(got[i]->xf_image, nullptr);  // transformed images are never copied
        }
        layer_unlink_free(pic, copy);
        layer_unlink_free(pic, l);
    }
}

// A name may belong to one layer only, as the naming test below shows, so a copy starts without
// one. Its palette and text buffers must hold equal contents at different addresses.
TEST_F(LayerRecords, CopyIsNamelessAndTailsOwnTheirBuffers) {
    Layer* l = layer_push(pic, OBJTYPE_TEXTOUT, ObjectId{3, nullptr});
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(layer_set_name(l, "Title"), 0);
    l->palette = static_cast<uint32_t*>(sys_alloc(1024, 1));
    l->palette[5] = 0x123456;
    FrameTailText& t = l->base_state->tail.text;
    t.text = static_cast<char*>(sys_alloc(6, 1));
    // Six bytes take the closing zero along with the five letters; text_length counts the letters
    // only.
    std::memcpy(t.text, "hello", 6);
    t.text_length = 5;
    t.first_count = 2;
    // The array has one entry more than first_count says. The entry checked later, index 1, lies
    // within both sizes.
    t.first = static_cast<int32_t*>(sys_alloc(3 * sizeof(int32_t), 1));
    t.first[1] = 42;

    Layer* copy = layer_push(pic, OBJTYPE_TEXTOUT, ObjectId{4, nullptr});
    free_layer_data(vm, copy);
    ASSERT_EQ(layer_copy_record(vm, l, copy), 0);
    EXPECT_EQ(copy->name, nullptr);
    ASSERT_NE(copy->palette, nullptr);
    EXPECT_NE(copy->palette, l->palette);
    EXPECT_EQ(copy->palette[5], 0x123456u);
    const FrameTailText& c = copy->base_state->tail.text;
    ASSERT_NE(c.text, nullptr);
    EXPECT_NE(c.text, t.text);
    EXPECT_STREQ(c.text, "hello");
    ASSERT_NE(c.first, nullptr);
    EXPECT_NE(c.first, t.first);
    EXPECT_EQ(c.first[1], 42);
    EXPECT_EQ(c.second, nullptr);
    // The copy was pushed with id 4, but created_id is taken over from the source layer.
    EXPECT_TRUE(object_id_equal(copy->created_id, ObjectId{3, nullptr}));
    bgpic_free_layers(vm, pic, 0);
}

TEST_F(LayerRecords, NamesAreCheckedBeforeTheyReplaceTheOldOne) {
    Layer* a = layer_push(pic, OBJTYPE_BRUSH, ObjectId{1, nullptr});
    Layer* b = layer_push(pic, OBJTYPE_BRUSH, ObjectId{2, nullptr});
    ASSERT_TRUE(a && b);
    // The group is written straight into the field, so no name check runs here.
    std::strcpy(b->group, "Enemies");
    ASSERT_EQ(layer_set_name(a, "hero"), 0);
    // 255 characters is the longest name accepted, 256 the first length refused.
    const std::string n255(255, 'n'), n256(256, 'n');
    struct Case {
        const char* name;
        int error;
    } cases[] = {
        {n256.c_str(), ERR_NAMETOOLONG},
        {"ENEMIES", ERR_NAMEUSED},  // a group name, in another letter case
        {"Hero", 0},                // the layer's own name
        {n255.c_str(), 0},
    };
    // The cases run in order on one layer, each starting from the name the last one left. The
    // final case leaves the 255-letter name, which the checks after the loop rely on.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::strlen(c.name));
        const std::string before = a->name;
        EXPECT_EQ(layer_set_name(a, c.name), c.error);
        EXPECT_STREQ(a->name, c.error ? before.c_str() : c.name);  // a refusal keeps the old name
    }
    EXPECT_EQ(layer_set_name(b, a->name), ERR_NAMEUSED);
    EXPECT_EQ(b->name, nullptr);
    // "HERO" is free again because the layer has been renamed since; the name it holds now is
    // refused as a group name.
    EXPECT_EQ(layer_group_name_check("HERO"), 0);
    EXPECT_EQ(layer_group_name_check(n255.c_str()), ERR_GROUPNAMEUSED);
    // With a null picture the search finds the layer in the picture SetUp made current. Positions
    // count from 1, letter case is ignored, and 0 means not found.
    EXPECT_EQ(find_layer_index_by_name(nullptr, std::string(255, 'N').c_str()), 1);
    EXPECT_EQ(find_layer_index_by_name(pic, "nobody"), 0);
}

TEST_F(LayerRecords, LookupByIndexAndMergedMembers) {
    Layer* a = layer_push(pic, OBJTYPE_BRUSH, ObjectId{1, nullptr});
    Layer* b = layer_push(pic, OBJTYPE_BRUSH, ObjectId{2, nullptr});
    Layer* m = layer_push(pic, LAYER_MERGED, ObjectId{0, nullptr});
    ASSERT_TRUE(a && b && m);
    m->base_state->tail.merged.members[0] = b;
    EXPECT_EQ(get_layer_by_index(pic, 0), nullptr);
    EXPECT_EQ(get_layer_by_index(pic, -1), nullptr);
    EXPECT_EQ(get_layer_by_index(pic, 1), a);
    EXPECT_EQ(get_layer_by_index(pic, 3), m);
    EXPECT_EQ(get_layer_by_index(pic, 4), nullptr);
    // Only a layer listed as a member counts as merged; the merged layer itself does not.
    EXPECT_EQ(layer_in_merged(pic, a), 0);
    EXPECT_EQ(layer_in_merged(pic, b), 1);
    EXPECT_EQ(layer_in_merged(pic, m), 0);
    // A NOOBJECT layer has no states; links around a removed layer stay whole.
    Layer* none = layer_push(pic, LAYER_NOOBJECT, ObjectId{0, nullptr});
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->base_state, nullptr);
    EXPECT_EQ(layer_new_frame_state(LAYER_NOOBJECT, nullptr, 0, 0), nullptr);
    layer_unlink_free(pic, b);
    EXPECT_EQ(a->next, m);
    EXPECT_EQ(m->prev, a);
    // Four layers were pushed and one removed; the NOOBJECT layer is counted although it has no
    // states.
    EXPECT_EQ(count_layers(pic), 3);
}

// Anchors: the box corner and the drawn corner move by the truncated anchor offset.
TEST_F(LayerRecords, AnchorMovesByTheTruncatedOffset) {
    Layer* l = layer_push(pic, OBJTYPE_BRUSH, ObjectId{1, nullptr});
    l->anchorx = 0.5, l->anchory = 1.0;
    LayerFrameState* s = l->base_state;
    // The odd width makes truncation visible: 31 * 0.5 is 15.5, cut to 15, so x is 100 - 15 = 85,
    // where rounding up would give 84. In height the full 20 comes off, 50 - 20 = 30.
    s->req_x = 100, s->req_y = 50, s->req_width = 31, s->req_height = 20;
    layer_apply_anchor(l, s, 100, 50);
    EXPECT_EQ(s->box_x, 85);
    EXPECT_EQ(s->box_y, 30);
    EXPECT_EQ(s->x, 85);
    EXPECT_EQ(s->y, 30);
}

// Decomposition into scale and a whole-degree rotation, the quarter turns included.
TEST_F(LayerRecords, MatricesDecomposeIntoScaleAndWholeDegrees) {
    struct Case {
        double scalex, scaley, degrees;
        int decomposed;
    } cases[] = {
        {2, 3, 30, 1}, {1.5, 1.5, 90, 1}, {2, 2, 180, 0} /* a half turn is a plain (negative) scale */, {0.5, 2, 270, 1}, {1, 1, 45, 0}, {2, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        const double r = c.degrees * 3.14159265358979323846 / 180.0;
        // x' = sx dx + ry dy, y' = rx dx + sy dy for a scale then a rotation.
        const Matrix2x2 m{c.scalex * std::cos(r), c.scalex * std::sin(r), -c.scaley * std::sin(r),
                          c.scaley * std::cos(r)};
        double sx = 0, sy = 0, rot = 0;
        ASSERT_EQ(transform_decompose_matrix(m, &sx, &sy, &rot), c.decomposed);
        if (!c.decomposed) continue;
        EXPECT_NEAR(sx, c.scalex, 1e-6);
        EXPECT_NEAR(sy, c.scaley, 1e-6);
        // The angle must match exactly, although sine and cosine bring in small errors, so the
        // function has to return a whole degree. The scales are allowed a tolerance.
        EXPECT_EQ(rot, c.degrees);
    }
    EXPECT_EQ(transform_border_extent(Matrix2x2{1, 0, 0, 1}, 20, 10, 3), 3);
    EXPECT_GT(transform_border_extent(Matrix2x2{0.7071, 0.7071, -0.7071, 0.7071}, 20, 10, 3), 3);
}

// A rotated layer on a scaled display has three states; the rebuild after the scale
// returns to 1 leaves two, with empty buffers where the display-sized state had some.
TEST_F(LayerRecords, RebuildDropsTheDisplaySizedState) {
    Layer* l = layer_push(pic, OBJTYPE_BRUSH, ObjectId{1, nullptr});
    l->transformed_state = layer_new_frame_state(l->type, l->base_state, 0, 0);
    // The transformed size differs from the 12 x 10 display images, so the width checked below
    // shows which state the new buffer was sized from.
    l->transformed_state->width = 6, l->transformed_state->height = 5;
    l->displayed_state = layer_new_frame_state(l->type, l->transformed_state, 0, 0);
    l->displayed_state->xf_image = bitmap_new(12, 10, 0, nullptr);
    l->displayed_state->xf_alpha = plane_new(12, 10, 1, nullptr, 0);
    ASSERT_EQ(display_rebuild_layer_bitmaps(nullptr, pic), 0);
    LayerFrameState* states[3];
    int n = 0;
    layer_distinct_states(l, states, &n);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(l->displayed_state, l->transformed_state);
    ASSERT_NE(l->transformed_state->xf_image, nullptr);
    EXPECT_EQ(l->transformed_state->xf_image->width, 6);
    // The alpha plane is made because the dropped state had one; it had no mask, so none appears.
    EXPECT_NE(l->transformed_state->xf_alpha, nullptr);
    EXPECT_EQ(l->transformed_state->xf_mask, nullptr);
    EXPECT_EQ(pic->current.bitmap, pic->working.bitmap);
}

}  // namespace
