// The effect ids, their script constants, the renderer of each id, the classes of
// effects that change what the driver does, the random choice and the reverse mapping
// of backward runs.
#pragma once

#include <cstdint>

#include "fx/fx_request.h"

constexpr int32_t FX_EFFECT_COUNT = 140;  // ids 0 to 139 (113 has no effect)
constexpr int32_t FX_RANDOMEFFECT = 140;
constexpr int32_t FX_RANDOMPARAMETER = -1;
constexpr int32_t FX_NO_EFFECT_ID = 113;

struct FxConstant {
    const char* name;
    int32_t value;
};
// The 145 constants of the library: 139 effects, RANDOMEFFECT, RANDOMPARAMETER and the
// four scroll aliases; ends with a null name.
extern const FxConstant g_fx_constants[];

// The renderer and cleanup of an id: 0, or ERR_WRONGUSAGE for an id without one (113
// and ids out of range).
int fx_renderer_for(int32_t effect, FxRenderer* renderer, FxCleanup* cleanup);
// 1 when fx_renderer_for finds a renderer for the id.
int fx_effect_available(int32_t effect);

int fx_needs_bgpic(int32_t effect);
int fx_backward_needs_layer(int32_t effect);
int fx_handles_transparency(int32_t effect);
int fx_can_seek(int32_t effect);
// SCROLLLEFT to SCROLLNORTHWEST: on a layer they move the layer itself.
int fx_is_scroll(int32_t effect);
int fx_needs_old_picture(const FxRequest& request);

// A random id from the shared 48-bit generator: never 113, 140 or 141, and with
// not_bgpic never an effect that works only on background pictures.
int32_t fx_random_effect(int not_bgpic);
// The effect a backward run uses.
int32_t fx_reverse_effect(int32_t effect);
