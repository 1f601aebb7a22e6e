// The object display pipeline: object_display is the one routine through which a
// displayable object (a brush, a rectangle of a brush or of a background picture, and
// the kinds later libraries add: anim frames, text, videos) reaches the current output.
// For one request it finds the object and gathers its image set, reads the options
// table into a TransformSpec and a DrawAttrs (unless the caller hands both in), resolves
// special coordinates and clips the source rectangle, and then either adds a layer to
// the current background picture (layers on) or transforms the image, applies filters
// and transparency on private copies, takes the anchor offset off the position and
// blits into the current output under its active clip region.
//
// Object kinds: brushes, brush parts and background-picture parts are built in; other
// libraries add theirs through object_display_register_kind (a lookup that fills the
// image set, and the routine that adds a layer of that kind).
//
// Layers: with layers on, image objects become layers through layer_object_create
// (display/layer_ops.h), which takes a LayerObjectArgs; kinds with their own layers
// bring an add_layer routine.
//
// Threads: script thread only; the pipeline touches the current display, its output
// target and the object lists without locks.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "graphics/coords.h"

struct Bitmap;
struct BGPic;
struct Display;
struct DrawAttrs;
struct TransformSpec;
struct ImageSource;
struct Layer;
struct VMState;

// Request flags.
enum : uint32_t {
    OBJDISP_NO_DIRECT = 0x01,         // never draw directly at the end (the caller draws or refreshes)
    OBJDISP_LAYER_CALL = 0x02,        // added to the flags handed to the layer-creation routines
    OBJDISP_LAYER_REDRAW_ONLY = 0x04, // after adding a layer leave its drawing to the layer redraw
    OBJDISP_REPLACE = 0x10,           // insert_position is a layer being replaced; pending objects found
    OBJDISP_RERENDER = 0x20,          // re-render `layer` instead of finding an object
    OBJDISP_IMAGE_BLOCK = 0x40,       // with RERENDER: images from and back to `block`
    OBJDISP_RENDER_EFFECTS = 0x400,   // render style effects (text renderers)
    OBJDISP_ALL_OBJECTS = 0x800,      // pending and hidden objects are found too
};

// The images of a text object or of a re-rendered layer handed between the pipeline and
// its callers.
struct ImageBlock {
    Bitmap* bitmap;
    Bitmap* mask;
    Bitmap* alpha;
    Bitmap* palette_image;
    ImageSource* source;
    uint32_t* palette;  // 256 entries
    int32_t pen;        // transparent pen, -1 none
    int32_t width, height, depth;
    int32_t x_offset, y_offset;  // where the image starts relative to the requested position
};

// Result slots of a background-picture part that is handed back instead of drawn. Every
// pointer may be null; the owned switches are cleared on entry.
struct BGPicGrab {
    Bitmap** bitmap;
    Bitmap** palette_image;
    const uint32_t** palette;
    int32_t* depth;
    int32_t* bitmap_owned;         // 1: *bitmap is a copy the caller frees
    int32_t* palette_image_owned;  // 1: *palette_image is a copy the caller frees
};

// One request. Positions are in/out: x and y come back resolved (before the anchor
// offset), width and height as the part's clipped size.
struct ObjectDisplayRequest {
    Layer* layer = nullptr;           // OBJDISP_RERENDER
    int32_t insert_position = -1;     // OBJDISP_REPLACE: the replaced layer's position
    GfxRect* refresh = nullptr;       // OBJDISP_RERENDER: the refresh rectangle to widen
    int32_t type = 0;                 // OBJTYPE_BRUSH, OBJTYPE_BRUSHPART, OBJTYPE_BGPICPART, ...
    ObjectId id{};                    // for BGPICPART the number -1: the current display's picture
    Bitmap* source_bitmap = nullptr;  // a bitmap supplied by the caller (video frames)
    int32_t frame = 0;                // anim frame, from 0
    int32_t source_x = 0, source_y = 0;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;    // part size (BRUSHPART, BGPICPART); set from the object otherwise
    int32_t with_layers = 0;          // BGPICPART: take the part from the composed picture
    int options_index = 0;            // stack index of the options table, 0 none
    TransformSpec* transform = nullptr;  // caller-made options (both or neither)
    DrawAttrs* attrs = nullptr;
    void* text_state = nullptr;
    ImageBlock* block = nullptr;
    BGPicGrab* grab = nullptr;
    void* extra = nullptr;            // handed on to the layer creation unchanged
    uint32_t flags = 0;               // OBJDISP_
    // The current display, looked up once by object_display for every step of the
    // request (the kinds' gather functions read it); null when none is current.
    Display* display = nullptr;
};

