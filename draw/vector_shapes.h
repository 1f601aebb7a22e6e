// Vector brushes made of vector paths: a shape list (each shape a private copy of a
// path's commands and style, drawn in one colour with the draw style in force when the
// brush was made) that the brush's image source renders anew at every size and
// transform.
//
// The shape list is reference-counted: the brush's image source keeps it, and every
// clone of that source (copies of the brush, layers showing it) takes its own
// reference; the last release frees it.
//
// Threads: script thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "draw/path_draw.h"

struct Bitmap;
struct ObjectId;
struct VectorPath;

// One shape as the script names it: a path drawn with its origin at x, y (plain numbers
// or special coordinates) in an ARGB colour whose top byte is a transparency.
struct VectorShapeItem {
    const VectorPath* path = nullptr;
    int32_t x = 0, y = 0;
    uint32_t colour = 0;
};

// A new vector brush of the shapes under *id (automatic when id->pointer is set; the
// caller freed any brush of that number). The paths are copied with their own styles and
// the selected engine, placed so that the brush's top-left is the corner of their common
// box; special coordinates are resolved against the box of the plainly placed shapes.
// 0, ERR_EMPTYTABLE (no shapes), ERR_EMPTYPATH, ERR_MEM, ERR_BITMAP, ERR_DRAWPATH, the
// font binding's errors, or ERR_IMGSOURCE when the image source cannot be made.
int vector_shapes_brush(const std::vector<VectorShapeItem>& items, ObjectId* id);

// The render routine of the image source (an ImgsrcRenderFn over the shape list): the
// shapes transformed by the matrix about the brush's top-left into one RGB bitmap with an
// alpha plane of *width x *height pixels (both above 0), else of the transformed box of
// the brush's natural size (then stored into *width and *height). 0, ERR_MEM, ERR_BITMAP,
// ERR_DRAWPATH or the font binding's errors.
int render_vector_shapes(void* shape_list, const double matrix[4], Bitmap** bitmap, Bitmap** mask, Bitmap** alpha,
                         Bitmap** palette_image, int32_t* width, int32_t* height);
