// Reading and writing file data through the "dos" library's handles: bytes, integers
// and floats in either byte order, characters and strings with encoding conversion,
// lines, the line iterator, whole files and the byte-wise patch.
#include <cmath>
#include <cstring>
#include <string>

#include "files/dos_handles.h"
#include "files/dos_lib.h"
#include "base/error_codes.h"
#include "core/number_conv.h"
#include "core/memory.h"
#include "core/tag_item.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"

namespace {

// A script number as a 64-bit integer: truncated toward zero, clamped, NaN as 0.
int64_t to_int64(double d) { return num_to_i64(d); }

// Reads the object id, a number or another kind of id, and looks up its open file. The commands
// below get their handles through this, directly or by way of the two checks that follow.
int find_arg(VMState* vm, int index, DosFile** out) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return dos_find_file_handle(id, out);
}

// Adds the mode check for reading: only a handle opened purely for writing is refused.
int find_readable(VMState* vm, int index, DosFile** out) {
    if (int rc = find_arg(vm, index, out)) return rc;
    return (*out)->mode == MODE_WRITE ? ERR_WRITEONLY : 0;
}

// The counterpart for writing: only a handle opened purely for reading is refused.
int find_writable(VMState* vm, int index, DosFile** out) {
    if (int rc = find_arg(vm, index, out)) return rc;
    return (*out)->mode == MODE_READ ? ERR_READONLY : 0;
}

// Encoding argument at index, defaulting to the default text encoding.
int opt_encoding(VMState* vm, int index) {
    if (vm_is_none(vm, index) || vm_is_nil(vm, index)) return dos_default_encoding();
    return static_cast<int>(vm_check_integer(vm, index));
}

int64_t opt_flags(VMState* vm, int index) { return vm_opt_integer(vm, index, 0); }

// Converts length bytes from one encoding to another; null when the pair is not
// supported or memory is short. The result comes from sys_alloc.
char* convert(const char* text, size_t length, int from, int to) {
    // The length travels as a tag, with the {0, 0} item ending the list, so the text need not end
    // in a NUL.
    TagItem tags[2] = {{TEXT_CONVERT_TAG_LENGTH, static_cast<int64_t>(length)}, {0, 0}};
    if (length == 0) {
        // The converter reads a zero length as "up to the NUL": hand it an empty text.
        if ((from != 0 && from != 1) || (to != 0 && to != 1) || from == to) return nullptr;
        auto* empty = static_cast<char*>(sys_alloc(1, 1));
        return empty;
    }
    return text_convert_dup(text, from, to, tags);
}

// Pushes a converted text (cut at its first NUL); 0 or ERR_TEXTCONVERT2.
int push_converted(VMState* vm, const char* text, size_t length, int from, int to) {
    char* out = convert(text, length, from, to);
    if (!out) return ERR_TEXTCONVERT2;
    vm_push_string(vm, out);
    sys_free(out);
    return 0;
}

// Reads n UTF-8 characters, or up to the end when n is 0, into a string on the stack.
int read_utf8_chars(VMState* vm, VfsStream* stream, int64_t n) {
    VMBuffer b;
    vm_buffer_init(vm, &b);
    // Room for the four bytes of the longest UTF-8 character and a closing NUL.
    char ch[5];
    // With n 0 the loop has no count and ends at the end of the file. With n above 0, a file that
    // runs out early makes the read fail and its error is returned.
    for (int64_t i = 0; n == 0 || i < n; ++i) {
        if (n == 0 && vfs_eof(stream)) break;
        int rc = dos_read_utf8_char(stream, ch);
        if (rc == ERR_READ && n == 0 && vfs_eof(stream)) break;  // a mark at the very end
        if (rc) {
            // The buffer may hold pieces on the VM stack, so it is finished and its string popped
            // before the error goes out.
            vm_buffer_push_result(&b);
            vm_pop(vm, 1);
            return rc;
        }
        vm_buffer_add_string(&b, ch);
    }
    vm_buffer_push_result(&b);
    return 0;
}

