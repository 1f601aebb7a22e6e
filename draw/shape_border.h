// Shape layer border images: a shape layer keeps the description of its shape in its
// frame state, and its border effect is drawn from that description as the exact
// coverage of the shape grown by the border size (filled shapes), or of its outline
// stroked that much wider on both sides (unfilled shapes and lines), instead of being
// derived from the finished image.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct Bitmap;
struct FrameTailShape;
struct Layer;
struct LayerFrameState;
struct ShapeImage;
struct ShapeJob;
struct VMState;

// Records the job in the state's shape tail and its description (draw/shape_layer.h);
// image is what was rendered for the layer.
// 0 or ERR_MEM (the polygon's vertex copy).
int shape_tail_describe(const ShapeJob& job, const ShapeImage& image, LayerFrameState* state);
// The job's geometry (box, radii, angles, corners, line, vertices, anti-aliasing and
// line width) and the image's place in the shape tail; the fill flag, colour and pen stay.
// 0 or ERR_MEM (the polygon's vertex copy).
int shape_tail_geometry(const ShapeJob& job, const ShapeImage& image, FrameTailShape* tail);
// The job the tail describes (kind from the layer type), at the box origin 0, 0.
void shape_tail_job(int32_t type, const LayerFrameState& state, ShapeJob* job);

// The border slot of the layer compositor (display/layer_compose.h): a plane of the
// state's size plus `size` on every side with the grown shape's coverage at `level`.
int shape_layer_border(VMState* vm, Layer* layer, LayerFrameState* state, int32_t size, int32_t level, Bitmap** alpha);
// Fills the compositor's slot.
void shape_border_install();
