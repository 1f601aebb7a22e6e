// The "bgpic" library: loading, creating, copying, converting, scaling, showing and
// freeing background pictures. The handlers read and check arguments and options and
// hand the work to the picture list (bgpic.cpp) and its size code (bgpic_size.cpp).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "core/memory.h"
#include "pictures/bgpic.h"
#include "pictures/bgpic_create.h"
#include "pictures/brush.h"
#include "pictures/brush_args.h"
#include "pictures/brush_create.h"
#include "display/image_attr_get.h"
#include "display/display.h"
#include "display/display_attrs.h"
#include "display/object_display.h"
#include "pictures/gradient_spec.h"
#include "display/object_display_lib.h"
#include "display/output_select.h"
#include "display/output_select_lib.h"
#include "files/dos_lib.h"
#include "graphics/bitmap.h"
#include "graphics/image_load.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "runtime/default_lists.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Start value of both coordinates in read_position_table. DisplayBGPic passes it on when the
// script names no position, so it must stay different from kKeep.
constexpr int32_t kNotGiven = 200000;
// DisplayBGPic leaves a coordinate with this value out of the attribute table, so
// display_set_attributes receives no new x or y for it.
constexpr int32_t kKeep = 100000;

int32_t int_arg(VMState* vm, int index) { return vm_check_int32(vm, index); }

// An identifier request for bgpic_add: {number, null} or the automatic {0, 1}.
ObjectId request_of(const NewObjectId& id) {
    // The pointer value 1 is only a non-null marker and must never be dereferenced; the maker
    // writes the real identifier over it.
    return id.nil ? ObjectId{0, reinterpret_cast<void*>(1)} : ObjectId{id.number, nullptr};
}

// Frees an existing picture under a numbered identifier, without reporting a missing one.
int free_old(VMState* vm, const NewObjectId& id) {
    // The makers need a numbered identifier to be free, so handlers call this before they make
    // anything. The old picture is therefore gone even when the maker fails afterwards.
    return id.nil ? 0 : bgpic_free(vm, ObjectId{id.number, nullptr}, 0);
}

// Ends a creating handler: the return value is the number of results left on the stack. A numbered
// identifier is already known to the script, so it gives 0; an automatic one is pushed and gives
// 1.
int result_of(VMState* vm, const NewObjectId& id, const ObjectId& made) {
    if (!id.nil) return 0;
    vm_push_pointer(vm, made.pointer);
    return 1;
}

int find_arg(VMState* vm, int index, int32_t flags, BGPic** out) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return bgpic_find(vm, id, flags, out);
}

}  // namespace

// The table counts only as the last argument, so index must equal the stack top. In all other
// cases, and for a field the table lacks, the coordinate stays kNotGiven.
void read_position_table(VMState* vm, int index, int32_t* x, int32_t* y) {
    *x = *y = kNotGiven;
    if (index != vm_get_top(vm) || !vm_is_table(vm, index)) return;
    get_field_int(vm, index, "x", x, nullptr);
    get_field_int(vm, index, "y", y, nullptr);
}

