// The "brush" library: its command table in registration order, the handlers of the
// commands built here, and its constants. Rows whose behaviour needs parts of the
// system that do not exist yet (the object display pipeline, the output selection,
// double buffering, the effect engine, image loading into brushes, palettes) answer
// with cmd_not_built.
#include "display/brush_lib.h"

#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/brush.h"
#include "display/pixel_arrays.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/coords.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

constexpr int32_t kPlaneMask = OBJTYPE_MASK;
constexpr int32_t kPlaneAlpha = OBJTYPE_ALPHACHANNEL;

void args(VMState* vm, int min, int max) { check_arg_count(vm, min, max, 0, 0); }

// A number as 32 bits (colours: -1 is $FFFFFFFF).
uint32_t to_u32(double d) {
    if (!(d == d)) return 0;
    if (d >= 4294967296.0 || d <= -4294967296.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(static_cast<int64_t>(d));
}

int32_t check_i32(VMState* vm, int index) {
    int64_t v = vm_check_integer(vm, index);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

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
    VMState* vm;
    int callback = -1;
    int userdata = -1;
    ~RefGuard() {
        if (callback >= 0) vm_unref(vm, VM_REGISTRY_INDEX, callback);
        if (userdata >= 0) vm_unref(vm, VM_REGISTRY_INDEX, userdata);
    }
    void release() { callback = userdata = -1; }
};

// A palette resolved for a palette brush.
struct PaletteChoice {
    uint32_t entries[256]{};
    int32_t depth = 0;
    int32_t transparent_pen = -1;
    BrushCycleEntry* cycles = nullptr;
    int32_t cycle_count = 0;
    ~PaletteChoice() { sys_free(cycles); }
};

// Resolves the "palette" field of the options table through the palette library.
int resolve_palette_field(VMState* vm, int table, PaletteChoice* out) {
    vm_push_string(vm, "palette");
    vm_raw_get(vm, table);
    int index = vm_get_top(vm);
    int code;
    if (g_brush_hooks.palette_resolve) {
        code = g_brush_hooks.palette_resolve(vm, index, out->entries, &out->depth, &out->transparent_pen, &out->cycles,
                                             &out->cycle_count);
    } else {
        // No palette library in this program: no palette can be found.
        if (vm_is_number(vm, index)) set_error_arg_number(static_cast<int>(vm_to_number(vm, index)));
        code = ERR_FINDPALETTE;
    }
    vm_pop(vm, 1);
    return code;
}

int find_display(VMState* vm, const ObjectId& id, void** display) {
    if (!g_brush_hooks.display_find_realized) {
        // No display exists in this program.
        if (!id.pointer) set_error_arg_number(id.number);
        return id.pointer ? ERR_FINDARRAY : ERR_FINDDISPLAY;
    }
    return g_brush_hooks.display_find_realized(vm, id, display);
}

int find_arg(VMState* vm, int index, Brush** out, uint32_t flags) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return find_brush(vm, id, out, flags);
}

// The preamble of the commands that change a brush: the selected brush may not be
// changed, vector and hardware brushes are refused, layers get their private copy.
int find_for_change(VMState* vm, int index, Brush** out) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    if (g_brush_hooks.is_selected && g_brush_hooks.is_selected(vm, id)) return ERR_MODIFYABR;
    return find_brush(vm, id, out, FINDBRUSH_MODIFY | FINDBRUSH_NO_VECTOR);
}

// ---- CreateBrush -------------------------------------------------------------------

