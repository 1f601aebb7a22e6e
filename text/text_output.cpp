// Text output: the text_output driver and the Print path of one string.
#include "text/text_output.h"
#include "core/number_conv.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "core/util.h"
#include "pictures/bgpic.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/output_select.h"
#include "graphics/bitmap.h"
#include "graphics/blit_core.h"
#include "graphics/coords.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "text/font_manager.h"
#include "text/text_format.h"
#include "text/text_layout.h"
#include "text/text_lib.h"
#include "text/text_render.h"
#include "vm/vm_call.h"

namespace {

// The comparison is exact: a matrix that is off by a rounding error counts as a real transform and
// gives up the direct path and the cropped rendering in text_output.
bool is_identity(const Matrix2x2& m) { return m.sx == 1.0 && m.rx == 0.0 && m.ry == 0.0 && m.sy == 1.0; }

// Whether the attributes filter the finished images (a filter sees the whole image).
bool any_filter(const DrawAttrs* a)
{
    if (!a) return false;
    for (const FilterSlot& f : a->filters)
        if (f.enabled) return true;
    return false;
}

bool near_special_x(int32_t x)
{
    // Both ends of each band count, so a script may write a special position plus or minus an
    // offset up to GFX_SPECIAL_BAND.
    for (int32_t c : {CENTER, LEFT, RIGHT})
        if (x >= c - GFX_SPECIAL_BAND && x <= c + GFX_SPECIAL_BAND) return true;
    return false;
}

// What one pass over the text finds.
struct TextScan {
    int32_t lines = 1;
    bool tab = false;
    bool code = false;        // a "[" not followed by another "["
    bool breaker = false;     // a soft hyphen or zero-width space (UTF-8)
    bool after_newline = false;  // a character follows a newline
    size_t tabs = 0;
};

// One forward pass. "a\nb" gives two lines and sets after_newline; "a\n" also gives two lines but
// leaves it clear, as nothing follows the newline. Trailing bytes of UTF-8 characters need no
// skipping, because they are 0x80 or above and cannot match a newline, a tab or a bracket.
TextScan scan_text(const char* t, size_t n, int utf8)
{
    TextScan s;
    for (size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(t[i]);
        if (c == '\n') {
            ++s.lines;
            if (i + 1 < n) s.after_newline = true;
        } else if (c == '\t') {
            s.tab = true;
            ++s.tabs;
        } else if (c == '[') {
            // Skipping the second bracket keeps pairs together: "[[b]" holds no code, while in
            // "[[[b]" the third bracket starts one.
            if (i + 1 < n && t[i + 1] == '[') ++i;
            else s.code = true;
        } else if (utf8 && c == 0xC2 && i + 1 < n && static_cast<unsigned char>(t[i + 1]) == 0xAD) {
            s.breaker = true;
        } else if (utf8 && c == 0xE2 && i + 2 < n && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
                   static_cast<unsigned char>(t[i + 2]) == 0x8B) {
            s.breaker = true;
        }
    }
    return s;
}

// The palette depth of the current output (0: it has none).
int32_t output_palette_depth()
{
    int32_t depth = 0;
    if (draw_current_palette_depth(&depth)) return depth;
    return 0;
}

// Whether the direct renderer can draw into the current output.
bool direct_output_ok(const DrawTarget& out, bool anti_alias)
{
    // A display qualifies only with its layers off and without hardware drawing, a brush only
    // without mask and alpha and with mode 0. An alpha output needs its alpha bitmap and text that
    // is not anti-aliased. Other kinds, the background picture among them, take the full path.
    switch (out.kind) {
    case OUTPUT_BRUSH: return !out.mask && !out.alpha && out.mode == 0;
    case OUTPUT_DISPLAY: return !(out.display && out.display->layers_on) && !out.hardware;
    case OUTPUT_ALPHA: return out.alpha && !anti_alias;
    default: return false;
    }
}

bool has_overlays()
{
    return g_current_bgpic && g_current_bgpic->overlays;
}

// Undoes the font scale and frees what one call made, on every path.
struct OutputCleanup {
    Font* font = nullptr;
    bool scaled = false;
    TextParams* params = nullptr;
    // Set only for tables that this call allocated, so tables the caller brought along in the
    // parameters are never freed here.
    bool own_wrap = false, own_tabs = false;
    // Stays false until the layout has succeeded; a failure before that frees the new tables even
    // for texts that would have kept them.
    bool keep_tables = false;
    TextRun* runs = nullptr;
    BulletLabel* labels = nullptr;
    LayoutResult layout{};
    bool have_layout = false;
    ~OutputCleanup()
    {
        // The scale is set on the font object itself, so without this the next text in the same
        // font would come out scaled too.
        if (scaled && font) font_set_scale(font, 1.0, 1.0);
        text_runs_free(runs);
        bullet_labels_free(labels);
        if (have_layout) text_layout_result_free(&layout);
        if (params && !keep_tables) {
            if (own_wrap) {
                delete[] params->wrap_table;
                params->wrap_table = nullptr;
                params->wrap_table_count = 0;
            }
            if (own_tabs) {
                delete[] params->tab_positions;
                params->tab_positions = nullptr;
            }
        }
    }
};

}  // namespace

