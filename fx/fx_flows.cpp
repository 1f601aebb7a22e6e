// The flows and the push. A flow runs the new picture in from one edge like paint: the
// lines uncovered so far are in place and the last of them is stretched to the far edge
// (HFLOWTOP, HFLOWBOTTOM: rows; VFLOWLEFT, VFLOWRIGHT: columns). Each step is composed
// in a work picture and its changed part shown. A push slides the whole new picture in
// from one side while it pushes the whole old one out at the other.
#include <algorithm>

#include "base/error_codes.h"
#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"

namespace {

enum : int32_t {
    kHFlowTop = 70,
    kHFlowBottom = 71,
    kVFlowLeft = 72,
    kVFlowRight = 73,
    kPushLeft = 78,
    kPushRight = 79,
    kPushTop = 80,
    kPushBottom = 81,
};

struct FlowState {
    Bitmap* flow_image;
    Bitmap* flow_palimage;
    int32_t pos;  // where the band of the next step starts (end-side flows) or ends
};

bool flows_rows(int32_t e) { return e == kHFlowTop || e == kHFlowBottom; }
// The flows that start at the origin's edge.
bool start_side(int32_t e) { return e == kHFlowTop || e == kVFlowLeft; }

// Draws the new picture's lines [from, from + count) at line `at` of the work picture,
// across the whole other extent, with the picture's transparency.
void work_draw(FxRequest* r, FlowState* s, int32_t from, int32_t at, int32_t count)
{
    const int32_t W = r->width, H = r->height;
    const int32_t D = flows_rows(r->effect) ? H : W;
    if (from < 0 || from >= D || count <= 0) return;
    const bool rows = flows_rows(r->effect);
    bitmap_blit_clipped_to_rect(r->new_image, rows ? 0 : from, rows ? from : 0, s->flow_image, rows ? 0 : at,
                                rows ? at : 0, rows ? W : count, rows ? count : H, W, H, W, H, r->new_mask,
                                r->new_alpha, r->new_image ? nullptr : r->new_palimage, r->new_palette,
                                r->transparent_pen, 0, nullptr);
}

// The band [a, b) of the new picture in place.
void band(FxRequest* r, FlowState* s, int32_t a, int32_t b)
{
    a = std::max(a, 0);
    work_draw(r, s, a, a, b - a);
}

// Line `line` of the new picture repeated over the lines [a, b).
void stretch(FxRequest* r, FlowState* s, int32_t line, int32_t a, int32_t b)
{
    for (int32_t at = std::max(a, 0); at < b; ++at) work_draw(r, s, line, at, 1);
}

// Shows the rectangle (sx, sy, w, h) of the work picture at its place.
void work_copy(FxRequest* r, FlowState* s, int32_t sx, int32_t sy, int32_t w, int32_t h)
{
    FxSource work;
    work.image = s->flow_image;
    fx_draw_source(r, work, sx, sy, sx, sy, w, h);
}

// What the new picture draws over: the old picture, under a transparent new one.
void restore_old(FxRequest* r, FlowState* s, int32_t from_line)
{
    if (!fx_new_transparent(r) || r->width <= 0 || r->height <= 0) return;
    if (r->effect == kHFlowTop) {
        fx_blit_clipped(r->old_image, 0, from_line, s->flow_image, 0, from_line, r->width, r->height - from_line);
        return;
    }
    copy_rect_any(r->old_image, r->old_palimage, 0, 0, s->flow_image, s->flow_palimage, 0, 0, r->width, r->height);
}

// The look after `step` steps, in the work picture and on the target.
void flow_seek(FxRequest* r, FlowState* s, int32_t D, int32_t S)
{
    const int32_t e = r->effect;
    const bool up = start_side(e) != (r->backward != 0);
    const int32_t c = std::clamp(up ? r->step * S : D - r->step * S, 0, D);
    restore_old(r, s, 0);
    if (start_side(e)) {
        band(r, s, 0, c);
        if (c > 0) stretch(r, s, c - 1, e == kHFlowTop ? c : c - 1, D);
    } else {
        band(r, s, c, D);
        if (c > 0) stretch(r, s, c - 1, 0, c);
    }
    s->pos = up ? c + S : c - S;
    work_copy(r, s, 0, 0, r->width, r->height);
}

// One step, seek or set-up of the four flows.
int flow(FxRequest* r, int* done)
{
    const int32_t e = r->effect;
    const int32_t W = r->width, H = r->height;
    const int32_t D = flows_rows(e) ? H : W;
    const bool start = start_side(e), back = r->backward != 0;
    if (r->state == FXSTATE_SETUP) {
        if (int err = fx_alloc_priv(r, sizeof(FlowState))) return err;
        auto* s = fx_priv<FlowState>(r);
        if (int err = bitmap_new_rgb_or_palette(W, H, 0, &s->flow_image, &s->flow_palimage)) return err;
        int32_t S = flows_rows(e) ? fx_speed_step(r->step_size, D, 120, 20, 50)
                                  : fx_speed_step(r->step_size, D, 80, 10, 30);
        S = std::clamp(S, 1, 30);
        r->step_size = S;
        int32_t distance;
        if (start)
            s->pos = back ? D - S : S, distance = back ? D - 2 * S : D - S;
        else
            s->pos = back ? S : D - S, distance = back ? D - 2 * S : D - S;
        r->steps = fx_count_steps(distance, S);
        return 0;
    }
    auto* s = fx_priv<FlowState>(r);
    const int32_t S = r->step_size;
    if (r->state == FXSTATE_SEEK) {
        flow_seek(r, s, D, S);
        return 0;
    }
    bool erase = back && done && *done;
    if (!back && start && s->pos >= D) {
        s->pos = D;
        if (done) *done = 1;
    } else if (!back && !start && s->pos <= 0) {
        s->pos = 0;
        if (done) *done = 1;
    } else if (back && start && s->pos <= S) {
        s->pos = S;
        if (done) *done = 1;
        erase = true;
    } else if (back && !start && s->pos >= D - S) {
        s->pos = D - S;
        if (done) *done = 1;
        erase = true;
    }
    const int32_t pos = s->pos;
    if (erase) {
        BlitRequest b;
        b.dest = r->dest;
        b.dx = r->x;
        b.dy = r->y;
        b.width = W;
        b.height = H;
        b.dest_width = r->display_width;
        b.dest_height = r->display_height;
        blit_bitmap(r->vm, b);
    } else {
        restore_old(r, s, pos - S);
        if (start) band(r, s, pos - S, pos);
        else band(r, s, pos, pos + S);
        switch (e) {
        case kHFlowTop: stretch(r, s, pos - 1, pos, D); break;
        case kVFlowLeft: stretch(r, s, pos - 1, pos - 1, D); break;
        default: stretch(r, s, pos - 1, 0, pos); break;
        }
        switch (e) {
        case kHFlowTop: work_copy(r, s, 0, std::max(pos - S, 0), W, H); break;
        case kHFlowBottom: work_copy(r, s, 0, 0, W, pos + S); break;
        case kVFlowLeft: work_copy(r, s, std::max(pos - S, 0), 0, W, H); break;
        default: work_copy(r, s, 0, 0, pos + S, H); break;
        }
    }
    s->pos += (start != back) ? S : -S;
    fx_end_step(r);
    return 0;
}

}  // namespace

