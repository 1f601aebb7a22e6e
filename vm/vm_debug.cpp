// Debug queries over call records and prototypes: stack levels, function information and
// the names of variables for error messages.
#include "vm/vm_debug.h"

#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"
#include "vm/vm_error.h"
#include "vm/vm_func.h"
#include "vm/vm_object.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

bool is_native_ci(const VMCallInfo* ci) { return (ci->state & CI_NATIVE) != 0; }

// The called function sits in the slot just below the frame's base. A native closure or a
// non-function gives null, which makes current_pc return -1 and the name queries give up.
const VMProto* ci_proto(VMCallInfo* ci) {
    const VMValue* f = ci->base - 1;
    if (!val_is_function(f) || val_closure(f)->is_c) return nullptr;
    return val_closure(f)->p;
}

// Index of the instruction the record is executing, -1 when none ran yet.
int current_pc(VMCallInfo* ci, const VMProto* p) {
    // A non-null pc leads to the live position; otherwise the saved one counts. Either points at
    // the next instruction, hence the - 1 below: code + 5 means instruction 4 is executing, and a
    // fresh frame, whose saved_pc is p->code, gives -1.
    const uint32_t* pos = ci->pc ? *ci->pc : ci->saved_pc;
    if (!pos || !p) return -1;
    return static_cast<int>(pos - p->code) - 1;
}

// The view only borrows: its spans point into p->code and the caller's two vectors, so these must
// outlive it and stay unchanged. A null nested prototype counts as having no upvalues.
VerifyProto view_of(const VMProto* p, std::vector<uint8_t>& ktypes,
                    std::vector<uint8_t>& nested) {
    ktypes.clear();
    for (int k = 0; k < p->sizek; k++) ktypes.push_back(static_cast<uint8_t>(p->k[k].tt));
    nested.clear();
    for (int k = 0; k < p->sizep; k++) nested.push_back(p->p[k] ? p->p[k]->nups : 0);
    VerifyProto v;
    v.code = std::span<const uint32_t>(p->code, static_cast<size_t>(p->sizecode));
    v.line_info_count = p->sizelineinfo;
    v.max_stack = p->maxstacksize;
    v.upvalue_count = p->nups;
    v.param_count = p->numparams;
    v.constant_types = ktypes;
    v.nested_upvalues = nested;
    return v;
}

// The result points into the constant's own string and is good only while that string lives.
const char* const_text(const VMProto* p, int k) {
    if (k < 0 || k >= p->sizek || !val_is_string(&p->k[k])) return nullptr;
    return val_string(&p->k[k])->data();
}

// Needs 60 bytes at out. After '=' the text is taken as it stands, after '@' it is shortened from
// the front, and other source is shown by its first line.
void chunk_id(char* out, const char* source) {
    const size_t size = 60;
    if (!source) source = "?";
    if (*source == '=') {
        std::strncpy(out, source + 1, size - 1);
        // strncpy writes no terminator when the text fills all 59 characters.
        out[size - 1] = 0;
    } else if (*source == '@') {
        const size_t len = std::strlen(source + 1);
        if (len <= 52) {
            std::strcpy(out, source + 1);
        } else {
            std::strcpy(out, "...");
            // Keeps the last 52 characters: at length 70 the copy starts 18 characters in. Dots
            // and terminator bring it to 56 bytes.
            std::strcat(out, source + 1 + len - 52);
        }
    } else {
        const char* nl = std::strchr(source, '\n');
        size_t len = nl ? static_cast<size_t>(nl - source) : std::strlen(source);
        bool cut = nl != nullptr;
        // The longest result is 9 + 43 + 3 + 2 characters plus the terminator, 58 bytes, so the
        // unbounded copies below fit.
        if (len > 43) {
            len = 43;
            cut = true;
        }
        std::strcpy(out, "[string \"");
        std::strncat(out, source, len);
        if (cut) std::strcat(out, "...");
        std::strcat(out, "\"]");
    }
}

}  // namespace

