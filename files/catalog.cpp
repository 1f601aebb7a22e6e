// Catalog reader: IFF "CTLG" files and UTF-8 text catalogs.
#include "files/catalog.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "files/applet_reader.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "platform/os.h"
#include "core/locale_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"

// Opens translation catalogs and looks up their strings by number. A catalog is searched for by
// language among linked files or on disk, read whole, and passed to catalog_from_owned_bytes,
// which keeps a binary catalog as it is and unescapes a text one into a table of lines.
// cat_get_string serves both forms and stores converted copies in a list belonging to the catalog,
// so its strings must not be used after cat_close. One further catalog, held for the runtime's
// messages, is read through message_hook once cat_install_error_hooks has run.
Catalog* g_script_catalog = nullptr;

namespace {

// Applies to streams and to memory blocks alike, and bounds the memory taken for a damaged or
// endless source.
constexpr size_t kMaxCatalogSize = 64u * 1024 * 1024;

// Reads the big-endian numbers of the IFF format: 00 00 01 02 gives 258. The casts come before the
// shifts because a top byte of 0x80 or more would not fit a signed int.
uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads a whole stream into a sys_alloc block with 4 spare bytes (the end marker).
uint8_t* read_whole_stream(VfsStream* s, size_t* size_out) {
    int64_t size = vfs_size(s);
    std::vector<uint8_t> bytes;
    // A known size must be delivered in full, or the read fails. A negative size means unknown,
    // and the stream is then read in pieces until nothing more comes.
    if (size >= 0) {
        if (static_cast<uint64_t>(size) > kMaxCatalogSize) return nullptr;
        bytes.resize(static_cast<size_t>(size));
        size_t got = bytes.empty() ? 0 : vfs_read(s, bytes.data(), bytes.size());
        if (got != bytes.size()) return nullptr;
    } else {
        uint8_t chunk[4096];
        for (;;) {
            size_t got = vfs_read(s, chunk, sizeof chunk);
            if (got == 0) break;
            bytes.insert(bytes.end(), chunk, chunk + got);
            if (bytes.size() > kMaxCatalogSize) return nullptr;
        }
    }
    uint8_t* out = static_cast<uint8_t*>(sys_alloc(bytes.size() + 4, 0));
    if (!out) return nullptr;
    if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
    *size_out = bytes.size();
    return out;
}

// Finds the "STRS" chunk and checks every entry of it against the bytes left. Returns
// false when an entry's length runs past the chunk (or the file).
bool iff_find_strings(Catalog* c) {
    const uint8_t* data = c->data;
    size_t size = c->size;
    // Starts behind the FORM header and the first chunk's name, and searches in steps of 2 because
    // IFF chunks begin at even offsets. Chunk lengths are not followed on the way.
    for (size_t off = 16; off + 8 <= size; off += 2) {
        if (std::memcmp(data + off, "STRS", 4) != 0) continue;
        size_t start = off + 8;
        size_t chunk_len = be32(data + off + 4);
        size_t end = size;
        // A chunk length that runs past the file is clipped to the file's end.
        if (chunk_len <= size - start) end = start + chunk_len;
        size_t pos = start;
        while (end - pos >= 8) {
            uint32_t len = be32(data + pos + 4);
            size_t left = end - pos - 8;
            if (len > left) return false;  // would read past the end
            // Texts are padded to multiples of 4: a length of 5 takes up 8 bytes, so its entry is
            // 16 bytes long with the two numbers in front. The last entry may lack its padding.
            size_t padded = (static_cast<size_t>(len) + 3) & ~size_t(3);
            pos += 8 + (padded <= left ? padded : left);
        }
        c->strings = data + start;
        // Ends behind the last whole entry, so a rest of fewer than 8 bytes is not seen by
        // lookups.
        c->strings_end = data + pos;
        return true;
    }
    return false;
}

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// Unescapes a text catalog into `out`, one NUL-ended string per numbered line.
void text_parse(const char* p, const char* end, std::string& out, std::vector<size_t>& starts) {
    // Skips the UTF-8 byte order mark, which would otherwise become part of the first string.
    if (end - p >= 3 && static_cast<uint8_t>(p[0]) == 0xEF && static_cast<uint8_t>(p[1]) == 0xBB &&
        static_cast<uint8_t>(p[2]) == 0xBF)
        p += 3;
    std::string line;
    bool content = false;  // something other than blanks in this line
    // Only lines with content get a number, counted from 0; blank ones take none. Offsets are
    // recorded instead of pointers because `out` may move as it grows.
    auto finish = [&]() {
        if (content) {
            starts.push_back(out.size());
            out += line;
            out += '\0';
        }
        line.clear();
        content = false;
    };
    while (p < end) {
        char ch = *p++;
        if (ch == '\r') continue;
        if (ch == '\n') {
            finish();
            continue;
        }
        // No finish() here, so text before the semicolon goes on with the next line: "abc;note", a
        // line break and "def" give "abcdef". A line that is all comment takes no number.
        if (ch == ';') {  // comment to the end of the line, line break included
            while (p < end && *p != '\n') ++p;
            if (p < end) ++p;
            continue;
        }
        if (ch == '\\') {
            if (p >= end) {
                line += '\\';
                content = true;
                continue;
            }
            char e = *p;
            if (e == '\n' || (e == '\r' && p + 1 < end && p[1] == '\n')) {  // join the next line
                p += (e == '\r') ? 2 : 1;
                continue;
            }
            ++p;
            // An escape counts as content even if it yields a blank, so a line holding just \n is
            // a numbered string.
            content = true;
            switch (e) {
                case 'n': line += '\n'; break;
                case 'r': line += '\r'; break;
                case 't': line += '\t'; break;
                case ';': line += ';'; break;
                case '\\': line += '\\'; break;
                case '"': line += '"'; break;
                case '\'': line += '\''; break;
                default:
                    if (e >= '0' && e <= '7') {
                        unsigned v = unsigned(e - '0');
                        // Takes up to three octal digits in all: \101 runs through 1 and 8 to 65,
                        // the letter A. Larger values keep their low 8 bits, so \777 gives 255.
                        for (int i = 0; i < 2 && p < end && *p >= '0' && *p <= '7'; ++i) v = v * 8 + unsigned(*p++ - '0');
                        line += static_cast<char>(v & 0xFF);
                    } else {
                        line += '\\';  // unknown escape: the character is dropped
                    }
            }
            continue;
        }
        if (!is_blank(ch)) content = true;
        line += ch;
    }
    // Completes a last line that has no line break.
    finish();
}

// Takes ownership of `bytes`, which must come from sys_alloc with 4 writable bytes beyond `size`.
// They are freed on failure, kept by a binary catalog, and freed once a text catalog is parsed.
Catalog* catalog_from_owned_bytes(uint8_t* bytes, size_t size) {
    // Fields not set below have to start out as null or 0: cat_close walks the cache, and
    // cat_get_string tells the two forms apart by `strings`.
    Catalog* c = static_cast<Catalog*>(sys_alloc(sizeof(Catalog), 1));
    if (!c) {
        sys_free(bytes);
        return nullptr;
    }
    c->data = bytes;
    c->size = size;
    // The size test comes first, so the fixed offsets compared here and below lie inside the data.
    // Anything of 100 bytes or less is read as text.
    if (size > 100 && std::memcmp(bytes, "FORM", 4) == 0) {
        bytes[size] = bytes[size + 1] = bytes[size + 2] = bytes[size + 3] = 0xFF;
        if (std::memcmp(bytes + 8, "CTLGFVER", 8) == 0 && iff_find_strings(c)) return c;
        cat_close(c);
        return nullptr;
    }
    std::string text;
    std::vector<size_t> starts;
    text_parse(reinterpret_cast<const char*>(bytes), reinterpret_cast<const char*>(bytes) + size, text, starts);
    sys_free(bytes);
    // Cleared because the block has just been freed, and cat_close on the paths below would free
    // it again.
    c->data = nullptr;
    if (starts.empty()) {
        cat_close(c);
        return nullptr;
    }
    c->data = static_cast<uint8_t*>(sys_alloc(text.size(), 0));
    c->lines = static_cast<char**>(sys_alloc(starts.size() * sizeof(char*), 0));
    if (!c->data || !c->lines) {
        cat_close(c);
        return nullptr;
    }
    std::memcpy(c->data, text.data(), text.size());
    c->size = text.size();
    // The pointers are made only now that the text is in its final block.
    for (size_t i = 0; i < starts.size(); ++i) c->lines[i] = reinterpret_cast<char*>(c->data) + starts[i];
    c->count = static_cast<uint32_t>(starts.size());
    return c;
}

// Closes the stream whether or not reading worked; the caller must not use it afterwards.
Catalog* catalog_from_stream(VfsStream* s) {
    size_t size = 0;
    uint8_t* bytes = read_whole_stream(s, &size);
    vfs_close(s);
    if (!bytes) return nullptr;
    return catalog_from_owned_bytes(bytes, size);
}

// Changes only the slashes; case is left to the comparison in open_linked.
std::string lower_slashes(std::string s) {
    for (char& ch : s)
        if (ch == '\\') ch = '/';
    return s;
}

VfsStream* open_linked(const std::vector<AppletLinkedFile>& linked, const std::string& wanted) {
    std::string want = lower_slashes(wanted);
    for (const AppletLinkedFile& f : linked) {
        // The first entry whose name matches, ignoring case and the kind of slash, decides the
        // result, even if it cannot be opened.
        if (text_casecmp(lower_slashes(f.name).c_str(), want.c_str()) != 0) continue;
        char chunk[2048];
        if (!vfs_make_chunk_name(vfs_file_part(f.name.c_str()), chunk, sizeof chunk, f.data_offset, f.data_size, 0,
                                 f.container.c_str()))
            return nullptr;
        return vfs_open(chunk, VFS_READ);
    }
    return nullptr;
}

Catalog* g_message_catalog = nullptr;

const char* message_hook(int id, const char* def) {
    if (!g_message_catalog || id < 0) return def;
    const char* t = cat_get_string(g_message_catalog, id, def);
    // Getting the same pointer back means that the catalog has no such text.
    if (!t || t == def) return def;
    // A translation whose placeholders differ from the built-in text would make the
    // message builder substitute the wrong values: keep the built-in text.
    if (!cat_placeholders_match(t, def ? def : "")) return def;
    return t;
}

}  // namespace

