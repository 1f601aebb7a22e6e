#include "text/text_layout.h"
#include "core/number_conv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "graphics/bitmap.h"
#include "graphics/plane_kernels.h"
#include "runtime/errors.h"
#include "text/font_manager.h"
#include "runtime/handler_helpers.h"

void text_layout_result_free(LayoutResult* result)
{
    bitmap_free(result->image);
    plane_free(result->palette_image);
    plane_free(result->mask);
    plane_free(result->alpha);
    result->image = result->palette_image = result->mask = result->alpha = nullptr;
}

namespace {

bool same_line(const TextRun* a, const TextRun* b) { return a && b && a->y == b->y; }

// Fills the first `columns` bytes of every row of a plane (all of a 1-bit plane's) with
// the value.
void fill_plane(Bitmap* b, uint8_t value, int32_t columns = INT32_MAX)
{
    uint8_t* pixels = nullptr;
    int32_t row = 0;
    void* l = bitmap_lock_pixels(b, &pixels, &row, 1);
    if (!l) return;
    const size_t bytes = b->kind == BITMAP_MASK ? size_t(row) : size_t(std::clamp(columns, 0, row));
    for (int32_t y = 0; y < b->height; ++y) std::memset(pixels + int64_t{y} * row, value, bytes);
    bitmap_unlock_pixels(l);
}

// Zeroes the rows [from, to) (clipped to the bitmap) of a plane (any kind) or an RGB
// bitmap; all of them by default.
void clear_bitmap(Bitmap* b, int32_t from = 0, int32_t to = INT32_MAX)
{
    if (!b) return;
    from = std::max(from, 0);
    to = std::min(to, b->height);
    if (from >= to) return;
    if (b->kind != BITMAP_RGB) {
        uint8_t* pixels = nullptr;
        int32_t row = 0;
        void* l = bitmap_lock_pixels(b, &pixels, &row, 1);
        if (!l) return;
        for (int32_t y = from; y < to; ++y) std::memset(pixels + int64_t{y} * row, 0, size_t(row));
        bitmap_unlock_pixels(l);
        return;
    }
    BitmapLock lock{};
    if (!bitmap_lock(b, 0, &lock)) return;
    for (int32_t y = from; y < to; ++y)
        std::memset(lock.pixels + int64_t{y} * lock.row_length * lock.bytes_per_pixel, 0,
                    size_t(lock.width) * size_t(lock.bytes_per_pixel));
    bitmap_unlock(&lock);
}

// The colour image and its mask or alpha plane, cleared a band of rows at a time just
// before runs are painted into them (the rows are then still in the cache when the
// painting reads them). Texts with shadows or borders, which paint beyond their runs'
// rows, are cleared whole at once.
class RowClearing {
public:
    RowClearing(const LayoutResult& out, bool whole) : out_(out)
    {
        if (whole) upto(out.height);
    }
    RowClearing(const RowClearing&) = delete;
    RowClearing& operator=(const RowClearing&) = delete;

    // Every row above `row` is cleared afterwards.
    void upto(int32_t row)
    {
        if (row <= cleared_) return;
        for (Bitmap* b : {out_.image, out_.mask, out_.alpha}) clear_bitmap(b, cleared_, row);
        cleared_ = row;
    }

private:
    const LayoutResult& out_;
    int32_t cleared_ = 0;
};

// Moves the runs of each line for the alignment.
void align_lines(TextRun* runs, int32_t align, int32_t reference, int32_t blank_width, int32_t line_step)
{
    for (TextRun* first = runs; first;) {
        TextRun* last = first;
        while (same_line(last, last->next)) last = last->next;
        TextRun* after = last->next;
        const int64_t n64 = int64_t{reference} - last->x - last->extent.run.ink_right - 1;
        const int32_t n = int32_t(std::clamp<int64_t>(n64, -(int64_t{1} << 30), int64_t{1} << 30));
        if (align == TEXTALIGN_RIGHT || align == TEXTALIGN_CENTER) {
            const int32_t shift = align == TEXTALIGN_RIGHT ? n : n / 2;
            for (TextRun* r = first; r != after; r = r->next) r->x = font_pen_add(r->x, shift);
        } else if (align == TEXTALIGN_JUSTIFIED && n >= 1) {
            int32_t starts = 0;
            for (TextRun* r = first->next; r != after; r = r->next) starts += r->word_start ? 1 : 0;
            bool last_line = true;
            for (TextRun* r = after; r; r = r->next)
                if (int64_t{r->y} == int64_t{first->y} + line_step) {
                    last_line = false;
                    break;
                }
            const bool leave = last_line && starts > 0 && int64_t{2} * blank_width < n / starts;
            if (starts > 0 && !leave) {
                // n pixels handed out one at a time, left to right, round after round.
                const int32_t each = n / starts;
                int32_t extra = n % starts;
                int32_t shift = 0;
                for (TextRun* r = first->next; r != after; r = r->next) {
                    if (r->word_start) {
                        shift += each + (extra > 0 ? 1 : 0);
                        if (extra > 0) --extra;
                    }
                    r->x = font_pen_add(r->x, shift);
                }
            }
        }
        first = after;
    }
}

// How far a run's drawing may reach beyond its glyphs' columns: the shadow, the border,
// the slant of italic rows and the bold smear.
int32_t run_effect_reach(const TextStyle& s, int32_t font_height)
{
    int64_t reach = int64_t{font_height} + 8;
    if (s.style & TEXTSTYLE_SHADOW) reach += std::abs(int64_t{s.shadow_size}) + 8;
    if (s.style & TEXTSTYLE_BORDER) reach += std::abs(int64_t{s.border_size});
    return int32_t(std::min<int64_t>(reach, 1 << 20));
}

bool frame_shows(const TextParams* p, const TextRun* r)
{
    if (!p->list_mode || p->frame <= 0) return true;
    if (p->frame_mode == FRAMEMODE_FULL) return r->item + 1 <= p->frame;
    if (p->frame_mode == FRAMEMODE_SINGLE) return r->item + 1 == p->frame;
    return true;
}

}  // namespace

