// Direct box drawing: an axis-aligned box without rounded corners, rotation, shadow or
// border, filled with a plain colour or drawn as a one-pixel outline, is written
// straight into the output's pixels (the display's back buffer, which is then shown, the
// double buffer's drawing buffer, or a selected brush's image) instead of being
// rendered into an intermediate image first. Everything else is declined and goes
// through the shape renderer.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct DrawAttrs;
struct DrawTarget;
struct ShapeJob;
struct VMState;

constexpr int BOX_DIRECT_DECLINED = 0;
constexpr int BOX_DIRECT_DRAWN = 1003;

// BOX_DIRECT_DRAWN when the box was drawn (also when nothing of it was visible),
// BOX_DIRECT_DECLINED when the output or the box needs the image route, else an error.
int draw_box_direct(VMState* vm, const ShapeJob& job, const DrawTarget& out, const DrawAttrs* attrs);

// How many boxes the direct path drew since the start (tests read it).
uint64_t draw_box_direct_count();
