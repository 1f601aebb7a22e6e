// The value forms GetAttribute answers for several object types, in one place: palette
// tables, colour-cycling tables, the transparent colour or pen, loader names and the
// answers that name another object. Each pushes one value and returns 1 (the result
// count an attribute hook hands back).
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct CycleRange;
struct PluginInfo;
struct VMState;

// A table of the 2^depth colours at the keys 0 .. 2^depth - 1; an empty table for a depth
// outside 1..8 or no entries.
int attr_push_palette(VMState* vm, const uint32_t* entries, int32_t depth);
// A table of the ranges at keys from 0, each {active, reverse, rate, low, high}.
int attr_push_cycle(VMState* vm, const CycleRange* ranges, int32_t count);
// ATTRTRANSPARENTCOLOR answers for true-colour images (depth above 8), ATTRTRANSPARENTPEN
// for palette images: the stored value as an unsigned number (none, -1, is #NOPEN); the
// other of the two gives -1.
int attr_push_transparent(VMState* vm, int attribute, int32_t depth, int32_t stored);
// The name of the loader that read the object ("inbuilt" for the built-in readers).
int attr_push_loader(VMState* vm, const PluginInfo* loader);
// The identifier of a named object (a light pointer or a number), or -1 for none.
int attr_push_object_ref(VMState* vm, const ObjectId* id);
// A number; the small helper every hook uses for its plain reads.
int attr_push_number(VMState* vm, double value);
