// Draw options: the named options every display command takes in its last argument
// (geometry, layer name and group, visibility, insert position, transparency, tint,
// shadow, border, filters), read by one parser into a TransformSpec and a DrawAttrs
// that start as copies of two process-wide default records; and the arithmetic the
// display pipeline and the layers use with them: the size of a transformed image, the
// transformation of an image set, and the effects applied to a rendered image when the
// current display draws without layers.
//
// What the parser and the arithmetic must know of the current display and background
// picture (layer count and names, layer scaling, whether layers are on, the output's
// depth, the filter routine) they ask the display and layer records directly
// (draw_options_display.cpp); without a current display there are no layers and no layer
// scaling, and layers count as on.
//
// Threads: script thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/bitmap.h"
#include "graphics/coords.h"
#include "vm/vm_state.h"

struct ImageSource;
struct Display;

// ---- Records -----------------------------------------------------------------------

struct TransformSpec {
    Matrix2x2 matrix;        // applied to the image about the anchor; identity by default
    double scalex, scaley;   // 1.0, 1.0
    int32_t width, height;   // requested target size; 0: none
    double rotate;           // degrees, reduced modulo 360 with the sign of the dividend
    Matrix2x2 given_matrix;  // the "transform" option's matrix
    int32_t matrix_given;    // 1: matrix came from "transform"
    int32_t smoothscale;     // interpolate when scaling or rotating
    int32_t scaled_and_rotated;  // 1 once a rotation met a scale other than 1
    double anchorx, anchory;     // 0..1 of the object's width and height
};

enum : int32_t {
    FILTER_BLUR = 0,
    FILTER_CHARCOAL = 1,
    FILTER_CONTRAST = 2,
    FILTER_EDGE = 3,
    FILTER_EMBOSS = 4,
    FILTER_GAMMA = 5,
    FILTER_GRAYSCALE = 6,
    FILTER_INVERT = 7,
    FILTER_MODULATE = 8,
    FILTER_MONOCHROME = 9,
    FILTER_OILPAINT = 10,
    FILTER_PIXELATE = 11,
    FILTER_SEPIATONE = 12,
    FILTER_SHARPEN = 13,
    FILTER_SOLARIZE = 14,
    FILTER_SWIRL = 15,
    FILTER_TINT = 16,
    FILTER_WATERRIPPLE = 17,
    FILTER_XFLIP = 18,
    FILTER_YFLIP = 19,
    FILTER_QUANTIZE = 20,
    FILTER_COUNT = 21,
};

// One filter of an object's filter set; the slot's index is the filter.
struct FilterSlot {
    uint8_t enabled;
    int8_t priority;
    int32_t ints[4];
    float reals[4];
};

// Shadow directions (ShadowBlock::direction).
enum : int32_t {
    SHDWNORTH = 0,
    SHDWNORTHEAST = 1,
    SHDWEAST = 2,
    SHDWSOUTHEAST = 3,
    SHDWSOUTH = 4,
    SHDWSOUTHWEST = 5,
    SHDWWEST = 6,
    SHDWNORTHWEST = 7,
};

struct ShadowBlock {
    int32_t on;
    uint32_t color;  // ARGB, 0x80000000
    int32_t pen;
    int32_t size;       // 4
    int32_t direction;  // 3
    double radius;      // 5.0
    double sigma;       // 5 / 3
};

struct BorderBlock {
    int32_t on;
    uint32_t color;  // ARGB
    int32_t size;    // 2
    int32_t pen;
};

enum : size_t { DRAW_NAME_SIZE = 256, DRAW_GROUP_SIZE = 65 };

struct DrawAttrs {
    char name[DRAW_NAME_SIZE];    // at most 255 bytes and the NUL
    char group[DRAW_GROUP_SIZE];  // at most 64 bytes and the NUL
    int32_t hidden;
    int32_t insertpos;  // 1-based position in the layer stack; 0: on top
    // 1 with insertpos: the new layer takes the place of the layer there, which is freed;
    // the caller redraws (a layer drawn again from its description).
    int32_t replace;
    int32_t transparency;  // 0 (opaque) .. 255
    int32_t globaltransparency;
    ShadowBlock shadow;
    BorderBlock border;
    FilterSlot filters[FILTER_COUNT];
    int32_t has_effects;  // hidden, transparency, a filter, shadow or border is set
};

// Flags of parse_standard_draw_tags.
enum : uint32_t {
    DRAWTAGS_RESET = 0x01,         // reset t and a from the defaults first
    DRAWTAGS_NEED_TABLE = 0x02,    // a last argument that is not a table is ERR_TABEXPECTED
    DRAWTAGS_NO_SIZE = 0x04,       // do not read "width" and "height"
    DRAWTAGS_NO_ROTATE = 0x08,     // do not read "rotate"
    DRAWTAGS_KEEP_SMOOTH = 0x10,   // the reset keeps smoothscale; a rotation takes the caller's default
};

// ---- What the display and layer code answer ----------------------------------------

// The current display's layer scaling, for transformed_size.
struct DrawLayerScale {
    double scale_x, scale_y;        // the display's scale factors
    int32_t scaled_width, scaled_height;  // the display's scaled size
    int32_t work_width, work_height;      // working size of the displayed background picture
};

