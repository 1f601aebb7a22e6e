// Script text in: the full edition compiles it (preprocessor, compiler, the chunk's
// encoding and verified load) and runs it under the instruction bound.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "tests/fuzz/harness.h"

// AllocMemFromPointer with size 0 makes a block over foreign memory that accepts any
// offset: that is the command's purpose, so a script using it can write anywhere and
// its faults are not the system's.
static bool uses_raw_memory(const uint8_t* data, size_t size) {
    constexpr std::string_view name = "allocmemfrompointer";
    auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
    const char* text = reinterpret_cast<const char*>(data);
    return std::search(text, text + size, name.begin(), name.end(), same) != text + size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (uses_raw_memory(data, size)) return -1;  // not added to the corpus
    std::string path = fuzz_write_file("fuzz.gxs", data, size);
    FuzzRun run = fuzz_run_open(true, path.c_str());
    if (fuzz_run_load(run) == 0) fuzz_run_main(run);
    fuzz_run_close(run);
    return 0;
}
