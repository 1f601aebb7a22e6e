// The font commands (see font_lib.h): the font-object list, opening fonts from script
// arguments, brush fonts, and the font queries and housekeeping.
#include "text/font_lib.h"
#include "core/number_conv.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "pictures/brush.h"
#include "files/dos_lib.h"
#include "files/vfs_lock.h"
#include "runtime/default_lists.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"
#include "text/brush_font.h"
#include "text/font_folders.h"
#include "text/font_manager.h"
#include "text/text_lib.h"
#include "text/text_records.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

// Handles the script commands that open, build, select and query fonts. Nodes of one singly linked
// list, headed by g_font_objects, tie a script id to a Font; handlers read their arguments, find
// or add a node, and return an error code or the number of values pushed for the script. Opening
// goes through font_open_args, and the selected font lives in g_print_state, apart from the list,
// so dropping a node does not disturb it. Brush fonts whose node is removed wait in
// g_released_brush_fonts until font_objects_free_all closes them.
ObjectHeader* g_font_objects = nullptr;

namespace {

// Brush fonts whose object was removed: text may still use them, so they are closed at
// shut-down with the others.
std::vector<Font*> g_released_brush_fonts;

int32_t int_arg(VMState* vm, int index) { return vm_check_int32(vm, index); }

// An explicit nil counts as absent, so a script can pass nil for an optional argument.
bool present(VMState* vm, int index) { return !vm_is_none(vm, index) && !vm_is_nil(vm, index); }

// The cast works only while header stays the first member of FontObject, because the list links
// headers and not whole nodes.
FontObject* as_font_object(ObjectHeader* h) { return reinterpret_cast<FontObject*>(h); }

// Walks the links themselves rather than the nodes, so an empty list needs no special case: the
// loop then stops at once on g_font_objects itself.
void append(FontObject* object) {
    ObjectHeader** at = &g_font_objects;
    while (*at) at = &(*at)->next;
    object->header.next = nullptr;
    *at = &object->header;
}

// Unlinks the object and frees its node and user data; its font stays open.
void remove_object(VMState* vm, FontObject* object) {
    for (ObjectHeader** at = &g_font_objects; *at; at = &(*at)->next)
        if (*at == &object->header) {
            *at = object->header.next;
            break;
        }
    // This must come before sys_free, since afterwards nothing else in the list code remembers the
    // brush font. Other font types are simply let go, because the font manager shares and keeps
    // them.
    if (object->font && object->font->type == FONT_BRUSH) g_released_brush_fonts.push_back(object->font);
    objdata_free_all(vm, &object->header.user_data);
    sys_free(object);
}

// A numbered id first removes an existing object with that number.
void remove_numbered(VMState* vm, const ObjectId& id) {
    if (id.pointer) return;
    FontObject* old = nullptr;
    if (find_font_by_handle(id, &old) == 0) remove_object(vm, old);
}

// Appends an object for font under id (automatic when id.pointer is set: it becomes the
// node's address). 0 or ERR_MEM.
int add_object(ObjectId* id, Font* font) {
    // On failure the font is neither kept nor closed; the caller decides what becomes of it.
    auto* object = static_cast<FontObject*>(sys_alloc(sizeof(FontObject), 1));
    if (!object) return ERR_MEM;
    object->header.type = OBJTYPE_FONT;
    // An automatic id can be filled in only now, because it is the address of the node just
    // allocated. It is also written back through id so that push_new_id can hand it to the script.
    object->header.id = id->pointer ? ObjectId{0, object} : ObjectId{id->number, nullptr};
    object->font = font;
    *id = object->header.id;
    append(object);
    return 0;
}

// The id argument of OpenFont and CreateFont: nil is automatic.
ObjectId new_id_arg(VMState* vm, int index, bool* automatic) {
    const NewObjectId n = get_new_object_id_arg(vm, index);
    *automatic = n.nil != 0;
    // The pointer value 1 is only a non-null mark for "automatic" and is never dereferenced;
    // add_object replaces it with the node's address.
    return n.nil ? ObjectId{0, reinterpret_cast<void*>(1)} : ObjectId{n.number, nullptr};
}

// The result is the handler's own return value: 1 when the automatic id was pushed for the script,
// 0 when the script chose the number and already knows it.
int push_new_id(VMState* vm, const ObjectId& id, bool automatic) {
    if (!automatic) return 0;
    vm_push_pointer(vm, id.pointer);
    return 1;
}

int object_arg(VMState* vm, int index, FontObject** out) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return find_font_by_handle(id, out);
}

