// Entry point of a compile into a VM: the compiled tree goes through the chunk loader,
// which verifies it and turns it into prototypes and the main closure.
#include "compiler/compiler.h"

#include <cstdint>
#include <vector>

#include "vm/vm_chunk.h"

namespace {

struct ByteSource {
    const std::vector<uint8_t>* bytes;
    bool done = false;
};

const char* read_block(VMState*, void* data, size_t* size)
{
    auto* src = static_cast<ByteSource*>(data);
    if (src->done) {
        *size = 0;
        return nullptr;
    }
    src->done = true;
    *size = src->bytes->size();
    return reinterpret_cast<const char*>(src->bytes->data());
}

}  // namespace

int compile_script(VMState* L, const char* text, size_t len, const char* chunkname,
                   CompileResult& result, const CompileOptions& options)
{
    ChunkFunction main;
    result = compile_to_chunk(text, len, chunkname, main, options);
    if (result.code != 0) return result.code;
    std::vector<uint8_t> bytes = chunk_encode_bytes(main);
    ByteSource src{&bytes};
    result.code = vm_load(L, read_block, &src, chunkname);
    return result.code;
}

int compile_script(VMState* L, const char* text, size_t len, const char* chunkname,
                   int* error_line, const CompileOptions& options)
{
    CompileResult result;
    int rc = compile_script(L, text, len, chunkname, result, options);
    if (rc != 0 && error_line) *error_line = result.line;
    return rc;
}
