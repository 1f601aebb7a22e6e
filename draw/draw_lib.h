// The "draw" and "vectorgraphics" libraries' start and end (library registry rows).
#pragma once

#include "vm/vm_state.h"

int draw_lib_init(VMState* vm);
void draw_lib_free(VMState* vm);
int vectorgraphics_lib_init(VMState* vm);
// The shape list at stack index `index` (a table of {id, x, y, color} from index 0 up
// to the first nil) as a new vector brush under *id (automatic when its pointer is
// set): PathToBrush, and ConvertToBrush of VECTORPATH through the brush library's hook.
// ERR_TABEXPECTED, ERR_TABEXPECTED3, ERR_MISSINGFIELD ("id"), ERR_EMPTYTABLE, the path
// lookup's errors and those of vector_shapes_brush.
struct ObjectId;
int vector_shapes_brush_arg(VMState* vm, int index, ObjectId* id);
void vectorgraphics_lib_free(VMState* vm);
