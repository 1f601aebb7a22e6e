// The "icon" library: the command table, the handlers and the constants in their fixed
// order. The icon records, the image list and the file format live in icon.cpp and
// icon_format.cpp.
#include "events/icon_lib.h"

#include <string>
#include <vector>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "events/icon.h"
#include "events/icon_plugin.h"
#include "events/icon_app.h"
#include "graphics/image_load.h"
#include "graphics/image_source.h"
#include "pictures/brush.h"
#include "pictures/pixel_arrays.h"
#include "runtime/default_lists.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

constexpr int32_t kTypeBrush = 3;
constexpr int32_t kTypeFile = 44;

// Frees the tag list on every way out of a handler, so the early error returns after the options
// are read need no cleanup of their own.
struct TagHolder {
    UserTagList* list = nullptr;
    ~TagHolder() { free_tag_list(list, 0); }
};

// The type of field key of the table at index (left unpopped on the stack top).
int field_type(VMState* vm, int table, const char* key) {
    // The key is pushed before the lookup, which would shift a negative index, so table must be an
    // absolute stack index. The caller has to pop the value once it has looked at it.
    vm_push_string(vm, key);
    vm_raw_get(vm, table);
    return vm_type(vm, -1);
}

// A truth field: absent gives def.
int field_truth(VMState* vm, int table, const char* key, int def) {
    const int t = field_type(vm, table, key);
    int v = def;
    // A number counts as true when it is not zero; other values that are not Nil go by the truth
    // rule of the VM.
    if (t == VT_NUMBER) v = vm_to_number(vm, -1) != 0;
    else if (t != VT_NIL) v = vm_to_boolean(vm, -1);
    vm_pop(vm, 1);
    return v;
}

// Only a real string sets *found; a number in the field counts as absent. The text is copied with
// its length before the pop, so it keeps embedded zero bytes and does not depend on the stack
// value.
std::string field_text(VMState* vm, int table, const char* key, bool* found) {
    std::string out;
    *found = false;
    if (field_type(vm, table, key) == VT_STRING) {
        out.assign(vm_to_string(vm, -1), vm_string_length(vm, -1));
        *found = true;
    }
    vm_pop(vm, 1);
    return out;
}

// Fills the slot in one of three ways: a vector brush shares its image source, a palette brush
// gives pens and palette, and any other brush is read as ARGB. The size and kind go back to the
// caller, who compares them between the two looks.
int slot_from_brush(VMState* vm, const ObjectId& id, IconSlot* slot, int32_t* w, int32_t* h, int32_t* kind) {
    Brush* brush = nullptr;
    if (int err = find_brush(vm, id, &brush, 0)) return err;
    *w = brush->width;
    *h = brush->height;
    if (brush->brush_type == BRUSHTYPE_VECTOR) {
        *kind = ICONIMG_VECTOR;
        slot->source = brush->image_source;
        // The slot holds its own reference to the source, so the image does not depend on the
        // brush staying alive.
        imgsrc_retain(slot->source);
        return 0;
    }
    *kind = ICONIMG_PIXELS;
    // Keeping pens and palette instead of converting to ARGB preserves the depth and the
    // transparent pen, which icon_image_brush needs to rebuild a palette brush. It also expects
    // the full 256 palette entries copied here.
    if (brush->palette_image && brush->palette) {
        if (int err = brush_read_pens(brush, &slot->pens)) return err;
        slot->palette.assign(brush->palette, brush->palette + 256);
        slot->depth = brush->depth;
        slot->transparent_pen = brush->transparent_colour;
        return 0;
    }
    return brush_read_argb(brush, 0, &slot->argb);
}

