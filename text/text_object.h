// Text objects: a text rendered once into images and kept with the parameters it was
// made from, so that a new size or transform renders the text again instead of scaling
// pixels. One list of all text objects in creation order; layers show an object by its
// identifier, and an object that layers still show when it is freed becomes nameless and
// waits for its last layer (text_objects_purge).
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "display/draw_options.h"
#include "runtime/object_registry.h"
#include "text/text_records.h"

struct Bitmap;
struct ImageSource;
struct VMState;

struct TextObject {
    ObjectHeader header;  // type OBJTYPE_TEXTOBJECT; an automatic id points at the record
    Bitmap* image;
    Bitmap* mask;
    Bitmap* alpha;
    Bitmap* palette_image;
    ImageSource* source;
    uint32_t* palette;  // 256 entries or null
    int32_t transparent_pen;
    int32_t width, height;
    int32_t base_width, base_height;
    int32_t kind;  // as TextImage::kind
    int32_t x_offset, y_offset;
    int32_t base_x_offset, base_y_offset;
    int32_t locked;   // another operation holds the object: changes are refused
    int32_t pending;  // freed once no layer shows it
    int32_t palette_mode;
    int32_t transformed;
    int32_t no_adjust;  // the object display pipeline leaves the position alone
    TextParams params;  // the parameters it was made from; params.text is owned
    TransformSpec transform;
};

extern ObjectHeader* g_text_objects;

// textobj_find flags.
enum : uint32_t {
    TEXTOBJ_FIND_CHANGE = 0x01,   // refuse a locked object; layers get a private copy first
    TEXTOBJ_FIND_PENDING = 0x02,  // objects pending deletion are found too
    TEXTOBJ_FIND_NO_DETACH = 0x04,
};

// 0, ERR_LOCKEDOBJ, the layers' copy error, ERR_FINDARRAY (automatic id) or
// ERR_FINDTEXTOBJECT.
int textobj_find(VMState* vm, const ObjectId& id, uint32_t flags, TextObject** out);

// What CreateTextObject reads besides the identifier.
struct TextObjectSpec {
    const char* text;
    int32_t align = TEXTALIGN_LEFT;
    int32_t wrap = 0;
    int32_t encoding = 0;
    int have_colour = 0;
    uint32_t colour = 0;
    int have_pen = 0;
    int32_t pen = 0;
    int32_t line_spacing = 0;
    int32_t char_spacing = 0;
    int32_t no_adjust = 0;
};

// Makes the object; *id (number, or pointer non-null for an automatic one) comes back
// with the identifier. An existing object of that number is deleted first.
int textobj_create(VMState* vm, ObjectId* id, const TextObjectSpec& spec);
// Copies source into a new object; for a numbered destination equal to the source
// ERR_WRONGUSAGE, an existing object of that number is deleted first.
int textobj_copy_to(VMState* vm, const ObjectId& source, ObjectId* dest);
// Deletes (or, while layers show it, unnames) the object. report: a missing object is
// an error.
int textobj_delete(VMState* vm, const ObjectId& id, int report);
// Frees every object pending deletion that no layer shows any more.
void text_objects_purge(VMState* vm);
// Frees every object (shut-down).
void text_objects_free_all(VMState* vm);

// The three transforms; 0 or an error code, the object unchanged on failure.
struct TextObjectScale {
    double width, height;  // pixels; KEEPASPRAT 100000 for one side
    int32_t smooth;
};
int textobj_scale(VMState* vm, const ObjectId& id, const TextObjectScale& scale);
int textobj_rotate(VMState* vm, const ObjectId& id, double angle, int32_t smooth);
int textobj_transform(VMState* vm, const ObjectId& id, const Matrix2x2& m, int32_t smooth);

struct LayerImages;
// The images a layer showing the object draws (pending objects too).
int text_object_layer_images(VMState* vm, const ObjectId& id, LayerImages* out);

// Registers the object kind of the display pipeline and the layers' image source.
void text_objects_install_display();
