// The "serialize" command library: tables to strings and back, serialize settings and
// base64 strings.
#include <cstring>
#include <string>

#include <cstdio>
#include <cstdlib>

#include "files/dos_handles.h"
#include "files/vfs_stream.h"
#include "runtime/default_lists.h"
#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "serialize/serializer.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_chunk.h"
#include "vm/vm_labels.h"

namespace {

// The first four bytes tell a reader which form follows. GXT0 is a binary table and GXF0 a
// function's bytecode behind a 4-byte length; GXT1 and GXF1 are their base64 forms behind eight
// hex digits. The text of a GXT1 table encodes the whole binary form, so a second GXT0 marker
// appears after decoding, whereas GXF1 encodes the bare bytecode. Output from a named serializer
// gets no marker here.
constexpr char kBinaryMagic[] = "GXT0";
constexpr char kTextMagic[] = "GXT1";
constexpr char kFunctionMagic[] = "GXF0";
constexpr char kFunctionTextMagic[] = "GXF1";
constexpr size_t kMaxAdapterName = 255;

// Settings of the whole run.
int g_serialize_mode = 0;
// Records that a script has chosen a mode, which a mode value of 0 alone could not show. It is
// handed to serializers as mode_given.
int g_mode_set = 0;
int g_no_lowercase = 0;

// Settings of one call. Commands put the default adapter in first, then let the options argument
// override it; the run-wide settings are copied in by option_defaults.
struct CallOptions {
    std::string adapter;
    SerOptions ser;
};

// A missing field leaves *out as it was, so the caller's default survives. Accepted values are -1,
// 0 and 1; file_encoding later treats -1 as "not given".
int read_encoding(VMState* L, int t, const char* field, int* out) {
    int found = 0;
    int32_t v = -1;
    get_field_int(L, t, field, &v, &found);
    if (!found) return 0;
    if (v < -1 || v > 1) return ERR_BADENCODING;
    *out = v;
    return 0;
}

// Leaves the adapter and both encodings alone, so a command may set its default adapter before or
// after this call.
void option_defaults(CallOptions& o) {
    o.ser.mode = g_serialize_mode;
    o.ser.mode_given = g_mode_set;
    o.ser.flags = g_no_lowercase ? SER_FLAG_NOLOWERCASE : 0;
}

// Argument idx: none, an adapter name, or an options table.
int read_options(VMState* L, int idx, CallOptions& o) {
    option_defaults(o);
    int type = vm_type(L, idx);
    if (type == VT_NONE || type == VT_NIL) return 0;
    if (type == VT_STRING) {
        size_t len;
        const char* name = vm_check_string(L, idx, &len);
        // Names longer than 255 bytes are cut, not refused.
        o.adapter.assign(name, std::min(len, kMaxAdapterName));
        return 0;
    }
    vm_check_table(L, idx);
    vm_push_string(L, "adapter");
    vm_get_table(L, idx);
    if (!vm_is_nil(L, -1)) {
        size_t len;
        const char* name = vm_check_string(L, vm_get_top(L), &len);
        o.adapter.assign(name, std::min(len, kMaxAdapterName));
    }
    vm_pop(L, 1);
    int found = 0;
    int32_t mode = 0;
    get_field_int(L, idx, "mode", &mode, &found);
    if (found) {
        o.ser.mode = mode;
        o.ser.mode_given = 1;
    }
    vm_push_string(L, "options");
    vm_get_table(L, idx);
    if (vm_is_table(L, -1)) {
        int32_t nolower = 0;
        found = 0;
        get_field_int(L, vm_get_top(L), "nolowercase", &nolower, &found);
        // An explicit 0 clears the flag even when the run-wide setting has it on; leaving the
        // field out keeps the run-wide setting.
        if (found) o.ser.flags = nolower ? SER_FLAG_NOLOWERCASE : 0;
    }
    vm_pop(L, 1);
    if (int rc = read_encoding(L, idx, "srcencoding", &o.ser.src_encoding)) return rc;
    return read_encoding(L, idx, "dstencoding", &o.ser.dst_encoding);
}

// Here an empty name means inbuilt. The string commands replace an empty default with "default"
// before reading options, while the file commands leave it empty and so use the inbuilt form.
bool is_inbuilt(const std::string& name) { return name.empty() || text_casecmp(name.c_str(), "inbuilt") == 0; }

// The ADAPTER_SERIALIZE entry of the default adapter list.
std::string default_adapter() {
    char name[DEFAULT_ENTRY_SIZE];
    get_default_adapter(name, ADAPTER_SERIALIZE);
    return name;
}

// On failure the missing adapter's name is stored as the error argument, so callers need only pass
// the code on.
int find_adapter(const std::string& name, const SerializerInterface** out) {
    *out = find_serializer(name.c_str());
    if (*out) return 0;
    set_error_arg_string(name.c_str());
    return ERR_FINDPLUGIN;
}

int cmd_serialize_table(VMState* L) {
    check_arg_count(L, 1, 2, 0, 0);
    vm_check_table(L, 1);
    CallOptions o;
    o.adapter = default_adapter();
    // Done before read_options, so it affects only the default: a script that passes an empty
    // adapter name still gets the inbuilt form.
    if (o.adapter.empty()) o.adapter = "default";
    if (int rc = read_options(L, 2, o)) return rc;
    std::string out;
    if (is_inbuilt(o.adapter)) {
        out = kBinaryMagic;
        if (int rc = ser_write_table_binary(L, 1, out)) return rc;
    } else {
        const SerializerInterface* ser;
        if (int rc = find_adapter(o.adapter, &ser)) return rc;
        if (int rc = ser_write_via_serializer(L, 1, ser, o.ser, out)) return rc;
    }
    vm_push_lstring(L, out.data(), out.size());
    return 1;
}

int cmd_deserialize_table(VMState* L) {
    check_arg_count(L, 1, 2, 0, 0);
    size_t len;
    const char* text = vm_check_string(L, 1, &len);
    CallOptions o;
    o.adapter = default_adapter();
    if (o.adapter.empty()) o.adapter = "default";
    if (int rc = read_options(L, 2, o)) return rc;
    if (is_inbuilt(o.adapter)) {
        // The length test comes first so that the comparison never reads beyond a string shorter
        // than the marker.
        if (len < 4 || std::memcmp(text, kBinaryMagic, 4) != 0) return ERR_READTABLE;
        size_t used = 0;
        const auto* body = reinterpret_cast<const uint8_t*>(text) + 4;
        if (int rc = ser_read_table_binary(L, body, len - 4, &used, 0)) return rc;
        // The string must hold exactly one table. For a 20-byte string the body is 16 bytes, and a
        // reader that stops after 14 of them makes the call fail.
        if (used != len - 4) return ERR_FILEFORMAT;  // bytes after the table's end
        return 1;
    }
    const SerializerInterface* ser;
    if (int rc = find_adapter(o.adapter, &ser)) return rc;
    if (int rc = ser_read_via_serializer(L, ser, o.ser, text, len, 0)) return rc;
    return 1;
}

// ---- tables and functions in open files ----

int find_file(VMState* L, int idx, DosFile** out) {
    ObjectId id{};
    get_object_id_arg(&id, L, idx);
    return dos_find_file_handle(id, out);
}

// A short write counts as a failure, although the bytes already accepted may remain in the file.
int write_all(VfsStream* s, const std::string& bytes) {
    return vfs_write(s, bytes.data(), bytes.size()) == bytes.size() ? 0 : ERR_WRITE;
}

int read_exact(VfsStream* s, void* buffer, size_t n) { return vfs_read(s, buffer, n) == n ? 0 : ERR_READ; }

// Reads n bytes; the buffer grows only with bytes actually read, so a length taken from
// the file cannot make a large allocation on its own.
int read_counted(VfsStream* s, size_t n, std::string& out) {
    out.clear();
    while (out.size() < n) {
        size_t piece = std::min<size_t>(n - out.size(), 65536);
        size_t at = out.size();
        out.resize(at + piece);
        size_t got = vfs_read(s, out.data() + at, piece);
        out.resize(at + got);
        if (got < piece) return ERR_READ;
    }
    return 0;
}

// "%.8x" of count, then the base64 text of data (72-character lines unless nolinebreak;
// the count includes the line breaks).
std::string counted_base64(const std::string& data, bool nolinebreak) {
    std::string text;
    if (nolinebreak) ser_base64_encode(data.data(), data.size(), text);
    else ser_base64_encode_lines(data.data(), data.size(), dos_carriage_return() != 0, text);
    char count[16];
    std::snprintf(count, sizeof count, "%.8x", static_cast<unsigned>(text.size()));
    return count + text;
}

// The 8 hex digits of a text form, read as the C library's unsigned base-16 conversion.
int read_hex_count(VfsStream* s, size_t* out) {
    // The ninth byte stays zero and ends the string for strtoul, which has no length argument.
    char hex[9] = {};
    if (int rc = read_exact(s, hex, 8)) return rc;
    *out = static_cast<size_t>(std::strtoul(hex, nullptr, 16));
    return 0;
}

// An encoding given in the options wins, then the one the file was opened with; -1 remains when
// neither is set.
int file_encoding(const DosFile* f, int given) {
    if (given >= 0) return given;
    return f->encoding >= 0 ? f->encoding : -1;
}

// Lets a serializer pull its input straight from the open file, with the stream passed as user.
// Sizes of zero or less return 0 before the cast to size_t, which would turn a negative size into
// a huge one.
int32_t stream_read(void* buffer, int32_t size, void* user) {
    if (size <= 0) return 0;
    return static_cast<int32_t>(vfs_read(static_cast<VfsStream*>(user), buffer, static_cast<size_t>(size)));
}

// Writes the table in argument 2 to the file in argument 1. The complete output is built in memory
// before write_all, so a failing serializer leaves nothing in the file.
int cmd_write_table(VMState* L) {
    check_arg_count(L, 2, 4, 0, 0);
    DosFile* f;
    if (int rc = find_file(L, 1, &f)) return rc;
    if (f->mode == MODE_READ) return ERR_READONLY;
    vm_check_table(L, 2);
    CallOptions o;
    o.adapter = default_adapter();
    bool textmode = false, nolinebreak = false;
    // Argument 3 is either an options table or the textmode number, with nolinebreak as argument
    // 4. Only the table form can name an adapter; the number form stays with the default one.
    if (vm_is_table(L, 3)) {
        if (int rc = read_options(L, 3, o)) return rc;
        int32_t v = 0;
        int found = 0;
        get_field_int(L, 3, "textmode", &v, &found);
        textmode = found && v;
        v = 0;
        found = 0;
        get_field_int(L, 3, "nolinebreak", &v, &found);
        nolinebreak = found && v;
    } else {
        option_defaults(o);
        textmode = vm_opt_integer(L, 3, 0) != 0;
        nolinebreak = vm_opt_integer(L, 4, 0) != 0;
    }
    o.ser.dst_encoding = file_encoding(f, o.ser.dst_encoding);
    // Text mode wraps the inbuilt binary form and has no counterpart for named serializers, so the
    // combination is refused. This also applies when the named adapter comes from the default
    // list.
    if (textmode && !is_inbuilt(o.adapter)) return ERR_WRONGUSAGE;
    std::string out;
    if (is_inbuilt(o.adapter)) {
        std::string binary = kBinaryMagic;
        if (int rc = ser_write_table_binary(L, 2, binary)) return rc;
        if (textmode) out = kTextMagic + counted_base64(binary, nolinebreak);
        else out.swap(binary);
    } else {
        const SerializerInterface* ser;
        if (int rc = find_adapter(o.adapter, &ser)) return rc;
        if (int rc = ser_write_via_serializer(L, 2, ser, o.ser, out)) return rc;
    }
    return write_all(f->stream, out);
}

// Reads one table from the current file position. A named adapter reads the stream itself from the
// first byte, so the marker is looked for only on the inbuilt route, where it selects binary or
// text.
int cmd_read_table(VMState* L) {
    check_arg_count(L, 1, 2, 0, 0);
    DosFile* f;
    if (int rc = find_file(L, 1, &f)) return rc;
    if (f->mode == MODE_WRITE) return ERR_WRITEONLY;
    CallOptions o;
    o.adapter = default_adapter();
    if (vm_is_table(L, 2)) {
        if (int rc = read_options(L, 2, o)) return rc;
    } else {
        // Reached with a non-table argument 2, which is left to vm_check_table unless it is
        // missing or nil.
        if (vm_get_top(L) >= 2 && !vm_is_nil(L, 2)) vm_check_table(L, 2);
        option_defaults(o);
    }
    o.ser.src_encoding = file_encoding(f, o.ser.src_encoding);
    if (!is_inbuilt(o.adapter)) {
        const SerializerInterface* ser;
        if (int rc = find_adapter(o.adapter, &ser)) return rc;
        if (int rc = ser_read_via_serializer_cb(L, ser, o.ser, stream_read, f->stream, 0)) return rc;
        return 1;
    }
    char magic[4];
    if (vfs_read(f->stream, magic, 4) != 4) return ERR_READTABLE;
    if (std::memcmp(magic, kBinaryMagic, 4) == 0) {
        // The binary form stores no total length ahead of the table, so it is parsed directly from
        // the stream instead of being loaded into a string first.
        if (int rc = ser_read_table_binary_stream(L, f->stream, 0)) return rc;
        return 1;
    }
    if (std::memcmp(magic, kTextMagic, 4) != 0) return ERR_READTABLE;
    size_t count = 0;
    if (int rc = read_hex_count(f->stream, &count)) return rc;
    std::string text, binary;
    if (int rc = read_counted(f->stream, count, text)) return rc;
    if (int rc = ser_base64_decode(text.data(), text.size(), binary)) return rc;
    // The decoded bytes are a full binary table with its own marker, which must be present before
    // the four bytes are skipped.
    if (binary.size() < 4 || std::memcmp(binary.data(), kBinaryMagic, 4) != 0) return ERR_READTABLE;
    size_t used = 0;
    const auto* body = reinterpret_cast<const uint8_t*>(binary.data()) + 4;
    if (int rc = ser_read_table_binary(L, body, binary.size() - 4, &used, 0)) return rc;
    return 1;
}

// Collects the pieces vm_dump hands over in the std::string passed as data; returning 0 reports
// success for each piece.
int dump_to_string(VMState*, const void* bytes, size_t length, void* data) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(bytes), length);
    return 0;
}

