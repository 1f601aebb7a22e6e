// The "layers" library: its command table, in the order scripts and plugins know it, and
// the handlers of the commands that add, move, show, hide, find, name and remove layers
// and switch layers on and off. Each handler reads its arguments first, then makes the
// layer command checks (layer_command_check), and refreshes what it changed once at the
// end. The style, filter, transform, merge, video and palette commands live in
// display/layers_style_lib.cpp, the frame commands in display/layers_frames_lib.cpp.
#include "display/layers_lib.h"
#include "display/layers_style_lib.h"
#include "core/number_conv.h"

#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "display/async_draw.h"
#include "display/layer_args.h"
#include "display/layer_attr_get.h"
#include "pictures/bgpic.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_lookup.h"
#include "display/layer_move.h"
#include "display/layer_collision.h"
#include "display/layer_create.h"
#include "display/layer_groups.h"
#include "display/layers_frames_lib.h"
#include "display/layer_movelist.h"
#include "display/layer_ops.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Size of the arrays in which the handlers hold a selection. collect_layers tests against this
// constant and its callers declare their arrays with it, so the bound and the storage change
// together. A selection of 256 layers works; finding a 257th makes the command fail.
constexpr int kMaxSelected = 256;

int32_t layers_int_arg(VMState* vm, int index) { return vm_check_int32(vm, index); }
// Nil counts as missing here, so a script can pass nil to keep one default and still give a later
// argument. truth_arg below treats nil differently.
int32_t layers_opt_int_arg(VMState* vm, int index, int32_t def) {
    return vm_is_none(vm, index) || vm_is_nil(vm, index) ? def : layers_int_arg(vm, index);
}

// A truth value argument: a number is true unless 0, nil and False are false.
bool truth_arg(VMState* vm, int index, bool def) {
    // The default applies to a missing argument alone. An explicit nil goes on to vm_to_boolean
    // and reads as false even where the default is true: LayerToFront(1) swaps, LayerToFront(1,
    // nil) moves the layer without a swap.
    if (vm_is_none(vm, index)) return def;
    // Numbers are compared with 0 here and do not reach vm_to_boolean, so 0 is false while -1 and
    // 0.5 are true.
    if (vm_type(vm, index) == VT_NUMBER) return vm_to_number(vm, index) != 0;
    return vm_to_boolean(vm, index);
}

// The layers that argument n names (a position, a name or a group), bottom to top.
int collect_layers(VMState* vm, int n, Layer** out, int* count) {
    *count = 0;
    // get_layer_arg_ex keeps its place between calls in cursor, and -1 afterwards means there is
    // nothing more to fetch. An argument that names one layer takes one pass, a group of three
    // takes three.
    int32_t cursor = 0;
    do {
        Layer* l = nullptr;
        if (int e = get_layer_arg_ex(vm, n, g_current_bgpic, &l, &cursor, nullptr)) return e;
        // Tested before the store, so nothing is written past the kMaxSelected pointers that out
        // must have room for. After an error the count covers just the layers found so far, and
        // the callers return without using them.
        if (*count == kMaxSelected) return ERR_INTERNAL;
        out[(*count)++] = l;
    } while (cursor != -1);
    return 0;
}

// The layer command checks, then the layers argument 1 names.
int select_layers(VMState* vm, Layer** out, int* count) {
    // The lookup works on g_current_bgpic, so the checks have to pass first. A handler that wants
    // a wrong argument type reported ahead of them calls check_layer_arg_type beforehand.
    if (int e = layer_command_check(vm)) return e;
    return collect_layers(vm, 1, out, count);
}

// A layer-argument check ahead of the output checks: wrong types and unknown names win.
void check_layer_arg_type(VMState* vm, int n) {
    // Tests the type alone: a table, nil or a missing argument stops here, while a string passes
    // whatever it says and is looked up later.
    if (vm_type(vm, n) != VT_NUMBER && vm_type(vm, n) != VT_STRING) {
        set_error_arg_number(n);
        raise_command_error(vm, ERR_STRORNUM);
    }
}

