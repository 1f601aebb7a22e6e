// The "brush" library: its command table in registration order, the handlers of the
// commands built here, and its constants.
#include "display/brush_lib.h"
#include "core/number_conv.h"
#include "display/image_attr_get.h"

#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "pictures/bgpic.h"
#include "pictures/bgpic_create.h"
#include "pictures/palette_request.h"
#include "display/display.h"
#include "display/display_modes.h"
#include "screen/backend.h"
#include "pictures/brush.h"
#include "pictures/brush_args.h"
#include "display/brush_sources.h"
#include "display/layer_lookup.h"
#include "display/object_display.h"
#include "pictures/brush_convert.h"
#include "pictures/brush_files.h"
#include "pictures/brush_ops.h"
#include "display/double_buffer.h"
#include "pictures/gradient_spec.h"
#include "display/output_select.h"
#include "pictures/pixel_arrays.h"
#include "pictures/pixel_arrays_args.h"
#include "display/object_display_lib.h"
#include "display/double_buffer_lib.h"
#include "display/output_select_lib.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/color_reduce.h"
#include "graphics/coords.h"
#include "graphics/distort.h"
#include "graphics/filters.h"
#include "graphics/flood_lines.h"
#include "graphics/image_effects.h"
#include "graphics/px_kernels.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "graphics/pixel_format.h"
#include "graphics/pixel_format_args.h"
#include "graphics/plane_prims.h"
#include "files/dos_lib.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "runtime/object_types.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

// Object type numbers double as plane selectors in script arguments: RGBArrayToBrush compares its
// plane argument with both, and RemoveBrushPalette uses the mask as its default.
constexpr int32_t kPlaneMask = OBJTYPE_MASK;
constexpr int32_t kPlaneAlpha = OBJTYPE_ALPHACHANNEL;

// Handlers share one return convention: the number of values pushed for the script, 0 for none, or
// an error code. The vm_check calls raise their own errors instead of returning them.
void args(VMState* vm, int min, int max) { check_arg_count(vm, min, max, 0, 0); }

// A number as 32 bits (colours: -1 is $FFFFFFFF).
uint32_t to_u32(double d) { return num_to_u32_saturating(d); }

int32_t check_i32(VMState* vm, int index) { return vm_check_int32(vm, index); }

// An explicit nil counts as absent, so a script can skip an argument in the middle and still give
// a later one.
bool has_arg(VMState* vm, int index) { return vm_get_top(vm) >= index && !vm_is_nil(vm, index); }

// The options table at index: absent or nil gives 0; anything but a table raises
// ERR_TABEXPECTED for that argument.
bool options_at(VMState* vm, int index) {
    if (!has_arg(vm, index)) return false;
    vm_check_table(vm, index);
    return true;
}

int opt_int(VMState* vm, int table, const char* key, int32_t def) {
    int32_t v = def;
    int found = 0;
    get_field_int(vm, table, key, &v, &found);
    return found ? v : def;
}

// Registry references a command holds until a brush takes them over.
struct RefGuard {
    // Both fields use -1 for "no reference", since 0 is a valid reference number.
    VMState* vm;
    int callback = -1;
    int userdata = -1;
    // Runs on every early return, so a command that fails after reading its callback does not
    // leave the function pinned in the registry.
    ~RefGuard() {
        if (callback >= 0) vm_unref(vm, VM_REGISTRY_INDEX, callback);
        if (userdata >= 0) vm_unref(vm, VM_REGISTRY_INDEX, userdata);
    }
    // To be called only once the brush has taken the references. Called earlier, a later failure
    // would leak them; left out, the brush would hold references that have been dropped.
    void release() { callback = userdata = -1; }
};

// A palette resolved for a palette brush.
struct PaletteChoice {
    // Entries start at zero. The cycle table belongs to this object and is freed with it when the
    // command ends, so whoever receives the pointer may use it only during the command.
    uint32_t entries[256]{};
    int32_t depth = 0;
    int32_t transparent_pen = -1;
    BrushCycleEntry* cycles = nullptr;
    int32_t cycle_count = 0;
    ~PaletteChoice() { sys_free(cycles); }
};

// Resolves the "palette" field of the options table through the palette library.
int resolve_palette_field(VMState* vm, int table, PaletteChoice* out) {
    // The field's value stays on the stack while the resolver reads it by its absolute index. Both
    // branches fall through to the single pop, so the stack is level again on success and on
    // failure.
    vm_push_string(vm, "palette");
    vm_raw_get(vm, table);
    int index = vm_get_top(vm);
    int code;
    if (g_palette_hooks.brush_resolve) {
        code = g_palette_hooks.brush_resolve(vm, index, out->entries, &out->depth, &out->transparent_pen, &out->cycles,
                                             &out->cycle_count);
    } else {
        // No palette library in this program: no palette can be found.
        if (vm_is_number(vm, index)) set_error_arg_number(num_to_i32(vm_to_number(vm, index)));
        code = ERR_FINDPALETTE;
    }
    vm_pop(vm, 1);
    return code;
}

int find_display(VMState* vm, const ObjectId& id, void** display) { return brush_find_display(vm, id, display); }

// For commands that only read a brush. Unlike find_guarded it does not refuse the brush that is
// currently selected for output.
int find_arg(VMState* vm, int index, Brush** out, uint32_t flags) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return find_brush(vm, id, out, flags);
}

// The preamble of the commands that change a brush: the selected brush may not be
// changed; the flags say which brushes are refused; layers get their private copy.
int find_guarded(VMState* vm, int index, uint32_t flags, Brush** out) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    // Tested before the lookup, so a refused command never reaches the step that gives a layer its
    // private copy.
    if (output_brush_selected(id)) return ERR_MODIFYABR;
    return find_brush(vm, id, out, flags);
}

// Refusal sets for find_guarded. An effect that works only on b->bitmap needs kChangeRgb, because
// a palette brush keeps its pixels in palette_image. An effect with a branch for palette brushes
// can use kChange.
constexpr uint32_t kChange = FINDBRUSH_MODIFY | FINDBRUSH_NO_VECTOR;
constexpr uint32_t kChangeRgb = kChange | FINDBRUSH_NO_PALETTE;
// Leaves out the vector refusal and accepts hardware brushes. Rotating, transforming and scaling
// use it, since their work is done by brush_transform and brush_scale rather than on a plane here.
constexpr uint32_t kChangeGeometry = FINDBRUSH_MODIFY | FINDBRUSH_HARDWARE_OK;

int find_for_change(VMState* vm, int index, Brush** out) { return find_guarded(vm, index, kChange, out); }

// ---- CreateBrush -------------------------------------------------------------------

int cmd_create_brush(VMState* vm) {
    args(vm, 3, 5);
    int32_t width = check_i32(vm, 2);
    int32_t height = check_i32(vm, 3);
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    uint32_t colour = 0;
    int options = 0;
    // The options table may stand in for the colour as argument 4, or follow it as argument 5.
    if (vm_get_top(vm) >= 4 && vm_is_table(vm, 4)) {
        options = 4;
    } else {
        if (has_arg(vm, 4)) colour = to_u32(vm_check_number(vm, 4));
        if (options_at(vm, 5)) options = 5;
    }
    int32_t alpha = 0, mask = 0, clear = 0, hardware = 0, smoothscale = 0, depth = 0;
    // All bits set is -1, meaning no transparent colour. It is kept unsigned for the range test
    // against the pen count and cast back to -1 when the spec is filled.
    uint32_t transparent_pen = 0xFFFFFFFFu, fill_pen = 0;
    int pen_given = 0, fill_given = 0, palette_given = 0, display_given = 0;
    ObjectId display_id{};
    // Declared ahead of the option checks so that its destructor covers every return below.
    RefGuard refs{vm};
    PaletteChoice palette;
    if (options) {
        alpha = opt_int(vm, options, "alphachannel", 0);
        mask = opt_int(vm, options, "mask", 0);
        clear = opt_int(vm, options, "clear", 0);
        hardware = opt_int(vm, options, "hardware", 0);
        smoothscale = opt_int(vm, options, "smoothscale", 0);
        depth = opt_int(vm, options, "depth", 0);
        get_field_uint(vm, options, "transparentpen", &transparent_pen, &pen_given);
        get_field_uint(vm, options, "fillpen", &fill_pen, &fill_given);
        get_field_object_id(vm, options, "display", &display_id, &display_given);
        // Only tests whether a palette was given. It is resolved further down, once the options
        // are known to fit a palette brush.
        vm_push_string(vm, "palette");
        vm_raw_get(vm, options);
        palette_given = !vm_is_nil(vm, -1);
        vm_pop(vm, 1);
        // Depth 32 is shorthand for an RGB brush with an alpha channel. It is turned into that
        // form here, so the checks below see alpha = 1 and depth 0.
        if (depth == 32) {
            alpha = 1;
            depth = 0;
        }
        if (mask && alpha) return ERR_WRONGUSAGE;
        // Without a palette and without a depth of 1 to 8 this is an RGB brush. Only depth 0 or 24
        // is then accepted, so 16 is an error, and so is a transparent pen.
        if (!palette_given && (depth < 1 || depth > 8)) {
            if ((depth != 0 && depth != 24) || pen_given) return ERR_WRONGUSAGE;
            depth = 0;
        } else {
            if (alpha || mask || hardware || smoothscale) return ERR_WRONGUSAGE;
            if (palette_given) {
                if (int e = resolve_palette_field(vm, options, &palette)) return e;
                // What the script states itself comes first: its depth and its transparent pen
                // override those stored in the palette.
                if (depth < 1 || depth > 8) depth = palette.depth;
                if (!pen_given) transparent_pen = static_cast<uint32_t>(palette.transparent_pen);
            }
            if (depth < 1 || depth > 8) return ERR_WRONGUSAGE;
            // In a palette brush the fill is a pen number, so the fillpen option replaces any
            // colour given as argument 4.
            colour = fill_pen;
            // Depth 4 has 16 pens, so 15 is the highest accepted. The transparent pen may also be
            // absent.
            uint32_t pens = 1u << depth;
            if (fill_pen >= pens || (transparent_pen != 0xFFFFFFFFu && transparent_pen >= pens)) return ERR_PENRANGE;
        }
        // Taken last, when the options have passed their checks, so the guard has something to
        // undo only if the display, the identifier or the creation fails.
        refs.callback = get_field_function(vm, options, "callback", nullptr);
        refs.userdata = get_field_ref(vm, options, "userdata", nullptr);
    }
    (void)fill_given;
    void* display = nullptr;
    // Resolved before the identifier is prepared, because preparing it frees a brush that already
    // has that number. An unknown display thus costs the script nothing.
    if (hardware) {
        if (int e = find_display(vm, display_given ? display_id : ObjectId{}, &display)) return e;
    }
    ObjectId id{};
    int automatic = 0;
    // From here on an old brush with this number is gone, which is why the argument and option
    // checks come first.
    if (int e = brush_prepare_new_id(vm, 1, &id, &automatic)) return e;
    bool palette_brush = depth >= 1 && depth <= 8;
    BrushNewSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colour = colour;
    spec.transparent_colour = static_cast<int32_t>(transparent_pen);
    spec.mask = mask;
    spec.alpha = alpha;
    spec.clear = clear;
    spec.hardware = hardware;
    spec.smoothscale = smoothscale;
    spec.depth = depth;
    // A depth without a palette passes null here, while a given palette passes its entries. The
    // pointer is into this command's own storage and is valid only during brush_create.
    spec.palette = palette_brush && palette_given ? palette.entries : nullptr;
    spec.cycle_table = palette.cycles;
    spec.cycle_count = palette.cycle_count;
    spec.display = display;
    spec.callback_ref = refs.callback;
    spec.userdata_ref = refs.userdata;
    // On failure the guard still drops the callback and user data references. On success the brush
    // owns them, and the guard is told to let go.
    if (int e = brush_create(vm, &id, spec, nullptr)) return e;
    refs.release();
    return brush_push_new_id(vm, id, automatic);
}

