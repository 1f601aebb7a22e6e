// UTF-8 validation, decoding, encoding, counting and repair.
#include <cstring>

#include "textenc_test_util.h"

namespace {

struct CheckCase {
  std::string bytes;
  int valid;
  size_t count;
};

TEST(Utf8Check, WellFormedAndMalformedRanges) {
  const CheckCase cases[] = {
      {"", 1, 0},
      {"abc", 1, 3},
      {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 1, 4},
      {std::string("a\0b", 3), 1, 3},                // NUL is an ordinary character
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xED\x9F\xBF", 1, 3},  // edges that are allowed
      {"\xC0\x80", 0, 0},                            // overlong NUL
      {"\xC1\xBF", 0, 0},                            // overlong
      {"\xE0\x9F\xBF", 0, 0},                        // overlong 3-byte
      {"\xF0\x8F\xBF\xBF", 0, 0},                    // overlong 4-byte
      {"\xED\xA0\x80", 0, 0},                        // surrogate
      {"\xED\xBF\xBF", 0, 0},                        // surrogate
      {"\xF4\x90\x80\x80", 0, 0},                    // above 0x10FFFF
      {"\xF5\x80\x80\x80", 0, 0},                    // lead beyond F4
      {"\xF8\x88\x80\x80\x80", 0, 0},                // 5-byte form
      {"\xFC\x84\x80\x80\x80\x80", 0, 0},            // 6-byte form
      {"\xFE", 0, 0},
      {"ab\xE2\x82", 0, 2},                          // cut off at the end
      {"a\xC3", 0, 1},                               // cut off at the end
      {"a\xF0\x9F\x98", 0, 1},                       // cut off at the end
      {"a\x80" "b", 0, 1},                           // stray continuation byte
      {"\xC3\x28", 0, 0},                            // bad continuation byte
      // long ASCII runs around other characters
      {"abcdefghij\xC3\xA9klmnopqrstu", 1, 22},
      {"abcdefgh\x80", 0, 8},                        // stray byte right after a run
      {"0123456789abcdef\xE2\x82", 0, 16},          // cut off after two runs
      {std::string("abcdefg\0ijklmno\xF0\x9F\x98\x80xyz", 22), 1, 19},
  };
  for (const auto &c : cases) {
    auto buf = exact_bytes(c.bytes);
    size_t count = 999;
    EXPECT_EQ(text_utf8_check(buf.get(), c.bytes.size(), &count), c.valid) << hex_of(c.bytes);
    EXPECT_EQ(count, c.count) << hex_of(c.bytes);
    EXPECT_EQ(text_utf8_check(buf.get(), c.bytes.size(), nullptr), c.valid);

    int err = -1;
    size_t n = text_utf8_length_checked_n(buf.get(), c.bytes.size(), &err);
    EXPECT_EQ(err, c.valid ? 0 : 1) << hex_of(c.bytes);
    EXPECT_EQ(n, c.valid ? c.count : 0u) << hex_of(c.bytes);
  }
  int err = -1;
  EXPECT_EQ(text_utf8_length_checked("h\xC3\xA9llo", &err), 5u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(text_utf8_length_checked("h\xFFllo", &err), 0u);
  EXPECT_EQ(err, 1);
  EXPECT_EQ(text_utf8_length_checked("h\xFFllo", nullptr), 0u);
}

TEST(Utf8Check, ValidSeqNeedsTheAnnouncedLength) {
  struct {
    std::string bytes;
    size_t len;
    int valid;
  } cases[] = {
      {"a", 1, 1},          {"\xC3\xA9", 2, 1},     {"\xC3\xA9", 1, 0},
      {"ab", 2, 0},         {"\xE2\x82\xAC", 3, 1}, {"\xF0\x9F\x98\x80", 4, 1},
      {"\xF0\x9F\x98\x80", 3, 0},                   {"", 0, 0},
      {"\xF8\x88\x80\x80\x80", 5, 0},               {"\xC2\x80", 2, 1},
      {"\xED\x80\x80", 3, 1},                       {"\xED\xA0\x80", 3, 0},
  };
  for (const auto &c : cases) {
    auto buf = exact_bytes(c.bytes);
    EXPECT_EQ(text_utf8_valid_seq(buf.get(), c.len), c.valid) << hex_of(c.bytes) << " len " << c.len;
  }
}

TEST(Utf8Encode, LengthsSurrogatesAndOutOfRange) {
  struct {
    uint32_t c;
    std::string bytes;
    int result;
  } cases[] = {
      {0x41, "A", 1},
      {0x7F, "\x7F", 1},
      {0x80, "\xC2\x80", 1},
      {0xE9, "\xC3\xA9", 1},
      {0x7FF, "\xDF\xBF", 1},
      {0x800, "\xE0\xA0\x80", 1},
      {0x20AC, "\xE2\x82\xAC", 1},
      {0xD800, "\xED\xA0\x80", 1},  // surrogates are encoded like any other
      {0xFFFF, "\xEF\xBF\xBF", 1},
      {0x10000, "\xF0\x90\x80\x80", 1},
      {0x10FFFF, "\xF4\x8F\xBF\xBF", 1},
      {0x110000, "?", 0},
      {0xFFFFFFFF, "?", 0},
  };
  for (const auto &c : cases) {
    char buf[5];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(text_utf8_encode(buf, c.c), c.result) << std::hex << c.c;
    EXPECT_EQ(std::string(buf), c.bytes) << std::hex << c.c;
  }
  char buf[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(text_utf8_encode(buf, 0), 1);
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[1], '\0');
}

TEST(Utf8Encode, EveryCodePointRoundTripsThroughTheDecoders) {
  for (uint32_t c = 1; c <= 0x10FFFF; ++c) {
    char buf[5];
    ASSERT_EQ(text_utf8_encode(buf, c), 1);
    size_t len = std::strlen(buf);
    uint32_t v = 0;
    ASSERT_EQ(text_utf8_decode_bounded(buf, buf + len, &v), static_cast<int>(len));
    ASSERT_EQ(v, c);
    size_t pos = 0;
    ASSERT_EQ(text_utf8_next_char(buf, &pos), c);
    ASSERT_EQ(pos, len);
    bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    ASSERT_EQ(text_utf8_check(buf, len, nullptr), surrogate ? 0 : 1) << std::hex << c;
  }
}

TEST(Utf8Decode, BoundedDecoderStaysInsideTheRange) {
  struct {
    std::string bytes;
    size_t end;  // bytes of the range
    int len;
    uint32_t value;
  } cases[] = {
      {"", 0, 0, 0},
      {"A", 1, 1, 0x41},
      {"\x80", 1, 1, 0x80},                           // stray continuation byte
      {"\xC3", 1, 1, 0xC3},                           // cut off by the end
      {"\xC3\xA9", 2, 2, 0xE9},
      {"\xC3\xA9", 1, 1, 0xC3},                       // end before the second byte
      {"\xC3" "A", 2, 1, 0xC3},
      {"\xC0\x80", 2, 2, 0},                          // overlong forms are not checked
      {"\xE2\x82\xAC", 3, 3, 0x20AC},
      {"\xE2\x82", 2, 1, 0xE2},
      {"\xED\xA0\x80", 3, 3, 0xD800},
      {"\xF0\x9F\x98\x80", 4, 4, 0x1F600},
      {"\xF0\x9F\x98" "A", 4, 1, 0xF0},
      {"\xF0\x9F\x98\x80", 3, 1, 0xF0},               // end cuts the sequence
      {"\xF4\x90\x80\x80", 4, 4, 0x110000},           // range is not checked
      {"\xF7\xBF\xBF\xBF", 4, 4, 0x1FFFFF},
      {"\xF8\x88\x80\x80\x80", 5, 5, 0x200000},
      {"\xFB\xBF\xBF\xBF\xBF", 5, 5, 0x3FFFFFF},
      {"\xFC\x84\x80\x80\x80\x80", 6, 6, 0x4000000},
      {"\xFD\xBF\xBF\xBF\xBF\xBF", 6, 6, 0x7FFFFFFF},
      {"\xFE\x80\x80\x80\x80\x80\x80", 7, 1, 0xFE},   // too many continuation bytes
      {"\xFF", 1, 1, 0xFF},
  };
  for (const auto &c : cases) {
    auto buf = exact_bytes(c.bytes);
    uint32_t v = 12345;
    EXPECT_EQ(text_utf8_decode_bounded(buf.get(), buf.get() + c.end, &v), c.len) << hex_of(c.bytes);
    EXPECT_EQ(v, c.value) << hex_of(c.bytes);
    const char *end = buf.get() + c.end;
    EXPECT_EQ(text_utf8_skip_char(buf.get(), end), buf.get() + c.len);
  }
  const char s[] = "ab";
  uint32_t v = 7;
  EXPECT_EQ(text_utf8_decode_bounded(s + 2, s + 1, &v), 0);  // position past the end
  EXPECT_EQ(v, 0u);
}

TEST(Utf8Decode, SummingDecoder) {
  struct {
    std::string s;
    uint32_t value;
    size_t advance;
  } cases[] = {
      {"A", 0x41, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC" "x", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xE9", 0xE9, 1},                              // a single byte is its own value
      {"\xE2\x82", 0xE2u * 64 + 0x82 - 0x3080, 2},    // truncated: stops at the NUL
      {"\xF8\x88\x80\x80\x80", 0x200000, 5},
      {"\xFC\x84\x80\x80\x80\x80", 0x4000000, 6},
      {"\xC3\x80\x80\x80\x80\x80\x80", '?', 7},       // more than 6 bytes
  };
  for (const auto &c : cases) {
    auto buf = c_string(c.s);
    size_t pos = 0;
    EXPECT_EQ(text_utf8_next_char(buf.get(), &pos), c.value) << hex_of(c.s);
    EXPECT_EQ(pos, c.advance) << hex_of(c.s);
  }
  // At the terminator the position stays, so loops end.
  auto buf = c_string("a");
  size_t pos = 1;
  EXPECT_EQ(text_utf8_next_char(buf.get(), &pos), 0u);
  EXPECT_EQ(pos, 1u);
}

TEST(Utf8Count, CountingOffsetsAndPrevious) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  auto buf = c_string(s);
  const char *p = buf.get();
  const size_t offsets[] = {0, 1, 3, 6, 10, 11, 11};
  for (size_t n = 0; n < 7; ++n) EXPECT_EQ(text_utf8_offset(p, n), offsets[n]) << n;
  EXPECT_EQ(text_utf8_offset(p, 100), s.size());

  EXPECT_EQ(text_utf8_length(p, s.size()), 5u);
  EXPECT_EQ(text_utf8_length(p, 2), 2u);  // a and the lead byte of é
  EXPECT_EQ(text_utf8_length(p, 0), 0u);
  EXPECT_EQ(text_utf8_count_range(p, p + s.size()), 5u);
  EXPECT_EQ(text_utf8_count_range(p, p), 0u);

  // Counting rule: one byte plus at most three continuation bytes.
  auto run = exact_bytes("\xC3\x80\x80\x80\x80\x80");
  EXPECT_EQ(text_utf8_length(run.get(), 6), 2u);
  // Bounded decoder rule: a failed lead counts one, then every byte one.
  auto bad = exact_bytes("\xE2\x82" "a\x80");
  EXPECT_EQ(text_utf8_count_range(bad.get(), bad.get() + 4), 4u);
  auto cut = exact_bytes("a\xF0\x9F\x98");
  EXPECT_EQ(text_utf8_count_range(cut.get(), cut.get() + 4), 4u);

  EXPECT_EQ(text_utf8_prev_char(p, p + 11), p + 10);
  EXPECT_EQ(text_utf8_prev_char(p, p + 10), p + 6);
  EXPECT_EQ(text_utf8_prev_char(p, p + 6), p + 3);
  EXPECT_EQ(text_utf8_prev_char(p, p + 2), p + 1);
  EXPECT_EQ(text_utf8_prev_char(p, p), p);
  auto conts = exact_bytes("\x80\x80\x80");
  EXPECT_EQ(text_utf8_prev_char(conts.get(), conts.get() + 3), conts.get());
}

TEST(Utf8Sanitize, EveryBadByteBecomesOneQuestionMark) {
  struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\xC3\xA9\xF0\x9F\x98\x80", "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"\x61\xFF\x62", "\x61\x3F\x62"},
      {"ab\xE2\x82", "ab??"},                  // cut off at the end
      {"\xF0\x9F\x98", "???"},
      {"\xC0\x80", "??"},
      {"\xED\xA0\x80x", "???x"},               // surrogate
      {"\xF4\x90\x80\x80", "????"},            // above 0x10FFFF
      {"\xF8\x88\x80\x80\x80", "?????"},
      {"\x80\xC3\xA9", "?\xC3\xA9"},
      {"\xE2\x82\xC3\xA9", "??\xC3\xA9"},      // a good sequence right after a bad one
  };
  for (const auto &c : cases) {
    auto src = c_string(c.in);
    std::vector<char> dst(c.in.size() + 1, 'x');
    text_utf8_sanitize(src.get(), dst.data());
    EXPECT_EQ(std::string(dst.data()), c.out) << hex_of(c.in);
    EXPECT_EQ(text_utf8_check(dst.data(), std::strlen(dst.data()), nullptr), 1);
  }
}

}  // namespace
