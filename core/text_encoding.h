// Text-encoding utilities: character classes, case mapping, case-insensitive
// comparison, UTF-8 decoding/encoding/validation/repair and conversions
// between UTF-8 and ISO-8859-1.
//
// All strings of the system are 8-bit: UTF-8 while text_utf8_mode is on (the
// default), ISO-8859-1 bytes otherwise.  Functions marked "mode-dependent"
// read the flag on every call.  Every function may be called from any thread;
// only the *_dup functions allocate (through sys_alloc, once each).
#pragma once

#include <cstddef>
#include <cstdint>

struct TagItem;

// Encoding codes of the explicit-encoding functions.
enum : int {
  TEXT_ENCODING_ISO8859_1 = 0,
  TEXT_ENCODING_UTF8 = 1,
};

// Tag of text_convert_dup's option list: the source length in bytes.
enum : uint32_t { TEXT_CONVERT_TAG_LENGTH = 1 };

// Global UTF-8 mode: 1 (default) UTF-8, 0 ISO-8859-1.  Cleared at most once
// by the start-up before the script is loaded and before other threads run.
extern int text_utf8_mode;

// ---------------------------------------------------------------------------
// One character: classes and case (Unicode tables, Unicode 8.0.0)
int text_uni_isalpha(uint32_t c);
int text_uni_islower(uint32_t c);
int text_uni_isupper(uint32_t c);
int text_uni_iscntrl(uint32_t c);
int text_uni_isdigit(uint32_t c);
int text_uni_isxdigit(uint32_t c);
int text_uni_ispunct(uint32_t c);
int text_uni_isspace(uint32_t c);
int text_uni_isgraph(uint32_t c);
int text_uni_isalnum(uint32_t c);
uint32_t text_uni_tolower(uint32_t c);
uint32_t text_uni_toupper(uint32_t c);
uint32_t text_uni_casefold(uint32_t c);  // simple case folding (C + S)

// ISO-8859-1 tables (only c & 0xFF counts)
int text_l1_isgraph(uint32_t c);
int text_l1_isalpha(uint32_t c);
int text_l1_isalnum(uint32_t c);
int text_l1_islower(uint32_t c);
int text_l1_isupper(uint32_t c);
uint32_t text_l1_tolower(uint32_t c);
uint32_t text_l1_toupper(uint32_t c);

// Mode-dependent
int text_isgraph(uint32_t c);
int text_isalpha(uint32_t c);
int text_isalnum(uint32_t c);
uint32_t text_char_lower(uint32_t c);
uint32_t text_char_upper(uint32_t c);
// 1 for U+0020, else text_uni_isgraph (both modes)
int text_isprint(uint32_t c);
// buffer of at least 5 bytes; UTF-8 mode: text_utf8_encode, else byte + NUL.
// Returns the number of bytes written before the NUL.
int text_char_to_string(char *buf, uint32_t c);

// ---------------------------------------------------------------------------
// UTF-8 sequences

// Writes the 1-4 byte encoding of c and a NUL into buf (>= 5 bytes) and
// returns 1; c > 0x10FFFF writes "?" and returns 0.  Surrogates are encoded.
int text_utf8_encode(char *buf, uint32_t c);
// Summing decoder: the character at s[*pos]; *pos moves past it.
// Stops at a NUL; never reads past the terminating NUL.
uint32_t text_utf8_next_char(const char *s, size_t *pos);
// Bounded decoder: length of the character at p (0 and *out = 0 when
// p >= end); *out (may be null) receives its value.
int text_utf8_decode_bounded(const char *p, const char *end, uint32_t *out);
const char *text_utf8_skip_char(const char *p, const char *end);
const char *text_utf8_prev_char(const char *begin, const char *p);
size_t text_utf8_count_range(const char *p, const char *end);
// Byte offset of character n (counting rule: lead byte + up to 3
// continuation bytes); stops at the NUL.
size_t text_utf8_offset(const char *s, size_t n);
// Number of characters in the first nbytes bytes (counting rule).
size_t text_utf8_length(const char *s, size_t nbytes);
// 1 when seq[0..len) is one well-formed sequence (len 1-4), else 0.
int text_utf8_valid_seq(const char *seq, size_t len);
// 1 when the n bytes are well-formed UTF-8; *count (may be null) receives
// the character count, or the count of good characters before the fault.
int text_utf8_check(const char *bytes, size_t n, size_t *count);
// Character count of a well-formed string (*err = 0), else 0 with *err = 1.
size_t text_utf8_length_checked(const char *s, int *err);
size_t text_utf8_length_checked_n(const char *bytes, size_t n, int *err);
// Copies src to dst replacing every byte that does not start a complete
// well-formed sequence by '?'.  dst needs strlen(src) + 1 bytes.
void text_utf8_sanitize(const char *src, char *dst);

// ---------------------------------------------------------------------------
// Conversions (n == 0 means the whole NUL-terminated string).
// Return the number of bytes written before the NUL.
size_t text_latin1_to_utf8(const char *src, char *dst, size_t n);  // dst: 2n+1
char *text_latin1_to_utf8_dup(const char *src, size_t n);          // sys_alloc
size_t text_utf8_to_latin1(const char *src, char *dst, size_t n);  // dst: n+1
char *text_utf8_to_latin1_dup(const char *src, size_t n);          // sys_alloc
// from/to: 0 ISO-8859-1, 1 UTF-8; only 0->1 and 1->0.  tags may be null;
// tag TEXT_CONVERT_TAG_LENGTH gives the source length.  Null on failure.
char *text_convert_dup(const char *s, int from, int to, const TagItem *tags);

// ---------------------------------------------------------------------------
// Comparisons (negative, 0, positive; 0 at once for identical pointers)
int text_utf8_casecmp(const char *a, const char *b);
int text_utf8_ncasecmp(const char *a, const char *b, size_t n);
int text_utf8_ncasecmp_len(const char *a, const char *b, size_t n);
int text_l1_casecmp(const char *a, const char *b);
int text_l1_ncasecmp(const char *a, const char *b, size_t n);
int text_casecmp(const char *a, const char *b);               // mode-dependent
int text_ncasecmp(const char *a, const char *b, size_t n);    // mode-dependent
int text_strcmp_mode(const char *a, const char *b, int case_sensitive);

// ---------------------------------------------------------------------------
// In-place case conversion (the string keeps its length in bytes)
void text_lower_inplace(char *s);  // mode-dependent
void text_upper_inplace(char *s);  // mode-dependent
void text_lower_inplace_enc(char *s, int encoding);
// Per character: a mapping whose encoding is longer than the character turns
// it into as many '?' as it had bytes; a shorter one is written at the
// character's start and the bytes left over become '?'.
void text_utf8_lower_inplace(char *s);
void text_utf8_upper_inplace(char *s);