int slot_from_file(const char* path, const char* loader, const char* adapter, IconSlot* slot, int32_t* w,
                   int32_t* h) {
    print_catalog_message("Loading icon %s", path, 1);
    ImageLoadOptions o{};
    o.loaders = loader;
    o.adapter = adapter;
    o.transparent_pen = -1;
    o.flags = IMGOPT_COMPACT;
    ImageSource* source = nullptr;
    int err = imgsrc_load(path, &o, &source, w, h, nullptr, nullptr);
    if (!err && source) {
        const auto* px = static_cast<const uint32_t*>(imgsrc_pixels(source));
        if (!px) {
            err = ERR_MEM;
        } else {
            // Without an alpha channel the top byte is forced to 255, so 0x00123456 becomes
            // 0xFF123456 and does not read as fully transparent. o.alpha is looked at only after
            // the load, which was given the address of o.
            const uint32_t opaque = o.alpha ? 0 : 0xFF000000u;
            slot->argb.resize(static_cast<size_t>(*w) * static_cast<size_t>(*h));
            for (size_t i = 0; i < slot->argb.size(); ++i) slot->argb[i] = px[i] | opaque;
        }
    }
    // The pixels have been copied into the slot by now, so the source is released on success and
    // on error alike. The message opened above is closed only on success.
    imgsrc_release(source);
    if (!err) print_done();
    return err;
}

// One look named by field key of the image table at index.
int read_slot(VMState* vm, int table, const char* key, int32_t type, IconSlot* slot, int32_t* w, int32_t* h,
              int32_t* kind) {
    // For a brush the field holds an object id, otherwise a file path. "loader" and "adapter" are
    // read from the image table itself, so one pair serves both the normal and the selected look.
    if (type == kTypeBrush) {
        ObjectId id{};
        int found = 0;
        get_field_object_id(vm, table, key, &id, &found);
        return slot_from_brush(vm, id, slot, w, h, kind);
    }
    bool found = false, has_loader = false, has_adapter = false;
    const std::string path = field_text(vm, table, key, &found);
    const std::string loader = field_text(vm, table, "loader", &has_loader);
    const std::string adapter = field_text(vm, table, "adapter", &has_adapter);
    *kind = ICONIMG_PIXELS;
    return slot_from_file(path.c_str(), has_loader ? loader.c_str() : nullptr,
                          has_adapter ? adapter.c_str() : nullptr, slot, w, h);
}

// Reads the image table at index and inserts the image into the list.
int add_image_from_table(VMState* vm, int table, std::vector<IconImage>* images, int* place) {
    // Everything is read into a local image first and the list is touched only by the insert at
    // the end, so an error in a field leaves the list as it was. CreateIcon and AddIconImage both
    // come through here.
    int32_t type = kTypeBrush;
    int found = 0;
    get_field_int(vm, table, "type", &type, &found);
    if (type != kTypeBrush && type != kTypeFile) return ERR_WRONGUSAGE;
    const int standard = field_truth(vm, table, "standard", 0);
    // A second standard image is refused before any brush is read or file loaded.
    if (standard)
        for (const IconImage& e : *images)
            if (e.standard) return ERR_ICONSTANDARD;
    const int t = field_type(vm, table, "image");
    // Only the type was needed; read_slot fetches the field again by its key.
    vm_pop(vm, 1);
    if (t == VT_NIL) {
        set_error_arg_string("Image");
        return ERR_MISSINGFIELD;
    }
    IconImage img;
    img.standard = standard;
    if (int err = read_slot(vm, table, "image", type, &img.normal, &img.width, &img.height, &img.kind)) return err;
    const int st = field_type(vm, table, "selimage");
    vm_pop(vm, 1);
    if (st != VT_NIL) {
        IconSlot sel;
        int32_t sw = 0, sh = 0, skind = 0;
        if (int err = read_slot(vm, table, "selimage", type, &sel, &sw, &sh, &skind)) return err;
        // A vector image with a selected look is accepted only as the first image of the list.
        if (img.kind == ICONIMG_VECTOR && !images->empty()) return ERR_ICONVECTOR;
        // Both looks share one width, height and kind in IconImage, so a 48x48 look cannot be
        // paired with a 32x32 one, nor pixels with a vector look.
        if (sw != img.width || sh != img.height || skind != img.kind) return ERR_ICONPARMS;
        img.selected = std::move(sel);
    }
    return icon_insert_image(images, std::move(img), place);
}

