// The "graphics" library: its command table, handlers and constants. What the commands
// do is in display/graphics_cmds.cpp; the clip-region, pointer and asynchronous-drawing
// handlers are in display/graphics_objects_lib.cpp.
#include "display/graphics_attr_get.h"
#include "display/graphics_lib.h"

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/async_draw.h"
#include "display/display.h"
#include "screen/display_blit.h"
#include "display/draw_options.h"
#include "display/graphics_objects_lib.h"
#include "files/dos_lib.h"
#include "graphics/coords.h"
#include "graphics/image_load.h"
#include "graphics/pixel_format.h"
#include "graphics/pixel_format_args.h"
#include "runtime/default_lists.h"
#include "display/clip_region.h"
#include "display/graphics_cmds.h"
#include "display/pointer.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

// An explicit nil counts as not given, so a script can pass nil for one optional argument and
// still give the ones after it. The count is tested first, so an index past the last argument is
// never looked at.
int gfx_has_arg(VMState* vm, int index) { return vm_get_top(vm) >= index && !vm_is_nil(vm, index); }

// Keeps the low 32 bits of the integer, so -1 becomes 0xFFFFFFFF, the same value as the script
// constants NOCOLOR and NOTRANSPARENCY.
uint32_t colour_arg(VMState* vm, int index) { return uint32_t(vm_check_integer(vm, index)); }

int32_t gfx_int_arg(VMState* vm, int index) { return vm_check_int32(vm, index); }

// A missing field counts as 0.
double field_or_zero(VMState* vm, int table, const char* key) {
    double v = 0;
    int found = 0;
    get_field_double(vm, table, key, &v, &found);
    return v;
}

// The four values are passed by position, in the order sx, rx, ry, sy. Since a missing field reads
// as 0, an empty table gives the zero matrix and not the identity; the identity needs at least sx
// = 1 and sy = 1.
Matrix2x2 matrix_arg(VMState* vm, int index) {
    vm_check_table(vm, index);
    return Matrix2x2{field_or_zero(vm, index, "sx"), field_or_zero(vm, index, "rx"), field_or_zero(vm, index, "ry"),
                     field_or_zero(vm, index, "sy")};
}

// Owns the tag list that read_usertags_option stores through &list and frees it when the handler's
// scope ends, so the early error returns need no cleanup of their own. The list must not be used
// after the handler returns.
struct GfxTagListGuard {
    UserTagList* list = nullptr;
    ~GfxTagListGuard() { free_tag_list(list, 0); }
};

// ---- Colour commands ----------------------------------------------------------------------

int cmd_red(VMState* vm) {
    // The two numbers after vm are the fewest and the most arguments the command takes; commands
    // with optional arguments give a range, such as 5 to 8 for TransformBox.
    check_arg_count(vm, 1, 1, 0, 0);
    // The mask removes the alpha byte that the shift leaves above red: 0x80FF4020 >> 16 is 0x80FF,
    // and & 0xFF gives 0xFF, so 255.
    vm_push_number(vm, (colour_arg(vm, 1) >> 16) & 0xFF);
    return 1;
}

int cmd_green(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    vm_push_number(vm, (colour_arg(vm, 1) >> 8) & 0xFF);
    return 1;
}

int cmd_blue(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    vm_push_number(vm, colour_arg(vm, 1) & 0xFF);
    return 1;
}

int cmd_rgb(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    const uint32_t r = uint32_t(gfx_int_arg(vm, 1)), g = uint32_t(gfx_int_arg(vm, 2)), b = uint32_t(gfx_int_arg(vm, 3));
    // RGB(255, 128, 0) builds 0xFF80 and then 0xFF8000, which is 16744448. The components are
    // joined by OR without masking, so each is expected to lie in 0 to 255. The shifts are done
    // unsigned because left-shifting a negative signed value is not portable.
    vm_push_number(vm, int32_t((((r << 8) | g) << 8) | b));
    return 1;
}

