// Effects that change colours rather than geometry. CROSSFADE mixes the new picture
// over the old one with a rising level; FADE tints the old picture towards a colour and
// then brings the new picture out of it; BLEND shows the new picture tinted towards
// the colour and back. Each step composes the whole rectangle in a work picture and
// shows it; the current level is published in fade_level.
#include <algorithm>
#include <cstdlib>

#include "base/error_codes.h"
#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/image_effects.h"
#include "graphics/blit_core.h"
#include "graphics/px_kernels_ref.h"
#include "display/clip_region.h"
#include "pictures/bgpic.h"
#include "pictures/overlay.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

int32_t level_step(int32_t speed, int32_t cap)
{
    int32_t step = speed;
    if (step == FX_SLOWSPEED)
        step = 5;
    else if (step == FX_FASTSPEED)
        step = 20;
    else if (step < 1)
        step = 10;
    return std::min(step, cap);
}

void show_work(FxRequest* r, Bitmap* work)
{
    FxSource s;
    s.image = work;
    fx_draw_source(r, s, 0, 0, 0, 0, r->width, r->height);
}

struct CrossfadeState {
    int32_t level;
    int32_t fast;  // the display adapter fades the prepared composite itself
    Bitmap* work;
    Bitmap* composite;  // fast path: the old picture with the new one drawn over it
    Bitmap* band;       // a few rows of the one-pass mix
};

// The adapter fast path: a display adapter that fades on its own is handed the composite
// every step instead of a software mix, where nothing on the way could change it.
bool fast_path_fits(const FxRequest* r)
{
    if (!(adapter_query_caps(2) & 2)) return false;
    if (r->realtime || r->layer || r->async || r->new_palimage || r->scaled || !r->old_image) return false;
    if (clip_region_active()) return false;
    return !(g_current_bgpic && bgpic_overlay_hit(g_current_bgpic, r->x, r->y, r->width, r->height));
}

// out = n + ((h * (o - n)) >> 8) for every channel byte (h below 256), with the bits of
// `keep` only: the software mix in one pass over the new and the old picture. Rows of
// the three pictures are `stride`, `old_stride` and `out_stride` pixels apart.
void mix_rows(const uint32_t* n, int32_t stride, const uint32_t* o, int32_t old_stride, uint32_t* out,
              int32_t out_stride, int32_t width, int32_t height, int h, uint32_t keep)
{
    const uint32_t weight = uint32_t(h), rest = 256u - weight;
    for (int32_t y = 0; y < height; ++y, n += stride, o += old_stride, out += out_stride) {
        int32_t x = 0;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128(), wn = _mm_set1_epi16(int16_t(rest)),
                      wo = _mm_set1_epi16(int16_t(weight)), mask = _mm_set1_epi32(int32_t(keep));
        for (; x + 4 <= width; x += 4) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n + x));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + x));
            // 256 n + h (o - n) stays within 0..65280, so 16-bit lanes hold it.
            const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wn),
                                             _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wo));
            const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), wn),
                                             _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wo));
            const __m128i v = _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_and_si128(v, mask));
        }
#endif
        for (; x < width; ++x) {
            uint32_t v = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const uint32_t a = n[x] >> shift & 0xFF, b = o[x] >> shift & 0xFF;
                v |= ((a * rest + b * weight) >> 8) << shift;
            }
            out[x] = v & keep;
        }
    }
}

struct FadeState {
    Bitmap* fade;
    int32_t position;
    int32_t switched;
};

// Rows of the band the one-pass mix works in: small enough to stay in the cache between
// the mix and the draw that reads it back.
constexpr int32_t kBandRows = 16;

