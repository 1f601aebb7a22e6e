// Declared resources at start-up.
#include "startup/applet_resources.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>
#include <strings.h>
#include <unistd.h>

#include "files/dos_lib.h"
#include "files/vfs_names.h"
#include "base/error_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "startup/run_state.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"
#include "vm/vm_labels.h"
#include "vm/vm_object.h"

namespace {

DeclaredResources g_declared;
std::vector<std::pair<std::string, int32_t>> g_labels;
std::vector<AppletConstant> g_constants;
std::vector<AppletEntry> g_displays;
ResourceCreator g_creators[RES_TYPE_COUNT] = {};

constexpr int kModeRead = 1005;  // MODE_READ of OpenFile

// The command that creates each type; null: nothing to create at this step.
const char* const kCommands[RES_TYPE_COUNT] = {
    "LoadBGPic", "LoadBrush",   "LoadAnim",     "OpenMusic",  "LoadSample", "CreateButton",
    "CreateKeyDown", "LoadSprite", "OpenFile",  "OpenFont",   nullptr,      "OpenVideo",
    nullptr,     "CreateMenu",  nullptr,        "LoadIcon",   "CreateIcon", nullptr,
    "OpenDirectory", "LoadPalette", "OpenCatalog", "CreatePalette", "OpenFont",
};

const char* const kTypeNames[RES_TYPE_COUNT] = {
    "background picture", "brush", "anim", "music", "sample", "button", "key", "sprite",
    "file", "font", "display", "video", "plugin", "menu", "warning", "icon", "icon",
    "application icon", "directory", "palette", "catalog", "palette", "font",
};

std::string current_directory()
{
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? buf : "";
}

// ---- building the arguments ----

void set_number(VMState* vm, const char* key, double v)
{
    vm_push_string(vm, key);
    vm_push_number(vm, v);
    vm_raw_set(vm, -3);
}

void set_string(VMState* vm, const char* key, const std::string& v)
{
    vm_push_string(vm, key);
    vm_push_lstring(vm, v.data(), v.size());
    vm_raw_set(vm, -3);
}

void set_user_tags(VMState* vm, const std::vector<AppletUserTag>& tags)
{
    vm_push_string(vm, "usertags");
    vm_new_table(vm);
    for (const AppletUserTag& t : tags) {
        if (t.is_string) set_string(vm, t.name.c_str(), t.text);
        else set_number(vm, t.name.c_str(), t.number);
    }
    vm_raw_set(vm, -3);
}

bool has_field(const AppletEntry& e, const char* key)
{
    for (const auto& [k, v] : e.fields)
        if (k == key) return true;
    return false;
}

// Options of the file-based entries: the loader, adapter and user tags when given.
bool push_loader_options(VMState* vm, const AppletEntry& e, bool loader)
{
    if ((!loader || e.loader.empty()) && e.adapter.empty() && e.user_tags.empty()) return false;
    vm_new_table(vm);
    if (loader && !e.loader.empty()) set_string(vm, "loader", e.loader);
    if (!e.adapter.empty()) set_string(vm, "adapter", e.adapter);
    if (!e.user_tags.empty()) set_user_tags(vm, e.user_tags);
    return true;
}

// Marks of the shared-image step.
enum : int { MARK_CACHE = 1, MARK_CACHE_ALPHA = 2, MARK_CACHED_LOAD = 4 };

void set_unsigned(VMState* vm, const char* key, int64_t v)
{
    set_number(vm, key, static_cast<double>(static_cast<uint32_t>(v)));
}

void set_field_number(VMState* vm, const AppletEntry& e, const char* key)
{
    set_number(vm, key, static_cast<double>(e.field(key)));
}

// The gradient fields under a prefix ("gradientstyle", "gradientstartcolor" ...).
void set_gradient(VMState* vm, const char* prefix, const AppletGradient& g, int64_t start, int64_t end,
                  int64_t angle)
{
    auto key = [&](const char* k) { return std::string(prefix) + k; };
    set_number(vm, key("style").c_str(), g.style);
    set_unsigned(vm, key("startcolor").c_str(), start);
    set_unsigned(vm, key("endcolor").c_str(), end);
    set_unsigned(vm, key("angle").c_str(), angle);
    set_number(vm, key("centerx").c_str(), g.centre_x);
    set_number(vm, key("centery").c_str(), g.centre_y);
    set_number(vm, key("balance").c_str(), g.balance);
    set_number(vm, key("border").c_str(), g.border);
    if (g.stops.empty()) return;
    vm_push_string(vm, key("colors").c_str());
    vm_new_table(vm);
    int i = 0;
    for (const auto& [colour, position] : g.stops) {
        vm_push_number(vm, static_cast<uint32_t>(colour));
        vm_raw_set_index(vm, -2, i++);
        vm_push_number(vm, position);
        vm_raw_set_index(vm, -2, i++);
    }
    vm_raw_set(vm, -3);
}

void push_image_options(VMState* vm, const AppletEntry& e, int marks)
{
    vm_new_table(vm);
    if (e.value != -1) set_unsigned(vm, "transparency", e.value);
    if (e.flags & 1) set_number(vm, "loadalpha", 1);
    else if (e.flags & 2) set_number(vm, "loadtransparency", 1);
    if (e.flags & 4) set_number(vm, "loadpalette", 1);
    if (e.flags & 8) set_number(vm, "transparentpen", (static_cast<uint32_t>(e.flags) >> 24) & 0xFF);
    if (e.type == RES_BGPIC) {
        int64_t style = e.field("fillstyle");
        if (style) {
            set_number(vm, "fillstyle", static_cast<double>(style));
            // a compiled script stores the fill colour as "fillcolor", an applet as "color"
            int64_t colour = has_field(e, "fillcolor") ? e.field("fillcolor") : e.field("color");
            if (style == 1) {
                set_unsigned(vm, "fillcolor", colour);
                set_field_number(vm, e, "fillpen");
            } else if (style == 2) {
                set_gradient(vm, "gradient", e.gradient, colour, e.field("endcolor"), e.field("angle"));
            } else if (style == 3) {
                for (const char* k : {"texturebrush", "texturex", "texturey"}) set_field_number(vm, e, k);
            }
        }
        for (const char* k : {"scalewidth", "scaleheight", "smoothscale"}) set_field_number(vm, e, k);
    } else {
        for (const char* k : {"width", "height", "x", "y"}) set_field_number(vm, e, k);
        if (e.type == RES_BRUSH) {
            if (e.field("globalalpha", -1) != -1) set_field_number(vm, e, "globalalpha");
            for (const char* k : {"hardware", "scalewidth", "scaleheight", "smoothscale"})
                set_field_number(vm, e, k);
            if (e.field("display")) set_field_number(vm, e, "display");
        } else {
            set_field_number(vm, e, "frames");
            set_number(vm, "fpr", static_cast<double>(e.field("framesperrow")));
            if (e.type == RES_ANIM)
                for (const char* k : {"fromdisk", "skiploopframes", "deinterlace"}) set_field_number(vm, e, k);
        }
        if (marks & MARK_CACHE) {
            set_string(vm, "__cache", e.name);
            if (marks & MARK_CACHE_ALPHA) set_number(vm, "__cachealpha", 1);
        }
        if (marks & MARK_CACHED_LOAD) set_string(vm, "__cachedload", e.name);
    }
    if (!e.loader.empty()) set_string(vm, "loader", e.loader);
    if (!e.adapter.empty()) set_string(vm, "adapter", e.adapter);
    if (!e.user_tags.empty()) set_user_tags(vm, e.user_tags);
}

void push_menu_tree(VMState* vm, const std::vector<AppletMenuNode>& nodes)
{
    vm_new_table(vm);
    int i = 0;
    for (const AppletMenuNode& n : nodes) {
        vm_new_table(vm);
        vm_push_lstring(vm, n.title.data(), n.title.size());
        vm_raw_set_index(vm, -2, 0);
        if (n.flags) set_number(vm, "flags", n.flags);
        if (!n.id.empty()) set_string(vm, "id", n.id);
        if (!n.hotkey.empty()) set_string(vm, "hotkey", n.hotkey);
        if (!n.submenu.empty()) {
            push_menu_tree(vm, n.submenu);
            vm_raw_set_index(vm, -2, 1);
        }
        vm_raw_set_index(vm, -2, i++);
    }
}

const std::string& container_of(const AppletEntry& e, const RunState* rs)
{
    return !e.container.empty() ? e.container : rs->script_path;
}

// The name under which the command opens the declared file: a linked file's
// ":::chunk" name, or the name as declared.
std::string file_name_of(const AppletEntry& e, const RunState* rs)
{
    if (!e.linked || e.data_size == 0) return e.name;
    char out[2048];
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
        if (in && f.name_size < 65536) {
            name.resize(f.name_size);
            in.seekg(f.name_offset);
            if (!in.read(name.data(), static_cast<std::streamsize>(name.size()))) name.clear();
            name.resize(::strnlen(name.c_str(), name.size()));
        }
    }
    if (!f.data_size) {
        *out = name;
        return 0;
    }
    char chunk[2048];
    if (!vfs_make_chunk_name(name.c_str(), chunk, sizeof chunk, f.data_offset, f.data_size, 0, container.c_str()))
        return ERR_MEM;
    *out = chunk;
    return 0;
}

