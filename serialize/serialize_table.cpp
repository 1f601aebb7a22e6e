// The table walker and builder: events for a serializer, and the binary table format
// (big-endian, tagged entries, each table body ended by a 0 byte).
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "files/vfs_stream.h"
#include "serialize/serializer.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_chunk.h"
#include "vm/vm_error.h"

namespace {

// Moves VM tables to and from two forms: key/value events exchanged with a serializer's callbacks,
// and a tagged byte string. The writers recurse into nested tables on the VM stack, and the
// readers mirror them, leaving the table they build on top. The inner functions return at the
// first error without tidying the stack, so the public ser_ functions note the top beforehand and
// restore it afterwards. The via_serializer functions add the life of a serializer handle around
// one such pass.
constexpr const char* kChunkName = "serialized function";

// The walkers push values while they work, which would shift a relative index. With 5 values on
// the stack, -1 becomes 5 and -2 becomes 4.
int abs_index(VMState* L, int idx) { return idx > 0 ? idx : vm_get_top(L) + idx + 1; }

int dump_writer(VMState*, const void* bytes, size_t length, void* data) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), length);
    return 0;
}

struct MemoryChunk {
    const char* data;
    size_t size;
};

// Hands over the whole block on the first call and zeroes size, so the second call reports the end
// with null. An empty block reports the end at once.
const char* chunk_reader(VMState*, void* data, size_t* size) {
    auto* m = static_cast<MemoryChunk*>(data);
    if (m->size == 0) {
        *size = 0;
        return nullptr;
    }
    *size = m->size;
    m->size = 0;
    return m->data;
}

// A result of 0 must mean the function now lies on the stack, because both readers store it with
// vm_set_table straight afterwards.
int load_function(VMState* L, const char* data, size_t size) {
    MemoryChunk m{data, size};
    return vm_load(L, chunk_reader, &m, kChunkName);
}

// A C function has no bytecode to dump, so it is refused before anything is written to out.
int dump_function(VMState* L, int idx, std::string& out) {
    if (vm_is_cfunction(L, idx)) return ERR_NOGXFUNC;
    return vm_dump(L, idx, dump_writer, &out);
}

// The finite test is needed because ceil(infinity) equals infinity. 3.0 passes, 2.5 fails as its
// ceil is 3.
bool table_integral(double d) { return std::isfinite(d) && std::ceil(d) == d; }

// ---- events ----

struct TableInfo {
    int run = 0;          // gap-free run t[0] .. t[run-1]
    // SER_KEYFLAG_ bits gathered over all entries of the table.
    uint32_t flags = 0;
    // Set when the table is not empty and has no keys besides "key" and "value".
    bool pair = false;
};

// Needs an absolute t, and a full scan before the first event, since every key event carries the
// flags of the whole table. For entries at 0, 1 and 5 the run is 2, and key 5 sets
// SER_KEYFLAG_NOTLIST. An empty table gives run 0, no flags and no pair.
TableInfo table_info(VMState* L, int t, int enc) {
    TableInfo info;
    for (;;) {
        vm_raw_get_index(L, t, info.run);
        bool nil = vm_is_nil(L, -1);
        vm_pop(L, 1);
        // Stopping at INT_MAX keeps the increment below from overflowing.
        if (nil || info.run == INT_MAX) break;
        info.run++;
    }
    int pairs = 0;
    bool only_pair_keys = true;
    vm_push_nil(L);
    while (vm_next(L, t)) {
        pairs++;
        int kt = vm_type(L, -2);
        if (kt == VT_NUMBER) {
            info.flags |= SER_KEYFLAG_NUMBERKEY;
            double d = vm_to_number(L, -2);
            // With a run of 3 the keys 0, 1 and 2 pass, while -1, 2.5 and 7 mark the table as not
            // a plain list.
            if (!(table_integral(d) && d >= 0 && d < info.run)) info.flags |= SER_KEYFLAG_NOTLIST;
            only_pair_keys = false;
        } else if (kt == VT_STRING) {
            info.flags |= SER_KEYFLAG_STRINGKEY | SER_KEYFLAG_NOTLIST;
            size_t len = vm_string_length(L, -2);
            const char* k = vm_to_string(L, -2);
            // The length is compared first, so memcmp stays inside the string and "keys" does not
            // match "key".
            if (!((len == 3 && std::memcmp(k, "key", 3) == 0) || (len == 5 && std::memcmp(k, "value", 5) == 0)))
                only_pair_keys = false;
        } else {
            // Such a key is only flagged here; emit_entry refuses it with ERR_WRONGUSAGE when its
            // turn comes.
            info.flags |= SER_KEYFLAG_NOTLIST;
            only_pair_keys = false;
        }
        int vt = vm_type(L, -1);
        if (vt == VT_FUNCTION ||
            (vt == VT_STRING && json_value_is_binary(vm_to_string(L, -1), vm_string_length(L, -1), enc)))
            info.flags |= SER_KEYFLAG_BINARY;
        // Only the value goes; vm_next needs the key to find the following entry.
        vm_pop(L, 1);
    }
    info.pair = pairs > 0 && only_pair_keys;
    return info;
}