// The new picture mixed towards the old one by `h` and drawn, a band of rows at a time
// (each band mixed into the band picture, then drawn at its place); false when the
// pictures do not suit the one-pass mix (the caller copies and mixes the whole picture
// then).
bool mix_in_bands(FxRequest* r, CrossfadeState* s, int h)
{
    if (!r->new_image || !r->old_image || r->new_palimage || r->width <= 0 || r->height <= 0) return false;
    if (r->new_image->width < r->width || r->new_image->height < r->height || r->old_image->width < r->width ||
        r->old_image->height < r->height)
        return false;
    if (!s->band && !(s->band = bitmap_new(r->width, kBandRows, 0, nullptr))) return false;
    BitmapLock n{}, o{};
    bool ok = bitmap_lock(r->new_image, LOCK_READ_ONLY, &n) && bitmap_lock(r->old_image, LOCK_READ_ONLY, &o) &&
              n.pixel_format == o.pixel_format;
    for (int32_t y0 = 0; ok && y0 < r->height; y0 += kBandRows) {
        const int32_t rows = std::min(kBandRows, r->height - y0);
        BitmapLock w{};
        ok = bitmap_lock(s->band, 0, &w) && w.pixel_format == n.pixel_format;
        if (ok)
            mix_rows(reinterpret_cast<const uint32_t*>(n.pixels) + int64_t(y0) * n.row_length, n.row_length,
                     reinterpret_cast<const uint32_t*>(o.pixels) + int64_t(y0) * o.row_length, o.row_length,
                     reinterpret_cast<uint32_t*>(w.pixels), w.row_length, r->width, rows, h,
                     px_channel_mask(w.pixel_format));
        if (w.handle) bitmap_unlock(&w);
        if (!ok) break;
        FxSource band;
        band.image = s->band;
        fx_draw_source(r, band, 0, 0, 0, y0, r->width, rows);
    }
    if (o.handle) bitmap_unlock(&o);
    if (n.handle) bitmap_unlock(&n);
    return ok;
}

}  // namespace

int fx_crossfade(FxRequest* r, int* done)
{
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(CrossfadeState))) return e;
        auto* s = fx_priv<CrossfadeState>(r);
        r->step_size = level_step(r->step_size, 120);
        const int32_t w = std::max(r->width, 1), h = std::max(r->height, 1);
        if (fast_path_fits(r)) {
            s->work = bitmap_new(w, h, 0, nullptr);
            if (!s->work) return ERR_BITMAP;
            s->composite = bitmap_new(w, h, 0, nullptr);
            if (!s->composite) return ERR_MEM;
            fx_copy_picture(r, r->old_image, nullptr, r->new_palette, s->composite);
            BlitRequest b;
            b.source = r->new_image;
            b.mask = r->new_mask;
            b.alpha = r->new_alpha;
            b.source_pen = r->transparent_pen;
            b.source_width = r->new_image->width;
            b.source_height = r->new_image->height;
            b.dest = s->composite;
            b.width = w;
            b.height = h;
            b.dest_width = w;
            b.dest_height = h;
            b.flags = BLIT_NO_CLIP_REGION | BLIT_NO_OVERLAYS | BLIT_GIVEN_TARGET;
            blit_bitmap(r->vm, b);
            s->fast = 1;
            // A request drawing into a given target keeps it.
            r->blit_flags = BLIT_NO_CLIP_REGION | BLIT_NO_OVERLAYS | (r->blit_flags & BLIT_GIVEN_TARGET);
        }
        r->steps = fx_ceil_div(255, r->step_size);
        return 0;
    }
    auto* s = fx_priv<CrossfadeState>(r);
    if (r->state == FXSTATE_SEEK) {
        s->level = r->step * r->step_size;
        s->fast = 0;
    } else {
        s->level = (r->step == 0 ? 0 : s->level) + r->step_size;
    }
    if (s->level > 254) {
        s->level = 255;
        if (done) *done = 1;
    }
    r->fade_level = r->backward ? 255 - s->level : s->level;
    const bool mixed = !s->fast && s->level != 255 && (r->old_image || r->old_palimage);
    if (!s->fast && !mixed) {
        // The new picture as it is (its mask plays no part).
        FxSource plain;
        plain.image = r->new_image;
        plain.palimage = r->new_image ? nullptr : r->new_palimage;
        plain.palette = r->new_palette;
        fx_draw_source(r, plain, 0, 0, 0, 0, r->width, r->height);
    } else if (!(mixed && mix_in_bands(r, s, 255 - s->level))) {
        // The whole picture in the work picture, mixed there when it has to be.
        if (!s->work && !(s->work = bitmap_new(std::max(r->width, 1), std::max(r->height, 1), 0, nullptr)))
            return ERR_BITMAP;
        if (s->fast) {
            // The adapter fades the composite; the last step shows it for good.
            fx_copy_picture(r, s->composite, nullptr, nullptr, s->work);
            if (s->level == 255) r->blit_flags = BLIT_BACKGROUND | (r->blit_flags & BLIT_GIVEN_TARGET);
        } else {
            fx_copy_picture(r, r->new_image, r->new_palimage, r->new_palette, s->work);
        }
        if (mixed) {
            ImageMixArgs m{};
            m.target = s->work;
            m.target_depth = 32;
            m.source = r->old_image;
            m.source_palette_image = r->old_image ? nullptr : r->old_palimage;
            m.source_palette = r->new_palette;
            m.width = r->width;
            m.height = r->height;
            m.level = 255 - s->level;
            m.own_palette = 1;
            if (int e = image_mix(m)) return e;
        }
        show_work(r, s->work);
    }
    if (r->state == FXSTATE_STEP && !s->fast)
        fx_end_step(r);
    else if (r->state == FXSTATE_STEP)
        ++r->step;
    return 0;
}