// Without a usable language from the system the answer is English, for which cat_open_language
// opens no catalog, so the default texts stay in use.
int cat_user_language() {
    char code[32] = "";
    if (!os_user_language(code, sizeof code) || !code[0]) return CAT_LANGUAGE_ENGLISH;
    return language_id_from_code(code);
}

// Builds base, folder, language and name into one path. A language without a native name falls
// back on its English one, and a path too long for the buffer gives null.
VfsStream* cat_open_file(const char* base, const char* folder, const char* name, int language, int native) {
    const char* lang = nullptr;
    if (native) lang = language_native_name(language);
    if (!lang) lang = language_english_name(language);
    if (!lang || !name) return nullptr;
    char path[2048] = "";
    if (base && *base) {
        if (std::strlen(base) >= sizeof path) return nullptr;
        std::strcpy(path, base);
    }
    if (!path_add_part(path, folder ? folder : "Catalogs", sizeof path) || !path_add_part(path, lang, sizeof path) ||
        !path_add_part(path, name, sizeof path))
        return nullptr;
    return vfs_open(path, VFS_READ | VFS_ADAPTERS);
}

Catalog* cat_open_language(const char* name, int language, const std::vector<AppletLinkedFile>* linked) {
    if (!name || language == CAT_LANGUAGE_ENGLISH || language == LANGUAGE_UNKNOWN) return nullptr;
    const char* english = language_english_name(language);
    const char* native = language_native_name(language);
    if (!english) return nullptr;
    VfsStream* s = nullptr;
    // Given a list, even an empty one, the search stays within it and does not turn to the disk.
    if (linked) {
        s = open_linked(*linked, std::string(english) + "/" + name);
        if (!s && native) s = open_linked(*linked, std::string(native) + "/" + name);
    } else {
        // The order is the relative folder first and the program's directory second, each with the
        // English name before the native one. The first file that opens is used; if it is not a
        // valid catalog, the search does not go on.
        s = cat_open_file(nullptr, "Catalogs", name, language, 0);
        if (!s && native) s = cat_open_file(nullptr, "Catalogs", name, language, 1);
        if (!s) {
            char dir[2048];
            if (os_program_dir(dir, sizeof dir, 1)) {
                s = cat_open_file(dir, "Catalogs", name, language, 0);
                if (!s && native) s = cat_open_file(dir, "Catalogs", name, language, 1);
            }
        }
    }
    if (!s) return nullptr;
    return catalog_from_stream(s);
}

