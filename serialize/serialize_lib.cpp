// The "serialize" command library: tables to strings and back, serialize settings and
// base64 strings.
#include <cstring>
#include <string>

#include "runtime/core/error_codes.h"
#include "runtime/core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "serialize/serializer.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

constexpr char kBinaryMagic[] = "GXT0";
constexpr size_t kMaxAdapterName = 255;

// Settings of the whole run.
int g_serialize_mode = 0;
int g_mode_set = 0;
int g_no_lowercase = 0;

struct CallOptions {
    std::string adapter;
    SerOptions ser;
};

int read_encoding(VMState* L, int t, const char* field, int* out) {
    int found = 0;
    int32_t v = -1;
    get_field_int(L, t, field, &v, &found);
    if (!found) return 0;
    if (v < -1 || v > 1) return ERR_BADENCODING;
    *out = v;
    return 0;
}

// Argument idx: none, an adapter name, or an options table.
int read_options(VMState* L, int idx, CallOptions& o) {
    o.ser.mode = g_serialize_mode;
    o.ser.mode_given = g_mode_set;
    o.ser.flags = g_no_lowercase ? SER_FLAG_NOLOWERCASE : 0;
    int type = vm_type(L, idx);
    if (type == VT_NONE || type == VT_NIL) return 0;
    if (type == VT_STRING) {
        size_t len;
        const char* name = vm_check_string(L, idx, &len);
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
        if (found) o.ser.flags = nolower ? SER_FLAG_NOLOWERCASE : 0;
    }
    vm_pop(L, 1);
    if (int rc = read_encoding(L, idx, "srcencoding", &o.ser.src_encoding)) return rc;
    return read_encoding(L, idx, "dstencoding", &o.ser.dst_encoding);
}

bool is_inbuilt(const std::string& name) { return name.empty() || text_casecmp(name.c_str(), "inbuilt") == 0; }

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
    o.adapter = "default";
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
    o.adapter = "default";
    if (int rc = read_options(L, 2, o)) return rc;
    if (is_inbuilt(o.adapter)) {
        if (len < 4 || std::memcmp(text, kBinaryMagic, 4) != 0) return ERR_READTABLE;
        size_t used = 0;
        const auto* body = reinterpret_cast<const uint8_t*>(text) + 4;
        if (int rc = ser_read_table_binary(L, body, len - 4, &used, 0)) return rc;
        if (used != len - 4) return ERR_FILEFORMAT;  // bytes after the table's end
        return 1;
    }
    const SerializerInterface* ser;
    if (int rc = find_adapter(o.adapter, &ser)) return rc;
    if (int rc = ser_read_via_serializer(L, ser, o.ser, text, len, 0)) return rc;
    return 1;
}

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
    g_no_lowercase = found && v != 0;
    return 0;
}

int cmd_base64_str(VMState* L) {
    check_arg_count(L, 2, 2, 0, 0);
    size_t len;
    const char* text = vm_check_string(L, 1, &len);
    double decode = vm_check_number(L, 2);
    std::string out;
    if (decode == 0) ser_base64_encode(text, len, out);
    else ser_base64_decode_lenient(text, len, out);
    VMBuffer b;
    vm_buffer_init(L, &b);
    vm_buffer_add_lstring(&b, out.data(), out.size());
    vm_buffer_push_result(&b);
    return 1;
}

const CommandEntry kSerializeCommands[] = {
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

int serialize_lib_init(VMState* vm) {
    g_serialize_mode = 0;
    g_mode_set = 0;
    g_no_lowercase = 0;
    constexpr size_t kRows = sizeof(kSerializeCommands) / sizeof(kSerializeCommands[0]);
    VMRegEntry regs[kRows];
    for (size_t i = 0; i < kRows; ++i) regs[i] = VMRegEntry{kSerializeCommands[i].name, kSerializeCommands[i].handler};
    vm_register_library(vm, nullptr, regs, 0);
    vm_register_constants(vm, kSerializeConstants, 0);
    return register_command_table(kSerializeCommands, "serialize");
}