// Reads n bytes, or the rest of the file when n is 0, into a new sys_alloc block.
int read_bytes(VfsStream* stream, int64_t n, char** out, size_t* length) {
    *out = nullptr;
    *length = 0;
    // The rest is size minus position: 100 bytes with the position at 40 gives 60. When nothing is
    // left the function succeeds with *out null, so callers must be ready for a null block.
    if (n == 0) {
        int64_t size = vfs_size(stream);
        int64_t position = vfs_seek(stream, 0, VFS_SEEK_CUR);
        n = position >= 0 && size > position ? size - position : 0;
        if (n == 0) return 0;
    }
    // One byte is added for the NUL, so n may be at most SIZE_MAX - 1 or the allocation size would
    // wrap to 0.
    if (n < 0 || static_cast<uint64_t>(n) > SIZE_MAX - 1) return ERR_MEM;
    auto* buffer = static_cast<char*>(sys_alloc(static_cast<size_t>(n) + 1, 0));
    if (!buffer) return ERR_MEM;
    size_t got = dos_io_read(stream, buffer, static_cast<size_t>(n));
    // A short read is an error and the part already read is dropped, though the file position has
    // moved.
    if (got != static_cast<size_t>(n)) {
        sys_free(buffer);
        return ERR_READ;
    }
    buffer[n] = 0;
    *out = buffer;
    *length = static_cast<size_t>(n);
    return 0;
}

// Reads text for ReadString and ReadBytes and leaves one string on the stack. Returns 1, the
// result count, or an error code. f->encoding is what the file holds, with -1 for no encoding set,
// and wanted is what the script asked for. n 0 means up to the end.
int read_text(VMState* vm, DosFile* f, int64_t n, int wanted) {
    int e = f->encoding;
    if (n < 0) return ERR_WRONGUSAGE;
    // Without a file encoding, the whole rest is passed on byte for byte, whatever wanted is. The
    // explicit length keeps zero bytes inside the string.
    if (n == 0 && e == -1) {
        char* data;
        size_t length;
        if (int rc = read_bytes(f->stream, 0, &data, &length)) return rc;
        vm_push_lstring(vm, data ? data : "", length);
        sys_free(data);
        return 1;
    }
    if (e != -1 && e != wanted) {
        // In a UTF-8 file n counts characters, so the text is read character by character first
        // and converted as a whole afterwards.
        if (e == 1) {
            if (int rc = read_utf8_chars(vm, f->stream, n)) return rc;
            if (wanted == -1) return 1;
            size_t len = vm_string_length(vm, -1);
            // The conversion reads straight from the string on the stack, so that string may be
            // popped only after it; once popped, it could be collected.
            char* out = convert(vm_to_string(vm, -1), len, 1, wanted);
            vm_pop(vm, 1);
            if (!out) return ERR_TEXTCONVERT2;
            vm_push_string(vm, out);
            sys_free(out);
            return 1;
        }
        char* data;
        size_t length;
        // Here n counts bytes of the file, not characters.
        if (int rc = read_bytes(f->stream, n, &data, &length)) return rc;
        int rc = push_converted(vm, data ? data : "", length, e, 1);
        sys_free(data);
        return rc ? rc : 1;
    }
    // Reached when the file is UTF-8 itself, or has no encoding and n is above 0. No conversion is
    // needed, but n still counts characters.
    if (wanted == 1) {
        if (int rc = read_utf8_chars(vm, f->stream, n)) return rc;
        return 1;
    }
    char* data;
    size_t length;
    if (int rc = read_bytes(f->stream, n, &data, &length)) return rc;
    vm_push_lstring(vm, data ? data : "", length);
    sys_free(data);
    return 1;
}