// Selecting a font also drops the style set for the previous one, so text starts in the normal
// style.
void make_current(Font* font) {
    g_print_state.style.style = TEXTSTYLE_NORMAL;
    g_print_state.font = font;
}

bool encoding_known(int32_t encoding) { return encoding == 0 || encoding == 1; }

}  // namespace

// On failure *out is left untouched. The list is searched from the oldest node, and numbers stay
// unique because the creating commands call remove_numbered first.
int find_font_by_handle(const ObjectId& id, FontObject** out) {
    for (ObjectHeader* h = g_font_objects; h; h = h->next)
        if (object_id_equal(h->id, id)) {
            *out = as_font_object(h);
            return 0;
        }
    // An automatic id has no number worth reporting, so it gets its own error code without an
    // argument.
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDFONT2;
}

void font_engine_loader_list(int engine, char* buffer, size_t size) {
    const char* list = engine == FONTENGINE_NATIVE   ? "plugin|native"
                       : engine == FONTENGINE_PLUGIN ? "plugin"
                                                     : "plugin|inbuilt|native";
    // With size 0 the expression size - 1 would wrap round to a huge length.
    if (size == 0) return;
    std::strncpy(buffer, list, size - 1);
    // strncpy writes no terminator when the list fills the space. With size 7 and "plugin|native"
    // it copies the six letters of "plugin", and this line ends the string at index 6.
    buffer[size - 1] = 0;
}

int font_open_args(VMState* vm, int first, Font** out) {
    const char* given = vm_check_string(vm, first, nullptr);
    const char* name = dos_resolve_linked(vm, given);
    // Set only when resolving gave a different text; a different pointer to the same characters
    // does not count as linked.
    const int linked = name != given && std::strcmp(name, given) != 0;
    const int32_t size = int_arg(vm, first + 1);
    const int options = first + 2;
    int32_t engine = FONTENGINE_NATIVE, cache = 1, use_points = 0;
    uint32_t charmap = CHARMAP_DEFAULT;
    char loaders[DEFAULT_ENTRY_SIZE] = {0}, adapter[DEFAULT_ENTRY_SIZE] = {0};
    char loader_option[DEFAULT_ENTRY_SIZE] = {0};
    int loader_given = 0;
    // The program-wide defaults go in first, so that the options table read below can override
    // them.
    get_default_loader(loaders, LOADER_FONT);
    get_default_adapter(adapter, ADAPTER_FILE);
    UserTagList* tags = nullptr;
    if (present(vm, options)) {
        if (!vm_is_table(vm, options)) return ERR_TABEXPECTED;
        int found = 0;
        get_field_int(vm, options, "engine", &engine, &found);
        get_field_int(vm, options, "cache", &cache, &found);
        get_field_int(vm, options, "usepoints", &use_points, &found);
        get_field_uint(vm, options, "charmap", &charmap, &found);
        get_field_string(vm, options, "loader", loader_option, sizeof loader_option, &loader_given);
        get_field_string(vm, options, "adapter", adapter, sizeof adapter, &found);
        if (int e = read_usertags_option(vm, options, "usertags", nullptr, &tags)) return e;
    }
    // Order of choice: the loader option, then the default loader, then the list that suits the
    // engine. The engine's list is built here because the options may have changed engine. The
    // copy relies on both buffers having DEFAULT_ENTRY_SIZE bytes.
    if (loader_given) std::memcpy(loaders, loader_option, sizeof loaders);
    else if (!loaders[0]) font_engine_loader_list(engine, loaders, sizeof loaders);
    print_catalog_message("Opening font %s", name, 1);
    const int e = font_open(name, size, cache, use_points, charmap, linked, loaders, adapter, tags, out);
    // The tags belong to this function and are freed whether or not the open worked.
    free_tag_list(tags, 0);
    // Only failure is reported here. The closing message on success is left to the caller, since
    // cmd_open_font can still fail while adding its object.
    if (e) print_failed();
    return e;
}