int cmd_create_brush(VMState* vm) {
    args(vm, 3, 5);
    int32_t width = check_i32(vm, 2);
    int32_t height = check_i32(vm, 3);
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    uint32_t colour = 0;
    int options = 0;
    if (vm_get_top(vm) >= 4 && vm_is_table(vm, 4)) {
        options = 4;
    } else {
        if (has_arg(vm, 4)) colour = to_u32(vm_check_number(vm, 4));
        if (options_at(vm, 5)) options = 5;
    }
    int32_t alpha = 0, mask = 0, clear = 0, hardware = 0, smoothscale = 0, depth = 0;
    uint32_t transparent_pen = 0xFFFFFFFFu, fill_pen = 0;
    int pen_given = 0, fill_given = 0, palette_given = 0, display_given = 0;
    ObjectId display_id{};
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
        vm_push_string(vm, "palette");
        vm_raw_get(vm, options);
        palette_given = !vm_is_nil(vm, -1);
        vm_pop(vm, 1);
        if (depth == 32) {
            alpha = 1;
            depth = 0;
        }
        if (mask && alpha) return ERR_WRONGUSAGE;
        if (!palette_given && (depth < 1 || depth > 8)) {
            if ((depth != 0 && depth != 24) || pen_given) return ERR_WRONGUSAGE;
            depth = 0;
        } else {
            if (alpha || mask || hardware || smoothscale) return ERR_WRONGUSAGE;
            if (palette_given) {
                if (int e = resolve_palette_field(vm, options, &palette)) return e;
                if (depth < 1 || depth > 8) depth = palette.depth;
                if (!pen_given) transparent_pen = static_cast<uint32_t>(palette.transparent_pen);
            }
            if (depth < 1 || depth > 8) return ERR_WRONGUSAGE;
            colour = fill_pen;
            uint32_t pens = 1u << depth;
            if (fill_pen >= pens || (transparent_pen != 0xFFFFFFFFu && transparent_pen >= pens)) return ERR_PENRANGE;
        }
        refs.callback = get_field_function(vm, options, "callback", nullptr);
        refs.userdata = get_field_ref(vm, options, "userdata", nullptr);
    }
    (void)fill_given;
    void* display = nullptr;
    if (hardware) {
        if (int e = find_display(vm, display_given ? display_id : ObjectId{}, &display)) return e;
    }
    ObjectId id{};
    int automatic = 0;
    if (int e = brush_prepare_new_id(vm, 1, &id, &automatic)) return e;
    bool palette_brush = depth >= 1 && depth <= 8;
    if (int e = brush_create_from_bitmaps(vm, &id, width, height, colour, static_cast<int32_t>(transparent_pen), mask,
                                          alpha, clear, 0, hardware, smoothscale, depth,
                                          palette_brush && palette_given ? palette.entries : nullptr, palette.cycles,
                                          palette.cycle_count, display, refs.callback, refs.userdata, nullptr))
        return e;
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
    if (int e = find_arg(vm, 1, &source, FINDBRUSH_HARDWARE_OK)) return e;
    NewObjectId dest = get_new_object_id_arg(vm, 2);
    if (!dest.nil && !source->header.id.pointer && dest.number == source->header.id.number) return ERR_WRONGUSAGE;
    int hardware = 0, hardware_given = 0, smoothscale = 0, display_given = 0;
    ObjectId display_id{};
    if (options_at(vm, 3)) {
        get_field_int(vm, 3, "hardware", &hardware, &hardware_given);
        get_field_object_id(vm, 3, "display", &display_id, &display_given);
        smoothscale = opt_int(vm, 3, "smoothscale", 0);
    }
    void* display = nullptr;
    if (source->hardware || hardware) {
        if (source->hardware && hardware_given && !hardware) return ERR_WRONGUSAGE;
        hardware = 1;
        if (int e = find_display(vm, display_given ? display_id : source->display_id, &display)) return e;
    }
    ObjectId id{};
    int automatic = 0;
    if (int e = brush_prepare_new_id(vm, 2, &id, &automatic)) return e;
    // Freeing the destination cannot have taken the source: their numbers differ.
    if (int e = brush_copy(vm, source, &id, hardware, smoothscale, display, nullptr)) return e;
    return brush_push_new_id(vm, id, automatic);
}

// ---- Pixel arrays ------------------------------------------------------------------

int cmd_brush_to_rgb_array(VMState* vm) {
    args(vm, 1, 2);
    Brush* b = nullptr;
    if (int e = find_arg(vm, 1, &b, 0)) return e;
    int transparency = has_arg(vm, 2) ? vm_check_integer(vm, 2) != 0 : 0;
    if (int e = brush_pixels_to_table(vm, b, transparency)) return e;
    return 1;
}

