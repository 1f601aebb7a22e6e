// Brushes: the general off-screen image object (object type OBJTYPE_BRUSH). A brush is
// an RGB bitmap with an optional 1-bit mask and 8-bit alpha plane, or an 8-bit palette
// image with a 256-entry palette, or a vector brush whose pixels are rendered on demand
// from its image source.
//
// The brush list is one global singly linked list in creation order; lookups walk it
// from the head and match both halves of the ObjectId. Objects of other libraries that
// show a brush (layers) hold its ObjectId, never a pointer. A brush the script frees
// while layers still show it loses its identifier (it gets the automatic one, its own
// address), is marked pending deletion and goes with the last layer that shows it.
//
// Everything here runs on the script thread; the list has no lock.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "runtime/object_registry.h"

struct Bitmap;
struct ImageSource;
struct VMState;

enum : int32_t {
    BRUSHTYPE_BITMAP = 0,
    BRUSHTYPE_VECTOR = 1,
};

// The transparent-colour value of a brush whose mask was made when it was created.
constexpr int32_t BRUSH_CREATED_MASK = 0xAFC0DE;

// hardware_planes bits.
constexpr uint32_t BRUSH_HWPLANE_MASK = 0x01;   // a mask or a transparent colour
constexpr uint32_t BRUSH_HWPLANE_ALPHA = 0x02;  // an alpha plane

// One colour-cycling range as loaded from an image file or copied from a palette.
struct BrushCycleEntry {
    uint8_t bytes[6];
};
static_assert(sizeof(BrushCycleEntry) == 6);

struct Brush {
    ObjectHeader header;          // type OBJTYPE_BRUSH, id, user data, next
    ImageSource* image_source;    // deferred image (vector, draw callback, pending ARGB) or null
    Bitmap* bitmap;               // RGB image; null for palette brushes and pending pixels
    Bitmap* mask;                 // 1-bit mask, a set bit is visible
    Bitmap* alpha;                // 8-bit alpha plane, 255 opaque
    Bitmap* palette_image;        // 8-bit palette bitmap of a palette brush
    uint32_t* palette;            // 256 ARGB entries (1024 bytes) of a palette brush
    Bitmap* palette_bitmap;       // the palette as a 256 x 1 bitmap, made on demand
    BrushCycleEntry* cycle_table; // colour-cycling ranges or null
    int32_t cycle_count;
    int32_t width, height;
    int32_t row_length;           // row length in pixels of the pending ARGB pixels
    int32_t depth;                // 24 RGB, 32 with mask or alpha, 1..8 palette
    int32_t lock_count;           // > 0 while a move or a transition uses the brush
    int32_t pending_deletion;     // 1: freed by the script while layers still show it
    int32_t transparent_colour;   // -1 none; colour (RGB) or pen (palette); BRUSH_CREATED_MASK
    int32_t scaled_at_load;
    int32_t brush_type;           // BRUSHTYPE_BITMAP or BRUSHTYPE_VECTOR
    int32_t cut_x, cut_y, cut_width, cut_height;  // pending cut of pending ARGB pixels
    int32_t hardware;             // 1: the bitmaps are the display adapter's
    int32_t smoothscale;
    uint32_t hardware_planes;     // BRUSH_HWPLANE_* remembered while pixels are saved
    ObjectId display_id;          // the display a hardware brush belongs to
    void* display;                // the same display as a record, null while it is closed
    uint32_t* saved_pixels;       // a hardware brush's ARGB pixels while its display is closed
    const void* loader;           // the loader that read the image, or null
    void* shapes;                 // shape list of a vector brush made from vector paths
    char format[256];             // image format name
};

// find_brush flags.
constexpr uint32_t FINDBRUSH_MODIFY = 0x01;        // locked: ERR_LOCKEDOBJ; layers get a private copy first
constexpr uint32_t FINDBRUSH_PENDING = 0x02;       // brushes pending deletion are found too
constexpr uint32_t FINDBRUSH_NO_COPY = 0x04;       // with MODIFY: no private copies
constexpr uint32_t FINDBRUSH_NO_VECTOR = 0x08;     // a vector brush: ERR_BRUSHTYPE
constexpr uint32_t FINDBRUSH_HARDWARE_OK = 0x10;   // else a hardware brush: ERR_HWBRUSH
constexpr uint32_t FINDBRUSH_NO_PALETTE = 0x20;    // a palette brush: ERR_NOPALETTEIMAGE

// The head of the list (registered with the object registry).
extern ObjectHeader* g_brushes;

// What a brush is being made of: images, palette, image source and cycle table.
// Whatever it still holds when it goes is freed; release() once a brush took them over.
struct BrushParts {
    Bitmap* bitmap = nullptr;
    Bitmap* mask = nullptr;
    Bitmap* alpha = nullptr;
    Bitmap* palette_image = nullptr;
    uint32_t* palette = nullptr;
    ImageSource* source = nullptr;
    BrushCycleEntry* cycles = nullptr;
    BrushParts() = default;
    BrushParts(const BrushParts&) = delete;
    BrushParts& operator=(const BrushParts&) = delete;
    ~BrushParts();
    void release();
};