void fx_crossfade_cleanup(FxRequest* r, int)
{
    auto* s = fx_priv<CrossfadeState>(r);
    if (!s) return;
    bitmap_free(s->work);
    bitmap_free(s->composite);
    bitmap_free(s->band);
    s->work = s->composite = s->band = nullptr;
}

int fx_fade_blend(FxRequest* r, int* done)
{
    const bool fade = r->effect == 116;
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(FadeState))) return e;
        auto* s = fx_priv<FadeState>(r);
        r->step_size = level_step(r->step_size, 255);
        if (r->parameter == -1) r->parameter = std::rand() % 16777216;
        s->position = r->step_size;
        const int32_t w = std::max(r->width, 1), h = std::max(r->height, 1);
        s->fade = bitmap_new(w, h, 0, nullptr);
        if (!s->fade) return ERR_BITMAP;
        s->switched = !fade;
        r->steps = fx_count_steps(511 - r->step_size, r->step_size);
        return 0;
    }
    auto* s = fx_priv<FadeState>(r);
    int32_t a = r->state == FXSTATE_SEEK ? r->step * r->step_size : (r->step == 0 ? r->step_size : s->position);
    if (r->state != FXSTATE_STEP || r->step == 0) s->switched = !fade || a >= 256;
    int32_t b = 0;
    if (a <= 510) {
        b = a < 256 ? a : 255 - a % 256;
    } else {
        a = 511;
        if (done) *done = 1;
    }
    // The current source: the old picture for FADE until the middle, else the new one.
    if (s->switched)
        fx_copy_picture(r, r->new_image, r->new_palimage, r->new_palette, s->fade);
    else
        fx_copy_picture(r, r->old_image, r->old_image ? nullptr : r->old_palimage, r->new_palette, s->fade);
    if (b > 0)
        if (int e = image_fill_rect_blend(s->fade, 0, 0, r->width, r->height, 0xFF000000u | uint32_t(r->parameter), b))
            return e;
    r->fade_level = b;
    show_work(r, s->fade);
    if (r->state == FXSTATE_STEP) {
        s->position = a + r->step_size;
        if (s->position >= 256) s->switched = 1;
        fx_end_step(r);
    }
    return 0;
}

void fx_fade_cleanup(FxRequest* r, int)
{
    auto* s = fx_priv<FadeState>(r);
    if (!s) return;
    bitmap_free(s->fade);
    s->fade = nullptr;
}
