// The style, filter, transform, merge, render, video and palette commands of the
// "layers" library. Most of them are a style table of one or two keys applied through
// the style engine (display/layer_style.h); the table is built here from the arguments
// as they were given, so "n%" and the special sizes work as in SetLayerStyle.
#include "display/layers_style_lib.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/brush_lib.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "display/draw_options.h"
#include "display/layer.h"
#include "display/layer_collision.h"
#include "display/layer_compose.h"
#include "display/layer_flatten.h"
#include "display/layer_lookup.h"
#include "display/layer_media.h"
#include "display/layer_merge.h"
#include "display/layer_move.h"
#include "display/layer_ops.h"
#include "display/layer_style.h"
#include "display/layers_style_args.h"
#include "pictures/bgpic.h"
#include "pictures/palette_request.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Size of the stack arrays the layer lists are gathered in. layers_of stops with ERR_INTERNAL at a
// 257th layer instead of writing past the end, and merge_members holds its total over several
// arguments to the same limit.
constexpr int kMaxLayers = 256;

// The layers argument n names (groups expand), bottom to top.
int layers_of(VMState* vm, int n, Layer** out, int* count) {
    *count = 0;
    // The cursor carries the lookup's progress through a group: it starts at 0, is moved on by
    // each call, and -1 says nothing is left. A plain layer therefore takes one pass, a group of
    // three takes three.
    int32_t cursor = 0;
    do {
        Layer* l = nullptr;
        if (int e = get_layer_arg_ex(vm, n, g_current_bgpic, &l, &cursor, nullptr)) return e;
        if (*count == kMaxLayers) return ERR_INTERNAL;
        out[(*count)++] = l;
    } while (cursor != -1);
    return 0;
}

// One table applied to every layer argument n names.
int style_pair(VMState* vm, int n, int table, RectList* list) {
    // The whole list is gathered before anything is changed, so a bad name fails with no layer
    // touched. An error in the loop below leaves the layers already done with their new style.
    Layer* layers[kMaxLayers];
    int count = 0;
    if (int e = layers_of(vm, n, layers, &count)) return e;
    for (int i = 0; i < count; ++i) {
        // The table is read again for each layer, because the request is seeded from that layer's
        // own filters, shadow and border; one shared request would carry the first layer's
        // settings over to the others.
        LayerStyleSpec spec;
        if (int e = read_layer_style(vm, table, layers[i], &spec)) return e;
        if (int e = layer_style_apply(vm, layers[i], spec, list, nullptr)) return e;
    }
    return 0;
}

// 1 while a whole-picture transition shows one of the layers: it redraws the picture.
bool transition_busy() {
    // Dereferences the current picture without a test, so it may run only after
    // layer_command_check has passed, as both callers ensure.
    for (const Layer* l = g_current_bgpic->layers.first; l; l = l->next)
        if (l->fx_active) return true;
    return false;
}

// Runs style_pair for argument 1 and the table at the stack top, refreshing once.
int style_of_table(VMState* vm, int no_refresh) {
    if (int e = layer_command_check(vm)) return e;
    Display* d = display_current();
    // With a picture selected as output the changed areas collect in the display's pending list
    // and are not drawn here. Otherwise the shared global list is used, and it must be emptied
    // first or areas left by an earlier command would be redrawn too.
    RectList* list = d->output.kind == OUTPUT_BGPIC ? &d->pending_rects : &g_layer_refresh_list;
    if (list == &g_layer_refresh_list) rect_list_clear(list);
    // The table is named by its absolute index, the stack top at this moment, so the index still
    // holds when the field readers push values of their own.
    const int e = style_pair(vm, 1, vm_get_top(vm), list);
    if (!e && !no_refresh && list == &g_layer_refresh_list && !transition_busy()) layer_refresh_rect_list(list);
    free_pending_objects(vm, 0x0F);
    return e;
}

// A new table at the top of the stack with the fields key = argument index.
struct Field {
    const char* key;
    int arg;
};
// Leaves one table above the arguments. The values are copied unconverted, so a string such as
// "50%" reaches the style engine as the script gave it.
void push_table_of_args(VMState* vm, const Field* fields, int count) {
    // Taken before the table is pushed, since it decides which optional arguments exist.
    // ScaleLayer with three arguments has top 3, so "smoothscale" (argument 4) is skipped;
    // measured afterwards, index 4 would be the new table itself.
    const int top = vm_get_top(vm);
    vm_new_table(vm);
    for (int i = 0; i < count; ++i) {
        if (fields[i].arg > top) continue;
        vm_push_string(vm, fields[i].key);
        vm_push_value(vm, fields[i].arg);
        vm_raw_set(vm, -3);
    }
}

