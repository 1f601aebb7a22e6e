// What the brush commands do to a brush (see brush_ops.h).
#include "pictures/brush_ops.h"

#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "pictures/bgpic.h"
#include "pictures/bgpic_create.h"
#include "pictures/brush.h"
#include "pictures/brush_files.h"
#include "pictures/gradient_spec.h"
#include "pictures/pixel_arrays.h"
#include "files/dos_lib.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/color_reduce.h"
#include "graphics/flood_lines.h"
#include "graphics/image_effects.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "graphics/pixel_format.h"
#include "graphics/plane_prims.h"
#include "graphics/px_kernels.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"
#include "runtime/tags.h"

namespace {

// Kinds of transparency plane are named by object type numbers, so brush_change_transparency and
// brush_remove_palette can compare their kind argument with these values directly.
constexpr int32_t kPlaneMask = OBJTYPE_MASK;
constexpr int32_t kPlaneAlpha = OBJTYPE_ALPHACHANNEL;
constexpr uint32_t kOpsAdapterHardwareBrushes = 0x08;  // the adapter capability

// Runs fn(row, y, bytes per row) over every row of an 8-bit or 1-bit plane.
template <typename Fn>
int each_plane_row(Bitmap* plane, int for_write, Fn fn) {
    uint8_t* pixels = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(plane, &pixels, &bpr, for_write);
    if (!lock) return ERR_LOCKBMAP;
    // The number of rows comes from the plane, not from the brush. Callbacks that also index a
    // second buffer by y, as in add_mask and add_alpha, rely on both having the same height. The
    // offset is computed in 64 bits because y times the row length can exceed 32 bits.
    for (int32_t y = 0; y < plane->height; ++y) fn(pixels + static_cast<int64_t>(y) * bpr, y, bpr);
    bitmap_unlock_pixels(lock);
    return 0;
}

// The value of one pixel of an 8-bit or 1-bit plane.
int read_plane(Bitmap* plane, int bits, int32_t x, int32_t y, int32_t* out) {
    uint8_t* pixels = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(plane, &pixels, &bpr, 0);
    if (!lock) return ERR_LOCKBMAP;
    // A 1-bit plane packs eight pixels into a byte with the leftmost in the top bit: x = 10 reads
    // byte 1 and shifts it right by 5. The coordinates are not checked here; brush_read_pixel has
    // already rejected those outside the brush.
    const uint8_t* row = pixels + static_cast<int64_t>(y) * bpr;
    *out = bits == 1 ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
    bitmap_unlock_pixels(lock);
    return 0;
}

// The counterpart of read_plane, with the same precondition that x and y lie inside the plane. In
// a 1-bit plane a value other than 0 sets the bit; in an 8-bit plane the low byte is stored, so
// callers bring the value into range first.
int write_plane(Bitmap* plane, int bits, int32_t x, int32_t y, uint32_t value) {
    uint8_t* pixels = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(plane, &pixels, &bpr, 1);
    if (!lock) return ERR_LOCKBMAP;
    uint8_t* row = pixels + static_cast<int64_t>(y) * bpr;
    if (bits == 1) {
        // For x = 10 this is 0x80 >> 2 = 0x20, applied to byte 1. The other seven bits belong to
        // neighbouring pixels and must survive, hence the read, change and write back.
        auto bit = static_cast<uint8_t>(0x80u >> (x & 7));
        row[x >> 3] = static_cast<uint8_t>(value ? row[x >> 3] | bit : row[x >> 3] & ~bit);
    } else {
        row[x] = static_cast<uint8_t>(value);
    }
    bitmap_unlock_pixels(lock);
    return 0;
}

// A 32-bit bitmap's pixel format and locked pixels for a fill or a replacement.
struct Rgb32Lock {
    // Keep this as a plain local variable: the destructor unlocks, so a copy of an open one would
    // release the same lock a second time.
    BitmapLock lock{};
    bool locked = false;
    bool open(Bitmap* bitmap, uint32_t flags) {
        // A null bitmap counts as a failed lock, so a brush without a bitmap makes the callers
        // return ERR_LOCKBMAP.
        locked = bitmap && bitmap_lock(bitmap, flags, &lock) != 0;
        return locked;
    }
    ~Rgb32Lock() {
        // The flag keeps a lock that was never obtained from being released. Since the release
        // happens here, the early returns in brush_flood_fill and brush_replace_colors need no
        // unlock of their own.
        if (locked) bitmap_unlock(&lock);
    }
};

// A matrix entry within rounding noise of -1, 0 or 1 is taken as exactly that, so that
// quarter turns built from sines and cosines keep the picture's size.
double snap(double v) {
    // The cosine of 90 degrees comes out near 6e-17 in double arithmetic. Left like that, the
    // exact comparisons with 0 and 1 further down would miss, and the bounding box could grow by a
    // pixel.
    for (double whole : {-1.0, 0.0, 1.0})
        if (std::fabs(v - whole) < 1e-9) return whole;
    return v;
}

// The size a width x height picture takes under the matrix: a pure scaling rounds each
// side up (at least 1); anything else takes the transformed bounding box.
void transformed_picture_size(const Matrix2x2& m, int32_t width, int32_t height, int32_t* out_w, int32_t* out_h,
                              double* min_x, double* min_y) {
    *min_x = *min_y = 0;
    // Negative factors mirror the picture to the other side of the origin, so they take the
    // general path, which reports the offset in min_x and min_y. A pure scaling starts at the
    // origin and leaves both at 0.
    if (m.rx == 0 && m.ry == 0 && m.sx >= 0 && m.sy >= 0) {
        // A side of 101 at factor 0.5 gives 50.5 and so 51. The limits are applied while the value
        // is still a double, because converting a double outside the range of int32_t is
        // undefined.
        double w = std::ceil(width * m.sx), h = std::ceil(height * m.sy);
        *out_w = w < 1 ? 1 : w > INT32_MAX ? INT32_MAX : static_cast<int32_t>(w);
        *out_h = h < 1 ? 1 : h > INT32_MAX ? INT32_MAX : static_cast<int32_t>(h);
        return;
    }
    // min_x and min_y receive the top left corner of the transformed box, which rerender_vector
    // needs to shift the picture back into view.
    transform_bounds(m, width, height, out_w, out_h, min_x, min_y, nullptr);
    if (*out_w < 1) *out_w = 1;
    if (*out_h < 1) *out_h = 1;
}

// Renders a vector brush's image source anew under the matrix (from its natural size;
// transformations do not add up) into new images and installs them.
int rerender_vector(VMState* vm, Brush* b, Matrix2x2 m) {
    // Snapping comes first because the size calculation, the rendering and the identity test at
    // the end must all see the same matrix.
    m = Matrix2x2{snap(m.sx), snap(m.rx), snap(m.ry), snap(m.sy)};
    int32_t sw = 0, sh = 0;
    // The matrix applies to the source's own size, not to the brush's present size: a source 100
    // wide that is scaled by 2 and later by 3 ends 300 wide, not 600.
    imgsrc_size(b->image_source, &sw, &sh);
    if (sw < 1 || sh < 1) sw = b->width, sh = b->height;
    int32_t nw = 0, nh = 0;
    double min_x = 0, min_y = 0;
    transformed_picture_size(m, sw, sh, &nw, &nh, &min_x, &min_y);
    const double matrix[4] = {m.sx, m.rx, m.ry, m.sy};
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
    // The negated minimum moves the box's corner to (0, 0): with min_x = -40 the picture is
    // shifted 40 to the right. The brush's images are replaced only after the rendering has
    // succeeded.
    if (int e = imgsrc_render(vm, b->image_source, matrix, -min_x, -min_y, nw, nh, b, nullptr, &bitmap, &mask, &alpha,
                              &palette_image, nullptr))
        return e;
    // The recorded size follows the image actually delivered, and the calculated size serves only
    // when neither a bitmap nor a palette image came back.
    int32_t w = bitmap ? bitmap->width : palette_image ? palette_image->width : nw;
    int32_t h = bitmap ? bitmap->height : palette_image ? palette_image->height : nh;
    brush_replace_images(b, bitmap, mask, alpha, palette_image, w, h);
    // The test uses the snapped entries, so a full turn, whose sine is not quite 0, still counts
    // as the identity.
    b->scaled_at_load = !(m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1);
    return 0;
}

}  // namespace

