// The "text" library: its command table and constants, the commands that set the print
// state, the current display's text cursor, margins and tab stops or measure text, the
// two default encodings, and the library's release at shut-down. Printing lives in
// text/text_output, the font commands in text/font_lib.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct TextStyle;
struct VMState;

// Starts the font manager (its default font becomes current), sets the print state and
// the encodings to their defaults, registers the commands (as globals and as "text"),
// the constants and the font-object list. 0 or an error code.
int text_lib_init(VMState* vm);
// Frees every font object, the added font folders, and shuts the font manager down.
void text_free_all(VMState* vm);

// Holds a style's shadow and border sizes to 1..64 and its shadow direction to 0..7 (an
// unknown direction becomes south-east). SetFontStyle ends with it; the layer code calls
// it after changing a text layer's style.
void text_style_clamp(TextStyle* style);

// The default text encoding of the text commands: 0 ISO-8859-1, 1 UTF-8.
int text_default_encoding();
void text_set_default_encoding(int encoding);

// Handlers of Print, NPrint and TextOut (text_output_lib.cpp).
int cmd_print(VMState* vm);
int cmd_nprint(VMState* vm);
int cmd_text_out(VMState* vm);

// Handlers of the text-object commands (textobject_lib.cpp).
int cmd_create_text_object(VMState* vm);
int cmd_display_text_object(VMState* vm);
int cmd_free_text_object(VMState* vm);
int cmd_scale_text_object(VMState* vm);
int cmd_copy_text_object(VMState* vm);
int cmd_rotate_text_object(VMState* vm);
int cmd_transform_text_object(VMState* vm);
int cmd_in_key_str(VMState* vm);
// GetAttribute for TEXTOBJECT (textobject_attr_get.cpp).
int text_object_attribute(VMState* vm, int attribute);
