// Background pictures: the picture a display shows behind everything else. Every layer
// of a display lives in the layer list of the picture the display shows. The "bgpic"
// library keeps all pictures in one list, appended at the end.
//
// A picture keeps three bitmap sets: the base set as loaded or created, the working set
// that ScaleBGPic sets, and the current set that is drawn and shown (in a display's
// layer-scaling mode it has the display's scaled size). Right after creation the three
// sets hold the same bitmaps; a bitmap shared by two sets is freed once, with the set it
// belongs to last (base bitmaps last). Every rebuild starts from the base set, or from
// the image source or fill description of a vector picture, so repeated scaling never
// compounds losses.
//
// Identity: a picture has its script identifier, or, once it was freed while still in
// use or when it is a private copy made for layers, the nameless identifier {0, its own
// address} with the temporary flag set. bgpics_free_temporary frees nameless pictures
// once no display shows them and no layer refers to them.
//
// Threads: script thread only; the list has no lock.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "pictures/cycle_range.h"
#include "graphics/gradient.h"
#include "runtime/object_registry.h"

struct Bitmap;
struct BrushCycleEntry;
struct ImageSource;
struct Layer;
struct OverlayEntry;
struct Button;
struct ClipRegion;
struct PluginInfo;
struct VMState;

enum : int32_t { IMAGETYPE_RASTER = 0, IMAGETYPE_VECTOR = 1 };
enum : int32_t { FILLNONE = 0, FILLCOLOR = 1, FILLGRADIENT = 2, FILLTEXTURE = 3 };
enum { BGPIC_FILE_NAME_SIZE = 256, BGPIC_PALETTE_ENTRIES = 256 };

// Colour bitmap, mask, alpha channel and palette image; any may be null.
struct BitmapSet {
    Bitmap* bitmap;
    Bitmap* mask;
    Bitmap* alpha;
    Bitmap* palette_image;
};

// How a picture's background is made: a colour, a gradient or a tiled brush.
struct FillSpec {
    int32_t kind;    // FILLNONE .. FILLTEXTURE
    uint32_t color;  // RGB of FILLCOLOR (the fill pen for a palette picture)
    GradientSpec gradient;
    ObjectId texture_brush;
    // Private copy of the texture brush's images, made the first time the fill is
    // rendered; owned by the record holding the description.
    Bitmap* texture_bitmap;
    Bitmap* texture_palette_image;
    uint32_t* texture_palette;  // 256 entries
    int32_t texture_x, texture_y;
    int32_t texture_width, texture_height;
    int32_t generated;  // 1: the picture is exactly what this description yields
};

// The doubly linked layer list: {first, null, last}; the first layer is the bottom one.
struct LayerList {
    Layer* first;
    Layer* tail_null;
    Layer* last;
};

// Output selection keeps what is selected in the current picture record.
struct BGPicSelection {
    int32_t type;
    int32_t index;
    void* record;
    void* extra[2];
};

struct BGPic {
    ObjectHeader header;  // type OBJTYPE_BGPIC
    ImageSource* source;  // one reference; vector pictures and deferred start-up loads
    BitmapSet current;
    BitmapSet working;
    BitmapSet base;
    int32_t current_width, current_height;
    int32_t working_width, working_height;
    int32_t base_width, base_height;
    int32_t source_row_length;  // pixels per row of the ARGB data the picture was made from
    int32_t depth;              // 24, 32 with mask or alpha, 1 to 8 for a palette picture
    int32_t transparent_color;  // RGB, or a pen of a palette picture; -1 none
    uint32_t* palette;          // 256 ARGB entries of a palette picture, else null
    uint32_t* file_palette;     // the file's palette of a true-colour load, else null
    CycleRange* cycle_ranges;
    int32_t cycle_count;
    LayerList layers;
    OverlayEntry* overlays;
    int32_t lock_count;  // > 0 while a transition works on the picture
    int32_t temporary;   // 1: nameless, freed once nothing uses it
    Button* buttons;
    ClipRegion* clip_region;  // the active clip region (SetClipRegion), null: none
    BGPicSelection selection;
    FillSpec fill;
    int32_t type;  // IMAGETYPE_RASTER or IMAGETYPE_VECTOR
    int32_t copy_in_progress;
    PluginInfo* loader;  // the image plugin that read the file; null for the built-in readers
    int32_t loaded;      // 1 when the picture came from a file (then loader null is the built-in reader)
    char file_name[BGPIC_FILE_NAME_SIZE];
    char format[BGPIC_FILE_NAME_SIZE];  // the image format name of a loaded picture, else empty
};