// What stays the same through the whole recursion; only the table index and the depth change from
// level to level.
struct EventWalk {
    VMState* L;
    const SerializerInterface* ser;
    void* handle;
    int enc;
};

int walk_events(EventWalk& w, int t, int depth);

// Serializers report success as nonzero, the functions here as 0; this is where the two
// conventions meet.
int send(EventWalk& w, SerializerItem& key, SerializerItem& value) {
    return w.ser->serialize_item(w.handle, &key, &value, nullptr) ? 0 : ERR_SERIALIZE;
}

// The entry whose key is at -2 and value at -1.
int emit_entry(EventWalk& w, uint32_t flags, int depth) {
    VMState* L = w.L;
    // Absolute positions, because walking a nested table pushes more values while the key is still
    // needed for the end event.
    int kidx = vm_get_top(L) - 1, vidx = kidx + 1;
    // The items point at these variables, so they have to live until the last send.
    double knum = 0, vnum = 0;
    SerializerItem key{}, value{};
    switch (vm_type(L, kidx)) {
    case VT_NUMBER:
        knum = vm_to_number(L, kidx);
        key = {SER_ITEM_NUMBER, &knum, 8, flags};
        break;
    case VT_STRING:
        // The item's length is a signed 32-bit field, so a longer string is refused before the
        // cast could cut it.
        if (vm_string_length(L, kidx) > INT32_MAX) return ERR_WRONGUSAGE;
        key = {SER_ITEM_STRING, const_cast<char*>(vm_to_string(L, kidx)),
               static_cast<int32_t>(vm_string_length(L, kidx)), flags};
        break;
    default: return ERR_WRONGUSAGE;
    }
    // Declared outside the switch so the bytes still exist when the send at the end reads them.
    std::string bytecode;
    switch (vm_type(L, vidx)) {
    case VT_NUMBER:
        vnum = vm_to_number(L, vidx);
        value = {SER_ITEM_NUMBER, &vnum, 8, 0};
        break;
    case VT_STRING:
        if (vm_string_length(L, vidx) > INT32_MAX) return ERR_SERIALIZE;
        value = {SER_ITEM_STRING, const_cast<char*>(vm_to_string(L, vidx)),
                 static_cast<int32_t>(vm_string_length(L, vidx)), 0};
        break;
    case VT_TABLE: {
        // Checked before the begin event, so a table nested too deeply is refused without having
        // been announced.
        if (depth + 1 >= SER_MAX_DEPTH) return ERR_STACK;
        TableInfo inner = table_info(L, vidx, w.enc);
        // The table's entries travel between two events with the same key: {a={[0]=5}} gives
        // a/begin (length 1), 0/5, a/end (length 0). The pair flag is set on the begin event
        // alone.
        value = {SER_ITEM_TABLE, nullptr, 1, inner.pair ? SER_VALUEFLAG_PAIRTABLE : 0u};
        if (int rc = send(w, key, value)) return rc;
        if (int rc = walk_events(w, vidx, depth + 1)) return rc;
        value = {SER_ITEM_TABLE, nullptr, 0, 0};
        return send(w, key, value);
    }
    case VT_FUNCTION: {
        if (int rc = dump_function(L, vidx, bytecode)) return rc;
        if (bytecode.size() > INT32_MAX) return ERR_SERIALIZE;
        value = {SER_ITEM_FUNCTION, bytecode.data(), static_cast<int32_t>(bytecode.size()), 0};
        break;
    }
    case VT_POINTER:
    case VT_USERDATA: return ERR_SERIALIZETYPE;
    default: return ERR_WRONGUSAGE;
    }
    return send(w, key, value);
}

