// Declared resources at start-up.
#include "files/applet_resources.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <strings.h>
#include <unistd.h>

#include "files/vfs_names.h"
#include "runtime/core/error_codes.h"
#include "runtime/core/text_encoding.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/run_state.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"
#include "vm/vm_labels.h"

namespace {

// Holds the resources a program declares and turns them into live ones by running the matching
// script command for each entry. applet_keep_data moves a loaded applet's data into the file-wide
// state, applet_register_names publishes its labels and constants, and applet_run_preprocessor
// then works through the entries: requirements first, then display settings, then the ordinary
// resources, the displays and finally the warnings. Each ordinary entry goes through create_entry,
// which prefers a registered creator and otherwise pushes arguments and calls the command. The
// state is shared by the whole process, so applet_declared_reset has to run before another program
// is loaded, and creators have to be registered before the run.
DeclaredResources g_declared;
std::vector<std::pair<std::string, int32_t>> g_labels;
std::vector<AppletConstant> g_constants;
// Copies of the display entries, kept because the run empties the entry list at its end. A run
// appends here, so a second one without applet_declared_reset would list its displays after the
// old ones.
std::vector<AppletEntry> g_displays;
// Indexed by resource type. A null slot means that the script command from kCommands is used;
// applet_declared_reset leaves the slots alone.
ResourceCreator g_creators[RES_TYPE_COUNT] = {};

constexpr int kModeRead = 1005;  // MODE_READ of OpenFile

// The command that creates each type; null: nothing to create at this step.
const char* const kCommands[RES_TYPE_COUNT] = {
    "LoadBGPic", "LoadBrush",   "LoadAnim",     "OpenMusic",  "LoadSample", "CreateButton",
    "CreateKeyDown", "LoadSprite", "OpenFile",  "OpenFont",   nullptr,      "OpenVideo",
    nullptr,     "CreateMenu",  nullptr,        "LoadIcon",   "CreateIcon", nullptr,
    "OpenDirectory", "LoadPalette", "OpenCatalog", "CreatePalette", "OpenFont",
};

// Wording for not_available, indexed by type like kCommands, so a new type needs its entry at the
// same position in both tables.
const char* const kTypeNames[RES_TYPE_COUNT] = {
    "background picture", "brush", "anim", "music", "sample", "button", "key", "sprite",
    "file", "font", "display", "video", "plugin", "menu", "warning", "icon", "icon",
    "application icon", "directory", "palette", "catalog", "palette", "font",
};

// Gives an empty string when getcwd fails, for example on a path too long for the buffer.
std::string current_directory()
{
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? buf : "";
}

// ---- building the arguments ----

void set_number(VMState* vm, const char* key, double v)
{
    // Expects the target table on top of the stack. With key and value pushed above it the table
    // sits at -3, and storing the pair leaves it on top again, so calls can follow one another.
    vm_push_string(vm, key);
    vm_push_number(vm, v);
    vm_raw_set(vm, -3);
}

// The value goes in with its length, so zero bytes inside it survive; the key ends at its first
// zero byte.
void set_string(VMState* vm, const char* key, const std::string& v)
{
    vm_push_string(vm, key);
    vm_push_lstring(vm, v.data(), v.size());
    vm_raw_set(vm, -3);
}

// Adds a nested table under "usertags" to the table on top. Each setter leaves the stack as it
// found it, so after the loop the outer table is at -3 again. Of two tags with the same name the
// later one stays.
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

// Tells a declared field from an absent one, so that a declared 0 is still passed on.
bool has_field(const AppletEntry& e, const char* key)
{
    for (const auto& [k, v] : e.fields)
        if (k == key) return true;
    return false;
}

// Options of the file-based entries: the loader, adapter and user tags when given.
bool push_loader_options(VMState* vm, const AppletEntry& e, bool loader)
{
    // Nothing is pushed when there is no option to give, and the false result tells push_arguments
    // to leave the table out of its count. With `loader` false, a declared loader neither creates
    // the table nor appears in it.
    if ((!loader || e.loader.empty()) && e.adapter.empty() && e.user_tags.empty()) return false;
    vm_new_table(vm);
    if (loader && !e.loader.empty()) set_string(vm, "loader", e.loader);
    if (!e.adapter.empty()) set_string(vm, "adapter", e.adapter);
    if (!e.user_tags.empty()) set_user_tags(vm, e.user_tags);
    return true;
}

// Pushes a table even when no option is set, which is why push_arguments can return a fixed count
// of 3 for the image types.
void push_image_options(VMState* vm, const AppletEntry& e)
{
    vm_new_table(vm);
    // -1 means that no transparency was declared. The unsigned cast keeps other values with the
    // top bit set positive: -2 arrives as 4294967294.
    if (e.value != -1) set_number(vm, "transparency", static_cast<uint32_t>(e.value));
    // Bit 1 takes precedence: with both bits set, only "loadalpha" is passed.
    if (e.flags & 1) set_number(vm, "loadalpha", 1);
    else if (e.flags & 2) set_number(vm, "loadtransparency", 1);
    if (e.flags & 4) set_number(vm, "loadpalette", 1);
    // The pen number is in the top byte of the flags and counts only with bit 8 set: 0x05000008
    // gives pen 5.
    if (e.flags & 8) set_number(vm, "transparentpen", (static_cast<uint32_t>(e.flags) >> 24) & 0xFF);
    static const char* const kKeys[] = {"width", "height", "x", "y", "hardware", "scalewidth",
                                        "scaleheight", "smoothscale", "frames", "fromdisk",
                                        "skiploopframes", "deinterlace", "fillstyle", "fillcolor",
                                        "fillpen", "texturebrush", "texturex", "texturey"};
    // These fields reach the command under their declared names, and only when declared, so the
    // command's own defaults apply to the rest.
    for (const char* k : kKeys)
        if (has_field(e, k)) set_number(vm, k, static_cast<double>(e.field(k)));
    if (has_field(e, "framesperrow")) set_number(vm, "fpr", static_cast<double>(e.field("framesperrow")));
    if (has_field(e, "globalalpha") && e.field("globalalpha") != -1)
        set_number(vm, "globalalpha", static_cast<double>(e.field("globalalpha")));
    // Display 0 is treated as not given.
    if (e.field("display")) set_number(vm, "display", static_cast<double>(e.field("display")));
    if (!e.loader.empty()) set_string(vm, "loader", e.loader);
    if (!e.adapter.empty()) set_string(vm, "adapter", e.adapter);
    if (!e.user_tags.empty()) set_user_tags(vm, e.user_tags);
}

// Leaves one new table on the stack, with the nodes stored from index 0. In a node's own table
// index 0 is the title and index 1 the submenu, built by recursion.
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
            // The recursive call adds exactly one table, so the node's table is at -2 for the
            // store. An item without a submenu gets no index 1.
            push_menu_tree(vm, n.submenu);
            vm_raw_set_index(vm, -2, 1);
        }
        vm_raw_set_index(vm, -2, i++);
    }
}