void font_objects_free_all(VMState* vm) {
    while (g_font_objects) remove_object(vm, as_font_object(g_font_objects));
    // The same brush font may be listed once per object that named it.
    std::vector<Font*> fonts;
    // remove_object has just moved the remaining brush fonts into this list, so the swap must
    // follow the loop above. It also leaves the shared list empty.
    fonts.swap(g_released_brush_fonts);
    for (size_t i = 0; i < fonts.size(); ++i) {
        bool seen = false;
        // Each font is closed at its first appearance only: for A, B, A the third entry matches
        // the first and is skipped, which prevents a double close.
        for (size_t j = 0; j < i && !seen; ++j) seen = fonts[j] == fonts[i];
        if (!seen) font_close_handle(fonts[i]);
    }
}

// ---- SetFont, OpenFont, CloseFont, UseFont ----

int cmd_set_font(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    Font* font = nullptr;
    if (int e = font_open_args(vm, 1, &font)) return e;
    print_done();
    make_current(font);
    return 0;
}

int cmd_open_font(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    bool automatic = false;
    ObjectId id = new_id_arg(vm, 1, &automatic);
    // The old object goes before the new font is opened, so its number is free even when the open
    // then fails.
    remove_numbered(vm, id);
    Font* font = nullptr;
    if (int e = font_open_args(vm, 2, &font)) return e;
    // The opened font is not closed on this path: the font manager owns it and may share it with
    // other objects.
    if (int e = add_object(&id, font)) {
        print_failed();
        return e;
    }
    print_done();
    return push_new_id(vm, id, automatic);
}

// Only the script's handle goes away. If the font is the current one, g_print_state still points
// to it and text can go on using it.
int cmd_close_font(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    FontObject* object = nullptr;
    if (int e = object_arg(vm, 1, &object)) return e;
    remove_object(vm, object);
    return 0;
}

int cmd_use_font(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    FontObject* object = nullptr;
    if (int e = object_arg(vm, 1, &object)) return e;
    make_current(object->font);
    return 0;
}

// ---- CreateFont ----

namespace {

// The initial values stand for options the table leaves out; an ascender of -1 is handed on to
// brush_font_make as it is.
struct CreateFontOptions {
    int32_t column_spacing = 0, row_spacing = 0, ascender = -1;
    char name[256] = "Font";
};

int read_create_options(VMState* vm, int index, CreateFontOptions* o) {
    if (!vm_is_table(vm, index)) return ERR_TABEXPECTED;
    int found = 0;
    get_field_int(vm, index, "colspacing", &o->column_spacing, &found);
    get_field_int(vm, index, "rowspacing", &o->row_spacing, &found);
    get_field_int(vm, index, "ascender", &o->ascender, &found);
    get_field_string(vm, index, "name", o->name, sizeof o->name, &found);
    return 0;
}

// The "charwidth" option: entries 0 to count - 1 that are not nil give the advances.
int read_char_widths(VMState* vm, int index, size_t count, int32_t* widths) {
    vm_push_string(vm, "charwidth");
    vm_get_table(vm, index);
    // Takes the "charwidth" value off the stack on every way out, including the error returns
    // inside the loop.
    struct Pop {
        VMState* vm;
        ~Pop() { vm_pop(vm, 1); }
    } pop{vm};
    // The absolute index is kept because the entries pushed in the loop would shift a relative
    // one.
    const int t = vm_get_top(vm);
    if (vm_is_nil(vm, t)) return 0;
    if (!vm_is_table(vm, t)) return ERR_TABEXPECTED3;
    for (size_t i = 0; i < count; ++i) {
        vm_raw_get_index(vm, t, static_cast<int>(i));
        const int type = vm_type(vm, -1);
        const double v = type == VT_NUMBER ? vm_to_number(vm, -1) : 0;
        // The entry is popped before it is judged, so that each return below leaves only the value
        // that Pop removes.
        vm_pop(vm, 1);
        // A nil entry keeps the fixed width already in the table. With width 8, count 3 and
        // entries 0 = 5 and 2 = 7, the advances become 5, 8, 7. Zero is accepted, a negative width
        // is not.
        if (type == VT_NIL) continue;
        if (type != VT_NUMBER) {
            set_error_arg_string("charwidth");
            return ERR_NUMTABLEARG;
        }
        const int32_t w = num_to_i32(v);
        if (w < 0) return ERR_WRONGUSAGE;
        widths[i] = w;
    }
    return 0;
}

}  // namespace