// Writing nothing is a success and does not touch the stream. A write that takes fewer bytes than
// asked is ERR_WRITE.
int write_all(VfsStream* stream, const void* data, size_t length) {
    if (length == 0) return 0;
    return dos_io_write(stream, data, length) == length ? 0 : ERR_WRITE;
}

// Writes the first n units of text, or all of it when n is 0. The units are characters when wanted
// is 1 and bytes otherwise. raw switches conversion off. Returns 0 or an error code.
int write_text(VMState* vm, DosFile* f, const char* text, size_t bytes, int64_t n, int wanted, int raw) {
    if (n < 0) return ERR_WRONGUSAGE;
    size_t count = bytes;
    if (n > 0) {
        if (wanted == 1) {
            // Turns a character count into a byte count. For a text of one two-byte character and
            // "!", 3 bytes in all, n = 1 gives count 2, and n = 3 fails with ERR_STRTOOSHORT
            // because there are only 2 characters.
            size_t chars = text_utf8_length(text, bytes);
            if (static_cast<uint64_t>(n) > chars) return ERR_STRTOOSHORT;
            count = text_utf8_offset(text, static_cast<size_t>(n));
        } else {
            if (static_cast<uint64_t>(n) > bytes) return ERR_STRTOOSHORT;
            count = static_cast<size_t>(n);
        }
    }
    (void)vm;
    if (!raw && f->encoding != -1 && f->encoding != wanted) {
        char* out = convert(text, count, wanted, f->encoding);
        if (!out) return ERR_TEXTCONVERT2;
        // The converter returns no length, so the output is measured up to its first NUL.
        int rc = write_all(f->stream, out, std::strlen(out));
        sys_free(out);
        return rc;
    }
    return write_all(f->stream, text, count);
}

// ---- the FILE* iterator of FileLines ----

struct FileUdata {
    // Null before the file is opened and after it is closed. Whoever closes the stream must clear
    // this, as the collector's handler closes whatever is still here.
    VfsStream* stream;
};

// Returns the next line without its line end, or no result when the file is used up. The stream
// comes from the userdata in the closure's first upvalue, and a call after the end finds it null
// and returns nothing again.
int file_lines_next(VMState* vm) {
    auto* u = static_cast<FileUdata*>(vm_to_pointer(vm, vm_upvalue_index(1)));
    if (!u || !u->stream) return 0;
    char line[1024];
    size_t used = 0;
    int read = 0;
    bool got_lf = false;
    // read counts each byte taken, carriage returns and the line feed included, so used cannot
    // pass the end of line. A line of 1500 plain characters comes back as two strings, of 1024 and
    // 476.
    while (read < 1024) {
        int c = vfs_getc(u->stream);
        if (c < 0) break;
        ++read;
        if (c == '\n') {
            got_lf = true;
            break;
        }
        // Carriage returns are dropped wherever they stand, not just before a line feed.
        if (c == '\r') continue;
        line[used++] = static_cast<char>(c);
    }
    // Nothing read means the end. An empty line has read = 1 from its line feed and is returned as
    // an empty string instead.
    if (read == 0 && !got_lf) {
        // Closing here frees the file as soon as the loop is over instead of waiting for the
        // garbage collector.
        vfs_close(u->stream);
        u->stream = nullptr;
        return 0;
    }
    vm_push_lstring(vm, line, used);
    return 1;
}

}  // namespace

// Runs when a "FILE*" userdata is collected and closes a stream left open, for example when a
// script leaves a FileLines loop early. A userdata whose stream is null is left alone.
int dos_file_udata_gc(VMState* vm) {
    auto* u = static_cast<FileUdata*>(vm_to_pointer(vm, 1));
    if (u && u->stream) {
        vfs_close(u->stream);
        u->stream = nullptr;
    }
    return 0;
}

