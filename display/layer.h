// The layer record: one entry of a background picture's layer stack, in drawing order
// from the bottom (first) to the top (last). Scripts number layers from 1 at the bottom.
// A layer does not own the object it shows: it names it by object type and identifier,
// and the renderer looks the object's images up whenever the layer's frame states hold
// none of their own.
//
// Frame states: every layer has three state pointers, base (as the object was given),
// transformed (after the layer's own transform) and displayed (after display scaling).
// They may point to one, two or three distinct records: transformed equals base while
// the transform is the identity, displayed equals transformed while the display does not
// scale its layers. Whoever frees or replaces them frees base, then transformed unless it
// is base, then displayed unless it is either (layer_free_states).
//
// Each state is a common head (images, geometry) and a tail chosen by the layer type
// (part offsets, anim frame, text, shape, vector path or merged members). The tails'
// owned buffers are copied and freed here; their meaning belongs to the libraries that
// draw them.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/object_id.h"
#include "display/draw_options.h"
#include "graphics/coords.h"
#include "graphics/plane_prims.h"

struct BGPic;
struct Bitmap;
struct Button;
struct ClipRegion;
struct ImageSource;
struct ObjectDataItem;
struct VMState;

// Layer types beside the object types of runtime/object_types.h.
enum : int32_t {
    LAYER_NOOBJECT = 7,  // a layer while it is being removed: no data, never drawn
    LAYER_BOX = 14,
    LAYER_CIRCLE = 15,
    LAYER_ELLIPSE = 16,
    LAYER_LINE = 17,
    LAYER_POLYGON = 27,
    LAYER_ARC = 31,
    LAYER_MERGED = 63,
};

enum : int32_t { LAYER_NAME_MAX = 255, LAYER_GROUP_SIZE = 65, LAYER_MERGED_MAX = 256 };

// PALETTEMODE_ and DITHERMODE_ come from graphics/plane_prims.h.

struct Layer;

// ---- Frame-state tails -------------------------------------------------------------

// BRUSH, BRUSHPART, BGPICPART, VIDEO: top-left of the shown part inside the source.
struct FrameTailImage {
    int32_t part_x, part_y;
};

// ANIM: the current frame (0-based), the frame count and the delay of the current frame
// in milliseconds (the anim's own: a frame without one gives the file's, else 0).
struct FrameTailAnim {
    int32_t frame, frame_count, delay;
};

// TEXTOUT, PRINT: the text library's output parameters. text, first and second are owned
// (first has one element more than first_count).
struct FrameTailText {
    char* text;
    int32_t text_length;  // bytes, without the NUL
    int32_t* first;
    int32_t first_count;
    int32_t* second;
    int32_t second_count;
    void* style;  // the text's style record (not owned)
    void* font;   // the text library's font the text was laid out with (not owned; fonts
                  // stay open until the text library shuts down)
    // Set when the colour was changed in place (0xRRGGBB): it wins over the description's.
    int32_t recoloured;
    uint32_t colour;
};

// BOX, CIRCLE, ELLIPSE, LINE, POLYGON, ARC: the draw library's parameters; the fill flag
// first, the owned vertex array (two doubles per vertex) and its count last.
struct FrameTailShape {
    int32_t filled;
    uint32_t color;
    int32_t pen;
    int32_t width, height;     // box or radii as the draw library keeps them
    double start, end;         // arcs
    int32_t round, thickness;  // corner radius, line thickness
    // The rest of the draw library's description, from which it draws the exact border
    // image of the shape (described 0: not kept; the border is then made from the image).
    int32_t described;
    int32_t corners[4];            // boxes: the corner levels
    int32_t rx, ry, clockwise;     // ellipses, circles, arcs
    int32_t line[4], arrowhead;    // lines: end points in box coordinates
    int32_t antialias, line_width;
    int32_t outline_width;         // an outline drawn 1 pixel wide with a border (ShapeJob)
    int32_t image_dx, image_dy;    // the image's top-left minus the shape box's
    double* vertices;
    int32_t vertex_count;
};