// The table on the stack top (above the arguments up to top) applied, then removed.
int style_of_pushed_table(VMState* vm, int top) {
    const int e = style_of_table(vm, 0);
    // Cuts the stack back on failure as well, so the caller finds just its own arguments on it.
    vm_set_top(vm, top);
    return e;
}

int style_from_args(VMState* vm, const Field* fields, int count) {
    const int top = vm_get_top(vm);
    push_table_of_args(vm, fields, count);
    return style_of_pushed_table(vm, top);
}

// The one layer argument 1 names (no groups), after the checks.
int single_layer(VMState* vm, Layer** out) {
    // Yields a position, not a layer; the position is then looked up in the current picture, and
    // one that matches no layer ends as ERR_LAYERRANGE with *out null.
    const int32_t n = get_layer_arg(vm, 1, nullptr);
    if (int e = layer_command_check(vm)) return e;
    *out = get_layer_by_index(g_current_bgpic, n);
    return *out ? 0 : ERR_LAYERRANGE;
}

// For every layer argument 1 names: the change, then its old and new areas refreshed.
template <typename F>
int each_layer(VMState* vm, F change) {
    // The callback edits the layer's fields directly, without the style engine, and answers
    // whether it changed anything. All layers share one refresh scope, so a group is redrawn once,
    // by finish().
    if (int e = layer_command_check(vm)) return e;
    Layer* layers[kMaxLayers];
    int count = 0;
    if (int e = layers_of(vm, 1, layers, &count)) return e;
    LayerRefreshScope scope(display_current());
    for (int i = 0; i < count; ++i) {
        Layer* l = layers[i];
        const bool shown_before = l->displayed_state && !l->hidden;
        // Queued before the change, because the area depends on the fields about to be altered: a
        // shadow being switched off has to be erased where it was.
        if (shown_before) layer_queue_refresh(scope.list, l, l->displayed_state);
        // False skips just the second queueing; the area queued above stays in the list.
        if (!change(l)) continue;
        if (l->displayed_state && !l->hidden) layer_queue_refresh(scope.list, l, l->displayed_state);
    }
    scope.finish();
    return 0;
}

}  // namespace

// Walks the arguments as (layer, table) pairs and gathers all areas in one list, so many layers
// cost a single refresh. The first error ends the walk.
int layer_style_command(VMState* vm, int count, int no_refresh) {
    if (int e = layer_command_check(vm)) return e;
    Display* d = display_current();
    RectList* list = d->output.kind == OUTPUT_BGPIC ? &d->pending_rects : &g_layer_refresh_list;
    if (list == &g_layer_refresh_list) rect_list_clear(list);
    int e = 0;
    for (int n = 1; n <= count && !e; n += 2) {
        // An odd count means the last layer has no table. With count 3, arguments 1 and 2 are
        // applied, then n = 3 finds 4 > 3 and the error names argument 4.
        if (n + 1 > count) e = arg_error_code(ERR_TABEXPECTED, n + 1);
        else e = style_pair(vm, n, n + 1, list);
    }
    // Not conditional on e: pairs applied before a failing one have already changed their layers,
    // and the screen has to show that.
    if (!no_refresh && list == &g_layer_refresh_list && !transition_busy()) layer_refresh_rect_list(list);
    free_pending_objects(vm, 0x0F);
    return e;
}

// ---- SetLayerTransparency, SetLayerLight, SetLayerTint ----

int ly_set_layer_transparency(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const Field f[] = {{"transparency", 2}};
    return style_from_args(vm, f, 1);
}

// Argument 2 is the colour and argument 3 the strength; both travel in one table so that they are
// applied together.
int ly_set_layer_light(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    const Field f[] = {{"tintcolor", 2}, {"tint", 3}};
    return style_from_args(vm, f, 2);
}

// Takes the same arguments and sets the same two keys, so a change to the light handler changes
// this command too.
int ly_set_layer_tint(VMState* vm) { return ly_set_layer_light(vm); }

// ---- ScaleLayer, RotateLayer ----

int ly_scale_layer(VMState* vm) {
    // Three fields are always listed, though the fourth argument is optional; push_table_of_args
    // drops the field when it is absent.
    check_arg_count(vm, 3, 4, 0, 0);
    const Field f[] = {{"width", 2}, {"height", 3}, {"smoothscale", 4}};
    return style_from_args(vm, f, 3);
}

