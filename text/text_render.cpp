// Direct text rendering, text image blits, text layers and the style-to-layer hand-over.
#include "text/text_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "core/memory.h"
#include <climits>
#include "pictures/bgpic.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_ops.h"
#include "text/text_layer.h"
#include "display/object_display.h"
#include "display/output_select.h"
#include "graphics/bitmap.h"
#include "graphics/blit_core.h"
#include "graphics/coords.h"
#include "runtime/object_types.h"
#include "text/font_manager.h"

namespace {

// The line plane the direct renderer draws each line's coverage into, kept between calls
// and grown as lines need it.
struct ScratchPlane {
    Bitmap* plane = nullptr;
    int32_t width = 0, height = 0;
    Bitmap* palette = nullptr;  // colour fonts: palette indexes
    int32_t palette_width = 0, palette_height = 0;
};
// One set for all callers: the next line drawn overwrites it, so a line has to be blitted before
// scratch_plane is called again.
ScratchPlane g_scratch;

// Returns the kept plane, at least width by height in size, or null when allocation or locking
// fails. The plane still belongs to g_scratch, so callers must not free it.
Bitmap* scratch_plane(bool palette, int32_t width, int32_t height)
{
    Bitmap*& slot = palette ? g_scratch.palette : g_scratch.plane;
    int32_t& w = palette ? g_scratch.palette_width : g_scratch.width;
    int32_t& h = palette ? g_scratch.palette_height : g_scratch.height;
    if (!slot || w < width || h < height) {
        // Each side keeps the larger of the old and the new size, so wide and tall lines in turn
        // do not reallocate each time: a 200 by 20 plane asked for 50 by 40 becomes 200 by 40.
        const int32_t nw = std::max(width, w), nh = std::max(height, h);
        Bitmap* fresh = palette ? bitmap_new_palette(nw, nh, 1) : plane_new(nw, nh, 1, nullptr, 0);
        if (!fresh) return nullptr;
        // The old plane goes only after the new one exists, so a failed allocation leaves the slot
        // and its sizes valid. The new plane skips the clearing below, which removes what an
        // earlier line left.
        plane_free(slot);
        slot = fresh;
        w = nw;
        h = nh;
        return slot;
    }
    // Clears the part the line uses.
    uint8_t* pixels = nullptr;
    int32_t row = 0;
    void* lock = bitmap_lock_pixels(slot, &pixels, &row, 1);
    if (!lock) return nullptr;
    // One byte per pixel, with rows `row` bytes apart. Only the requested width is cleared, since
    // a kept plane may be much wider than the line.
    for (int32_t y = 0; y < height; ++y) std::memset(pixels + size_t(y) * size_t(row), 0, size_t(width));
    bitmap_unlock_pixels(lock);
    return slot;
}

// Copies one line of the text, dropping carriage returns and taking "[[" and "]]" as
// one bracket.
void plain_line(const char* text, size_t length, std::string* out)
{
    out->clear();
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\r') continue;
        out->push_back(c);
        // Skips the second bracket of a pair, so "[[[" becomes "[[": the first two merge and the
        // third stands alone. The length test keeps the look-ahead inside this line.
        if ((c == '[' || c == ']') && i + 1 < length && text[i + 1] == c) ++i;
    }
}

}  // namespace

