/*
 * Scales, copies, turns, flips and trims pictures held as a set of up to four members: colour
 * pixels, a one-bit mask, an 8-bit alpha plane and an 8-bit palette image. The scaling, copying
 * and turning functions check the source area, make the result members in a MadeSet, lock both
 * sides, describe the work in a job struct for a px_ kernel or copy directly, then hand the
 * members to the caller. image_transform first sorts its matrix and reuses image_copy_region and
 * image_flip for full and half turns. The index tables and turn matrices are unguarded shared
 * state, so calls using them must not overlap.
 */
#include "graphics/image_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/bitmap_adapter.h"
#include "graphics/bitmap_prims.h"
#include "graphics/image_ops_internal.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops.h"
#include "graphics/scale_kernels.h"

using namespace imgops;

namespace {

// The index tables of image_scale, kept between calls (target width + 1 and target
// height + 1 entries at least).
int32_t* g_x_table = nullptr;
// Both tables are lent to the scaling kernel through the job and hold nothing worth keeping
// between calls; buffers_grow may replace them, so no pointer to them should outlive an
// image_scale call.
int32_t* g_y_table = nullptr;
// Entries requested for the table at its last growth, 0 while there is none. Must change together
// with the pointer, because buffers_grow trusts the size alone when it decides whether the buffer
// can stay.
int32_t g_x_table_size = 0;
int32_t g_y_table_size = 0;

// The exact turn matrices, made once with the system's matrix maker so that a matrix a
// caller made the same way for these angles compares equal.
enum Turn { TURN_90, TURN_180, TURN_270, TURN_360, TURN_M90, TURN_M180, TURN_M270, TURN_COUNT };
// Indexed by Turn and valid once image_ops_init has run; classify_turn makes sure of that before
// it compares.
Matrix2x2 g_turns[TURN_COUNT];
bool g_turns_made = false;

// Adapter flag: software may stand in when the adapter cannot make a bitmap.
constexpr uint32_t ADAPTER_SOFTWARE_FALLBACK = 0x04;
// Sides of a bilinear scale source: the 16.16 positions of the tables hold below this.
constexpr int32_t BILINEAR_SIDE_LIMIT = 32768;

bool same_matrix(const Matrix2x2& a, const Matrix2x2& b)
{
    // The comparison is exact, with no tolerance. A matrix that is off by a rounding error counts
    // as a general transform, which makes the result at least a pixel larger: 100 x 50 becomes 101
    // x 51 or slightly more.
    return a.sx == b.sx && a.rx == b.rx && a.ry == b.ry && a.sy == b.sy;
}

// Every member present holds the area.
bool set_holds(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, int32_t x, int32_t y, int32_t width,
               int32_t height)
{
    // The same rectangle is tested against each member, since all of them share one coordinate
    // system. Null members are skipped, so a set without members passes.
    for (Bitmap* b : {bitmap, mask, alpha, palette_image})
        if (b && !area_inside(b, x, y, width, height)) return false;
    return true;
}

// The members made by one operation, freed together unless handed out.
struct MadeSet {
    // The set owns what is stored here until hand_out or free_all. There is no destructor, so each
    // error path after a creation has to call free_all itself.
    Bitmap* bitmap = nullptr;
    Bitmap* mask = nullptr;
    Bitmap* alpha = nullptr;
    Bitmap* palette_image = nullptr;
    void free_all() { bitmap_free_set(&bitmap, &mask, &alpha, &palette_image, nullptr); }
    // Hands each member to its output (a null output frees the member).
    void hand_out(Bitmap** b, Bitmap** m, Bitmap** a, Bitmap** p)
    {
        // Takes the member by reference so that it can be nulled once it has been given away or
        // freed; the set then owns nothing. The rgb flag picks the matching release function, as
        // colour bitmaps and planes are freed by different calls.
        auto give = [](Bitmap*& made, Bitmap** out, bool rgb) {
            if (out)
                *out = made;
            else if (rgb)
                bitmap_free(made);
            else
                plane_free(made);
            made = nullptr;
        };
        give(bitmap, b, true);
        give(mask, m, false);
        give(alpha, a, false);
        give(palette_image, p, false);
    }
};

// Makes the planes of a new set of width x height for the members present: the mask
// for `result.bitmap` (cleared), the alpha plane and the palette image (cleared when
// asked). 0 or the creation error.
int make_planes(MadeSet& result, bool mask, bool alpha, bool palette_image, int32_t width, int32_t height,
                int clear_planes)
{
    // result.bitmap has to be made before this call, because the mask is created to go with it. On
    // an error the planes made so far stay in `result`, and the caller must release them with
    // free_all.
    if (mask && !(result.mask = new_plane_for_bitmap(result.bitmap, width, height, 1, nullptr, 0)))
        return ERR_ALLOCMASK;
    if (alpha && !(result.alpha = plane_new(width, height, clear_planes, nullptr, 0))) return ERR_ALLOCALPHA;
    if (palette_image && !(result.palette_image = bitmap_new_palette(width, height, clear_planes)))
        return ERR_ALLOCCHUNKY;
    return 0;
}

// Copies `width` mask bits from bit sx of `src` to bit dx of `dst`.
void copy_mask_bits(const uint8_t* src, int32_t sx, uint8_t* dst, int32_t dx, int32_t width)
{
    // Works bit by bit because source and target offsets may sit at different places within a
    // byte. Target bit 10, for example, is byte 1 with bit value 0x80 >> 2 = 0x20. Zero bits are
    // written as well as ones, so old target contents don't show through.
    for (int32_t i = 0; i < width; ++i) {
        const int32_t d = dx + i;
        const uint8_t bit = uint8_t(0x80 >> (d & 7));
        if (mask_bit_at(src, sx + i))
            dst[d >> 3] |= bit;
        else
            dst[d >> 3] &= uint8_t(~bit);
    }
}

// ARGB from a 32-bit pixel word of the format.
inline uint32_t word_to_argb(uint32_t v, PixelFormat format)
{
    // Each case moves the channels to alpha, red, green, blue from the top byte down. An ABGR word
    // AABBGGRR is byte-swapped to RRGGBBAA and then rotated right by 8 bits to AARRGGBB; an RGBA
    // word needs just the rotation, a BGRA word just the swap.
    switch (format) {
    case PIXFMT_BGRA32: return __builtin_bswap32(v);
    case PIXFMT_RGBA32: return (v >> 8) | (v << 24);
    case PIXFMT_ABGR32: {
        const uint32_t r = __builtin_bswap32(v);
        return (r >> 8) | (r << 24);
    }
    default: return v;
    }
}

// Nearest-neighbour scaling of pixels of any byte size (the 2- and 3-byte formats the
// geometric kernels leave alone). Row lengths in bytes.
void scale_bytes_nearest(const uint8_t* src, int32_t src_row, int32_t width, int32_t height, uint8_t* dst,
                         int32_t dst_row, int32_t new_width, int32_t new_height, int32_t bytes)
{
    for (int32_t i = 0; i < new_height; ++i) {
        // Rounds down to the source row: going from 4 rows to 8, target row 5 reads row 5 * 4 / 8
        // = 2. As i stays below new_height, the result stays below height. The 64-bit product
        // keeps large sizes from overflowing.
        const int64_t sy = int64_t{i} * height / new_height;
        const uint8_t* s = src + sy * src_row;
        uint8_t* d = dst + int64_t{i} * dst_row;
        for (int32_t j = 0; j < new_width; ++j)
            std::memcpy(d + int64_t{j} * bytes, s + int64_t{j} * width / new_width * bytes, size_t(bytes));
    }
}

}  // namespace

