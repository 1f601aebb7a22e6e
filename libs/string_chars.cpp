// The string library's commands on single characters and their codes, byte offsets in
// UTF-8 text, character classes, binary values inside strings, encoding conversion and
// validation, and checksums.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "libs/string_lib.h"
#include "core/md5.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "core/util.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// The integer type codes also appear as bare literals in cmd_binstr in libs/string_lib.cpp, so a
// changed value has to be changed there too.
constexpr int kCharTypeInteger = 1;
constexpr int kCharTypeShort = 6;
constexpr int kCharTypeByte = 7;
constexpr int kTypeFloat = 11;
constexpr int kTypeDouble = 12;

// Returns the width of a binary value in bytes. An unknown type gives 0, which string_cmd_byteval
// and string_cmd_bytestrstr turn into ERR_WRONGUSAGE. The result is at most 8, and the 64-bit
// accumulators and the eight-byte buffer of those commands rely on that.
int value_size(int64_t type) {
    switch (type) {
        case kCharTypeInteger: return 4;
        case kCharTypeShort: return 2;
        case kCharTypeByte: return 1;
        case kTypeFloat: return 4;
        case kTypeDouble: return 8;
        default: return 0;
    }
}

// A nil argument counts as absent here, because strlib_has_arg tests for it, so a script can pass
// nil to reach a later argument.
int64_t opt_int(VMState* vm, int idx, int64_t def) { return strlib_has_arg(vm, idx) ? vm_check_integer(vm, idx) : def; }

// The code of the character that starts at byte offset off.
uint32_t char_at(const StrArg& a, size_t off, int utf8, int* width) {
    // In byte mode the byte is read without a range check, so callers must pass an offset below
    // a.bytes.
    if (!utf8) {
        if (width) *width = 1;
        return static_cast<unsigned char>(a.s[off]);
    }
    uint32_t c = 0;
    // The end of the string goes along as the limit for a sequence that is cut off there.
    int k = text_utf8_decode_bounded(a.s + off, a.s + a.bytes, &c);
    if (width) *width = k;
    return c;
}

// Reads s$ [, pos [, enc]] and finds the character at pos; returns 0 or 1055.
struct CharAt {
    StrArg a;
    int utf8;
    // A byte offset, not a character index: with UTF-8 text whose first two characters take 1 and
    // 2 bytes, position 2 gives 3.
    size_t off;
};
// On success out is filled and 0 comes back. On failure the error code is meant to be returned
// unchanged by the command, and off has not been set.
int read_char_at(VMState* vm, CharAt* out) {
    check_arg_count(vm, 1, 3, 0, 0);
    out->utf8 = strlib_utf8_arg(vm, 3);
    // The encoding has to be known before the string is fetched, because it decides whether length
    // counts bytes or characters.
    out->a = strlib_string_arg(vm, 1, out->utf8);
    const int64_t pos = opt_int(vm, 2, 0);
    // The sign is tested first, so the unsigned cast cannot turn a negative position into a large
    // valid one. An empty string has length 0, so even the default position 0 is refused.
    if (pos < 0 || static_cast<uint64_t>(pos) >= out->a.length) return ERR_WRONGUSAGE;
    out->off = strlib_byte_offset(out->a.s, out->a.bytes, static_cast<size_t>(pos), out->utf8);
    return 0;
}