int cmd_free_brush(VMState* vm) {
    args(vm, 1, 1);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    return brush_free_by_id(vm, id, 1);
}

// ---- CopyBrush ---------------------------------------------------------------------

int cmd_copy_brush(VMState* vm) {
    args(vm, 2, 3);
    Brush* source = nullptr;
    // The source is looked up before the destination is prepared, so a wrong source number does
    // not cost the script its old destination brush.
    if (int e = find_arg(vm, 1, &source, FINDBRUSH_HARDWARE_OK)) return e;
    NewObjectId dest = get_new_object_id_arg(vm, 2);
    // Copying a brush onto its own number is refused, because preparing the destination would free
    // the source. A nil destination asks for a new number, and a pointer identifier has no number
    // to compare.
    if (!dest.nil && !source->header.id.pointer && dest.number == source->header.id.number) return ERR_WRONGUSAGE;
    ObjectId id{};
    int automatic = 0;
    // Freeing the destination cannot take the source: their numbers differ.
    if (int e = brush_prepare_new_id(vm, 2, &id, &automatic)) return e;
    int hardware = 0, hardware_given = 0, smoothscale = 0, display_given = 0;
    ObjectId display_id{};
    if (options_at(vm, 3)) {
        get_field_int(vm, 3, "hardware", &hardware, &hardware_given);
        get_field_object_id(vm, 3, "display", &display_id, &display_given);
        smoothscale = opt_int(vm, 3, "smoothscale", 0);
    }
    // Whether an option was given travels beside its value, so an explicit hardware = 0 can be
    // told from no request at all.
    const BrushCopyRequest request{hardware, hardware_given, smoothscale, display_id, display_given};
    if (int e = brush_copy_as(vm, source, &id, request)) return e;
    return brush_push_new_id(vm, id, automatic);
}

// ---- LoadBrush and SaveBrush -------------------------------------------------------

// The user tags a command hands to a loader or saver, freed when the command ends.
struct TagListGuard {
    // Stays null until the options reader fills it. The list is borrowed by the load or save call,
    // so the guard must outlive that call.
    UserTagList* list = nullptr;
    ~TagListGuard() { free_tag_list(list, 0); }
};

// The options table of LoadBrush (argument 3). hardware and the display are returned
// for the caller to resolve.
int read_load_options(VMState* vm, BrushLoadOptions* o, char* loader, char* adapter, char* cache, char* cached,
                      int* hardware, ObjectId* display_id, int* display_given, UserTagList** tags) {
    o->load_alpha = opt_int(vm, 3, "loadalpha", 0);
    o->load_transparency = opt_int(vm, 3, "loadtransparency", 0);
    o->load_palette = opt_int(vm, 3, "loadpalette", 0);
    o->global_alpha = opt_int(vm, 3, "globalalpha", -1);
    o->x = opt_int(vm, 3, "x", 0);
    o->y = opt_int(vm, 3, "y", 0);
    o->width = opt_int(vm, 3, "width", 0);
    o->height = opt_int(vm, 3, "height", 0);
    *hardware = opt_int(vm, 3, "hardware", 0);
    int found = 0;
    // A percentage cannot be turned into pixels yet, as the size of the file is not known here. It
    // goes into the options as it was read and is left for the load.
    get_field_int_or_percent(vm, 3, "scalewidth", 1, &o->scale_width, &found);
    get_field_int_or_percent(vm, 3, "scaleheight", 1, &o->scale_height, &found);
    o->smoothscale = opt_int(vm, 3, "smoothscale", 0);
    get_field_object_id(vm, 3, "display", display_id, display_given);
    int loader_given = 0, adapter_given = 0;
    // The sizes must match the arrays in cmd_load_brush: 256 for loader and adapter, 512 for the
    // two cache names. The options keep pointers into those arrays, and a field that is absent
    // leaves its pointer at the default.
    get_field_string(vm, 3, "loader", loader, 256, &loader_given);
    get_field_string(vm, 3, "adapter", adapter, 256, &adapter_given);
    if (loader_given) o->loader = loader;
    if (adapter_given) o->adapter = adapter;
    uint32_t colour = 0, pen = 0;
    int colour_given = 0, pen_given = 0;
    get_field_uint(vm, 3, "transparency", &colour, &colour_given);
    // A transparent colour makes sense only for RGB pixels and a transparent pen only for a
    // palette brush, so each is refused in the other mode.
    if (colour_given && o->load_palette) return ERR_WRONGUSAGE;
    get_field_uint(vm, 3, "transparentpen", &pen, &pen_given);
    if (pen_given && !o->load_palette) return ERR_WRONGUSAGE;
    // Cutting the value to 24 bits keeps it at 0 or above, so a given colour can never be taken
    // for -1, which means none.
    if (colour_given) o->transparent_colour = static_cast<int32_t>(colour & 0xFFFFFF);
    if (pen_given) o->transparent_pen = static_cast<int32_t>(pen);
    // A brush gets its transparency from one source. The alpha channel excludes the file's mask
    // and the palette; the file's mask in turn excludes a colour or pen given by the script.
    if (o->load_alpha && (o->load_transparency || o->load_palette)) return ERR_WRONGUSAGE;
    if (!o->load_alpha && o->load_transparency && (colour_given || pen_given)) return ERR_WRONGUSAGE;
    // A palette brush has no alpha plane to scale and cannot be a hardware brush here, so both
    // options are errors with loadpalette.
    if (o->load_palette && (*hardware || o->global_alpha != -1)) return ERR_WRONGUSAGE;
    int cache_given = 0, cached_given = 0;
    get_field_string(vm, 3, "__cache", cache, 512, &cache_given);
    get_field_string(vm, 3, "__cachedload", cached, 512, &cached_given);
    if (cache_given) o->cache_name = cache;
    if (cached_given) o->cached_load = cached;
    if (!o->load_alpha) o->cache_alpha = opt_int(vm, 3, "__cachealpha", 0);
    // The list is handed to the caller's guard, which frees it after the load. The result of this
    // read is also the result of the whole function.
    return read_usertags_option(vm, 3, "usertags", nullptr, tags);
}

int cmd_load_brush(VMState* vm) {
    args(vm, 2, 5);
    // Three layouts are told apart by the argument count: a table as argument 3, a colour as
    // argument 3, or five arguments, where 4 and 5 hold a loader value and flag.
    int top = vm_get_top(vm);
    ObjectId id{};
    int automatic = 0;
    if (int e = brush_prepare_new_id(vm, 1, &id, &automatic)) return e;
    const char* path = dos_resolve_linked(vm, vm_check_string(vm, 2, nullptr));
    print_catalog_message("Loading brush %s", path, 1);
    BrushLoadOptions o;
    char loader[256] = {0}, adapter[256] = {0}, cache[512] = {0}, cached[512] = {0};
    int hardware = 0, display_given = 0;
    ObjectId display_id{};
    TagListGuard tags;
    // Errors are collected here instead of returned, so that the "Loading brush" message is
    // followed by print_failed or print_done in either case.
    int code = 0;
    if (top == 3 && vm_is_table(vm, 3)) {
        code = read_load_options(vm, &o, loader, adapter, cache, cached, &hardware, &display_id, &display_given,
                                 &tags.list);
    } else if ((top == 3 || top == 5) && !vm_is_nil(vm, 3)) {
        // The colour is cut to 24 bits, so that even -1 becomes the colour $FFFFFF and not the
        // "none" marker.
        o.transparent_colour = static_cast<int32_t>(to_u32(vm_check_number(vm, 3)) & 0xFFFFFF);
    }
    if (!code && top == 5) {
        o.loader_value = check_i32(vm, 4);
        o.loader_flag = vm_to_boolean(vm, 5);
    }
    // A brush cannot have both an alpha channel and a mask made from a colour. A global alpha
    // counts as an alpha channel, because the plane is made when the file has none.
    if (!code && (o.load_alpha || o.global_alpha != -1) && o.transparent_colour != -1) code = ERR_MASKNALPHA;
    // Borrowed from the guard, which frees the list only after the load has returned.
    o.user_tags = tags.list;
    if (!code) code = brush_load_as(vm, &id, path, o, BrushLoadRequest{hardware, display_id, display_given});
    if (code) {
        print_failed();
        return code;
    }
    print_done();
    return brush_push_new_id(vm, id, automatic);
}

