// The start of a run as the programs make it (startup/startup.cpp, run_edition), with
// two bounds as the only additions: an instruction budget, and a time limit that ends
// a run waiting for events no fuzz input can send (as a quit request does).
#include "tests/fuzz/harness.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error_codes.h"
#include "events/event_dispatch.h"
#include "libs/system_errors.h"
#include "startup/engine.h"
#include "startup/run_state.h"
#include "startup/source.h"
#include "startup/startup.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"
#include "vm/vm_state.h"

namespace {

long g_budget = 0;  // instructions left to the run, over every coroutine

// Counts instructions in steps of kStep; past the budget the run stops as an abort does.
constexpr int kStep = 1000;

void budget_hook(VMState*, VMDebug*, int32_t* result) {
    g_budget -= kStep;
    if (g_budget <= 0) *result = ERR_USERABORT;
}

// Each coroutine's thread gets the bound too (the programs give it their line hook).
void install_budget(VMState* vm) { vm_set_hook(vm, budget_hook, HOOK_COUNT, kStep); }

// Requests the quit after kFuzzSeconds unless the run ended first: WaitEvent and the
// other waits then return with a user abort, a computing script stops at its next pump.
constexpr auto kFuzzSeconds = std::chrono::seconds(3);

class QuitTimer {
public:
    QuitTimer()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!ended_.wait_for(lock, kFuzzSeconds, [this] { return done_; })) request_quit();
          }) {}
    ~QuitTimer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

FuzzRun fuzz_run_open(bool full, const char* file_name) {
    FuzzRun run;
    run.rs = new RunState();
    run.as = new AppletSettings();
    startup_engine_init();
    run.vm = g_startup_hooks.vm_open();
    if (!run.vm) std::abort();
    vm_current_state = run.vm;
    startup_set_records(run.rs, run.as);
    g_exit_code = 0;
    g_end_requested = 0;
    const char* args[] = {full ? "glimmerix" : "glimmerix-player", file_name, "-quiet", "-nochdir"};
    int rc = startup_init(run.vm, run.rs, run.as, 4, args, full);
    if (rc) {
        std::fprintf(stderr, "fuzz: start-up failed with %d\n", rc);
        std::abort();
    }
    system_set_coroutine_hook(install_budget);
    return run;
}

void fuzz_run_close(FuzzRun& run) {
    startup_cleanup(0, run.vm, run.rs, run.as);
    run = FuzzRun{};
}

int fuzz_run_main(FuzzRun& run) {
    g_budget = kFuzzInstructionBudget;
    install_budget(run.vm);
    QuitTimer limit;
    return g_startup_hooks.run_main(run.vm);
}

const std::string& fuzz_scratch_dir() {
    static const std::string dir = [] {
        const char* env = std::getenv("GX_FUZZ_SCRATCH");
        return std::string(env && *env ? env : ".");
    }();
    return dir;
}

std::string fuzz_write_file(const char* name, const uint8_t* data, size_t size) {
    std::string path = fuzz_scratch_dir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) std::abort();
    return path;
}

int fuzz_run_load(FuzzRun& run) {
    if (int rc = startup_open_script(run.vm, run.rs, run.as)) return rc;
    if (!run.rs->is_applet) {
        if (int rc = startup_read_script(run.rs->script_path, &run.as->source_text)) return rc;
        pp_set_script_info(run.vm, run.rs->script_path.c_str(), 1);
        int rc = g_startup_hooks.compile_script(run.vm, run.as->source_text.data(), run.as->source_text.size(),
                                                run.rs->script_path.c_str());
        pp_free_include_list();
        if (rc) return rc;
    } else if (int rc = g_startup_hooks.load_applet_code(run.vm, run.as->bytes.data(), run.as->bytes.size())) {
        return rc;
    }
    return g_startup_hooks.run_preprocessor ? g_startup_hooks.run_preprocessor(run.vm, run.as) : 0;
}

FuzzRun fuzz_run_driver(const char* name, const char* driver) {
    std::string path =
        fuzz_write_file(name, reinterpret_cast<const uint8_t*>(driver), std::char_traits<char>::length(driver));
    FuzzRun r = fuzz_run_open(true, path.c_str());
    int rc = fuzz_run_load(r);
    if (!rc) rc = fuzz_run_main(r);
    if (rc) {
        std::fprintf(stderr, "fuzz: the driver script failed with %d\n", rc);
        std::abort();
    }
    return r;
}

VMState* fuzz_reader_vm(const char* driver) {
    static FuzzRun run = fuzz_run_driver("driver.gxs", driver);
    return run.vm;
}

int fuzz_pcall(VMState* vm, int nargs, int nresults) {
    g_budget = kFuzzInstructionBudget;
    install_budget(vm);
    QuitTimer limit;
    return vm_pcall(vm, nargs, nresults, 0);
}

int fuzz_call(VMState* vm, const char* name, std::initializer_list<std::string_view> args) {
    int top = vm_get_top(vm);
    vm_push_string(vm, name);
    vm_get_table(vm, VM_GLOBALS_INDEX);
    for (std::string_view a : args) vm_push_lstring(vm, a.data(), a.size());
    int rc = fuzz_pcall(vm, static_cast<int>(args.size()), 0);
    vm_set_top(vm, top);
    return rc;
}

std::pair<std::string_view, std::string_view> fuzz_split(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t nul = all.find('\0');
    if (nul == std::string_view::npos) return {all, {}};
    return {all.substr(0, nul), all.substr(nul + 1)};
}