// Sends a pair table as "key" then "value", and other tables as the run in index order followed by
// the rest in vm_next's order. The outermost table gets no begin or end event of its own.
int walk_events(EventWalk& w, int t, int depth) {
    VMState* L = w.L;
    // Each open level keeps several values on the stack, so each level reserves its own slots.
    if (depth >= SER_MAX_DEPTH || !vm_check_stack(L, 8)) return ERR_STACK;
    TableInfo info = table_info(L, t, w.enc);
    if (info.pair) {
        for (const char* name : {"key", "value"}) {
            // The name is pushed twice: vm_raw_get replaces the upper copy with the value, and the
            // lower one stays as the key emit_entry expects at -2.
            vm_push_string(L, name);
            vm_push_string(L, name);
            vm_raw_get(L, t);
            // table_info only proves that there are no other keys, so one of the two may still be
            // absent, as in {key=1}.
            if (vm_is_nil(L, -1)) return ERR_WRONGUSAGE;
            if (int rc = emit_entry(w, info.flags, depth)) return rc;
            vm_pop(L, 2);
        }
        return 0;
    }
    for (int i = 0; i < info.run; ++i) {
        vm_push_number(L, i);
        vm_raw_get_index(L, t, i);
        if (int rc = emit_entry(w, info.flags, depth)) return rc;
        vm_pop(L, 2);
    }
    vm_push_nil(L);
    while (vm_next(L, t)) {
        if (vm_type(L, -2) == VT_NUMBER) {
            double d = vm_to_number(L, -2);
            // These entries were sent by the loop above; without the skip they would go out twice.
            if (table_integral(d) && d >= 0 && d < info.run) {
                vm_pop(L, 1);
                continue;
            }
        }
        // Both pushes use -2: the first copies the key, which moves the value to -2 for the
        // second.
        vm_push_value(L, -2);
        vm_push_value(L, -2);
        if (int rc = emit_entry(w, info.flags, depth)) return rc;
        // Drops the two copies and the value, leaving the original key for vm_next.
        vm_pop(L, 3);
    }
    return 0;
}

// ---- binary ----

void put_u32(std::string& out, uint32_t v) {
    // Shifting makes the byte order independent of the machine: 258 is written as 00 00 01 02.
    char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                 static_cast<char>(v)};
    out.append(b, 4);
}

// Writes the bit pattern with the highest byte first, so 1.0 becomes 3F F0 and six zero bytes.
void put_double(std::string& out, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int i = 7; i >= 0; --i) out += static_cast<char>(bits >> (i * 8));
}

int put_bytes(std::string& out, const char* data, size_t len) {
    if (len > UINT32_MAX) return ERR_WRONGUSAGE;
    put_u32(out, static_cast<uint32_t>(len));
    out.append(data, len);
    return 0;
}

// Each entry is a key tag with its data, then a value tag with its data. {[1]="a"} gives 02 and
// the 8 bytes of 1.0, then 03, 00 00 00 01, 61, and the closing 00. After an error, out keeps what
// was appended so far.
int walk_binary(VMState* L, int t, std::string& out, int depth) {
    if (depth >= SER_MAX_DEPTH || !vm_check_stack(L, 8)) return ERR_STACK;
    vm_push_nil(L);
    while (vm_next(L, t)) {
        switch (vm_type(L, -2)) {
        case VT_NUMBER:
            out += '\2';
            put_double(out, vm_to_number(L, -2));
            break;
        case VT_STRING:
            out += '\3';
            if (int rc = put_bytes(out, vm_to_string(L, -2), vm_string_length(L, -2))) return rc;
            break;
        default: return ERR_WRONGUSAGE;
        }
        switch (vm_type(L, -1)) {
        case VT_NUMBER:
            out += '\2';
            put_double(out, vm_to_number(L, -1));
            break;
        case VT_STRING:
            out += '\3';
            if (int rc = put_bytes(out, vm_to_string(L, -1), vm_string_length(L, -1))) return rc;
            break;
        case VT_TABLE:
            out += '\4';
            if (int rc = walk_binary(L, vm_get_top(L), out, depth + 1)) return rc;
            break;
        case VT_FUNCTION: {
            // Dumped into a string of its own first, because the length has to precede the bytes.
            std::string bytecode;
            if (int rc = dump_function(L, vm_get_top(L), bytecode)) return rc;
            out += '\5';
            if (int rc = put_bytes(out, bytecode.data(), bytecode.size())) return rc;
            break;
        }
        case VT_POINTER:
        case VT_USERDATA:
            // A pointer or userdata is stored as the number 0 and reads back as that, whereas the
            // event walker fails with ERR_SERIALIZETYPE.
            out += '\2';
            put_double(out, 0);
            break;
        default: return ERR_WRONGUSAGE;
        }
        vm_pop(L, 1);
    }
    // No key has tag 0, so the reader can tell the end from another entry. An empty table is this
    // one byte.
    out += '\0';
    return 0;
}