// The name under which the command opens the declared file: a linked file's
// ":::chunk" name, or the name as declared.
std::string file_name_of(const AppletEntry& e, const RunState* rs)
{
    // A linked entry of size 0 has no data to point at and is opened by its declared name, as an
    // unlinked one is.
    if (!e.linked || e.data_size == 0) return e.name;
    // Without a container of its own, the linked data is taken from the script's file.
    const std::string& container = !e.container.empty() ? e.container : rs->script_path;
    char out[2048];
    if (!vfs_make_chunk_name(e.name.c_str(), out, sizeof out, e.data_offset, e.data_size, 0,
                             container.c_str()))
        return e.name;
    return out;
}

// Pushes the arguments of the entry's command; returns their count.
int push_arguments(VMState* vm, const AppletEntry& e, const std::string& name)
{
    // The order in which a case below calls these is the order of the command's arguments, and the
    // returned count must equal the values pushed, because create_entry hands it to vm_call.
    auto id = [&] { vm_push_number(vm, e.id); };
    auto file = [&] { vm_push_lstring(vm, name.data(), name.size()); };
    switch (e.type) {
    case RES_BGPIC: case RES_BRUSH: case RES_ANIM: case RES_SPRITE:
        id(); file(); push_image_options(vm, e);
        return 3;
    case RES_MUSIC: case RES_SAMPLE: case RES_VIDEO: case RES_ICON: case RES_PALETTE:
        id(); file();
        return push_loader_options(vm, e, true) ? 3 : 2;
    case RES_BUTTON:
        id();
        // The order of the keys fixes the argument order; with the id that makes 5 values.
        for (const char* k : {"x1", "y1", "x2", "y2"}) vm_push_number(vm, static_cast<double>(e.field(k)));
        return 5;
    case RES_KEYDOWN:
        id(); file();
        return 2;
    case RES_FILE:
        id(); file(); vm_push_number(vm, kModeRead);
        // False leaves the loader out, so a file entry that declares nothing but a loader still
        // gets 3 arguments.
        return push_loader_options(vm, e, false) ? 4 : 3;
    case RES_FONT: case RES_FONT_FILE:
        id(); file(); vm_push_number(vm, e.value);
        vm_new_table(vm);
        // The flags pack four settings: the engine in the low 16 bits, bit 0x10000 to turn the
        // cache off, bit 0x20000 for point sizes and the charmap in the top byte. 0x01010002 gives
        // engine 2, cache 0, usepoints 0 and charmap 1.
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
    case RES_DIRECTORY:
        id(); file();
        vm_new_table(vm);
        set_number(vm, "recursive", e.value);
        return 3;
    // The one case that passes no id: the command gets just the name.
    case RES_CATALOG:
        file();
        return 1;
    default:
        id(); file();
        return 2;
    }
}

