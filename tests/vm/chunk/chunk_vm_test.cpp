// Dumping and loading through a running VM: round trips, other layouts, native functions,
// and loading mutated chunks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/error_codes.h"
#include "tests/vm/interp/vm_fixture.h"
#include "vm/vm_chunk.h"
#include "vm/vm_error.h"
#include "vm/vm_gc.h"

using namespace proto_builder;

namespace {

// add = function(a, b) return a + b end; then a numeric loop sums add(s, i) for i = 1..4
// onto 32 and returns it: 32 + 1 + 2 + 3 + 4 = 42.
ProtoSpec program() {
    ProtoSpec add;
    add.params = 2;
    add.max_stack = 3;
    add.line_defined = 2;
    add.code = {vm_make_abc(OP_PLUS, 2, 0, 1), vm_make_abc(OP_LEAVE, 2, 2, 0)};
    add.lines = {2, 2};
    add.locals = {{"a", 0, 2}, {"b", 0, 2}};

    ProtoSpec f;
    // Registers 0 to 7: add, the sum, three loop registers and three for the call.
    f.max_stack = 8;
    f.k = {num(32), num(1), num(4), str("unused")};
    f.protos = {add};
    f.code = {
        vm_make_abx(OP_MAKE_CLOSURE, 0, 0),       // 0: R0 = add
        vm_make_abx(OP_LOAD_CONST, 1, 0),         // 1: R1 = 32 (sum)
        vm_make_abx(OP_LOAD_CONST, 2, 1),         // 2: R2 = 1 (control)
        vm_make_abx(OP_LOAD_CONST, 3, 2),         // 3: R3 = 4 (limit)
        vm_make_abx(OP_LOAD_CONST, 4, 1),         // 4: R4 = 1 (step)
        vm_make_jump(5),                          // 5: to the loop test at 11
        vm_make_abc(OP_COPY, 5, 0, 0),            // 6: R5 = add
        vm_make_abc(OP_COPY, 6, 1, 0),            // 7: R6 = sum
        vm_make_abc(OP_COPY, 7, 2, 0),            // 8: R7 = i
        vm_make_abc(OP_INVOKE, 5, 3, 2),          // 9: R5 = add(sum, i)
        vm_make_abc(OP_COPY, 1, 5, 0),            // 10: sum = R5
        vm_make_asbx(OP_NUMERIC_LOOP, 2, -6),     // 11: next i, back to 6
        vm_make_abc(OP_LEAVE, 1, 2, 0),           // 12: return sum
    };
    // The loop starts with i = 0 and steps to 1 before its first body run.
    f.k[1] = num(1);
    // The loop instruction adds the step before it tests the limit, so the control value must
    // start at 0: i runs 1, 2, 3, 4, and 5 ends it. Starting at 1 would skip the first addend and
    // give 41. Constant 4 is appended on the next line.
    f.code[2] = vm_make_abx(OP_LOAD_CONST, 2, 4);
    f.k.push_back(num(0));
    return f;
}

// A result of 0 lets the dump go on; an error code ends it and becomes the result of vm_dump.
int write_bytes(VMState*, const void* p, size_t n, void* data) {
    auto* out = static_cast<std::vector<uint8_t>*>(data);
    const auto* b = static_cast<const uint8_t*>(p);
    out->insert(out->end(), b, b + n);
    return 0;
}

// Position of a read in progress. It points to the caller's bytes without owning them, so they
// must outlive the load; at stays within their size because read_bytes hands out the smaller of
// block and what is left.
struct ReadState {
    const std::vector<uint8_t>* bytes;
    size_t at;
    size_t block;
};
// With ten bytes and a block of 7 the calls give 7, 3 and then null with size 0, which marks the
// end.
const char* read_bytes(VMState*, void* data, size_t* size) {
    auto* r = static_cast<ReadState*>(data);
    const size_t left = r->bytes->size() - r->at;
    *size = left < r->block ? left : r->block;
    const char* p = reinterpret_cast<const char*>(r->bytes->data()) + r->at;
    r->at += *size;
    return *size ? p : nullptr;
}

class ChunkVM : public VMFixture {
protected:
    std::vector<uint8_t> dump_top() {
        std::vector<uint8_t> out;
        EXPECT_EQ(vm_dump(L, -1, write_bytes, &out), 0);
        return out;
    }
    // A block of 7 splits the 21-byte header over three reads and makes eight-byte fields straddle
    // a border, so loading has to join pieces. On success the function is left on the stack, on
    // failure nothing is.
    int load(const std::vector<uint8_t>& bytes, size_t block = 7) {
        ReadState r{&bytes, 0, block};
        return vm_load(L, read_bytes, &r, "chunk");
    }
    // Loads and runs; returns the run status and leaves one result.
    double load_and_run(const std::vector<uint8_t>& bytes) {
        EXPECT_EQ(load(bytes), 0);
        EXPECT_EQ(vm_pcall(L, 0, 1, 0), 0);
        // The value is read before the pop, and the stack is then as high as before the load.
        const double d = vm_to_number(L, -1);
        vm_pop(L, 1);
        return d;
    }
};

int count_hook_budget = 0;
void stop_after_budget(VMState* L, VMDebug*, int32_t*) {
    // Throws on the call that brings the budget to zero: from 200, the 200th.
    if (--count_hook_budget <= 0) vm_throw(L, ERR_USERABORT);
}

}  // namespace

TEST_F(ChunkVM, DumpLoadDumpIsIdenticalAndRunsTheSame) {
    push_closure(L, program());
    const std::vector<uint8_t> first = dump_top();
    vm_pop(L, 1);
    EXPECT_EQ(load_and_run(first), 42);

    ASSERT_EQ(load(first), 0);
    EXPECT_EQ(dump_top(), first);
    vm_pop(L, 1);
}

