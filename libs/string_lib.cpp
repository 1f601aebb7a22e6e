// The "string" library: registration, extraction, search, replacement, comparison,
// case conversion, splitting, trimming and number formatting.
#include "libs/string_lib.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "libs/string_eval.h"
#include "libs/string_pattern.h"
#include "base/error_codes.h"
#include "base/limits.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"

namespace {

int g_default_encoding = -1;  // -1: not set yet, follows the program's UTF-8 mode
int g_ignore_case = 0;

}  // namespace

int string_default_encoding() {
    // While nothing has been set, the answer follows the current UTF-8 mode on each call.
    if (g_default_encoding < 0) return text_utf8_mode ? 1 : 0;
    return g_default_encoding;
}

// 1 selects UTF-8 and any other number byte mode, so after this call the value is no longer "not
// set".
void string_set_default_encoding(int encoding) { g_default_encoding = encoding == 1 ? 1 : 0; }

// ---- search functions ----

int string_ncaseeq_l1(const char* a, const char* b, size_t n) {
    // Returns 0 when the texts are equal and 1 when they differ, the way memcmp reports equality
    // and contrary to what the name suggests.
    for (size_t i = 0; i < n; ++i)
        if (text_l1_tolower(static_cast<unsigned char>(a[i])) != text_l1_tolower(static_cast<unsigned char>(b[i])))
            return 1;
    return 0;
}

// Returns the first hit or null. An empty needle is found at the start; commands that want another
// answer test for it before calling.
const char* string_find_bytes(const char* haystack, const char* needle, size_t hay_len, size_t needle_len) {
    if (needle_len == 0) return haystack;
    // Must come before the subtraction below, which would wrap around for a needle longer than the
    // text.
    if (needle_len > hay_len) return nullptr;
    const char* last = haystack + (hay_len - needle_len);
    for (const char* p = haystack; p <= last; ++p) {
        // memchr jumps to the next place where the first byte fits. last is itself a possible
        // start, hence the + 1: with 5 bytes and a needle of 2, the starts 0 to 3 are searched.
        p = static_cast<const char*>(std::memchr(p, needle[0], static_cast<size_t>(last - p) + 1));
        if (!p) return nullptr;
        if (std::memcmp(p, needle, needle_len) == 0) return p;
    }
    return nullptr;
}

const char* string_find_nocase_bytes(const char* haystack, const char* needle, size_t hay_len, size_t needle_len) {
    if (needle_len == 0) return haystack;
    const uint32_t first = text_l1_tolower(static_cast<unsigned char>(needle[0]));
    const char* end = haystack + hay_len;
    for (const char* p = haystack; p < end; ++p) {
        // Too few bytes are left for the rest of the needle, and later positions have fewer still.
        if (static_cast<size_t>(end - p - 1) < needle_len - 1) return nullptr;
        if (text_l1_tolower(static_cast<unsigned char>(*p)) != first) continue;
        if (string_ncaseeq_l1(p + 1, needle + 1, needle_len - 1) == 0) return p;
    }
    return nullptr;
}

const char* string_find_nocase_utf8(const char* haystack, const char* needle, size_t hay_len, size_t needle_len) {
    if (needle_len == 0) return haystack;
    uint32_t c0 = 0;
    // The first character is decoded and folded once, so most positions can be dismissed by
    // comparing a single code point.
    const int k0 = text_utf8_decode_bounded(needle, needle + needle_len, &c0);
    c0 = text_uni_tolower(c0);
    const size_t needle_rest = needle_len - static_cast<size_t>(k0);
    const char* end = haystack + hay_len;
    const char* p = haystack;
    while (p < end) {
        uint32_t c = 0;
        const int k = text_utf8_decode_bounded(p, end, &c);
        if (text_uni_tolower(c) == c0) {
            const size_t remaining = static_cast<size_t>(end - (p + k));
            if (remaining < needle_rest) return nullptr;
            if (text_utf8_ncasecmp_len(p + k, needle + k0, needle_rest) == 0) return p;
        }
        // Advancing by the decoded width keeps p on character boundaries, so a hit does not begin
        // inside a character.
        p += k;
    }
    return nullptr;
}

const char* string_find_nocase(const char* haystack, const char* needle, size_t hay_len, size_t needle_len,
                               int encoding) {
    if (encoding == 1) return string_find_nocase_utf8(haystack, needle, hay_len, needle_len);
    return string_find_nocase_bytes(haystack, needle, hay_len, needle_len);
}

// ---- shared helpers ----

int strlib_has_arg(VMState* vm, int idx) { return vm_get_top(vm) >= idx && !vm_is_nil(vm, idx); }

int strlib_utf8_arg(VMState* vm, int idx) {
    // Without an argument the library default decides. A given number selects UTF-8 if it is 1 and
    // byte mode otherwise.
    if (!strlib_has_arg(vm, idx)) return string_default_encoding() == 1;
    return vm_check_integer(vm, idx) == 1;
}

// Fetches a string with both of its sizes: length in the unit chosen by utf8, bytes as the size in
// memory. Positions from scripts are checked against length, pointer arithmetic uses bytes.
StrArg strlib_string_arg(VMState* vm, int idx, int utf8) {
    StrArg a{};
    a.s = get_string_arg_utf8(vm, idx, &a.length, utf8, &a.bytes);
    return a;
}

// Turns a position into a byte offset. A position beyond the end gives bytes, and callers such as
// push_range use that as their clamp. In UTF-8 mode the text is walked from s, so the cost grows
// with pos.
size_t strlib_byte_offset(const char* s, size_t bytes, size_t pos, int utf8) {
    if (!utf8) return pos < bytes ? pos : bytes;
    const char* p = s;
    const char* end = s + bytes;
    for (size_t i = 0; i < pos && p < end; ++i) p = text_utf8_skip_char(p, end);
    return static_cast<size_t>(p - s);
}

// The reverse of strlib_byte_offset; off should lie on a character boundary within the string.
size_t strlib_char_pos(const char* s, size_t off, int utf8) {
    if (!utf8) return off;
    return text_utf8_count_range(s, s + off);
}

void strlib_append_char(std::string& out, uint32_t c, int utf8) {
    if (!utf8) {
        // Byte mode keeps the low 8 bits of the code.
        out.push_back(static_cast<char>(c & 0xFF));
        return;
    }
    // The encoded text below is appended as a NUL-terminated string, which would add nothing for
    // code 0, so that byte is appended directly.
    if (c == 0) {
        out.push_back('\0');
        return;
    }
    char buf[8];
    text_utf8_encode(buf, c);
    out.append(buf);
}

