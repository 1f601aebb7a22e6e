// Calls, protected runs, errors, coroutines, hooks and the call trace.
#include "vm/vm_call.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "base/error_codes.h"
#include "vm/vm_debug.h"
#include "vm/vm_error.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_interp.h"
#include "vm/vm_object.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

// Starts, runs and unwinds calls on the VM stack. vm_precall either runs a native function to its
// end or sets up a script frame that its caller then runs with vm_execute, and vm_postcall ends
// the call. Errors travel as C++ exceptions until vm_run_protected turns them into a status;
// vm_pcall and vm_resume then put the call records, upvalues and stack top back in order. The
// stack can move when it grows, so positions are kept as offsets across such steps. The counter
// here holds the nesting of vm_pcall and is shared by all states.
int vm_pcall_depth = 0;

namespace {

// Links a recovery record and the current state for the lifetime of a protected run.
struct RecoveryScope {
    VMState* L;
    VMRecovery rec;
    VMState* prev_state;
    // The record starts with status 0, which is what a run without an error returns, and keeps the
    // older record for the destructor to put back.
    explicit RecoveryScope(VMState* s) : L(s), rec{s->recovery, 0}, prev_state(vm_current_state)
    {
        L->recovery = &rec;
        vm_current_state = L;
    }
    ~RecoveryScope()
    {
        L->recovery = rec.previous;
        vm_current_state = prev_state;
    }
    // L->recovery holds the address of rec inside this very object, and a copy would undo the
    // links a second time.
    RecoveryScope(const RecoveryScope&) = delete;
    RecoveryScope& operator=(const RecoveryScope&) = delete;
};

// The called function sits one slot below the base. The bounds test comes before that slot is
// read, so a base at the very start of the stack does not read below it.
bool is_script_ci(const VMState* L, const VMCallInfo* ci)
{
    return ci != L->base_ci && !(ci->state & CI_NATIVE) && ci->base - 1 >= L->stack &&
           val_is_function(ci->base - 1) && !val_closure(ci->base - 1)->is_c;
}

}  // namespace

int vm_proto_line(const VMProto* p, int pc)
{
    if (!p || !p->lineinfo || pc < 0 || pc >= p->sizelineinfo) return 0;
    return p->lineinfo[pc];
}

// Gives -1 for a frame that is not a script's and 0 when the position or its line is unknown. A
// live pc is preferred to the saved one. Both point past the current instruction, hence the -1: a
// position of code + 5 looks up entry 4.
int vm_current_line(VMState* L)
{
    VMCallInfo* ci = L->ci;
    if (!is_script_ci(L, ci)) return -1;
    const VMProto* p = val_closure(ci->base - 1)->p;
    const uint32_t* pos = ci->pc ? *ci->pc : ci->saved_pc;
    if (!pos) return 0;
    return vm_proto_line(p, static_cast<int>(pos - p->code) - 1);
}

// ---- protected runs ----

int vm_run_protected(VMState* L, void (*fn)(VMState* L, void* data), void* data)
{
    // Declared outside the try block so that the status outlives the handlers. An exception that
    // neither handler matches passes on, and the destructor still restores both links.
    RecoveryScope scope(L);
    try {
        fn(L, data);
    } catch (const VMError& e) {
        scope.rec.status = e.code;
    } catch (const std::bad_alloc&) {
        scope.rec.status = ERR_MEM;
    }
    return scope.rec.status;
}