bool c_cntrl(uint32_t c) { return c < 32 || c == 127; }
bool c_digit(uint32_t c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 folds A-Z onto a-z, so one range test covers both cases. The neighbours stay
// outside: '@' (0x40) becomes 0x60, just below 'a'.
bool c_alpha_ascii(uint32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
// What is left of ASCII 33 to 126 once letters and digits are taken out.
bool c_punct(uint32_t c) { return c > 32 && c < 127 && !c_alpha_ascii(c) && !c_digit(c); }
// The range from tab to carriage return is 9 to 13, so line feed, vertical tab and form feed are
// included.
bool c_space(uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool c_xdigit(uint32_t c) { return c_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Each kind has a case in both switches of in_class; a kind added to one switch alone would test
// false in the other mode.
enum ClassKind { kAlNum, kAlpha, kCntrl, kDigit, kGraph, kLower, kPrint, kPunct, kSpace, kUpper, kXDigit };

// c is a code point in UTF-8 mode and a byte value from 0 to 255 otherwise.
bool in_class(uint32_t c, ClassKind k, int utf8) {
    if (utf8) {
        switch (k) {
            case kAlNum: return text_uni_isalnum(c);
            case kAlpha: return text_uni_isalpha(c);
            case kCntrl: return text_uni_iscntrl(c);
            case kDigit: return text_uni_isdigit(c);
            case kGraph: return text_uni_isgraph(c);
            case kLower: return text_uni_islower(c);
            case kPrint: return text_isprint(c);
            case kPunct: return text_uni_ispunct(c);
            case kSpace: return text_uni_isspace(c);
            case kUpper: return text_uni_isupper(c);
            case kXDigit: return text_uni_isxdigit(c);
        }
        return false;
    }
    // Byte mode mixes two sets: letters and graphic characters go to the text_l1 helpers, while
    // control, digit, punctuation, space and hexadecimal tests accept ASCII only. Byte 0xA0, for
    // example, is not a space here.
    switch (k) {
        case kAlNum: return text_l1_isalnum(c);
        case kAlpha: return text_l1_isalpha(c);
        case kCntrl: return c_cntrl(c);
        case kDigit: return c_digit(c);
        case kGraph: return text_l1_isgraph(c);
        case kLower: return text_l1_islower(c);
        case kPrint: return c == ' ' || text_l1_isgraph(c);
        case kPunct: return c_punct(c);
        case kSpace: return c_space(c);
        case kUpper: return text_l1_isupper(c);
        case kXDigit: return c_xdigit(c);
    }
    return false;
}

// Shared body of the Is... commands: it locates the character through read_char_at, decodes it and
// pushes 1 or 0.
int class_cmd(VMState* vm, ClassKind k) {
    CharAt ca;
    if (int rc = read_char_at(vm, &ca)) return rc;
    vm_push_number(vm, in_class(char_at(ca.a, ca.off, ca.utf8, nullptr), k, ca.utf8) ? 1 : 0);
    return 1;
}

}  // namespace

// The caller supplies the 16 bytes that receive the digest.
void string_md5(const void* data, size_t len, uint8_t digest[16]) { md5_digest(data, len, digest); }

int string_cmd_chr(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 2);
    const uint32_t code = static_cast<uint32_t>(strlib_to_i64(vm_check_number(vm, 1)));
    // A negative number such as -1 becomes 0xFFFFFFFF in the cast above, so this upper limit
    // refuses it in both modes.
    if (utf8 ? code > 0x10FFFF : code >= 256) return ERR_WRONGUSAGE;
    std::string r;
    // Code 0 gives an empty string, not a string holding a NUL; string_cmd_bytechr is the command
    // that can produce that byte.
    if (code != 0) strlib_append_char(r, code, utf8);
    vm_push_lstring(vm, r.data(), r.size());
    return 1;
}

int string_cmd_asc(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 3);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    // This comes before the position is looked at, so an empty string yields 0 whatever position
    // is given, where other strings fail on a position out of range.
    if (a.bytes == 0 || a.s[0] == '\0') {
        vm_push_number(vm, 0);
        return 1;
    }
    const int64_t pos = opt_int(vm, 2, 0);
    if (pos < 0 || static_cast<uint64_t>(pos) >= a.length) return ERR_WRONGUSAGE;
    vm_push_number(vm, char_at(a, strlib_byte_offset(a.s, a.bytes, static_cast<size_t>(pos), utf8), utf8, nullptr));
    return 1;
}

int string_cmd_strlen(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 2);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    // The count was already made in the requested unit when strlib_string_arg fetched the string.
    vm_push_number(vm, static_cast<double>(a.length));
    return 1;
}

int string_cmd_bytelen(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    size_t len;
    vm_check_string(vm, 1, &len);
    vm_push_number(vm, static_cast<double>(len));
    return 1;
}

// Builds a zero-based table of character codes closed by a 0 entry, so "AB" gives 65, 66, 0.
// string_cmd_arraytostr stops at that 0.
int string_cmd_strtoarray(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 2);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    vm_new_table(vm);
    // The table's index is saved because each value pushed later becomes the new top of the stack.
    const int t = vm_get_top(vm);
    size_t off = 0;
    int i = 0;
    while (off < a.bytes) {
        int w = 1;
        const uint32_t c = char_at(a, off, utf8, &w);
        vm_push_number(vm, c);
        vm_raw_set_index(vm, t, i++);
        // Moving on by at least one byte guarantees that the loop ends even if the decoder reports
        // no width.
        off += static_cast<size_t>(w > 0 ? w : 1);
    }
    vm_push_number(vm, 0);
    vm_raw_set_index(vm, t, i);
    return 1;
}

// Reads entries from index 0 up to the first 0 or the first entry that is not a number, which
// includes the end of a table without a terminator.
int string_cmd_arraytostr(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 2);
    vm_check_table(vm, 1);
    std::string r;
    for (int i = 0;; ++i) {
        vm_raw_get_index(vm, 1, i);
        if (vm_type(vm, -1) != VT_NUMBER) {
            vm_pop(vm, 1);
            break;
        }
        const uint32_t c = static_cast<uint32_t>(strlib_to_i64(vm_to_number(vm, -1)));
        // Popped before the test for 0, so leaving the loop and continuing it both keep the stack
        // level.
        vm_pop(vm, 1);
        if (c == 0) break;
        // In byte mode the low 8 bits are kept, so 321 is appended as 65.
        strlib_append_char(r, c, utf8);
    }
    vm_push_lstring(vm, r.data(), r.size());
    return 1;
}

