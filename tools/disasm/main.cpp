// gx-disasm FILE: decodes a compiled chunk and prints the code of each function.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vm/vm_api.h"
#include "vm/vm_chunk.h"
#include "vm/vm_func.h"
#include "vm/vm_interp.h"
#include "vm/vm_mem.h"
#include "vm/vm_string.h"

namespace {

// Copies a decoded function into a prototype of the VM, calling itself for the nested ones, so
// that vm_disassemble can read it like compiled code.
VMProto* to_proto(VMState* L, const ChunkFunction& f)
{
    VMProto* p = vm_new_proto(L);
    if (f.source) p->source = vm_intern_string(L, f.source->data(), f.source->size());
    p->code = vm_new_array<uint32_t>(L, f.code.size());
    p->sizecode = static_cast<int32_t>(f.code.size());
    for (size_t i = 0; i < f.code.size(); i++) p->code[i] = f.code[i];
    // Line numbers are taken over only when there is one for each instruction; otherwise the
    // prototype is left without them.
    if (f.line_info.size() == f.code.size() && !f.line_info.empty()) {
        p->lineinfo = vm_new_array<int32_t>(L, f.line_info.size());
        p->sizelineinfo = static_cast<int32_t>(f.line_info.size());
        for (size_t i = 0; i < f.line_info.size(); i++) p->lineinfo[i] = f.line_info[i];
    }
    p->k = vm_new_array<VMValue>(L, f.constants.size());
    // Cleared first, because constants that are neither a number nor a string with text are not
    // written below and have to read as nil.
    for (size_t i = 0; i < f.constants.size(); i++) val_set_nil(&p->k[i]);
    p->sizek = static_cast<int32_t>(f.constants.size());
    for (size_t i = 0; i < f.constants.size(); i++) {
        const ChunkConstant& c = f.constants[i];
        if (c.type == CHUNK_CONST_NUMBER) val_set_number(&p->k[i], c.number);
        else if (c.type == CHUNK_CONST_STRING && c.text)
            val_set_string(&p->k[i], vm_intern_string(L, c.text->data(), c.text->size()));
    }
    p->p = vm_new_array<VMProto*>(L, f.protos.size());
    // Nulled before the recursion, which allocates while the array is only partly filled.
    for (size_t i = 0; i < f.protos.size(); i++) p->p[i] = nullptr;
    p->sizep = static_cast<int32_t>(f.protos.size());
    for (size_t i = 0; i < f.protos.size(); i++) p->p[i] = to_proto(L, f.protos[i]);
    p->nups = f.upvalue_count;
    p->numparams = f.param_count;
    p->is_vararg = f.vararg;
    p->maxstacksize = f.max_stack;
    p->linedefined = f.line_defined;
    return p;
}

}  // namespace

// Returns 2 for wrong usage, 1 for any failure and 0 once the listing is printed. The file is
// decoded before the VM is opened, so a bad chunk needs no cleanup.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gx-disasm FILE\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "gx-disasm: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ChunkFunction fn;
    int code = chunk_decode_bytes(bytes, fn);
    if (code != 0) {
        std::fprintf(stderr, "gx-disasm: %s is no valid chunk (error %d)\n", argv[1], code);
        return 1;
    }
    VMState* L = vm_open();
    if (!L) {
        std::fprintf(stderr, "gx-disasm: out of memory\n");
        return 1;
    }
    std::string out;
    // Building the prototypes or the text can throw. The VM is closed either way, and since the
    // listing is collected in `out` first, a failure prints no partial listing.
    try {
        vm_disassemble(to_proto(L, fn), out);
    } catch (...) {
        vm_close(L);
        std::fprintf(stderr, "gx-disasm: out of memory\n");
        return 1;
    }
    std::fputs(out.c_str(), stdout);
    vm_close(L);
    return 0;
}