// Input of the binary reader: a block of memory, or a stream read piece by piece (the
// bytes of one take live in a scratch buffer until the next take).
struct Cursor {
    // The unread rest of a memory block; not used when stream is set.
    const uint8_t* p = nullptr;
    size_t left = 0;
    VfsStream* stream = nullptr;
    std::string scratch;
    // Counts successful takes only; one that fails leaves it unchanged.
    size_t consumed = 0;
    // Gives all n bytes or fails. In stream mode the next take overwrites them, so callers must
    // use or copy the bytes first.
    bool take(size_t n, const uint8_t** out) {
        if (stream) {
            // A length read from the data is trusted only as far as the stream holds
            // bytes: the buffer grows with what was actually read.
            scratch.clear();
            // A take of 100000 reads 65536 and then 34464 bytes. For n of 0 the loop is skipped
            // and the take succeeds, as an empty string needs.
            while (scratch.size() < n) {
                size_t piece = std::min<size_t>(n - scratch.size(), 65536);
                size_t at = scratch.size();
                scratch.resize(at + piece);
                size_t got = vfs_read(stream, scratch.data() + at, piece);
                scratch.resize(at + got);
                if (got < piece) return false;
            }
            consumed += n;
            *out = reinterpret_cast<const uint8_t*>(scratch.data());
            return true;
        }
        if (n > left) return false;
        *out = p;
        p += n;
        left -= n;
        consumed += n;
        return true;
    }
};

// The bytes are widened to unsigned before shifting, so a first byte of 128 or more does not run
// into a sign bit.
bool get_u32(Cursor& c, uint32_t* v) {
    const uint8_t* b;
    if (!c.take(4, &b)) return false;
    *v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return true;
}

bool get_double(Cursor& c, double* d) {
    const uint8_t* b;
    if (!c.take(8, &b)) return false;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | b[i];
    std::memcpy(d, &bits, 8);
    return true;
}

// Leaves the table on top of the stack. Only the outermost call can fill an existing table; nested
// ones create their own.
int read_binary(VMState* L, Cursor& c, int depth, bool fill) {
    if (!vm_check_stack(L, 8)) return ERR_STACK;
    if (!fill) vm_new_table(L);
    int t = vm_get_top(L);
    for (;;) {
        // The pointer leads into the cursor's data, so a tag has to be tested before the next
        // take.
        const uint8_t* tag;
        if (!c.take(1, &tag)) return ERR_READ;
        if (*tag == 0) return 0;
        double d;
        uint32_t len;
        const uint8_t* bytes;
        if (*tag == 2) {
            if (!get_double(c, &d)) return ERR_READ;
            vm_push_number(L, d);
        } else if (*tag == 3) {
            if (!get_u32(c, &len)) return ERR_READ;
            // Applies to keys alone: 256 bytes are accepted, 257 are not, and string values have
            // no such limit.
            if (len > SER_MAX_BINARY_KEY) return ERR_WRONGUSAGE;
            if (!c.take(len, &bytes)) return ERR_READ;
            vm_push_lstring(L, reinterpret_cast<const char*>(bytes), len);
        } else {
            return ERR_FILEFORMAT;
        }
        if (!c.take(1, &tag)) return ERR_READ;
        switch (*tag) {
        case 2:
            if (!get_double(c, &d)) return ERR_READ;
            vm_push_number(L, d);
            break;
        case 3:
            if (!get_u32(c, &len)) return ERR_READ;
            if (!c.take(len, &bytes)) return ERR_READ;
            vm_push_lstring(L, reinterpret_cast<const char*>(bytes), len);
            break;
        case 4:
            // The outermost table is depth 0, so 256 levels can be read.
            if (depth + 1 >= SER_MAX_DEPTH) return ERR_FILEFORMAT;
            if (int rc = read_binary(L, c, depth + 1, false)) return rc;
            break;
        case 5:
            if (!get_u32(c, &len)) return ERR_READ;
            if (!c.take(len, &bytes)) return ERR_READ;
            if (int rc = load_function(L, reinterpret_cast<const char*>(bytes), len)) return rc;
            break;
        default: return ERR_FILEFORMAT;
        }
        // Takes the key and value off the stack, leaving the table on top for the next entry. A
        // repeated key keeps its later value.
        vm_set_table(L, t);
    }
}