// VECTORPATH: the owned path buffer, a copy of the vector style with its own dash array,
// the fill flag and the path's colour.
struct FrameTailVectorPath {
    uint8_t* path;
    size_t path_length;
    double* dashes;  // owned
    int32_t dash_count;
    double line_width;
    int32_t cap, join;
    int32_t filled;
    uint32_t color;
};

// MERGED: up to 256 member layers, ended by a null entry.
struct FrameTailMerged {
    Layer* members[LAYER_MERGED_MAX + 1];
};

union FrameTail {
    FrameTailImage image;
    FrameTailAnim anim;
    FrameTailText text;
    FrameTailShape shape;
    FrameTailVectorPath path;
    FrameTailMerged merged;
};

// ---- Frame states ------------------------------------------------------------------

struct LayerFrameState {
    // The source image set; all null: the images come from the source object.
    Bitmap *base_image, *base_mask, *base_alpha, *base_palimage;
    // After the transform (in the displayed state also display-scaled).
    Bitmap *xf_image, *xf_mask, *xf_alpha, *xf_palimage;
    // With the filters applied.
    Bitmap *flt_image, *flt_mask, *flt_alpha, *flt_palimage;
    // The border: an 8-bit coverage plane, or a palette image on palette targets.
    Bitmap *border_alpha, *border_palimage;
    // The shadow: a blurred 8-bit coverage plane, or a palette image of the shadow pen.
    Bitmap *shadow_alpha, *shadow_plane;
    ImageSource* image_source;  // retained; released with the state
    uint32_t *base_palette, *xf_palette, *flt_palette;  // 256 ARGB entries each, owned
    uint32_t* border_palette;
    int32_t border_color;  // colour or pen the border coverage is filled with; -1 none
    // Shared with the picture while it has no mask plane, else a private copy (not in the
    // region list).
    ClipRegion* clip;
    int32_t req_x, req_y;           // position asked for (special coordinates resolved)
    int32_t req_width, req_height;  // size before the layer's transform
    int32_t x, y;                   // top-left corner of the drawn image
    int32_t box_x, box_y;           // top-left corner of the untransformed box
    int32_t width, height;          // size of the drawn image
    int32_t border_dx, border_dy;   // how far the border reaches left of and above x, y
    int32_t border_width, border_height;
    int32_t text_dx, text_dy;  // text layers: drawn position minus req_x, req_y
    int32_t line_dx, line_dy;  // LINE layers: start point minus the box corner
    // Text and shape layers: the description the text or draw library draws the layer
    // from again, a flat record of that library's own (owned; copied with the state).
    uint8_t* desc;
    uint32_t desc_size;
    // A shape layer's display-scaled state drawn anew at the display's factors: the size
    // of that drawing before the layer's transform (0 when the state was not drawn so).
    // Its tail then describes the scaled shape, and its shadow and border are made at the
    // display's scale from the drawing.
    int32_t scaled_width, scaled_height;
    FrameTail tail;
};

// ---- The layer -----------------------------------------------------------------------

// While a transition runs on a layer, the compositor draws the layer from the
// transition's working picture: opaque, its top-left corner at (x, y) of the picture, in
// place of the layer's own images, shadow and border, whether the layer is hidden or not.
// The transition owns the record and clears the layer's pointer when it ends.
struct LayerFxFrame {
    Bitmap* image;
    int32_t x, y;
};