int string_cmd_byteoffset(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 3);
    StrArg a = strlib_string_arg(vm, 1, utf8);
    const int64_t pos = vm_check_integer(vm, 2);
    // The position just behind the last character is refused as well, so the result is the offset
    // of an existing character.
    if (pos < 0 || static_cast<uint64_t>(pos) >= a.length) return ERR_WRONGUSAGE;
    vm_push_number(vm, static_cast<double>(strlib_byte_offset(a.s, a.bytes, static_cast<size_t>(pos), utf8)));
    return 1;
}

int string_cmd_charoffset(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 3);
    size_t bytes;
    const char* s = vm_check_string(vm, 1, &bytes);
    const int64_t off = vm_check_integer(vm, 2);
    if (off < 0 || static_cast<uint64_t>(off) >= bytes) return ERR_WRONGUSAGE;
    size_t o = static_cast<size_t>(off);
    // Bytes of the form 10xxxxxx continue a character, so an offset inside one is first moved back
    // to its lead byte. In "aäb" the offset 2 points at the second byte of "ä"; it moves back to
    // 1, one character lies before it, and the result is 1.
    if (utf8) {
        while (o > 0 && (static_cast<unsigned char>(s[o]) & 0xC0) == 0x80) --o;
        vm_push_number(vm, static_cast<double>(text_utf8_count_range(s, s + o)));
    } else {
        vm_push_number(vm, static_cast<double>(o));
    }
    return 1;
}

int string_cmd_charwidth(VMState* vm) {
    CharAt ca;
    if (int rc = read_char_at(vm, &ca)) return rc;
    int w = 1;
    char_at(ca.a, ca.off, ca.utf8, &w);
    vm_push_number(vm, ca.utf8 ? w : 1);
    return 1;
}

// Pushes two results, the verdict and a count. Byte mode accepts any string and reports -1 as the
// count.
int string_cmd_validatestr(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 2);
    size_t bytes;
    const char* s = vm_check_string(vm, 1, &bytes);
    if (!utf8) {
        vm_push_number(vm, 1);
        vm_push_number(vm, -1);
        return 2;
    }
    size_t count = 0;
    const int ok = text_utf8_check(s, bytes, &count);
    vm_push_number(vm, ok ? 1 : 0);
    vm_push_number(vm, static_cast<double>(count));
    return 2;
}

int string_cmd_convertstr(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    size_t bytes;
    const char* s = vm_check_string(vm, 1, &bytes);
    const int64_t from = vm_check_integer(vm, 2);
    const int64_t to = vm_check_integer(vm, 3);
    // Equal codes hand back the original value with no conversion and no copy of the text.
    if (from == to) {
        vm_push_value(vm, 1);
        return 1;
    }
    if (!((from == 0 && to == 1) || (from == 1 && to == 0))) return ERR_TEXTCONVERT;
    char* r = text_convert_dup(s, static_cast<int>(from), static_cast<int>(to), nullptr);
    if (!r) return ERR_TEXTCONVERT;
    // The converted text is copied so that its buffer can be released before the push; an error
    // raised by the push would otherwise leave the buffer allocated.
    std::string copy(r);
    sys_free(r);
    vm_push_lstring(vm, copy.data(), copy.size());
    return 1;
}

int string_cmd_isalnum(VMState* vm) { return class_cmd(vm, kAlNum); }
int string_cmd_isalpha(VMState* vm) { return class_cmd(vm, kAlpha); }
int string_cmd_iscntrl(VMState* vm) { return class_cmd(vm, kCntrl); }
int string_cmd_isdigit(VMState* vm) { return class_cmd(vm, kDigit); }
int string_cmd_isgraph(VMState* vm) { return class_cmd(vm, kGraph); }
int string_cmd_islower(VMState* vm) { return class_cmd(vm, kLower); }
int string_cmd_isprint(VMState* vm) { return class_cmd(vm, kPrint); }
int string_cmd_ispunct(VMState* vm) { return class_cmd(vm, kPunct); }
int string_cmd_isspace(VMState* vm) { return class_cmd(vm, kSpace); }
int string_cmd_isupper(VMState* vm) { return class_cmd(vm, kUpper); }
int string_cmd_isxdigit(VMState* vm) { return class_cmd(vm, kXDigit); }

