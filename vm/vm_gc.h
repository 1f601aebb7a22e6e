// Mark-and-sweep collector with weak tables and userdata finalizers.
#pragma once

#include <cstddef>

#include "vm/vm_state.h"

// Links a new object at the head of the all-objects list with its type and clear marks.
void gc_link(VMState* L, GCObject* o, int tt);

void vm_collect_garbage(VMState* L);

// The collector check, placed after operations that allocate. A collection may move the
// stack and the call records of every thread, the running one included (they shrink
// after deep recursion): reload base, top and ci pointers after anything that collects.
inline void vm_gc_check(VMState* L)
{
    if (L->global->nblocks >= L->global->gc_threshold) vm_collect_garbage(L);
}

int vm_gc_count_kb(VMState* L);
int vm_gc_threshold_kb(VMState* L);
void vm_set_gc_threshold_kb(VMState* L, int kb);

// At shut-down: every userdata with a __gc moves to the finalizer queue.
void vm_gc_separate_all_udata(VMState* L);
// Runs the queued finalizers (stops at the first error, which unwinds).
void vm_gc_call_finalizers(VMState* L);
// Frees every object of every list regardless of marks (shut-down).
void vm_gc_free_all(VMState* L);

// Bytes that the VM's objects and records occupy, walked from its lists (for checking
// the byte count).
size_t vm_gc_audit_bytes(VMState* L);
