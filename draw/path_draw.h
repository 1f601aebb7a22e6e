// Drawing vector paths with the draw library's style: the selected engine renders the
// path's coverage (filled, or stroked with the line width; a border is the stroke of
// twice the border size merged with the fill; a shadow the silhouette moved by its
// offset), which is composed with the colour, gradient or texture like a shape's.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "draw/shape_render.h"
#include "draw/vector_engine.h"

struct DrawAttrs;
struct VMState;

struct PathDrawJob {
    const uint8_t* buffer = nullptr;  // null: an empty path
    VectorEngineStyle style{};
    PluginInfo* engine = nullptr;
    ShapeJob look;  // x, y (where the path's origin goes), colour, draw style, texture
    // Applied to the path about its origin (x' = m0·x + m2·y, y' = m1·x + m3·y).
    double matrix[4] = {1, 0, 0, 1};
    // The path object drawn; number 0 without a pointer for a temporary path.
    ObjectId path_id{0, nullptr};
};

// Renders the part inside the window: 0, ERR_EMPTYPATH or ERR_DRAWPATH.
int path_render(const PathDrawJob& job, int32_t window_x, int32_t window_y, int32_t window_width,
                int32_t window_height, ShapeImage* out);
// Renders into the current output (or as a VECTORPATH layer).
int path_draw(VMState* vm, PathDrawJob& job, const DrawAttrs* attrs);

// The engine's view of a path style.
struct VectorStyle;
VectorEngineStyle vector_engine_style(const VectorStyle& style, int antialias);

// Set by ForcePathUse: the draw library's shapes are drawn as vector paths.
extern int32_t g_force_path_use;
// Draws the shape (box, circle, ellipse, arc or polygon, geometry in box coordinates) as
// a temporary path at the job's position with the selected engine.
int vector_draw_shape(VMState* vm, const ShapeJob& shape, const DrawAttrs* attrs);

// The paths drawn at their positions, composed in order into one image whose top-left
// is the corner of their common box. 0 or the first path's error.
int paths_compose(std::vector<PathDrawJob>& jobs, ShapeImage* out);
