// The conformance harness of the transition renderers: runs one effect on two plain
// pictures (the old one as the destination, the new one as the source) the way the
// driver does, without a display, and keeps every frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fx/fx_request.h"

namespace fx_harness {

using Frame = std::vector<uint32_t>;  // width x height pixels, rows back to back

// The old picture's and the new picture's pixel (x, y): different everywhere.
uint32_t old_pixel(int32_t x, int32_t y);
uint32_t new_pixel(int32_t x, int32_t y);

struct Run {
    int set_up_error = 0;
    int step_error = 0;
    int32_t steps = 0;       // what the set-up declared
    int32_t step_size = 0;   // the set-up's step
    int32_t calls = 0;       // steps run until the done flag
    bool done = false;
    std::vector<Frame> frames;  // after each step (the first and the last without keep_frames)
    std::vector<int32_t> levels;  // fade_level after each step
    int32_t parameter = 0;        // the request's parameter after the set-up
};

struct Spec {
    int32_t effect = 0;
    int32_t width = 64, height = 48;
    int32_t speed = FX_NORMALSPEED;
    int32_t parameter = -1;
    int32_t max_calls = 4000;  // a renderer that never ends stops here
    bool keep_frames = true;   // false: read and keep the first and the last frame only
    std::function<void(int32_t step, const Frame& frame)> on_step;  // called after each step
    // 0 or more: instead of stepping, one seek (state 2) to this step after the set-up,
    // on the old picture; frames then holds its one frame.
    int32_t seek_step = -1;
    // true: a layer run as the layer transitions make it (layer mode, a layer target, the
    // old picture given whatever the effect): the renderer draws into the layer's
    // working picture, which starts as the old picture.
    bool layer_run = false;
};

Run run(const Spec& spec);
Frame new_frame(int32_t width, int32_t height);
uint64_t frame_hash(const Frame& frame);
// Writes the frame as a binary PPM (for looking at golden frames).
void write_ppm(const Frame& frame, int32_t width, int32_t height, const std::string& path);

}  // namespace fx_harness