// ---- Undo, EnableLayers, DisableLayers ----

int ly_undo(VMState* vm) {
    check_arg_count(vm, 1, 4, 0, 0);
    const int32_t type = layers_int_arg(vm, 1);
    ObjectId id{0, nullptr};
    // Without an object the id stays number 0 with a null pointer, and the type and level are
    // passed on with that.
    if (!vm_is_none(vm, 2) && !vm_is_nil(vm, 2)) get_object_id_arg(&id, vm, 2);
    const int32_t level = layers_opt_int_arg(vm, 3, 1);
    const int no_refresh = truth_arg(vm, 4, false);
    return layer_undo_find_remove(vm, type, id, level, no_refresh, nullptr);
}

int ly_enable_layers(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    return layers_enable_check(vm, display_current());
}

int ly_disable_layers(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    return layers_disable(vm);
}

// ---- SwapLayers, SetLayerZPos ----

int ly_swap_layers(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const int32_t n = get_layer_arg(vm, 1, nullptr);
    const int32_t m = get_layer_arg(vm, 2, nullptr);
    if (int e = layer_command_check(vm)) return e;
    // Both arguments have become positions by now, so naming one layer by its name and again by
    // its number is still caught. It is an error here, whereas SetLayerZPos and LayerToFront
    // return 0 when there is nothing to move.
    if (n == m) return ERR_WRONGUSAGE;
    return layer_swap(vm, n, m);
}

int ly_set_layer_zpos(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const int32_t n = get_layer_arg(vm, 1, nullptr);
    const int32_t z = get_layer_arg(vm, 2, nullptr);
    // The arguments are read before this check, but the list of g_current_bgpic is touched only
    // after it.
    if (int e = layer_command_check(vm)) return e;
    if (n < 0 || z < 0) return ERR_WRONGUSAGE;
    if (n == z) return 0;
    Layer* l = get_layer_by_index(g_current_bgpic, n);
    if (!l) return ERR_LAYERRANGE;
    // The redraw depends on the result of layer_set_list_position; when that is zero the command
    // ends without drawing.
    if (layer_set_list_position(l, z)) layer_redraw_after_change(vm, l, 0);
    return 0;
}

// ---- FreeLayers, RemoveLayers ----

int ly_free_layers(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    // The missing argument counts as true, so a plain FreeLayers passes 1 to layers_free_all where
    // RemoveLayers passes 0. That flag is the whole difference between the two commands here.
    return layers_free_all(vm, truth_arg(vm, 1, true));
}

int ly_remove_layers(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    return layers_free_all(vm, 0);
}

// ---- LayerToFront, LayerToBack ----

// With swap (the default) the layer changes places with the top (bottom) layer; without,
// each selected layer moves there and the others keep their order.
int to_end(VMState* vm, bool front) {
    check_arg_count(vm, 1, 2, 0, 0);
    const bool swap = truth_arg(vm, 2, true);
    if (swap) {
        const int32_t n = get_layer_arg(vm, 1, nullptr);
        if (int e = layer_command_check(vm)) return e;
        // Positions run from 1 at the back to the layer count at the front. With five layers
        // LayerToFront swaps with position 5 and LayerToBack with position 1, and a layer already
        // there is left alone.
        const int32_t end = front ? count_layers(g_current_bgpic) : 1;
        if (!get_layer_by_index(g_current_bgpic, n)) return ERR_LAYERRANGE;
        return n == end ? 0 : layer_swap(vm, n, end);
    }
    // This branch can take a group, so it collects layer pointers instead of one position.
    // Pointers stay right while the loop below reorders the list; positions read beforehand would
    // shift with each move.
    check_layer_arg_type(vm, 1);
    Layer* selected[kMaxSelected];
    int count = 0;
    if (int e = select_layers(vm, selected, &count)) return e;
    // The moves enter their changes in scope.list, and finish is called once after the loop, so a
    // group costs one refresh and not one for each layer.
    LayerRefreshScope scope(display_current());
    // List position 0 stands for the front and 1 for the back. LAYER_KEEP for both coordinates
    // leaves the layer where it is on the picture: layer_move is called for the sake of the
    // refresh list, because the layer's place in the stack has changed.
    for (int i = 0; i < count; ++i)
        if (layer_set_list_position(selected[i], front ? 0 : 1))
            layer_move(vm, selected[i], nullptr, LAYER_KEEP, LAYER_KEEP, 0, scope.list);
    scope.finish();
    return 0;
}

