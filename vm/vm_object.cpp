/*
 * Converts between VM values and text, with small helpers for comparison, chunk names and
 * logarithms. Text becomes a number in vm_str_to_number_len, which picks the hexadecimal or
 * decimal reader and then accepts nothing but white space after the position the reader returns.
 * In the other direction vm_number_to_text fills a caller's buffer, and vm_to_string_value interns
 * that text into the value's own slot.
 */
#include "vm/vm_object.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "vm/vm_state.h"
#include "vm/vm_string.h"

int vm_raw_equal_values(const VMValue* a, const VMValue* b)
{
    // Types are not converted, so the number 1 and the string "1" are unequal.
    if (a->tt != b->tt) return 0;
    switch (a->tt) {
    case VT_NIL: return 1;
    case VT_BOOLEAN: return a->value.b == b->value.b;
    // Floating-point comparison: NaN differs from itself, and 0 equals -0.
    case VT_NUMBER: return a->value.n == b->value.n;
    default: return a->value.p == b->value.p;
    }
}

namespace {

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a base-16 integer the way strtoll does (white space, sign, optional 0x prefix,
// saturation on overflow). Returns the position after it, or null when no digit was read.
const char* read_hex(const char* p, const char* end, double* out)
{
    while (p < end && is_space(*p)) p++;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    // The prefix is skipped only if a hex digit follows. Otherwise the 0 is read as the number and
    // the x is left over for the caller to reject.
    if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0) p += 2;
    const char* digits = p;
    unsigned long long v = 0;
    bool overflow = false;
    while (p < end && hex_value(*p) >= 0) {
        // Tested before the shift, which would push the top four bits out. Sixteen F digits still
        // fit; a seventeenth sets the flag.
        if (v > (ULLONG_MAX >> 4)) overflow = true;
        v = (v << 4) | static_cast<unsigned>(hex_value(*p));
        p++;
    }
    if (p == digits) return nullptr;
    long long r;
    if (neg) {
        // The negative side reaches one further: a magnitude of exactly 2^63 is LLONG_MIN itself.
        if (overflow || v > static_cast<unsigned long long>(LLONG_MAX) + 1) r = LLONG_MIN;
        else r = static_cast<long long>(0 - v);
    } else {
        r = (overflow || v > static_cast<unsigned long long>(LLONG_MAX)) ? LLONG_MAX
                                                                         : static_cast<long long>(v);
    }
    *out = static_cast<double>(r);
    return p;
}

// Reads a decimal number: [sign] digits [. digits] [e [sign] digits], at least one
// digit in the mantissa. Hexadecimal, "inf" and "nan" forms are not numbers here.
const char* read_decimal(const char* p, const char* end, double* out)
{
    while (p < end && is_space(*p)) p++;
    bool neg = false;
    if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    // The sign stays outside the range given to from_chars, which does not accept a plus; it is
    // applied to the result instead.
    const char* start = p;
    int ndigits = 0;
    while (p < end && is_digit(*p)) { p++; ndigits++; }
    if (p < end && *p == '.') {
        p++;
        while (p < end && is_digit(*p)) { p++; ndigits++; }
    }
    // ".5" and "5." both pass, a lone "." or sign does not.
    if (ndigits == 0) return nullptr;
    if (p < end && (*p == 'e' || *p == 'E')) {
        // The exponent is taken only when it has a digit. For "1e+" p stays at the e, so the
        // caller finds text left over and fails.
        const char* q = p + 1;
        if (q < end && (*q == '+' || *q == '-')) q++;
        if (q < end && is_digit(*q)) {
            while (q < end && is_digit(*q)) q++;
            p = q;
        }
    }
    double v = 0;
    auto res = std::from_chars(start, p, v, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Saturate the way strtod does: huge values overflow to infinity, tiny ones to 0.
        std::string text(start, p);
        v = std::strtod(text.c_str(), nullptr);
    } else if (res.ec != std::errc() || res.ptr != p) {
        return nullptr;
    }
    *out = neg ? -v : v;
    return p;
}

}  // namespace

