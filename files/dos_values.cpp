// The value routines of the "dos" library's file handles: integers and floats of 1 to 8
// bytes in either byte order, and single UTF-8 characters.
#include <cstdint>
#include <cstring>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "files/dos_handles.h"

namespace {

// Puts the most significant byte first into v, whatever byte order the host has, so little-endian
// input is walked from its end. Bytes 34 12 give 0x1234 with little set and 0x3412 without.
uint64_t bytes_to_value(const uint8_t* b, int size, bool little) {
    uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
        int at = little ? size - 1 - i : i;
        v = (v << 8) | b[at];
    }
    return v;
}

// The inverse of bytes_to_value: the lowest byte is peeled off first and lands at the front or the
// back. Bits of v above size bytes are dropped.
void value_to_bytes(uint64_t v, uint8_t* b, int size, bool little) {
    for (int i = 0; i < size; ++i) {
        int at = little ? i : size - 1 - i;
        b[at] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

}  // namespace

// A stream takes precedence over the cursor, and the cursor moves on by size. The caller must have
// size bytes left at *cursor. The destination needs no alignment and stays untouched on an error.
int dos_read_value(VfsStream* stream, void* destination, int raw, int size, int flags, const uint8_t** cursor) {
    uint8_t bytes[8];
    if (size != 1 && size != 2 && size != 4 && size != 8) return ERR_WRONGUSAGE;
    if (stream) {
        if (dos_io_read(stream, bytes, static_cast<size_t>(size)) != static_cast<size_t>(size)) return ERR_READ;
    } else {
        if (!cursor || !*cursor) return ERR_READ;
        std::memcpy(bytes, *cursor, static_cast<size_t>(size));
        *cursor += size;
    }
    // A single byte has no order, so it shares the raw path.
    if (raw || size == 1) {
        std::memcpy(destination, bytes, static_cast<size_t>(size));
        return 0;
    }
    uint64_t v = bytes_to_value(bytes, size, (flags & IO_LITTLEENDIAN) != 0);
    // Narrowing through a variable of the right width yields host order; copying the first bytes
    // of v would pick the wrong half on a big-endian host.
    if (size == 2) {
        uint16_t x = static_cast<uint16_t>(v);
        std::memcpy(destination, &x, 2);
    } else if (size == 4) {
        uint32_t x = static_cast<uint32_t>(v);
        std::memcpy(destination, &x, 4);
    } else {
        std::memcpy(destination, &v, 8);
    }
    return 0;
}

int dos_write_value(VfsStream* stream, const void* source, int raw, int size, int flags, uint8_t** cursor) {
    uint8_t bytes[8];
    if (size != 1 && size != 2 && size != 4 && size != 8) return ERR_WRONGUSAGE;
    if (raw || size == 1) {
        std::memcpy(bytes, source, static_cast<size_t>(size));
    } else {
        uint64_t v = 0;
        if (size == 2) {
            uint16_t x;
            std::memcpy(&x, source, 2);
            v = x;
        } else if (size == 4) {
            uint32_t x;
            std::memcpy(&x, source, 4);
            v = x;
        } else {
            std::memcpy(&v, source, 8);
        }
        value_to_bytes(v, bytes, size, (flags & IO_LITTLEENDIAN) != 0);
    }
    if (stream) return dos_io_write(stream, bytes, static_cast<size_t>(size)) == static_cast<size_t>(size) ? 0 : ERR_WRITE;
    if (!cursor || !*cursor) return ERR_WRITE;
    std::memcpy(*cursor, bytes, static_cast<size_t>(size));
    *cursor += size;
    return 0;
}

// The buffer holds up to four bytes and a terminator. Bytes already taken from the stream stay
// consumed when an error is returned.
int dos_read_utf8_char(VfsStream* stream, char buffer[5]) {
    for (;;) {
        int c = dos_io_getc(stream);
        if (c < 0) return ERR_READ;
        int length = 1;
        // The lead byte gives the length: 0xC3 & 0xE0 is 0xC0, so two bytes. Anything unmatched
        // counts as one byte and is left to the validity check.
        if ((c & 0xE0) == 0xC0) length = 2;
        else if ((c & 0xF0) == 0xE0) length = 3;
        else if ((c & 0xF8) == 0xF0) length = 4;
        buffer[0] = static_cast<char>(c);
        for (int i = 1; i < length; ++i) {
            int d = dos_io_getc(stream);
            if (d < 0) return ERR_READ;
            buffer[i] = static_cast<char>(d);
        }
        buffer[length] = 0;
        // A byte order mark is skipped wherever it occurs, and the loop goes on to the following
        // character.
        if (length == 3 && static_cast<uint8_t>(buffer[0]) == 0xEF && static_cast<uint8_t>(buffer[1]) == 0xBB &&
            static_cast<uint8_t>(buffer[2]) == 0xBF)
            continue;
        if (!text_utf8_valid_seq(buffer, static_cast<size_t>(length))) return ERR_INVALIDUTF8;
        return 0;
    }
}

// ---- reading commands ----
