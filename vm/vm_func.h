// Prototypes (compiled functions), closures and upvalues.
#pragma once

#include <cstdint>

#include "vm/vm_value.h"
#include "vm/vm_state.h"

struct VMLocVar {
    VMString* name;
    int32_t startpc;               // first instruction where the local is active
    int32_t endpc;                 // first instruction where it no longer is
};

struct VMProto : GCObject {        // tag VT_PROTO
    VMValue* k;                    // constants (numbers, strings, nil)
    uint32_t* code;
    VMProto** p;                   // nested prototypes (index = Bx of OP_MAKE_CLOSURE)
    int32_t* lineinfo;             // a line per instruction, or null
    VMLocVar* locvars;
    VMString** upvalues;           // upvalue names, or null
    VMString* source;
    int32_t sizeupvalues;          // 0 or the upvalue count
    int32_t sizek;
    int32_t sizecode;
    int32_t sizelineinfo;          // 0 or the code size
    int32_t sizep;
    int32_t sizelocvars;
    int32_t linedefined;           // 0 for a main chunk
    GCObject* gclist;
    uint8_t nups;
    uint8_t numparams;
    uint8_t is_vararg;
    uint8_t maxstacksize;          // at most 250
    uint8_t jump_scan;             // interpreter: 0 code not scanned yet, 1 ends with a return and
                                   // every jump lands inside it, 2 not (run with checks)
    uint64_t* xcode;               // interpreter: the code decoded for running (sizecode words), or null
};

struct VMUpvalue : GCObject {      // tag VT_UPVALUE
    VMValue* v;                    // the stack slot while open, &value once closed
    VMValue value;
};

struct VMClosure : GCObject {      // tag VT_FUNCTION
    uint8_t is_c;                  // 1: native closure
    uint8_t nupvalues;
    GCObject* gclist;
    union {
        VMCFunction f;             // native
        VMProto* p;                // script
    };
    VMValue g;                     // script: the globals table
    // followed by nupvalues VMValues (native) or VMUpvalue pointers (script)
    VMValue* c_upvalues() { return reinterpret_cast<VMValue*>(this + 1); }
    VMUpvalue** l_upvalues() { return reinterpret_cast<VMUpvalue**>(this + 1); }
};

// Starts the frame of script function p called at func in call record ci (the stack has
// room): the record's fields, then the frame's slots above the arguments cleared.
inline void vm_init_script_frame(VMState* L, VMCallInfo* ci, VMValue* func, const VMProto* p, int32_t state)
{
    ci->base = func + 1;
    ci->top = ci->base + p->maxstacksize;
    ci->saved_pc = p->code;
    ci->pc = nullptr;
    ci->tail_calls = 0;
    ci->state = state;
    L->base = ci->base;
    for (VMValue* s = L->top; s < ci->top; s++) val_set_nil(s);
    L->top = ci->top;
}

inline size_t vm_cclosure_size(int n) { return sizeof(VMClosure) + sizeof(VMValue) * n; }
inline size_t vm_lclosure_size(int n) { return sizeof(VMClosure) + sizeof(VMUpvalue*) * n; }

VMClosure* vm_new_cclosure(VMState* L, int nupvalues);
VMClosure* vm_new_script_closure(VMState* L, int nupvalues, const VMValue* globals);
VMUpvalue* vm_find_upvalue(VMState* L, VMValue* slot);
void vm_close_upvalues(VMState* L, VMValue* level);
// Makes an empty prototype (every array null, every count 0) linked for the collector.
VMProto* vm_new_proto(VMState* L);
void vm_free_proto(VMState* L, VMProto* f);
void vm_free_closure(VMState* L, VMClosure* c);
void vm_free_upvalue(VMState* L, VMUpvalue* uv);
// Name of the n-th (from 1) local active at instruction pc, or null.
const char* vm_local_name(const VMProto* f, int n, int pc);