// ---- Scaling ------------------------------------------------------------------------

int image_scale(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, int32_t sx, int32_t sy,
                Bitmap* target, Bitmap* target_palette, int32_t source_width, int32_t source_height, int32_t new_width,
                int32_t new_height, int smooth, void* display, Bitmap** out_bitmap, Bitmap** out_mask,
                Bitmap** out_alpha, Bitmap** out_palette_image)
{
    (void)display;
    // Palette pixels are indices, not colours: averaging pens 2 and 4 would give pen 3, which may
    // be an unrelated colour. One palette member therefore turns interpolation off for the whole
    // set.
    if (palette_image || target_palette) smooth = 0;
    // An empty target size counts as success and leaves the outputs untouched, so callers should
    // set them to null beforehand.
    if (new_width <= 0 || new_height <= 0) return 0;
    if (source_width <= 0 || source_height <= 0 ||
        !set_holds(bitmap, mask, alpha, palette_image, sx, sy, source_width, source_height))
        return ERR_BADDIMENSIONS;
    // A side of 32767 shifted to 16.16 gives 2147418112, which fits a signed 32-bit entry; 32768
    // would give 2147483648, which does not. Larger sources fall back to nearest-neighbour scaling
    // rather than fail.
    if (smooth && (source_width >= BILINEAR_SIDE_LIMIT || source_height >= BILINEAR_SIDE_LIMIT)) smooth = 0;
    // The tables need one entry more than the target side, and INT32_MAX + 1 would overflow in the
    // next call.
    if (new_width == INT32_MAX || new_height == INT32_MAX) return ERR_MEM;
    if (int err = buffers_grow(new_width + 1, new_height + 1, &g_x_table_size, &g_y_table_size, &g_x_table, &g_y_table))
        return err;

    // There are two modes. With a target given, the result is drawn into the caller's bitmaps from
    // 0, 0 and the out pointers are not written; otherwise new members are made and handed out.
    const bool into_targets = target || target_palette;
    MadeSet made;
    Bitmap *dst_bitmap = nullptr, *dst_mask = nullptr, *dst_alpha = nullptr, *dst_palette = nullptr;
    if (into_targets) {
        if ((target && !area_inside(target, 0, 0, new_width, new_height)) ||
            (target_palette && !area_inside(target_palette, 0, 0, new_width, new_height)))
            return ERR_BADDIMENSIONS;
        // A target counts only together with its source member. Mask and alpha are dropped in this
        // mode, as there are no targets for them.
        dst_bitmap = bitmap ? target : nullptr;
        dst_palette = palette_image ? target_palette : nullptr;
        mask = alpha = nullptr;
    } else {
        int err = 0;
        // A member is made only when it has both a source and an output to receive it, so nothing
        // is scaled just to be thrown away.
        if (bitmap && out_bitmap && !(made.bitmap = bitmap_new(new_width, new_height, 0, nullptr))) err = ERR_BITMAP;
        if (!err)
            err = make_planes(made, mask && out_mask, alpha && out_alpha, palette_image && out_palette_image, new_width,
                              new_height, 0);
        if (err) {
            made.free_all();
            return err;
        }
        dst_bitmap = made.bitmap, dst_mask = made.mask, dst_alpha = made.alpha, dst_palette = made.palette_image;
    }

    // Sources read-only, targets for writing; a member without its partner is left out.
    ImagePixelLock src(dst_bitmap ? bitmap : nullptr, false), dst(dst_bitmap, true);
    PlaneAccess sm(dst_mask ? mask : nullptr, false), dm(dst_mask, true);
    PlaneAccess sa(dst_alpha ? alpha : nullptr, false), da(dst_alpha, true);
    PlaneAccess sp(dst_palette ? palette_image : nullptr, false), dp(dst_palette, true);
    if ((dst_bitmap && !(src.ok() && dst.ok())) || (dst_mask && !(sm.ok() && dm.ok())) ||
        (dst_alpha && !(sa.ok() && da.ok())) || (dst_palette && !(sp.ok() && dp.ok()))) {
        made.free_all();
        return ERR_LOCKBMAP;
    }
    // Zero-initialised on purpose: a member that takes no part keeps null pointers in the job, and
    // later code tests those pointers to see what there is to do.
    ScaleJob job{};
    job.src_width = source_width, job.src_height = source_height;
    job.dst_width = new_width, job.dst_height = new_height;
    job.interpolate = smooth;
    job.x_table = g_x_table, job.y_table = g_y_table;
    if (dst_bitmap) {
        job.src = src.row32(sx, sy), job.dst = dst.row32(0, 0);
        job.src_stride = src.info().row_length, job.dst_stride = dst.info().row_length;
        job.format = src.info().pixel_format, job.bytes_per_pixel = src.info().bytes_per_pixel;
    }
    if (dst_mask) {
        // A single bit has no address, so the mask pointer goes to the start of row sy and the
        // column travels separately as a bit offset. The alpha plane below has whole bytes and can
        // point straight at sx, sy.
        job.src_mask = sm.at(0, sy), job.dst_mask = dm.pixels(), job.mask_bit_offset = sx;
        job.src_mask_stride = sm.row(), job.dst_mask_stride = dm.row();
    }
    if (dst_alpha) {
        job.src_alpha = sa.at(sx, sy), job.dst_alpha = da.pixels();
        job.src_alpha_stride = sa.row(), job.dst_alpha_stride = da.row();
    }
    // The interpolating scaler scales one plane beside the pixels: with both an alpha
    // plane and a mask, the mask follows in a second pass over the same positions (a
    // source without destination pixels scales only the planes).
    const bool mask_apart = smooth && job.src && job.dst_mask && job.dst_alpha;
    // This copy has to be taken before the next line removes the mask from the first job, or the
    // second pass would have no mask to scale.
    ScaleJob mask_job = job;
    if (mask_apart) job.src_mask = nullptr, job.dst_mask = nullptr;
    if (job.dst || job.dst_mask || job.dst_alpha) px_scale_interpolated(job);
    if (mask_apart) {
        // The source pixels and the interpolate setting stay in the job, so the kernel walks the
        // same positions as in the first pass and the mask edge lines up with the colours.
        mask_job.dst = nullptr, mask_job.src_alpha = nullptr, mask_job.dst_alpha = nullptr;
        px_scale_interpolated(mask_job);
    }
    if (dst_palette) {
        // The palette image goes through the plane slot on its own, never interpolated.
        ScaleJob pj{};
        pj.src_width = source_width, pj.src_height = source_height;
        pj.dst_width = new_width, pj.dst_height = new_height;
        pj.src_alpha = sp.at(sx, sy), pj.dst_alpha = dp.pixels();
        // `interpolate` stays 0 from the initialisation, which keeps the indices unblended.
        pj.src_alpha_stride = sp.row(), pj.dst_alpha_stride = dp.row();
        pj.x_table = g_x_table, pj.y_table = g_y_table;
        px_scale_interpolated(pj);
    }
    if (!into_targets) made.hand_out(out_bitmap, out_mask, out_alpha, out_palette_image);
    return 0;
}

