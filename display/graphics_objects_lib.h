// The "graphics" library's handlers of pointers, clip regions and asynchronous drawing
// objects (rows of its command table in display/graphics_lib.cpp).
#pragma once

struct VMState;

int cmd_create_pointer(VMState* vm);
int cmd_free_pointer(VMState* vm);
int cmd_set_pointer(VMState* vm);
int cmd_show_pointer(VMState* vm);
int cmd_hide_pointer(VMState* vm);
int cmd_move_pointer(VMState* vm);

int cmd_create_clip_region(VMState* vm);
int cmd_set_clip_region(VMState* vm);
int cmd_free_clip_region(VMState* vm);

int cmd_async_draw_frame(VMState* vm);
int cmd_cancel_async_draw(VMState* vm);
int cmd_finish_async_draw(VMState* vm);