// The display a hardware brush is made for. Without an adapter that keeps its bitmaps per
// display there is none to find (0 and a null display: the brush is made as the adapter's
// capabilities allow, in software without one); adapters that do are not served yet.
int brush_find_display(VMState*, const ObjectId&, void** display) {
    *display = nullptr;
    constexpr uint32_t kPerDisplayBitmaps = 0x20;
    // A null display together with code 0 is a valid answer, so callers must test the returned
    // code and not the pointer.
    if (!adapter_query_caps(kPerDisplayBitmaps)) return 0;
    return ERR_UNIMPLCMD;
}

// ---- Copies and loads ----------------------------------------------------------------

int brush_copy_as(VMState* vm, Brush* source, ObjectId* id, const BrushCopyRequest& r) {
    int hardware = r.hardware;
    void* display = nullptr;
    if (source->hardware || hardware) {
        // A hardware source passes its kind on to the copy when the request leaves the choice
        // open. Asking explicitly for a software copy of it is refused, which is why
        // hardware_given is tested as well as the value.
        if (source->hardware && r.hardware_given && !hardware) return ERR_WRONGUSAGE;
        hardware = 1;
        // Without a display in the request, the copy is made for the display of the source.
        if (int e = brush_find_display(vm, r.display_given ? r.display_id : source->display_id, &display)) return e;
    }
    return brush_copy(vm, source, id, hardware, r.smoothscale, display, nullptr);
}

// The options are completed in place, so the caller's object changes: cache_mode is overwritten on
// each call, the display fields only when a hardware brush is to be made. A hardware request that
// the conditions below do not allow is dropped without an error, and the load goes on.
int brush_load_as(VMState* vm, ObjectId* id, const char* path, BrushLoadOptions& o, const BrushLoadRequest& r) {
    int32_t declaring = 0;
    get_runtime_tags(vm, RTAG_LOADER_FLAG, &declaring, 0);
    o.cache_mode = declaring != 0;
    // Hardware brushes need an adapter that offers them and no recording of the displays;
    // while the declared resources are made no display exists yet and the brush is made
    // in software.
    if (r.hardware && !o.load_palette && !o.cache_mode && adapter_query_caps(kOpsAdapterHardwareBrushes) &&
        !display_video_recording()) {
        if (int e = brush_find_display(vm, r.display_given ? r.display_id : ObjectId{}, &o.hardware_display)) return e;
        o.display_id = r.display_id;
    }
    return brush_load_file(vm, id, path, o, nullptr);
}

int brush_load_reported(VMState* vm, ObjectId* id, const char* name, BrushLoadOptions& o) {
    const char* path = dos_resolve_linked(vm, name);
    // This message is completed by either print_failed or print_done. A new return path between
    // them has to call one of the two as well.
    print_catalog_message("Loading brush %s", path, 1);
    if (int e = brush_load_as(vm, id, path, o, BrushLoadRequest{})) {
        print_failed();
        return e;
    }
    print_done();
    return 0;
}

// ---- Single pixels and emptiness -----------------------------------------------------

int brush_read_pixel(const Brush* b, int32_t x, int32_t y, int32_t* first, int32_t* second) {
    *first = *second = -1;
    // Reading outside the brush is no error: the code is 0 and both results stay at -1.
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) return 0;
    if (b->palette_image) {
        int32_t pen = 0;
        // For a palette brush the first result is the pen and the second tells whether it is the
        // transparent one (1) or not (0).
        if (int e = read_plane(b->palette_image, 8, x, y, &pen)) return e;
        *first = pen;
        *second = pen == b->transparent_colour ? 1 : 0;
        return 0;
    }
    // The top byte is dropped, so the colour is never negative and cannot be confused with the -1
    // for a position outside. A brush without a bitmap reads as black.
    uint32_t colour = b->bitmap ? bitmap_read_pixel(b->bitmap, x, y, 0) & 0xFFFFFF : 0;
    // The second result is 0 to 255 from an alpha channel, 0 or 1 from a mask, and stays -1 when
    // the brush has neither.
    int32_t level = -1;
    if (b->alpha) {
        if (int e = read_plane(b->alpha, 8, x, y, &level)) return e;
    } else if (b->mask) {
        if (int e = read_plane(b->mask, 1, x, y, &level)) return e;
    }
    *first = static_cast<int32_t>(colour);
    *second = level;
    return 0;
}