int ly_layer_to_front(VMState* vm) { return to_end(vm, true); }
int ly_layer_to_back(VMState* vm) { return to_end(vm, false); }

// ---- InsertLayer ----

int ly_insert_layer(VMState* vm) {
    check_arg_count(vm, 5, 6, 0, 0);
    const int32_t position = get_layer_arg(vm, 1, nullptr);
    const int32_t type = layers_int_arg(vm, 2);
    ObjectId id{};
    get_object_id_arg(&id, vm, 3);
    const int32_t x = layers_int_arg(vm, 4), y = layers_int_arg(vm, 5);
    // Tells an omitted argument from an explicit False, which both give hidden = 0. A nil counts
    // as given, since the test is for a missing argument.
    const int hidden_given = !vm_is_none(vm, 6);
    const int hidden = truth_arg(vm, 6, false);
    if (type == OBJTYPE_LAYER) {
        // The checks run before the refusal, so a failed layer check is reported in preference to
        // the wrong usage.
        if (int e = layer_command_check(vm)) return e;
        return ERR_WRONGUSAGE;  // copies are CopyLayer's
    }
    return layer_insert(vm, position, type, id, x, y, 0, hidden, hidden_given, nullptr);
}

// ---- ShowLayer, HideLayer, TranslateLayer, RemoveLayer ----

int ly_show_layer(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    check_layer_arg_type(vm, 1);
    // A missing or nil coordinate becomes LAYER_KEEP, so ShowLayer(1, nil, 50) gives a new y and
    // keeps x.
    const int32_t x = layers_opt_int_arg(vm, 2, LAYER_KEEP), y = layers_opt_int_arg(vm, 3, LAYER_KEEP);
    return layer_set_visible(vm, read_layer_ref(vm, 1), x, y, 0);
}

int ly_hide_layer(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    check_layer_arg_type(vm, 1);
    // Hiding shares layer_set_visible with ShowLayer: the last argument is 1 here and 0 there, and
    // both coordinates are kept.
    return layer_set_visible(vm, read_layer_ref(vm, 1), LAYER_KEEP, LAYER_KEEP, 1);
}

int ly_translate_layer(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    check_layer_arg_type(vm, 1);
    const int32_t dx = layers_int_arg(vm, 2), dy = layers_int_arg(vm, 3);
    Layer* selected[kMaxSelected];
    int count = 0;
    if (int e = select_layers(vm, selected, &count)) return e;
    LayerRefreshScope scope(display_current());
    // The two flags make dx and dy offsets from the layer's own position, so a group keeps its
    // arrangement: with dx = -30, layers at x 100 and 140 go to 70 and 110.
    for (int i = 0; i < count; ++i)
        layer_move(vm, selected[i], nullptr, dx, dy, LAYERMOVE_X_RELATIVE | LAYERMOVE_Y_RELATIVE, scope.list);
    scope.finish();
    return 0;
}

