// CRUSHLEFT, CRUSHRIGHT, CRUSHTOP and CRUSHBOTTOM: the new picture, scaled whole into a
// strip that grows from one edge, pushes in while the old picture is squeezed whole into
// the rest.
#include <algorithm>

#include "fx/fx_draw.h"
#include "fx/fx_renderers.h"

namespace {

int crush_pieces(FxRequest* r, int32_t p)
{
    const int32_t W = r->width, H = r->height;
    FxScaledPiece fresh{0, 0, W, H, 0, 0, 0, 0}, old{0, 0, W, H, 0, 0, 0, 0};
    switch (r->effect) {
    case 120:
        fresh.dw = p, fresh.dh = H;
        old.dx = p, old.dw = W - p, old.dh = H;
        break;
    case 121:
        fresh.dx = W - p, fresh.dw = p, fresh.dh = H;
        old.dw = W - p, old.dh = H;
        break;
    case 122:
        fresh.dw = W, fresh.dh = p;
        old.dy = p, old.dw = W, old.dh = H - p;
        break;
    default:
        fresh.dy = H - p, fresh.dw = W, fresh.dh = p;
        old.dw = W, old.dh = H - p;
        break;
    }
    if (int e = fx_draw_scaled(r, fx_new_source(r), fresh)) return e;
    return fx_draw_scaled(r, fx_old_source(r), old);
}

}  // namespace

int fx_crush(FxRequest* r, int* done)
{
    const int32_t extent = r->effect <= 121 ? r->width : r->height;
    if (r->state == FXSTATE_SETUP) return fx_axis_setup(r, extent);
    int last = 0;
    const int32_t p = fx_axis_progress(r, extent, &last);
    if (last && done) *done = 1;
    if (int e = crush_pieces(r, p)) return e;
    fx_axis_advance(r);
    if (r->state == FXSTATE_STEP) fx_end_step(r);
    return 0;
}