int text_render_line(LineRender* line, TextRun* run, int32_t x, int32_t y, int32_t ink_offset, const char* text,
                     int32_t length, const FontClip* clip, int32_t char_spacing, int encoding, int32_t align)
{
    Font* font = run->style.font ? run->style.font : line->font;
    const TextStyle& st = run->style.style;
    const uint32_t style = st.style;
    const bool mono = line->line->kind == BITMAP_MASK;
    const int32_t height = font->height;
    const int32_t baseline = font->baseline;

    // 1. The drawing width.
    int32_t width = run->extent.needed_width - ink_offset;
    if (align == TEXTALIGN_JUSTIFIED && (style & TEXTSTYLE_UNDERLINED) && line->next_on_line &&
        (line->next_on_line->style.style.style & TEXTSTYLE_UNDERLINED))
        width = std::max(width, line->next_on_line->x - run->x - ink_offset);
    // A crop: the glyphs start as far into the run as the kept columns allow.
    if (line->shown_right > 0) {
        const int32_t reach = run_effect_reach(st, height);
        const int64_t skip = std::clamp<int64_t>(int64_t{line->shown_left} - reach - x, 0, std::max(width, 0));
        width = int32_t(std::min<int64_t>(width - skip, int64_t{line->shown_right} + reach - x - skip));
        x += int32_t(skip);
        ink_offset += int32_t(skip);
    }
    width = std::min(width, clip->width);
    if (width <= 0) return 0;

    // 2. The glyphs into the cleared line plane.
    fill_plane(line->line, 0, width);
    if (line->line_colour) clear_bitmap(line->line_colour);
    FontTarget target{line->line_colour ? line->line_colour : line->line, nullptr,
                      line->line_colour ? line->line : nullptr};
    const FontClip line_clip{0, 0, width, clip->height};
    if (const int e = font_render_run(font, &target, -ink_offset, 0, reinterpret_cast<const uint8_t*>(text),
                                      size_t(std::max(length, 0)), style, char_spacing, encoding, &line_clip, -1))
        return e;

    // 3. Synthetic bold (mono fonts) and italic (mono, colour and 32-bit fonts).
    const bool antialiased = line->depth == 8 && !line->font_palette;
    if (!font_is_native(font, TEXTSTYLE_BOLD)) {
        if ((style & TEXTSTYLE_BOLD) && mono) run_plane_embolden(line->line);
        if ((style & TEXTSTYLE_ITALIC) && !antialiased) run_plane_italicize(line->line, baseline);
    }
    // 4. Underline, at full coverage so shadow and border include it.
    if (style & TEXTSTYLE_UNDERLINED) {
        int32_t value = -1;
        if (line->font_palette) value = (line->uses_pens || line->depth >= 8) ? st.pen : 255;
        run_plane_underline(line->line, 0, width, height, baseline, value);
    }

    RunImages ri{line->line, line->line_colour, line->font_palette, line->depth};
    const int32_t h = std::min(clip->height, line->line->height);
    const bool pens = line->uses_pens != 0;
    Bitmap* border = nullptr;
    const int32_t bs = st.border_size;
    if (style & TEXTSTYLE_BORDER) border = run_border_plane_new(ri, 0, 0, width, h, bs);

    // 5. Shadow (the bordered shape with a border), first.
    if (style & TEXTSTYLE_SHADOW) {
        int32_t dx = 0, dy = 0;
        shadow_offset(st.shadow_direction, st.shadow_size, &dx, &dy);
        if (line->depth == 32) {
            soft_shadow_render(line->line, line->images, x + line->images.x_origin, y + line->images.y_origin, dx, dy,
                               width, h, st.shadow_colour, int32_t(st.shadow_colour >> 24), 0);
        } else if (border) {
            RunImages bi{border, nullptr, nullptr, mono ? 1 : 8};
            run_paste(line->images, bi, 0, 0, x + dx - bs, y + dy - bs, border->width, border->height,
                      st.shadow_colour, pens ? st.shadow_pen : st.shadow_pen, 1);
        } else {
            run_paste(line->images, ri, 0, 0, x + dx, y + dy, width, h, st.shadow_colour, st.shadow_pen, 1);
        }
    }
    // 6. Border.
    if (border) {
        RunImages bi{border, nullptr, nullptr, mono ? 1 : 8};
        run_paste(line->images, bi, 0, 0, x - bs, y - bs, border->width, border->height, st.border_colour,
                  st.border_pen, 1);
        plane_free(border);
    }
    // 7. The text itself.
    run_paste(line->images, ri, 0, 0, x, y, width, h, st.colour, st.pen, 0);
    return 0;
}

