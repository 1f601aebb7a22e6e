/*
 * Checks the VM's tables through their C++ interface: how the array and hash parts grow, which
 * keys share an entry, what traversal yields and what errors or failed allocations leave behind.
 * The fixture anchors one table in the registry and wraps table_set, table_get and table_next;
 * tests fill that table and compare its sizes, values and traversal order with expected figures.
 * Some end by comparing the VM's byte count with an audit. The last test works on a table of its
 * own to probe the absent-event flags.
 */
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "vm/vm_mem.h"
#include "vm_fixture.h"

namespace {

class TableTest : public VMTest {
protected:
    void SetUp() override
    {
        // The base step opens L, which table_new and the registry write below depend on.
        VMTest::SetUp();
        // Keep the table reachable from the registry so collections leave it alone.
        t = table_new(L, 0, 0);
        VMValue tv;
        val_set_table(&tv, t);
        *table_set_str(L, val_table(&g()->registry), str("test table")) = tv;
    }
    // table_set hands back the slot for the key and the assignment fills it; when table_set
    // throws, nothing is stored.
    void set(const VMValue& k, const VMValue& v) { *table_set(L, t, &k) = v; }
    const VMValue* get(const VMValue& k) { return table_get(t, &k); }
    // A table with no hash part points at the global dummy node, which must count as 0.
    int node_count() { return t->node == g()->dummynode ? 0 : table_node_count(t); }
    // Keys in traversal order (numbers as their value, strings as text).
    std::vector<std::string> keys()
    {
        std::vector<std::string> out;
        VMValue kv[2];
        // A nil key starts the traversal; table_next then overwrites kv with the next pair, so
        // kv[0] doubles as the cursor.
        val_set_nil(&kv[0]);
        while (table_next(L, t, kv)) {
            if (val_is_string(&kv[0])) out.push_back(val_string(&kv[0])->data());
            else out.push_back(std::to_string(static_cast<int>(val_number(&kv[0]))));
        }
        return out;
    }
    VMTable* t = nullptr;
};

}  // namespace

// The expected node count is the smallest power of two above the number of keys: 3 keys fit in 4
// nodes, the fourth brings 8.
TEST_F(TableTest, HashPartDoublesWhenItsLastFreeNodeIsTaken)
{
    // keys inserted -> node count right after
    const std::pair<int, int> expected[] = {{1, 2}, {2, 4}, {3, 4}, {4, 8}, {5, 8},
                                            {8, 16}, {9, 16}, {16, 32}, {17, 32}};
    EXPECT_EQ(node_count(), 0);
    int inserted = 0;
    for (auto [n, nodes] : expected) {
        // The counter carries over between rows, so a single table grows through all the sizes.
        for (; inserted < n; inserted++) set(sval("key" + std::to_string(inserted)), num(inserted));
        EXPECT_EQ(node_count(), nodes) << n << " keys";
        EXPECT_EQ(t->sizearray, 0);
    }
    for (int i = 0; i < inserted; i++) EXPECT_EQ(val_number(get(sval("key" + std::to_string(i)))), i);
}

TEST_F(TableTest, NilKeyIsKeyZero)
{
    VMValue nil;
    val_set_nil(&nil);
    set(nil, num(5));
    EXPECT_EQ(val_number(get(num(0))), 5);
    EXPECT_EQ(val_number(get(nil)), 5);
    set(num(0), num(6));
    EXPECT_EQ(val_number(get(nil)), 6);
    EXPECT_EQ(keys(), (std::vector<std::string>{"0"}));
}

TEST_F(TableTest, ListFromZeroKeepsKeyZeroInTheHashPart)
{
    set(num(0), sval("a"));
    set(num(1), sval("b"));
    set(num(2), sval("c"));
    // Array slot i holds key i + 1, which leaves no slot for key 0.
    EXPECT_EQ(t->sizearray, 2);
    EXPECT_EQ(val_string(&t->array[0])->data(), std::string("b"));
    EXPECT_EQ(val_string(&t->array[1])->data(), std::string("c"));
    const VMValue* zero = get(num(0));
    EXPECT_TRUE(zero >= &t->node[0].val && zero <= &t->node[table_node_count(t) - 1].val);
    EXPECT_EQ(val_string(zero)->data(), std::string("a"));
    // The array part comes first in traversal.
    EXPECT_EQ(keys(), (std::vector<std::string>{"1", "2", "0"}));
}

TEST_F(TableTest, DenseIntegerKeysMoveToTheArrayPart)
{
    for (int i = 1; i <= 100; i++) set(num(i), num(i * 10));
    // 100 keys need more than 64 slots, so the array part ends at the next power of two.
    EXPECT_EQ(t->sizearray, 128);
    for (int i = 1; i <= 100; i++) ASSERT_EQ(val_number(get(num(i))), i * 10);
    // Non-integer and out-of-range numbers live in the hash part.
    set(num(2.5), num(1));
    set(num(-1), num(2));
    set(num(1e10), num(3));
    EXPECT_EQ(val_number(get(num(2.5))), 1);
    EXPECT_EQ(val_number(get(num(-1))), 2);
    EXPECT_EQ(val_number(get(num(1e10))), 3);
}

