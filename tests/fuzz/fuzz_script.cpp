// Script text in: the full edition compiles it (preprocessor, compiler, the chunk's
// encoding and verified load) and runs it under the instruction bound.
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz_write_file("fuzz.gxs", data, size);
    FuzzRun run = fuzz_run_open(true, path.c_str());
    if (fuzz_run_load(run) == 0) fuzz_run_main(run);
    fuzz_run_close(run);
    return 0;
}
