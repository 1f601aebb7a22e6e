// Kernels of the two auxiliary planes of a bitmap, the 1-bit mask and the 8-bit alpha
// channel, and of 32-bit pixels where a mask decides: masks from a key colour,
// mirroring and flipping with the planes, inversion, stamping a level through a mask,
// fills and scaling of planes, plane-to-mask combining, plane copies by a combine
// mode, writing a value through a mask, and merging a clip mask into alpha or a mask.
//
// Buffers: 32-bit pixels with strides in pixels, 8-bit planes and 1-bit masks with
// strides in bytes; pixel x of a mask row is bit 0x80 >> (x & 7) of byte x >> 3, a
// set bit is visible. Rows are walked top to bottom, pixels left to right. A width
// or height of 0 or less does nothing. The kernels never allocate, lock, clip or
// fail: callers keep every rectangle inside its buffers.
//
// Two mask-mode tables exist and differ on purpose (see mask_mode_by_condition and
// mask_mode_by_visibility): the kernels that write a bit from a per-pixel condition
// use the first, the mask-to-mask copies and fills of the plane primitives the second.
//
// Threads: pure functions; any thread.
#pragma once

#include <stdint.h>

// Mask combine modes (the brush library's script constants).
enum : int32_t {
    MASKVISIBLE = 0,
    MASKINVISIBLE = 1,
    MASKVANILLACOPY = 2,
    MASKXOR = 3,
    MASKAND = 4,
    MASKOR = 5,
};

// ---- Bit access -------------------------------------------------------------------