int ly_remove_layer(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    check_layer_arg_type(vm, 1);
    Layer* selected[kMaxSelected];
    int count = 0;
    if (int e = select_layers(vm, selected, &count)) return e;
    // This loop and the next test the whole selection before the first removal. If one layer of a
    // group is part of a merged layer or in use by an asynchronous draw, the command fails with
    // all of them still in place.
    for (int i = 0; i < count; ++i)
        if (layer_in_merged(g_current_bgpic, selected[i])) return 1674;  // part of a merged layer
    for (int i = 0; i < count; ++i)
        if (gfx_async_is_object(selected[i])) return ERR_REMADLAYER;
    LayerRefreshScope scope(display_current());
    // The selection holds pointers, so removing one layer does not disturb the rest, though the
    // positions of the layers above it change.
    for (int i = 0; i < count; ++i) layer_remove(vm, selected[i], 0, nullptr, scope.list, 1);
    scope.finish();
    return 0;
}

// ---- SetLayerName, LayerExists, GetLayerAtPos ----

int ly_set_layer_name(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    // Takes a number and no layer name, unlike the commands that read their layer with
    // get_layer_arg.
    const int32_t position = number_to_layer_position(vm_check_number(vm, 1));
    const char* name = vm_check_string(vm, 2, nullptr);
    if (int e = layer_command_check(vm)) return e;
    BGPic* p = g_current_bgpic;
    // A position of 0 or below picks the last layer in the list, which is the topmost one. The
    // picture pointer is followed here, so the layer command check has to come first.
    Layer* l = position > 0 ? get_layer_by_index(p, position) : p->layers.last;
    if (!l) return ERR_LAYERRANGE;
    return layer_rename(l, name);
}

int ly_layer_exists(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* name = vm_check_string(vm, 1, nullptr);
    if (int e = layer_command_check(vm)) return e;
    // Positions start at 1, so a result of 0 or less means that no layer has the name. The script
    // gets 1 or 0; an unknown name is no error.
    vm_push_number(vm, find_layer_index_by_name(g_current_bgpic, name) > 0 ? 1 : 0);
    return 1;
}

int ly_get_layer_at_pos(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    int32_t x = layers_int_arg(vm, 1), y = layers_int_arg(vm, 2);
    if (int e = layer_command_check(vm)) return e;
    const Display* d = display_current();
    // With layer scaling on, the script's coordinates are multiplied by the display's factors
    // before the hit test. The casts drop the fraction: x = 101 with a factor of 0.5 becomes 50.
    if (d->layer_scale) {
        x = static_cast<int32_t>(x * d->x_factor);
        y = static_cast<int32_t>(y * d->y_factor);
    }
    // The name starts out empty so that there is a string to push even if layer_at_point does not
    // set one. Both results are pushed in all cases, the number first.
    const char* name = "";
    vm_push_number(vm, layer_at_point(g_current_bgpic, x, y, &name));
    vm_push_string(vm, name);
    return 2;
}

// ---- AddMove, ClearMove, DoMove ----

// Codes whose object argument is a layer (a position or a layer name).
bool move_names_layer(int32_t op) {
    return op == OBJTYPE_LAYER || op == OBJTYPE_HIDELAYER || op == OBJTYPE_REMOVELAYER || op == OBJTYPE_NEXTFRAME2;
}

// A list argument: a number, or an automatic identifier.
ObjectId move_list_arg(VMState* vm, int n) {
    ObjectId id{};
    get_object_id_arg(&id, vm, n);
    return id;
}

