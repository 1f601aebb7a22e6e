// The style table readers and writer of the layers library.
#include "display/layers_style_args.h"

#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "display/clip_region.h"
#include "display/draw_options.h"
#include "display/layer.h"
#include "display/layer_lookup.h"
#include "display/layer_render.h"
#include "display/layer_style.h"
#include "core/number_conv.h"
#include "pictures/bgpic.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Bits of a text's font style that belong to the layer's effects. redraw_key_present masks them
// out and read_text_effect_bits acts on them, so the two have to agree on the values.
constexpr uint32_t kTextShadowBit = 32, kTextBorderBit = 64;

// A size: pixels, or "n%" as a factor.
void read_size(VMState* vm, int t, const char* key, int* given, int32_t* pixels, int* percent, double* factor) {
    double v = 0;
    // Without the key the function returns here and the caller's values stay as they were.
    if (!get_field_number_or_percent(vm, t, key, 0, 1, &v, percent, given)) return;
    // One of the two results is written, and percent tells the caller which: 200 goes to pixels,
    // "50%" goes to factor as 0.5.
    if (*percent) *factor = v;
    else *pixels = num_to_i32(v);
}

// "z": a position or a layer name.
int read_z(VMState* vm, int t, LayerStyleSpec* s) {
    // The key is pushed before the table is read, so t must be an index from the bottom of the
    // stack; a negative one would no longer point at the table. The other raw reads in these
    // functions need the same.
    vm_push_string(vm, "z");
    vm_raw_get(vm, t);
    const int type = vm_type(vm, -1);
    int e = 0;
    if (type == VT_NUMBER) {
        s->z = number_to_layer_position(vm_to_number(vm, -1));
        s->z_given = 1;
    } else if (type == VT_STRING) {
        // The type test is exact, so a string is looked up as a name even if it consists of
        // digits.
        const char* name = vm_to_string(vm, -1);
        s->z = find_layer_index_by_name(g_current_bgpic, name);
        s->z_given = 1;
        if (s->z <= 0) {
            // The name belongs to the value on the stack, so it is handed to the error text before
            // the pop below.
            set_error_arg_string(name);
            e = ERR_FINDLAYER;
        }
    } else if (type != VT_NIL) {
        e = ERR_WRONGUSAGE;
    }
    // All branches meet here, errors included, so the stack is left as it was found.
    vm_pop(vm, 1);
    return e;
}

// "clipregion": a region's identifier, or -1 (a number) to remove the layer's region.
int read_clip(VMState* vm, int t, LayerStyleSpec* s) {
    vm_push_string(vm, "clipregion");
    vm_raw_get(vm, t);
    // Tested ahead of the identifier lookup, which would otherwise take -1 for a region's number
    // and search for it.
    const bool removed = vm_type(vm, -1) == VT_NUMBER && vm_to_number(vm, -1) == -1;
    vm_pop(vm, 1);
    if (removed) {
        // Given together with a null region means "remove". Without the key clip_given is not set,
        // so the two cases stay apart.
        s->clip_given = 1;
        s->clip = nullptr;
        return 0;
    }
    ObjectId id{};
    if (!get_field_object_id(vm, t, "clipregion", &id, nullptr)) return 0;
    // clip_given is set after the region has been found, so a failed lookup does not leave a
    // half-filled request.
    if (int e = gfx_find_clip_region(vm, id, &s->clip, 0)) return e;
    s->clip_given = 1;
    return 0;
}

void read_geometry(VMState* vm, int t, LayerStyleSpec* s) {
    s->transform_given = get_field_double4(vm, t, "transform", s->matrix, nullptr);
    // A matrix takes the place of scale, size and rotation: with "transform" in the table these
    // keys are not even read, and their given flags keep the values they had.
    if (!s->transform_given) {
        s->scalex_given = get_field_double(vm, t, "scalex", &s->scalex, nullptr);
        s->scaley_given = get_field_double(vm, t, "scaley", &s->scaley, nullptr);
        read_size(vm, t, "width", &s->width_given, &s->width, &s->width_percent, &s->width_factor);
        read_size(vm, t, "height", &s->height_given, &s->height, &s->height_percent, &s->height_factor);
        s->rotate_given = get_field_double(vm, t, "rotate", &s->rotate, nullptr);
    }
    s->smooth_given = get_field_int(vm, t, "smoothscale", &s->smooth, nullptr);
    get_field_int(vm, t, "ignoreanchor", &s->ignoreanchor, nullptr);
    // With "ignoreanchor" set the anchor keys are skipped, so anchorx and anchory in the same
    // table have no effect.
    if (!s->ignoreanchor) {
        s->anchorx_given = get_field_double(vm, t, "anchorx", &s->anchorx, nullptr);
        s->anchory_given = get_field_double(vm, t, "anchory", &s->anchory, nullptr);
    }
    s->x_given = get_field_int(vm, t, "x", &s->x, nullptr);
    s->y_given = get_field_int(vm, t, "y", &s->y, nullptr);
    s->translatex_given = get_field_int(vm, t, "translatex", &s->translatex, nullptr);
    s->translatey_given = get_field_int(vm, t, "translatey", &s->translatey, nullptr);
}

