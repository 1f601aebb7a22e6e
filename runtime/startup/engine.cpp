// Wires the start-up steps to the subsystems this build links: the VM, the compiler, the
// library registry and the "system" rows of libs/.
#include "runtime/startup/engine.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "libs/system_errors.h"
#include "runtime/core/error_codes.h"
#include "runtime/errors.h"
#include "runtime/library_registry.h"
#include "runtime/startup/constants.h"
#include "runtime/startup/library_table.h"
#include "runtime/startup/run_state.h"
#include "runtime/startup/source.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"
#include "vm/vm_chunk.h"
#include "vm/vm_func.h"
#include "vm/vm_string.h"
#include "vm/vm_hooks.h"
#include "vm/vm_state.h"

StartupHooks g_startup_hooks;

namespace {

// The line hook: pumps events once the event subsystem provides a pump.
void hook_line(VMState* L, VMDebug*, int32_t*) {
    if (vm_hooks.hook_pump_events) vm_hooks.hook_pump_events(L);
}

void install_line_hook(VMState* vm) { vm_set_hook(vm, hook_line, HOOK_LINE, 0); }

// The script function whose line an error report shows: the running one, or, while a
// command's own call record is current, the script function that called it.
VMCallInfo* script_record(VMState* vm) {
    for (VMCallInfo* ci = vm->ci; ci && ci > vm->base_ci && ci >= vm->ci - 1; --ci) {
        if (ci->state & CI_NATIVE) continue;
        const VMValue* fn = ci->base - 1;
        if (fn >= vm->stack && val_is_function(fn) && !val_closure(fn)->is_c) return ci;
    }
    return nullptr;
}

void record_line(VMState* vm, char* source, size_t source_size, char* function, size_t function_size, int* line) {
    std::snprintf(function, function_size, "----");
    std::snprintf(source, source_size, "%s", pp_script_name());
    *line = -1;
    VMCallInfo* ci = script_record(vm);
    if (!ci) return;
    VMCallInfo* saved = vm->ci;
    vm->ci = ci;
    *line = vm_current_line(vm);
    vm->ci = saved;
    // The file the function was compiled from (an included file has its own).
    const VMProto* p = val_closure(ci->base - 1)->p;
    if (p && p->source && p->source->len) std::snprintf(source, source_size, "%s", p->source->data());
}

// Where an error happened, for the report: the script being run and the VM's line.
void record_error_position(VMState* vm, int line) {
    char source[1024], function[256];
    int l = line;
    record_line(vm, source, sizeof source, function, sizeof function, &l);
    error_context_set(source, nullptr, line >= 0 ? line : l);
}

struct RegisterData {
    RunState* rs;
    AppletSettings* as;
    int rc;
};

void register_body(VMState* vm, void* data) {
    auto* d = static_cast<RegisterData*>(data);
    RunState* rs = d->rs;
    AppletSettings* as = d->as;
    d->rc = 0;
    system_set_run_state(rs);
    system_set_coroutine_hook(install_line_hook);
    g_no_debug = rs->no_debug;
    // Each library registers its commands into the table on the stack top: the globals.
    if ((d->rc = startup_register_libraries(vm, rs, as, g_library_registry, LIBRARY_REGISTRY_ROWS))) return;
    if ((d->rc = system_errors_register(vm))) return;
    d->rc = startup_register_constants(vm);
}

// Library initialisation touches the VM, whose errors unwind: it runs protected, so a
// failing library ends start-up with its code instead of the process.
int register_libraries(VMState* vm, RunState* rs, AppletSettings* as) {
    RegisterData d{rs, as, 0};
    int status = vm_run_protected(vm, register_body, &d);
    if (status) return status;
    if (d.rc) return d.rc;
    if (!vm_hooks.error_handler_ready) vm_hooks.error_handler_ready = error_handler_installed;
    if (!vm_hooks.call_error_handler) vm_hooks.call_error_handler = call_error_handler;
    if (!vm_hooks.raise_command_error) vm_hooks.raise_command_error = system_raise_command_error;
    if (!vm_hooks.reset_last_error) vm_hooks.reset_last_error = system_reset_last_error;
    if (!vm_hooks.record_error_position) vm_hooks.record_error_position = record_error_position;
    if (!g_error_hooks.record_line) g_error_hooks.record_line = record_line;
    return 0;
}

struct ByteReader {
    const std::vector<uint8_t>* bytes;
    bool done;
};

const char* read_bytes(VMState*, void* data, size_t* size) {
    auto* r = static_cast<ByteReader*>(data);
    if (r->done || r->bytes->empty()) {
        *size = 0;
        return nullptr;
    }
    r->done = true;
    *size = r->bytes->size();
    return reinterpret_cast<const char*>(r->bytes->data());
}

int load_bytes(VMState* vm, const std::vector<uint8_t>& bytes, const char* name) {
    ByteReader r{&bytes, false};
    return vm_load(vm, read_bytes, &r, name);
}

int compile_script(VMState* vm, const char* text, size_t length, const char* chunk_name) {
    ChunkFunction main;
    CompileOptions options;
    options.constants = [vm](const std::string& name, LexConstant& out) {
        return startup_find_constant(vm, name, &out.is_string, &out.number, &out.text);
    };
    CompileResult res = compile_to_chunk(text, length, chunk_name, main, options);
    if (res.code) {
        if (!res.arg.empty()) set_error_arg_string(res.arg.c_str());
        error_context_set(chunk_name, "----", res.line);
        return res.code;
    }
    return load_bytes(vm, chunk_encode_bytes(main), chunk_name);
}

int load_applet_code(VMState* vm, const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> copy(bytes, bytes + length);
    return load_bytes(vm, copy, "applet");
}

struct ConstantsData {
    const char* text;
    int rc;
};

int set_constants(VMState* vm, const char* text) {
    ConstantsData d{text, 0};
    int status = vm_run_protected(
        vm, [](VMState* L, void* data) {
            auto* c = static_cast<ConstantsData*>(data);
            c->rc = startup_set_constants(L, c->text);
        },
        &d);
    return status ? status : d.rc;
}

int run_main(VMState* vm) { return vm_pcall(vm, 0, 0, 0); }

void free_libraries(VMState* vm) { sys_free_error_handler(vm); }

}  // namespace

void startup_engine_init() {
    g_startup_hooks.vm_open = vm_open;
    g_startup_hooks.vm_close = vm_close;
    g_startup_hooks.register_libraries = register_libraries;
    g_startup_hooks.compile_script = compile_script;
    g_startup_hooks.run_main = run_main;
    g_startup_hooks.set_constants = set_constants;
    g_startup_hooks.install_line_hook = install_line_hook;
    g_startup_hooks.free_libraries = free_libraries;
    g_startup_hooks.load_applet_code = load_applet_code;
}
