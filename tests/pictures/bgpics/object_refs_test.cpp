// Copy on write for objects that layers show: brushes and background pictures under
// layers that name them, through the brush and picture libraries as the programs
// register them and the start-up's hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "tests/pictures/bgpics/bgpic_fixture.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "pictures/brush_create.h"
#include "display/layer.h"
#include "display/object_refs.h"
#include "graphics/bitmap_prims.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "runtime/object_types.h"
#include "startup/engine.h"
#include "startup/library_table.h"
#include "vm/vm_api.h"

namespace {

class ObjectRefs : public BGPicLibraries {};

// Two layers (on two pictures, one of them a part layer) show brush 1; the first change
// makes exactly one copy, both layers show it, brush 1 keeps its number, and a second
// change copies nothing more. Removing the layers frees the copy.
TEST_F(ObjectRefs, ChangedBrushLeavesItsLayersOneSharedCopy) {
    Brush* original = make_brush(1, 0xFF0000);
    BGPic* a = make_picture(10, 8, 0);
    BGPic* b = make_picture(11, 8, 0);
    Layer* la = layer_push(a, OBJTYPE_BRUSH, ObjectId{1, nullptr});
    Layer* lb = layer_push(b, OBJTYPE_BRUSHPART, ObjectId{1, nullptr});
    Layer* other = layer_push(b, OBJTYPE_BRUSH, ObjectId{2, nullptr});
    ASSERT_TRUE(la && lb && other);

    Brush* found = nullptr;
    ASSERT_EQ(find_brush(vm, ObjectId{1, nullptr}, &found, FINDBRUSH_MODIFY), 0);
    EXPECT_EQ(found, original);
    EXPECT_EQ(count(g_brushes), 2);
    EXPECT_EQ(la->id.number, 0);
    ASSERT_NE(la->id.pointer, nullptr);
    EXPECT_TRUE(object_id_equal(la->id, lb->id));
    EXPECT_NE(la->id.pointer, static_cast<void*>(original));
    EXPECT_TRUE(object_id_equal(other->id, ObjectId{2, nullptr}));
    auto* copy = static_cast<Brush*>(la->id.pointer);
    EXPECT_TRUE(copy->pending_deletion);
    EXPECT_EQ(bitmap_read_pixel(copy->bitmap, 3, 3, 0) & 0xFFFFFF, 0xFF0000u);

    ASSERT_EQ(find_brush(vm, ObjectId{1, nullptr}, &found, FINDBRUSH_MODIFY), 0);
    EXPECT_EQ(count(g_brushes), 2);

    layer_unlink_free(a, la);
    bgpic_free_layers(vm, b, 1);
    EXPECT_EQ(count(g_brushes), 1);
    EXPECT_EQ(g_brushes, &original->header);
}

// A brush that a layer shows and the script frees stays for that layer, nameless; the
// number can be used again at once, and the old brush goes with its last layer.
TEST_F(ObjectRefs, FreedShownBrushKeepsItsLayerAndFreesTheNumber) {
    Brush* old_brush = make_brush(1, 0x00FF00);
    BGPic* p = make_picture(10, 8, 0);
    Layer* l = layer_push(p, OBJTYPE_BRUSH, ObjectId{1, nullptr});
    ASSERT_EQ(brush_free_by_id(vm, ObjectId{1, nullptr}, 1), 0);
    EXPECT_EQ(l->id.pointer, static_cast<void*>(old_brush));
    Brush* fresh = make_brush(1, 0x0000FF);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old_brush);
    EXPECT_EQ(count(g_brushes), 2);
    bgpic_free_layers(vm, p, 1);
    EXPECT_EQ(count(g_brushes), 1);
    EXPECT_EQ(g_brushes, &fresh->header);
}

