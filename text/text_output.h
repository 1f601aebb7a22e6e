// Text output: the one driver through which Print, NPrint, TextOut and every later
// re-rendering of text pass. text_output checks the parameters, draws plain text
// straight into the current output when it can, and otherwise parses the format codes,
// lays the text out and hands the images back (text objects), inserts them as a layer
// or blits them into the current output; Print moves the display's text cursor.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "display/draw_options.h"
#include "text/text_records.h"
#include "vm/vm_state.h"

struct Layer;

// Flags of text_output.
enum : uint32_t {
    TEXTOUT_RERENDER_LAYER = 0x10,  // re-render of an existing layer (layer index and layer given)
    TEXTOUT_FROM_STORED = 0x20,     // re-render from stored parameters (position, wrap table, tabs)
    // Produce the images into result, leave the output and its layers alone; a TEXTOUT or
    // PRINT text gives in result's x_offset and y_offset where its images stand (before
    // the anchor), and Print leaves the display's cursor where it was.
    TEXTOUT_IMAGES_ONLY = 0x40,
    TEXTOUT_SCALE_CURSOR = 0x80,    // scale the cursor fields with the other lengths
};

// The parameters of one text output with the position and size the layer frame state
// keeps in its head: x, y as the script gave them (Print: x CENTER, the cursor decides),
// and the size of the last rendering (re-rendering).
struct TextFrame {
    int32_t x, y;
    int32_t width, height;
    TextParams params;
};

// Renders frame->params.text as `kind` (TEXTKIND_TEXTOBJECT, _TEXTOUT or _PRINT). literal: 1
// when square brackets are plain characters. palette_mode: PALETTEMODE_PEN 0 or
// PALETTEMODE_REMAP 1. attrs may be null; result is filled for text objects and with TEXTOUT_IMAGES_ONLY.
// 0 or an error code.
int text_output(VMState* vm, int32_t layer_index, Layer* layer, TextFrame* frame, int32_t kind, int literal,
                int32_t palette_mode, TransformSpec* transform, DrawAttrs* attrs, uint32_t flags,
                TextImage* result);

// Multiplies the lengths of the parameters by the factors (margins, wrap width, spacings,
// tab stops, shadow and border sizes; the cursor too when `cursor` is set).
void text_params_scale_lengths(TextParams* params, double sx, double sy, bool cursor);

// The current display's cursor, margins and tab stops into the parameters, where Print
// takes them from; nothing without a display.
void text_params_at_cursor(TextParams* params);

// The Print path of one string (also the line-input echo): the print state, the current
// display's cursor, margins and tab stops. 0 or an error code.
int text_print_string(VMState* vm, const char* text, int literal, int has_effects);
