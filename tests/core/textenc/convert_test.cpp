// Conversions between ISO-8859-1 and UTF-8.
#include <cstring>

#include "core/memory.h"
#include "runtime/tags.h"
#include "textenc_test_util.h"

namespace {

// The _dup converters return memory that must go back through sys_free, so the default delete of
// unique_ptr would be the wrong release.
struct DupDeleter {
  void operator()(char *p) const { sys_free(p); }
};
using Dup = std::unique_ptr<char, DupDeleter>;

TEST(Convert, Latin1ToUtf8AndBackForEveryByte) {
  std::string all;
  // Starts at 1 because a length argument of 0 makes the converter stop at the first NUL, and a
  // leading NUL would end the input at once.
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  // A Latin-1 byte needs at most two UTF-8 bytes, so 2 * 255 + 1 = 511 also covers the terminator.
  std::vector<char> utf8(2 * all.size() + 1);
  size_t n = text_latin1_to_utf8(all.c_str(), utf8.data(), 0);
  // Bytes 1 to 127 stay single and 128 to 255 take two bytes each: 127 + 256 = 383.
  EXPECT_EQ(n, 127u + 2 * 128u);
  EXPECT_EQ(std::strlen(utf8.data()), n);
  size_t count = 0;
  EXPECT_EQ(text_utf8_check(utf8.data(), n, &count), 1);
  EXPECT_EQ(count, 255u);
  // Each byte becomes its own code point.
  size_t pos = 0;
  for (int i = 1; i < 256; ++i) EXPECT_EQ(text_utf8_next_char(utf8.data(), &pos), static_cast<uint32_t>(i));

  std::vector<char> back(n + 1);
  EXPECT_EQ(text_utf8_to_latin1(utf8.data(), back.data(), 0), all.size());
  EXPECT_EQ(std::string(back.data()), all);

  Dup d1(text_latin1_to_utf8_dup(all.c_str(), 0));
  ASSERT_TRUE(d1);
  EXPECT_EQ(std::string(d1.get()), std::string(utf8.data()));
  Dup d2(text_utf8_to_latin1_dup(d1.get(), 0));
  ASSERT_TRUE(d2);
  EXPECT_EQ(std::string(d2.get()), all);
}

TEST(Convert, Utf8ToLatin1Cases) {
  struct {
    std::string in;
    size_t n;  // 0: the whole string
    std::string out;
  } cases[] = {
      {"\xC3\xA9t\xC3\xA9", 0, "\xE9t\xE9"},
      {"\xE2\x82\xAC", 0, "?"},                    // euro sign is not in ISO-8859-1
      {"a\xF0\x9F\x98\x80z", 0, "a?z"},
      {"\xC3\xA9", 1, "\xC3"},                     // limit cuts the sequence
      {"\xE9", 0, "\xE9"},                         // a single byte is its own value
      {"\xC3\x80\x80\x80\x80\x80\x80", 0, "?"},    // more than 6 bytes
      {"\xC0\x80" "x", 0, std::string("\0x", 2)},  // overlong NUL decodes to 0
  };
  for (const auto &c : cases) {
    auto src = c_string(c.in);
    size_t n = c.n ? c.n : c.in.size();
    // No character yields more than one output byte, so n + 1 bytes are enough. The 'x' fill shows
    // that the converter itself wrote the terminator checked below.
    std::vector<char> dst(n + 1, 'x');
    size_t len = text_utf8_to_latin1(src.get(), dst.data(), c.n);
    // Compares len bytes instead of stopping at a NUL, because the overlong case expects a real
    // NUL followed by x.
    EXPECT_EQ(std::string(dst.data(), len), c.out) << hex_of(c.in);
    EXPECT_EQ(dst[len], '\0');
  }
  std::vector<char> dst(3);
  text_latin1_to_utf8("\xE9", dst.data(), 0);
  EXPECT_EQ(std::string(dst.data()), "\xC3\xA9");
  // An explicit length carries NULs and ignores what follows.
  std::vector<char> dst2(7);
  // A0 and FF become two bytes each and the NUL stays one, giving 5. The worst case for 3 input
  // bytes is 6 plus the terminator, hence the buffer of 7.
  EXPECT_EQ(text_latin1_to_utf8(std::string("\xA0\0\xFFZZ", 5).c_str(), dst2.data(), 3), 5u);
  EXPECT_EQ(std::string(dst2.data(), 5), std::string("\xC2\xA0\0\xC3\xBF", 5));
}

TEST(Convert, ConvertDupPairsAndLengthTag) {
  Dup a(text_convert_dup("caf\xE9", 0, 1, nullptr));
  ASSERT_TRUE(a);
  EXPECT_EQ(std::string(a.get()), "caf\xC3\xA9");
  Dup b(text_convert_dup("caf\xC3\xA9\xE2\x82\xAC", 1, 0, nullptr));
  ASSERT_TRUE(b);
  EXPECT_EQ(std::string(b.get()), "caf\xE9?");

  // Only the pairs {0, 1} and {1, 0} convert. Equal encodings and codes outside 0 and 1 return
  // null, so there is nothing to free here.
  const int unsupported[][2] = {{1, 1}, {0, 0}, {2, 1}, {1, 2}, {-1, 0}};
  for (auto &p : unsupported) EXPECT_EQ(text_convert_dup("abc", p[0], p[1], nullptr), nullptr);
  EXPECT_EQ(text_convert_dup(nullptr, 0, 1, nullptr), nullptr);

  const TagItem len3[] = {{TEXT_CONVERT_TAG_LENGTH, 3}, {0, 0}};
  Dup c(text_convert_dup("\xE9\xE9\xE9\xE9", 0, 1, len3));
  ASSERT_TRUE(c);
  EXPECT_EQ(std::string(c.get()), "\xC3\xA9\xC3\xA9\xC3\xA9");
  // The unknown tag 99 comes first, so the length is found only if unknown tags are skipped and
  // the search goes on.
  const TagItem len0[] = {{99, 5}, {TEXT_CONVERT_TAG_LENGTH, 0}, {0, 0}};
  Dup d(text_convert_dup("abc", 1, 0, len0));  // an explicit 0 means empty
  ASSERT_TRUE(d);
  EXPECT_EQ(std::string(d.get()), "");
  const TagItem other[] = {{99, 1}, {0, 0}};
  Dup e(text_convert_dup("abc", 1, 0, other));
  ASSERT_TRUE(e);
  EXPECT_EQ(std::string(e.get()), "abc");
}

}  // namespace