// Appends a new record with the fields given; ownership of every pointer passes to the
// brush. When id->pointer is not null it is replaced by the record's address (the
// automatic identifier). Checks nothing else: the caller has freed any brush of the
// same number. 0 or ERR_MEM (then nothing was taken over).
int brush_add(ObjectId* id, int32_t brush_type, int32_t width, int32_t height, int32_t row_length,
              int32_t scaled_at_load, ImageSource* image_source, Bitmap* bitmap, int32_t transparent_colour,
              Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, int32_t depth, uint32_t* palette,
              const ObjectId* display_id, BrushCycleEntry* cycle_table, int32_t cycle_count, const char* format,
              Brush** out);

// Finds a brush by id under the FINDBRUSH_* rules. Not found: ERR_FINDARRAY for an
// automatic identifier, ERR_FINDBRUSH with the number recorded for a number.
int find_brush(VMState* vm, const ObjectId& id, Brush** out, uint32_t flags);
// The not-found code for id (records the number for the message).
int brush_not_found(const ObjectId& id);

// Unlinks the brush from the list and frees it (contents and record).
int brush_unlink_free(VMState* vm, const ObjectId& id, Brush* brush);
// Frees everything a brush holds (not the record itself).
void brush_free_contents(VMState* vm, Brush* brush);
// The core of FreeBrush and of every command that replaces a brush of a given number:
// ERR_MODIFYABR for the current selection, ERR_LOCKEDOBJ for a locked brush; a brush
// that layers show becomes pending; otherwise freed at once. With report 0 a missing
// brush is not an error.
int brush_free_by_id(VMState* vm, const ObjectId& id, int report);
// Frees every pending brush that no layer shows any more.
void brush_free_marked(VMState* vm);
// An independent copy of source under new_id (automatic when new_id->pointer is set:
// the pointer becomes the copy's address). On failure nothing is left behind.
int brush_copy(VMState* vm, Brush* source, ObjectId* new_id, int hardware, int smoothscale, void* target_display,
               Brush** out);
// The copy the layers' private copies are made with (an ObjectCopyRoutine,
// pictures/picture_hooks.h): a software copy of the Brush under a new automatic
// identifier, whose pointer is the new record's address.
int brush_layer_copy_callback(VMState* vm, void* brush, ObjectId* new_id);
// The images of the first non-pending brush with the id; 1 when found. 0 for hardware
// and vector brushes (their pixels are not directly available); a number that matches
// nothing is recorded for the error message. Every out may be null.
int brush_get_bitmaps(const ObjectId& id, Bitmap** bitmap, Bitmap** mask, Bitmap** alpha, Bitmap** palette_image,
                      uint32_t** palette, int32_t* width, int32_t* height, int32_t* depth,
                      int32_t* transparent_colour);
// When the brush's bitmap is an adapter bitmap and new_bitmap is not, the brush stops
// being a hardware brush (hardware, its planes and its display are cleared).
void brush_drop_hw_flag(Brush* brush, Bitmap* new_bitmap);
// Frees the brush's bitmap, mask, alpha plane and palette image (not the palette) and
// installs the new ones with the new size (the hardware state follows the new bitmap).
void brush_replace_images(Brush* brush, Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image,
                          int32_t width, int32_t height);
// Frees every brush and empties the list (shut-down).
void free_all_brushes(VMState* vm);

// The one creator of new brushes: makes the bitmaps (an RGB bitmap filled with colour
// unless no_fill, with a mask or alpha plane when wanted, cleared with clear; or an
// 8-bit palette image filled with the pen `colour` for depth 1..8) and appends the
// record. depth 0 means 24, or 32 with a mask or alpha plane. palette: 256 entries
// copied, or null for all black. The cycle table is copied. callback_ref and
// userdata_ref (-1 none) make a brush drawn by a script callback; on failure the
// references are the caller's to release. The caller has freed any brush of the same
// number. Error code; nothing is left behind on failure.
struct BrushNewSpec {
    int32_t width = 0, height = 0;
    uint32_t colour = 0;
    int32_t transparent_colour = -1;
    int mask = 0, alpha = 0, clear = 0, no_fill = 0, hardware = 0, smoothscale = 0;
    int32_t depth = 0;
    const uint32_t* palette = nullptr;
    const BrushCycleEntry* cycle_table = nullptr;
    int32_t cycle_count = 0;
    void* display = nullptr;
    int callback_ref = -1, userdata_ref = -1;
};
int brush_create(VMState* vm, ObjectId* id, const BrushNewSpec& spec, Brush** out);
// The same with the fields one by one (fixtures and benchmarks).
int brush_create_from_bitmaps(VMState* vm, ObjectId* id, int32_t width, int32_t height, uint32_t colour,
                              int32_t transparent_colour, int mask, int alpha, int clear, int no_fill, int hardware,
                              int smoothscale, int32_t depth, const uint32_t* palette,
                              const BrushCycleEntry* cycle_table, int32_t cycle_count, void* display,
                              int callback_ref, int userdata_ref, Brush** out);
