// Vector-path layers drawn again: the description a VECTORPATH layer keeps of the path
// drawing it came from (a copy of the path's entries, the stroke settings with their
// dashes, the engine, the matrix and the look: position, colour and draw style), the
// style keys that change it, and the drawing of a changed description in the layer's
// place.
//
// Threads: script thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/object_id.h"
#include "draw/shape_render.h"

struct DrawAttrs;
struct DrawState;
struct PluginInfo;
struct VectorPath;
struct Layer;
struct LayerDescBuffer;
struct LayerFrameState;
struct PathDrawJob;
struct TransformSpec;
struct VMState;

// The flat record: this head, the look (a shape description), the dashes, then the
// path's entries with their terminating 0.
struct VectorLayerHead {
    uint32_t look_size;
    int32_t dash_count;
    uint32_t path_size;
    int32_t join, cap, fill_rule, antialias;
    double dash_offset, miter_limit;
    double matrix[4];
    PluginInfo* engine;
    ObjectId path_id;  // the path object drawn (number 0 without a pointer: none)
};

// A description unpacked.
struct VectorLayerParts {
    VectorLayerHead head{};
    ShapeJob look;
    int32_t req_x = 0, req_y = 0;  // where the look's image stood
    std::vector<double> dashes;
    std::vector<uint8_t> path;  // the entries with their terminating 0
};
int vector_layer_desc_pack(const VectorLayerParts& parts, LayerDescBuffer* out);
bool vector_layer_desc_read(const uint8_t* desc, uint32_t size, VectorLayerParts* parts);
// The path's entries with their end into *out.
void vector_layer_copy_path(const VectorPath* path, std::vector<uint8_t>* out);

// While one lives, a VECTORPATH layer made by the drawing gets the job's description
// (vector_layer_describe_current).
class VectorLayerDrawing {
public:
    explicit VectorLayerDrawing(const PathDrawJob& job);
    ~VectorLayerDrawing();
    VectorLayerDrawing(const VectorLayerDrawing&) = delete;
    VectorLayerDrawing& operator=(const VectorLayerDrawing&) = delete;

private:
    const PathDrawJob* saved_;
};

// Stores the description of the path being drawn (its image's top-left at req_x, req_y)
// into the new layer's state; nothing while no path is drawn. 0 or ERR_MEM.
int vector_layer_describe_current(LayerFrameState* state, int32_t req_x, int32_t req_y);

// Draws the description as a VECTORPATH layer in the place attrs names, its image's
// top-left at (x, y). 0 or an error code.
int vector_layer_draw(VMState* vm, const uint8_t* desc, uint32_t size, int32_t x, int32_t y, DrawAttrs* attrs);
// The style keys of a vector layer applied to a copy of its description. 0 or an error.
int vector_layer_style_read(VMState* vm, int index, const Layer* layer, LayerDescBuffer* out);
// A description of a vector layer made from a layer of another kind: the path of the
// table's "id" (ERR_MISSINGPARAMTR without it) drawn at the layer's place with the vector
// library's current stroke settings and engine, the fill settings and the colour given,
// and the table's other vector keys applied. 0 or an error.
int vector_layer_style_retype(VMState* vm, int index, const Layer* layer, const DrawState* fill, uint32_t colour,
                              LayerDescBuffer* out);
// The keys of a vector layer's description added to the table on the stack top, as the
// reader above reads them; nothing for a layer without one.
void vector_layer_style_write(VMState* vm, const Layer* layer);
