// Command arguments in: the input bytes choose built commands of every library (from the
// command tables the start-up registers) and their arguments from an alphabet of hostile
// values, and each command is called from a script function under the VM's protected
// call. Errors are the expected outcome; a crash or a sanitizer report is a fault.
//
// Input: a series of calls, each two bytes choosing the command, one byte the argument
// count (0 to 7) and then one value per argument (see push_value). Values the calls
// return (other than strings) stay in a few slots that later arguments can name, so an
// object created by one call can be used, freed and used again by the next ones.
// GX_FUZZ_TRACE set in the environment prints each call and its outcome.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/library_registry.h"
#include "tests/fuzz/harness.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Commands not called, each with its reason.
constexpr std::string_view kDenied[] = {
    // They wait for input, time or a signal no fuzz input sends (the quit timer ends
    // them only after seconds).
    "Wait", "WaitEvent", "WaitKeyDown", "WaitLeftMouse", "WaitMidMouse", "WaitRightMouse", "WaitTimer", "VWait",
    "Sleep", "WhileKeyDown", "WhileMouseDown", "WhileMouseOn", "WhileRightMouseDown",
    // They start other programs.
    "Execute", "Run", "OpenURL",
    // It ends the run.
    "End",
    // It opens whatever device the input names (the fuzzer's own terminal among them),
    // and a read without a time-out then waits for bytes no fuzz input sends.
    "OpenSerialPort",
    // It makes a block over any address by design: what a script writes through it is
    // not the system's fault.
    "AllocMemFromPointer",
    // They read lines from standard input, or take over the fuzzer's terminal, whose
    // key reads then wait for keys no fuzz input sends.
    "ConsolePrompt", "ReadConsoleStr", "EnableAdvancedConsole",
};

struct Command {
    std::string global;  // the name a script's call looks up
};

// The callable commands, in the order the start-up registered them.
std::vector<Command> callable_commands() {
    std::vector<Command> out;
    for (const CommandTableNode* n = command_tables(); n; n = n->next) {
        for (const CommandEntry* e = n->table; e && e->name; ++e) {
            std::string_view name(e->name);
            if (!e->handler || std::find(std::begin(kDenied), std::end(kDenied), name) != std::end(kDenied)) continue;
            char lower[VM_NAME_MAX + 1];
            vm_lower_name(lower, e->name);
            out.push_back({lower});
        }
    }
    return out;
}

