// The "math" library. Script numbers are doubles; the 32-bit value of a number is the
// low 32 bits of its truncation toward zero to a signed 64-bit integer.
#include "libs/math_lib.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "platform/os.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "core/util.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Value types shared with the other libraries' constants.
constexpr int kTypeInteger = 1;
constexpr int kTypeString = 3;
constexpr int kTypeShort = 6;
constexpr int kTypeByte = 7;

// One degree in radians, pi / 180: Rad multiplies by it and Deg divides by it, so 180 degrees and
// pi convert into each other.
constexpr double kDegree = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;

double num(VMState* L, int i) { return vm_check_number(L, i); }
int64_t i64(VMState* L, int i) { return vm_check_integer(L, i); }
// Keeps the low 32 bits of the integer argument, so -1 becomes 4294967295 and 4294967297 becomes
// 1. The step through uint64_t makes the wrap well defined for negative values.
uint32_t u32(VMState* L, int i) { return static_cast<uint32_t>(static_cast<uint64_t>(vm_check_integer(L, i))); }
// The same 32 bits read as signed: 2147483648 comes out as -2147483648.
int32_t s32(VMState* L, int i) { return static_cast<int32_t>(u32(L, i)); }
void math_args(VMState* L, int min, int max) { check_arg_count(L, min, max, 0, 0); }

// Pushes the single result and returns 1, the number of values pushed. Commands return an ERR_
// code through the same int when they fail, and then push nothing.
int ret(VMState* L, double v) {
    vm_push_number(L, v);
    return 1;
}

// Unsigned 64-bit conversion of logical right shifts: values of 2^63 and more keep
// their top bit instead of overflowing the signed conversion.
uint64_t to_u64(double x) {
    constexpr double two63 = 9223372036854775808.0;
    if (x >= two63) {
        double rest = x - two63;
        // A rest of 2^63 or more means x was at least 2^64, so the result saturates to all 64 bits
        // set. Below that the rest fits the cast, and the top bit is put back by the OR: 2^63 +
        // 4096 gives rest 4096.
        uint64_t low = rest >= two63 ? 0x7FFFFFFFFFFFFFFFull : static_cast<uint64_t>(rest);
        return low | 0x8000000000000000ull;
    }
    // NaN fails every ordered comparison and so falls through to here; it must be caught before
    // the cast, which is undefined for it.
    if (std::isnan(x)) return 0;
    if (x <= -two63) return 0x8000000000000000ull;
    // Negative values take the signed route to get their two's complement pattern: -1 gives 64 set
    // bits.
    return static_cast<uint64_t>(static_cast<int64_t>(x));
}

