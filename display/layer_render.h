// Layer rendering: which images stand for a layer at a given moment. A frame state holds
// up to three image sets (base, transformed, filtered); when it holds none, the images
// come straight from the object the layer shows, so a later change of a brush shows at
// the next composition. The filter routines make the filtered set from the layer's 21
// filter slots, higher priorities first, equal priorities in slot order.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "display/draw_options.h"

struct BGPic;
struct Bitmap;
struct Display;
struct ImageSource;
struct Layer;
struct LayerFrameState;
struct VMState;

// render_layer flags.
constexpr uint32_t RENDER_FILTERED = 0x01;     // use (and if needed make) the filtered set
constexpr uint32_t RENDER_TRANSFORMED = 0x02;  // prefer the transformed set

struct LayerImages {
    Bitmap* image;
    Bitmap* mask;
    Bitmap* alpha;
    Bitmap* palette_image;
    const uint32_t* palette;
    int32_t depth;
    int32_t transparent_pen;
    int32_t width, height;
    ImageSource* source;
    int32_t set;     // which set was chosen: LAYER_SET_*
    int32_t vector;  // 1: the images are to be drawn from the image source (vector brushes)
};
enum : int32_t { LAYER_SET_BASE = 0, LAYER_SET_TRANSFORMED = 1, LAYER_SET_FILTERED = 2 };

// The objects of libraries above this layer that layers show: the images of the text
// object with this identifier (pending ones too), and the purge of the objects that
// waited for their last layer. Filled by the start-up (startup/engine.cpp); while a slot
// is empty, text object layers answer ERR_UNIMPLCMD and nothing is purged.
struct LayerSourceHooks {
    int (*text_object_images)(VMState* vm, const ObjectId& id, LayerImages* out) = nullptr;
    void (*text_objects_purge)(VMState* vm) = nullptr;
};
extern LayerSourceHooks g_layer_source_hooks;

// The images of the layer in the state. frame -1: the state's anim frame. 0,
// ERR_WRONGUSAGE (NOOBJECT, VIDEO without images) or the source lookup's error.
int render_layer(VMState* vm, Layer* layer, LayerFrameState* state, int32_t frame, uint32_t flags,
                 LayerImages* out);

// 1 when any slot is enabled.
int layer_effects_any(const FilterSlot* slots);
// 1 when a colour filter (a slot other than the geometric ones) is enabled.
int layer_effects_need_render(const FilterSlot* slots);
// 1 for the geometric slots (pixelate, swirl, waterripple, xflip, yflip).
int filter_is_geometric(int slot);
// The enabled slots in the order they run: priority 255 down to 0, equal priorities in
// slot order, negative priorities never. Returns the count written to order.
int filter_run_order(const FilterSlot* slots, int geometric_only, int order[FILTER_COUNT]);
// Applies the enabled slots in place; a filter that fails leaves its image as it was.
void image_apply_filters(const FilterSlot* slots, Bitmap* image, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image,
                         uint32_t* palette, int32_t width, int32_t height, int geometric_only);
// Makes the state's filtered set from the rendered layer. 0 or an error.
int layer_render_filters(VMState* vm, Layer* layer, LayerFrameState* state, int from_transformed);
// layer_render_filters when a slot is enabled and the state has no filtered set yet.
int layer_render_if_filtered(VMState* vm, Layer* layer, LayerFrameState* state, int from_transformed);
// The transform pass: the layer's transformed state is made anew from its base state
// under the layer's transform, with the transformed images, their size and their place;
// with the identity transform the transformed state is the base state again. Then the
// display pass (layer_rerender_display) when the display scales its layers, else the
// displayed state is the transformed one. Merged and video layers are left as they are.
// Nothing is refreshed: the caller redraws. 0 or an error.
int layer_rerender(VMState* vm, Layer* layer);
// The display pass: on a display that scales its layers (layer_display_scaled) the
// displayed state is made from the base state under the layer's transform times the
// display's factors, at the scaled position, so that each layer is drawn again at the
// window's size (images with a vector source are rendered at it); otherwise the
// displayed state is the transformed one. 0 or an error (the layer is as it was).
int layer_rerender_display(VMState* vm, Layer* layer);
// 1 when the display is the current picture's and shows its layers scaled: layer
// scaling with a scale size and factors other than 1.
int layer_display_scaled(const Display* display);
// Every layer of the picture (made current for the duration) through layer_rerender,
// the merged layers after the others. The first error stops it.
int layers_rerender_all(VMState* vm, BGPic* picture);
// 1 for BOX, CIRCLE, ELLIPSE, POLYGON, ARC and VECTORPATH.
int is_shape_type(int32_t type);
// A stroke width, border size or other length of a layer drawn at a display's factors:
// times the mean of the two factors (their geometric mean), rounded, at least 1 when it
// was above 0.
int32_t layer_scaled_length(int32_t length, double fx, double fy);
// Rectangle scaled by factors, rounding to nearest.
void scale_rect_by_factors(int32_t* x, int32_t* y, int32_t* width, int32_t* height, double fx, double fy);

// Multiplies the matrix's first row by the display's x factor and its second row by the
// y factor.
void scale_rect_to_display(TransformSpec* transform, const Display* display);
// The given matrix ("transform" option), else the matrix of width, height, scalex,
// scaley and rotate for an object of width x height.
Matrix2x2 transform_spec_matrix(const TransformSpec& transform, int32_t width, int32_t height);
// Expresses the matrix as x/y scale plus a whole-degree rotation (-90, -180, -270 for the
// negative quarter turns). 1 with the parts when it can and a scale differs from 1; 0
// otherwise (also for a matrix without rotation or shear).
int transform_decompose_matrix(const Matrix2x2& m, double* scalex, double* scaley, double* rotate);
// How far a border of `size` reaches under the matrix for a width x height image.
int32_t transform_border_extent(const Matrix2x2& m, int32_t width, int32_t height, int32_t size);
// After a display's size or scale changed: the picture's display-sized set becomes its
// unscaled set, and every layer's own displayed state is dropped (displayed :=
// transformed), with empty buffers of the new state's size where it had transformed
// buffers. 0 or ERR_MEM.
int display_rebuild_layer_bitmaps(Display* display, BGPic* picture);