// Counterpart of walk_events: a begin event makes it call itself, and that call reads up to the
// matching end event.
int read_events(VMState* L, const SerializerInterface* ser, void* handle, int depth, bool fill) {
    if (depth >= SER_MAX_DEPTH || !vm_check_stack(L, 8)) return ERR_DESERIALIZE;
    if (!fill) vm_new_table(L);
    int t = vm_get_top(L);
    for (;;) {
        SerializerItem key{}, value{};
        int32_t done = 0;
        if (!ser->deserialize_item(handle, &key, &value, &done, nullptr)) return ERR_DESERIALIZE;
        if (done) return 0;
        // Tested before the key is looked at, so the key of an end event does not matter.
        if (value.type == SER_ITEM_TABLE && value.length == 0) return 0;
        if (key.type == SER_ITEM_STRING && key.data && key.length >= 0)
            vm_push_lstring(L, static_cast<const char*>(key.data), static_cast<size_t>(key.length));
        else if (key.type == SER_ITEM_NUMBER && key.data)
            vm_push_number(L, *static_cast<const double*>(key.data));
        else
            return ERR_DESERIALIZE;
        switch (value.type) {
        case SER_ITEM_NUMBER:
            if (!value.data) return ERR_DESERIALIZE;
            vm_push_number(L, *static_cast<const double*>(value.data));
            break;
        case SER_ITEM_STRING:
            // Null data is accepted for an empty string, which is then pushed from "".
            if (value.length < 0 || (!value.data && value.length > 0)) return ERR_DESERIALIZE;
            vm_push_lstring(L, value.length ? static_cast<const char*>(value.data) : "",
                            static_cast<size_t>(value.length));
            break;
        case SER_ITEM_TABLE:
            if (int rc = read_events(L, ser, handle, depth + 1, false)) return rc;
            break;
        case SER_ITEM_FUNCTION:
            if (value.length < 0 || !value.data) return ERR_DESERIALIZE;
            // The loader's own error code is replaced here, while the binary reader passes it on.
            if (load_function(L, static_cast<const char*>(value.data), static_cast<size_t>(value.length)))
                return ERR_DESERIALIZE;
            break;
        default: return ERR_DESERIALIZE;
        }
        vm_set_table(L, t);
    }
}

int global_encoding() { return text_utf8_mode ? TEXT_ENCODING_UTF8 : TEXT_ENCODING_ISO8859_1; }

int32_t memory_write(const void* data, int32_t length, void* user) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), static_cast<size_t>(length));
    // SerWriteCallback counts anything other than length as a failure.
    return length;
}

struct MemoryInput {
    const char* p;
    size_t left;
};

// With 10 bytes left and a size of 8, the calls return 8, 2 and then 0, the end of input. A
// negative size counts as 0.
int32_t memory_read(void* buffer, int32_t size, void* user) {
    auto* m = static_cast<MemoryInput*>(user);
    size_t n = std::min(m->left, static_cast<size_t>(size < 0 ? 0 : size));
    std::memcpy(buffer, m->p, n);
    m->p += n;
    m->left -= n;
    return static_cast<int32_t>(n);
}