int cmd_save_brush(VMState* vm) {
    args(vm, 2, 5);
    int top = vm_get_top(vm);
    const char* path = vm_check_string(vm, 2, nullptr);
    Brush* b = nullptr;
    // Saving only reads the brush, so hardware brushes and the currently selected one are
    // accepted.
    if (int e = find_arg(vm, 1, &b, FINDBRUSH_HARDWARE_OK)) return e;
    int format = 0, quality = 90, depth = 8, dither = 0;
    uint32_t fill = 0xFFFFFFFFu;
    char adapter[GFX_ADAPTER_NAME_MAX + 1] = {0};
    int options = 0;
    // Either a table replaces all arguments from 3 on, or fill colour and format are single
    // arguments and the table comes fifth. Quality 90, depth 8 and no dithering hold unless the
    // options change them.
    if (top >= 3 && vm_is_table(vm, 3)) {
        options = 3;
    } else {
        if (has_arg(vm, 3)) fill = to_u32(vm_check_number(vm, 3));
        if (has_arg(vm, 4)) format = static_cast<int>(vm_check_integer(vm, 4));
        if (top >= 5) options = 5;
    }
    TagListGuard tags;
    if (options) {
        if (int e = parse_image_saver_tags(vm, options, &format, &fill, &quality, &depth, &dither, adapter)) return e;
        // Argument 5 may be something other than a table, so the user tags are read only after
        // this test.
        if (vm_is_table(vm, options)) {
            if (int e = read_usertags_option(vm, options, "usertags", nullptr, &tags.list)) return e;
        }
    }
    // An empty adapter name means that none was given and is passed on as null.
    return brush_save_file(b, path, format, fill, quality, depth, dither, adapter[0] ? adapter : nullptr,
                           tags.list);
}

// ---- Pixel arrays ------------------------------------------------------------------

int cmd_brush_to_rgb_array(VMState* vm) {
    args(vm, 1, 2);
    Brush* b = nullptr;
    if (int e = find_arg(vm, 1, &b, 0)) return e;
    int transparency = has_arg(vm, 2) ? vm_check_integer(vm, 2) != 0 : 0;
    // On success brush_pixels_to_table has left the array on the stack, and the 1 returned below
    // hands it to the script.
    if (int e = brush_pixels_to_table(vm, b, transparency)) return e;
    return 1;
}

// The array (argument 2) and the size (arguments 3 and 4) of a brush made from an array.
int array_size_args(VMState* vm, int32_t* width, int32_t* height) {
    vm_check_table(vm, 2);
    *width = check_i32(vm, 3);
    *height = check_i32(vm, 4);
    // Both sizes are read before either is judged. Zero and negative sizes are errors, so the
    // brush code below gets at least one pixel.
    return *width < 1 || *height < 1 ? ERR_BADDIMENSIONS : 0;
}

int cmd_rgb_array_to_brush(VMState* vm) {
    args(vm, 4, 6);
    int32_t width = 0, height = 0;
    if (int e = array_size_args(vm, &width, &height)) return e;
    // The default -1 matches neither plane number, which gives a brush without mask or alpha
    // channel. A value that is neither number has the same effect.
    int64_t plane = has_arg(vm, 5) ? vm_check_integer(vm, 5) : -1;
    int transparency = has_arg(vm, 6) ? vm_check_integer(vm, 6) != 0 : 0;
    ObjectId id{};
    int automatic = 0;
    if (int e = brush_prepare_new_id(vm, 1, &id, &automatic)) return e;
    Brush* b = nullptr;
    BrushNewSpec spec;
    spec.width = width;
    spec.height = height;
    spec.mask = plane == kPlaneMask;
    spec.alpha = plane == kPlaneAlpha;
    spec.clear = 1;
    spec.no_fill = 1;
    if (int e = brush_create(vm, &id, spec, &b)) return e;
    // The brush is already registered by now, so a bad array must unlink it as well as free it.
    // Otherwise the script would find a half-filled brush under the number.
    if (int e = brush_pixels_from_table(vm, b, 2, transparency)) {
        brush_unlink_free(vm, b->header.id, b);
        return e;
    }
    return brush_push_new_id(vm, id, automatic);
}

int cmd_brush_to_pen_array(VMState* vm) {
    args(vm, 1, 1);
    Brush* b = nullptr;
    int e = find_arg(vm, 1, &b, 0);
    // A lookup error skips the conversion. On success the array is on the stack, which makes one
    // result.
    if (!e) e = brush_pens_to_table(vm, b);
    return e ? e : 1;
}

int cmd_pen_array_to_brush(VMState* vm) {
    args(vm, 4, 5);
    int32_t width = 0, height = 0;
    if (int e = array_size_args(vm, &width, &height)) return e;
    uint32_t transparent_pen = 0xFFFFFFFFu;
    int pen_given = 0, palette_given = 0;
    PaletteChoice palette;
    if (has_arg(vm, 5)) {
        vm_check_table(vm, 5);
        get_field_uint(vm, 5, "transparentpen", &transparent_pen, &pen_given);
        vm_push_string(vm, "palette");
        vm_raw_get(vm, 5);
        palette_given = !vm_is_nil(vm, -1);
        vm_pop(vm, 1);
        if (palette_given) {
            if (int e = resolve_palette_field(vm, 5, &palette)) return e;
            // The palette's own transparent pen applies only when the script names none. It may be
            // -1, which the cast turns into the unsigned "none" value used below.
            if (!pen_given) transparent_pen = static_cast<uint32_t>(palette.transparent_pen);
        }
    }
    ObjectId id{};
    int automatic = 0;
    if (int e = brush_prepare_new_id(vm, 1, &id, &automatic)) return e;
    Brush* b = nullptr;
    BrushNewSpec spec;
    spec.width = width;
    spec.height = height;
    spec.transparent_colour = static_cast<int32_t>(transparent_pen);
    spec.clear = 1;
    // Created with the full 8 bits, because without a palette the real depth is known only after
    // the pens have been read. It is set at the end of the command.
    spec.depth = 8;
    spec.palette = palette_given ? palette.entries : nullptr;
    spec.cycle_table = palette.cycles;
    spec.cycle_count = palette.cycle_count;
    if (int e = brush_create(vm, &id, spec, &b)) return e;
    int32_t largest = 0;
    int32_t depth = palette_given ? palette.depth : 0;
    // With a palette of depth 4 the limit passed is 16; without a palette it is 0, as there is no
    // pen count to hold to. The highest pen comes back in largest.
    int code = brush_pens_from_table(vm, b, 2, palette_given ? (1 << depth) : 0, &largest);
    if (!code) {
        // Pens count from 0, so a highest pen of 5 means six colours. The depth for that count
        // becomes the brush's depth.
        if (!palette_given) depth = pal_depth_for_colors(largest + 1);
        // This test has to wait until the depth is settled. A failure here, like a bad array,
        // removes the brush that was registered above.
        if (transparent_pen != 0xFFFFFFFFu && transparent_pen >= (1u << depth)) code = ERR_PENRANGE;
    }
    if (code) {
        brush_unlink_free(vm, b->header.id, b);
        return code;
    }
    b->depth = depth;
    return brush_push_new_id(vm, id, automatic);
}

// ---- Single pixels and emptiness -----------------------------------------------------

int cmd_read_brush_pixel(VMState* vm) {
    args(vm, 3, 3);
    Brush* b = nullptr;
    if (int e = find_arg(vm, 1, &b, 0)) return e;
    // The position is resolved against the brush's size as an object of one pixel, so the brush
    // has to be found first.
    int32_t x = gfx_resolve_x(check_i32(vm, 2), 1, b->width, 0);
    int32_t y = gfx_resolve_y(check_i32(vm, 3), 1, b->height, 0);
    // Both values are pushed even when the read leaves one of them at -1, so the script gets two
    // results on success.
    int32_t first = -1, second = -1;
    if (int e = brush_read_pixel(b, x, y, &first, &second)) return e;
    vm_push_number(vm, first);
    vm_push_number(vm, second);
    return 2;
}

int cmd_write_brush_pixel(VMState* vm) {
    args(vm, 4, 5);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    int32_t x = gfx_resolve_x(check_i32(vm, 2), 1, b->width, 0);
    int32_t y = gfx_resolve_y(check_i32(vm, 3), 1, b->height, 0);
    uint32_t colour = to_u32(vm_check_number(vm, 4)) & 0xFFFFFF;
    // -1 tells brush_write_pixel that no level was given, which differs from an explicit 0.
    int64_t level = has_arg(vm, 5) ? vm_check_integer(vm, 5) : -1;
    return brush_write_pixel(b, x, y, colour, level);
}

int cmd_is_brush_empty(VMState* vm) {
    args(vm, 1, 1);
    Brush* b = nullptr;
    if (int e = find_arg(vm, 1, &b, 0)) return e;
    int empty = 0;
    if (int e = brush_is_empty(b, &empty)) return e;
    vm_push_number(vm, empty);
    return 1;
}

// ---- Mask and alpha-channel edits, flips -----------------------------------------------

// A level given as a number or as a percentage of 255, truncated.
int32_t level_arg(VMState* vm, int index) {
    // "50%" is 127.5 and becomes 127.
    double d = get_number_or_percent_arg(vm, index, 255, 1, nullptr);
    // Converting a double outside the int32 range is undefined in C++, so such values are pinned
    // to the nearest limit. NaN fails both comparisons, lands here too and gives INT32_MIN.
    if (!(d > -2147483648.0 && d < 2147483648.0)) return d > 0 ? INT32_MAX : INT32_MIN;
    return static_cast<int32_t>(d);
}

int cmd_flip_brush(VMState* vm) {
    args(vm, 2, 2);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    auto direction = vm_check_int32(vm, 2);
    // A palette brush passes its pens in the place of the alpha plane, as both store one byte per
    // pixel. Flipping only moves the bytes, so pen numbers stay intact.
    if (b->palette_image) return image_flip(nullptr, nullptr, b->palette_image, b->width, b->height, direction);
    return image_flip(b->bitmap, b->mask, b->alpha, b->width, b->height, direction);
}

int cmd_set_brush_transparency(VMState* vm) {
    args(vm, 2, 2);
    Brush* b = nullptr;
    // Palette brushes are refused because their transparency is a pen and not a colour;
    // SetBrushTransparentPen deals with those.
    if (int e = find_guarded(vm, 1, kChangeRgb, &b)) return e;
    auto colour = static_cast<int32_t>(vm_check_integer(vm, 2));
    return brush_set_transparent_colour(b, colour);
}