int ly_rotate_layer(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const Field f[] = {{"rotate", 2}, {"smoothscale", 3}};
    return style_from_args(vm, f, 2);
}

// ---- SetLayerStyle, GetLayerStyle ----

int ly_set_layer_style(VMState* vm) {
    // No upper limit is set here because any number of pairs may follow; layer_style_command finds
    // an incomplete last pair.
    check_arg_count(vm, 2, -1, 0, 0);
    return layer_style_command(vm, vm_get_top(vm), 0);
}

int ly_get_layer_style(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    // With a brush, mask or alpha channel selected the display's own layers are read,
    // while the selection keeps them switched on.
    const Display* d = display_current();
    // Without a display the kind is 0 and the normal branch with layer_command_check is taken.
    const int kind = d ? d->output.kind : 0;
    BGPic* picture = g_current_bgpic;
    if (kind == OUTPUT_BRUSH || kind == OUTPUT_MASK || kind == OUTPUT_ALPHA) {
        picture = collision_layer_picture();
        if (!picture) return ERR_NOLAYERS;
    } else if (int e = layer_command_check(vm)) {
        return e;
    }
    const int32_t n = get_layer_arg(vm, 1, picture);
    // A name no layer has, a group's too, was reported by the lookup.
    if (n <= 0 && vm_type(vm, 1) == VT_STRING) return ERR_FINDLAYER;
    // Only a string is turned away above for giving 0 or less. A number goes on to this lookup in
    // the same picture, and ERR_LAYERRANGE answers if it finds nothing.
    const Layer* l = get_layer_by_index(picture, n);
    if (!l) return ERR_LAYERRANGE;
    push_layer_style(vm, l, layer_index_of(picture, l));
    return 1;
}

// ---- TransformLayer, SetLayerAnchor ----

int ly_transform_layer(VMState* vm) {
    check_arg_count(vm, 5, 6, 0, 0);
    // Checked while they are still plain arguments, so a wrong type is reported by its argument
    // number and before any table is built.
    for (int i = 2; i <= 5; ++i) vm_check_number(vm, i);
    const int top = vm_get_top(vm);
    vm_new_table(vm);
    vm_push_string(vm, "transform");
    vm_new_table(vm);
    // The inner table counts from 0: arguments 2, 3, 4 and 5 land at the keys 0, 1, 2 and 3. The
    // outer table and the key "transform" wait below it until the raw set after the loop joins
    // them.
    for (int i = 0; i < 4; ++i) {
        vm_push_value(vm, 2 + i);
        vm_raw_set_index(vm, -2, i);
    }
    vm_raw_set(vm, -3);
    // top was taken before the two tables were pushed, so it still counts the script's arguments
    // alone.
    if (top >= 6) {
        vm_push_string(vm, "smoothscale");
        vm_push_value(vm, 6);
        vm_raw_set(vm, -3);
    }
    return style_of_pushed_table(vm, top);
}

int ly_set_layer_anchor(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    const Field f[] = {{"anchorx", 2}, {"anchory", 3}};
    return style_from_args(vm, f, 2);
}

// ---- SetLayerShadow, SetLayerFilter, SetLayerBorder ----

int ly_set_layer_shadow(VMState* vm) {
    check_arg_count(vm, 2, 7, 0, 0);
    // A number is tested against zero separately, so 0 switches the shadow off; other types go by
    // their truth value.
    const int on = vm_type(vm, 2) == VT_NUMBER ? vm_to_number(vm, 2) != 0 : vm_to_boolean(vm, 2);
    ShadowBlock s{};
    s.on = on ? 1 : 0;
    s.color = vm_is_none(vm, 3) ? 0x80000000u : static_cast<uint32_t>(vm_check_integer(vm, 3));
    s.radius = vm_is_none(vm, 4) ? 5.0 : vm_check_number(vm, 4);
    s.size = vm_is_none(vm, 5) ? 4 : vm_check_int32(vm, 5);
    s.direction = vm_is_none(vm, 6) ? SHDWSOUTHEAST : vm_check_int32(vm, 6);
    // Follows the radius chosen above when not given: radius 6 gives sigma 2, and the default
    // radius 5 gives about 1.67.
    s.sigma = vm_is_none(vm, 7) ? s.radius / 3 : vm_check_number(vm, 7);
    // Ranges matter only when switching on, so an off call passes whatever they are. Size 0 is
    // allowed; the negated test on sigma also refuses NaN.
    if (s.on && (s.size < 0 || s.radius < 1 || !(s.sigma > 0))) return ERR_WRONGUSAGE;
    if (s.on) {
        // The command has no pen argument, so the pen comes from the default drawing attributes.
        DrawAttrs defaults{};
        draw_attrs_copy_default(&defaults);
        s.pen = defaults.shadow.pen;
    }
    return each_layer(vm, [&](Layer* l) {
        // Switching off a shadow that is not there counts as no change and keeps the caches.
        if (!s.on && !l->shadow) return false;
        // The cached image was made with the old settings and has to go before the new ones are
        // stored. Switching off clears just the flag; colour, radius and the rest keep their
        // values in the layer.
        layer_free_shadow_cache(l);
        l->shadow = s.on;
        if (s.on) {
            l->shadowcolor = s.color;
            l->shadowradius = s.radius;
            l->shadowsize = s.size;
            l->shadowdir = s.direction;
            l->shadowsigma = s.sigma;
            l->shadowpen = s.pen;
        }
        return true;
    });
}

