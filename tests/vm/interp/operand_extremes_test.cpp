// Every opcode with extreme operands: each function the verifier accepts runs, and no
// instruction may touch a slot outside its frame. The slots above the frame hold marker
// values and, in the sanitizer build, are poisoned while the function runs, so a read
// there stops the test as well as a write.
#include <set>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "tests/vm/interp/vm_fixture.h"
#include "vm/vm_debug.h"
#include "vm/vm_gc.h"

#if defined(__SANITIZE_ADDRESS__) || defined(GX_SANITIZE)
#include <sanitizer/asan_interface.h>
#define GUARD_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define GUARD_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define GUARD_POISON(p, n) ((void)(p), (void)(n))
#define GUARD_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

using namespace proto_builder;

namespace {

constexpr int kConstants = static_cast<int>(VM_MAX_RK_CONST) + 1;  // every RK constant exists
constexpr double kMarker = -7.25e300;
constexpr uint32_t kOpcodeFieldMax = 0x3f;

int nop_native(VMState*) { return 0; }

// What the registers hold before the instruction runs: native functions (calls and
// iterator loops reach their result paths), numbers (arithmetic, loops, joins) or tables
// (fields and lists).
enum class Fill { Functions, Numbers, Tables };

// Constants: a global name, a number, then strings and numbers by turns.
std::vector<Const> constants()
{
    std::vector<Const> k{str("nop"), num(2.5)};
    for (int i = 2; i < kConstants; i++) k.push_back(i % 2 ? num(i) : str("k" + std::to_string(i)));
    return k;
}

std::vector<uint8_t> constant_types(const std::vector<Const>& k)
{
    std::vector<uint8_t> t;
    for (const Const& c : k) t.push_back(std::holds_alternative<std::string>(c) ? 4 : 3);
    return t;
}

// The function: its parameters fill every register; it runs the instruction, then `aux`
// (a jump to the next word, or an open return or list store after a call taking all
// results), then returns.
ProtoSpec program(int frame, uint32_t ins, uint32_t aux)
{
    ProtoSpec s;
    s.max_stack = frame;
    s.params = frame;
    s.upvalues = 1;  // the closures run get none: upvalue access is refused as it runs
    s.k = constants();
    s.protos = {ProtoSpec{}};
    s.protos[0].code = {abc(OP_LEAVE, 0, 1, 0)};
    s.code = {ins, aux, abc(OP_LEAVE, 0, 1, 0)};
    return s;
}

// The verifier's verdict on program(frame, ins, aux).
int verify(int frame, uint32_t ins, uint32_t aux, const std::vector<uint8_t>& ktypes)
{
    const uint32_t code[] = {ins, aux, abc(OP_LEAVE, 0, 1, 0)};
    const uint8_t nested[] = {0};
    VerifyProto v;
    v.code = code;
    v.max_stack = frame;
    v.param_count = frame;
    v.upvalue_count = 1;
    v.constant_types = ktypes;
    v.nested_upvalues = nested;
    return verify_proto(v);
}

// The instructions of one opcode with extreme operands.
std::vector<uint32_t> instructions(uint32_t op, int frame, int at)
{
    const std::set<uint32_t> as{0, 1, 4, uint32_t(frame - 1), uint32_t(frame), 249, 250, VM_MAX_A};
    // Registers at and around the frame's end, the first and last RK constant, and the
    // values that found the verifier's holes (a return of 252 values, 199 iterator results).
    const std::set<uint32_t> bcs{0, 1, 2, 198, uint32_t(frame - 1), uint32_t(frame), VM_RK_BIAS, 252, 253, VM_MAX_C};
    const std::set<uint32_t> bxs{0, 1, 2, 31, 32, 33, uint32_t(kConstants - 1), uint32_t(kConstants), VM_MAX_BX};
    // Offsets from the instruction: to the next word, past it, to the end, outside.
    const std::vector<int32_t> offsets{0, 1, 2, -at - 2, 1000, VM_BIAS_SBX};
    std::vector<uint32_t> out;
    if (op >= VM_NUM_OPCODES) {
        for (uint32_t a : as) out.push_back(vm_make_abc(op, a, 0, 0));
        return out;
    }
    switch (vm_op_format(op)) {
    case VM_FMT_ABC:
        for (uint32_t a : as)
            for (uint32_t b : bcs)
                for (uint32_t c : bcs) out.push_back(vm_make_abc(op, a, b, c));
        break;
    case VM_FMT_ABX:
        for (uint32_t a : as)
            for (uint32_t bx : bxs) out.push_back(vm_make_abx(op, a, bx));
        break;
    case VM_FMT_ASBX:
        for (uint32_t a : as)
            for (int32_t o : offsets) out.push_back(vm_make_asbx(op, a, o));
        break;
    case VM_FMT_SJ:
        for (int32_t o : offsets)
            for (uint32_t kind : {VM_JUMP_PLAIN, 1u, VM_JUMP_GOSUB, 3u}) out.push_back(vm_make_jump(o, kind));
        break;
    }
    return out;
}

class OperandExtremes : public VMFixture {
protected:
    // The register values of each fill, kept in one table (the collector sees them).
    void make_fills()
    {
        vm_new_table(L);
        fills_ = vm_get_top(L);
        for (int f = 0; f < 3; f++) {
            for (int r = 1; r <= VM_MAX_REGISTERS; r++) {
                if (f == 0) vm_push_cfunction(L, nop_native);
                else if (f == 1) vm_push_number(L, r + 0.5);
                else vm_new_table(L);
                vm_raw_set_index(L, fills_, f * VM_MAX_REGISTERS + r);
            }
        }
    }