// Shows the object; 0 or an error code (nothing is pushed on the VM stack).
int object_display(VMState* vm, ObjectDisplayRequest* request);

struct BlitRequest;
// Sends a blit of an image (source, planes and rectangle filled) to the current output:
// the display's picture, a selected brush's images, mask or alpha channel, clipped to
// the active clip region; drawing into a picture's layers only notes the rectangle.
// 0 when nothing may be drawn (no display, or a display presenting its layers scaled).
int output_blit(VMState* vm, BlitRequest& request);
// The same into the output of a display the caller looked up (the current one).
int output_blit_on(VMState* vm, BlitRequest& request, Display* display);

// ---- object kinds ----

// The working image set of one request.
struct ObjectImages {
    Bitmap* bitmap = nullptr;
    Bitmap* mask = nullptr;
    Bitmap* alpha = nullptr;
    Bitmap* palette_image = nullptr;
    const uint32_t* palette = nullptr;  // 256 entries
    int32_t pen = -1;                   // transparent pen of a palette image, -1 none
    int32_t depth = 0;                  // bits of a palette image, 0 true colour
    ImageSource* source = nullptr;      // vector and plugin images
    int32_t vector = 0;                 // 1: produced from the image source
    int32_t hardware = 0;               // 1: the display adapter's bitmaps
    void* display = nullptr;            // the display a hardware image belongs to
    int32_t full_width = 0, full_height = 0;  // the whole source image (for clipping)
    int32_t x_offset = 0, y_offset = 0;       // added to the resolved position
    int32_t owned = 0;          // bitmap, mask, alpha and palette image are the request's
    int32_t palette_shared = 1; // the palette belongs to someone else even when owned
    int32_t release_source = 0; // one reference of the image source is dropped at the end
};

struct ObjectDisplayKind {
    int32_t type = 0;
    // Finds the object (lookup flags: FINDBRUSH_-style 2 = include pending objects) and
    // fills the image set; for whole-object kinds also request->width and height.
    int (*gather)(VMState* vm, ObjectDisplayRequest* request, ObjectImages* images, uint32_t lookup_flags) = nullptr;
    // Layers on: adds the layer. The images belong to the layer afterwards when owned.
    // Null: the kind makes no layer.
    int (*add_layer)(VMState* vm, ObjectDisplayRequest* request, ObjectImages* images, const TransformSpec* t,
                     const DrawAttrs* a, int32_t insert_position, uint32_t flags) = nullptr;
};

// Adds or replaces the kind of that type; 0 or ERR_MEM when the table is full.
int object_display_register_kind(const ObjectDisplayKind& kind);

// ---- the image layers this pipeline asks for ----

// A new image layer: the frame state at the requested position and size with the part
// offsets, inserted at insert_position (-1: on top). Images are passed only when they
// are copies made for the request (a composed picture part); they belong to the layer
// afterwards and are freed when it fails. Null images: the layer shows the object.
struct LayerObjectArgs {
    int32_t type;
    ObjectId id;
    int32_t part_x, part_y;
    int32_t x, y, width, height;
    const TransformSpec* transform;
    const DrawAttrs* attrs;
    Bitmap* bitmap;
    Bitmap* mask;
    Bitmap* alpha;
    Bitmap* palette_image;
    const uint32_t* palette;
    int32_t insert_position;
    uint32_t flags;
    void* extra;
};

// The brush display routine other libraries call: the brush through the pipeline with
// the options table at options_index (0: defaults). 0 or an error code.
int brush_display(VMState* vm, const ObjectId& id, int32_t x, int32_t y, int options_index);
