/*
 * Draws the two test pictures from per-pixel formulas, drives one renderer through a single
 * request and copies the destination out as frames. The renderer is looked up by effect number,
 * called once to set up, then called either once to seek or repeatedly until it reports done,
 * fails or reaches max_calls. The steps share one destination, so each frame shows what has built
 * up so far. What the set-up declares is read back from the same request.
 */
#include "tests/fx/transitions/fx_harness.h"

#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "fx/fx_effects.h"
#include "graphics/bitmap.h"
#include "graphics/blit_core.h"

namespace fx_harness {

// Red gives back x and green gives back y only while x * 3 and y * 5 fit a byte, so up to x = 85
// and y = 51.
uint32_t old_pixel(int32_t x, int32_t y) { return 0xFF000000u | uint32_t(x * 3) << 16 | uint32_t(y * 5) << 8 | 0x20; }
uint32_t new_pixel(int32_t x, int32_t y) { return 0xFF000000u | 0xC0u << 16 | uint32_t(x * 7 & 0xFF) << 8 | uint32_t(y * 11 & 0xFF); }

namespace {

// Returns null when there is no bitmap, and an unfilled bitmap when the lock fails.
Bitmap* make(int32_t w, int32_t h, uint32_t (*pixel)(int32_t, int32_t)) {
    Bitmap* b = bitmap_new(w, h, 0, nullptr);
    BitmapLock l{};
    if (!b || !bitmap_lock(b, 0, &l)) return b;
    auto* px = reinterpret_cast<uint32_t*>(l.pixels);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) px[int64_t(y) * l.row_length + x] = pixel(x, y);
    bitmap_unlock(&l);
    return b;
}

Frame read(Bitmap* b, int32_t w, int32_t h) {
    // A failed lock returns this fill at full size, so a comparison still has every pixel to look
    // at.
    Frame f(size_t(w) * h, 0xDEADBEEF);
    BitmapLock l{};
    if (!bitmap_lock(b, LOCK_READ_ONLY, &l)) return f;
    const auto* px = reinterpret_cast<const uint32_t*>(l.pixels);
    for (int32_t y = 0; y < h; ++y) std::memcpy(&f[size_t(y) * w], px + int64_t(y) * l.row_length, size_t(w) * 4);
    bitmap_unlock(&l);
    return f;
}

}  // namespace

Frame new_frame(int32_t width, int32_t height) {
    Frame f(size_t(width) * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) f[size_t(y) * width + x] = new_pixel(x, y);
    return f;
}

Run run(const Spec& spec) {
    Run out;
    Bitmap* dest = make(spec.width, spec.height, old_pixel);
    Bitmap* source = make(spec.width, spec.height, new_pixel);
    FxRequest r;
    r.dest = dest;
    r.new_image = source;
    r.effect = spec.effect;
    r.step_size = r.speed = spec.speed;
    r.parameter = spec.parameter;
    r.width = r.display_width = spec.width;
    r.height = r.display_height = spec.height;
    r.target_kind = FXTARGET_BGPIC;
    // No display: the draws go to the given bitmap only.
    r.blit_flags = BLIT_GIVEN_TARGET;
    // A layer run without a display: its presentation finds no display and draws nothing.
    Layer layer{};
    if (spec.layer_run) {
        r.target_kind = FXTARGET_SHOWLAYER;
        r.realtime = 1;
        r.layer = &layer;
    }
    // The old picture, as the driver captures it for the effects that show it (a layer
    // run always has one).
    Bitmap* old = spec.layer_run || fx_needs_old_picture(r) ? make(spec.width, spec.height, old_pixel) : nullptr;
    r.old_image = old;
    out.set_up_error = fx_renderer_for(spec.effect, &r.renderer, &r.cleanup);
    // The set-up call passes no done flag. It may change step_size, hence the read back below: a
    // speed of 100 on effect 101 comes out as 30.
    if (!out.set_up_error) out.set_up_error = r.renderer(&r, nullptr);
    out.steps = r.steps;
    out.parameter = r.parameter;
    out.step_size = r.step_size;
    // A seek leaves calls at 0, which also keeps the last-frame read after the loop from adding a
    // second frame.
    if (!out.set_up_error && spec.seek_step >= 0) {
        r.state = FXSTATE_SEEK;
        r.step = spec.seek_step;
        int done = 0;
        out.step_error = r.renderer(&r, &done);
        out.done = done != 0;
        out.frames.push_back(read(dest, spec.width, spec.height));
    }
    r.state = FXSTATE_STEP;
    while (spec.seek_step < 0 && (!out.set_up_error && !out.done && out.calls < spec.max_calls)) {
        int done = 0;
        out.step_error = r.renderer(&r, &done);
        ++out.calls;
        out.levels.push_back(r.fade_level);
        if (spec.keep_frames || spec.on_step || out.calls == 1) {
            Frame frame = read(dest, spec.width, spec.height);
            if (spec.on_step) spec.on_step(out.calls - 1, frame);
            if (spec.keep_frames || out.calls == 1) out.frames.push_back(std::move(frame));
        }
        if (out.step_error) break;
        out.done = done != 0;
    }
    // After a single call the first frame is already the last, so frames.back() is the final
    // picture either way.
    if (!spec.keep_frames && out.calls > 1) out.frames.push_back(read(dest, spec.width, spec.height));
    // Cleanup needs priv, so it runs before priv is freed.
    if (r.cleanup && r.priv) r.cleanup(&r, 1);
    sys_free(r.priv);
    bitmap_free(dest);
    bitmap_free(source);
    bitmap_free(old);
    return out;
}

// Bytes are taken by shifting, lowest first, so the hash does not depend on the machine's byte
// order. Width and height are not mixed in.
uint64_t frame_hash(const Frame& frame) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t v : frame)
        for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    return h;
}

// Alpha is dropped. A file that cannot be opened is skipped silently.
void write_ppm(const Frame& frame, int32_t width, int32_t height, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (uint32_t v : frame) {
        const unsigned char rgb[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        std::fwrite(rgb, 1, 3, f);
    }
    std::fclose(f);
}

}  // namespace fx_harness
