// DisplayBrush(id, x, y [, table]), DisplayBrushPart(id, srcx, srcy, x, y, width,
// height [, table]) (rows of the "brush" library) and DisplayBGPicPart(id, srcx, srcy,
// width, height [, x, y [, layers or table]]) (the "bgpic" library).
#pragma once

struct VMState;

int cmd_display_brush(VMState* vm);
int cmd_display_brush_part(VMState* vm);
int cmd_display_bgpic_part(VMState* vm);