// Signed 64-bit conversion that never overflows (NaN gives 0, out of range saturates).
int64_t to_s64(double x) {
    constexpr double two63 = 9223372036854775808.0;
    if (std::isnan(x)) return 0;
    // The test is against 2^63 because the largest int64_t has no exact double; 2^63 is the first
    // value the cast cannot hold.
    if (x >= two63) return std::numeric_limits<int64_t>::max();
    if (x <= -two63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

// Shared body of the one-argument commands. The lambdas capture nothing, so they convert to a
// plain function pointer. Domain errors are not turned into error codes: Sqrt of -1 returns NaN to
// the script.
int unary(VMState* L, double (*fn)(double)) {
    math_args(L, 1, 1);
    return ret(L, fn(num(L, 1)));
}

int m_abs(VMState* L) { return unary(L, [](double x) { return std::fabs(x); }); }
int m_sin(VMState* L) { return unary(L, [](double x) { return std::sin(x); }); }
int m_cos(VMState* L) { return unary(L, [](double x) { return std::cos(x); }); }
int m_tan(VMState* L) { return unary(L, [](double x) { return std::tan(x); }); }
int m_asin(VMState* L) { return unary(L, [](double x) { return std::asin(x); }); }
int m_acos(VMState* L) { return unary(L, [](double x) { return std::acos(x); }); }
int m_atan(VMState* L) { return unary(L, [](double x) { return std::atan(x); }); }
int m_ceil(VMState* L) { return unary(L, [](double x) { return std::ceil(x); }); }
int m_floor(VMState* L) { return unary(L, [](double x) { return std::floor(x); }); }
int m_sqrt(VMState* L) { return unary(L, [](double x) { return std::sqrt(x); }); }
int m_ld(VMState* L) { return unary(L, [](double x) { return std::log(x) / std::log(2.0); }); }
int m_ln(VMState* L) { return unary(L, [](double x) { return std::log(x); }); }
int m_exp(VMState* L) { return unary(L, [](double x) { return std::exp(x); }); }
int m_deg(VMState* L) { return unary(L, [](double x) { return x / kDegree; }); }
int m_rad(VMState* L) { return unary(L, [](double x) { return x * kDegree; }); }
int m_int(VMState* L) { return unary(L, [](double x) { return std::trunc(x); }); }
// The fraction keeps the sign of x: -2.75 gives -0.75.
int m_frac(VMState* L) { return unary(L, [](double x) { return x - std::trunc(x); }); }
// Both comparisons are false for NaN and for either zero, so these give 0.
int m_sgn(VMState* L) { return unary(L, [](double x) { return x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0); }); }
int m_isnan(VMState* L) { return unary(L, [](double x) { return std::isnan(x) ? 1.0 : 0.0; }); }
int m_isinf(VMState* L) { return unary(L, [](double x) { return std::isinf(x) ? 1.0 : 0.0; }); }
int m_isfinite(VMState* L) { return unary(L, [](double x) { return std::isfinite(x) ? 1.0 : 0.0; }); }

// Two-argument counterpart of unary(); the first script argument is passed to fn as its first
// parameter, which matters for ATan2 (y, then x) and Log (value, then base).
int binary(VMState* L, double (*fn)(double, double)) {
    math_args(L, 2, 2);
    return ret(L, fn(num(L, 1), num(L, 2)));
}

int m_atan2(VMState* L) { return binary(L, [](double y, double x) { return std::atan2(y, x); }); }
int m_log(VMState* L) { return binary(L, [](double x, double b) { return std::log(x) / std::log(b); }); }
int m_pow(VMState* L) { return binary(L, [](double a, double b) { return std::pow(a, b); }); }
int m_add(VMState* L) { return binary(L, [](double a, double b) { return a + b; }); }
int m_sub(VMState* L) { return binary(L, [](double a, double b) { return a - b; }); }
int m_mul(VMState* L) { return binary(L, [](double a, double b) { return a * b; }); }
// Unlike Div it has no zero check, so IEEE rules apply: 1 / 0 gives infinity and 0 / 0 gives NaN.
int m_rawdiv(VMState* L) { return binary(L, [](double a, double b) { return a / b; }); }
int m_hypot(VMState* L) { return binary(L, [](double a, double b) { return std::hypot(a, b); }); }
int m_nearly_equal(VMState* L) {
    return binary(L, [](double a, double b) {
        return std::fabs(a - b) < std::fabs(a + b) * 2.220446049250313e-16 ? 1.0 : 0.0;
    });
}

int m_mod(VMState* L) {
    math_args(L, 2, 2);
    double a = num(L, 1), b = num(L, 2);
    // The comparison also catches negative zero. For other divisors fmod gives a result with the
    // sign of a: -7 mod 3 is -1.
    if (b == 0) return ERR_ZERODIVISION;
    return ret(L, std::fmod(a, b));
}

int m_div(VMState* L) {
    math_args(L, 2, 2);
    double a = num(L, 1), b = num(L, 2);
    if (b == 0) return ERR_ZERODIVISION;
    return ret(L, a / b);
}

int m_frexp(VMState* L) {
    math_args(L, 1, 1);
    int e = 0;
    // Splits x into m * 2^e with |m| in [0.5, 1) for finite nonzero x: 8 gives 0.5 and 4. The
    // mantissa is pushed first, then the exponent, and the return value of 2 counts both.
    double m = std::frexp(num(L, 1), &e);
    vm_push_number(L, m);
    vm_push_number(L, e);
    return 2;
}

int m_ldexp(VMState* L) {
    math_args(L, 2, 2);
    double m = num(L, 1);
    // The inverse of FrExp: 0.5 and 4 give 8. The exponent passes through s32 and so wraps to 32
    // bits.
    return ret(L, std::ldexp(m, s32(L, 2)));
}

// Takes two or more arguments and keeps a running best, starting with the first; want_max only
// picks the direction of the comparison.
int min_max(VMState* L, bool want_max) {
    math_args(L, 2, 0);
    int n = vm_get_top(L);
    double best = num(L, 1);
    for (int i = 2; i <= n; ++i) {
        double v = num(L, i);
        // The comparison is strict and false for NaN, so a later NaN is skipped, while a NaN in
        // the first place stays the result.
        if (want_max ? v > best : v < best) best = v;
    }
    return ret(L, best);
}
int m_min(VMState* L) { return min_max(L, false); }
int m_max(VMState* L) { return min_max(L, true); }

int m_rnd(VMState* L) {
    math_args(L, 1, 1);
    // The limit is read as a signed 32-bit value, so 3000000000 wraps to a negative number and is
    // refused below. A limit of 10 with a draw of 0.75 gives 7.
    int32_t n = s32(L, 1);
    if (n < 0) return ERR_WRONGUSAGE;
    return ret(L, std::trunc(rand48_global() * n));
}

int m_rndf(VMState* L) {
    math_args(L, 0, 0);
    return ret(L, rand48_global());
}

int m_round(VMState* L) {
    math_args(L, 1, 1);
    // Adding 1.5 * 2^52 leaves the rounded integer (ties to even) in the low mantissa bits.
    volatile double shifted = num(L, 1) + 6755399441055744.0;
    // The volatile store forces the sum into a 64-bit double, so that extra register precision
    // cannot upset the bit layout read below.
    double d = shifted;
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    // The low half of the mantissa, read as signed 32-bit, is the result: 2.5 gives 2, 3.5 gives 4
    // and -1 gives -1. Results beyond the 32-bit range wrap.
    return ret(L, static_cast<int32_t>(static_cast<uint32_t>(bits)));
}

int m_shr(VMState* L) {
    math_args(L, 2, 3);
    double x = num(L, 1);
    int64_t n64 = i64(L, 2);
    // Without a nonzero third argument the shift is 32 bits wide and the count is taken modulo 32:
    // -1 shifted by 28 gives 15, and a count of 33 acts as 1.
    if (vm_opt_integer(L, 3, 0) == 0) return ret(L, static_cast<uint32_t>(to_s64(x)) >> (n64 & 31));
    int32_t n = static_cast<int32_t>(n64);
    uint64_t v = to_u64(x);
    if (n > 0 && n < 64) return ret(L, static_cast<double>(v >> n));
    // In 64-bit mode a negative count shifts left instead: 1 with count -4 gives 16. This branch,
    // which also takes a count of 0, reads the result as signed, while the right shift above
    // returns an unsigned value.
    if (n <= 0 && n > -64) return ret(L, static_cast<double>(static_cast<int64_t>(v << -n)));
    // Counts of 64 or more either way are answered here, because shifting a 64-bit value that far
    // is undefined in C++.
    return ret(L, 0);
}

int m_shl(VMState* L) {
    math_args(L, 2, 3);
    double x = num(L, 1);
    int64_t n64 = i64(L, 2);
    // The outer cast keeps the result unsigned: 1 shifted by 31 gives 2147483648, not a negative
    // number.
    if (vm_opt_integer(L, 3, 0) == 0) return ret(L, static_cast<uint32_t>(static_cast<uint32_t>(to_s64(x)) << (n64 & 31)));
    int32_t n = static_cast<int32_t>(n64);
    // The shift is done on the unsigned type and only the result is read as signed, so 1 shifted
    // by 63 gives -2^63.
    if (n >= 0 && n <= 63) return ret(L, static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(to_s64(x)) << n)));
    // A negative count turns into a logical right shift, which goes through to_u64 so that values
    // from 2^63 up keep their top bit.
    if (n < 0 && n >= -63) return ret(L, static_cast<double>(to_u64(x) >> -n));
    return ret(L, 0);
}