    // Runs the closure at index `fn` (its code just replaced) with every slot above its
    // frame guarded; reports a touched slot.
    void run_guarded(int fn, VMProto* p, Fill fill, uint32_t ins)
    {
        const int top = vm_get_top(L);
        const int frame = p->maxstacksize;
        ASSERT_TRUE(vm_check_stack(L, 3 * VM_MAX_REGISTERS));
        vm_push_value(L, fn);
        for (int r = 1; r <= frame; r++) vm_raw_get_index(L, fills_, static_cast<int>(fill) * VM_MAX_REGISTERS + r);
        // The frame starts above the function, with its parameters. A native function
        // called with arguments up to the frame's end gets its own slots above it: the
        // code a handback call adds before the results is the first of them.
        const uint32_t op = vm_get_op(ins);
        VMValue* guard = L->top + (op == OP_INVOKE_CODE || op == OP_INVOKE_TAIL_CODE ? 1 : 0);
        VMValue* end = L->stack + L->stack_size;
        for (VMValue* v = guard; v < end; v++) val_set_number(v, kMarker);
        const size_t bytes = static_cast<size_t>(end - guard) * sizeof(VMValue);
        const size_t threshold = L->global->gc_threshold;
        L->global->gc_threshold = SIZE_MAX;  // the collector walks (and shrinks) the whole stack
        GUARD_POISON(guard, bytes);
        const int status = vm_pcall(L, frame, -1, 0);  // every result is moved
        GUARD_UNPOISON(guard, bytes);
        L->global->gc_threshold = threshold;
        for (VMValue* v = guard; v < end; v++) {
            if (!(v->tt == VT_NUMBER && v->value.n == kMarker)) {
                ADD_FAILURE() << "instruction " << std::hex << ins << std::dec << " (" << vm_opnames[vm_get_op(ins)]
                              << ") wrote slot " << (v - guard) << " above a frame of " << frame << " (status "
                              << status << ")";
                break;
            }
        }
        vm_set_top(L, top);
        L->global->gosub->depth = 0;
        // The next instruction is decoded afresh.
        vm_free_array(L, p->xcode, p->xcode ? static_cast<size_t>(p->sizecode) : 0);
        p->xcode = nullptr;
        p->jump_scan = 0;
    }

    int fills_ = 0;
};

}  // namespace

TEST_F(OperandExtremes, NoAcceptedInstructionLeavesItsFrame)
{
    set_global_function(L, "nop", nop_native);
    make_fills();
    const std::vector<uint8_t> ktypes = constant_types(constants());
    for (uint32_t op = 0; op <= kOpcodeFieldMax; op++) {
        SCOPED_TRACE(op < VM_NUM_OPCODES ? vm_opnames[op] : "undefined opcode");
        int accepted = 0;
        for (int frame : {3, VM_MAX_REGISTERS}) {
            // One function per frame size; each instruction replaces its first two words.
            push_closure(L, program(frame, abc(OP_LEAVE, 0, 1, 0), jump(0)));
            const int fn = vm_get_top(L);
            VMProto* p = val_closure(L->top - 1)->p;
            for (uint32_t ins : instructions(op, frame, 0)) {
                const uint32_t a = vm_get_a(ins);
                for (uint32_t aux : {vm_make_jump(0), vm_make_abc(OP_LEAVE, a, 0, 0),
                                     vm_make_abx(OP_STORE_LIST_OPEN, a, 0)}) {
                    if (!verify(frame, ins, aux, ktypes)) continue;
                    p->code[0] = ins;
                    p->code[1] = aux;
                    ASSERT_EQ(vm_verify_code(p), 1);
                    for (Fill fill : {Fill::Functions, Fill::Numbers, Fill::Tables}) {
                        accepted++;
                        run_guarded(fn, p, fill, ins);
                        if (HasFailure()) return;
                    }
                }
            }
            vm_pop(L, 1);
            vm_collect_garbage(L);
        }
        // Every defined opcode is exercised with some operands.
        
        if (op < VM_NUM_OPCODES) EXPECT_GT(accepted, 0);
        else EXPECT_EQ(accepted, 0);
    }
}

// The inputs that found the two verifier holes: a return with C = 252 reading 252 values
// from R(0) of a frame of 250, and an iterator loop writing its 199 results from R(205) on.
TEST_F(OperandExtremes, FoundInputsAreRefused)
{
    const std::vector<uint8_t> ktypes = constant_types(constants());
    EXPECT_EQ(verify(VM_MAX_REGISTERS, abc(OP_LEAVE, 0, 253, 252), jump(0), ktypes), 0);
    EXPECT_EQ(verify(VM_MAX_REGISTERS, abc(OP_ITERATOR_LOOP, 4, 0, 198), jump(0), ktypes), 0);
    // Their neighbours that stay inside the frame pass (and run in the test above).
    EXPECT_EQ(verify(VM_MAX_REGISTERS, abc(OP_LEAVE, 0, 251, 252), jump(0), ktypes), 1);
    EXPECT_EQ(verify(VM_MAX_REGISTERS, abc(OP_ITERATOR_LOOP, 4, 0, 120), jump(0), ktypes), 1);
}