// Finds the script command in the globals and leaves it on the stack; false when the
// program has no such command.
bool push_command(VMState* vm, const char* command)
{
    // The lookup uses lower-case names, so "LoadBrush" is searched for as "loadbrush". Only ASCII
    // letters are changed, independent of the locale.
    std::string lower(command);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    vm_push_string(vm, lower.c_str());
    vm_raw_get(vm, VM_GLOBALS_INDEX);
    // A function stays on the stack, where it must lie beneath the arguments pushed next. Anything
    // else is popped, so a miss leaves the stack as it was.
    if (vm_is_function(vm, -1)) return true;
    vm_pop(vm, 1);
    return false;
}

// Builds the message and returns the code it is registered under, so the caller can treat it like
// a command's own error. Text beyond 255 bytes is cut.
int not_available(const AppletEntry& e)
{
    char text[256];
    std::snprintf(text, sizeof text, "This program cannot create the declared %s %d: %s is not available!",
                  kTypeNames[e.type], static_cast<int>(e.id), kCommands[e.type] ? kCommands[e.type] : "it");
    return register_user_error(text);
}

int create_entry(VMState* vm, const RunState* rs, const AppletEntry& e)
{
    std::string name = file_name_of(e, rs);
    // A registered creator replaces the command altogether and gets the resolved file name, so a
    // linked file works there too.
    if (g_creators[e.type]) return g_creators[e.type](vm, e, name.c_str());
    const char* command = kCommands[e.type];
    // Taken before the function is pushed, so that vm_set_top below drops whatever the call leaves
    // behind, whether it succeeded or failed.
    int top = vm_get_top(vm);
    if (!command || !push_command(vm, command)) return not_available(e);
    // A command's error code comes back from the call; errors it raises end the run.
    struct Call {
        int nargs;
        int code;
    } call{push_arguments(vm, e, name), 0};
    // The lambda captures nothing so that it can serve as a plain function pointer; argument count
    // and result travel through `data`. The function and its arguments are already on the stack at
    // this point.
    int status = vm_run_protected(
        vm, [](VMState* L, void* data) {
            auto* c = static_cast<Call*>(data);
            c->code = vm_call(L, c->nargs, 0);
        },
        &call);
    vm_set_top(vm, top);
    // A failure of the protected call takes precedence over the command's code, which would still
    // be the initial 0 if the command was cut short.
    return status ? status : call.code;
}

// ---- display declarations ----

void set_field(AppletEntry& e, const char* key, int64_t v)
{
    // Overwrites the first field with this key or appends a new one, so later settings replace
    // earlier ones instead of adding duplicates.
    for (auto& [k, value] : e.fields)
        if (k == key) {
            value = v;
            return;
        }
    e.fields.emplace_back(key, v);
}

// Copies only what was given: -1 stands for unset in the sizes, depth and desktop, while mode and
// the title bar setting must be above 0. A given backfill takes precedence, and the title bar
// setting is then ignored.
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
    // Stored in millionths, so 1.5 becomes 1500000. Both 0 and 1.0 leave the declared factor as it
    // is.
    if (o.scale_factor != 0 && o.scale_factor != 1.0)
        set_field(d, "scalefactor", std::llround(o.scale_factor * 1000000.0));
    if (o.scale_width) set_field(d, "scalewidth", o.scale_width);
    if (o.scale_height) set_field(d, "scaleheight", o.scale_height);
    if (o.win_width) set_field(d, "restorewidth", o.win_width);
    if (o.win_height) set_field(d, "restoreheight", o.win_height);
    // Monitors are counted from 1 in the override and from 0 in the field: 2 is stored as 1.
    if (o.monitor > 0) set_field(d, "monitor", o.monitor - 1);
    if (o.backfill.kind) {
        d.backfill.type = o.backfill.kind;
        d.backfill.values[0] = static_cast<int32_t>(o.backfill.start_color);
        d.backfill.values[1] = static_cast<int32_t>(o.backfill.end_color);
        d.backfill.values[2] = o.backfill.pic_x;
        d.backfill.values[3] = o.backfill.pic_y;
        d.backfill.values[4] = o.backfill.brush;
        d.backfill.scale_picture = o.backfill.scale_picture;
    } else if (as.hide_title_bar) {
        set_field(d, "hidetitlebar", as.hide_title_bar);
    }
    // The bits are added to those declared, so the command line can set a flag but not clear one:
    // 0x400 with 0x1 becomes 0x401.
    set_field(d, "flags", d.field("flags") | static_cast<int64_t>(as.display_flags));
    set_field(d, "flags2", d.field("flags2") | static_cast<int64_t>(as.display_flags2));
}

}  // namespace