namespace {

// Where a call stood, to come back to after an error unwound what ran inside it.
struct CallMark {
    // An index instead of a pointer, so it still finds the record if base_ci has changed in the
    // meantime.
    ptrdiff_t ci_idx;
    uint16_t n_ccalls;
    // vm_call_hook leaves allow_hook at 0 when the hook ends in an error, so the old value has to
    // be put back or hooks would stay off.
    uint8_t allow_hook;
    explicit CallMark(const VMState* L) : ci_idx(L->ci - L->base_ci), n_ccalls(L->n_ccalls), allow_hook(L->allow_hook)
    {
    }
    // Closes the upvalues from stack index `top` up and drops the call records above.
    void restore(VMState* L, ptrdiff_t top) const
    {
        // The index becomes a pointer only here, against the stack as it is now. L->top is not
        // touched; the callers set it.
        vm_close_upvalues(L, L->stack + top);
        L->n_ccalls = n_ccalls;
        L->ci = L->base_ci + ci_idx;
        L->base = L->ci->base;
        L->allow_hook = allow_hook;
        vm_restore_stack_limit(L);
    }
    // Memory ran out inside a native function (its own allocations or the VM's): that is
    // the function's ERR_MEM, raised like its other codes. What it pushed, and the calls
    // it made that were still running, are dropped.
    int out_of_memory(VMState* L, ptrdiff_t base) const
    {
        // The mark was taken with the native function's own record current, so that record
        // survives. The frame ends up empty, and vm_precall handles the code like one the function
        // returned.
        restore(L, base);
        L->top = L->base;
        return ERR_MEM;
    }
};

}  // namespace

// After an error, saved_top is the stack index from which upvalues are closed. The caller still
// has to reset L->top, as vm_pcall does. The last parameter is ignored.
int vm_protected_call(VMState* L, void (*fn)(VMState* L, void* data), void* data,
                      ptrdiff_t saved_top, ptrdiff_t)
{
    const CallMark mark(L);
    int status = vm_run_protected(L, fn, data);
    if (status != 0) mark.restore(L, saved_top);
    return status;
}

// ---- errors ----

void vm_raise_error(VMState* L, int code)
{
    // The line is read before the throw, while L->ci is still the failing call; unwinding resets
    // it. An error in a native frame records -1.
    int line = vm_current_line(L);
    vm_set_error_line(line);
    if (vm_error_hooks.record_error_position) vm_error_hooks.record_error_position(L, line);
    vm_throw(L, code);
}

void vm_type_error(VMState* L, const VMValue* slot, int code, const char* suffix)
{
    std::string name = "??";
    VMCallInfo* ci = L->ci;
    if (slot && is_script_ci(L, ci) && slot >= ci->base && slot < ci->top && ci->saved_pc) {
        const char* n = nullptr;
        if (vm_object_name(L, ci, static_cast<int>(slot - ci->base), &n) && n) name = n;
    }
    name += suffix ? suffix : "";
    vm_set_error_arg_string(name.c_str());
    vm_raise_error(L, code);
}

// ---- the call trace ----

static std::string function_name(VMState* L, const VMValue* fn)
{
    // The name used at the call is tried first, then a global that holds the function. If both
    // fail the result is empty, which the trace prints as unknown.
    const char* n = nullptr;
    if (vm_function_name(L, L->ci, &n) && n) return n;
    n = vm_find_global_name(L, fn);
    return n ? n : std::string();
}

[[gnu::noinline]] static void call_trace_line(VMState* L, VMValue* func)
{
    std::string line;
    std::string name = function_name(L, func);
    // The arguments lie between the function and the top: with the function in slot 10 and the top
    // at 13 there are two.
    int nargs = static_cast<int>(L->top - func - 1);
    char buf[256];
    if (!name.empty()) {
        line = "Now calling " + name + "()";
    } else if (nargs == 2 && vm_value_to_string(L, func + 2)) {
        line = "Now trying to find metamethod ";
        line += val_string(func + 2)->data();
        line += "()";
    } else {
        line = "Now calling <unknown>()";
    }
    if (nargs > 0) {
        line += " with arguments ";
        for (int n = 1; n <= nargs; n++) {
            const VMValue* v = func + n;
            switch (v->tt) {
            case VT_NIL: std::snprintf(buf, sizeof buf, "#%d=(NIL) ", n); line += buf; break;
            case VT_NUMBER: std::snprintf(buf, sizeof buf, "#%d=(NUMBER)%g ", n, v->value.n); line += buf; break;
            case VT_STRING:
                std::snprintf(buf, sizeof buf, "#%d=(STRING)\"", n);
                line += buf;
                // The text goes straight into the line and not through buf, so its length is not
                // limited by buf's size.
                line.append(val_string(v)->data(), val_string(v)->len);
                line += "\" ";
                break;
            case VT_TABLE: std::snprintf(buf, sizeof buf, "#%d=(TABLE)%p ", n, v->value.p); line += buf; break;
            case VT_FUNCTION: std::snprintf(buf, sizeof buf, "#%d=(FUNCPTR)%p ", n, v->value.p); line += buf; break;
            default: std::snprintf(buf, sizeof buf, "#%d=(INTERNAL)%d ", n, v->tt); line += buf; break;
            }
        }
    }
    line += "\n";
    std::fputs(line.c_str(), stdout);
}