int ly_set_layer_filter(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const int top = vm_get_top(vm);
    vm_new_table(vm);
    // A table becomes {filters = table}, while the number 0 becomes {clearfilters = 1}. Any other
    // number is ERR_WRONGUSAGE, so filters are removed only by an explicit 0.
    if (vm_is_table(vm, 2)) {
        vm_push_string(vm, "filters");
        vm_push_value(vm, 2);
    } else {
        if (vm_check_number(vm, 2) != 0) return ERR_WRONGUSAGE;
        vm_push_string(vm, "clearfilters");
        vm_push_number(vm, 1);
    }
    vm_raw_set(vm, -3);
    return style_of_pushed_table(vm, top);
}

int ly_set_layer_border(VMState* vm) {
    check_arg_count(vm, 2, 4, 0, 0);
    const int on = vm_type(vm, 2) == VT_NUMBER ? vm_to_number(vm, 2) != 0 : vm_to_boolean(vm, 2);
    const uint32_t colour = vm_is_none(vm, 3) ? 0u : static_cast<uint32_t>(vm_check_integer(vm, 3));
    const int32_t size = vm_is_none(vm, 4) ? 2 : vm_check_int32(vm, 4);
    // A border needs at least one pixel when switched on, unlike a shadow, whose size may be 0.
    // Switching off skips the test.
    if (on && size <= 0) return ERR_WRONGUSAGE;
    DrawAttrs defaults{};
    draw_attrs_copy_default(&defaults);
    const int32_t pen = defaults.border.pen;
    return each_layer(vm, [&](Layer* l) {
        if (!on && !l->border) return false;
        layer_free_border_cache(l);
        // The shadow cache is dropped along with the border's, so a shadow image made for the old
        // border is not reused; the shadow command has no need to touch the border cache.
        layer_free_shadow_cache(l);
        l->border = on ? 1 : 0;
        if (on) {
            l->bordercolor = colour;
            l->bordersize = size;
            l->borderpen = pen;
        }
        return true;
    });
}

// ---- PlayLayer, StopLayer, PauseLayer, ResumeLayer, SeekLayer, SetLayerVolume ----

namespace {

// Shared body of the video commands: checks the count, resolves one layer and passes the operation
// on. Groups are not expanded here, and value is 0 for the operations that take none.
int video_row(VMState* vm, int min, int max, LayerVideoOp op, int32_t value) {
    check_arg_count(vm, min, max, 6, 0);
    Layer* l = nullptr;
    if (int e = single_layer(vm, &l)) return e;
    return layer_video_command(vm, l, op, value);
}

}  // namespace

int ly_play_layer(VMState* vm) { return video_row(vm, 1, 1, LayerVideoOp::Play, 0); }
int ly_stop_layer(VMState* vm) { return video_row(vm, 1, 1, LayerVideoOp::Stop, 0); }
int ly_pause_layer(VMState* vm) { return video_row(vm, 1, 1, LayerVideoOp::Pause, 0); }
int ly_resume_layer(VMState* vm) { return video_row(vm, 1, 1, LayerVideoOp::Resume, 0); }

int ly_seek_layer(VMState* vm) {
    // The count is checked here as well as in video_row, because argument 2 is read before
    // video_row starts.
    check_arg_count(vm, 2, 2, 6, 0);
    return video_row(vm, 2, 2, LayerVideoOp::Seek, vm_check_int32(vm, 2));
}