// Works in place, so a second call multiplies again: with sx 1.5 a left margin of 10 becomes 15
// and then 23 or so. A wrap limit of 0, which means no wrapping, stays 0.
void text_params_scale_lengths(TextParams* p, double sx, double sy, bool cursor)
{
    auto by = [](int32_t v, double f) { return fast_round(double(v) * f); };
    p->left_margin = by(p->left_margin, sx);
    p->wrap_limit = by(p->wrap_limit, sx);
    p->char_spacing = by(p->char_spacing, sx);
    p->line_spacing = by(p->line_spacing, sy);
    for (int32_t& v : p->list_spacings) v = by(v, sy);
    if (cursor) {
        p->cursor_x = by(p->cursor_x, sx);
        p->cursor_y = by(p->cursor_y, sy);
    }
    // The second bound keeps the loop inside the array even if tab_count is larger than it.
    for (int32_t i = 0; i < p->tab_count && i < TEXT_TAB_STOPS; ++i) p->tab_stops[i] = by(p->tab_stops[i], sx);
    p->style.shadow_size = by(p->style.shadow_size, sx);
    p->style.border_size = by(p->style.border_size, sx);
    // Scaling can push the shadow and border sizes out of their range, so the clamp has to come
    // last.
    text_style_clamp(&p->style);
}

