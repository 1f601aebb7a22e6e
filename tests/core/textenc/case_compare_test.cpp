// Case conversion, case-insensitive comparison and the single-character
// functions in both global modes.
#include <cstring>

#include "textenc_test_util.h"

namespace {

// Checks case mapping, comparison, character classes and character output of the text functions
// against literal tables and, for in-place mapping, over whole ranges of characters. The mode is
// shared state that the general functions consult: 1 reads text as UTF-8 and 0 as Latin-1, while
// the utf8 and l1 variants are called directly. Utf8Mode and Latin1Mode are aliases of one
// fixture, so the name of a test selects nothing; a test that needs mode 0 has to call set_mode(0)
// itself.
int sgn(int v) { return (v > 0) - (v < 0); }

using Utf8Mode = TextModeTest;
using Latin1Mode = TextModeTest;

TEST_F(Utf8Mode, FoldedComparison) {
  // The literal "\x9F" "e" is split because a hex escape takes every hex digit that follows, and e
  // is one. In the STRASSE row the first four letters match, then s (0x73) meets U+00DF and is
  // smaller.
  struct {
    std::string a, b;
    int sign;
  } cases[] = {
      {"", "", 0},
      {"Hello", "hELLO", 0},
      {"abc", "ABD", -1},
      {"abd", "ABC", 1},
      {"ab", "abc", -1},
      {"abc", "ab", 1},
      {"", "a", -1},
      {"\xC2\xB5", "\xCE\xBC", 0},            // micro sign = small mu
      {"\xC2\xB5", "\xCE\x9C", 0},            // micro sign = capital mu
      {"\xE2\x84\xAA", "k", 0},               // Kelvin sign = k
      {"\xC5\xBF", "s", 0},                   // long s folds to s
      {"STRASSE", "stra\xC3\x9F" "e", -1},    // no expanding folds: s < U+00DF
      {"\xE1\xBA\x9E", "\xC3\x9F", 0},        // capital sharp s folds to sharp s
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", 0},
      {"\xE1\x8E\xA0", "\xEA\xAD\xB0", 0},    // Cherokee U+13A0 = U+AB70
      {"\xC4\xB0", "i", 1},                   // U+0130 has no simple fold
      {"a\xFF", "A\xFF", 0},                  // malformed bytes compare by value
      {"\xC3", "\xC3\xA9", -1},
  };
  for (const auto &c : cases) {
    auto a = c_string(c.a);
    auto b = c_string(c.b);
    int expect = c.sign;
    // The sign is compared directly, so the UTF-8 functions must return exactly -1, 0 or 1. The
    // Latin-1 ones return byte differences instead.
    EXPECT_EQ(text_utf8_casecmp(a.get(), b.get()), expect) << c.a << " / " << c.b;
    EXPECT_EQ(text_casecmp(a.get(), b.get()), expect) << c.a << " / " << c.b;
    // Swapping the arguments must flip the sign, or sorting with this function would be
    // inconsistent.
    EXPECT_EQ(text_utf8_casecmp(b.get(), a.get()), -expect) << c.b << " / " << c.a;
  }
  // Malformed text must still equal itself, with and without regard to case.
  const char *same = "\xFF\xFE";
  EXPECT_EQ(text_utf8_casecmp(same, same), 0);
  EXPECT_EQ(text_strcmp_mode(same, same, 1), 0);
}

TEST_F(Utf8Mode, BoundedComparisons) {
  // ncasecmp cuts each string at its own length or n bytes.
  EXPECT_EQ(text_utf8_ncasecmp("HELLO world", "hello WORLD!", 11), 0);
  // The first string ends after 11 bytes while the second still has its "!", so the shorter one
  // sorts first.
  EXPECT_EQ(text_utf8_ncasecmp("HELLO world", "hello WORLD!", 12), -1);
  EXPECT_EQ(text_utf8_ncasecmp("abc", "abd", 2), 0);
  EXPECT_EQ(text_utf8_ncasecmp("abc", "abd", 0), 0);
  EXPECT_EQ(text_ncasecmp("ab", "ABC", 5), -1);
  // n cutting a sequence: the cut lead bytes compare by value.
  EXPECT_EQ(text_utf8_ncasecmp("\xC3\xA9", "\xC3\x89", 1), 0);

  // ncasecmp_len reads exactly n bytes of each, NULs included, never more.
  auto a = exact_bytes(std::string("A\0\xC3\xA9", 4));
  // The length is passed explicitly because the string constructor would otherwise stop at the
  // NUL. The accented letters behind it differ in case, so the comparison has to go past the NUL
  // and still fold.
  auto b = exact_bytes(std::string("a\0\xC3\x89", 4));
  EXPECT_EQ(text_utf8_ncasecmp_len(a.get(), b.get(), 4), 0);
  auto c = exact_bytes("x\xF0\x9F\x98");  // truncated 4-byte sequence at the end
  auto d = exact_bytes("X\xF0\x9F\x98");
  EXPECT_EQ(text_utf8_ncasecmp_len(c.get(), d.get(), 4), 0);
  auto e = exact_bytes("ab");
  auto f = exact_bytes("aC");
  // Compared as raw bytes, b (0x62) would be greater than C (0x43); the expected -1 needs the
  // folding.
  EXPECT_EQ(text_utf8_ncasecmp_len(e.get(), f.get(), 2), -1);
}

TEST_F(Latin1Mode, ByteComparisons) {
  set_mode(0);
  // The result is the difference of the first two upper-cased bytes that differ, with the
  // terminator counting as 0. So "abc" against "ab" gives 'C' - 0 = 67, and an empty string
  // against 0xE9 gives 0 - 0xC9 = -201.
  struct {
    std::string a, b;
    int result;
  } cases[] = {
      {"a", "B", 'A' - 'B'},
      {"\xE9", "\xC9", 0},                   // é = É
      {"\xFF", "\xDF", 0xFF - 0xDF},         // neither has an upper case
      {"abc", "ABC", 0},
      {"abc", "ab", 'C'},
      {"", "\xE9", -0xC9},
      {"\xD7", "\xF7", 0xD7 - 0xF7},         // × and ÷ are not letters
      {"\xC2\xB5", "\xCE\xBC", 0xC2 - 0xCE}, // no decoding in this mode
  };
  for (const auto &c : cases) {
    EXPECT_EQ(text_l1_casecmp(c.a.c_str(), c.b.c_str()), c.result) << hex_of(c.a) << " / " << hex_of(c.b);
    EXPECT_EQ(text_casecmp(c.a.c_str(), c.b.c_str()), c.result) << hex_of(c.a);
    // The last argument 0 asks for a comparison without regard to case. Just the sign has to agree
    // here, so both sides are reduced to it.
    EXPECT_EQ(sgn(text_strcmp_mode(c.a.c_str(), c.b.c_str(), 0)), sgn(c.result));
  }
  EXPECT_EQ(text_l1_ncasecmp("abcX", "ABCy", 3), 0);
  EXPECT_EQ(text_l1_ncasecmp("abcX", "ABCy", 4), 'X' - 'Y');
  EXPECT_EQ(text_l1_ncasecmp("x", "y", 0), 0);
  EXPECT_EQ(text_ncasecmp("ab", "AB", 10), 0);
  // case-sensitive: unsigned bytes, -1/0/1
  EXPECT_EQ(text_strcmp_mode("a", "B", 1), 1);
  // With signed characters 0xE9 would be negative and sort before z.
  EXPECT_EQ(text_strcmp_mode("\xE9", "z", 1), 1);
  EXPECT_EQ(text_strcmp_mode("abc", "abc", 1), 0);
  EXPECT_EQ(text_strcmp_mode("ab", "abc", 1), -1);
}

TEST_F(Utf8Mode, LocaleCompareIsOrderedAndCaseAware) {
  EXPECT_EQ(text_strcmp_mode("abc", "abc", 1), 0);
  EXPECT_EQ(text_strcmp_mode("abc", "ABC", 0), 0);
  // Just inequality is checked, because the test leaves open which case sorts first. In Latin-1
  // mode the byte values decide that.
  EXPECT_NE(text_strcmp_mode("abc", "ABC", 1), 0);
  EXPECT_EQ(text_strcmp_mode("apple", "banana", 0), -1);
  EXPECT_EQ(text_strcmp_mode("banana", "apple", 1), 1);
  EXPECT_EQ(text_strcmp_mode("\xC3\xA9", "\xC3\x89", 0), 0);
}

TEST_F(Utf8Mode, InPlaceCaseKeepsTheByteLength) {
  struct {
    bool upper;
    std::string in, out;
  } cases[] = {
      {false, "Hello WORLD", "hello world"},
      {true, "Hello world", "HELLO WORLD"},
      {false, "\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},   // ÀÉÎ
      {true, "stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},                       // ß has no upper case
      {true, "\xC9\x90", "??"},                 // U+0250 -> U+2C6F needs three bytes
      {true, "a\xC9\x90z", "A??Z"},
      {false, "\xE2\x84\xAA", "k??"},           // Kelvin sign: shorter mapping
      {false, "\xC4\xB0x", "i?x"},              // U+0130 -> i
      {true, "\xC4\xB1", "I?"},                 // dotless i -> I
      {true, "\xC5\xBF", "S?"},                 // long s -> S
      {false, "\xE1\xBA\x9E", "\xC3\x9F?"},     // U+1E9E -> U+00DF
      {true, "\xC2\xB5", "\xCE\x9C"},           // micro -> capital mu
      {false, "\xE1\x8E\xA0", "\xEA\xAD\xB0"},  // Cherokee to the lower block
      {false, "\xC0\x80" "A", "??a"},           // overlong NUL must not cut the string
      {false, "\xE9" "A", "?a"},                // a lone Latin-1 byte re-encodes longer
      {true, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto &c : cases) {
    auto buf = c_string(c.in);
    if (c.upper)
      text_upper_inplace(buf.get());
    else
      text_lower_inplace(buf.get());
    EXPECT_EQ(std::string(buf.get()), c.out) << hex_of(c.in);
  }
  // The last argument names the encoding whatever the global mode is: 1 for UTF-8 and 0 for
  // Latin-1. The value 2 leaves the text as it is.
  auto enc = c_string("\xC3\x89X");
  text_lower_inplace_enc(enc.get(), 1);
  EXPECT_EQ(std::string(enc.get()), "\xC3\xA9x");
  // This works on the result of the call before, C3 A9 78. Read as Latin-1, 0xC3 becomes 0xE3,
  // while 0xA9 is not a letter and stays.
  text_lower_inplace_enc(enc.get(), 0);
  EXPECT_EQ(std::string(enc.get()), "\xE3\xA9x");  // 0xC3 read as Ã and lowered
  auto keep = c_string("ABC");
  text_lower_inplace_enc(keep.get(), 2);
  EXPECT_EQ(std::string(keep.get()), "ABC");
}

TEST_F(Utf8Mode, InPlaceCaseOfEveryCodePointStaysWellFormed) {
  // Zero is left out because it would encode as an empty string.
  for (uint32_t c = 1; c <= 0x10FFFF; ++c) {
    // Surrogates are not valid characters in UTF-8, so they have no well-formed encoding to start
    // from.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char buf[8];
    text_utf8_encode(buf, c);
    const size_t len = std::strlen(buf);
    for (int upper = 0; upper < 2; ++upper) {
      char work[8];
      std::memcpy(work, buf, len + 1);
      upper ? text_utf8_upper_inplace(work) : text_utf8_lower_inplace(work);
      ASSERT_EQ(std::strlen(work), len) << std::hex << c;
      ASSERT_EQ(text_utf8_check(work, len, nullptr), 1) << std::hex << c;
      uint32_t mapped = upper ? text_uni_toupper(c) : text_uni_tolower(c);
      char expect[8];
      text_utf8_encode(expect, mapped);
      // A mapping that fits must stand at the front; the length and validity checks above cover
      // whatever padding follows. One that is too long must leave nothing but question marks.
      if (std::strlen(expect) <= len)
        ASSERT_EQ(std::memcmp(work, expect, std::strlen(expect)), 0) << std::hex << c;
      else
        ASSERT_EQ(std::string(work), std::string(len, '?')) << std::hex << c;
    }
  }
}

TEST_F(Latin1Mode, InPlaceCaseUsesTheByteTables) {
  set_mode(0);
  std::string all;
  // Starts at 1 because a NUL would end the string, which is why byte i is found at index i - 1
  // below.
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  auto lower = c_string(all);
  auto upper = c_string(all);
  text_lower_inplace(lower.get());
  text_upper_inplace(upper.get());
  for (int i = 1; i < 256; ++i) {
    // Plain char may be signed, so without the cast bytes from 0x80 up would compare as negative
    // numbers.
    unsigned char lo = static_cast<unsigned char>(lower[static_cast<size_t>(i - 1)]);
    unsigned char up = static_cast<unsigned char>(upper[static_cast<size_t>(i - 1)]);
    // The whole condition before the question mark selects the shift of 0x20. 0xD7 and 0xF7 are
    // the multiplication and division signs, which lie inside the letter ranges but have no case.
    int expect_lo = (i >= 0x41 && i <= 0x5A) || (i >= 0xC0 && i <= 0xDE && i != 0xD7) ? i + 0x20 : i;
    int expect_up = (i >= 0x61 && i <= 0x7A) || (i >= 0xE0 && i <= 0xFE && i != 0xF7) ? i - 0x20 : i;
    EXPECT_EQ(lo, expect_lo) << std::hex << i;
    EXPECT_EQ(up, expect_up) << std::hex << i;
    EXPECT_EQ(text_char_lower(static_cast<uint32_t>(i)), static_cast<uint32_t>(expect_lo));
    EXPECT_EQ(text_char_upper(static_cast<uint32_t>(i)), static_cast<uint32_t>(expect_up));
  }
  // The capital of 0xFF is U+0178, which does not fit in one byte, so it maps to itself here; mode
  // 1 does return 0x178.
  EXPECT_EQ(text_char_upper(0xFF), 0xFFu);
  EXPECT_EQ(text_char_upper(0x161), 0x41u);  // only the low byte counts
}

TEST_F(Latin1Mode, ClassTablesAreTheFixedSets) {
  // Returns 1 or 0 and not just a truth value, so the functions below are held to exactly those
  // numbers.
  auto in = [](int b, std::initializer_list<std::pair<int, int>> ranges) {
    for (auto [lo, hi] : ranges)
      if (b >= lo && b <= hi) return 1;
    return 0;
  };
  for (int b = 0; b < 256; ++b) {
    uint32_t c = static_cast<uint32_t>(b);
    // The upper and lower sets are not subsets of the alphabetic one: 0xA6 counts as upper case
    // and 0xB5 as lower case, yet neither is alphabetic.
    int up = in(b, {{0x41, 0x5A}, {0xA6, 0xA6}, {0xB4, 0xB4}, {0xBC, 0xBC}, {0xBE, 0xBE},
                    {0xC0, 0xD6}, {0xD8, 0xDE}});
    int lo = in(b, {{0x61, 0x7A}, {0xA8, 0xA8}, {0xB5, 0xB5}, {0xB8, 0xB8}, {0xBD, 0xBD},
                    {0xDF, 0xF6}, {0xF8, 0xFF}});
    int al = in(b, {{0x41, 0x5A}, {0x61, 0x7A}, {0xC0, 0xF6}, {0xF8, 0xFF}});
    int gr = in(b, {{0x21, 0x7E}, {0xA1, 0xFF}});
    EXPECT_EQ(text_l1_isupper(c), up) << std::hex << b;
    EXPECT_EQ(text_l1_islower(c), lo) << std::hex << b;
    EXPECT_EQ(text_l1_isalpha(c), al) << std::hex << b;
    EXPECT_EQ(text_l1_isgraph(c), gr) << std::hex << b;
    EXPECT_EQ(text_l1_isalnum(c), al || (b >= '0' && b <= '9') ? 1 : 0) << std::hex << b;
    // Bits above the low byte must be ignored.
    EXPECT_EQ(text_l1_isalpha(c | 0x100), al);
  }
  set_mode(0);
  EXPECT_EQ(text_isalpha(0xE9), 1);
  EXPECT_EQ(text_isalnum('5'), 1);
  EXPECT_EQ(text_isgraph(0xA0), 0);
  EXPECT_EQ(text_isgraph(0x3B1), 1);  // low byte 0xB1
  // From here the same functions classify whole code points, so 0x3B1 is judged as Greek alpha and
  // not by its low byte 0xB1.
  set_mode(1);
  EXPECT_EQ(text_isgraph(0xA0), 0);   // U+00A0 is a space
  EXPECT_EQ(text_isalpha(0x3B1), 1);  // Greek alpha
  EXPECT_EQ(text_isalnum(0x0661), 1); // Arabic-Indic digit one
  EXPECT_EQ(text_char_upper(0xFF), 0x178u);
}

TEST_F(TextModeTest, PrintAndCharToStringInBothModes) {
  // These answers must not depend on the mode; 0x20AC is printable both as a code point and by its
  // low byte 0xAC.
  for (int mode = 0; mode < 2; ++mode) {
    set_mode(mode);
    EXPECT_EQ(text_isprint(' '), 1);
    EXPECT_EQ(text_isprint('\t'), 0);
    EXPECT_EQ(text_isprint('a'), 1);
    EXPECT_EQ(text_isprint(0x20AC), 1);
  }
  // Room for the longest UTF-8 sequence, four bytes, and the terminator.
  char buf[5];
  set_mode(1);
  EXPECT_EQ(text_char_to_string(buf, 0x20AC), 3);
  EXPECT_EQ(std::string(buf), "\xE2\x82\xAC");
  // 0x110000 is one past the last code point, so a question mark is written and the length is 1.
  EXPECT_EQ(text_char_to_string(buf, 0x110000), 1);
  EXPECT_EQ(std::string(buf), "?");
  set_mode(0);
  // In mode 0 the low byte is written, so 0x1E9 comes out as the single byte 0xE9.
  EXPECT_EQ(text_char_to_string(buf, 0x1E9), 1);
  EXPECT_EQ(std::string(buf), "\xE9");
}

}  // namespace
