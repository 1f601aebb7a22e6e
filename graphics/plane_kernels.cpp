// Mask and plane kernels (see plane_kernels.h for the contracts). Rectangles are
// trusted: the callers have clipped them to the buffers.
#include "graphics/plane_kernels.h"

#include <algorithm>
#include <cstring>

namespace {

// Loops over rectangles of 32-bit pixels, 8-bit planes and 1-bit masks, finding each row with
// row_at. Pixel and plane rows are moved to the left edge by pointer, while a mask's x stays a bit
// index that is added at each bit access. The kernels that write masks by mode pass one yes-or-no
// answer per pixel to one of two tables, and these treat the same mode differently. Nothing is
// allocated; mirroring a mask needs a row buffer from the caller.
template <typename T>
T* row_at(T* base, int32_t y, int32_t stride)
{
    // The stride counts elements of T, so 32-bit rows are given in pixels and mask rows in bytes.
    // The 64-bit product keeps large offsets from overflowing.
    return base + int64_t(y) * stride;
}

}  // namespace

// ---- The two mask-mode tables -----------------------------------------------------

void mask_mode_by_condition(uint8_t* row, int32_t x, int32_t mode, bool condition)
{
    // MASKVISIBLE and MASKINVISIBLE write the bit in either case here, so a false condition also
    // changes the mask. In mask_mode_by_visibility they act only on visible pixels.
    switch (mode) {
    case MASKVISIBLE:
    case MASKVANILLACOPY: condition ? mask_set(row, x) : mask_clear(row, x); break;
    case MASKINVISIBLE: condition ? mask_clear(row, x) : mask_set(row, x); break;
    case MASKXOR:
        if (condition) mask_toggle(row, x);
        break;
    case MASKOR:
        if (condition) mask_set(row, x);
        break;
    default: break;  // MASKAND and unknown modes keep the bit
    }
}

// Only MASKVANILLACOPY writes the bit in either case. If a set bit meets an invisible pixel,
// MASKVISIBLE leaves it set here, whereas mask_mode_by_condition would clear it.
void mask_mode_by_visibility(uint8_t* row, int32_t x, int32_t mode, bool visible)
{
    switch (mode) {
    case MASKVISIBLE:
    case MASKOR:
        if (visible) mask_set(row, x);
        break;
    case MASKINVISIBLE:
        if (visible) mask_clear(row, x);
        break;
    case MASKVANILLACOPY: visible ? mask_set(row, x) : mask_clear(row, x); break;
    case MASKXOR:
        if (visible) mask_toggle(row, x);
        break;
    case MASKAND:
        if (!visible) mask_clear(row, x);
        break;
    default: break;
    }
}

// ---- Masks from 32-bit pixels -----------------------------------------------------

void px_mask_from_key(const uint32_t* pixels, uint8_t* mask, int32_t width, int32_t height, int32_t mask_stride,
                      uint32_t key, int32_t pixel_stride, uint32_t key_mask)
{
    if (width <= 0 || height <= 0) return;
    for (int32_t i = 0; i < height; ++i) {
        const uint32_t* src = row_at(pixels, i, pixel_stride);
        uint8_t* m = row_at(mask, i, mask_stride);
        // Only the pixel is masked, not the key, so a key with bits outside key_mask matches
        // nothing and the whole mask is set. With key 0x00FF00FF and key_mask 0x00FFFFFF, the
        // pixel 0x80FF00FF matches and its bit is cleared.
        for (int32_t j = 0; j < width; ++j) ((src[j] & key_mask) == key) ? mask_clear(m, j) : mask_set(m, j);
    }
}

// ---- Mirroring and flipping -------------------------------------------------------

void px_mirror32(uint32_t* pixels, int32_t width, int32_t height, int32_t stride)
{
    // std::reverse needs an end that is not before its start, so a negative width must not get
    // through. A negative height just skips the loop.
    if (width <= 0) return;
    for (int32_t i = 0; i < height; ++i) std::reverse(row_at(pixels, i, stride), row_at(pixels, i, stride) + width);
}

void px_mirror8(uint8_t* plane, int32_t width, int32_t height, int32_t stride)
{
    if (width <= 0) return;
    for (int32_t i = 0; i < height; ++i) std::reverse(row_at(plane, i, stride), row_at(plane, i, stride) + width);
}

