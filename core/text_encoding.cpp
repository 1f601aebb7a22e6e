// Text-encoding utilities: classes, case mapping, comparisons, UTF-8
// decoding/encoding/validation and the UTF-8 <-> ISO-8859-1 conversions.
#include "core/text_encoding.h"

#include <array>
#include <cstring>

#include "core/memory.h"
#include "core/unicode_tables.h"
#include "core/tag_item.h"

// Plain int read without a lock, so it has to hold its final value before other threads convert or
// compare text. A change in mid-run would also make strings built in one encoding be read as the
// other.
int text_utf8_mode = 1;

namespace {

using u8 = unsigned char;

inline u8 byte_at(const char *p) { return static_cast<u8>(*p); }
inline bool is_cont(u8 b) { return (b & 0xC0) == 0x80; }

inline int sign(int v) { return (v > 0) - (v < 0); }

// Allocation of the *_dup results (freed by the caller with sys_free).
void *text_alloc(size_t size) { return sys_alloc(size, 0); }

// Source length of text_convert_dup: tag TEXT_CONVERT_TAG_LENGTH, else the
// string's own length.
size_t text_tag_length(const TagItem *tags, const char *s) {
  // A null list, or one without the tag, falls through to strlen. The first matching tag wins, and
  // a zero or negative value counts as length 0 instead of wrapping to a huge size_t.
  for (const TagItem *t = tags; t && t->tag != 0; ++t)
    if (t->tag == TEXT_CONVERT_TAG_LENGTH) return t->value > 0 ? static_cast<size_t>(t->value) : 0;
  return std::strlen(s);
}

// Comparison of the UTF-8 mode: collation of the process locale (the C
// locale's byte order unless the program selected another); ignoring case it
// is the folded comparison, so equal-ignoring-case strings compare equal.
int text_locale_compare(const char *a, const char *b, int case_sensitive) {
  if (!case_sensitive) return text_utf8_casecmp(a, b);
  return std::strcoll(a, b);
}

// ---------------------------------------------------------------------------
// Table lookup: binary search for the first row whose last >= c.

template <typename Row>
const Row *find_row(const Row *rows, size_t count, uint32_t c) {
  // Needs rows sorted by code point and not overlapping. The search narrows [lo, hi); without a
  // hit, lo ends at the first row whose last is not below c, or at count when c lies beyond all
  // rows.
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    const Row &r = rows[mid];
    if (r.last < c) {
      lo = mid + 1;
    } else if (r.first <= c) {
      lo = mid;
      break;
    } else {
      hi = mid;
    }
  }
  if (lo >= count) return nullptr;
  const Row &r = rows[lo];
  if (r.first > c || r.last < c) return nullptr;
  // A row may cover only every stride-th code point: with first 0x100 and stride 2, 0x102 matches
  // (2 % 2 = 0) and 0x101 does not. A stride of 0 would divide by zero, so a plain range needs
  // stride 1.
  if ((c - r.first) % r.stride != 0) return nullptr;
  return &r;
}

inline int in_class(const UnicodeClassRow *rows, size_t count, uint32_t c) {
  return find_row(rows, count, c) != nullptr ? 1 : 0;
}

inline uint32_t map_char(const UnicodeMapRow *rows, size_t count, uint32_t c) {
  const UnicodeMapRow *r = find_row(rows, count, c);
  // Adding in signed 64 bits lets a negative delta lower the value. A character without a row is
  // its own mapping.
  return r ? static_cast<uint32_t>(static_cast<int64_t>(c) + r->delta) : c;
}

// ---------------------------------------------------------------------------
// ISO-8859-1 tables (fixed contents, independent of the C locale).

struct Latin1Tables {
  std::array<u8, 256> upper_class{}, lower_class{}, alpha{}, graph{};
  std::array<u8, 256> to_lower{}, to_upper{};
};

constexpr void set_range(std::array<u8, 256> &t, int a, int b) {
  // b is inclusive, and the int counter lets a range end at 0xFF; a u8 counter would wrap to 0 and
  // never stop.
  for (int i = a; i <= b; ++i) t[static_cast<size_t>(i)] = 1;
}