int cmd_argb(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const uint32_t alpha = uint32_t(gfx_int_arg(vm, 1));
    // Only the low 8 bits of alpha survive the shift. The colour is ORed in whole, so its own top
    // byte has to be 0 for alpha to arrive unchanged: ARGB(128, 0xFF0000) gives 0x80FF0000. The
    // sum stays unsigned and is therefore pushed as a positive number.
    vm_push_number(vm, (alpha << 24) | colour_arg(vm, 2));
    return 1;
}

int cmd_get_real_color(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    vm_push_number(vm, gfx_real_color(colour_arg(vm, 1)));
    return 1;
}

int cmd_mix_rgb(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    const uint32_t a = colour_arg(vm, 1), b = colour_arg(vm, 2);
    const double ratio = get_number_or_percent_arg(vm, 3, 255, 0, nullptr);
    // Written as a negated range test so that NaN is refused as well: every comparison with NaN is
    // false. This keeps the cast to int32_t below within range. An error code is returned in place
    // of the result count.
    if (!(ratio >= 0 && ratio <= 255)) return ERR_WRONGUSAGE;
    // The fraction of the ratio is dropped here. As the mix divides by 256, the top ratio of 255
    // does not quite reach the second colour when going up: from 0 to 255 a channel becomes
    // floor(255 * 255 / 256) = 254.
    vm_push_number(vm, gfx_mix_rgb(a, b, int32_t(ratio)));
    return 1;
}

int cmd_get_random_color(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, gfx_random_color());
    return 1;
}

// ---- Display timing ------------------------------------------------------------------------

int cmd_vwait(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    gfx_vwait_current(vm, 0);
    return 0;
}

int cmd_enable_vwait(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    // The flag is read by gfx_vwait_current too, so this switches the waits requested by other
    // parts back on along with the script command.
    g_gfx_vwait_disabled = 0;
    return 0;
}

int cmd_disable_vwait(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    g_gfx_vwait_disabled = 1;
    return 0;
}

int cmd_set_fps_limit(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    gfx_set_fps_limit(gfx_int_arg(vm, 1));
    return 0;
}

int cmd_get_fps_limit(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, g_display_fps_limit);
    return 1;
}

int cmd_begin_refresh(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    // Any number other than 0 forces the batch. Without the argument, or with nil, a batch starts
    // only on a display that auto-scales.
    const int force = gfx_has_arg(vm, 1) ? vm_check_number(vm, 1) != 0 : 0;
    // Both outcomes fit the handler's return value: 0 means no results pushed, anything else is
    // the error. A batch that was opened has to be closed by EndRefresh, or the next BeginRefresh
    // ends in ERR_WRONGUSAGE.
    return gfx_begin_refresh(force);
}

int cmd_end_refresh(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    gfx_end_refresh();
    return 0;
}

int cmd_dump_video_time(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    // No display recording exists in this edition.
    vm_push_number(vm, -1);
    return 1;
}

// ---- Geometry ------------------------------------------------------------------------------

int cmd_intersection(VMState* vm) {
    check_arg_count(vm, 8, 8, 0, 0);
    int64_t v[8];
    // Each argument is checked as a 32-bit value but stored in 64 bits, so adding a position and a
    // size, even 2147483647 + 1, cannot overflow.
    for (int i = 0; i < 8; ++i) v[i] = gfx_int_arg(vm, i + 1);
    int64_t out[4];
    gfx_intersection(v, out);
    // Pushed as x, y, width, height: the boxes 0, 0, 10, 10 and 5, 5, 10, 10 give 5, 5, 5, 5.
    for (int64_t o : out) vm_push_number(vm, double(o));
    return 4;
}

int cmd_transform_point(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    const double x = vm_check_number(vm, 1), y = vm_check_number(vm, 2);
    const Matrix2x2 m = matrix_arg(vm, 3);
    // ry is the share of y in the new x, and rx the share of x in the new y. With sx = 0, rx = 1,
    // ry = -1, sy = 0 the point (1, 0) becomes (0, 1).
    vm_push_number(vm, m.sx * x + m.ry * y);
    vm_push_number(vm, m.rx * x + m.sy * y);
    return 2;
}