int cmd_change_brush_transparency(VMState* vm) {
    args(vm, 2, 2);
    Brush* b = nullptr;
    if (int e = find_guarded(vm, 1, kChangeRgb, &b)) return e;
    return brush_change_transparency(b, vm_check_integer(vm, 2));
}

int cmd_delete_mask(VMState* vm) {
    args(vm, 1, 1);
    Brush* b = nullptr;
    if (int e = find_guarded(vm, 1, kChangeRgb, &b)) return e;
    return brush_delete_mask(b);
}

int cmd_delete_alpha_channel(VMState* vm) {
    args(vm, 1, 1);
    Brush* b = nullptr;
    if (int e = find_guarded(vm, 1, kChangeRgb, &b)) return e;
    return brush_delete_alpha(b);
}

int cmd_invert_mask(VMState* vm) {
    args(vm, 1, 1);
    Brush* b = nullptr;
    if (int e = find_guarded(vm, 1, kChangeRgb, &b)) return e;
    return brush_invert_mask(b);
}

int cmd_invert_alpha_channel(VMState* vm) {
    args(vm, 1, 1);
    Brush* b = nullptr;
    if (int e = find_guarded(vm, 1, kChangeRgb, &b)) return e;
    return brush_invert_alpha(b);
}

int cmd_reduce_alpha_channel(VMState* vm) {
    args(vm, 2, 2);
    Brush* b = nullptr;
    // The level is read before the brush is looked up, so a bad argument stops the command before
    // the brush is touched. The level is not limited to 0..255 here.
    int32_t level = level_arg(vm, 2);
    if (int e = find_guarded(vm, 1, kChangeRgb, &b)) return e;
    return brush_reduce_alpha(b, level);
}

// ---- Geometry --------------------------------------------------------------------------

bool matrix_is_finite(const Matrix2x2& m) {
    // Infinity or NaN in any of the four fields would spread into the size of the transformed
    // brush, so one bad field rejects the whole matrix.
    return std::isfinite(m.sx) && std::isfinite(m.rx) && std::isfinite(m.ry) && std::isfinite(m.sy);
}

int cmd_rotate_brush(VMState* vm) {
    args(vm, 2, 5);
    double angle = vm_check_number(vm, 2);
    double sx = has_arg(vm, 3) ? vm_check_number(vm, 3) : 1;
    double sy = has_arg(vm, 4) ? vm_check_number(vm, 4) : 1;
    int smooth = has_arg(vm, 5) ? vm_check_integer(vm, 5) != 0 : 0;
    // A zero scale would squash the brush to nothing. Negative scales pass this test.
    if (sx == 0 || sy == 0 || !std::isfinite(angle) || !std::isfinite(sx) || !std::isfinite(sy)) return ERR_WRONGUSAGE;
    Brush* b = nullptr;
    if (int e = find_guarded(vm, 1, kChangeGeometry, &b)) return e;
    Matrix2x2 m{};
    // Rotation is turned into a 2x2 matrix for the brush's current size, and from there it takes
    // the same path as TransformBrush.
    gfx_make_transform(&m, 0, 0, b->width, b->height, sx, sy, angle);
    return brush_transform(vm, b, m, smooth);
}

int cmd_transform_brush(VMState* vm) {
    args(vm, 5, 6);
    Matrix2x2 m{vm_check_number(vm, 2), vm_check_number(vm, 3), vm_check_number(vm, 4), vm_check_number(vm, 5)};
    int smooth = has_arg(vm, 6) ? vm_check_integer(vm, 6) != 0 : 0;
    // A zero in sx or sy is refused whatever rx and ry hold. A quarter turn, whose diagonal is
    // zero, is therefore asked for by angle through RotateBrush.
    if (m.sx == 0 || m.sy == 0 || !matrix_is_finite(m)) return ERR_WRONGUSAGE;
    Brush* b = nullptr;
    if (int e = find_guarded(vm, 1, kChangeGeometry, &b)) return e;
    return brush_transform(vm, b, m, smooth);
}

int cmd_scale_brush(VMState* vm) {
    args(vm, 3, 4);
    Brush* b = nullptr;
    // The brush comes before its new size, because percentages refer to its present sides: "50%"
    // of a width of 200 is 100.
    if (int e = find_guarded(vm, 1, kChangeGeometry, &b)) return e;
    bool finite = true;
    auto side = [&](int index, int32_t reference) {
        double d = get_number_or_percent_arg(vm, index, reference, 1, nullptr);
        // Remembers a bad value from either side, since the lambda has to return a number in any
        // case. The numbers are not used once one of them proved infinite or NaN.
        finite = finite && std::isfinite(d);
        return num_to_i32(d);
    };
    int32_t w = side(2, b->width), h = side(3, b->height);
    if (!finite) return ERR_WRONGUSAGE;
    int smooth = has_arg(vm, 4) ? vm_check_integer(vm, 4) != 0 : 0;
    return brush_scale(vm, b, w, h, smooth);
}


int cmd_crop_brush(VMState* vm) {
    args(vm, 5, 5);
    int32_t w = check_i32(vm, 4), h = check_i32(vm, 5);
    // Checked before the lookup. The clipping further down can only shrink a size, and the
    // position test ahead of it makes sure at least one pixel is left.
    if (w <= 0 || h <= 0) return ERR_BADDIMENSIONS;
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    int32_t x = gfx_resolve_x(check_i32(vm, 2), w, b->width, 0);
    int32_t y = gfx_resolve_y(check_i32(vm, 3), h, b->height, 0);
    if (x < 0 || y < 0) return ERR_NEGCOORDS;
    if (x >= b->width || y >= b->height) return ERR_COORDSRANGE;
    // The part is cut at the right and lower edges instead of being refused: in a brush 100 wide,
    // x = 90 with width 30 crops 10 columns.
    if (w > b->width - x) w = b->width - x;
    if (h > b->height - y) h = b->height - y;
    return brush_crop(b, x, y, w, h);
}

int cmd_trim_brush(VMState* vm) {
    args(vm, 1, 1);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    int32_t x = 0, y = 0;
    // The two numbers reported by the trim are returned to the script after the brush itself has
    // been changed.
    if (int e = brush_trim(b, &x, &y)) return e;
    vm_push_number(vm, x);
    vm_push_number(vm, y);
    return 2;
}

int cmd_extend_brush(VMState* vm) {
    args(vm, 5, 6);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    BrushExtension e;
    e.left = check_i32(vm, 2);
    e.top = check_i32(vm, 3);
    e.right = check_i32(vm, 4);
    e.bottom = check_i32(vm, 5);
    // Without the table the extension keeps the defaults of BrushExtension. With it, each absent
    // field is set to 0.
    if (options_at(vm, 6)) {
        e.clear = opt_int(vm, 6, "clear", 0);
        e.pen = opt_int(vm, 6, "pen", 0);
        e.colour = opt_int(vm, 6, "color", 0);
    }
    return brush_extend(b, e);
}

int cmd_rasterize_brush(VMState* vm) {
    args(vm, 1, 1);
    Brush* b = nullptr;
    // The flags leave out FINDBRUSH_NO_VECTOR on purpose: a vector brush is what this command is
    // for, and kChange would refuse it.
    if (int e = find_guarded(vm, 1, FINDBRUSH_MODIFY, &b)) return e;
    return brush_rasterize(b);
}

// ---- Fills, colour replacement, palettes ------------------------------------------------

int cmd_flood_fill(VMState* vm) {
    args(vm, 3, 6);
    // Read raw at first. The start point is resolved further down, when the brush and with it the
    // size to resolve against is known.
    int32_t sx = check_i32(vm, 2), sy = check_i32(vm, 3);
    BrushFloodFill f;
    f.border = static_cast<int64_t>(vm_check_integer(vm, 4));
    f.fill = to_u32(vm_check_number(vm, 5));
    if (options_at(vm, 6)) {
        f.alpha_target = opt_int(vm, 6, "alphachannel", 0);
        f.colour_source = opt_int(vm, 6, "colorsource", 0);
    }
    // colorsource only qualifies a fill of the alpha channel, so on its own it is an error.
    if (f.colour_source && !f.alpha_target) return ERR_WRONGUSAGE;
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    f.x = gfx_resolve_x(sx, 1, b->width, 0);
    f.y = gfx_resolve_y(sy, 1, b->height, 0);
    return brush_flood_fill(b, f);
}

int cmd_replace_colors(VMState* vm) {
    args(vm, 2, 2);
    // Only the number is read and checked here. The lookup waits until the colour table has proved
    // valid, so a bad table leaves the brush alone.
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    if (output_brush_selected(id)) return ERR_MODIFYABR;
    vm_check_table(vm, 2);
    // The pairs, old colour then new, up to a nil or an old colour of -1.
    auto entry = [&](int i, uint32_t* out) -> int {
        // Returns 0 for a number, 1 for the end of the table and -1 for a value of another type.
        // The value is popped before any return, so the stack stays level over both passes.
        vm_raw_get_index(vm, 2, i);
        int t = vm_type(vm, -1);
        double d = vm_to_number(vm, -1);
        vm_pop(vm, 1);
        if (t == VT_NIL || t == VT_NONE) return 1;
        if (t != VT_NUMBER) {
            set_error_arg_string("colortable");
            return -1;
        }
        *out = to_u32(d);
        return 0;
    };
    // First pass: counts the entries and checks them without storing anything. The second pass
    // below can then ignore the return values of entry.
    int count = 0;
    for (;; count += 2) {
        uint32_t from = 0, to = 0;
        int r = entry(count, &from);
        if (r < 0) return ERR_NUMTABLEARG;
        // The list may end only in the place of an old colour. An old colour without its new one
        // is an error, caught three lines below.
        if (r > 0 || from == PX_PAIRS_END) break;
        r = entry(count + 1, &to);
        if (r < 0) return ERR_NUMTABLEARG;
        if (r > 0) return ERR_WRONGUSAGE;
    }
    // An empty list succeeds without looking up the brush, so even an unknown brush number passes.
    if (count == 0) return 0;
    Brush* b = nullptr;
    if (int e = find_brush(vm, id, &b, FINDBRUSH_MODIFY | FINDBRUSH_NO_VECTOR)) return e;
    // count is the number of table entries, two per pair, and one slot is added for the end
    // marker: three pairs make count 6 and four slots.
    auto* pairs = static_cast<PxColorPair*>(sys_alloc(sizeof(PxColorPair) * (static_cast<size_t>(count) / 2 + 1), 0));
    if (!pairs) return ERR_MEM;
    int code = 0;
    for (int i = 0; i < count; i += 2) {
        uint32_t from = 0, to = 0;
        entry(i, &from);
        entry(i + 1, &to);
        // The 24-bit cut also keeps a stored colour from equalling PX_PAIRS_END, which would end
        // the list early.
        pairs[i / 2] = PxColorPair{from & 0xFFFFFF, to & 0xFFFFFF};
    }
    pairs[count / 2] = PxColorPair{PX_PAIRS_END, 0};
    code = brush_replace_colors(b, pairs, count);
    sys_free(pairs);
    return code;
}