int dos_cmd_read_chr(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    DosFile* f;
    if (int rc = find_readable(vm, 1, &f)) return rc;
    int wanted = opt_encoding(vm, 2);
    // A whole UTF-8 character is decoded unless the caller asks for encoding 0 or -1 or the file
    // itself has encoding 0. In those cases one byte is one character, giving 0 to 255.
    if (wanted != 0 && wanted != -1 && f->encoding != 0) {
        char ch[5];
        if (int rc = dos_read_utf8_char(f->stream, ch)) return rc;
        size_t pos = 0;
        vm_push_number(vm, text_utf8_next_char(ch, &pos));
        return 1;
    }
    int c = dos_io_getc(f->stream);
    // The end of the file is reported as ERR_READ too, so a script has to test for it before
    // reading.
    if (c < 0) return ERR_READ;
    vm_push_number(vm, c);
    return 1;
}

// ReadByte and ReadShort: an unsigned U, or its signed form S with IO_SIGNED.
template <class U, class S>
int read_small_int(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    DosFile* f;
    if (int rc = find_readable(vm, 1, &f)) return rc;
    int64_t flags = opt_flags(vm, 2);
    U v;
    if (int rc = dos_read_value(f->stream, &v, 0, sizeof v, static_cast<int>(flags), nullptr)) return rc;
    // The same bits read two ways: the byte 0xFF gives 255, or -1 with IO_SIGNED, and the short
    // 0xFFFE gives 65534 or -2.
    vm_push_number(vm, (flags & IO_SIGNED) ? static_cast<double>(static_cast<S>(v)) : v);
    return 1;
}

int dos_cmd_read_byte(VMState* vm) { return read_small_int<uint8_t, int8_t>(vm); }

int dos_cmd_read_short(VMState* vm) { return read_small_int<uint16_t, int16_t>(vm); }

int dos_cmd_read_int(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    DosFile* f;
    if (int rc = find_readable(vm, 1, &f)) return rc;
    int64_t flags = opt_flags(vm, 2);
    // Reads eight bytes as a signed value. IO_UNSIGNED is refused before anything is read, so the
    // position stays put. Script numbers are doubles, so values beyond 2^53 in size may be
    // rounded.
    if (flags & IO_FAKE64) {
        if (flags & IO_UNSIGNED) return ERR_WRONGUSAGE;
        uint64_t v;
        if (int rc = dos_read_value(f->stream, &v, 0, 8, static_cast<int>(flags), nullptr)) return rc;
        vm_push_number(vm, static_cast<double>(static_cast<int64_t>(v)));
        return 1;
    }
    uint32_t v;
    if (int rc = dos_read_value(f->stream, &v, 0, 4, static_cast<int>(flags), nullptr)) return rc;
    // Signed is the default here, unlike ReadByte and ReadShort: 0xFFFFFFFF gives -1, and
    // 4294967295 only with IO_UNSIGNED.
    vm_push_number(vm, (flags & IO_UNSIGNED) ? static_cast<double>(v) : static_cast<double>(static_cast<int32_t>(v)));
    return 1;
}

int dos_cmd_read_float(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    DosFile* f;
    if (int rc = find_readable(vm, 1, &f)) return rc;
    int64_t size = vm_opt_integer(vm, 2, 8);
    int64_t flags = opt_flags(vm, 3);
    // The value is fetched as an integer of the same width, so dos_read_value handles it like any
    // other integer, and memcpy then reinterprets the bits without converting them.
    if (size == 4) {
        uint32_t bits;
        if (int rc = dos_read_value(f->stream, &bits, 0, 4, static_cast<int>(flags), nullptr)) return rc;
        float x;
        std::memcpy(&x, &bits, 4);
        vm_push_number(vm, x);
        return 1;
    }
    if (size == 8) {
        uint64_t bits;
        if (int rc = dos_read_value(f->stream, &bits, 0, 8, static_cast<int>(flags), nullptr)) return rc;
        double x;
        std::memcpy(&x, &bits, 8);
        vm_push_number(vm, x);
        return 1;
    }
    // Only sizes 4 and 8 exist. Any other size fails before the file is read.
    return ERR_WRONGUSAGE;
}