// The trace line of a native call, when the trace is on (the line is made out of line:
// a call without the trace pays only the test).
static inline void call_trace(VMState* L, VMValue* func)
{
    if (vm_trace_hooks.enabled && vm_trace_hooks.enabled() && !vm_stop_requested(L)) call_trace_line(L, func);
}

// ---- starting and ending calls ----

static void adjust_varargs(VMState* L, int nparams, VMValue* base)
{
    // Folds the arguments beyond nparams into a table that becomes one more parameter. With
    // nparams 2 and five arguments, entries 0 to 2 take base[2] to base[4], "n" is 3, and the
    // table lands in base[2]. With one argument a nil is added and the table holds just "n" = 0.
    int actual = static_cast<int>(L->top - base);
    if (actual < nparams) {
        for (; actual < nparams; actual++) val_set_nil(L->top++);
    }
    int extra = actual - nparams;
    // base is worked out anew from this offset after the steps that allocate, since the stack may
    // have moved.
    ptrdiff_t boff = base - L->stack;
    VMTable* t = table_new(L, extra, 1);
    base = L->stack + boff;
    for (int j = 0; j < extra; j++) *table_set_int(L, t, j) = base[nparams + j];
    VMValue nv;
    val_set_number(&nv, extra);
    base = L->stack + boff;
    *table_set_str(L, t, vm_intern_cstring(L, "n")) = nv;
    base = L->stack + boff;
    // The extra arguments stay below the top until they have been copied; now they are cut off and
    // the table takes the first freed slot.
    L->top = base + nparams;
    val_set_table(L->top++, t);
}

