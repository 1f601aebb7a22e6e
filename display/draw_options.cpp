// The draw-option parser and the transform arithmetic of the display pipeline. The two
// default records are the only state; the parser changes them only through
// draw_tags_set_default, after a whole successful parse of copies.
#include "display/draw_options.h"
#include "core/number_conv.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "core/text_encoding.h"
#include "graphics/blit_core.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "graphics/palette_std.h"
#include "graphics/plane_prims.h"
#include "runtime/errors.h"

namespace {

// Keeps the process-wide default records and the table of filter arguments, and works out the
// size, position and pixels of an image under a 2x2 matrix. The defaults are made on first use,
// and callers receive copies they can change freely. In transform_image the corner comes from
// gfx_transform_bounds and the size from transformed_size, after which the planes are copied,
// scaled, transformed or rendered. The functions that hand out planes work on local pointers
// first, so the caller's record changes only once a new set is complete. Filters run before
// transparency, because they may replace the planes that transparency then scales.
TransformSpec g_default_transform;
DrawAttrs g_default_attrs;
// Set by make_defaults alone. draw_tags_store_default does not set it, so a copy must have been
// taken before a store, or the next copy would rebuild the built-in values over the stored ones;
// draw_tags_set_default copies first.
bool g_defaults_made = false;

// The filter names in slot order.
constexpr const char* kFilterNames[FILTER_COUNT] = {
    "blur",     "charcoal",  "contrast", "edge",    "emboss",   "gamma", "grayscale",
    "invert",   "modulate",  "monochrome", "oilpaint", "pixelate", "sepiatone", "sharpen",
    "solarize", "swirl",     "tint",     "waterripple", "xflip", "yflip", "quantize",
};

// The kind of each argument a filter takes, in order: 'i' integer, 'p' percent of 255,
// 'r' real; with its default.
struct FilterArg {
    // The kind also picks the slot array: 'r' goes to FilterSlot::reals, while 'i' and 'p' share
    // FilterSlot::ints.
    char kind;
    double value;
};
// A row may hold at most five arguments, of which at most four may be real and four whole, the
// sizes of the FilterSlot arrays. The waterripple row fills all five with three whole numbers and
// two reals.
struct FilterArgs {
    int count;
    FilterArg args[5];
};
// Rows stand in the order of the FILTER_ values, as do the names above, since one index serves
// both tables. A 'p' default is already a level and is not scaled again: 204 is 80 percent of 255.
constexpr FilterArgs kFilterArgs[FILTER_COUNT] = {
    {1, {{'r', 5.0}}},                                                          // blur
    {1, {{'r', 2.0}}},                                                          // charcoal
    {2, {{'i', 1}, {'i', 1}}},                                                  // contrast
    {1, {{'r', 5.0}}},                                                          // edge
    {1, {{'r', 5.0}}},                                                          // emboss
    {3, {{'r', 1.0}, {'r', 1.0}, {'r', 1.0}}},                                  // gamma
    {0, {}},                                                                    // grayscale
    {0, {}},                                                                    // invert
    {3, {{'r', 100.0}, {'r', 100.0}, {'r', 100.0}}},                            // modulate
    {1, {{'i', 1}}},                                                            // monochrome
    {1, {{'r', 2.0}}},                                                          // oilpaint
    {1, {{'i', 10}}},                                                           // pixelate
    {1, {{'p', 204}}},                                                          // sepiatone
    {1, {{'r', 5.0}}},                                                          // sharpen
    {1, {{'p', 128}}},                                                          // solarize
    {1, {{'i', 180}}},                                                          // swirl
    {2, {{'i', 0xFFFFFF}, {'p', 128}}},                                         // tint
    {5, {{'i', 32}, {'i', 1}, {'i', 0}, {'r', 0.5}, {'r', 0.5}}},               // waterripple
    {0, {}},                                                                    // xflip
    {0, {}},                                                                    // yflip
    {2, {{'i', 256}, {'i', 1}}},                                                // quantize
};

// Converts before clamping, so 300 gives 255 and -5 gives 0.
int32_t clamp_level(double v) {
    int32_t n = num_to_i32(v);
    return n < 0 ? 0 : (n > 255 ? 255 : n);
}

// Zeroing comes first and supplies every field not set below: no requested size, no rotation,
// anchor 0,0, and all filter slots disabled. The argument defaults of a filter enter a slot only
// through filter_slot_defaults.
void make_defaults() {
    std::memset(&g_default_transform, 0, sizeof g_default_transform);
    std::memset(&g_default_attrs, 0, sizeof g_default_attrs);
    gfx_identity_matrix(&g_default_transform.matrix);
    g_default_transform.scalex = 1.0;
    g_default_transform.scaley = 1.0;
    ShadowBlock& s = g_default_attrs.shadow;
    // Black with alpha 0x80, about half opaque.
    s.color = 0x80000000u;
    s.size = 4;
    s.direction = 3;
    s.radius = 5.0;
    s.sigma = 5.0 / 3.0;
    g_default_attrs.border.size = 2;
    g_defaults_made = true;
}

// Lets the copy functions work even when draw_tags_defaults_init has not run.
void ensure_defaults() {
    if (!g_defaults_made) make_defaults();
}

}  // namespace