int brush_write_pixel(Brush* b, int32_t x, int32_t y, uint32_t colour, int64_t level) {
    // Writing outside the brush is ignored with code 0, which also keeps write_plane within its
    // plane.
    if (x < 0 || y < 0 || x >= b->width || y >= b->height) return 0;
    if (b->palette_image) {
        // A pen must fit the brush's depth: 0 to 15 at depth 4. The level has no meaning for a
        // palette brush and is ignored.
        if (colour >= (1u << b->depth)) return ERR_PENRANGE;
        return write_plane(b->palette_image, 8, x, y, colour);
    }
    // The colour is written before the plane, so if the plane cannot be locked afterwards the
    // error is returned with the colour already changed.
    if (b->bitmap) bitmap_write_pixel(b->bitmap, x, y, colour, 0);
    // A level of -1 leaves the plane as it is. It has to be tested before the clamp below, which
    // turns other negative levels into 0 and a level such as 300 into 255.
    if (level == -1) return 0;
    if (b->alpha)
        return write_plane(b->alpha, 8, x, y, static_cast<uint32_t>(level < 0 ? 0 : level > 255 ? 255 : level));
    if (b->mask) return write_plane(b->mask, 1, x, y, level != 0);
    return 0;
}

int brush_is_empty(const Brush* b, int* empty) {
    *empty = 0;
    // Which plane decides, and the value every pixel must hold for the brush to be empty.
    Bitmap* plane = nullptr;
    int bits = 8;
    int32_t empty_value = 0;
    if (b->palette_image) {
        // A pen outside 0 to 255 cannot occur in an 8-bit image. No plane is chosen then, and the
        // brush counts as not empty.
        if (b->transparent_colour >= 0 && b->transparent_colour <= 255) {
            plane = b->palette_image;
            empty_value = b->transparent_colour;
        }
    } else if (b->alpha) {
        plane = b->alpha;
    } else if (b->mask) {
        plane = b->mask;
        bits = 1;
    }
    // Without a plane that can hide pixels the brush is opaque, so the answer stays 0.
    if (!plane) return 0;
    uint8_t* pixels = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(plane, &pixels, &bpr, 0);
    if (!lock) return ERR_LOCKBMAP;
    *empty = 1;
    // The break below leaves only the inner loop; the test of *empty here ends the outer one at
    // the first visible pixel.
    for (int32_t y = 0; y < b->height && *empty; ++y) {
        const uint8_t* row = pixels + static_cast<int64_t>(y) * bpr;
        for (int32_t x = 0; x < b->width; ++x) {
            // Pixels are tested one at a time up to the brush's width. Comparing whole mask bytes
            // would also take in the unused bits at the end of a row, which brush_invert_mask
            // flips along with the rest.
            int32_t v = bits == 1 ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
            if (v != empty_value) {
                *empty = 0;
                break;
            }
        }
    }
    bitmap_unlock_pixels(lock);
    return 0;
}

// ---- Mask and alpha-channel edits --------------------------------------------------------

namespace {

// A mask visible exactly where the alpha channel is fully opaque (all clear without an
// alpha channel).
int add_mask(Brush* b) {
    // An existing mask is kept and reported as success, so repeating the request does no harm.
    if (b->mask) return 0;
    Bitmap* mask = new_plane_for_bitmap(b->bitmap, b->width, b->height, 1, nullptr, 0);
    if (!mask) return ERR_ALLOCMASK;
    int code = 0;
    if (b->alpha) {
        uint8_t* bits = nullptr;
        int32_t mask_bpr = 0;
        void* mlock = bitmap_lock_pixels(mask, &bits, &mask_bpr, 1);
        // The callback only sets bits, so the result rests on the new mask starting out clear. An
        // alpha of 254 leaves its bit alone, while 255 at x = 10 sets 0x20 in byte 1 of the row.
        code = mlock ? each_plane_row(b->alpha, 0,
                                      [&](const uint8_t* row, int32_t y, int32_t) {
                                          for (int32_t x = 0; x < b->width; ++x)
                                              if (row[x] == 255)
                                                  bits[int64_t{y} * mask_bpr + (x >> 3)] |=
                                                      static_cast<uint8_t>(0x80u >> (x & 7));
                                      })
                     : ERR_LOCKBMAP;
        if (mlock) bitmap_unlock_pixels(mlock);
    } else {
        bitmap_fill_plane(mask, 0, 0, b->width, b->height, 0);
    }
    // Up to here the brush has not been touched, so a failure costs only the new mask.
    if (code) {
        plane_free(mask);
        return code;
    }
    // The alpha channel is the source of the mask and may go only once the mask is complete.
    // Partial levels are lost: a pixel with alpha 128 is invisible in the mask, and add_alpha
    // would later bring it back as 0.
    bitmap_free_set(nullptr, &b->alpha, nullptr, nullptr, nullptr);
    b->mask = mask;
    b->depth = 32;
    return 0;
}

// An alpha channel opaque where the mask is visible (everywhere without a mask).
int add_alpha(Brush* b) {
    if (b->alpha) return 0;
    Bitmap* alpha = plane_new(b->width, b->height, 1, nullptr, 0);
    if (!alpha) return ERR_ALLOCALPHA;
    uint8_t* bits = nullptr;
    int32_t mask_bpr = 0;
    void* mlock = b->mask ? bitmap_lock_pixels(b->mask, &bits, &mask_bpr, 0) : nullptr;
    // mlock is null both without a mask and after a failed lock. The failure is sorted out here,
    // so that in the callback a null mlock can only mean that there is no mask and every pixel
    // becomes opaque.
    if (b->mask && !mlock) {
        plane_free(alpha);
        return ERR_LOCKBMAP;
    }
    int code = each_plane_row(alpha, 1, [&](uint8_t* row, int32_t y, int32_t) {
        for (int32_t x = 0; x < b->width; ++x)
            row[x] = !mlock || ((bits[int64_t{y} * mask_bpr + (x >> 3)] >> (7 - (x & 7))) & 1) ? 255 : 0;
    });
    // The mask must be unlocked before it is freed below.
    if (mlock) bitmap_unlock_pixels(mlock);
    if (code) {
        plane_free(alpha);
        return code;
    }
    bitmap_free_set(nullptr, &b->mask, nullptr, nullptr, nullptr);
    b->alpha = alpha;
    // The transparent colour goes with a mask, as in brush_set_transparent_colour, and has no
    // meaning once an alpha channel takes over.
    b->transparent_colour = -1;
    b->depth = 32;
    return 0;
}

}  // namespace