namespace {

// ---- DisplayBGPic ----

int bp_display_bgpic(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    int32_t x, y;
    read_position_table(vm, 2, &x, &y);
    BGPic* p;
    if (int e = find_arg(vm, 1, 0, &p)) return e;
    if (display_video_recording() && bgpic_has_transparency(p))
        return ERR_VIDRECTRANS;
    // Showing a picture is done as an attribute change of the current display, so the arguments
    // are turned into an attribute table. With x = 100000 and y = 50 it holds bgpic and y = 50,
    // but no x.
    vm_new_table(vm);
    set_field_object_id(vm, "bgpic", p->header.id);
    if (x != kKeep) set_field_int(vm, "x", x);
    if (y != kKeep) set_field_int(vm, "y", y);
    Display* d = display_current();
    if (!d) {
        set_error_arg_number(1);
        return ERR_FINDDISPLAY;
    }
    // Moves the new table from the top of the stack to index 1, where display_set_attributes is
    // told to read it. It is taken out again whether or not the call succeeded.
    vm_insert(vm, 1);
    int e = display_set_attributes(vm, 1, d, 0);
    vm_remove(vm, 1);
    return e;
}

// ---- ScaleBGPic ----

int bp_scale_bgpic(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    BGPic* p;
    if (int e = find_arg(vm, 1, BGPIC_FIND_CHANGE | BGPIC_FIND_NO_DETACH, &p)) return e;
    // The lookup above was told not to detach layers, so it is done here, where its error can be
    // returned before any size is read.
    if (int e = bgpic_detach_layers(vm, p)) return e;
    // A picture that is on show or selected as output target keeps its size; both tests must stay
    // ahead of bgpic_resize.
    if (bgpic_is_shown(p)) return ERR_SCALEBGPIC;
    if (output_bgpic_selected(p->header.id)) return ERR_MODIFYABGPIC;
    // Percentages refer to the present working size, not to the base size: with a working width of
    // 640, "50%" gives 320.
    int32_t width = num_to_i32(get_number_or_percent_arg(vm, 2, p->working_width, 1, nullptr));
    int32_t height = num_to_i32(get_number_or_percent_arg(vm, 3, p->working_height, 1, nullptr));
    int smooth = vm_opt_integer(vm, 4, 0) != 0;
    return bgpic_resize(vm, p, width, height, smooth);
}

// ---- CreateBGPic ----

int bp_create_bgpic(VMState* vm) {
    check_arg_count(vm, 3, 5, 0, 0);
    NewObjectId id = get_new_object_id_arg(vm, 1);
    int32_t width = int_arg(vm, 2), height = int_arg(vm, 3);
    if (width <= 0 || height <= 0) return ERR_WRONGUSAGE;
    uint32_t color = 0;
    int options = 0;
    // options holds the stack index of the option table, 0 for none. The table may take the place
    // of the colour as fourth argument or follow it as fifth.
    if (vm_is_table(vm, 4)) {
        options = 4;
    } else {
        if (vm_get_top(vm) >= 4 && !vm_is_nil(vm, 4)) color = static_cast<uint32_t>(vm_check_integer(vm, 4));
        // A fifth argument that is neither table nor nil goes to vm_check_table, which is called
        // only to raise the usual argument error.
        if (vm_is_table(vm, 5)) options = 5;
        else if (vm_get_top(vm) >= 5 && !vm_is_nil(vm, 5)) vm_check_table(vm, 5);
    }
    uint32_t pen_u = 0xFFFFFFFFu, fill_pen = 0;
    int pen_found = 0, fill_found = 0, palette_found = 0;
    ObjectId palette_id{};
    if (options) {
        get_field_uint(vm, options, "transparentpen", &pen_u, &pen_found);
        get_field_uint(vm, options, "fillpen", &fill_pen, &fill_found);
        get_field_object_id(vm, options, "palette", &palette_id, &palette_found);
    }
    // The start value 0xFFFFFFFF turns into -1 here, which stands for no transparent pen.
    int32_t pen = static_cast<int32_t>(pen_u);
    uint32_t entries[BGPIC_PALETTE_ENTRIES] = {};
    int32_t depth = 0;
    const CycleRange* ranges = nullptr;
    int32_t range_count = 0;
    if (palette_found) {
        // The palette lookup is reached through a hook, so a null hook is reported as a palette
        // that cannot be found.
        if (!g_palette_hooks.resolve) return ERR_FINDPALETTE;
        // Fills entries, depth and the cycle ranges from the palette. pen goes in by address, so
        // its value after this call is the one that counts.
        if (int e = g_palette_hooks.resolve(palette_id, entries, static_cast<int32_t>(fill_pen), pen_found, 0,
                                            &depth, &pen, &ranges, &range_count))
            return e;
        // In a palette picture the background is a pen, so the fill pen (0 unless given) replaces
        // a colour from the fourth argument.
        color = fill_pen;
    } else if (pen != -1) {
        // A transparent pen has no meaning without a palette. A fill pen alone is not refused; it
        // is simply not used.
        return ERR_WRONGUSAGE;
    }
    // Comes after all argument and palette checks, so a wrong call leaves the existing picture of
    // that number untouched.
    if (int e = free_old(vm, id)) return e;
    ObjectId made = request_of(id);
    if (int e = bgpic_create_blank(&made, width, height, color, entries, depth, pen, ranges, range_count, nullptr))
        return e;
    return result_of(vm, id, made);
}

// ---- FreeBGPic ----

int bp_free_bgpic(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    // The last argument 1 asks for an error when the picture does not exist, unlike the 0 in
    // free_old.
    return bgpic_free(vm, id, 1);
}

// ---- CopyBGPic ----

int bp_copy_bgpic(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    BGPic* src;
    if (int e = find_arg(vm, 1, 0, &src)) return e;
    NewObjectId id = get_new_object_id_arg(vm, 2);
    if (!id.nil) {
        // Copying a picture onto its own number would free the source before it is read. A source
        // with an automatic identifier has a pointer and cannot clash with a number.
        if (!src->header.id.pointer && src->header.id.number == id.number) return ERR_WRONGUSAGE;
        if (int e = free_old(vm, id)) return e;
    }
    ObjectId made = request_of(id);
    // The mark must cover exactly the copy, so it is cleared before the error is looked at; an
    // early return in between would leave it set on the source.
    src->copy_in_progress = 1;
    int e = bgpic_copy(vm, src, &made, nullptr);
    src->copy_in_progress = 0;
    if (e) return e;
    return result_of(vm, id, made);
}

// ---- LoadBGPic ----

using LoadSettings = BGPicLoadSettings;

// Fills the settings from the option table at index t and refuses combinations that contradict
// each other. On an error the settings may be partly filled, including a tag list that the caller
// has to free.
int read_load_options(VMState* vm, int t, LoadSettings* s) {
    get_field_int(vm, t, "loadalpha", &s->load_alpha, nullptr);
    get_field_int(vm, t, "loadtransparency", &s->load_transparency, nullptr);
    get_field_int(vm, t, "loadpalette", &s->load_palette, nullptr);
    // A missing "fillstyle" means no fill. Only the fields of the chosen style are read, so a
    // "fillcolor" beside a gradient style has no effect.
    int32_t style = FILLNONE;
    get_field_int(vm, t, "fillstyle", &style, nullptr);
    s->fill.kind = style;
    switch (style) {
        case FILLNONE: break;
        case FILLCOLOR:
            get_field_uint(vm, t, "fillcolor", &s->fill.color, nullptr);
            get_field_uint(vm, t, "fillpen", &s->fill_pen, nullptr);
            break;
        case FILLGRADIENT:
            if (int e = gradient_spec_read_prefixed(vm, t, &s->fill.gradient, 0, 1)) return e;
            break;
        case FILLTEXTURE:
            get_field_object_id(vm, t, "texturebrush", &s->fill.texture_brush, nullptr);
            get_field_int(vm, t, "texturex", &s->fill.texture_x, nullptr);
            get_field_int(vm, t, "texturey", &s->fill.texture_y, nullptr);
            break;
        default: return ERR_WRONGUSAGE;
    }
    get_field_uint(vm, t, "transparency", &s->transparency, &s->transparency_found);
    uint32_t pen = 0;
    // Read through an unsigned helper, since settings hold the pen as signed; without the field
    // the default in s->pen stays.
    if (get_field_uint(vm, t, "transparentpen", &pen, &s->pen_found)) s->pen = static_cast<int32_t>(pen);
    get_field_int_or_percent(vm, t, "scalewidth", 1, &s->scale_width, nullptr);
    get_field_int_or_percent(vm, t, "scaleheight", 1, &s->scale_height, nullptr);
    get_field_int(vm, t, "smoothscale", &s->smooth, nullptr);
    get_field_string(vm, t, "loader", s->loader, sizeof s->loader, nullptr);
    get_field_string(vm, t, "adapter", s->adapter, sizeof s->adapter, nullptr);
    if (int e = read_usertags_option(vm, t, "usertags", nullptr, &s->tags)) return e;
    // A transparent colour belongs to an RGB load and a transparent pen to a palette load. The
    // alpha channel excludes the file's own transparency and its palette, and the file's own
    // transparency excludes an explicit colour or pen. So "transparentpen" passes with
    // "loadpalette" = 1 and the other load flags 0, but fails without "loadpalette".
    if (s->transparency_found && s->load_palette) return ERR_WRONGUSAGE;
    if (s->pen_found && !s->load_palette) return ERR_WRONGUSAGE;
    if (s->load_alpha && (s->load_transparency || s->load_palette)) return ERR_WRONGUSAGE;
    if (s->load_transparency && (s->transparency_found || s->pen_found)) return ERR_WRONGUSAGE;
    return 0;
}

int bp_load_bgpic(VMState* vm) {
    check_arg_count(vm, 2, 4, 0, 0);
    NewObjectId id = get_new_object_id_arg(vm, 1);
    const char* given = vm_check_string(vm, 2, nullptr);
    const char* file = dos_resolve_linked(vm, given);
    if (int e = free_old(vm, id)) return e;
    int top = vm_get_top(vm);
    LoadSettings s;
    int32_t transparent = -1;
    // Frees the tag list on every way out, errors included. It holds the address of s.tags, not
    // its value, because read_load_options fills the list later; it must be declared after s so
    // that it is destroyed first.
    struct TagGuard {
        UserTagList** list;
        ~TagGuard() { free_tag_list(*list, 0); }
    } tag_guard{&s.tags};
    if (top == 3) {
        if (vm_is_table(vm, 3)) {
            if (int e = read_load_options(vm, 3, &s)) return e;
        } else if (!vm_is_nil(vm, 3)) {
            transparent = vm_check_int32(vm, 3);
        }
    } else if (top == 4) {
        // The palette list is checked as the loaders expect it; the built-in readers
        // take no caller palette, so the list is not handed on.
        if (!vm_is_table(vm, 4)) return arg_error_code(ERR_TABEXPECTED, 4);
        // The list starts at index 0 and ends at the first nil, at a -1 or after
        // BGPIC_PALETTE_ENTRIES values: 255, 0, -1 stops at index 2. Each way out pops the value
        // just read to keep the stack level.
        for (int i = 0; i < BGPIC_PALETTE_ENTRIES; ++i) {
            vm_raw_get_index(vm, 4, i);
            if (vm_is_nil(vm, -1)) {
                vm_pop(vm, 1);
                break;
            }
            if (!vm_is_number(vm, -1)) {
                vm_pop(vm, 1);
                set_error_arg_string("palette");
                return ERR_NUMTABLEARG;
            }
            const bool end = vm_to_number(vm, -1) == -1;
            vm_pop(vm, 1);
            if (end) break;
        }
    }
    // The mask drops the top byte, so 0xFF00FF00 becomes 0x00FF00. The result is never negative
    // and cannot be mistaken for -1, the mark for no transparent colour.
    if (s.transparency_found) transparent = static_cast<int32_t>(s.transparency & 0xFFFFFF);
    // read_load_options lets "loadalpha" together with "transparency" through; the pair is refused
    // here with an error of its own.
    if (s.load_alpha && transparent != -1) return ERR_MASKNALPHA;
    print_catalog_message("Loading background picture %s", file, 1);

    ObjectId made = request_of(id);
    // The loader gets both the resolved file name and the name as the script wrote it.
    if (int e = bgpic_load_file(vm, &made, file, given, s, transparent)) return e;
    return result_of(vm, id, made);
}

// ---- BrushToBGPic and BGPicToBrush ----

int bp_brush_to_bgpic(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    ObjectId brush_id{};
    get_object_id_arg(&brush_id, vm, 1);
    Brush* b = nullptr;
    if (int e = find_brush(vm, brush_id, &b, 0)) return e;
    // Tested before the target number is freed, so a refused brush does not cost the script its
    // old picture.
    if (b->brush_type == BRUSHTYPE_VECTOR && b->scaled_at_load) return ERR_TFVBRUSHBGPIC;
    NewObjectId id = get_new_object_id_arg(vm, 2);
    if (int e = free_old(vm, id)) return e;
    BGPicContents c;
    uint32_t* palette = nullptr;
    // A brush without any pixel plane skips the copy, and the picture's image set stays empty.
    if (b->bitmap || b->mask || b->alpha || b->palette_image) {
        if (int e = image_copy_region(b->bitmap, b->mask, b->alpha, b->palette_image, b->palette, 0, 0, b->width,
                                      b->height, 0, 0, nullptr, nullptr, &c.images.bitmap, &c.images.mask,
                                      &c.images.alpha, &c.images.palette_image, &palette))
            return e;
    }
    // Cleans up for the steps after the image copy; that copy returns its error directly. The
    // brush's image source is absent here because no reference to it has been taken yet.
    auto fail = [&](int e) {
        bgpic_free_set(&c.images, nullptr, nullptr);
        sys_free(palette);
        sys_free(c.cycle_ranges);
        return e;
    };
    if (int e = entry_array_copy(reinterpret_cast<const CycleRange*>(b->cycle_table), b->cycle_count,
                                 &c.cycle_ranges, &c.cycle_count))
        return fail(e);
    c.type = b->brush_type == BRUSHTYPE_VECTOR ? IMAGETYPE_VECTOR : IMAGETYPE_RASTER;
    c.width = b->width;
    c.height = b->height;
    c.source_row_length = b->width;
    c.transparent_color = b->transparent_colour;
    c.depth = b->depth;
    c.palette = palette;
    c.file_name = b->format;
    // The source is shared with the brush, not copied. The reference is taken only once bgpic_add
    // has succeeded, so that fail never has one to give back.
    if (c.type == IMAGETYPE_VECTOR) c.source = b->image_source;
    ObjectId made = request_of(id);
    BGPic* made_picture = nullptr;
    if (int e = bgpic_add(&made, c, &made_picture)) return fail(e);
    // Bounded by the picture's own buffer, so a longer format name is cut off and still
    // terminated.
    std::snprintf(made_picture->format, sizeof made_picture->format, "%s", b->format);
    if (c.source) imgsrc_retain(c.source);
    return result_of(vm, id, made);
}

int bp_bgpic_to_brush(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    BGPic* p;
    if (int e = find_arg(vm, 1, 0, &p)) return e;
    // A vector picture converts only at its base size: base 320 x 200 with a working size of 640 x
    // 200 is refused. Raster pictures are copied at whatever working size they have.
    if (p->type == IMAGETYPE_VECTOR &&
        (p->working_width != p->base_width || p->working_height != p->base_height))
        return ERR_TFVBGPICBRUSH;
    ObjectId brush_id{};
    int automatic = 0;
    // Done before any copy is allocated, so an error here leaves nothing to free.
    if (int e = brush_prepare_new_id(vm, 2, &brush_id, &automatic)) return e;
    BitmapSet copy{};
    uint32_t* palette = nullptr;
    const BitmapSet& w = p->working;
    if (w.bitmap || w.mask || w.alpha || w.palette_image) {
        if (int e = image_copy_region(w.bitmap, w.mask, w.alpha, w.palette_image, p->palette, 0, 0, p->working_width,
                                      p->working_height, 0, 0, nullptr, nullptr, &copy.bitmap, &copy.mask,
                                      &copy.alpha, &copy.palette_image, &palette))
            return e;
    }
    CycleRange* ranges = nullptr;
    int32_t count = 0;
    // On failure the copied planes and palette are still local and must be freed here; the source
    // picture is not changed.
    if (int e = entry_array_copy(p->cycle_ranges, p->cycle_count, &ranges, &count)) {
        bgpic_free_set(&copy, nullptr, nullptr);
        sys_free(palette);
        return e;
    }
    // A vector picture made from a fill has no source and becomes a raster brush.
    const bool vector = p->type == IMAGETYPE_VECTOR && p->source;
    // The cycle ranges are handed to brush_add through a pointer cast. This stops the build when
    // the sizes differ, but not when fields are reordered, so both structs must be changed
    // together.
    static_assert(sizeof(BrushCycleEntry) == sizeof(CycleRange));
    if (int e = brush_add(&brush_id, vector ? BRUSHTYPE_VECTOR : BRUSHTYPE_BITMAP, p->working_width,
                          p->working_height, p->working_width, 0, vector ? p->source : nullptr, copy.bitmap,
                          p->transparent_color, copy.mask, copy.alpha, copy.palette_image, p->depth, palette,
                          nullptr, reinterpret_cast<BrushCycleEntry*>(ranges), count, p->format, nullptr)) {
        // brush_add did not take the copies, so all three are freed here; after a success they
        // belong to the brush.
        bgpic_free_set(&copy, nullptr, nullptr);
        sys_free(palette);
        sys_free(ranges);
        return e;
    }
    // Picture and brush now share the source, so the brush needs a reference of its own, or
    // freeing the picture could take the source away from it.
    if (vector) imgsrc_retain(p->source);
    return brush_push_new_id(vm, brush_id, automatic);
}

// ---- gradients and textures ----

int32_t current_working(bool height) {
    // Gives the size of the current picture to the argument readers of the two makers below, 0
    // when there is no current picture.
    if (!g_current_bgpic) return 0;
    return height ? g_current_bgpic->working_height : g_current_bgpic->working_width;
}

int bp_create_gradient_bgpic(VMState* vm) {
    check_arg_count(vm, 4, 8, 0, 0);
    GradientObjectArgs a{};
    const GradientArgPositions pos{2, 3, 4, 5, 6, 7};
    if (int e = gradient_object_read(vm, pos, current_working(false), current_working(true), &a)) return e;
    // The old picture is freed only after the arguments have been read without error.
    if (int e = free_old(vm, a.id)) return e;
    ObjectId made = request_of(a.id);
    if (int e = bgpic_create_gradient(&made, a.spec, a.width, a.height)) return e;
    return result_of(vm, a.id, made);
}

int bp_create_textured_bgpic(VMState* vm) {
    check_arg_count(vm, 2, 6, 0, 0);
    TexturedObjectArgs a{};
    if (int e = textured_object_read(vm, current_working(false), current_working(true), &a)) return e;
    if (int e = free_old(vm, a.id)) return e;
    ObjectId made = request_of(a.id);
    // Filled by position, so the order must match the members of TexturedPictureSpec. The last
    // four share one type, and a swap would compile unnoticed.
    const TexturedPictureSpec spec{a.brush, a.width, a.height, a.offset_x, a.offset_y};
    if (int e = bgpic_create_textured(vm, &made, spec)) return e;
    return result_of(vm, a.id, made);
}

// The null pair at the end closes the table, since its length is not passed on registration. The
// gradient and rainbow names share one handler.
const CommandEntry kBGPicCommands[] = {
    {"DisplayBGPic", bp_display_bgpic},
    {"DisplayBGPicPart", cmd_display_bgpic_part},
    {"ScaleBGPic", bp_scale_bgpic},
    {"CreateGradientBGPic", bp_create_gradient_bgpic},
    {"CreateRainbowBGPic", bp_create_gradient_bgpic},
    {"CreateTexturedBGPic", bp_create_textured_bgpic},
    {"BrushToBGPic", bp_brush_to_bgpic},
    {"BGPicToBrush", bp_bgpic_to_brush},
    {"CreateBGPic", bp_create_bgpic},
    {"FreeBGPic", bp_free_bgpic},
    {"LoadBGPic", bp_load_bgpic},
    {"SelectBGPic", cmd_select_bgpic},
    {"EndSelect", cmd_end_select},
    {"CopyBGPic", bp_copy_bgpic},
    {nullptr, nullptr},
};

}  // namespace

// Registers the commands, then the attribute reader of the picture type, then the picture list.
// The first error ends the sequence and is returned, with the earlier registrations left in place.
int bgpic_lib_init(VMState* vm) {
    if (int e = register_library_commands(vm, kBGPicCommands, "bgpic")) return e;
    if (int e = objreg_register_attr(OBJTYPE_BGPIC, bgpic_attribute)) return e;
    return objreg_register_list_once(&g_bgpics);
}
