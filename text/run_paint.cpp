// Run painting: see run_paint.h.
#include "text/run_paint.h"

#include "base/error_codes.h"
#include "text/font_manager.h"

int text_measure_styled(const uint8_t* text, size_t length, int32_t spacing, int encoding, StyledExtent* out,
                        const PrintState* state)
{
    Font* font = state->font ? state->font : font_default();
    const uint32_t style = state->style.style;
    if (int err = font_measure(font, text, length, style, spacing, encoding, &out->run)) return err;
    RunExtent& run = out->run;
    const int32_t height = font->height;
    run.height = height;
    const bool native = font_is_native(font, TEXTSTYLE_BOLD);
    if ((style & TEXTSTYLE_BOLD) && !native && !(style & TEXTSTYLE_ANTIALIAS)) run.ink_right += 1;
    if ((style & TEXTSTYLE_ITALIC) && !native) {
        run.ink_right += font->baseline / 2;
        run.ink_left -= (height - font->baseline) / 2;
    }
    out->needed_width = run.ink_right < run.width ? run.width : run.ink_right + 1;
    if (style & TEXTSTYLE_BORDER) {
        const int32_t b = state->style.border_size;
        out->top -= b;
        out->bottom += b;
        out->left -= b;
        out->right += b;
    }
    if (style & TEXTSTYLE_SHADOW) {
        int32_t s = state->style.shadow_size;
        if (font_depth(font) == 32) s += 10;
        int32_t dx = 0, dy = 0;
        shadow_offset(state->style.shadow_direction, s, &dx, &dy);
        if (dx < 0) out->left += dx;
        if (dx > 0) out->right += dx;
        if (dy < 0) out->top += dy;
        if (dy > 0) out->bottom += dy;
    }
    return 0;
}

void shadow_offset(int32_t direction, int32_t size, int32_t* dx, int32_t* dy)
{
    static constexpr int8_t kSteps[8][2] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
    const int d = direction >= 0 && direction < 8 ? direction : SHDWSOUTHEAST;
    *dx = kSteps[d][0] * size;
    *dy = kSteps[d][1] * size;
}

void run_paste(const LineImages&, const RunImages&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
               int32_t, int)
{
}
void run_plane_embolden(Bitmap*) {}
void run_plane_italicize(Bitmap*, int32_t) {}
void run_plane_underline(Bitmap*, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void underline_rows(int32_t, int32_t, int32_t* first, int32_t* count) { *first = 0, *count = 0; }
Bitmap* run_border_plane_new(const RunImages&, int32_t, int32_t, int32_t, int32_t, int32_t) { return nullptr; }
void plane_copy_clipped(Bitmap*, int32_t, int32_t, Bitmap*, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void plane_stamp_clipped(Bitmap*, int32_t, int32_t, Bitmap*, int32_t, int32_t, int32_t, int32_t, uint8_t) {}
void plane_blit_clipped(Bitmap*, int32_t, int32_t, Bitmap*, int32_t, int32_t, int32_t, int32_t, uint32_t) {}
void run_copy_clipped(Bitmap*, Bitmap*, Bitmap*, int32_t, int32_t, Bitmap*, Bitmap*, Bitmap*, int32_t, int32_t, int32_t,
                      int32_t)
{
}
void accum_add_plane(AccumBuffer&, Bitmap*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void accum_store_plane(const AccumBuffer&, Bitmap*, int32_t, int32_t, int32_t) {}
void soft_border_render(Bitmap*, AccumBuffer&, Bitmap*, Bitmap*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                        int32_t, int32_t, int)
{
}
void soft_shadow_render(Bitmap*, const LineImages&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint32_t,
                        int32_t, int32_t)
{
}
int render_border_effect(VMState*, Layer*, LayerFrameState*, uint32_t, int32_t, int32_t, int32_t, uint32_t,
                         BorderEffect* out)
{
    *out = BorderEffect{};
    return ERR_MEM;
}