inline int mask_bit(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void mask_set(uint8_t* row, int32_t x) { row[x >> 3] |= uint8_t(0x80u >> (x & 7)); }
inline void mask_clear(uint8_t* row, int32_t x) { row[x >> 3] &= uint8_t(~(0x80u >> (x & 7))); }
inline void mask_toggle(uint8_t* row, int32_t x) { row[x >> 3] ^= uint8_t(0x80u >> (x & 7)); }

// ---- The two mask-mode tables -----------------------------------------------------

// Condition table, for kernels that write a bit from a per-pixel condition:
//   mode            true     false
//   MASKVISIBLE     set      clear
//   MASKINVISIBLE   clear    set
//   MASKVANILLACOPY set      clear
//   MASKXOR         toggle   keep
//   MASKAND         keep     keep
//   MASKOR          set      keep
// Other modes keep the bit.
void mask_mode_by_condition(uint8_t* row, int32_t x, int32_t mode, bool condition);

// Visibility table, for copies from a mask or a keyed 8-bit plane and for fills
// (where every pixel is visible):
//   mode            visible  not visible
//   MASKVISIBLE     set      keep
//   MASKINVISIBLE   clear    keep
//   MASKVANILLACOPY set      clear
//   MASKXOR         toggle   keep
//   MASKAND         keep     clear
//   MASKOR          set      keep
// Values above 5 (and negative ones) do nothing.
void mask_mode_by_visibility(uint8_t* row, int32_t x, int32_t mode, bool visible);

// ---- Masks from 32-bit pixels -----------------------------------------------------

// Mask bit cleared where (pixel & key_mask) == key, set elsewhere. The key comes
// already in the pixel format; key_mask is 0x00FFFFFF for formats 10 and 13 and
// 0xFFFFFF00 for 11 and 12. Bits past the width in the last byte are kept.
void px_mask_from_key(const uint32_t* pixels, uint8_t* mask, int32_t width, int32_t height, int32_t mask_stride,
                      uint32_t key, int32_t pixel_stride, uint32_t key_mask);

// ---- Mirroring and flipping -------------------------------------------------------

struct FlipParams {
    uint32_t* pixels;      // optional
    int32_t pixel_stride;  // pixels
    int32_t width;
    int32_t height;
    int32_t bytes_per_pixel;  // the pixels are flipped only when this is 4
    uint8_t* mask;            // optional
    int32_t mask_stride;
    uint8_t* alpha;  // optional
    int32_t alpha_stride;
    int32_t mirror;    // non-zero: mirror left-right; zero: flip top-bottom
    uint8_t* scratch;  // one mask row (mask_stride bytes), needed to mirror a mask
};

// Flips an image with its planes in place.
void px_flip(const FlipParams& p);

// Left-right mirrors of every row: words, bytes, and mask bits. px_mirror1 copies each
// row into `scratch` first; the bits past the width stay out of the image, so the
// mirrored row again starts at bit 0x80.
void px_mirror32(uint32_t* pixels, int32_t width, int32_t height, int32_t stride);
void px_mirror8(uint8_t* plane, int32_t width, int32_t height, int32_t stride);
void px_mirror1(uint8_t* mask, int32_t width, int32_t height, int32_t stride, uint8_t* scratch);

// Top-bottom flips: row r swaps with row height-1-r (words and bytes over the width,
// whole mask rows of `stride` bytes).
void px_flip_rows32(uint32_t* pixels, int32_t width, int32_t height, int32_t stride);
void px_flip_rows8(uint8_t* plane, int32_t width, int32_t height, int32_t stride);
void px_flip_rows1(uint8_t* mask, int32_t height, int32_t stride);

// ---- Whole planes -----------------------------------------------------------------

// Inverts every byte of `rows` consecutive rows of `bytes_per_row` bytes (the whole
// stride, bytes past the last pixel included).
void px_invert8(uint8_t* plane, int32_t rows, int32_t bytes_per_row);

struct StampMaskParams {
    const uint8_t* mask;
    int32_t mask_x;  // bits
    int32_t mask_y;  // rows
    int32_t mask_stride;
    uint8_t* plane;
    int32_t x;
    int32_t y;
    int32_t stride;
    int32_t width;
    int32_t height;
    uint8_t level;
};

// Writes the level into the plane byte of every set mask bit; clear bits leave it.
void px_stamp_mask(const StampMaskParams& p);

// Sets every byte of the rectangle to value.
void px_fill_rect8(uint8_t* plane, int32_t x, int32_t y, int32_t width, int32_t height, int32_t stride, uint8_t value);

// destination = level * source / 255 over width * height contiguous bytes.
void px_scale_values8(const uint8_t* source, uint8_t* dest, int32_t level, int32_t width, int32_t height);

// ---- Plane copy by mode -----------------------------------------------------------

// Combine modes of px_plane_copy (s source byte, d destination byte, P the param,
// key its low byte):
enum : int32_t {
    PLANECOPY_PLAIN = 0,           // d = s (also every value not listed)
    PLANECOPY_NONZERO = 1,         // s != 0: d = s
    PLANECOPY_NOT = 2,             // s != 0: d = ~s
    PLANECOPY_FULL = 3,            // s != 0: d = 255
    PLANECOPY_LEVEL = 4,           // s != 0: d = P * s / 255
    PLANECOPY_NOT_BOTH = 5,        // s != 0 and d != 0: d = ~s
    PLANECOPY_KEY_VALUE = 6,       // s != 0: d = key
    PLANECOPY_BOTH = 7,            // d = (s && d) ? s : 0
    PLANECOPY_IF_KEY = 8,          // s == key: d = s
    PLANECOPY_OVER = 9,            // s == 255: 255; s != 0: min(255, ((255-s)*d + s*255 + 127) / 255)
    PLANECOPY_SKIP_KEY = 10,       // s != key: d = s
    PLANECOPY_SKIP_KEY_HIGH = 11,  // s != key: d = (P >> 8) & 255
    PLANECOPY_THIRD = 12,          // s != 0: d = third[i][j] (rectangle-relative)
};

struct PlaneCopyParams {
    const uint8_t* source;
    int32_t sx;
    int32_t sy;
    int32_t source_stride;
    uint8_t* dest;
    int32_t dx;
    int32_t dy;
    int32_t dest_stride;
    int32_t width;
    int32_t height;
    int32_t mode;
    uint32_t param;
    const uint8_t* third;  // mode 12 only; byte (column, row) counted within the rectangle
    int32_t third_stride;
};

void px_plane_copy(const PlaneCopyParams& p);

// ---- Plane to mask ----------------------------------------------------------------

struct PlaneCombineParams {
    int32_t x;  // plane origin
    int32_t y;
    int32_t mask_x;  // bits
    int32_t mask_y;  // rows
    int32_t width;
    int32_t height;
    uint8_t key;
    int32_t equal;  // non-zero: condition is byte == key; zero: byte != key
};

// Turns an 8-bit plane rectangle into mask bits by the condition table.
void px_plane_combine(const uint8_t* plane, uint8_t* mask, int32_t plane_stride, int32_t mask_stride, int32_t mode,
                      const PlaneCombineParams& p);

// ---- Through a mask ---------------------------------------------------------------

struct CopyToPlaneParams {
    uint32_t* dest;
    int32_t x;
    int32_t y;
    int32_t stride;  // pixels
    const uint8_t* mask;
    int32_t mask_x;  // bits
    int32_t mask_y;  // rows
    int32_t mask_stride;
    int32_t width;
    int32_t height;
    uint32_t value;
};

// Writes the value into every destination pixel whose mask bit is set.
void px_copy_to_plane(const CopyToPlaneParams& p);

struct AlphaThroughMaskParams {
    const uint8_t* clip;  // the clip mask, origin (ox, oy) in rectangle coordinates
    int32_t clip_stride;
    int32_t ox;
    int32_t oy;
    int32_t mx;  // the rectangle's position in the clip mask's coordinates
    int32_t my;
    int32_t x;  // the rectangle's position in the destination (and source) planes
    int32_t y;
    int32_t width;
    int32_t height;
    const uint8_t* source_alpha;  // optional; at (x, y) with its own stride
    int32_t source_stride;
    uint8_t* dest;  // an alpha plane with a source alpha, else a 1-bit mask
    int32_t dest_stride;
    uint8_t default_level;       // alpha where the clip bit is clear
    const uint8_t* second_mask;  // optional, mask case only; bit (x + j) of row y + i
    int32_t second_stride;
};

// Rectangle pixel (x + j, y + i) reads clip bit (mx + j - ox, my + i - oy). With a
// source alpha: dest alpha = source alpha where the clip bit is set, the default
// level where it is clear. Without: dest mask bit = clip bit AND the second mask's bit.
void px_alpha_through_mask(const AlphaThroughMaskParams& p);

// ---- Mask-to-mask kernels of the plane primitives (visibility table) ---------------

// Reads source bit (sx + column) of row sy + row and writes destination bit
// (dx + column) of row dy + row by the visibility table.
void plane_copy_kernel(const uint8_t* source, int32_t sx, int32_t sy, uint8_t* dest, int32_t dx, int32_t dy,
                       int32_t width, int32_t height, int32_t mode, int32_t source_stride, int32_t dest_stride);

// Fills a mask rectangle by the visibility table with every pixel visible: modes 0,
// 2 and 5 set, 1 clears, 3 toggles, 4 keeps.
void plane_fill_kernel(uint8_t* bits, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mode,
                       int32_t stride);

// 8-bit to 1-bit: a source byte unequal to the key (compared as a byte) is visible.
// Does nothing for a mode above 5.
void plane_copy_level_kernel(const uint8_t* source, int32_t sx, int32_t sy, uint8_t* dest, int32_t dx, int32_t dy,
                             int32_t width, int32_t height, int32_t mode, int32_t source_stride, int32_t dest_stride,
                             int32_t key);