int cmd_remove_brush_palette(VMState* vm) {
    args(vm, 1, 2);
    // Without the second argument the palette brush is converted with a mask.
    int64_t kind = has_arg(vm, 2) ? vm_check_integer(vm, 2) : kPlaneMask;
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    return brush_remove_palette(b, kind);
}

int cmd_quantize_brush(VMState* vm) {
    args(vm, 1, 3);
    // These defaults apply to both argument forms. Palette mode, transparent pen and transparent
    // colour can be changed only through the table.
    int32_t colours = 256, dither = 1, palette_mode = 0, pen = 0, transparent = -1;
    if (vm_get_top(vm) >= 2 && vm_is_table(vm, 2)) {
        colours = opt_int(vm, 2, "colors", 256);
        dither = opt_int(vm, 2, "dither", 1);
        palette_mode = opt_int(vm, 2, "palette", 0);
        pen = opt_int(vm, 2, "transparentpen", 0);
        int found = 0;
        uint32_t colour = 0;
        get_field_uint(vm, 2, "transparentcolor", &colour, &found);
        if (found) transparent = static_cast<int32_t>(colour & 0xFFFFFF);
        int32_t depth = 0;
        found = 0;
        get_field_int(vm, 2, "depth", &depth, &found);
        // A depth overrides the colour count: depth 4 gives 16 colours whatever "colors" says. The
        // count is range-checked only when no depth is given, as a valid depth always yields 2 to
        // 256.
        if (found) {
            if (depth < 1 || depth > 8) return ERR_DEPTHRANGE;
            colours = 1 << depth;
        } else if (colours < 1 || colours > 256) {
            return ERR_WRONGUSAGE;
        }
        // The transparent pen must be one of the pens that will exist: with 16 colours, 0 to 15.
        // The short form needs no such test, because its pen stays 0.
        if (pen < 0 || pen >= colours) return ERR_PENRANGE;
    } else {
        if (has_arg(vm, 2)) colours = check_i32(vm, 2);
        if (has_arg(vm, 3)) dither = check_i32(vm, 3);
        if (colours < 1 || colours > 256) return ERR_WRONGUSAGE;
    }
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    return brush_quantize(b, BrushQuantize{colours, dither, palette_mode, pen, transparent});
}

int cmd_remap_brush(VMState* vm) {
    args(vm, 2, 3);
    int32_t dither = 1;
    if (options_at(vm, 3)) dither = opt_int(vm, 3, "dither", 1);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    // Owns any cycle table the resolver returns, so that it is freed when the command ends,
    // although the remapping is not given it.
    PaletteChoice palette;
    if (!g_palette_hooks.brush_resolve) {
        // No palette library in this program: no palette can be found.
        if (vm_is_number(vm, 2)) set_error_arg_number(num_to_i32(vm_to_number(vm, 2)));
        return ERR_FINDPALETTE;
    }
    // Here the palette is argument 2 itself and not a field of a table, so the resolver is called
    // directly instead of through resolve_palette_field.
    if (int e = g_palette_hooks.brush_resolve(vm, 2, palette.entries, &palette.depth, &palette.transparent_pen,
                                              &palette.cycles, &palette.cycle_count))
        return e;
    return brush_remap(b, palette.entries, palette.depth, palette.transparent_pen, dither);
}

// ---- Colour effects and filters --------------------------------------------------------

// A level of 0..255 from a number or a percentage of 255.
int32_t clamped_level_arg(VMState* vm, int index) {
    // Limits after the conversion: 300 becomes 255, -5 becomes 0 and "50%" stays 127.
    int32_t level = level_arg(vm, index);
    return level < 0 ? 0 : level > 255 ? 255 : level;
}


// Runs a colour operation on the brush's pixels, or on the colours of its pens for a
// palette brush (the pixels keep their pens).
template <typename Op>
int on_colours(Brush* b, Op op) {
    // A palette brush is handed to the operation as an image one pixel high with one pixel per
    // pen, so depth 3 gives 8 by 1. The operations thus need no case of their own for palettes,
    // but they must not depend on neighbouring pixels or positions.
    if (b->palette_image) {
        Bitmap* pb = brush_palette_bitmap(b);
        if (!pb) return ERR_MEM;
        return op(pb, 1 << b->depth, 1);
    }
    return op(b->bitmap, b->width, b->height);
}

int cmd_invert_brush(VMState* vm) {
    args(vm, 1, 1);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    return on_colours(b, [](Bitmap* bm, int32_t w, int32_t h) { return image_invert(bm, w, h, nullptr); });
}

int cmd_brush_to_gray(VMState* vm) {
    args(vm, 1, 1);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    return on_colours(b, [](Bitmap* bm, int32_t w, int32_t h) { return image_to_gray(bm, w, h, 0, nullptr); });
}

int cmd_tint_brush(VMState* vm) {
    args(vm, 3, 3);
    uint32_t colour = to_u32(vm_check_number(vm, 2)) & 0xFFFFFF;
    // Tinting blends the whole image towards the colour, so the level is limited to 0..255 as the
    // weight of the blend.
    int32_t level = clamped_level_arg(vm, 3);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    return on_colours(b, [&](Bitmap* bm, int32_t w, int32_t h) {
        return image_fill_rect_blend(bm, 0, 0, w, h, colour, level);
    });
}

int cmd_solarize_brush(VMState* vm) {
    args(vm, 2, 2);
    // Unlike the tint level, the threshold is passed on without a limit to 0..255.
    int32_t threshold = level_arg(vm, 2);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    return on_colours(b, [&](Bitmap* bm, int32_t w, int32_t h) { return image_solarize(bm, w, h, threshold); });
}

int cmd_gamma_brush(VMState* vm) {
    args(vm, 4, 4);
    double r = vm_check_number(vm, 2), g = vm_check_number(vm, 3), bl = vm_check_number(vm, 4);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    return on_colours(b, [&](Bitmap* bm, int32_t w, int32_t h) {
        // Negative gamma values are treated as 0 rather than refused.
        return image_gamma(bm, w, h, r < 0 ? 0 : r, g < 0 ? 0 : g, bl < 0 ? 0 : bl);
    });
}

int cmd_contrast_brush(VMState* vm) {
    args(vm, 2, 3);
    auto sharpen = vm_check_integer(vm, 2);
    int32_t passes = has_arg(vm, 3) ? check_i32(vm, 3) : 1;
    // At least one pass is required. Any nonzero second argument counts as sharpen.
    if (passes <= 0) return ERR_WRONGUSAGE;
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    return on_colours(b, [&](Bitmap* bm, int32_t w, int32_t h) {
        return image_contrast(bm, w, h, sharpen != 0, passes, nullptr);
    });
}

int cmd_modulate_brush(VMState* vm) {
    args(vm, 4, 4);
    double brightness = vm_check_number(vm, 2), saturation = vm_check_number(vm, 3), hue = vm_check_number(vm, 4);
    // Zero is allowed for all three factors; only negative values are errors.
    if (brightness < 0 || saturation < 0 || hue < 0) return ERR_WRONGUSAGE;
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    return on_colours(b, [&](Bitmap* bm, int32_t w, int32_t h) {
        return image_modulate(bm, w, h, brightness, saturation, hue);
    });
}

int cmd_sepia_tone_brush(VMState* vm) {
    args(vm, 2, 2);
    int32_t threshold = level_arg(vm, 2);
    Brush* b = nullptr;
    // The effect is given b->bitmap only, so palette brushes are refused. The same holds for the
    // other commands that look up with kChangeRgb and pass that bitmap on.
    if (int e = find_guarded(vm, 1, kChangeRgb, &b)) return e;
    return image_sepia(b->bitmap, b->width, b->height, threshold);
}

int cmd_brush_to_monochrome(VMState* vm) {
    args(vm, 1, 2);
    // Dithering is on unless the script passes 0.
    int dither = has_arg(vm, 2) ? vm_check_integer(vm, 2) != 0 : 1;
    Brush* b = nullptr;
    if (int e = find_guarded(vm, 1, kChangeRgb, &b)) return e;
    return image_monochrome(b->bitmap, b->width, b->height, dither);
}

// BlurBrush, EmbossBrush, EdgeBrush and SharpenBrush: one convolution each.
int convolve_command(VMState* vm, int32_t mode, bool with_sigma, double fixed_sigma, bool with_alpha) {
    // Only the variant with a sigma of its own takes a third argument; for the others sigma is
    // fixed by the calling command.
    args(vm, 1, with_sigma ? 3 : 2);
    double radius = has_arg(vm, 2) ? vm_check_number(vm, 2) : 0;
    if (radius < 0) return ERR_WRONGUSAGE;
    // Without a given sigma it follows the radius: radius 6 gives sigma 2. An omitted radius is 0,
    // which makes that default 0 as well.
    double sigma = with_sigma ? (has_arg(vm, 3) ? vm_check_number(vm, 3) : radius / 3) : fixed_sigma;
    Brush* b = nullptr;
    if (int e = find_guarded(vm, 1, kChangeRgb, &b)) return e;
    return image_convolve(mode, b->bitmap, with_alpha ? b->alpha : nullptr, b->width, b->height, radius, sigma,
                          nullptr);
}

// Blurring is the only one of the four that also runs over the alpha plane and lets the script
// choose sigma. The others leave the alpha channel as it was.
int cmd_blur_brush(VMState* vm) { return convolve_command(vm, CONVOLVE_BLUR, true, 0, true); }
int cmd_emboss_brush(VMState* vm) { return convolve_command(vm, CONVOLVE_EMBOSS, false, 1.0, false); }
int cmd_edge_brush(VMState* vm) { return convolve_command(vm, CONVOLVE_EDGE, false, 0, false); }
int cmd_sharpen_brush(VMState* vm) { return convolve_command(vm, CONVOLVE_SHARPEN, false, 1.0, false); }