int text_output(VMState* vm, int32_t layer_index, Layer* layer, TextFrame* frame, int32_t kind, int literal,
                int32_t palette_mode, TransformSpec* transform, DrawAttrs* attrs, uint32_t flags, TextImage* result)
{
    (void)layer;
    TextParams* p = &frame->params;
    Font* font = p->font ? p->font : font_default();
    if (!font) return ERR_WRONGUSAGE;
    // Written back so that the later steps, and parameters kept after the call, name the font that
    // was really used.
    p->font = font;
    const char* text = p->text ? p->text : "";
    const size_t n = std::strlen(text);
    TransformSpec default_transform;
    if (!transform) {
        transform_copy_default(&default_transform);
        transform = &default_transform;
    }

    // 1. Set-up.
    Display* display = display_current();
    const bool layers_on = display && display->layers_on;
    const int32_t palette_depth = output_palette_depth();
    const bool uses_pens = palette_depth > 0 && palette_mode == PALETTEMODE_PEN;
    uint32_t colour = p->style.colour;
    // Output by pen drops anti-aliasing and the top byte of the colour. This changes the caller's
    // parameters, and with layers off also the caller's attributes. It has to precede anti_alias
    // below, or a font without anti-aliasing would be refused for a style bit that is not going to
    // be used.
    if (uses_pens) {
        p->style.style &= ~uint32_t(TEXTSTYLE_ANTIALIAS);
        colour &= 0xFFFFFF;
        if (attrs && !layers_on) attrs->transparency = 0;
    }
    const bool anti_alias = p->style.style & TEXTSTYLE_ANTIALIAS;

    // 2. Validation.
    if (anti_alias && !font->antialiased) return ERR_ANTIALIAS;
    if (p->encoding == TEXT_ENCODING_UTF8 && !text_utf8_check(text, n, nullptr)) return ERR_INVALIDUTF8;
    // Lines may overlap completely but not run upwards: with a font height of 16, a spacing of -16
    // passes and -17 is refused.
    if (p->line_spacing < -font->height) return ERR_WRONGUSAGE;
    if (p->list_mode && p->align != TEXTALIGN_LEFT) return ERR_WRONGUSAGE;
    if (p->wrap_limit < 0) return ERR_WRONGUSAGE;

    // 3. Position.
    int32_t x = 0, y = 0;
    // Text objects match neither branch and are laid out at 0, 0. A stored Print text takes its
    // position from the frame, not from the cursor.
    if (kind == TEXTKIND_TEXTOUT || (flags & TEXTOUT_FROM_STORED)) {
        x = frame->x;
        y = frame->y;
    } else if (kind == TEXTKIND_PRINT) {
        x = p->cursor_x;
        y = p->cursor_y;
    }

    // 4. Fonts that lay out whole texts themselves.
    if (font->whole_text && p->list_mode) return ERR_PLUGINSUPPORT;

    // 5. One pass over the text.
    const TextScan scan = scan_text(text, n, p->encoding == TEXT_ENCODING_UTF8);

    // 6. The direct path for plain text.
    DrawTarget out;
    const bool have_output = output_current(&out) != 0;
    const uint32_t plain_style = p->style.style & ~uint32_t(TEXTSTYLE_ANTIALIAS);
    const bool images_only = (flags & TEXTOUT_IMAGES_ONLY) && result;
    // The direct renderer gets one font, one colour and one position, so whatever needs parsing,
    // alignment, a matrix, a clip mask or overlays rules it out. An anchor is accepted for a
    // single line only. Literal text always takes the full path, even without brackets. A new text
    // feature needs its own condition here, or plain-looking text will silently ignore it.
    bool direct = (kind == TEXTKIND_TEXTOUT || kind == TEXTKIND_PRINT) && !images_only && have_output && !has_overlays() &&
                  font->type != FONT_PLUGIN && !(kind == TEXTKIND_TEXTOUT && near_special_x(x)) &&
                  (plain_style == TEXTSTYLE_NORMAL || plain_style == 0) && !literal && !scan.code && !scan.tab &&
                  !scan.breaker && (colour >> 24) == 0 && !(clip_region_active() && clip_region_active()->mask) &&
                  ((transform->anchorx == 0.0 && transform->anchory == 0.0) || scan.lines == 1) &&
                  is_identity(transform->matrix) && !p->wrap_table && p->align == TEXTALIGN_LEFT &&
                  (p->wrap_limit == 0 || !scan.after_newline) && direct_output_ok(out, anti_alias) &&
                  !(display && display->targets.double_buffered && display->targets.hw_capable) && !p->list_mode &&
                  !(font_palette(font) && font_depth(font) > 1 && palette_mode == PALETTEMODE_REMAP &&
                    g_current_bgpic && g_current_bgpic->palette);
    // With a wrap limit the direct path has already required that nothing follows a newline, so
    // measuring the whole text measures its one line.
    if (direct && p->wrap_limit != 0 && n) {
        RunExtent ext{};
        if (int e = font_measure(font, reinterpret_cast<const uint8_t*>(text), n, anti_alias ? uint32_t(TEXTSTYLE_ANTIALIAS) : 0u,
                                 p->char_spacing, p->encoding, &ext))
            return e;
        // The sum is 64-bit so that a large x cannot overflow. Reaching the limit already counts
        // as wrapping: at x 600 with limit 640, a width of 39 stays direct and 40 goes through the
        // layout.
        if (int64_t(x) + ext.width >= p->wrap_limit) direct = false;
    }
    if (direct) {
        if (out.kind != OUTPUT_DISPLAY && display && !display->targets.modified)
            if (int e = output_prepare(vm)) return e;
        return text_print_direct(vm, kind, x, y, text, n, colour, p->style.pen, font, anti_alias, scan.lines,
                                 p->line_spacing, p->char_spacing, p->encoding, transform, uses_pens);
    }

    // 7. Shadow and border become the layer's own effects.
    if (layers_on && (kind == TEXTKIND_TEXTOUT || kind == TEXTKIND_PRINT) &&
        !(flags & (TEXTOUT_RERENDER_LAYER | TEXTOUT_FROM_STORED)) && attrs)
        if (int e = text_style_to_layer_attrs(&p->style, attrs, palette_depth, &colour)) return e;
    // The parser and the layout read the colour from the parameters, so they must see what is left
    // after the pen and layer-effect steps.
    p->style.colour = colour;

    // From here on each return undoes the font scale and frees the runs, labels, layout and new
    // tables through the destructor.
    OutputCleanup cleanup;
    cleanup.font = font;
    cleanup.params = p;

    // 9. Scalable fonts are rendered at the transform's scale.
    bool layer_transforms = false;  // the layer applies the transform to the finished images
    bool font_scaled = false;
    Matrix2x2 rest{1.0, 0.0, 0.0, 1.0};  // what is left for the finished images
    const Matrix2x2& m = transform->matrix;
    if (!layers_on || is_identity(m) || (flags & TEXTOUT_FROM_STORED)) {
        const bool rotates = m.rx != 0.0 || m.ry != 0.0;
        // A rotated matrix mixes scale and angle, so the font can be scaled only if the transform
        // still has its separate factors, which scaled_and_rotated tells.
        if (font->scalable && !is_identity(m) && (!rotates || transform->scaled_and_rotated)) {
            double sx = m.sx, sy = m.sy;
            if (rotates) {
                sx = transform->scalex;
                sy = transform->scaley;
            }
            // The font takes only positive factors; mirroring and rotation go into rest. A plain
            // scale of 2 by -1.5 renders the font at 2 by 1.5 and leaves a vertical flip for the
            // images, while 2 by 2 leaves rest as the identity.
            if (rotates || sx < 0 || sy < 0) gfx_make_transform(&rest, 0, 0, 0, 0, sx < 0 ? -1 : 1, sy < 0 ? -1 : 1,
                                                               transform->rotate);
            font_set_scale(font, std::fabs(sx), std::fabs(sy));
            cleanup.scaled = true;
            font_scaled = true;
            // Margins, spacings and tab stops have to grow with the glyphs, or the lines would
            // break in other places than at the original size.
            text_params_scale_lengths(p, std::fabs(sx), std::fabs(sy), flags & TEXTOUT_SCALE_CURSOR);
        } else {
            rest = m;
        }
    } else {
        layer_transforms = true;
    }

    // 10-11. The cursor, the wrap width and the first-line indent.
    const int32_t saved_cursor_x = p->cursor_x, saved_cursor_y = p->cursor_y;
    int32_t wrap = p->wrap_limit;
    int tabs_as_blanks = (p->list_mode || p->tab_count) ? 0 : 1;
    int32_t indent = 0;
    // The direct path makes the same call without testing for the background picture, since
    // direct_output_ok has already refused that output.
    if ((kind == TEXTKIND_TEXTOUT || kind == TEXTKIND_PRINT) && !images_only && have_output &&
        out.kind != OUTPUT_DISPLAY && out.kind != OUTPUT_BGPIC && display && !display->targets.modified)
        if (int e = output_prepare(vm)) return e;
    if (kind == TEXTKIND_PRINT) {
        tabs_as_blanks = 0;
        // The first line starts at the cursor and later ones at the margin. With margin 10, cursor
        // 50 and right margin 639 the indent is 40 and the wrap width 630; the 1 is added because
        // the right margin itself still belongs to the line.
        indent = p->cursor_x - p->left_margin;
        wrap = p->wrap_limit - p->left_margin + 1;
    }

    // 12. Work buffers.
    const char* parse_text = n ? text : " ";
    const size_t parse_length = n ? n : 1;
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[parse_length + 2]);
    // One entry for each colour or pen code and one for the starting colour, so even nested codes
    // that are never closed fit.
    const size_t colours = text_count_code(parse_text, parse_length, "color") +
                           text_count_code(parse_text, parse_length, "pen") + 1;
    std::unique_ptr<int32_t[]> colour_stack(new (std::nothrow) int32_t[colours]);
    if (!buffer || !colour_stack) return ERR_MEM;

    // 13-14. The wrap table and the tab positions.
    const bool keep = kind == TEXTKIND_TEXTOBJECT || (flags & TEXTOUT_FROM_STORED);
    int reuse_wrap = 0, reuse_tabs = 0;
    if (!p->wrap_table) {
        const size_t entries = text_count_breaks(parse_text, parse_length, p->encoding);
        p->wrap_table = new (std::nothrow) int32_t[entries]();
        if (!p->wrap_table) return ERR_MEM;
        cleanup.own_wrap = true;
    } else {
        reuse_wrap = 1;
        // The stored breaks decide, so wrapping by width is switched off; otherwise a re-rendering
        // could add breaks of its own.
        wrap = 0;
    }
    if (!p->tab_positions && scan.tabs) {
        p->tab_positions = new (std::nothrow) int32_t[scan.tabs]();
        if (!p->tab_positions) return ERR_MEM;
        cleanup.own_tabs = true;
    } else if (p->tab_positions) {
        reuse_tabs = 1;
        // Stored tab positions switch wrapping off as well, even if the wrap table was newly made
        // above.
        wrap = 0;
    }

    // 15. Parse.
    int32_t end_x = 0, height_advance = 0, blank_width = 0;
    if (int e = text_parse_format_codes(vm, p, parse_text, parse_length, buffer.get(), colour_stack.get(), colours,
                                        reuse_wrap, reuse_tabs, indent, tabs_as_blanks, wrap, literal, p->align,
                                        uses_pens, &cleanup.runs, &cleanup.labels, &end_x, &height_advance,
                                        &blank_width))
        return e;

    // 16. Layout.
    LayoutResult& lr = cleanup.layout;
    std::memset(&lr, 0, sizeof(lr));
    lr.transparent_pen = -1;
    // Set before text_layout runs, so that whatever it has made when it fails is freed.
    cleanup.have_layout = true;
    // Drawn into the output and freed: only the part the output shows is made.
    LayoutView view;
    // Cropping is allowed only if nothing later needs the missing pixels: no layer keeps the
    // images, no transform moves them and no filter reads them.
    const bool drawn_only = (kind == TEXTKIND_TEXTOUT || kind == TEXTKIND_PRINT) && !layers_on && have_output &&
                            out.width > 0 && out.height > 0 && is_identity(rest) &&
                            (font_scaled || is_identity(transform->matrix)) && !any_filter(attrs);
    if (drawn_only) {
        const int32_t at_x = x, at_y = y, margin = p->left_margin;
        const bool print_at_cursor = kind == TEXTKIND_PRINT && frame->x == CENTER;
        const TransformSpec* t = transform;
        const DrawTarget target = out;
        // Gives the visible rectangle in image coordinates, right and bottom edges exclusive. An
        // image 300 wide whose left edge falls at -50 on an output 200 wide gives 50 and 250. One
        // wholly outside gives an empty range. The arithmetic must match steps 17 to 19, or the
        // wrong part is rendered.
        view.shown = [=](const LayoutResult& whole, int32_t shown[4]) {
            // As the position is worked out below, from the whole image.
            const int32_t w = whole.width, h = whole.height;
            // The indent is known only after the lines are laid out, so it comes from the layout
            // and not from the values captured here.
            const int32_t from_x = print_at_cursor ? margin + whole.indent : at_x;
            const int64_t left = int64_t{gfx_resolve_x(from_x, w, 0, t->anchorx)} + whole.x_offset -
                                 int64_t(std::trunc(w * t->anchorx));
            const int64_t top = int64_t{gfx_resolve_y(at_y, h, 0, t->anchory)} + whole.y_offset -
                                int64_t(std::trunc(h * t->anchory));
            shown[0] = int32_t(std::clamp<int64_t>(-left, 0, w));
            shown[1] = int32_t(std::clamp<int64_t>(-top, 0, h));
            shown[2] = int32_t(std::clamp<int64_t>(target.width - left, 0, w));
            shown[3] = int32_t(std::clamp<int64_t>(target.height - top, 0, h));
        };
    }
    if (cleanup.runs) {
        // The low eight bits, which hold all the TEXTOUT flags, are removed before the layout sees
        // the flags.
        if (int e = text_layout(p, indent, wrap, anti_alias, p->align, 0, cleanup.runs, &lr, blank_width, uses_pens,
                                attrs, flags & ~uint32_t(0xF0) & ~uint32_t(0xF), drawn_only ? &view : nullptr))
            return e;
    } else {
        // Without runs there is still an image, one pixel wide and at least one high, so the steps
        // below need no case for missing images.
        lr.palette_image = bitmap_new_palette(1, font->height > 0 ? font->height : 1, 1);
        if (!lr.palette_image) return ERR_ALLOCCHUNKY;
        lr.width = lr.full_width = 1;
        lr.height = lr.full_height = font->height;
        lr.transparent_pen = 0;
    }

    // 17. The cursor of Print.
    if (kind == TEXTKIND_PRINT) {
        const int32_t new_x = p->left_margin + end_x;
        const int32_t new_y = saved_cursor_y + height_advance;
        // CENTER in the frame marks a Print that follows the cursor; a re-rendering with a real x
        // keeps the position from step 3.
        if (frame->x == CENTER) {
            x = p->left_margin + lr.indent;
            y = saved_cursor_y;
        }
        // Reached only after parsing and layout have succeeded, so an error there returns before
        // the display's cursor is set.
        if (!(flags & (TEXTOUT_RERENDER_LAYER | TEXTOUT_FROM_STORED)) && !images_only && display) {
            display->cursor_x = new_x;
            display->cursor_y = new_y;
        }
        p->cursor_x = saved_cursor_x;
        p->cursor_y = saved_cursor_y;
    }
    // From here the tables of kept texts stay in the parameters, even if a later step fails, and
    // go with them.
    cleanup.keep_tables = keep;

    // The finished images.
    TextImageSet im{};
    im.image = lr.image;
    im.mask = lr.mask;
    im.alpha = lr.alpha;
    im.palette_image = lr.palette_image;
    im.transparent_pen = lr.transparent_pen;
    im.width = lr.width;
    im.height = lr.height;
    // The images now belong to im. Without clearing these pointers the destructor would free them
    // a second time, and from here each error return has to call free_set itself.
    lr.image = lr.mask = lr.alpha = lr.palette_image = nullptr;
    auto free_set = [&] {
        bitmap_free_set(&im.image, &im.mask, &im.alpha, &im.palette_image, nullptr);
        sys_free(im.palette);
        im.palette = nullptr;
    };
    if (im.palette_image) {
        im.palette = static_cast<uint32_t*>(sys_alloc(256 * sizeof(uint32_t), 0));
        if (!im.palette) {
            free_set();
            return ERR_MEM;
        }
        std::memcpy(im.palette, lr.palette, 256 * sizeof(uint32_t));
    }

    // 18. The final position.
    x = gfx_resolve_x(x, lr.full_width, 0, transform->anchorx) + lr.x_offset;
    y = gfx_resolve_y(y, lr.full_height, 0, transform->anchory) + lr.y_offset;

    // 19. Output.
    if (kind == TEXTKIND_TEXTOBJECT || images_only) {
        if (!result) {
            free_set();
            return 0;
        }
        // What the font's scale did not do (rotation, shears, fonts that do not scale)
        // is done to the finished images.
        if (!layer_transforms && (!is_identity(rest) || (!font_scaled && !is_identity(transform->matrix)))) {
            // A copy, because the caller's transform must keep its complete matrix.
            TransformSpec t = *transform;
            t.matrix = font_scaled ? rest : transform->matrix;
            if (int e = text_transform_images(vm, &im, &t)) {
                free_set();
                return e;
            }
        }
        // Whatever result held before is overwritten without being freed, so the caller must not
        // leave its only pointers to images in it.
        std::memset(result, 0, sizeof(*result));
        result->image = im.image;
        result->mask = im.mask;
        result->alpha = im.alpha;
        result->palette_image = im.palette_image;
        if (im.palette) std::memcpy(result->palette, im.palette, sizeof(result->palette));
        // The palette was copied into result's own array; the bitmaps pass to the caller.
        sys_free(im.palette);
        result->transparent_pen = im.transparent_pen;
        result->width = im.width;
        result->height = im.height;
        // Examples: colour image with mask or alpha 32, colour image alone 24, alpha alone 8,
        // palette image 1.
        result->kind = im.image ? (im.mask || im.alpha ? 32 : 24) : (!im.palette_image && im.alpha) ? 8 : 1;
        result->x_offset = lr.x_offset;
        result->y_offset = lr.y_offset;
        // A text drawn as TextOut or Print tells where its images stand.
        if (kind != TEXTKIND_TEXTOBJECT) result->x_offset = x, result->y_offset = y;
        return 0;
    }

    if (layers_on) {
        const uint32_t lflags = 0x02 | ((flags & TEXTOUT_RERENDER_LAYER) ? 0x10u : 0u);
        const int32_t position = (flags & TEXTOUT_RERENDER_LAYER) ? layer_index : -1;
        const bool draw_now = !(flags & TEXTOUT_RERENDER_LAYER) && !(attrs && attrs->has_effects) &&
                              is_identity(transform->matrix) && (!attrs || attrs->insertpos == 0);
        // What is drawn directly besides the layer: a copy, the layer owns the images.
        TextImageSet shown{};
        // Copied before text_add_layer, which receives im itself and takes over its images.
        if (draw_now) shown = im;
        // The layer is given both positions: the final one and the one without the layout's
        // offsets.
        const int32_t req_x = x - lr.x_offset, req_y = y - lr.y_offset;
        if (int e = text_add_layer(vm, kind, x, y, req_x, req_y, position, lflags,
                                   layer_transforms ? transform : nullptr, attrs, &im, p, n, literal))
            return e;
        if (draw_now) {
            // The layer holds the images now; they stay valid while it does.
            const int32_t dx = x - int32_t(std::trunc(shown.width * transform->anchorx));
            const int32_t dy = y - int32_t(std::trunc(shown.height * transform->anchory));
            text_blit_images(vm, shown, dx, dy, colour);
        }
        return 0;
    }

    // Layers off: transform, effects, then the blit.
    if (!is_identity(rest) || (!font_scaled && !is_identity(transform->matrix))) {
        TransformSpec t = *transform;
        t.matrix = font_scaled ? rest : transform->matrix;
        if (int e = text_transform_images(vm, &im, &t)) {
            free_set();
            return e;
        }
    }
    if (drawn_only) {
        // The kept part of the image, where it lies in the whole one.
        x = x - int32_t(std::trunc(lr.full_width * transform->anchorx)) + lr.crop_x;
        // The anchor still refers to the whole image. If 50 columns were cut off the left of an
        // image at -50, crop_x brings the kept part to 0.
        y = y - int32_t(std::trunc(lr.full_height * transform->anchory)) + lr.crop_y;
    } else {
        // Here the width is the one after the transform, so the anchor fits the image actually
        // drawn.
        x -= int32_t(std::trunc(im.width * transform->anchorx));
        y -= int32_t(std::trunc(im.height * transform->anchory));
    }
    if (attrs) {
        if (int e = apply_filters_and_transparency(attrs, &im.image, &im.mask, &im.alpha, nullptr, nullptr, im.width,
                                                   im.height)) {
            free_set();
            return e;
        }
    }
    text_blit_images(vm, im, x, y, colour);
    free_set();
    return 0;
}