int cmd_transform_box(VMState* vm) {
    check_arg_count(vm, 5, 8, 0, 0);
    GfxBox box{};
    box.x = vm_check_number(vm, 1), box.y = vm_check_number(vm, 2);
    box.width = vm_check_number(vm, 3), box.height = vm_check_number(vm, 4);
    const Matrix2x2 m = matrix_arg(vm, 5);
    // Left out, this is 1, so the box is transformed about its own position; a script must pass 0
    // to transform about 0, 0. The anchors default to 0 and are fractions of the size, so 0.5, 0.5
    // is the middle of the box.
    const int relative = gfx_has_arg(vm, 6) ? vm_check_number(vm, 6) != 0 : 1;
    const double ax = gfx_has_arg(vm, 7) ? vm_check_number(vm, 7) : 0;
    const double ay = gfx_has_arg(vm, 8) ? vm_check_number(vm, 8) : 0;
    const GfxBox out = gfx_transform_box(box, m, relative, ax, ay);
    vm_push_number(vm, out.x);
    vm_push_number(vm, out.y);
    vm_push_number(vm, out.width);
    vm_push_number(vm, out.height);
    return 4;
}

int cmd_matrix_2d(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    const double scale_x = vm_check_number(vm, 1), scale_y = vm_check_number(vm, 2);
    const double angle = vm_check_number(vm, 3);
    const Matrix2x2 m = gfx_matrix_2d(scale_x, scale_y, angle);
    // The table stays on top of the stack while the fields are set and is then the single result.
    // Its field names are those matrix_arg reads, so scripts can hand it straight to
    // TransformPoint or TransformBox.
    vm_new_table(vm);
    set_field_double(vm, "sx", m.sx);
    set_field_double(vm, "rx", m.rx);
    set_field_double(vm, "ry", m.ry);
    set_field_double(vm, "sy", m.sy);
    return 1;
}

// ---- Pictures ------------------------------------------------------------------------------

int cmd_is_picture(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const char* path = dos_resolve_linked(vm, vm_check_string(vm, 1, nullptr));
    char loaders[DEFAULT_ENTRY_SIZE], adapter[DEFAULT_ENTRY_SIZE];
    // The defaults go into the buffers before the options are read, because found is not tested
    // afterwards: whatever the buffers then hold is what the probe gets.
    get_default_loader(loaders, LOADER_IMAGE);
    get_default_adapter(adapter, ADAPTER_FILE);
    GfxTagListGuard tags;
    if (gfx_has_arg(vm, 2)) {
        vm_check_table(vm, 2);
        int found = 0;
        get_field_string(vm, 2, "loader", loaders, sizeof loaders, &found);
        get_field_string(vm, 2, "adapter", adapter, sizeof adapter, &found);
        if (int e = read_usertags_option(vm, 2, "usertags", nullptr, &tags.list)) return e;
    }
    int32_t vector = 0, format = IMGFMT_UNKNOWN, width = 0, height = 0, depth = 0, alpha = 0, transparency = 0;
    const int ok = is_picture_probe(path, loaders, adapter, tags.list, &vector, &format, &width, &height, &depth,
                                    &alpha, &transparency);
    // A failed probe is not a script error: the command still returns 0 and a full table.
    // Everything is reset here so that values set before the probe gave up cannot show in that
    // table.
    if (!ok) format = IMGFMT_UNKNOWN, vector = width = height = depth = alpha = transparency = 0;
    // The flag has to be pushed before the table is made, as the table must be on top for the
    // field setters and comes second in the results.
    vm_push_number(vm, ok ? 1 : 0);
    vm_new_table(vm);
    set_field_int(vm, "format", format);
    set_field_int(vm, "width", width);
    set_field_int(vm, "height", height);
    set_field_int(vm, "depth", depth);
    set_field_int(vm, "alpha", alpha ? 1 : 0);
    set_field_int(vm, "vector", vector ? 1 : 0);
    set_field_int(vm, "transparency", transparency ? 1 : 0);
    return 2;
}

