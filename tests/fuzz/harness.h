// The run every fuzz target works in: the full edition started as the glimmerix program
// starts it (engine wiring, VM, records, option parse, library registration), with a
// bound on the instructions a script may execute so a long but legitimate run ends as an
// ordinary error instead of a hang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

struct VMState;
struct RunState;
struct AppletSettings;

struct FuzzRun {
    VMState* vm = nullptr;
    RunState* rs = nullptr;
    AppletSettings* as = nullptr;
};

// Instructions a script may run before the bound stops it with ERR_USERABORT.
inline constexpr long kFuzzInstructionBudget = 200000;

// Starts a run of `program` ("glimmerix" or "glimmerix-player") for the named file, as
// startup_main_full/startup_main do up to the point where the file is opened. Aborts on
// failure: a start-up that fails without input is a fault of the harness.
FuzzRun fuzz_run_open(bool full, const char* file_name);
// Ends the run as the program does (libraries freed, VM closed, records deleted).
void fuzz_run_close(FuzzRun& run);

// Runs the main function on the stack top under the instruction bound; returns what
// run_main returns (0 or an error code).
int fuzz_run_main(FuzzRun& run);

// The folder where targets write the files they hand to the programs' readers (the
// working directory of the run; the driver starts each target in a scratch folder).
const std::string& fuzz_scratch_dir();
// Writes bytes to a file in the scratch folder and returns its path.
std::string fuzz_write_file(const char* name, const uint8_t* data, size_t size);

// Runs the script or applet file of `run` as the program's load_and_run does up to the
// main function: opens it (applet or script by its magic), compiles a script or loads an
// applet's code, creates the declared resources. 0 or the error code; the main function
// is left on the stack when 0.
int fuzz_run_load(FuzzRun& run);

// A run of the script text `driver`, written to the named file of the scratch folder,
// loaded and run to its end as fuzz_run_load and fuzz_run_main do. Aborts when it fails.
FuzzRun fuzz_run_driver(const char* name, const char* driver);
// A run kept open for every input of a reader target; `driver` is script text that
// defines the functions the target calls (compiled and run once, through the program's
// compile path).
VMState* fuzz_reader_vm(const char* driver);
// Calls the global script function `name` with the strings as arguments under the VM's
// protected call and the instruction bound; 0 or the error code.
int fuzz_call(VMState* vm, const char* name, std::initializer_list<std::string_view> args);
// Calls the function below the nargs values on the stack top as fuzz_call does (protected
// call, instruction bound, quit timer); 0 or the error code.
int fuzz_pcall(VMState* vm, int nargs, int nresults);

// Splits an input at its first 0 byte (the whole input and an empty rest without one).
std::pair<std::string_view, std::string_view> fuzz_split(const uint8_t* data, size_t size);
