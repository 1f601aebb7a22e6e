// Prints the code of a prototype: one line per instruction with its operands and a
// short note (constants, jump targets), then the nested prototypes.
#include <cstdio>
#include <string>

#include "vm/vm_func.h"
#include "vm/vm_interp.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_string.h"

namespace {

// An index out of range prints as "K?" instead of reading past the constants, so damaged code can
// still be listed.
void append_constant(std::string& out, const VMProto* p, uint32_t idx)
{
    char buf[64];
    if (idx >= static_cast<uint32_t>(p->sizek)) {
        out += "K?";
        return;
    }
    const VMValue* v = p->k + idx;
    if (v->tt == VT_NUMBER) {
        std::snprintf(buf, sizeof buf, "%.14g", v->value.n);
        out += buf;
    } else if (v->tt == VT_STRING) {
        out += '"';
        const VMString* s = val_string(v);
        // The limit counts bytes of the string, not of the output, so escapes can make the printed
        // text longer than 40.
        for (size_t i = 0; i < s->len && i < 40; i++) {
            // Unsigned, so that bytes from 128 up do not turn negative and pass for control
            // characters; they are printed as they are. Byte 10 becomes \010.
            unsigned char c = static_cast<unsigned char>(s->data()[i]);
            if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
            else if (c < 32 || c == 127) { std::snprintf(buf, sizeof buf, "\\%03u", c); out += buf; }
            else out += static_cast<char>(c);
        }
        if (s->len > 40) out += "...";
        out += '"';
    } else {
        out += "nil";
    }
}

// Constants appear by value and registers by number, so operand 5 prints as R5.
void append_rk(std::string& out, const VMProto* p, uint32_t rk)
{
    if (vm_is_k(rk)) append_constant(out, p, vm_rk_index(rk));
    else out += "R" + std::to_string(rk);
}

// Appends one function and then, by recursion, those nested in it. The path gives the position in
// the tree: "0.2" is nested prototype 2 of the outermost function.
void disassemble_one(const VMProto* p, std::string& out, const std::string& path)
{
    char buf[160];
    std::snprintf(buf, sizeof buf, "function %s (line %d): %d params%s, %d upvalues, %d slots, %d instructions, %d constants\n",
                  path.c_str(), p->linedefined, p->numparams, p->is_vararg ? "+vararg" : "", p->nups,
                  p->maxstacksize, p->sizecode, p->sizek);
    out += buf;
    for (int pc = 0; pc < p->sizecode; pc++) {
        uint32_t i = p->code[pc];
        uint32_t op = vm_get_op(i);
        int line = (p->lineinfo && pc < p->sizelineinfo) ? p->lineinfo[pc] : 0;
        // Must come before vm_opnames and vm_opmodes are indexed by op; the raw word is printed
        // instead.
        if (op >= static_cast<uint32_t>(VM_NUM_OPCODES)) {
            std::snprintf(buf, sizeof buf, "  %4d [%d] ?%u 0x%08x\n", pc, line, op, i);
            out += buf;
            continue;
        }
        std::snprintf(buf, sizeof buf, "  %4d [%d] %-17s ", pc, line, vm_opnames[op]);
        out += buf;
        std::string note;
        switch (vm_op_format(op)) {
        case VM_FMT_ABC:
            std::snprintf(buf, sizeof buf, "%u %u %u", vm_get_a(i), vm_get_b(i), vm_get_c(i));
            out += buf;
            if (vm_opmodes[op] & VM_OPM_B_RK) { note += " "; append_rk(note, p, vm_get_b(i)); }
            if (vm_opmodes[op] & VM_OPM_C_RK) { note += " "; append_rk(note, p, vm_get_c(i)); }
            // The target is in the jump word that follows: a test at 10 whose jump has offset 3
            // shows 15. The bound matters because this code need not have passed vm_scan_jumps.
            if (vm_opmodes[op] & VM_OPM_TEST && pc + 1 < p->sizecode)
                note += " -> " + std::to_string(pc + 2 + vm_get_sj(p->code[pc + 1]));
            break;
        case VM_FMT_ABX:
            std::snprintf(buf, sizeof buf, "%u %u", vm_get_a(i), vm_get_bx(i));
            out += buf;
            if (vm_opmodes[op] & VM_OPM_BX_K) { note += " "; append_constant(note, p, vm_get_bx(i)); }
            break;
        case VM_FMT_ASBX:
            std::snprintf(buf, sizeof buf, "%u %d", vm_get_a(i), vm_get_sbx(i));
            out += buf;
            // Counted from the next instruction, as in vm_transfers_inside.
            note += " -> " + std::to_string(pc + 1 + vm_get_sbx(i));
            break;
        case VM_FMT_SJ:
            std::snprintf(buf, sizeof buf, "%d", vm_get_sj(i));
            out += buf;
            note += " -> " + std::to_string(pc + 1 + vm_get_sj(i));
            if (vm_get_jump_kind(i) == VM_JUMP_GOSUB) note += " (gosub)";
            break;
        }
        if (!note.empty()) out += "\t;" + note;
        out += "\n";
    }
    // Null entries are skipped but keep their number, so the last part of a path is still the
    // index into p->p.
    for (int n = 0; n < p->sizep; n++)
        if (p->p[n]) disassemble_one(p->p[n], out, path + "." + std::to_string(n));
}

}  // namespace

void vm_disassemble(const VMProto* p, std::string& out)
{
    // Text is appended to out, which is not cleared; a null prototype adds nothing.
    if (!p) return;
    disassemble_one(p, out, "0");
}
