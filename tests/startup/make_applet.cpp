// Test helper: compiles a script and wraps its chunk in the smallest applet container.
// usage: make-test-applet <script> <output> [gxz]
// Exit status 0 on success, 2 on a compile or file error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/files/applet_builder.h"
#include "compiler/compiler.h"
#include "vm/vm_chunk.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make-test-applet <script> <output> [gxz]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ChunkFunction fn;
    CompileResult r = compile_to_chunk(text.data(), text.size(), argv[1], fn);
    if (r.code) {
        std::fprintf(stderr, "compile error %d at line %d\n", r.code, r.line);
        return 2;
    }
    std::vector<uint8_t> bytes = build_applet("GXA u8 10 u8 10 u8 0 u8 1 code end", chunk_encode_bytes(fn));
    if (argc > 3 && std::strcmp(argv[3], "gxz") == 0) bytes = compress_applet(bytes);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 2;
}