// ---- Defaults ----------------------------------------------------------------------

void draw_tags_defaults_init() { make_defaults(); }

void transform_copy_default(TransformSpec* out) {
    ensure_defaults();
    *out = g_default_transform;
}

void draw_attrs_copy_default(DrawAttrs* out) {
    ensure_defaults();
    *out = g_default_attrs;
}

void reset_draw_tags(TransformSpec* t, DrawAttrs* a, int32_t width, int32_t height, int32_t smooth_default,
                     uint32_t flags) {
    // The copy replaces the whole record, so the size and smoothscale have to be set after it.
    // With DRAWTAGS_KEEP_SMOOTH, smoothscale is the one of the default record, not what t held
    // before the call.
    transform_copy_default(t);
    if (a) draw_attrs_copy_default(a);
    t->width = width;
    t->height = height;
    if (!(flags & DRAWTAGS_KEEP_SMOOTH)) t->smoothscale = smooth_default;
}

// Replaces both records whole, so the arguments should have begun as copies of the defaults. The
// group and the insert position carry over to later objects; only the name is emptied.
void draw_tags_store_default(const TransformSpec& t, const DrawAttrs& a) {
    g_default_transform = t;
    g_default_attrs = a;
    g_default_attrs.name[0] = 0;
}

// An index out of range counts as no arguments, so a loop over the count does nothing.
int filter_arg_count(int filter) { return filter < 0 || filter >= FILTER_COUNT ? 0 : kFilterArgs[filter].count; }

// Has no range check: filter must be valid and k below filter_arg_count(filter), as in the loop of
// read_filter_args.
char filter_arg_kind(int filter, int k) { return kFilterArgs[filter].args[k].kind; }

int32_t draw_level_clamp(double v) { return clamp_level(v); }

// ---- Filters -----------------------------------------------------------------------

int filter_by_name(const char* name) {
    // The comparison is case sensitive; read_filter_element lowers the script's text before it
    // asks.
    for (int i = 0; i < FILTER_COUNT; ++i)
        if (std::strcmp(kFilterNames[i], name) == 0) return i;
    return -1;
}

void filter_slot_defaults(int filter, FilterSlot* slot) {
    // Clears enabled and priority too, so an index out of range leaves an empty, disabled slot.
    std::memset(slot, 0, sizeof *slot);
    if (filter < 0 || filter >= FILTER_COUNT) return;
    const FilterArgs& spec = kFilterArgs[filter];
    // Whole and real arguments are counted apart. For waterripple, ints becomes 32, 1, 0 and reals
    // 0.5, 0.5. read_filter_args must count the same way, or a script's value would land on
    // another argument.
    int ni = 0, nr = 0;
    for (int k = 0; k < spec.count; ++k) {
        if (spec.args[k].kind == 'r')
            slot->reals[nr++] = static_cast<float>(spec.args[k].value);
        else
            slot->ints[ni++] = static_cast<int32_t>(spec.args[k].value);
    }
}

void transform_spec_compute(TransformSpec* t, int32_t source_width, int32_t source_height) {
    // Overwrites t->matrix, even one taken from the "transform" option; that one survives in
    // given_matrix.
    gfx_make_transform(&t->matrix, t->width, t->height, source_width, source_height, t->scalex, t->scaley, t->rotate);
}


// ---- Arithmetic --------------------------------------------------------------------

namespace {

// ceil(v) at least 1; a product a hair above a whole number (100 * 1.1) counts as it.
int32_t ceil_size(double v) {
    // In doubles 100 * 1.1 is slightly more than 110 and would round up to 111; the small step
    // down keeps 110. A true fraction still rounds up: 33 * 0.5 = 16.5 gives 17.
    const double c = std::ceil(v - 1e-9);
    // Written as a negation so that NaN, which fails every comparison, also gives 1.
    if (!(c >= 1.0)) return 1;
    // Saturates, because casting a double beyond the int32_t range is undefined.
    return c >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(c);
}

// Negative factors mirror the image and therefore take the general route, as turns and shears do.
bool pure_scaling(const Matrix2x2& m) { return m.rx == 0 && m.ry == 0 && m.sx >= 0 && m.sy >= 0; }

}  // namespace