struct Layer {
    Layer* next;  // towards the top
    Layer* prev;  // towards the bottom
    int32_t type;
    ObjectId id;          // the shown object (a private copy's automatic id once copied)
    ObjectId created_id;  // as created; never changed
    int32_t hidden;
    int32_t pending_reveal;  // left out of composition until a transition reveals it
    int32_t transparency;    // 0 opaque .. 255
    int32_t globaltransparency;
    char* name;  // owned, at most 255 bytes; null: none
    char group[LAYER_GROUP_SIZE];
    int32_t fx_mark1, fx_mark2;
    int32_t nocliptransform;
    TransformSpec transform;
    double anchorx, anchory;
    int32_t shadow;
    uint32_t shadowcolor;  // top byte: 255 - the shadow's opacity
    int32_t shadowpen;
    int32_t shadowsize;
    int32_t shadowdir;  // SHDW*
    double shadowradius;
    double shadowsigma;
    int32_t fx_shadow_level;  // 0 none, else 1 + the level a transition scales the shadow by
    int32_t border;
    uint32_t bordercolor;
    int32_t bordersize;
    int32_t borderpen;
    int32_t fx_border_level;
    FilterSlot filters[FILTER_COUNT];
    int32_t has_geometric_filter;
    ObjectDataItem* user_data;  // SetObjectData's list (owned)
    int32_t palettemode;  // PALETTEMODE_*
    int32_t drawpen;
    int32_t dithermode;  // DITHERMODE_*
    int32_t fx_remap;
    int32_t fx_active;
    int32_t render_mark;
    Button* button;
    uint32_t* palette;  // own 256-entry palette, or null
    int32_t transparentpen;
    int32_t depth;
    // 1 once a new colour was filled into the images in place (or their pens exchanged):
    // the description no longer tells the colour, and the display's scale works on the
    // images.
    int32_t recoloured;
    LayerFrameState* base_state;
    LayerFrameState* transformed_state;
    LayerFrameState* displayed_state;
    LayerFxFrame* fx_frame;  // a running transition's picture, or null
};

// ---- Frame states ------------------------------------------------------------------

// A text drawn as a coverage plane (an alpha plane and no picture) is filled with the
// colour its pen field holds: 1 with that colour in *colour, else 0.
inline int layer_plane_text_colour(const Layer* layer, const LayerFrameState* state, uint32_t* colour) {
    if (!state || layer->transparentpen < 0 || !state->base_alpha || state->base_image || state->base_palimage)
        return 0;
    *colour = static_cast<uint32_t>(layer->transparentpen);
    return 1;
}

// 1 for the types with a frame-state tail of their own (every drawable layer type).
int layer_type_has_states(int32_t type);
// A new state for the type copied from the template (null: a cleared state). Image
// pointers, palettes, the image source and the clip region of the copy start null; the
// tail's owned buffers are duplicated. clear_parts: part offsets 0. copy_images: the base,
// filtered, border and shadow sets are deep-copied, the image source retained and the
// clip region shared or copied. Null for NOOBJECT and unknown types and when memory runs
// out (nothing is left allocated).
LayerFrameState* layer_new_frame_state(int32_t type, const LayerFrameState* tmpl, int clear_parts, int copy_images);
// Replaces the state's description by a copy of size bytes (null or 0: none). 0 or
// ERR_MEM (the old description stays).
int frame_state_set_desc(LayerFrameState* state, const void* desc, uint32_t size);
// Frees every image set of the state, the tail's owned buffers, the description and the
// record.
void frame_state_free(int32_t type, LayerFrameState* state);
// A text layer's frame state held by an image source (text of a vector font): the deep
// copy a clone of the source gets (null when memory runs out) and its free
// (graphics/image_source.h, text_state_copy and text_state_free).
void* text_frame_state_copy(const void* state);
void text_frame_state_free(void* state);
void frame_state_free_images(LayerFrameState* state);
// Forgets the images without freeing them (they were handed on).
void frame_state_clear_images(LayerFrameState* state);
void frame_state_free_saved(LayerFrameState* state);   // the filtered set
void frame_state_free_render(LayerFrameState* state);  // the border image
void frame_state_free_clip(LayerFrameState* state);    // a private clip region
// The transformed set with its palette.
void frame_state_free_transformed(LayerFrameState* state);

