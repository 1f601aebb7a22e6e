/*
 * Tests the garbage collector, the memory accounting below it and shut-down on a real VM state.
 * GCTest builds objects straight through internal calls, makes them reachable by putting them in
 * the registry with keep(), and then forces collections. What survived is read from tables, from
 * the userdata list or from g_finalized, which the native finalizers raise and SetUp() clears.
 * Many tests end with expect_counted() to check the byte count. An object that a test wants to
 * live must be rooted before the collection, as a C++ pointer to it does not count.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "vm/vm_func.h"
#include "vm/vm_mem.h"
#include "vm_fixture.h"

namespace {

int g_finalized = 0;
int count_finalizer(VMState*)
{
    g_finalized++;
    return 0;
}
// Counts before it throws, so a failed run is still visible in g_finalized.
int failing_finalizer(VMState* L)
{
    g_finalized++;
    vm_throw(L, 1500);
}

class GCTest : public VMTest {
protected:
    void SetUp() override
    {
        VMTest::SetUp();
        g_finalized = 0;
    }
    VMTable* registry() { return val_table(&g()->registry); }
    // Keeps v reachable under a registry name.
    void keep(const std::string& name, const VMValue& v) { *table_set_str(L, registry(), str(name)) = v; }
    VMValue tval(VMTable* t)
    {
        VMValue v;
        val_set_table(&v, t);
        return v;
    }
    // Makes the table weak through the mode string in its metatable, k for keys and v for values.
    // The registry entry holds the table, and the table holds its metatable.
    VMTable* weak_table(const char* mode, int narray = 0)
    {
        VMTable* t = table_new(L, narray, 0);
        VMTable* mt = table_new(L, 0, 0);
        *table_set_str(L, mt, g()->tmname[TM_MODE]) = sval(mode);
        t->metatable = mt;
        keep(std::string("weak ") + mode, tval(t));
        return t;
    }
    // Iteration starts from a nil key. table_next() puts the next key and value into kv[0] and
    // kv[1] and goes on from that key at the following call.
    int entries(VMTable* t)
    {
        int n = 0;
        VMValue kv[2];
        val_set_nil(&kv[0]);
        while (table_next(L, t, kv)) n++;
        return n;
    }
    // A userdata with a metatable whose __gc is the given native function (none: null).
    VMUserdata* udata_with_gc(VMCFunction fn, size_t size = 16)
    {
        // Nothing holds the userdata on return, so a collection finds it dead unless the caller
        // keeps it. The metatable and the closure are reachable through it alone.
        VMUserdata* u = vm_new_userdata_object(L, size);
        if (fn) {
            VMTable* mt = table_new(L, 0, 0);
            VMClosure* c = vm_new_cclosure(L, 0);
            c->f = fn;
            VMValue cv;
            val_set_closure(&cv, c);
            *table_set_str(L, mt, g()->tmname[TM_GC]) = cv;
            u->metatable = mt;
        }
        return u;
    }
    int udata_count()
    {
        int n = 0;
        // Walks the collector's own list, so a userdata whose finalizer has run is still counted
        // until its memory goes.
        for (GCObject* o = g()->rootudata; o; o = o->next) n++;
        return n;
    }
};

}  // namespace

TEST_F(GCTest, WeakKeysDropOnlyUnreachableKeys)
{
    VMTable* w = weak_table("k");
    // Held by nothing but the weak key, unlike held, which the registry keeps too.
    VMTable* lost = table_new(L, 0, 0);
    VMTable* held = table_new(L, 0, 0);
    keep("held", tval(held));
    *table_set(L, w, &(const VMValue&)tval(lost)) = num(1);
    *table_set(L, w, &(const VMValue&)tval(held)) = num(2);
    *table_set(L, w, &(const VMValue&)sval("only here")) = num(3);
    *table_set_int(L, w, 7) = num(4);
    *table_set_int(L, w, 0) = tval(table_new(L, 0, 0));  // values stay strong
    vm_collect_garbage(L);
    // Five entries went in and the one with the lost key is gone. The string key stays though no
    // other object refers to it, since strings count as values and are not dropped from weak
    // tables.
    EXPECT_EQ(entries(w), 4);
    EXPECT_EQ(val_number(table_get(w, &(const VMValue&)tval(held))), 2);
    EXPECT_EQ(val_number(table_get_str(w, str("only here"))), 3);
    EXPECT_EQ(val_number(table_get_int(w, 7)), 4);
    EXPECT_TRUE(val_is_table(table_get_int(w, 0)));
    vm_collect_garbage(L);  // what survived stays valid
    EXPECT_EQ(entries(w), 4);
    expect_counted();
}

TEST_F(GCTest, WeakValuesDropOnlyUnreachableValues)
{
    // Two array slots put keys 1 and 2 in the array part, so that clearing is tested there as well
    // as in the hash part; the assertion on sizearray confirms it.
    VMTable* w = weak_table("v", 2);
    VMTable* held = table_new(L, 0, 0);
    keep("held", tval(held));
    *table_set_int(L, w, 1) = tval(table_new(L, 0, 0));  // array part too
    *table_set_int(L, w, 2) = sval("another lone string");
    *table_set_str(L, w, str("lost")) = tval(table_new(L, 0, 0));
    *table_set_str(L, w, str("held")) = tval(held);
    *table_set_str(L, w, str("text")) = sval("a string value nobody else has");
    *table_set_str(L, w, str("number")) = num(5);
    ASSERT_EQ(w->sizearray, 2);
    vm_collect_garbage(L);
    EXPECT_TRUE(val_is_nil(table_get_str(w, str("lost"))));
    EXPECT_TRUE(val_is_nil(table_get_int(w, 1)));
    EXPECT_EQ(val_table(table_get_str(w, str("held"))), held);
    EXPECT_EQ(std::string(val_string(table_get_str(w, str("text")))->data()), "a string value nobody else has");
    EXPECT_EQ(std::string(val_string(table_get_int(w, 2))->data()), "another lone string");
    EXPECT_EQ(entries(w), 4);
    vm_collect_garbage(L);
    EXPECT_EQ(entries(w), 4);
    expect_counted();
}

TEST_F(GCTest, UnreachableWeakTablesAreFreed)
{
    weak_table("kv");
    size_t before = g()->nblocks;
    for (int i = 0; i < 50; i++) {
        VMTable* t = table_new(L, 0, 0);
        VMTable* mt = table_new(L, 0, 0);
        *table_set_str(L, mt, g()->tmname[TM_MODE]) = sval("k");
        t->metatable = mt;
        vm_collect_garbage(L);  // t is unreachable: traversed never, marked weak never
    }
    vm_collect_garbage(L);
    // 50 tables with their metatables were dropped. Keeping them would cost far more than the 64
    // bytes of slack.
    EXPECT_LE(g()->nblocks, before + 64);
    expect_counted();
}

TEST_F(GCTest, FinalizerRunsInOneCollectionAndMemoryGoesInTheNext)
{
    udata_with_gc(count_finalizer, 1000);
    VMUserdata* kept = udata_with_gc(count_finalizer);
    VMValue kv;
    val_set_userdata(&kv, kept);
    keep("kept", kv);
    udata_with_gc(nullptr);  // no finalizer: freed in the first collection
    ASSERT_EQ(udata_count(), 3);
    vm_collect_garbage(L);
    // The first collection keeps the dead userdata for its finalizer, so of the three objects just
    // the one without a finalizer is freed.
    EXPECT_EQ(g_finalized, 1);
    EXPECT_EQ(udata_count(), 2);  // the finalized one is back in the list
    size_t before = g()->nblocks;
    vm_collect_garbage(L);
    EXPECT_EQ(g_finalized, 1);  // never twice
    EXPECT_EQ(udata_count(), 1);
    EXPECT_GE(before - g()->nblocks, vm_userdata_size(1000));
    expect_counted();
}

TEST_F(GCTest, FailingFinalizerUnwindsAndCountsAsRun)
{
    udata_with_gc(failing_finalizer);
    udata_with_gc(count_finalizer);
    EXPECT_EQ(thrown_code([&] { vm_collect_garbage(L); }), 1500);
    // Checks that the interrupted finalizer call has not left hooks switched off.
    EXPECT_EQ(L->allow_hook, 1);
    // The rest run on the next collection; the failed one is not run again.
    vm_collect_garbage(L);
    EXPECT_EQ(g_finalized, 2);
    vm_collect_garbage(L);
    EXPECT_EQ(g_finalized, 2);
    EXPECT_EQ(udata_count(), 0);
}

TEST_F(GCTest, ShutDownRunsPendingFinalizersOnce)
{
    VMUserdata* a = udata_with_gc(count_finalizer);
    VMValue av;
    val_set_userdata(&av, a);
    keep("a", av);
    udata_with_gc(count_finalizer);
    vm_collect_garbage(L);
    EXPECT_EQ(g_finalized, 1);
    // Closing runs the finalizer of a, which is still reachable through the registry. The other
    // userdata had its run at the collection above and gets no second one, so the total is 2 and
    // not 3.
    vm_close(L);
    L = nullptr;
    EXPECT_EQ(g_finalized, 2);
}

TEST_F(GCTest, ThresholdCommands)
{
    udata_with_gc(count_finalizer);
    vm_set_gc_threshold_kb(L, -1);
    EXPECT_GT(vm_gc_threshold_kb(L), 1000000);
    for (int i = 0; i < 2000; i++) {
        vm_push_string(L, ("filler " + std::to_string(i)).c_str());
        vm_set_top(L, 0);
    }
    // The strings were dropped one after another, yet with -1 no collection set in to run the
    // finalizer.
    EXPECT_EQ(g_finalized, 0);
    vm_set_gc_threshold_kb(L, 0);  // below the use: collects at once
    EXPECT_EQ(g_finalized, 1);
    // Shifting by 10 rounds down to whole kilobytes: 2047 bytes count as 1.
    EXPECT_EQ(vm_gc_count_kb(L), static_cast<int>(g()->nblocks >> 10));
    // Automatic collections run again at the new threshold.
    int t = vm_gc_threshold_kb(L);
    EXPECT_EQ(static_cast<size_t>(t), g()->gc_threshold >> 10);
    // The threshold follows the bytes in use, to at most about twice that amount, instead of
    // staying at the 0 that was asked for.
    EXPECT_LE(g()->gc_threshold, 2 * g()->nblocks + 1024);
}

TEST_F(GCTest, StackValuesSurviveEveryCollection)
{
    for (int round = 0; round < 3; round++) {
        vm_new_table(L);
        vm_push_string(L, ("on the stack " + std::to_string(round)).c_str());
        vm_new_userdata(L, 8);
        vm_collect_garbage(L);
    }
    vm_set_gc_threshold_kb(L, 0);
    ASSERT_EQ(vm_get_top(L), 9);
    for (int round = 0; round < 3; round++) {
        EXPECT_EQ(vm_type(L, 3 * round + 1), VT_TABLE);
        EXPECT_EQ(std::string(vm_to_string(L, 3 * round + 2)), "on the stack " + std::to_string(round));
        EXPECT_EQ(vm_type(L, 3 * round + 3), VT_USERDATA);
    }
    expect_counted();
}

TEST_F(GCTest, DeadThreadClosesUpvaluesKeptByLiveClosures)
{
    VMState* co = vm_new_thread_state(L);
    val_set_table(co->top, table_new(L, 0, 0));
    *table_set_str(L, val_table(co->top), str("x")) = num(42);
    co->top++;
    VMClosure* c = vm_new_script_closure(L, 1, &L->globals);
    // The upvalue points into the stack of co, which no object holds. Before co is freed the value
    // must move into the upvalue, or the closure would read a freed stack.
    c->l_upvalues()[0] = vm_find_upvalue(co, co->top - 1);
    EXPECT_EQ(vm_find_upvalue(co, co->top - 1), c->l_upvalues()[0]);  // shared
    VMValue cv;
    val_set_closure(&cv, c);
    keep("closure", cv);
    vm_collect_garbage(L);  // the thread is freed; its upvalue closes
    VMUpvalue* uv = c->l_upvalues()[0];
    EXPECT_EQ(uv->v, &uv->value);
    vm_collect_garbage(L);
    ASSERT_TRUE(val_is_table(uv->v));
    EXPECT_EQ(val_number(table_get_str(val_table(uv->v), str("x"))), 42);
    expect_counted();
}

TEST_F(GCTest, ByteCountMatchesHoldingsAndFailedAllocationLeavesVMUsable)
{
    expect_counted();
    vm_push_string(L, "text");
    vm_new_table_sized(L, 10, 3);
    vm_new_userdata(L, 100);
    vm_new_thread(L);
    VMProto* p = vm_new_proto(L);
    p->code = vm_new_array<uint32_t>(L, 5);
    p->sizecode = 5;
    p->k = vm_new_array<VMValue>(L, 2);
    p->sizek = 2;
    val_set_nil(&p->k[0]);
    val_set_nil(&p->k[1]);
    expect_counted();
    vm_set_top(L, 0);
    vm_collect_garbage(L);
    expect_counted();

    vm_mem_set_limit(L, g()->nblocks + 1000);
    EXPECT_EQ(thrown_code([&] { vm_new_userdata(L, 5000); }), ERR_MEM);
    EXPECT_EQ(thrown_code([&] { vm_push_lstring(L, std::string(5000, 'x').c_str(), 5000); }), ERR_MEM);
    // Added to the bytes in use, SIZE_MAX - 1 wraps round to nblocks - 2, which is below the
    // limit. The check has to catch this too.
    EXPECT_EQ(thrown_code([&] { vm_realloc(L, nullptr, 0, SIZE_MAX - 1); }), ERR_MEM);
    EXPECT_EQ(vm_get_top(L), 0);
    expect_counted();
    vm_mem_set_limit(L, SIZE_MAX);
    vm_push_string(L, "still works");
    EXPECT_STREQ(vm_to_string(L, 1), "still works");
    vm_collect_garbage(L);
    expect_counted();
}

TEST_F(GCTest, SmallBlocksKeepContentsAndCountsAcrossSizeClasses)
{
    const size_t before = g()->nblocks;
    // Resizes within a class, across classes and across the small/large border keep the
    // bytes they share, and the count follows the sizes asked for.
    const size_t sizes[] = {1, 15, 16, 17, 40, 255, 256, 257, 1000, 256, 33, 8};
    auto* b = static_cast<unsigned char*>(vm_obj_alloc(L, 1));
    b[0] = 7;
    size_t cur = 1;
    for (size_t n : sizes) {
        b = static_cast<unsigned char*>(vm_obj_resize(L, b, cur, n));
        // From the pass before, byte j holds j * 31 modulo 256, for example 23 at j = 9. The part
        // both sizes have in common is compared: going from 17 to 40 checks bytes 1 to 16.
        for (size_t j = 1; j < std::min(cur, n); j++) ASSERT_EQ(b[j], static_cast<unsigned char>(j * 31)) << n;
        ASSERT_EQ(b[0], 7);
        for (size_t j = 1; j < n; j++) b[j] = static_cast<unsigned char>(j * 31);
        cur = n;
        EXPECT_EQ(g()->nblocks, before + n);
    }
    vm_obj_free(L, b, cur);
    EXPECT_EQ(g()->nblocks, before);

    // Freed blocks are handed out again; many at once take new chunks.
    std::vector<void*> blocks;
    for (int j = 0; j < 2000; j++) blocks.push_back(vm_obj_alloc(L, 48));
    EXPECT_EQ(g()->nblocks, before + 2000 * 48);
    for (void* p : blocks) vm_obj_free(L, p, 48);
    EXPECT_EQ(vm_obj_alloc(L, 48), blocks.back());
    vm_obj_free(L, blocks.back(), 48);
    EXPECT_EQ(g()->nblocks, before);

    // The limit holds for small blocks as for others.
    vm_mem_set_limit(L, g()->nblocks + 100);
    void* ok = vm_obj_alloc(L, 64);
    // 64 of the 100 spare bytes are taken, so 36 are left. Growing ok to 200 would need 136 more;
    // that failure leaves it valid at 64 bytes, the size it is freed with.
    EXPECT_EQ(thrown_code([&] { vm_obj_alloc(L, 64); }), ERR_MEM);
    EXPECT_EQ(thrown_code([&] { vm_obj_resize(L, ok, 64, 200); }), ERR_MEM);
    vm_mem_set_limit(L, SIZE_MAX);
    vm_obj_free(L, ok, 64);
    EXPECT_EQ(g()->nblocks, before);
}

TEST(VMLifecycle, ManyMixedObjectsThenCloseIsLeakFree)
{
    VMState* L = vm_open();
    ASSERT_NE(L, nullptr);
    g_finalized = 0;
    VMTable* mt = table_new(L, 0, 0);
    VMClosure* fin = vm_new_cclosure(L, 0);
    fin->f = count_finalizer;
    VMValue fv;
    val_set_closure(&fv, fin);
    *table_set_str(L, mt, L->global->tmname[TM_GC]) = fv;
    VMValue mtv;
    val_set_table(&mtv, mt);
    *table_set_str(L, val_table(&L->global->registry), vm_intern_cstring(L, "mt")) = mtv;
    VMTable* keep = table_new(L, 0, 0);
    VMValue kv;
    val_set_table(&kv, keep);
    *table_set_str(L, val_table(&L->global->registry), vm_intern_cstring(L, "keep")) = kv;
    int udata_with_gc = 0;
    for (int i = 0; i < 100000; i++) {
        VMValue v;
        switch (i % 6) {
        case 0: {
            VMTable* t = table_new(L, i % 4, i % 3);
            *table_set_int(L, t, 0) = kv;  // cycles through the kept table
            val_set_table(&v, t);
            break;
        }
        case 1: {
            std::string s = "str" + std::to_string(i);
            val_set_string(&v, vm_intern_string(L, s.data(), s.size()));
            break;
        }
        case 2: {
            VMClosure* c = vm_new_cclosure(L, 2);
            c->f = count_finalizer;
            val_set_table(&c->c_upvalues()[0], keep);
            val_set_closure(&v, c);
            break;
        }
        case 3: {
            VMUserdata* u = vm_new_userdata_object(L, static_cast<size_t>(i % 50));
            // True for half of the userdata: i = 3, 15, 27 and so on, 8334 in all.
            if (i % 12 == 3) {
                u->metatable = mt;
                udata_with_gc++;
            }
            val_set_userdata(&v, u);
            break;
        }
        case 4: {
            VMState* co = vm_new_thread_state(L);
            VMClosure* c = vm_new_script_closure(L, 1, &L->globals);
            // co is dropped right away, so the upvalue has to outlive the thread whose stack it
            // points into.
            c->l_upvalues()[0] = vm_find_upvalue(co, co->top - 1);
            val_set_closure(&v, c);
            break;
        }
        default: {
            VMProto* p = vm_new_proto(L);
            p->source = vm_intern_cstring(L, "=proto");
            p->lineinfo = vm_new_array<int32_t>(L, 3);
            p->sizelineinfo = 3;
            // The prototype is not put into v, so it is garbage from the start.
            val_set_nil(&v);
            break;
        }
        }
        // Multiples of 10 are even, so tables and the two kinds of closures are kept, while
        // strings, userdata and prototypes become garbage.
        if (i % 10 == 0) *table_set_int(L, keep, i) = v;  // some stay reachable
        // A collection may run here, after v has been stored; an object held in v alone can be
        // freed.
        vm_gc_check(L);
    }
    EXPECT_EQ(vm_gc_audit_bytes(L), L->global->nblocks);
    vm_close(L);
    // Every finalizer ran exactly once, at a collection or at shut-down.
    EXPECT_EQ(g_finalized, udata_with_gc);
}
