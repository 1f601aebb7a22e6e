// What the preprocessor of a compile collected, handed to the run: user constants,
// labels, @OPTIONS flags, header strings, declared resources, the legacy display
// settings and the source map; and the start-up side of @INCLUDE.
#pragma once

#include <string>

struct VMState;
struct CompileOptions;
struct PreprocessorInfo;

// Fills the preprocessor parts of the compile options: user constants, includes,
// the fixed-encoding flag and the record that receives the results.
void startup_pp_options(VMState* vm, CompileOptions& options);
// After a successful compile: hands the results to the run.
void startup_take_pp_results(VMState* vm);
// A compiled line traced back to its source file (an included one has its own lines),
// through the compile's or the applet's source map; false when nothing maps it.
bool startup_map_line(int line, std::string* file, int* file_line);
// True once an "Including file" notice was printed (the compile's own "done" is then
// left out).
bool startup_include_notice_printed();
void startup_pp_reset();