int m_sar(VMState* L) {
    math_args(L, 2, 3);
    double x = num(L, 1);
    int64_t n64 = i64(L, 2);
    // The value is made signed before the shift so that the sign bit is copied in: -8 by 1 gives
    // -4, where Shr gives 2147483644.
    if (vm_opt_integer(L, 3, 0) == 0) return ret(L, static_cast<int32_t>(static_cast<uint32_t>(to_s64(x))) >> (n64 & 31));
    int32_t n = static_cast<int32_t>(n64);
    int64_t v = to_s64(x);
    if (n > 0 && n < 64) return ret(L, static_cast<double>(v >> n));
    if (n <= 0 && n > -64) return ret(L, static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(v) << -n)));
    return ret(L, 0);
}

int m_rt(VMState* L) {
    math_args(L, 2, 2);
    double x = num(L, 1), n = num(L, 2);
    if (n == 0) return ERR_ZERODIVISION;
    if (n < 0) return ERR_WRONGUSAGE;
    // pow gives NaN for a negative finite x unless 1 / n is a whole number, so the third root of
    // -8 is NaN.
    return ret(L, std::pow(x, 1.0 / n));
}

// Maps x into the half-open range from lo to hi by moving it one span at most: with 0 and 360, 370
// gives 10, -10 gives 350 and 360 gives 0. A value further out stays outside, as 800 gives 440.
int m_wrap(VMState* L) {
    math_args(L, 3, 3);
    double x = num(L, 1), lo = num(L, 2), hi = num(L, 3);
    if (x < lo) return ret(L, x - lo + hi);
    if (x >= hi) return ret(L, x - hi + lo);
    return ret(L, x);
}