int vm_str_to_number_len(const char* s, size_t len, double* out)
{
    const char* end = s + len;
    const char* p;
    double v = 0;
    // "$1F" and "0x1F" both give 31. The second form needs a lowercase x and something after it;
    // other text goes to the decimal reader.
    if (len >= 1 && s[0] == '$') p = read_hex(s + 1, end, &v);
    else if (len > 2 && s[0] == '0' && s[1] == 'x') p = read_hex(s + 2, end, &v);
    else p = read_decimal(s, end, &v);
    if (!p) return 0;
    while (p < end && is_space(*p)) p++;
    if (p != end) return 0;
    *out = v;
    return 1;
}

int vm_str_to_number(const char* s, double* out)
{
    return vm_str_to_number_len(s, std::strlen(s), out);
}

// Whole numbers below 1e14 in size are written by hand, the rest by snprintf. The range test
// precedes the cast, which is undefined for doubles that long long cannot hold, and minus zero
// takes the slow path to print as "-0".
int vm_number_to_text(double x, char* buf)
{
    // Integer values of up to 14 digits print the same with "%.14g" as plain integers.
    if (x > -1e14 && x < 1e14 && x == static_cast<double>(static_cast<long long>(x)) &&
        !(x == 0 && std::signbit(x))) {
        long long i = static_cast<long long>(x);
        char tmp[24];
        int n = 0;
        unsigned long long u = i < 0 ? 0ULL - static_cast<unsigned long long>(i) : static_cast<unsigned long long>(i);
        // Digits come out lowest first, so 120 is stored as "021" and copied backwards below.
        do { tmp[n++] = static_cast<char>('0' + u % 10); u /= 10; } while (u);
        int len = 0;
        if (i < 0) buf[len++] = '-';
        while (n) buf[len++] = tmp[--n];
        buf[len] = 0;
        return len;
    }
    // The longest finite results, such as -1.2345678901234e-308, take 21 characters.
    return std::snprintf(buf, 32, "%.14g", x);
}

void vm_chunk_id(char* out, const char* source, size_t size)
{
    if (size == 0) return;
    if (*source == '=') {
        std::snprintf(out, size, "%s", source + 1);
        return;
    }
    if (*source == '@') {
        const char* name = source + 1;
        size_t l = std::strlen(name);
        size_t room = size - 8;  // 52 with the usual 60-byte buffer
        // Keeps the end of a long name: with 70 characters and room for 52, the first 18 give way
        // to the dots.
        if (l > room) std::snprintf(out, size, "...%s", name + (l - room));
        else std::snprintf(out, size, "%s", name);
        return;
    }
    // Text of a chunk: its first line, cut to fit.
    size_t room = size - 17;  // 43 with the usual 60-byte buffer
    size_t l = std::strcspn(source, "\n");
    // More lines after the first count as a cut, so "a" followed by a newline gives [string
    // "a..."].
    bool cut = source[l] != 0;
    if (l > room) { l = room; cut = true; }
    std::snprintf(out, size, "[string \"%.*s%s\"]", static_cast<int>(l), source, cut ? "..." : "");
}

namespace {
struct Log2Table {
    signed char v[256];
    constexpr Log2Table() : v()
    {
        v[0] = -1;
        for (int i = 1; i < 256; i++) {
            int l = 0;
            while ((i >> (l + 1)) != 0) l++;
            v[i] = static_cast<signed char>(l);
        }
    }
};
constexpr Log2Table kLog2;
}  // namespace

int vm_log2(uint32_t x)
{
    // The result is rounded down: 300 has 23 leading zeros and gives 8. Zero, for which
    // __builtin_clz is undefined, is answered with -1 by the table.
    if (x >= 256) return 31 - __builtin_clz(x);
    return kLog2.v[x];
}

const VMValue* vm_to_number_value(const VMValue* v, VMValue* out)
{
    // A number is returned as v itself with out untouched, so callers must use the returned
    // pointer rather than out.
    if (v->tt == VT_NUMBER) return v;
    if (v->tt == VT_STRING) {
        const VMString* s = val_string(v);
        double n;
        if (vm_str_to_number_len(s->data(), s->len, &n)) {
            val_set_number(out, n);
            return out;
        }
    }
    return nullptr;
}

int vm_to_string_value(VMState* L, VMValue* v)
{
    char buf[32];
    int n;
    if (v->tt == VT_NUMBER) n = vm_number_to_text(v->value.n, buf);
    else if (v->tt == VT_NIL) n = 0;
    else return 0;
    val_set_string(v, vm_intern_string(L, buf, static_cast<size_t>(n)));
    return 1;
}
