// The handlers of the "layers" library's style, filter, transform, merge, render,
// video and palette commands; the command table in display/layers_lib.cpp names them.
#pragma once

#include "vm/vm_state.h"

int ly_set_layer_transparency(VMState* vm);
int ly_set_layer_light(VMState* vm);
int ly_set_layer_tint(VMState* vm);
int ly_scale_layer(VMState* vm);
int ly_rotate_layer(VMState* vm);
int ly_set_layer_style(VMState* vm);
int ly_get_layer_style(VMState* vm);
int ly_transform_layer(VMState* vm);
int ly_set_layer_anchor(VMState* vm);
int ly_set_layer_shadow(VMState* vm);
int ly_set_layer_filter(VMState* vm);
int ly_set_layer_border(VMState* vm);
int ly_play_layer(VMState* vm);
int ly_stop_layer(VMState* vm);
int ly_pause_layer(VMState* vm);
int ly_resume_layer(VMState* vm);
int ly_seek_layer(VMState* vm);
int ly_set_layer_volume(VMState* vm);
int ly_set_layer_palette(VMState* vm);
int ly_set_layer_pen(VMState* vm);
int ly_get_layer_pen(VMState* vm);
int ly_set_layer_transparent_pen(VMState* vm);
int ly_set_layer_depth(VMState* vm);
int ly_merge_layers(VMState* vm);
int ly_refresh_layer(VMState* vm);
int ly_render_layer(VMState* vm);

// Applies the style tables of the arguments 1..count (layer, table pairs) with one
// refresh at the end unless no_refresh. 0 or an error code.
int layer_style_command(VMState* vm, int count, int no_refresh);
