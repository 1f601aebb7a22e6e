// Applet bytes in: the player's header pre-scan, the applet reader, the code loader and
// the creation of the declared resources, as glimmerix-player opens an applet file. The
// code itself is not run (the chunk target runs code).
#include "startup/applet_resources.h"
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz_write_file("fuzz.gxa", data, size);
    FuzzRun run = fuzz_run_open(false, path.c_str());
    if (applet_read_header(run.rs, run.as) == 0) fuzz_run_load(run);
    fuzz_run_close(run);
    return 0;
}