int fx_hflowtop(FxRequest* r, int* done) { return flow(r, done); }
int fx_hflowbottom(FxRequest* r, int* done) { return flow(r, done); }
int fx_vflowleft(FxRequest* r, int* done) { return flow(r, done); }
int fx_vflowright(FxRequest* r, int* done) { return flow(r, done); }

void fx_flow_cleanup(FxRequest* r, int)
{
    auto* s = fx_priv<FlowState>(r);
    if (!s) return;
    bitmap_free(s->flow_image);
    bitmap_free(s->flow_palimage);
    s->flow_image = s->flow_palimage = nullptr;
}

int fx_push(FxRequest* r, int* done)
{
    const int32_t W = r->width, H = r->height;
    const bool across = r->effect == kPushLeft || r->effect == kPushRight;
    const int32_t D = across ? W : H;
    if (r->state == FXSTATE_SETUP) {
        if (int e = fx_alloc_priv(r, sizeof(int32_t))) return e;
        r->step_size = std::max(fx_speed_step(r->step_size, D, 100, 10, 40), 1);
        *fx_priv<int32_t>(r) = r->step_size;
        r->steps = fx_count_steps(D - r->step_size, r->step_size);
        return 0;
    }
    int32_t& offset = *fx_priv<int32_t>(r);
    if (r->state == FXSTATE_SEEK) offset = fx_add_clamped(0, int64_t(r->step) * r->step_size);
    if (offset >= D) {
        offset = D;
        if (done) *done = 1;
    }
    const int32_t o = offset;
    int32_t nx = 0, ny = 0, ox = 0, oy = 0;
    switch (r->effect) {
    case kPushLeft: nx = o - W, ox = o; break;
    case kPushRight: nx = W - o, ox = -o; break;
    case kPushTop: ny = o - H, oy = o; break;
    default: ny = H - o, oy = -o; break;
    }
    fx_draw_source(r, fx_opaque(fx_new_source(r)), 0, 0, nx, ny, W, H);
    fx_draw_source(r, fx_opaque(fx_old_source(r)), 0, 0, ox, oy, W, H);
    offset = fx_add_clamped(offset, r->step_size);
    if (r->state == FXSTATE_STEP) fx_end_step(r);
    return 0;
}