int read_appearance(VMState* vm, int t, LayerStyleSpec* s) {
    double level = 0;
    // level is shared with "tint" below. Each use is guarded by its own call's result, so the
    // value of the first key cannot pass for that of the second.
    if (get_field_number_or_percent(vm, t, "transparency", 255.0, 0, &level, nullptr, nullptr)) {
        s->transparency_given = 1;
        s->transparency = draw_level_clamp(level);
    }
    int filter_error = 0;
    // The filter list reports failure through its last parameter and not through its result, so
    // that is tested separately.
    parse_filter_list(vm, t, s->filters, &s->filters_given, &filter_error);
    if (filter_error) return filter_error;
    if (get_field_number_or_percent(vm, t, "tint", 255.0, 0, &level, nullptr, nullptr)) {
        s->tint_given = 1;
        s->tint = draw_level_clamp(level);
    }
    s->tintcolor_given = get_field_uint(vm, t, "tintcolor", &s->tintcolor, nullptr);
    get_field_int(vm, t, "clearfilters", &s->clearfilters, nullptr);
    s->visible_given = get_field_int(vm, t, "visible", &s->visible, nullptr);
    s->hidden_given = get_field_int(vm, t, "hidden", &s->hidden, nullptr);
    if (int e = parse_shadow_tags(vm, t, &s->shadow, &s->shadow_given)) return e;
    if (int e = parse_border_tags(vm, t, 1, &s->border, &s->border_given)) return e;
    s->palettemode_given = get_field_int(vm, t, "palettemode", &s->palettemode, nullptr);
    s->drawpen_given = get_field_int(vm, t, "drawpen", &s->drawpen, nullptr);
    s->dithermode_given = get_field_int(vm, t, "dithermode", &s->dithermode, nullptr);
    // The readers that can fail run one after another and the first error is returned, so a table
    // with a bad border and an unknown "z" name reports the border.
    if (int e = read_clip(vm, t, s)) return e;
    s->nocliptransform_given = get_field_int(vm, t, "nocliptransform", &s->nocliptransform, nullptr);
    return read_z(vm, t, s);
}

void read_source(VMState* vm, int t, LayerStyleSpec* s) {
    s->type_given = get_field_int(vm, t, "type", &s->type, nullptr);
    s->id_given = get_field_object_id(vm, t, "id", &s->id, nullptr);
    // One flag shared by four reads: it ends up set if at least one part key is present. This
    // relies on get_field_int leaving the flag alone when a key is missing; otherwise "partheight"
    // would decide by itself.
    int any = 0;
    get_field_int(vm, t, "partx", &s->part_x, &any);
    get_field_int(vm, t, "party", &s->part_y, &any);
    get_field_int(vm, t, "partwidth", &s->part_width, &any);
    get_field_int(vm, t, "partheight", &s->part_height, &any);
    s->part_given = any;
    s->frame_given = get_field_int(vm, t, "frame", &s->frame, nullptr);
    get_field_int(vm, t, "refresh", &s->refresh, nullptr);
}

bool is_drawn_shape_type(int32_t type) { return is_shape_type(type) || type == LAYER_LINE; }

// Text, shape and vector layers: drawn from a description rather than shown from an object.
bool redraws_from_description(const Layer* l) {
    // Decided by exclusion: a layer type that is not listed here counts as drawn from a
    // description. Keep that in mind when adding a type.
    return !(layer_style_is_image_type(l->type) || l->type == OBJTYPE_ANIM || l->type == OBJTYPE_VIDEO ||
             l->type == LAYER_MERGED);
}