constexpr Latin1Tables make_latin1_tables() {
  Latin1Tables t;
  set_range(t.upper_class, 0x41, 0x5A);
  for (int b : {0xA6, 0xB4, 0xBC, 0xBE}) set_range(t.upper_class, b, b);
  set_range(t.upper_class, 0xC0, 0xD6);
  set_range(t.upper_class, 0xD8, 0xDE);

  set_range(t.lower_class, 0x61, 0x7A);
  for (int b : {0xA8, 0xB5, 0xB8, 0xBD}) set_range(t.lower_class, b, b);
  set_range(t.lower_class, 0xDF, 0xF6);
  set_range(t.lower_class, 0xF8, 0xFF);

  set_range(t.alpha, 0x41, 0x5A);
  set_range(t.alpha, 0x61, 0x7A);
  set_range(t.alpha, 0xC0, 0xF6);
  set_range(t.alpha, 0xF8, 0xFF);

  set_range(t.graph, 0x21, 0x7E);
  set_range(t.graph, 0xA1, 0xFF);

  // Starts from the identity so that bytes without a case partner map to themselves; the loops
  // below overwrite only pairs that lie 0x20 apart.
  for (int i = 0; i < 256; ++i) {
    t.to_lower[static_cast<size_t>(i)] = static_cast<u8>(i);
    t.to_upper[static_cast<size_t>(i)] = static_cast<u8>(i);
  }
  for (int i = 0x41; i <= 0x5A; ++i) t.to_lower[static_cast<size_t>(i)] = static_cast<u8>(i + 0x20);
  // 0xC0-0xDE pair with 0xE0-0xFE, except 0xD7 and 0xF7, the multiplication and division signs. In
  // to_upper, 0xDF and 0xFF stay unchanged because ISO-8859-1 has no capital for them.
  for (int i = 0xC0; i <= 0xDE; ++i)
    if (i != 0xD7) t.to_lower[static_cast<size_t>(i)] = static_cast<u8>(i + 0x20);
  for (int i = 0x61; i <= 0x7A; ++i) t.to_upper[static_cast<size_t>(i)] = static_cast<u8>(i - 0x20);
  for (int i = 0xE0; i <= 0xFE; ++i)
    if (i != 0xF7) t.to_upper[static_cast<size_t>(i)] = static_cast<u8>(i - 0x20);
  return t;
}

constexpr Latin1Tables kL1 = make_latin1_tables();

// Continuation bytes announced by a lead byte.
constexpr std::array<u8, 256> make_lead_table() {
  std::array<u8, 256> t{};
  // Bytes below 0xC0 keep 0, so a stray continuation byte is measured as a one-byte sequence.
  // Users of the table add 1 and leave it to text_utf8_valid_seq to reject that byte, as well as
  // the 5 and 6 byte forms.
  for (int i = 0xC0; i <= 0xDF; ++i) t[static_cast<size_t>(i)] = 1;
  for (int i = 0xE0; i <= 0xEF; ++i) t[static_cast<size_t>(i)] = 2;
  for (int i = 0xF0; i <= 0xF7; ++i) t[static_cast<size_t>(i)] = 3;
  for (int i = 0xF8; i <= 0xFB; ++i) t[static_cast<size_t>(i)] = 4;
  for (int i = 0xFC; i <= 0xFF; ++i) t[static_cast<size_t>(i)] = 5;
  return t;
}
constexpr std::array<u8, 256> kLeadExtra = make_lead_table();

// Offsets of the summing decoder for sequences of 1 to 6 bytes.
constexpr uint32_t kSumOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                     0x03C82080u, 0xFA082080u, 0x82082080u};