// Converts in a defined way where a plain cast would not be: C++ leaves the result open for NaN
// and for values outside the target type.
int64_t strlib_to_i64(double v) {
    if (std::isnan(v)) return 0;
    // Values from 2^63 up to 2^64 keep their unsigned bit pattern, so 18446744073709549568 becomes
    // -2048. Anything larger becomes -1, which has all bits set.
    if (v >= 9223372036854775808.0) {
        if (v >= 18446744073709551616.0) return -1;
        return static_cast<int64_t>(static_cast<uint64_t>(v));
    }
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// Keeps the low 32 bits, so 4294967295 becomes -1 and 2147483648 the lowest 32-bit value.
int32_t strlib_to_i32(double v) { return static_cast<int32_t>(static_cast<uint32_t>(strlib_to_i64(v))); }

namespace {

// The explicit length preserves NUL bytes inside the result.
void push_std(VMState* vm, const std::string& s) { vm_push_lstring(vm, s.data(), s.size()); }

// The case-sensitivity argument at idx: present - nonzero means case-sensitive;
// absent - case-sensitive unless IgnoreCase turned the flag on.
int cs_arg(VMState* vm, int idx) {
    if (!strlib_has_arg(vm, idx)) return g_ignore_case == 0 ? 1 : 0;
    return vm_check_number(vm, idx) != 0;
}

// A count or position argument truncated to an integer.
int64_t str_int_arg(VMState* vm, int idx) { return vm_check_integer(vm, idx); }
int64_t opt_int_arg(VMState* vm, int idx, int64_t def) {
    return strlib_has_arg(vm, idx) ? vm_check_integer(vm, idx) : def;
}

// Pushes the characters [from, from + count) of a (positions in the command's unit).
void push_range(VMState* vm, const StrArg& a, size_t from, size_t count, int utf8) {
    // Both offsets are clamped to the end of the string, so a count that is too large shortens the
    // range. The second one is measured from b0 to avoid walking the prefix twice.
    const size_t b0 = strlib_byte_offset(a.s, a.bytes, from, utf8);
    const size_t b1 = b0 + strlib_byte_offset(a.s + b0, a.bytes - b0, count, utf8);
    vm_push_lstring(vm, a.s + b0, b1 - b0);
}

const char* find_in(const char* hay, size_t hay_len, const char* needle, size_t needle_len, int cs, int utf8) {
    // A plain byte search also serves valid UTF-8, where the bytes of one character cannot match
    // in the middle of another.
    if (cs) return string_find_bytes(hay, needle, hay_len, needle_len);
    return utf8 ? string_find_nocase_utf8(hay, needle, hay_len, needle_len)
                : string_find_nocase_bytes(hay, needle, hay_len, needle_len);
}

uint32_t fold_char(uint32_t c, int utf8) { return utf8 ? text_uni_tolower(c) : text_l1_tolower(c); }

// Decodes the character at *p (one byte in byte mode) and moves past it.
uint32_t next_char(const char** p, const char* end, int utf8) {
    // Callers must make sure that *p is before end, since this reads without checking.
    if (!utf8) return static_cast<unsigned char>(*(*p)++);
    uint32_t c = 0;
    int k = text_utf8_decode_bounded(*p, end, &c);
    *p += k > 0 ? k : 1;
    return c;
}

// ---- extraction ----

int cmd_addstr(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    // Both lengths are taken along, so NUL bytes in either part survive the join.
    size_t la, lb;
    const char* a = vm_check_string(vm, 1, &la);
    const char* b = vm_check_string(vm, 2, &lb);
    std::string r(a, la);
    r.append(b, lb);
    push_std(vm, r);
    return 1;
}

int cmd_leftstr(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    // The encoding is read first throughout these commands, because it fixes the unit of the
    // counts and positions that follow.
    const int utf8 = strlib_utf8_arg(vm, 3);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    int64_t n = str_int_arg(vm, 2);
    // A negative count becomes 0 and gives an empty string; a count beyond the length is cut down
    // by push_range.
    if (n <= 0) n = 0;
    push_range(vm, a, 0, static_cast<size_t>(n), utf8);
    return 1;
}

int cmd_rightstr(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 3);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    int64_t n = str_int_arg(vm, 2);
    if (n <= 0) n = 0;
    // The clamp is needed here because a.length - keep would wrap around. For "hello" and 3, keep
    // is 3 and the range starts at 2, giving "llo".
    const size_t keep = static_cast<uint64_t>(n) > a.length ? a.length : static_cast<size_t>(n);
    push_range(vm, a, a.length - keep, keep, utf8);
    return 1;
}

int cmd_midstr(VMState* vm) {
    check_arg_count(vm, 2, 4, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 4);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    const int64_t pos = str_int_arg(vm, 2);
    // -1, also the default, asks for the rest of the string; 0 and other negative lengths give an
    // empty string.
    const int64_t len = opt_int_arg(vm, 3, -1);
    // A negative position gives the empty string, so the result never leaves the string.
    if (pos < 0 || static_cast<uint64_t>(pos) >= a.length || (len <= 0 && len != -1)) {
        vm_push_string(vm, "");
        return 1;
    }
    const size_t rest = a.length - static_cast<size_t>(pos);
    // For "hello" with position 3 and length 10, rest is 2 and the result is "lo".
    const size_t count = (len == -1 || static_cast<uint64_t>(len) > rest) ? rest : static_cast<size_t>(len);
    push_range(vm, a, static_cast<size_t>(pos), count, utf8);
    return 1;
}

// Removes n characters at the end: "hello" and 2 leave "hel". If n reaches the length, nothing is
// left.
int cmd_unleftstr(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 3);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    const int64_t n = str_int_arg(vm, 2);
    if (n < 0) return ERR_WRONGUSAGE;
    const size_t keep = static_cast<uint64_t>(n) >= a.length ? 0 : a.length - static_cast<size_t>(n);
    push_range(vm, a, 0, keep, utf8);
    return 1;
}

// Removes n characters at the start: "hello" and 2 leave "llo".
int cmd_unrightstr(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 3);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    const int64_t n = str_int_arg(vm, 2);
    if (n < 0) return ERR_WRONGUSAGE;
    if (static_cast<uint64_t>(n) >= a.length) {
        vm_push_string(vm, "");
        return 1;
    }
    push_range(vm, a, static_cast<size_t>(n), a.length - static_cast<size_t>(n), utf8);
    return 1;
}