VMValue* vm_precall(VMState* L, VMValue* func, int* code, int handback)
{
    *code = 0;
    // Taken once and reset at the start, so that calls made from inside this one do not pick up
    // its wanted count.
    const int32_t wanted = L->call_wanted;
    L->call_wanted = -1;
    ptrdiff_t foff = func - L->stack;
    if (!val_is_function(func)) {
        const VMValue* tm = vm_get_tm(L, func, TM_CALL);
        if (!tm || !val_is_function(tm)) vm_type_error(L, func, ERR_FUNCDECLA, "()");
        // Copied by value, so nothing below depends on tm staying valid.
        VMValue h = *tm;
        vm_ensure_stack(L, 1);
        func = L->stack + foff;
        // Shifts from the top down so that no value is overwritten before it has moved. The called
        // value becomes the first argument: [t, a] turns into [handler, t, a].
        for (VMValue* s = L->top; s > func; s--) *s = s[-1];
        L->top++;
        *func = h;
    }
    VMClosure* cl = val_closure(func);
    if (cl->is_c) {
        vm_ensure_stack(L, VM_MIN_STACK);
        func = L->stack + foff;
        VMCallInfo* ci = vm_next_ci(L);
        ci->base = func + 1;
        ci->top = L->top + VM_MIN_STACK;
        ci->saved_pc = nullptr;
        ci->pc = nullptr;
        ci->state = CI_NATIVE;
        ci->tail_calls = 0;
        L->base = ci->base;
        L->native_wanted = wanted;
        if (L->hook_mask & HOOK_CALL) vm_call_hook(L, HOOKEV_CALL, -1);
        // The call hook may have grown the stack, so the function slot is found again from its
        // offset here and on the next line.
        call_trace(L, L->stack + foff);
        VMCFunction f = val_closure(L->stack + foff)->f;
        if (vm_command_hooks.reset_last_error) vm_command_hooks.reset_last_error(f);
        int r;
        const CallMark mark(L);
        try {
            if (!vm_plugin_interception || !vm_plugin_hooks.intercept || !vm_plugin_hooks.intercept(L, f, &r))
                r = f(L);
        } catch (const std::bad_alloc&) {
            r = mark.out_of_memory(L, foff + 1);
        } catch (const VMMemoryError&) {
            r = mark.out_of_memory(L, foff + 1);
        }
        if (vm_native_is_error(r)) {
            if (handback) {
                // The caller takes the code instead of an error; it is still the
                // command's last error for GetLastError.
                if (vm_command_hooks.handback_error) vm_command_hooks.handback_error(r);
                vm_ensure_stack(L, 1);
                // With handback the code is the single result; whatever the function had pushed
                // lies below it and is not returned.
                val_set_number(L->top++, r);
                return L->top - 1;
            }
            if (r != ERR_USERABORT && r != ERR_YIELD && vm_error_handler_ready())
                r = vm_call_error_handler(L, r);
            // A handler that returns 0 settles the error: code stays 0 and the call ends without
            // results, because the first result is the top itself.
            if (r != 0) *code = r;
            return L->top;
        }
        if (r >= 0) {
            if (r > L->top - L->ci->base) vm_raise_error(L, ERR_STACK);
            if (handback) {
                vm_ensure_stack(L, 1);
                VMValue* first = L->top - r;
                // Makes room for a 0 in front of the results, so the caller can tell success from
                // an error code: [a, b] becomes [0, a, b].
                for (VMValue* s = L->top; s > first; s--) *s = s[-1];
                val_set_number(first, 0);
                L->top++;
                return first;
            }
            return L->top - r;
        }
        *code = r;  // a label jump or a yield
        return L->top;
    }
    // a script function
    VMProto* p = cl->p;
    // adjust_varargs pushes nils and the table without checking for room itself, so the space is
    // reserved beforehand. It moves the top, which is why the room is requested again afterwards.
    vm_ensure_stack(L, p->maxstacksize + 1);
    func = L->stack + foff;
    if (p->is_vararg) {
        adjust_varargs(L, p->numparams, func + 1);
        vm_ensure_stack(L, p->maxstacksize + 1);
        func = L->stack + foff;
    }
    VMCallInfo* ci = vm_next_ci(L);
    vm_init_script_frame(L, ci, L->stack + foff, p, CI_SAVEDPC);
    // Null tells the caller that a script frame is ready and that vm_execute has to run it.
    return nullptr;
}

void vm_return_hooks(VMState* L)
{
    vm_call_hook(L, HOOKEV_RET, -1);
    // Frames replaced by tail calls have no record left, so their returns are reported from the
    // count: tail_calls 2 gives one return event and two tail return events.
    for (int t = L->ci->tail_calls; t > 0; t--) vm_call_hook(L, HOOKEV_TAILRET, -1);
}

int vm_call_value(VMState* L, VMValue* func, int nresults)
{
    ++L->n_ccalls;
    // Exactly at the limit the error is raised with its position and hooks. The next 24 levels are
    // let through, which leaves room for calls made while reporting it; beyond them the error is
    // thrown directly.
    if (L->n_ccalls >= VM_MAX_CCALLS) {
        if (L->n_ccalls == VM_MAX_CCALLS) vm_raise_error(L, ERR_STACK);
        if (L->n_ccalls > VM_MAX_CCALLS + 24) vm_throw(L, ERR_STACK);
    }
    int code = 0;
    VMValue* first = vm_precall(L, func, &code, 0);
    if (!first) {
        first = vm_execute(L);
        if (!first) first = L->top;
    }
    if (code < 0) code = 0;  // label jumps and yields mean nothing outside the loop
    // Runs for an error code as well: first is then the top, so the record is ended with no
    // results. If an exception skips this part, n_ccalls is put back by CallMark::restore or
    // vm_resume.
    vm_postcall(L, nresults, first);
    L->n_ccalls--;
    vm_gc_check(L);
    return code;
}

int vm_call(VMState* L, int nargs, int nresults)
{
    // The function counts too, so two arguments need three values, and all of them must belong to
    // the current frame.
    if (nargs < 0 || L->top - L->ci->base < nargs + 1) vm_raise_error(L, ERR_STACK);
    return vm_call_value(L, L->top - nargs - 1, nresults);
}