int vm_verify_code(const VMProto* p) {
    std::vector<uint8_t> k, n;
    return verify_proto(view_of(p, k, n));
}

uint32_t vm_symbolic_exec(const VMProto* p, int end_pos, int reg) {
    std::vector<uint8_t> k, n;
    return verify_symbolic_exec(view_of(p, k, n), end_pos, reg);
}

// Level 0 is the running record. Each script record also uses up one level per tail call it
// replaced: with tail_calls 1 in the top record, level 1 comes to -1, the lost call, and level 2
// comes to 0 at the record below. The base record is never reported; a level beyond the stack
// returns 0.
int vm_get_stack_level(VMState* L, int level, VMDebugInfo* info) {
    VMCallInfo* ci = L->ci;
    for (; level > 0 && ci > L->base_ci; ci--) {
        level--;
        if (!is_native_ci(ci)) level -= ci->tail_calls;
    }
    if (level == 0 && ci > L->base_ci) {
        info->i_ci = static_cast<int32_t>(ci - L->base_ci);
        return 1;
    }
    if (level < 0) {
        info->i_ci = 0;  // a lost tail call
        return 1;
    }
    return 0;
}

const char* vm_object_name(VMState* L, VMCallInfo* ci, int reg, const char** name) {
    (void)L;
    const VMProto* p = ci_proto(ci);
    const int pc = current_pc(ci, p);
    if (!p || pc < 0) return nullptr;
    // A followed copy always leads to a lower register, so the search ends well before this bound.
    for (int depth = 0; depth < 256; depth++) {
        // Locals occupy the registers in order and vm_local_name counts from 1, so register 0 is
        // local 1.
        if ((*name = vm_local_name(p, reg + 1, pc)) != nullptr) return "local";
        // When nothing wrote the register this is merely the last instruction, which is why each
        // case below checks A against reg.
        const uint32_t i = vm_symbolic_exec(p, pc, reg);
        if (i == 0) return nullptr;
        const int op = static_cast<int>(i & 0x3f);
        const int a = static_cast<int>(i >> 24);
        const int b = static_cast<int>((i >> 15) & 0x1ff);
        const int c = static_cast<int>((i >> 6) & 0x1ff);
        const int bx = static_cast<int>((i >> 6) & 0x3ffff);
        if (op == OP_COPY && a == reg && b < a) {
            reg = b;
            continue;
        }
        if (op == OP_READ_GLOBAL && a == reg) {
            *name = const_text(p, bx);
            return *name ? "global" : nullptr;
        }
        if ((op == OP_READ_FIELD && a == reg) || (op == OP_PREPARE_METHOD && a == reg)) {
            // A key in a register is not known without running the code, so it shows as "?". A C
            // of 253 is constant 3.
            const char* t = c >= 250 ? const_text(p, c - 250) : nullptr;
            *name = t ? t : "?";
            return op == OP_READ_FIELD ? "field" : "method";
        }
        return nullptr;
    }
    return nullptr;
}

// The name comes from the caller: its current instruction must be a call, and the register holding
// the callee is traced back to a variable.
const char* vm_function_name(VMState* L, VMCallInfo* ci, const char** name) {
    if (ci <= L->base_ci) return nullptr;
    // After a tail call the record below is not the one that made the call, so its current
    // instruction would name another function.
    if (!is_native_ci(ci) && ci->tail_calls > 0) return nullptr;
    VMCallInfo* caller = ci - 1;
    if (caller <= L->base_ci || is_native_ci(caller)) return nullptr;
    const VMProto* p = ci_proto(caller);
    const int pc = current_pc(caller, p);
    if (!p || pc < 0 || pc >= p->sizecode) return nullptr;
    const uint32_t i = p->code[pc];
    const int op = static_cast<int>(i & 0x3f);
    if (op != OP_INVOKE && op != OP_INVOKE_TAIL && op != OP_INVOKE_CODE &&
        op != OP_INVOKE_TAIL_CODE)
        return nullptr;
    return vm_object_name(L, caller, static_cast<int>(i >> 24), name);
}