// Each line is measured, cut to the part visible in the output, rendered into the scratch plane
// and blitted from there before the next one starts. An error ends the loop with the earlier lines
// already drawn and, for PRINT, the cursor already moved.
int text_print_direct(VMState* vm, int32_t kind, int32_t x, int32_t y, const char* text, size_t length,
                      uint32_t colour, int32_t pen, Font* font, int anti_alias, int32_t line_count,
                      int32_t line_spacing, int32_t char_spacing, int encoding, const TransformSpec* transform,
                      int uses_pens)
{
    Display* display = display_current();
    const bool print = kind == TEXTKIND_PRINT;
    const int32_t line_height = font->height + line_spacing;
    // Applies from the second line on; the first starts at x, so printed text can continue in the
    // middle of a line.
    const int32_t line_start = print && display ? display->left_margin : x;
    const double anchor_x = transform ? transform->anchorx : 0.0;
    const double anchor_y = transform ? transform->anchory : 0.0;
    // The total height is multiplied in 64 bits and capped, because many lines with a large
    // spacing could exceed 32 bits.
    y = gfx_resolve_y(y, int32_t(std::min<int64_t>(int64_t(line_count) * line_height, INT32_MAX)), 0, 0.0);

    // The size of the output picture the lines are clipped to.
    DrawTarget out;
    // Without a current output the call succeeds, draws nothing and leaves the cursor where it
    // was.
    if (!output_current(&out)) return 0;
    const int32_t out_width = out.width, out_height = out.height;
    const uint32_t style = anti_alias ? uint32_t(TEXTSTYLE_ANTIALIAS) : 0u;
    const uint32_t* font_pal = font_palette(font);
    // A font with a palette but a depth of 1 is still drawn as coverage in the given colour or
    // pen.
    const bool indexed = font_pal && font_depth(font) > 1;
    std::string line;
    int32_t pen_x = x, pen_y = y;
    size_t start = 0;
    // The comparison includes length so that text ending in a newline gets a last, empty line: for
    // "a\n" the second pass starts at 2, finds no newline and ends the loop with the cursor on the
    // new line.
    while (start <= length) {
        const char* nl = static_cast<const char*>(std::memchr(text + start, '\n', length - start));
        const size_t end = nl ? size_t(nl - text) : length;
        plain_line(text + start, end - start, &line);
        if (!line.empty()) {
            RunExtent ext{};
            const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
            if (int e = font_measure(font, bytes, line.size(), style, char_spacing, encoding, &ext)) return e;
            int32_t dx = pen_x, dy = pen_y;
            if (anchor_x != 0.0) dx -= int32_t((ext.ink_right - ext.ink_left + 1) * anchor_x);
            if (anchor_y != 0.0) dy -= int32_t(font->height * anchor_y);
            // The plane covers the advance and the ink, whichever reaches further.
            // The line's rectangle covers the advance and the ink, whichever reaches
            // further; only its part inside the output is rendered, so a long line mostly
            // outside costs no more than its visible part.
            const int64_t x0 = int64_t(dx) + std::min(0, ext.ink_left);
            // Right and bottom edges are exclusive, hence the 1 added to the inclusive ink values.
            // With dx 10, an advance of 20 and ink up to 24, the edge is 10 + 25 = 35, so ink
            // reaching past the advance is not cut off.
            const int64_t x1 = int64_t(dx) + std::max(ext.width, ext.ink_right + 1);
            const int64_t y0 = int64_t(dy) + std::min(0, font->baseline + ext.ink_top);
            const int64_t y1 = int64_t(dy) + std::max(font->height, font->baseline + ext.ink_bottom + 1);
            const int64_t vx0 = std::max<int64_t>(x0, 0), vy0 = std::max<int64_t>(y0, 0);
            const int64_t vx1 = std::min<int64_t>(x1, out_width), vy1 = std::min<int64_t>(y1, out_height);
            // A line wholly outside is not rendered. For the others the plane request is never
            // larger than the output, so the casts to 32 bits fit.
            if (vx1 > vx0 && vy1 > vy0) {
                const int32_t pw = int32_t(vx1 - vx0), ph = int32_t(vy1 - vy0);
                Bitmap* plane = scratch_plane(indexed, pw, ph);
                if (!plane) return indexed ? ERR_ALLOCCHUNKY : ERR_ALLOCALPHA;
                FontTarget target{plane, nullptr, nullptr};
                FontClip clip{0, 0, pw, ph};
                // The origin is given relative to the visible rectangle. A line at dx -5 has vx0 0
                // and starts at -5, so its first pixels fall outside the clip; with dx 10 and
                // ink_left -2, vx0 is 8 and the origin 2.
                if (int e = font_render_run(font, &target, int32_t(dx - vx0), int32_t(dy - vy0), bytes, line.size(),
                                            style, char_spacing, encoding, &clip, -1))
                    return e;
                BlitRequest r;
                if (indexed) {
                    r.source_palette_bitmap = plane;
                    r.source_palette = font_pal;
                    const int32_t tp = font_transparent_pen(font);
                    // A font without a transparent pen uses 0, the value the clearing leaves in
                    // pixels the glyphs do not touch.
                    r.source_pen = tp < 0 ? 0 : tp;
                } else {
                    r.alpha = plane;
                    // A plane of pure coverage has no colour of its own, so source_pen carries the
                    // value to draw. The colour's top byte is a transparency and is masked off.
                    r.source_pen = int32_t(uses_pens ? uint32_t(pen) : (colour & 0xFFFFFF));
                }
                r.dx = int32_t(vx0);
                r.dy = int32_t(vy0);
                r.width = pw;
                r.height = ph;
                // The size of the whole scratch plane, which can exceed this line's; width and
                // height above limit what is copied.
                r.source_width = indexed ? g_scratch.palette_width : g_scratch.width;
                r.source_height = indexed ? g_scratch.palette_height : g_scratch.height;
                output_blit(vm, r);
            }
            // The advance counts for invisible lines too, so the cursor ends in the right place
            // when text runs off the output.
            pen_x = font_pen_add(pen_x, ext.width);
        }
        if (print && display) display->cursor_x = pen_x;
        if (!nl) break;
        pen_x = line_start;
        pen_y += line_height;
        if (print && display) {
            // Replaces the end-of-line position stored just above. Only a newline moves cursor_y,
            // so text without one leaves the cursor behind its last character and the next print
            // can go on there.
            display->cursor_x = line_start;
            display->cursor_y = pen_y;
        }
        start = end + 1;
    }
    return 0;
}

