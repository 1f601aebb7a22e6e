// Tables: an array part for the keys 1..array size and a hash part of chained nodes for
// every other key. A nil key stands for the number 0; lists start at 0, so key 0 lives in
// the hash part.
#pragma once

#include <cstdint>

#include "vm/vm_string.h"
#include "vm/vm_value.h"

struct VMNode {
    VMValue key;
    VMValue val;
    VMNode* next;                  // next node of the same chain
};

struct VMTable : GCObject {        // tag VT_TABLE; mark bits 1/2: weak keys/values
    uint8_t flags;                 // absent-event cache: bit e = no field for event e (0..4)
    uint8_t lsizenode;             // log2 of the hash node count
    VMTable* metatable;            // the default metatable when it has none
    VMValue* array;
    VMNode* node;                  // or the shared empty node
    VMNode* firstfree;             // free-node cursor, moving down
    GCObject* gclist;
    int32_t sizearray;
};

inline constexpr int TABLE_MAX_LOG2_HASH = 24;

inline int table_node_count(const VMTable* t) { return 1 << t->lsizenode; }

// A shared read-only nil, returned for absent keys.
extern const VMValue vm_nil_object;

VMTable* table_new(VMState* L, int narray, int lnhash);
void table_free(VMState* L, VMTable* t);

const VMValue* table_get_int(VMTable* t, int key);
const VMValue* table_get(VMTable* t, const VMValue* key);
// The value slot for key, created with a nil value when absent (the caller writes it).
// A NaN key raises 1208; a nil key is the number 0.
VMValue* table_set(VMState* L, VMTable* t, const VMValue* key);
VMValue* table_set_int(VMState* L, VMTable* t, int key);
VMValue* table_set_str(VMState* L, VMTable* t, VMString* key);
// Replaces *key with the next key and stores its value in key[1]; 0 at the end.
// A key that is not in the table raises 1206.
int table_next(VMState* L, VMTable* t, VMValue* key);
void table_resize(VMState* L, VMTable* t, int nasize, int lnhash);

// Main position of a key in the table's hash part.
VMNode* table_main_position(const VMTable* t, const VMValue* key);

// Absent-event cache: the metatable's field for event (0..4), or null when it has none
// (the absence is remembered until the table is next assigned to).
const VMValue* table_fast_tm(VMState* L, VMTable* mt, int event);

// String keys are interned: the lookup compares pointers along the key's chain.
// The node holding a string key, or null.
inline const VMNode* table_node_str(const VMTable* t, const VMString* key)
{
    for (const VMNode* n = &t->node[key->hash & ((1u << t->lsizenode) - 1)]; n; n = n->next)
        if (n->key.tt == VT_STRING && n->key.value.gc == key) return n;
    return nullptr;
}
inline const VMValue* table_get_str(VMTable* t, VMString* key)
{
    const VMNode* n = table_node_str(t, key);
    return n ? &n->val : &vm_nil_object;
}