int cmd_charcoal_brush(VMState* vm) {
    args(vm, 2, 2);
    double radius = vm_check_number(vm, 2);
    if (radius < 0) return ERR_WRONGUSAGE;
    Brush* b = nullptr;
    if (int e = find_guarded(vm, 1, kChangeRgb, &b)) return e;
    // The alpha plane is passed along with the pixels, and sigma is fixed at 1.
    return image_charcoal(b->bitmap, b->alpha, b->width, b->height, radius, 1.0);
}

int cmd_oil_paint_brush(VMState* vm) {
    args(vm, 2, 2);
    double radius = vm_check_number(vm, 2);
    if (radius < 0) return ERR_WRONGUSAGE;
    Brush* b = nullptr;
    if (int e = find_guarded(vm, 1, kChangeRgb, &b)) return e;
    return image_oil_paint(b->bitmap, b->width, b->height, radius);
}

int cmd_swirl_brush(VMState* vm) {
    args(vm, 2, 2);
    auto degrees = vm_check_int32(vm, 2);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    // As when flipping, the pens of a palette brush go in the place of the alpha plane and no
    // bitmap or mask is passed.
    if (b->palette_image) return image_swirl(nullptr, nullptr, b->palette_image, b->width, b->height, degrees);
    return image_swirl(b->bitmap, b->mask, b->alpha, b->width, b->height, degrees);
}

int cmd_water_ripple_brush(VMState* vm) {
    args(vm, 1, 6);
    // Each parameter has its own default, so nil can skip any of them: WaterRippleBrush with the
    // brush alone uses 32 waves, amplitude 1, phase 0 and the centre 0.5, 0.5.
    int32_t waves = has_arg(vm, 2) ? vm_check_int32(vm, 2) : 32;
    int32_t amplitude = has_arg(vm, 3) ? vm_check_int32(vm, 3) : 1;
    int32_t phase = has_arg(vm, 4) ? vm_check_int32(vm, 4) : 0;
    double cx = has_arg(vm, 5) ? vm_check_number(vm, 5) : 0.5;
    double cy = has_arg(vm, 6) ? vm_check_number(vm, 6) : 0.5;
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    if (b->palette_image)
        return image_water_ripple(nullptr, nullptr, b->palette_image, b->width, b->height, waves, amplitude, phase, cx,
                                  cy);
    return image_water_ripple(b->bitmap, b->mask, b->alpha, b->width, b->height, waves, amplitude, phase, cx, cy);
}

int cmd_pixelate_brush(VMState* vm) {
    args(vm, 2, 2);
    auto block = vm_check_int32(vm, 2);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    // The block must fit both sides, so a brush of 20 by 10 allows 1 to 10. The test needs the
    // size and therefore follows the lookup.
    if (block <= 0 || block > b->width || block > b->height) return ERR_WRONGUSAGE;
    if (b->palette_image) return image_pixelate(nullptr, nullptr, b->palette_image, b->width, b->height, block);
    return image_pixelate(b->bitmap, b->mask, b->alpha, b->width, b->height, block);
}

int cmd_mix_brush(VMState* vm) {
    args(vm, 3, 3);
    int32_t level = clamped_level_arg(vm, 3);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    Brush* other = nullptr;
    // The second brush is only read, so it may be the selected one. The first is changed and went
    // through the stricter lookup.
    if (int e = find_arg(vm, 2, &other, 0)) return e;
    return brush_mix(b, other, level);
}

// ---- Gradient and textured brushes -----------------------------------------------------

int cmd_create_gradient_brush(VMState* vm) {
    args(vm, 6, 8);
    GradientObjectArgs a{};
    const GradientArgPositions pos{4, 5, 6, 2, 3, 7};
    if (int e = gradient_object_read(vm, pos, 0, 0, &a)) return e;
    // All arguments are read and checked before the identifier is prepared, so a bad gradient
    // leaves an old brush of that number in place.
    if (a.width < 1 || a.height < 1) return ERR_BADDIMENSIONS;
    ObjectId id{};
    int automatic = 0;
    if (int e = brush_prepare_new_id(vm, 1, &id, &automatic)) return e;
    if (int e = brush_create_gradient(&id, a.spec, a.width, a.height)) return e;
    return brush_push_new_id(vm, id, automatic);
}

int cmd_create_textured_brush(VMState* vm) {
    args(vm, 4, 6);
    TexturedObjectArgs a{};
    if (int e = textured_object_read(vm, 0, 0, &a)) return e;
    if (a.width < 1 || a.height < 1) return ERR_BADDIMENSIONS;
    // The texture may not be the brush that is being replaced: preparing its number would free the
    // texture before it is used.
    if (!a.id.nil && !a.brush.pointer && a.id.number == a.brush.number) return ERR_WRONGUSAGE;
    ObjectId id{};
    int automatic = 0;
    if (int e = brush_prepare_new_id(vm, 1, &id, &automatic)) return e;
    // Names the texture by identifier, not by pointer, so brush_create_textured looks it up itself
    // after the old brush has been freed.
    const TexturedPictureSpec spec{a.brush, a.width, a.height, a.offset_x, a.offset_y};
    if (int e = brush_create_textured(vm, &id, spec)) return e;
    return brush_push_new_id(vm, id, automatic);
}

// ---- Conversions ------------------------------------------------------------------------

// ConvertToBrush and GetBrushLink: the source is argument source_index, the new
// identifier argument new_index.
int object_to_brush(VMState* vm, int32_t type, int source_index, int new_index, int keep_vector, int32_t frame,
                    int selected) {
    ObjectId source_id{};
    if (type == OBJTYPE_LAYER) {
        // A layer is named by its position or name in the current picture.
        const Display* d = display_current();
        // Without a current display that has layers enabled there is nothing the layer argument
        // could refer to.
        if (!d || !d->layers_on) return ERR_NOLAYERS;
        source_id.number = get_layer_arg(vm, source_index, nullptr);
    } else {
        get_object_id_arg(&source_id, vm, source_index);
    }
    NewObjectId wanted = get_new_object_id_arg(vm, new_index);
    // Only a brush source shares its numbers with the new brush. If both were the same, preparing
    // the new one would free the source.
    if (type == OBJTYPE_BRUSH && !wanted.nil && !source_id.pointer && wanted.number == source_id.number)
        return ERR_WRONGUSAGE;
    // The source is checked before an old brush under the new number is freed. Layers and text
    // objects skip this check and are left to their own conversion calls.
    if (type != OBJTYPE_LAYER && type != OBJTYPE_TEXTOBJECT) {
        if (int e = brush_source_kind(type, source_id)) return e;
    }
    ObjectId id{};
    int automatic = 0;
    if (int e = brush_prepare_new_id(vm, new_index, &id, &automatic)) return e;
    // Each source type has its own converter, and each uses only some of the options: selected
    // matters for icons alone, keep_vector for animations and the general case, and a text object
    // takes neither these nor a frame.
    if (type == OBJTYPE_ANIM) {
        if (int e = g_brush_convert_hooks.anim_frame(vm, source_id, frame, keep_vector, &id)) return e;
    } else if (type == OBJTYPE_LAYER) {
        if (int e = brush_from_layer(vm, source_id.number, frame, &id)) return e;
    } else if (type == OBJTYPE_TEXTOBJECT) {
        if (int e = brush_from_text_object(vm, source_id, &id)) return e;
    } else if (type == OBJTYPE_ICON) {
        if (int e = g_brush_convert_hooks.icon_image(vm, source_id, frame, selected, &id)) return e;
    } else if (int e = brush_from_object(vm, type, source_id, &id, keep_vector, frame)) {
        return e;
    }
    return brush_push_new_id(vm, id, automatic);
}

// The shape list of a brush made of vector paths, at the stack index: a table of tables
// from index 0 up to the first nil, each naming its path with "id".
int check_shape_list(VMState* vm, int index) {
    if (!vm_is_table(vm, index)) return arg_error_code(ERR_TABEXPECTED, index);
    int32_t n = 0;
    for (;; ++n) {
        // The element stays on the stack while its "id" is looked up, so each way out of the loop
        // must remove what was pushed: one value before the lookup, two after it.
        vm_raw_get_index(vm, index, n);
        const int element = vm_get_top(vm);
        if (vm_is_nil(vm, element)) {
            vm_pop(vm, 1);
            break;
        }
        if (!vm_is_table(vm, element)) {
            vm_pop(vm, 1);
            return ERR_TABEXPECTED3;
        }
        vm_push_string(vm, "id");
        vm_raw_get(vm, element);
        const bool named = !vm_is_nil(vm, -1);
        vm_pop(vm, 2);
        if (!named) {
            set_error_arg_string("id");
            return ERR_MISSINGFIELD;
        }
    }
    // A list whose element 0 is nil counts as empty and is an error, even if later indexes are
    // filled.
    return n == 0 ? ERR_EMPTYTABLE : 0;
}

// A brush of vector paths: the shape list is argument 4 itself when its element 0 is a
// table, else its "path" field, else argument 2.
int vector_path_brush(VMState* vm) {
    int index = 2;
    bool pushed = false;
    if (vm_get_top(vm) >= 4 && vm_is_table(vm, 4)) {
        // Element 0 is looked at only to tell a plain shape list from an options table, and is
        // popped at once.
        vm_raw_get_index(vm, 4, 0);
        const bool list = vm_is_table(vm, -1);
        vm_pop(vm, 1);
        if (list) {
            index = 4;
        } else {
            vm_push_string(vm, "path");
            vm_raw_get(vm, 4);
            if (!vm_is_table(vm, -1)) {
                vm_pop(vm, 1);
                set_error_arg_string("path");
                return ERR_TABEXPECTED2;
            }
            // The path table stays on the stack, because the calls below read it by this index.
            // pushed makes sure it is removed at the end.
            index = vm_get_top(vm);
            pushed = true;
        }
    }
    // From here each step runs only while e is 0, so that success and failure both reach the pop
    // near the end.
    int e = check_shape_list(vm, index);
    if (!e && !g_brush_convert_hooks.vector_shapes) {
        // Without the vectorgraphics library no path can exist.
        vm_raw_get_index(vm, index, 0);
        // Gets the identifier of the first shape for the error message, with 0 standing in when it
        // is not a number. Both pushed values are popped again.
        vm_push_string(vm, "id");
        vm_raw_get(vm, -2);
        set_error_arg_number(vm_is_number(vm, -1) ? num_to_i32(vm_to_number(vm, -1)) : 0);
        vm_pop(vm, 2);
        e = ERR_FINDPATH;
    }
    ObjectId id{};
    int automatic = 0;
    // The new number is prepared only after the shape list has passed its checks, so a faulty list
    // does not cost the script an old brush.
    if (!e) e = brush_prepare_new_id(vm, 3, &id, &automatic);
    if (!e) e = g_brush_convert_hooks.vector_shapes(vm, index, &id);
    if (pushed) vm_pop(vm, 1);
    return e ? e : brush_push_new_id(vm, id, automatic);
}

