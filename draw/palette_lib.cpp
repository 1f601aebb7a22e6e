// The "palette" library: its command table, the handlers of the commands that create,
// load, save, copy, extract, free and reset palette objects, edit their colours, set the
// pens and palettes of the selected palette target, and the global palette settings, and
// its constants.
#include <cstring>
#include "core/number_conv.h"
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/display.h"
#include "display/layer_lookup.h"
#include "draw/palette.h"
#include "draw/palette_apply.h"
#include "draw/palette_pens.h"
#include "draw/palette_args.h"
#include "graphics/blit_core.h"
#include "graphics/bitmap_prims.h"
#include "graphics/gradient.h"
#include "graphics/image_effects.h"
#include "graphics/plane_prims.h"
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
    // Nothing clears the pointer after pal_add or pal_apply, so the array is freed on every
    // return, success included. This relies on those calls not keeping the pointer.
    ~RangeHolder() { sys_free(ranges); }
};

// Owns a user tag list.
struct TagHolder {
    UserTagList* list = nullptr;
    // Lets a handler return early at any point after read_adapter_options has filled the list.
    ~TagHolder() { free_tag_list(list, 0); }
};

// For a nil id the number 0 is only a placeholder. Handlers pass the address of this id to pal_add
// and afterwards give push_new_id whatever it then holds.
ObjectId object_id_of(const NewObjectId& n) { return ObjectId{n.nil ? 0 : n.number, nullptr}; }

// A numbered id first frees the palette of that number, if there is one.
void free_numbered(VMState* vm, const NewObjectId& n) {
    // This test has to come first, because object_id_of turns nil into number 0 and the lookup
    // below would then find and free palette 0.
    if (n.nil) return;
    Palette* old = nullptr;
    if (pal_find(object_id_of(n), &old) == 0) pal_free(vm, old->header.id);
}

int push_new_id(VMState* vm, const NewObjectId& n, const ObjectId& id) {
    // The return value is the handler's own result. A script that chose the number itself gets
    // nothing back, while one that passed nil receives the new id.
    if (!n.nil) return 0;
    return push_object_id(vm, id);
}

// The optional options table at index: 0 when absent, 1 when a table, else 1140.
int options_at(VMState* vm, int index, int* present) {
    *present = 0;
    // An explicit nil counts as absent, the same as a missing argument.
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return 0;
    if (!vm_is_table(vm, index)) return arg_error_code(ERR_TABEXPECTED, index);
    *present = 1;
    return 0;
}