// Fills at most five of the six places. The mode tag comes first when given and moves the others
// up by one, which ser_write_via_serializer relies on.
void build_tags(const SerOptions& opt, TagItem tags[6]) {
    int n = 0;
    if (opt.mode_given) tags[n++] = {SER_TAG_MODE, opt.mode};
    tags[n++] = {SER_TAG_FLAGS, opt.flags};
    tags[n++] = {SER_TAG_SRCENCODING, opt.src_encoding < 0 ? global_encoding() : opt.src_encoding};
    tags[n++] = {SER_TAG_DSTENCODING, opt.dst_encoding < 0 ? global_encoding() : opt.dst_encoding};
    tags[n] = {0, 0};
}

}  // namespace

int ser_write_table_events(VMState* L, int idx, const SerializerInterface* ser, void* handle, int src_encoding) {
    EventWalk w{L, ser, handle, src_encoding};
    int top = vm_get_top(L);
    int rc = walk_events(w, abs_index(L, idx), 0);
    vm_set_top(L, top);
    return rc;
}

int ser_write_table_binary(VMState* L, int idx, std::string& out) {
    int top = vm_get_top(L);
    int rc = walk_binary(L, abs_index(L, idx), out, 0);
    vm_set_top(L, top);
    return rc;
}

int ser_read_table_events(VMState* L, const SerializerInterface* ser, void* handle, int fill) {
    int top = vm_get_top(L);
    int rc = read_events(L, ser, handle, 0, fill != 0);
    // Success without fill keeps exactly one value more than before. After an error the stack is
    // as it was, but a table being filled keeps the entries already stored.
    vm_set_top(L, rc ? top : (fill ? top : top + 1));
    return rc;
}

int ser_read_table_binary(VMState* L, const uint8_t* data, size_t size, size_t* used, int fill) {
    int top = vm_get_top(L);
    Cursor c;
    c.p = data;
    c.left = size;
    int rc = read_binary(L, c, 0, fill != 0);
    vm_set_top(L, rc ? top : (fill ? top : top + 1));
    // Set after an error too, when it tells how far the reading got.
    if (used) *used = c.consumed;
    return rc;
}

int ser_read_table_binary_stream(VMState* L, VfsStream* stream, int fill) {
    int top = vm_get_top(L);
    Cursor c;
    c.stream = stream;
    int rc = read_binary(L, c, 0, fill != 0);
    vm_set_top(L, rc ? top : (fill ? top : top + 1));
    return rc;
}

int ser_write_via_serializer(VMState* L, int idx, const SerializerInterface* ser, const SerOptions& opt,
                             std::string& out) {
    TagItem tags[6];
    build_tags(opt, tags);
    idx = abs_index(L, idx);
    void* h = ser->init_serializer(nullptr, memory_write, &out, tags);
    if (!h) return ERR_SERIALIZE;
    int rc;
    try {
        // Takes the resolved source encoding back out of the tags, at place 2 with a mode and 1
        // without, so walker and serializer judge binary strings by the same encoding.
        rc = ser_write_table_events(L, idx, ser, h, static_cast<int>(tags[opt.mode_given ? 2 : 1].value));
    } catch (...) {
        // An exception such as std::bad_alloc must not leave the handle open; it is passed on once
        // the handle is freed.
        ser->free_serializer(h);
        throw;
    }
    // A failed free fails the whole write, and its code replaces an earlier one.
    if (!ser->free_serializer(h)) rc = ERR_SERIALIZE;
    return rc;
}

int ser_read_via_serializer_cb(VMState* L, const SerializerInterface* ser, const SerOptions& opt,
                               SerReadCallback read, void* user, int fill) {
    TagItem tags[6];
    build_tags(opt, tags);
    void* h = ser->init_serializer(read, nullptr, user, tags);
    if (!h) return ERR_DESERIALIZE;
    int rc;
    try {
        rc = ser_read_table_events(L, ser, h, fill);
    } catch (...) {
        ser->free_serializer(h);
        throw;
    }
    // Unlike in the write, an earlier error keeps its code here.
    if (!ser->free_serializer(h) && rc == 0) rc = ERR_DESERIALIZE;
    return rc;
}

int ser_read_via_serializer(VMState* L, const SerializerInterface* ser, const SerOptions& opt, const char* data,
                            size_t size, int fill) {
    // Lives on this frame, which is enough because the handle that uses it is freed before the
    // call below returns.
    MemoryInput in{data, size};
    return ser_read_via_serializer_cb(L, ser, opt, memory_read, &in, fill);
}