int ly_add_move(VMState* vm) {
    check_arg_count(vm, 3, 6, 0, 0);
    // Nil as the first argument asks for a new list. Its identifier is known only after
    // movelist_add has filled in list, and it is returned to the script just in that case.
    const bool fresh = vm_is_nil(vm, 1);
    ObjectId list{0, nullptr};
    if (!fresh) list = move_list_arg(vm, 1);
    MoveEntry e;
    e.op = layers_int_arg(vm, 2);
    // An undo entry has its own argument order: the type is argument 3 and goes into x, the object
    // is an optional argument 4, and argument 5 goes into y. In the other entries argument 3 is
    // the object and 4 and 5 are the coordinates.
    if (e.op == OBJTYPE_UNDO) {
        e.x = layers_int_arg(vm, 3);
        if (!vm_is_none(vm, 4) && !vm_is_nil(vm, 4)) get_object_id_arg(&e.object, vm, 4);
        e.y = layers_opt_int_arg(vm, 5, 0);
    } else {
        // For these codes the object is stored as a layer position, resolved now. A name is thus
        // looked up when the entry is added and not when DoMove runs the list.
        if (move_names_layer(e.op)) e.object.number = get_layer_arg(vm, 3, nullptr);
        else get_object_id_arg(&e.object, vm, 3);
        e.x = layers_opt_int_arg(vm, 4, 0);
        e.y = layers_opt_int_arg(vm, 5, 0);
        // The insert position of INSERTBRUSH may name a layer.
        if (e.op == OBJTYPE_INSERTBRUSH && !vm_is_none(vm, 6) && !vm_is_nil(vm, 6)) e.extra = get_layer_arg(vm, 6, nullptr);
    }
    // INSERTBRUSH is left out because its argument 6 was read above, where a layer name is
    // allowed; reading it here as an integer would reject the name. Without that argument its
    // extra keeps the value MoveEntry starts with.
    if (e.op != OBJTYPE_INSERTBRUSH) e.extra = layers_opt_int_arg(vm, 6, 0);
    if (int err = movelist_add(&list, fresh, e)) return err;
    if (!fresh) return 0;
    vm_push_pointer(vm, list.pointer);
    return 1;
}

int ly_clear_move(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return movelist_clear(move_list_arg(vm, 1));
}

int ly_do_move(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return movelist_run(vm, move_list_arg(vm, 1));
}

// ---- Collision ----

int collision_box_arg(VMState* vm, int n, CollisionOperand* box) {
    // Takes four arguments in a row from n on. For a layer against a box n is 3, so the box is
    // arguments 3 to 6; for a brush against a box n is 5, so it is 5 to 8.
    box->x = layers_int_arg(vm, n);
    box->y = layers_int_arg(vm, n + 1);
    box->width = uint32_t(layers_int_arg(vm, n + 2));
    box->height = uint32_t(layers_int_arg(vm, n + 3));
    return 0;
}

// Reads the two operands of the kind; sprites are those shown on the current picture.
int collision_operands(VMState* vm, int32_t kind, CollisionOperand* a, CollisionOperand* b) {
    ObjectId id{};
    switch (kind) {
    case OBJTYPE_BRUSH: {
        ObjectId id2{};
        get_object_id_arg(&id, vm, 2);
        // As in the other cases, the arguments are read in full before an operand is built, so a
        // wrong argument is reported ahead of a missing brush.
        const int32_t x1 = layers_int_arg(vm, 3), y1 = layers_int_arg(vm, 4);
        get_object_id_arg(&id2, vm, 5);
        const int32_t x2 = layers_int_arg(vm, 6), y2 = layers_int_arg(vm, 7);
        if (int e = collision_brush_operand(vm, id, x1, y1, a)) return e;
        return collision_brush_operand(vm, id2, x2, y2, b);
    }
    case 46: {  // BRUSH_VS_BOX
        get_object_id_arg(&id, vm, 2);
        const int32_t x = layers_int_arg(vm, 3), y = layers_int_arg(vm, 4);
        collision_box_arg(vm, 5, b);
        return collision_brush_operand(vm, id, x, y, a);
    }
    case OBJTYPE_LAYER:
    case 47: {  // LAYER_VS_BOX
        // The picture comes first because layer names in arguments 2 and 3 are looked up on it. It
        // is chosen by collision_layer_picture and passed explicitly, where other commands pass
        // null to get_layer_arg.
        const BGPic* picture = collision_layer_picture();
        if (!picture) return ERR_NOLAYERS;
        const int32_t n = get_layer_arg(vm, 2, picture);
        // Argument 3 is the second layer or the first number of the box, depending on the kind.
        // For a box m stays 0 and is not used.
        const int32_t m = kind == OBJTYPE_LAYER ? get_layer_arg(vm, 3, picture) : 0;
        if (kind != OBJTYPE_LAYER) collision_box_arg(vm, 3, b);
        if (int e = collision_layer_operand(vm, n, a)) return e;
        return kind == OBJTYPE_LAYER ? collision_layer_operand(vm, m, b) : 0;
    }
    case OBJTYPE_SPRITE: {
        ObjectId id2{};
        get_object_id_arg(&id, vm, 2);
        get_object_id_arg(&id2, vm, 3);
        if (int e = collision_sprite_operand(id, a)) return e;
        return collision_sprite_operand(id2, b);
    }
    case 48:  // SPRITE_VS_BOX
        get_object_id_arg(&id, vm, 2);
        collision_box_arg(vm, 3, b);
        return collision_sprite_operand(id, a);
    case 58: {  // SPRITE_VS_BRUSH
        ObjectId id2{};
        get_object_id_arg(&id, vm, 2);
        get_object_id_arg(&id2, vm, 3);
        const int32_t x = layers_int_arg(vm, 4), y = layers_int_arg(vm, 5);
        // The sprite is operand a and the brush operand b, in the order of the arguments; x and y
        // belong to the brush alone.
        if (int e = collision_sprite_operand(id, a)) return e;
        return collision_brush_operand(vm, id2, x, y, b);
    }
    default:
        return ERR_WRONGUSAGE;
    }
}

