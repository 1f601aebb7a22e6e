// The output selection's handlers: rows of the "brush" library (SelectBrush, SelectMask,
// SelectAlphaChannel, SetMaskMode, SetAlphaIntensity) and of the "bgpic" library
// (SelectBGPic, EndSelect).
#pragma once

struct VMState;

int cmd_select_brush(VMState* vm);
int cmd_select_mask(VMState* vm);
int cmd_select_alpha_channel(VMState* vm);
int cmd_set_mask_mode(VMState* vm);
int cmd_set_alpha_intensity(VMState* vm);
int cmd_select_bgpic(VMState* vm);
int cmd_end_select(VMState* vm);