// Cuts len characters out at pos and joins what is left: "hello" with position 1 and length 2
// gives "hlo".
int cmd_unmidstr(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 4);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    const int64_t pos = str_int_arg(vm, 2);
    int64_t len = str_int_arg(vm, 3);
    if (pos < 0 || len < 0) return ERR_WRONGUSAGE;
    const int64_t total = static_cast<int64_t>(a.length);
    // Trims the cut to the end of the string. For a position beyond the end len turns negative,
    // and the next test then returns the text unchanged.
    if (pos > total || pos + len > total) len = total - pos;
    if (len <= 0) {
        vm_push_lstring(vm, a.s, a.bytes);
        return 1;
    }
    const size_t b0 = strlib_byte_offset(a.s, a.bytes, static_cast<size_t>(pos), utf8);
    // Measured from b0, so len characters are skipped whatever their width in bytes.
    const size_t b1 = b0 + strlib_byte_offset(a.s + b0, a.bytes - b0, static_cast<size_t>(len), utf8);
    std::string r(a.s, b0);
    r.append(a.s + b1, a.bytes - b1);
    push_std(vm, r);
    return 1;
}

int cmd_insertstr(VMState* vm) {
    check_arg_count(vm, 3, 5, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 5);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    StrArg ins = strlib_string_arg(vm, 2, utf8);
    const int64_t pos = str_int_arg(vm, 3);
    const int overwrite = strlib_has_arg(vm, 4) && vm_check_number(vm, 4) != 0;
    if (pos < 0) return ERR_WRONGUSAGE;
    // With an empty target the position has no effect and the inserted text is the whole result.
    if (a.bytes == 0) {
        vm_push_lstring(vm, ins.s, ins.bytes);
        return 1;
    }
    if (ins.bytes == 0) {
        vm_push_lstring(vm, a.s, a.bytes);
        return 1;
    }
    // A position behind the end appends.
    const size_t p = static_cast<uint64_t>(pos) < a.length ? static_cast<size_t>(pos) : a.length;
    const size_t bp = strlib_byte_offset(a.s, a.bytes, p, utf8);
    size_t brest = bp;
    // Overwriting drops as many characters as are inserted, counted in characters and not bytes,
    // and stops at the end. Writing "XYZ" over "hello" at 3 gives "helXYZ".
    if (overwrite) brest = bp + strlib_byte_offset(a.s + bp, a.bytes - bp, ins.length, utf8);
    std::string r(a.s, bp);
    r.append(ins.s, ins.bytes);
    r.append(a.s + brest, a.bytes - brest);
    push_std(vm, r);
    return 1;
}

