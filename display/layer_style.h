// Layer styles: changing an existing layer's appearance and geometry from a style
// request. The request (LayerStyleSpec) holds what a style table asked for, already read
// and range-checked where the reading alone can tell; the engine checks the rest against
// the layer, and only when everything passed does it touch the layer. It then decides
// the cheapest way to show the change: fields changed in place with the layer's area
// redrawn, a move or a new transform, or a layer made anew from its source object
// (re-creation), which takes the old layer's place, name and appearance.
//
// Areas to redraw are appended to the caller's list; the caller refreshes the list once
// for a whole command.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "display/draw_options.h"

struct Bitmap;
struct ClipRegion;
struct Layer;
struct LayerFrameState;
struct RectList;
struct TransformSpec;
struct VMState;

// An owned description buffer (sys_alloc'ed), freed with its holder.
struct LayerDescBuffer {
    uint8_t* data = nullptr;
    uint32_t size = 0;
    LayerDescBuffer() = default;
    LayerDescBuffer(const LayerDescBuffer&) = delete;
    LayerDescBuffer& operator=(const LayerDescBuffer&) = delete;
    LayerDescBuffer& operator=(LayerDescBuffer&& other) noexcept;
    ~LayerDescBuffer();
};

// A layer's images drawn anew at a display's scale, placed at (x, y) in the scaled
// picture. The images and the palette (256 entries, sys_alloc'ed) belong to the holder.
struct LayerScaledImages {
    Bitmap *image = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
    uint32_t* palette = nullptr;
    int32_t transparent_pen = -1;
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Text and shape layers are drawn again from the description their base state keeps
// (LayerFrameState::desc), by the text and draw libraries above this one; the start-up
// fills the slots. While a slot is empty such a change answers ERR_BADLAYERTYPE.
struct LayerRedrawHooks {
    // Reads the keys of the style table at stack index `index` that change what the
    // layer shows into a new description of a layer of `type`: a copy of its own with the
    // keys applied, or, when `type` is another kind, one made from the layer's place and
    // size, the keys that kind needs (ERR_MISSINGPARAMTR while one is absent) and the
    // library's current settings. 0 or an error; the layer is not touched.
    int (*text_read)(VMState* vm, int index, const Layer* layer, int32_t type, LayerDescBuffer* out) = nullptr;
    int (*shape_read)(VMState* vm, int index, const Layer* layer, int32_t type, LayerDescBuffer* out) = nullptr;
    // Draws the description as a new layer of the type with its requested position at
    // (x, y) under the transform, in the place
    // attrs->insertpos names (attrs->replace set). 0 or an error; on an error the old
    // layer stays.
    int (*text_draw)(VMState* vm, int32_t type, const uint8_t* desc, uint32_t size, int32_t x, int32_t y,
                     const TransformSpec* transform, DrawAttrs* attrs) = nullptr;
    int (*shape_draw)(VMState* vm, int32_t type, const uint8_t* desc, uint32_t size, int32_t x, int32_t y,
                      const TransformSpec* transform, DrawAttrs* attrs) = nullptr;
    // Draws the shape layer anew at the display's factors from the description its base
    // state keeps (its place, size, radii, vertices, stroke widths and texture scaled;
    // with pens into a palette image when its base image is one) into out, placed in the
    // scaled picture, and rewrites the shape tail of `state` (the state the images go
    // to) to the scaled shape, from which the layer's border is drawn. With `smooth` a
    // texture is scaled smoothly. 0 with out->width 0 when the shape cannot be drawn so
    // (its texture brush is gone); 0 or an error.
    int (*shape_scaled)(VMState* vm, const Layer* layer, double fx, double fy, int smooth, LayerFrameState* state,
                        LayerScaledImages* out) = nullptr;
    // Draws the text of the description (a layer of the type with its requested position
    // at (x, y)) at the display's factors: its font opened at the scaled size and its
    // lengths scaled. 0 with out->width 0 when the text cannot be drawn so (a font that
    // does not scale, or factors that differ); 0 or an error.
    int (*text_scaled)(VMState* vm, int32_t type, const uint8_t* desc, uint32_t size, int32_t x, int32_t y,
                       double fx, double fy, LayerScaledImages* out) = nullptr;
    // Add the keys of the layer's kind that its description holds to the table on the
    // stack top, with the values the layer shows now, in the forms the readers above
    // read; nothing when the layer keeps no description of that library's.
    void (*text_write)(VMState* vm, const Layer* layer) = nullptr;
    void (*shape_write)(VMState* vm, const Layer* layer) = nullptr;
};
extern LayerRedrawHooks g_layer_redraw_hooks;

// "This functionality isn't supported for merged layers!"

struct LayerStyleSpec {
    int type_given = 0;
    int32_t type = 0;
    // Image layers: the source object and the shown part.
    int id_given = 0;
    ObjectId id{};
    int part_given = 0;
    int32_t part_x = 0, part_y = 0, part_width = 0, part_height = 0;
    // Layers with frames: 1..count, 0 the next, -1 the last.
    int frame_given = 0;
    int32_t frame = 0;
    // Position: 100000 keeps a coordinate, 95001..104999 move by the value - 100000.
    int x_given = 0, y_given = 0;
    int32_t x = 100000, y = 100000;
    int translatex_given = 0, translatey_given = 0;
    int32_t translatex = 0, translatey = 0;
    int anchorx_given = 0, anchory_given = 0;
    double anchorx = 0, anchory = 0;
    int ignoreanchor = 0;
    // Geometry. A given matrix wins over the scale, size and rotation.
    int transform_given = 0;
    double matrix[4] = {1, 0, 0, 1};
    int scalex_given = 0, scaley_given = 0;
    double scalex = 1, scaley = 1;
    int width_given = 0, height_given = 0;
    int32_t width = 0, height = 0;    // pixels (100000: keep the aspect ratio)
    int width_percent = 0, height_percent = 0;  // 1: the factor below was given as "n%"
    double width_factor = 1, height_factor = 1;
    int rotate_given = 0;
    double rotate = 0;
    int smooth_given = 0;
    int32_t smooth = 0;
    // Appearance.
    int transparency_given = 0;
    int32_t transparency = 0;
    int filters_given = 0;
    FilterSlot filters[FILTER_COUNT] = {};  // the layer's slots with the table's entries applied
    int tint_given = 0;
    int32_t tint = 0;
    int tintcolor_given = 0;
    uint32_t tintcolor = 0;
    int clearfilters = 0;
    int visible_given = 0, visible = 1;
    int hidden_given = 0, hidden = 0;
    int shadow_given = 0;
    ShadowBlock shadow{};  // the layer's shadow with the table's keys applied
    int border_given = 0;
    BorderBlock border{};
    int palettemode_given = 0, drawpen_given = 0, dithermode_given = 0;
    int32_t palettemode = 0, drawpen = 0, dithermode = 0;
    // "clipregion": the region the layer is clipped by (found by the reader), or -1 to
    // remove it.
    int clip_given = 0;
    ClipRegion* clip = nullptr;  // null with clip_given: removed
    int nocliptransform_given = 0;
    int32_t nocliptransform = 0;
    int z_given = 0;
    int32_t z = 0;
    int refresh = 0;  // merged layers: compose again from the members
    // "color" of a text, shape or vector layer: applied in place to a single-colour layer
    // drawn as a coverage plane or a palette image (layer_can_recolor), else it needs the
    // layer made anew.
    int color_given = 0;
    uint32_t color = 0;
    // Another key that makes a text, shape or vector layer anew from its description.
    int redraw_key_given = 0;
    // The layer's new description (read by the text or draw library's reader); empty
    // while no such key was given. A redraw key without it is refused (ERR_BADLAYERTYPE).
    LayerDescBuffer redraw;
    // The kind the description is drawn as: the layer's own, or the text, shape or
    // vector-path kind a "type" changes it into.
    int32_t redraw_type = 0;
};

// The request's starting point for a layer: its filters, shadow and border, so that a
// reader only overwrites what the table names.
void layer_style_spec_init(LayerStyleSpec* spec, const Layer* layer);

// Applies the request to the layer of the current picture. 0 or an error code; before
// an error nothing of the layer changed. The layer may be re-created: *out (when given)
// gets the layer's record afterwards.
int layer_style_apply(VMState* vm, Layer* layer, const LayerStyleSpec& spec, RectList* list, Layer** out);

// The frame a frame request selects among count frames (current is 0-based): 1..count
// that frame, 0 the one after current (after the last the first), -1 the last. 0 with
// *out (0-based), or ERR_ANIMFRAME.
int layer_frame_select(int32_t count, int32_t current, int32_t request, int32_t* out);

// 1 when a new colour of the layer can be set in place: a single-colour layer whose base
// set is a palette image, or a coverage plane without a colour image.
int layer_can_recolor(const Layer* layer);
// Recolours such a layer in place: a colour above 0xFFFFFF also sets the transparency
// (its top byte); the coverage plane is filled with the colour, a palette image's pen 1
// takes it. The caller redraws the layer.
void layer_set_draw_color(Layer* layer, uint32_t color);

// 1 for the layer types whose images come from a brush or picture part (BRUSH,
// BRUSHPART, BGPICPART).
int layer_style_is_image_type(int32_t type);
// 1 for the text layers drawn by TextOut and Print (TEXTOUT, PRINT).
int layer_style_is_text_type(int32_t type);
