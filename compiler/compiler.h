// The script compiler: compiles script text into a tree of compiled functions (the same
// `ChunkFunction` tree the chunk format reads and writes), or reports the first error.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "compiler/lexer.h"
#include "vm/vm_chunk.h"

struct PreprocessorInfo;

struct CompileOptions {
    bool utf8 = true;                // character literals of 2-4 bytes are one UTF-8 character
    LexConstantLookup constants;     // `#NAME` constants; none: every reference is unknown
    // Called for each `Const` declaration (lower-cased name), to register it with the run.
    std::function<void(const std::string& name, const LexConstant& value)> declare_constant;
    // @REQUIRE: finds or loads a plugin; 0 or an error code. None: no plugin is found.
    std::function<int(const std::string& name, int version, int revision)> require_plugin;
    bool encoding_fixed = false;            // the text encoding was given on the command line
    // The text was converted from ISO-8859-1 to UTF-8 when it was loaded: switching to
    // ISO-8859-1 with @OPTIONS converts the rest of it back.
    bool source_converted = false;
    // @INCLUDE: reads the named file (full path, text with a line end added in front and
    // behind, or *skipped when it was included already). None: read from disk directly.
    std::function<int(const std::string& name, std::string* full_path, std::string* text,
                      bool* skipped)> include_file;
    PreprocessorInfo* preprocessor = nullptr;  // receives what the preprocessor commands set
};

// The outcome of a compile: code 0 on success, else the error code, its line and the
// error argument (a label name for 1072/1073, the token text for 1102).
struct CompileResult {
    int code = 0;
    int line = 0;
    std::string arg;
    bool platform_constant_used = false;
};

// Compiles `text` into `out` (the main function and everything nested in it).
CompileResult compile_to_chunk(const char* text, size_t len, const char* chunkname,
                               ChunkFunction& out, const CompileOptions& options = {});

struct VMState;

// Compiles script text and leaves the main function on the VM stack. Returns 0, or the
// error code (the stack unchanged) with the error's line in *error_line (when given).
int compile_script(VMState* L, const char* text, size_t len, const char* chunkname,
                   int* error_line = nullptr, const CompileOptions& options = {});
// The same, reporting code, line and error argument in `result` (code also returned).
int compile_script(VMState* L, const char* text, size_t len, const char* chunkname,
                   CompileResult& result, const CompileOptions& options = {});