int cmd_repeatstr(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    size_t len;
    const char* s = vm_check_string(vm, 1, &len);
    const int64_t n = str_int_arg(vm, 2);
    if (n < 0) return ERR_WRONGUSAGE;
    if (len == 0 || n == 0) {
        vm_push_string(vm, "");
        return 1;
    }
    // Dividing the limit avoids computing len * n, which could overflow. The test for an empty
    // string above keeps this division away from zero.
    if (static_cast<uint64_t>(n) > GX_STRING_MAX / len) return ERR_MEM;
    std::string r;
    // Reserving the full size first brings an allocation failure to this one place, where it
    // becomes ERR_MEM; the appends below then need no further memory.
    try {
        r.reserve(len * static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    for (int64_t i = 0; i < n; ++i) r.append(s, len);
    push_std(vm, r);
    return 1;
}

// Walks from the end and appends one whole character at a time, so the bytes within a UTF-8
// character keep their order.
int cmd_reversestr(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 2);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    std::string r;
    r.reserve(a.bytes);
    const char* end = a.s + a.bytes;
    const char* p = end;
    while (p > a.s) {
        const char* q = utf8 ? text_utf8_prev_char(a.s, p) : p - 1;
        r.append(q, static_cast<size_t>(p - q));
        p = q;
    }
    push_std(vm, r);
    return 1;
}

int change_case(VMState* vm, int upper) {
    check_arg_count(vm, 1, 2, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 2);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    std::string r;
    // A first estimate only: in UTF-8 mode a character may take a different number of bytes after
    // the change of case, and the string then grows.
    r.reserve(a.bytes);
    const char* p = a.s;
    const char* end = a.s + a.bytes;
    while (p < end) {
        // Moves p past the character it returns, which is what ends this loop.
        uint32_t c = next_char(&p, end, utf8);
        if (utf8)
            c = upper ? text_uni_toupper(c) : text_uni_tolower(c);
        else
            c = upper ? text_l1_toupper(c) : text_l1_tolower(c);
        strlib_append_char(r, c, utf8);
    }
    push_std(vm, r);
    return 1;
}

int cmd_lowerstr(VMState* vm) { return change_case(vm, 0); }
int cmd_upperstr(VMState* vm) { return change_case(vm, 1); }

// ---- searching ----

struct SearchArgs {
    // Decides the unit of start and of both length fields.
    int utf8;
    StrArg s;
    StrArg sub;
    int cs;
    int64_t start;
    // Kept beside start because cmd_reversefindstr uses the last character as its default, where
    // the other searches use 0.
    int has_start;
};

// The text and the search text are always arguments 1 and 2; the indices of the optional ones are
// passed in by the command.
SearchArgs read_search(VMState* vm, int cs_idx, int start_idx, int enc_idx) {
    SearchArgs a{};
    a.utf8 = strlib_utf8_arg(vm, enc_idx);
    a.s = strlib_string_arg(vm, 1, a.utf8);
    a.sub = strlib_string_arg(vm, 2, a.utf8);
    a.cs = cs_arg(vm, cs_idx);
    a.has_start = strlib_has_arg(vm, start_idx);
    a.start = a.has_start ? str_int_arg(vm, start_idx) : 0;
    return a;
}

int cmd_findstr(VMState* vm) {
    check_arg_count(vm, 2, 5, 0, 0);
    SearchArgs a = read_search(vm, 3, 4, 5);
    if (a.start < 0) return ERR_WRONGUSAGE;
    // An empty search text counts as not found, although the search functions would report it at
    // the start.
    if (a.s.bytes == 0 || a.sub.bytes == 0 || static_cast<uint64_t>(a.start) >= a.s.length) {
        vm_push_number(vm, -1);
        return 1;
    }
    const size_t b0 = strlib_byte_offset(a.s.s, a.s.bytes, static_cast<size_t>(a.start), a.utf8);
    const char* hit = find_in(a.s.s + b0, a.s.bytes - b0, a.sub.s, a.sub.bytes, a.cs, a.utf8);
    // The hit is a byte address and has to go back to the script's unit: in UTF-8 "äb" the "b"
    // lies at byte 2 but at position 1.
    vm_push_number(vm, hit ? static_cast<double>(strlib_char_pos(a.s.s, static_cast<size_t>(hit - a.s.s), a.utf8)) : -1);
    return 1;
}

int cmd_reversefindstr(VMState* vm) {
    check_arg_count(vm, 2, 5, 0, 0);
    SearchArgs a = read_search(vm, 3, 4, 5);
    int64_t start = a.has_start ? a.start : (a.s.length == 0 ? 0 : static_cast<int64_t>(a.s.length) - 1);
    if (start < 0 || static_cast<uint64_t>(start) >= a.s.length) return ERR_WRONGUSAGE;
    if (a.sub.bytes == 0 || a.sub.length > a.s.length) {
        vm_push_number(vm, -1);
        return 1;
    }
    // The last position where the search text still fits, counted in characters. Looking for "ab"
    // in "abcab" starts at 5 - 2 = 3 at the latest.
    const int64_t highest = static_cast<int64_t>(a.s.length - a.sub.length);
    if (start > highest) start = highest;
    size_t pos = static_cast<size_t>(start);
    size_t off = strlib_byte_offset(a.s.s, a.s.bytes, pos, a.utf8);
    for (;;) {
        // Fitting by characters does not mean fitting by bytes, since widths differ in UTF-8.
        // Without this test the comparison could read past the end.
        if (a.s.bytes - off >= a.sub.bytes) {
            const char* p = a.s.s + off;
            bool eq;
            if (a.cs)
                eq = std::memcmp(p, a.sub.s, a.sub.bytes) == 0;
            else if (a.utf8)
                eq = text_utf8_ncasecmp_len(p, a.sub.s, a.sub.bytes) == 0;
            else
                eq = string_ncaseeq_l1(p, a.sub.s, a.sub.bytes) == 0;
            if (eq) {
                vm_push_number(vm, static_cast<double>(pos));
                return 1;
            }
        }
        // Tested after the comparison, so that position 0 is still tried before the search gives
        // up.
        if (off == 0) break;
        // off and pos describe the same character, one in bytes and one in the script's unit, and
        // have to move back together.
        off = a.utf8 ? static_cast<size_t>(text_utf8_prev_char(a.s.s, a.s.s + off) - a.s.s) : off - 1;
        --pos;
    }
    vm_push_number(vm, -1);
    return 1;
}

int cmd_countstr(VMState* vm) {
    check_arg_count(vm, 2, 5, 0, 0);
    SearchArgs a = read_search(vm, 3, 4, 5);
    if (a.start < 0) return ERR_WRONGUSAGE;
    double count = 0;
    if (a.s.bytes != 0 && a.sub.bytes != 0 && static_cast<uint64_t>(a.start) < a.s.length) {
        size_t off = strlib_byte_offset(a.s.s, a.s.bytes, static_cast<size_t>(a.start), a.utf8);
        // The subtraction relies on off not exceeding the byte count, which strlib_byte_offset
        // ensures for the first round.
        while (a.s.bytes - off >= a.sub.bytes) {
            const char* hit = find_in(a.s.s + off, a.s.bytes - off, a.sub.s, a.sub.bytes, a.cs, a.utf8);
            if (!hit) break;
            ++count;
            // Searching resumes behind the hit, so matches do not overlap: "aa" is counted twice
            // in "aaaa".
            off = static_cast<size_t>(hit - a.s.s) + a.sub.bytes;
        }
    }
    vm_push_number(vm, count);
    return 1;
}

int cmd_replacestr(VMState* vm) {
    check_arg_count(vm, 3, 6, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 6);
    StrArg s = strlib_string_arg(vm, 1, utf8);
    StrArg find = strlib_string_arg(vm, 2, utf8);
    StrArg repl = strlib_string_arg(vm, 3, utf8);
    const int cs = cs_arg(vm, 4);
    const int64_t start = opt_int_arg(vm, 5, 0);
    if (start < 0) return ERR_WRONGUSAGE;
    // An empty search text would be found at every step without moving on, so the text is returned
    // unchanged.
    if (find.bytes == 0) {
        vm_push_lstring(vm, s.s, s.bytes);
        return 1;
    }
    size_t off = strlib_byte_offset(s.s, s.bytes, static_cast<size_t>(start), utf8);
    // The part before the start position is copied without being searched. A start beyond the end
    // therefore returns the whole text.
    std::string r(s.s, off);
    while (s.bytes - off >= find.bytes) {
        const char* hit = find_in(s.s + off, s.bytes - off, find.s, find.bytes, cs, utf8);
        if (!hit) break;
        const size_t h = static_cast<size_t>(hit - s.s);
        r.append(s.s + off, h - off);
        r.append(repl.s, repl.bytes);
        // Continues behind the match in the source, so inserted text is not searched again;
        // replacing "a" by "aa" ends normally.
        off = h + find.bytes;
    }
    // Copies what follows the last match, or the whole remainder if there was none.
    r.append(s.s + off, s.bytes - off);
    push_std(vm, r);
    return 1;
}

// Compares count characters of a and b after folding.
bool fold_equal(const char* a, const char* a_end, const char* b, const char* b_end, size_t count, int utf8) {
    // Works by characters because the upper and lower case forms of one character can differ in
    // byte length. Running out of either text counts as unequal.
    for (size_t i = 0; i < count; ++i) {
        if (a >= a_end || b >= b_end) return false;
        if (fold_char(next_char(&a, a_end, utf8), utf8) != fold_char(next_char(&b, b_end, utf8), utf8))
            return false;
    }
    return true;
}

// Shared by StartsWith and EndsWith; an empty search text gives 0 in both.
int starts_ends(VMState* vm, int ends) {
    check_arg_count(vm, 2, 4, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 4);
    StrArg s = strlib_string_arg(vm, 1, utf8);
    StrArg x = strlib_string_arg(vm, 2, utf8);
    const int cs = cs_arg(vm, 3);
    int result = 0;
    if (x.bytes != 0 && x.length <= s.length) {
        if (cs) {
            // The character counts were compared above, but fewer characters can still take more
            // bytes, and then the subtraction below would wrap around.
            if (x.bytes <= s.bytes)
                result = std::memcmp(ends ? s.s + (s.bytes - x.bytes) : s.s, x.s, x.bytes) == 0;
        } else {
            // Skips to the last x.length characters: for "hello" and "LO" the comparison starts at
            // character 3.
            const size_t skip = ends ? strlib_byte_offset(s.s, s.bytes, s.length - x.length, utf8) : 0;
            result = fold_equal(s.s + skip, s.s + s.bytes, x.s, x.s + x.bytes, x.length, utf8);
        }
    }
    vm_push_number(vm, result);
    return 1;
}

int cmd_startswith(VMState* vm) { return starts_ends(vm, 0); }
int cmd_endswith(VMState* vm) { return starts_ends(vm, 1); }

int cmd_comparestr(VMState* vm) {
    check_arg_count(vm, 2, 4, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 4);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    StrArg b = strlib_string_arg(vm, 2, utf8);
    const int cs = cs_arg(vm, 3);
    // Passes on the result of text_strcmp_mode, with a nonzero cs asking for a case-sensitive
    // comparison.
    vm_push_number(vm, text_strcmp_mode(a.s, b.s, cs));
    return 1;
}

// ---- splitting and trimming ----

int cmd_splitstr(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    size_t len, slen;
    const char* s = vm_check_string(vm, 1, &len);
    const char* sep = vm_check_string(vm, 2, &slen);
    // When set, a run of adjacent separators counts as one: "a,,b" gives "a" and "b" instead of
    // "a", an empty item and "b".
    const int collapse = strlib_has_arg(vm, 3) && vm_check_number(vm, 3) != 0;
    if (slen == 0) return ERR_WRONGUSAGE;
    vm_new_table(vm);
    const int t = vm_get_top(vm);
    int items = 0;
    size_t piece = 0;
    size_t i = 0;
    // i never passes len, so the unsigned difference cannot wrap around. slen was checked to be
    // nonzero, without which the loop would not move on.
    while (len - i >= slen) {
        if (std::memcmp(s + i, sep, slen) != 0) {
            ++i;
            continue;
        }
        vm_push_lstring(vm, s + piece, i - piece);
        vm_raw_set_index(vm, t, items++);
        i += slen;
        if (collapse)
            while (len - i >= slen && std::memcmp(s + i, sep, slen) == 0) i += slen;
        // The next item begins behind the separator or, when collapsing, behind the whole run of
        // them.
        piece = i;
    }
    // The last item has no separator after it and is added here, so a text without separators
    // still gives one item.
    vm_push_lstring(vm, s + piece, strnlen(s + piece, len - piece));
    vm_raw_set_index(vm, t, items++);
    // The table is filled from index 0, so the highest index is one below this count.
    vm_push_number(vm, items);
    return 2;
}

int cmd_trimstr(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 4);
    StrArg s = strlib_string_arg(vm, 1, utf8);
    StrArg c = strlib_string_arg(vm, 2, utf8);
    const int side = vm_check_number(vm, 3) != 0;
    // One character in the chosen encoding, which may be several bytes; the loops below compare
    // and remove it as one unit.
    if (c.length != 1) return ERR_WRONGUSAGE;
    const char* b = s.s;
    const char* e = s.s + s.bytes;
    // Zero trims the start of the string and any other number the end.
    if (!side) {
        while (static_cast<size_t>(e - b) >= c.bytes && std::memcmp(b, c.s, c.bytes) == 0) b += c.bytes;
    } else {
        while (static_cast<size_t>(e - b) >= c.bytes && std::memcmp(e - c.bytes, c.s, c.bytes) == 0) e -= c.bytes;
    }
    vm_push_lstring(vm, b, static_cast<size_t>(e - b));
    return 1;
}