// Meant for RGB brushes: the depths set here and in the two helpers are 24 without a transparency
// plane and 32 with one. The helpers convert an existing plane of the other kind, so a brush ends
// up with a mask or an alpha channel, not both.
int brush_change_transparency(Brush* b, int64_t kind) {
    if (kind == BRUSH_PLANE_NONE) {
        bitmap_free_set(nullptr, &b->mask, &b->alpha, nullptr, nullptr);
        b->transparent_colour = -1;
        b->depth = 24;
        return 0;
    }
    if (kind == kPlaneMask) return add_mask(b);
    if (kind == kPlaneAlpha) return add_alpha(b);
    return ERR_WRONGUSAGE;
}

int brush_invert_mask(Brush* b) {
    if (!b->mask) return ERR_WRONGUSAGE;
    return each_plane_row(b->mask, 1, [](uint8_t* row, int32_t, int32_t bpr) {
        // Whole bytes are inverted, including bits to the right of the last pixel when the width
        // is not a multiple of 8. Code that reads the mask must therefore stop at the width.
        for (int32_t i = 0; i < bpr; ++i) row[i] = static_cast<uint8_t>(~row[i]);
    });
}

int brush_invert_alpha(Brush* b) {
    if (!b->alpha) return ERR_WRONGUSAGE;
    return each_plane_row(b->alpha, 1, [&](uint8_t* row, int32_t, int32_t) {
        // 0 and 255 change places and 100 becomes 155; a second call restores the old values.
        for (int32_t x = 0; x < b->width; ++x) row[x] = static_cast<uint8_t>(255 - row[x]);
    });
}

int brush_reduce_alpha(Brush* b, int32_t level) {
    if (level < 0 || level > 255 || !b->alpha) return ERR_WRONGUSAGE;
    return each_plane_row(b->alpha, 1, [&](uint8_t* row, int32_t, int32_t) {
        // The division rounds down: 200 at level 128 gives 25600 / 255 = 100. Level 255 changes
        // nothing, level 0 hides the whole brush, and repeated calls multiply their effect.
        for (int32_t x = 0; x < b->width; ++x) row[x] = static_cast<uint8_t>(row[x] * level / 255);
    });
}

// ---- Geometry --------------------------------------------------------------------------

int brush_scale(VMState* vm, Brush* b, int32_t w, int32_t h, int smooth) {
    // This may change w and h, so the comparison with the present size has to come after it.
    if (int e = gfx_keep_aspect(b->width, b->height, &w, &h)) return e;
    if (w == b->width && h == b->height) return 0;
    if (b->brush_type == BRUSHTYPE_VECTOR && b->image_source) {
        int32_t sw = 0, sh = 0;
        imgsrc_size(b->image_source, &sw, &sh);
        // The same fallback as in rerender_vector, so that the factors below are relative to the
        // size it will apply them to.
        if (sw < 1 || sh < 1) sw = b->width, sh = b->height;
        // The factors relate to the source's own size. For a source 100 wide shown at 200, a
        // target of 50 gives 0.5, not 0.25.
        Matrix2x2 m{static_cast<double>(w) / sw, 0, 0, static_cast<double>(h) / sh};
        return rerender_vector(vm, b, m);
    }
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
    if (int e = image_scale(b->bitmap, b->mask, b->alpha, b->palette_image, 0, 0, nullptr, nullptr, b->width, b->height,
                            w, h, smooth, b->display, &bitmap, &mask, &alpha, &palette_image))
        return e;
    brush_replace_images(b, bitmap, mask, alpha, palette_image, w, h);
    return 0;
}

int brush_transform(VMState* vm, Brush* b, const Matrix2x2& m, int smooth) {
    // This comes before the identity test on purpose: for a vector brush the matrix starts from
    // the natural size, so the identity undoes an earlier scaling or rotation instead of changing
    // nothing.
    if (b->brush_type == BRUSHTYPE_VECTOR && b->image_source) return rerender_vector(vm, b, m);
    // The identity keeps every pixel where it is: the picture stays as it is (the general
    // path would add a transparent row and column for the bounding box).
    if (m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1) return 0;
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
    int32_t nw = 0, nh = 0;
    // Only a palette image has a transparent pen to hand over as the fill; other brushes pass -1.
    int32_t fill = b->palette_image ? b->transparent_colour : -1;
    if (int e = image_transform(b->bitmap, b->mask, b->alpha, b->palette_image, 0, 0, b->width, b->height, m, smooth,
                                fill, b->display, &bitmap, &mask, &alpha, &palette_image, &nw, &nh))
        return e;
    brush_replace_images(b, bitmap, mask, alpha, palette_image, nw, nh);
    return 0;
}

namespace {

// A copy of the plane widened to nw x nh with the old rows at (left, top), the rest
// set to outside.
int widen_plane8(Bitmap* source, Bitmap* target, int32_t width, int32_t height, const BrushExtension& e, int outside) {
    uint8_t* src = nullptr;
    int32_t src_bpr = 0;
    void* slock = bitmap_lock_pixels(source, &src, &src_bpr, 0);
    if (!slock) return ERR_LOCKBMAP;
    const auto nw = static_cast<size_t>(target->width);
    int code = each_plane_row(target, 1, [&](uint8_t* row, int32_t y, int32_t) {
        // Each row is first filled completely and then overwritten where old pixels belong. With
        // an old width of 4, left 2 and right 1, bytes 0, 1 and 6 keep the outside value and bytes
        // 2 to 5 take the old row. The target must be at least left + width wide.
        std::memset(row, outside, nw);
        if (y >= e.top && y < e.top + height)
            std::memcpy(row + e.left, src + int64_t{y - e.top} * src_bpr, static_cast<size_t>(width));
    });
    bitmap_unlock_pixels(slock);
    return code;
}

}  // namespace