// Overwrites these fields, so it belongs after text_params_init. The right margin becomes the wrap
// limit, which step 11 of text_output turns into a width.
void text_params_at_cursor(TextParams* p)
{
    if (Display* d = display_current()) {
        p->cursor_x = d->cursor_x;
        p->cursor_y = d->cursor_y;
        p->left_margin = d->left_margin;
        p->wrap_limit = d->right_margin;
        p->tab_count = d->tab_count;
        std::memcpy(p->tab_stops, d->tab_stops, sizeof(p->tab_stops));
    }
}

int text_print_string(VMState* vm, const char* text, int literal, int has_effects)
{
    TextFrame frame{};
    text_params_init(&frame.params, text_default_encoding());
    // The style is copied by value, so the changes text_output makes to it do not reach the print
    // state.
    frame.params.style = g_print_state.style;
    frame.params.font = g_print_state.font;
    frame.x = CENTER;
    frame.y = 0;
    frame.params.text = text;
    text_params_at_cursor(&frame.params);
    TransformSpec t;
    DrawAttrs a;
    transform_copy_default(&t);
    draw_attrs_copy_default(&a);
    // With layers on, a non-zero value keeps text_output from drawing the text at once besides
    // adding its layer.
    a.has_effects = has_effects;
    const int e = text_output(vm, 0, nullptr, &frame, TEXTKIND_PRINT, literal, g_blit_settings.palette_mode, &t, &a,
                              0, nullptr);
    // Runs after a failure too, as the error code is only passed on.
    text_params_free(&frame.params);
    return e;
}
