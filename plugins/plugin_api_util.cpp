// PluginListApi, UtilApi, UnicodeApi and LocaleApi.
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/catalog.h"
#include "platform/os.h"
#include "plugins/plugin_api_internal.h"
#include "plugins/plugin_api_tables.h"
#include "plugins/plugin_loader.h"
#include "core/locale_codes.h"
#include "core/md5.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "core/util.h"
#include "runtime/handler_helpers.h"

// ---- plugin list ----

PluginListEntry* api_list_plugins(void) {
    // Two passes over the nodes with the same test: the first counts, the second fills. Nodes that
    // are only recorded (no plugin loaded) are left out, and null means no loaded plugin or no
    // memory.
    size_t count = 0;
    for (PluginNode* n = plugin_nodes(); n; n = n->next)
        if (n->plugin && n->plugin->info) ++count;
    if (count == 0) return nullptr;
    // One block holds the whole list, so a single free of the first entry releases it. The next
    // pointers only link neighbours inside the block.
    auto* entries = static_cast<PluginListEntry*>(sys_alloc(count * sizeof(PluginListEntry), 1));
    if (!entries) return nullptr;
    size_t i = 0;
    for (PluginNode* n = plugin_nodes(); n; n = n->next) {
        if (!n->plugin || !n->plugin->info) continue;
        entries[i].info = n->plugin->info;
        // With count 3 the entries link 0 to 1 to 2, and entry 2 gets null because 2 + 1 is not
        // below 3.
        entries[i].next = (i + 1 < count) ? &entries[i + 1] : nullptr;
        ++i;
    }
    return entries;
}

void plugin_set_disabled(PluginInfo* info, int flag) {
    // Any non-zero flag is stored as 1. The plugin stays in its lists; the loader chains and
    // lookups pass over it while the flag is set.
    if (info) info->disabled = flag ? 1 : 0;
}
void plugin_set_user_data(PluginInfo* info, void* data) {
    if (info) info->user_data = data;
}
void* plugin_get_user_data(PluginInfo* info) { return info ? info->user_data : nullptr; }

// ---- utilities ----

namespace {

// Indexed by a 6-bit value; b64_value is the inverse and must change with it.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int api_base64_encode(const void* data, size_t length, char** out, size_t* out_length) {
    if (!out || (!data && length)) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Four characters for each started group of three bytes: length 4 gives (4 + 2) / 3 * 4 = 8.
    // The terminating zero is added in the allocation.
    size_t n = (length + 2) / 3 * 4;
    char* text = static_cast<char*>(sys_alloc(n + 1, 0));
    if (!text) return 0;
    size_t o = 0;
    for (size_t i = 0; i < length; i += 3) {
        // Up to three bytes form a 24-bit value, first byte highest, and absent bytes count as
        // zero. The single byte 0x4D gives 0x4D0000, so the indexes are 19 and 16 and the text is
        // "TQ==".
        uint32_t v = uint32_t(p[i]) << 16;
        if (i + 1 < length) v |= uint32_t(p[i + 1]) << 8;
        if (i + 2 < length) v |= p[i + 2];
        text[o++] = kB64[(v >> 18) & 63];
        text[o++] = kB64[(v >> 12) & 63];
        text[o++] = i + 1 < length ? kB64[(v >> 6) & 63] : '=';
        text[o++] = i + 2 < length ? kB64[v & 63] : '=';
    }
    text[o] = 0;
    *out = text;
    // The terminating zero is not counted.
    if (out_length) *out_length = o;
    return 1;
}

int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64; line breaks and blanks are skipped, anything else is refused.
int api_base64_decode(const char* text, size_t length, void** out, size_t* out_length) {
    if (!out || (!text && length)) return 0;
    // Four characters carry three bytes; the extra 3 covers an incomplete last group and keeps the
    // size above zero for length 0.
    auto* data = static_cast<uint8_t*>(sys_alloc(length / 4 * 3 + 3, 0));
    if (!data) return 0;
    size_t o = 0;
    uint32_t acc = 0;
    int bits = 0, pad = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        // Padding adds no bits. It is only counted, so that a digit after it can be refused below.
        if (c == '=') {
            ++pad;
            continue;
        }
        int v = b64_value(c);
        if (v < 0 || pad) {
            sys_free(data);
            return 0;
        }
        // A byte is taken as soon as 8 bits are waiting; older bits shifted upwards are dropped by
        // the cast. For "TQ==", 19 * 64 + 16 = 1232 with 12 bits, and 1232 >> 4 = 0x4D; the 4 bits
        // left over are ignored.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            data[o++] = static_cast<uint8_t>(acc >> bits);
        }
    }
    // Only an excess of padding is refused. Absent padding is accepted, so "TQ" decodes like
    // "TQ==".
    if (pad > 2) {
        sys_free(data);
        return 0;
    }
    *out = data;
    if (out_length) *out_length = o;
    return 1;
}