Catalog* cat_open(VMState*, const char* name, void*, const std::vector<AppletLinkedFile>* linked) {
    return cat_open_language(name, cat_user_language(), linked);
}

// Works on a copy, so the caller keeps its bytes. The 4 extra bytes are the room
// catalog_from_owned_bytes needs, and an empty block gives null because it holds no strings.
Catalog* cat_from_memory(const void* bytes, size_t size) {
    if (size > kMaxCatalogSize) return nullptr;
    uint8_t* copy = static_cast<uint8_t*>(sys_alloc(size + 4, 0));
    if (!copy) return nullptr;
    if (size) std::memcpy(copy, bytes, size);
    return catalog_from_owned_bytes(copy, size);
}

// Takes over `text`, which must come from sys_alloc because cat_close releases it with sys_free.
void cat_cache_add(Catalog* catalog, char* text, uint32_t id) {
    if (!catalog || !text) return;
    CatalogCacheNode* node = static_cast<CatalogCacheNode*>(sys_alloc(sizeof(CatalogCacheNode), 1));
    if (!node) {
        sys_free(text);
        return;
    }
    node->id = id;
    node->text = text;
    // Walking the links themselves makes an empty list and the end of a long one the same case.
    CatalogCacheNode** tail = &catalog->cache;
    while (*tail) tail = &(*tail)->next;
    *tail = node;
}

