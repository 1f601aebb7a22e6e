// Move lists: queued layer operations a script carries out at once with DoMove, which
// refreshes the union of what changed. A list holds at most 512 entries; lists live
// until ClearMove or the end of the layers module.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct VMState;

enum : int32_t { MOVELIST_MAX_ENTRIES = 512 };

// One queued operation: the code (an object type: BRUSH, TEXTOBJECT, UNDO, LAYER,
// HIDEBRUSH, INSERTBRUSH, HIDELAYER, REMOVELAYER, NEXTFRAME, NEXTFRAME2), its object
// (a layer's position in object.number for the layer codes), x, y and the extra word.
// UNDO keeps the object type in x and the level in y.
struct MoveEntry {
    int32_t op = 0;
    ObjectId object{};
    int32_t x = 0, y = 0, extra = 0;
};

// Appends the entry to the list of *id, making a numbered list when there is none;
// fresh makes a new list with an automatic identifier, which comes back in *id. 0,
// ERR_FINDARRAY for an automatic identifier without a list, ERR_INTERNAL when the list
// is full, or ERR_MEM.
int movelist_add(ObjectId* id, int fresh, const MoveEntry& entry);
// Frees the list. 0, ERR_FINDARRAY (automatic id) or ERR_FINDMOVE (number recorded).
int movelist_clear(const ObjectId& id);
// Carries the list out on the current picture and refreshes what changed; the list
// stays as it is. 0 or an error code.
int movelist_run(VMState* vm, const ObjectId& id);
// Frees every list (module shut-down).
void movelists_free_all();