bool c_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int cmd_stripstr(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    size_t len;
    const char* s = vm_check_string(vm, 1, &len);
    // b and e enclose the part to keep. For a text made up of white space they meet, and an empty
    // string is pushed.
    size_t b = 0, e = len;
    while (b < e && c_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && c_space(static_cast<unsigned char>(s[e - 1]))) --e;
    vm_push_lstring(vm, s + b, e - b);
    return 1;
}

int cmd_emptystr(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    size_t len;
    const char* s = vm_check_string(vm, 1, &len);
    // Starts as 1, so a string of length 0 counts as empty, as does one that holds nothing but
    // white space.
    int empty = 1;
    for (size_t i = 0; i < len && empty; ++i) empty = c_space(static_cast<unsigned char>(s[i]));
    vm_push_number(vm, empty);
    return 1;
}

// ---- numbers as text ----

std::string g14(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14g", v);
    return buf;
}

int cmd_strstr(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const double n = vm_check_number(vm, 1);
    // Two decimals are kept unless the script says otherwise.
    int64_t decimals = opt_int_arg(vm, 2, 2);
    if (decimals < 0) decimals = 0;
    std::string t = g14(n);
    const size_t point = t.find('.');
    // A number that prints without a point is returned as it is, so 5 gives "5" with no zeros
    // added.
    if (point != std::string::npos) {
        const size_t e = t.find_first_of("eE", point);
        std::string exponent = e == std::string::npos ? "" : t.substr(e);
        std::string digits = t.substr(point + 1, (e == std::string::npos ? t.size() : e) - point - 1);
        if (decimals == 0) {
            t = t.substr(0, point);
        } else {
            // Decimals are cut off, not rounded, so 2.999 with 2 decimals gives "2.99". The
            // exponent was split off before and is put back: 1.23456e+20 gives "1.23e+20".
            if (digits.size() > static_cast<uint64_t>(decimals)) digits.resize(static_cast<size_t>(decimals));
            t = t.substr(0, point + 1) + digits + exponent;
        }
    }
    push_std(vm, t);
    return 1;
}