// Feeds a whole string to vm_load as a single piece. It only points at the string, which must
// therefore outlive the load.
struct BytesReader {
    const std::string* bytes;
    bool done;
};

// The first call hands over everything and sets done; the next returns null with size 0 to signal
// the end. An empty string signals the end at once, without a first piece.
const char* read_bytes(VMState*, void* data, size_t* size) {
    auto* r = static_cast<BytesReader*>(data);
    if (r->done || r->bytes->empty()) {
        *size = 0;
        return nullptr;
    }
    r->done = true;
    *size = r->bytes->size();
    return r->bytes->data();
}

int cmd_write_function(VMState* L) {
    check_arg_count(L, 2, 4, 0, 0);
    DosFile* f;
    if (int rc = find_file(L, 1, &f)) return rc;
    if (!vm_is_function(L, 2)) return arg_error_code(ERR_FUNCEXPECTED, 2);
    bool textmode = vm_opt_integer(L, 3, 0) != 0;
    bool nolinebreak = vm_opt_integer(L, 4, 0) != 0;
    if (f->mode == MODE_READ) return ERR_READONLY;
    // A function implemented in C has no bytecode to dump, so it is refused before vm_dump.
    if (vm_is_cfunction(L, 2)) return ERR_NOGXFUNC;
    std::string bytecode;
    if (int rc = vm_dump(L, 2, dump_to_string, &bytecode)) return rc;
    // The binary form has just four bytes for the length, so larger bytecode cannot be described.
    if (bytecode.size() > UINT32_MAX) return ERR_WRITE;
    std::string out;
    if (textmode) {
        out = kFunctionTextMagic + counted_base64(bytecode, nolinebreak);
    } else {
        auto n = static_cast<uint32_t>(bytecode.size());
        out = kFunctionMagic;
        // Stores the length with the highest byte first, whatever the machine's byte order: 300 is
        // 0x12C and becomes 00 00 01 2C. cmd_read_function puts the bytes together in the same
        // order.
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(n >> shift);
        out += bytecode;
    }
    return write_all(f->stream, out);
}