int text_layout(TextParams* params, int32_t indent, int32_t wrap_width, int anti_alias, int32_t align,
                int measure_only, TextRun* runs, LayoutResult* out, int32_t blank_width, int uses_pens,
                const DrawAttrs* attrs, uint32_t flags, const LayoutView* view)
{
    (void)attrs;
    (void)flags;
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    out->transparent_pen = -1;
    Font* font = params->font ? params->font : font_default();
    if (!font) return 0;
    const int32_t font_height = font->height;

    // 1. The indent of a one-line text is taken off.
    bool one_line = true;
    for (const TextRun* r = runs; r; r = r->next) one_line = one_line && r->y == 0;
    if (one_line && runs) {
        for (TextRun* r = runs; r; r = r->next) r->x -= indent;
        out->indent = indent;
    }

    // 2. Extents.
    int64_t left = INT32_MAX, top = 0, right = INT32_MIN, ink_right = INT32_MIN, max_y = 0, max_bottom = 0;
    for (const TextRun* r = runs; r; r = r->next) {
        const StyledExtent& e = r->extent;
        left = std::min<int64_t>(left, int64_t{r->x} + std::min(e.run.ink_left, 0) + e.left);
        top = std::min<int64_t>(top, e.top);
        right = std::max<int64_t>(right, int64_t{r->x} + e.needed_width + e.right);
        ink_right = std::max<int64_t>(ink_right, int64_t{r->x} + e.run.ink_right + 1);
        max_y = std::max<int64_t>(max_y, r->y);
        max_bottom = std::max<int64_t>(max_bottom, e.bottom);
    }
    if (!runs) return 0;
    left = std::min<int64_t>(left, 0);
    int64_t width = right - left;
    if (wrap_width > 0) width = std::min<int64_t>(width, int64_t{wrap_width} - left);
    const int64_t height = max_y + max_bottom + font_height - top + 1;
    if (width > INT32_MAX / 2 || height > INT32_MAX / 2) return ERR_BITMAP;
    width = std::max<int64_t>(width, 1);
    out->x_offset = int32_t(left);
    out->y_offset = int32_t(top);
    out->width = out->full_width = int32_t(width);
    out->height = out->full_height = int32_t(std::max<int64_t>(height, 1));

    // 3. Alignment.
    if (align == TEXTALIGN_RIGHT || align == TEXTALIGN_CENTER || align == TEXTALIGN_JUSTIFIED) {
        // The reference is the column behind the widest line's last ink pixel, so that line
        // stays where it is (measured against the last ink pixel itself it would move one
        // pixel left and lose its first column).
        const int32_t reference = int32_t(std::min<int64_t>(ink_right, width));
        align_lines(runs, align, reference, blank_width, font_height + params->line_spacing);
    }
    // 4.
    if (measure_only) return 0;
    // Only the part shown is made (at least one pixel, so the images exist).
    if (view && view->shown) {
        int32_t shown[4] = {0, 0, out->width, out->height};
        view->shown(*out, shown);
        const int32_t l = std::clamp(shown[0], 0, out->width - 1), t = std::clamp(shown[1], 0, out->height - 1);
        out->crop_x = l;
        out->crop_y = t;
        out->width = std::clamp(shown[2], l + 1, out->width) - l;
        out->height = std::clamp(shown[3], t + 1, out->height) - t;
    }

    // 5. Images.
    const uint32_t depth = font_depth(font);
    const uint32_t* palette = font_palette(font);
    bool effects = false, italic = false, transparent = false, reaches_out = false;
    int32_t reach = 0;  // the most a run's effects reach beyond its glyphs
    for (const TextRun* r = runs; r; r = r->next) {
        const TextStyle& s = r->style.style;
        reach = std::max(reach, run_effect_reach(s, font_height));
        effects = effects || (s.style & (TEXTSTYLE_SHADOW | TEXTSTYLE_BORDER | TEXTSTYLE_UNDERLINED));
        reaches_out = reaches_out || (s.style & (TEXTSTYLE_SHADOW | TEXTSTYLE_BORDER));
        italic = italic || (s.style & TEXTSTYLE_ITALIC);
        transparent = transparent || (s.colour >> 24) || ((s.style & TEXTSTYLE_SHADOW) && (s.shadow_colour >> 24)) ||
                      ((s.style & TEXTSTYLE_BORDER) && (s.border_colour >> 24));
    }
    (void)italic;
    const bool colour_font = palette && depth > 1;
    const bool palette_out = uses_pens || (colour_font && !effects);
    const int32_t w = out->width, h = out->height;
    LineRender line{};
    line.font = font;
    line.uses_pens = uses_pens;
    line.depth = int32_t(depth);
    line.font_palette = colour_font ? palette : nullptr;
    auto fail = [&](int code) {
        text_layout_result_free(out);
        plane_free(line.line);
        bitmap_free(line.line_colour);
        return code;
    };
    if (palette_out) {
        out->palette_image = bitmap_new_palette(w, h, 1);
        if (!out->palette_image) return fail(ERR_ALLOCCHUNKY);
        const int32_t pen = font_transparent_pen(font);
        if (colour_font && pen != 0 && pen != -1) fill_plane(out->palette_image, uint8_t(pen));
        if (colour_font) std::memcpy(out->palette, palette, sizeof out->palette);
        out->transparent_pen = colour_font ? std::max(pen, 0) : 0;
    } else {
        out->image = bitmap_new(w, h, 0, nullptr);
        if (!out->image) return fail(ERR_BITMAP);
        // Anti-aliased text has coverage; a mask holds mono text unless a colour is
        // transparent. The rows are cleared as the runs are painted (RowClearing).
        const bool alpha = (anti_alias && font->antialiased) || depth == 32 || transparent || colour_font;
        if (alpha) out->alpha = plane_new(w, h, 0, nullptr, 0);
        else out->mask = new_plane_for_bitmap(out->image, w, h, 0, nullptr, 0);
        if (!out->alpha && !out->mask) return fail(ERR_MEM);
        if (colour_font) std::memcpy(out->palette, palette, sizeof out->palette);
    }
    const int32_t line_h = font_height + 1;
    const bool cropped = out->width != out->full_width;
    const int32_t line_w = int32_t(std::min<int64_t>(int64_t{w} + font_height + 2 + (cropped ? 2 * int64_t{reach} : 0),
                                                     int64_t{out->full_width} + font_height + 2));
    if (cropped) {
        line.shown_left = 0;
        line.shown_right = w;
    }
    const bool mono = depth == 1 && !font->antialiased;
    line.line = mono ? new_plane_for_bitmap(nullptr, line_w, line_h, 1, nullptr, 0)
                     : plane_new(line_w, line_h, 1, nullptr, 0);
    if (!line.line) return fail(ERR_MEM);
    if (depth == 32 && !palette_out) {
        line.line_colour = bitmap_new(line_w, line_h, 0, nullptr);
        if (!line.line_colour) return fail(ERR_BITMAP);
    }
    line.images = LineImages{out->image, out->mask, out->alpha, out->palette_image, out->palette,
                             out->x_offset + out->crop_x, out->y_offset + out->crop_y};

    // 6. Each run with text. Without shadows and borders a run paints only the line_h
    // rows from its top.
    RowClearing clearing(*out, reaches_out);
    for (TextRun* r = runs; r; r = r->next) {
        if (r->length <= 0 || !frame_shows(params, r)) continue;
        const int32_t ink = std::min(r->extent.run.ink_left, 0);
        const int32_t ix = r->x + ink - out->x_offset - out->crop_x;
        const int32_t iy = r->y - out->y_offset - out->crop_y;
        clearing.upto(int32_t(std::min<int64_t>(int64_t{iy} + line_h, h)));
        line.next_on_line = same_line(r, r->next) ? r->next : nullptr;
        const FontClip clip{0, 0, line_w, line_h};
        if (const int e = text_render_line(&line, r, ix, iy, ink, r->text, r->length, &clip, params->char_spacing,
                                           params->encoding, align))
            return fail(e);
    }
    clearing.upto(h);
    plane_free(line.line);
    bitmap_free(line.line_colour);
    return 0;
}

void text_params_init(TextParams* params, int32_t encoding)
{
    text_params_clear(params, encoding);
    params->style = g_print_state.style;
    params->font = g_print_state.font;
}