int brush_extend(Brush* b, const BrushExtension& e) {
    if (e.left < 0 || e.top < 0 || e.right < 0 || e.bottom < 0) return ERR_NEGCOORDS;
    // The sums are formed in 64 bits so that an oversized result is noticed instead of wrapping
    // round.
    int64_t nw64 = int64_t{b->width} + e.left + e.right, nh64 = int64_t{b->height} + e.top + e.bottom;
    if (nw64 > INT32_MAX || nh64 > INT32_MAX) return ERR_BITMAP;
    auto nw = static_cast<int32_t>(nw64), nh = static_cast<int32_t>(nh64);
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
    // Frees the new images made so far. The brush keeps its old ones until brush_replace_images at
    // the end, so an error leaves it as it was.
    auto fail = [&](int code) -> int {
        bitmap_free_set(&bitmap, &mask, &alpha, &palette_image, nullptr);
        return code;
    };
    if (b->palette_image) {
        // The pen for the new edge must exist at the brush's depth. If it equals the transparent
        // pen, the edge becomes transparent, since the brush's transparent colour is not changed
        // here.
        if (e.pen < 0 || e.pen >= (1 << b->depth)) return ERR_PENRANGE;
        palette_image = bitmap_new_palette(nw, nh, 0);
        if (!palette_image) return ERR_ALLOCCHUNKY;
        if (int code = widen_plane8(b->palette_image, palette_image, b->width, b->height, e, e.pen)) return fail(code);
    } else {
        bitmap = bitmap_new(nw, nh, 0, nullptr);
        if (!bitmap) return ERR_BITMAP;
        bitmap_fill_rect(bitmap, 0, 0, nw, nh, static_cast<uint32_t>(e.colour) & 0xFFFFFF);
        if (b->bitmap) bitmap_blit(b->bitmap, 0, 0, bitmap, e.left, e.top, b->width, b->height);
        if (b->mask) {
            mask = new_plane_for_bitmap(bitmap, nw, nh, 1, nullptr, 0);
            if (!mask) return fail(ERR_ALLOCMASK);
            // This covers the whole new mask, so it has to run before the old mask is copied in.
            if (!e.clear) bitmap_fill_plane(mask, 0, 0, nw, nh, 0);
            bitmap_copy_plane(b->mask, 0, 0, mask, e.left, e.top, b->width, b->height, 2, nullptr, 0);
        } else if (b->alpha) {
            alpha = plane_new(nw, nh, 1, nullptr, 0);
            if (!alpha) return fail(ERR_ALLOCALPHA);
            // The new edge gets alpha 0, invisible, when clear is set and 255, opaque, otherwise.
            if (int code = widen_plane8(b->alpha, alpha, b->width, b->height, e, e.clear ? 0 : 255)) return fail(code);
        }
    }
    brush_replace_images(b, bitmap, mask, alpha, palette_image, nw, nh);
    return 0;
}

// ---- Fills, colour replacement, colour reduction -----------------------------------------

namespace {

// A flood fill of an 8-bit plane (the palette image or the alpha channel); with
// colour_source the bitmap's colours decide the area and the fill value goes into the
// plane.
int flood_fill_plane(Brush* b, Bitmap* plane, const BrushFloodFill& f, FloodTarget t) {
    const bool seed = f.border == -1;
    uint8_t* bytes = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(plane, &bytes, &bpr, 1);
    if (!lock) return ERR_LOCKBMAP;
    int code = 0;
    if (f.colour_source) {
        // The fill marks the pixels it has visited in this copy, so the brush's colours stay as
        // they are and only the alpha channel changes through the companion fields.
        uint32_t* copy = bitmap_read_argb(b->bitmap, 0, 0, b->width, b->height, 0);
        if (!copy) {
            bitmap_unlock_pixels(lock);
            return ERR_MEM;
        }
        t.pixels = copy;
        t.stride = b->width;
        t.bytes_per_pixel = 4;
        t.border_color = static_cast<uint32_t>(f.border) & 0xFFFFFF;
        // A marker colour no pixel read has (their top byte is 0) keeps the fill finite.
        t.fill_color = 0xFF000000u;
        t.companion = bytes;
        t.companion_stride = bpr;
        t.companion_byte = static_cast<uint8_t>(f.fill);
        // All 32 bits take part in the comparison because the marker differs from black only in
        // its top byte. With a mask of 0xFFFFFF, black pixels would look already filled.
        code = px_flood_fill(t, f.x, f.y, 0xFFFFFFFFu);
        sys_free(copy);
    } else {
        t.pixels = bytes;
        t.stride = bpr;
        t.bytes_per_pixel = 1;
        t.border_color = static_cast<uint32_t>(f.border);
        t.fill_color = f.fill;
        // In a seed fill the area has the value found at the start point. If that is already the
        // fill value nothing would change, so the fill is skipped and 0 returned.
        if (!(seed && bytes[int64_t{f.y} * bpr + f.x] == f.fill)) code = px_flood_fill8(t, f.x, f.y);
    }
    bitmap_unlock_pixels(lock);
    return code;
}

}  // namespace

