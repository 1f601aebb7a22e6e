// Reading style tables of the layers library into style requests, and writing a layer's
// style back as a table.
#pragma once

#include "vm/vm_state.h"

struct Layer;
struct LayerStyleSpec;

// Reads the style table at index for the layer (the request starts from the layer's
// filters, shadow and border). 0 or an error code; field readers raise their own.
int read_layer_style(VMState* vm, int index, const Layer* layer, LayerStyleSpec* spec);
// Pushes the style table of the layer at position.
void push_layer_style(VMState* vm, const Layer* layer, int32_t position);