// Part layers of picture 1 keep the old contents when picture 1 is scaled: one temporary
// copy at the old size, shared by both layers, freed once no layer shows it.
TEST_F(ObjectRefs, ScaledPictureLeavesItsPartLayersOneCopy) {
    BGPic* p = make_picture(1, 10, 0x123456);
    BGPic* host = make_picture(2, 10, 0);
    Layer* l1 = layer_push(host, OBJTYPE_BGPICPART, ObjectId{1, nullptr});
    Layer* l2 = layer_push(host, LAYER_NOOBJECT, ObjectId{1, nullptr});
    BGPic* found = nullptr;
    ASSERT_EQ(bgpic_find(vm, ObjectId{1, nullptr}, BGPIC_FIND_CHANGE, &found), 0);
    ASSERT_EQ(found, p);
    ASSERT_EQ(bgpic_resize(vm, p, 5, 5, 0), 0);
    EXPECT_EQ(count(g_bgpics), 3);
    ASSERT_TRUE(object_id_equal(l1->id, l2->id));
    auto* copy = static_cast<BGPic*>(l1->id.pointer);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, p);
    EXPECT_TRUE(copy->temporary);
    EXPECT_EQ(copy->working_width, 10);
    EXPECT_EQ(p->working_width, 5);
    // A temporary copy is not found by its number, only with the temporary flag.
    BGPic* none = nullptr;
    EXPECT_EQ(bgpic_find(vm, l1->id, 0, &none), ERR_FINDARRAY);
    EXPECT_EQ(bgpic_find(vm, l1->id, BGPIC_FIND_TEMPORARY, &none), 0);
    bgpics_free_temporary(vm);
    EXPECT_EQ(count(g_bgpics), 3);  // still shown
    bgpic_free_layers(vm, host, 1);
    EXPECT_EQ(count(g_bgpics), 2);
}

// Freeing a picture that a part layer shows makes it nameless; the number is free at
// once and a new picture under it is a different record.
TEST_F(ObjectRefs, FreedShownPictureBecomesNameless) {
    BGPic* old_picture = make_picture(1, 4, 0xFF);
    BGPic* host = make_picture(2, 4, 0);
    Layer* l = layer_push(host, OBJTYPE_BGPICPART, ObjectId{1, nullptr});
    ASSERT_EQ(bgpic_free(vm, ObjectId{1, nullptr}, 1), 0);
    EXPECT_TRUE(old_picture->temporary);
    EXPECT_EQ(l->id.pointer, static_cast<void*>(old_picture));
    BGPic* fresh = make_picture(1, 4, 0xFF00);
    EXPECT_NE(fresh, old_picture);
    BGPic* found = nullptr;
    ASSERT_EQ(bgpic_find(vm, ObjectId{1, nullptr}, 0, &found), 0);
    EXPECT_EQ(found, fresh);
    layer_unlink_free(host, l);
    bgpics_free_temporary(vm);
    EXPECT_EQ(count(g_bgpics), 2);
}

// The queries: the except layer is passed over, a layer's picture is found, and a clip
// region is forgotten in every frame state.
TEST_F(ObjectRefs, QueriesFindSkipAndForget) {
    BGPic* p = make_picture(1, 4, 0);
    Layer* first = layer_push(p, OBJTYPE_BRUSH, ObjectId{5, nullptr});
    BGPic* where = nullptr;
    Layer* which = nullptr;
    EXPECT_EQ(layers_find_object(OBJTYPE_BRUSH, ObjectId{5, nullptr}, first, nullptr, nullptr), 0);
    Layer* second = layer_push(p, OBJTYPE_BRUSHPART, ObjectId{5, nullptr});
    EXPECT_EQ(layers_find_object(OBJTYPE_BRUSH, ObjectId{5, nullptr}, first, &where, &which), 1);
    EXPECT_EQ(which, second);
    EXPECT_EQ(where, p);
    EXPECT_EQ(layers_find_bgpic(second), p);
    // Without a copy routine nothing is copied or repointed.
    void* copy = nullptr;
    EXPECT_EQ(layers_detach_object(vm, OBJTYPE_BRUSH, ObjectId{5, nullptr}, nullptr, nullptr, &copy), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(second->id.number, 5);

    auto* region = reinterpret_cast<ClipRegion*>(&copy);
    first->base_state->clip = region;
    // The second layer's displayed state is a record of its own.
    second->displayed_state = layer_new_frame_state(OBJTYPE_BRUSHPART, second->base_state, 0, 0);
    second->displayed_state->clip = region;
    EXPECT_EQ(layers_find_object(OBJTYPE_CLIPREGION, ObjectId{0, region}, nullptr, nullptr, &which), 1);
    EXPECT_EQ(which, first);
    layers_forget_clip_region(region);
    EXPECT_EQ(first->base_state->clip, nullptr);
    EXPECT_EQ(second->displayed_state->clip, nullptr);
    EXPECT_EQ(layers_find_object(OBJTYPE_CLIPREGION, ObjectId{0, nullptr}, nullptr, nullptr, nullptr), 0);
}

}  // namespace