int brush_flood_fill(Brush* b, const BrushFloodFill& f) {
    // Taking the area from the colours makes sense only when the result goes into the alpha
    // channel.
    if (f.colour_source && !f.alpha_target) return ERR_WRONGUSAGE;
    if (f.x < 0 || f.y < 0) return ERR_NEGCOORDS;
    if (f.x >= b->width || f.y >= b->height) return ERR_COORDSRANGE;
    const bool seed = f.border == -1;
    FloodTarget t{};
    t.width = b->width;
    t.height = b->height;
    t.seed_fill = seed;  // the region is the whole brush, from (0, 0)
    // For a plain colour fill of an RGB brush this is null and the code below works on the bitmap.
    // A missing alpha channel must be caught by the next line, or the fill would land in the
    // colours instead.
    Bitmap* plane = f.alpha_target ? b->alpha : b->palette_image;
    if (f.alpha_target && !b->alpha) return ERR_WRONGUSAGE;
    if (plane) {
        // Alpha values go up to 255, pens up to the last one of the depth: at depth 4 the limit is
        // 16.
        int64_t limit = f.alpha_target ? 256 : (int64_t{1} << b->depth);
        if ((!seed && (f.border < 0 || f.border >= limit)) || f.fill >= limit) return ERR_PENRANGE;
        return flood_fill_plane(b, plane, f, t);
    }
    Rgb32Lock rgb;
    if (!rgb.open(b->bitmap, 0)) return ERR_LOCKBMAP;
    // A bitmap locked with another pixel size is left unchanged, and no error is reported.
    if (rgb.lock.bytes_per_pixel != 4) return 0;
    PixelFormat pf = rgb.lock.pixel_format;
    // White in the bitmap's own format has all its colour bits set, so it doubles as the mask that
    // removes the other bits of a pixel from comparisons.
    const uint32_t key = gfx_color_to_pixel(0xFFFFFF, pf, 0);
    t.pixels = rgb.lock.pixels;
    t.stride = rgb.lock.row_length;
    t.bytes_per_pixel = 4;
    t.border_color = gfx_color_to_pixel(static_cast<uint32_t>(f.border) & 0xFFFFFF, pf, 0);
    t.fill_color = gfx_color_to_pixel(f.fill & 0xFFFFFF, pf, 0);
    // The stride counts pixels here, as the pointer steps in 32-bit units, whereas the strides of
    // 8-bit planes count bytes.
    const uint32_t* seed_pixel = reinterpret_cast<const uint32_t*>(rgb.lock.pixels) + int64_t{f.y} * t.stride + f.x;
    if (seed && (*seed_pixel & key) == t.fill_color) return 0;
    return px_flood_fill(t, f.x, f.y, key);
}

int brush_replace_colors(Brush* b, PxColorPair* pairs, int count) {
    if (b->palette_image) {
        // count is the number of single colours, two to a pair, so 6 means three pairs. All pens
        // are checked before the first pixel changes, so an error leaves the image whole.
        for (int i = 0; i < count / 2; ++i)
            if (pairs[i].from >= (1u << b->depth) || pairs[i].to >= (1u << b->depth)) return ERR_PENRANGE;
        uint8_t* bytes = nullptr;
        int32_t bpr = 0;
        void* lock = bitmap_lock_pixels(b->palette_image, &bytes, &bpr, 1);
        if (!lock) return ERR_LOCKBMAP;
        px_replace_colors8(b->width, b->height, pairs, bytes, bpr);
        bitmap_unlock_pixels(lock);
        return 0;
    }
    Rgb32Lock rgb;
    if (!rgb.open(b->bitmap, 0)) return ERR_LOCKBMAP;
    if (rgb.lock.bytes_per_pixel != 4) return 0;
    PixelFormat f = rgb.lock.pixel_format;
    // The pairs are converted to the bitmap's pixel format in place, so the caller's array no
    // longer holds RGB colours afterwards and cannot be used for another brush.
    for (int i = 0; i < count / 2; ++i)
        pairs[i] = PxColorPair{gfx_color_to_pixel(pairs[i].from, f, 0), gfx_color_to_pixel(pairs[i].to, f, 0)};
    px_replace_colors(b->width, b->height, pairs, reinterpret_cast<uint32_t*>(rgb.lock.pixels), rgb.lock.row_length,
                      gfx_color_to_pixel(0xFFFFFF, f, 0));
    return 0;
}

int brush_quantize(Brush* b, BrushQuantize q) {
    if (b->palette_image) {
        // A brush of depth 4 has at most 16 pens, so a request for 16 or more colours is already
        // met.
        if ((1 << b->depth) <= q.colours) return 0;
        // A palette brush stays one whatever the caller asked for; q is passed by value, so this
        // does not reach the caller.
        q.palette_mode = 1;
    }
    bool planes = b->mask || b->alpha || q.transparent != -1 || (b->palette_image && b->transparent_colour >= 0);
    // A pen is set apart for transparency only when the result is a palette image and there is
    // something transparent to keep. A palette brush passes its own pen, an RGB brush the
    // requested one.
    int32_t pen_index = q.palette_mode && planes ? (b->palette_image ? b->transparent_colour : q.pen) : -1;
    Bitmap* palette_image = nullptr;
    uint32_t* palette = nullptr;
    int32_t out_pen = -1;
    int32_t count = q.colours;
    int code =
        image_quantize(b->palette_image ? nullptr : b->bitmap, b->palette_image, b->palette,
                       b->palette_image ? b->transparent_colour : -1, nullptr, 0, b->width, b->height, &count, q.dither,
                       static_cast<uint32_t>(q.transparent), nullptr, pen_index, q.palette_mode ? b->mask : nullptr,
                       q.palette_mode ? b->alpha : nullptr, 0, 0, q.palette_mode ? &palette_image : nullptr,
                       q.palette_mode ? &palette : nullptr, &out_pen, 256);
    // Outside palette mode no new image or palette was asked for, so the brush's planes, depth and
    // transparent colour remain valid as they are.
    if (code || !q.palette_mode) return code;
    brush_replace_images(b, nullptr, nullptr, nullptr, palette_image, b->width, b->height);
    // The old palette was an input of the quantisation and can be released only now.
    sys_free(b->palette);
    b->palette = palette;
    b->transparent_colour = out_pen;
    // count was passed by address, so the depth follows its value after the call rather than the
    // number requested.
    b->depth = pal_depth_for_colors(count);
    return 0;
}

