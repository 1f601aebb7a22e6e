// The layer libraries' argument readers (binding side).
#pragma once

#include "display/layer_lookup.h"

struct VMState;

// Argument n as a layer reference: a number, a name, or of the wrong type (the engine's
// lookup reports that, so the argument is taken without raising).
LayerRef read_layer_ref(VMState* vm, int n);
