// Compiled chunk bytes in: the player's code loader (reader and verifier) takes them as
// an applet's code block, and what the verifier accepts runs under the instruction bound.
#include "startup/engine.h"
#include "tests/fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRun run = fuzz_run_open(false, "fuzz.gxa");
    if (g_startup_hooks.load_applet_code(run.vm, data, size) == 0) fuzz_run_main(run);
    fuzz_run_close(run);
    return 0;
}