void transformed_size(const Matrix2x2& m, int32_t width, int32_t height, int32_t* out_width, int32_t* out_height,
                      double* corners) {
    int32_t w = width, h = height;
    if (pure_scaling(m)) {
        DrawLayerScale ls{};
        // An unscaled image keeps its exact size, even 0, and the display is not asked for its
        // scaling.
        if (m.sx == 1 && m.sy == 1) {
            // unchanged
        } else if (draw_current_layer_scale(&ls) &&
                   ls.scale_x == m.sx && ls.scale_y == m.sy && width == ls.work_width &&
                   height == ls.work_height) {
            // An image of the background picture's working size, under the display's own factors,
            // takes the display's scaled size, so rounding here cannot make the two differ by a
            // pixel.
            w = ls.scaled_width;
            h = ls.scaled_height;
        } else {
            w = ceil_size(width * m.sx);
            h = ceil_size(height * m.sy);
        }
        if (corners) {
            // Corners are the centres of the outer pixels' indices, clockwise from the top left: a
            // width of 110 puts the right corners at 109.
            const double c[8] = {0, 0, w - 1.0, 0, w - 1.0, h - 1.0, 0, h - 1.0};
            std::memcpy(corners, c, sizeof c);
        }
    } else {
        transform_bounds(m, width, height, &w, &h, nullptr, nullptr, corners);
    }
    if (out_width) *out_width = w;
    if (out_height) *out_height = h;
}

void transformed_bounds_and_size(int32_t x, int32_t y, int32_t rect_left, int32_t rect_top, int32_t width,
                                 int32_t height, int32_t anchor_width, int32_t anchor_height, double anchor_x,
                                 double anchor_y, const Matrix2x2& m, int32_t* out_left, int32_t* out_top,
                                 int32_t* out_width, int32_t* out_height, double* corners) {
    // Only the position is taken from here; the size comes from transformed_size, so that its
    // rounding and layer-scaling rules hold.
    gfx_transform_bounds(x, y, rect_left, rect_top, width, height, anchor_width, anchor_height, anchor_x, anchor_y, &m,
                         out_left, out_top, nullptr, nullptr);
    int32_t w = 1, h = 1;
    transformed_size(m, width, height, &w, &h, corners);
    // An image of size 0 under the identity matrix comes back as 0 and is raised to 1 here.
    if (out_width) *out_width = w < 1 ? 1 : w;
    if (out_height) *out_height = h < 1 ? 1 : h;
}

int transform_image(VMState* vm, const TransformImageIn& in, TransformImageOut* out) {
    int32_t left = 0, top = 0;
    gfx_transform_bounds(in.x, in.y, 0, 0, in.width, in.height, in.width, in.height, in.anchor_x, in.anchor_y,
                         &in.matrix, &left, &top, nullptr, nullptr);
    int32_t tw = 1, th = 1;
    transformed_size(in.matrix, in.width, in.height, &tw, &th, nullptr);
    if (tw < 1) tw = 1;
    if (th < 1) th = 1;
    const Matrix2x2& m = in.matrix;
    const bool identity = m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1;
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
    int err = 0;
    // Fills the local plane pointers with an unscaled copy; both modes use it when the matrix
    // changes nothing.
    auto copy = [&]() {
        return image_copy_region(in.bitmap, in.mask, in.alpha, in.palette_image, nullptr, in.source_x, in.source_y,
                                 in.width, in.height, 0, 0, in.display, in.display, &bitmap, &mask, &alpha,
                                 &palette_image, nullptr);
    };
    if (in.mode == 0) {
        if (pure_scaling(m)) {
            // The identity also counts as pure scaling, so it is caught here and the pixels are
            // copied without resampling.
            err = identity ? copy()
                           : image_scale(in.bitmap, in.mask, in.alpha, in.palette_image, in.source_x, in.source_y,
                                         nullptr, nullptr, in.width, in.height, tw, th, in.smoothscale, in.display,
                                         &bitmap, &mask, &alpha, &palette_image);
        } else {
            // The images made carry their own sides (a turn by 90 degrees swaps them exactly): hand
            // those out, never the bounding box's estimate, so that copies and brushes agree.
            int32_t w = 0, h = 0;
            err = image_transform(in.bitmap, in.mask, in.alpha, in.palette_image, in.source_x, in.source_y, in.width,
                                  in.height, m, in.smoothscale, in.fill_pen, in.display, &bitmap, &mask, &alpha,
                                  &palette_image, &w, &h);
            if (!err) tw = w, th = h;
        }
    } else if (in.mode == 1) {
        // With pixels at hand and nothing to transform, a copy replaces rendering from the source.
        if (identity && (in.bitmap || in.palette_image)) {
            err = copy();
        } else {
            // Bounds about the anchor 0,0 tell how far the image reaches left of and above its
            // origin. With in.x = 0 and bl = -49 the source is rendered at x offset 49, so its
            // leftmost part falls at column 0.
            int32_t bl = 0, bt = 0;
            gfx_transform_bounds(in.x, in.y, 0, 0, in.width, in.height, in.width, in.height, 0, 0, &m, &bl, &bt,
                                 nullptr, nullptr);
            const double matrix[4] = {m.sx, m.rx, m.ry, m.sy};
            err = imgsrc_render(vm, in.source, matrix, in.x - bl, in.y - bt, tw, th, nullptr, nullptr, &bitmap, &mask,
                                &alpha, &palette_image, nullptr);
        }
    } else {
        // Any other mode makes no images and leaves *out untouched, although it returns 0.
        return 0;
    }
    // A failing call may already have made some of the planes, so the set is released before the
    // error goes back.
    if (err) {
        bitmap_free_set(&bitmap, &mask, &alpha, &palette_image, nullptr);
        return err;
    }
    *out = TransformImageOut{bitmap, mask, alpha, palette_image, left, top, tw, th};
    return 0;
}