// Summing decoder over s[pos..limit): the byte at pos and every continuation
// byte after it (a NUL is never a continuation byte, so it always stops).
// Returns the value ('?' for more than 6 bytes) and the byte count in *len.
uint32_t sum_decode(const char *s, size_t pos, size_t limit, size_t *len) {
  // The count announced by the lead byte is not consulted: even 'a' followed by 0x80 is taken as
  // one two-byte unit. At least one byte is consumed, which keeps the callers' loops moving.
  size_t k = 1;
  uint32_t sum = byte_at(s + pos);
  while (pos + k < limit && is_cont(byte_at(s + pos + k))) {
    sum = sum * 64u + byte_at(s + pos + k);
    ++k;
  }
  *len = k;
  if (k > 6) return '?';
  // The marker bits were summed along with the payload and come off in one subtraction. C3 A9
  // gives 0xC3 * 64 + 0xA9 = 0x3169, minus 0x3080 is 0xE9. Five and six byte sums wrap modulo
  // 2^32, and so do their offsets.
  return sum - kSumOffsets[k - 1];
}

// Length of the UTF-8 encoding of c (0 when c is above 0x10FFFF).
int encode_into(char *buf, uint32_t c) {
  // Picks the shortest form and adds no NUL. U+20AC takes three bytes: 0xE0 | 2, 0x80 | 2 and 0x80
  // | 0x2C, which is E2 82 AC.
  if (c < 0x80) {
    buf[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (c >> 6));
    buf[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (c >> 12));
    buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  if (c <= 0x10FFFF) {
    buf[0] = static_cast<char>(0xF0 | (c >> 18));
    buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
  }
  return 0;
}

// Folded comparison of two byte ranges.
int fold_compare(const char *a, const char *a_end, const char *b, const char *b_end) {
  // Each decode below starts before its range end and so moves at least one byte. If one range
  // runs out while all characters so far matched, the shorter one sorts first; two empty ranges
  // are equal.
  while (a < a_end || b < b_end) {
    if (a >= a_end) return -1;
    if (b >= b_end) return 1;
    uint32_t ca = 0, cb = 0;
    a += text_utf8_decode_bounded(a, a_end, &ca);
    b += text_utf8_decode_bounded(b, b_end, &cb);
    // Folding maps one value to one value, so characters of different byte length can match, but
    // one character never equals a pair.
    ca = text_uni_casefold(ca);
    cb = text_uni_casefold(cb);
    if (ca != cb) return ca > cb ? 1 : -1;
  }
  return 0;
}

void utf8_case_inplace(char *s, const UnicodeMapRow *rows, size_t count) {
  size_t pos = 0;
  while (s[pos] != '\0') {
    size_t k = 0;
    // SIZE_MAX leaves the NUL as the only stop. All k bytes belong to this character and are the
    // room its mapping has.
    uint32_t v = sum_decode(s, pos, SIZE_MAX, &k);
    uint32_t mapped = map_char(rows, count, v);
    char scratch[16];
    int m = encode_into(scratch, mapped);
    if (m == 0 || (mapped == 0 && k > 1)) {
      // Not encodable (or an overlong NUL, which must not cut the string).
      scratch[0] = '?';
      m = 1;
    }
    if (static_cast<size_t>(m) <= k) {
      std::memcpy(s + pos, scratch, static_cast<size_t>(m));
      // A shorter mapping leaves k - m bytes; they become '?' so the string
      // keeps its byte length and stays well-formed.
      for (size_t i = static_cast<size_t>(m); i < k; ++i) s[pos + i] = '?';
    } else {
      // The mapping needs more bytes than the character has, and growing would shift the rest of
      // the string. Stray bytes end here too: a lone 0xE9 decodes to U+00E9, whose encoding takes
      // two bytes, so it turns into one '?'.
      for (size_t i = 0; i < k; ++i) s[pos + i] = '?';
    }
    pos += k;
  }
}

void latin1_case_inplace(char *s, const std::array<u8, 256> &table) {
  // The case tables map no byte but 0 to 0, so the conversion cannot cut the string short.
  for (; *s; ++s) *s = static_cast<char>(table[byte_at(s)]);
}

// Converts exactly n bytes, embedded NULs included. The output can run ahead of the input, so dst
// must not overlap src.
size_t latin1_to_utf8_n(const char *src, char *dst, size_t n) {
  size_t o = 0;
  for (size_t i = 0; i < n; ++i) {
    u8 b = byte_at(src + i);
    if (b < 0x80) {
      dst[o++] = static_cast<char>(b);
    } else if (b < 0xC0) {
      // 0x80-0xBF keep their byte value behind the lead 0xC2: A3 becomes C2 A3.
      dst[o++] = static_cast<char>(0xC2);
      dst[o++] = static_cast<char>(b);
    } else {
      // From 0xC0 up the lead is 0xC3 and the second byte is the value less 0x40: E9 becomes C3
      // A9.
      dst[o++] = static_cast<char>(0xC3);
      dst[o++] = static_cast<char>(b - 0x40);
    }
  }
  dst[o] = '\0';
  return o;
}

size_t utf8_to_latin1_n(const char *src, char *dst, size_t n) {
  size_t o = 0;
  for (size_t i = 0; i < n;) {
    size_t k = 0;
    // The limit n stops the decoder at the end of a source that has no NUL there. Each step
    // consumes at least one byte and writes exactly one, so n + 1 bytes of output suffice. A lone
    // high byte such as 0xE9 comes through unchanged.
    uint32_t v = sum_decode(src, i, n, &k);
    dst[o++] = v < 256 ? static_cast<char>(v) : '?';
    i += k;
  }
  dst[o] = '\0';
  return o;
}

char *latin1_to_utf8_dup_n(const char *src, size_t n) {
  // Sizes the result exactly before allocating: 5 source bytes, 2 of them above 0x7F, need 7 bytes
  // plus the NUL. A failed allocation returns null.
  size_t need = n;
  for (size_t i = 0; i < n; ++i)
    if (byte_at(src + i) >= 0x80) ++need;
  char *out = static_cast<char *>(text_alloc(need + 1));
  if (out) latin1_to_utf8_n(src, out, n);
  return out;
}

char *utf8_to_latin1_dup_n(const char *src, size_t n) {
  char *out = static_cast<char *>(text_alloc(n + 1));
  if (out) utf8_to_latin1_n(src, out, n);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Unicode classes and mappings

#define GX_CLASS_FN(fn, table) \
  int fn(uint32_t c) { return in_class(text_uni_##table##_rows, text_uni_##table##_count, c); }
// The second argument is pasted into the table names, so alpha reads text_uni_alpha_rows and
// text_uni_alpha_count. The generated functions return exactly 1 or 0.
GX_CLASS_FN(text_uni_isalpha, alpha)
GX_CLASS_FN(text_uni_islower, lower)
GX_CLASS_FN(text_uni_isupper, upper)
GX_CLASS_FN(text_uni_iscntrl, cntrl)
GX_CLASS_FN(text_uni_isdigit, digit)
GX_CLASS_FN(text_uni_isxdigit, xdigit)
GX_CLASS_FN(text_uni_ispunct, punct)
GX_CLASS_FN(text_uni_isspace, space)
#undef GX_CLASS_FN

int text_uni_isgraph(uint32_t c) {
  // Spaces are ruled out first, so a space that also appears in one of the two graph tables still
  // gives 0.
  if (text_uni_isspace(c)) return 0;
  if (in_class(text_uni_graph_base_rows, text_uni_graph_base_count, c)) return 1;
  return in_class(text_uni_graph_extend_rows, text_uni_graph_extend_count, c);
}

int text_uni_isalnum(uint32_t c) {
  // The conditional applies to the whole || expression, so the result is 1 if either test holds.
  return text_uni_isalpha(c) || in_class(text_uni_number_rows, text_uni_number_count, c) ? 1 : 0;
}

uint32_t text_uni_tolower(uint32_t c) {
  return map_char(text_uni_lower_map_rows, text_uni_lower_map_count, c);
}
uint32_t text_uni_toupper(uint32_t c) {
  return map_char(text_uni_upper_map_rows, text_uni_upper_map_count, c);
}
uint32_t text_uni_casefold(uint32_t c) {
  return map_char(text_uni_fold_map_rows, text_uni_fold_map_count, c);
}

// ---------------------------------------------------------------------------
// ISO-8859-1

int text_l1_isgraph(uint32_t c) { return kL1.graph[c & 0xFF]; }
int text_l1_isalpha(uint32_t c) { return kL1.alpha[c & 0xFF]; }
int text_l1_isalnum(uint32_t c) {
  uint32_t b = c & 0xFF;
  return (b >= '0' && b <= '9') || kL1.alpha[b] ? 1 : 0;
}
int text_l1_islower(uint32_t c) { return kL1.lower_class[c & 0xFF]; }
int text_l1_isupper(uint32_t c) { return kL1.upper_class[c & 0xFF]; }
uint32_t text_l1_tolower(uint32_t c) { return kL1.to_lower[c & 0xFF]; }
uint32_t text_l1_toupper(uint32_t c) { return kL1.to_upper[c & 0xFF]; }

// ---------------------------------------------------------------------------
// Mode-dependent single characters

int text_isgraph(uint32_t c) { return text_utf8_mode ? text_uni_isgraph(c) : text_l1_isgraph(c); }
int text_isalpha(uint32_t c) { return text_utf8_mode ? text_uni_isalpha(c) : text_l1_isalpha(c); }
int text_isalnum(uint32_t c) { return text_utf8_mode ? text_uni_isalnum(c) : text_l1_isalnum(c); }
uint32_t text_char_lower(uint32_t c) {
  return text_utf8_mode ? text_uni_tolower(c) : text_l1_tolower(c);
}
uint32_t text_char_upper(uint32_t c) {
  return text_utf8_mode ? text_uni_toupper(c) : text_l1_toupper(c);
}
int text_isprint(uint32_t c) { return c == 0x20 ? 1 : text_uni_isgraph(c); }

int text_char_to_string(char *buf, uint32_t c) {
  if (text_utf8_mode) {
    // text_utf8_encode returns a success flag, not a length, hence the strlen. A value above
    // 0x10FFFF gives "?" and length 1; c = 0 gives an empty string and length 0.
    text_utf8_encode(buf, c);
    return static_cast<int>(std::strlen(buf));
  }
  buf[0] = static_cast<char>(c & 0xFF);
  buf[1] = '\0';
  return 1;
}

// ---------------------------------------------------------------------------
// UTF-8 sequences

int text_utf8_encode(char *buf, uint32_t c) {
  int n = encode_into(buf, c);
  if (n == 0) {
    buf[0] = '?';
    buf[1] = '\0';
    return 0;
  }
  buf[n] = '\0';
  return 1;
}

uint32_t text_utf8_next_char(const char *s, size_t *pos) {
  // At the terminating NUL the position stays put, so a caller looping on
  // this function can never walk past the end of the string.
  if (s[*pos] == '\0') return 0;
  size_t k = 0;
  // An overlong NUL (C0 80) also decodes to 0 but moves *pos by 2, so an unchanged *pos is what
  // marks the end of the string.
  uint32_t v = sum_decode(s, *pos, SIZE_MAX, &k);
  *pos += k;
  return v;
}

// Unlike sum_decode, this takes the length from the lead byte. A truncated or malformed sequence
// yields the lead byte's own value with length 1, so a loop advances as long as p < end. Overlong
// forms and surrogates are decoded, not rejected; text_utf8_valid_seq is the strict test.
int text_utf8_decode_bounded(const char *p, const char *end, uint32_t *out) {
  uint32_t dummy = 0;
  if (!out) out = &dummy;
  if (p >= end) {
    *out = 0;
    return 0;
  }
  u8 lead = byte_at(p);
  size_t avail = static_cast<size_t>(end - p);
  *out = lead;
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) {
    if (avail >= 2 && is_cont(byte_at(p + 1))) {
      *out = static_cast<uint32_t>(lead & 0x1F) << 6 | (byte_at(p + 1) & 0x3F);
      return 2;
    }
    return 1;
  }
  if (lead < 0xF0) {
    if (avail >= 3 && is_cont(byte_at(p + 1)) && is_cont(byte_at(p + 2))) {
      *out = static_cast<uint32_t>(lead & 0x0F) << 12 |
             static_cast<uint32_t>(byte_at(p + 1) & 0x3F) << 6 | (byte_at(p + 2) & 0x3F);
      return 3;
    }
    return 1;
  }
  // 0xF0 and above: the high one-bits announce the continuation bytes.
  int ones = 0;
  for (u8 b = lead; b & 0x80; b = static_cast<u8>(b << 1)) ++ones;
  // 0xF0 has four leading one-bits and so 3 continuation bytes. 0xFE and 0xFF would give 6 and 7,
  // and are taken as single bytes.
  int extra = ones - 1;
  if (extra > 5) return 1;
  // The range end bounds the read too, so a sequence cut off by the end of
  // a range that is not NUL-terminated there is never read beyond it.
  if (avail < static_cast<size_t>(extra) + 1) return 1;
  uint32_t v = 0;
  for (int i = 1; i <= extra; ++i) {
    u8 b = byte_at(p + i);
    if (!is_cont(b)) return 1;
    v = v << 6 | (b & 0x3F);
  }
  // The lead holds 6 - extra payload bits, which go above the 6 * extra bits already collected.
  // For F0 9F 98 80 the tail gives 0x1F600 and the lead, masked with 7, adds 0.
  v |= static_cast<uint32_t>(lead & ((1u << (6 - extra)) - 1)) << (6 * extra);
  *out = v;
  return extra + 1;
}

const char *text_utf8_skip_char(const char *p, const char *end) {
  return p + text_utf8_decode_bounded(p, end, nullptr);
}

const char *text_utf8_prev_char(const char *begin, const char *p) {
  // Steps back over continuation bytes to the nearest other byte. It never passes begin, which is
  // also the result when p is already there or only continuation bytes lie between.
  while (p > begin) {
    --p;
    if (!is_cont(byte_at(p))) return p;
  }
  return begin;
}

size_t text_utf8_count_range(const char *p, const char *end) {
  size_t n = 0;
  while (p < end) {
    // Bytes below 0xC0 count as one character each, stray continuation bytes included. The bounded
    // decoder would give them length 1 as well; the test only spares the call.
    if (byte_at(p) >= 0xC0)
      p += text_utf8_decode_bounded(p, end, nullptr);
    else
      ++p;
    ++n;
  }
  return n;
}

size_t text_utf8_offset(const char *s, size_t n) {
  size_t pos = 0;
  for (size_t ch = 0; ch < n && s[pos] != '\0'; ++ch) {
    ++pos;
    // The NUL is no continuation byte, so the lookahead cannot pass it. With C3 A9 E2 82 AC, n = 1
    // gives offset 2 and n = 2 gives 5; a larger n also gives 5, the string's length.
    for (int i = 0; i < 3 && is_cont(byte_at(s + pos)); ++i) ++pos;
  }
  return pos;
}

size_t text_utf8_length(const char *s, size_t nbytes) {
  size_t count = 0;
  for (size_t pos = 0; pos < nbytes;) {
    ++pos;
    // Same grouping as text_utf8_offset, so the two agree on where characters start; here nbytes
    // is the bound and a NUL is counted like other bytes. Change both together.
    for (int i = 0; i < 3 && pos < nbytes && is_cont(byte_at(s + pos)); ++i) ++pos;
    ++count;
  }
  return count;
}

int text_utf8_valid_seq(const char *seq, size_t len) {
  if (len < 1 || len > 4) return 0;
  u8 b0 = byte_at(seq);
  size_t want;
  // 0xC0 and 0xC1 could only start overlong forms and 0xF5 upwards would exceed U+10FFFF, so none
  // of them is accepted as a lead.
  if (b0 < 0x80) want = 1;
  else if (b0 >= 0xC2 && b0 <= 0xDF) want = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) want = 3;
  else if (b0 >= 0xF0 && b0 <= 0xF4) want = 4;
  else return 0;
  if (want != len) return 0;
  if (len == 1) return 1;
  u8 b1 = byte_at(seq + 1);
  u8 lo = 0x80, hi = 0xBF;
  // Only the second byte has narrower limits. After E0 and F0 the raised minimum bars overlong
  // forms, after ED the lowered maximum bars the surrogates U+D800-U+DFFF, and after F4 it caps
  // the value at U+10FFFF.
  if (b0 == 0xE0) lo = 0xA0;
  else if (b0 == 0xED) hi = 0x9F;
  else if (b0 == 0xF0) lo = 0x90;
  else if (b0 == 0xF4) hi = 0x8F;
  if (b1 < lo || b1 > hi) return 0;
  for (size_t i = 2; i < len; ++i)
    if (!is_cont(byte_at(seq + i))) return 0;
  return 1;
}

int text_utf8_check(const char *bytes, size_t n, size_t *count) {
  size_t chars = 0;
  int ok = 1;
  for (size_t i = 0; i < n;) {
    // Plain ASCII eight bytes at a time.
    while (n - i >= 8) {
      uint64_t w;
      std::memcpy(&w, bytes + i, 8);
      // Tests the top bit of all eight bytes at once, so byte order does not matter. The memcpy
      // allows loading from an unaligned address.
      if (w & 0x8080808080808080ull) break;
      i += 8;
      chars += 8;
    }
    // The block loop may have consumed everything; without this check the next line would read
    // bytes[n].
    if (i == n) break;
    if (byte_at(bytes + i) < 0x80) {
      ++chars;
      ++i;
      continue;
    }
    size_t k = kLeadExtra[byte_at(bytes + i)] + 1u;
    // The length test must come first, because text_utf8_valid_seq reads all k bytes. On a fault,
    // chars keeps the number of good characters before it.
    if (k > n - i || !text_utf8_valid_seq(bytes + i, k)) {
      ok = 0;
      break;
    }
    ++chars;
    i += k;
  }
  if (count) *count = chars;
  return ok;
}

size_t text_utf8_length_checked(const char *s, int *err) {
  return text_utf8_length_checked_n(s, std::strlen(s), err);
}

size_t text_utf8_length_checked_n(const char *bytes, size_t n, int *err) {
  size_t count = 0;
  int ok = text_utf8_check(bytes, n, &count);
  if (err) *err = ok ? 0 : 1;
  // Empty input also returns 0, so only *err tells it from malformed input.
  return ok ? count : 0;
}

void text_utf8_sanitize(const char *src, char *dst) {
  size_t len = std::strlen(src);
  size_t o = 0;
  for (size_t i = 0; i < len;) {
    size_t k = kLeadExtra[byte_at(src + i)] + 1u;
    if (k <= len - i && text_utf8_valid_seq(src + i, k)) {
      std::memcpy(dst + o, src + i, k);
      o += k;
      i += k;
    } else {
      dst[o++] = '?';
      ++i;
    }
  }
  dst[o] = '\0';
}

// ---------------------------------------------------------------------------
// Conversions

size_t text_latin1_to_utf8(const char *src, char *dst, size_t n) {
  return latin1_to_utf8_n(src, dst, n ? n : std::strlen(src));
}

char *text_latin1_to_utf8_dup(const char *src, size_t n) {
  return latin1_to_utf8_dup_n(src, n ? n : std::strlen(src));
}

size_t text_utf8_to_latin1(const char *src, char *dst, size_t n) {
  return utf8_to_latin1_n(src, dst, n ? n : std::strlen(src));
}

char *text_utf8_to_latin1_dup(const char *src, size_t n) {
  return utf8_to_latin1_dup_n(src, n ? n : std::strlen(src));
}

char *text_convert_dup(const char *s, int from, int to, const TagItem *tags) {
  if (!s) return nullptr;
  // The length goes straight to the _n helpers, where 0 really means no bytes. A length tag of 0
  // therefore returns an allocated empty string, whereas n = 0 in the functions above selects
  // strlen.
  size_t len = text_tag_length(tags, s);
  if (from == TEXT_ENCODING_UTF8 && to == TEXT_ENCODING_ISO8859_1) return utf8_to_latin1_dup_n(s, len);
  if (from == TEXT_ENCODING_ISO8859_1 && to == TEXT_ENCODING_UTF8) return latin1_to_utf8_dup_n(s, len);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Comparisons

int text_utf8_casecmp(const char *a, const char *b) {
  if (a == b) return 0;
  return fold_compare(a, a + std::strlen(a), b, b + std::strlen(b));
}

int text_utf8_ncasecmp(const char *a, const char *b, size_t n) {
  if (a == b) return 0;
  // n counts bytes, not characters. A character cut by the limit is decoded as separate single
  // bytes, since the range end hides its tail.
  return fold_compare(a, a + strnlen(a, n), b, b + strnlen(b, n));
}

int text_utf8_ncasecmp_len(const char *a, const char *b, size_t n) {
  if (a == b) return 0;
  // A NUL does not end this comparison: both ranges are taken as exactly n bytes, which must be
  // readable in a and in b.
  return fold_compare(a, a + n, b, b + n);
}

int text_l1_casecmp(const char *a, const char *b) {
  if (a == b) return 0;
  for (size_t i = 0;; ++i) {
    int ca = kL1.to_upper[byte_at(a + i)];
    int cb = kL1.to_upper[byte_at(b + i)];
    // Returns the byte difference, not just -1 or 1. Comparing capitals puts '_' after the
    // letters: "_" against "a" gives 0x5F - 0x41 = 30.
    if (ca != cb) return ca - cb;
    // Reached only when both bytes are equal, so a 0 here means both strings end together.
    if (ca == 0) return 0;
  }
}

int text_l1_ncasecmp(const char *a, const char *b, size_t n) {
  if (a == b) return 0;
  for (size_t i = 0; i < n; ++i) {
    int ca = kL1.to_upper[byte_at(a + i)];
    int cb = kL1.to_upper[byte_at(b + i)];
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

int text_casecmp(const char *a, const char *b) {
  return text_utf8_mode ? text_utf8_casecmp(a, b) : text_l1_casecmp(a, b);
}

int text_ncasecmp(const char *a, const char *b, size_t n) {
  return text_utf8_mode ? text_utf8_ncasecmp(a, b, n) : text_l1_ncasecmp(a, b, n);
}

int text_strcmp_mode(const char *a, const char *b, int case_sensitive) {
  if (a == b) return 0;
  // strcoll may return any magnitude, so the result is reduced to -1, 0 or 1. The ISO-8859-1 path
  // that ignores case returns a raw difference, so callers should test only the sign.
  if (text_utf8_mode) return sign(text_locale_compare(a, b, case_sensitive));
  if (!case_sensitive) return text_l1_casecmp(a, b);
  return sign(std::strcmp(a, b));  // strcmp compares as unsigned char
}

// ---------------------------------------------------------------------------
// In-place case conversion

void text_utf8_lower_inplace(char *s) {
  utf8_case_inplace(s, text_uni_lower_map_rows, text_uni_lower_map_count);
}

void text_utf8_upper_inplace(char *s) {
  utf8_case_inplace(s, text_uni_upper_map_rows, text_uni_upper_map_count);
}

void text_lower_inplace(char *s) {
  if (text_utf8_mode)
    text_utf8_lower_inplace(s);
  else
    latin1_case_inplace(s, kL1.to_lower);
}

void text_upper_inplace(char *s) {
  if (text_utf8_mode)
    text_utf8_upper_inplace(s);
  else
    latin1_case_inplace(s, kL1.to_upper);
}

void text_lower_inplace_enc(char *s, int encoding) {
  // Follows the encoding argument and ignores text_utf8_mode. Any other code leaves the string
  // untouched.
  if (encoding == TEXT_ENCODING_ISO8859_1)
    latin1_case_inplace(s, kL1.to_lower);
  else if (encoding == TEXT_ENCODING_UTF8)
    text_utf8_lower_inplace(s);
}