int cmd_create_font(VMState* vm) {
    check_arg_count(vm, 6, 7, 0, 0);
    bool automatic = false;
    ObjectId id = new_id_arg(vm, 1, &automatic);
    ObjectId brush_id{};
    get_object_id_arg(&brush_id, vm, 2);
    size_t length = 0;
    const char* characters = vm_check_string(vm, 3, &length);
    const int32_t width = int_arg(vm, 4), height = int_arg(vm, 5), columns = int_arg(vm, 6);
    // Unlike the options of font_open_args, an explicit nil here counts as given and fails as a
    // non-table.
    const bool with_options = !vm_is_none(vm, 7);
    CreateFontOptions o;
    if (with_options)
        if (int e = read_create_options(vm, 7, &o)) return e;
    remove_numbered(vm, id);
    Brush* brush = nullptr;
    if (int e = find_brush(vm, brush_id, &brush, FINDBRUSH_NO_VECTOR)) return e;
    // These checks must precede the grid, where the sizes are cast to unsigned and a negative
    // value would become huge. The string may hold at most BRUSHFONT_MAX_CHARS - 1 bytes.
    if (width <= 0 || height <= 0 || columns <= 0 || length < 1 || length > BRUSHFONT_MAX_CHARS - 1)
        return ERR_WRONGUSAGE;
    if (o.column_spacing < 0 || o.row_spacing < 0) return ERR_WRONGUSAGE;
    if (!brush->bitmap && !brush->palette_image) return ERR_WRONGUSAGE;
    // Every character starts with the cell width as its advance. The grid keeps a bare pointer to
    // this storage, so the vector must not be resized and must outlive brush_font_make.
    std::vector<int32_t> widths(BRUSHFONT_MAX_CHARS, width);
    BrushFontGrid grid{static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height),
                       static_cast<uint32_t>(columns),
                       static_cast<uint32_t>(o.column_spacing),
                       static_cast<uint32_t>(o.row_spacing),
                       characters,
                       length,
                       text_default_encoding(),
                       widths.data()};
    const size_t count = brush_font_char_count(grid);
    if (count == 0) return ERR_WRONGUSAGE;
    // The widths are read only now because the number of characters comes from the finished grid.
    // They are written through the same storage the grid points to, so brush_font_make sees them.
    if (with_options)
        if (int e = read_char_widths(vm, 7, count, widths.data())) return e;
    // A transparent pen is meaningful only for palette depths. At 8 bits or fewer the brush's pen
    // is passed on, unless its mask was created separately; at 24 bits the source gets -1.
    const int32_t pen = brush->transparent_colour == BRUSH_CREATED_MASK ? -1 : brush->transparent_colour;
    const BrushFontSource source{brush->bitmap, brush->mask,  brush->alpha,  brush->palette_image, brush->palette,
                                 brush->depth <= 8 ? pen : -1, brush->width, brush->height, brush->depth};
    Font* font = nullptr;
    if (int e = brush_font_make(o.name, o.ascender, source, grid, &font)) return e;
    if (int e = add_object(&id, font)) {
        // No object names the new font yet and the font manager does not list brush fonts, so it
        // has to be closed here or it would be lost.
        font_close_handle(font);
        return e;
    }
    print_done();
    return push_new_id(vm, id, automatic);
}

// ---- GetAvailableFonts, FreeGlyphCache, AddFontPath ----