int ly_collision(VMState* vm) {
    // The limits span all kinds: two sprites need three arguments including the kind, two plain
    // boxes need nine. Whether a kind got the arguments it needs shows when they are read.
    check_arg_count(vm, 3, 9, 0, 0);
    const int32_t kind = layers_int_arg(vm, 1);
    // Two plain boxes are settled from their coordinates, four numbers each in arguments 2 to 9.
    // The other kinds go through CollisionOperand and the pixel test.
    if (kind == LAYER_BOX) {
        const int32_t x1 = layers_int_arg(vm, 2), y1 = layers_int_arg(vm, 3), w1 = layers_int_arg(vm, 4), h1 = layers_int_arg(vm, 5);
        const int32_t x2 = layers_int_arg(vm, 6), y2 = layers_int_arg(vm, 7), w2 = layers_int_arg(vm, 8), h2 = layers_int_arg(vm, 9);
        vm_push_number(vm, collision_boxes(x1, y1, w1, h1, x2, y2, w2, h2));
        return 1;
    }
    CollisionOperand a, b;
    if (int e = collision_operands(vm, kind, &a, &b)) return e;
    vm_push_number(vm, collision_test_pixels(a, b));
    return 1;
}

// ---- DumpLayers ----

// Prints the layer list for debugging: which = 1 the transformed states, 2 the displayed
// ones, otherwise the base states.
int ly_dump_layers(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    const int32_t which = layers_opt_int_arg(vm, 1, 0);
    if (int e = layer_command_check(vm)) return e;
    layers_dump(g_current_bgpic, which);
    return 0;
}

// ---- CreateLayer, CopyLayer ----

int ly_create_layer(VMState* vm) {
    check_arg_count(vm, 4, 5, 0, 0);
    LayerCreateSpec spec;
    spec.x = layers_int_arg(vm, 1);
    spec.y = layers_int_arg(vm, 2);
    spec.width = layers_int_arg(vm, 3);
    spec.height = layers_int_arg(vm, 4);
    // Keys absent from the table leave the values LayerCreateSpec starts with. Only a missing
    // argument skips this block; a nil has to pass vm_check_table like anything else.
    if (!vm_is_none(vm, 5)) {
        vm_check_table(vm, 5);
        get_field_int(vm, 5, "mask", &spec.mask, nullptr);
        get_field_int(vm, 5, "alphachannel", &spec.alpha, nullptr);
        get_field_int(vm, 5, "clear", &spec.clear, nullptr);
        get_field_uint(vm, 5, "color", &spec.colour, nullptr);
        get_field_int(vm, 5, "frames", &spec.frames, nullptr);
        // Tells layer_create_empty at which argument the options table stands; without a table the
        // spec keeps its initial index.
        spec.options_index = 5;
    }
    if (int e = layer_command_check(vm)) return e;
    return layer_create_empty(vm, spec);
}