// Scales raw pixels into `target`, or into a new buffer when it is null. The caller owns a new
// buffer and frees it with sys_free. Null is returned for an unusable format or size and when
// memory runs out. Row lengths are in pixels, and neither area is checked against its buffer, so
// the caller must pass rectangles that fit.
void* raw_image_scale(const void* pixels, int32_t sx, int32_t sy, int32_t width, int32_t height, void* target,
                      int32_t tx, int32_t ty, int32_t new_width, int32_t new_height, int32_t source_row_length,
                      int32_t target_row_length, PixelFormat format, int smooth)
{
    const int32_t bytes = gfx_format_bytes(format);
    if (!pixels || bytes == 0 || width <= 0 || height <= 0 || new_width <= 0 || new_height <= 0 ||
        new_width == INT32_MAX || new_height == INT32_MAX)
        return nullptr;
    void* made = nullptr;
    if (!target) {
        // A buffer made here is tightly packed: its row length is new_width, and the caller's
        // target offset and row length are ignored. `made` remembers it, so a later failure frees
        // this buffer but never one that belongs to the caller.
        made = target = alloc_array(int64_t{new_width} * new_height, bytes, 0);
        if (!target) return nullptr;
        target_row_length = new_width, tx = ty = 0;
    }
    // Uses private tables rather than the shared ones of image_scale, so this function neither
    // depends on that state nor disturbs it.
    auto* x_table = static_cast<int32_t*>(alloc_array(int64_t{new_width} + 1, 4, 0));
    auto* y_table = static_cast<int32_t*>(alloc_array(int64_t{new_height} + 1, 4, 0));
    if (!x_table || !y_table) {
        sys_free(x_table);
        sys_free(y_table);
        sys_free(made);
        return nullptr;
    }
    // The offset is counted in pixels first and then multiplied by the pixel size. With a row
    // length of 100 and 3 bytes a pixel, position 5, 2 starts at byte (2 * 100 + 5) * 3 = 615.
    const auto* s = static_cast<const uint8_t*>(pixels) + (int64_t{sy} * source_row_length + sx) * bytes;
    auto* d = static_cast<uint8_t*>(target) + (int64_t{ty} * target_row_length + tx) * bytes;
    ScaleJob job{};
    job.src_width = width, job.src_height = height, job.dst_width = new_width, job.dst_height = new_height;
    job.x_table = x_table, job.y_table = y_table;
    if (bytes == 4) {
        job.src = reinterpret_cast<const uint32_t*>(s), job.dst = reinterpret_cast<uint32_t*>(d);
        job.src_stride = source_row_length, job.dst_stride = target_row_length;
        job.format = format, job.bytes_per_pixel = 4;
        job.interpolate = smooth && width < BILINEAR_SIDE_LIMIT && height < BILINEAR_SIDE_LIMIT;
        px_scale_interpolated(job);
    } else if (bytes == 1) {
        // One-byte pixels travel in the alpha slot of the job. `smooth` is ignored here, since the
        // bytes may be palette indices.
        job.src_alpha = s, job.dst_alpha = d;
        job.src_alpha_stride = source_row_length, job.dst_alpha_stride = target_row_length;
        px_scale_interpolated(job);
    } else {
        // The kernel for these sizes counts rows in bytes, hence the multiplication: 100 pixels of
        // 3 bytes make a row of 300.
        scale_bytes_nearest(s, source_row_length * bytes, width, height, d, target_row_length * bytes, new_width,
                            new_height, bytes);
    }
    sys_free(x_table);
    sys_free(y_table);
    return target;
}

