// HSTRANGEPUSH and VSTRANGEPUSH: the new picture split into its even and its odd rows;
// one row set slides in from one edge, the other from the opposite edge, until both
// meet. The picture is composed in a work copy of the old picture and shown whole.
#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "fx/fx_draw.h"
#include "fx/fx_masked.h"
#include "fx/fx_renderers.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "graphics/plane_prims.h"

namespace {

// Composes every step off screen in `work` and then shows that picture in one draw. The set-up
// call allocates the private block, copies the old picture into `work` and builds two planes that
// each hide every other row of the new picture. Each later call turns `position` into f, the
// number of lines shown, and draws f lines through each plane into `work`. `work` survives between
// calls, so a step can build on the one before it. Cleanup frees what the block points to, and the
// driver frees the block.
struct StrangePushState {
    // Lines to show in the next step; it may run below 0 or past the full length, because only the
    // local copy f is clamped.
    int32_t position;
    Bitmap* work;
    Bitmap* work_palette;
    Bitmap* rows[2];     // row set 0 keeps the odd rows, row set 1 the even ones
    int32_t alpha_rows;  // the row sets are alpha planes
};

// One row set: the new picture's transparency with the rows of one parity cleared.
int build_row_set(FxRequest* r, StrangePushState* s, int set)
{
    const int32_t w = r->width, h = r->height;
    Bitmap* plane =
        r->new_alpha ? plane_new(w, h, 1, nullptr, 0) : new_plane_for_bitmap(r->new_image, w, h, 1, nullptr, 0);
    if (!plane) return r->new_alpha ? ERR_ALLOCALPHA : ERR_ALLOCMASK;
    // Stored before the locks below can fail, so that fx_strangepush_cleanup finds the plane even
    // if set-up stops halfway.
    s->rows[set] = plane;
    // In this case fx_mask_from_pen fills the plane, so new_mask is not read and the loop below
    // only clears rows.
    const bool from_pen = !r->new_alpha && r->new_palimage && r->transparent_pen != -1 &&
                          g_blit_settings.palette_mode == PALETTEMODE_REMAP;
    if (from_pen) fx_mask_from_pen(r->new_palimage, r->transparent_pen, plane, w, h, 1);
    uint8_t *dst = nullptr, *src = nullptr;
    int32_t dst_row = 0, src_row = 0;
    void* lock = bitmap_lock_pixels(plane, &dst, &dst_row, 1);
    if (!lock) return ERR_LOCKBMAP;
    Bitmap* source = r->new_alpha ? r->new_alpha : r->new_mask;
    void* source_lock = source && !from_pen ? bitmap_lock_pixels(source, &src, &src_row, 0) : nullptr;
    if (source && !from_pen && !source_lock) {
        bitmap_unlock_pixels(lock);
        return ERR_LOCKBMAP;
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* line = dst + int64_t(y) * dst_row;
        // With h = 4, set 0 clears rows 0 and 2 and keeps 1 and 3. The copy stops at the shorter
        // of the two row lengths, since the planes may differ in it.
        if (y % 2 == set)
            std::memset(line, 0, size_t(dst_row));
        else if (source_lock)
            std::memcpy(line, src + int64_t(y) * src_row, size_t(std::min(dst_row, src_row)));
        else if (!from_pen)
            std::memset(line, 0xFF, size_t(dst_row));
    }
    if (source_lock) bitmap_unlock_pixels(source_lock);
    bitmap_unlock_pixels(lock);
    return 0;
}

void restore_old(FxRequest* r, StrangePushState* s)
{
    copy_rect_any(r->old_image, r->old_palimage, 0, 0, s->work, s->work_palette, 0, 0, r->width, r->height);
}

// Draws the new picture's lines [from, from + f) at line `at` through a row set.
void draw_rows(FxRequest* r, StrangePushState* s, int set, bool columns, int32_t from, int32_t at, int32_t f)
{
    const int32_t w = columns ? f : r->width, h = columns ? r->height : f;
    // Only the direction of travel changes with `columns`; the planes stay split by picture row in
    // both modes.
    const int32_t sx = columns ? from : 0, sy = columns ? 0 : from, dx = columns ? at : 0, dy = columns ? 0 : at;
    Bitmap* plane = s->rows[set];
    bitmap_blit_clipped_to_rect(r->new_image, sx, sy, s->work, dx, dy, w, h, r->width, r->height, r->width, r->height,
                                s->alpha_rows ? nullptr : plane, s->alpha_rows ? plane : nullptr,
                                r->new_image ? nullptr : r->new_palimage, r->new_palette, r->transparent_pen, 0,
                                nullptr);
}

}  // namespace

int fx_strangepush(FxRequest* r, int* done)
{
    const bool columns = r->effect == 99;
    const int32_t D = columns ? r->width : r->height;
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(StrangePushState))) return e;
        auto* s = fx_priv<StrangePushState>(r);
        int32_t step = std::max(fx_speed_step(r->step_size, D, 120, 30, 60), 1);
        // An even step keeps the parity of the shift D - f from step to step, so in the vertical
        // effect a row set lands on the same display rows again and covers its previous position.
        // An odd step would leave rows of the last step standing between the new ones.
        if (step % 2) ++step;
        r->step_size = step;
        if (int e =
                bitmap_new_rgb_or_palette(r->width, r->height, r->old_palimage != nullptr, &s->work, &s->work_palette))
            return e;
        restore_old(r, s);
        s->alpha_rows = r->new_alpha != nullptr;
        for (int set = 0; set < 2; ++set)
            if (int e = build_row_set(r, s, set)) return e;
        s->position = r->backward ? D - step : step;
        r->steps = fx_count_steps(D - step, step);
        return 0;
    }
    auto* s = fx_priv<StrangePushState>(r);
    const int32_t step = r->step_size;
    // Step n draws n + 1 step sizes, a seek to n only n of them; the addition at the end of the
    // call then leaves `position` right for drawing step n.
    if (r->state == FXSTATE_SEEK)
        s->position = r->backward ? D - r->step * step : r->step * step;
    else if (r->step == 0)
        s->position = r->backward ? D - step : step;
    int32_t f = s->position;
    // With D = 100 and a step of 6 the positions run 6, 12 ... 96, 102; the last is cut to 100 and
    // ends the run.
    if (!r->backward && f >= D) {
        f = D;
        if (done) *done = 1;
    } else if (r->backward && f <= 0) {
        f = 0;
        if (done) *done = 1;
    }
    // Through a transparent picture the previous step would show, and a seek can land on any step,
    // so both start again from the old picture.
    if (fx_new_transparent(r) || r->state == FXSTATE_SEEK) restore_old(r, s);
    draw_rows(r, s, 0, columns, D - f, 0, f);
    draw_rows(r, s, 1, columns, 0, D - f, f);
    FxSource work;
    work.image = s->work;
    work.palimage = s->work ? nullptr : s->work_palette;
    work.palette = r->new_palette;
    fx_draw_source(r, work, 0, 0, 0, 0, r->width, r->height);
    s->position += r->backward ? -step : step;
    if (r->state == FXSTATE_STEP) fx_end_step(r);
    return 0;
}

// A null block means set-up never got as far as allocating it. Clearing the block afterwards
// leaves no pointers to freed pictures in it.
void fx_strangepush_cleanup(FxRequest* r, int)
{
    auto* s = fx_priv<StrangePushState>(r);
    if (!s) return;
    plane_free(s->rows[0]);
    plane_free(s->rows[1]);
    bitmap_free(s->work);
    plane_free(s->work_palette);
    *s = StrangePushState{};
}
