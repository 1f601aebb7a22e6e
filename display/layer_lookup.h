// How layer commands find their layers: the checks every command of the "layers"
// library starts with, layer arguments (a 1-based position, a layer name, or a group
// name standing for all its members), the walk over a group, positions in the list,
// switching layers on and off for a display, renaming, and the rectangle-overlap test.
//
// Positions count from 1 at the bottom of the current picture's list. Names compare
// without regard to case (Unicode folding in UTF-8 mode, Latin-1 otherwise); a name is
// unique among the layer names and group names of its picture.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct BGPic;
struct Display;
struct Layer;
struct VMState;

// The test each layer command makes after reading its arguments: a selected brush,
// anim frame, mask or alpha channel, or layers switched off give their error. 0 or the
// error code.
int layer_command_check(VMState* vm);

// A script number as a layer position: the fraction dropped, saturated to int32.
int32_t number_to_layer_position(double d);

// A layer as a script names it: a position, a layer or group name (name set), or an
// argument of another type (wrong_type: ERR_STRORNUM with argument arg recorded).
struct LayerRef {
    int32_t position = 0;
    const char* name = nullptr;
    int wrong_type = 0;
    int arg = 0;
};
// The layer of the reference in the picture (null: the current one), walking a group
// with *cursor, which starts at 0 and comes back as -1 after the last member. 0 with
// *out set, or ERR_STRORNUM / ERR_FINDLAYER (argument recorded for the message) /
// ERR_LAYERRANGE. is_group may be null.
int layer_find_ref(BGPic* picture, const LayerRef& ref, Layer** out, int32_t* cursor, int* is_group);

// The readers of layer arguments (display/layer_args.cpp).
// Reads argument n as a position (returned unchecked) or a layer name of the picture
// (null: the current one); raises ERR_STRORNUM for another type and ERR_FINDLAYER for
// an unknown name. Group names are not expanded.
int32_t get_layer_arg(VMState* vm, int n, const BGPic* picture);

// Reads argument n as a position, a layer name or (walking with *cursor, which starts at
// 0 and comes back as -1 after the last member) a group name. 0 with *out set, or
// ERR_STRORNUM / ERR_FINDLAYER (argument recorded for the message) / ERR_LAYERRANGE.
// is_group may be null.
int get_layer_arg_ex(VMState* vm, int n, BGPic* picture, Layer** out, int32_t* cursor, int* is_group);

// The 1-based position of a layer in the picture (the current picture when null), -1
// when it is not there.
int layer_index_of(const BGPic* picture, const Layer* layer);

// Moves a layer of the current picture to position z (1 bottom, 0, negative or past the
// end: top); 1 when it relinked the layer, 0 when nothing changed. No redraw.
int layer_set_list_position(Layer* layer, int32_t z);

// Switches layers on for the display after its tests; 0 or an error code. Used by
// EnableLayers and by the display attributes that turn layers on.
int layers_enable_check(VMState* vm, Display* display);

// Switches layers off for the current display (its video layers are stopped, the layers
// stay); 0 or an error code.
int layers_disable(VMState* vm);

// Renames a layer: the old name goes first, then the new one is checked and stored; an
// empty name leaves none. 0, or ERR_NAMETOOLONG, ERR_NAMEUSED, ERR_MEM with the layer
// left without a name.
int layer_rename(Layer* layer, const char* name);

// 1 when the rectangles share at least a pixel (inclusive edges; a width or height of 0
// still counts its first row and column).
int rects_intersect_xywh(int32_t x1, int32_t y1, uint32_t w1, uint32_t h1, int32_t x2, int32_t y2, uint32_t w2,
                         uint32_t h2);

// The 1-based position of the topmost layer of the picture whose displayed box holds
// x, y (*name its name, "" for none), 0 when there is none.
int32_t layer_at_point(const BGPic* picture, int32_t x, int32_t y, const char** name);
// Prints the picture's layer list for debugging: which = 1 the transformed states, 2 the
// displayed ones, otherwise the base states.
void layers_dump(const BGPic* picture, int32_t which);
