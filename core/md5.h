// The MD5 message digest (RFC 1321), shared by the checksum commands, the string
// library's digest of a string and the plugin interface.
#pragma once

#include <cstddef>
#include <cstdint>

struct Md5Context {
    uint32_t count[2];   // message length in bits: low word, then high word
    uint32_t state[4];
    uint8_t buffer[64];
};

void md5_init(Md5Context* context);
// Counts of 0 or less do nothing.
void md5_update(Md5Context* context, const void* bytes, long count);
// Writes the 16 digest bytes (state words least significant byte first) and clears the
// context.
void md5_final(Md5Context* context, uint8_t digest[16]);
// The digest of one block of bytes.
void md5_digest(const void* bytes, size_t count, uint8_t digest[16]);
// The digest as 32 lower-case hexadecimal digits and a terminating NUL.
void md5_hex(const uint8_t digest[16], char out[33]);