int cmd_save_snapshot(VMState* vm) {
    check_arg_count(vm, 1, 4, 0, 0);
    SnapshotSpec spec;
    spec.path = vm_check_string(vm, 1, nullptr);
    spec.mode = gfx_has_arg(vm, 2) ? gfx_int_arg(vm, 2) : 0;
    spec.format = gfx_has_arg(vm, 3) ? int(vm_check_integer(vm, 3)) : IMGFMT_BMP;
    char adapter[GFX_ADAPTER_NAME_MAX + 1] = {0};
    GfxTagListGuard tags;
    // Tests the argument count and not gfx_has_arg, so an explicit nil also goes to the tag
    // parser. The table test further down keeps the user tags from being read out of something
    // that is no table.
    if (vm_get_top(vm) >= 4) {
        // The parser receives the address of spec.format, so the options can replace the format
        // taken from argument 3. Quality, depth and dither start from the defaults in
        // SnapshotSpec.
        if (int e = parse_image_saver_tags(vm, 4, &spec.format, nullptr, &spec.quality, &spec.depth, &spec.dither,
                                           adapter))
            return e;
        if (vm_is_table(vm, 4)) {
            if (int e = read_usertags_option(vm, 4, "usertags", nullptr, &tags.list)) return e;
        }
    }
    // The spec holds only pointers to the local buffer and the guarded list; both live until
    // gfx_save_snapshot has returned.
    spec.adapter = adapter;
    spec.tags = tags.list;
    return gfx_save_snapshot(spec);
}

// ---- Draw-option defaults ------------------------------------------------------------------

int cmd_set_draw_tags_default(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    vm_check_table(vm, 1);
    return draw_tags_set_default(vm, 1);
}

// Registration gets no count, so the pair of nulls must stay the last entry. The pointer,
// clip-region and asynchronous-drawing handlers are defined outside this file.
const CommandEntry kGraphicsCommands[] = {
    {"Red", cmd_red},
    {"Green", cmd_green},
    {"Blue", cmd_blue},
    {"RGB", cmd_rgb},
    {"ARGB", cmd_argb},
    {"MovePointer", cmd_move_pointer},
    {"HidePointer", cmd_hide_pointer},
    {"SetPointer", cmd_set_pointer},
    {"ShowPointer", cmd_show_pointer},
    {"VWait", cmd_vwait},
    {"SetFPSLimit", cmd_set_fps_limit},
    {"GetFPSLimit", cmd_get_fps_limit},
    {"IsPicture", cmd_is_picture},
    {"GetRealColor", cmd_get_real_color},
    {"SaveSnapshot", cmd_save_snapshot},
    {"MixRGB", cmd_mix_rgb},
    {"CreateClipRegion", cmd_create_clip_region},
    {"SetClipRegion", cmd_set_clip_region},
    {"FreeClipRegion", cmd_free_clip_region},
    {"CreatePointer", cmd_create_pointer},
    {"FreePointer", cmd_free_pointer},
    {"AsyncDrawFrame", cmd_async_draw_frame},
    {"CancelAsyncDraw", cmd_cancel_async_draw},
    {"FinishAsyncDraw", cmd_finish_async_draw},
    {"DumpVideoTime", cmd_dump_video_time},
    {"GetRandomColor", cmd_get_random_color},
    {"SetDrawTagsDefault", cmd_set_draw_tags_default},
    {"BeginRefresh", cmd_begin_refresh},
    {"EndRefresh", cmd_end_refresh},
    {"Intersection", cmd_intersection},
    {"EnableVWait", cmd_enable_vwait},
    {"DisableVWait", cmd_disable_vwait},
    {"TransformPoint", cmd_transform_point},
    {"TransformBox", cmd_transform_box},
    {"Matrix2D", cmd_matrix_2d},
    {nullptr, nullptr},
};

