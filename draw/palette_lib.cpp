// The "palette" library: its command table, the handlers of the commands that create,
// load, save, copy, extract, free and reset palette objects and find their nearest pen,
// and its constants. Rows of commands not built yet raise ERR_UNIMPLCMD.
#include <cstring>
#include "core/number_conv.h"
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "draw/palette.h"
#include "draw/palette_args.h"
#include "files/dos_lib.h"
#include "files/vfs_stream.h"
#include "graphics/image_load.h"
#include "plugins/plugin_info.h"
#include "runtime/default_lists.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_call.h"
#include "vm/vm_labels.h"

namespace {

// Owns cycle ranges read for a palette until they are handed to pal_add.
struct RangeHolder {
    CycleRange* ranges = nullptr;
    int32_t count = 0;
    ~RangeHolder() { sys_free(ranges); }
};

// Owns a user tag list.
struct TagHolder {
    UserTagList* list = nullptr;
    ~TagHolder() { free_tag_list(list, 0); }
};

ObjectId object_id_of(const NewObjectId& n) { return ObjectId{n.nil ? 0 : n.number, nullptr}; }

// A numbered id first frees the palette of that number, if there is one.
void free_numbered(VMState* vm, const NewObjectId& n) {
    if (n.nil) return;
    Palette* old = nullptr;
    if (pal_find(object_id_of(n), &old) == 0) pal_free(vm, old->header.id);
}

int push_new_id(VMState* vm, const NewObjectId& n, const ObjectId& id) {
    if (!n.nil) return 0;
    return push_object_id(vm, id);
}

// The optional options table at index: 0 when absent, 1 when a table, else 1140.
int options_at(VMState* vm, int index, int* present) {
    *present = 0;
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return 0;
    if (!vm_is_table(vm, index)) return arg_error_code(ERR_TABEXPECTED, index);
    *present = 1;
    return 0;
}

// "adapter" (default: the default file adapter) and "usertags" of an options table.
int read_adapter_options(VMState* vm, int index, int present, char adapter[DEFAULT_ENTRY_SIZE], TagHolder* tags) {
    get_default_adapter(adapter, ADAPTER_FILE);
    if (!present) return 0;
    get_field_string(vm, index, "adapter", adapter, DEFAULT_ENTRY_SIZE, nullptr);
    return read_usertags_option(vm, index, "usertags", nullptr, &tags->list);
}

// ---- Commands ------------------------------------------------------------------------

int pl_create_palette(VMState* vm) {
    check_arg_count(vm, 1, 3, 9, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    int32_t depth = 8, pen = -1;
    RangeHolder ranges;
    int present = 0;
    if (int err = options_at(vm, 3, &present)) return err;
    if (present) {
        int found = 0;
        get_field_int(vm, 3, "depth", &depth, &found);
        if (found && (depth < 1 || depth > 8)) return ERR_DEPTHRANGE;
        uint32_t upen = 0xFFFFFFFFu;
        if (get_field_uint(vm, 3, "transparentpen", &upen, nullptr)) pen = static_cast<int32_t>(upen);
        if (pen != -1 && (pen < 0 || pen >= (1 << depth))) return ERR_PENRANGE;
        vm_push_string(vm, "cycle");
        vm_raw_get(vm, 3);
        const int t = vm_type(vm, -1);
        vm_pop(vm, 1);
        if (t == VT_TABLE) {
            vm_push_string(vm, "cycle");
            vm_raw_get(vm, 3);
            const int err = pal_read_cycle_table(vm, -1, 1 << depth, &ranges.ranges, &ranges.count);
            vm_pop(vm, 1);
            if (err) return err;
        } else if (t != VT_NIL) {
            set_error_arg_string("cycle");
            return ERR_TABEXPECTED2;
        }
    }
    free_numbered(vm, nid);
    uint32_t entries[256] = {};
    if (vm_get_top(vm) >= 2 && vm_is_table(vm, 2)) {
        for (int32_t i = 0; i < (1 << depth); ++i) {
            vm_raw_get_index(vm, 2, i);
            const int t = vm_type(vm, -1);
            const double v = t == VT_NUMBER ? vm_to_number(vm, -1) : 0;
            vm_pop(vm, 1);
            if (t == VT_NIL) continue;
            if (t != VT_NUMBER) return arg_error_code(ERR_NUMEXPECTED, 2);
            entries[i] = num_to_u32(v) & 0xFFFFFF;
        }
    } else {
        int32_t constant = PALETTE_DEFAULT;
        if (vm_get_top(vm) >= 2 && !vm_is_nil(vm, 2)) {
            if (!vm_is_number(vm, 2)) return arg_error_code(ERR_NUMEXPECTED, 2);
            constant = num_to_i32(vm_to_number(vm, 2));
        }
        if (int err = pal_standard(constant, entries, &depth)) return err;
        // The standard palette's depth wins over the option; what was checked against
        // the option must still fit.
        if (pen != -1 && pen >= (1 << depth)) return ERR_PENRANGE;
        for (int32_t i = 0; i < ranges.count; ++i)
            if (ranges.ranges[i].low >= (1 << depth) || ranges.ranges[i].high >= (1 << depth)) return ERR_PENRANGE;
    }
    ObjectId id = object_id_of(nid);
    if (int err = pal_add(&id, entries, depth, pen, ranges.ranges, ranges.count, nullptr, nullptr)) return err;
    return push_new_id(vm, nid, id);
}

int pl_free_palette(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    ObjectId id;
    get_object_id_arg(&id, vm, 1);
    return pal_free(vm, id);
}

int pl_load_palette(VMState* vm) {
    check_arg_count(vm, 2, 3, 9, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    const char* name = dos_resolve_linked(vm, vm_check_string(vm, 2, nullptr));
    char loaders[DEFAULT_ENTRY_SIZE];
    char adapter[DEFAULT_ENTRY_SIZE];
    get_default_loader(loaders, LOADER_IMAGE);
    free_numbered(vm, nid);
    print_catalog_message("Loading palette %s", name, 1);
    int present = 0;
    if (int err = options_at(vm, 3, &present)) return err;
    TagHolder tags;
    if (int err = read_adapter_options(vm, 3, present, adapter, &tags)) return err;
    if (present) get_field_string(vm, 3, "loader", loaders, sizeof loaders, nullptr);

    ImageLoadOptions options{};
    options.loaders = loaders[0] ? loaders : nullptr;
    options.adapter = adapter[0] ? adapter : nullptr;
    options.user_tags = tags.list;
    options.flags = IMGOPT_PALETTE_ONLY | 0x100 | IMGOPT_PALETTE | IMGOPT_PEN;
    if (int err = imgsrc_load(name, &options, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        print_failed();
        return err;
    }
    int32_t depth = options.depth >= 1 && options.depth <= 8 ? options.depth : 8;
    int32_t pen = options.transparent_pen >= 0 && options.transparent_pen < (1 << depth) ? options.transparent_pen : -1;
    std::vector<CycleRange> ranges;
    const int32_t n = options.request.range_count;
    for (int32_t i = 0; i < n && i < IMG_MAX_COLOR_RANGES; ++i) {
        const IlbmColorRange& r = options.request.color_ranges[i];
        ranges.push_back(CycleRange{static_cast<int16_t>(r.rate), r.flags, r.low, r.high});
    }
    uint32_t entries[256];
    for (int i = 0; i < 256; ++i) entries[i] = options.palette[i] & 0xFFFFFF;
    sys_free(options.palette);
    ObjectId id = object_id_of(nid);
    if (int err = pal_add(&id, entries, depth, pen, ranges.empty() ? nullptr : ranges.data(),
                          static_cast<int32_t>(ranges.size()), options.loader, nullptr)) {
        print_failed();
        return err;
    }
    print_done();
    return push_new_id(vm, nid, id);
}

int pl_save_palette(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    ObjectId id;
    get_object_id_arg(&id, vm, 1);
    const char* name = vm_check_string(vm, 2, nullptr);
    Palette* p = nullptr;
    if (int err = pal_find(id, &p)) return err;
    int present = 0;
    if (int err = options_at(vm, 3, &present)) return err;
    char adapter[DEFAULT_ENTRY_SIZE];
    TagHolder tags;
    if (int err = read_adapter_options(vm, 3, present, adapter, &tags)) return err;
    std::vector<uint8_t> bytes(pal_iff_size(p->depth, p->range_count));
    pal_write_iff(*p, bytes.data());
    VfsStream* s = vfs_open(name, VFS_WRITE | VFS_ADAPTERS, adapter[0] ? adapter : nullptr, tags.list);
    if (!s) {
        set_error_arg_string(name);
        return ERR_WRITEFILE;
    }
    const size_t written = vfs_write(s, bytes.data(), bytes.size());
    const int closed = vfs_close(s);
    if (written != bytes.size() || !closed) {
        set_error_arg_string(name);
        return ERR_WRITEFILE;
    }
    return 0;
}

int pl_copy_palette(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    ObjectId source_id;
    get_object_id_arg(&source_id, vm, 1);
    const NewObjectId nid = get_new_object_id_arg(vm, 2);
    Palette* source = nullptr;
    if (int err = pal_find(source_id, &source)) return err;
    if (!nid.nil && object_id_equal(object_id_of(nid), source->header.id)) return ERR_WRONGUSAGE;
    free_numbered(vm, nid);
    ObjectId id = object_id_of(nid);
    if (int err = pal_add(&id, source->entries, source->depth, source->transparent_pen, source->ranges,
                          source->range_count, source->loader, nullptr))
        return err;
    return push_new_id(vm, nid, id);
}

int pl_extract_palette(VMState* vm) {
    check_arg_count(vm, 3, 4, 9, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    const int32_t type = static_cast<int32_t>(vm_check_integer(vm, 2));
    ObjectId source;
    get_object_id_arg(&source, vm, 3);
    const int32_t frame = static_cast<int32_t>(vm_opt_integer(vm, 4, 1));
    free_numbered(vm, nid);
    switch (type) {
        case OBJTYPE_BGPIC:
        case OBJTYPE_BRUSH:
        case OBJTYPE_ANIM:
        case OBJTYPE_SPRITE:
        case OBJTYPE_FONT: break;
        default: return ERR_WRONGUSAGE;
    }
    PaletteParts parts{};
    if (int err = pal_object_parts(vm, type, source, frame, &parts)) return err;
    if (!parts.entries) return ERR_NEEDPALETTEIMAGE;
    const int32_t depth = parts.depth >= 1 && parts.depth <= 8 ? parts.depth : 8;
    ObjectId id = object_id_of(nid);
    if (int err = pal_add(&id, parts.entries, depth, parts.transparent_pen, parts.ranges, parts.range_count, nullptr,
                          nullptr))
        return err;
    return push_new_id(vm, nid, id);
}

int pl_set_standard_palette(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    ObjectId id;
    get_object_id_arg(&id, vm, 1);
    const int32_t constant = static_cast<int32_t>(vm_check_integer(vm, 2));
    Palette* p = nullptr;
    if (int err = pal_find(id, &p)) return err;
    uint32_t entries[256];
    std::memcpy(entries, p->entries, sizeof entries);
    int32_t depth = 0;
    if (int err = pal_standard(constant, entries, &depth)) return err;
    std::memcpy(p->entries, entries, sizeof entries);
    p->depth = depth;
    return 0;
}

int pl_get_best_pen(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    ObjectId id;
    get_object_id_arg(&id, vm, 1);
    const uint32_t color = static_cast<uint32_t>(vm_check_integer(vm, 2)) & 0xFFFFFF;
    Palette* p = nullptr;
    if (int err = pal_find(id, &p)) return err;
    vm_push_number(vm, pal_best_pen(color, p->entries, p->depth));
    return 1;
}

const CommandEntry kPaletteCommands[] = {
    {"CreatePalette", pl_create_palette},
    {"FreePalette", pl_free_palette},
    {"LoadPalette", pl_load_palette},
    {"SavePalette", pl_save_palette},
    {"SetPalette", cmd_not_built},
    {"CyclePalette", cmd_not_built},
    {"TintPalette", cmd_not_built},
    {"InvertPalette", cmd_not_built},
    {"PaletteToGray", cmd_not_built},
    {"SolarizePalette", cmd_not_built},
    {"GammaPalette", cmd_not_built},
    {"ContrastPalette", cmd_not_built},
    {"ModulatePalette", cmd_not_built},
    {"GetBestPen", pl_get_best_pen},
    {"CopyPalette", pl_copy_palette},
    {"ExtractPalette", pl_extract_palette},
    {"SetPaletteMode", cmd_not_built},
    {"SetDepth", cmd_not_built},
    {"SetCycleTable", cmd_not_built},
    {"SetDrawPen", cmd_not_built},
    {"SetPen", cmd_not_built},
    {"GetPen", cmd_not_built},
    {"SelectPalette", cmd_not_built},
    {"ReadPen", cmd_not_built},
    {"WritePen", cmd_not_built},
    {"SetTransparentPen", cmd_not_built},
    {"SetPalettePen", cmd_not_built},
    {"GetPalettePen", cmd_not_built},
    {"SetPaletteDepth", cmd_not_built},
    {"SetPaletteTransparentPen", cmd_not_built},
    {"SetGradientPalette", cmd_not_built},
    {"SetStandardPalette", pl_set_standard_palette},
    {"SetDitherMode", cmd_not_built},
    {"SetTransparentThreshold", cmd_not_built},
    {"SetShadowPen", cmd_not_built},
    {"SetBorderPen", cmd_not_built},
    {"SetBulletPen", cmd_not_built},
    {"CopyPens", cmd_not_built},
    {"GetFreePen", cmd_not_built},
    {nullptr, nullptr},
};

const ConstantEntry kPaletteConstants[] = {
    {"PALETTEMODE_REMAP", nullptr, 1},
    {"PALETTEMODE_PEN", nullptr, 0},
    {"DITHERMODE_NONE", nullptr, 0},
    {"DITHERMODE_FLOYDSTEINBERG", nullptr, 1},
    {"PALETTE_DEFAULT", nullptr, PALETTE_DEFAULT},
    {"PALETTE_CGA", nullptr, PALETTE_CGA},
    {"PALETTE_EGA", nullptr, PALETTE_EGA},
    {"PALETTE_OCS", nullptr, PALETTE_OCS},
    {"PALETTE_AGA", nullptr, PALETTE_AGA},
    {"PALETTE_WORKBENCH", nullptr, PALETTE_WORKBENCH},
    {"PALETTE_MACINTOSH", nullptr, PALETTE_MACINTOSH},
    {"PALETTE_WINDOWS", nullptr, PALETTE_WINDOWS},
    {"PALETTE_GRAY4", nullptr, PALETTE_GRAY4},
    {"PALETTE_GRAY8", nullptr, PALETTE_GRAY8},
    {"PALETTE_GRAY16", nullptr, PALETTE_GRAY16},
    {"PALETTE_GRAY32", nullptr, PALETTE_GRAY32},
    {"PALETTE_GRAY64", nullptr, PALETTE_GRAY64},
    {"PALETTE_GRAY128", nullptr, PALETTE_GRAY128},
    {"PALETTE_GRAY256", nullptr, PALETTE_GRAY256},
    {"PALETTE_MONOCHROME", nullptr, PALETTE_MONOCHROME},
    {"NOPEN", nullptr, 4294967295.0},
    {nullptr, nullptr, 0},
};

}  // namespace

int palette_lib_init(VMState* vm) {
    if (int e = register_library_commands(vm, kPaletteCommands, "palette")) return e;
    vm_register_constants(vm, kPaletteConstants, 0);
    g_palette_settings = PaletteSettings{};
    if (int e = objreg_register_attr(OBJTYPE_PALETTE, palette_attribute)) return e;
    return objreg_register_list_once(&g_palettes);
}

void palette_lib_free(VMState* vm) { pal_free_all(vm); }