namespace {
struct PCallData {
    ptrdiff_t func;
    int nresults;
};
void pcall_body(VMState* L, void* d)
{
    auto* pd = static_cast<PCallData*>(d);
    vm_call_value(L, L->stack + pd->func, pd->nresults);
}
}  // namespace

int vm_pcall(VMState* L, int nargs, int nresults, int errfunc)
{
    if (errfunc != 0) vm_index_address(L, errfunc);
    if (nargs < 0 || L->top - L->ci->base < nargs + 1) vm_raise_error(L, ERR_STACK);
    // Nesting that is too deep is returned as a status, not raised. The function and its arguments
    // are then still on the stack.
    if (++vm_pcall_depth > VM_MAX_PCALLS + 1) {
        vm_pcall_depth--;
        return ERR_STACK;
    }
    PCallData d{(L->top - nargs - 1) - L->stack, nresults};
    int status = vm_protected_call(L, pcall_body, &d, d.func, 0);
    // After an error the function and its arguments are gone and no error value is pushed; the
    // status is the only report.
    if (status != 0) L->top = L->stack + d.func;
    vm_pcall_depth--;
    return status;
}

// ---- coroutines ----

namespace {
struct ResumeData {
    int nargs;
};
void resume_body(VMState* L, void* d)
{
    int nargs = static_cast<ResumeData*>(d)->nargs;
    VMCallInfo* ci = L->ci;
    VMValue* first = nullptr;
    // On the base record the coroutine has not started: the function lies below its arguments. A
    // script function falls through to vm_execute at the end.
    if (ci == L->base_ci) {
        int code = 0;
        first = vm_precall(L, L->top - nargs - 1, &code, 0);
        if (first) {
            // The record of the yielded native function must stay, since the next resume completes
            // it.
            if (code == VM_NATIVE_YIELD) return;  // the native function yielded
            vm_postcall(L, -1, first);
            return;
        }
    } else if (ci->state & CI_NATIVE) {
        // complete the yielded native call with the resume arguments as its results
        ci->state &= ~CI_YIELDED;
        VMCallInfo* caller = ci - 1;
        int want = -1;
        // saved_pc points past the call instruction, whose C operand tells how many results the
        // script wants. Without a script caller, -1 passes on all the resume arguments.
        if (is_script_ci(L, caller) && caller->saved_pc) want = vm_count_operand(vm_get_c(caller->saved_pc[-1]));
        vm_postcall(L, want, L->top - nargs);
        // With a fixed count the script frame gets its full top back; with an open count the top
        // has to keep marking the end of the results.
        if (want >= 0) L->top = L->ci->top;
    } else {
        ci->state &= ~CI_YIELDED;
    }
    first = vm_execute(L);
    if (first) vm_postcall(L, -1, first);
}
}  // namespace