int cmd_rgb_array_to_brush(VMState* vm) {
    args(vm, 4, 6);
    vm_check_table(vm, 2);
    int32_t width = check_i32(vm, 3);
    int32_t height = check_i32(vm, 4);
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
    int64_t plane = has_arg(vm, 5) ? vm_check_integer(vm, 5) : -1;
    int transparency = has_arg(vm, 6) ? vm_check_integer(vm, 6) != 0 : 0;
    ObjectId id{};
    int automatic = 0;
    if (int e = brush_prepare_new_id(vm, 1, &id, &automatic)) return e;
    Brush* b = nullptr;
    if (int e = brush_create_from_bitmaps(vm, &id, width, height, 0, -1, plane == kPlaneMask, plane == kPlaneAlpha, 1,
                                          1, 0, 0, 0, nullptr, nullptr, 0, nullptr, -1, -1, &b))
        return e;
    if (int e = brush_pixels_from_table(vm, b, 2, transparency)) {
        brush_unlink_free(vm, b->header.id, b);
        return e;
    }
    return brush_push_new_id(vm, id, automatic);
}

int cmd_brush_to_pen_array(VMState* vm) {
    args(vm, 1, 1);
    Brush* b = nullptr;
    if (int e = find_arg(vm, 1, &b, 0)) return e;
    if (int e = brush_pens_to_table(vm, b)) return e;
    return 1;
}

int cmd_pen_array_to_brush(VMState* vm) {
    args(vm, 4, 5);
    vm_check_table(vm, 2);
    int32_t width = check_i32(vm, 3);
    int32_t height = check_i32(vm, 4);
    if (width < 1 || height < 1) return ERR_BADDIMENSIONS;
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
            if (!pen_given) transparent_pen = static_cast<uint32_t>(palette.transparent_pen);
        }
    }
    ObjectId id{};
    int automatic = 0;
    if (int e = brush_prepare_new_id(vm, 1, &id, &automatic)) return e;
    Brush* b = nullptr;
    if (int e = brush_create_from_bitmaps(vm, &id, width, height, 0, static_cast<int32_t>(transparent_pen), 0, 0, 1, 0,
                                          0, 0, 8, palette_given ? palette.entries : nullptr, palette.cycles,
                                          palette.cycle_count, nullptr, -1, -1, &b))
        return e;
    int32_t largest = 0;
    int32_t depth = palette_given ? palette.depth : 0;
    int code = brush_pens_from_table(vm, b, 2, palette_given ? (1 << depth) : 0, &largest);
    if (!code) {
        if (!palette_given) depth = pal_depth_for_colors(largest + 1);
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
    int32_t x = gfx_resolve_x(check_i32(vm, 2), 1, b->width, 0);
    int32_t y = gfx_resolve_y(check_i32(vm, 3), 1, b->height, 0);
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) {
        vm_push_number(vm, -1);
        vm_push_number(vm, -1);
        return 2;
    }
    auto read8 = [&](Bitmap* plane, int bits, int32_t* out) -> int {
        uint8_t* pixels = nullptr;
        int32_t bpr = 0;
        void* lock = bitmap_lock_pixels(plane, &pixels, &bpr, 0);
        if (!lock) return ERR_LOCKBMAP;
        const uint8_t* row = pixels + static_cast<int64_t>(y) * bpr;
        *out = bits == 1 ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
        bitmap_unlock_pixels(lock);
        return 0;
    };
    if (b->palette_image) {
        int32_t pen = 0;
        if (int e = read8(b->palette_image, 8, &pen)) return e;
        vm_push_number(vm, pen);
        vm_push_number(vm, pen == b->transparent_colour ? 1 : 0);
        return 2;
    }
    uint32_t colour = b->bitmap ? bitmap_read_pixel(b->bitmap, x, y, 0) & 0xFFFFFF : 0;
    int32_t level = -1;
    if (b->alpha) {
        if (int e = read8(b->alpha, 8, &level)) return e;
    } else if (b->mask) {
        if (int e = read8(b->mask, 1, &level)) return e;
    }
    vm_push_number(vm, colour);
    vm_push_number(vm, level);
    return 2;
}