// Numbers are shared between unrelated names, such as 100000 for USELAYERPOSITION and KEEPASPRAT,
// so a value has meaning only for the argument it is passed to. The SNAP values are the modes of
// SnapshotSpec, and the IMGFMT values reach the handlers unconverted, so they have to agree with
// the C++ constants. NOCOLOR and NOTRANSPARENCY are 0xFFFFFFFF, beyond every 24-bit colour. The
// null name ends the table.
const ConstantEntry kGraphicsConstants[] = {
    {"CENTER", nullptr, -100000},
    {"LEFT", nullptr, -90000},
    {"RIGHT", nullptr, -80000},
    {"TOP", nullptr, -70000},
    {"BOTTOM", nullptr, -60000},
    {"LEFTOUT", nullptr, -50000},
    {"RIGHTOUT", nullptr, -40000},
    {"TOPOUT", nullptr, -30000},
    {"BOTTOMOUT", nullptr, -20000},
    {"NOTRANSPARENCY", nullptr, 4294967295.0},
    {"USELAYERPOSITION", nullptr, 100000},
    {"NORMALSPEED", nullptr, -1},
    {"FASTSPEED", nullptr, -2},
    {"SLOWSPEED", nullptr, -3},
    {"KEEPASPRAT", nullptr, 100000},
    {"LINEAR", nullptr, 2},
    {"SNAPWINDOW", nullptr, 0},
    {"SNAPDISPLAY", nullptr, 1},
    {"SNAPDESKTOP", nullptr, 2},
    {"NONE", nullptr, -1},
    {"STDPTR_SYSTEM", nullptr, 0},
    {"STDPTR_BUSY", nullptr, 1},
    {"STDPTR_CUSTOM", nullptr, 2},
    {"ADF_FX", nullptr, 0},
    {"ADF_MOVEOBJECT", nullptr, 1},
    {"ADF_ANIM", nullptr, 2},
    {"BRUSH_VS_BOX", nullptr, 46},
    {"LAYER_VS_BOX", nullptr, 47},
    {"SPRITE_VS_BOX", nullptr, 48},
    {"SPRITE_VS_BRUSH", nullptr, 58},
    {"IMAGETYPE_RASTER", nullptr, 0},
    {"IMAGETYPE_VECTOR", nullptr, 1},
    {"ANIMTYPE_RASTER", nullptr, 0},
    {"ANIMTYPE_VECTOR", nullptr, 1},
    {"RADIAL", nullptr, 3},
    {"CONICAL", nullptr, 4},
    {"NOCOLOR", nullptr, 4294967295.0},
    {"VIDDRV_OS", nullptr, 0},
    {"VIDDRV_GLIMMERIX", nullptr, 1},
    {"NATIVE", nullptr, -110000},
    {"JUSTIFIED", nullptr, -110001},
    {"IMGFMT_BMP", nullptr, 0},
    {"IMGFMT_PNG", nullptr, 1},
    {"IMGFMT_JPEG", nullptr, 2},
    {"IMGFMT_GIF", nullptr, 3},
    {"IMGFMT_ILBM", nullptr, 4},
    {"IMGFMT_TIFF", nullptr, 5},
    {"IMGFMT_NATIVE", nullptr, 6},
    {"IMGFMT_PLUGIN", nullptr, 7},
    {"IMGFMT_UNKNOWN", nullptr, 8},
    {nullptr, nullptr, 0},
};

}  // namespace

// Resets the state before any command can be called, then registers commands, constants, object
// lists and setting hooks. The first step that reports an error ends the sequence, and its code is
// returned; the steps after it do not run.
int graphics_lib_init(VMState* vm) {
    graphics_cmds_init();
    if (int rc = register_library_commands(vm, kGraphicsCommands, "graphics")) return rc;
    vm_register_static_constants(vm, kGraphicsConstants);
    if (int rc = objreg_register_list_once(&g_clip_regions)) return rc;
    if (int rc = objreg_register_list_once(&g_async_draw_objects)) return rc;
    if (int rc = pointer_register_list()) return rc;
    if (int rc = graphics_register_attr_hooks()) return rc;
    if (int rc = register_runtime_tag_setter(graphics_attr_set_hook)) return rc;
    return register_runtime_tag_getter(graphics_attr_get_hook);
}

// Frees the objects behind the three kinds of list that graphics_lib_init registers. Asynchronous
// draws go first, ahead of the pointers and clip regions.
void graphics_lib_free(VMState* vm) {
    gfx_async_free_all(vm);
    pointer_free_all(vm);
    clip_regions_free_all(vm);
}
