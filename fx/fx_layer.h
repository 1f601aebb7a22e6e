// Layer transitions (ShowLayerFX, HideLayerFX, RemoveLayerFX, UndoFX) and the
// asynchronous object a transition becomes with the "async" option.
//
// A layer run works on the layer's rectangle (its bounds with border and shadow, cut to
// the picture). Its old and new pictures are compositions of that rectangle: the stack
// below the layer, and the stack up to and including the layer with all its styles (a
// show run goes from the first to the second, hide and remove the other way). The
// renderer draws into a working picture of the rectangle that starts as the old picture,
// and the compositor draws the layer from that picture while the run lasts, so every
// effect runs unchanged on a layer.
//
// Two ways a step reaches the window: direct mode (the layer is on top and alone, plain
// and opaque) copies the working picture straight to the window; layer mode (anything
// above overlaps it, it has styles, or the run is asynchronous) recomposes the rectangle
// so the layers above stay on top in every frame.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "fx/fx_request.h"

struct Display;

// The layer part of the driver's set-up: finds the layer (ERR_NOLAYERS, ERR_LAYERRANGE,
// ERR_ALREADYASYNC), chooses the mode and builds the pictures. 0, 1 when the layer lies
// wholly off the picture (the final action was applied, nothing to step), or an error.
int fx_layer_target_prepare(Display* display, FxRequest* request);
// Points the renderer's draws at the working picture (after the driver's common set-up).
void fx_layer_aim(FxRequest* request);
// The end of a step of a layer run: the working picture reaches the window.
void fx_layer_present(FxRequest* request);
// The final action of a layer run (show, hide or remove) with the layer drawn from its
// own images again and its area refreshed. final: the run reached its end.
void fx_complete(FxRequest* request, int final);
// A layer run's share of the release: without completion the layer is drawn from its own
// images again (a show run's layer left hidden unless normal) and its area refreshed.
void fx_layer_release(FxRequest* request, int normal);
// A synchronous layer run stopped by a new display size, before its release (the command
// runs again): a layer made for the run from a brush, text or picture part goes again;
// on a display with layer scaling the layer is left as the run found it, hidden for a
// show run and visible for the others, and drawn in place.
void fx_layer_abort(FxRequest* request);
// Rebuilds the look of step n from the old picture: drawn directly by the effects that
// can seek, replayed from step 0 by the others. 0 or the renderer's error.
int fx_redraw_step(FxRequest* request, int32_t step);

// Hands the driver's copy to the asynchronous machinery (it owns the copy from here on,
// also on an error). With run_now the object, and the group chained before it, is driven
// to its end; a group member returns its object in caller->out_node; otherwise the
// handle is pushed. 0, 1 (one value pushed) or an error code.
int fx_async_start(FxRequest* caller, FxRequest* copy);
// Steps a group of asynchronous objects (chained through group_next) to its end, one
// pump pass and one frame a turn; the objects are freed on the way out. 0 or an error.
int fx_async_drive(VMState* vm, AsyncDrawObject* head);
