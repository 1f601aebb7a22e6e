// The options of DownloadFile and UploadFile and the parts of a multipart upload.
#include <string>

#include "base/error_codes.h"
#include "files/dos_ops.h"
#include "net/net_transfer.h"
#include "runtime/default_lists.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// A string field of any length: 1 when present (a non-string raises the field check).
int long_string(VMState* vm, int table, const char* key, std::string* out) {
    // The pushed key is replaced by its value, so each path below pops exactly one slot to leave
    // the stack as it was.
    vm_push_string(vm, key);
    vm_get_table(vm, table);
    if (vm_is_nil(vm, -1)) {
        vm_pop(vm, 1);
        return 0;
    }
    size_t len = 0;
    const char* s = vm_check_string_field(vm, -1, &len, key);
    // Copied with its length, so zero bytes inside the text survive, and copied before the pop,
    // while the value is still on the stack.
    out->assign(s, len);
    vm_pop(vm, 1);
    return 1;
}

// A string field with a size limit, read through a scratch buffer of size bytes. When the field is
// absent *out keeps what it held, which is how defaults such as post_type survive.
int short_string(VMState* vm, int table, const char* key, size_t size, std::string* out, int* found) {
    std::string buffer(size, '\0');
    *found = 0;
    if (int e = dos_opt_string(vm, table, key, buffer.data(), size, found)) return e;
    // c_str() ends the copy at the first zero byte, so the unused rest of the buffer does not
    // become part of the string.
    if (*found) *out = buffer.c_str();
    return 0;
}

// One field of a part: 0 absent, 1 a string, or an error for another value.
int part_string(VMState* vm, int table, const char* key, std::string* out, int* present) {
    *present = 0;
    vm_push_string(vm, key);
    vm_get_table(vm, table);
    const int type = vm_type(vm, -1);
    if (type == VT_NIL) {
        vm_pop(vm, 1);
        return 0;
    }
    // vm_is_string alone would let a number through as convertible text, so numbers are refused by
    // their type.
    if (!vm_is_string(vm, -1) || type == VT_NUMBER) {
        vm_pop(vm, 1);
        return ERR_STRINGEXPECTED;
    }
    size_t len = 0;
    const char* s = vm_check_string(vm, -1, &len);
    out->assign(s, len);
    vm_pop(vm, 1);
    *present = 1;
    return 0;
}

// Reads one entry of "formdata". A part needs a name and exactly one source, "file" or "data"; the
// pops in here balance the pushes, so the entry table stays on top for the caller.
int read_part(VMState* vm, int table, NetFormPartSpec* part) {
    int has = 0;
    vm_push_string(vm, "name");
    vm_get_table(vm, table);
    // Tested ahead of part_string so that a name of a wrong type is reported as a missing "Name"
    // field, just like an absent one.
    const bool name_is_string = vm_type(vm, -1) == VT_STRING;
    vm_pop(vm, 1);
    if (!name_is_string) {
        set_error_arg_string("Name");
        return ERR_MISSINGFIELD;
    }
    if (int e = part_string(vm, table, "name", &part->name, &has)) return e;
    if (part->name.empty()) return ERR_WRONGUSAGE;
    // An overlong name or alias is cut to 255 bytes without an error, while an overlong MIME type
    // is refused below.
    if (part->name.size() > 255) part->name.resize(255);
    if (int e = part_string(vm, table, "file", &part->file, &has)) return e;
    // Presence counts, not content: an empty "file" string still makes this a file part and rules
    // out "data".
    part->has_file = has != 0;
    int has_data = 0;
    if (int e = part_string(vm, table, "data", &part->data, &has_data)) return e;
    if (part->has_file && has_data) return ERR_WRONGUSAGE;
    if (!part->has_file) {
        if (!has_data) {
            set_error_arg_string("Data");
            return ERR_MISSINGFIELD;
        }
        if (part->data.empty()) return ERR_WRONGUSAGE;
    }
    int has_mime = 0, has_alias = 0;
    if (int e = part_string(vm, table, "mimetype", &part->mime, &has_mime)) return e;
    if (has_mime && (part->mime.empty() || part->mime.size() > 255)) return ERR_WRONGUSAGE;
    if (int e = part_string(vm, table, "filealias", &part->alias, &has_alias)) return e;
    if (part->alias.size() > 255) part->alias.resize(255);
    // For a data part the MIME type and the alias come together or not at all: with "filealias"
    // alone the error names MIMEType, with "mimetype" alone it names FileAlias. A file part may
    // give either one.
    if (has_alias && !has_mime && !part->has_file) {
        set_error_arg_string("MIMEType");
        return ERR_MISSINGFIELD;
    }
    if (has_mime && !has_alias && !part->has_file) {
        set_error_arg_string("FileAlias");
        return ERR_MISSINGFIELD;
    }
    return 0;
}