// scratch must hold at least stride bytes. Bits past the width in the last byte keep their values.
void px_mirror1(uint8_t* mask, int32_t width, int32_t height, int32_t stride, uint8_t* scratch)
{
    if (width <= 0) return;
    for (int32_t i = 0; i < height; ++i) {
        uint8_t* m = row_at(mask, i, stride);
        // The row is read from a copy because the bits are written in place: with width 10, bit 0
        // takes bit 9, and bit 9 later needs the old bit 0.
        std::memcpy(scratch, m, size_t(stride));
        for (int32_t j = 0; j < width; ++j) mask_bit(scratch, width - 1 - j) ? mask_set(m, j) : mask_clear(m, j);
    }
}

void px_flip_rows32(uint32_t* pixels, int32_t width, int32_t height, int32_t stride)
{
    if (width <= 0) return;
    // Rows are swapped in pairs from the outside in, so the middle row of an odd height stays:
    // height 5 swaps 0 with 4 and 1 with 3.
    for (int32_t r = 0; r < height / 2; ++r)
        std::swap_ranges(row_at(pixels, r, stride), row_at(pixels, r, stride) + width,
                         row_at(pixels, height - 1 - r, stride));
}

void px_flip_rows8(uint8_t* plane, int32_t width, int32_t height, int32_t stride)
{
    if (width <= 0) return;
    for (int32_t r = 0; r < height / 2; ++r)
        std::swap_ranges(row_at(plane, r, stride), row_at(plane, r, stride) + width,
                         row_at(plane, height - 1 - r, stride));
}

// Turning a mask upside down moves whole rows and leaves the bit order alone, so the stride is
// passed as the width and padding bytes move too.
void px_flip_rows1(uint8_t* mask, int32_t height, int32_t stride) { px_flip_rows8(mask, stride, height, stride); }

// Pixels, alpha and mask of one image are turned together so that they stay aligned; a null buffer
// is skipped.
void px_flip(const FlipParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    // Pixels of another size than 4 bytes are left alone, while alpha and mask are still turned.
    bool pixels = p.pixels && p.bytes_per_pixel == 4;
    if (p.mirror) {
        if (pixels) px_mirror32(p.pixels, p.width, p.height, p.pixel_stride);
        if (p.alpha) px_mirror8(p.alpha, p.width, p.height, p.alpha_stride);
        // The mask is mirrored only when scratch is given, so a caller that mirrors an image with
        // a mask has to supply it. Flipping rows needs none.
        if (p.mask && p.scratch) px_mirror1(p.mask, p.width, p.height, p.mask_stride, p.scratch);
    } else {
        if (pixels) px_flip_rows32(p.pixels, p.width, p.height, p.pixel_stride);
        if (p.alpha) px_flip_rows8(p.alpha, p.width, p.height, p.alpha_stride);
        if (p.mask) px_flip_rows1(p.mask, p.height, p.mask_stride);
    }
}

// ---- Whole planes -----------------------------------------------------------------

void px_invert8(uint8_t* plane, int32_t rows, int32_t bytes_per_row)
{
    if (rows <= 0 || bytes_per_row <= 0) return;
    // The plane is treated as one run of bytes, so bytes_per_row has to be the full stride, and
    // any padding is inverted too.
    int64_t n = int64_t(rows) * bytes_per_row;
    for (int64_t i = 0; i < n; ++i) plane[i] = uint8_t(~plane[i]);
}

void px_stamp_mask(const StampMaskParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    for (int32_t i = 0; i < p.height; ++i) {
        const uint8_t* m = row_at(p.mask, p.mask_y + i, p.mask_stride);
        uint8_t* dst = row_at(p.plane, p.y + i, p.stride) + p.x;
        // Only set mask bits write the level; elsewhere the plane keeps its value.
        for (int32_t j = 0; j < p.width; ++j)
            if (mask_bit(m, p.mask_x + j)) dst[j] = p.level;
    }
}

void px_fill_rect8(uint8_t* plane, int32_t x, int32_t y, int32_t width, int32_t height, int32_t stride, uint8_t value)
{
    // A negative width would turn into a huge size_t in the memset below.
    if (width <= 0 || height <= 0) return;
    for (int32_t i = 0; i < height; ++i) std::memset(row_at(plane, y + i, stride) + x, value, size_t(width));
}

