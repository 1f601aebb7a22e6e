// Calls, protected runs, errors, coroutines, hooks and the gosub stack.
#pragma once

#include <cstdint>

#include "vm/vm_state.h"
#include "vm/vm_hooks.h"

struct VMProto;

// One active protected run; lives on the native stack for exactly the run.
struct VMRecovery {
    VMRecovery* previous;
    int status;
};

// ---- globals of the interpreter ----
extern int vm_pcall_depth;         // active vm_pcall runs

inline constexpr int VM_MAX_PCALLS = 50;
inline constexpr int VM_MAX_CCALLS = 200;
// Coroutine resumes nested inside one another (each runs the interpreter on the native
// stack); a deeper resume fails with ERR_STACK, as deep native call nesting does.
inline constexpr int VM_MAX_RESUMES = VM_MAX_CCALLS;

// The run state kept in the global state (see VMGlobalState).
inline int vm_stop_requested(const VMState* L) { return L->global->stop_flag; }
inline void vm_request_stop(VMState* L, int stop = 1) { L->global->stop_flag = stop; }

// Runs fn(L, data) protected; returns 0 or the thrown code. The stack top is left where
// the error left it; open upvalues above the top at entry are closed on an error.
int vm_run_protected(VMState* L, void (*fn)(VMState* L, void* data), void* data);
// The protected run used by vm_pcall: also restores call record, base, native call count
// and hook state on an error.
int vm_protected_call(VMState* L, void (*fn)(VMState* L, void* data), void* data,
                      ptrdiff_t saved_top, ptrdiff_t errfunc);

// Records the current line for the report and throws code.
[[noreturn]] void vm_raise_error(VMState* L, int code);
// Names the variable held in slot, appends suffix ("{}" or "()"), stores it as the error
// argument and raises code.
[[noreturn]] void vm_type_error(VMState* L, const VMValue* slot, int code, const char* suffix);

// Starts a call of the value at func. For a native function the call has run when it
// returns: the result is the slot of its first result (results run to the top) and
// *code holds 0, an error code that was not handed back, or one of the special codes
// VM_NATIVE_GOSUB_LABEL, VM_NATIVE_GOSUB_LABEL_REPEAT and VM_NATIVE_YIELD. For a script
// function the result is null: its frame is set up and vm_execute runs it.
VMValue* vm_precall(VMState* L, VMValue* func, int* code, int handback);
// The return hook of the current call and one tail-return hook per tail call it made.
void vm_return_hooks(VMState* L);
// Ends the current call: moves `wanted` results (-1 all) from firstResult to the
// function's slot.
inline void vm_postcall(VMState* L, int wanted, VMValue* firstResult)
{
    if (L->hook_mask & HOOK_RETURN) {
        const ptrdiff_t roff = firstResult - L->stack;
        vm_return_hooks(L);
        firstResult = L->stack + roff;
    }
    VMValue* res = firstResult;
    VMCallInfo* ci = L->ci;
    VMValue* dest = ci->base - 1;
    L->ci = ci - 1;
    L->base = L->ci->base;
    if (wanted == 0) {
        L->top = dest;
        return;
    }
    int n = 0;
    while (res < L->top && (wanted < 0 || n < wanted)) {
        *dest++ = *res++;
        n++;
    }
    for (; n < wanted; n++) val_set_nil(dest++);
    L->top = dest;
}
// Calls the value at func with the values above it; returns the native out code.
int vm_call_value(VMState* L, VMValue* func, int nresults);

// Native-interface calls: the function is below nargs arguments on the top.
int vm_call(VMState* L, int nargs, int nresults);
int vm_pcall(VMState* L, int nargs, int nresults, int errfunc);

// Coroutines. vm_resume runs on the coroutine's own state; returns 0 when it finished or
// yielded (results / yielded values on its stack), else an error code.
int vm_resume(VMState* L, int nargs);
int vm_yield(VMState* L, int nresults);

// Hooks. vm_set_hook always returns 1.
int vm_set_hook(VMState* L, VMHook hook, int mask, int count);
// Registers hook as a polled line hook: a line hook (mask HOOK_LINE alone) set to this
// function with vm_set_hook is not run at every new line but at most once every
// VM_POLL_INTERVAL_MS milliseconds, at a new line or backward jump. Meant for the event
// pump, whose work only has to happen often enough; any other hook keeps running at
// every line. Null unregisters.
inline constexpr int VM_POLL_INTERVAL_MS = 2;
void vm_register_polled_hook(VMHook hook);
// The interpreter counts down its checkpoints (frame entries, backward jumps, returns
// from native calls) and, every VM_POLL_CHECKPOINTS of them, asks vm_poll_clock_due
// whether the polled hook is due: 1 when the interval has passed (the clock restarts).
inline constexpr int VM_POLL_CHECKPOINTS = 1024;
int vm_poll_clock_due();
void vm_call_hook(VMState* L, int event, int line);

// Script error handler (installed in vm_command_hooks).
int vm_error_handler_ready();
int vm_call_error_handler(VMState* L, int code);

// Line of the instruction index pc of prototype p (0 without line information).
int vm_proto_line(const VMProto* p, int pc);
// The current line of the running script function of L, -1 when a native one runs.
int vm_current_line(VMState* L);