// The "formdata" table: its entries from index 0 up to the first nil.
int read_parts(VMState* vm, int table, NetTransferSpec* spec) {
    vm_push_string(vm, "formdata");
    vm_get_table(vm, table);
    if (!vm_is_table(vm, -1)) {
        vm_pop(vm, 1);
        return 0;
    }
    // An absolute index, which stays right while entries are pushed above the table.
    const int parts = vm_get_top(vm);
    for (int i = 0;; ++i) {
        vm_raw_get_index(vm, parts, i);
        if (vm_is_nil(vm, -1)) {
            vm_pop(vm, 1);
            break;
        }
        if (!vm_is_table(vm, -1)) {
            // Drops the entry and the "formdata" table in one go, back to the height before the
            // table was fetched.
            vm_set_top(vm, parts - 1);
            set_error_arg_string("formdata");
            return ERR_TABEXPECTED2;
        }
        NetFormPartSpec part;
        const int rc = read_part(vm, vm_get_top(vm), &part);
        vm_pop(vm, 1);
        if (rc) {
            vm_set_top(vm, parts - 1);
            return rc;
        }
        spec->parts.push_back(std::move(part));
    }
    vm_pop(vm, 1);
    // A table with nothing at index 0 is an error, whereas a missing or non-table "formdata"
    // returned 0 above and means no multipart upload.
    if (spec->parts.empty()) return ERR_WRONGUSAGE;
    return 0;
}

}  // namespace

int net_read_transfer_options(VMState* vm, int upload, NetTransferSpec* spec) {
    char adapters[DEFAULT_ENTRY_SIZE];
    get_default_adapter(adapters, ADAPTER_NETWORK);
    // Both defaults are stored before the table is looked for, so a call without options still has
    // an adapter list and a protocol.
    spec->adapter = adapters;
    spec->protocol = net_default_protocol();
    if (vm_get_top(vm) < 2 || vm_is_nil(vm, 2)) return 0;
    vm_check_table(vm, 2);
    int found = 0;
    int32_t mode = NET_FTPBINARY;
    get_field_int(vm, 2, "transfermode", &mode, &found);
    if (mode != NET_FTPBINARY && mode != NET_FTPASCII) return ERR_WRONGUSAGE;
    spec->mode = mode;
    if (int e = short_string(vm, 2, "file", 1024, &spec->file, &found)) return e;
    spec->encoded = dos_opt_bool(vm, 2, "encoded", 0);
    int32_t protocol = spec->protocol;
    get_field_int(vm, 2, "protocol", &protocol, &found);
    spec->protocol = protocol;
    spec->ssl = dos_opt_bool(vm, 2, "ssl", 0);
    spec->async = dos_opt_bool(vm, 2, "async", 0);
    spec->verbose = dos_opt_bool(vm, 2, "verbose", 0);
    if (int e = short_string(vm, 2, "adapter", 256, &spec->adapter, &found)) return e;
    if (int e = short_string(vm, 2, "fileadapter", 256, &spec->file_adapter, &found)) return e;
    if (int e = short_string(vm, 2, "proxy", 256, &spec->proxy, &found)) return e;
    spec->silentfail = dos_opt_bool(vm, 2, "silentfail", 0);
    long_string(vm, 2, "customheaders", &spec->custom_headers);
    if (upload) {
        spec->has_data = long_string(vm, 2, "data", &spec->data);
        // Relies on "file" having been read further up; the two sources of an upload exclude each
        // other.
        if (spec->has_data && !spec->file.empty()) return ERR_WRONGUSAGE;
        if (spec->has_data && spec->data.empty()) return ERR_WRONGUSAGE;
        if (int e = read_parts(vm, 2, spec)) return e;
    } else {
        spec->fail404 = dos_opt_bool(vm, 2, "fail404", 0);
        spec->redirect = dos_opt_bool(vm, 2, "redirect", 1);
        spec->has_post = long_string(vm, 2, "post", &spec->post);
        if (spec->has_post && spec->post.empty()) return ERR_WRONGUSAGE;
        if (int e = short_string(vm, 2, "posttype", 256, &spec->post_type, &found)) return e;
        if (int e = short_string(vm, 2, "useragent", 256, &spec->user_agent, &found)) return e;
        // found still belongs to "useragent" here; another option read in between would overwrite
        // it.
        spec->has_user_agent = found;
    }
    // Read last, so no later option can fail while the tag list is held; from here the caller must
    // free it or pass it on.
    return read_usertags_option(vm, 2, "usertags", nullptr, &spec->tags);
}
