// The "memblock" library: blocks of raw memory, owned by the library or laid over memory
// that belongs to someone else, with typed reads and writes in either byte order.
// A block of known size never lets a read or write reach past its end.
#include "libs/memblock_lib.h"

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "files/dos_handles.h"
#include "files/vfs_names.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

// Data types shared with the other libraries' constants.
enum : int64_t {
    kInteger = 1,
    kString = 3,
    kShort = 6,
    kByte = 7,
    kFloat = 11,
    kDouble = 12,
};

enum { kBigEndian = 0, kNativeEndian = 1, kLittleEndian = 2 };

// Fixed at compile time; it resolves the native order in Peek and Poke and is the default order of
// MemToTable and TableToMem.
constexpr bool kMachineLittle = std::endian::native == std::endian::little;

// Head of the linked list of live blocks, chained through their headers. memblock_free unlinks a
// block from it and append_block adds one at the end.
ObjectHeader* g_blocks = nullptr;

void memblock_args(VMState* L, int min, int max) { check_arg_count(L, min, max, 0, 0); }

// Size of one value in bytes. 0 means a type without a fixed size, which includes strings, so
// callers must handle strings before they ask.
int type_size(int64_t type) {
    switch (type) {
        case kInteger:
        case kFloat: return 4;
        case kShort: return 2;
        case kByte: return 1;
        case kDouble: return 8;
        default: return 0;
    }
}

// Whether count bytes from offset lie inside the block (always for an unknown size).
bool in_range(const MemBlock* b, int64_t offset, int64_t count) {
    // A size of 0 stands for an unknown size and passes even a negative offset, so callers test
    // offset < 0 themselves.
    if (b->size == 0) return true;
    // The room left is computed by subtraction, because offset + count could overflow. With size
    // 100 and offset 90, a count of 10 fits and 11 does not.
    return offset >= 0 && count >= 0 && offset <= b->size && count <= b->size - offset;
}

// Builds the value from its most significant byte down: bytes 12 34 (hex) give 0x1234 in
// big-endian order and 0x3412 in little-endian. Working by single bytes also makes unaligned
// offsets harmless.
uint64_t load_bytes(const uint8_t* p, int n, bool little) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        int k = little ? n - 1 - i : i;
        v = (v << 8) | p[k];
    }
    return v;
}