DeclaredResources& applet_declared() { return g_declared; }

// Clears all that was loaded for a program, including the display copies of a finished run.
void applet_declared_reset()
{
    g_declared = DeclaredResources{};
    g_labels.clear();
    g_constants.clear();
    g_displays.clear();
}

// Takes over the contents of `data`, whose vectors should not be relied on afterwards. Unknown
// legacy keys are ignored, and a key that does not occur leaves the legacy value already held, so
// a reset has to come before a second load.
void applet_keep_data(AppletData&& data)
{
    g_declared.entries = std::move(data.entries);
    g_declared.source_map = std::move(data.source_map);
    g_declared.locked_display = data.locked_display;
    // Makes applet_run_preprocessor check the required plugins, which it skips for anything else.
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

// Stores a new "labels" table in the registry in place of any earlier one. It takes its list as a
// parameter, so labels need not come from a loaded applet.
void applet_set_labels(VMState* vm, const std::vector<std::pair<std::string, int32_t>>& labels)
{
    vm_push_string(vm, "labels");
    vm_new_table(vm);
    for (const auto& [name, position] : labels) {
        // Names are cut to 127 bytes and lower-cased. Two that become equal this way share one
        // key, and the later position wins.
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
        // Each constant is registered as a list of one, closed by an entry with a null name. A
        // null text marks a numeric constant.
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
    // Four bytes are compared, so the zero that ends the literal must be in the file as well.
    bool plain = std::memcmp(magic, "GXA", 4) == 0;
    bool packed = std::memcmp(magic, "GXZ", 4) == 0;
    if (!plain && !packed) {
        set_error_arg_string(rs->script_path.c_str());
        return ERR_NOAPPLET;
    }
    // From here on only display texts are gathered, so the remaining trouble with the header ends
    // in 0 rather than an error.
    if (rs->quiet) return 0;
    // The header strings of the first blocks, for the progress display.
    std::vector<uint8_t> head(2048);
    // A file shorter than the buffer is fine: the block is cut to the bytes actually read.
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (packed) {
        std::ifstream whole(rs->script_path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
        std::vector<uint8_t> out;
        size_t used = 0;
        if (applet_inflate(bytes.data(), bytes.size(), 4, &out, &used) != 0 || out.size() < 4) return 0;
        // The first 4 unpacked bytes are skipped just as the magic of a plain file was, so the
        // loop below starts at the same place for both kinds.
        head.assign(out.begin() + 4, out.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(out.size(), 2048)));
    }
    size_t p = 0;
    int encoding = -1;
    while (p < head.size()) {
        // Each known tag has its own payload: 2 bytes after 10, 4 after 36, none after 29, one
        // after 35, and a zero-ended string after 11 to 15 and 34. Any other tag ends the scan,
        // since its length is unknown and the next tag could not be found.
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
            // The text is cut to 255 bytes, but the position moves past the whole string so that
            // the next tag is read correctly.
            std::string text(reinterpret_cast<const char*>(head.data() + p), std::min<size_t>(end - p, 255));
            p = end + 1;
            // Has to come before the encoding check: 0xFF never occurs in UTF-8, so the version
            // would otherwise be taken for Latin-1.
            if (tag == 12 && !text.empty() && static_cast<unsigned char>(text[0]) == 0xFF) text[0] = '$';
            if (encoding != 1 && !text_utf8_check(text.data(), text.size(), nullptr)) {
                // A Latin-1 character needs at most 2 bytes in UTF-8, hence twice the size and one
                // more for the end.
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

// Types out of range are ignored. A null creator puts the type back on its script command.
void applet_set_resource_creator(int32_t type, ResourceCreator creator)
{
    if (type >= 0 && type < RES_TYPE_COUNT) g_creators[type] = creator;
}

const char* applet_resource_command(int32_t type)
{
    return type >= 0 && type < RES_TYPE_COUNT ? kCommands[type] : nullptr;
}

// Appends display 1 with default settings; a null or empty title gets the default one. The append
// can move the list, so no reference or iterator into `entries` may be held across the call.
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

int applet_run_preprocessor(VMState* vm, RunState* rs, AppletSettings* as)
{
    std::vector<AppletEntry>& entries = g_declared.entries;

    // Required plugins of an applet: the plugin layer installs the creator; without
    // one a requirement cannot be met and is reported, never passed over.
    for (const AppletEntry& e : entries) {
        // Requirements come before anything is created, so a missing plugin stops the run with the
        // runtime tags and the directory untouched.
        if (e.type != RES_REQUIRE || !g_declared.from_applet) continue;
        int rc = g_creators[RES_REQUIRE] ? g_creators[RES_REQUIRE](vm, e, e.name.c_str()) : ERR_FINDPLUGIN;
        if (rc) {
            set_error_arg_string(e.name.c_str());
            return rc;
        }
    }

    // Display 1 is always declared; the legacy and command-line settings apply to it
    // (to every display with ALLDISPLAYS) unless the applet locked them.
    bool have_display1 = false;
    for (const AppletEntry& e : entries) have_display1 = have_display1 || (e.type == RES_DISPLAY && e.id == 1);
    if (!have_display1) applet_add_display_decl(entries, nullptr);
    for (AppletEntry& e : entries) {
        if (e.type != RES_DISPLAY) continue;
        // The legacy settings go in first, so the command line wins where both set the same field.
        // The lock holds back only the command line.
        if (e.id == 1) apply_legacy(g_declared.legacy, e);
        if (!g_declared.locked_display && (e.id == 1 || rs->all_displays)) apply_command_line(*as, e);
    }

    set_runtime_tags(vm, RTAG_LOADER_FLAG, 1, RTAG_LINE_INFO, 1, 0);
    std::string start_dir = current_directory();
    int rc = 0;
    for (const AppletEntry& e : entries) {
        // The type is used as an index into the command and creator tables, so one out of range
        // must not get further.
        if (e.type < 0 || e.type >= RES_TYPE_COUNT) continue;
        if (e.type == RES_DISPLAY || e.type == RES_REQUIRE || e.type == RES_WARNING ||
            e.type == RES_APPICON)
            continue;
        // Entries of an applet or a quiet run are created quietly; in a script, only those that
        // came from an include are.
        set_runtime_tags(vm, RTAG_QUIET, (rs->is_applet || rs->quiet) ? 1 : (e.from_include ? 1 : 0), 0);
        // Set before the call, so that an error raised inside the command is already tied to the
        // declaration.
        error_context_set(nullptr, applet_resource_command(e.type), e.line);
        std::string dir;
        for (const auto& [k, v] : e.strings)
            if (k == "directory") dir = v;
        // The directory is changed so that relative names resolve there. It stays in force for
        // later entries that name none, until the loop is over.
        if (!dir.empty() && dir != current_directory() && ::chdir(dir.c_str()) != 0) {
            set_error_arg_string(dir.c_str());
            rc = ERR_LOCK;
            break;
        }
        rc = create_entry(vm, rs, e);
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
    // Restored after a failure too, but an earlier error is kept in preference to one from
    // changing back.
    if (current_directory() != start_dir && ::chdir(start_dir.c_str()) != 0 && !rc) rc = ERR_LOCK;

    if (!rc) {
        // Displays: created by the display library's command once there is one; their
        // declarations stay available to it either way.
        for (const AppletEntry& e : entries) {
            if (e.type != RES_DISPLAY) continue;
            // Copied before creation, so the declaration is available even where no creator is
            // set. The first failing display ends the loop, and those after it are not copied.
            g_displays.push_back(e);
            if (g_creators[RES_DISPLAY]) {
                error_context_set(nullptr, "CreateDisplay", e.line);
                if ((rc = g_creators[RES_DISPLAY](vm, e, e.name.c_str()))) break;
            }
        }
    }
    if (!rc) {
        for (const AppletEntry& e : entries)
            if (e.type == RES_WARNING) console_printf("*** WARNING %s ***\n", e.name.c_str());
    }
    // after a failure the position stays available to the report
    set_runtime_tags(vm, RTAG_LOADER_FLAG, 0, RTAG_QUIET, rs->quiet, RTAG_LINE_INFO, rc ? 1 : 0, 0);
    // Emptied after success and failure alike, so the entries are not created twice. The source
    // map stays, and applet_map_line keeps working.
    entries.clear();
    return rc;
}
