// The transition driver: fx_run is the one routine behind every transition command. It
// checks that the current display can take a transition now, resolves a random effect,
// gathers the new picture in the display's form, picks the renderer, sets it up and
// steps it to the end with one pump pass and one vertical-blank wait per step.
//
// Targets: background pictures (DisplayTransitionFX, ClearScreen), brushes, text objects
// and parts of background pictures on displays without layers, and layers (fx_layer.h),
// synchronous or as an asynchronous object.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "fx/fx_request.h"

// Runs the request (the caller's record stays the caller's; the driver works on a
// copy). 0 or an error code.
int fx_run(FxRequest* request);

// ClearScreen: a transition to a plain picture of the colour as large as the shown one,
// made for the run and freed after it. 0 or an error code.
int fx_clear_screen(FxRequest* request, uint32_t colour);

// Ends a run: the layer's share (fx_layer_release), the renderer's cleanup, its private
// block, the pictures the request owns and the use count. normal 0: an error or a cancel.
void fx_finish(FxRequest* request, int normal);

// 1 when the current display has layers on.
int fx_layers_on();