int brush_remap(Brush* b, const uint32_t* palette, int32_t depth, int32_t transparent_pen, int32_t dither) {
    if (depth < 1 || depth > 8) return ERR_WRONGUSAGE;
    int32_t count = 1 << depth;
    Bitmap* palette_image = nullptr;
    uint32_t* entries = nullptr;
    int32_t out_pen = -1;
    if (int e = image_quantize(b->palette_image ? nullptr : b->bitmap, b->palette_image, b->palette,
                               b->palette_image ? b->transparent_colour : -1, nullptr, 0, b->width, b->height, &count,
                               dither, 0xFFFFFFFFu, palette, transparent_pen, b->mask, b->alpha, 0, 0, &palette_image,
                               &entries, &out_pen, 256))
        return e;
    // When the quantisation returns no palette of its own, a buffer for the full 256 entries is
    // made here. The brush is still unchanged, so a failure needs to free only the new image.
    if (!entries) {
        entries = static_cast<uint32_t*>(sys_alloc(1024, 1));
        if (!entries) {
            plane_free(palette_image);
            return ERR_MEM;
        }
    }
    // The given palette must have 256 entries whatever the depth, as 1024 bytes are copied.
    // Copying before the old palette is freed also keeps this valid when the caller passes the
    // brush's own palette.
    std::memcpy(entries, palette, 1024);
    brush_replace_images(b, nullptr, nullptr, nullptr, palette_image, b->width, b->height);
    sys_free(b->palette);
    b->palette = entries;
    // The pen reported by the quantisation wins; the requested one serves when none was reported.
    b->transparent_colour = out_pen >= 0 ? out_pen : transparent_pen;
    b->depth = depth;
    return 0;
}

// ---- Shadow and border brushes ----------------------------------------------------------

int brush_make_outline(const Brush* src, ObjectId* id, bool shadow, uint32_t colour, int32_t size, double softness) {
    // The margin is added on both sides: a 100 x 50 brush with size 5 gives 110 x 60.
    int64_t w64 = int64_t{src->width} + 2 * int64_t{size}, h64 = int64_t{src->height} + 2 * int64_t{size};
    if (w64 > INT32_MAX || h64 > INT32_MAX) return ERR_BITMAP;
    auto w = static_cast<int32_t>(w64), h = static_cast<int32_t>(h64);
    Bitmap* bitmap = bitmap_new(w, h, 0, nullptr);
    if (!bitmap) return ERR_BITMAP;
    // The bitmap is one flat colour; the shape of the shadow or border comes entirely from the
    // alpha channel made below.
    bitmap_fill_rect(bitmap, 0, 0, w, h, colour & 0xFFFFFF);
    // The top byte of the colour is transparency, not opacity: 0 is solid, and 0x80 leaves a
    // strength of 255 - 128 = 127.
    const int32_t transparency = static_cast<int32_t>(colour >> 24);
    const bool source_transparent = src->mask || src->alpha || (src->palette_image && src->transparent_colour >= 0);
    Bitmap* alpha = nullptr;
    // The border of a fully opaque brush is a plain rectangle and needs no alpha channel; a shadow
    // gets one in any case.
    if (shadow || source_transparent) {
        alpha = shadow_border_new(src->alpha, src->mask, src->palette_image, src->transparent_colour, 0, 0, src->width,
                                  src->height, size, softness, shadow ? 255 - transparency : 255, !shadow, size >= 4);
        if (!alpha) {
            bitmap_free(bitmap);
            return ERR_MEM;
        }
        // A shadow had its transparency applied through the strength passed above. A border is
        // made at full strength and weakened here, so 255 at transparency 128 becomes 127.
        if (!shadow && transparency != 0) {
            int code = each_plane_row(alpha, 1, [&](uint8_t* row, int32_t, int32_t) {
                for (int32_t x = 0; x < alpha->width; ++x)
                    row[x] = static_cast<uint8_t>(row[x] * (255 - transparency) / 255);
            });
            if (code) {
                bitmap_free(bitmap);
                plane_free(alpha);
                return code;
            }
        }
    }
    // The new images belong to this function until brush_add succeeds, so they are released here
    // only when it fails.
    if (int e = brush_add(id, BRUSHTYPE_BITMAP, w, h, w, 0, nullptr, bitmap, -1, nullptr, alpha, nullptr,
                          alpha ? 32 : 24, nullptr, nullptr, nullptr, 0, nullptr, nullptr)) {
        bitmap_free(bitmap);
        plane_free(alpha);
        return e;
    }
    return 0;
}

// ---- Palettes, mixing, gradient and textured brushes ------------------------------------

Bitmap* brush_palette_bitmap(Brush* b) {
    if (!b->palette) {
        b->palette = static_cast<uint32_t*>(sys_alloc(1024, 1));
        if (!b->palette) return nullptr;
    }
    // The 256 x 1 bitmap works on the brush's palette memory itself, not on a copy. brush_quantize
    // and brush_remap replace that memory, so an existing bitmap is pointed at the current palette
    // on each call. Do not keep using the result across such a change without asking again.
    if (!b->palette_bitmap)
        b->palette_bitmap = bitmap_new(256, 1, BITMAP_BORROWED, b->palette);
    else
        bitmap_set_store(b->palette_bitmap, b->palette);
    return b->palette_bitmap;
}

// Mixes into the brush's present images, so its size, depth and palette pointer stay as they are.
int brush_mix(Brush* b, const Brush* other, int32_t level) {
    ImageMixArgs a{};
    a.target = b->palette_image ? nullptr : b->bitmap;
    a.target_alpha = b->alpha;
    a.target_palette_image = b->palette_image;
    a.target_palette = b->palette;
    a.target_depth = b->depth;
    a.source = other->bitmap;
    a.source_mask = other->mask;
    a.source_alpha = other->alpha;
    a.source_palette_image = other->palette_image;
    a.source_palette = other->palette;
    // Without a transparent pen the -1 becomes 0xFFFFFFFF, which no 8-bit pixel can equal.
    a.pen = static_cast<uint32_t>(other->transparent_colour);
    // Only the area both brushes share is mixed: 100 x 80 with 60 x 120 gives 60 x 80.
    a.width = b->width < other->width ? b->width : other->width;
    a.height = b->height < other->height ? b->height : other->height;
    a.level = level;
    a.own_palette = other->palette_image != nullptr;
    a.dither = 0;
    return image_mix(a);
}

int brush_create_gradient(ObjectId* id, const GradientSpec& spec, int32_t width, int32_t height) {
    Bitmap* bitmap = nullptr;
    if (int e = gradient_fill_new_bitmap(spec, width, height, &bitmap)) return e;
    if (int e = brush_add(id, BRUSHTYPE_BITMAP, width, height, width, 0, nullptr, bitmap, -1, nullptr, nullptr, nullptr,
                          24, nullptr, nullptr, nullptr, 0, nullptr, nullptr)) {
        // brush_add did not take the bitmap over, so it is still ours to free.
        bitmap_free(bitmap);
        return e;
    }
    return 0;
}

