// The draw state, its clamps and the library's work storage.
#include "draw/draw_state.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "base/error_codes.h"
#include "core/memory.h"

namespace {

DrawState g_draw_state;
DrawPoint* g_point_buffers[DRAW_POINT_BUFFERS] = {};

}  // namespace

DrawState* draw_state_get() { return &g_draw_state; }

// Fields not named below, such as the texture brush and its offsets, start at zero from the
// memset.
void draw_state_reset(DrawState* s) {
    std::memset(s, 0, sizeof *s);
    s->fill_style = FILLNONE;
    s->form_style = FORM_NORMAL;
    s->draw_pen = 1;
    s->gradient.type = GRADIENT_LINEAR;
    s->gradient.start_color = 0x0000FF;
    s->gradient.end_color = 0x000000;
    s->border_size = 2;
    s->border_color = 0x0093DD;
    s->border_pen = 3;
    s->shadow_size = 4;
    s->shadow_dir = 3;
    // Black with transparency level 0x80, about half transparent.
    s->shadow_color = 0x80000000u;
    s->shadow_pen = 2;
    s->line_width = 1;
}

// Sizes move to the nearest limit (shadow_size 100 becomes 64), while an unknown fill style or
// shadow direction falls back to its default (direction 9 becomes 3). The line width has no upper
// limit here.
void draw_state_clamp(DrawState* s) {
    if (s->fill_style < FILLNONE || s->fill_style > FILLTEXTURE) s->fill_style = FILLNONE;
    if (s->border_size <= 0) s->border_size = 1;
    if (s->border_size > 64) s->border_size = 64;
    if (s->shadow_size <= 0) s->shadow_size = 1;
    if (s->shadow_size > 64) s->shadow_size = 64;
    if (s->shadow_dir < 0 || s->shadow_dir > 7) s->shadow_dir = 3;
    if (s->line_width <= 0) s->line_width = 1;
}

// The point buffers are made when first asked for and the angle tables at their first
// use: a script that draws nothing pays for neither.
int draw_init_storage() {
    draw_free();
    return 0;
}

void draw_free() {
    for (DrawPoint*& b : g_point_buffers) {
        sys_free(b);
        // A null slot makes draw_point_buffer allocate afresh and keeps a second draw_free from
        // freeing the same block.
        b = nullptr;
    }
}

DrawPoint* draw_point_buffer(int i) {
    if (i < 0 || i >= DRAW_POINT_BUFFERS) return nullptr;
    DrawPoint*& b = g_point_buffers[i];
    // A failed allocation leaves the slot null, so the next request tries again.
    if (!b) b = static_cast<DrawPoint*>(sys_alloc(sizeof(DrawPoint) * DRAW_POINT_BUFFER_POINTS, 1));
    return b;
}

namespace {

struct DrawAngleTables {
    double sine[DRAW_ANGLE_ENTRIES];
    double cosine[DRAW_ANGLE_ENTRIES];
};

// The static is filled once, on the first call, and both tables come from that one pass.
const DrawAngleTables& draw_angle_tables() {
    static const DrawAngleTables tables = [] {
        DrawAngleTables t{};
        const double rad = std::numbers::pi / 180;
        for (int i = 0; i < DRAW_ANGLE_ENTRIES; ++i) {
            // The angle runs backwards: entry 270 holds 90 degrees, with sine 1. Entries 361 to
            // 363 hold 450, 540 and 630.
            const double deg = i <= 360 ? 360 - i : 450 + 90 * (i - 361);
            t.sine[i] = std::sin(deg * rad);
            t.cosine[i] = std::cos(deg * rad);
        }
        return t;
    }();
    return tables;
}

}  // namespace

const double* draw_sine_table() { return draw_angle_tables().sine; }
const double* draw_cosine_table() { return draw_angle_tables().cosine; }
