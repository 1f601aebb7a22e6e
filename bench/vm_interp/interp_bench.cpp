// Runs a numeric loop with arithmetic, a field read and a call per turn, with and without
// the line hook installed, and prints the time per loop turn.
#include <chrono>
#include <cstdio>

#include "tests/vm/interp/proto_builder.h"
#include "vm/vm_call.h"

using namespace proto_builder;

namespace {

void noop_hook(VMState*, VMDebug*, int32_t*) {}
int noop_native(VMState*) { return 0; }

double run_once(VMState* L, bool hook, double turns)
{
    // for i = 1 to turns: s = s + i * 2; t.x; f()
    ProtoSpec s;
    s.k = {num(1), num(turns), num(0), num(2), str("x"), str("f")};
    s.code = {
        abc(OP_NEW_TABLE, 5, 0, 1),
        abc(OP_WRITE_FIELD, 5, kst(4), kst(0)),
        abx(OP_LOAD_CONST, 4, 2),                               // s = 0
        abx(OP_LOAD_CONST, 0, 0), abx(OP_LOAD_CONST, 1, 1), abx(OP_LOAD_CONST, 2, 0),
        abc(OP_TIMES, 3, 0, kst(3)),                            // 6: body
        abc(OP_PLUS, 4, 4, 3),
        abc(OP_READ_FIELD, 6, 5, kst(4)),
        abx(OP_READ_GLOBAL, 7, 5),
        abc(OP_INVOKE, 7, 1, 1),
        asbx(OP_NUMERIC_LOOP, 0, -6),
        abc(OP_LEAVE, 4, 2, 0),
    };
    s.lines.assign(s.code.size(), 1);
    s.max_stack = 10;
    vm_set_hook(L, hook ? noop_hook : nullptr, hook ? HOOK_LINE : 0, 0);
    push_closure(L, s);
    auto t0 = std::chrono::steady_clock::now();
    int status = vm_pcall(L, 0, 1, 0);
    auto t1 = std::chrono::steady_clock::now();
    vm_set_top(L, 0);
    if (status != 0) std::fprintf(stderr, "run failed: %d\n", status);
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / turns;
}

}  // namespace

int main()
{
    VMState* L = vm_open();
    if (!L) return 1;
    set_global_function(L, "f", noop_native);
    const double turns = 5e6;
    std::printf("loop turn without hook: %.1f ns\n", run_once(L, false, turns));
    std::printf("loop turn with line hook: %.1f ns\n", run_once(L, true, turns));
    vm_close(L);
    return 0;
}