// Set up before the calls: objects of several libraries created and freed again (their
// ids then name nothing), objects 2 kept, a function and a coroutine.
constexpr const char* kDriver = R"(fz_freed = {}
fz_live = {}
fz_freed[1] = CreateBrush(Nil, 4, 4)
FreeBrush(fz_freed[1])
CreateBrush(1, 4, 4)
FreeBrush(1)
fz_live[1] = CreateBrush(Nil, 3, 2)
CreateBrush(2, 5, 3)
fz_freed[2] = CreateBGPic(Nil, 4, 4)
FreeBGPic(fz_freed[2])
CreateBGPic(2, 6, 6)
fz_freed[3] = AllocMem(Nil, 16)
FreeMem(fz_freed[3])
fz_live[2] = AllocMem(Nil, 8)
AllocMem(2, 32)
fz_freed[4] = OpenFile(Nil, "fz_file", #MODE_WRITE)
CloseFile(fz_freed[4])
OpenFile(2, "fz_file2", #MODE_WRITE)
fz_freed[5] = CreatePalette(Nil)
FreePalette(fz_freed[5])
fz_live[3] = CreatePalette(Nil)
Function fz_fn(...)
  Return(Unpack(arg))
EndFunction
fz_co = CreateCoroutine(Function(a) YieldCoroutine(a) EndFunction)
Function fz_call0(f)
  Return(f())
EndFunction
Function fz_call1(f, a)
  Return(f(a))
EndFunction
Function fz_call2(f, a, b)
  Return(f(a, b))
EndFunction
Function fz_call3(f, a, b, c)
  Return(f(a, b, c))
EndFunction
Function fz_call4(f, a, b, c, d)
  Return(f(a, b, c, d))
EndFunction
Function fz_call5(f, a, b, c, d, e)
  Return(f(a, b, c, d, e))
EndFunction
Function fz_call6(f, a, b, c, d, e, g)
  Return(f(a, b, c, d, e, g))
EndFunction
Function fz_call7(f, a, b, c, d, e, g, h)
  Return(f(a, b, c, d, e, g, h))
EndFunction
)";

const double kNumbers[] = {
    0.0, -0.0, 1, -1, 2, 0.5, -0.5, 3, 255, 256, 65535, 65536, 16384, 1e6,
    2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0, 4294967295.0, 4294967296.0, 9007199254740993.0,
    1e308, -1e308, 5e-324, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
};

// Option names the commands' tables read, for tables of options.
constexpr const char* kKeys[] = {
    "x", "y", "width", "height", "id", "type", "name", "depth", "size", "mode", "count", "color", "pen", "alpha",
    "transparency", "loadalpha", "loadtransparency", "loadpalette", "font", "style", "align", "wrap", "palette",
    "frames", "frame", "layer", "display", "format", "quality", "encoding", "level", "speed", "angle", "scale",
    "border", "title", "flags", "data", "file", "start", "end", "length", "offset", "step", "delay", "callback",
    "function", "userdata", "table", "options", "1", "2",
};

constexpr int kSlots = 8;           // results kept for later arguments
constexpr size_t kHuge = 1u << 16;  // bytes of the huge string

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ == end_; }
    uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
    // Up to n bytes of the input as a string; path separators become '_' so that a
    // name stays inside the working folder.
    std::string text(size_t n) {
        std::string s;
        while (n-- && p_ != end_) {
            char c = static_cast<char>(*p_++);
            s.push_back(c == '/' || c == '\\' ? '_' : c);
        }
        return s;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

void push_global_item(VMState* vm, const char* table, int index) {
    vm_push_string(vm, table);
    vm_get_table(vm, VM_GLOBALS_INDEX);
    if (vm_is_table(vm, -1)) {
        vm_raw_get_index(vm, -1, index);
        vm_remove(vm, -2);
    }
}

// Pushes one value chosen by the input; slots is the stack index of the first result slot.
void push_value(VMState* vm, Input& in, int slots, int depth) {
    vm_check_stack(vm, 8);
    const uint8_t k = in.byte();
    constexpr int kNumberCount = static_cast<int>(std::size(kNumbers));
    if (k < kNumberCount) return vm_push_number(vm, kNumbers[k]);
    switch ((k - kNumberCount) % 20) {
        case 0: return vm_push_nil(vm);
        case 1: return vm_push_boolean(vm, 1);
        case 2: return vm_push_boolean(vm, 0);
        case 3: return vm_push_number(vm, static_cast<int8_t>(in.byte()));
        case 4: return vm_push_string(vm, "");
        case 5: {
            std::string s = in.text(in.byte() % 24);
            return vm_push_lstring(vm, s.data(), s.size());
        }
        case 6: {
            std::string s(kHuge, 'x');
            return vm_push_lstring(vm, s.data(), s.size());
        }
        case 7: return vm_push_lstring(vm, "a\0b\0", 4);
        case 8: return vm_push_string(vm, in.byte() & 1 ? "-1" : "2147483648");
        case 9: return vm_new_table(vm);
        case 10: {  // a list of values
            vm_new_table(vm);
            const int n = in.byte() % 5;
            for (int i = 1; i <= n; ++i) {
                if (depth < 3) push_value(vm, in, slots, depth + 1);
                else vm_push_number(vm, i);
                vm_raw_set_index(vm, -2, i);
            }
            return;
        }
        case 11: {  // options
            vm_new_table(vm);
            const int n = in.byte() % 4;
            for (int i = 0; i < n; ++i) {
                vm_push_string(vm, kKeys[in.byte() % std::size(kKeys)]);
                if (depth < 3) push_value(vm, in, slots, depth + 1);
                else vm_push_number(vm, -1);
                vm_set_table(vm, -3);
            }
            return;
        }
        case 12: {  // a table holding itself, as item and as field
            vm_new_table(vm);
            vm_push_value(vm, -1);
            vm_raw_set_index(vm, -2, 1);
            vm_push_string(vm, kKeys[in.byte() % std::size(kKeys)]);
            vm_push_value(vm, -2);
            vm_set_table(vm, -3);
            return;
        }
        case 13: {  // tables nested deeply
            const int levels = 1 + in.byte() * 8;
            vm_new_table(vm);
            for (int i = 0; i < levels; ++i) {
                vm_new_table(vm);
                vm_insert(vm, -2);
                vm_raw_set_index(vm, -2, 1);
            }
            return;
        }
        case 14: {
            vm_push_string(vm, "fz_fn");
            return vm_get_table(vm, VM_GLOBALS_INDEX);
        }
        case 15: {
            vm_push_string(vm, "fz_co");
            return vm_get_table(vm, VM_GLOBALS_INDEX);
        }
        case 16: return push_global_item(vm, "fz_freed", 1 + in.byte() % 5);
        case 17: return push_global_item(vm, "fz_live", 1 + in.byte() % 3);
        case 18: return vm_push_value(vm, slots + in.byte() % kSlots);
        default: return vm_push_number(vm, static_cast<double>(in.byte()) * 1024.0);
    }
}

// A folder of its own for the files the calls make, with HOME (preferences) inside.
const std::string& work_dir() {
    static const std::string dir = [] {
        std::string d = fuzz_scratch_dir() + "/fz_commands.XXXXXX";
        if (!mkdtemp(d.data())) std::abort();
        setenv("HOME", d.c_str(), 1);
        setenv("XDG_CONFIG_HOME", d.c_str(), 1);
        return d;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = work_dir();
    if (chdir(dir.c_str()) != 0) std::abort();
    FuzzRun run = fuzz_run_driver("fz_commands.gxs", kDriver);
    static const std::vector<Command> commands = callable_commands();
    VMState* vm = run.vm;
    const int slots = vm_get_top(vm) + 1;
    vm_check_stack(vm, kSlots + 16);
    for (int i = 0; i < kSlots; ++i) vm_push_nil(vm);
    Input in(data, size);
    static const bool trace = std::getenv("GX_FUZZ_TRACE") != nullptr;  // tells each call and its outcome
    for (int call = 0; call < 16 && !in.done(); ++call) {
        const unsigned pick = (in.byte() << 8 | in.byte()) % commands.size();
        const int nargs = in.byte() % 8;
        if (chdir(dir.c_str()) != 0) std::abort();
        const int top = vm_get_top(vm);
        // The command is called from a script function, as a script calls it (a native
        // call's error code becomes the script's error there).
        vm_push_string(vm, ("fz_call" + std::to_string(nargs)).c_str());
        vm_get_table(vm, VM_GLOBALS_INDEX);
        vm_push_string(vm, commands[pick].global.c_str());
        vm_get_table(vm, VM_GLOBALS_INDEX);
        for (int a = 0; a < nargs; ++a) push_value(vm, in, slots, 0);
        const int rc = fuzz_pcall(vm, nargs + 1, 2);
        if (trace) std::fprintf(stderr, "commands: %s, %d arguments: %d\n", commands[pick].global.c_str(), nargs, rc);
        if (rc == 0) {
            for (int r = top + 1; r <= top + 2; ++r) {
                if (vm_is_nil(vm, r) || vm_type(vm, r) == VT_STRING) continue;
                vm_push_value(vm, r);
                vm_replace(vm, slots + call % kSlots);
            }
        }
        vm_set_top(vm, top);
    }
    fuzz_run_close(run);
    return 0;
}