int ly_copy_layer(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const int32_t n = get_layer_arg(vm, 1, nullptr);
    const int32_t position = get_layer_arg(vm, 2, nullptr);
    int hidden = 0, hidden_given = 0, name_given = 0;
    // Two bytes above the limit: one for the closing zero and one for a character too many, so a
    // name that is longer than allowed need not look like one of exactly LAYER_NAME_MAX
    // characters.
    char name[LAYER_NAME_MAX + 2] = "";
    if (!vm_is_none(vm, 3)) {
        vm_check_table(vm, 3);
        get_field_int(vm, 3, "hidden", &hidden, &hidden_given);
        get_field_string(vm, 3, "name", name, sizeof name, &name_given);
    }
    if (int e = layer_command_check(vm)) return e;
    // A null name means that no "name" key was given, which is not the same as an empty one. The
    // pointer leads into this handler's own buffer, so it is valid for the duration of the call.
    return layer_copy(vm, LayerCopySpec{n, position, hidden, hidden_given, name_given ? name : nullptr});
}

// ---- GroupLayer, UngroupLayer, GetLayerGroups, GetLayerGroupMembers, LayerGroupExists ----

int ly_group_layer(VMState* vm) {
    check_arg_count(vm, 2, -1, 0, 0);
    const char* group = vm_check_string(vm, 1, nullptr);
    if (int e = layer_command_check(vm)) return e;
    if (int e = layer_group_name_valid(group)) return e;
    // The layers start at argument 2 and join one by one. If a later argument names no layer, the
    // command returns the error and those before it have already joined.
    for (int i = 2; i <= vm_get_top(vm); ++i) {
        Layer* l = get_layer_by_index(g_current_bgpic, get_layer_arg(vm, i, nullptr));
        if (!l) return ERR_LAYERRANGE;
        layer_group_join(l, group);
    }
    return 0;
}

int ly_ungroup_layer(VMState* vm) {
    check_arg_count(vm, 1, -1, 0, 0);
    if (int e = layer_command_check(vm)) return e;
    // The same walk as in ly_group_layer, but from argument 1, as no group name is passed: a layer
    // leaves whatever group it is in.
    for (int i = 1; i <= vm_get_top(vm); ++i) {
        Layer* l = get_layer_by_index(g_current_bgpic, get_layer_arg(vm, i, nullptr));
        if (!l) return ERR_LAYERRANGE;
        layer_group_leave(l);
    }
    return 0;
}

int ly_get_layer_groups(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    if (int e = layer_command_check(vm)) return e;
    std::vector<const char*> names;
    if (int e = layer_group_names(&names)) return e;
    vm_new_table(vm);
    for (size_t i = 0; i < names.size(); ++i) {
        vm_push_string(vm, names[i]);
        // The table counts from 0, not from 1: three groups land at indexes 0, 1 and 2. The index
        // -2 is the table, lying below the name just pushed.
        vm_raw_set_index(vm, -2, int(i));
    }
    return 1;
}

int ly_get_layer_group_members(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* group = vm_check_string(vm, 1, nullptr);
    if (int e = layer_command_check(vm)) return e;
    std::vector<LayerGroupMember> members;
    if (int e = layer_group_members(group, &members)) return e;
    // An empty result is an error here, while LayerGroupExists answers the same question without
    // one.
    if (members.empty()) return 1672;  // no such group
    vm_new_table(vm);
    for (size_t i = 0; i < members.size(); ++i) {
        // A member without a name is reported by its position, so a script may find strings and
        // numbers mixed in one table.
        if (members[i].name) vm_push_string(vm, members[i].name);
        else vm_push_number(vm, members[i].position);
        vm_raw_set_index(vm, -2, int(i));
    }
    return 1;
}