int cmd_padnum(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const int32_t n = strlib_to_i32(vm_check_number(vm, 1));
    const int32_t len = strlib_to_i32(vm_check_number(vm, 2));
    if (n < 0 || len <= 0) return ERR_WRONGUSAGE;
    if (static_cast<size_t>(len) > GX_STRING_MAX) return ERR_MEM;
    std::string digits = std::to_string(n);
    std::string r;
    // Only shorter numbers are padded: 7 with length 3 gives "007", while 12345 with length 3
    // keeps its five digits.
    if (digits.size() < static_cast<size_t>(len)) {
        try {
            r.assign(static_cast<size_t>(len) - digits.size(), '0');
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
    }
    r += digits;
    push_std(vm, r);
    return 1;
}

// The "$" in front is a prefix that read_number_text takes as hexadecimal: 255 gives "$FF", and
// Val turns that back into 255.
int cmd_hexstr(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const int64_t v = strlib_to_i64(vm_check_number(vm, 1));
    char buf[32];
    if (v < 16)
        std::snprintf(buf, sizeof buf, "$%X", static_cast<unsigned>(v & 15));
    else
        std::snprintf(buf, sizeof buf, "$%llX", static_cast<unsigned long long>(v));
    vm_push_string(vm, buf);
    return 1;
}

int cmd_binstr(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const uint32_t v = static_cast<uint32_t>(strlib_to_i64(vm_check_number(vm, 1)));
    const int64_t type = opt_int_arg(vm, 2, 1);
    // These are the codes of the integer types in libs/string_chars.cpp, here translated into
    // bits.
    int bits = type == 1 ? 32 : type == 6 ? 16 : type == 7 ? 8 : 0;
    std::string r;
    // Writes the highest bit first and includes leading zeros, so 5 with type 7 gives "00000101".
    // Bits above the chosen width are dropped.
    for (int i = bits - 1; i >= 0; --i) r.push_back((v >> i) & 1 ? '1' : '0');
    push_std(vm, r);
    return 1;
}

// Returns -1 for anything that is not a hexadecimal digit, which is what ends the digit loop in
// read_number_text.
int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a number from the start of s[0, len): "-", then "$"/"0x" hexadecimal, "%"
// binary or a decimal number with fraction and exponent. *used receives the characters
// read (0 when there is no number).
double read_number_text(const char* s, size_t len, size_t* used) {
    *used = 0;
    // i marks how far the text has been accepted. *used stays 0 on the early returns, so a lone
    // "-" or a prefix without digits counts as no number.
    size_t i = 0;
    bool neg = false;
    if (i < len && s[i] == '-') {
        neg = true;
        ++i;
    }
    double value = 0;
    if (i < len && (s[i] == '$' || (s[i] == '0' && i + 1 < len && (s[i + 1] == 'x' || s[i + 1] == 'X')))) {
        // Steps over "$" or over the two characters of "0x".
        i += s[i] == '$' ? 1 : 2;
        if (i >= len || hexval(s[i]) < 0) return 0;
        // Digits are shifted in from the right, so with more than 16 of them the leading ones fall
        // out of the 64 bits.
        uint64_t v = 0;
        while (i < len && hexval(s[i]) >= 0) v = (v << 4) | static_cast<uint64_t>(hexval(s[i++]));
        value = static_cast<double>(v);
    } else if (i < len && s[i] == '%') {
        ++i;
        if (i >= len || (s[i] != '0' && s[i] != '1')) return 0;
        uint64_t v = 0;
        while (i < len && (s[i] == '0' || s[i] == '1')) v = (v << 1) | static_cast<uint64_t>(s[i++] - '0');
        value = static_cast<double>(v);
    } else {
        // The extent of a decimal number is found by hand, so the forms strtod would also accept,
        // such as leading blanks, "inf" or "nan", are not taken as numbers.
        size_t j = i;
        while (j < len && s[j] >= '0' && s[j] <= '9') ++j;
        size_t int_digits = j - i;
        size_t frac_digits = 0;
        if (j < len && s[j] == '.') {
            size_t k = j + 1;
            while (k < len && s[k] >= '0' && s[k] <= '9') ++k;
            frac_digits = k - j - 1;
            // The point belongs to the number if a digit stands on at least one side: "5." uses 2
            // characters and ".5" is valid, but "." alone is not.
            if (int_digits + frac_digits > 0) j = k;
        }
        if (int_digits + frac_digits == 0) return 0;
        if (j < len && (s[j] == 'e' || s[j] == 'E')) {
            // An exponent is taken only when it has digits: "2e+5" uses 4 characters, while "2e"
            // reads as 2 and uses 1.
            size_t k = j + 1;
            if (k < len && (s[k] == '+' || s[k] == '-')) ++k;
            if (k < len && s[k] >= '0' && s[k] <= '9') {
                while (k < len && s[k] >= '0' && s[k] <= '9') ++k;
                j = k;
            }
        }
        // A copy ending exactly at j keeps strtod from reading further than the scan above
        // allowed.
        std::string text(s + i, j - i);
        value = std::strtod(text.c_str(), nullptr);
        i = j;
    }
    *used = i;
    return neg ? -value : value;
}

}  // namespace

// Gives the tokeniser in libs/string_eval.cpp access to the reader, which is private to this file.
double strlib_read_number(const char* s, size_t len, size_t* used) { return read_number_text(s, len, used); }

namespace {

int cmd_val(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    size_t len;
    const char* s = vm_check_string(vm, 1, &len);
    size_t used = 0;
    const double v = read_number_text(s, len, &used);
    vm_push_number(vm, used ? v : 0);
    // The number of characters read lets a script tell a real 0 from a text without a number:
    // "12abc" gives 12 and 2, "abc" gives 0 and 0.
    vm_push_number(vm, static_cast<double>(used));
    return 2;
}

int cmd_tonumber(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    // Pointers are handled before the base is read, so a base given with them has no effect.
    if (vm_type(vm, 1) == VT_POINTER) {
        vm_push_number(vm, static_cast<double>(reinterpret_cast<uintptr_t>(vm_to_pointer(vm, 1))));
        return 1;
    }
    const int64_t base = opt_int_arg(vm, 2, 10);
    // Base 10 is left to the VM's own conversion, with 0 for values it does not accept as a
    // number. The other bases go through strtoll below.
    if (base == 10) {
        vm_push_number(vm, vm_is_number(vm, 1) ? vm_to_number(vm, 1) : 0);
        return 1;
    }
    // This is the range of bases strtoll defines; 0 and 1 are refused as well.
    if (base < 2 || base > 36) return ERR_WRONGUSAGE;
    size_t len;
    const char* s = vm_check_string(vm, 1, &len);
    std::string text(s, len);
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, static_cast<int>(base));
    size_t used = static_cast<size_t>(end - text.c_str());
    // After the digits only white space may follow: in base 16 "ff " gives 255, but "ffz" gives 0.
    bool ok = used > 0;
    // Digits are required: strtoll reports no conversion by leaving end at the start.
    for (size_t i = used; ok && i < len; ++i) ok = c_space(static_cast<unsigned char>(text[i]));
    vm_push_number(vm, ok ? static_cast<double>(v) : 0);
    return 1;
}