// Compares the tag and the object pointer, so only the very same function matches. The scan is
// linear, and of several names the first in table order wins.
const char* vm_find_global_name(VMState* L, const VMValue* fn) {
    if (!val_is_table(&L->globals)) return nullptr;
    VMTable* g = val_table(&L->globals);
    VMValue kv[2];
    // A nil key starts the traversal; table_next then replaces the pair on each round.
    val_set_nil(&kv[0]);
    while (table_next(L, g, kv))
        if (val_is_string(&kv[0]) && kv[1].tt == fn->tt && kv[1].value.gc == fn->value.gc)
            return val_string(&kv[0])->data();
    return nullptr;
}

void vm_init_hooks(VMState* L) {
    // The base record is left out. Only saved_pc changes: pc stays set, so current_pc still reads
    // the live position.
    for (VMCallInfo* ci = L->base_ci + 1; ci <= L->ci; ci++)
        if (!is_native_ci(ci) && ci->pc) ci->saved_pc = *ci->pc;
    L->hook_init = 1;
}

int vm_get_info(VMState* L, const char* what, VMDebugInfo* info) {
    VMValue fn;
    VMCallInfo* ci = nullptr;
    const bool from_top = *what == '>';
    if (from_top) {
        what++;
        // In this mode i_ci is ignored and ci stays null, so there is no current line and a name
        // can only come from the globals.
        vm_api_check_values(L, 1);
        if (!val_is_function(L->top - 1)) vm_throw(L, ERR_FUNCEXPECTED);
        fn = L->top[-1];
        L->top--;
    } else if (info->i_ci != 0) {
        // The index is relative to base_ci, so it fits only while the record found by
        // vm_get_stack_level is still in place.
        ci = L->base_ci + info->i_ci;
        fn = ci->base[-1];
    }
    // Here fn was never filled in, so each option below must check tail or cl before using it.
    const bool tail = !from_top && info->i_ci == 0;
    const VMClosure* cl = (!tail && val_is_function(&fn)) ? val_closure(&fn) : nullptr;
    int ok = 1;
    for (; *what; what++) {
        switch (*what) {
            case 'S':
                if (tail || !cl) {
                    info->source = "=(tail call)";
                    info->linedefined = -1;
                    info->what = "tail";
                } else if (cl->is_c) {
                    info->source = "=[C]";
                    info->linedefined = -1;
                    info->what = "C";
                } else {
                    info->source = cl->p->source ? cl->p->source->data() : "=?";
                    info->linedefined = cl->p->linedefined;
                    info->what = cl->p->linedefined == 0 ? "main" : "Glimmerix";
                }
                chunk_id(info->short_src, info->source);
                break;
            case 'l':
                info->currentline = -1;
                if (ci && cl && !cl->is_c) {
                    const int pc = current_pc(ci, cl->p);
                    if (pc >= 0) info->currentline = cl->p->lineinfo ? vm_proto_line(cl->p, pc) : 0;
                }
                break;
            case 'u':
                info->nups = cl ? cl->nupvalues : 0;
                break;
            case 'n':
                info->name = nullptr;
                info->namewhat = "";
                if (tail) break;
                if (ci) info->namewhat = vm_function_name(L, ci, &info->name);
                // Reached with a null namewhat when the caller gave no name; the fallback always
                // leaves a non-null namewhat.
                if (!info->namewhat || !info->name) {
                    info->name = vm_find_global_name(L, &fn);
                    info->namewhat = info->name ? "global" : "";
                }
                break;
            case 'f':
                if (tail) {
                    vm_push_nil(L);
                } else {
                    vm_ensure_stack(L, 1);
                    *L->top++ = fn;
                }
                break;
            default:
                // The remaining letters are still handled; only the result tells of the unknown
                // one.
                ok = 0;
        }
    }
    return ok;
}