// The reverse of load_bytes: i counts from the least significant byte and k is its place in
// memory. Bits above the n bytes are dropped.
void store_bytes(uint8_t* p, int n, uint64_t v, bool little) {
    for (int i = 0; i < n; ++i) {
        int k = little ? i : n - 1 - i;
        p[k] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Any order other than native or little counts as big-endian; unknown values are not refused.
bool order_is_little(int64_t order) {
    if (order == kNativeEndian) return kMachineLittle;
    return order == kLittleEndian;
}

// A 64-bit integer from a double; values of 2^63 and more wrap as unsigned ones.
uint64_t to_bits64(double d) {
    constexpr double two63 = 9223372036854775808.0;
    constexpr double two64 = 18446744073709551616.0;
    if (d != d) return 0;
    // Subtracting 2^63 brings the value into the range of the cast, and the OR restores the top
    // bit; 2^64 and above saturate to all ones.
    if (d >= two63) return d >= two64 ? ~0ull : static_cast<uint64_t>(d - two63) | 0x8000000000000000ull;
    if (d <= -two63) return 0x8000000000000000ull;
    // Negative numbers get their two's complement pattern, so -1 stores as FF bytes in each
    // integer width.
    return static_cast<uint64_t>(static_cast<int64_t>(d));
}

}  // namespace

// Reads one value of type at offset; 1055 for a type without a size, 1146 out of range.
int mem_read_value(const MemBlock* b, int64_t type, int64_t offset, double* out, bool little,
                   bool is_signed) {
    int n = type_size(type);
    if (!n) return ERR_WRONGUSAGE;
    // The offset is tested separately because in_range accepts anything for a block of unknown
    // size.
    if (offset < 0 || !in_range(b, offset, n)) return ERR_MEMRANGE;
    uint64_t v = load_bytes(b->data + offset, n, little);
    switch (type) {
        case kFloat: {
            uint32_t bits = static_cast<uint32_t>(v);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            *out = f;
            break;
        }
        case kDouble: {
            double d;
            std::memcpy(&d, &v, sizeof d);
            *out = d;
            break;
        }
        // For example the bytes FF FE in big-endian order give -2 when signed and 65534 when not.
        case kShort: *out = is_signed ? static_cast<int16_t>(v) : static_cast<double>(v); break;
        case kByte: *out = is_signed ? static_cast<int8_t>(v) : static_cast<double>(v); break;
        // This is the INTEGER case. It ignores is_signed and reads as unsigned, so four FF bytes
        // give 4294967295.
        default: *out = static_cast<double>(static_cast<uint32_t>(v)); break;
    }
    return 0;
}

// Writes one value; integer types store the low bits of bits, FLOAT rounds to single
// precision, DOUBLE stores number as it is.
int mem_write_value(MemBlock* b, int64_t type, int64_t offset, double number, uint64_t bits, bool little) {
    int n = type_size(type);
    if (!n) return ERR_WRONGUSAGE;
    if (offset < 0 || !in_range(b, offset, n)) return ERR_MEMRANGE;
    // The caller passes the same value twice, as a double and as integer bits; the type decides
    // which one is stored.
    uint64_t v = bits;
    if (type == kFloat) {
        float f = static_cast<float>(number);
        uint32_t fb;
        std::memcpy(&fb, &f, sizeof fb);
        v = fb;
    } else if (type == kDouble) {
        std::memcpy(&v, &number, sizeof v);
    }
    store_bytes(b->data + offset, n, v, little);
    return 0;
}

namespace {

// The list links point at headers, so this cast needs header to be at the very start of MemBlock.
MemBlock* lookup_block(const ObjectId& id) { return reinterpret_cast<MemBlock*>(objlist_find(g_blocks, id)); }

}  // namespace

// Finds a block by identifier. *code is written only when the result is null, so callers look at
// the pointer first.
MemBlock* memblock_find(const ObjectId& id, int* code) {
    if (MemBlock* b = lookup_block(id)) return b;
    *code = objlist_not_found(id, ERR_FINDMEMBLK);
    return nullptr;
}

namespace {

void memblock_free(VMState* vm, MemBlock* b) {
    // Walks the links themselves rather than the blocks, so removing the first block updates
    // g_blocks with no special case.
    for (ObjectHeader** p = &g_blocks; *p; p = &(*p)->next) {
        if (*p == &b->header) {
            *p = b->header.next;
            break;
        }
    }
    // Memory laid under a block by a pointer or a writable virtual file belongs to someone else
    // and is left alone; only the block record goes.
    if (!b->not_owned) sys_free(b->data);
    objdata_free_all(vm, &b->header.user_data);
    sys_free(b);
}

// Adds the block at the end of the list. Its own next link must already be null, since the walk
// stops at the first null link and nothing here clears it.
void append_block(MemBlock* b) {
    ObjectHeader** p = &g_blocks;
    while (*p) p = &(*p)->next;
    *p = &b->header;
}

// Reads the block named by the argument at index; 0 or the not-found code.
int find_arg(VMState* L, int index, MemBlock** out) {
    ObjectId id{};
    get_object_id_arg(&id, L, index);
    int code = 0;
    *out = memblock_find(id, &code);
    return *out ? 0 : code;
}

// The identifier of a block about to be created: frees a numbered block of the same
// number first. Returns the identifier with number 0 and a null pointer for automatic.
NewObjectId prepare_new_id(VMState* L) {
    NewObjectId id = get_new_object_id_arg(L, 1);
    if (!id.nil) {
        // The old block is freed before the caller looks at its other arguments, so it is gone
        // even when the new allocation then fails.
        if (MemBlock* old = lookup_block(ObjectId{id.number, nullptr})) memblock_free(L, old);
    }
    return id;
}

int finish_new_block(VMState* L, MemBlock* b, const NewObjectId& id) {
    b->header.type = OBJTYPE_MEMORY;
    // An automatic block is identified by its own address, with number 0; a numbered one has a
    // null pointer. The two kinds therefore cannot match each other.
    b->header.id = id.nil ? ObjectId{0, b} : ObjectId{id.number, nullptr};
    append_block(b);
    if (!id.nil) return 0;
    // Only an automatic identifier is handed back, as the script already knows a number it chose
    // itself.
    vm_push_pointer(L, b);
    return 1;
}

int mb_alloc_mem(VMState* L) {
    memblock_args(L, 2, 2);
    NewObjectId id = prepare_new_id(L);
    int64_t size = vm_check_integer(L, 2);
    // Zero must be refused because a stored size of 0 would mean unknown and switch the range
    // checks off. The upper limit keeps the value within the int32_t field.
    if (size <= 0 || size > INT32_MAX) return ERR_MEM;
    auto* b = static_cast<MemBlock*>(sys_alloc(sizeof(MemBlock), 1));
    if (!b) return ERR_MEM;
    b->data = static_cast<uint8_t*>(sys_alloc(static_cast<size_t>(size), 0));
    // The record is not in the list yet, so it has to be freed by hand here.
    if (!b->data) {
        sys_free(b);
        return ERR_MEM;
    }
    b->size = static_cast<int32_t>(size);
    return finish_new_block(L, b, id);
}

int mb_alloc_mem_from_pointer(VMState* L) {
    memblock_args(L, 3, 3);
    NewObjectId id = prepare_new_id(L);
    void* p = nullptr;
    int t = vm_type(L, 2);
    if (t == VT_POINTER || t == VT_USERDATA) p = vm_to_pointer(L, 2);
    // Any other type, or a null pointer, leaves p null and is reported as a wrong argument 2.
    if (!p) return arg_error_code(ERR_UDEXPECTED, 2);
    int64_t size = vm_check_integer(L, 3);
    // Size 0 is allowed here, unlike in AllocMem: it makes a block of unknown size, for which the
    // upper bound is not checked and the script must know the extent.
    if (size < 0 || size > INT32_MAX) return ERR_WRONGUSAGE;
    auto* b = static_cast<MemBlock*>(sys_alloc(sizeof(MemBlock), 1));
    if (!b) return ERR_MEM;
    b->data = static_cast<uint8_t*>(p);
    b->size = static_cast<int32_t>(size);
    b->not_owned = 1;
    return finish_new_block(L, b, id);
}

// A block over the data of a virtual file the VM holds (a ":::chunkS" name). The data
// of a writable file stays the file's; a string-backed file's bytes are copied.
int mb_alloc_mem_from_virtual_file(VMState* L) {
    memblock_args(L, 2, 2);
    NewObjectId id = prepare_new_id(L);
    const char* name = vm_check_string(L, 2, nullptr);
    VirtualFile* vfile = nullptr;
    if (!vfs_is_vm_chunk_name(name) ||
        !vfs_parse_chunk_name(name, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, &vfile) || !vfile)
        return ERR_WRONGUSAGE;
    // An empty file would make a block of unknown size, open to any offset.
    if (!vfile->data || vfile->size == 0 || vfile->size > INT32_MAX) return ERR_WRONGUSAGE;
    auto* b = static_cast<MemBlock*>(sys_alloc(sizeof(MemBlock), 1));
    if (!b) return ERR_MEM;
    b->size = static_cast<int32_t>(vfile->size);
    if (vfile->writable) {
        // Both share one buffer, so a Poke into the block changes the file's contents, and freeing
        // the block leaves the buffer in place.
        b->data = vfile->data;
        b->not_owned = 1;
    } else {
        // The data of a string-backed file is a script string, which other values share
        // and which must never change: the block gets its own copy.
        b->data = static_cast<uint8_t*>(sys_alloc(static_cast<size_t>(vfile->size), 0));
        if (!b->data) {
            sys_free(b);
            return ERR_MEM;
        }
        std::memcpy(b->data, vfile->data, static_cast<size_t>(vfile->size));
    }
    return finish_new_block(L, b, id);
}

int mb_free_mem(VMState* L) {
    memblock_args(L, 1, 1);
    MemBlock* b;
    if (int e = find_arg(L, 1, &b)) return e;
    memblock_free(L, b);
    return 0;
}

// Arguments are block, offset, value, then optional type (INTEGER by default) and byte order
// (big-endian by default). A string value ignores the order.
int mb_poke(VMState* L) {
    memblock_args(L, 3, 5);
    MemBlock* b;
    if (int e = find_arg(L, 1, &b)) return e;
    int64_t offset = vm_check_integer(L, 2);
    int64_t type = vm_opt_integer(L, 4, kInteger);
    bool little = order_is_little(vm_opt_integer(L, 5, kBigEndian));
    if (offset < 0) return ERR_MEMRANGE;
    if (type == kString) {
        size_t len = 0;
        const char* s = vm_check_string(L, 3, &len);
        // The extra byte is the terminating zero written below: "hello" needs 6 bytes, so in a
        // block of 10 it fits at offset 4 but not at 5.
        if (!in_range(b, offset, static_cast<int64_t>(len) + 1)) return ERR_MEMRANGE;
        std::memcpy(b->data + offset, s, len);
        b->data[offset + static_cast<int64_t>(len)] = 0;
        return 0;
    }
    // Tested before the value is read, so that an unknown type is reported as such and not as a
    // bad third argument.
    if (!type_size(type)) return ERR_WRONGUSAGE;
    double number = vm_check_number(L, 3);
    return mem_write_value(b, type, offset, number, to_bits64(number), little);
}

// Printable ASCII plus tab, newline and carriage return. Peek without a length ends its string at
// the first other byte, which includes zero and all bytes from 127 up.
bool text_byte(uint8_t c) { return (c >= 32 && c <= 126) || c == '\t' || c == '\n' || c == '\r'; }

int mb_peek(VMState* L) {
    memblock_args(L, 2, 4);
    MemBlock* b;
    if (int e = find_arg(L, 1, &b)) return e;
    int64_t offset = vm_check_integer(L, 2);
    int64_t type = vm_opt_integer(L, 3, kInteger);
    if (offset < 0) return ERR_MEMRANGE;
    if (type == kString) {
        // The fourth argument has two meanings: a length for strings and a byte order for the
        // other types.
        int64_t length = vm_opt_integer(L, 4, 0);
        if (length < 0) return ERR_WRONGUSAGE;
        if (length > 0) {
            if (!in_range(b, offset, length)) return ERR_MEMRANGE;
            vm_push_lstring(L, reinterpret_cast<const char*>(b->data + offset), static_cast<size_t>(length));
            return 1;
        }
        if (b->size != 0 && offset >= b->size) return ERR_MEMRANGE;
        // Scans forward while the bytes are text. A known size also ends the scan; with an unknown
        // size only a non-text byte does. If the first byte is not text, the result is an empty
        // string.
        int64_t end = offset;
        while ((b->size == 0 || end < b->size) && text_byte(b->data[end])) ++end;
        vm_push_lstring(L, reinterpret_cast<const char*>(b->data + offset), static_cast<size_t>(end - offset));
        return 1;
    }
    bool little = order_is_little(vm_opt_integer(L, 4, kBigEndian));
    double v = 0;
    // Integer types are read as unsigned, so a byte of FF peeks as 255.
    if (int e = mem_read_value(b, type, offset, &v, little, false)) return e;
    vm_push_number(L, v);
    return 1;
}

int mb_fill_mem(VMState* L) {
    memblock_args(L, 3, 5);
    MemBlock* b;
    if (int e = find_arg(L, 1, &b)) return e;
    uint64_t value = to_bits64(vm_check_number(L, 2));
    int64_t count = vm_check_integer(L, 3);
    int64_t offset = vm_opt_integer(L, 4, 0);
    int64_t type = vm_opt_integer(L, 5, kByte);
    // A count of zero or less succeeds without looking at offset or type.
    if (count <= 0) return 0;
    if (offset < 0) return ERR_MEMRANGE;
    if (!in_range(b, offset, count)) return ERR_MEMRANGE;
    int step;
    switch (type) {
        case kByte: step = 1; break;
        case kShort: step = 2; break;
        case kInteger: step = 4; break;
        default: return ERR_WRONGUSAGE;
    }
    // Count and offset are in bytes, not items. Requiring multiples of the step makes the last
    // store end exactly at offset + count, the end that was range-checked above.
    if (offset % step || count % step) return ERR_WRONGUSAGE;
    // Values are laid down big-endian on every machine: filling 4 bytes with the short 0x1234
    // gives 12 34 12 34.
    for (int64_t i = 0; i < count; i += step) store_bytes(b->data + offset + i, step, value, false);
    return 0;
}

int mb_copy_mem(VMState* L) {
    memblock_args(L, 3, 5);
    int64_t count = vm_check_integer(L, 3);
    int64_t src_off = vm_opt_integer(L, 4, 0);
    int64_t dst_off = vm_opt_integer(L, 5, 0);
    // Returns before the blocks are looked up, so an empty copy succeeds even with identifiers
    // that do not exist.
    if (count <= 0) return 0;
    if (src_off < 0 || dst_off < 0) return ERR_MEMRANGE;
    ObjectId a{}, c{};
    get_object_id_arg(&a, L, 1);
    get_object_id_arg(&c, L, 2);
    // Copying within one block is refused, even when the two ranges would not overlap.
    if (object_id_equal(a, c)) return ERR_WRONGUSAGE;
    MemBlock* src;
    MemBlock* dst;
    if (int e = find_arg(L, 1, &src)) return e;
    if (int e = find_arg(L, 2, &dst)) return e;
    if (!in_range(src, src_off, count) || !in_range(dst, dst_off, count)) return ERR_MEMRANGE;
    // Two different blocks can still lie over the same memory through AllocMemFromPointer, so the
    // ranges may overlap and memmove is needed.
    std::memmove(dst->data + dst_off, src->data + src_off, static_cast<size_t>(count));
    return 0;
}

// ReadMem and WriteMem: count bytes between the file's current position and the block.
int transfer_mem(VMState* L, bool to_file) {
    memblock_args(L, 3, 4);
    int64_t count = vm_check_integer(L, 3);
    int64_t offset = vm_opt_integer(L, 4, 0);
    if (count <= 0) return 0;
    if (offset < 0) return ERR_WRONGUSAGE;
    ObjectId fid{};
    get_object_id_arg(&fid, L, 1);
    DosFile* file = nullptr;
    if (int e = dos_find_file_handle(fid, &file)) return e;
    MemBlock* b;
    if (int e = find_arg(L, 2, &b)) return e;
    // The file's mode is checked before any transfer: writing needs a file not opened for reading
    // only, and reading one not opened for writing only.
    if (to_file && file->mode == MODE_READ) return ERR_READONLY;
    if (!to_file && file->mode == MODE_WRITE) return ERR_WRITEONLY;
    if (!in_range(b, offset, count)) return ERR_MEMRANGE;
    auto n = static_cast<size_t>(count);
    // A short transfer counts as failure: asking ReadMem for 100 bytes when the file has 60 left
    // gives ERR_READ.
    if (to_file) return dos_io_write(file->stream, b->data + offset, n) == n ? 0 : ERR_WRITE;
    return dos_io_read(file->stream, b->data + offset, n) == n ? 0 : ERR_READ;
}

int mb_read_mem(VMState* L) { return transfer_mem(L, false); }
int mb_write_mem(VMState* L) { return transfer_mem(L, true); }

int mb_dump_mem(VMState* L) {
    memblock_args(L, 1, 3);
    MemBlock* b;
    if (int e = find_arg(L, 1, &b)) return e;
    int64_t count = vm_opt_integer(L, 2, 0);
    int64_t offset = vm_opt_integer(L, 3, 0);
    if (offset < 0) return ERR_WRONGUSAGE;
    // No count, or one of zero or less, means everything from offset to the end, which can only be
    // worked out for a known size.
    if (count <= 0) {
        if (b->size == 0) return ERR_WRONGUSAGE;
        count = b->size - offset;
        if (count <= 0) return ERR_MEMRANGE;
    }
    if (!in_range(b, offset, count)) return ERR_MEMRANGE;
    for (int64_t line = 0; line < count; line += 16) {
        // A full line takes 10 characters of address, 48 of hex, 16 of text, a newline and the
        // final zero, 76 in all.
        char text[128];
        // The last line may be short: 20 bytes give one line of 16 and one of 4.
        int n = count - line < 16 ? static_cast<int>(count - line) : 16;
        const uint8_t* p = b->data + offset + line;
        int pos = std::snprintf(text, sizeof text, "%.8x: ", static_cast<unsigned>(offset + line));
        // Cells past the data are filled with three blanks, the width of a hex cell, so the text
        // column of a short last line stays aligned.
        for (int i = 0; i < 16; ++i)
            pos += i < n ? std::snprintf(text + pos, sizeof text - pos, "%.2x ", p[i])
                         : std::snprintf(text + pos, sizeof text - pos, "   ");
        for (int i = 0; i < n; ++i) text[pos++] = (p[i] >= 32 && p[i] <= 126) ? static_cast<char>(p[i]) : '.';
        text[pos++] = '\n';
        text[pos] = 0;
        // The text goes through "%s" because dumped bytes may contain percent signs, which must
        // not act as format directives.
        console_printf("%s", text);
    }
    return 0;
}

// Reads an optional integer option from the table at index (absent: def).
int64_t option_int(VMState* L, int index, const char* key, int64_t def) {
    // A missing or nil options argument gives the defaults, so callers can pass its index without
    // testing for it.
    if (!vm_is_table(L, index)) return def;
    double d = 0;
    int found = 0;
    get_field_double(L, index, key, &d, &found);
    // The bits are turned back into a signed value on return, so an option of -1 arrives as -1 and
    // can be refused by the caller.
    return found ? to_bits64(d) : def;
}

int mb_mem_to_table(VMState* L) {
    memblock_args(L, 2, 3);
    MemBlock* b;
    if (int e = find_arg(L, 1, &b)) return e;
    int64_t type = vm_check_integer(L, 2);
    if (vm_get_top(L) >= 3 && !vm_is_nil(L, 3)) vm_check_table(L, 3);
    int64_t items = static_cast<int64_t>(option_int(L, 3, "items", 0));
    int64_t offset = static_cast<int64_t>(option_int(L, 3, "offset", 0));
    // The default here is the machine's own order, unlike Peek and Poke, which default to
    // big-endian; a nonzero endianswitch picks the opposite of the machine's.
    bool little = option_int(L, 3, "endianswitch", 0) ? !kMachineLittle : kMachineLittle;
    bool is_signed = option_int(L, 3, "signed", 0) != 0;
    int size = type_size(type);
    if (!size) return ERR_WRONGUSAGE;
    if (offset < 0) return ERR_WRONGUSAGE;
    // Without a count, the whole items in the block's size are used: 10 bytes hold 5 shorts, or 2
    // integers with 2 bytes left over. An unknown size gives 0 and is refused on the next line.
    if (items == 0) items = b->size / size;
    if (items <= 0 || items > INT32_MAX) return ERR_WRONGUSAGE;
    // Dividing the room left avoids a multiplication by the item count: a block of 20 bytes with
    // offset 4 has room for (20 - 4) / 4 = 4 integers.
    if (b->size != 0 && (offset > b->size || items > (b->size - offset) / size)) return ERR_MEMRANGE;
    vm_new_table(L);
    int t = vm_get_top(L);
    for (int64_t i = 0; i < items; ++i) {
        double v = 0;
        if (int e = mem_read_value(b, type, offset + i * size, &v, little, is_signed && type != kInteger)) return e;
        vm_push_number(L, v);
        // Table indexes start at 0, the same base TableToMem reads from.
        vm_raw_set_index(L, t, static_cast<int>(i));
    }
    return 1;
}

int mb_table_to_mem(VMState* L) {
    memblock_args(L, 3, 4);
    vm_check_table(L, 1);
    MemBlock* b;
    if (int e = find_arg(L, 2, &b)) return e;
    int64_t type = vm_check_integer(L, 3);
    if (vm_get_top(L) >= 4 && !vm_is_nil(L, 4)) vm_check_table(L, 4);
    int64_t offset = static_cast<int64_t>(option_int(L, 4, "offset", 0));
    bool little = option_int(L, 4, "endianswitch", 0) ? !kMachineLittle : kMachineLittle;
    int size = type_size(type);
    if (!size) return ERR_WRONGUSAGE;
    if (offset < 0) return ERR_WRONGUSAGE;
    // An offset equal to the size passes, so an empty table succeeds there; the first real item
    // would then fail in mem_write_value.
    if (b->size != 0 && offset > b->size) return ERR_MEMRANGE;
    // The table has no stated length: items are taken from index 0 until the first nil, so a gap
    // ends the copy.
    for (int i = 0; i < INT32_MAX; ++i) {
        vm_raw_get_index(L, 1, i);
        if (vm_is_nil(L, -1)) break;
        // An entry that is not a number is stored as 0 and still takes up its place.
        double d = vm_is_number(L, -1) ? vm_to_number(L, -1) : 0;
        vm_pop(L, 1);
        // Each item is checked as it is written, so when one falls outside the block the earlier
        // ones have already been stored. With doubles and offset 8, item 2 goes to 8 + 2 * 8 = 24.
        if (int e = mem_write_value(b, type, offset + static_cast<int64_t>(i) * size, d, to_bits64(d), little))
            return e;
    }
    return 0;
}

int mb_get_mem_pointer(VMState* L) {
    memblock_args(L, 1, 2);
    MemBlock* b;
    if (int e = find_arg(L, 1, &b)) return e;
    int64_t offset = vm_opt_integer(L, 2, 0);
    if (offset < 0 || (b->size != 0 && offset >= b->size)) return ERR_WRONGUSAGE;
    // The address is handed out bare. For memory the block owns it stops being valid once the
    // block is freed, and reads and writes through it bypass the range checks.
    vm_push_pointer(L, b->data + offset);
    return 1;
}

int mb_get_mem_string(VMState* L) {
    memblock_args(L, 1, 3);
    MemBlock* b;
    if (int e = find_arg(L, 1, &b)) return e;
    int64_t offset = vm_opt_integer(L, 2, 0);
    int64_t length = vm_opt_integer(L, 3, 0);
    if (offset < 0 || length < 0) return ERR_WRONGUSAGE;
    // With a known size, a length of 0 means the rest of the block: offset 4 in 10 bytes gives 6.
    // With an unknown size there is no end to reach, so an explicit length is required. Unlike
    // Peek, the bytes are not examined, so zeros are included.
    if (b->size != 0) {
        if (offset >= b->size) return ERR_WRONGUSAGE;
        if (length > b->size - offset) return ERR_WRONGUSAGE;
        if (length == 0) length = b->size - offset;
    } else if (length == 0) {
        return ERR_WRONGUSAGE;
    }
    vm_push_lstring(L, reinterpret_cast<const char*>(b->data + offset), static_cast<size_t>(length));
    return 1;
}

const CommandEntry kMemCommands[] = {
    {"AllocMem", mb_alloc_mem},
    {"FreeMem", mb_free_mem},
    {"Poke", mb_poke},
    {"Peek", mb_peek},
    {"FillMem", mb_fill_mem},
    {"CopyMem", mb_copy_mem},
    {"ReadMem", mb_read_mem},
    {"WriteMem", mb_write_mem},
    {"DumpMem", mb_dump_mem},
    {"MemToTable", mb_mem_to_table},
    {"TableToMem", mb_table_to_mem},
    {"GetMemPointer", mb_get_mem_pointer},
    {"GetMemString", mb_get_mem_string},
    {"AllocMemFromPointer", mb_alloc_mem_from_pointer},
    {"AllocMemFromVirtualFile", mb_alloc_mem_from_virtual_file},
    {nullptr, nullptr},
};

const ConstantEntry kMemConstants[] = {
    {"BIGENDIAN", nullptr, kBigEndian},
    {"LITTLEENDIAN", nullptr, kLittleEndian},
    {"NATIVEENDIAN", nullptr, kNativeEndian},
    {nullptr, nullptr, 0},
};

}  // namespace

// Answers attribute queries for blocks, with the identifier in argument 2. Only ATTR_SIZE is
// handled; OBJATTR_PASS is returned for the others. A block of unknown size reports 0.
int memblock_attribute(VMState* vm, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, vm, 2);
    int code = 0;
    const MemBlock* b = memblock_find(id, &code);
    if (!b) return code;
    if (attribute != ATTR_SIZE) return OBJATTR_PASS;
    vm_push_number(vm, b->size);
    return 1;
}

// Frees from the head until the list is empty. The loop ends because memblock_free unlinks each
// block before releasing it.
void memblocks_free_all(VMState* vm) {
    while (g_blocks) memblock_free(vm, reinterpret_cast<MemBlock*>(g_blocks));
}

int memblock_lib_init(VMState* vm) {
    if (int e = register_library_commands(vm, kMemCommands, "memblock")) return e;
    vm_register_static_constants(vm, kMemConstants);
    if (int e = objreg_register_attr(OBJTYPE_MEMORY, memblock_attribute)) return e;
    // The address of the list head is registered, not its current value, because the head changes
    // as blocks come and go.
    return objreg_register_list_once(&g_blocks);
}