int cmd_tostring(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    // A __tostring handler takes precedence over the built-in forms, and its result is then the
    // one returned.
    if (vm_call_meta(vm, 1, "__tostring")) return 1;
    char buf[64];
    switch (vm_type(vm, 1)) {
        case VT_NIL:
        case VT_NONE: vm_push_string(vm, "Nil"); return 1;
        case VT_BOOLEAN: vm_push_string(vm, vm_to_boolean(vm, 1) ? "true" : "false"); return 1;
        // Limited to 14 significant digits by g14, so 1/3 becomes 0.33333333333333.
        case VT_NUMBER: push_std(vm, g14(vm_to_number(vm, 1))); return 1;
        case VT_STRING: vm_push_value(vm, 1); return 1;
        case VT_TABLE: std::snprintf(buf, sizeof buf, "Table: %p", vm_to_pointer_any(vm, 1)); break;
        case VT_FUNCTION: std::snprintf(buf, sizeof buf, "Function: %p", vm_to_pointer_any(vm, 1)); break;
        case VT_THREAD: std::snprintf(buf, sizeof buf, "Thread: %p", vm_to_pointer_any(vm, 1)); break;
        // Takes in the types not named above, which include the plain pointers made by ToUserData.
        default: std::snprintf(buf, sizeof buf, "UserData: %p", vm_to_pointer_any(vm, 1)); break;
    }
    vm_push_string(vm, buf);
    return 1;
}

// ---- FormatStr ----

// Formats one validated conversion; out holds at most 511 characters of the output.
template <typename T>
void format_one(std::string& out, const std::string& conv_text, T value) {
    char buf[512];
    // The type of value must fit the conversion letter, since snprintf cannot check it;
    // cmd_formatstr casts accordingly. n is the length the full output would have, so it can
    // exceed the buffer and is limited below.
    int n = std::snprintf(buf, sizeof buf, conv_text.c_str(), value);
    if (n < 0) return;
    out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

int cmd_formatstr(VMState* vm) {
    check_arg_count(vm, 1, -1, 0, 0);
    size_t flen;
    const char* f = vm_check_string(vm, 1, &flen);
    std::string fmt(f, flen);  // a copy: converting arguments may move the stack
    std::string out;
    // Argument 1 is the format itself.
    int arg = 2;
    for (size_t i = 0; i < fmt.size();) {
        if (fmt[i] != '%') {
            out.push_back(fmt[i++]);
            continue;
        }
        // A doubled percent sign prints one and uses up no argument.
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out.push_back('%');
            i += 2;
            continue;
        }
        // j scans ahead while i stays on the percent sign, so the whole conversion can be cut out
        // later. strchr also finds the terminating NUL of its list, hence the extra test of fmt[j]
        // in the loop.
        size_t j = i + 1;
        while (j < fmt.size() && std::strchr("-+ #0", fmt[j]) && fmt[j]) ++j;
        size_t width_start = j;
        while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') ++j;
        const std::string width = fmt.substr(width_start, j - width_start);
        bool has_precision = false;
        std::string precision;
        if (j < fmt.size() && fmt[j] == '.') {
            has_precision = true;
            size_t p0 = ++j;
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') ++j;
            precision = fmt.substr(p0, j - p0);
        }
        // The text ended before a conversion letter was reached.
        if (j >= fmt.size()) return ERR_WRONGUSAGE;
        const char conv = fmt[j];
        // Only a bare conversion letter is accepted here. "*" and length modifiers such as "l" are
        // refused, so the letter alone decides which type is passed to snprintf.
        if (j - i + 1 > 32 || !std::strchr("eEfgGdicouxXsq", conv) || conv == 0) return ERR_WRONGUSAGE;
        // Widths and precisions beyond what the output can hold are refused.
        auto too_wide = [](const std::string& digits) {
            // The digit count is tested first, so stol sees at most six digits and cannot
            // overflow.
            return digits.size() > 6 || (!digits.empty() && std::stol(digits) > 100000);
        };
        if (too_wide(width) || too_wide(precision)) return ERR_WRONGUSAGE;
        const std::string conv_text = fmt.substr(i, j - i + 1);
        i = j + 1;
        const int a = arg++;
        switch (conv) {
            case 'e': case 'E': case 'f': case 'g': case 'G':
                format_one(out, conv_text, vm_check_number(vm, a));
                break;
            case 'd': case 'i': case 'c':
                // %d, %i and %c expect an int, so the double is reduced to 32 bits before it is
                // passed.
                format_one(out, conv_text, static_cast<int>(strlib_to_i32(vm_check_number(vm, a))));
                break;
            case 'o': case 'u': case 'x': case 'X':
                // Negative numbers wrap around in 32 bits, so -1 with %u prints 4294967295.
                format_one(out, conv_text, static_cast<unsigned>(static_cast<uint32_t>(strlib_to_i64(vm_check_number(vm, a)))));
                break;
            case 's': {
                size_t len;
                const char* s = vm_check_string(vm, a, &len);
                // Long strings without a precision are appended directly, because the buffer in
                // format_one would cut them at 511 characters.
                if (!has_precision && len >= 100) {
                    out.append(s, len);
                } else {
                    std::string copy(s, len);
                    format_one(out, conv_text, copy.c_str());
                }
                break;
            }
            // Writes the string in double quotes with a backslash before quotes, backslashes and
            // line breaks, and NUL as \000. It does not go through snprintf, so the length is not
            // limited by its buffer.
            case 'q': {
                size_t len;
                const char* s = vm_check_string(vm, a, &len);
                out.push_back('"');
                for (size_t k = 0; k < len; ++k) {
                    const char c = s[k];
                    if (c == '"' || c == '\\' || c == '\n') {
                        out.push_back('\\');
                        out.push_back(c);
                    } else if (c == '\0') {
                        out.append("\\000");
                    } else {
                        out.push_back(c);
                    }
                }
                out.push_back('"');
                break;
            }
        }
    }
    push_std(vm, out);
    return 1;
}