// The keys of text, shape and vector layers that make the layer anew from its description.
bool redraw_key_present(VMState* vm, int t, const Layer* l) {
    // For other layers these keys are ignored, so a "radius" in the table of a brush layer does
    // not ask for a redraw.
    if (!redraws_from_description(l)) return false;
    static const char* const kKeys[] = {
        "fontstyle", "fontstyleclear", "encoding", "rightmargin", "wordwrap", "tabs", "font", "fontsize",
        "fontengine", "text", "listmode", "framemode", "align", "linespacing", "charspacing", "leftmargin",
        "cursorx", "cursory", "formstyle", "formstyleclear", "fillstyle", "gradientstyle", "gradientangle",
        "gradientstartcolor", "gradientendcolor", "texturebrush", "sizex", "sizey", "roundlevel", "radius",
        "radiusa", "radiusb", "startangle", "endangle", "clockwise", "x1", "y1", "x2", "y2", "thickness",
        "arrowhead", "vertices", "linejoin", "linecap", "fillrule", "dashoffset", "miterlimit", "vectorengine",
        "dashes"};
    const bool text = layer_style_is_text_type(l->type);
    for (const char* key : kKeys) {
        vm_push_string(vm, key);
        vm_raw_get(vm, t);
        // Presence counts, not a change: a key that repeats the present value still leads to a
        // redraw.
        bool present = !vm_is_nil(vm, -1);
        // A text's shadow and border bits alone switch the layer's own effects.
        if (present && text && std::strncmp(key, "fontstyle", 9) == 0 && vm_type(vm, -1) == VT_NUMBER) {
            // A fontstyle of 32 leaves nothing after masking out bits 32 and 64, so the text is
            // not drawn again and just its shadow changes. A value of 34 leaves 2 and does count.
            // The nine compared characters cover "fontstyleclear" too.
            const uint32_t bits = num_to_u32(vm_to_number(vm, -1));
            present = (bits & ~uint32_t(kTextShadowBit | kTextBorderBit)) != 0;
        }
        vm_pop(vm, 1);
        if (present) return true;
    }
    return false;
}

// A text's "fontstyle" and "fontstyleclear" bits 32 and 64 switch the layer's shadow and
// border on and off (a style with the normal bit 1 resets the style instead).
void read_text_effect_bits(VMState* vm, int t, LayerStyleSpec* s) {
    int32_t set = 0, clear = 0;
    const bool set_given = get_field_int(vm, t, "fontstyle", &set, nullptr);
    const bool clear_given = get_field_int(vm, t, "fontstyleclear", &clear, nullptr);
    // With bit 1 set the other bits are not looked at here: 33 switches no shadow on, while 96
    // switches on both shadow and border.
    if (set_given && !(set & 1)) {
        if (set & kTextShadowBit) s->shadow.on = 1, s->shadow_given = 1;
        if (set & kTextBorderBit) s->border.on = 1, s->border_given = 1;
    }
    // Handled after the set bits, so a bit present in both keys ends up off. Bit 1 has no
    // influence on this half.
    if (clear_given) {
        if (clear & kTextShadowBit) s->shadow.on = 0, s->shadow_given = 1;
        if (clear & kTextBorderBit) s->border.on = 0, s->border_given = 1;
    }
}

// Turns whatever is not zero into 1. The script receives a number, not a boolean value.
void set_field_bool(VMState* vm, const char* key, int value) { set_field_int(vm, key, value ? 1 : 0); }

