// The creator table of the declared resource types and the default rows: each type's
// command and the arguments start-up builds for it from the declaration.
#include "startup/applet_create.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/error_codes.h"
#include "core/util.h"
#include "core/memory.h"
#include "files/dos_handles.h"
#include "files/dos_lib.h"
#include "files/vfs_names.h"
#include "runtime/errors.h"
#include "startup/applet_options.h"
#include "startup/run_state.h"
#include "vm/vm_api.h"

namespace {

// ---- the arguments of the creating commands ----

bool has_field(const AppletEntry& e, const char* key)
{
    // Looks for the key rather than its value, so a field stored as 0 still counts as given.
    for (const auto& [k, v] : e.fields)
        if (k == key) return true;
    return false;
}

// Options of the file-based entries: the loader, adapter and user tags when given.
bool push_loader_options(VMState* vm, const AppletEntry& e, bool loader)
{
    // When there is nothing to pass, no table is pushed, and the false result tells the caller to
    // count one argument fewer. With loader false, an entry that has only a loader gets no table
    // either.
    if ((!loader || e.loader.empty()) && e.adapter.empty() && e.user_tags.empty()) return false;
    vm_new_table(vm);
    if (loader && !e.loader.empty()) applet_set_string(vm, "loader", e.loader);
    if (!e.adapter.empty()) applet_set_string(vm, "adapter", e.adapter);
    if (!e.user_tags.empty()) applet_set_user_tags(vm, e.user_tags);
    return true;
}

// Always pushes a table, even an empty one, so the image commands get a fixed number of arguments.
// Background pictures take the fill options; brushes, anims and sprites take size, position and
// the cache marks.
void push_image_options(VMState* vm, const AppletEntry& e, int marks)
{
    vm_new_table(vm);
    // A value of -1 leaves the option out, while 0 is a real value and is passed.
    if (e.value != -1) applet_set_unsigned(vm, "transparency", e.value);
    // When both bits are set, the alpha channel wins and loadtransparency is not passed.
    if (e.flags & IMAGE_LOAD_ALPHA) applet_set_number(vm, "loadalpha", 1);
    else if (e.flags & IMAGE_LOAD_TRANSPARENCY) applet_set_number(vm, "loadtransparency", 1);
    if (e.flags & IMAGE_LOAD_PALETTE) applet_set_number(vm, "loadpalette", 1);
    // The pen number sits in 8 bits of the flags. The unsigned cast keeps the sign bit from being
    // shifted in, and the mask limits the result to 0 to 255.
    if (e.flags & IMAGE_LOAD_TRANSPEN)
        applet_set_number(vm, "transparentpen", (static_cast<uint32_t>(e.flags) >> IMAGE_TRANSPEN_SHIFT) & 0xFF);
    if (e.type == RES_BGPIC) {
        int64_t style = e.field("fillstyle");
        // Style 0 passes none of the fill options; a style other than 1, 2 or 3 passes only its
        // number.
        if (style) {
            applet_set_number(vm, "fillstyle", static_cast<double>(style));
            // a compiled script stores the fill colour as "fillcolor", an applet as "color"
            int64_t colour = has_field(e, "fillcolor") ? e.field("fillcolor") : e.field("color");
            if (style == 1) {
                applet_set_unsigned(vm, "fillcolor", colour);
                applet_set_field_number(vm, e, "fillpen");
            } else if (style == 2) {
                applet_set_gradient(vm, "gradient", e.gradient, colour, e.field("endcolor"), e.field("angle"));
            } else if (style == 3) {
                for (const char* k : {"texturebrush", "texturex", "texturey"}) applet_set_field_number(vm, e, k);
            }
        }
        for (const char* k : {"scalewidth", "scaleheight", "smoothscale"}) applet_set_field_number(vm, e, k);
    } else {
        for (const char* k : {"width", "height", "x", "y"}) applet_set_field_number(vm, e, k);
        if (e.type == RES_BRUSH) {
            // The default of -1 tells a missing field from a globalalpha of 0, which has to be
            // passed.
            if (e.field("globalalpha", -1) != -1) applet_set_field_number(vm, e, "globalalpha");
            for (const char* k : {"hardware", "scalewidth", "scaleheight", "smoothscale"})
                applet_set_field_number(vm, e, k);
            if (e.field("display")) applet_set_field_number(vm, e, "display");
        } else {
            applet_set_field_number(vm, e, "frames");
            applet_set_number(vm, "fpr", static_cast<double>(e.field("framesperrow")));
            if (e.type == RES_ANIM)
                for (const char* k : {"fromdisk", "skiploopframes", "deinterlace"}) applet_set_field_number(vm, e, k);
        }
        // The marks come from applet_mark_shared_images. The first user of an image carries
        // __cache and the later ones __cachedload; no entry gets both, because one that loads a
        // copy is never chosen as a source.
        if (marks & RESOURCE_MARK_CACHE) {
            applet_set_string(vm, "__cache", e.name);
            if (marks & RESOURCE_MARK_CACHE_ALPHA) applet_set_number(vm, "__cachealpha", 1);
        }
        if (marks & RESOURCE_MARK_CACHED_LOAD) applet_set_string(vm, "__cachedload", e.name);
    }
    if (!e.loader.empty()) applet_set_string(vm, "loader", e.loader);
    if (!e.adapter.empty()) applet_set_string(vm, "adapter", e.adapter);
    if (!e.user_tags.empty()) applet_set_user_tags(vm, e.user_tags);
}

// Pushes one table listing the nodes from index 0. In a node's table, index 0 is the title and
// index 1 the submenu, if there is one: a "File" menu with one item is {[0]={[0]="File",
// [1]={[0]={[0]="Open"}}}}.
void push_menu_tree(VMState* vm, const std::vector<AppletMenuNode>& nodes)
{
    vm_new_table(vm);
    int i = 0;
    for (const AppletMenuNode& n : nodes) {
        vm_new_table(vm);
        vm_push_lstring(vm, n.title.data(), n.title.size());
        vm_raw_set_index(vm, -2, 0);
        if (n.flags) applet_set_number(vm, "flags", n.flags);
        if (!n.id.empty()) applet_set_string(vm, "id", n.id);
        if (!n.hotkey.empty()) applet_set_string(vm, "hotkey", n.hotkey);
        if (!n.submenu.empty()) {
            // The nested call leaves its list on top, so the node's table is at -2 for the store.
            push_menu_tree(vm, n.submenu);
            vm_raw_set_index(vm, -2, 1);
        }
        vm_raw_set_index(vm, -2, i++);
    }
}

// An entry without a container of its own has its data in the running script. The result refers
// into e or rs, so it must not be kept longer than they are.
const std::string& container_of(const AppletEntry& e, const RunState* rs)
{
    return !e.container.empty() ? e.container : rs->script_path;
}

// The name under which the command opens the declared file: a linked file's
// ":::chunk" name, or the name as declared.
std::string file_name_of(const AppletEntry& e, const RunState* rs)
{
    // A linked entry without data goes by its declared name, just like one that is not linked.
    if (!e.linked || e.data_size == 0) return e.name;
    char out[2048];
    // If the chunk name cannot be built, the declared name is used instead of reporting an error.
    if (!vfs_make_chunk_name(e.name.c_str(), out, sizeof out, e.data_offset, e.data_size, 0,
                             container_of(e, rs).c_str()))
        return e.name;
    return out;
}

// The name of an icon's image file: stored in the container at the record's name
// offset; a linked image is opened by the ":::chunk" name of its data.
int image_file_name(const AppletImageFile& f, const std::string& container, std::string* out)
{
    std::string name;
    if (f.name_size) {
        std::ifstream in(container, std::ios::binary);
        // The size comes from the container, so it is limited before memory is set aside for it. A
        // container that does not open, a size of 65536 or more, or a short read leaves the name
        // empty, which is not an error here.
        if (in && f.name_size < 65536) {
            name.resize(f.name_size);
            in.seekg(f.name_offset);
            if (!in.read(name.data(), static_cast<std::streamsize>(name.size()))) name.clear();
            // Cuts the name at its first zero byte: 7 stored bytes "a.png" plus two zeros become
            // the 5 characters "a.png".
            name.resize(::strnlen(name.c_str(), name.size()));
        }
    }
    // An image without linked data is an ordinary file and is opened by its name.
    if (!f.data_size) {
        *out = name;
        return 0;
    }
    char chunk[2048];
    // Unlike file_name_of, a failure here is reported, and it ends the creation of the icon.
    if (!vfs_make_chunk_name(name.c_str(), chunk, sizeof chunk, f.data_offset, f.data_size, 0, container.c_str()))
        return ERR_MEM;
    *out = chunk;
    return 0;
}

// Pushes the list of images, counted from 0. An error return leaves half-built tables on the
// stack, which applet_create_by_command removes when it restores the top.
int push_icon_images(VMState* vm, const AppletEntry& e, const RunState* rs)
{
    vm_new_table(vm);
    int i = 0;
    for (const AppletIconImage& img : e.icons) {
        vm_new_table(vm);
        applet_set_number(vm, "type", img.kind);
        if (img.flags & ICON_STANDARD) applet_set_number(vm, "standard", 1);
        if (img.flags & ICON_LOADPALETTE) applet_set_number(vm, "loadpalette", 1);
        // A brush image is passed by its number, any other as a file name. The selected image
        // follows the same form and is passed only when its flag is set.
        if (img.kind == ICON_KIND_BRUSH) {
            applet_set_number(vm, "image", img.brush);
            if (img.flags & ICON_SELECTED) applet_set_number(vm, "selimage", img.selected_brush);
        } else {
            std::string name;
            if (int rc = image_file_name(img.image, container_of(e, rs), &name)) return rc;
            applet_set_string(vm, "image", name);
            if (img.flags & ICON_SELECTED) {
                if (int rc = image_file_name(img.selected_image, container_of(e, rs), &name)) return rc;
                applet_set_string(vm, "selimage", name);
            }
        }
        vm_raw_set_index(vm, -2, i++);
    }
    return 0;
}

// A linked directory tree in the form OpenDirectory takes over (it frees it with the
// directory object).
DirTreeNode* make_dir_tree(const std::vector<AppletDirNode>& nodes)
{
    DirTreeNode* head = nullptr;
    // Points at the link to be filled next, first head and then each node's next, so the nodes
    // keep their order and the first needs no special case.
    DirTreeNode** tail = &head;
    for (const AppletDirNode& n : nodes) {
        auto* node = static_cast<DirTreeNode*>(sys_alloc(sizeof(DirTreeNode), 1));
        // When memory runs out, the nodes linked so far are returned.
        if (!node) return head;
        node->name = static_cast<char*>(sys_alloc(n.name.size() + 1, 1));
        if (node->name) std::memcpy(node->name, n.name.c_str(), n.name.size() + 1);
        node->is_directory = n.is_directory ? 1 : 0;
        node->offset = n.data_offset;
        node->size = n.data_size;
        // Each directory's children form a list of their own, in the same order as in the
        // declaration.
        node->child = make_dir_tree(n.children);
        *tail = node;
        tail = &node->next;
    }
    return head;
}

// The files of a linked tree by their paths, for OpenCatalog; kept until the next run.
std::vector<AppletLinkedFile> g_catalog_files;

// Appends to out without clearing it. A directory adds no entry itself, only its name to the paths
// below: lang/ holding de.catalog gives "lang/de.catalog", and an empty directory disappears.
void flatten_tree(const std::vector<AppletDirNode>& nodes, const std::string& prefix, const std::string& container,
                  std::vector<AppletLinkedFile>* out)
{
    for (const AppletDirNode& n : nodes) {
        if (n.is_directory) {
            flatten_tree(n.children, prefix + n.name + "/", container, out);
            continue;
        }
        AppletLinkedFile f;
        f.name = prefix + n.name;
        f.container = container;
        f.data_offset = n.data_offset;
        f.data_size = n.data_size;
        out->push_back(std::move(f));
    }
}

// Searches depth first in declared order, so a match inside an earlier directory comes before a
// later file on the upper level. The result points into nodes.
const AppletDirNode* first_catalog(const std::vector<AppletDirNode>& nodes)
{
    for (const AppletDirNode& n : nodes) {
        // The size test comes first because the comparison starts 8 characters, the length of
        // ".catalog", before the end of the name. Case does not matter, and a directory of that
        // name does not match.
        if (!n.is_directory && n.name.size() >= 8 && ascii_casecmp(n.name.c_str() + n.name.size() - 8, ".catalog") == 0)
            return &n;
        if (const AppletDirNode* hit = first_catalog(n.children)) return hit;
    }
    return nullptr;
}

// The types whose decoded image may be reused. Background pictures are left out, and
// push_image_options writes no cache options for them.
bool shares_image(int32_t type) { return type == RES_BRUSH || type == RES_ANIM || type == RES_SPRITE; }

// The arguments of each command-created type.

int push_image_arguments(VMState* vm, const ResourceRequest& r)
{
    // The argument functions run with the command already on the stack. They push its arguments in
    // order and return how many there are, or a negated error code.
    vm_push_number(vm, r.entry.id);
    vm_push_lstring(vm, r.file_name.data(), r.file_name.size());
    push_image_options(vm, r.entry, r.marks);
    return 3;
}

// Music, samples, videos, icons and palettes: the options only when given.
int push_loaded_file_arguments(VMState* vm, const ResourceRequest& r)
{
    vm_push_number(vm, r.entry.id);
    vm_push_lstring(vm, r.file_name.data(), r.file_name.size());
    return push_loader_options(vm, r.entry, true) ? 3 : 2;
}

int push_button_arguments(VMState* vm, const ResourceRequest& r)
{
    vm_push_number(vm, r.entry.id);
    // The order of these names is the order of the command's arguments after the id.
    for (const char* k : {"x1", "y1", "x2", "y2"}) vm_push_number(vm, static_cast<double>(r.entry.field(k)));
    return 5;
}

int push_key_arguments(VMState* vm, const ResourceRequest& r)
{
    vm_push_number(vm, r.entry.id);
    vm_push_lstring(vm, r.entry.name.data(), r.entry.name.size());
    return 2;
}

// Declared files are opened for reading; a loader has no say in it.
int push_file_arguments(VMState* vm, const ResourceRequest& r)
{
    vm_push_number(vm, r.entry.id);
    vm_push_lstring(vm, r.file_name.data(), r.file_name.size());
    vm_push_number(vm, MODE_READ);
    // The table is there only for an adapter or user tags, so the command gets three or four
    // arguments.
    return push_loader_options(vm, r.entry, false) ? 4 : 3;
}

int push_font_arguments(VMState* vm, const ResourceRequest& r)
{
    const AppletEntry& e = r.entry;
    vm_push_number(vm, e.id);
    vm_push_lstring(vm, r.file_name.data(), r.file_name.size());
    vm_push_number(vm, e.value);
    vm_new_table(vm);
    // Unsigned, so the shift for the charmap below brings in zero bits rather than copies of the
    // sign.
    const uint32_t flags = static_cast<uint32_t>(e.flags);
    applet_set_number(vm, "engine", flags & FONT_ENGINE_MASK);
    // The flag turns caching off, so its sense is reversed here. This option and usepoints are
    // always written, as 0 or 1.
    applet_set_number(vm, "cache", (flags & FONT_NO_CACHE) ? 0 : 1);
    applet_set_number(vm, "usepoints", (flags & FONT_USE_POINTS) ? 1 : 0);
    applet_set_number(vm, "charmap", (flags >> FONT_CHARMAP_SHIFT) & 0xFF);
    if (!e.loader.empty()) applet_set_string(vm, "loader", e.loader);
    if (!e.adapter.empty()) applet_set_string(vm, "adapter", e.adapter);
    if (!e.user_tags.empty()) applet_set_user_tags(vm, e.user_tags);
    return 4;
}

int push_menu_arguments(VMState* vm, const ResourceRequest& r)
{
    vm_push_number(vm, r.entry.id);
    push_menu_tree(vm, r.entry.menu);
    return 2;
}

int push_icon_image_arguments(VMState* vm, const ResourceRequest& r)
{
    vm_push_number(vm, r.entry.id);
    // Negated so that applet_create_by_command can tell an error from a count of arguments.
    if (int rc = push_icon_images(vm, r.entry, r.run)) return -rc;
    return 2;
}

int push_directory_arguments(VMState* vm, const ResourceRequest& r)
{
    const AppletEntry& e = r.entry;
    vm_push_number(vm, e.id);
    vm_push_lstring(vm, e.name.data(), e.name.size());
    vm_new_table(vm);
    applet_set_number(vm, "recursive", e.value);
    // An empty tree would produce a null list, so this case has a mark of its own instead of a
    // pointer.
    if (e.linked && e.tree.empty()) {
        applet_set_number(vm, "__emptydir", 1);
    } else if (e.linked) {
        vm_push_string(vm, "__direntries");
        vm_push_pointer(vm, make_dir_tree(e.tree));
        // Stores the pointer under the name pushed before it; the options table is at -3 below the
        // two.
        vm_raw_set(vm, -3);
    }
    return 3;
}

int push_catalog_arguments(VMState* vm, const ResourceRequest& r)
{
    const AppletEntry& e = r.entry;
    std::string catalog = e.name;
    // Only a linked entry without a name searches its tree; a declared name is used as it stands.
    if (e.linked && catalog.empty()) {
        const AppletDirNode* first = first_catalog(e.tree);
        if (!first) return 0;  // no catalog in the tree: nothing is opened
        catalog = first->name;
    }
    vm_push_lstring(vm, catalog.data(), catalog.size());
    if (!e.linked) return 1;
    // The command receives a pointer to this list, so the list must outlive the function. Each
    // linked catalog refills it, and so only the latest one's files are held.
    g_catalog_files.clear();
    flatten_tree(e.tree, "", container_of(e, r.run), &g_catalog_files);
    vm_new_table(vm);
    vm_push_string(vm, "__direntries");
    vm_push_pointer(vm, &g_catalog_files);
    vm_raw_set(vm, -3);
    return 2;
}

int push_palette_table_arguments(VMState* vm, const ResourceRequest& r)
{
    const AppletEntry& e = r.entry;
    vm_push_number(vm, e.id);
    int64_t palette = e.field("palette");
    // PALETTE_GIVEN means the entry lists its own colours, passed as a table from index 0. Any
    // other value is passed on as a number.
    if (palette == PALETTE_GIVEN) {
        vm_new_table(vm);
        int i = 0;
        for (int32_t c : e.colours) {
            // Without the unsigned cast, a colour with its top bit set would be pushed as a
            // negative number: -1 becomes 4294967295.
            vm_push_number(vm, static_cast<uint32_t>(c));
            vm_raw_set_index(vm, -2, i++);
        }
    } else {
        vm_push_number(vm, static_cast<double>(palette));
    }
    vm_new_table(vm);
    applet_set_field_number(vm, e, "depth");
    applet_set_field_number(vm, e, "transparentpen");
    return 3;
}

// A linked catalog tree without a catalog opens nothing.
int create_catalog(VMState* vm, const ResourceRequest& r)
{
    const AppletEntry& e = r.entry;
    // Tests for the case in which push_catalog_arguments would push nothing, so the command is not
    // called without arguments. The entry counts as done.
    if (e.linked && e.name.empty() && !first_catalog(e.tree)) return 0;
    return applet_create_by_command(vm, r);
}

// ---- the table ----

const ResourceCreatorRow kDefaultRows[RES_TYPE_COUNT] = {
    /* RES_BGPIC */ {"background picture", "LoadBGPic", push_image_arguments, applet_create_by_command},
    /* RES_BRUSH */ {"brush", "LoadBrush", push_image_arguments, applet_create_by_command},
    /* RES_ANIM */ {"anim", "LoadAnim", push_image_arguments, applet_create_by_command},
    /* RES_MUSIC */ {"music", "OpenMusic", push_loaded_file_arguments, applet_create_by_command},
    /* RES_SAMPLE */ {"sample", "LoadSample", push_loaded_file_arguments, applet_create_by_command},
    /* RES_BUTTON */ {"button", "CreateButton", push_button_arguments, applet_create_by_command},
    /* RES_KEYDOWN */ {"key", "CreateKeyDown", push_key_arguments, applet_create_by_command},
    /* RES_SPRITE */ {"sprite", "LoadSprite", push_image_arguments, applet_create_by_command},
    /* RES_FILE */ {"file", "OpenFile", push_file_arguments, applet_create_by_command},
    /* RES_FONT */ {"font", "OpenFont", push_font_arguments, applet_create_by_command},
    /* RES_DISPLAY */ {"display", nullptr, nullptr, nullptr},
    /* RES_VIDEO */ {"video", "OpenVideo", push_loaded_file_arguments, applet_create_by_command},
    /* RES_REQUIRE */ {"plugin", nullptr, nullptr, nullptr},
    /* RES_MENU */ {"menu", "CreateMenu", push_menu_arguments, applet_create_by_command},
    /* RES_WARNING */ {"warning", nullptr, nullptr, nullptr},
    /* RES_ICON */ {"icon", "LoadIcon", push_loaded_file_arguments, applet_create_by_command},
    /* RES_ICON_IMAGES */ {"icon", "CreateIcon", push_icon_image_arguments, applet_create_by_command},
    /* RES_APPICON */ {"application icon", nullptr, nullptr, nullptr},
    /* RES_DIRECTORY */ {"directory", "OpenDirectory", push_directory_arguments, applet_create_by_command},
    /* RES_PALETTE */ {"palette", "LoadPalette", push_loaded_file_arguments, applet_create_by_command},
    /* RES_CATALOG */ {"catalog", "OpenCatalog", push_catalog_arguments, create_catalog},
    /* RES_PALETTE_TABLE */ {"palette", "CreatePalette", push_palette_table_arguments, applet_create_by_command},
    /* RES_FONT_FILE */ {"font", "OpenFont", push_font_arguments, applet_create_by_command},
};

// The creators the owning subsystems registered, by type; null: the row's default.
ResourceCreator g_registered[RES_TYPE_COUNT] = {};

int not_available(const AppletEntry& e)
{
    const ResourceCreatorRow& row = kDefaultRows[e.type];
    char text[256];
    // For a row without a command the text reads, for example, "cannot create the declared display
    // 1: it is not available!". A longer text is cut to fit the buffer.
    std::snprintf(text, sizeof text, "This program cannot create the declared %s %d: %s is not available!",
                  row.type_name, static_cast<int>(e.id), row.command ? row.command : "it");
    return register_user_error(text);
}

}  // namespace