// The head of the picture list and the picture drawing goes to (the current display's
// shown picture, or output selection's substitute record).
extern ObjectHeader* g_bgpics;
extern BGPic* g_current_bgpic;

// 1 while the full edition records a display into a video (media/display_recorder.h
// sets it); the commands that recording restricts ask here.
extern int g_display_recording;
inline int display_video_recording() { return g_display_recording; }

// What the pictures and brushes ask of the palette library, which lives above them; the
// start-up fills both.
struct PaletteHooks {
    // Resolves a "palette" argument: a palette object, no palette or a standard palette
    // constant, into 256 entries, the depth (depth_override when not 0), cycle ranges (by
    // reference) and, unless keep_pen, the palette's transparent pen; pen and the
    // transparent pen must lie below 2^depth (ERR_PENRANGE). Null: no palettes
    // (ERR_FINDPALETTE).
    int (*resolve)(const ObjectId& palette, uint32_t entries[256], int32_t pen, int keep_pen, int32_t depth_override,
                   int32_t* out_depth, int32_t* transparent_pen, const CycleRange** out_ranges,
                   int32_t* out_count) = nullptr;
    // The brushes' form ("palette" option): the palette object or standard palette at
    // the stack index gives its 256 entries, depth, transparent pen (-1 none) and cycle
    // table (a new copy, may be null). Error code; null: ERR_WRONGUSAGE.
    int (*brush_resolve)(VMState* vm, int index, uint32_t entries[256], int32_t* depth, int32_t* transparent_pen,
                         BrushCycleEntry** cycle_table, int32_t* cycle_count) = nullptr;
};
extern PaletteHooks g_palette_hooks;

// bgpic_find flags.
enum : int32_t {
    BGPIC_FIND_CHANGE = 1,     // about to change: locked pictures refused, layers detached
    BGPIC_FIND_TEMPORARY = 2,  // include nameless pictures
    BGPIC_FIND_NO_DETACH = 4,  // with BGPIC_FIND_CHANGE: skip the layer detach step
};

// Everything a new record receives; bgpic_add takes ownership of every pointer.
struct BGPicContents {
    int32_t type = IMAGETYPE_RASTER;
    int32_t width = 0, height = 0;
    int32_t source_row_length = 0;
    ImageSource* source = nullptr;
    BitmapSet images{};
    uint32_t* file_palette = nullptr;
    int32_t transparent_color = -1;
    int32_t depth = 24;
    uint32_t* palette = nullptr;
    const FillSpec* fill = nullptr;  // copied when given (texture copy pointers included)
    CycleRange* cycle_ranges = nullptr;
    int32_t cycle_count = 0;
    const char* file_name = nullptr;  // cut at 255 characters
};

// Reads "x" and "y" (200000 when not given) from the table at index when it is the last
// argument, as given: the caller converts them for a scaled display
// (display_scale_position).
void read_position_table(VMState* vm, int index, int32_t* x, int32_t* y);

// ---- Library set-up and life ----
int bgpic_lib_init(VMState* vm);
void bgpic_free_all(VMState* vm);
int bgpics_count_layers();

// ---- Creation ----
// Appends a zeroed record holding the contents in all three sets. An identifier whose
// pointer is not null asks for an automatic one: the pointer becomes the record's
// address, in *id too. 0 or ERR_MEM (then nothing is taken).
int bgpic_add(ObjectId* id, const BGPicContents& contents, BGPic** out);
// The core of CreateBGPic: depth 0 is 24; 1 to 8 a palette picture filled with the colour
// as a pen (cleared for 0) with a private copy of the 256-entry palette; else a true-colour
// picture filled with the colour. Fill description FILLCOLOR, generated.
int bgpic_create_blank(ObjectId* id, int32_t width, int32_t height, uint32_t color, const uint32_t* palette,
                       int32_t depth, int32_t transparent_pen, const CycleRange* ranges, int32_t count,
                       BGPic** out);
// Duplicates an array of cycle ranges; none gives none and count 0. 0 or ERR_MEM.
int entry_array_copy(const CycleRange* entries, int32_t count, CycleRange** out, int32_t* out_count);
// Fills a picture-shaped record around a selected object (output selection, double
// buffering); with zero_first the whole record is cleared first.
void bgpic_init_record(BGPic* record, int32_t selected_type, void* selected_record, int32_t selected_index,
                       const ObjectId* id, Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image,
                       int32_t width, int32_t height, int32_t depth, int zero_first);

