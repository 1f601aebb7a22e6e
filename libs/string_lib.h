// The "string" library: registration, the case-insensitive search functions other
// components call, and the helpers shared by the library's source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct VMState;

// Registers the library's commands as globals and its command table under "string".
int string_lib_init(VMState* vm);

// The default string encoding: 0 ISO-8859-1, 1 UTF-8. Starts equal to the program's
// UTF-8 mode (taken at the library's initialisation); the text library changes it.
int string_default_encoding();
void string_set_default_encoding(int encoding);

// Case-insensitive searches; each returns a pointer to the first occurrence or null.
// encoding 1 compares UTF-8 characters, any other value ISO-8859-1 bytes.
const char* string_find_nocase(const char* haystack, const char* needle, size_t hay_len, size_t needle_len,
                               int encoding);
const char* string_find_nocase_bytes(const char* haystack, const char* needle, size_t hay_len, size_t needle_len);
const char* string_find_nocase_utf8(const char* haystack, const char* needle, size_t hay_len, size_t needle_len);
// 0 when the first n bytes of a and b are equal after ISO-8859-1 lower-casing, else 1.
int string_ncaseeq_l1(const char* a, const char* b, size_t n);
const char* string_find_bytes(const char* haystack, const char* needle, size_t hay_len, size_t needle_len);

// ---- helpers shared by the library's source files ----

// A string argument with its byte length and its length in the command's unit
// (characters in UTF-8 mode, else bytes).
struct StrArg {
    const char* s;
    size_t bytes;
    size_t length;
};

// The encoding argument at idx (absent or nil: the default encoding); 1 when UTF-8.
int strlib_utf8_arg(VMState* vm, int idx);
// Reads string argument idx; with utf8 set it must be valid UTF-8 (1588).
StrArg strlib_string_arg(VMState* vm, int idx, int utf8);
// Byte offset of character pos inside s[0, bytes) (bytes mode: pos itself), cut to bytes.
size_t strlib_byte_offset(const char* s, size_t bytes, size_t pos, int utf8);
// Position (characters or bytes) of byte offset off.
size_t strlib_char_pos(const char* s, size_t off, int utf8);
// 1 when the optional argument idx is present (not none, not nil).
int strlib_has_arg(VMState* vm, int idx);
// Appends code c: UTF-8 encoded (code 0 a NUL byte, above 0x10FFFF "?") or one byte.
void strlib_append_char(std::string& out, uint32_t c, int utf8);
// The signed 32-bit value of a number (truncated; out-of-range values wrap).
int32_t strlib_to_i32(double v);
// A number truncated toward zero to a 64-bit integer; values from 2^63 up converted as
// unsigned, NaN 0.
int64_t strlib_to_i64(double v);

// Reads a number from the start of s[0, len): an optional "-", then "$" or "0x" and
// hexadecimal digits, "%" and binary digits, or a decimal number with optional fraction
// and exponent. *used receives the characters read (0: no number there).
double strlib_read_number(const char* s, size_t len, size_t* used);

// Command handlers of the other source files of the library.
int string_cmd_chr(VMState* vm);
int string_cmd_asc(VMState* vm);
int string_cmd_strlen(VMState* vm);
int string_cmd_bytelen(VMState* vm);
int string_cmd_strtoarray(VMState* vm);
int string_cmd_arraytostr(VMState* vm);
int string_cmd_byteoffset(VMState* vm);
int string_cmd_charoffset(VMState* vm);
int string_cmd_charwidth(VMState* vm);
int string_cmd_validatestr(VMState* vm);
int string_cmd_convertstr(VMState* vm);
int string_cmd_isalnum(VMState* vm);
int string_cmd_isalpha(VMState* vm);
int string_cmd_iscntrl(VMState* vm);
int string_cmd_isdigit(VMState* vm);
int string_cmd_isgraph(VMState* vm);
int string_cmd_islower(VMState* vm);
int string_cmd_isprint(VMState* vm);
int string_cmd_ispunct(VMState* vm);
int string_cmd_isspace(VMState* vm);
int string_cmd_isupper(VMState* vm);
int string_cmd_isxdigit(VMState* vm);
int string_cmd_byteasc(VMState* vm);
int string_cmd_bytechr(VMState* vm);
int string_cmd_byteval(VMState* vm);
int string_cmd_bytestrstr(VMState* vm);
int string_cmd_touserdata(VMState* vm);
int string_cmd_md5str(VMState* vm);
int string_cmd_crc32str(VMState* vm);

// MD5 (RFC 1321) of len bytes into 16 digest bytes.
void string_md5(const void* data, size_t len, uint8_t digest[16]);