int ly_layer_group_exists(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* group = vm_check_string(vm, 1, nullptr);
    if (int e = layer_command_check(vm)) return e;
    vm_push_number(vm, layer_group_exists(group));
    return 1;
}

// Joins the handlers above with those of the style and frame libraries. The row of null pointers
// marks the end, so a new command has to stand before it.
const CommandEntry kLayersCommands[] = {
    {"Undo", ly_undo},
    {"EnableLayers", ly_enable_layers},
    {"DisableLayers", ly_disable_layers},
    {"SwapLayers", ly_swap_layers},
    {"InsertLayer", ly_insert_layer},
    {"ShowLayer", ly_show_layer},
    {"HideLayer", ly_hide_layer},
    {"RemoveLayer", ly_remove_layer},
    {"SetLayerTransparency", ly_set_layer_transparency},
    {"SetLayerLight", ly_set_layer_light},
    {"SetLayerTint", ly_set_layer_tint},
    {"AddMove", ly_add_move},
    {"ClearMove", ly_clear_move},
    {"DoMove", ly_do_move},
    {"FreeLayers", ly_free_layers},
    {"NextFrame", ly_next_frame},
    {"SetLayerName", ly_set_layer_name},
    {"Collision", ly_collision},
    {"DumpLayers", ly_dump_layers},
    {"ScaleLayer", ly_scale_layer},
    {"RotateLayer", ly_rotate_layer},
    {"SetLayerStyle", ly_set_layer_style},
    {"GetLayerStyle", ly_get_layer_style},
    {"TransformLayer", ly_transform_layer},
    {"SetLayerAnchor", ly_set_layer_anchor},
    {"LayerExists", ly_layer_exists},
    {"SetLayerZPos", ly_set_layer_zpos},
    {"TranslateLayer", ly_translate_layer},
    {"SelectLayer", ly_select_layer},
    {"CreateLayer", ly_create_layer},
    {"ModifyLayerFrames", ly_modify_layer_frames},
    {"GetLayerAtPos", ly_get_layer_at_pos},
    {"SetLayerShadow", ly_set_layer_shadow},
    {"SetLayerFilter", ly_set_layer_filter},
    {"SetLayerBorder", ly_set_layer_border},
    {"LayerToFront", ly_layer_to_front},
    {"LayerToBack", ly_layer_to_back},
    {"PlayLayer", ly_play_layer},
    {"StopLayer", ly_stop_layer},
    {"PauseLayer", ly_pause_layer},
    {"ResumeLayer", ly_resume_layer},
    {"SeekLayer", ly_seek_layer},
    {"SetLayerVolume", ly_set_layer_volume},
    {"RemoveLayers", ly_remove_layers},
    {"SetLayerPalette", ly_set_layer_palette},
    {"SetLayerPen", ly_set_layer_pen},
    {"GetLayerPen", ly_get_layer_pen},
    {"SetLayerTransparentPen", ly_set_layer_transparent_pen},
    {"SetLayerDepth", ly_set_layer_depth},
    {"CopyLayer", ly_copy_layer},
    {"GroupLayer", ly_group_layer},
    {"UngroupLayer", ly_ungroup_layer},
    {"GetLayerGroups", ly_get_layer_groups},
    {"GetLayerGroupMembers", ly_get_layer_group_members},
    {"LayerGroupExists", ly_layer_group_exists},
    {"MergeLayers", ly_merge_layers},
    {"RefreshLayer", ly_refresh_layer},
    {"RenderLayer", ly_render_layer},
    {nullptr, nullptr},
};

}  // namespace

int layers_lib_init(VMState* vm) {
    // The steps run in this order and the first error ends the start-up. What earlier steps
    // registered is not taken back here.
    if (int e = register_library_commands(vm, kLayersCommands, "layers")) return e;
    if (int e = objreg_register_attr(OBJTYPE_LAYER, layer_attribute)) return e;
    return layers_module_init();
}

void layers_lib_free(VMState*) { layers_module_free(); }