int vm_resume(VMState* L, int nargs)
{
    VMCallInfo* ci = L->ci;
    if (ci == L->base_ci) {
        // A start needs the function as well as its arguments. A failed coroutine has its top at
        // its base, so even a resume with no arguments finds 0 values where 1 is needed.
        if (L->top - L->base < nargs + 1) return ERR_DEADRESUME;
    } else if (!(ci->state & CI_YIELDED)) {
        return ERR_NONSUSPENDEDRESUME;
    }
    // Each resume runs the interpreter again on the native stack: a coroutine that resumes
    // a new coroutine of itself would nest without end.
    VMGlobalState* g = L->global;
    if (g->resume_depth >= VM_MAX_RESUMES) return ERR_STACK;
    // The destructor takes the count back on every way out, an exception included.
    struct Nesting {
        VMGlobalState* g;
        explicit Nesting(VMGlobalState* s) : g(s) { g->resume_depth++; }
        ~Nesting() { g->resume_depth--; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
    } nesting(g);
    const uint8_t allow_hook = L->allow_hook;
    ResumeData d{nargs};
    int status = vm_run_protected(L, resume_body, &d);
    // Unlike a failed vm_pcall, this goes back to the base record and closes all upvalues, since
    // nothing in the coroutine can continue.
    if (status != 0) {
        L->ci = L->base_ci;
        L->base = L->ci->base;
        L->n_ccalls = 0;
        vm_close_upvalues(L, L->stack);
        L->allow_hook = allow_hook;
        vm_restore_stack_limit(L);
        L->top = L->base;  // a failed coroutine is dead
    }
    return status;
}

int vm_yield(VMState* L, int nresults)
{
    // A nonzero count means vm_call_value is still running on the native stack, and its C++ frames
    // cannot be suspended.
    if (L->n_ccalls > 0) vm_raise_error(L, ERR_BADYIELD);
    VMCallInfo* ci = L->ci;
    if ((ci->state & CI_NATIVE) && (ci == L->base_ci || ((ci - 1)->state & CI_NATIVE)))
        vm_raise_error(L, ERR_CYIELD);
    if (nresults < 0 || nresults > L->top - ci->base) vm_raise_error(L, ERR_STACK);
    VMValue* from = L->top - nresults;
    // Moves the results down to the base, and copying upward from the first is right because the
    // target is never above the source. With base 10, top 15 and two results, slots 13 and 14 go
    // to 10 and 11 and the top becomes 12.
    for (int j = 0; j < nresults; j++) ci->base[j] = from[j];
    L->top = ci->base + nresults;
    ci->state |= CI_YIELDED;
    // The native function has to return this value: vm_precall passes it on as the code that
    // resume_body checks.
    return VM_NATIVE_YIELD;
}

// ---- hooks ----

namespace {

std::atomic<VMHook> polled_hook{nullptr};
std::chrono::steady_clock::time_point last_poll{};

}  // namespace

int vm_poll_clock_due()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - last_poll < std::chrono::milliseconds(VM_POLL_INTERVAL_MS)) return 0;
    // The next interval counts from this poll, so a late poll is not made up for by extra ones.
    last_poll = now;
    return 1;
}

void vm_register_polled_hook(VMHook hook) { polled_hook.store(hook); }

int vm_set_hook(VMState* L, VMHook hook, int mask, int count)
{
    if (!hook || mask == 0) {
        hook = nullptr;
        mask = 0;
    }
    L->hook = hook;
    L->hook_mask = static_cast<uint8_t>(mask);
    L->hook_exec = static_cast<uint8_t>(mask & (HOOK_LINE | HOOK_COUNT));
    // Holds for the line mask alone; with other bits added the hook runs the usual way. The hook
    // must be registered before it is set, as a later registration does not change hook_exec.
    if (hook && mask == HOOK_LINE && hook == polled_hook.load()) {
        L->hook_exec = 0;  // the interpreter runs it on the poll clock
    }
    L->base_hook_count = count;
    L->hook_count = count;
    L->hook_init = 0;
    return 1;
}

void vm_call_hook(VMState* L, int event, int line)
{
    if (!L->hook || !L->allow_hook) return;
    // A tail return has no call record of its own, so it gets index 0.
    VMDebug ar{event, line, event == HOOKEV_TAILRET ? 0 : static_cast<int32_t>(L->ci - L->base_ci)};
    ptrdiff_t top = L->top - L->stack;
    ptrdiff_t ci_top = L->ci->top - L->stack;
    vm_ensure_stack(L, VM_MIN_STACK);
    L->ci->top = L->top + VM_MIN_STACK;
    // Keeps calls made by the hook from triggering it again.
    L->allow_hook = 0;
    int32_t code = 0;
    L->hook(L, &ar, &code);
    // A stop request goes before the code the hook gave.
    if (vm_stop_requested(L)) vm_raise_error(L, ERR_USERABORT);
    if (code != 0) vm_raise_error(L, code);
    L->allow_hook = 1;
    L->ci->top = L->stack + ci_top;
    // Drops whatever the hook left on the stack, using the offset because the stack may have
    // moved.
    L->top = L->stack + top;
}

// ---- the script's error handler ----

int vm_error_handler_ready()
{
    return vm_command_hooks.error_handler_ready ? vm_command_hooks.error_handler_ready() : 0;
}

int vm_call_error_handler(VMState* L, int code)
{
    // Without a handler the code comes back unchanged, so the error stands.
    return vm_command_hooks.call_error_handler ? vm_command_hooks.call_error_handler(L, code) : code;
}