int find_arg(VMState* vm, int index, Icon** icon) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return icon_find(id, icon);
}

// The result is the handler's count of return values or an error. A script that chose the number
// itself gets nothing back; one that passed Nil gets the new id.
int push_new_id(VMState* vm, const NewObjectId& n, const ObjectId& id) {
    if (!n.nil) return 0;
    return push_object_id(vm, id);
}

// ---- Commands ------------------------------------------------------------------------

int ic_create_icon(VMState* vm) {
    check_arg_count(vm, 2, 2, 8, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    if (!vm_is_table(vm, 2)) return arg_error_code(ERR_TABEXPECTED, 2);
    // The icon that holds this number is freed before the table is read, so an error further down
    // leaves the number without an icon.
    if (!nid.nil) icon_free_numbered(vm, nid.number);
    std::vector<IconImage> images;
    // Entries are read from index 0 up to the first Nil, so a gap ends the list; anything else
    // that is not a table is an error.
    for (int i = 0;; ++i) {
        vm_raw_get_index(vm, 2, i);
        const int t = vm_type(vm, -1);
        if (t == VT_NIL) {
            vm_pop(vm, 1);
            break;
        }
        if (t != VT_TABLE) {
            vm_pop(vm, 1);
            return ERR_TABLEORNIL;
        }
        int place = 0;
        // The entry lies on top of the stack, and its absolute index is passed because the field
        // helpers push more values above it.
        const int err = add_image_from_table(vm, vm_get_top(vm), &images, &place);
        vm_pop(vm, 1);
        if (err) return err;
    }
    if (images.empty()) return ERR_WRONGUSAGE;
    // The id goes to icon_add by address and is pushed afterwards, so after a Nil argument the
    // script receives what icon_add stored there.
    ObjectId id{nid.nil ? 0 : nid.number, nullptr};
    if (int err = icon_add(&id, std::move(images), IconProps{}, kIconFormatName, nullptr)) return err;
    return push_new_id(vm, nid, id);
}

int ic_free_icon(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    return icon_free(vm, id);
}

int ic_load_icon(VMState* vm) {
    check_arg_count(vm, 2, 3, 8, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    const char* path = vm_check_string(vm, 2, nullptr);
    // The buffers start with the defaults and the option table may overwrite them, so
    // icon_load_file gets a loader and an adapter in either case.
    char loader[DEFAULT_ENTRY_SIZE], adapter[DEFAULT_ENTRY_SIZE];
    get_default_loader(loader, LOADER_ICON);
    get_default_adapter(adapter, ADAPTER_FILE);
    TagHolder tags;
    if (vm_get_top(vm) >= 3 && !vm_is_nil(vm, 3)) {
        if (!vm_is_table(vm, 3)) return arg_error_code(ERR_TABEXPECTED, 3);
        get_field_string(vm, 3, "loader", loader, sizeof loader, nullptr);
        get_field_string(vm, 3, "adapter", adapter, sizeof adapter, nullptr);
        if (int err = read_usertags_option(vm, 3, "usertags", nullptr, &tags.list)) return err;
    }
    // This comes after the options have been checked, so a wrong option keeps the old icon, while
    // a failed load below does not.
    if (!nid.nil) icon_free_numbered(vm, nid.number);
    print_catalog_message("Loading icon %s", path, 1);
    std::vector<IconImage> images;
    std::string format;
    IconProps props;
    PluginInfo* plugin = nullptr;
    if (int err = icon_load_file(path, loader, adapter, tags.list, &images, &format, &props, &plugin)) {
        print_failed();
        return err;
    }
    print_done();
    ObjectId id{nid.nil ? 0 : nid.number, nullptr};
    Icon* icon = nullptr;
    if (int err = icon_add(&id, std::move(images), std::move(props), std::move(format), &icon)) return err;
    // The record exists only once icon_add has succeeded, so the plugin that loaded the file is
    // noted afterwards.
    icon->loader = plugin;
    return push_new_id(vm, nid, id);
}

int ic_save_icon(VMState* vm) {
    check_arg_count(vm, 2, 4, 0, 0);
    Icon* icon = nullptr;
    if (int err = find_arg(vm, 1, &icon)) return err;
    const char* path = vm_check_string(vm, 2, nullptr);
    const int32_t format = vm_opt_int32(vm, 3, ICNFMT_GLIMMERIX);
    char adapter[DEFAULT_ENTRY_SIZE];
    get_default_adapter(adapter, ADAPTER_FILE);
    // A plugin is told of an adapter only if the script named one and otherwise gets null, whereas
    // the own format gets the default adapter in that case. The buffer alone cannot show the
    // difference.
    bool adapter_given = false;
    int32_t compression = 1;
    TagHolder tags;
    if (vm_get_top(vm) >= 4 && !vm_is_nil(vm, 4)) {
        if (!vm_is_table(vm, 4)) return arg_error_code(ERR_TABEXPECTED, 4);
        adapter_given = get_field_string(vm, 4, "adapter", adapter, sizeof adapter, nullptr) != 0;
        get_field_int(vm, 4, "compression", &compression, nullptr);
        if (int err = read_usertags_option(vm, 4, "usertags", nullptr, &tags.list)) return err;
    }
    // Formats other than the own belong to the icon-saver plugins that registered them.
    if (format != ICNFMT_GLIMMERIX)
        return icon_plugin_save(*icon, path, format, compression, adapter_given ? adapter : nullptr, tags.list);
    return icon_save_own(*icon, path, adapter, tags.list);
}

int ic_add_icon_image(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    Icon* icon = nullptr;
    if (int err = find_arg(vm, 1, &icon)) return err;
    if (!vm_is_table(vm, 2)) return arg_error_code(ERR_TABEXPECTED, 2);
    int place = 0;
    if (int err = add_image_from_table(vm, 2, &icon->images, &place)) return err;
    // The place where the insert put the image is the command's one result; it may differ from the
    // end of the list.
    vm_push_number(vm, place);
    return 1;
}

int ic_remove_icon_image(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    Icon* icon = nullptr;
    if (int err = find_arg(vm, 1, &icon)) return err;
    return icon_remove_image(icon, vm_check_int32(vm, 2));
}

int ic_set_standard_icon_image(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    Icon* icon = nullptr;
    if (int err = find_arg(vm, 1, &icon)) return err;
    return icon_set_standard(icon, vm_check_int32(vm, 2));
}

// Expects the table being filled on top of the stack. The key and a new table are pushed, the
// texts are stored from index 0, and the final set takes both off again, leaving the outer table
// on top for the next field.
void push_text_list(VMState* vm, const char* key, const std::vector<std::string>& texts) {
    vm_push_string(vm, key);
    vm_new_table(vm);
    for (size_t i = 0; i < texts.size(); ++i) {
        vm_push_lstring(vm, texts[i].data(), texts[i].size());
        vm_raw_set_index(vm, -2, static_cast<int>(i));
    }
    vm_raw_set(vm, -3);
}

void push_tool_types(VMState* vm, const std::vector<std::string>& stored) {
    // Icons store tool types as plain texts; key, value and enabled state are worked out anew for
    // each query.
    const std::vector<ToolTypeEntry> entries = icon_parse_tool_types(stored);
    vm_push_string(vm, "tooltypes");
    vm_new_table(vm);
    for (size_t i = 0; i < entries.size(); ++i) {
        vm_new_table(vm);
        set_field_string(vm, "key", entries[i].key.c_str());
        set_field_string(vm, "value", entries[i].value.c_str());
        set_field_int(vm, "enabled", entries[i].enabled ? 1 : 0);
        vm_raw_set_index(vm, -2, static_cast<int>(i));
    }
    vm_raw_set(vm, -3);
}

void push_images(VMState* vm, const std::vector<IconImage>& images) {
    vm_push_string(vm, "images");
    vm_new_table(vm);
    for (size_t i = 0; i < images.size(); ++i) {
        vm_new_table(vm);
        set_field_int(vm, "width", images[i].width);
        set_field_int(vm, "height", images[i].height);
        set_field_int(vm, "standard", images[i].standard ? 1 : 0);
        set_field_int(vm, "frames", images[i].selected ? 2 : 1);
        vm_raw_set_index(vm, -2, static_cast<int>(i));
    }
    vm_raw_set(vm, -3);
}

int ic_get_icon_properties(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    // Only text that does not count as a number is refused here; numbers go on to the lookup as
    // icon ids.
    if (vm_is_string(vm, 1) && !vm_is_number(vm, 1)) return ERR_UNSUPPORTEDFEAT;
    Icon* icon = nullptr;
    if (int err = find_arg(vm, 1, &icon)) return err;
    const IconProps& p = icon->props;
    vm_new_table(vm);
    set_field_int(vm, "type", p.type);
    set_field_int(vm, "viewmode", p.view_mode);
    set_field_int(vm, "viewall", p.view_all);
    set_field_int(vm, "iconx", p.icon_x);
    set_field_int(vm, "icony", p.icon_y);
    set_field_int(vm, "drawerx", p.drawer_x);
    set_field_int(vm, "drawery", p.drawer_y);
    set_field_int(vm, "drawerwidth", p.drawer_width);
    set_field_int(vm, "drawerheight", p.drawer_height);
    set_field_int(vm, "stacksize", p.stack_size);
    // The tool is reported only for type 4 (AMIGAICON_PROJECT). An icon of type 3 gives an empty
    // text even if a tool is stored.
    set_field_string(vm, "defaulttool", p.type == 4 && p.default_tool ? p.default_tool->c_str() : "");
    push_tool_types(vm, p.tool_types);
    push_text_list(vm, "rawtooltypes", p.tool_types);
    push_images(vm, icon->images);
    return 1;
}

// "tooltypes": {key, value, enabled} entries from index 0 to the first Nil.
int read_tool_types(VMState* vm, int table, std::vector<std::string>* out) {
    for (int i = 0;; ++i) {
        vm_raw_get_index(vm, table, i);
        const int entry = vm_get_top(vm);
        if (vm_is_nil(vm, entry)) {
            vm_pop(vm, 1);
            return 0;
        }
        // Nil was tested first, so exactly kIconMaxToolTypes entries are still accepted; one more
        // fails, whatever its type.
        if (i >= kIconMaxToolTypes || !vm_is_table(vm, entry)) {
            vm_pop(vm, 1);
            return i >= kIconMaxToolTypes ? ERR_MEM : ERR_TABLEORNIL;
        }
        bool has_key = false, has_value = false;
        const std::string key = field_text(vm, entry, "key", &has_key);
        const std::string value = field_text(vm, entry, "value", &has_value);
        // Whether "enabled" was given at all is passed on separately from its value, because a
        // missing field also reads as 1 below.
        const bool has_enabled = field_type(vm, entry, "enabled") != VT_NIL;
        vm_pop(vm, 1);
        const int enabled = field_truth(vm, entry, "enabled", 1);
        // The entry is popped before the key is checked, so the error return leaves the stack
        // balanced too.
        vm_pop(vm, 1);
        // A key that is not a text is a type error, not a lack of memory.
        if (!has_key) return ERR_STRINGEXPECTED;
        out->push_back(icon_build_tool_type(key, value, has_enabled, enabled != 0));
    }
}

int read_raw_tool_types(VMState* vm, int table, std::vector<std::string>* out) {
    for (int i = 0;; ++i) {
        vm_raw_get_index(vm, table, i);
        const int t = vm_type(vm, -1);
        if (t == VT_NIL) {
            vm_pop(vm, 1);
            return 0;
        }
        // The same limit as for the parsed form applies, but here it is reported as ERR_INTERNAL.
        if (i >= kIconMaxToolTypes) {
            vm_pop(vm, 1);
            return ERR_INTERNAL;
        }
        if (t != VT_STRING) {
            vm_pop(vm, 1);
            return ERR_STRINGEXPECTED;
        }
        out->emplace_back(vm_to_string(vm, -1), vm_string_length(vm, -1));
        vm_pop(vm, 1);
    }
}

// Reads from the table in argument 2. An absent field and a value out of range both leave *out
// unchanged, but only the latter is an error.
int set_range_field(VMState* vm, const char* key, int32_t lo, int32_t hi, int32_t* out) {
    int found = 0;
    int32_t v = 0;
    get_field_int(vm, 2, key, &v, &found);
    if (!found) return 0;
    if (v < lo || v > hi) return ERR_WRONGUSAGE;
    *out = v;
    return 0;
}

int apply_tool_type_key(VMState* vm, const char* key, bool raw, std::vector<std::string>* target) {
    const int t = field_type(vm, 2, key);
    if (t == VT_NIL) {
        vm_pop(vm, 1);
        return 0;
    }
    if (t != VT_TABLE) {
        vm_pop(vm, 1);
        set_error_arg_string(key);
        return ERR_TABEXPECTED2;
    }
    // The texts are collected aside and moved into the target only when all were read, so a bad
    // entry keeps the old list. A given table replaces the whole list: an empty one clears it,
    // while an absent key changes nothing.
    std::vector<std::string> texts;
    const int err = raw ? read_raw_tool_types(vm, vm_get_top(vm), &texts)
                        : read_tool_types(vm, vm_get_top(vm), &texts);
    vm_pop(vm, 1);
    if (!err) *target = std::move(texts);
    return err;
}

int ic_set_icon_properties(VMState* vm) {
    check_arg_count(vm, 2, 4, 0, 0);
    if (vm_is_string(vm, 1) && !vm_is_number(vm, 1)) return ERR_UNSUPPORTEDFEAT;
    Icon* icon = nullptr;
    if (int err = find_arg(vm, 1, &icon)) return err;
    if (!vm_is_table(vm, 2)) return arg_error_code(ERR_TABEXPECTED, 2);
    // This is the icon's own record and not a copy, so each field takes effect as soon as it is
    // read.
    IconProps& p = icon->props;
    // The limits match the constants below, 1 to 7 for AMIGAICON_DISK to AMIGAICON_KICKSTART and 1
    // to 5 for the view modes; 0 is refused for both.
    if (int err = set_range_field(vm, "type", 1, 7, &p.type)) return err;
    if (int err = set_range_field(vm, "viewmode", 1, 5, &p.view_mode)) return err;
    p.view_all = field_truth(vm, 2, "viewall", p.view_all);
    const struct {
        const char* key;
        int32_t* field;
    } ints[] = {{"iconx", &p.icon_x},           {"icony", &p.icon_y},
                {"drawerx", &p.drawer_x},       {"drawery", &p.drawer_y},
                {"drawerwidth", &p.drawer_width}, {"drawerheight", &p.drawer_height},
                {"stacksize", &p.stack_size}};
    for (const auto& f : ints) get_field_int(vm, 2, f.key, f.field, nullptr);
    bool has_tool = false;
    const std::string tool = field_text(vm, 2, "defaulttool", &has_tool);
    // The tool is stored for any icon type, although GetIconProperties shows it for type 4 only.
    // An empty text is stored as well, since only the field's presence counts.
    if (has_tool) p.default_tool = tool;
    // The raw list is applied second, so it wins when a table holds both keys, as one returned by
    // GetIconProperties does. Changes made only to "tooltypes" in such a table are then replaced
    // by "rawtooltypes".
    if (int err = apply_tool_type_key(vm, "tooltypes", false, &p.tool_types)) return err;
    return apply_tool_type_key(vm, "rawtooltypes", true, &p.tool_types);
}

int ic_set_tray_icon(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    size_t tip = 0;
    const char* tooltip = nullptr;
    // Without a tooltip the pointer stays null and the length 0, which differs from an empty text,
    // where the pointer is set.
    if (vm_get_top(vm) >= 2 && !vm_is_nil(vm, 2)) tooltip = vm_check_string(vm, 2, &tip);
    const int32_t type = vm_opt_int32(vm, 3, kTypeBrush);
    return icon_set_tray_icon(vm, id, tooltip, tip, type);
}

// The row of null pointers ends the table and must stay last. Adding a command also means raising
// the count in the assertion below.
const CommandEntry kIconCommands[] = {
    {"CreateIcon", ic_create_icon},
    {"FreeIcon", ic_free_icon},
    {"LoadIcon", ic_load_icon},
    {"SaveIcon", ic_save_icon},
    {"AddIconImage", ic_add_icon_image},
    {"RemoveIconImage", ic_remove_icon_image},
    {"SetStandardIconImage", ic_set_standard_icon_image},
    {"GetIconProperties", ic_get_icon_properties},
    {"SetIconProperties", ic_set_icon_properties},
    {"SetWBIcon", noop_unsupported},
    {"ChangeApplicationIcon", noop_unsupported},
    {"SetTrayIcon", ic_set_tray_icon},
    {nullptr, nullptr},
};
static_assert(sizeof kIconCommands / sizeof kIconCommands[0] == 13, "12 commands and the end row");

// A row carries either a number in its third field or a text in its second, with 0 as the number.
// AMIGAICON_NONE appears once in each form, so its two rows are not duplicates.
const ConstantEntry kIconConstants[] = {
    {"ICNFMT_GLIMMERIX", nullptr, 0},
    {"AMIGAICON_NONE", nullptr, 0},
    {"AMIGAICON_DISK", nullptr, 1},
    {"AMIGAICON_DRAWER", nullptr, 2},
    {"AMIGAICON_TOOL", nullptr, 3},
    {"AMIGAICON_PROJECT", nullptr, 4},
    {"AMIGAICON_GARBAGE", nullptr, 5},
    {"AMIGAICON_DEVICE", nullptr, 6},
    {"AMIGAICON_KICKSTART", nullptr, 7},
    {"AMIGAICON_NONE", "::none", 0},
    {"AMIGAICON_SHOW", "::show", 0},
    {"AMIGAICON_HIDE", "::hide", 0},
    {"AMIGAICON_SETTITLE", "::title", 0},
    {"AMIGAICON_SETPOSITION", "::setpos", 0},
    {"DEFAULTICON", nullptr, -2},
    {"VIEWMODE_NONE", nullptr, 0},
    {"VIEWMODE_ICONS", nullptr, 1},
    {"VIEWMODE_NAME", nullptr, 2},
    {"VIEWMODE_DATE", nullptr, 3},
    {"VIEWMODE_SIZE", nullptr, 4},
    {"VIEWMODE_TYPE", nullptr, 5},
    {nullptr, nullptr, 0},
};

}  // namespace

// An error while the commands are registered ends the start-up before the constants and the icon
// list are entered.
int icon_lib_init(VMState* vm) {
    if (int rc = register_library_commands(vm, kIconCommands, "icon")) return rc;
    vm_register_static_constants(vm, kIconConstants);
    return objreg_register_list_once(&g_icons);
}

// Covers both kinds of state: the icons created by scripts, which need the VM, and the program's
// own icon set, which does not.
void icon_lib_free(VMState* vm) {
    icon_free_all(vm);
    icon_app_free();
}