void applet_register_creator(int32_t type, ResourceCreator creator)
{
    // Types out of range are ignored. Registering null brings the default creator back, since the
    // lookup falls through to the row.
    if (type >= 0 && type < RES_TYPE_COUNT) g_registered[type] = creator;
}

ResourceCreator applet_resource_creator(int32_t type)
{
    if (type < 0 || type >= RES_TYPE_COUNT) return nullptr;
    // A registered creator comes before the row's own. The result is null for a type that has
    // neither, such as a display or a plugin by default.
    return g_registered[type] ? g_registered[type] : kDefaultRows[type].creator;
}

const ResourceCreatorRow* applet_creator_row(int32_t type)
{
    return type >= 0 && type < RES_TYPE_COUNT ? &kDefaultRows[type] : nullptr;
}

const char* applet_resource_command(int32_t type)
{
    const ResourceCreatorRow* row = applet_creator_row(type);
    return row ? row->command : nullptr;
}

// Pushes the command, lets the row's function push the arguments, makes the protected call and
// puts the stack back. A registered creator can call it too, as it reads the row and not the
// registered table.
int applet_create_by_command(VMState* vm, const ResourceRequest& r)
{
    const ResourceCreatorRow* row = applet_creator_row(r.entry.type);
    // A type outside the table creates nothing and counts as success.
    if (!row) return 0;
    // Taken before the command is pushed, so restoring it also removes the command.
    int top = vm_get_top(vm);
    if (!row->command || !applet_push_command(vm, row->command)) return not_available(r.entry);
    int nargs = 0;
    if (row->arguments) {
        nargs = row->arguments(vm, r);
    } else {
        // For a row with a command but no argument function: the id and the file name are passed.
        vm_push_number(vm, r.entry.id);
        vm_push_lstring(vm, r.file_name.data(), r.file_name.size());
        nargs = 2;
    }
    // A negative count is an error from the argument function: the command is not called, and the
    // code is made positive again.
    int rc = nargs < 0 ? -nargs : applet_call_protected(vm, nargs);
    // Clears whatever the call left, or the partly built arguments when it was not made.
    vm_set_top(vm, top);
    return rc;
}

