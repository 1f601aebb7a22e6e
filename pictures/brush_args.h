// The identifier arguments of the commands that make brushes.
#pragma once

#include "core/object_id.h"

struct VMState;

// Reads an identifier argument for a new brush: a number first frees the brush of that
// number silently (ERR_LOCKEDOBJ, ERR_MODIFYABR still raise); nil gives {0, non-null
// marker} so that brush_add writes the automatic identifier. *automatic tells which.
int brush_prepare_new_id(VMState* vm, int index, ObjectId* id, int* automatic);
// Pushes the result of a creating command: the automatic identifier as a pointer value
// (1 result) or nothing for a number (0).
int brush_push_new_id(VMState* vm, const ObjectId& id, int automatic);