int ly_set_layer_volume(VMState* vm) {
    check_arg_count(vm, 2, 2, 6, 0);
    // 64 is the full scale: it is the base handed to the percentage reader and the upper bound of
    // the conversion below.
    double v = get_number_or_percent_arg(vm, 2, 64.0, 0, nullptr);
    const int32_t volume = num_to_i32_in(v, 0, 64);
    return video_row(vm, 2, 2, LayerVideoOp::Volume, volume);
}

// ---- SetLayerPalette, SetLayerPen, GetLayerPen, SetLayerTransparentPen, SetLayerDepth ----

namespace {

// The palette operation on the layer argument 1 names, with the options table at
// options_index; the palette library redraws the layer after a change.
int palette_row(VMState* vm, PalApplyRequest r, int options_index, bool push) {
    Layer* l = nullptr;
    if (int e = single_layer(vm, &l)) return e;
    r.default_type = OBJTYPE_LAYER;
    r.id = ObjectId{layer_index_of(nullptr, l), nullptr};
    r.options_index = options_index;
    return run_palette_request(vm, r, push);
}

}  // namespace

int ly_set_layer_palette(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    ObjectId palette{};
    get_object_id_arg(&palette, vm, 2);
    Layer* l = nullptr;
    if (int e = single_layer(vm, &l)) return e;  // the layer's errors come first
    PalApplyRequest r;
    r.operation = PALOP_SET_PALETTE;
    uint32_t entries[256] = {};
    int32_t depth = 8, pen = -1;
    // The lookup goes through a hook that may not be installed; without it no palette can be
    // found, and the command fails in the same way as for an unknown one.
    if (!g_layer_palette_hooks.resolve) return ERR_FINDPALETTE;
    if (int e = g_layer_palette_hooks.resolve(palette, entries, &depth, &pen)) return e;
    // Points at the local array, which stays valid because palette_row finishes before this
    // function returns.
    r.new_palette = entries;
    r.new_depth = depth;
    r.new_pen = pen;
    return palette_row(vm, r, 3, false);
}

int ly_set_layer_pen(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    PalApplyRequest r;
    r.operation = PALOP_SET_PEN;
    r.pen = vm_check_int32(vm, 2);
    r.colour = static_cast<uint32_t>(vm_check_integer(vm, 3));
    // Index 4 is passed even when the script gave no options table; it then lies beyond the last
    // argument.
    return palette_row(vm, r, 4, false);
}

int ly_get_layer_pen(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    PalApplyRequest r;
    r.operation = PALOP_GET_PEN;
    r.pen = vm_check_int32(vm, 2);
    return palette_row(vm, r, 3, true);
}

int ly_set_layer_transparent_pen(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    PalApplyRequest r;
    r.operation = PALOP_SET_TRANSPARENT_PEN;
    // The operand goes in new_pen, not in pen, which the Set and Get pen requests use for the
    // palette entry they address.
    r.new_pen = vm_check_int32(vm, 2);
    return palette_row(vm, r, 3, false);
}

int ly_set_layer_depth(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    PalApplyRequest r;
    r.operation = PALOP_SET_DEPTH;
    r.new_depth = vm_check_int32(vm, 2);
    return palette_row(vm, r, 3, false);
}

// ---- MergeLayers, RefreshLayer, RenderLayer ----