int cmd_formatnumber(VMState* vm) {
    check_arg_count(vm, 1, 4, 0, 0);
    const double n = vm_check_number(vm, 1);
    const int64_t decimals = opt_int_arg(vm, 2, 0);
    size_t plen = 1, slen = 1;
    const char* point = strlib_has_arg(vm, 3) ? vm_check_string(vm, 3, &plen) : ".";
    const char* sep = strlib_has_arg(vm, 4) ? vm_check_string(vm, 4, &slen) : ",";
    // Checked before formatting: decimals becomes the precision below, and both separators may
    // have up to four bytes, enough for one UTF-8 character.
    if (decimals < 0 || decimals > 17 || plen > 4 || slen > 4) return ERR_WRONGUSAGE;
    // Room for every digit of the largest double, so no digit is ever cut.
    char buf[400];
    // snprintf rounds to the requested decimals, unlike cmd_strstr, which cuts them off.
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(decimals), n);
    std::string t(buf);
    std::string r;
    size_t i = 0;
    // The sign is moved over first, so that it is not counted as a digit when grouping.
    if (t[0] == '-') {
        r.push_back('-');
        i = 1;
    }
    size_t int_end = t.find('.');
    if (int_end == std::string::npos) int_end = t.size();
    const size_t g = int_end - i;
    // Size of the first group, 1 to 3 digits. For 1234567 there are 7 digits and 7 % 3 = 1, so
    // separators follow after digits 1 and 4, giving "1,234,567".
    size_t group = g % 3 == 0 ? 3 : g % 3;
    for (size_t k = 0; i < int_end; ++i, ++k) {
        r.push_back(t[i]);
        // group holds the digit count at which the next separator is due; the second condition
        // prevents one after the last digit.
        if (k + 1 == group && i + 1 < int_end) {
            r.append(sep, slen);
            group += 3;
        }
    }
    // i now stands on the point if there are decimals. It is replaced by the caller's text and the
    // digits behind it are copied ungrouped.
    if (i < t.size()) {
        r.append(point, plen);
        r.append(t, i + 1, std::string::npos);
    }
    push_std(vm, r);
    return 1;
}

int cmd_ignorecase(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    // Used by cs_arg whenever a command is called without its case argument, and stays in force
    // for later calls until it is set again or the library is initialised.
    g_ignore_case = strlib_to_i32(vm_check_number(vm, 1));
    return 0;
}

// Maps script command names to their handlers. The pair of null pointers ends the list, so new
// commands go above it.
const CommandEntry kStringCommands[] = {
    {"LowerStr", cmd_lowerstr},
    {"UpperStr", cmd_upperstr},
    {"Val", cmd_val},
    {"StrStr", cmd_strstr},
    {"UnrightStr", cmd_unrightstr},
    {"UnleftStr", cmd_unleftstr},
    {"Chr", string_cmd_chr},
    {"MidStr", cmd_midstr},
    {"RightStr", cmd_rightstr},
    {"LeftStr", cmd_leftstr},
    {"FindStr", cmd_findstr},
    {"AddStr", cmd_addstr},
    {"HexStr", cmd_hexstr},
    {"Asc", string_cmd_asc},
    {"StrLen", string_cmd_strlen},
    {"ReplaceStr", cmd_replacestr},
    {"BinStr", cmd_binstr},
    {"SplitStr", cmd_splitstr},
    {"PadNum", cmd_padnum},
    {"StrToArray", string_cmd_strtoarray},
    {"TrimStr", cmd_trimstr},
    {"ToString", cmd_tostring},
    {"ToNumber", cmd_tonumber},
    {"UnmidStr", cmd_unmidstr},
    {"CountStr", cmd_countstr},
    {"InsertStr", cmd_insertstr},
    {"RepeatStr", cmd_repeatstr},
    {"MD5Str", string_cmd_md5str},
    {"CRC32Str", string_cmd_crc32str},
    {"FormatStr", cmd_formatstr},
    {"PatternFindStr", string_cmd_patternfindstr},
    {"PatternReplaceStr", string_cmd_patternreplacestr},
    {"Eval", string_cmd_eval},
    {"PatternFindStrDirect", string_cmd_patternfindstrdirect},
    {"PatternFindStrShort", string_cmd_patternfindstrshort},
    {"ArrayToStr", string_cmd_arraytostr},
    {"ToUserData", string_cmd_touserdata},
    {"ByteOffset", string_cmd_byteoffset},
    {"CharOffset", string_cmd_charoffset},
    {"CharWidth", string_cmd_charwidth},
    {"ValidateStr", string_cmd_validatestr},
    {"ConvertStr", string_cmd_convertstr},
    {"ReverseStr", cmd_reversestr},
    {"ByteLen", string_cmd_bytelen},
    {"IsAlNum", string_cmd_isalnum},
    {"IsAlpha", string_cmd_isalpha},
    {"IsCntrl", string_cmd_iscntrl},
    {"IsDigit", string_cmd_isdigit},
    {"IsGraph", string_cmd_isgraph},
    {"IsLower", string_cmd_islower},
    {"IsPrint", string_cmd_isprint},
    {"IsPunct", string_cmd_ispunct},
    {"IsSpace", string_cmd_isspace},
    {"IsUpper", string_cmd_isupper},
    {"IsXDigit", string_cmd_isxdigit},
    {"CompareStr", cmd_comparestr},
    {"ByteAsc", string_cmd_byteasc},
    {"ByteChr", string_cmd_bytechr},
    {"StartsWith", cmd_startswith},
    {"EndsWith", cmd_endswith},
    {"StripStr", cmd_stripstr},
    {"EmptyStr", cmd_emptystr},
    {"ByteVal", string_cmd_byteval},
    {"ByteStrStr", string_cmd_bytestrstr},
    {"ReverseFindStr", cmd_reversefindstr},
    {"IgnoreCase", cmd_ignorecase},
    {"FormatNumber", cmd_formatnumber},
    {nullptr, nullptr},
};

}  // namespace

int string_lib_init(VMState* vm) {
    if (int e = register_library_commands(vm, kStringCommands, "string")) return e;
    // Fixes the default from the current UTF-8 mode unless string_set_default_encoding has chosen
    // one already; later changes of the mode no longer affect it.
    if (g_default_encoding < 0) g_default_encoding = text_utf8_mode ? 1 : 0;
    // Unlike the encoding, the case flag is reset on each initialisation, so searches start out
    // case-sensitive.
    g_ignore_case = 0;
    return 0;
}