// ---- Copies and read-back ------------------------------------------------------------

int image_copy_region(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, const uint32_t* palette,
                      int32_t x, int32_t y, int32_t width, int32_t height, int hardware, int video_creation,
                      void* source_display, void* target_display, Bitmap** out_bitmap, Bitmap** out_mask,
                      Bitmap** out_alpha, Bitmap** out_palette_image, uint32_t** out_palette)
{
    (void)source_display, (void)target_display;
    // A width or height of 0 takes the full size of the first member present, in the order bitmap,
    // mask, alpha, palette image. It is the whole size, not what remains to the right of x or
    // below y.
    for (Bitmap* b : {bitmap, mask, alpha, palette_image}) {
        if (!b) continue;
        if (width == 0) width = b->width;
        if (height == 0) height = b->height;
        break;
    }
    if (width <= 0 || height <= 0 || !set_holds(bitmap, mask, alpha, palette_image, x, y, width, height))
        return ERR_BADDIMENSIONS;
    MadeSet made;
    uint32_t* palette_copy = nullptr;
    int err = 0;
    if (bitmap && out_bitmap) {
        // A hardware copy is a video bitmap of the adapter when it has them; when it
        // cannot make one, software stands in only where the adapter allows it.
        const uint32_t flags = hardware ? BITMAP_VIDEO | (video_creation ? BITMAP_BEGUN : 0) : 0;
        made.bitmap = bitmap_new(width, height, flags, nullptr);
        if (!made.bitmap && hardware && (adapter_flags() & ADAPTER_SOFTWARE_FALLBACK))
            made.bitmap = bitmap_new(width, height, 0, nullptr);
        if (!made.bitmap) err = ERR_BITMAP;
    }
    if (!err)
        err = make_planes(made, mask && out_mask, alpha && out_alpha, palette_image && out_palette_image, width, height,
                          0);
    if (!err && palette && out_palette) {
        // The copy is always 256 entries, 1024 bytes, whatever the depth, so the palette passed in
        // must be that long. The caller frees the copy with sys_free.
        palette_copy = static_cast<uint32_t*>(sys_alloc(256 * sizeof(uint32_t), 0));
        if (!palette_copy)
            err = ERR_MEM;
        else
            std::memcpy(palette_copy, palette, 256 * sizeof(uint32_t));
    }
    if (!err && made.mask) {
        PlaneAccess s(mask, false), d(made.mask, true);
        if (!s.ok() || !d.ok()) {
            err = ERR_LOCKBMAP;
        } else {
            // x need not be a multiple of 8, so the rows can't be copied as bytes: bit x of the
            // source has to land on bit 0 of the copy.
            for (int32_t r = 0; r < height; ++r) copy_mask_bits(s.at(0, y + r), x, d.at(0, r), 0, width);
        }
    }
    // Every failure after the first creation ends up here. The outputs are written only past this
    // point, so an error leaves them as the caller had them.
    if (err) {
        made.free_all();
        sys_free(palette_copy);
        return err;
    }
    if (made.alpha) copy_plane_rect(alpha, x, y, made.alpha, 0, 0, width, height, PLANECOPY_PLAIN, 0);
    if (made.palette_image)
        copy_plane_rect(palette_image, x, y, made.palette_image, 0, 0, width, height, PLANECOPY_PLAIN, 0);
    if (made.bitmap) bitmap_blit(bitmap, x, y, made.bitmap, 0, 0, width, height);
    made.hand_out(out_bitmap, out_mask, out_alpha, out_palette_image);
    // Written even when there was no palette to copy; the caller then gets null.
    if (out_palette) *out_palette = palette_copy;
    return 0;
}