void text_blit_images(VMState* vm, const TextImageSet& im, int32_t x, int32_t y, uint32_t colour)
{
    BlitRequest r;
    r.source = im.image;
    // A mask is used only together with an RGB image; a palette image marks its transparent pixels
    // by pen instead.
    r.mask = im.image ? im.mask : nullptr;
    r.alpha = im.alpha;
    if (!im.image && im.palette_image) {
        r.source_palette_bitmap = im.palette_image;
        r.source_palette = im.palette;
        r.source_pen = im.transparent_pen;
    } else if (!im.image && im.alpha) {
        // An alpha plane alone has no colour, so the one to draw with travels in source_pen.
        r.source_pen = int32_t(colour & 0xFFFFFF);
    }
    if (!r.source && !r.source_palette_bitmap && !r.alpha) return;
    r.dx = x;
    r.dy = y;
    r.width = im.width;
    r.height = im.height;
    r.source_width = im.width;
    r.source_height = im.height;
    output_blit(vm, r);
}

int text_add_layer(VMState* vm, int32_t kind, int32_t x, int32_t y, int32_t req_x, int32_t req_y,
                   int32_t insert_pos, uint32_t flags, const TransformSpec* transform, const DrawAttrs* attrs,
                   TextImageSet* im, const TextParams* params, size_t text_length, int literal)
{
    // For failures before the layer takes over. The palette is not part of the bitmap set and
    // needs its own release.
    auto free_images = [&] {
        bitmap_free_set(&im->image, &im->mask, &im->alpha, &im->palette_image, nullptr);
        sys_free(im->palette);
        im->palette = nullptr;
    };
    LayerFrameState* s = layer_new_frame_state(kind, nullptr, 1, 0);
    if (!s) {
        free_images();
        return ERR_MEM;
    }
    // The layer keeps the text and the break and tab decisions it was laid out with.
    FrameTailText& tail = s->tail.text;
    tail.font = params->font;
    bool ok = true;
    // The layer outlives the caller's text, so it gets its own copy, with one byte more for the
    // closing zero.
    tail.text = static_cast<char*>(sys_alloc(text_length + 1, 0));
    ok = tail.text != nullptr;
    if (ok) {
        if (text_length) std::memcpy(tail.text, params->text, text_length);
        tail.text[text_length] = 0;
        tail.text_length = int32_t(text_length);
    }
    // Each step runs only while ok holds, so the single failure branch below can release a partly
    // filled frame state.
    if (ok && params->wrap_table && params->wrap_table_count > 0) {
        const size_t n = size_t(params->wrap_table_count);
        tail.first = static_cast<int32_t*>(sys_alloc((n + 1) * sizeof(int32_t), 1));
        ok = tail.first != nullptr;
        if (ok) {
            std::memcpy(tail.first, params->wrap_table, n * sizeof(int32_t));
            tail.first_count = int32_t(n);
        }
    }
    // text_layer_describe returns non-zero on failure, whatever the cause; the caller sees ERR_MEM
    // for it.
    if (ok) ok = !text_layer_describe(s, *params, params->text, text_length, literal, req_x, req_y);
    if (!ok) {
        frame_state_free(kind, s);
        free_images();
        return ERR_MEM;
    }
    s->req_x = req_x;
    s->req_y = req_y;
    s->req_width = im->width;
    s->req_height = im->height;
    // Keeps how far the drawn position lies from the requested one: asked for 100 and drawn at 80
    // gives -20.
    s->text_dx = x - req_x;
    s->text_dy = y - req_y;
    // 24 or 32 for colour images, the font's depth for palette images, 8 for an alpha plane.
    const int32_t depth = im->image           ? (im->mask || im->alpha ? 32 : 24)
                          : im->palette_image ? int32_t(font_depth(params->font))
                                              : 8;
    // The pointers move to locals and the set is emptied before the layer takes them, so a caller
    // that frees its set afterwards cannot free the layer's images. Sizes and transparent pen
    // stay, as the call below still reads them.
    Bitmap *image = im->image, *mask = im->mask, *alpha = im->alpha, *palimage = im->palette_image;
    uint32_t* palette = im->palette;
    im->image = im->mask = im->alpha = im->palette_image = nullptr;
    im->palette = nullptr;
    return layer_add(vm, kind, nullptr, x, y, im->width, im->height, transform, attrs, image, mask, alpha, palimage,
                     palette, s, insert_pos, flags, depth, im->transparent_pen, nullptr);
}