int cmd_convert_to_brush(VMState* vm) {
    args(vm, 3, 5);
    auto type = static_cast<int32_t>(vm_check_integer(vm, 1));
    // Vector paths lay out their arguments differently, with the shape list possibly in argument
    // 4, so they branch off before the options are read.
    if (type == OBJTYPE_VECTORPATH) return vector_path_brush(vm);
    int32_t frame = 1, selected = 0, keep_vector = 0;
    // The table form needs exactly four arguments. Otherwise 4 and 5 are the frame and the
    // selected switch, and a vector result cannot be asked for.
    if (vm_get_top(vm) == 4 && vm_is_table(vm, 4)) {
        frame = opt_int(vm, 4, "frame", 1);
        selected = opt_int(vm, 4, "selected", 0);
        keep_vector = opt_int(vm, 4, "vector", 0);
    } else {
        if (has_arg(vm, 4)) frame = check_i32(vm, 4);
        if (has_arg(vm, 5)) selected = check_i32(vm, 5);
    }
    return object_to_brush(vm, type, 2, 3, keep_vector, frame, selected);
}

int cmd_get_brush_link(VMState* vm) {
    args(vm, 3, 4);
    auto type = static_cast<int32_t>(vm_check_integer(vm, 2));
    int32_t frame = has_arg(vm, 4) ? check_i32(vm, 4) : 1;
    // Here the new identifier comes first and the source third, the reverse of ConvertToBrush. The
    // result is not asked to stay a vector, and an icon gives its unselected image.
    return object_to_brush(vm, type, 3, 1, 0, frame, 0);
}

// ---- Shadow and border brushes ----------------------------------------------------------

// CreateShadowBrush and CreateBorderBrush: a new brush of the source's size grown by the
// size on every side, filled with the colour, whose alpha channel is the source's
// blurred outline.
int shadow_border_command(VMState* vm, bool shadow) {
    args(vm, 3, 5);
    uint32_t colour = to_u32(vm_check_number(vm, 3));
    int32_t size = has_arg(vm, 4) ? check_i32(vm, 4) : 5;
    // Dividing by 3.0 keeps the fraction: the default size 5 gives a softness of about 1.67, where
    // integer division would give 1.
    double softness = has_arg(vm, 5) ? vm_check_number(vm, 5) : size / 3.0;
    if (size < 1) return ERR_WRONGUSAGE;
    NewObjectId dest = get_new_object_id_arg(vm, 1);
    ObjectId source_id{};
    get_object_id_arg(&source_id, vm, 2);
    // Source and result may not share a number, because preparing the result frees the brush that
    // holds it.
    if (!dest.nil && !source_id.pointer && dest.number == source_id.number) return ERR_WRONGUSAGE;
    ObjectId id{};
    int automatic = 0;
    if (int e = brush_prepare_new_id(vm, 1, &id, &automatic)) return e;
    Brush* src = nullptr;
    if (int e = find_brush(vm, source_id, &src, 0)) return e;
    if (int e = brush_make_outline(src, &id, shadow, colour, size, softness)) return e;
    return brush_push_new_id(vm, id, automatic);
}

int cmd_create_shadow_brush(VMState* vm) { return shadow_border_command(vm, true); }
int cmd_create_border_brush(VMState* vm) { return shadow_border_command(vm, false); }

// ---- Distortions -------------------------------------------------------------------

// A palette brush is distorted through the colours of its pens, which give the mapping
// its source; the pens themselves are taken by nearest pixel (indices cannot be
// averaged). Only the new palette image is kept.
int distort_palette_brush(Brush* b, int32_t method, int count, const double* numbers) {
    // An RGB copy of the brush, made from its pens and palette. It serves only as the input of the
    // distortion and is freed before the error test, so both outcomes release it.
    Bitmap* colours = nullptr;
    if (int e = image_remap(b->palette_image, 0, 0, b->width, b->height, -1, 0, b->palette, &colours, nullptr, nullptr))
        return e;
    // Places that no source pixel reaches get the transparent pen, or pen 0 when the brush has
    // none.
    const int32_t fill = b->transparent_colour >= 0 ? b->transparent_colour : 0;
    ImageDistortResult out{};
    const int e = image_distort(colours, nullptr, nullptr, b->palette_image, b->width, b->height, method, count,
                                numbers, 0, fill, &out);
    bitmap_free(colours);
    if (e) return e;
    // The distorted RGB copy is thrown away, since the brush keeps its palette and needs just the
    // new pens.
    bitmap_free(out.bitmap);
    brush_replace_images(b, nullptr, nullptr, nullptr, out.palette_image, out.width, out.height);
    return 0;
}

// The four distortion commands: up to `values` numbers from argument 2 (fewer when the
// arguments end earlier), then the resampling switch. The perspective method takes the
// corners' new places and pairs them with the brush's own corners.
int distort_brush_command(VMState* vm, int32_t method, int values) {
    const int top = vm_get_top(vm);
    // The switch follows the last possible number: with the 8 values of the perspective method in
    // arguments 2 to 9 it is argument 10, with the 4 of the arc in 2 to 5 it is argument 6.
    const int ewa = has_arg(vm, values + 2) ? vm_check_integer(vm, values + 2) != 0 : 0;
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    // Sixteen places are what the perspective method needs, four numbers for each of four corners.
    // The other methods store at most ten.
    double numbers[16] = {};
    int count = 0;
    // Stops at the first nil or at the end of the arguments, so count tells the distortion how
    // many values were really given.
    for (int i = 0; i < values && i + 2 <= top && !vm_is_nil(vm, i + 2); ++i) numbers[count++] = vm_check_number(vm, i + 2);
    if (method == DISTORT_PERSPECTIVE) {
        if (count != 8) return ERR_WRONGUSAGE;
        const double w = b->width, h = b->height;
        // Corners in the order top left, top right, bottom right, bottom left. The script must
        // give the new places in this same order.
        const double corners[8] = {0, 0, w, 0, w, h, 0, h};
        double pairs[16];
        for (int i = 0; i < 4; ++i) {
            // Each group of four is old x, old y, new x, new y. In a brush 100 by 50 the second
            // group is 100, 0 and then numbers[2] and numbers[3].
            pairs[i * 4] = corners[i * 2];
            pairs[i * 4 + 1] = corners[i * 2 + 1];
            pairs[i * 4 + 2] = numbers[i * 2];
            pairs[i * 4 + 3] = numbers[i * 2 + 1];
        }
        // Built in a separate array first, since writing the pairs straight into numbers would
        // overwrite corners that have not been read yet.
        std::memcpy(numbers, pairs, sizeof pairs);
        count = 16;
    }
    // The resampling switch is not passed on for palette brushes, whose pens are taken by nearest
    // pixel anyway.
    if (b->palette_image) return distort_palette_brush(b, method, count, numbers);
    ImageDistortResult out{};
    if (int e = image_distort(b->bitmap, b->mask, b->alpha, nullptr, b->width, b->height, method, count, numbers,
                              ewa, -1, &out))
        return e;
    // The distortion may change the size, so the new planes and the new width and height are
    // handed to the brush together.
    brush_replace_images(b, out.bitmap, out.mask, out.alpha, nullptr, out.width, out.height);
    return 0;
}

int cmd_perspective_distort_brush(VMState* vm) {
    args(vm, 9, 10);
    return distort_brush_command(vm, DISTORT_PERSPECTIVE, 8);
}

int cmd_arc_distort_brush(VMState* vm) {
    args(vm, 2, 6);
    return distort_brush_command(vm, DISTORT_ARC, 4);
}

int cmd_polar_distort_brush(VMState* vm) {
    args(vm, 1, 8);
    return distort_brush_command(vm, DISTORT_POLAR, 6);
}

int cmd_barrel_distort_brush(VMState* vm) {
    args(vm, 4, 12);
    return distort_brush_command(vm, DISTORT_BARREL, 10);
}

// ---- GrabDesktop -------------------------------------------------------------------

int cmd_grab_desktop(VMState* vm) {
    args(vm, 1, 2);
    ObjectId id{};
    int automatic = 0;
    if (int e = brush_prepare_new_id(vm, 1, &id, &automatic)) return e;
    Display* d = display_current();
    int32_t mx = 0, my = 0, mw = 0, mh = 0;
    if (!d) return ERR_GETMONITORINFO;
    if (int e = display_monitor_info(d, &mx, &my, &mw, &mh)) return e;
    // The area is relative to the monitor of the current display and covers the whole monitor
    // unless the options narrow it.
    int32_t x = 0, y = 0, w = mw, h = mh;
    if (options_at(vm, 2)) {
        x = opt_int(vm, 2, "x", 0);
        y = opt_int(vm, 2, "y", 0);
        w = opt_int(vm, 2, "width", mw);
        h = opt_int(vm, 2, "height", mh);
    }
    if (x < 0 || y < 0) return ERR_WRONGUSAGE;
    // Cut at the monitor's edge: with a monitor 1920 wide, x = 1900 and width 100 give 20. At x =
    // 1920 nothing is left, and the test below reports an error.
    if (w > mw - x) w = mw - x;
    if (h > mh - y) h = mh - y;
    if (w <= 0 || h <= 0) return ERR_WRONGUSAGE;
    Bitmap* grabbed = nullptr;
    // The monitor's own origin is added here: on a monitor that starts at 1920, x = 10 is grabbed
    // from 1930.
    if (int e = display_grab_bitmap(d, mx + x, my + y, w, h, 1, nullptr, &grabbed)) return e;
    if (!grabbed) return ERR_MEM;
    if (int e = brush_add(&id, BRUSHTYPE_BITMAP, w, h, w, 0, nullptr, grabbed, -1, nullptr, nullptr, nullptr, 24,
                          nullptr, nullptr, nullptr, 0, nullptr, nullptr)) {
        // A brush that could not be added has not taken the bitmap, so it is freed here.
        bitmap_free(grabbed);
        return e;
    }
    return brush_push_new_id(vm, id, automatic);
}

