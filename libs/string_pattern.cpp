// The string library's pattern engine: a recursive backtracking matcher over bytes or
// UTF-8 characters with a nesting budget, and the four pattern commands.
#include "libs/string_pattern.h"

#include <cstring>
#include <string>
#include <vector>

#include "libs/string_lib.h"
#include "runtime/core/error_codes.h"
#include "runtime/core/text_encoding.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"

namespace {

constexpr int kMaxCaptures = 32;
constexpr int kBudget = 200;
constexpr int32_t kCapOpen = -1;
constexpr int32_t kCapPosition = -2;

struct PatternCapture {
    const char* start;
    int32_t length;
};

struct PatternState {
    int32_t budget;
    const char* src_init;
    const char* src_end;
    const char* p_end;
    VMState* vm;
    int32_t level;
    PatternCapture capture[kMaxCaptures];
    int32_t utf8;
};

[[noreturn]] void pat_error(PatternState* ms, int code) { vm_raise_error(ms->vm, code); }

// Byte length of the character at p (never 0 before end).
size_t char_len(const PatternState* ms, const char* p, const char* end) {
    if (!ms->utf8 || p >= end) return 1;
    const int k = text_utf8_decode_bounded(p, end, nullptr);
    return k > 0 ? static_cast<size_t>(k) : 1;
}

uint32_t char_code(const PatternState* ms, const char* p, const char* end) {
    if (!ms->utf8) return static_cast<unsigned char>(*p);
    uint32_t c = 0;
    text_utf8_decode_bounded(p, end, &c);
    return c;
}

bool c_cntrl(uint32_t c) { return c < 32 || c == 127; }
bool c_digit(uint32_t c) { return c >= '0' && c <= '9'; }
bool c_space(uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool c_xdigit(uint32_t c) { return c_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
bool c_punct(uint32_t c) {
    return c > 32 && c < 127 && !c_digit(c) && !((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Class letter cl (already lower-cased) in byte mode; -1 when cl names no class.
int pat_class_match_l1(uint32_t c, uint32_t cl) {
    switch (cl) {
        case 'a': return text_l1_isalpha(c);
        case 'c': return c_cntrl(c);
        case 'd': return c_digit(c);
        case 'g': return text_l1_isgraph(c);
        case 'l': return text_l1_islower(c);
        case 'p': return c_punct(c);
        case 's': return c_space(c);
        case 'u': return text_l1_isupper(c);
        case 'w': return text_l1_isalnum(c);
        case 'x': return c_xdigit(c);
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

// c against "%" followed by cl: a class (upper case negates) or cl itself.
bool class_match(const PatternState* ms, uint32_t c, uint32_t cl) {
    const bool upper = cl >= 'A' && cl <= 'Z';
    const uint32_t lower = upper ? cl + 32 : cl;
    const int r = ms->utf8 ? pat_class_match_uni(c, lower) : pat_class_match_l1(c, lower);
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

bool pat_single_match(const PatternState* ms, const char* s, const char* p, const char* ep) {
    if (s >= ms->src_end) return false;
    const uint32_t c = char_code(ms, s, ms->src_end);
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
    if (char_code(ms, s, ms->src_end) != x) return nullptr;
    int depth = 1;
    s += char_len(ms, s, ms->src_end);
    while (s < ms->src_end) {
        const uint32_t c = char_code(ms, s, ms->src_end);
        s += char_len(ms, s, ms->src_end);
        if (c == y) {
            if (--depth == 0) return s;
        } else if (c == x) {
            ++depth;
        }
    }
    return nullptr;
}

const char* pat_max_expand(PatternState* ms, const char* s, const char* p, const char* ep) {
    if (!ms->utf8) {
        size_t i = 0;
        while (pat_single_match(ms, s + i, p, ep)) ++i;
        for (;;) {
            if (const char* r = pat_match(ms, s + i, ep + 1)) return r;
            if (i == 0) return nullptr;
            --i;
        }
    }
    std::vector<const char*> ends{s};
    const char* q = s;
    while (pat_single_match(ms, q, p, ep)) {
        q += char_len(ms, q, ms->src_end);
        ends.push_back(q);
    }
    for (size_t i = ends.size(); i-- > 0;)
        if (const char* r = pat_match(ms, ends[i], ep + 1)) return r;
    return nullptr;
}

const char* pat_min_expand(PatternState* ms, const char* s, const char* p, const char* ep) {
    for (;;) {
        if (const char* r = pat_match(ms, s, ep + 1)) return r;
        if (!pat_single_match(ms, s, p, ep)) return nullptr;
        s += char_len(ms, s, ms->src_end);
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
                            const char* q = ms->utf8 ? text_utf8_prev_char(ms->src_init, s) : s - 1;
                            prev = char_code(ms, q, ms->src_end);
                        }
                        const uint32_t cur = s < ms->src_end ? char_code(ms, s, ms->src_end) : 0;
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
                    if (const char* r = pat_match(ms, s + char_len(ms, s, ms->src_end), ep + 1)) return r;
                p = ep + 1;
                continue;
            case '*': return pat_max_expand(ms, s, p, ep);
            case '+': return m ? pat_max_expand(ms, s + char_len(ms, s, ms->src_end), p, ep) : nullptr;
            case '-': return pat_min_expand(ms, s, p, ep);
            default:
                if (!m) return nullptr;
                s += char_len(ms, s, ms->src_end);
                p = ep;
                continue;
        }
    }
    return s;
}

const char* pat_match(PatternState* ms, const char* s, const char* p) {
    if (ms->budget == 0) pat_error(ms, ERR_COMPLEXPATTERN);
    --ms->budget;
    const char* r = match_body(ms, s, p);
    ++ms->budget;
    return r;
}

void pat_init(PatternState* ms, VMState* vm, const char* s, size_t sl, const char* p, size_t pl, int utf8) {
    ms->budget = kBudget;
    ms->src_init = s;
    ms->src_end = s + sl;
    ms->p_end = p + pl;
    ms->vm = vm;
    ms->level = 0;
    ms->utf8 = utf8;
}

size_t pos_of(const PatternState* ms, const char* q) {
    return strlib_char_pos(ms->src_init, static_cast<size_t>(q - ms->src_init), ms->utf8);
}

void pat_push_capture(PatternState* ms, int i, const char* s, const char* e) {
    if (i >= ms->level) {
        if (i == 0)
            vm_push_lstring(ms->vm, s, static_cast<size_t>(e - s));
        else
            pat_error(ms, ERR_INVCAPIDX);
        return;
    }
    const int32_t l = ms->capture[i].length;
    if (l == kCapOpen) pat_error(ms, ERR_UNFINISHEDCAPTURE);
    if (l == kCapPosition)
        vm_push_number(ms->vm, static_cast<double>(pos_of(ms, ms->capture[i].start) + 1));
    else
        vm_push_lstring(ms->vm, ms->capture[i].start, static_cast<size_t>(l));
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
    for (;;) {
        ms->level = 0;
        ms->budget = kBudget;
        if (const char* e = pat_match(ms, s1, p)) {
            *start = s1;
            return e;
        }
        if (anchor || s1 >= ms->src_end) return nullptr;
        s1 += char_len(ms, s1, ms->src_end);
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

int pat_gmatch_next(VMState* vm, int utf8) {
    size_t sl, pl;
    const char* s = vm_to_string(vm, vm_upvalue_index(1));
    sl = vm_string_length(vm, vm_upvalue_index(1));
    const char* p = vm_to_string(vm, vm_upvalue_index(2));
    pl = vm_string_length(vm, vm_upvalue_index(2));
    const double stored = vm_to_number(vm, vm_upvalue_index(3));
    if (!s || !p || !(stored >= 0) || stored > static_cast<double>(sl)) return 0;
    PatternState ms;
    pat_init(&ms, vm, s, sl, p, pl, utf8);
    const char* m0 = nullptr;
    const char* e = pat_search(&ms, s + static_cast<size_t>(stored), p, false, &m0);
    if (!e) {
        vm_push_number(vm, static_cast<double>(sl) + 1);
        vm_replace(vm, vm_upvalue_index(3));
        return 0;
    }
    size_t next = static_cast<size_t>(e - s);
    if (e == m0) next += e < ms.src_end ? char_len(&ms, e, ms.src_end) : 1;
    vm_push_number(vm, static_cast<double>(next));
    vm_replace(vm, vm_upvalue_index(3));
    return pat_push_captures(&ms, m0, e);
}

int pat_gmatch_next_bytes(VMState* vm) { return pat_gmatch_next(vm, 0); }
int pat_gmatch_next_utf8(VMState* vm) { return pat_gmatch_next(vm, 1); }

// Appends the text of the value on top of the stack (a string or a number) and pops it.
void append_top_text(VMState* vm, std::string& out) {
    vm_push_value(vm, -1);  // a copy, so the conversion does not touch the original
    const char* t = vm_to_string(vm, -1);
    if (t) out.append(t, vm_string_length(vm, -1));
    vm_pop(vm, 2);
}

void pat_replace_value(PatternState* ms, std::string& out, const char* s, const char* e, int repl_idx) {
    VMState* vm = ms->vm;
    const int type = vm_type(vm, repl_idx);
    if (type == VT_STRING || type == VT_NUMBER) {
        size_t rl;
        const char* r = vm_to_string(vm, repl_idx);
        rl = vm_string_length(vm, repl_idx);
        for (size_t i = 0; i < rl; ++i) {
            if (r[i] != '%') {
                out.push_back(r[i]);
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
                pat_push_capture(ms, d - '1', s, e);
                append_top_text(vm, out);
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
    vm_push_closure(vm, utf8 ? pat_gmatch_next_utf8 : pat_gmatch_next_bytes, 3);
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
    std::string out;
    const char* src = s;
    int64_t n = 0;
    while (n < max) {
        ms.level = 0;
        ms.budget = kBudget;
        const char* e = pat_match(&ms, src, p);
        if (e) {
            ++n;
            pat_replace_value(&ms, out, src, e, 3);
        }
        if (e && e > src) {
            src = e;
        } else if (src < ms.src_end) {
            // Copies the character's bytes as they are, so malformed input survives.
            const size_t k = char_len(&ms, src, ms.src_end);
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
