// GetAttribute for fonts: the font attributes of one open font (shared by font objects
// and, for the current font, displays; later text objects and text layers), and the hooks
// the text library registers for FONT objects and for the font and pen attributes of
// displays.
#pragma once

struct Font;
struct VMState;

// 1 for the fifteen font attributes (FONTASCENDER ... FONTFORMAT).
bool is_font_attribute(int attribute);
// Pushes the font attribute's value and returns 1; OBJATTR_PASS for any other attribute.
int font_attribute(VMState* vm, const Font* font, int attribute);

int font_object_attribute(VMState* vm, int attribute);
// DISPLAY: the font attributes of the current font and the text pens; others pass.
int display_text_attribute(VMState* vm, int attribute);
// LAYER: the font attributes and TEXT of print and text-out layers (ERR_NOTXTLAYER for
// other layers); others pass.
int layer_text_attribute(VMState* vm, int attribute);