void push_filters(VMState* vm, const FilterSlot* slots) {
    // Indexed by filter number, so the order must follow the FILTER_ constants; a name in the
    // wrong place would label another filter's arguments.
    static const char* const kNames[FILTER_COUNT] = {
        "blur",   "charcoal", "contrast",  "edge",    "emboss", "gamma",   "grayscale",
        "invert", "modulate", "monochrome", "oilpaint", "pixelate", "sepiatone", "sharpen",
        "solarize", "swirl",  "tint",      "waterripple", "xflip", "yflip", "quantize"};
    vm_push_string(vm, "filters");
    vm_new_table(vm);
    int n = 0;
    for (int f = 0; f < FILTER_COUNT; ++f) {
        // Disabled filters are skipped and n counts the written ones, so the list has no gaps:
        // with filters 3 and 7 enabled, they stand at indexes 0 and 1.
        if (!slots[f].enabled) continue;
        vm_new_table(vm);
        set_field_string(vm, "name", kNames[f]);
        set_field_int(vm, "priority", slots[f].priority);
        vm_push_string(vm, "args");
        vm_new_table(vm);
        // Whole and real arguments are stored in separate arrays, each with its own counter, while
        // k gives the place in the script's list. Kinds whole, real, whole read ints[0], reals[0],
        // ints[1] and are written to 0, 1 and 2.
        int ni = 0, nr = 0;
        for (int k = 0; k < filter_arg_count(f); ++k) {
            const char kind = filter_arg_kind(f, k);
            vm_push_number(vm, kind == 'r' ? double(slots[f].reals[nr++]) : double(slots[f].ints[ni++]));
            vm_raw_set_index(vm, -2, k);
        }
        // The finished "args" table lies on top with its key below it and the filter's table at
        // -3. The outer "filters" table is stored in the same way at the end.
        vm_raw_set(vm, -3);
        vm_raw_set_index(vm, -2, n++);
    }
    vm_raw_set(vm, -3);
}

void push_matrix(VMState* vm, const TransformSpec& t) {
    // Without a matrix of its own the layer reports the identity, even if it is scaled or rotated;
    // those values are found under "scalex", "scaley" and "rotate".
    const Matrix2x2 m = t.matrix_given ? t.given_matrix : Matrix2x2{1, 0, 0, 1};
    const double v[4] = {m.sx, m.rx, m.ry, m.sy};
    vm_push_string(vm, "transform");
    vm_new_table(vm);
    for (int k = 0; k < 4; ++k) {
        vm_push_number(vm, v[k]);
        vm_raw_set_index(vm, -2, k);
    }
    vm_raw_set(vm, -3);
}

void push_type_keys(VMState* vm, const Layer* l) {
    const LayerFrameState* s = l->base_state;
    // Without a base state there is nothing to describe, so the table simply lacks the keys of the
    // type.
    if (!s) return;
    if (layer_style_is_image_type(l->type) || l->type == OBJTYPE_VIDEO) {
        set_field_object_id(vm, "id", l->id);
        set_field_int(vm, "partx", s->tail.image.part_x);
        set_field_int(vm, "party", s->tail.image.part_y);
        set_field_int(vm, "partwidth", s->req_width);
        set_field_int(vm, "partheight", s->req_height);
    } else if (l->type == OBJTYPE_ANIM) {
        // Frames are stored from 0 and reported from 1: the first frame, stored as 0, is written
        // as 1.
        set_field_int(vm, "frame", s->tail.anim.frame + 1);
        set_field_object_id(vm, "id", l->id);
    } else if (l->type == OBJTYPE_TEXTOBJECT) {
        set_field_object_id(vm, "id", l->id);
    } else if (l->type == OBJTYPE_TEXTOUT || l->type == OBJTYPE_PRINT) {
        set_field_string(vm, "text", s->tail.text.text ? s->tail.text.text : "");
        // The hook adds the text's remaining keys. It is tested first because the table of hooks
        // may hold no writer.
        if (g_layer_redraw_hooks.text_write) g_layer_redraw_hooks.text_write(vm, l);
        uint32_t plane_colour = 0;
        // Comes after the hook, so a plane colour replaces a "color" that the hook may have
        // written.
        if (layer_plane_text_colour(l, s, &plane_colour)) set_field_uint(vm, "color", plane_colour);
    } else if (is_drawn_shape_type(l->type) || l->type == OBJTYPE_VECTORPATH) {
        const bool path = l->type == OBJTYPE_VECTORPATH;
        set_field_uint(vm, "color", path ? s->tail.path.color : s->tail.shape.color);
        if (g_layer_redraw_hooks.shape_write) g_layer_redraw_hooks.shape_write(vm, l);
    }
}

