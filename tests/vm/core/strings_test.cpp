#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "vm_fixture.h"

TEST_F(VMTest, StringTableStartsWithFixedNamesAndDoublesPastTheBucketCount)
{
    // The event names and the memory-error text are made at opening.
    EXPECT_EQ(g()->strt.size, 32);
    EXPECT_EQ(g()->strt.nuse, 24u);
    for (int i = 0; i < 8; i++) str("s" + std::to_string(i));
    EXPECT_EQ(g()->strt.nuse, 32u);
    EXPECT_EQ(g()->strt.size, 32);
    str("the 33rd");
    EXPECT_EQ(g()->strt.size, 64);
    // Interning again finds the same strings.
    EXPECT_EQ(str("s3"), str("s3"));
    EXPECT_EQ(g()->strt.nuse, 33u);
    expect_counted();
}

TEST_F(VMTest, CollectionShrinksTheStringTableByHalves)
{
    for (int i = 0; i < 1000; i++) str("garbage " + std::to_string(i));
    ASSERT_EQ(g()->strt.size, 1024);
    std::vector<int> sizes;
    for (int i = 0; i < 6; i++) {
        vm_collect_garbage(L);
        sizes.push_back(g()->strt.size);
    }
    EXPECT_EQ(sizes, (std::vector<int>{512, 256, 128, 64, 64, 64}));
    EXPECT_EQ(g()->strt.nuse, 24u);  // only the fixed strings are left
    // Fixed strings survive every collection.
    EXPECT_EQ(str("__index"), g()->tmname[TM_INDEX]);
    expect_counted();
}

TEST_F(VMTest, StringTableKeepsTheSizeASteadyLoopNeeds)
{
    // A loop that makes about as many strings between collections keeps its buckets
    // once it has outgrown them (the first collection cannot tell a loop from a burst):
    // shrinking them at each collection would only grow them again before the next.
    std::vector<int> sizes;
    for (int round = 0; round < 4; round++) {
        for (int i = 0; i < 1500; i++) str("round " + std::to_string(round) + " " + std::to_string(i));
        vm_collect_garbage(L);
        sizes.push_back(g()->strt.size);
    }
    EXPECT_EQ(sizes, (std::vector<int>{1024, 2048, 2048, 2048}));
    // Once the strings stop coming, collections shrink the table by halves again.
    sizes.clear();
    for (int i = 0; i < 3; i++) {
        vm_collect_garbage(L);
        sizes.push_back(g()->strt.size);
    }
    EXPECT_EQ(sizes, (std::vector<int>{1024, 512, 256}));
    EXPECT_EQ(g()->strt.nuse, 24u);
    expect_counted();
}

TEST_F(VMTest, ReservedRoomOutlastsCollections)
{
    // A reservation rounds the buckets up to a power of two and grows the globals'
    // hash part, keeping what is already there.
    vm_push_string(L, "kept");
    vm_push_number(L, 7);
    vm_raw_set(L, VM_GLOBALS_INDEX);
    vm_reserve(L, 10, 3000);
    EXPECT_EQ(g()->strt.size, 4096);
    EXPECT_EQ(val_table(&L->globals)->lsizenode, 10);
    vm_push_string(L, "kept");
    vm_raw_get(L, VM_GLOBALS_INDEX);
    EXPECT_EQ(vm_to_number(L, -1), 7);
    vm_pop(L, 1);
    // The collector shrinks a table with few strings, but not below the reservation.
    for (int i = 0; i < 6; i++) vm_collect_garbage(L);
    EXPECT_EQ(g()->strt.size, 4096);
    // Past it the table still doubles, and then shrinks back to it.
    for (int i = 0; i < 5000; i++) str("garbage " + std::to_string(i));
    EXPECT_EQ(g()->strt.size, 8192);
    for (int i = 0; i < 6; i++) vm_collect_garbage(L);
    EXPECT_EQ(g()->strt.size, 4096);
    // A smaller reservation later shrinks nothing.
    vm_reserve(L, 2, 64);
    EXPECT_EQ(g()->strt.size, 4096);
    EXPECT_EQ(val_table(&L->globals)->lsizenode, 10);
    expect_counted();
}

TEST_F(VMTest, StringsAreByteExact)
{
    EXPECT_NE(str("Name"), str("name"));
    EXPECT_EQ(str(""), str(""));
    EXPECT_EQ(str("")->len, 0u);
    std::string z("a\0b", 3);
    VMString* s = str(z);
    EXPECT_EQ(s->len, 3u);
    EXPECT_NE(s, str("a"));
    EXPECT_EQ(s->data()[3], 0);  // terminated for native code
    // Two long strings with one hash (found by search) share a bucket but remain two
    // strings.
    char a[65], b[65];
    std::snprintf(a, sizeof a, "%064d", 30852);
    std::snprintf(b, sizeof b, "%064d", 125966);
    ASSERT_EQ(vm_string_hash(a, 64), vm_string_hash(b, 64));
    EXPECT_NE(str(a), str(b));
    EXPECT_EQ(std::string(str(b)->data(), 64), b);
    EXPECT_EQ(std::string(str(a)->data(), 64), a);
}

TEST(StringHash, EveryByteCounts)
{
    // Changing any one byte of a string of any length changes its hash.
    for (size_t len = 1; len <= 80; len++) {
        std::string s(len, 'q');
        const uint32_t h = vm_string_hash(s.data(), len);
        for (size_t i = 0; i < len; i++) {
            std::string t = s;
            t[i] = 'r';
            EXPECT_NE(vm_string_hash(t.data(), len), h) << "length " << len << ", byte " << i;
        }
    }
    // Lines that differ in a few digits spread over the buckets as random keys would:
    // 100,000 of them in 2^17 buckets leave no bucket with more than a handful.
    std::vector<int> load(1 << 17);
    char line[64];
    for (int i = 0; i < 100000; i++) {
        const int n = std::snprintf(line, sizeof line, "line %07d of the benchmark text", i);
        load[vm_string_hash(line, static_cast<size_t>(n)) & ((1 << 17) - 1)]++;
    }
    EXPECT_LE(*std::max_element(load.begin(), load.end()), 10);
    // The empty string hashes to its length.
    EXPECT_EQ(vm_string_hash("", 0), 0u);
}
