// SCROLLLEFT to SCROLLNORTHWEST: the new picture travels from outside the display to its
// place (backward: from its place out of the display) as a move of the move engine. The
// renderer only builds the move and steps it; drawing, the path and the end are the
// engine's. The effect's parameter picks the move's motion effect. On a layer the layer
// itself travels, and the cleanup puts it back where it stood.
#include <iterator>

#include "display/layer.h"
#include "display/layer_move.h"
#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"
#include "graphics/coords.h"
#include "media/move_object.h"

namespace {

struct ScrollMove {
    MoveState move;
};

// Where the picture comes from, by effect; kHere keeps the request's own coordinate.
constexpr int32_t kHere = 1;
struct Outside {
    int32_t x, y;
};
constexpr Outside kOutside[] = {
    {LEFTOUT, kHere},     {RIGHTOUT, kHere},     {kHere, TOPOUT},      {kHere, BOTTOMOUT},
    {RIGHTOUT, TOPOUT},   {RIGHTOUT, BOTTOMOUT}, {LEFTOUT, BOTTOMOUT}, {LEFTOUT, TOPOUT},
};

constexpr int32_t kFirstScroll = 47;

int set_up(FxRequest* r) {
    if (int e = fx_alloc_priv(r, sizeof(ScrollMove))) return e;
    MoveState& m = fx_priv<ScrollMove>(r)->move;
    m.vm = r->vm;
    m.kind = MOVE_KIND_PICTURE;
    m.driven = 1;
    if (r->moves_layer && r->layer) {
        r->layer->hidden = 0;
        r->layer->pending_reveal = 0;
        m.layer = r->layer;
    }
    m.image = r->new_image;
    m.mask = r->new_mask;
    m.alpha = r->new_alpha;
    m.palette_image = r->new_palimage;
    m.palette = r->new_palette;
    m.transparency = r->transparent_pen;
    m.width = r->width;
    m.height = r->height;
    const Outside& o = kOutside[r->effect - kFirstScroll];
    const int32_t out_x = o.x == kHere ? r->x : o.x, out_y = o.y == kHere ? r->y : o.y;
    m.x = r->backward ? r->x : out_x;
    m.y = r->backward ? r->y : out_y;
    m.end_x = r->backward ? out_x : r->x;
    m.end_y = r->backward ? out_y : r->y;
    // The motion effects are 0 to 7; anything else (no parameter too) is a plain move.
    if (r->parameter < MOVEFX_NONE || r->parameter > MOVEFX_UPPERCURVE) r->parameter = MOVEFX_NONE;
    m.fx = r->parameter;
    m.speed = r->step_size;
    m.dest = r->dest;
    m.dest_width = r->display_width;
    m.dest_height = r->display_height;
    m.blit_flags = r->blit_flags;
    return move_run(&m);
}

}  // namespace

int fx_scroll(FxRequest* r, int* done) {
    if (r->effect < kFirstScroll || r->effect >= kFirstScroll + int32_t(std::size(kOutside))) return 0;
    if (r->state == FXSTATE_SETUP) return set_up(r);
    MoveState* m = r->priv ? &fx_priv<ScrollMove>(r)->move : nullptr;
    if (r->state != FXSTATE_STEP || !m || !m->step) return 0;  // no seek: the engine knows only the next step
    if (m->layer) m->layer = r->layer;  // a replaced layer is followed
    int32_t finished = 0;
    // A failed draw ends the run with its error: the move would otherwise go on without
    // ever reporting its end.
    if (int e = m->step(m, &finished)) return e;
    if (finished && done) *done = 1;
    fx_end_step(r);
    return 0;
}

void fx_scroll_cleanup(FxRequest* r, int final) {
    MoveState* m = r->priv ? &fx_priv<ScrollMove>(r)->move : nullptr;
    // At the end nothing needs drawing: the layer stands there already, or is hidden.
    if (r->moves_layer && r->layer)
        layer_move(r->vm, r->layer, nullptr, r->layer_x, r->layer_y, final ? uint32_t{LAYERMOVE_POSITIONS_ONLY} : 0u, nullptr);
    if (m && m->end) m->end(m, final);
}
