// pp-dump: compiles a script and prints the resources its preprocessor commands declare.
//   pp-dump script.gxs
// One line per entry in declaration order: type, id, linked, name, value, flags; display
// declarations add their title, size and position. The exit status is 0, or 1 with the
// compile error's code and line on stderr.
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "compiler/compiler.h"
#include "compiler/preprocessor.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pp-dump script.gxs\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "pp-dump: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PreprocessorInfo info;
    CompileOptions options;
    options.preprocessor = &info;
    ChunkFunction chunk;
    CompileResult r = compile_to_chunk(text.data(), text.size(), argv[1], chunk, options);
    if (r.code) {
        std::fprintf(stderr, "pp-dump: error %d on line %d %s\n", r.code, r.line, r.arg.c_str());
        return 1;
    }
    std::printf("type id linked name value flags\n");
    for (const PreprocessorEntry& e : info.entries) {
        std::printf("%d %d %d \"%s\" %" PRId64 " 0x%x", e.type, e.id, e.linked, e.name.c_str(), e.value, e.flags);
        if (e.type == 10)
            std::printf(" title=\"%s\" size=%dx%d position=%d,%d", e.display.title.c_str(), e.display.width,
                        e.display.height, e.display.x, e.display.y);
        std::printf("\n");
    }
    return 0;
}
