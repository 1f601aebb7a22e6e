// The renderers of the effects this program draws. Each follows the protocol of
// fx_request.h: state 0 sets up (private block, step, steps), state 1 draws one step,
// presents it and counts it; none of these can seek.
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