const char* cat_get_string(Catalog* catalog, int id, const char* def) {
    if (!catalog || id < 0) return def;
    uint32_t uid = static_cast<uint32_t>(id);
    // Looked up first, so a text is converted once and later calls get the same pointer. It stays
    // in the encoding of that first call.
    for (CatalogCacheNode* n = catalog->cache; n; n = n->next)
        if (n->id == uid) return n->text;
    if (catalog->strings) {
        const uint8_t* p = catalog->strings;
        while (catalog->strings_end - p >= 8) {
            uint32_t eid = be32(p);
            size_t len = be32(p + 4);
            size_t left = static_cast<size_t>(catalog->strings_end - p) - 8;
            if (len > left) break;  // checked at open; kept as a guard
            const char* text = reinterpret_cast<const char*>(p + 8);
            if (eid == uid) {
                // The stored length may include an ending zero or lack one. If n equals len there
                // is none, and the text cannot be handed out as it lies.
                size_t n = strnlen(text, len);
                char* copy = text_utf8_mode ? text_latin1_to_utf8_dup(text, n) : nullptr;
                if (!copy && (n == len)) {  // not NUL-ended in place: keep a terminated copy
                    copy = static_cast<char*>(sys_alloc(n + 1, 0));
                    if (copy) {
                        std::memcpy(copy, text, n);
                        copy[n] = 0;
                    }
                }
                // With no copy made, the text in the file is usable only if it is zero-ended;
                // otherwise the default is returned.
                if (!copy) return n < len ? text : def;
                cat_cache_add(catalog, copy, uid);
                return copy;
            }
            // Must step exactly as iff_find_strings does, since that walk fixed strings_end.
            size_t padded = (len + 3) & ~size_t(3);
            p += 8 + (padded <= left ? padded : left);
        }
        return def;
    }
    // In a text catalog the id is simply the number of the content line, counted from 0.
    if (uid >= catalog->count) return def;
    const char* line = catalog->lines[uid];
    if (text_utf8_mode) return line;
    char* copy = text_utf8_to_latin1_dup(line, std::strlen(line));
    // If the conversion fails, the UTF-8 text is returned rather than none.
    if (!copy) return line;
    cat_cache_add(catalog, copy, uid);
    return copy;
}

void cat_close(Catalog* catalog) {
    if (!catalog) return;
    for (CatalogCacheNode* n = catalog->cache; n;) {
        CatalogCacheNode* next = n->next;
        sys_free(n->text);
        sys_free(n);
        n = next;
    }
    // Frees just the array: its pointers lead into `data`, which is one block.
    sys_free(catalog->lines);
    sys_free(catalog->data);
    sys_free(catalog);
}

Catalog* cat_open_wrap(VMState* vm, const char* name, const std::vector<AppletLinkedFile>* linked) {
    return cat_open(vm, name, nullptr, linked);
}
void cat_close_wrap(Catalog* catalog) { cat_close(catalog); }
const char* cat_get_string_wrap(Catalog* catalog, int id, const char* def) {
    return cat_get_string(catalog, id, def);
}

// Compares the character after each % in order, since arguments are filled in by position: "%s at
// %d" and "%d: %s" do not match. A %% is skipped as a literal sign.
int cat_placeholders_match(const char* a, const char* b) {
    auto next = [](const char*& p) -> char {
        while (*p) {
            if (*p == '%') {
                if (p[1] == '%') {
                    p += 2;
                    continue;
                }
                // A lone % at the end counts as a placeholder of its own. Moving on by one reaches
                // the ending zero, so the next call reports the end.
                if (p[1] == 0) {
                    ++p;
                    return '%';
                }
                char c = p[1];
                p += 2;
                return c;
            }
            ++p;
        }
        return 0;
    };
    for (;;) {
        char x = next(a), y = next(b);
        if (x != y) return 0;
        if (!x) return 1;
    }
}

// Takes ownership and closes the catalog held before, unless the same one is set again. Texts
// handed out from the old one end with it.
void cat_set_message_catalog(Catalog* catalog) {
    if (g_message_catalog && g_message_catalog != catalog) cat_close(g_message_catalog);
    g_message_catalog = catalog;
}

// May run before or after a catalog is set, because message_hook returns the default text while
// there is none.
void cat_install_error_hooks() { g_error_hooks.catalog = message_hook; }

// The result may be null, which also drops any earlier catalog and brings back the built-in
// messages. The catalog stays owned here, so it is closed through cat_close_message_catalog and
// not by the caller.
Catalog* cat_install_message_catalog(VMState* vm) {
    Catalog* c = cat_open(vm, "Glimmerix.catalog", nullptr, nullptr);
    cat_set_message_catalog(c);
    return c;
}

void cat_close_message_catalog() { cat_set_message_catalog(nullptr); }