int brush_create_textured(VMState* vm, ObjectId* id, const TexturedPictureSpec& spec) {
    Brush* texture = nullptr;
    if (int e = find_brush(vm, spec.brush, &texture, 0)) return e;
    // A brush with neither kind of image has no pixels to tile.
    if (!texture->bitmap && !texture->palette_image) return ERR_BRUSHTYPE;
    const TextureSource source{texture->palette_image ? nullptr : texture->bitmap, texture->palette_image,
                               texture->palette, texture->width, texture->height};
    Bitmap* bitmap = nullptr;
    Bitmap* palette_image = nullptr;
    uint32_t* palette = nullptr;
    if (int e = texture_fill_new_image(source, spec.width, spec.height, spec.offset_x, spec.offset_y, &bitmap,
                                       &palette_image, &palette))
        return e;
    // The result keeps the texture's depth because its pens come with it, but -1 is passed as the
    // transparent colour, so a transparent pen of the texture is not carried over.
    if (int e = brush_add(id, BRUSHTYPE_BITMAP, spec.width, spec.height, spec.width, 0, nullptr, bitmap, -1, nullptr,
                          nullptr, palette_image, palette_image ? texture->depth : 24, palette, nullptr, nullptr, 0,
                          nullptr, nullptr)) {
        // bitmap_free_set takes the address of a void pointer, hence the copy of the palette
        // pointer.
        void* p = palette;
        bitmap_free_set(&bitmap, nullptr, nullptr, &palette_image, &p);
        return e;
    }
    return 0;
}

// ---- Planes, crops and palettes ------------------------------------------------------------

int brush_set_transparent_colour(Brush* b, int32_t colour) {
    Bitmap* mask = nullptr;
    if (colour != -1) {
        // The new mask is made before the old planes are freed, so running out of memory leaves
        // the brush's transparency as it was.
        mask = mask_from_color(b->bitmap, b->width, b->height, static_cast<uint32_t>(colour));
        if (!mask) return ERR_MEM;
    }
    bitmap_free_set(nullptr, &b->mask, &b->alpha, nullptr, nullptr);
    b->mask = mask;
    b->transparent_colour = colour == -1 ? -1 : colour & 0xFFFFFF;
    b->depth = mask ? 32 : 24;
    return 0;
}

int brush_delete_mask(Brush* b) {
    bitmap_free_set(nullptr, &b->mask, nullptr, nullptr, nullptr);
    b->transparent_colour = -1;
    // An alpha channel that is still present keeps the depth at 32.
    b->depth = b->alpha ? 32 : 24;
    return 0;
}

int brush_delete_alpha(Brush* b) {
    bitmap_free_set(nullptr, &b->alpha, nullptr, nullptr, nullptr);
    // The transparent colour is left alone here, as it belongs to the mask and not to the alpha
    // channel.
    b->depth = b->mask ? 32 : 24;
    return 0;
}

int brush_crop(Brush* b, int32_t x, int32_t y, int32_t w, int32_t h) {
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
    if (int e = image_copy_region(b->bitmap, b->mask, b->alpha, b->palette_image, nullptr, x, y, w, h, 0, 0, nullptr,
                                  nullptr, &bitmap, &mask, &alpha, &palette_image, nullptr))
        return e;
    // w and h are recorded exactly as passed, so the caller must give a rectangle that fits the
    // brush.
    brush_replace_images(b, bitmap, mask, alpha, palette_image, w, h);
    return 0;
}

int brush_trim(Brush* b, int32_t* left, int32_t* top) {
    int32_t x = 0, y = 0, w = b->width, h = b->height;
    bool transparent = b->mask || b->alpha || (b->palette_image && b->transparent_colour >= 0);
    if (transparent) {
        // An alpha channel counts as a plane whose bytes other than 0 are visible.
        Bitmap* plane = b->mask ? nullptr : b->alpha ? b->alpha : b->palette_image;
        // The value that counts as invisible: 0 in an alpha channel, the transparent pen in a
        // palette image, and -1 when the mask decides and no plane is passed.
        int32_t pen = b->mask ? -1 : b->alpha ? 0 : b->transparent_colour;
        // No bounds means that nothing is visible. The brush is left alone and left and top are
        // not written, so callers must check the code before using them.
        if (!image_trim_bounds(b->mask, plane, b->width, b->height, pen, &x, &y, &w, &h)) return ERR_TRANSBRUSH;
        // A brush that is already tight is not copied. Otherwise left and top report how far the
        // corner moved: with the first visible column at 20 and row at 10 they are 20 and 10, and
        // an opaque brush gives 0 and 0.
        if (x != 0 || y != 0 || w != b->width || h != b->height) {
            if (int e = brush_crop(b, x, y, w, h)) return e;
        }
    }
    *left = x;
    *top = y;
    return 0;
}

int brush_rasterize(Brush* b) {
    if (b->brush_type != BRUSHTYPE_VECTOR) return ERR_WRONGUSAGE;
    // The images rendered last stay as the brush's pixels. From here on brush_scale and
    // brush_transform work on those pixels, and their losses add up.
    b->brush_type = BRUSHTYPE_BITMAP;
    imgsrc_release(b->image_source);
    b->image_source = nullptr;
    return 0;
}

int brush_remove_palette(Brush* b, int64_t kind) {
    if (!b->palette_image) return ERR_NEEDPALETTEIMAGE;
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr;
    // The pens are turned into colours through b->palette, so the palette must live until this
    // call is done.
    if (int e = image_remap(b->palette_image, 0, 0, b->width, b->height, b->transparent_colour, kind == kPlaneMask,
                            b->palette, &bitmap, &mask, &alpha))
        return e;
    brush_replace_images(b, bitmap, mask, alpha, nullptr, b->width, b->height);
    sys_free(b->palette);
    b->palette = nullptr;
    b->depth = (mask || alpha) ? 32 : 24;
    // The old value was a pen number and would be mistaken for an RGB colour in the converted
    // brush.
    b->transparent_colour = -1;
    return 0;
}