int cmd_write_brush_pixel(VMState* vm) {
    args(vm, 4, 5);
    Brush* b = nullptr;
    if (int e = find_for_change(vm, 1, &b)) return e;
    int32_t x = gfx_resolve_x(check_i32(vm, 2), 1, b->width, 0);
    int32_t y = gfx_resolve_y(check_i32(vm, 3), 1, b->height, 0);
    uint32_t colour = to_u32(vm_check_number(vm, 4)) & 0xFFFFFF;
    int64_t level = has_arg(vm, 5) ? vm_check_integer(vm, 5) : -1;
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) return 0;
    auto write8 = [&](Bitmap* plane, int bits, uint32_t value) -> int {
        uint8_t* pixels = nullptr;
        int32_t bpr = 0;
        void* lock = bitmap_lock_pixels(plane, &pixels, &bpr, 1);
        if (!lock) return ERR_LOCKBMAP;
        uint8_t* row = pixels + static_cast<int64_t>(y) * bpr;
        if (bits == 1) {
            auto bit = static_cast<uint8_t>(0x80u >> (x & 7));
            row[x >> 3] = static_cast<uint8_t>(value ? row[x >> 3] | bit : row[x >> 3] & ~bit);
        } else {
            row[x] = static_cast<uint8_t>(value);
        }
        bitmap_unlock_pixels(lock);
        return 0;
    };
    if (b->palette_image) {
        if (colour >= (1u << b->depth)) return ERR_PENRANGE;
        return write8(b->palette_image, 8, colour);
    }
    if (b->bitmap) bitmap_write_pixel(b->bitmap, x, y, colour, 0);
    if (level == -1) return 0;
    if (b->alpha) return write8(b->alpha, 8, static_cast<uint32_t>(level < 0 ? 0 : level > 255 ? 255 : level));
    if (b->mask) return write8(b->mask, 1, level != 0);
    return 0;
}

int cmd_is_brush_empty(VMState* vm) {
    args(vm, 1, 1);
    Brush* b = nullptr;
    if (int e = find_arg(vm, 1, &b, 0)) return e;
    // Which plane decides, and the value every pixel must hold for the brush to be empty.
    Bitmap* plane = nullptr;
    int bits = 8;
    int32_t empty_value = 0;
    if (b->palette_image) {
        if (b->transparent_colour >= 0 && b->transparent_colour <= 255) {
            plane = b->palette_image;
            empty_value = b->transparent_colour;
        }
    } else if (b->alpha) {
        plane = b->alpha;
    } else if (b->mask) {
        plane = b->mask;
        bits = 1;
    }
    int empty = 0;
    if (plane) {
        uint8_t* pixels = nullptr;
        int32_t bpr = 0;
        void* lock = bitmap_lock_pixels(plane, &pixels, &bpr, 0);
        if (!lock) return ERR_LOCKBMAP;
        empty = 1;
        for (int32_t y = 0; y < b->height && empty; ++y) {
            const uint8_t* row = pixels + static_cast<int64_t>(y) * bpr;
            for (int32_t x = 0; x < b->width; ++x) {
                int32_t v = bits == 1 ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
                if (v != empty_value) {
                    empty = 0;
                    break;
                }
            }
        }
        bitmap_unlock_pixels(lock);
    }
    vm_push_number(vm, empty);
    return 1;
}