int string_cmd_byteasc(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    size_t bytes;
    const char* s = vm_check_string(vm, 1, &bytes);
    const int64_t pos = opt_int(vm, 2, 0);
    if (pos < 0 || static_cast<uint64_t>(pos) >= bytes) return ERR_WRONGUSAGE;
    // The unsigned cast keeps the result between 0 and 255: byte 0xE4 gives 228, not a negative
    // number.
    vm_push_number(vm, static_cast<unsigned char>(s[pos]));
    return 1;
}

int string_cmd_bytechr(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const int64_t n = vm_check_integer(vm, 1);
    if (n < 0 || n > 255) return ERR_WRONGUSAGE;
    const char c = static_cast<char>(n);
    // The length is explicit because c has no terminator and may itself be NUL.
    vm_push_lstring(vm, &c, 1);
    return 1;
}

// Reads a value from the first bytes of the string, most significant byte first unless the third
// argument is nonzero. Surplus bytes are ignored.
int string_cmd_byteval(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    size_t bytes;
    const char* s = vm_check_string(vm, 1, &bytes);
    const int64_t type = opt_int(vm, 2, kCharTypeInteger);
    const int little = strlib_has_arg(vm, 3) && vm_check_number(vm, 3) != 0;
    const int size = value_size(type);
    if (size == 0) return ERR_WRONGUSAGE;
    if (bytes < static_cast<size_t>(size)) return ERR_MEMRANGE;
    uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
        // The bytes are visited from most to least significant in either order. For the bytes 01
        // 02 as a short, big-endian gives 0x0102 = 258 and little-endian 0x0201 = 513.
        const uint64_t b = static_cast<unsigned char>(s[little ? size - 1 - i : i]);
        v = (v << 8) | b;
    }
    double result;
    if (type == kTypeFloat) {
        // v holds the bit pattern in its low 32 bits, and memcpy reinterprets it without
        // converting the number.
        const uint32_t u = static_cast<uint32_t>(v);
        float f;
        std::memcpy(&f, &u, 4);
        result = f;
    } else if (type == kTypeDouble) {
        double d;
        std::memcpy(&d, &v, 8);
        result = d;
    } else {
        // Integers come out unsigned, so the bytes FF FF read as a short give 65535.
        result = static_cast<double>(v);
    }
    vm_push_number(vm, result);
    return 1;
}

int string_cmd_bytestrstr(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    const double v = vm_check_number(vm, 1);
    const int64_t type = opt_int(vm, 2, kCharTypeInteger);
    const int little = strlib_has_arg(vm, 3) && vm_check_number(vm, 3) != 0;
    const int size = value_size(type);
    if (size == 0) return ERR_WRONGUSAGE;
    uint64_t bits;
    if (type == kTypeFloat) {
        const float f = static_cast<float>(v);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        bits = u;
    } else if (type == kTypeDouble) {
        std::memcpy(&bits, &v, 8);
    } else {
        // The loop below takes just the low bytes, so -1 as a short becomes FF FF and 258 as a
        // byte becomes 02.
        bits = static_cast<uint64_t>(strlib_to_i64(v));
    }
    char out[8];
    for (int i = 0; i < size; ++i) {
        // With i = 0 the shift brings down the most significant byte of the chosen size; the next
        // line puts it first or last.
        const char b = static_cast<char>(bits >> (8 * (size - 1 - i)));
        out[little ? size - 1 - i : i] = b;
    }
    vm_push_lstring(vm, out, static_cast<size_t>(size));
    return 1;
}

int string_cmd_touserdata(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    // strlib_to_i64 carries values from 2^63 up to 2^64 as negative integers, and the unsigned
    // cast restores them. cmd_tonumber performs the reverse step for pointers.
    const uint64_t a = static_cast<uint64_t>(strlib_to_i64(vm_check_number(vm, 1)));
    vm_push_pointer(vm, reinterpret_cast<void*>(static_cast<uintptr_t>(a)));
    return 1;
}

int string_cmd_md5str(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    size_t bytes;
    const char* s = vm_check_string(vm, 1, &bytes);
    if (bytes == 0) return ERR_WRONGUSAGE;
    uint8_t d[16];
    string_md5(s, bytes, d);
    char hex[33];
    // The size 3 includes a terminator, which the next pair overwrites. The last one lands in
    // hex[32], hence 33 bytes of buffer and 32 pushed.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    vm_push_lstring(vm, hex, 32);
    return 1;
}

int string_cmd_crc32str(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    size_t bytes;
    const char* s = vm_check_string(vm, 1, &bytes);
    if (bytes == 0) return ERR_WRONGUSAGE;
    // The checksum covers the raw bytes up to the full length, so the encoding plays no part.
    vm_push_number(vm, crc32_compute(s, bytes));
    return 1;
}
