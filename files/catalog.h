// Catalogs: translated strings of a program or script for the user's language, selected
// by number. Two formats are read: IFF catalogs ("FORM" ... "CTLG", ISO-8859-1 texts) and
// UTF-8 text files with one string per line. A string that a catalog lacks falls back to
// the caller's default text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct VMState;
struct VfsStream;
struct AppletLinkedFile;

struct CatalogCacheNode {
    CatalogCacheNode* next;
    uint32_t id;
    char* text;  // sys_alloc
};

struct Catalog {
    uint8_t* data;             // file bytes plus the end marker (IFF), or the unescaped text
    size_t size;               // bytes of file data (IFF) or of unescaped text
    const uint8_t* strings;    // first entry of the "STRS" chunk, or null
    const uint8_t* strings_end;  // end of the checked entries
    char** lines;              // strings of a text catalog
    uint32_t count;
    CatalogCacheNode* cache;
};

enum { CAT_LANGUAGE_ENGLISH = 0 };

// The user's language id (locale library ids) from LC_ALL, LC_MESSAGES or LANG.
int cat_user_language();

// Opens `name` for the user's language; null when there is none or it cannot be read.
// With `linked` the catalog is looked up among those files only.
Catalog* cat_open(VMState* vm, const char* name, void* reserved,
                  const std::vector<AppletLinkedFile>* linked);
// Same, for an explicit language id (cat_open uses cat_user_language()).
Catalog* cat_open_language(const char* name, int language,
                           const std::vector<AppletLinkedFile>* linked);
// Parses catalog bytes (IFF or text); null when they hold no usable catalog.
Catalog* cat_from_memory(const void* bytes, size_t size);

// Opens base/folder/<language name>/name for reading with adapters allowed.
VfsStream* cat_open_file(const char* base, const char* folder, const char* name, int language,
                         int native);

// The string for id, or `def` (never null when def is not).
const char* cat_get_string(Catalog* catalog, int id, const char* def);
void cat_close(Catalog* catalog);
void cat_cache_add(Catalog* catalog, char* text, uint32_t id);

// The names used by the locale library and the start-up.
Catalog* cat_open_wrap(VMState* vm, const char* name, const std::vector<AppletLinkedFile>* linked);
void cat_close_wrap(Catalog* catalog);
const char* cat_get_string_wrap(Catalog* catalog, int id, const char* def);

// ---- The program's message catalog ----

// 1 when both texts carry the same "%" directives in the same order ("%%" ignored).
int cat_placeholders_match(const char* a, const char* b);

// Fills the runtime's catalog hook (runtime/errors.h: g_error_hooks.catalog) with the
// lookup in the message catalog installed below (built-in texts while none is). The
// start-up calls it (startup/engine.cpp).
void cat_install_error_hooks();
// Opens "Glimmerix.catalog" and installs it as the translation of the built-in messages.
// A missing catalog is no error. Returns the catalog or null.
Catalog* cat_install_message_catalog(VMState* vm);
// Installs an already opened catalog (null removes the translation); takes ownership.
void cat_set_message_catalog(Catalog* catalog);
void cat_close_message_catalog();

// The catalog the script opened with OpenCatalog (kept by the locale library), used by
// the plugin interface when a plugin passes a null catalog.
extern Catalog* g_script_catalog;