int cmd_get_available_fonts(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    // Dropping the old list forces a fresh scan; font_scan_folder does nothing while a list
    // exists.
    font_file_list_free();
    font_scan_folder(1);
    vm_new_table(vm);
    const int table = vm_get_top(vm);
    int index = 0;
    for (const FontFileEntry* e = font_file_list(); e; e = e->next, ++index) {
        vm_new_table(vm);
        set_field_string(vm, "name", e->full_name.c_str());
        set_field_string(vm, "family", e->family.c_str());
        set_field_int(vm, "bitmap", e->bitmap ? 1 : 0);
        set_field_int(vm, "weight", e->weight);
        set_field_int(vm, "slant", e->slant);
        vm_push_string(vm, "sizes");
        vm_new_table(vm);
        for (size_t i = 0; i < e->sizes.size(); ++i) {
            vm_push_number(vm, e->sizes[i]);
            vm_raw_set_index(vm, -2, static_cast<int>(i));
        }
        // The stack holds the entry table, the key "sizes" and the size table, in that order, so
        // the entry table is at -3.
        vm_raw_set(vm, -3);
        // Entries are numbered from 0, as are the sizes within each.
        vm_raw_set_index(vm, table, index);
    }
    // This list was made without the extra alias for regular faces, so it is dropped and the next
    // lookup builds its own.
    font_file_list_free();
    return 1;
}

int cmd_free_glyph_cache(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    // A first argument of 0 passes no particular font and ignores the second argument; any other
    // value makes the second argument name the font object.
    if (int_arg(vm, 1) == 0) {
        font_free_glyph_cache(nullptr);
        return 0;
    }
    FontObject* object = nullptr;
    if (int e = object_arg(vm, 2, &object)) return e;
    font_free_glyph_cache(object->font);
    return 0;
}

// A folder already listed (the name as given or its full name, compared without regard
// to case) is accepted without change.
int cmd_add_font_path(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const char* path = vm_check_string(vm, 1, nullptr);
    auto listed = [](const char* name) {
        for (const std::string& p : font_paths())
            if (text_casecmp(p.c_str(), name) == 0) return true;
        return false;
    };
    // Checked first with the name as given, which spares the lock for a folder already listed
    // under that spelling.
    if (listed(path)) return 0;
    // The lock proves that the folder can be reached and yields its full name; it is released
    // before the list is touched.
    VfsLock* lock = vfs_lock(path, VFS_LOCK_READ);
    if (!lock) {
        set_error_arg_string(path);
        return ERR_LOCK2;
    }
    char full[1024] = {0};
    const int named = vfs_name_from_lock(lock, full, sizeof full);
    vfs_unlock(lock);
    // When no full name can be had, the given name is used instead, cut to fit the buffer.
    if (named != 0 || !full[0]) std::snprintf(full, sizeof full, "%s", path);
    // The second check catches another spelling of a listed folder, such as a relative name whose
    // full form is already there.
    if (listed(full)) return 0;
    font_path_add(full);
    // The font-file list no longer matches the folders, so it is freed and the next lookup scans
    // the new one too.
    font_file_list_free();
    return 0;
}

// ---- GetKerningPair, GetCharMaps ----

int cmd_get_kerning_pair(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    size_t first_length = 0, second_length = 0;
    const char* first = vm_check_string(vm, 1, &first_length);
    const char* second = vm_check_string(vm, 2, &second_length);
    const int32_t encoding = present(vm, 3) ? int_arg(vm, 3) : text_default_encoding();
    if (!encoding_known(encoding)) return ERR_BADENCODING;
    int kerning = 0;
    // An empty string or no current font is not an error; the result is then 0.
    if (first_length && second_length && g_print_state.font) {
        // Both strings are joined into one run, "A" and "V" giving "AV", and cut to 255 bytes. The
        // cut counts bytes, not characters.
        const std::string pair = (std::string(first, first_length) + std::string(second, second_length)).substr(0, 255);
        kerning = font_kerning(g_print_state.font, reinterpret_cast<const uint8_t*>(pair.data()), pair.size(),
                               g_print_state.style.style, encoding);
    }
    vm_push_number(vm, kerning);
    return 1;
}

int cmd_get_char_maps(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_new_table(vm);
    const Font* font = g_print_state.font;
    // The count is capped so that the loop stays within face_charmaps. Without a current font the
    // script gets an empty table.
    const int count = font ? std::min<int>(font->face_charmap_count, FONT_MAX_CHARMAPS) : 0;
    for (int i = 0; i < count; ++i) {
        vm_push_number(vm, font->face_charmaps[i]);
        vm_raw_set_index(vm, -2, i);
    }
    return 1;
}
