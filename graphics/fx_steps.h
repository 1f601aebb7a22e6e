// Pixel steps of the transition effects and of the geometric image effects: block
// pixelation, the pixel-zoom step of palette images, the dissolve step, the roll step
// with its strip copies, the water ripple with its tables and the swirl.
//
// Each step is a plain function over a record that its caller fills and keeps between
// frames; the caller locks the bitmaps, allocates records and tables and chooses the
// frame numbers. Buffers follow the pixel kernels (px_kernels.h): 32-bit strides in
// pixels, 8-bit and 1-bit strides in bytes, mask bit 0x80 >> (x & 7) of byte x / 8, a
// set bit visible. Rows are walked top to bottom, pixels left to right. Colours of
// palettes are ARGB and converted to the pixel format where they are stored.
//
// Threads: no state outside the records; any thread may run a step on buffers it owns.
#pragma once

#include <cstdint>

// ---- Pixelation ---------------------------------------------------------------------------

struct PixelateJob {
    const void* src;  // 32-bit pixels, or 8-bit palette indices (src_bytes 1); may be null
    void* dst;        // same kind as the source; may be null
    const uint8_t* src_mask;
    uint8_t* dst_mask;
    const uint8_t* src_alpha;
    uint8_t* dst_alpha;
    int32_t src_bytes;   // 1 or 4
    int32_t src_stride;  // pixels (4-byte) or bytes
    int32_t dst_stride;
    int32_t src_mask_stride, dst_mask_stride, src_alpha_stride, dst_alpha_stride;
    int32_t width, height;
    int32_t block;
    int32_t format;
    const uint32_t* palette;  // 256 ARGB entries for an 8-bit source into 32-bit pixels
    int32_t pen;              // transparent palette index, -1 none
};

// Cuts the rectangle into blocks of block x block from the top left (narrower at the
// right and bottom) and fills each block from its top-left sample. Transparent samples
// (clear mask bit, alpha 0 or the pen) clear the block's mask bits or alpha bytes and
// leave its pixels.
void px_pixelate(const PixelateJob& job);
// The same block walk over 8-bit indices with their masks (src and dst are indices): a
// block whose sample is the pen clears its mask bits, any other is filled with the index.
void px_pixelzoom_step(const PixelateJob& job);

// ---- Dissolve -----------------------------------------------------------------------------

struct DissolveJob {
    const uint8_t* src;  // 8-bit plane or 1-bit mask; may be null in mask mode
    uint8_t* dst;
    const uint8_t* ranks;  // one byte per pixel, width x height, rows back to back
    int32_t width, height;
    int32_t src_stride, dst_stride;
    int32_t plane_mode;  // 1: 8-bit planes, 0: 1-bit masks
    int32_t inverse;
};

// A pixel of rank r shows (copies its byte, or sets its bit where the source bit is set
// or there is no source) when r < threshold, or r >= threshold with the inverse flag;
// every other pixel becomes 0 or a clear bit.
void px_dissolve_step(const DissolveJob& job, int32_t threshold);

// ---- Roll -----------------------------------------------------------------------------------

constexpr int32_t FX_ROLL_NONE = -100000;

struct RollJob {
    const void* src;  // 32-bit pixels, or 8-bit indices with palette and pen
    void* dst;        // 32-bit pixels, or 8-bit indices for an 8-bit source into 8 bits
    const uint8_t* src_mask;
    uint8_t* dst_mask;
    const uint8_t* src_alpha;
    uint8_t* dst_alpha;
    const double* phase;  // strip_count entries
    int32_t format;
    int32_t src_stride;  // pixels or bytes
    int32_t src_bytes;   // 1 or 4
    int32_t dst_stride;
    int32_t dst_bytes;      // 1 or 4
    int32_t across, along;  // extent across the strips (strip count of the picture) and strip length
    int32_t src_mask_stride, dst_mask_stride, src_alpha_stride, dst_alpha_stride;
    int32_t columns;  // 1: strips are columns, 0: rows
    int32_t strip_count;
    int32_t front;
    const uint32_t* palette;  // ARGB, for 8-bit sources
    int32_t pen;              // -1 none
    // Results of the last step.
    int32_t drawn;
    int32_t drawn_front;
    int32_t first_index;  // FX_ROLL_NONE when nothing was drawn
};

// One roll frame: strip j = 0..n-1 draws destination index front - n + 1 + j from source
// index front + (int)(phase[j] / (2 pi / n)) when both lie inside the picture.
void px_roll_step(RollJob& job);
// Strip copies of px_roll_step; 1 when at least one row was copied.
int px_wave_strip8(const RollJob& job, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx, int32_t dy);
int px_wave_strip32(const RollJob& job, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t dx, int32_t dy);

// ---- Ripple and swirl ----------------------------------------------------------------------

// The pictures a ripple or swirl frame reads and writes. Without separate source pixels
// the destination is the source (copied for the call); likewise a destination mask
// without a source mask and a destination alpha plane (outside alpha mode).
struct FxPictures {
    const void* src;  // 32-bit pixels or 8-bit indices (src_bytes 1) through src_palette
    int32_t src_bytes, src_stride;
    const uint32_t* src_palette;
    const void* second;  // optional picture the result is blended over, same forms
    int32_t second_bytes, second_stride;
    const uint32_t* second_palette;
    uint32_t* dst;  // 32-bit pixels, or null (planes only)
    int32_t dst_stride;
    int32_t format;
    int32_t fade_out;
    const uint8_t* src_alpha;  // given: alpha mode
    int32_t src_alpha_stride;
    uint8_t* dst_alpha;
    int32_t dst_alpha_stride;
    const uint8_t* src_mask;
    int32_t src_mask_stride;
    uint8_t* dst_mask;
    int32_t dst_mask_stride;
};

struct RippleState {
    FxPictures pics;
    int32_t* distance;  // one entry per pixel, width x height
    double* sine;       // FX_SINE_TABLE_SIZE entries
    double wavelength;
    double amplitude;
    double amplitude_per_frame;
    int32_t half;  // frames per half of the effect
    int32_t width, height;
    int32_t centre_x, centre_y;
    double radius;          // attenuation radius
    int32_t pos_x, pos_y;   // displaced position of the current pixel
    double phase;           // stored phase (frame -1)
    int64_t next_distance;  // read position in the distance table
};

struct SwirlState {
    FxPictures pics;
    int32_t width, height;
    double* sine;  // FX_SINE_TABLE_SIZE entries each
    double* cosine;
};

// Fills the ripple's sine table and its distance table (integer distances from the
// centre, row after row).
void px_ripple_init(RippleState& s);
// The displaced position of pixel (x, y) for the phase into s.pos_x, s.pos_y; the
// distance is the next entry of the table, so pixels are visited in row order.
void px_ripple_displace(double phase, int32_t x, int32_t y, RippleState& s);
// One ripple frame (frame -1: the stored phase and the current amplitude). Nothing is
// drawn when a temporary copy cannot be allocated.
void px_ripple_frame(RippleState& s, int32_t frame);
// Fills the swirl's sine and cosine tables.
void px_build_sincos_table(SwirlState& s);
// One swirl frame at angle 0..720: the twist grows to 360 and unwinds after it.
// Negative angles twist the other way with exact sines.
void px_swirl(SwirlState& s, int32_t angle);