// Mirrors cmd_write_function: the marker picks how the length is stored, and the counted bytes are
// then decoded or used as they are. On success the loaded function is the single result.
int cmd_read_function(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    DosFile* f;
    if (int rc = find_file(L, 1, &f)) return rc;
    if (f->mode == MODE_WRITE) return ERR_WRITEONLY;
    char magic[4];
    if (vfs_read(f->stream, magic, 4) != 4) return ERR_READFUNC;
    bool text = std::memcmp(magic, kFunctionTextMagic, 4) == 0;
    if (!text && std::memcmp(magic, kFunctionMagic, 4) != 0) return ERR_READFUNC;
    size_t count = 0;
    if (text) {
        if (int rc = read_hex_count(f->stream, &count)) return rc;
    } else {
        uint8_t b[4];
        if (int rc = read_exact(f->stream, b, 4)) return rc;
        // Each byte is widened to size_t before shifting, so a first byte of 0x80 or more does not
        // run into the sign bit of an int.
        count = (size_t{b[0]} << 24) | (size_t{b[1]} << 16) | (size_t{b[2]} << 8) | b[3];
    }
    std::string data, bytecode;
    if (int rc = read_counted(f->stream, count, data)) return rc;
    if (text) {
        if (int rc = ser_base64_decode(data.data(), data.size(), bytecode)) return rc;
    } else {
        bytecode.swap(data);
    }
    // The chunk reader verifies every function of the bytecode before it is loaded.
    BytesReader r{&bytecode, false};
    if (int rc = vm_load(L, read_bytes, &r, "serialized function")) return rc;
    return 1;
}