int dos_cmd_read_string(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    DosFile* f;
    if (int rc = find_readable(vm, 1, &f)) return rc;
    int64_t n = vm_opt_integer(vm, 2, 0);
    int wanted = opt_encoding(vm, 3);
    return read_text(vm, f, n, wanted);
}

int dos_cmd_read_bytes(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    DosFile* f;
    if (int rc = find_readable(vm, 1, &f)) return rc;
    int64_t n = vm_opt_integer(vm, 2, 0);
    return read_text(vm, f, n, -1);
}

// Reads up to a line feed, a carriage return, the pair of both, or the end of the file, then
// converts the line from the file's encoding to the default one. At the end of the file it returns
// an empty string, not an error.
int dos_cmd_read_line(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    DosFile* f;
    if (int rc = find_readable(vm, 1, &f)) return rc;
    int keep = dos_flag(vm, 2);
    std::string line;
    bool cr = false, lf = false;
    for (;;) {
        int c = dos_io_getc(f->stream);
        if (c < 0) {
            // A negative value means either the end or a failure, and only vfs_eof tells them
            // apart. At the end, the bytes collected so far form the last line.
            if (!vfs_eof(f->stream)) return ERR_READ;
            break;
        }
        if (c == '\n') {
            lf = true;
            break;
        }
        // The byte after a lone carriage return belongs to the next line, so the position goes
        // back by one. For "a\rb" this call returns "a" and the next one starts at "b".
        if (cr) {
            vfs_seek(f->stream, -1, VFS_SEEK_CUR);
            break;
        }
        if (c == '\r') {
            cr = true;
            continue;
        }
        line += static_cast<char>(c);
    }
    // The line end is put back just as it was found, so a last line without one stays without.
    if (keep) {
        if (cr) line += '\r';
        if (lf) line += '\n';
    }
    int def = dos_default_encoding();
    // Drops a UTF-8 byte order mark from the start of the line. A file without an encoding is
    // treated as UTF-8 here when that is the default.
    if ((f->encoding == 1 || (f->encoding == -1 && def == 1)) && line.size() > 2 &&
        static_cast<uint8_t>(line[0]) == 0xEF && static_cast<uint8_t>(line[1]) == 0xBB &&
        static_cast<uint8_t>(line[2]) == 0xBF)
        line.erase(0, 3);
    if (f->encoding != -1 && f->encoding != def) {
        // An empty line needs no converting, but an encoding other than 0 or 1 is still reported.
        if (line.empty()) {
            if ((f->encoding != 0 && f->encoding != 1)) return ERR_TEXTCONVERT2;
            vm_push_string(vm, "");
            return 1;
        }
        if (int rc = push_converted(vm, line.data(), line.size(), f->encoding, def)) return rc;
        return 1;
    }
    vm_push_lstring(vm, line.data(), line.size());
    return 1;
}

// ---- writing commands ----

int dos_cmd_write_chr(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    DosFile* f;
    if (int rc = find_writable(vm, 1, &f)) return rc;
    int64_t code = vm_check_integer(vm, 2);
    int wanted = opt_encoding(vm, 3);
    if (wanted != 0 && wanted != -1 && f->encoding != 0) {
        // The encoded character is measured with strlen below, so code 0 would come out as no
        // bytes at all.
        if (code == 0) return ERR_WRONGUSAGE;
        char buffer[5];
        // Negative and too large codes are all mapped to 0x110000, one past the last Unicode code
        // point, so that the cast cannot wrap one of them round to a valid character.
        uint32_t c = code < 0 || code > 0x10FFFF ? 0x110000u : static_cast<uint32_t>(code);
        text_utf8_encode(buffer, c);
        return write_all(f->stream, buffer, std::strlen(buffer));
    }
    // Only the low eight bits are written: code 321 gives 65.
    uint8_t b = static_cast<uint8_t>(code & 0xFF);
    return write_all(f->stream, &b, 1);
}