int push_icon_images(VMState* vm, const AppletEntry& e, const RunState* rs)
{
    vm_new_table(vm);
    int i = 0;
    for (const AppletIconImage& img : e.icons) {
        vm_new_table(vm);
        set_number(vm, "type", img.kind);
        if (img.flags & 2) set_number(vm, "standard", 1);
        if (img.flags & 4) set_number(vm, "loadpalette", 1);
        if (img.kind == 3) {
            set_number(vm, "image", img.brush);
            if (img.flags & 1) set_number(vm, "selimage", img.selected_brush);
        } else {
            std::string name;
            if (int rc = image_file_name(img.image, container_of(e, rs), &name)) return rc;
            set_string(vm, "image", name);
            if (img.flags & 1) {
                if (int rc = image_file_name(img.selected_image, container_of(e, rs), &name)) return rc;
                set_string(vm, "selimage", name);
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
    DirTreeNode** tail = &head;
    for (const AppletDirNode& n : nodes) {
        auto* node = static_cast<DirTreeNode*>(sys_alloc(sizeof(DirTreeNode), 1));
        if (!node) return head;
        node->name = static_cast<char*>(sys_alloc(n.name.size() + 1, 1));
        if (node->name) std::memcpy(node->name, n.name.c_str(), n.name.size() + 1);
        node->is_directory = n.is_directory ? 1 : 0;
        node->offset = n.data_offset;
        node->size = n.data_size;
        node->child = make_dir_tree(n.children);
        *tail = node;
        tail = &node->next;
    }
    return head;
}

// The files of a linked tree by their paths, for OpenCatalog; kept until the next run.
std::vector<AppletLinkedFile> g_catalog_files;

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

const AppletDirNode* first_catalog(const std::vector<AppletDirNode>& nodes)
{
    for (const AppletDirNode& n : nodes) {
        if (!n.is_directory && n.name.size() >= 8 && strcasecmp(n.name.c_str() + n.name.size() - 8, ".catalog") == 0)
            return &n;
        if (const AppletDirNode* hit = first_catalog(n.children)) return hit;
    }
    return nullptr;
}

// Pushes the arguments of the entry's command; returns their count (0: nothing to call),
// or a negative error code.
int push_arguments(VMState* vm, const AppletEntry& e, const std::string& name, const RunState* rs, int marks)
{
    auto id = [&] { vm_push_number(vm, e.id); };
    auto file = [&] { vm_push_lstring(vm, name.data(), name.size()); };
    switch (e.type) {
    case RES_BGPIC: case RES_BRUSH: case RES_ANIM: case RES_SPRITE:
        id(); file(); push_image_options(vm, e, marks);
        return 3;
    case RES_MUSIC: case RES_SAMPLE: case RES_VIDEO: case RES_ICON: case RES_PALETTE:
        id(); file();
        return push_loader_options(vm, e, true) ? 3 : 2;
    case RES_BUTTON:
        id();
        for (const char* k : {"x1", "y1", "x2", "y2"}) vm_push_number(vm, static_cast<double>(e.field(k)));
        return 5;
    case RES_KEYDOWN:
        id(); vm_push_lstring(vm, e.name.data(), e.name.size());
        return 2;
    case RES_FILE:
        id(); file(); vm_push_number(vm, kModeRead);
        return push_loader_options(vm, e, false) ? 4 : 3;
    case RES_FONT: case RES_FONT_FILE:
        id(); file(); vm_push_number(vm, e.value);
        vm_new_table(vm);
        set_number(vm, "engine", e.flags & 0xFFFF);
        set_number(vm, "cache", (e.flags & 0x10000) ? 0 : 1);
        set_number(vm, "usepoints", (e.flags & 0x20000) ? 1 : 0);
        set_number(vm, "charmap", (static_cast<uint32_t>(e.flags) >> 24) & 0xFF);
        if (!e.loader.empty()) set_string(vm, "loader", e.loader);
        if (!e.adapter.empty()) set_string(vm, "adapter", e.adapter);
        if (!e.user_tags.empty()) set_user_tags(vm, e.user_tags);
        return 4;
    case RES_MENU:
        id(); push_menu_tree(vm, e.menu);
        return 2;
    case RES_ICON_IMAGES:
        id();
        if (int rc = push_icon_images(vm, e, rs)) return -rc;
        return 2;
    case RES_DIRECTORY:
        id(); vm_push_lstring(vm, e.name.data(), e.name.size());
        vm_new_table(vm);
        set_number(vm, "recursive", e.value);
        if (e.linked && e.tree.empty()) {
            set_number(vm, "__emptydir", 1);
        } else if (e.linked) {
            vm_push_string(vm, "__direntries");
            vm_push_pointer(vm, make_dir_tree(e.tree));
            vm_raw_set(vm, -3);
        }
        return 3;
    case RES_CATALOG: {
        std::string catalog = e.name;
        if (e.linked && catalog.empty()) {
            const AppletDirNode* first = first_catalog(e.tree);
            if (!first) return 0;  // no catalog in the tree: nothing is opened
            catalog = first->name;
        }
        vm_push_lstring(vm, catalog.data(), catalog.size());
        if (!e.linked) return 1;
        g_catalog_files.clear();
        flatten_tree(e.tree, "", container_of(e, rs), &g_catalog_files);
        vm_new_table(vm);
        vm_push_string(vm, "__direntries");
        vm_push_pointer(vm, &g_catalog_files);
        vm_raw_set(vm, -3);
        return 2;
    }
    case RES_PALETTE_TABLE: {
        id();
        int64_t palette = e.field("palette");
        if (palette == -984) {
            vm_new_table(vm);
            int i = 0;
            for (int32_t c : e.colours) {
                vm_push_number(vm, static_cast<uint32_t>(c));
                vm_raw_set_index(vm, -2, i++);
            }
        } else {
            vm_push_number(vm, static_cast<double>(palette));
        }
        vm_new_table(vm);
        set_field_number(vm, e, "depth");
        set_field_number(vm, e, "transparentpen");
        return 3;
    }
    default:
        id(); file();
        return 2;
    }
}

// Finds the script command in the globals and leaves it on the stack; false when the
// program has no such command.
bool push_command(VMState* vm, const char* command)
{
    std::string lower(command);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    vm_push_string(vm, lower.c_str());
    vm_raw_get(vm, VM_GLOBALS_INDEX);
    if (vm_is_function(vm, -1)) return true;
    vm_pop(vm, 1);
    return false;
}

int not_available(const AppletEntry& e)
{
    char text[256];
    std::snprintf(text, sizeof text, "This program cannot create the declared %s %d: %s is not available!",
                  kTypeNames[e.type], static_cast<int>(e.id), kCommands[e.type] ? kCommands[e.type] : "it");
    return register_user_error(text);
}

// Calls the function below its nargs arguments; a command's error code comes back from
// the call, errors it raises end the run.
int call_protected(VMState* vm, int nargs)
{
    struct Call {
        int nargs;
        int code;
    } call{nargs, 0};
    int status = vm_run_protected(
        vm, [](VMState* L, void* data) {
            auto* c = static_cast<Call*>(data);
            c->code = vm_call(L, c->nargs, 0);
        },
        &call);
    return status ? status : call.code;
}

int create_entry(VMState* vm, const RunState* rs, const AppletEntry& e, int marks)
{
    std::string name = file_name_of(e, rs);
    if (g_creators[e.type]) return g_creators[e.type](vm, e, name.c_str());
    if (e.type == RES_CATALOG && e.linked && e.name.empty() && !first_catalog(e.tree)) return 0;
    const char* command = kCommands[e.type];
    int top = vm_get_top(vm);
    if (!command || !push_command(vm, command)) return not_available(e);
    int nargs = push_arguments(vm, e, name, rs, marks);
    int rc = nargs < 0 ? -nargs : call_protected(vm, nargs);
    vm_set_top(vm, top);
    return rc;
}

// ---- display declarations ----

void set_field(AppletEntry& e, const char* key, int64_t v)
{
    for (auto& [k, value] : e.fields)
        if (k == key) {
            value = v;
            return;
        }
    e.fields.emplace_back(key, v);
}

void apply_legacy(const LegacyDisplay& legacy, AppletEntry& d)
{
    if (legacy.mode > 0) set_field(d, "mode", legacy.mode);
    if (legacy.width != -1) set_field(d, "scrwidth", legacy.width);
    if (legacy.height != -1) set_field(d, "scrheight", legacy.height);
    if (legacy.depth != -1) set_field(d, "scrdepth", legacy.depth);
    if (legacy.desktop != -1) set_field(d, "desktop", legacy.desktop);
    if (legacy.backfill_given) d.backfill = legacy.backfill;
    else if (legacy.hide_title_bar > 0) set_field(d, "hidetitlebar", legacy.hide_title_bar);
}

void apply_command_line(const AppletSettings& as, AppletEntry& d)
{
    const DisplayOverrides& o = as.overrides;
    if (o.mode) set_field(d, "mode", o.mode);
    if (o.scr_width > 0) set_field(d, "scrwidth", o.scr_width);
    if (o.scr_height > 0) set_field(d, "scrheight", o.scr_height);
    if (o.scr_depth > 0) set_field(d, "scrdepth", o.scr_depth);
    if (o.scale_factor != 0 && o.scale_factor != 1.0)
        set_field(d, "scalefactor", std::llround(o.scale_factor * 1000000.0));
    if (o.scale_width) set_field(d, "scalewidth", o.scale_width);
    if (o.scale_height) set_field(d, "scaleheight", o.scale_height);
    if (o.win_width) set_field(d, "restorewidth", o.win_width);
    if (o.win_height) set_field(d, "restoreheight", o.win_height);
    if (o.monitor >= 0) set_field(d, "monitor", o.monitor);  // kept 0-based, -1: not given
    if (o.backfill.kind) {
        // in the layout of the applet's backfill block
        const BackfillSettings& b = o.backfill;
        AppletBackfill& f = d.backfill;
        f = AppletBackfill{};
        f.type = b.kind;
        int32_t x = b.has_pic_x ? b.pic_x : -100000, y = b.has_pic_y ? b.pic_y : -100000;
        switch (b.kind) {
        case 1: f.values[0] = static_cast<int32_t>(b.start_color); break;
        case 2:
            f.values[0] = static_cast<int32_t>(b.start_color);
            f.values[1] = static_cast<int32_t>(b.end_color);
            break;
        case 3: f.values[0] = b.brush; break;
        default:
            f.values[0] = b.brush;
            f.values[1] = x;
            f.values[2] = y;
            f.values[3] = static_cast<int32_t>(b.start_color);
            f.values[4] = static_cast<int32_t>(b.end_color);
            break;
        }
        f.scale_picture = b.scale_picture;
        std::erase_if(d.strings, [](const auto& kv) { return kv.first == "brushfile"; });
        if (!b.brush_file.empty()) d.strings.emplace_back("brushfile", b.brush_file);
    } else if (as.hide_title_bar) {
        set_field(d, "hidetitlebar", as.hide_title_bar);
    }
    set_field(d, "flags", d.field("flags") | static_cast<int64_t>(as.display_flags));
    set_field(d, "flags2", d.field("flags2") | static_cast<int64_t>(as.display_flags2));
}

// ---- plugins required at start-up ----

PluginRequirer g_requirer = nullptr;
PlacementReader g_placement_reader = nullptr;
int g_require_active = 0;
int g_require_flags = 0;

UserTagList* new_tag(const std::string& name, const std::string* text, double number)
{
    size_t total = sizeof(UserTagList) + name.size() + 1 + (text ? text->size() + 1 : 0);
    auto* node = static_cast<UserTagList*>(sys_alloc(total, 1));
    if (!node) return nullptr;
    char* names = reinterpret_cast<char*>(node + 1);
    std::memcpy(names, name.c_str(), name.size() + 1);
    node->name = names;
    if (text) {
        node->text = names + name.size() + 1;
        std::memcpy(node->text, text->data(), text->size());
        node->text[text->size()] = 0;
        node->length = static_cast<uint32_t>(text->size());
    } else {
        node->number = number;
        node->length = 8;
    }
    return node;
}

// The user tags of a declaration as the list a plugin reads; false on a memory failure.
bool tag_list_of(const std::vector<AppletUserTag>& tags, UserTagList** out)
{
    *out = nullptr;
    UserTagList** tail = out;
    for (const AppletUserTag& t : tags) {
        UserTagList* node = new_tag(t.name, t.is_string ? &t.text : nullptr, t.number);
        if (!node) {
            free_tag_list(*out, 0);
            *out = nullptr;
            return false;
        }
        *tail = node;
        tail = &node->next;
    }
    return true;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// One "name[KEY=value, ...]" group.
struct TagGroup {
    std::string name;
    std::vector<AppletUserTag> tags;
};

// Parses the whole REQUIRETAGS text; false on any deviation from its form.
bool parse_tag_groups(std::string_view text, std::vector<TagGroup>* out)
{
    size_t p = 0;
    auto skip_spaces = [&] {
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    };
    for (;;) {
        skip_spaces();
        if (p >= text.size()) return true;
        TagGroup g;
        while (p < text.size() && text[p] != '[' && text[p] != ' ' && text[p] != '\t' && text[p] != ']' &&
               text[p] != ',' && text[p] != '=' && text[p] != '\'')
            g.name.push_back(text[p++]);
        skip_spaces();
        if (g.name.empty() || p >= text.size() || text[p] != '[') return false;
        ++p;
        skip_spaces();
        if (p < text.size() && text[p] == ']') {
            ++p;
            out->push_back(std::move(g));
            continue;
        }
        for (;;) {
            skip_spaces();
            AppletUserTag t;
            if (p >= text.size() || !is_letter(text[p])) return false;
            while (p < text.size() && text[p] != '=' && text[p] != ' ' && text[p] != '\t' && text[p] != ',' &&
                   text[p] != ']' && text[p] != '[' && text[p] != '\'')
                t.name.push_back(text[p++]);
            skip_spaces();
            if (p >= text.size() || text[p] != '=') return false;
            ++p;
            skip_spaces();
            std::string value;
            bool quoted = p < text.size() && text[p] == '\'';
            if (quoted) {
                size_t close = text.find('\'', p + 1);
                if (close == std::string_view::npos) return false;
                value.assign(text.substr(p + 1, close - p - 1));
                p = close + 1;
            } else {
                while (p < text.size() && text[p] != ' ' && text[p] != '\t' && text[p] != ',' && text[p] != ']') {
                    if (text[p] == '[' || text[p] == '=' || text[p] == '\'') return false;
                    value.push_back(text[p++]);
                }
                if (value.empty()) return false;
            }
            double number = 0;
            if (!quoted && value == "true") {
                t.number = 1;
            } else if (!quoted && value == "false") {
                t.number = 0;
            } else if (!quoted && vm_str_to_number(value.c_str(), &number)) {
                t.number = number;
            } else {
                t.is_string = true;
                t.text = value;
            }
            g.tags.push_back(std::move(t));
            skip_spaces();
            if (p >= text.size()) return false;
            if (text[p] == ',') {
                ++p;
                continue;
            }
            if (text[p] != ']') return false;
            ++p;
            break;
        }
        out->push_back(std::move(g));
    }
}

// Requires one plugin through the plugin layer, protected; ORs its require flags.
int require_one(VMState* vm, const char* name, int version, int revision, UserTagList* tags,
                const AppletEntry* entry)
{
    if (!g_requirer) {
        if (entry && g_creators[RES_REQUIRE]) return g_creators[RES_REQUIRE](vm, *entry, name);
        set_error_arg_string(name);
        return ERR_FINDPLUGIN;
    }
    struct Require {
        const char* name;
        int version, revision;
        UserTagList* tags;
        int flags, code;
    } r{name, version, revision, tags, 0, 0};
    int top = vm_get_top(vm);
    int status = vm_run_protected(
        vm, [](VMState* L, void* data) {
            auto* q = static_cast<Require*>(data);
            q->code = g_requirer(L, q->name, q->version, q->revision, q->tags, &q->flags);
        },
        &r);
    vm_set_top(vm, top);
    if (status) return status;
    if (!r.code) g_require_flags |= r.flags;
    return r.code;
}

// Plugins named by REQUIREPLUGINS, with their REQUIRETAGS user tags.
int require_command_line_plugins(VMState* vm, const RunState* rs)
{
    for (const std::string& name : rs->require_plugins) {
        if (name.empty()) continue;
        UserTagList* tags = nullptr;
        if (int rc = applet_parse_require_tags(rs->require_tags.c_str(), name.c_str(), &tags)) return rc;
        int rc = require_one(vm, name.c_str(), 0, 0, tags, nullptr);
        free_tag_list(tags, 0);
        if (rc) return rc;
    }
    return 0;
}

// Plugins the applet requires (type-12 entries): version in the value, revision in the
// flags. In ISO-8859-1 text mode system callbacks wait until the plugin is set up.
int require_declared_plugins(VMState* vm, const std::vector<AppletEntry>& entries)
{
    for (const AppletEntry& e : entries) {
        if (e.type != RES_REQUIRE) continue;
        UserTagList* tags = nullptr;
        if (!tag_list_of(e.user_tags, &tags)) return ERR_MEM;
        bool latin1 = text_utf8_mode == 0;
        if (latin1) block_system_callbacks(1);
        int rc = require_one(vm, e.name.c_str(), e.value, e.flags, tags, &e);
        if (latin1) {
            block_system_callbacks(0);
            if (!rc) rc = call_system_callbacks(vm, 3, nullptr, 0);
        }
        free_tag_list(tags, 0);
        if (rc) return rc;
    }
    return 0;
}

// ---- shared images ----

bool shares_image(int32_t type) { return type == RES_BRUSH || type == RES_ANIM || type == RES_SPRITE; }

// Later declarations of the same image with the same scaling and transparency options
// load the decoded copy of the first one.
std::vector<int> mark_shared_images(const std::vector<AppletEntry>& entries)
{
    std::vector<int> marks(entries.size(), 0);
    for (size_t a = 0; a < entries.size(); ++a) {
        const AppletEntry& A = entries[a];
        if (!shares_image(A.type) || (marks[a] & MARK_CACHED_LOAD)) continue;
        if (A.type != RES_BRUSH && A.field("frames") == 0) continue;
        for (size_t b = a + 1; b < entries.size(); ++b) {
            const AppletEntry& B = entries[b];
            if (!shares_image(B.type) || strcasecmp(A.name.c_str(), B.name.c_str()) != 0) continue;
            if (A.field("scalewidth") != B.field("scalewidth") || A.field("scaleheight") != B.field("scaleheight") ||
                A.field("smoothscale") != B.field("smoothscale") || (A.flags & 6) != (B.flags & 6))
                continue;
            marks[b] |= MARK_CACHED_LOAD;
            marks[a] |= MARK_CACHE;
            if ((B.flags & 1) && !(A.flags & 1)) marks[a] |= MARK_CACHE_ALPHA;
        }
    }
    return marks;
}

// ---- display creation ----

const char* mode_name(int64_t mode)
{
    static const std::pair<int, const char*> kModes[] = {
        {1, "windowed"}, {2, "fullscreen"}, {7, "fullscreenscale"}, {3, "ask"}, {6, "fakefullscreen"},
        {4, "moderequester"}, {8, "systemscale"}, {9, "__modeswitch"}, {10, "autofullscreen"},
        {11, "layerfullscreen"}};
    for (const auto& [m, name] : kModes)
        if (m == mode) return name;
    return "(not found)";
}

const char* backfill_name(int type)
{
    static const char* const kNames[] = {"color", "gradient", "texture", "picture"};
    return type >= 1 && type <= 4 ? kNames[type - 1] : "(not found)";
}

std::string string_of(const AppletEntry& e, const char* key)
{
    for (const auto& [k, v] : e.strings)
        if (k == key) return v;
    return "";
}

bool truthy_field(VMState* vm, int table, const char* key)
{
    vm_push_string(vm, key);
    vm_raw_get(vm, table);
    bool on = vm_is_boolean(vm, -1) ? vm_to_boolean(vm, -1) != 0
                                     : (vm_is_number(vm, -1) && vm_to_number(vm, -1) != 0);
    vm_pop(vm, 1);
    return on;
}

double number_field(VMState* vm, int table, const char* key, double fallback)
{
    vm_push_string(vm, key);
    vm_raw_get(vm, table);
    double v = vm_is_number(vm, -1) ? vm_to_number(vm, -1) : fallback;
    vm_pop(vm, 1);
    return v;
}

// A placement the preferences remember for a display.
struct Placement {
    bool found = false;
    double x = 0, y = 0, width = 0, height = 0, scale_width = 0, scale_height = 0, scale_factor = 1;
    int osdata = 0;  // stack index of its "osdata", 0: none
};

// Leaves the preferences on the stack while the placement is in use.
Placement read_placement(VMState* vm, const AppletEntry& e, uint32_t flags, int64_t mode)
{
    Placement p;
    if (!g_placement_reader) return p;
    int top = vm_get_top(vm);
    int found = 1;
    int status = vm_run_protected(
        vm, [](VMState* L, void* data) { *static_cast<int*>(data) = g_placement_reader(L); }, &found);
    if (status || found != 0) {
        vm_set_top(vm, top);  // no preferences: the declared placement stands
        return p;
    }
    int prefs = vm_get_top(vm);
    if (prefs <= top) return p;
    if (!vm_is_table(vm, prefs)) return p;
    vm_push_string(vm, "__placement");
    vm_raw_get(vm, prefs);
    if (!vm_is_table(vm, -1)) return p;
    vm_push_number(vm, e.id);
    vm_raw_get(vm, -2);
    int t = vm_get_top(vm);
    if (!vm_is_table(vm, t)) return p;
    bool autoscale = (flags & 0x40) || (mode == 8 && !(flags & 0x100));
    if (!truthy_field(vm, t, "active") || truthy_field(vm, t, "autoscale") != autoscale ||
        truthy_field(vm, t, "layerscale") != ((flags & 0x100) != 0) ||
        truthy_field(vm, t, "sizeable") != ((flags & 2) != 0))
        return p;
    p.found = true;
    p.x = number_field(vm, t, "x", 0);
    p.y = number_field(vm, t, "y", 0);
    p.width = number_field(vm, t, "width", 0);
    p.height = number_field(vm, t, "height", 0);
    p.scale_width = number_field(vm, t, "scalewidth", 0);
    p.scale_height = number_field(vm, t, "scaleheight", 0);
    p.scale_factor = number_field(vm, t, "scalefactor", 1);
    vm_push_string(vm, "osdata");
    vm_raw_get(vm, t);
    if (!vm_is_nil(vm, -1)) p.osdata = vm_get_top(vm);
    return p;
}

void push_entry_table_of(VMState* vm, const char* key, const std::vector<std::vector<int32_t>>& regions, size_t from,
                         size_t to)
{
    vm_push_string(vm, key);
    vm_new_table(vm);
    int i = 0;
    for (size_t r = from; r < to; ++r) {
        const std::vector<int32_t>& v = regions[r];
        vm_new_table(vm);
        static const char* const kKeys[] = {"type", "x", "y", "width", "height"};
        for (size_t k = 0; k < 5; ++k) set_number(vm, kKeys[k], k < v.size() ? v[k] : 0);
        vm_raw_set_index(vm, -2, i++);
    }
    vm_raw_set(vm, -3);
}

// The options table of CreateDisplay for a declared display.
void push_display_options(VMState* vm, const AppletEntry& e, uint32_t flags, int64_t monitor, const Placement& pl,
                          int require_flags, bool bgpic1)
{
    uint32_t flags2 = static_cast<uint32_t>(e.field("flags2"));
    int64_t mode = e.field("mode", 1);
    vm_new_table(vm);
    set_string(vm, "title", string_of(e, "title"));
    set_number(vm, "x", pl.found ? pl.x : static_cast<double>(e.field("x")));
    set_number(vm, "y", pl.found ? pl.y : static_cast<double>(e.field("y")));
    int64_t stored_factor = e.field("scalefactor", 1000000);
    double factor = pl.found ? pl.scale_factor : (stored_factor ? stored_factor / 1000000.0 : 1.0);
    if (factor != 1.0) set_number(vm, "scalefactor", factor);
    double sw = pl.found ? pl.scale_width : static_cast<double>(e.field("scalewidth"));
    double sh = pl.found ? pl.scale_height : static_cast<double>(e.field("scaleheight"));
    if (sw != 0) set_number(vm, "scalewidth", sw);
    if (sh != 0) set_number(vm, "scaleheight", sh);
    if (flags & 0x400) set_number(vm, "active", 1);
    if (flags & 0x200) {
        set_field_number(vm, e, "bgpic");
    } else if (e.id == 1 && bgpic1) {
        set_number(vm, "bgpic", 1);
    } else {
        set_field_number(vm, e, "width");
        set_field_number(vm, e, "height");
        int64_t style = e.field("fillstyle");
        set_number(vm, "fillstyle", static_cast<double>(style));
        if (style == 2) {
            set_gradient(vm, "gradient", e.gradient, e.field("color"), e.field("endcolor"), e.field("angle"));
        } else if (style == 3) {
            for (const char* k : {"texturebrush", "texturex", "texturey"}) set_field_number(vm, e, k);
        } else {
            set_unsigned(vm, "color", e.field("color"));
        }
    }
    if ((flags & 0x800) || (require_flags & 1)) set_number(vm, "hidden", 1);
    static const std::pair<uint32_t, const char*> kSwitches[] = {
        {0x1, "borderless"}, {0x2, "sizeable"}, {0x4, "fixed"}, {0x20, "nohide"}, {0x8, "nomodeswitch"}};
    for (const auto& [bit, key] : kSwitches)
        if (flags & bit) set_number(vm, key, 1);
    if (flags & 0x40) set_number(vm, "scalemode", 1);
    else if (flags & 0x100) set_number(vm, "scalemode", 2);
    static const std::pair<uint32_t, const char*> kFlags[] = {
        {0x10, "hidepointer"}, {0x1000, "layers"}, {0x4000, "noclose"}, {0x10000, "fitscale"},
        {0x40000, "keepscreenon"}, {0x80000, "hidefromtaskbar"}, {0x100000, "hideoptionsmenu"},
        {0x200000, "nohardwarescale"}, {0x1000000, "disableblanker"}, {0x8000000, "rememberposition"},
        {0x10000000, "maximized"}, {0x20000000, "traprmb"}, {0x40000000, "noscaleengine"},
        {0x80000000u, "nativeunits"}, {0x20000, "noliveresize"}, {0x400000, "alwaysontop"},
        {0x800000, "singlemenu"}};
    for (const auto& [bit, key] : kFlags)
        if (flags & bit) set_number(vm, key, 1);
    static const std::pair<uint32_t, const char*> kFlags2[] = {
        {0x1, "nocyclermenu"}, {0x20, "softwarerenderer"}, {0x40, "vsync"}};
    for (const auto& [bit, key] : kFlags2)
        if (flags2 & bit) set_number(vm, key, 1);
    bool smooth = (flags & 0x80) || (require_flags & 4);
    if (smooth || (flags2 & 0x10)) set_number(vm, "smoothscale", smooth ? 1 : 0);
    if ((flags & 0x8000) || (flags2 & 8)) set_number(vm, "keepproportions", (flags & 0x8000) ? 1 : 0);
    if (flags2 & (2 | 4)) set_number(vm, "scaleswitch", (flags2 & 2) ? 1 : 0);
    // drag regions, then (after the empty separator) size regions
    size_t split = e.regions.size();
    for (size_t i = 0; i < e.regions.size(); ++i)
        if (e.regions[i].empty()) {
            split = i;
            break;
        }
    if (split > 0) push_entry_table_of(vm, "dragregion", e.regions, 0, split);
    if (split + 1 < e.regions.size()) push_entry_table_of(vm, "sizeregion", e.regions, split + 1, e.regions.size());
    set_field_number(vm, e, "orientation");
    set_field_number(vm, e, "immersivemode");
    set_number(vm, "monitor", static_cast<double>(monitor + 1));
    if (e.field("menu", -1) != -1) set_field_number(vm, e, "menu");
    if (e.field("palette")) {
        set_field_number(vm, e, "palette");
        set_field_number(vm, e, "fillpen");
    }
    vm_push_string(vm, "mode");
    vm_push_string(vm, (require_flags & 2) ? "systemscale" : mode_name(mode));
    vm_raw_set(vm, -3);
    for (const char* k : {"scrwidth", "scrheight", "scrdepth", "desktop"}) set_field_number(vm, e, k);
    if (pl.found) {
        set_number(vm, "__restorewidth", pl.width);
        set_number(vm, "__restoreheight", pl.height);
    } else {
        if (e.field("restorewidth")) set_number(vm, "__restorewidth", static_cast<double>(e.field("restorewidth")));
        if (e.field("restoreheight")) set_number(vm, "__restoreheight", static_cast<double>(e.field("restoreheight")));
    }
    if (pl.osdata) {
        vm_push_string(vm, "__placement");
        vm_push_value(vm, pl.osdata);
        vm_raw_set(vm, -3);
    }
    vm_push_string(vm, "backfill");
    vm_new_table(vm);
    set_field_number(vm, e, "hidetitlebar");
    const AppletBackfill& b = e.backfill;
    if (b.type) {
        int64_t start = -1, end = -1, x = -100000, y = -100000, brush = -1;
        switch (b.type) {
        case 1: start = b.values[0]; break;
        case 2: start = b.values[0]; end = b.values[1]; break;
        case 3: brush = b.values[0]; break;
        default:
            brush = b.values[0]; x = b.values[1]; y = b.values[2]; start = b.values[3]; end = b.values[4];
            break;
        }
        vm_push_string(vm, "type");
        vm_push_string(vm, backfill_name(b.type));
        vm_raw_set(vm, -3);
        set_unsigned(vm, "color", start);
        set_unsigned(vm, "startcolor", start);
        set_unsigned(vm, "endcolor", end);
        set_number(vm, "x", static_cast<double>(x));
        set_number(vm, "y", static_cast<double>(y));
        set_number(vm, "brush", static_cast<double>(brush));
        set_number(vm, "scalepicture", b.scale_picture);
        set_number(vm, "smoothscale", b.smooth_scale);
        std::string brush_file = string_of(e, "brushfile");
        if (!brush_file.empty()) set_string(vm, "brushfile", brush_file);
    }
    vm_raw_set(vm, -3);
    if (!e.user_tags.empty()) set_user_tags(vm, e.user_tags);
}

// Creates one declared display through CreateDisplay(id, options); without the command
// (or a creator for displays) the declaration is only kept.
int create_display(VMState* vm, const RunState* rs, const AppletEntry& e, int require_flags, bool bgpic1)
{
    if (g_creators[RES_DISPLAY]) return g_creators[RES_DISPLAY](vm, e, e.name.c_str());
    int top = vm_get_top(vm);
    uint32_t flags = static_cast<uint32_t>(e.field("flags"));
    int64_t mode = e.field("mode", 1);
    int64_t monitor = e.field("monitor");
    Placement pl;
    if ((flags & 0x8000000) && !rs->override_placement && mode != 6 && mode != 7) {
        pl = read_placement(vm, e, flags, mode);
        if (pl.found) {
            flags &= ~0x10000u;
            monitor = 0;
        }
    }
    if (!push_command(vm, "CreateDisplay")) {
        vm_set_top(vm, top);
        return 0;
    }
    vm_push_number(vm, e.id);
    push_display_options(vm, e, flags, monitor, pl, require_flags, bgpic1);
    int rc = call_protected(vm, 2);
    vm_set_top(vm, top);
    return rc;
}

}  // namespace

DeclaredResources& applet_declared() { return g_declared; }

void applet_declared_reset()
{
    g_declared = DeclaredResources{};
    g_labels.clear();
    g_constants.clear();
    g_displays.clear();
}

void applet_keep_data(AppletData&& data)
{
    g_declared.entries = std::move(data.entries);
    g_declared.source_map = std::move(data.source_map);
    g_declared.locked_display = data.locked_display;
    g_declared.from_applet = true;
    LegacyDisplay& l = g_declared.legacy;
    for (const auto& [key, value] : data.legacy_display) {
        int32_t v = static_cast<int32_t>(value);
        if (std::strcmp(key.c_str(), "mode") == 0) l.mode = v;
        else if (std::strcmp(key.c_str(), "desktop") == 0) l.desktop = v;
        else if (std::strcmp(key.c_str(), "scrwidth") == 0) l.width = v;
        else if (std::strcmp(key.c_str(), "scrheight") == 0) l.height = v;
        else if (std::strcmp(key.c_str(), "scrdepth") == 0) l.depth = v;
        else if (std::strcmp(key.c_str(), "hidetitlebar") == 0) l.hide_title_bar = v;
    }
    g_labels = std::move(data.labels);
    g_constants = std::move(data.constants);
}

void applet_set_labels(VMState* vm, const std::vector<std::pair<std::string, int32_t>>& labels)
{
    vm_push_string(vm, "labels");
    vm_new_table(vm);
    for (const auto& [name, position] : labels) {
        std::string lower = name.substr(0, 127);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        set_number(vm, lower.c_str(), position);
    }
    vm_raw_set(vm, VM_REGISTRY_INDEX);
}

int applet_register_names(VMState* vm)
{
    if (!g_labels.empty()) applet_set_labels(vm, g_labels);
    for (const AppletConstant& c : g_constants) {
        ConstantEntry list[2] = {{c.name.c_str(), c.is_string ? c.text.c_str() : nullptr, c.number},
                                 {nullptr, nullptr, 0}};
        vm_register_constants(vm, list, 1);
    }
    return 0;
}

bool applet_map_line(int32_t line, std::string* file, int32_t* file_line)
{
    for (const AppletSourceMap& m : g_declared.source_map) {
        if (line >= m.first_line && line <= m.last_line) {
            *file = m.file;
            *file_line = line - m.first_line + m.line_offset + 1;
            return true;
        }
    }
    return false;
}

int applet_read_header(RunState* rs, AppletSettings* as)
{
    std::ifstream in(rs->script_path, std::ios::binary);
    if (!in) {
        set_error_arg_string(rs->script_path.c_str());
        return ERR_FILEEXIST;
    }
    char magic[4];
    if (!in.read(magic, 4)) return ERR_READ;
    bool plain = std::memcmp(magic, "GXA", 4) == 0;
    bool packed = std::memcmp(magic, "GXZ", 4) == 0;
    if (!plain && !packed) {
        set_error_arg_string(rs->script_path.c_str());
        return ERR_NOAPPLET;
    }
    if (rs->quiet) return 0;
    // The header strings of the first blocks, for the progress display.
    std::vector<uint8_t> head(2048);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (packed) {
        std::ifstream whole(rs->script_path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        std::vector<uint8_t> out;
        size_t used = 0;
        if (applet_inflate(bytes.data(), bytes.size(), 4, &out, &used) != 0 || out.size() < 4) return 0;
        head.assign(out.begin() + 4, out.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(out.size(), 2048)));
    }
    size_t p = 0;
    int encoding = -1;
    while (p < head.size()) {
        int tag = head[p++];
        if (tag == 10) p += 2;
        else if (tag == 36) p += 4;
        else if (tag == 29) continue;
        else if (tag == 35) {
            if (p >= head.size()) break;
            encoding = head[p++];
        } else if ((tag >= 11 && tag <= 15) || tag == 34) {
            size_t end = p;
            while (end < head.size() && head[end]) ++end;
            if (end >= head.size()) break;
            std::string text(reinterpret_cast<const char*>(head.data() + p), std::min<size_t>(end - p, 255));
            p = end + 1;
            if (tag == 12 && !text.empty() && static_cast<unsigned char>(text[0]) == 0xFF) text[0] = '$';
            if (encoding != 1 && !text_utf8_check(text.data(), text.size(), nullptr)) {
                std::string utf8(text.size() * 2 + 1, '\0');
                utf8.resize(text_latin1_to_utf8(text.data(), utf8.data(), text.size()));
                text = utf8;
            }
            switch (tag) {
            case 11: as->title = text; break;
            case 12: as->version = text; break;
            case 13: as->copyright = text; break;
            case 14: as->author = text; break;
            case 15: as->description = text; break;
            default: as->identifier = text; break;
            }
        } else {
            break;
        }
    }
    return 0;
}

void applet_set_resource_creator(int32_t type, ResourceCreator creator)
{
    if (type >= 0 && type < RES_TYPE_COUNT) g_creators[type] = creator;
}

const char* applet_resource_command(int32_t type)
{
    return type >= 0 && type < RES_TYPE_COUNT ? kCommands[type] : nullptr;
}

void applet_add_display_decl(std::vector<AppletEntry>& entries, const char* title)
{
    AppletEntry d;
    d.type = RES_DISPLAY;
    d.id = 1;
    d.value = -1;
    set_field(d, "x", -100000);
    set_field(d, "y", -100000);
    set_field(d, "width", 640);
    set_field(d, "height", 480);
    set_field(d, "fillstyle", 1);
    set_field(d, "menu", -1);
    set_field(d, "scalefactor", 1000000);  // millionths
    set_field(d, "mode", 1);
    set_field(d, "flags", 0x400);
    d.strings.emplace_back("title", title && *title ? std::string(title).substr(0, 255) : "Glimmerix");
    entries.push_back(std::move(d));
}

const std::vector<AppletEntry>& applet_display_decls() { return g_displays; }

void applet_set_plugin_requirer(PluginRequirer requirer) { g_requirer = requirer; }
void applet_set_placement_reader(PlacementReader reader) { g_placement_reader = reader; }

int applet_parse_require_tags(const char* text, const char* plugin, UserTagList** out)
{
    *out = nullptr;
    std::vector<TagGroup> groups;
    if (!parse_tag_groups(text ? text : "", &groups)) return ERR_REQUIRETAGFMT;
    for (const TagGroup& g : groups) {
        if (strcasecmp(g.name.c_str(), plugin ? plugin : "") != 0) continue;
        return tag_list_of(g.tags, out) ? 0 : ERR_MEM;
    }
    return 0;
}

int applet_run_preprocessor(VMState* vm, RunState* rs, AppletSettings* as)
{
    std::vector<AppletEntry>& entries = g_declared.entries;
    g_require_flags = 0;

    // Plugins the command line and the applet require.
    g_require_active = 1;
    int rc = require_command_line_plugins(vm, rs);
    if (!rc) rc = require_declared_plugins(vm, entries);
    g_require_active = 0;
    if (rc) {
        entries.clear();
        return rc;
    }
    int require_flags = g_require_flags;

    // Display 1 is always declared; the legacy and command-line settings apply to it
    // (to every display with ALLDISPLAYS) unless the applet locked them.
    bool have_display1 = false, bgpic1 = false;
    for (const AppletEntry& e : entries) {
        have_display1 = have_display1 || (e.type == RES_DISPLAY && e.id == 1);
        bgpic1 = bgpic1 || (e.type == RES_BGPIC && e.id == 1);
    }
    if (!have_display1) applet_add_display_decl(entries, nullptr);
    for (AppletEntry& e : entries) {
        if (e.type != RES_DISPLAY) continue;
        if (e.id == 1) apply_legacy(g_declared.legacy, e);
        if (!g_declared.locked_display && (e.id == 1 || rs->all_displays)) apply_command_line(*as, e);
    }

    std::vector<int> marks = mark_shared_images(entries);

    set_runtime_tags(vm, RTAG_LOADER_FLAG, 1, RTAG_LINE_INFO, 1, 0);
    int saved_line = error_context_line();
    std::string start_dir = current_directory();
    auto quiet_for = [&](const AppletEntry& e) { return (rs->is_applet || rs->quiet) ? 1 : (e.from_include ? 1 : 0); };
    for (size_t i = 0; i < entries.size() && !rc; ++i) {
        const AppletEntry& e = entries[i];
        if (e.type < 0 || e.type >= RES_TYPE_COUNT) continue;
        if (e.type == RES_DISPLAY || e.type == RES_REQUIRE || e.type == RES_WARNING || e.type == RES_APPICON)
            continue;
        set_runtime_tags(vm, RTAG_QUIET, quiet_for(e), 0);
        error_context_set(nullptr, applet_resource_command(e.type), e.line);
        std::string dir = string_of(e, "directory");
        if (!dir.empty() && dir != current_directory() && ::chdir(dir.c_str()) != 0) {
            set_error_arg_string(dir.c_str());
            rc = ERR_LOCK;
            break;
        }
        rc = create_entry(vm, rs, e, marks[i]);
        if (rc) {
            // reported at the declaration: its file (through the source map) and line
            std::string file = rs->script_path;
            int32_t line = e.line;
            if (!applet_map_line(e.line, &file, &line)) line = e.line;
            error_context_set(file.c_str(), applet_resource_command(e.type), line);
            break;
        }
        error_context_set(nullptr, "----", e.line);
    }
    if (current_directory() != start_dir && ::chdir(start_dir.c_str()) != 0 && !rc) rc = ERR_LOCK;

    if (!rc) {
        // Displays: the declarations stay available to the display library either way.
        for (const AppletEntry& e : entries) {
            if (e.type != RES_DISPLAY) continue;
            g_displays.push_back(e);
            set_runtime_tags(vm, RTAG_QUIET, quiet_for(e), 0);
            error_context_set(nullptr, "CreateDisplay", e.line);
            if ((rc = create_display(vm, rs, e, require_flags, bgpic1))) break;
            error_context_set(nullptr, "----", e.line);
        }
    }
    if (!rc) {
        for (const AppletEntry& e : entries)
            if (e.type == RES_WARNING) console_printf("*** WARNING %s ***\n", e.name.c_str());
        error_context_set(nullptr, "----", saved_line);
    }
    // after a failure the position stays available to the report
    set_runtime_tags(vm, RTAG_LOADER_FLAG, 0, RTAG_QUIET, rs->quiet, RTAG_LINE_INFO, rc ? 1 : 0, 0);
    entries.clear();
    return rc;
}