// A layer whose "type" names a text, shape or vector-path kind other than its own gets a
// description of the new kind (read by the text or draw library from the layer and the
// table) and is drawn again as it; a picture, anim or text object kind is made anew from
// its object, and the keys of the old kind no longer count.
int retype_description(VMState* vm, int index, const Layer* layer, LayerStyleSpec* spec) {
    // Also covers the case where read_layer_style has cleared type_given because the type was the
    // layer's own: then there is nothing left to do.
    if (!spec->type_given || spec->type == layer->type || !layer->base_state) return 0;
    if (layer->type == LAYER_MERGED) return 0;
    if (layer_style_is_image_type(spec->type) || spec->type == OBJTYPE_ANIM || spec->type == OBJTYPE_TEXTOBJECT) {
        // The new layer comes from an object, so the redraw request and colour gathered for the
        // old kind are dropped. type_given stays set and carries the change on.
        spec->redraw_key_given = 0;
        spec->color_given = 0;
        return 0;
    }
    const bool to_text = layer_style_is_text_type(spec->type);
    auto* read = to_text ? g_layer_redraw_hooks.text_read : g_layer_redraw_hooks.shape_read;
    // With no reader for the new kind, or a kind that is neither text, shape nor path, the spec is
    // returned as it stands with type_given still set. No error is raised at this point.
    if (!read || (!to_text && !is_drawn_shape_type(spec->type) && spec->type != OBJTYPE_VECTORPATH)) return 0;
    if (int e = read(vm, index, layer, spec->type, &spec->redraw)) return e;
    // From here on the change travels as a redraw of another kind and no longer as a type change,
    // so type_given is cleared. Leaving it set would ask for both.
    spec->redraw_type = spec->type;
    spec->type_given = 0;
    // The reader took "id" as the text's font or the path.
    spec->id_given = 0;
    spec->part_given = 0;
    // "frame" selects an anim's picture and means nothing to the description that takes the anim's
    // place.
    if (layer->type == OBJTYPE_ANIM) spec->frame_given = 0;
    // A text's colour with a transparency byte gives the layer its transparency.
    spec->color_given = get_field_uint(vm, index, "color", &spec->color, nullptr);
    spec->redraw_key_given = 1;
    return 0;
}

}  // namespace

// Fills spec from the table at index and returns 0 or the first error. The order matters: the
// source keys come first because the meaning of "id" and "type" depends on the layer, then
// geometry and appearance. After that the text or draw library's reader makes a new description if
// the layer must be drawn again, and a change of kind comes last. Nothing is changed on the layer
// itself here.
int read_layer_style(VMState* vm, int index, const Layer* layer, LayerStyleSpec* spec) {
    if (!vm_is_table(vm, index)) return arg_error_code(ERR_TABEXPECTED, index);
    *spec = LayerStyleSpec{};
    // Runs after the reset and before the readers, so that what it takes from the layer stands for
    // keys the table does not have.
    layer_style_spec_init(spec, layer);
    read_source(vm, index, spec);
    // Sets the flag afresh. The two tests below can only add to it, so they must follow this line.
    spec->redraw_key_given = redraw_key_present(vm, index, layer);
    // "type" naming the layer's own kind draws a text or shape layer again.
    const bool text_layer = layer_style_is_text_type(layer->type);
    // A vector layer's "id" names its new path then.
    if (spec->type_given && spec->type == layer->type && redraws_from_description(layer) &&
        layer->type != OBJTYPE_TEXTOBJECT && (text_layer || layer->type == OBJTYPE_VECTORPATH || !spec->id_given))
        spec->type_given = 0, spec->redraw_key_given = 1;
    // A text layer's "id" is its font, a vector layer's its path.
    if ((text_layer || layer->type == OBJTYPE_VECTORPATH) && spec->id_given && !spec->type_given)
        spec->id_given = 0, spec->redraw_key_given = 1;
    if (redraws_from_description(layer))
        spec->color_given = get_field_uint(vm, index, "color", &spec->color, nullptr);
    read_geometry(vm, index, spec);
    if (int e = read_appearance(vm, index, spec)) return e;
    // Follows read_appearance on purpose: bits 32 and 64 then have the last word over "shadow" and
    // "border" keys in the same table.
    if (layer_style_is_text_type(layer->type)) read_text_effect_bits(vm, index, spec);
    // A new description for a layer drawn again: a redraw key, or a colour that cannot be
    // set in place. Without a description of the layer the change is refused later.
    const bool text = layer_style_is_text_type(layer->type);
    // Shapes and paths share one reader. The pointer may be null, which the condition below tests
    // before calling it.
    auto* read = text ? g_layer_redraw_hooks.text_read : g_layer_redraw_hooks.shape_read;
    const bool shape = is_drawn_shape_type(layer->type) || layer->type == OBJTYPE_VECTORPATH;
    // The reader starts from the layer's present description, so there has to be one. Without it
    // no new description is made, though a redraw key found earlier stays marked.
    const bool described = (text || shape) && layer->base_state && layer->base_state->desc;
    // A colour by itself leads to a new description only if layer_can_recolor says no; otherwise
    // color_given is passed on for a change in place. A real change of type is left to
    // retype_description.
    if (described && read && !spec->type_given &&
        (spec->redraw_key_given || (spec->color_given && !layer_can_recolor(layer)))) {
        if (int e = read(vm, index, layer, layer->type, &spec->redraw)) return e;
        spec->redraw_key_given = 1;
        spec->redraw_type = layer->type;
    }
    return retype_description(vm, index, layer, spec);
}