// Returns a new array of width x height words with no padding between rows, which the caller frees
// with sys_free. On an error nothing is written to the outputs.
int image_to_argb(Bitmap* bitmap, int32_t x, int32_t y, int32_t width, int32_t height, int* out_alpha,
                  uint32_t** out_pixels)
{
    if (width <= 0 || height <= 0 || !area_inside(bitmap, x, y, width, height)) return ERR_BADDIMENSIONS;
    auto* out = static_cast<uint32_t*>(alloc_array(int64_t{width} * height, 4, 0));
    if (!out) return ERR_MEM;
    ImagePixelLock src(bitmap, false);
    if (!src.ok()) {
        sys_free(out);
        return ERR_LOCKBMAP;
    }
    const BitmapLock& l = src.info();
    for (int32_t r = 0; r < height; ++r) {
        uint32_t* d = out + int64_t{r} * width;
        // The stored bytes go to the start of the output row and the rest is zero: 10 pixels of 2
        // bytes fill 20 of the row's 40 bytes. The clearing comes first so that the tail is
        // defined.
        if (l.bytes_per_pixel != 4) {
            // Other pixel sizes come back as they are stored, as far as the row holds them.
            std::memset(d, 0, size_t(width) * 4);
            std::memcpy(d, l.pixels + (int64_t{y + r} * l.row_length + x) * l.bytes_per_pixel,
                        size_t(width) * l.bytes_per_pixel);
            continue;
        }
        const uint32_t* s = src.row32(x, y + r);
        for (int32_t c = 0; c < width; ++c) d[c] = word_to_argb(s[c], l.pixel_format);
    }
    // Software stores keep no alpha in their pixels; it lives in the alpha plane.
    if (out_alpha) *out_alpha = 0;
    *out_pixels = out;
    return 0;
}

Bitmap* mask_from_color(Bitmap* bitmap, int32_t width, int32_t height, uint32_t key)
{
    if (!bitmap || width <= 0 || height <= 0) return nullptr;
    // A size beyond the bitmap is cut down, not refused, so the mask can be smaller than asked
    // for. The caller should read its size from the returned plane, which it also has to free.
    width = std::min(width, bitmap->width);
    height = std::min(height, bitmap->height);
    ImagePixelLock src(bitmap, false);
    if (!src.ok()) return nullptr;
    Bitmap* mask = new_plane_for_bitmap(bitmap, width, height, 1, nullptr, 0);
    if (!mask) return nullptr;
    const BitmapLock& l = src.info();
    if (l.bytes_per_pixel == 4) {
        PlaneAccess m(mask, true);
        if (!m.ok()) {
            plane_free(mask);
            return nullptr;
        }
        // Leaves the alpha byte out of the comparison, so that pixels match on colour alone. It is
        // the lowest byte in BGRA and RGBA words and the highest in the others: 0xFFFF00FF and
        // 0x00FF00FF both become 0x00FF00FF in an ARGB bitmap.
        const uint32_t key_mask =
            (l.pixel_format == PIXFMT_BGRA32 || l.pixel_format == PIXFMT_RGBA32) ? 0xFFFFFF00u : 0x00FFFFFFu;
        px_mask_from_key(src.row32(0, 0), m.pixels(), width, height, m.row(),
                         gfx_color_to_pixel(key, l.pixel_format, 0) & key_mask, l.row_length, key_mask);
    }
    return mask;
}

// ---- Transforms ------------------------------------------------------------------------

void transform_bounds(const Matrix2x2& m, int32_t width, int32_t height, int32_t* out_width, int32_t* out_height,
                      double* out_min_x, double* out_min_y, double* out_corners)
{
    const double cx[4] = {0, double(width), double(width), 0};
    const double cy[4] = {0, 0, double(height), double(height)};
    double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
    // Transforms the corners in the order top left, top right, bottom right, bottom left and keeps
    // the extremes. out_corners, when given, must have room for 8 doubles, stored as x, y pairs in
    // that order.
    for (int i = 0; i < 4; ++i) {
        const double tx = m.sx * cx[i] + m.ry * cy[i];
        const double ty = m.rx * cx[i] + m.sy * cy[i];
        if (i == 0 || tx < min_x) min_x = tx;
        if (i == 0 || tx > max_x) max_x = tx;
        if (i == 0 || ty < min_y) min_y = ty;
        if (i == 0 || ty > max_y) max_y = ty;
        if (out_corners) out_corners[2 * i] = tx, out_corners[2 * i + 1] = ty;
    }
    // Sizes beyond int32 are capped; the bitmap creation refuses them.
    auto size = [](double extent) { return int32_t(std::min(std::ceil(extent + 1), 2147483647.0)); };
    // One pixel is added to the extent before rounding up. Doubling a 10 x 5 picture gives extents
    // of 20 and 10, hence 21 x 11. Even a matrix that flattens the picture yields a size of 1.
    if (out_width) *out_width = size(max_x - min_x);
    if (out_height) *out_height = size(max_y - min_y);
    if (out_min_x) *out_min_x = min_x;
    if (out_min_y) *out_min_y = min_y;
}