// Stores the number as given, without a range check, and applies to later calls that do not give a
// mode of their own.
int cmd_set_serialize_mode(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    g_serialize_mode = static_cast<int>(vm_check_integer(L, 1));
    g_mode_set = 1;
    return 0;
}

int cmd_get_serialize_mode(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    vm_push_number(L, g_serialize_mode);
    return 1;
}

int cmd_set_serialize_options(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    vm_check_table(L, 1);
    int32_t v = 0;
    int found = 0;
    get_field_int(L, 1, "nolowercase", &v, &found);
    // Unlike the per-call option, a table without this field switches the setting off instead of
    // keeping it.
    g_no_lowercase = found && v != 0;
    return 0;
}

int cmd_base64_str(VMState* L) {
    check_arg_count(L, 2, 2, 0, 0);
    size_t len;
    const char* text = vm_check_string(L, 1, &len);
    double decode = vm_check_number(L, 2);
    std::string out;
    // Argument 2 picks the direction: 0 encodes and any other number decodes. The lenient
    // decoder's result is not checked, so this command has no error code for malformed text.
    if (decode == 0) ser_base64_encode(text, len, out);
    else ser_base64_decode_lenient(text, len, out);
    VMBuffer b;
    vm_buffer_init(L, &b);
    vm_buffer_add_lstring(&b, out.data(), out.size());
    vm_buffer_push_result(&b);
    return 1;
}