int set_plane_transparency(Bitmap** alpha, Bitmap** mask, int32_t width, int32_t height, int32_t level) {
    if (*alpha) {
        // Rows are taken as padded to 4 bytes: a width of 5 gives 8. The product is formed in 64
        // bits so that it cannot overflow before it is capped.
        const int64_t row = (int64_t{width} + 3) & ~int64_t{3};
        const int64_t count = row * height;
        plane_copy_scaled(*alpha, *alpha, level, count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count));
        return 0;
    }
    Bitmap* plane = plane_new(width, height, 0, nullptr, 0);
    // Up to here nothing of the caller's has changed, so the old mask is still valid after a
    // failure.
    if (!plane) return ERR_ALLOCALPHA;
    if (*mask) {
        // The mask's shape moves into the new plane at the given level, after which the mask is
        // freed and its pointer cleared.
        mask_to_alpha_rect(*mask, 0, 0, plane, 0, 0, width, height, static_cast<uint8_t>(level));
        plane_free(*mask);
        *mask = nullptr;
    } else {
        uint8_t* pixels = nullptr;
        int32_t row = 0;
        void* lock = bitmap_lock_pixels(plane, &pixels, &row, 1);
        if (!lock) {
            plane_free(plane);
            return ERR_ALLOCALPHA;
        }
        // Steps by the row length the lock reports, which may be more than the width.
        for (int32_t y = 0; y < height; ++y) std::memset(pixels + int64_t{y} * row, level, static_cast<size_t>(width));
        bitmap_unlock_pixels(lock);
    }
    *alpha = plane;
    return 0;
}

int apply_filters_and_transparency(const DrawAttrs* a, Bitmap** bitmap, Bitmap** mask, Bitmap** alpha, void* extra1,
                                   void* extra2, int32_t width, int32_t height) {
    const bool layers_on = draw_current_layers_on();
    // Without a current display layers count as on, so nothing is applied then either.
    if (!a || layers_on) return 0;
    bool any = false;
    for (const FilterSlot& f : a->filters) any = any || f.enabled;
    if (any) {
        if (int err = draw_apply_filters(a->filters, bitmap, mask, alpha, extra1, extra2, width, height)) return err;
    }
    // Transparency runs opposite to opacity: 55 becomes level 200. 0 is skipped above as fully
    // opaque, which avoids making an alpha plane for nothing.
    if (a->transparency != 0) return set_plane_transparency(alpha, mask, width, height, 255 - a->transparency);
    return 0;
}

int output_depth_ok(const void* image, int32_t depth) {
    if (!image || g_blit_settings.palette_mode == PALETTEMODE_REMAP) return 1;
    int32_t target_depth = 0;
    const int has_target = draw_current_palette_depth(&target_depth);
    return output_depth_fits(image, depth, has_target, target_depth);
}

int output_depth_fits(const void* image, int32_t depth, int has_target, int32_t target_depth) {
    if (!image || g_blit_settings.palette_mode == PALETTEMODE_REMAP || !has_target) return 1;
    // A target depth of 0 sets no limit. Equal depths fit; an 8-bit image is refused by a 4-bit
    // target.
    return (target_depth != 0 && depth > target_depth) ? 0 : 1;
}