// "adapter" (default: the default file adapter) and "usertags" of an options table.
int read_adapter_options(VMState* vm, int index, int present, char adapter[DEFAULT_ENTRY_SIZE], TagHolder* tags) {
    // The default is written before the test for a table, so adapter holds a string even when the
    // command was called without options.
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
    // All options are checked before the old palette is freed, so a bad option leaves an existing
    // palette of this number untouched.
    if (int err = options_at(vm, 3, &present)) return err;
    if (present) {
        int found = 0;
        get_field_int(vm, 3, "depth", &depth, &found);
        // The range is tested only for a depth the script gave; otherwise the 8 set above stands.
        if (found && (depth < 1 || depth > 8)) return ERR_DEPTHRANGE;
        // All bits set turns into -1 in the signed cast, which is the value for no transparent
        // pen. The NOPEN constant, 4294967295, gives the same result.
        uint32_t upen = 0xFFFFFFFFu;
        if (get_field_uint(vm, 3, "transparentpen", &upen, nullptr)) pen = static_cast<int32_t>(upen);
        // The limit follows the depth: with depth 4 pens 0 to 15 pass and 16 is refused.
        if (pen != -1 && (pen < 0 || pen >= (1 << depth))) return ERR_PENRANGE;
        vm_push_string(vm, "cycle");
        vm_raw_get(vm, 3);
        // The first fetch only looks at the type, and the value is popped again. A table is then
        // fetched a second time for the reader, nil means no ranges, and anything else is an error
        // that names the field.
        const int t = vm_type(vm, -1);
        vm_pop(vm, 1);
        if (t == VT_TABLE) {
            vm_push_string(vm, "cycle");
            vm_raw_get(vm, 3);
            const int err = pal_read_cycle_table(vm, -1, 1 << depth, &ranges.ranges, &ranges.count);
            // The table is popped before the error is looked at, so the stack is balanced on both
            // paths.
            vm_pop(vm, 1);
            if (err) return err;
        } else if (t != VT_NIL) {
            set_error_arg_string("cycle");
            return ERR_TABEXPECTED2;
        }
    }
    // From here on the old palette is gone, so a bad colour table or palette constant below leaves
    // this number without a palette.
    free_numbered(vm, nid);
    uint32_t entries[256] = {};
    if (vm_get_top(vm) >= 2 && vm_is_table(vm, 2)) {
        // The colour table counts from index 0, and only as many entries as the depth allows are
        // read: depth 2 reads indexes 0 to 3. A nil entry is skipped and stays 0, black, from the
        // initialiser above.
        for (int32_t i = 0; i < (1 << depth); ++i) {
            vm_raw_get_index(vm, 2, i);
            const int t = vm_type(vm, -1);
            // The number is taken before the pop, since the stack slot is not valid afterwards.
            const double v = t == VT_NUMBER ? vm_to_number(vm, -1) : 0;
            vm_pop(vm, 1);
            if (t == VT_NIL) continue;
            if (t != VT_NUMBER) return arg_error_code(ERR_NUMEXPECTED, 2);
            // Drops the top byte, so that an entry holds only the 24 colour bits.
            entries[i] = num_to_u32(v) & 0xFFFFFF;
        }
    } else {
        int32_t constant = PALETTE_DEFAULT;
        if (vm_get_top(vm) >= 2 && !vm_is_nil(vm, 2)) {
            if (!vm_is_number(vm, 2)) return arg_error_code(ERR_NUMEXPECTED, 2);
            // Without a second argument PALETTE_DEFAULT stays in force; a number here selects
            // another standard palette.
            constant = num_to_i32(vm_to_number(vm, 2));
        }
        if (int err = pal_standard(constant, entries, &depth)) return err;
        // The standard palette's depth wins over the option; what was checked against
        // the option must still fit.
        if (pen != -1 && pen >= (1 << depth)) return ERR_PENRANGE;
        // For example, a range with high 20 passes under an option depth of 8, where the limit is
        // 256. If the standard palette brings depth 4, the limit falls to 16 and the range is
        // refused.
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
    // The old palette is freed before the file is read, so a failed load leaves this number
    // without a palette.
    free_numbered(vm, nid);
    print_catalog_message("Loading palette %s", name, 1);
    int present = 0;
    if (int err = options_at(vm, 3, &present)) return err;
    TagHolder tags;
    if (int err = read_adapter_options(vm, 3, present, adapter, &tags)) return err;
    if (present) get_field_string(vm, 3, "loader", loaders, sizeof loaders, nullptr);

    ImageLoadOptions options{};
    // An empty name is passed on as a null pointer, here and for the adapter.
    options.loaders = loaders[0] ? loaders : nullptr;
    options.adapter = adapter[0] ? adapter : nullptr;
    options.user_tags = tags.list;
    options.flags = IMGOPT_PALETTE_ONLY | 0x100 | IMGOPT_PALETTE | IMGOPT_PEN;
    if (int err = imgsrc_load(name, &options, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        print_failed();
        return err;
    }
    // A depth outside 1 to 8 is replaced by 8, and a pen that does not fit the resulting depth
    // becomes -1. With depth 4, pen 15 is kept and pen 16 is dropped.
    int32_t depth = options.depth >= 1 && options.depth <= 8 ? options.depth : 8;
    int32_t pen = options.transparent_pen >= 0 && options.transparent_pen < (1 << depth) ? options.transparent_pen : -1;
    std::vector<CycleRange> ranges;
    const int32_t n = options.request.range_count;
    // The count comes from the loaded data, so it is also capped at IMG_MAX_COLOR_RANGES to keep
    // the index inside color_ranges.
    for (int32_t i = 0; i < n && i < IMG_MAX_COLOR_RANGES; ++i) {
        const IlbmColorRange& r = options.request.color_ranges[i];
        ranges.push_back(CycleRange{static_cast<int16_t>(r.rate), r.flags, r.low, r.high});
    }
    uint32_t entries[256];
    // Copying to a local array lets the loader's palette be freed at once, so the error path after
    // pal_add has nothing left to release.
    for (int i = 0; i < 256; ++i) entries[i] = options.palette[i] & 0xFFFFFF;
    sys_free(options.palette);
    ObjectId id = object_id_of(nid);
    // No ranges are passed as a null pointer with count 0, not as the data pointer of an empty
    // vector.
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
    // The whole file is built in memory first. The buffer is sized from the depth and range count,
    // so pal_iff_size must agree with what pal_write_iff writes; a change to one needs the same
    // change in the other.
    std::vector<uint8_t> bytes(pal_iff_size(p->depth, p->range_count));
    pal_write_iff(*p, bytes.data());
    // The file is opened only after the palette and the options have been accepted, so those
    // errors leave an existing file alone.
    VfsStream* s = vfs_open(name, VFS_WRITE | VFS_ADAPTERS, adapter[0] ? adapter : nullptr, tags.list);
    if (!s) {
        set_error_arg_string(name);
        return ERR_WRITEFILE;
    }
    const size_t written = vfs_write(s, bytes.data(), bytes.size());
    // The stream is closed before either result is judged, so it is released after a short write
    // too. vfs_close returns zero on failure, which counts as a write error here.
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
    // Copying a palette onto its own number has to be refused before free_numbered, which would
    // otherwise free the source whose entries are read below.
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
    // The frame matters only for anims and sprites and is 1 when left out; pal_object_parts
    // ignores it for the other types.
    const int32_t frame = static_cast<int32_t>(vm_opt_integer(vm, 4, 1));
    free_numbered(vm, nid);
    // Only these five types have a branch in pal_object_parts. A type added there must be added
    // here as well before scripts can use it.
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
    // pal_object_parts reports success for an object that has no palette, so the null entries are
    // turned into an error here.
    if (!parts.entries) return ERR_NEEDPALETTEIMAGE;
    const int32_t depth = parts.depth >= 1 && parts.depth <= 8 ? parts.depth : 8;
    ObjectId id = object_id_of(nid);
    // The entries and ranges still belong to the source object; they are only lent to pal_add for
    // this call.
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
    // The work is done on a copy, so an unknown constant leaves the palette as it was. Starting
    // from the current colours means that slots pal_standard does not write keep their values.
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
    // Masked to 24 bits to match the entries, which carry no top byte.
    const uint32_t color = static_cast<uint32_t>(vm_check_integer(vm, 2)) & 0xFFFFFF;
    Palette* p = nullptr;
    if (int err = pal_find(id, &p)) return err;
    vm_push_number(vm, pal_best_pen(color, p->entries, p->depth));
    return 1;
}

// ---- Commands on the selected palette target -----------------------------------------

PalApplyRequest selected_request(int32_t operation, int options_index) {
    // Aims the request at the target last stored by pl_select_palette. options_index is the stack
    // slot after the command's own arguments: SetPen takes a pen and a colour, so its options are
    // at 3.
    PalApplyRequest r;
    r.default_type = g_palette_settings.target_type;
    r.id = g_palette_settings.target_id;
    r.operation = operation;
    r.options_index = options_index;
    return r;
}

int32_t palette_int_arg(VMState* vm, int index) { return vm_check_int32(vm, index); }

// Runs the request; with push the number result is the command's result.
int run_request(VMState* vm, const PalApplyRequest& r, bool push) {
    int64_t result = 0;
    // The result is pushed only for commands that read something; for the others a success returns
    // no values to the script.
    if (int err = pal_apply(vm, r, &result)) return err;
    if (!push) return 0;
    vm_push_number(vm, static_cast<double>(result));
    return 1;
}

int set_palette_from(VMState* vm, PalApplyRequest r, int palette_index) {
    ObjectId id;
    get_object_id_arg(&id, vm, palette_index);
    Palette* p = nullptr;
    if (int err = pal_find(id, &p)) return err;
    // Only pointers are stored, so the palette has to stay alive until run_request returns. The
    // request is taken by value, which lets it be filled in here without touching the caller's.
    r.new_palette = p->entries;
    r.new_depth = p->depth;
    r.new_pen = p->transparent_pen;
    r.ranges = p->ranges;
    r.range_count = p->range_count;
    return run_request(vm, r, false);
}

int pl_set_palette(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    // Argument 1 is the palette to take the colours from, and argument 2 holds the options; the
    // object that is changed is the selected target.
    return set_palette_from(vm, selected_request(PALOP_SET_PALETTE, 2), 1);
}

int pl_set_pen(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    PalApplyRequest r = selected_request(PALOP_SET_PEN, 3);
    r.pen = palette_int_arg(vm, 1);
    r.colour = num_to_u32(vm_check_number(vm, 2));
    return run_request(vm, r, false);
}

int pl_get_pen(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    PalApplyRequest r = selected_request(PALOP_GET_PEN, 2);
    r.pen = palette_int_arg(vm, 1);
    return run_request(vm, r, true);
}

int pl_set_transparent_pen(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    PalApplyRequest r = selected_request(PALOP_SET_TRANSPARENT_PEN, 2);
    // The value travels in new_pen; pen is the field for commands that read or write one given
    // pen.
    r.new_pen = palette_int_arg(vm, 1);
    return run_request(vm, r, false);
}

int pl_set_depth(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    PalApplyRequest r = selected_request(PALOP_SET_DEPTH, 2);
    r.new_depth = palette_int_arg(vm, 1);
    return run_request(vm, r, false);
}

int pl_set_cycle_table(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    if (!vm_is_table(vm, 1)) return arg_error_code(ERR_TABEXPECTED, 1);
    RangeHolder ranges;
    // The target's depth is not known at this point, so the ranges are only held to the largest
    // possible limit, pens 0 to 255.
    if (int err = pal_read_cycle_table(vm, 1, 256, &ranges.ranges, &ranges.count)) return err;
    PalApplyRequest r = selected_request(PALOP_SET_CYCLE_TABLE, 2);
    r.ranges = ranges.ranges;
    r.range_count = ranges.count;
    // The holder frees the array when this function ends, which is after pal_apply has finished
    // with it.
    return run_request(vm, r, false);
}

int pl_read_pen(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    PalApplyRequest r = selected_request(PALOP_READ_PIXEL, 3);
    r.x = palette_int_arg(vm, 1);
    r.y = palette_int_arg(vm, 2);
    // A negative coordinate answers -1 without consulting the target. WritePen treats the same
    // case as a successful no-op.
    if (r.x < 0 || r.y < 0) {
        vm_push_number(vm, -1);
        return 1;
    }
    return run_request(vm, r, true);
}

int pl_write_pen(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    PalApplyRequest r = selected_request(PALOP_WRITE_PIXEL, 4);
    r.x = palette_int_arg(vm, 1);
    r.y = palette_int_arg(vm, 2);
    r.pen = palette_int_arg(vm, 3);
    // Tested after all arguments have been read, so the pen argument is still checked when a
    // coordinate is negative.
    if (r.x < 0 || r.y < 0) return 0;
    return run_request(vm, r, false);
}

int pl_get_free_pen(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    // There are no arguments of its own, so the options sit at index 1.
    return run_request(vm, selected_request(PALOP_GET_FREE_PEN, 1), true);
}

// ---- Commands on a given palette through the palette targets ---------------------------

PalApplyRequest palette_request(VMState* vm, int32_t operation, int options_index) {
    PalApplyRequest r;
    // Argument 1 names the palette and replaces the selected target. The command's own values
    // therefore start at index 2, and the options index is one higher than in the matching command
    // on the selected target.
    r.default_type = OBJTYPE_PALETTE;
    get_object_id_arg(&r.id, vm, 1);
    r.operation = operation;
    r.options_index = options_index;
    return r;
}

int pl_set_palette_pen(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    PalApplyRequest r = palette_request(vm, PALOP_SET_PEN, 4);
    r.pen = palette_int_arg(vm, 2);
    r.colour = num_to_u32(vm_check_number(vm, 3));
    return run_request(vm, r, false);
}

int pl_get_palette_pen(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    PalApplyRequest r = palette_request(vm, PALOP_GET_PEN, 3);
    r.pen = palette_int_arg(vm, 2);
    return run_request(vm, r, true);
}

int pl_set_palette_transparent_pen(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    PalApplyRequest r = palette_request(vm, PALOP_SET_TRANSPARENT_PEN, 3);
    r.new_pen = palette_int_arg(vm, 2);
    return run_request(vm, r, false);
}

int pl_set_palette_depth(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    PalApplyRequest r = palette_request(vm, PALOP_SET_DEPTH, 3);
    r.new_depth = palette_int_arg(vm, 2);
    return run_request(vm, r, false);
}

// ---- Commands on palette objects directly --------------------------------------------

int find_arg(VMState* vm, int index, Palette** out) {
    ObjectId id;
    get_object_id_arg(&id, vm, index);
    return pal_find(id, out);
}

// Depth 1 gives 2 entries and depth 8 gives 256, the full array.
int32_t entry_count(const Palette* p) { return 1 << p->depth; }

// Entries keep no transparency byte whatever an image operation left there.
int masked(Palette* p, int err) {
    // The image operation is written as the argument of this call, so it has already run when the
    // loop starts. All 256 entries are masked, also after an error, and the error code is passed
    // through unchanged.
    for (uint32_t& e : p->entries) e &= 0xFFFFFF;
    return err;
}

int32_t clamp_level(double d) { return num_to_i32_in(d, 0, 255); }

int pl_cycle_palette(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    const int32_t start = palette_int_arg(vm, 2), end = palette_int_arg(vm, 3);
    // The count is optional, and both a missing argument and nil mean one step.
    const int32_t count = vm_get_top(vm) >= 4 && !vm_is_nil(vm, 4) ? palette_int_arg(vm, 4) : 1;
    Palette* p = nullptr;
    if (int err = find_arg(vm, 1, &p)) return err;
    return pal_cycle(p->entries, p->depth, start, end, count);
}

int pl_tint_palette(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    const uint32_t colour = num_to_u32(vm_check_number(vm, 2)) & 0xFFFFFF;
    const int32_t level = clamp_level(get_number_or_percent_arg(vm, 3, 255, 0, nullptr));
    Palette* p = nullptr;
    if (int err = find_arg(vm, 1, &p)) return err;
    // The palette is handled as an image one row high with one pixel per pen, 16 by 1 for depth 4.
    // Entries past the depth lie outside that width and are not tinted; the other colour commands
    // below work the same way.
    return masked(p, image_fill_rect_blend(p->view, 0, 0, entry_count(p), 1, colour, level));
}

int pl_invert_palette(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    Palette* p = nullptr;
    if (int err = find_arg(vm, 1, &p)) return err;
    return masked(p, image_invert(p->view, entry_count(p), 1, nullptr));
}

int pl_palette_to_gray(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    Palette* p = nullptr;
    if (int err = find_arg(vm, 1, &p)) return err;
    return masked(p, image_to_gray(p->view, entry_count(p), 1, 0, nullptr));
}

int pl_solarize_palette(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    // The threshold is read with 255 as the full value and then clamped to 0 to 255, as the tint
    // level is.
    const int32_t threshold = clamp_level(get_number_or_percent_arg(vm, 2, 255, 0, nullptr));
    Palette* p = nullptr;
    if (int err = find_arg(vm, 1, &p)) return err;
    return masked(p, image_solarize(p->view, entry_count(p), 1, threshold));
}

int pl_gamma_palette(VMState* vm) {
    check_arg_count(vm, 4, 4, 0, 0);
    const double r = vm_check_number(vm, 2), g = vm_check_number(vm, 3), b = vm_check_number(vm, 4);
    Palette* p = nullptr;
    if (int err = find_arg(vm, 1, &p)) return err;
    // Negative factors are raised to 0 and not refused, unlike in pl_modulate_palette.
    return masked(p, image_gamma(p->view, entry_count(p), 1, r < 0 ? 0 : r, g < 0 ? 0 : g, b < 0 ? 0 : b));
}

int pl_contrast_palette(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const int64_t amount = vm_check_integer(vm, 2);
    const int32_t steps = vm_get_top(vm) >= 3 && !vm_is_nil(vm, 3) ? palette_int_arg(vm, 3) : 1;
    // Zero or negative repeat counts are refused before the palette is looked up, so nothing has
    // been changed.
    if (steps <= 0) return ERR_WRONGUSAGE;
    Palette* p = nullptr;
    if (int err = find_arg(vm, 1, &p)) return err;
    // Only whether the amount is zero counts: 5 and -5 both pass true, and the strength comes from
    // steps.
    return masked(p, image_contrast(p->view, entry_count(p), 1, amount != 0, steps, nullptr));
}

int pl_modulate_palette(VMState* vm) {
    check_arg_count(vm, 4, 4, 0, 0);
    const double brightness = vm_check_number(vm, 2), saturation = vm_check_number(vm, 3),
                 hue = vm_check_number(vm, 4);
    // One negative factor refuses the whole command; zero is allowed.
    if (brightness < 0 || saturation < 0 || hue < 0) return ERR_WRONGUSAGE;
    Palette* p = nullptr;
    if (int err = find_arg(vm, 1, &p)) return err;
    return masked(p, image_modulate(p->view, entry_count(p), 1, brightness, saturation, hue));
}

int pl_set_gradient_palette(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    GradientSpec g{};
    g.type = GRADIENT_LINEAR;
    // The strip is just one row high, so only a gradient that changes along x can give the pens
    // different colours.
    g.angle = 90;
    g.start_color = num_to_u32(vm_check_number(vm, 2)) & 0xFFFFFF;
    g.end_color = num_to_u32(vm_check_number(vm, 3)) & 0xFFFFFF;
    g.center_x = g.center_y = 0.5;
    Palette* p = nullptr;
    if (int err = find_arg(vm, 1, &p)) return err;
    bitmap_fill_gradient(p->view, 0, 0, entry_count(p), 1, g);
    // The fill has no error code to pass on, so masked is called with 0 just to clear the top
    // bytes.
    return masked(p, 0);
}

int pl_copy_pens(VMState* vm) {
    check_arg_count(vm, 4, 5, 0, 0);
    Palette* source = nullptr;
    Palette* dest = nullptr;
    if (int err = find_arg(vm, 1, &source)) return err;
    if (int err = find_arg(vm, 2, &dest)) return err;
    const int32_t start = palette_int_arg(vm, 3), count = palette_int_arg(vm, 4);
    // Without a fifth argument the pens keep their numbers: start 4 and count 3 copy to pens
    // beginning at 4. With a fifth argument of 8 they go to pens beginning at 8.
    const int32_t dest_start = vm_get_top(vm) >= 5 && !vm_is_nil(vm, 5) ? palette_int_arg(vm, 5) : start;
    // Both depths are passed along because the two palettes can differ in size, so a pen valid in
    // one may not exist in the other.
    return pal_copy_pens(source->entries, source->depth, dest->entries, dest->depth, start, count, dest_start);
}

// ---- Global settings -------------------------------------------------------------------

int pl_select_palette(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const int32_t type = palette_int_arg(vm, 1);
    // With no second argument the target is stored with number 0.
    ObjectId id{0, nullptr};
    if (vm_get_top(vm) >= 2) {
        if (type == OBJTYPE_LAYER) {
            // A layer is kept as its position in the current picture.
            const Display* d = display_current();
            // A layer position means something only while there is a current display with layers
            // on, so this is checked before the argument is resolved.
            if (!d || !d->layers_on) return ERR_NOLAYERS;
            id.number = get_layer_arg(vm, 2, nullptr);
        } else {
            get_object_id_arg(&id, vm, 2);
        }
    }
    // Type and id are stored together and only after the checks above, so a failed call keeps the
    // previous selection. Whether an object of another type exists is not checked here; the id is
    // used when a later command runs its request.
    g_palette_settings.target_type = type;
    g_palette_settings.target_id = id;
    return 0;
}

// A setting read as exactly one integer within lo..hi, else the error code.
int setting_arg(VMState* vm, int32_t lo, int32_t hi, int error, int32_t* out) {
    // The argument count is checked here on behalf of every setting command, which is why the
    // callers have no check of their own.
    check_arg_count(vm, 1, 1, 0, 0);
    const int32_t v = palette_int_arg(vm, 1);
    // Both bounds are allowed values. On an error out is not written, so callers return before
    // they store anything.
    if (v < lo || v > hi) return error;
    *out = v;
    return 0;
}

int pl_set_palette_mode(VMState* vm) {
    int32_t v = 0;
    // The range test uses the two modes as bounds, so it holds only while PALETTEMODE_PEN is the
    // lowest value and PALETTEMODE_REMAP the highest.
    if (int err = setting_arg(vm, PALETTEMODE_PEN, PALETTEMODE_REMAP, ERR_WRONGUSAGE, &v)) return err;
    g_blit_settings.palette_mode = v;
    return 0;
}

int pl_set_dither_mode(VMState* vm) {
    int32_t v = 0;
    if (int err = setting_arg(vm, DITHERMODE_NONE, DITHERMODE_FLOYDSTEINBERG, ERR_WRONGUSAGE, &v)) return err;
    // Kept in the settings shared with the plane drawing code, beside the alpha threshold, and not
    // in the palette settings.
    g_plane_prim_settings.dither_mode = v;
    return 0;
}

int pl_set_transparent_threshold(VMState* vm) {
    int32_t v = 0;
    if (int err = setting_arg(vm, 0, 255, ERR_WRONGUSAGE, &v)) return err;
    g_plane_prim_settings.alpha_threshold = v;
    return 0;
}

// A pen setting: exactly one pen 0..255.
int pen_setting(VMState* vm, int32_t kind) {
    int32_t pen = 0;
    // The limit is fixed at 255 whatever depth the target has, so pen 200 is accepted even while a
    // 16-colour palette is selected. A value of 256 gives ERR_PENRANGE.
    if (int err = setting_arg(vm, 0, 255, ERR_PENRANGE, &pen)) return err;
    pal_set_pens(kind, pen);
    return 0;
}

// The four pen commands differ only in the kind they hand to pal_set_pens.
int pl_set_draw_pen(VMState* vm) { return pen_setting(vm, PALPEN_DRAW); }
int pl_set_shadow_pen(VMState* vm) { return pen_setting(vm, PALPEN_SHADOW); }
int pl_set_border_pen(VMState* vm) { return pen_setting(vm, PALPEN_BORDER); }
int pl_set_bullet_pen(VMState* vm) { return pen_setting(vm, PALPEN_BULLET); }

// Maps the names scripts call to the handlers. The null pair at the end marks the end of the
// table, so new commands go before it.
const CommandEntry kPaletteCommands[] = {
    {"CreatePalette", pl_create_palette},
    {"FreePalette", pl_free_palette},
    {"LoadPalette", pl_load_palette},
    {"SavePalette", pl_save_palette},
    {"SetPalette", pl_set_palette},
    {"CyclePalette", pl_cycle_palette},
    {"TintPalette", pl_tint_palette},
    {"InvertPalette", pl_invert_palette},
    {"PaletteToGray", pl_palette_to_gray},
    {"SolarizePalette", pl_solarize_palette},
    {"GammaPalette", pl_gamma_palette},
    {"ContrastPalette", pl_contrast_palette},
    {"ModulatePalette", pl_modulate_palette},
    {"GetBestPen", pl_get_best_pen},
    {"CopyPalette", pl_copy_palette},
    {"ExtractPalette", pl_extract_palette},
    {"SetPaletteMode", pl_set_palette_mode},
    {"SetDepth", pl_set_depth},
    {"SetCycleTable", pl_set_cycle_table},
    {"SetDrawPen", pl_set_draw_pen},
    {"SetPen", pl_set_pen},
    {"GetPen", pl_get_pen},
    {"SelectPalette", pl_select_palette},
    {"ReadPen", pl_read_pen},
    {"WritePen", pl_write_pen},
    {"SetTransparentPen", pl_set_transparent_pen},
    {"SetPalettePen", pl_set_palette_pen},
    {"GetPalettePen", pl_get_palette_pen},
    {"SetPaletteDepth", pl_set_palette_depth},
    {"SetPaletteTransparentPen", pl_set_palette_transparent_pen},
    {"SetGradientPalette", pl_set_gradient_palette},
    {"SetStandardPalette", pl_set_standard_palette},
    {"SetDitherMode", pl_set_dither_mode},
    {"SetTransparentThreshold", pl_set_transparent_threshold},
    {"SetShadowPen", pl_set_shadow_pen},
    {"SetBorderPen", pl_set_border_pen},
    {"SetBulletPen", pl_set_bullet_pen},
    {"CopyPens", pl_copy_pens},
    {"GetFreePen", pl_get_free_pen},
    {nullptr, nullptr},
};

// The mode values are written as plain numbers here and must equal the C++ constants that the
// setting commands test against. NOPEN is all 32 bits set, which becomes -1 once it is stored as a
// signed pen.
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
    vm_register_static_constants(vm, kPaletteConstants);
    // Returns the selected target and the other palette settings to their defaults, so a selection
    // from before this call does not carry over.
    g_palette_settings = PaletteSettings{};
    // Each registration stops the start-up with its own error code. Steps already done are not
    // undone here.
    if (int e = objreg_register_attr(OBJTYPE_PALETTE, palette_attribute)) return e;
    return objreg_register_list_once(&g_palettes);
}

// Frees the palette objects only; the commands, constants and attribute hook registered above are
// not removed here.
void palette_lib_free(VMState* vm) { pal_free_all(vm); }
