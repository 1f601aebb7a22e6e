/*
 * Checks number parsing and formatting, chunk ids, the integer logarithm and raw equality, mostly
 * by running tables of inputs through one call and comparing the results. The parsing and
 * formatting tests use strtod and snprintf as references besides fixed answers. Only the equality
 * test needs the VM fixture, which builds its values; the others call plain functions without a VM
 * state.
 */
#include <cmath>
#include <cstdio>
#include <string>

#include "vm/vm_object.h"
#include "vm_fixture.h"

TEST(TextToNumber, AcceptsAndRejects)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Leading blanks are accepted before decimal digits but not before "$", and the sign of a
    // dollar number follows the "$": "$-10" is -16. Overflow is no rejection: "1e400" succeeds
    // with HUGE_VAL.
    const Case cases[] = {
        {"$ff", true, 255},      {" $ff", false, 0},    {"$FF", true, 255},
        {"$-10", true, -16},     {"$", false, 0},       {"$g", false, 0},
        {"0x10", true, 16},      {"0X10", false, 0},    {"0x", false, 0},
        {"0x ", false, 0},       {"0x1f  ", true, 31},  {"12  ", true, 12},
        {"12a", false, 0},       {"  12", true, 12},    {"-2.5", true, -2.5},
        {"+3", true, 3},         {".5", true, 0.5},     {"5.", true, 5},
        {"1e3", true, 1000},     {"1E-2", true, 0.01},  {"1e", false, 0},
        {"1e+", false, 0},       {"inf", false, 0},     {"nan", false, 0},
        {"-infinity", false, 0}, {"", false, 0},        {" ", false, 0},
        {".", false, 0},         {"0.1", true, 0.1},    {"1e400", true, HUGE_VAL},
        {"$7fffffffffffffffff", true, 9223372036854775807.0},
    };
    for (const Case& c : cases) {
        // An improbable start value exposes a parser that reports success without storing a
        // result.
        double v = -12345;
        int ok = vm_str_to_number(c.text, &v);
        EXPECT_EQ(ok != 0, c.ok) << '"' << c.text << '"';
        if (c.ok && ok) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
}

TEST(TextToNumber, DecimalsRoundLikeTheCLibrary)
{
    // These reach the limits of a double: more digits than it can hold, the smallest normal and
    // subnormal values, and the largest finite one.
    const char* texts[] = {"0.1", "3.14159265358979323846", "2.2250738585072014e-308",
                           "123456789012345678901234567890", "4.9e-324", "1.7976931348623157e308"};
    for (const char* t : texts) {
        double v = 0;
        ASSERT_TRUE(vm_str_to_number(t, &v)) << t;
        EXPECT_EQ(v, std::strtod(t, nullptr)) << t;
    }
    // The literal is split because "\03" would be read as a single octal escape. The length 4
    // covers '1', '2', the zero byte and '3'.
    double v = 0;
    EXPECT_FALSE(vm_str_to_number_len("12\0" "3", 4, &v));  // an embedded zero ends nothing
}

TEST(NumberToText, MatchesPrintfFormat)
{
    // "%.14g" turns to exponent form at 1e14, so 99999999999999 prints in full while 1e14 prints
    // as "1e+14".
    const double values[] = {0,     1,          -1,       42,        -0.0,      0.5,
                             1e13,  99999999999999.0,     -99999999999999.0,     1e14,
                             1e15,  123456789012345.0,    1.0 / 3,   1e100,     -2.5e-7,
                             NAN,   INFINITY,   -INFINITY, 4294967296.0, 2147483648.0};
    for (double x : values) {
        char want[64], got[64];
        std::snprintf(want, sizeof want, "%.14g", x);
        int n = vm_number_to_text(x, got);
        EXPECT_STREQ(got, want);
        EXPECT_EQ(n, static_cast<int>(std::string(want).size()));
    }
    // Integer values over the whole fast range.
    for (double x = 1; x < 1e15; x = x * 7 + 3) {
        char want[64], got[64];
        // The values run 1, 10, 73, 514 and so on, all below 2^53 and therefore exact; negating
        // them tests the sign too.
        std::snprintf(want, sizeof want, "%.14g", -x);
        vm_number_to_text(-x, got);
        EXPECT_STREQ(got, want);
    }
}

TEST(ChunkId, ShortForms)
{
    std::string path80(80, 'p');
    path80[27] = 'X';  // the 53rd character from the end: cut off
    path80[28] = 'Y';  // the 52nd: kept
    std::string line50(50, 'a');
    struct Case {
        std::string source;
        std::string id;
    };
    // A "=" source is cut at its end, a "@" source at its front. Other text shows only its first
    // line, with "..." for what was dropped: 43 of the 50 letters remain.
    const Case cases[] = {
        {"=stdin", "stdin"},
        {"=" + std::string(70, 'z'), std::string(59, 'z')},
        {"@short.gxs", "short.gxs"},
        {"@" + path80, "..." + path80.substr(28)},
        {"x = 1", "[string \"x = 1\"]"},
        {"ab\ncd", "[string \"ab...\"]"},
        {line50, "[string \"" + line50.substr(0, 43) + "...\"]"},
    };
    for (const Case& c : cases) {
        char out[VM_IDSIZE];
        vm_chunk_id(out, c.source.c_str(), sizeof out);
        EXPECT_EQ(std::string(out), c.id);
        EXPECT_LT(std::string(out).size(), VM_IDSIZE);
    }
}

TEST(Log2, ByteTable)
{
    // The result is rounded down, hence the pairs on both sides of 256 and 65536; zero has no
    // logarithm and gives -1.
    const std::pair<uint32_t, int> cases[] = {{0, -1}, {1, 0}, {2, 1}, {3, 1}, {255, 7}, {256, 8},
                                              {65535, 15}, {65536, 16}, {0x80000000u, 31},
                                              {0xFFFFFFFFu, 31}};
    for (auto [x, l] : cases) EXPECT_EQ(vm_log2(x), l) << x;
}

TEST_F(VMTest, RawEquality)
{
    VMValue a = num(NAN), b = num(NAN), z = num(0), nz = num(-0.0), nil1, nil2, t1, f1;
    val_set_nil(&nil1);
    val_set_nil(&nil2);
    val_set_boolean(&t1, 1);
    val_set_boolean(&f1, 0);
    VMValue s1 = sval("abc"), s2 = sval("abc"), s3 = sval("ABC");
    EXPECT_FALSE(vm_raw_equal_values(&a, &b));
    // Numbers compare by value, not by bits, so the two zeros are equal although their signs
    // differ.
    EXPECT_TRUE(vm_raw_equal_values(&z, &nz));
    EXPECT_TRUE(vm_raw_equal_values(&nil1, &nil2));
    EXPECT_FALSE(vm_raw_equal_values(&t1, &f1));
    EXPECT_FALSE(vm_raw_equal_values(&z, &f1));   // tags differ
    EXPECT_FALSE(vm_raw_equal_values(&nil1, &z));
    EXPECT_TRUE(vm_raw_equal_values(&s1, &s2));
    EXPECT_FALSE(vm_raw_equal_values(&s1, &s3));
}
