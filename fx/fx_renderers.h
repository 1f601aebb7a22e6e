// The renderers of the effects this program draws. Each follows the protocol of
// fx_request.h: state 0 sets up (private block, step, steps), state 1 draws one step,
// presents it and counts it; those the effect table marks as seekable also redraw step
// `step` in state 2, without presenting it.
#pragma once

#include "fx/fx_request.h"

// Stripes, blinds, quarters and bars (fx_wipes.cpp): rectangles that never move.
int fx_hstripes(FxRequest* request, int* done);
int fx_vstripes(FxRequest* request, int* done);
int fx_hblinds(FxRequest* request, int* done);
int fx_vblinds(FxRequest* request, int* done);
int fx_quarters(FxRequest* request, int* done);
int fx_bars(FxRequest* request, int* done);
// Curtains (fx_wipes.cpp): two bands from the middle outwards or from the edges inwards.
int fx_vopencurtain(FxRequest* request, int* done);
int fx_vclosecurtain(FxRequest* request, int* done);
int fx_hopencurtain(FxRequest* request, int* done);
int fx_hclosecurtain(FxRequest* request, int* done);
// Lines and reveals (fx_lines.cpp).
int fx_vlines(FxRequest* request, int* done);
int fx_hlines(FxRequest* request, int* done);
int fx_vlines2(FxRequest* request, int* done);
int fx_hlines2(FxRequest* request, int* done);
int fx_revealleft(FxRequest* request, int* done);
int fx_revealright(FxRequest* request, int* done);
int fx_revealtop(FxRequest* request, int* done);
int fx_revealbottom(FxRequest* request, int* done);
// Growing and shrinking rectangles (fx_rects.cpp).
int fx_rect(FxRequest* request, int* done);
int fx_rectback(FxRequest* request, int* done);
// Puzzle and diagonal blocks (fx_puzzle.cpp).
int fx_puzzle(FxRequest* request, int* done);
void fx_puzzle_cleanup(FxRequest* request, int final);
int fx_diagonal(FxRequest* request, int* done);
// Split, quad rectangle and swiss (fx_split.cpp).
int fx_split(FxRequest* request, int* done);
int fx_quadrect(FxRequest* request, int* done);
int fx_swiss(FxRequest* request, int* done);
// Spiral blocks and the turn-down fold (fx_spiral.cpp).
int fx_spiral(FxRequest* request, int* done);
int fx_turndown(FxRequest* request, int* done);
// Stretch and zoom (fx_stretch.cpp): the whole new picture scaled into a growing
// rectangle.
int fx_stretch_zoom(FxRequest* request, int* done);
// Crush (fx_crush.cpp): the new picture scaled into a growing strip, the old one
// squeezed into the rest.
int fx_crush(FxRequest* request, int* done);
// Strange push (fx_push.cpp): even and odd rows sliding in from opposite edges.
int fx_strangepush(FxRequest* request, int* done);
void fx_strangepush_cleanup(FxRequest* request, int final);
// Scroll (fx_scroll.cpp): the new picture moved in from outside the display by the move
// engine; the parameter is the move's motion effect (0 for a value outside 0 to 7).
int fx_scroll(FxRequest* request, int* done);
void fx_scroll_cleanup(FxRequest* request, int final);
// Crossfade, fade and blend (fx_fade.cpp): colour mixes of the whole rectangle.
int fx_crossfade(FxRequest* request, int* done);
void fx_crossfade_cleanup(FxRequest* request, int final);
int fx_fade_blend(FxRequest* request, int* done);
void fx_fade_cleanup(FxRequest* request, int final);
// Dissolve (fx_dissolve.cpp): pixels admitted by random rank.
int fx_dissolve(FxRequest* request, int* done);
void fx_dissolve_cleanup(FxRequest* request, int final);
// Pixel zoom (fx_pixelzoom.cpp): coarse blocks getting finer.
int fx_pixelzoom(FxRequest* request, int* done);
void fx_pixelzoom_cleanup(FxRequest* request, int final);
// Roll and wallpaper (fx_roll.cpp): the new picture unrolled over the old one.
int fx_roll_wallpaper(FxRequest* request, int* done);
void fx_roll_cleanup(FxRequest* request, int final);
// Clock wipe, sun and star (fx_polygons.cpp): polygons filled into a 1-bit mask.
int fx_clockwipe(FxRequest* request, int* done);
int fx_sun(FxRequest* request, int* done);
int fx_star(FxRequest* request, int* done);
void fx_polygon_cleanup(FxRequest* request, int final);
// Water and strudel (fx_water.cpp): rippled or swirled pictures fading into the new one.
int fx_water(FxRequest* request, int* done);
void fx_water_cleanup(FxRequest* request, int final);
int fx_strudel(FxRequest* request, int* done);
void fx_strudel_cleanup(FxRequest* request, int final);
// Slide, zoom in/out and flip coin (fx_slide.cpp): the old picture leaves over the
// background colour (the parameter), then the new one comes back the same way.
int fx_slide(FxRequest* request, int* done);
int fx_zoominout(FxRequest* request, int* done);
int fx_flipcoin(FxRequest* request, int* done);
// Gates (fx_gates.cpp): halves split at the middle line moving apart or together.
int fx_hopengate(FxRequest* request, int* done);
int fx_hclosegate(FxRequest* request, int* done);
int fx_vopengate(FxRequest* request, int* done);
int fx_vclosegate(FxRequest* request, int* done);
// Card and up-and-down (fx_card.cpp).
int fx_card(FxRequest* request, int* done);
int fx_upndown(FxRequest* request, int* done);
// Flows and push (fx_flows.cpp): the new picture running in with its last line stretched
// to the far edge, or pushing the old one out.
int fx_hflowtop(FxRequest* request, int* done);
int fx_hflowbottom(FxRequest* request, int* done);
int fx_vflowleft(FxRequest* request, int* done);
int fx_vflowright(FxRequest* request, int* done);
void fx_flow_cleanup(FxRequest* request, int final);
int fx_push(FxRequest* request, int* done);
