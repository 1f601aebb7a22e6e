// The case-insensitive search functions that other components call directly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libs/string_lib.h"

namespace {

struct SearchCase {
    const char* hay;
    const char* needle;
    int encoding;
    long expect;  // byte offset of the hit, -1 for none
};

long offset_of(const char* hay, const char* hit) { return hit ? static_cast<long>(hit - hay) : -1; }

TEST(StringSearch, FindsCaseInsensitivelyPerEncoding) {
    const SearchCase cases[] = {
        {"Loader PLUGIN|inbuilt", "plugin", 0, 7},
        {"abc", "ABCD", 0, -1},          // needle longer than the rest
        {"xxAb", "ab", 0, 2},            // match at the very end
        {"\xC4x", "\xE4X", 0, 0},        // ISO-8859-1 folding of A umlaut
        {"x\xC3\x84Y", "\xC3\xA4y", 1, 1},  // UTF-8 folding, hit at the character's first byte
        {"\xC3\xA4", "\xC3\xA4\xC3\xA4", 1, -1},
        {"abc", "d", 1, -1},
    };
    for (const SearchCase& c : cases) {
        const char* hit = string_find_nocase(c.hay, c.needle, std::strlen(c.hay), std::strlen(c.needle), c.encoding);
        EXPECT_EQ(offset_of(c.hay, hit), c.expect) << c.hay << " / " << c.needle << " enc " << c.encoding;
    }
}

TEST(StringSearch, ByteSearchesKeepNulBytesAndLengths) {
    const std::string hay("a\0bc\0bd", 7);
    const std::string needle("\0bd", 3);
    EXPECT_EQ(offset_of(hay.data(), string_find_bytes(hay.data(), needle.data(), hay.size(), needle.size())), 4);
    EXPECT_EQ(offset_of(hay.data(), string_find_nocase_bytes(hay.data(), "\0BD", hay.size(), 3)), 4);
    // The haystack length bounds the search even when more bytes follow in memory.
    EXPECT_EQ(string_find_bytes("abcd", "cd", 3, 2), nullptr);
    EXPECT_EQ(string_ncaseeq_l1("ABC", "abd", 2), 0);
    EXPECT_EQ(string_ncaseeq_l1("ABC", "abd", 3), 1);
}

TEST(StringSearch, Md5MatchesKnownDigests) {
    const struct {
        std::string text;
        const char* hex;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},  // padding spills into a second block
    };
    for (const auto& c : cases) {
        uint8_t d[16];
        string_md5(c.text.data(), c.text.size(), d);
        char hex[33];
        for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
        EXPECT_STREQ(hex, c.hex) << c.text.size();
    }
}

}  // namespace