// WriteByte and WriteShort: the low bits of the value as a U.
template <class U>
int write_small_int(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    DosFile* f;
    if (int rc = find_writable(vm, 1, &f)) return rc;
    // The number goes through a 64-bit integer because casting an out-of-range double straight to
    // U is undefined. As a byte, 300 becomes 44 and -1 becomes 255.
    U v = static_cast<U>(to_int64(vm_check_number(vm, 2)));
    int64_t flags = opt_flags(vm, 3);
    return dos_write_value(f->stream, &v, 0, sizeof v, static_cast<int>(flags), nullptr);
}

int dos_cmd_write_byte(VMState* vm) { return write_small_int<uint8_t>(vm); }

int dos_cmd_write_short(VMState* vm) { return write_small_int<uint16_t>(vm); }

int dos_cmd_write_int(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    DosFile* f;
    if (int rc = find_writable(vm, 1, &f)) return rc;
    double value = vm_check_number(vm, 2);
    int64_t flags = opt_flags(vm, 3);
    if (flags & IO_FAKE64) {
        if (flags & IO_UNSIGNED) return ERR_WRONGUSAGE;
        uint64_t v = static_cast<uint64_t>(to_int64(value));
        return dos_write_value(f->stream, &v, 0, 8, static_cast<int>(flags), nullptr);
    }
    // Keeps the low 32 bits, so signed and unsigned values share one path: -1 and 4294967295 both
    // write 0xFFFFFFFF.
    uint32_t v = static_cast<uint32_t>(static_cast<uint64_t>(to_int64(value)) & 0xFFFFFFFFu);
    return dos_write_value(f->stream, &v, 0, 4, static_cast<int>(flags), nullptr);
}

int dos_cmd_write_float(VMState* vm) {
    check_arg_count(vm, 2, 4, 0, 0);
    DosFile* f;
    if (int rc = find_writable(vm, 1, &f)) return rc;
    double value = vm_check_number(vm, 2);
    int64_t size = vm_opt_integer(vm, 3, 8);
    int64_t flags = opt_flags(vm, 4);
    if (size == 4) {
        // Narrowing to float rounds: 0.1 read back with size 4 differs slightly from the double
        // that was written.
        float x = static_cast<float>(value);
        uint32_t bits;
        std::memcpy(&bits, &x, 4);
        return dos_write_value(f->stream, &bits, 0, 4, static_cast<int>(flags), nullptr);
    }
    if (size == 8) {
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        return dos_write_value(f->stream, &bits, 0, 8, static_cast<int>(flags), nullptr);
    }
    return ERR_WRONGUSAGE;
}

int dos_cmd_write_string(VMState* vm) {
    check_arg_count(vm, 2, 4, 0, 0);
    DosFile* f;
    if (int rc = find_writable(vm, 1, &f)) return rc;
    size_t chars = 0, bytes = 0;
    const char* text = get_string_arg_utf8(vm, 2, &chars, text_utf8_mode, &bytes);
    int64_t n = vm_opt_integer(vm, 3, 0);
    int wanted = opt_encoding(vm, 4);
    // n is applied to the script's text before any conversion, so it does not limit the bytes that
    // reach the file.
    return write_text(vm, f, text, bytes, n, wanted, 0);
}

int dos_cmd_write_bytes(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    DosFile* f;
    if (int rc = find_writable(vm, 1, &f)) return rc;
    size_t bytes = 0;
    const char* text = vm_check_string(vm, 2, &bytes);
    int64_t n = vm_opt_integer(vm, 3, 0);
    // Bytes are written as they are, whatever the file's encoding.
    return write_text(vm, f, text, bytes, n, -1, 1);
}