// ---- Lookup ----
// The picture with the identifier (number and pointer), or an error: ERR_FINDARRAY for an
// automatic identifier, ERR_FINDBGPIC with the number recorded; with BGPIC_FIND_CHANGE a
// locked picture gives ERR_LOCKEDOBJ and layers showing it are first repointed to a copy.
int bgpic_find(VMState* vm, const ObjectId& id, int32_t flags, BGPic** out);
// The layer detach step: when BGPICPART or NOOBJECT layers show the picture, they are
// repointed to one temporary copy. 0 or the copy's error (nothing repointed then).
int bgpic_detach_layers(VMState* vm, BGPic* picture);
void bgpic_get_size(const BGPic* picture, int32_t* width, int32_t* height);
int bgpic_is_shown(const BGPic* picture);
int bgpic_has_transparency(const BGPic* picture);

// ---- Freeing ----
// The core of FreeBGPic and of every creator under a number that may be taken (report 0:
// a missing picture is no error). A picture still shown or used by layers becomes
// nameless and temporary instead of being freed.
int bgpic_free(VMState* vm, const ObjectId& id, int report);
// Unlinks the record (or the first with the identifier when record is null), destroys it
// with purging and frees it. 0, ERR_FINDARRAY or ERR_FINDBGPIC.
int bgpic_free_by_id(VMState* vm, const ObjectId& id, BGPic* record);
void bgpic_destroy(VMState* vm, BGPic* picture, int purge);
void bgpics_free_temporary(VMState* vm);
// Frees the members of a set that neither keep set holds and clears the set.
void bgpic_free_set(BitmapSet* set, const BitmapSet* keep_a, const BitmapSet* keep_b);
// Makes the fill description's private copy of its texture brush (bitmap or palette
// image with palette) unless it has one: 0, or the brush lookup's or copy's error.
int bgpic_fill_texture_copy(VMState* vm, FillSpec* fill);
// Frees a fill description's texture copy.
void bgpic_free_fill_copy(FillSpec* fill);

// ---- Copying ----
// A new record with private copies of the base set, the working set and (unless the
// source's copy-in-progress flag is set) a current set that differs from both; fills'
// texture copy, file palette, cycle ranges and user data. *new_id as for bgpic_add.
int bgpic_copy(VMState* vm, BGPic* source, ObjectId* new_id, BGPic** out);
// The copy routine handed to layers_detach_object for pictures.
int bgpic_copy_routine(VMState* vm, void* object, ObjectId* request);

// ---- Sizes (bgpic_size.cpp) ----
// The core of ScaleBGPic: a KEEPASPRAT side from the working size; the picture is built
// anew from the base set (or re-rendered for a vector picture); the working and current
// sets both become the new bitmaps. Nothing happens at the working size.
int bgpic_resize(VMState* vm, BGPic* picture, int32_t width, int32_t height, int smooth);
// The picture at a new size: a vector picture re-rendered from its source or fill, a
// raster picture scaled from the base set. The set is new and owned by the caller.
int bgpic_bitmaps_build(VMState* vm, BGPic* picture, int32_t width, int32_t height, int smooth,
                        BitmapSet* out);
// Bitmap, mask (from the transparent colour) and alpha channel from ARGB pixels, with the
// fill rendered under them when there is one; without pixels the fill alone. The alpha
// channel passed in stays with the picture unless the fill swallows it. The fill's
// texture copy is made on first use (and so fill may change).
int bgpic_bitmaps_from_pixels(VMState* vm, const uint32_t* pixels, FillSpec* fill, int32_t transparent,
                              int32_t width, int32_t height, int32_t row_length, Bitmap** out_bitmap,
                              Bitmap** out_mask, Bitmap** inout_alpha, Bitmap** out_palette_image);
// bgpic_bitmaps_from_pixels for a whole decoded picture given up by its source: `block`
// (a bitmap_pixels_alloc block of width x height words, the callee's on every path)
// becomes the bitmap's store, so the picture is not held twice.
int bgpic_bitmaps_taking_pixels(VMState* vm, uint32_t* block, FillSpec* fill, int32_t transparent, int32_t width,
                                int32_t height, Bitmap** out_bitmap, Bitmap** out_mask, Bitmap** inout_alpha);