// Leaves one new table on the stack. The caller supplies the position, which is reported as "z";
// the layer pointer must not be null, but its base state may be.
void push_layer_style(VMState* vm, const Layer* l, int32_t position) {
    const LayerFrameState* s = l->base_state;
    const TransformSpec& t = l->transform;
    vm_new_table(vm);
    set_field_int(vm, "type", l->type);
    set_field_int(vm, "x", s ? s->req_x : 0);
    set_field_int(vm, "y", s ? s->req_y : 0);
    // A type may give its own reference position (a line's is its end points' corner).
    push_type_keys(vm, l);
    set_field_int(vm, "width", t.width);
    set_field_int(vm, "height", t.height);
    set_field_double(vm, "rotate", t.rotate);
    set_field_double(vm, "scalex", t.scalex);
    set_field_double(vm, "scaley", t.scaley);
    set_field_double(vm, "anchorx", l->anchorx);
    set_field_double(vm, "anchory", l->anchory);
    set_field_bool(vm, "smoothscale", t.smoothscale);
    push_matrix(vm, t);
    set_field_int(vm, "transparency", l->transparency);
    // A disabled tint is reported as 0 whatever level the slot still holds. The colour below is
    // reported in either case.
    set_field_int(vm, "tint", l->filters[FILTER_TINT].enabled ? l->filters[FILTER_TINT].ints[1] : 0);
    set_field_uint(vm, "tintcolor", static_cast<uint32_t>(l->filters[FILTER_TINT].ints[0]));
    set_field_bool(vm, "hidden", l->hidden);
    const ClipRegion* clip = s ? s->clip : nullptr;
    // The -1 for "no region" is the value read_clip takes as "remove", so a table written here can
    // be given back to read_layer_style.
    if (clip) set_field_object_id(vm, "clipregion", clip->header.id);
    else set_field_int(vm, "clipregion", -1);
    set_field_bool(vm, "shadow", l->shadow);
    // The shadow's details are written just while the shadow is on, whereas the border's colour
    // and size follow below in either case. A script must expect the shadow keys to be missing.
    if (l->shadow) {
        set_field_uint(vm, "shadowcolor", l->shadowcolor);
        set_field_int(vm, "shadowdir", l->shadowdir);
        set_field_int(vm, "shadowsize", l->shadowsize);
        set_field_double(vm, "shadowradius", l->shadowradius);
        set_field_double(vm, "shadowsigma", l->shadowsigma);
        set_field_int(vm, "shadowpen", l->shadowpen);
    }
    set_field_bool(vm, "border", l->border);
    set_field_uint(vm, "bordercolor", l->bordercolor);
    set_field_int(vm, "bordersize", l->bordersize);
    set_field_int(vm, "borderpen", l->borderpen);
    // The outline and edge keys repeat the border's values under other names: a bordersize of 3
    // appears as "bordersize", "outlinethickness" and "edgesize".
    set_field_int(vm, "outlinethickness", l->bordersize);
    set_field_uint(vm, "edgecolor", l->bordercolor);
    set_field_int(vm, "edgesize", l->bordersize);
    push_filters(vm, l->filters);
    set_field_string(vm, "group", l->group);
    // An unnamed layer has a null name, which is written as an empty string so that the key is
    // present all the same.
    set_field_string(vm, "name", l->name ? l->name : "");
    set_field_int(vm, "z", position);
    set_field_int(vm, "palettemode", l->palettemode);
    set_field_int(vm, "drawpen", l->drawpen);
    set_field_int(vm, "dithermode", l->dithermode);
}
