// The string library's pattern engine: a recursive backtracking matcher over bytes or
// UTF-8 characters with a nesting budget, and the four pattern commands.
#include "libs/string_pattern.h"

#include <cstring>
#include <string>
#include <vector>

#include "libs/string_lib.h"
#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"

namespace {

constexpr int kMaxCaptures = 32;
constexpr int kBudget = 200;
// Steps one match attempt may take (each call of the matcher and each character an
// expansion tries is one): far beyond what any linear or quadratic pattern needs on a
// subject of that size, and reached within seconds by a pattern that backtracks
// exponentially.
constexpr int64_t kStepsBase = 4000000;
constexpr int64_t kStepsPerByte = 256;
constexpr int32_t kCapOpen = -1;
constexpr int32_t kCapPosition = -2;

struct PatternCapture {
    const char* start;
    int32_t length;
};

struct PatternState {
    int32_t budget;
    int64_t steps;  // left in this attempt
    const char* src_init;
    const char* src_end;
    const char* p_end;
    VMState* vm;
    int32_t level;
    PatternCapture capture[kMaxCaptures];
    int32_t utf8;       // character classes and case rules of UTF-8 mode
    int32_t src_multi;  // the subject has bytes >= 0x80 that must be decoded
    int32_t pat_multi;  // the pattern has bytes >= 0x80 that must be decoded
};

// True when some byte of [s, s + n) is >= 0x80.
bool has_high_byte(const char* s, size_t n) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (n >= 64) {
        unsigned char acc = 0;
        for (int i = 0; i < 64; ++i) acc |= p[i];
        if (acc & 0x80) return true;
        p += 64;
        n -= 64;
    }
    unsigned char acc = 0;
    for (size_t i = 0; i < n; ++i) acc |= p[i];
    return (acc & 0x80) != 0;
}

[[noreturn]] void pat_error(PatternState* ms, int code) { vm_raise_error(ms->vm, code); }

// Byte length of the character at p (never 0 before end).
size_t utf8_len(const char* p, const char* end) {
    if (p >= end || static_cast<unsigned char>(*p) < 0x80) return 1;
    const int k = text_utf8_decode_bounded(p, end, nullptr);
    return k > 0 ? static_cast<size_t>(k) : 1;
}

uint32_t utf8_code(const char* p, const char* end) {
    if (static_cast<unsigned char>(*p) < 0x80) return static_cast<unsigned char>(*p);
    uint32_t c = 0;
    text_utf8_decode_bounded(p, end, &c);
    return c;
}

// Characters of the subject (end is ms->src_end).
// Counts n steps of the current attempt; out of steps is ERR_COMPLEXPATTERN.
inline void pat_steps(PatternState* ms, int64_t n) {
    ms->steps -= n;
    if (ms->steps < 0) pat_error(ms, ERR_COMPLEXPATTERN);
}

// A new attempt: the nesting budget and the step budget start again.
inline void pat_new_attempt(PatternState* ms) {
    ms->level = 0;
    ms->budget = kBudget;
    ms->steps = kStepsBase + kStepsPerByte * static_cast<int64_t>(ms->src_end - ms->src_init);
}

inline size_t src_len(const PatternState* ms, const char* s) {
    return ms->src_multi ? utf8_len(s, ms->src_end) : 1;
}
inline uint32_t src_code(const PatternState* ms, const char* s) {
    return ms->src_multi ? utf8_code(s, ms->src_end) : static_cast<unsigned char>(*s);
}

// Characters of the pattern, ending at end.
inline size_t char_len(const PatternState* ms, const char* p, const char* end) {
    return ms->pat_multi ? utf8_len(p, end) : 1;
}
inline uint32_t char_code(const PatternState* ms, const char* p, const char* end) {
    return ms->pat_multi ? utf8_code(p, end) : static_cast<unsigned char>(*p);
}