TEST_F(TableTest, KeySetToNilStaysUntilResizeAndIsSkipped)
{
    set(sval("a"), num(1));
    set(sval("b"), num(2));
    set(sval("c"), num(3));
    VMValue nil;
    val_set_nil(&nil);
    // The address stays comparable until the end because no new key is added meanwhile, so the
    // nodes are not reallocated.
    const VMValue* slot_b = get(sval("b"));
    set(sval("b"), nil);
    EXPECT_TRUE(val_is_nil(get(sval("b"))));
    std::vector<std::string> k = keys();
    EXPECT_EQ(k.size(), 2u);
    EXPECT_EQ(std::count(k.begin(), k.end(), "b"), 0);
    // next from the removed key continues from its position.
    VMValue kv[2] = {sval("b"), nil};
    // The count depends on where "b" lies among the nodes: from 0 when it comes last to 2 when it
    // comes first.
    int seen = 0;
    while (table_next(L, t, kv)) seen++;
    EXPECT_LE(seen, 2);
    // Assigning again reuses its node.
    kv[0] = sval("b");
    EXPECT_EQ(table_set(L, t, &kv[0]), slot_b);
}

TEST_F(TableTest, ErrorsOfKeysAndSizes)
{
    set(sval("x"), num(1));
    VMValue kv[2] = {sval("never there"), num(0)};
    EXPECT_EQ(thrown_code([&] { table_next(L, t, kv); }), ERR_INVNEXTKEY);
    kv[0] = num(NAN);
    // NaN equals no key, itself included, so it can never mark a position.
    EXPECT_EQ(thrown_code([&] { table_next(L, t, kv); }), ERR_INVNEXTKEY);
    EXPECT_EQ(thrown_code([&] { set(num(NAN), num(1)); }), ERR_TABLEINDEX);
    EXPECT_TRUE(val_is_nil(get(num(NAN))));
    EXPECT_EQ(thrown_code([&] { table_resize(L, t, 0, 25); }), ERR_TABLEOVERFLOW);
    EXPECT_EQ(thrown_code([&] { vm_new_table_sized(L, 0, 25); }), ERR_TABLEOVERFLOW);
    // The table is intact after the failures.
    EXPECT_EQ(val_number(get(sval("x"))), 1);
    EXPECT_EQ(keys(), (std::vector<std::string>{"x"}));
    expect_counted();
}

TEST_F(TableTest, FailedGrowthLeavesTheTableAsItWas)
{
    for (int i = 0; i < 4; i++) set(sval("k" + std::to_string(i)), num(i));
    ASSERT_EQ(node_count(), 8);
    // Seven keys leave one of the 8 nodes free; the eighth key forces growth to 16.
    for (int i = 4; i < 7; i++) set(sval("k" + std::to_string(i)), num(i));
    // Interned before the limit is set, so that the growth is what runs out of memory and not the
    // creation of the key string.
    VMString* k7 = str("k7");
    VMValue key;
    val_set_string(&key, k7);
    vm_mem_set_limit(L, g()->nblocks + 64);  // too small for 16 nodes
    EXPECT_EQ(thrown_code([&] { set(key, num(7)); }), ERR_MEM);
    vm_mem_set_limit(L, SIZE_MAX);
    EXPECT_TRUE(val_is_nil(get(key)));  // no half-made entry
    EXPECT_EQ(keys().size(), 7u);
    set(key, num(7));
    set(sval("k8"), num(8));
    EXPECT_EQ(node_count(), 16);
    for (int i = 0; i < 9; i++) EXPECT_EQ(val_number(get(sval("k" + std::to_string(i)))), i);
    expect_counted();
}

TEST_F(TableTest, BehavesLikeAMapUnderMixedUse)
{
    // A deterministic mix of integer, fractional and string keys, writes and removals.
    std::map<std::string, double> model;
    auto key_of = [&](uint32_t r) {
        switch (r % 3) {
        case 0: return num(static_cast<int>(r % 200) - 20);
        case 1: return num((r % 50) + 0.5);
        default: return sval("s" + std::to_string(r % 150));
        }
    };
    // The prefix keeps string keys apart from numbers, which print with six decimals, such as
    // "0.500000".
    auto name_of = [](const VMValue& k) {
        return val_is_string(&k) ? std::string("s:") + val_string(&k)->data() : std::to_string(val_number(&k));
    };
    uint32_t seed = 12345;
    VMValue nil;
    val_set_nil(&nil);
    for (int step = 0; step < 20000; step++) {
        // Unsigned arithmetic wraps at 32 bits, so the sequence is the same on each run.
        seed = seed * 1103515245u + 12345u;
        uint32_t r = seed >> 8;
        VMValue k = key_of(r);
        if ((r >> 12) % 4 == 0) {
            // Writing nil through set would first create an entry for an absent key, hence the
            // lookup.
            if (!val_is_nil(get(k))) set(k, nil);
            model.erase(name_of(k));
        } else {
            set(k, num(step));
            model[name_of(k)] = step;
        }
    }
    std::map<std::string, double> seen;
    VMValue kv[2];
    val_set_nil(&kv[0]);
    while (table_next(L, t, kv)) {
        // emplace reports false for a name already present, which would mean that traversal
        // visited a key twice.
        EXPECT_TRUE(seen.emplace(name_of(kv[0]), val_number(&kv[1])).second);
    }
    EXPECT_EQ(seen, model);
    expect_counted();
}

TEST_F(VMTest, AbsentEventCacheIsClearedByAssignment)
{
    VMTable* mt = table_new(L, 0, 0);
    EXPECT_EQ(table_fast_tm(L, mt, TM_INDEX), nullptr);
    EXPECT_TRUE(mt->flags & 1);
    *table_set_str(L, mt, g()->tmname[TM_INDEX]) = num(1);
    // The failed lookup set bit 0 to remember the absence; had the write left it set, the next
    // lookup would still report no event.
    EXPECT_EQ(mt->flags, 0);
    const VMValue* v = table_fast_tm(L, mt, TM_INDEX);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(val_number(v), 1);
}
