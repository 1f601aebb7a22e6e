// Adding, inserting, updating and removing layers of the current background picture.
// layer_add is the one allocator of a Layer: the object display pipeline, the text,
// draw and media code and the layer commands build a frame state for their object and
// hand it over together with the images it shows. Undo takes back the newest layers
// made from one object.
//
// Ownership: layer_add consumes its images, palette and frame state; when it fails it
// frees them and the caller must not touch them again.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "display/layer_lookup.h"
#include "display/layer_move.h"

struct Bitmap;
struct DrawAttrs;
struct Layer;
struct LayerFrameState;
struct RectList;
struct TransformSpec;
struct VMState;

// Flags of layer_add.
enum : uint32_t {
    LAYERADD_HIDDEN = 0x01,        // create the layer hidden
    LAYERADD_SCALED = 0x02,        // takes part in display scaling
    LAYERADD_REPLACING = 0x04,     // set while replacing: the fuller re-render of the display pass
    LAYERADD_NO_REDRAW = 0x08,     // the caller redraws
    LAYERADD_REPLACE = 0x10,       // replace the layer at the insert position
    LAYERADD_KEEP_FILTERS = 0x200, // when replacing, take the replaced layer's filter slots
};

// Insert positions: -1 top, 1 bottom, n before the layer now at n (0 or past the end:
// top). type is the object type, id the source object or null; x, y is the top-left of
// the drawn image before the anchor; transform and attrs may be null (defaults). 0 or an
// error code; *out gets the new layer.
int layer_add(VMState* vm, int32_t type, const ObjectId* id, int32_t x, int32_t y, int32_t width, int32_t height,
              const TransformSpec* transform, const DrawAttrs* attrs, Bitmap* image, Bitmap* mask, Bitmap* alpha,
              Bitmap* palette_image, uint32_t* palette, LayerFrameState* state, int32_t insert_pos, uint32_t flags,
              int32_t depth, int32_t transparent_pen, Layer** out);

// Inserts a layer for an existing object (BRUSH, ANIM, TEXTOBJECT, VIDEO) or a copy of
// the layer numbered id.number (LAYER) at the position; 0 or an error code.
int layer_insert(VMState* vm, int32_t position, int32_t type, const ObjectId& id, int32_t x, int32_t y,
                 int no_redraw, int hidden, int hidden_given, Layer** out);

// The area layer_update refreshes: width -1 means the layer's new rectangle.
struct LayerRefreshRect {
    int32_t x, y, width, height;
    int32_t no_refresh;
};

// Replaces the displayed image of an existing layer in place; the images given belong
// to the layer afterwards (the previous ones to the caller). Flag 0x80 keeps a LINE
// layer's position.
void layer_update(VMState* vm, Layer* layer, const LayerRefreshRect* rect, int32_t x, int32_t y, int32_t width,
                  int32_t height, Bitmap* image, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image,
                  uint32_t* palette, int32_t depth, int32_t transparent_pen, uint32_t flags);

// Removes one layer of the current picture: its bounds go to out (when given), its area
// is refreshed (or queued in list) unless no_refresh; objects that waited for their last
// layer are purged. Cannot fail.
void layer_remove(VMState* vm, Layer* layer, int no_refresh, LayerBox* out, RectList* list, int stop_video);

// Removes the level-th (1 = topmost) layer of that type made from id. No match is no
// error. 0 or an error code.
int layer_undo_find_remove(VMState* vm, int32_t type, const ObjectId& id, int32_t level, int no_refresh,
                           LayerBox* out);

// Shows or hides the layers the reference names (a position, a name or a group name), moving shown layers to x, y (100000 keeps). 0 or an error code.
int layer_set_visible(VMState* vm, const LayerRef& ref, int32_t x, int32_t y, int hide);

// Removes every layer of the current picture. flatten: the picture is composed into the
// display's background first, so it looks the same; else the bare background is shown.
// 0 or an error code.
int layers_free_all(VMState* vm, int flatten);

// Frees the objects waiting for deletion that no layer shows any more: 0x01 brushes,
// 0x02 anims, 0x04 text objects, 0x08 temporary pictures, 0x10 videos; clip regions
// waiting for deletion always.
void free_pending_objects(VMState* vm, uint32_t flags);

struct LayerObjectArgs;
// An image layer (brush, brush part, picture part) at the requested position and size
// with its part offsets: builds the frame state and adds the layer. The images belong to
// the layer afterwards (freed on failure); the palette is copied. 0 or an error code.
int layer_object_create(VMState* vm, const LayerObjectArgs& args);

// The dither mode a new layer takes over (the palette library's setting).
int32_t layer_global_dither_mode();

// CopyLayer: a copy of the layer at source inserted at position (a layer position; 0
// or past the end: top). It takes the source's visibility, hidden hides it, and it is
// nameless unless name is given (checked before anything is made).
struct LayerCopySpec {
    int32_t source, position;
    int hidden, hidden_given;
    const char* name;  // null: none
};
int layer_copy(VMState* vm, const LayerCopySpec& spec);