int applet_create_resource(VMState* vm, const RunState* rs, const AppletEntry& e, int marks)
{
    ResourceCreator creator = applet_resource_creator(e.type);
    // Worked out before the creator is chosen, so a registered creator also gets the ":::chunk"
    // name of a linked file.
    std::string name = file_name_of(e, rs);
    ResourceRequest request{e, name, rs, marks};
    return creator ? creator(vm, request) : not_available(e);
}

// Later declarations of the same image with the same scaling and transparency options
// load the decoded copy of the first one.
std::vector<int> applet_mark_shared_images(const std::vector<AppletEntry>& entries)
{
    // Runs parallel to entries: marks[i] belongs to entries[i].
    std::vector<int> marks(entries.size(), 0);
    for (size_t a = 0; a < entries.size(); ++a) {
        const AppletEntry& A = entries[a];
        // An entry that loads a copy itself cannot be a source. Of three equal images the first
        // gets RESOURCE_MARK_CACHE and the other two RESOURCE_MARK_CACHED_LOAD.
        if (!shares_image(A.type) || (marks[a] & RESOURCE_MARK_CACHED_LOAD)) continue;
        // An anim or sprite declared with 0 frames is not used as a source, though it may still
        // load the copy of an earlier entry.
        if (A.type != RES_BRUSH && A.field("frames") == 0) continue;
        for (size_t b = a + 1; b < entries.size(); ++b) {
            const AppletEntry& B = entries[b];
            // The types need not be equal, so a brush and an anim of the same file can share one
            // image. Names are compared without regard to case.
            if (!shares_image(B.type) || ascii_casecmp(A.name.c_str(), B.name.c_str()) != 0) continue;
            if (A.field("scalewidth") != B.field("scalewidth") || A.field("scaleheight") != B.field("scaleheight") ||
                A.field("smoothscale") != B.field("smoothscale") || (A.flags & 6) != (B.flags & 6))
                continue;
            marks[b] |= RESOURCE_MARK_CACHED_LOAD;
            marks[a] |= RESOURCE_MARK_CACHE;
            // Checked for every later entry that shares the image, so a single one with this bit
            // is enough to mark the source when the source lacks it.
            if ((B.flags & 1) && !(A.flags & 1)) marks[a] |= RESOURCE_MARK_CACHE_ALPHA;
        }
    }
    return marks;
}