namespace {

// Decides the path through image_transform: Copy and Half need no resampling, the two quarter
// turns swap width and height, and General goes through the affine kernel.
enum class TurnKind { General, Copy, Half, QuarterCcw, QuarterCw };

TurnKind classify_turn(const Matrix2x2& m)
{
    // Makes the matrices on first use, so image_transform works without a separate start-up call.
    image_ops_init();
    if (same_matrix(m, g_turns[TURN_360])) return TurnKind::Copy;
    // Equal turns in opposite directions are compared separately, because their matrices may
    // differ in the last bits although the angles mean the same.
    if (same_matrix(m, g_turns[TURN_180]) || same_matrix(m, g_turns[TURN_M180])) return TurnKind::Half;
    if (same_matrix(m, g_turns[TURN_90]) || same_matrix(m, g_turns[TURN_M270])) return TurnKind::QuarterCcw;
    if (same_matrix(m, g_turns[TURN_270]) || same_matrix(m, g_turns[TURN_M90])) return TurnKind::QuarterCw;
    return TurnKind::General;
}

// The quarter-turn and affine kernels over the locked set. `src_plane`/`dst_plane` is
// the alpha plane or palette image that rides in the kernel's 8-bit slot.
struct TransformLocks {
    ImagePixelLock src, dst;
    PlaneAccess sm, dm, sa, da, sp, dp;
    // Sources are locked for reading and results for writing, and only for members that were made.
    // A source without a result is passed as null and then ignored when ok_ is worked out.
    TransformLocks(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, const MadeSet& made)
        : src(made.bitmap ? bitmap : nullptr, false),
          dst(made.bitmap, true),
          sm(made.mask ? mask : nullptr, false),
          dm(made.mask, true),
          sa(made.alpha ? alpha : nullptr, false),
          da(made.alpha, true),
          sp(made.palette_image ? palette_image : nullptr, false),
          dp(made.palette_image, true)
    {
        // A mask can be made without a source mask, to mark the corners outside a turned picture.
        // That is why sm is required only when there is a source.
        ok_ = (!made.bitmap || (src.ok() && dst.ok())) && (!made.mask || (dm.ok() && (!mask || sm.ok()))) &&
              (!made.alpha || (sa.ok() && da.ok())) && (!made.palette_image || (sp.ok() && dp.ok()));
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

}  // namespace

// Applies `m` to the area and returns new members; the sources are not changed. A member whose
// output is null is still made and then freed by hand_out. The outputs and sizes are set on
// success only.
int image_transform(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, int32_t sx, int32_t sy,
                    int32_t width, int32_t height, const Matrix2x2& m, int smooth, int32_t fill, void* display,
                    Bitmap** out_bitmap, Bitmap** out_mask, Bitmap** out_alpha, Bitmap** out_palette_image,
                    int32_t* out_width, int32_t* out_height)
{
    if (width <= 0 || height <= 0 || !set_holds(bitmap, mask, alpha, palette_image, sx, sy, width, height))
        return ERR_BADDIMENSIONS;
    if (palette_image) smooth = 0;
    const TurnKind kind = classify_turn(m);
    if (kind == TurnKind::Copy || kind == TurnKind::Half) {
        MadeSet made;
        // The copy is made first so that the flips below can work in place without touching the
        // caller's bitmaps. No corners are exposed here, so `fill` plays no part and no mask is
        // added.
        int err = image_copy_region(bitmap, mask, alpha, palette_image, nullptr, sx, sy, width, height, 0, 0, display,
                                    display, &made.bitmap, &made.mask, &made.alpha, &made.palette_image, nullptr);
        if (err) return err;
        if (kind == TurnKind::Half) {
            // A half turn is a horizontal flip followed by a vertical one. image_flip takes a
            // single 8-bit plane, so when both an alpha plane and a palette image exist, the
            // palette image gets its own two flips afterwards.
            Bitmap* plane = made.alpha ? made.alpha : made.palette_image;
            err = image_flip(made.bitmap, made.mask, plane, width, height, FLIP_HORIZONTAL);
            if (!err) err = image_flip(made.bitmap, made.mask, plane, width, height, FLIP_VERTICAL);
            if (made.alpha && made.palette_image && !err)
                err = image_flip(nullptr, nullptr, made.palette_image, width, height, FLIP_HORIZONTAL);
            if (made.alpha && made.palette_image && !err)
                err = image_flip(nullptr, nullptr, made.palette_image, width, height, FLIP_VERTICAL);
            if (err) {
                made.free_all();
                return err;
            }
        }
        made.hand_out(out_bitmap, out_mask, out_alpha, out_palette_image);
        if (out_width) *out_width = width;
        if (out_height) *out_height = height;
        return 0;
    }

    const bool quarter = kind == TurnKind::QuarterCcw || kind == TurnKind::QuarterCw;
    // A quarter turn swaps the sides exactly, 100 x 50 becoming 50 x 100. Other matrices take
    // their size from transform_bounds, which would add an unwanted pixel here.
    int32_t tw = height, th = width;
    double min_x = 0, min_y = 0;
    if (!quarter) {
        transform_bounds(m, width, height, &tw, &th, &min_x, &min_y, nullptr);
        tw = std::max(tw, 1), th = std::max(th, 1);
    }
    // Planes outside the turned picture: the fill value where one is given (alpha only
    // beside a colour bitmap), else cleared; a quarter turn writes every pixel.
    const bool fill_planes = fill != -1 && fill != 0 && !quarter;
    // The corners outside the picture need a mask unless an alpha plane or palette image
    // carries the transparency; a source mask is always carried along.
    const bool want_mask = mask || (!alpha && !palette_image && !quarter);
    MadeSet made;
    int err = 0;
    if (bitmap && !(made.bitmap = bitmap_new(tw, th, 0, nullptr))) err = ERR_BITMAP;
    // The planes are cleared for a general transform because the kernel's picture doesn't cover
    // the corners.
    if (!err) err = make_planes(made, want_mask, alpha != nullptr, palette_image != nullptr, tw, th, quarter ? 0 : 1);
    if (err) {
        made.free_all();
        return err;
    }
    // The fill has to come before the kernel runs, or it would overwrite the picture. Planes take
    // the low byte of `fill`.
    if (fill_planes) {
        if (made.alpha && made.bitmap) fill_plane_rect(made.alpha, 0, 0, tw, th, uint8_t(fill));
        if (made.palette_image) fill_plane_rect(made.palette_image, 0, 0, tw, th, uint8_t(fill));
    }
    {
        TransformLocks l(bitmap, mask, alpha, palette_image, made);
        if (!l.ok()) {
            made.free_all();
            return ERR_LOCKBMAP;
        }
        const bool pixels = made.bitmap != nullptr;
        if (quarter) {
            // The job has one 8-bit slot, which goes to the alpha plane. A palette image is turned
            // by a second job with the same sizes and direction, so the two results stay aligned.
            RotateJob job{};
            job.src_width = width, job.src_height = height, job.dst_width = tw, job.dst_height = th;
            job.direction = kind == TurnKind::QuarterCcw ? ROTATE_CCW : ROTATE_CW;
            if (pixels) {
                job.src = l.src.row32(sx, sy), job.dst = l.dst.row32(0, 0);
                job.src_stride = l.src.info().row_length, job.dst_stride = l.dst.info().row_length;
                job.bytes_per_pixel = l.src.info().bytes_per_pixel;
            }
            if (made.mask && mask) {
                job.src_mask = l.sm.at(0, sy), job.dst_mask = l.dm.pixels(), job.mask_bit_offset = sx;
                job.src_mask_stride = l.sm.row(), job.dst_mask_stride = l.dm.row();
            }
            if (made.alpha) {
                job.src_alpha = l.sa.at(sx, sy), job.dst_alpha = l.da.pixels();
                job.src_alpha_stride = l.sa.row(), job.dst_alpha_stride = l.da.row();
            }
            px_rotate90(job);
            if (made.palette_image) {
                RotateJob pj = RotateJob{};
                pj.src_width = width, pj.src_height = height, pj.dst_width = tw, pj.dst_height = th;
                pj.direction = job.direction;
                pj.src_alpha = l.sp.at(sx, sy), pj.dst_alpha = l.dp.pixels();
                pj.src_alpha_stride = l.sp.row(), pj.dst_alpha_stride = l.dp.row();
                px_rotate90(pj);
            }
        } else {
            AffineJob job{};
            job.src_width = width, job.src_height = height, job.dst_width = tw, job.dst_height = th;
            // Uses the same terms as transform_bounds, x' = sx * x + ry * y, and moves the result
            // so that its smallest corner lies at 0. Mirroring a picture 10 wide with sx = -1
            // gives x from -10 to 0, so x0 is 10.
            job.xx = m.sx, job.xy = m.ry, job.yx = m.rx, job.yy = m.sy, job.x0 = -min_x, job.y0 = -min_y;
            job.bilinear = smooth;
            if (pixels) {
                // The pixels outside the picture are defined: 0, or the fill value.
                const uint32_t outside = fill == -1 ? 0 : uint32_t(fill);
                // Filled row by row, since a bitmap's row length may exceed tw.
                for (int32_t r = 0; r < th; ++r) std::fill_n(l.dst.row32(0, r), tw, outside);
                job.src = l.src.row32(sx, sy), job.dst = l.dst.row32(0, 0);
                job.src_stride = l.src.info().row_length, job.dst_stride = l.dst.info().row_length;
                job.bytes_per_pixel = l.src.info().bytes_per_pixel, job.format = l.src.info().pixel_format;
            }
            if (made.mask) {
                job.dst_mask = l.dm.pixels(), job.dst_mask_stride = l.dm.row();
                // When the mask was made just for the corners there is no source to read, and
                // src_mask stays null.
                if (mask) job.src_mask = l.sm.at(0, sy), job.src_mask_stride = l.sm.row(), job.mask_bit_offset = sx;
            }
            if (made.alpha) {
                job.src_alpha = l.sa.at(sx, sy), job.dst_alpha = l.da.pixels();
                job.src_alpha_stride = l.sa.row(), job.dst_alpha_stride = l.da.row();
            }
            px_affine_transform(job);
            if (made.palette_image) {
                AffineJob pj{};
                pj.src_width = width, pj.src_height = height, pj.dst_width = tw, pj.dst_height = th;
                pj.xx = m.sx, pj.xy = m.ry, pj.yx = m.rx, pj.yy = m.sy, pj.x0 = -min_x, pj.y0 = -min_y;
                pj.src_alpha = l.sp.at(sx, sy), pj.dst_alpha = l.dp.pixels();
                pj.src_alpha_stride = l.sp.row(), pj.dst_alpha_stride = l.dp.row();
                px_affine_transform(pj);
            }
        }
    }
    // The block above has ended, and the locks with it, before any member is given away or freed.
    made.hand_out(out_bitmap, out_mask, out_alpha, out_palette_image);
    if (out_width) *out_width = tw;
    if (out_height) *out_height = th;
    return 0;
}

// Flips the area from 0, 0 in place; a non-zero direction mirrors, and zero flips the other way.
// `alpha` may be any 8-bit plane: image_transform also passes palette images. All checks, locks
// and allocations come before the kernel runs, so an error leaves the picture unflipped.
int image_flip(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, int32_t width, int32_t height, int32_t direction)
{
    if (width <= 0 || height <= 0) return 0;
    for (Bitmap* b : {bitmap, mask, alpha})
        if (b && !area_inside(b, 0, 0, width, height)) return ERR_BADDIMENSIONS;
    PlaneAccess m(mask, true), a(alpha, true);
    if ((mask && !m.ok()) || (alpha && !a.ok())) return ERR_LOCKBMAP;
    uint8_t* scratch = nullptr;
    if (direction != 0 && mask) {
        // Room for one mask row, needed when mirroring a mask. The minimum of 1 byte means that a
        // null result can be taken as lack of memory.
        scratch = static_cast<uint8_t*>(sys_alloc(size_t(std::max(m.row(), 1)), 0));
        if (!scratch) return ERR_MEM;
    }
    ImagePixelLock px(bitmap, true);
    if (bitmap && !px.ok()) {
        sys_free(scratch);
        return ERR_LOCKBMAP;
    }
    FlipParams p{};
    p.width = width, p.height = height;
    if (bitmap) {
        p.pixels = px.row32(0, 0), p.pixel_stride = px.info().row_length;
        p.bytes_per_pixel = px.info().bytes_per_pixel;
    }
    if (mask) p.mask = m.pixels(), p.mask_stride = m.row();
    if (alpha) p.alpha = a.pixels(), p.alpha_stride = a.row();
    p.mirror = direction != 0;
    p.scratch = scratch;
    px_flip(p);
    sys_free(scratch);
    return 0;
}

// Finds the smallest rectangle around the visible pixels. Returns 1 with the outputs set, or 0
// with them untouched when nothing is visible, the size is empty or the plane can't be locked. A
// mask takes precedence over a palette image.
int image_trim_bounds(Bitmap* mask, Bitmap* palette_image, int32_t width, int32_t height, int32_t pen, int32_t* out_x,
                      int32_t* out_y, int32_t* out_width, int32_t* out_height)
{
    if (width <= 0 || height <= 0) return 0;
    constexpr int32_t NONE = 100000;
    int32_t min_x = NONE, min_y = NONE, max_x = -1, max_y = -1;
    auto visible_at = [&](int32_t x, int32_t y) {
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    };
    Bitmap* plane = mask ? mask : palette_image;
    if (plane) {
        width = std::min(width, plane->width);
        height = std::min(height, plane->height);
        PlaneAccess p(plane, false);
        if (!p.ok()) return 0;
        // Without a transparent pen, index 0 counts as the background of a palette image. The
        // value is not used for a mask, where a set bit means visible.
        const uint8_t key = uint8_t(pen == -1 ? 0 : pen);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = p.at(0, y);
            for (int32_t x = 0; x < width; ++x)
                if (mask ? mask_bit_at(row, x) : row[x] != key) visible_at(x, y);
        }
    } else {
        // With neither plane everything counts as visible; marking two opposite corners is enough
        // to make the bounds the whole area.
        visible_at(0, 0), visible_at(width - 1, height - 1);
    }
    // min_x still has its starting value when no pixel was visible. Otherwise both ends are
    // included in the size: visible columns 3 to 7 give x = 3 and a width of 7 - 3 + 1 = 5.
    if (min_x == NONE) return 0;
    *out_x = min_x, *out_y = min_y;
    *out_width = max_x - min_x + 1, *out_height = max_y - min_y + 1;
    return 1;
}

// Grows two scratch buffers to at least the entries needed and never shrinks them. If the second
// fails, the first keeps its new size, and both pairs of pointer and size still agree.
int buffers_grow(int32_t needed_a, int32_t needed_b, int32_t* size_a, int32_t* size_b, int32_t** buffer_a,
                 int32_t** buffer_b)
{
    auto grow = [](int32_t needed, int32_t* size, int32_t** buffer) {
        if (*size >= needed) return 0;
        // The old buffer is freed before the new one is requested, so its contents are lost. The
        // size is set to 0 in between: after a failed allocation the pair reads as empty, and the
        // next call tries again.
        sys_free(*buffer);
        *size = 0;
        *buffer = static_cast<int32_t*>(alloc_array(int64_t{needed} + 1, 4, 0));
        if (!*buffer) return int(ERR_MEM);
        *size = needed;
        return 0;
    };
    if (int err = grow(needed_a, size_a, buffer_a)) return err;
    return grow(needed_b, size_b, buffer_b);
}

void image_ops_init()
{
    if (g_turns_made) return;
    // Must follow the order of the Turn enumerators, since entry i becomes g_turns[i].
    const double angles[TURN_COUNT] = {90, 180, 270, 360, -90, -180, -270};
    for (int i = 0; i < TURN_COUNT; ++i) gfx_make_transform(&g_turns[i], 0, 0, 1, 1, 1, 1, angles[i]);
    g_turns_made = true;
}

// Resetting pointers and sizes together lets image_scale be used again afterwards: the next call
// simply allocates new tables. The turn matrices hold no memory of their own and stay valid.
void image_ops_free()
{
    sys_free(g_x_table);
    sys_free(g_y_table);
    g_x_table = g_y_table = nullptr;
    g_x_table_size = g_y_table_size = 0;
}