// The row of null pointers marks the end of the list, so new commands go above it.
const CommandEntry kSerializeCommands[] = {
    {"WriteFunction", cmd_write_function},
    {"ReadFunction", cmd_read_function},
    {"ReadTable", cmd_read_table},
    {"WriteTable", cmd_write_table},
    {"SerializeTable", cmd_serialize_table},
    {"DeserializeTable", cmd_deserialize_table},
    {"SetSerializeMode", cmd_set_serialize_mode},
    {"GetSerializeMode", cmd_get_serialize_mode},
    {"SetSerializeOptions", cmd_set_serialize_options},
    {"Base64Str", cmd_base64_str},
    {nullptr, nullptr},
};

const ConstantEntry kSerializeConstants[] = {
    {"SERIALIZEMODE_GLIMMERIX", nullptr, SERIALIZEMODE_GLIMMERIX},
    {"SERIALIZEMODE_NAMED", nullptr, SERIALIZEMODE_NAMED},
    {"SERIALIZEMODE_LIST", nullptr, SERIALIZEMODE_LIST},
    {nullptr, nullptr, 0},
};

}  // namespace

// Resets the run-wide settings first, so a new run does not inherit an earlier one's choices. If
// registering the commands fails, its code is returned and the constants are not registered.
int serialize_lib_init(VMState* vm) {
    g_serialize_mode = 0;
    g_mode_set = 0;
    g_no_lowercase = 0;
    if (int e = register_library_commands(vm, kSerializeCommands, "serialize")) return e;
    vm_register_static_constants(vm, kSerializeConstants);
    return 0;
}