// Layers of the current background picture (0 without one).
int32_t draw_current_layer_count();
// The 1-based position of the current background picture's layer of that name, or -1.
int32_t draw_current_layer_by_name(const char* name);
// 1 when the current display has its layers switched on (also without a display).
int draw_current_layers_on();
// 1 with the scaling when the current display scales its layers (and has a scaled size).
int draw_current_layer_scale(DrawLayerScale* out);
// 1 with the current output's depth in bits when it is a palette target (the display
// with a palette-mode buffer, or a target with a palette image); 0 otherwise.
int draw_current_palette_depth(int32_t* depth);
// Applies the enabled filters in priority order to the image, replacing its planes;
// extra1 and extra2 are the palette image and its 256 entries when the image has them.
int draw_apply_filters(const FilterSlot* slots, Bitmap** bitmap, Bitmap** mask, Bitmap** alpha, void* extra1,
                       void* extra2, int32_t width, int32_t height);

// ---- Defaults ----------------------------------------------------------------------

// The process-wide defaults (identity matrix, scale 1, shadow and border defaults).
void draw_tags_defaults_init();
void transform_copy_default(TransformSpec* out);
void draw_attrs_copy_default(DrawAttrs* out);
// Runs the parser over copies of the defaults (flag DRAWTAGS_NO_SIZE) with the options
// at `index` and, on success, stores them as the new defaults with an empty name.
int draw_tags_set_default(VMState* vm, int index);

// Copies the defaults into t (and a when given), sets t's requested size and, unless
// flags has DRAWTAGS_KEEP_SMOOTH, t's smoothscale to smooth_default.
void reset_draw_tags(TransformSpec* t, DrawAttrs* a, int32_t width, int32_t height, int32_t smooth_default,
                     uint32_t flags);

// ---- Parsers -----------------------------------------------------------------------

// Each returns 0 or an error code; field readers raise their own errors through the VM.
int parse_shadow_tags(VMState* vm, int table, ShadowBlock* shadow, int* found);
int parse_border_tags(VMState* vm, int table, int edge_names, BorderBlock* border, int* found);
// The "filters" list of the table: each element {"name", "args", "priority", "disable"}.
// 1 when the list was present and read; 0 when absent; *error gets the failure code.
int parse_filter_list(VMState* vm, int table, FilterSlot* slots, int* found, int* error);
// Sets a slot to the filter's default arguments (disabled).
void filter_slot_defaults(int filter, FilterSlot* slot);
// The number of arguments a filter takes and the kind of argument k: 'i' integer, 'p'
// percent of 255, 'r' real.
int filter_arg_count(int filter);
char filter_arg_kind(int filter, int k);
// A level as a whole number in 0..255.
int32_t draw_level_clamp(double v);
// SetDrawTagsDefault's new defaults (the name is not kept).
void draw_tags_store_default(const TransformSpec& t, const DrawAttrs& a);
// The filter's slot from its name (lower case), -1 when unknown.
int filter_by_name(const char* name);

// Reads the options table at options_index when it is the last argument.
int parse_standard_draw_tags(VMState* vm, int options_index, int32_t source_width, int32_t source_height,
                             int32_t width, int32_t height, int32_t smooth_default, TransformSpec* t, DrawAttrs* a,
                             uint32_t flags);

// The matrix from the requested size (0: none), the source size, the scale factors and
// the rotation, into t->matrix.
void transform_spec_compute(TransformSpec* t, int32_t source_width, int32_t source_height);

// ---- Arithmetic --------------------------------------------------------------------

// The size a width x height image takes under the matrix; corners (4 x, y pairs) when asked.
void transformed_size(const Matrix2x2& m, int32_t width, int32_t height, int32_t* out_width, int32_t* out_height,
                      double* corners);
void transformed_bounds_and_size(int32_t x, int32_t y, int32_t rect_left, int32_t rect_top, int32_t width,
                                 int32_t height, int32_t anchor_width, int32_t anchor_height, double anchor_x,
                                 double anchor_y, const Matrix2x2& m, int32_t* out_left, int32_t* out_top,
                                 int32_t* out_width, int32_t* out_height, double* corners);

// The image set under the matrix. Mode 0: the given images; mode 1: rendered from the
// image source. Outputs are untouched on failure.
struct TransformImageIn {
    int mode;
    ImageSource* source;
    Bitmap *bitmap, *mask, *alpha, *palette_image;
    int32_t source_x, source_y;
    int32_t x, y, width, height;
    double anchor_x, anchor_y;
    Matrix2x2 matrix;
    int smoothscale;
    int32_t fill_pen;
    void* display;
};
struct TransformImageOut {
    Bitmap *bitmap, *mask, *alpha, *palette_image;
    int32_t x, y, width, height;
};
int transform_image(VMState* vm, const TransformImageIn& in, TransformImageOut* out);

// Gives the image the opacity level 0..255 (an alpha plane is scaled, or made from the
// mask, which is then freed, or filled with the level).
int set_plane_transparency(Bitmap** alpha, Bitmap** mask, int32_t width, int32_t height, int32_t level);

// Without layers on the current display: the filters, then the transparency.
int apply_filters_and_transparency(const DrawAttrs* a, Bitmap** bitmap, Bitmap** mask, Bitmap** alpha, void* extra1,
                                   void* extra2, int32_t width, int32_t height);

// 1 when an image of that depth may be drawn into the current output.
int output_depth_ok(const void* image, int32_t depth);
// The same check against a known palette target (has_target 0: the output has none).
int output_depth_fits(const void* image, int32_t depth, int has_target, int32_t target_depth);
// The palette target depth of a display's output: a selected object with a palette
// image, or the current background picture with a palette. 1 with *depth, else 0.
int display_palette_output_depth(Display* display, int32_t* depth);