void px_scale_values8(const uint8_t* source, uint8_t* dest, int32_t level, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return;
    int64_t n = int64_t(width) * height;
    // The division drops the fraction: level 128 turns 100 into 50, and level 255 changes nothing.
    // A level from 0 to 255 keeps the result within a byte. Both planes are read as unbroken runs,
    // without padding.
    for (int64_t i = 0; i < n; ++i) dest[i] = uint8_t(level * source[i] / 255);
}

// ---- Plane copy by mode -----------------------------------------------------------

namespace {

// One destination byte from source byte s and destination byte d; `third` is the
// mode-12 byte of the same rectangle position.
inline uint8_t plane_copy_byte(int32_t mode, uint32_t param, uint8_t s, uint8_t d, uint8_t third)
{
    // The key modes compare with the low byte of param only; PLANECOPY_LEVEL uses the whole value.
    const uint8_t key = uint8_t(param);
    switch (mode) {
    case PLANECOPY_NONZERO: return s ? s : d;
    case PLANECOPY_NOT: return s ? uint8_t(~s) : d;
    case PLANECOPY_FULL: return s ? 255 : d;
    // The product is formed in 64 bits since param may be large. Param 128 and source 200 give
    // 25600 / 255, cut to 100.
    case PLANECOPY_LEVEL: return s ? uint8_t(int64_t(param) * s / 255) : d;
    case PLANECOPY_NOT_BOTH: return (s && d) ? uint8_t(~s) : d;
    case PLANECOPY_KEY_VALUE: return s ? key : d;
    // Unlike its neighbours, this mode writes 0 when either byte is 0, so it also erases the
    // destination outside the source.
    case PLANECOPY_BOTH: return (s && d) ? s : 0;
    case PLANECOPY_IF_KEY: return s == key ? s : d;
    case PLANECOPY_OVER:
        // The two ends are settled without arithmetic. Between them, adding 127 rounds to the
        // nearest value: source 128 over destination 100 gives 45467 / 255, which is 178.
        if (s == 255) return 255;
        if (s == 0) return d;
        return uint8_t(std::min(255, ((255 - s) * d + s * 255 + 127) / 255));
    case PLANECOPY_SKIP_KEY: return s != key ? s : d;
    // param carries two bytes here: 0x4010 writes 0x40 wherever the source is not 0x10.
    case PLANECOPY_SKIP_KEY_HIGH: return s != key ? uint8_t(param >> 8) : d;
    case PLANECOPY_THIRD: return s ? third : d;
    default: return s;
    }
}

}  // namespace

// Bytes are handled from the top left onwards, so if both rectangles overlap in one buffer and the
// destination lies further on, bytes already overwritten are read as source.
void px_plane_copy(const PlaneCopyParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    const bool third = p.mode == PLANECOPY_THIRD;
    for (int32_t i = 0; i < p.height; ++i) {
        const uint8_t* src = row_at(p.source, p.sy + i, p.source_stride) + p.sx;
        uint8_t* dst = row_at(p.dest, p.dy + i, p.dest_stride) + p.dx;
        // The third plane is indexed from the rectangle's own corner, without the source or
        // destination offsets, so its first byte belongs to the first pixel copied.
        const uint8_t* t = third ? row_at(p.third, i, p.third_stride) : nullptr;
        for (int32_t j = 0; j < p.width; ++j) dst[j] = plane_copy_byte(p.mode, p.param, src[j], dst[j], t ? t[j] : 0);
    }
}

// ---- Plane to mask ----------------------------------------------------------------

void px_plane_combine(const uint8_t* plane, uint8_t* mask, int32_t plane_stride, int32_t mask_stride, int32_t mode,
                      const PlaneCombineParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    for (int32_t i = 0; i < p.height; ++i) {
        const uint8_t* src = row_at(plane, p.y + i, plane_stride) + p.x;
        uint8_t* m = row_at(mask, p.mask_y + i, mask_stride);
        // This goes through the condition table, so MASKVISIBLE also clears the bits of pixels
        // that fail the test. The equal flag chooses whether matching or differing bytes count as
        // true.
        for (int32_t j = 0; j < p.width; ++j)
            mask_mode_by_condition(m, p.mask_x + j, mode, p.equal ? src[j] == p.key : src[j] != p.key);
    }
}

// ---- Through a mask ---------------------------------------------------------------