int dos_cmd_write_line(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    DosFile* f;
    if (int rc = find_writable(vm, 1, &f)) return rc;
    size_t bytes = 0;
    const char* text = vm_check_string(vm, 2, &bytes);
    int def = dos_default_encoding();
    int rc;
    // The text is taken to be in the default encoding and is converted to the file's when the two
    // differ. An empty text skips this step.
    if (f->encoding != -1 && f->encoding != def && bytes > 0) {
        char* out = convert(text, bytes, def, f->encoding);
        if (!out) return ERR_TEXTCONVERT2;
        rc = write_all(f->stream, out, std::strlen(out));
        sys_free(out);
    } else if (f->encoding != -1 && f->encoding != def && f->encoding != 0 && f->encoding != 1) {
        // Only an empty text gets here: an encoding other than 0 and 1 is refused even though
        // there is nothing to convert.
        return ERR_TEXTCONVERT2;
    } else {
        rc = write_all(f->stream, text, bytes);
    }
    if (rc) return rc;
    // The line end is written as single bytes after the text and is not converted. The carriage
    // return comes first, and only when the setting asks for it.
    if (dos_carriage_return() != 0) {
        if ((rc = write_all(f->stream, "\r", 1))) return rc;
    }
    return write_all(f->stream, "\n", 1);
}

// ---- whole files ----

int dos_cmd_file_lines(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* name;
    if (int name_rc = dos_name_arg(vm, 1, &name)) return name_rc;
    char adapter[DOS_ADAPTER_SIZE];
    dos_default_adapter(adapter);
    auto* u = static_cast<FileUdata*>(vm_new_userdata(vm, sizeof(FileUdata)));
    // Cleared before the metatable is attached: from then on the collector may hand this userdata
    // to dos_file_udata_gc, which must not see a stray pointer. The file is opened last, so an
    // error raised during this set-up leaves no stream open.
    u->stream = nullptr;
    vm_get_metatable_by_name(vm, "FILE*");
    vm_set_metatable(vm, -2);
    VfsStream* stream = vfs_open(name, VFS_READ | VFS_ADAPTERS, adapter, nullptr);
    if (!stream) {
        set_error_arg_string(name);
        return ERR_READFILE;
    }
    u->stream = stream;
    // The closure takes the userdata as its upvalue, which keeps the stream alive for as long as
    // the script holds the iterator.
    vm_push_closure(vm, file_lines_next, 1);
    return 1;
}

int dos_cmd_file_to_string(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const char* name;
    if (int name_rc = dos_name_arg(vm, 1, &name)) return name_rc;
    DosOptions options{};
    if (int rc = dos_read_options(vm, 2, &options)) return rc;
    VfsStream* stream = vfs_open(name, VFS_READ | VFS_ADAPTERS, options.adapter, options.tags);
    // The tags are needed only for the open, so they are freed here for both outcomes.
    dos_free_options(&options);
    if (!stream) {
        set_error_arg_string(name);
        return ERR_READFILE;
    }
    // A userdata holds the stream while the text is collected, so that an error raised
    // on the way (out of stack space) still closes it.
    auto* u = static_cast<FileUdata*>(vm_new_userdata(vm, sizeof(FileUdata)));
    u->stream = stream;
    vm_get_metatable_by_name(vm, "FILE*");
    vm_set_metatable(vm, -2);
    // The position is remembered because the buffer may put further values on the stack above the
    // userdata.
    int holder = vm_get_top(vm);
    VMBuffer b;
    vm_buffer_init(vm, &b);
    // Static to keep 16 KB off the C stack. Calls share the block, so its contents count only
    // until they are added to the buffer.
    static char block[16384];
    double total = 0;
    for (;;) {
        size_t n = vfs_read(stream, block, sizeof block);
        if (n) vm_buffer_add_lstring(&b, block, n);
        total += static_cast<double>(n);
        // A block that is not full ends the loop: 20000 bytes arrive as 16384 and 3616. A size
        // that is an exact multiple takes one more read, which returns 0.
        if (n < sizeof block) break;
    }
    vm_buffer_push_result(&b);
    vfs_close(stream);
    // Cleared after the close so that the collector does not close the stream a second time.
    // Removing the userdata then leaves the text, and the byte count follows as the second result.
    u->stream = nullptr;
    vm_remove(vm, holder);
    vm_push_number(vm, total);
    return 2;
}