// The distinct states of a layer, base first; *count gets 1, 2 or 3.
void layer_distinct_states(const Layer* layer, LayerFrameState* out[3], int* count);
// Frees the distinct states and clears the three pointers.
void layer_free_states(Layer* layer);
void layer_free_shadow_cache(Layer* layer);
void layer_free_border_cache(Layer* layer);
void layer_free_effect_cache(Layer* layer);
enum : int32_t { LAYER_CACHE_SHADOW = 1, LAYER_CACHE_BORDER = 2, LAYER_CACHE_FILTERED = 4 };
void layer_free_caches(Layer* layer, int32_t flags);

// ---- Layer records -----------------------------------------------------------------

// The event library's share of a layer going away: a layer with a button (`button` set)
// takes the button with it. Filled by the start-up; null: nothing to tell.
struct LayerButtonHooks {
    void (*layer_freed)(VMState* vm, Layer* layer) = nullptr;
};
extern LayerButtonHooks g_layer_button_hooks;

// Frees the states, the name, the own palette, the user data and the button; the record
// stays (its list links too). vm may be null when the layer has no user data.
void free_layer_data(VMState* vm, Layer* layer);
// target := a deep copy of source, keeping target's links: no name and no button, its
// own palette and user data copied, the states deep-copied with the sharing pattern of
// the source. 0 or ERR_MEM (target's data freed then).
int layer_copy_record(VMState* vm, const Layer* source, Layer* target);
// The defaults of a new layer: opaque, visible, identity transform, no shadow or border,
// transparent pen -1.
void layer_init_defaults(Layer* layer);

// Links a new layer showing {type, id} on top of the picture's stack with defaults and
// one cleared frame state (for types that have states); null when memory runs out.
Layer* layer_push(BGPic* picture, int32_t type, const ObjectId& id);
// Links an unlinked layer after `after` (null: at the bottom).
void layer_link_after(BGPic* picture, Layer* layer, Layer* after);
// Unlinks a layer without freeing it.
void layer_unlink(BGPic* picture, Layer* layer);
// Unlinks and frees one layer of the picture.
void layer_unlink_free(BGPic* picture, Layer* layer);
// Unlinks and frees every layer of the picture; with purge, objects that waited for
// their last layer (nameless pictures) are freed as well.
void bgpic_free_layers(VMState* vm, BGPic* picture, int purge);

// ---- Lookup ------------------------------------------------------------------------

int count_layers(const BGPic* picture);
// The n-th layer (1-based); null for n <= 0 or past the end.
Layer* get_layer_by_index(const BGPic* picture, int32_t n);
// 1-based position of the first layer named `name` (letter case ignored), else 0; a null
// picture is the current one.
int32_t find_layer_index_by_name(const BGPic* picture, const char* name);
// 1 when a MERGED layer of the picture lists the layer (0 for MERGED layers themselves).
int layer_in_merged(const BGPic* picture, const Layer* layer);
// 0, ERR_NAMETOOLONG (256 bytes or more) or ERR_NAMEUSED (a layer of the current picture
// other than `self` has this name as its name or group, letter case ignored).
int layer_name_check(const char* name, const Layer* self);
// ERR_GROUPNAMEUSED when a layer of the current picture has this name as its name.
int layer_group_name_check(const char* group);
// layer_name_check (ignoring the layer's own name), then the name is replaced by an owned
// copy; a refused name leaves the old one. 0 or the error.
int layer_set_name(Layer* layer, const char* name);

// ---- Geometry ------------------------------------------------------------------------

// Anchors the state at (x, y): box and drawn corners from the requested size and the
// layer's anchor (LINE layers are left alone).
void layer_apply_anchor(const Layer* layer, LayerFrameState* state, int32_t x, int32_t y);
// Scales the requested position (LINE layers: the drawn corner) of source into target.
void layer_scale_position(const Layer* layer, const LayerFrameState* source, LayerFrameState* target, double sx,
                          double sy);

// ---- The layers module ---------------------------------------------------------------

// Start-up: the module refresh list. 0 or ERR_MEM.
int layers_module_init();
// Shut-down: frees the module refresh list and what the module keeps.
void layers_module_free();
