// Test helper: compiles a script and wraps its chunk in the smallest applet container,
// or, with "full", writes it through the applet writer with its declarations, labels
// and constants; "nolines" drops the chunk's line information first.
// usage: make-test-applet <script> <output> [gxz | full | nolines]
// Exit status 0 on success, 2 on a compile or file error.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/files/vfs/applet_builder.h"
#include "compiler/applet_writer.h"
#include "compiler/compiler.h"
#include "compiler/preprocessor.h"
#include "vm/vm_chunk.h"

namespace {

void drop_line_info(ChunkFunction& fn) {
    fn.line_info.clear();
    for (ChunkFunction& p : fn.protos) drop_line_info(p);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make-test-applet <script> <output> [gxz | full | nolines]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ChunkFunction fn;
    PreprocessorInfo info;
    CompileOptions options;
    options.preprocessor = &info;
    CompileResult r = compile_to_chunk(text.data(), text.size(), argv[1], fn, options);
    if (r.code) {
        std::fprintf(stderr, "compile error %d at line %d\n", r.code, r.line);
        return 2;
    }
    if (argc > 3 && std::strcmp(argv[3], "full") == 0) {
        AppletWriteRequest req;
        req.main = &fn;
        req.info = &info;
        req.quiet = true;
        req.overwrite = true;
        req.labels.assign(info.labels.begin(), info.labels.end());
        for (const auto& [name, value] : info.constants)
            req.constants.push_back(AppletUserConstant{name, value.is_string, value.number, value.text});
        for (const PPSourceSegment& seg : info.source_map)
            req.source_map.push_back(AppletSourceMapEntry{seg.first_line, seg.last_line, seg.line_offset, seg.file, ""});
        uint32_t version_offset = 0;
        int rc = applet_write(req, argv[2], true, &version_offset);
        if (rc) std::fprintf(stderr, "applet write error %d\n", rc);
        return rc ? 2 : 0;
    }
    if (argc > 3 && std::strcmp(argv[3], "nolines") == 0) drop_line_info(fn);
    std::vector<uint8_t> bytes = build_applet("GXA u8 10 u8 10 u8 0 u8 1 code end", chunk_encode_bytes(fn));
    if (argc > 3 && std::strcmp(argv[3], "gxz") == 0) bytes = compress_applet(bytes);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return out ? 0 : 2;
}