void px_copy_to_plane(const CopyToPlaneParams& p)
{
    // The destination holds 32-bit values, and the whole value is stored, top byte included,
    // wherever the mask bit is set.
    if (p.width <= 0 || p.height <= 0) return;
    for (int32_t i = 0; i < p.height; ++i) {
        const uint8_t* m = row_at(p.mask, p.mask_y + i, p.mask_stride);
        uint32_t* dst = row_at(p.dest, p.y + i, p.stride) + p.x;
        for (int32_t j = 0; j < p.width; ++j)
            if (mask_bit(m, p.mask_x + j)) dst[j] = p.value;
    }
}

void px_alpha_through_mask(const AlphaThroughMaskParams& p)
{
    if (p.width <= 0 || p.height <= 0) return;
    for (int32_t i = 0; i < p.height; ++i) {
        // The clip mask has its own origin at (ox, oy), so positions are shifted into it first: mx
        // 30 with ox 10 starts at clip bit 20.
        const uint8_t* clip = row_at(p.clip, p.my + i - p.oy, p.clip_stride);
        const int32_t cx = p.mx - p.ox;
        // The type of dest depends on this pointer: with a source alpha it is a byte plane,
        // without one a 1-bit mask, and dest_stride must fit the one used.
        if (p.source_alpha) {
            const uint8_t* src = row_at(p.source_alpha, p.y + i, p.source_stride) + p.x;
            uint8_t* dst = row_at(p.dest, p.y + i, p.dest_stride) + p.x;
            // Pixels outside the clip are not kept but set to default_level.
            for (int32_t j = 0; j < p.width; ++j) dst[j] = mask_bit(clip, cx + j) ? src[j] : p.default_level;
        } else {
            uint8_t* dst = row_at(p.dest, p.y + i, p.dest_stride);
            const uint8_t* second = p.second_mask ? row_at(p.second_mask, p.y + i, p.second_stride) : nullptr;
            for (int32_t j = 0; j < p.width; ++j) {
                // A bit is set only where the clip and, if given, the second mask both have one;
                // every other bit in the rectangle is cleared.
                bool bit = mask_bit(clip, cx + j) && (!second || mask_bit(second, p.x + j));
                bit ? mask_set(dst, p.x + j) : mask_clear(dst, p.x + j);
            }
        }
    }
}

// ---- Mask-to-mask kernels of the plane primitives ---------------------------------

void plane_copy_kernel(const uint8_t* source, int32_t sx, int32_t sy, uint8_t* dest, int32_t dx, int32_t dy,
                       int32_t width, int32_t height, int32_t mode, int32_t source_stride, int32_t dest_stride)
{
    if (width <= 0 || height <= 0) return;
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* s = row_at(source, sy + i, source_stride);
        uint8_t* d = row_at(dest, dy + i, dest_stride);
        // Each source bit serves as the visibility, so with MASKVISIBLE clear source bits leave
        // the destination alone, and with MASKAND they clear it.
        for (int32_t j = 0; j < width; ++j) mask_mode_by_visibility(d, dx + j, mode, mask_bit(s, sx + j));
    }
}

void plane_fill_kernel(uint8_t* bits, int32_t x, int32_t y, int32_t width, int32_t height, int32_t mode, int32_t stride)
{
    if (width <= 0 || height <= 0) return;
    for (int32_t i = 0; i < height; ++i) {
        uint8_t* d = row_at(bits, y + i, stride);
        // Every pixel counts as visible, so MASKAND changes nothing, MASKINVISIBLE clears the
        // rectangle and MASKXOR inverts it.
        for (int32_t j = 0; j < width; ++j) mask_mode_by_visibility(d, x + j, mode, true);
    }
}

void plane_copy_level_kernel(const uint8_t* source, int32_t sx, int32_t sy, uint8_t* dest, int32_t dx, int32_t dy,
                             int32_t width, int32_t height, int32_t mode, int32_t source_stride, int32_t dest_stride,
                             int32_t key)
{
    // Modes numbered above MASKOR are ignored here and leave the mask untouched, a limit the other
    // two mask kernels do not have.
    if (width <= 0 || height <= 0 || mode > MASKOR) return;
    // Only the low byte of the key is compared, so -1 means 255. Bytes that differ from it count
    // as visible.
    const uint8_t k = uint8_t(key);
    for (int32_t i = 0; i < height; ++i) {
        const uint8_t* s = row_at(source, sy + i, source_stride) + sx;
        uint8_t* d = row_at(dest, dy + i, dest_stride);
        for (int32_t j = 0; j < width; ++j) mask_mode_by_visibility(d, dx + j, mode, s[j] != k);
    }
}