int m_limit(VMState* L) {
    math_args(L, 3, 3);
    double x = num(L, 1), lo = num(L, 2), hi = num(L, 3);
    // The lower bound is tested first, so it wins for an x below both when lo is greater than hi.
    // NaN fails both tests and is returned as it is.
    return ret(L, x < lo ? lo : (x > hi ? hi : x));
}

// Shared body of BitSet (0), BitClear (1) and BitTest (any other op). Set and clear return the
// whole word as unsigned: setting bit 31 of 0 gives 2147483648.
int bit_op(VMState* L, int op) {
    math_args(L, 2, 2);
    uint32_t x = u32(L, 1);
    int64_t n = i64(L, 2);
    // The bit number must be checked before the mask is built, since shifting a 32-bit value by 32
    // or more is undefined.
    if (n < 0 || n > 31) return ERR_WRONGUSAGE;
    uint32_t mask = 1u << n;
    switch (op) {
        case 0: return ret(L, x | mask);
        case 1: return ret(L, x & ~mask);
        default: return ret(L, (x & mask) ? 1 : 0);
    }
}
int m_bitset(VMState* L) { return bit_op(L, 0); }
int m_bitclear(VMState* L) { return bit_op(L, 1); }
int m_bittest(VMState* L) { return bit_op(L, 2); }

int m_bitxor(VMState* L) {
    math_args(L, 2, 2);
    return ret(L, u32(L, 1) ^ u32(L, 2));
}

int m_bitcomplement(VMState* L) {
    math_args(L, 1, 1);
    return ret(L, static_cast<uint32_t>(~u32(L, 1)));
}

// Width in bits of an integer type; 0 marks a type that cannot be rotated, which rotate() turns
// into ERR_WRONGUSAGE.
int width_of(int64_t type) {
    switch (type) {
        case kTypeInteger: return 32;
        case kTypeShort: return 16;
        case kTypeByte: return 8;
        default: return 0;
    }
}

int rotate(VMState* L, bool left) {
    math_args(L, 2, 3);
    uint64_t x = static_cast<uint64_t>(i64(L, 1));
    int64_t n = i64(L, 2);
    int w = width_of(vm_opt_integer(L, 3, kTypeInteger));
    if (!w) return ERR_WRONGUSAGE;
    // The width is at most 32, so this 64-bit shift stays in range and bits moved past the width
    // are still there to be masked off.
    uint64_t mask = (1ull << w) - 1;
    x &= mask;
    // The remainder has the sign of n, so a negative count is lifted into 0 to w - 1: for a byte,
    // -1 becomes 7, which is a rotation by one the other way.
    int64_t r = n % w;
    if (r < 0) r += w;
    if (!left) r = (w - r) % w;  // a right rotation is a left one by the rest of the width
    // The bits that leave at the top come back at the bottom: the byte 0x81 rotated left by 1
    // gives 0x102 | 0x01, masked to 0x03.
    uint64_t v = r ? (((x << r) | (x >> (w - r))) & mask) : x;
    return ret(L, static_cast<double>(v));
}
int m_rol(VMState* L) { return rotate(L, true); }
int m_ror(VMState* L) { return rotate(L, false); }

// Cuts the value to the width of the type, then reads it as signed or unsigned: 255 as a signed
// byte is -1, and 65537 as a short is 1.
int m_cast(VMState* L) {
    math_args(L, 3, 3);
    uint32_t x = u32(L, 1);
    bool is_signed = num(L, 2) != 0;
    switch (i64(L, 3)) {
        case kTypeInteger: return ret(L, is_signed ? static_cast<double>(static_cast<int32_t>(x)) : x);
        case kTypeShort:
            return ret(L, is_signed ? static_cast<double>(static_cast<int16_t>(x)) : static_cast<uint16_t>(x));
        case kTypeByte:
            return ret(L, is_signed ? static_cast<double>(static_cast<int8_t>(x)) : static_cast<uint8_t>(x));
        default: return ERR_WRONGUSAGE;
    }
}

int m_endianswap(VMState* L) {
    math_args(L, 2, 2);
    uint32_t x = u32(L, 1);
    switch (i64(L, 2)) {
        // Only the low 16 bits take part and the upper half is dropped: 0x1234 gives 0x3412, and
        // so does 0xAB1234.
        case 16: return ret(L, ((x & 0xFF) << 8) | ((x >> 8) & 0xFF));
        case 32:
            return ret(L, ((x & 0xFF) << 24) | ((x & 0xFF00) << 8) | ((x >> 8) & 0xFF00) | (x >> 24));
        default: return ERR_WRONGUSAGE;
    }
}