TEST_F(ChunkVM, LoadedFunctionsSurviveCollections) {
    push_closure(L, program());
    const std::vector<uint8_t> bytes = dump_top();
    vm_pop(L, 1);
    ASSERT_EQ(load(bytes), 0);
    vm_collect_garbage(L);
    EXPECT_EQ(vm_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(vm_to_number(L, -1), 42);
    // Also with a collection at every allocating instruction.
    ASSERT_EQ(load(bytes), 0);
    // Lowered after the load, so loading itself runs under the old threshold, and the function on
    // the stack has to survive a collection here before it is called.
    vm_set_gc_threshold_kb(L, 0);
    EXPECT_EQ(vm_pcall(L, 0, 1, 0), 0);
    EXPECT_EQ(vm_to_number(L, -1), 42);
}

TEST_F(ChunkVM, OtherByteOrdersAndSizeWidthsRunTheSame) {
    push_closure(L, program());
    const std::vector<uint8_t> native = dump_top();
    vm_pop(L, 1);
    ChunkFunction f;
    ASSERT_EQ(chunk_decode_bytes(native, f), 0);
    for (const ChunkLayout layout : {ChunkLayout{false, 8}, ChunkLayout{true, 4},
                                     ChunkLayout{false, 4}}) {
        const std::vector<uint8_t> other = chunk_encode_bytes(f, layout);
        // Guards the comparison: a layout that left the bytes alone would prove nothing.
        ASSERT_NE(other, native);
        EXPECT_EQ(load_and_run(other), 42);
        ASSERT_EQ(load(other), 0);
        EXPECT_EQ(dump_top(), native);  // read back into this build's own layout
        vm_pop(L, 1);
    }
}

TEST_F(ChunkVM, FailedLoadPushesNothing) {
    push_closure(L, program());
    std::vector<uint8_t> bytes = dump_top();
    vm_pop(L, 1);
    const int top = vm_get_top(L);
    bytes.pop_back();
    EXPECT_EQ(load(bytes), ERR_UNEXPECTEDEOF);
    EXPECT_EQ(vm_get_top(L), top);
    const std::vector<uint8_t> text = {'p', 'r', 'i', 'n', 't', '(', ')'};
    EXPECT_EQ(load(text), ERR_BADSIGNATURE);
    EXPECT_EQ(vm_get_top(L), top);
}

TEST_F(ChunkVM, DumpOfANativeFunctionWritesNothing) {
    vm_push_cfunction(L, [](VMState*) { return 0; });
    std::vector<uint8_t> out;
    EXPECT_EQ(vm_dump(L, -1, write_bytes, &out), ERR_NOGXFUNC);
    EXPECT_TRUE(out.empty());
}

TEST_F(ChunkVM, DumpStopsAtTheFirstFailedWrite) {
    push_closure(L, program());
    int calls = 0;
    // A lambda without captures converts to the plain function pointer vm_dump takes, so the
    // counter travels through data.
    auto full_disk = [](VMState*, const void*, size_t, void* data) {
        return ++*static_cast<int*>(data) == 2 ? ERR_WRITE : 0;
    };
    EXPECT_EQ(vm_dump(L, -1, full_disk, &calls), ERR_WRITE);
    EXPECT_EQ(calls, 2);
}

TEST_F(ChunkVM, MutatedChunksNeitherCrashNorHang) {
    push_closure(L, program());
    const std::vector<uint8_t> valid = dump_top();
    vm_pop(L, 1);
    const int load_codes[] = {0, ERR_MEM, 1198, 1199, 1200, 1201, 1202, 1203, 1204, 1205};
    // A fixed seed, used through % rather than a library distribution, gives the same mutations on
    // each run and platform.
    std::mt19937 rng(20261215);
    int loaded = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> bytes = valid;
        const int edits = 1 + static_cast<int>(rng() % 4);
        // A resize to 21 leaves just the header; the size test then ends the edits, as the modulo
        // below would divide by zero.
        for (int e = 0; e < edits && bytes.size() > 21; e++) {
            // Offsets from 21 on keep the header whole, so a mutant is not turned away at the
            // header checks and reaches the decoding of functions.
            const size_t at = 21 + rng() % (bytes.size() - 21);
            switch (rng() % 3) {
                case 0: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                case 1: bytes[at] = static_cast<uint8_t>(rng()); break;
                default: bytes.resize(at); break;
            }
        }
        const int top = vm_get_top(L);
        const int rc = load(bytes, 1 + rng() % 64);
        ASSERT_NE(std::find(std::begin(load_codes), std::end(load_codes), rc),
                  std::end(load_codes)) << "round " << round << " load gave " << rc;
        if (rc != 0) {
            ASSERT_EQ(vm_get_top(L), top);
            continue;
        }
        loaded++;
        // Printed before the run, so that a crash leaves the bytes of the chunk on stderr.
        if (getenv("GX_FUZZ_TRACE")) {
            fprintf(stderr, "round %d:", round);
            for (uint8_t b : bytes) fprintf(stderr, " %02x", b);
            fprintf(stderr, "\n");
        }
        // A mutant can loop for ever. The budget starts afresh per round and, with a hook call per
        // 10 counts, stops a run after about 2000 instructions.
        count_hook_budget = 200;
        vm_set_hook(L, stop_after_budget, HOOK_COUNT, 10);
        const int run = vm_pcall(L, 0, 0, 0);
        vm_set_hook(L, nullptr, 0, 0);
        ASSERT_TRUE(run == 0 || (run >= 1000 && run <= 1682))
            << "round " << round << " run gave " << run;
        vm_set_top(L, top);
    }
    // Were all mutants refused, the run half of the loop would not have been tested.
    EXPECT_GT(loaded, 0);
}