namespace {

// What a trailing options table can alter. The initial values merge every property and have
// autohide on; attrs has no usable defaults until draw_attrs_copy_default fills it.
struct MergeOptions {
    DrawAttrs attrs;
    uint32_t flags = 0;
    int autohide = 1;
};

int merge_options(VMState* vm, int index, MergeOptions* o) {
    TransformSpec t;
    if (int e = parse_standard_draw_tags(vm, index, 0, 0, 0, 0, 0, &t, &o->attrs,
                                         DRAWTAGS_RESET | DRAWTAGS_NO_SIZE | DRAWTAGS_NO_ROTATE))
        return e;
    // All switches start at 1 so that a field missing from the table leaves its property in the
    // merge. The flags work the other way round: {mergeshadow = 0, mergefx = 0} sets
    // COMPOSE_NO_SHADOWS and COMPOSE_NO_TRANSFORM and nothing else.
    int32_t shadow = 1, border = 1, filter = 1, transparency = 1, fx = 1, autohide = 1;
    get_field_int(vm, index, "mergeshadow", &shadow, nullptr);
    get_field_int(vm, index, "mergeborder", &border, nullptr);
    get_field_int(vm, index, "mergefilter", &filter, nullptr);
    get_field_int(vm, index, "mergetransparency", &transparency, nullptr);
    get_field_int(vm, index, "mergefx", &fx, nullptr);
    get_field_int(vm, index, "autohide", &autohide, nullptr);
    if (!shadow) o->flags |= COMPOSE_NO_SHADOWS;
    if (!border) o->flags |= COMPOSE_NO_BORDERS;
    if (!filter) o->flags |= COMPOSE_NO_FILTERS;
    if (!transparency) o->flags |= COMPOSE_OPAQUE;
    if (!fx) o->flags |= COMPOSE_NO_TRANSFORM;
    o->autohide = autohide != 0;
    return 0;
}

// The visible layers of the arguments 1..last, in order; merged, repeated or too many
// layers are refused.
int merge_members(VMState* vm, int last, Layer** out, int* count) {
    *count = 0;
    for (int n = 1; n <= last; ++n) {
        Layer* layers[kMaxLayers];
        int k = 0;
        if (int e = layers_of(vm, n, layers, &k)) return e;
        for (int i = 0; i < k; ++i) {
            Layer* l = layers[i];
            // Tested before the hidden check, so a merged layer is refused even while hidden.
            if (l->type == LAYER_MERGED) return ERR_MERGEDLAYER;
            // Catches a layer named twice, for instance once directly and once through its group.
            // The search covers the layers kept so far, so a hidden one may be repeated without
            // error.
            for (int j = 0; j < *count; ++j)
                if (out[j] == l) return ERR_WRONGUSAGE;
            if (l->hidden) continue;
            if (*count == kMaxLayers) return ERR_INTERNAL;
            out[(*count)++] = l;
        }
    }
    // If every named layer is hidden nothing remains to merge, which counts as wrong usage.
    return *count ? 0 : ERR_WRONGUSAGE;
}

}  // namespace

int ly_merge_layers(VMState* vm) {
    check_arg_count(vm, 1, -1, 0, 0);
    int last = vm_get_top(vm);
    MergeOptions o;
    draw_attrs_copy_default(&o.attrs);
    // A table counts as options only behind at least one layer argument: for (1, 3, table) last
    // drops from 3 to 2. A lone table, or a second one before the options, is refused further
    // down.
    if (last >= 2 && vm_is_table(vm, last)) {
        if (int e = layer_command_check(vm)) return e;
        if (int e = merge_options(vm, last, &o)) return e;
        --last;
    }
    if (int e = layer_command_check(vm)) return e;
    if (vm_is_table(vm, last)) return ERR_WRONGUSAGE;
    Layer* members[kMaxLayers];
    int count = 0;
    if (int e = merge_members(vm, last, members, &count)) return e;
    // Set after the options are read, so a position given in the table has no effect on the merged
    // layer.
    o.attrs.insertpos = 0;
    return layers_merge(vm, LayerMergeSpec{members, count, o.flags, o.autohide, &o.attrs}, nullptr);
}

int ly_refresh_layer(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    if (int e = layer_command_check(vm)) return e;
    Layer* layers[kMaxLayers];
    int count = 0;
    if (int e = layers_of(vm, 1, layers, &count)) return e;
    LayerRefreshScope scope(display_current());
    for (int i = 0; i < count; ++i) {
        Layer* l = layers[i];
        // A merged layer is handled by the merge code, which adds its areas to the same list; any
        // other layer is just queued, and one with no displayed state has no area to queue.
        if (l->type == LAYER_MERGED) {
            if (int e = layers_merge_refresh(vm, l, scope.list)) return e;
        } else if (l->displayed_state) {
            layer_queue_refresh(scope.list, l, l->displayed_state);
        }
    }
    scope.finish();
    return 0;
}

int ly_render_layer(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    Layer* l = nullptr;
    if (int e = single_layer(vm, &l)) return e;
    // An animation is rendered at the frame its base state holds; other types, and an animation
    // without a base state, use frame 0.
    const int32_t frame = l->type == OBJTYPE_ANIM && l->base_state ? l->base_state->tail.anim.frame : 0;
    if (int e = layer_get_rendered_image(vm, l, frame)) return e;
    // A hidden layer is still rendered, but nothing on the screen needs redrawing for it.
    if (!l->hidden) layer_redraw_after_change(vm, l, 0);
    return 0;
}