// The CRC-32 of the bytes; 0 (the CRC of no data) for a length of 0 or less.
uint32_t api_crc32(const void* data, int64_t length) {
    // The sign is tested before the cast, as a negative length would become a huge size_t.
    if (!data || length <= 0) return 0;
    return crc32_compute(data, static_cast<size_t>(length));
}

// 32 lower-case hex digits; length 0 gives the digest of no data, a negative length or
// a null output writes nothing.
void api_md5_hex(const void* data, int64_t length, char* out) {
    if (!out || length < 0 || (!data && length > 0)) return;
    uint8_t digest[16];
    md5_digest(length ? data : "", static_cast<size_t>(length), digest);
    md5_hex(digest, out);
}

UserTagList* util_copy_tag_list(const UserTagList* list) { return copy_tag_list(list); }
void util_free_tag_list(UserTagList* list) { free_tag_list(list, 0); }

// ---- Unicode ----

int utf8_count(const char* s) {
    // -1 stands for null or invalid UTF-8, which keeps both apart from a real count.
    if (!s) return -1;
    size_t count = 0;
    if (!text_utf8_check(s, std::strlen(s), &count)) return -1;
    return static_cast<int>(count);
}
int api_utf8_valid(const char* s) { return s && text_utf8_check(s, std::strlen(s), nullptr) ? 1 : 0; }

// ---- locale ----

int user_language(void) { return cat_user_language(); }
int user_country(void) {
    char code[32] = "";
    // The buffer starts empty, so a successful call that writes no code also ends as
    // COUNTRY_UNKNOWN.
    if (!os_user_country(code, sizeof code) || !code[0]) return COUNTRY_UNKNOWN;
    return country_id_from_code(code);
}
Catalog* locale_cat_open(const char* name) { return cat_open(plugin_api_main_vm(), name, nullptr, nullptr); }
void locale_cat_close(Catalog* catalog) {
    // The script's catalog is shared: locale_cat_get falls back on it for a null catalog, so a
    // plugin must not close it.
    if (catalog && catalog != g_script_catalog) cat_close(catalog);
}
const char* locale_cat_get(Catalog* catalog, int id, const char* def) {
    return cat_get_string(catalog ? catalog : g_script_catalog, id, def);
}

}  // namespace

// Filled by position, so the order must follow the fields of PluginListApi. api_free stands beside
// api_list_plugins to release its block.
const PluginListApi g_plugin_list_api = {
    api_list_plugins, api_free, plugin_set_disabled, plugin_set_user_data, plugin_get_user_data,
};

const UtilApi g_plugin_util_api = {
    api_base64_encode, api_base64_decode, api_crc32, api_md5_hex, util_copy_tag_list, util_free_tag_list, nullptr,
};

const UnicodeApi g_plugin_unicode_api = {
    utf8_count,        text_utf8_casecmp, text_utf8_ncasecmp, text_uni_tolower,   text_uni_toupper,
    text_uni_isalnum,  text_uni_isalpha,  text_uni_iscntrl,   text_uni_isdigit,   text_uni_isgraph,
    text_uni_islower,  text_isprint,      text_uni_ispunct,   text_uni_isspace,   text_uni_isxdigit,
    text_uni_isupper,  api_utf8_valid,    text_utf8_offset,   text_utf8_length,   text_utf8_next_char,
    text_utf8_encode,
};

const LocaleApi g_plugin_locale_api = {
    user_language, user_country, os_timezone_bias, locale_cat_open, locale_cat_close, locale_cat_get, nullptr,
};