const CommandEntry kBrushCommands[] = {
    {"CreateBrush", cmd_create_brush},
    {"DisplayBrush", cmd_not_built},
    {"DisplayBrushPart", cmd_not_built},
    {"ScaleBrush", cmd_not_built},
    {"FreeBrush", cmd_free_brush},
    {"TintBrush", cmd_not_built},
    {"ReplaceColors", cmd_not_built},
    {"InvertBrush", cmd_not_built},
    {"FlipBrush", cmd_not_built},
    {"MixBrush", cmd_not_built},
    {"BrushToGray", cmd_not_built},
    {"RotateBrush", cmd_not_built},
    {"GetBrushLink", cmd_not_built},
    {"SelectBrush", cmd_not_built},
    {"CopyBrush", cmd_copy_brush},
    {"SetBrushTransparency", cmd_not_built},
    {"LoadBrush", cmd_not_built},
    {"SelectMask", cmd_not_built},
    {"SetMaskMode", cmd_not_built},
    {"SaveBrush", cmd_not_built},
    {"SelectAlphaChannel", cmd_not_built},
    {"SetAlphaIntensity", cmd_not_built},
    {"DeleteAlphaChannel", cmd_not_built},
    {"CropBrush", cmd_not_built},
    {"InvertMask", cmd_not_built},
    {"InvertAlphaChannel", cmd_not_built},
    {"FloodFill", cmd_not_built},
    {"DeleteMask", cmd_not_built},
    {"BeginDoubleBuffer", cmd_not_built},
    {"EndDoubleBuffer", cmd_not_built},
    {"Flip", cmd_not_built},
    {"ConvertToBrush", cmd_not_built},
    {"GrabDesktop", cmd_not_built},
    {"TransformBrush", cmd_not_built},
    {"TrimBrush", cmd_not_built},
    {"RasterizeBrush", cmd_not_built},
    {"BlurBrush", cmd_not_built},
    {"EmbossBrush", cmd_not_built},
    {"EdgeBrush", cmd_not_built},
    {"SharpenBrush", cmd_not_built},
    {"SolarizeBrush", cmd_not_built},
    {"GammaBrush", cmd_not_built},
    {"ContrastBrush", cmd_not_built},
    {"ModulateBrush", cmd_not_built},
    {"SepiaToneBrush", cmd_not_built},
    {"CharcoalBrush", cmd_not_built},
    {"SwirlBrush", cmd_not_built},
    {"PixelateBrush", cmd_not_built},
    {"BrushToMonochrome", cmd_not_built},
    {"ChangeBrushTransparency", cmd_not_built},
    {"CreateShadowBrush", cmd_not_built},
    {"CreateBorderBrush", cmd_not_built},
    {"WaterRippleBrush", cmd_not_built},
    {"OilPaintBrush", cmd_not_built},
    {"BrushToRGBArray", cmd_brush_to_rgb_array},
    {"RGBArrayToBrush", cmd_rgb_array_to_brush},
    {"PerspectiveDistortBrush", cmd_not_built},
    {"ArcDistortBrush", cmd_not_built},
    {"PolarDistortBrush", cmd_not_built},
    {"BarrelDistortBrush", cmd_not_built},
    {"CreateGradientBrush", cmd_not_built},
    {"CreateTexturedBrush", cmd_not_built},
    {"ReadBrushPixel", cmd_read_brush_pixel},
    {"WriteBrushPixel", cmd_write_brush_pixel},
    {"QuantizeBrush", cmd_not_built},
    {"ReduceAlphaChannel", cmd_not_built},
    {"IsBrushEmpty", cmd_is_brush_empty},
    {"RemapBrush", cmd_not_built},
    {"RemoveBrushPalette", cmd_not_built},
    {"SetBrushPen", cmd_not_built},
    {"GetBrushPen", cmd_not_built},
    {"SetBrushDepth", cmd_not_built},
    {"SetBrushTransparentPen", cmd_not_built},
    {"SetBrushPalette", cmd_not_built},
    {"BrushToPenArray", cmd_brush_to_pen_array},
    {"PenArrayToBrush", cmd_pen_array_to_brush},
    {"ExtendBrush", cmd_not_built},
    {nullptr, nullptr},
};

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

const CommandEntry* brush_command_table() { return kBrushCommands; }

int brush_lib_init(VMState* vm) {
    if (int e = register_library_commands(vm, kBrushCommands, "brush")) return e;
    vm_register_constants(vm, kBrushConstants, 0);
    for (const ObjectTypeList* n = objreg_nodes(); n; n = n->next)
        if (n->head == &g_brushes) return 0;
    return objreg_register_list(&g_brushes);
}

void brush_lib_free(VMState* vm) { free_all_brushes(vm); }
