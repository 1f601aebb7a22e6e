// The "layers" library's commands for the frames of anim layers: drawing into a layer's
// frame, changing its frames and showing the next one. Rows of the table in
// layers_lib.cpp.
#pragma once

struct VMState;

int ly_next_frame(VMState* vm);
int ly_select_layer(VMState* vm);
int ly_modify_layer_frames(VMState* vm);