// ---- Pens, depth and palette -------------------------------------------------------

PalApplyRequest brush_palette_request(VMState* vm, int32_t operation, int options_index) {
    // Fills in what the five pen and palette commands have in common: the brush from argument 1,
    // the operation, and the stack position where an options table may follow. The caller adds the
    // values its operation needs.
    PalApplyRequest r;
    r.default_type = OBJTYPE_BRUSH;
    get_object_id_arg(&r.id, vm, 1);
    r.operation = operation;
    r.options_index = options_index;
    return r;
}


int cmd_set_brush_pen(VMState* vm) {
    args(vm, 3, 4);
    PalApplyRequest r = brush_palette_request(vm, PALOP_SET_PEN, 4);
    r.pen = check_i32(vm, 2);
    r.colour = to_u32(vm_check_number(vm, 3));
    return run_palette_request(vm, r, false);
}

int cmd_get_brush_pen(VMState* vm) {
    args(vm, 2, 3);
    PalApplyRequest r = brush_palette_request(vm, PALOP_GET_PEN, 3);
    r.pen = check_i32(vm, 2);
    // The only one of these commands that asks for the result to be pushed, and so returns a value
    // to the script.
    return run_palette_request(vm, r, true);
}

int cmd_set_brush_depth(VMState* vm) {
    args(vm, 2, 3);
    PalApplyRequest r = brush_palette_request(vm, PALOP_SET_DEPTH, 3);
    r.new_depth = check_i32(vm, 2);
    return run_palette_request(vm, r, false);
}

int cmd_set_brush_transparent_pen(VMState* vm) {
    args(vm, 2, 3);
    PalApplyRequest r = brush_palette_request(vm, PALOP_SET_TRANSPARENT_PEN, 3);
    r.new_pen = check_i32(vm, 2);
    return run_palette_request(vm, r, false);
}

int cmd_set_brush_palette(VMState* vm) {
    args(vm, 2, 3);
    PalApplyRequest r = brush_palette_request(vm, PALOP_SET_PALETTE, 3);
    // The palette is resolved into plain entries first, so the request carries colours, depth and
    // transparent pen instead of a palette identifier.
    ObjectId palette{};
    get_object_id_arg(&palette, vm, 2);
    // Only a palette object will do here, never a standard palette constant.
    if (!palette.pointer && palette.number <= 0) {
        set_error_arg_number(palette.number);
        return ERR_FINDPALETTE;
    }
    if (!g_palette_hooks.resolve) return ERR_FINDPALETTE;
    // The request points at this local array, so it may be used only until run_palette_request
    // returns.
    uint32_t entries[256];
    int32_t depth = 0, pen = -1, count = 0;
    const CycleRange* ranges = nullptr;
    if (int e = g_palette_hooks.resolve(palette, entries, -1, 0, 0, &depth, &pen, &ranges, &count)) return e;
    r.new_palette = entries;
    r.new_depth = depth;
    r.new_pen = pen;
    r.ranges = ranges;
    r.range_count = count;
    return run_palette_request(vm, r, false);
}

// Pairs each script name with its handler and ends with a null entry, which must stay last.
// Several handlers, such as those for displaying, selecting and double buffering, are not defined
// here but come from the included library headers.
const CommandEntry kBrushCommands[] = {
    {"CreateBrush", cmd_create_brush},
    {"DisplayBrush", cmd_display_brush},
    {"DisplayBrushPart", cmd_display_brush_part},
    {"ScaleBrush", cmd_scale_brush},
    {"FreeBrush", cmd_free_brush},
    {"TintBrush", cmd_tint_brush},
    {"ReplaceColors", cmd_replace_colors},
    {"InvertBrush", cmd_invert_brush},
    {"FlipBrush", cmd_flip_brush},
    {"MixBrush", cmd_mix_brush},
    {"BrushToGray", cmd_brush_to_gray},
    {"RotateBrush", cmd_rotate_brush},
    {"GetBrushLink", cmd_get_brush_link},
    {"SelectBrush", cmd_select_brush},
    {"CopyBrush", cmd_copy_brush},
    {"SetBrushTransparency", cmd_set_brush_transparency},
    {"LoadBrush", cmd_load_brush},
    {"SelectMask", cmd_select_mask},
    {"SetMaskMode", cmd_set_mask_mode},
    {"SaveBrush", cmd_save_brush},
    {"SelectAlphaChannel", cmd_select_alpha_channel},
    {"SetAlphaIntensity", cmd_set_alpha_intensity},
    {"DeleteAlphaChannel", cmd_delete_alpha_channel},
    {"CropBrush", cmd_crop_brush},
    {"InvertMask", cmd_invert_mask},
    {"InvertAlphaChannel", cmd_invert_alpha_channel},
    {"FloodFill", cmd_flood_fill},
    {"DeleteMask", cmd_delete_mask},
    {"BeginDoubleBuffer", cmd_begin_double_buffer},
    {"EndDoubleBuffer", cmd_end_double_buffer},
    {"Flip", cmd_flip},
    {"ConvertToBrush", cmd_convert_to_brush},
    {"GrabDesktop", cmd_grab_desktop},
    {"TransformBrush", cmd_transform_brush},
    {"TrimBrush", cmd_trim_brush},
    {"RasterizeBrush", cmd_rasterize_brush},
    {"BlurBrush", cmd_blur_brush},
    {"EmbossBrush", cmd_emboss_brush},
    {"EdgeBrush", cmd_edge_brush},
    {"SharpenBrush", cmd_sharpen_brush},
    {"SolarizeBrush", cmd_solarize_brush},
    {"GammaBrush", cmd_gamma_brush},
    {"ContrastBrush", cmd_contrast_brush},
    {"ModulateBrush", cmd_modulate_brush},
    {"SepiaToneBrush", cmd_sepia_tone_brush},
    {"CharcoalBrush", cmd_charcoal_brush},
    {"SwirlBrush", cmd_swirl_brush},
    {"PixelateBrush", cmd_pixelate_brush},
    {"BrushToMonochrome", cmd_brush_to_monochrome},
    {"ChangeBrushTransparency", cmd_change_brush_transparency},
    {"CreateShadowBrush", cmd_create_shadow_brush},
    {"CreateBorderBrush", cmd_create_border_brush},
    {"WaterRippleBrush", cmd_water_ripple_brush},
    {"OilPaintBrush", cmd_oil_paint_brush},
    {"BrushToRGBArray", cmd_brush_to_rgb_array},
    {"RGBArrayToBrush", cmd_rgb_array_to_brush},
    {"PerspectiveDistortBrush", cmd_perspective_distort_brush},
    {"ArcDistortBrush", cmd_arc_distort_brush},
    {"PolarDistortBrush", cmd_polar_distort_brush},
    {"BarrelDistortBrush", cmd_barrel_distort_brush},
    {"CreateGradientBrush", cmd_create_gradient_brush},
    {"CreateTexturedBrush", cmd_create_textured_brush},
    {"ReadBrushPixel", cmd_read_brush_pixel},
    {"WriteBrushPixel", cmd_write_brush_pixel},
    {"QuantizeBrush", cmd_quantize_brush},
    {"ReduceAlphaChannel", cmd_reduce_alpha_channel},
    {"IsBrushEmpty", cmd_is_brush_empty},
    {"RemapBrush", cmd_remap_brush},
    {"RemoveBrushPalette", cmd_remove_brush_palette},
    {"SetBrushPen", cmd_set_brush_pen},
    {"GetBrushPen", cmd_get_brush_pen},
    {"SetBrushDepth", cmd_set_brush_depth},
    {"SetBrushTransparentPen", cmd_set_brush_transparent_pen},
    {"SetBrushPalette", cmd_set_brush_palette},
    {"BrushToPenArray", cmd_brush_to_pen_array},
    {"PenArrayToBrush", cmd_pen_array_to_brush},
    {"ExtendBrush", cmd_extend_brush},
    {nullptr, nullptr},
};

// Ends with a null name like the command table, so new constants go before that entry.
const ConstantEntry kBrushConstants[] = {
    {"MASKVISIBLE", nullptr, 0},
    {"MASKINVISIBLE", nullptr, 1},
    {"MASKVANILLACOPY", nullptr, 2},
    {"MASKXOR", nullptr, 3},
    {"MASKAND", nullptr, 4},
    {"MASKOR", nullptr, 5},
    {"VANILLACOPY", nullptr, -1},
    {"SELMODE_NORMAL", nullptr, 0},
    {"SELMODE_COMBO", nullptr, 1},
    {"SELMODE_LAYERS", nullptr, 2},
    {nullptr, nullptr, 0},
};

}  // namespace

// The table is local to this file, so other code reaches it through this function.
const CommandEntry* brush_command_table() { return kBrushCommands; }

// All five pen and palette commands end here. Without an installed apply hook no palette work is
// possible and the error is ERR_FINDPALETTE. The result is dropped unless push is set, and then it
// counts as one value for the script.
int run_palette_request(VMState* vm, const PalApplyRequest& r, bool push) {
    if (!g_pal_apply_hooks.apply) return ERR_FINDPALETTE;
    int64_t result = 0;
    if (int e = g_pal_apply_hooks.apply(vm, r, &result)) return e;
    if (!push) return 0;
    vm_push_number(vm, static_cast<double>(result));
    return 1;
}

int brush_lib_init(VMState* vm) {
    // The steps run in this order and an error ends the sequence, without undoing what was
    // registered before it. The attribute handler is what lets object queries reach brushes, and
    // the brush list is registered last.
    if (int e = register_library_commands(vm, kBrushCommands, "brush")) return e;
    vm_register_static_constants(vm, kBrushConstants);
    if (int e = objreg_register_attr(OBJTYPE_BRUSH, brush_attribute)) return e;
    return objreg_register_list_once(&g_brushes);
}

void brush_lib_free(VMState* vm) { free_all_brushes(vm); }