bool pat_cntrl(uint32_t c) { return c < 32 || c == 127; }
bool pat_digit(uint32_t c) { return c >= '0' && c <= '9'; }
bool pat_space(uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool pat_xdigit(uint32_t c) { return pat_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool pat_punct(uint32_t c) {
    return c > 32 && c < 127 && !pat_digit(c) && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Class letter cl (already lower-cased) in byte mode; -1 when cl names no class.
int pat_class_match_l1(uint32_t c, uint32_t cl) {
    switch (cl) {
        case 'a': return text_l1_isalpha(c);
        case 'c': return pat_cntrl(c);
        case 'd': return pat_digit(c);
        case 'g': return text_l1_isgraph(c);
        case 'l': return text_l1_islower(c);
        case 'p': return pat_punct(c);
        case 's': return pat_space(c);
        case 'u': return text_l1_isupper(c);
        case 'w': return text_l1_isalnum(c);
        case 'x': return pat_xdigit(c);
        case 'z': return c == 0;
        default: return -1;
    }
}

int pat_class_match_uni(uint32_t c, uint32_t cl) {
    switch (cl) {
        case 'a': return text_uni_isalpha(c);
        case 'c': return text_uni_iscntrl(c);
        case 'd': return text_uni_isdigit(c);
        case 'g': return text_uni_isgraph(c);
        case 'l': return text_uni_islower(c);
        case 'p': return text_uni_ispunct(c);
        case 's': return text_uni_isspace(c);
        case 'u': return text_uni_isupper(c);
        case 'w': return text_uni_isalnum(c);
        case 'x': return text_uni_isxdigit(c);
        case 'z': return c == 0;
        default: return -1;
    }
}

// Class answers for the characters most texts are made of, worked out from the functions
// above on the first class a pattern asks for: bit k of table[c] is class kClassLetters[k]
// for character c.
constexpr char kClassLetters[] = "acdglpsuwxz";

struct ClassTables {
    uint16_t l1[256];
    uint16_t uni[128];
    ClassTables() {
        for (uint32_t c = 0; c < 256; ++c) {
            uint16_t bl = 0, bu = 0;
            for (int k = 0; kClassLetters[k]; ++k) {
                const uint32_t cl = static_cast<uint32_t>(kClassLetters[k]);
                if (pat_class_match_l1(c, cl) > 0) bl = static_cast<uint16_t>(bl | (1u << k));
                if (c < 128 && pat_class_match_uni(c, cl) > 0) bu = static_cast<uint16_t>(bu | (1u << k));
            }
            l1[c] = bl;
            if (c < 128) uni[c] = bu;
        }
    }
};

const ClassTables& class_tables() {
    static const ClassTables tables;
    return tables;
}

// Bit of class letter cl (lower case) in ClassTables, -1 when cl names no class.
inline int class_bit(uint32_t cl) {
    switch (cl) {
        case 'a': return 0;
        case 'c': return 1;
        case 'd': return 2;
        case 'g': return 3;
        case 'l': return 4;
        case 'p': return 5;
        case 's': return 6;
        case 'u': return 7;
        case 'w': return 8;
        case 'x': return 9;
        case 'z': return 10;
        default: return -1;
    }
}

// c against "%" followed by cl: a class (upper case negates) or cl itself.
bool class_match(const PatternState* ms, uint32_t c, uint32_t cl) {
    const bool upper = cl >= 'A' && cl <= 'Z';
    const uint32_t lower = upper ? cl + 32 : cl;
    const int bit = class_bit(lower);
    if (bit < 0) return cl == c;
    int r;
    if (!ms->utf8 && c < 256)
        r = (class_tables().l1[c] >> bit) & 1;
    else if (ms->utf8 && c < 128)
        r = (class_tables().uni[c] >> bit) & 1;
    else
        r = ms->utf8 ? pat_class_match_uni(c, lower) : pat_class_match_l1(c, lower);
    if (r < 0) return cl == c;
    return upper ? r == 0 : r != 0;
}

const char* pat_class_end(PatternState* ms, const char* p) {
    const char c = *p;
    if (c == '%') {
        ++p;
        if (p >= ms->p_end) pat_error(ms, ERR_MALFORMPAT1);
        return p + char_len(ms, p, ms->p_end);
    }
    if (c == '[') {
        ++p;
        if (p < ms->p_end && *p == '^') ++p;
        do {
            if (p >= ms->p_end) pat_error(ms, ERR_MALFORMPAT2);
            const char cc = *p;
            p += char_len(ms, p, ms->p_end);
            if (cc == '%') {
                if (p >= ms->p_end) pat_error(ms, ERR_MALFORMPAT2);
                p += char_len(ms, p, ms->p_end);
            }
        } while (p >= ms->p_end || *p != ']');
        return p + 1;
    }
    return p + char_len(ms, p, ms->p_end);
}

// p at "[", ec at the closing "]".
bool pat_set_match(const PatternState* ms, uint32_t c, const char* p, const char* ec) {
    bool found = true;
    ++p;
    if (*p == '^') {
        found = false;
        ++p;
    }
    while (p < ec) {
        if (*p == '%') {
            ++p;
            if (class_match(ms, c, char_code(ms, p, ec))) return found;
            p += char_len(ms, p, ec);
            continue;
        }
        const uint32_t lo = char_code(ms, p, ec);
        const char* next = p + char_len(ms, p, ec);
        if (*next == '-' && next + 1 < ec) {
            const char* hi_p = next + 1;
            const uint32_t hi = char_code(ms, hi_p, ec);
            if (lo <= c && c <= hi) return found;
            p = hi_p + char_len(ms, hi_p, ec);
        } else {
            if (lo == c) return found;
            p = next;
        }
    }
    return !found;
}

// Character code c against the single item [p, ep).
bool pat_item_match(const PatternState* ms, uint32_t c, const char* p, const char* ep) {
    switch (*p) {
        case '.': return true;
        case '%': return class_match(ms, c, char_code(ms, p + 1, ep));
        case '[': return pat_set_match(ms, c, p, ep - 1);
        default: return char_code(ms, p, ep) == c;
    }
}

bool pat_single_match(const PatternState* ms, const char* s, const char* p, const char* ep) {
    if (s >= ms->src_end) return false;
    const uint32_t c = src_code(ms, s);
    switch (*p) {
        case '.': return true;
        case '%': return class_match(ms, c, char_code(ms, p + 1, ep));
        case '[': return pat_set_match(ms, c, p, ep - 1);
        default: return char_code(ms, p, ep) == c;
    }
}

const char* pat_match(PatternState* ms, const char* s, const char* p);

const char* pat_match_balance(PatternState* ms, const char* s, const char* p) {
    // p at the first of the two characters after "%b".
    if (p >= ms->p_end) pat_error(ms, ERR_UNBALANCEDPAT);
    const char* yp = p + char_len(ms, p, ms->p_end);
    if (yp >= ms->p_end) pat_error(ms, ERR_UNBALANCEDPAT);
    if (s >= ms->src_end) return nullptr;
    const uint32_t x = char_code(ms, p, ms->p_end);
    const uint32_t y = char_code(ms, yp, ms->p_end);
    if (src_code(ms, s) != x) return nullptr;
    int depth = 1;
    s += src_len(ms, s);
    while (s < ms->src_end) {
        const uint32_t c = src_code(ms, s);
        s += src_len(ms, s);
        if (c == y) {
            if (--depth == 0) return s;
        } else if (c == x) {
            ++depth;
        }
    }
    return nullptr;
}

// When the item at p is one character item that must match once (no "*", "?" or "-"
// after it, no capture, anchor, balance, frontier or back reference), sets *ep to its end
// and returns true: a match of the rest at s then fails at once wherever
// pat_single_match(ms, s, p, *ep) fails, so callers can skip those tries. A malformed
// item raises its error here, as the first try would.
bool simple_item(PatternState* ms, const char* p, const char** ep) {
    if (ms->budget == 0 || p >= ms->p_end) return false;
    const char c = *p;
    if (c == '(' || c == ')' || (c == '$' && p + 1 == ms->p_end)) return false;
    if (c == '%' && p + 1 < ms->p_end) {
        const char n = p[1];
        if (n == 'b' || n == 'f' || (n >= '0' && n <= '9')) return false;
    }
    const char* e = pat_class_end(ms, p);
    const char q = e < ms->p_end ? *e : '\0';
    if (q == '*' || q == '?' || q == '-') return false;
    *ep = e;
    return true;
}

const char* pat_max_expand(PatternState* ms, const char* s, const char* p, const char* ep) {
    if (!ms->src_multi) {
        size_t i = 0;
        while (pat_single_match(ms, s + i, p, ep)) ++i;
        pat_steps(ms, static_cast<int64_t>(i));
        const char* ep2 = nullptr;
        const bool quick = simple_item(ms, ep + 1, &ep2);
        for (;;) {
            pat_steps(ms, 1);
            if (!quick || pat_single_match(ms, s + i, ep + 1, ep2))
                if (const char* r = pat_match(ms, s + i, ep + 1)) return r;
            if (i == 0) return nullptr;
            --i;
        }
    }
    // Where each matched character ends, kept on the stack for the usual short runs.
    constexpr size_t kInline = 64;
    const char* inline_ends[kInline];
    std::vector<const char*> more;
    size_t count = 0;
    auto push_end = [&](const char* q) {
        if (count < kInline)
            inline_ends[count] = q;
        else
            more.push_back(q);
        ++count;
    };
    push_end(s);
    const char* q = s;
    while (pat_single_match(ms, q, p, ep)) {
        q += src_len(ms, q);
        push_end(q);
    }
    pat_steps(ms, static_cast<int64_t>(count));
    const char* ep2 = nullptr;
    const bool quick = simple_item(ms, ep + 1, &ep2);
    for (size_t i = count; i-- > 0;) {
        pat_steps(ms, 1);
        const char* at = i < kInline ? inline_ends[i] : more[i - kInline];
        if (!quick || pat_single_match(ms, at, ep + 1, ep2))
            if (const char* r = pat_match(ms, at, ep + 1)) return r;
    }
    return nullptr;
}

const char* pat_min_expand(PatternState* ms, const char* s, const char* p, const char* ep) {
    const char* ep2 = nullptr;
    const bool quick = simple_item(ms, ep + 1, &ep2);
    for (;;) {
        pat_steps(ms, 1);
        if (!quick || pat_single_match(ms, s, ep + 1, ep2))
            if (const char* r = pat_match(ms, s, ep + 1)) return r;
        if (!pat_single_match(ms, s, p, ep)) return nullptr;
        s += src_len(ms, s);
    }
}

const char* pat_start_capture(PatternState* ms, const char* s, const char* p, int32_t what) {
    if (ms->level >= kMaxCaptures) pat_error(ms, ERR_TOOMANYCAPTURES);
    ms->capture[ms->level].start = s;
    ms->capture[ms->level].length = what;
    ms->level++;
    const char* r = pat_match(ms, s, p);
    if (!r) ms->level--;
    return r;
}

const char* pat_end_capture(PatternState* ms, const char* s, const char* p) {
    int l = -1;
    for (int i = ms->level - 1; i >= 0; --i)
        if (ms->capture[i].length == kCapOpen) {
            l = i;
            break;
        }
    if (l < 0) pat_error(ms, ERR_INVPATCAP);
    ms->capture[l].length = static_cast<int32_t>(s - ms->capture[l].start);
    const char* r = pat_match(ms, s, p + 1);
    if (!r) ms->capture[l].length = kCapOpen;
    return r;
}

const char* pat_match_capture(PatternState* ms, const char* s, char digit) {
    const int l = digit - '1';
    if (l < 0 || l >= ms->level) pat_error(ms, ERR_INVCAPIDX);
    const int32_t len = ms->capture[l].length;
    if (len < 0) return nullptr;  // open or position captures never match
    if (static_cast<size_t>(ms->src_end - s) >= static_cast<size_t>(len) &&
        std::memcmp(ms->capture[l].start, s, static_cast<size_t>(len)) == 0)
        return s + len;
    return nullptr;
}

const char* match_body(PatternState* ms, const char* s, const char* p) {
    while (p < ms->p_end) {
        switch (*p) {
            case '(':
                if (p + 1 < ms->p_end && p[1] == ')') return pat_start_capture(ms, s, p + 2, kCapPosition);
                return pat_start_capture(ms, s, p + 1, kCapOpen);
            case ')':
                return pat_end_capture(ms, s, p);
            case '$':
                if (p + 1 == ms->p_end) return s == ms->src_end ? s : nullptr;
                break;
            case '%':
                if (p + 1 < ms->p_end) {
                    const char n = p[1];
                    if (n == 'b') {
                        s = pat_match_balance(ms, s, p + 2);
                        if (!s) return nullptr;
                        const char* x = p + 2;
                        const char* y = x + char_len(ms, x, ms->p_end);
                        p = y + char_len(ms, y, ms->p_end);
                        continue;
                    }
                    if (n == 'f') {
                        p += 2;
                        if (p >= ms->p_end || *p != '[') pat_error(ms, ERR_MISSINGOPBRACK);
                        const char* ep = pat_class_end(ms, p);
                        uint32_t prev = 0;
                        if (s > ms->src_init) {
                            const char* q = ms->src_multi ? text_utf8_prev_char(ms->src_init, s) : s - 1;
                            prev = src_code(ms, q);
                        }
                        const uint32_t cur = s < ms->src_end ? src_code(ms, s) : 0;
                        if (pat_set_match(ms, prev, p, ep - 1) || !pat_set_match(ms, cur, p, ep - 1)) return nullptr;
                        p = ep;
                        continue;
                    }
                    if (n >= '0' && n <= '9') {
                        s = pat_match_capture(ms, s, n);
                        if (!s) return nullptr;
                        p += 2;
                        continue;
                    }
                }
                break;
            default:
                break;
        }
        const char* ep = pat_class_end(ms, p);
        const bool m = pat_single_match(ms, s, p, ep);
        const char q = ep < ms->p_end ? *ep : '\0';
        switch (q) {
            case '?':
                if (m)
                    if (const char* r = pat_match(ms, s + src_len(ms, s), ep + 1)) return r;
                p = ep + 1;
                continue;
            case '*': return pat_max_expand(ms, s, p, ep);
            case '+': return m ? pat_max_expand(ms, s + src_len(ms, s), p, ep) : nullptr;
            case '-': return pat_min_expand(ms, s, p, ep);
            default:
                if (!m) return nullptr;
                s += src_len(ms, s);
                p = ep;
                continue;
        }
    }
    return s;
}

const char* pat_match(PatternState* ms, const char* s, const char* p) {
    if (ms->budget == 0) pat_error(ms, ERR_COMPLEXPATTERN);
    pat_steps(ms, 1);
    --ms->budget;
    const char* r = match_body(ms, s, p);
    ++ms->budget;
    return r;
}

void pat_init(PatternState* ms, VMState* vm, const char* s, size_t sl, const char* p, size_t pl, int utf8,
              int src_multi = -1) {
    ms->src_init = s;
    ms->src_end = s + sl;
    ms->p_end = p + pl;
    ms->vm = vm;
    pat_new_attempt(ms);
    ms->utf8 = utf8;
    ms->src_multi = utf8 && (src_multi < 0 ? has_high_byte(s, sl) : src_multi != 0);
    ms->pat_multi = utf8 && has_high_byte(p, pl);
}

size_t pos_of(const PatternState* ms, const char* q) {
    const size_t off = static_cast<size_t>(q - ms->src_init);
    return ms->src_multi ? strlib_char_pos(ms->src_init, off, 1) : off;
}

// Which subject bytes can begin a match, worked out from the first item of the pattern so
// the search can step over the rest without trying them. A byte >= 0x80 is always tried
// (it may lead a longer character); a byte < 0x80 is a whole character in both modes.
struct StartFilter {
    int kind = 0;  // 0: try every position, 1: only at byte `literal`, 2: where `table` says
    unsigned char literal = 0;
    bool try_end = false;  // kind 2: the end of the subject may still match
    bool table[256] = {};
};

struct StartFilterCache {
    std::string pattern;
    int utf8 = -1;
    StartFilter filter;
};

thread_local StartFilterCache g_start_cache;

// p is the pattern after any anchor. Pattern errors in the first item are raised here
// just as the first attempt would raise them.
const StartFilter& start_filter(PatternState* ms, const char* p) {
    const size_t pl = static_cast<size_t>(ms->p_end - p);
    StartFilterCache& cache = g_start_cache;
    if (cache.utf8 == ms->utf8 && cache.pattern.size() == pl && std::memcmp(cache.pattern.data(), p, pl) == 0)
        return cache.filter;
    StartFilter f;
    if (pl > 0) {
        const unsigned char c0 = static_cast<unsigned char>(*p);
        const bool plain = c0 < 0x80 && !std::strchr("^$*+?.()[%-", c0);
        const bool cls = c0 == '%' && pl > 1 && p[1] != 'b' && p[1] != 'f' && !(p[1] >= '0' && p[1] <= '9');
        if (c0 == '%' && pl >= 4 && p[1] == 'b' && static_cast<unsigned char>(p[2]) < 0x80) {
            // A balance starts with its opening character.
            f.kind = 1;
            f.literal = static_cast<unsigned char>(p[2]);
        } else if (c0 == '%' && pl > 2 && p[1] == 'f' && p[2] == '[') {
            // A frontier needs the character at the position in its set (0 at the end).
            const char* sp = p + 2;
            const char* ep = pat_class_end(ms, sp);
            f.kind = 2;
            for (uint32_t b = 0; b < 256; ++b)
                f.table[b] = (ms->utf8 && b >= 0x80) || pat_set_match(ms, b, sp, ep - 1);
            f.try_end = pat_set_match(ms, 0, sp, ep - 1);
        } else if (plain || cls || c0 == '[') {
            const char* ep = pat_class_end(ms, p);
            const char q = ep < ms->p_end ? *ep : '\0';
            if (q != '*' && q != '?' && q != '-') {
                if (plain) {
                    f.kind = 1;
                    f.literal = c0;
                } else {
                    f.kind = 2;
                    for (uint32_t b = 0; b < 256; ++b) f.table[b] = b >= 0x80 || pat_item_match(ms, b, p, ep);
                    if (!ms->utf8)
                        for (uint32_t b = 0x80; b < 256; ++b) f.table[b] = pat_item_match(ms, b, p, ep);
                }
            }
        }
    }
    cache.pattern.assign(p, pl);
    cache.utf8 = ms->utf8;
    cache.filter = f;
    return cache.filter;
}

// The first position at or after s where the filter allows a match, or nullptr.
const char* next_start(const PatternState* ms, const StartFilter& f, const char* s) {
    if (f.kind == 1) return static_cast<const char*>(std::memchr(s, f.literal, static_cast<size_t>(ms->src_end - s)));
    if (f.kind == 2) {
        while (s < ms->src_end && !f.table[static_cast<unsigned char>(*s)]) ++s;
        return s < ms->src_end || f.try_end ? s : nullptr;
    }
    return s;
}

// Where capture i of the match [s, e) lies; false for a position capture.
bool capture_span(PatternState* ms, int i, const char* s, const char* e, const char** start, size_t* len) {
    if (i >= ms->level) {
        if (i != 0) pat_error(ms, ERR_INVCAPIDX);
        *start = s;
        *len = static_cast<size_t>(e - s);
        return true;
    }
    const int32_t l = ms->capture[i].length;
    if (l == kCapOpen) pat_error(ms, ERR_UNFINISHEDCAPTURE);
    *start = ms->capture[i].start;
    if (l == kCapPosition) return false;
    *len = static_cast<size_t>(l);
    return true;
}

void pat_push_capture(PatternState* ms, int i, const char* s, const char* e) {
    const char* start;
    size_t len = 0;
    if (capture_span(ms, i, s, e, &start, &len))
        vm_push_lstring(ms->vm, start, len);
    else
        vm_push_number(ms->vm, static_cast<double>(pos_of(ms, start) + 1));
}

int pat_push_captures(PatternState* ms, const char* s, const char* e) {
    const int n = ms->level == 0 ? 1 : ms->level;
    if (!vm_check_stack(ms->vm, n)) pat_error(ms, ERR_STACK);
    for (int i = 0; i < n; ++i) pat_push_capture(ms, i, s, e);
    return n;
}

// The first match at or after init (only at init when anchored); *start receives where
// it begins.
const char* pat_search(PatternState* ms, const char* init, const char* p, bool anchor, const char** start) {
    const char* s1 = init;
    const StartFilter* f = anchor ? nullptr : &start_filter(ms, p);
    for (;;) {
        if (f) {
            s1 = next_start(ms, *f, s1);
            if (!s1) return nullptr;
        }
        pat_new_attempt(ms);
        if (const char* e = pat_match(ms, s1, p)) {
            *start = s1;
            return e;
        }
        if (anchor || s1 >= ms->src_end) return nullptr;
        s1 += src_len(ms, s1);
    }
}

int pat_find_aux(VMState* vm, bool direct) {
    check_arg_count(vm, 2, 4, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 4);
    StrArg s = strlib_string_arg(vm, 1, utf8);
    StrArg p = strlib_string_arg(vm, 2, utf8);
    const int64_t start = strlib_has_arg(vm, 3) ? vm_check_integer(vm, 3) : 0;
    if (start < 0 || static_cast<uint64_t>(start) > s.length) return ERR_WRONGUSAGE;
    PatternState ms;
    pat_init(&ms, vm, s.s, s.bytes, p.s, p.bytes, utf8);
    const char* pat = p.s;
    const bool anchor = p.bytes > 0 && *pat == '^';
    if (anchor) ++pat;
    const char* init = s.s + strlib_byte_offset(s.s, s.bytes, static_cast<size_t>(start), utf8);
    const char* m0 = nullptr;
    const char* e = pat_search(&ms, init, pat, anchor, &m0);
    if (!e) {
        vm_push_number(vm, -1);
        return 1;
    }
    if (!direct) return pat_push_captures(&ms, m0, e);
    const double b = static_cast<double>(pos_of(&ms, m0));
    vm_push_number(vm, b);
    vm_push_number(vm, static_cast<double>(pos_of(&ms, e)) - 1);
    return 2 + (ms.level > 0 ? pat_push_captures(&ms, m0, e) : 0);
}

// src_multi: 0 when the subject has no byte >= 0x80 (worked out once per loop).
int pat_gmatch_next(VMState* vm, int utf8, int src_multi) {
    size_t sl, pl;
    const char* s = vm_to_string(vm, vm_upvalue_index(1));
    sl = vm_string_length(vm, vm_upvalue_index(1));
    const char* p = vm_to_string(vm, vm_upvalue_index(2));
    pl = vm_string_length(vm, vm_upvalue_index(2));
    const double stored = vm_to_number(vm, vm_upvalue_index(3));
    if (!s || !p || !(stored >= 0) || stored > static_cast<double>(sl)) return 0;
    PatternState ms;
    pat_init(&ms, vm, s, sl, p, pl, utf8, src_multi);
    const char* m0 = nullptr;
    const char* e = pat_search(&ms, s + static_cast<size_t>(stored), p, false, &m0);
    if (!e) {
        vm_push_number(vm, static_cast<double>(sl) + 1);
        vm_replace(vm, vm_upvalue_index(3));
        return 0;
    }
    size_t next = static_cast<size_t>(e - s);
    if (e == m0) next += e < ms.src_end ? src_len(&ms, e) : 1;
    vm_push_number(vm, static_cast<double>(next));
    vm_replace(vm, vm_upvalue_index(3));
    return pat_push_captures(&ms, m0, e);
}

int pat_gmatch_next_bytes(VMState* vm) { return pat_gmatch_next(vm, 0, 0); }
int pat_gmatch_next_utf8(VMState* vm) { return pat_gmatch_next(vm, 1, 1); }
int pat_gmatch_next_utf8_ascii(VMState* vm) { return pat_gmatch_next(vm, 1, 0); }

// Appends the text of the value on top of the stack (a string or a number) and pops it.
void append_top_text(VMState* vm, std::string& out) {
    vm_push_value(vm, -1);  // a copy, so the conversion does not touch the original
    const char* t = vm_to_string(vm, -1);
    if (t) out.append(t, vm_string_length(vm, -1));
    vm_pop(vm, 2);
}

// r/rl: the replacement text when it is a string or a number (type VT_STRING).
void pat_replace_value(PatternState* ms, std::string& out, const char* s, const char* e, int repl_idx, int type,
                       const char* r, size_t rl) {
    VMState* vm = ms->vm;
    if (type == VT_STRING) {
        for (size_t i = 0; i < rl; ++i) {
            if (r[i] != '%') {
                const void* pct = std::memchr(r + i, '%', rl - i);
                const size_t run = pct ? static_cast<size_t>(static_cast<const char*>(pct) - (r + i)) : rl - i;
                out.append(r + i, run);
                i += run - 1;
                continue;
            }
            ++i;
            if (i >= rl) pat_error(ms, ERR_ESCREPLACE);
            const char d = r[i];
            if (d == '%') {
                out.push_back('%');
            } else if (d == '0') {
                out.append(s, static_cast<size_t>(e - s));
            } else if (d >= '1' && d <= '9') {
                const char* cs;
                size_t cl = 0;
                if (capture_span(ms, d - '1', s, e, &cs, &cl)) {
                    out.append(cs, cl);
                } else {
                    pat_push_capture(ms, d - '1', s, e);
                    append_top_text(vm, out);
                }
            } else {
                pat_error(ms, ERR_ESCREPLACE);
            }
        }
        return;
    }
    if (type == VT_TABLE) {
        pat_push_capture(ms, 0, s, e);
        vm_get_table(vm, repl_idx);
    } else {
        vm_push_value(vm, repl_idx);
        const int n = pat_push_captures(ms, s, e);
        vm_call(vm, n, 1);
    }
    const int rt = vm_type(vm, -1);
    if (rt == VT_NIL || (rt == VT_BOOLEAN && !vm_to_boolean(vm, -1))) {
        vm_pop(vm, 1);
        out.append(s, static_cast<size_t>(e - s));
    } else if (rt == VT_STRING || rt == VT_NUMBER) {
        append_top_text(vm, out);
    } else {
        pat_error(ms, ERR_INVREPLACE);
    }
}

}  // namespace

int string_cmd_patternfindstr(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 3);
    size_t l;
    vm_check_string(vm, 1, &l);
    vm_check_string(vm, 2, &l);
    vm_push_value(vm, 1);
    vm_push_value(vm, 2);
    vm_push_number(vm, 0);
    size_t sl;
    const char* s = vm_to_string(vm, 1);
    sl = vm_string_length(vm, 1);
    VMCFunction next = pat_gmatch_next_bytes;
    if (utf8) next = has_high_byte(s, sl) ? pat_gmatch_next_utf8 : pat_gmatch_next_utf8_ascii;
    vm_push_closure(vm, next, 3);
    return 1;
}

int string_cmd_patternfindstrdirect(VMState* vm) { return pat_find_aux(vm, true); }
int string_cmd_patternfindstrshort(VMState* vm) { return pat_find_aux(vm, false); }

int string_cmd_patternreplacestr(VMState* vm) {
    check_arg_count(vm, 3, 5, 0, 0);
    const int utf8 = strlib_utf8_arg(vm, 5);
    size_t sl, pl;
    const char* s = vm_check_string(vm, 1, &sl);
    const char* p = vm_check_string(vm, 2, &pl);
    const int rt = vm_type(vm, 3);
    if (rt != VT_STRING && rt != VT_NUMBER && rt != VT_TABLE && rt != VT_FUNCTION) return ERR_WRONGUSAGE;
    const int64_t max = strlib_has_arg(vm, 4) ? vm_check_integer(vm, 4) : static_cast<int64_t>(sl) + 1;
    PatternState ms;
    pat_init(&ms, vm, s, sl, p, pl, utf8);
    const bool anchor = pl > 0 && *p == '^';
    if (anchor) ++p;
    // A number replacement is turned into its text once; the slot then holds a string.
    const int type = rt == VT_NUMBER ? VT_STRING : rt;
    const char* r = nullptr;
    size_t rl = 0;
    if (type == VT_STRING) {
        r = vm_to_string(vm, 3);
        rl = vm_string_length(vm, 3);
    }
    const StartFilter* f = anchor ? nullptr : &start_filter(&ms, p);
    std::string out;
    out.reserve(sl + sl / 8 + 16);
    const char* src = s;
    int64_t n = 0;
    while (n < max) {
        if (f) {
            // Positions the first item cannot match are copied as they are.
            const char* q = next_start(&ms, *f, src);
            if (!q) break;
            out.append(src, static_cast<size_t>(q - src));
            src = q;
        }
        pat_new_attempt(&ms);
        const char* e = pat_match(&ms, src, p);
        if (e) {
            ++n;
            pat_replace_value(&ms, out, src, e, 3, type, r, rl);
        }
        if (e && e > src) {
            src = e;
        } else if (src < ms.src_end) {
            // Copies the character's bytes as they are, so malformed input survives.
            const size_t k = src_len(&ms, src);
            out.append(src, k);
            src += k;
        } else {
            break;
        }
        if (anchor) break;
    }
    out.append(src, static_cast<size_t>(ms.src_end - src));
    vm_push_lstring(vm, out.data(), out.size());
    vm_push_number(vm, static_cast<double>(n));
    return 2;
}
