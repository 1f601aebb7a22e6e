/*
 * Holds small core helpers to reference implementations where there is one, zlib for checksums and
 * the C library's drand48 for random numbers, and to tables of inputs and results elsewhere.
 * Several tables contain the value that means "not found" or "did not fit", since callers have to
 * tell it from a real result.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "core/locale_codes.h"
#include "core/memory.h"
#include "core/util.h"

TEST(Crc32, KnownValueAndAgreesWithZlib) {
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    // The fixed seed gives the same bytes on each run, so a failing length can be repeated. Four
    // of the five lengths are not multiples of four, which exercises leftover bytes at the end.
    std::mt19937 rng(1234);
    for (size_t len : {1u, 3u, 255u, 4096u, 100003u}) {
        std::vector<unsigned char> data(len);
        for (auto& b : data) b = static_cast<unsigned char>(rng());
        EXPECT_EQ(crc32_compute(data.data(), len), static_cast<uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(len))))
            << "length " << len;
    }
}

TEST(Rand48, MatchesDrand48BitForBit) {
    // The seeding rule keeps the low 32 bits of the seed, so the last one counts as 0x456789AB;
    // the negative seed checks the same cut on a sign-extended value.
    for (long seed : {0L, 1L, 42L, -1L, 0x7FFFFFFFL, 0x123456789ABL}) {
        srand48(seed);
        rand48_seed(seed);
        Rand48State local;
        rand48_seed_state(&local, seed);
        for (int i = 0; i < 1000; i++) {
            double expected = drand48();
            double got = rand48_global();
            // Compares bytes, so a difference in the last bit counts. The local state was seeded
            // alike and must follow the same sequence without disturbing the global one.
            ASSERT_EQ(memcmp(&expected, &got, sizeof got), 0) << "seed " << seed << " step " << i;
            ASSERT_EQ(rand48_next(&local), expected);
            ASSERT_GE(got, 0.0);
            ASSERT_LT(got, 1.0);
        }
    }
}

TEST(BoundedStrings, CopyAndConcat) {
    struct Case { const char* src; size_t size; const char* expect; int result; };
    // The size includes the terminator and the result says whether the whole string fitted: size 5
    // leaves room for "hell" and gives 0, size 6 holds "hello" and gives 1.
    const Case cases[] = {
        {"hello", 5, "hell", 0}, {"hello", 6, "hello", 1}, {"", 1, "", 1}, {"abc", 1, "", 0},
    };
    for (const auto& c : cases) {
        char buf[16];
        // The fill makes a write beyond the given size visible in buf[c.size].
        memset(buf, 'x', sizeof buf);
        EXPECT_EQ(string_copy_bounded(buf, c.size, c.src), c.result) << c.src << "/" << c.size;
        EXPECT_STREQ(buf, c.expect);
        EXPECT_EQ(buf[c.size], 'x') << "wrote past the size";
    }
    char untouched = 'q';
    // Size 0 has no room even for a terminator, so not a single byte may change.
    EXPECT_EQ(string_copy_bounded(&untouched, 0, "a"), 0);
    EXPECT_EQ(untouched, 'q');

    char buf[8] = "abc";
    EXPECT_EQ(string_concat_bounded(buf, sizeof buf, "de"), 1);
    EXPECT_STREQ(buf, "abcde");
    // Five letters and the terminator leave two free bytes of eight, so f and g go in, h is cut
    // and the result is 0.
    EXPECT_EQ(string_concat_bounded(buf, sizeof buf, "fgh"), 0);
    EXPECT_STREQ(buf, "abcdefg");
    char full[4] = {'a', 'b', 'c', 'd'};  // no terminator: gets one, nothing appended
    EXPECT_EQ(string_concat_bounded(full, sizeof full, "x"), 0);
    EXPECT_STREQ(full, "abc");
}

TEST(EscapePercent, DoublesPercentSigns) {
    // Null means that nothing needed escaping. A new string comes back only when there is a
    // percent sign, and the caller releases it with sys_free.
    EXPECT_EQ(escape_percent(""), nullptr);
    EXPECT_EQ(escape_percent("no percent"), nullptr);
    char* e = escape_percent("%d of 100%%");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "%%d of 100%%%%");
    sys_free(e);
}

TEST(Numbers, HexLowestBitFastRound) {
    // The fraction is cut, so 255.9 gives FF; negative numbers, NaN and 1e30, which exceeds 64
    // bits, all give 0.
    struct { double v; const char* hex; } hex[] = {
        {255, "FF"}, {0, "0"}, {16, "10"}, {255.9, "FF"}, {-5, "0"}, {4294967296.0, "100000000"},
        {1e30, "0"}, {NAN, "0"},
    };
    for (const auto& c : hex) {
        // Sixteen digits for a 64-bit value and the terminator.
        char buf[17];
        hex_format(c.v, buf);
        EXPECT_STREQ(buf, c.hex) << c.v;
    }
    EXPECT_EQ(lowest_set_bit(0), -1);
    EXPECT_EQ(lowest_set_bit(1), 0);
    EXPECT_EQ(lowest_set_bit(0x80000000u), 31);
    // 12 is 1100 in binary, so the lowest set bit is number 2, counted from 0.
    EXPECT_EQ(lowest_set_bit(12), 2);
    // Halves go to the even neighbour: 2.5 gives 2 but 3.5 gives 4.
    struct { double v; int32_t r; } rounds[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-1.4, -1}, {1e9 + 0.6, 1000000001}, {0.0, 0}};
    for (const auto& c : rounds) EXPECT_EQ(fast_round(c.v), c.r) << c.v;
}

TEST(List, SentinelHeaderOperations) {
    ListHeader h;
    list_init(&h);
    EXPECT_EQ(list_remove_head(&h), nullptr);
    ListNode a{}, b{}, c{}, d{};
    list_add_tail(&h, &b);
    list_insert(&h, &a, nullptr);                                     // head
    list_insert(&h, &d, reinterpret_cast<ListNode*>(&h.middle));      // tail
    list_insert(&h, &c, &b);                                          // after b
    std::vector<ListNode*> order;
    // The tail sentinel is the node whose succ is null, so the loop stops there without collecting
    // it.
    for (ListNode* n = h.first; n->succ; n = n->succ) order.push_back(n);
    EXPECT_EQ(order, (std::vector<ListNode*>{&a, &b, &c, &d}));
    list_remove(&c);
    EXPECT_EQ(list_remove_head(&h), &a);
    EXPECT_EQ(list_remove_head(&h), &b);
    EXPECT_EQ(list_remove_head(&h), &d);
    EXPECT_EQ(list_remove_head(&h), nullptr);
    // In an empty list, last points to the head sentinel, which is the header itself seen as a
    // node from its first field on.
    EXPECT_EQ(h.last, reinterpret_cast<ListNode*>(&h.first));
}

TEST(LocaleCodes, CountryLookups) {
    // Codes must match in case and in full length, and 38 is the answer for an unknown one: "uk"
    // and "USAX" both give it. UK and GB share id 0.
    struct { const char* code; int id; } codes[] = {
        {"UK", 0}, {"uk", 38}, {"GB", 0}, {"GBR", 0}, {"GRE", 12}, {"GRC", 38}, {"DE", 9},
        {"deu", 38}, {"ZMB", 232}, {"CI", 84}, {"", 38}, {"U", 38}, {"USAX", 38},
    };
    for (const auto& c : codes) EXPECT_EQ(country_id_from_code(c.code), c.id) << c.code;
    const char *c2 = nullptr, *c3 = nullptr;
    ASSERT_EQ(country_info_by_id(0, &c2, &c3), 1);
    EXPECT_STREQ(c2, "GB");
    EXPECT_STREQ(c3, "GBR");
    ASSERT_EQ(country_info_by_id(36, &c2, &c3), 1);
    EXPECT_STREQ(c3, "AND");
    EXPECT_EQ(country_info_by_id(38, &c2, &c3), 0);
}

TEST(LocaleCodes, LanguageLookups) {
    struct { const char* code; int id; const char* english; const char* native; } langs[] = {
        {"en", 0, "english", "english"}, {"de", 1, "german", "deutsch"}, {"cs", 14, "czech", "\xC4\x8D" "e\xC5\xA1tina"},
        {"ru", 17, "russian", nullptr}, {"ab", 19, "abkhazian", nullptr}, {"zu", 183, "zulu", nullptr},
        {"fi", 9, "finnish", "suomi"},
    };
    for (const auto& l : langs) {
        EXPECT_EQ(language_id_from_code(l.code), l.id) << l.code;
        EXPECT_STREQ(language_english_name(l.id), l.english);
        // A null in the table means that the language has no native name here, and the function
        // must then return null, not the English name.
        if (l.native) EXPECT_STREQ(language_native_name(l.id), l.native);
        else EXPECT_EQ(language_native_name(l.id), nullptr);
        const char *code = nullptr, *eng = nullptr;
        ASSERT_EQ(language_info_by_id(l.id, &code, &eng), 1);
        EXPECT_STREQ(code, l.code);
    }
    // 18 means unknown although it lies between the real ids 17 and 19, so a range check alone
    // cannot tell a valid id.
    EXPECT_EQ(language_id_from_code("xx"), 18);
    EXPECT_EQ(language_id_from_code("EN"), 18);
    EXPECT_EQ(language_info_by_id(18, nullptr, nullptr), 0);
    EXPECT_EQ(language_english_name(184), nullptr);
}

TEST(RequesterButtons, KnownSetsAreTakenOver) {
    struct { const char* text; int set; bool taken; } cases[] = {
        {"OK", 3, true}, {"ok|cancel", 0, true}, {"Yes|No", 1, true}, {"YES|NO|CANCEL", 2, true},
        {"Retry|Cancel", -7, false}, {"OK|", -7, false},
    };
    for (const auto& c : cases) {
        // A writable copy is needed because a recognised button set empties the text; an
        // unrecognised one leaves both the text and the -7 in set as they were.
        char buf[32];
        strcpy(buf, c.text);
        int set = -7;
        EXPECT_EQ(requester_buttons(buf, &set), c.taken ? 1 : 0) << c.text;
        EXPECT_EQ(set, c.set);
        EXPECT_STREQ(buf, c.taken ? "" : c.text);
    }
}