int dos_cmd_string_to_file(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    size_t length = 0;
    const char* text = vm_check_string(vm, 1, &length);
    const char* name;
    if (int name_rc = dos_name_arg(vm, 2, &name)) return name_rc;
    DosOptions options{};
    if (int rc = dos_read_options(vm, 3, &options)) return rc;
    VfsStream* stream = vfs_open(name, VFS_WRITE | VFS_ADAPTERS, options.adapter, options.tags);
    dos_free_options(&options);
    if (!stream) {
        set_error_arg_string(name);
        return ERR_WRITEFILE;
    }
    int rc = 0;
    // An empty string writes nothing, which is not an error. After a failed write the stream is
    // still closed before the code is returned.
    if (length && vfs_write(stream, text, length) != length) rc = ERR_WRITE;
    vfs_close(stream);
    return rc;
}

namespace {

// Keeps g_rtag_callbacks raised while the progress function runs, and lowers it again if that
// function raises an error.
struct CallbackDepth {
    CallbackDepth() { ++g_rtag_callbacks; }
    ~CallbackDepth() { --g_rtag_callbacks; }
};

}  // namespace

// Combines source and patch byte by byte into the destination. Both steps undo themselves, so
// applying the same patch to the result gives the source back. The loop is counted by the full
// file sizes, so both inputs should stand at their start, or a read runs out and gives ERR_READ.
int dos_cmd_apply_patch(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    DosFile *source, *patch, *destination;
    if (int rc = find_arg(vm, 1, &source)) return rc;
    if (int rc = find_arg(vm, 2, &patch)) return rc;
    if (int rc = find_arg(vm, 3, &destination)) return rc;
    bool progress = !vm_is_none(vm, 4) && !vm_is_nil(vm, 4);
    if (progress) vm_check_function(vm, 4);
    int64_t n = vfs_size(source->stream);
    int64_t p = vfs_size(patch->stream);
    // An empty source, or one whose size cannot be told, ends the command without writing.
    if (n <= 0) return 0;
    int64_t patch_used = 0;
    double total = 0;
    int shown = 0;
    for (int64_t i = 0; i < n; ++i) {
        int s = dos_io_getc(source->stream);
        if (s < 0) return ERR_READ;
        uint8_t out;
        // While the patch lasts, its bytes are XORed in: 0x41 with 0x03 gives 0x42. After that the
        // source bytes are inverted, 0x41 to 0xBE. Patch bytes beyond the source's length are not
        // read.
        if (patch_used < p) {
            int q = dos_io_getc(patch->stream);
            if (q < 0) return ERR_READ;
            ++patch_used;
            out = static_cast<uint8_t>(s ^ q);
        } else {
            out = static_cast<uint8_t>(~s);
        }
        if (dos_io_write(destination->stream, &out, 1) != 1) return ERR_WRITE;
        total += 100.0 / static_cast<double>(n);
        int now = static_cast<int>(total);
        // The callback runs only when the whole percentage changes. With 200 bytes each adds 0.5,
        // so it is called at every second byte; with 4 bytes it sees 25, 50, 75 and 100.
        if (now != shown) {
            shown = now;
            if (progress) {
                // The call uses up the function on the stack, so a copy is pushed each time and
                // argument 4 stays in place.
                vm_push_value(vm, 4);
                vm_new_table(vm);
                set_field_int(vm, "progress", now);
                CallbackDepth depth;
                vm_call(vm, 1, 0);
            }
        }
        // The host may handle events after each byte. A true result stops the patch and status
        // becomes the command's return value; what was written so far stays in the destination.
        if (g_dos_hooks.pump_events) {
            int status = 0;
            if (g_dos_hooks.pump_events(vm, &status)) return status;
        }
    }
    return 0;
}
