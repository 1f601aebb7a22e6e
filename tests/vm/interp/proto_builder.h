// Builds prototypes and closures directly, for tests that run code without a compiler.
//
//   ProtoSpec f;
//   f.k = {num(1), str("x")};
//   f.code = {vm_make_abc(OP_PLUS, 0, vm_rk_const(0), vm_rk_const(0)),
//             vm_make_abc(OP_LEAVE, 0, 2, 0)};
//   push_proto_closure(L, build_proto(L, f));
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "vm/vm_api.h"
#include "vm/vm_func.h"
#include "vm/vm_mem.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace proto_builder {

// Comes first in the variant, so a default-made Const is nil.
struct Nil {};
using Const = std::variant<Nil, double, std::string>;
inline Const num(double d) { return Const{d}; }
inline Const str(std::string s) { return Const{std::move(s)}; }
inline Const nil() { return Const{Nil{}}; }

// The pc range is copied as it stands into the prototype's local variable records.
struct LocalSpec {
    std::string name;
    int start_pc;
    int end_pc;
};

// Plain description of a function, which build_proto copies into VM objects, so one spec can be
// changed and built again. It can hold a vector of itself because std::vector accepts an
// incomplete element type.
struct ProtoSpec {
    std::vector<uint32_t> code;
    std::vector<int32_t> lines;  // empty, or one per instruction
    std::vector<Const> k;
    std::vector<ProtoSpec> protos;
    std::vector<LocalSpec> locals;
    // Parameters, stack size and upvalue count are stored in eight bits, so keep each within 0 to
    // 255.
    int params = 0;
    bool vararg = false;
    // Registers run from R0 to max_stack - 1. The default of 8 ends at R7, so code that uses R8
    // must raise it.
    int max_stack = 8;
    int upvalues = 0;
    int line_defined = 0;
    std::string source = "=test";
};

// Builds nested specs by recursion, keeping their order: protos[0] is the one that OP_MAKE_CLOSURE
// names with Bx = 0. The code is copied without being checked here.
inline VMProto* build_proto(VMState* L, const ProtoSpec& s)
{
    VMProto* p = vm_new_proto(L);
    p->source = vm_intern_cstring(L, s.source.c_str());
    p->code = vm_new_array<uint32_t>(L, s.code.size());
    p->sizecode = static_cast<int32_t>(s.code.size());
    for (size_t i = 0; i < s.code.size(); i++) p->code[i] = s.code[i];
    if (!s.lines.empty()) {
        p->lineinfo = vm_new_array<int32_t>(L, s.lines.size());
        p->sizelineinfo = static_cast<int32_t>(s.lines.size());
        for (size_t i = 0; i < s.lines.size(); i++) p->lineinfo[i] = s.lines[i];
    }
    p->k = vm_new_array<VMValue>(L, s.k.size());
    // Every slot is nil before sizek is set, so the prototype never counts an unset constant while
    // strings are being interned. A Nil constant matches neither branch below and simply keeps
    // this value.
    for (size_t i = 0; i < s.k.size(); i++) val_set_nil(&p->k[i]);
    p->sizek = static_cast<int32_t>(s.k.size());
    for (size_t i = 0; i < s.k.size(); i++) {
        if (auto* d = std::get_if<double>(&s.k[i])) val_set_number(&p->k[i], *d);
        else if (auto* t = std::get_if<std::string>(&s.k[i]))
            val_set_string(&p->k[i], vm_intern_string(L, t->data(), t->size()));
    }
    p->p = vm_new_array<VMProto*>(L, s.protos.size());
    // Null the slots before sizep counts them, since the recursive builds allocate while this
    // array is only partly filled.
    for (size_t i = 0; i < s.protos.size(); i++) p->p[i] = nullptr;
    p->sizep = static_cast<int32_t>(s.protos.size());
    for (size_t i = 0; i < s.protos.size(); i++) p->p[i] = build_proto(L, s.protos[i]);
    if (!s.locals.empty()) {
        p->locvars = vm_new_array<VMLocVar>(L, s.locals.size());
        p->sizelocvars = static_cast<int32_t>(s.locals.size());
        for (size_t i = 0; i < s.locals.size(); i++) {
            p->locvars[i].name = vm_intern_cstring(L, s.locals[i].name.c_str());
            p->locvars[i].startpc = s.locals[i].start_pc;
            p->locvars[i].endpc = s.locals[i].end_pc;
        }
    }
    p->nups = static_cast<uint8_t>(s.upvalues);
    p->numparams = static_cast<uint8_t>(s.params);
    p->is_vararg = s.vararg ? 1 : 0;
    p->maxstacksize = static_cast<uint8_t>(s.max_stack);
    p->linedefined = s.line_defined;
    return p;
}

// Pushes a closure of p (no upvalues) with the thread's globals table.
inline void push_proto_closure(VMState* L, VMProto* p)
{
    // The closure gets no upvalue slots, whatever p->nups says. A function that needs captured
    // variables has to be created by OP_MAKE_CLOSURE inside an enclosing function, as the counter
    // closure test does.
    VMClosure* cl = vm_new_script_closure(L, 0, &L->globals);
    cl->p = p;
    VMValue v;
    val_set_closure(&v, cl);
    vm_api_push(L, &v);
}

inline void push_closure(VMState* L, const ProtoSpec& s) { push_proto_closure(L, build_proto(L, s)); }

// Stores a native function as a global.
inline void set_global_function(VMState* L, const char* name, VMCFunction f)
{
    // The function stays on the stack until the globals table holds it. An existing global of the
    // same name is overwritten.
    vm_push_cfunction(L, f);
    VMValue fn = L->top[-1];
    *table_set_str(L, val_table(&L->globals), vm_intern_cstring(L, name)) = fn;
    vm_pop(L, 1);
}

// Instruction shorthands.
inline uint32_t abc(uint32_t op, uint32_t a, uint32_t b, uint32_t c) { return vm_make_abc(op, a, b, c); }
inline uint32_t abx(uint32_t op, uint32_t a, uint32_t bx) { return vm_make_abx(op, a, bx); }
inline uint32_t asbx(uint32_t op, uint32_t a, int32_t sbx) { return vm_make_asbx(op, a, sbx); }
// The offset counts from the next instruction: 0 goes on to the next word and -1 jumps to itself.
inline uint32_t jump(int32_t sj) { return vm_make_jump(sj); }
inline uint32_t gosub(int32_t sj) { return vm_make_jump(sj, VM_JUMP_GOSUB); }
// For operands that take a register or a constant, where kst(0) is 250. A Bx operand takes the
// plain constant index instead.
inline uint32_t kst(uint32_t k) { return vm_rk_const(k); }

}  // namespace proto_builder