int m_rndstrong(VMState* L) {
    math_args(L, 2, 2);
    int64_t type = i64(L, 1);
    if (type == kTypeInteger) {
        // The second argument is an inclusive upper limit: 9 gives 0 to 9. For 0xFFFFFFFF, n + 1
        // would wrap to 0 and the remainder would divide by zero, so the raw value is returned
        // instead.
        uint32_t n = u32(L, 2);
        uint32_t v = 0;
        if (!os_random_bytes(&v, sizeof v)) return ERR_RANDOMIZE;
        return ret(L, n == 0xFFFFFFFFu ? v : v % (n + 1));
    }
    if (type == kTypeString) {
        int64_t n = i64(L, 2);
        // For strings the second argument is the length in bytes; an empty or negative length is
        // reported as ERR_MEM, like a failed allocation.
        if (n <= 0) return ERR_MEM;
        void* block = sys_alloc(static_cast<size_t>(n), 0);
        if (!block) return ERR_MEM;
        if (!os_random_bytes(block, static_cast<size_t>(n))) {
            sys_free(block);
            return ERR_RANDOMIZE;
        }
        vm_push_lstring(L, static_cast<const char*>(block), static_cast<size_t>(n));
        sys_free(block);
        return 1;
    }
    return ERR_WRONGUSAGE;
}

int m_pi(VMState* L) {
    math_args(L, 0, 0);
    return ret(L, kPi);
}

// Script names and their handlers; the null pair marks the end and must stay last.
const CommandEntry kMathCommands[] = {
    {"Abs", m_abs},       {"Sin", m_sin},         {"Cos", m_cos},
    {"Tan", m_tan},       {"ASin", m_asin},       {"ACos", m_acos},
    {"ATan", m_atan},     {"ATan2", m_atan2},     {"Ceil", m_ceil},
    {"Floor", m_floor},   {"Mod", m_mod},         {"FrExp", m_frexp},
    {"LdExp", m_ldexp},   {"Sqrt", m_sqrt},       {"Min", m_min},
    {"Max", m_max},       {"Log", m_log},         {"Ld", m_ld},
    {"Ln", m_ln},         {"Exp", m_exp},         {"Deg", m_deg},
    {"Pow", m_pow},       {"Rad", m_rad},         {"Rnd", m_rnd},
    {"RndF", m_rndf},     {"Add", m_add},         {"Sub", m_sub},
    {"Mul", m_mul},       {"Div", m_div},         {"Round", m_round},
    {"Int", m_int},       {"Frac", m_frac},       {"Shr", m_shr},
    {"Shl", m_shl},       {"Rt", m_rt},           {"Wrap", m_wrap},
    {"Limit", m_limit},   {"BitSet", m_bitset},   {"BitClear", m_bitclear},
    {"BitTest", m_bittest}, {"BitXor", m_bitxor}, {"BitComplement", m_bitcomplement},
    {"Sgn", m_sgn},       {"Sar", m_sar},         {"Ror", m_ror},
    {"Rol", m_rol},       {"Cast", m_cast},       {"Hypot", m_hypot},
    {"EndianSwap", m_endianswap}, {"RndStrong", m_rndstrong}, {"IsNan", m_isnan},
    {"IsInf", m_isinf},   {"IsFinite", m_isfinite}, {"RawDiv", m_rawdiv},
    {"Pi", m_pi},         {"NearlyEqual", m_nearly_equal},
    {nullptr, nullptr},
};

// Copies the bit pattern into a double with memcpy, which avoids the undefined behaviour of
// reading it through a cast pointer.
double bits_to_double(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

}  // namespace

int math_lib_init(VMState* vm) {
    // A failed registration returns at once, before the constants are added and the generators
    // seeded.
    if (int e = register_library_commands(vm, kMathCommands, "math")) return e;
    // Static storage lets the table outlive this call.
    static const ConstantEntry constants[] = {
        {"PI", nullptr, kPi},
        {"NAN", nullptr, bits_to_double(0x7FF8000000000000ull)},
        {"INF", nullptr, bits_to_double(0x7FF0000000000000ull)},
        {nullptr, nullptr, 0},
    };
    vm_register_static_constants(vm, constants);
    // One clock reading seeds both generators. RndStrong does not depend on it, as its bytes come
    // from os_random_bytes.
    time_t now = std::time(nullptr);
    std::srand(static_cast<unsigned>(now));
    rand48_seed(static_cast<int64_t>(now));
    return 0;
}
