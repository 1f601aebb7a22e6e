// Text layers drawn again: the description a TEXTOUT or PRINT layer keeps of what it was
// drawn from (its text and every text parameter but the buffers the layout makes), the
// style keys that change it, and the drawing of a changed description in the layer's
// place.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/text_records.h"

struct DrawAttrs;
struct Layer;
struct LayerDescBuffer;
struct LayerFrameState;
struct LayerScaledImages;
struct TransformSpec;
struct VMState;

// The flat record in a text layer's frame state (LayerFrameState::desc): the head below,
// then the text's bytes and a NUL. The params' pointers other than the font are null.
struct TextLayerDesc {
    TextParams params;
    int32_t literal;
    int32_t req_x, req_y;  // the layer's requested position when it was drawn
    int32_t text_length;
};

// Stores the description of a text drawn with these parameters into the state. 0 or
// ERR_MEM.
int text_layer_describe(LayerFrameState* state, const TextParams& params, const char* text, size_t length,
                        int literal, int32_t req_x, int32_t req_y);
// The description of the buffer into *head and *text; false when the buffer holds none.
bool text_layer_desc_read(const uint8_t* desc, uint32_t size, TextLayerDesc* head, std::string* text);
// A new description buffer of the head and text. 0 or ERR_MEM.
int text_layer_desc_write(const TextLayerDesc& head, const std::string& text, LayerDescBuffer* out);

// Draws the description as a layer of `type` in the place attrs names (the layer
// redraw slot of display/layer_style.h). 0 or an error code.
int text_layer_draw(VMState* vm, int32_t type, const uint8_t* desc, uint32_t size, int32_t x, int32_t y, const TransformSpec* transform, DrawAttrs* attrs);
// The text of the description drawn at the display's factors (the text_scaled slot of
// display/layer_style.h). 0 or an error code.
int text_layer_scaled(VMState* vm, int32_t type, const uint8_t* desc, uint32_t size, int32_t x, int32_t y, double fx,
                      double fy, LayerScaledImages* out);
// The style keys of a text layer applied to a copy of its description, or, for a text
// made from a layer of another kind, to a new one from the print state at the layer's
// place (a PRINT at the display's cursor and margins; a TEXTOUT and a PRINT made into
// each other keep their text and look) (the reader slot of display/layer_style.h). 0 or
// an error code.
int text_layer_style_read(VMState* vm, int index, const Layer* layer, int32_t type, LayerDescBuffer* out);
// The keys of a text layer's description added to the table on the stack top, as the
// reader above reads them (the writer slot of display/layer_style.h); nothing for a
// layer without one.
void text_layer_style_write(VMState* vm, const Layer* layer);
// The head of a new text's description: TextOut's parameters (the current print state's
// style and font) with its requested position at (x, y).
void text_layer_desc_start(TextLayerDesc* head, int32_t x, int32_t y);
