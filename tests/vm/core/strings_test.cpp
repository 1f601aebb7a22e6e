#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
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
    std::snprintf(a, sizeof a, "%064d", 71694);
    std::snprintf(b, sizeof b, "%064d", 131887);
    ASSERT_EQ(vm_string_hash(a, 64), vm_string_hash(b, 64));
    EXPECT_NE(str(a), str(b));
    EXPECT_EQ(std::string(str(b)->data(), 64), b);
    EXPECT_EQ(std::string(str(a)->data(), 64), a);
}

TEST_F(VMTest, StringsOfEveryLengthKeepTheirBytes)
{
    // Short strings are copied in overlapping moves: each byte lands in its place at
    // every length, the terminator after it, and interning the text again finds it.
    std::string text;
    for (int i = 0; i < 100; i++) text += static_cast<char>('!' + (i * 7) % 90);
    for (size_t len = 0; len <= text.size(); len++) {
        const std::string t = text.substr(text.size() - len);
        VMString* s = str(t);
        ASSERT_EQ(s->len, len);
        EXPECT_EQ(std::string(s->data(), len), t) << "length " << len;
        EXPECT_EQ(s->data()[len], 0) << "length " << len;
        EXPECT_EQ(str(t), s);
    }
    expect_counted();
}

TEST(StringHash, EveryByteCounts)
{
    // Changing any one byte of a string of any length changes its hash (past 48 bytes
    // the blocks between the second and the last are chained).
    for (size_t len = 1; len <= 100; len++) {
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

TEST(StringHash, EqualBytesHashAlikeWhereverTheyLie)
{
    // The words are read unaligned: a copy of the bytes at any offset hashes alike, and
    // the bytes around it take no part. The prefixes of one text (lengths 0 to 64) hash
    // apart, and so do texts of one length with two bytes swapped.
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-";
    std::vector<uint32_t> prefixes;
    for (size_t len = 0; len <= text.size(); len++) {
        const uint32_t h = vm_string_hash(text.data(), len);
        for (size_t off = 1; off < 16; off++) {
            std::vector<char> buf(len + 32, static_cast<char>(0xA5 + off));
            std::memcpy(buf.data() + off, text.data(), len);
            EXPECT_EQ(vm_string_hash(buf.data() + off, len), h) << "length " << len << ", offset " << off;
        }
        prefixes.push_back(h);
        if (len >= 2) {
            std::string t = text.substr(0, len);
            std::swap(t[0], t[len - 1]);
            EXPECT_NE(vm_string_hash(t.data(), len), h) << "length " << len;
        }
    }
    std::sort(prefixes.begin(), prefixes.end());
    EXPECT_EQ(std::adjacent_find(prefixes.begin(), prefixes.end()), prefixes.end());
}

TEST_F(VMTest, CollectionFreesExactlyTheUnreachedStringsOfEveryBucket)
{
    // Chains of reached, unreached and fixed strings in mixed order, in the buckets at
    // the edges of each group of 64 and spread over the rest, for table sizes 32 to 4096.
    vm_new_table(L);  // holds the reached strings
    for (int size : {32, 64, 128, 256, 1024, 4096}) {
        SCOPED_TRACE("size " + std::to_string(size));
        vm_reserve(L, 0, size);
        ASSERT_EQ(g()->strt.size, size);
        g()->gc_threshold = SIZE_MAX;  // no collection while the chains are built
        const uint32_t mask = static_cast<uint32_t>(size) - 1;
        std::vector<int> buckets;
        for (int b : {0, 1, 31, 32, 62, 63, 64, 65, 127, 128, size - 2, size - 1}) buckets.push_back(b);
        for (int b = 3; b < size; b += 37) buckets.push_back(b);
        // Three strings in each of those buckets, as long as the table need not grow;
        // made in turn: reached (in the table), unreached, fixed.
        std::vector<int> wanted(static_cast<size_t>(size));
        int missing = 0;
        for (int b : buckets)
            if (b < size && wanted[static_cast<size_t>(b)] == 0) {
                wanted[static_cast<size_t>(b)] = 3;
                missing += 3;
            }
        std::vector<VMString*> kept;
        std::vector<VMString*> fixed;
        std::set<std::string> dropped;
        int made = 0;
        for (int serial = 0; missing > 0 && g()->strt.nuse < static_cast<uint32_t>(size); serial++) {
            const std::string t = "s" + std::to_string(size) + "." + std::to_string(serial);
            int& want = wanted[vm_string_hash(t.data(), t.size()) & mask];
            if (want == 0) continue;
            want--;
            missing--;
            VMString* ts = str(t);
            if (made % 3 == 0) {
                vm_push_lstring(L, t.data(), t.size());
                vm_raw_set_index(L, 1, static_cast<int>(kept.size()) + 1);
                kept.push_back(ts);
            } else if (made % 3 == 1) {
                dropped.insert(t);
            } else {
                ts->marked |= MARK_FIXED;
                fixed.push_back(ts);
            }
            made++;
        }
        ASSERT_EQ(g()->strt.size, size);
        if (size >= 64) {
            EXPECT_EQ(missing, 0);
        }
        const uint32_t before = g()->strt.nuse;
        vm_collect_garbage(L);
        EXPECT_EQ(g()->strt.nuse, before - dropped.size());
        // Every string left is in the bucket its hash names, its mark cleared; none of
        // the unreached texts is among them.
        uint32_t seen = 0;
        const uint32_t now_mask = static_cast<uint32_t>(g()->strt.size) - 1;
        for (int b = 0; b < g()->strt.size; b++)
            for (GCObject* o = g()->strt.hash[b]; o; o = o->next) {
                auto* ts = static_cast<VMString*>(o);
                seen++;
                EXPECT_EQ(o->marked & MARK_REACHED, 0);
                EXPECT_EQ(ts->hash & now_mask, static_cast<uint32_t>(b));
                const std::string t(ts->data(), ts->len);
                EXPECT_EQ(dropped.count(t), 0u) << t;
            }
        EXPECT_EQ(seen, g()->strt.nuse);
        for (const auto* list : {&kept, &fixed})
            for (VMString* ts : *list) EXPECT_EQ(str(std::string(ts->data(), ts->len)), ts);
        expect_counted();
        // The next size starts from the fixed names alone.
        for (VMString* ts : fixed) ts->marked &= static_cast<uint8_t>(~MARK_FIXED);
        vm_pop(L, 1);
        vm_new_table(L);
        vm_collect_garbage(L);
        EXPECT_EQ(g()->strt.nuse, 24u);
    }
}