int text_transform_images(VMState* vm, TextImageSet* im, const TransformSpec* t)
{
    TransformImageIn in{};
    in.mode = 0;
    in.bitmap = im->image;
    in.mask = im->mask;
    in.alpha = im->alpha;
    in.palette_image = im->palette_image;
    in.width = im->width;
    in.height = im->height;
    in.anchor_x = t->anchorx;
    in.anchor_y = t->anchory;
    in.matrix = t->matrix;
    in.smoothscale = t->smoothscale;
    in.fill_pen = im->transparent_pen < 0 ? 0 : im->transparent_pen;
    TransformImageOut out{};
    // Nothing in the set has changed yet, so on failure the caller still owns usable images.
    if (int e = transform_image(vm, in, &out)) return e;
    // The palette is left out of the release, because the transformed palette image goes on using
    // it.
    bitmap_free_set(&im->image, &im->mask, &im->alpha, &im->palette_image, nullptr);
    im->image = out.bitmap;
    im->mask = out.mask;
    im->alpha = out.alpha;
    im->palette_image = out.palette_image;
    im->width = out.width;
    im->height = out.height;
    return 0;
}

int text_style_to_layer_attrs(TextStyle* style, DrawAttrs* attrs, int32_t palette_depth, uint32_t* colour)
{
    const bool border = style->style & TEXTSTYLE_BORDER;
    const bool shadow = style->style & TEXTSTYLE_SHADOW;
    if (palette_depth > 0) {
        // A depth of 8 allows pens 0 to 255. The pens are checked before anything is written, so
        // ERR_PENRANGE leaves style and attributes as they were, and a pen matters only when its
        // effect is on.
        const int64_t pens = int64_t{1} << std::min(palette_depth, 31);
        if ((border && (style->border_pen < 0 || style->border_pen >= pens)) ||
            (shadow && (style->shadow_pen < 0 || style->shadow_pen >= pens)))
            return ERR_PENRANGE;
    }
    if (border) {
        // The bit leaves the style because the layer draws the border from now on; left set, the
        // text itself would ask for it as well.
        style->style &= ~uint32_t(TEXTSTYLE_BORDER);
        attrs->border.on = 1;
        attrs->border.color = style->border_colour;
        attrs->border.pen = style->border_pen;
        attrs->border.size = style->border_size;
        attrs->has_effects = 1;
    }
    if (shadow) {
        style->style &= ~uint32_t(TEXTSTYLE_SHADOW);
        attrs->shadow.on = 1;
        attrs->shadow.color = style->shadow_colour;
        attrs->shadow.pen = style->shadow_pen;
        attrs->shadow.size = style->shadow_size;
        attrs->shadow.direction = style->shadow_direction;
        attrs->has_effects = 1;
    }
    // A colour of 0x80FF0000 gives transparency 128 and colour 0xFF0000. With a top byte of zero
    // the transparency already in the attributes stays.
    if (palette_depth <= 0 && colour && (*colour >> 24)) {
        attrs->transparency = int32_t(*colour >> 24);
        attrs->has_effects = 1;
        *colour &= 0xFFFFFF;
    }
    return 0;
}

void text_render_free()
{
    plane_free(g_scratch.plane);
    plane_free(g_scratch.palette);
    // Clears pointers and sizes together, so a later scratch_plane call allocates anew instead of
    // using a freed plane.
    g_scratch = ScratchPlane{};
}
