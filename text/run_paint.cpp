// Run painting: see run_paint.h. The painters lock their bitmaps for one operation
// (graphics/plane_ops_locks.h), clip every rectangle against both sides first and write
// pixels only inside the clipped rectangles.
#include "text/run_paint.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/error_codes.h"
#include "graphics/bitmap_prims.h"
#include "graphics/coords.h"
#include "graphics/image_effects.h"
#include "graphics/pixel_format.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops.h"
#include "graphics/plane_ops_locks.h"
#include "graphics/plane_prims.h"
#include "text/font_manager.h"

// ---- Styled measure ----------------------------------------------------------------------

int text_measure_styled(const uint8_t* text, size_t length, int32_t spacing, int encoding, StyledExtent* out,
                        const PrintState* state)
{
    // The state may carry no font of its own; the default font then serves both the measure and
    // the height and baseline used below.
    Font* font = state->font ? state->font : font_default();
    const uint32_t style = state->style.style;
    // A measuring error leaves before any margin is touched. On success the font's own extent is
    // in out->run, and the lines below only widen it.
    if (int err = font_measure(font, text, length, style, spacing, encoding, &out->run)) return err;
    RunExtent& run = out->run;
    const int32_t height = font->height;
    run.height = height;
    const bool native = font_is_native(font, TEXTSTYLE_BOLD);
    if ((style & TEXTSTYLE_BOLD) && !native && !(style & TEXTSTYLE_ANTIALIAS)) run.ink_right += 1;
    if ((style & TEXTSTYLE_ITALIC) && !native) {
        // These bounds follow the row shifts of run_plane_italicize. With baseline 12 and height
        // 16 the top row moves right by floor(11 / 2) = 5 and the bottom row left by 2; the
        // measure allows 12 / 2 = 6 and (16 - 12) / 2 = 2, so the leaning ink stays inside. A
        // change to the slant must be made in both places.
        run.ink_right += font->baseline / 2;
        run.ink_left -= (height - font->baseline) / 2;
    }
    // ink_right is the last inked column, not one past it, hence the + 1. With an advance of 20,
    // ink ending at column 19 needs 20 pixels, and ink ending at column 20 needs 21.
    out->needed_width = run.ink_right < run.width ? run.width : run.ink_right + 1;
    if (style & TEXTSTYLE_BORDER) {
        const int32_t b = state->style.border_size;
        // The margins are accumulated, not assigned, so the result depends on what *out held on
        // entry.
        out->top -= b;
        out->bottom += b;
        out->left -= b;
        out->right += b;
    }
    if (style & TEXTSTYLE_SHADOW) {
        int32_t s = state->style.shadow_size;
        // Added before the direction is applied, so the blur allowance goes the same way as the
        // offset: size 4 in a diagonal direction gives 14 pixels on both axes.
        if (font_depth(font) == 32) s += 10;
        int32_t dx = 0, dy = 0;
        shadow_offset(state->style.shadow_direction, s, &dx, &dy);
        // The shadow's reach comes on top of the border's, because a bordered run casts the shadow
        // of its bordered shape. Border 2 with a step of (3, 3) gives right = bottom = 5, while
        // left and top stay at -2.
        if (dx < 0) out->left += dx;
        if (dx > 0) out->right += dx;
        if (dy < 0) out->top += dy;
        if (dy > 0) out->bottom += dy;
    }
    return 0;
}

void shadow_offset(int32_t direction, int32_t size, int32_t* dx, int32_t* dy)
{
    // Indexed by direction, clockwise from straight up, with y growing downwards. A diagonal moves
    // the full size on both axes, so its shadow lies further away than a straight one of the same
    // size.
    static constexpr int8_t kSteps[8][2] = {{0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}};
    const int d = direction >= 0 && direction < 8 ? direction : SHDWSOUTHEAST;
    *dx = kSteps[d][0] * size;
    *dy = kSteps[d][1] * size;
}

// ---- Helpers -------------------------------------------------------------------------------

uint32_t run_mix_rgb(uint32_t under, uint32_t over, uint32_t level)
{
    uint32_t r = 0;
    // The three colour bytes are mixed separately; the loop stops at bit 24, so the top byte of
    // the result is 0.
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t d = int32_t((under >> shift) & 255), s = int32_t((over >> shift) & 255);
        // Integer division cuts towards zero, so the rounding term takes the sign of the
        // difference. Going from 200 to 100 at level 128: (-12800 - 127) / 255 = -50, giving 150.
        // A fixed +127 would round falling and rising channels differently.
        const int32_t c = d + ((s - d) * int32_t(level) + (s >= d ? 127 : -127)) / 255;
        r |= uint32_t(std::clamp(c, 0, 255)) << shift;
    }
    return r;
}

namespace {

// Clips a w x h copy from (sx, sy) of a source_w x source_h picture to (dx, dy) of a
// dest_w x dest_h one; false when nothing is left.
bool clip_rect(int32_t& sx, int32_t& sy, int32_t& dx, int32_t& dy, int32_t& w, int32_t& h, int32_t source_w,
               int32_t source_h, int32_t dest_w, int32_t dest_h)
{
    // Empty and negative sizes are turned away here, so the clipping call sees only real
    // rectangles.
    if (w <= 0 || h <= 0) return false;
    // All six values are changed in place. Callers must go on with the adjusted ones, and must
    // keep copies if they need the original rectangle again.
    gfx_clip_blit_rect(nullptr, &sx, &sy, &dx, &dy, &w, &h, source_w, source_h, dest_w, dest_h, 0);
    return w > 0 && h > 0;
}

bool clip_rect(int32_t& sx, int32_t& sy, int32_t& dx, int32_t& dy, int32_t& w, int32_t& h, const Bitmap* source,
               const Bitmap* dest)
{
    // A null bitmap counts as nothing to paint, which lets the painters pass optional planes
    // straight in without testing them.
    if (!source || !dest) return false;
    return clip_rect(sx, sy, dx, dy, w, h, source->width, source->height, dest->width, dest->height);
}

// Coverage planes and palette images are both one byte per pixel, so the same painters serve both;
// what the byte means is up to the caller.
bool is_plane8(const Bitmap* b) { return b && (b->kind == BITMAP_ALPHA || b->kind == BITMAP_PALETTE); }
bool is_mask(const Bitmap* b) { return b && b->kind == BITMAP_MASK; }

// Product of two 0..255 levels, rounded: 128 x 128 gives 64. A factor of 255 returns the other
// value unchanged, so opaque colours lose nothing.
uint32_t mul255(uint32_t a, uint32_t b) { return (a * b + 127) / 255; }

// Read access to the pixels of a run: coverage 0..255 (a set mask bit is 255), or the
// palette index of a colour run.
class PlaneReader {
public:
    // The plane stays locked for as long as the reader lives. Check ok() before calling at() or
    // row(), since neither tests the lock.
    explicit PlaneReader(Bitmap* plane) : lock_(plane, false), mask_(is_mask(plane)) {}
    bool ok() const { return lock_.ok(); }
    uint32_t at(int32_t x, int32_t y) const
    {
        const uint8_t* row = this->row(y);
        if (mask_) return mask_bit(row, x) ? 255u : 0u;
        return row[x];
    }
    bool bits() const { return mask_; }
    // The offset is computed in 64 bits, so a large plane cannot overflow the multiplication.
    const uint8_t* row(int32_t y) const { return lock_.pixels() + int64_t{y} * lock_.row(); }

private:
    PlaneLock lock_;
    bool mask_;
};

// The smallest size among the line's destinations (they are all the text's size).
void line_size(const LineImages& line, int32_t* w, int32_t* h)
{
    // INT32_MAX marks that no destination was found and becomes 0 x 0, which makes the clipping in
    // run_paste reject everything. The minimum matters because one rectangle is used for all the
    // destinations.
    int32_t mw = INT32_MAX, mh = INT32_MAX;
    for (Bitmap* b : {line.image, line.mask, line.alpha, line.palette_image}) {
        if (!b) continue;
        mw = std::min(mw, b->width);
        mh = std::min(mh, b->height);
    }
    *w = mw == INT32_MAX ? 0 : mw;
    *h = mh == INT32_MAX ? 0 : mh;
}

// The sums of a w x h source rectangle from (sx, sy) over every offset (i, j), 0 <= i,
// j <= 2s: out(X, Y) = the sum of src(X - i, Y - j), an array of (w + 2s + 1) x (h + 2s + 1)
// values. Pixels outside the source plane count 0; a set mask bit counts 255, a non-zero
// palette index too when `indexes`. Running sums along rows and then columns keep this
// linear in the area whatever the size. False when the memory cannot be had.
bool box_sums(Bitmap* source, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t size, bool indexes,
              std::vector<uint32_t>& out)
{
    // The window is 2s + 1 wide, but the output is w + 2s + 1 wide, one more than the shape can
    // reach. The last column and the last row are therefore always 0.
    const int32_t span = 2 * size + 1;
    const size_t ow = size_t(w) + size_t(span), oh = size_t(h) + size_t(span);
    PlaneReader reader(source);
    if (!reader.ok()) return false;
    std::vector<uint32_t> rows;
    try {
        // The first pass needs only the h source rows at full output width; the second spreads
        // them over all the output rows.
        rows.assign(ow * size_t(h), 0);
        out.assign(ow * oh, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int32_t v = 0; v < h; ++v) {
        const int64_t y = int64_t{sy} + v;
        uint32_t* row = rows.data() + size_t(v) * ow;
        uint32_t running = 0;
        // The window slides right, taking in pixel X and dropping pixel X - span. For the values
        // 10, 20, 30 and size 1 the row becomes 10, 30, 60, 50, 30, 0.
        for (size_t X = 0; X < ow; ++X) {
            const int64_t u = int64_t(X), x = int64_t{sx} + u;
            if (u < w && x >= 0 && y >= 0 && x < source->width && y < source->height) {
                const uint32_t value = reader.at(int32_t(x), int32_t(y));
                running += indexes ? (value ? 255u : 0u) : value;
            }
            const int64_t gone = u - span;  // the pixel that left the window
            if (gone >= 0 && gone < w) {
                const int64_t gx = int64_t{sx} + gone;
                // This must be the same test, and the same value, as when the pixel came in.
                // Taking off a pixel that was never added would wrap the unsigned sum around.
                if (gx >= 0 && y >= 0 && gx < source->width && y < source->height) {
                    const uint32_t value = reader.at(int32_t(gx), int32_t(y));
                    running -= indexes ? (value ? 255u : 0u) : value;
                }
            }
            row[X] = running;
        }
    }
    // The same sliding window runs down each column of row sums, turning them into sums over a
    // square of 2s + 1 pixels a side.
    for (size_t X = 0; X < ow; ++X) {
        uint32_t running = 0;
        for (size_t Y = 0; Y < oh; ++Y) {
            if (Y < size_t(h)) running += rows[Y * ow + X];
            if (Y >= size_t(span) && Y - size_t(span) < size_t(h)) running -= rows[(Y - size_t(span)) * ow + X];
            out[Y * ow + X] = running;
        }
    }
    return true;
}

// What a pixel of coverage c (level a = c at the colour's level) becomes where the line
// has an alpha plane: the new alpha goes to *alpha, the colour is returned. old() reads
// the colour below, asked for only where it is mixed in.
template <typename Old>
uint32_t paint_over_alpha(uint8_t* alpha, uint32_t c, uint32_t a, uint32_t src, uint32_t level, int effect,
                          Old&& old)
{
    const uint32_t under = *alpha;
    uint32_t out = src, na;
    // Only the main pass replaces; an effect pass or an opaque colour is composited in the other
    // branch. With 200 below, full coverage and level 128, the new alpha is 0 + 128: the border
    // under the glyph is gone, not added to.
    if (!effect && level < 255) {
        // A transparent text replaces what lies below it.
        na = mul255(under, 255 - c) + a;
        // Where the alpha below is 0 nothing shows, so the stored colour is meaningless and src is
        // kept unmixed. Mixing it in would leave a fringe at the glyph's edges.
        if (under) out = run_mix_rgb(old(), src, c);
    } else {
        // The usual "over" rule. With 128 below and 128 on top the alpha becomes 128 + 128 - 64 =
        // 192.
        na = under + a - mul255(under, a);
        // The colour's weight is its share of the combined alpha, not its own alpha: in the case
        // of 128 over 128 it is 128 x 255 / 192, about 170 of 255.
        if (under && na) out = run_mix_rgb(old(), src, std::min<uint32_t>(255, (a * 255 + na / 2) / na));
    }
    *alpha = uint8_t(std::min<uint32_t>(na, 255));
    return out;
}

// run_paste's image part for the common line of anti-aliased text: 8-bit coverage in one
// colour into an ARGB32 image with an alpha plane and no mask. A row at a time, passing
// over empty coverage eight pixels at once. False when the line or run is another kind
// (nothing is painted then).
bool paste_coverage_argb(const LineImages& line, const RunImages& run, const PlaneReader& source, int32_t sx,
                         int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h, uint32_t rgb, uint32_t level,
                         int effect)
{
    // Each refusal comes before the first write, because run_paste then paints the same rectangle
    // with its general loop and a half-painted run would be blended twice.
    if (line.mask || !line.alpha || !line.image || source.bits() || run.palette) return false;
    if (!effect && run.depth > 8 && run.image) return false;
    PixelLock image(line.image, true);
    // Only this format lets 0xRRGGBB be stored and read back without conversion, as the loops
    // below do.
    if (!image.ok() || image.lock().bytes_per_pixel != 4 || image.lock().pixel_format != PIXFMT_ARGB32) return false;
    PlaneLock alpha(line.alpha, true);
    if (!alpha.ok()) return false;
    const BitmapLock& il = image.lock();
    for (int32_t j = 0; j < h; ++j) {
        const uint8_t* cover = source.row(sy + j) + sx;
        uint32_t* pixels = reinterpret_cast<uint32_t*>(il.pixels) + int64_t{dy + j} * il.row_length + dx;
        uint8_t* arow = alpha.pixels() + int64_t{dy + j} * alpha.row() + dx;
        for (int32_t i = 0; i < w;) {
            // Tried only while eight pixels remain, so the reads never pass the clipped width;
            // memcpy is used because cover + i may have any alignment. A mixed group advances by a
            // single pixel and the test is then made again from there.
            if (i + 8 <= w) {
                uint64_t eight = 0, under = 0;
                std::memcpy(&eight, cover + i, 8);
                if (!eight) {
                    i += 8;
                    continue;
                }
                // Over empty alpha an opaque colour leaves the coverage as the alpha and
                // the colour wherever there is coverage.
                std::memcpy(&under, arow + i, 8);
                // The shortcut gives what paint_over_alpha would: with nothing below and level
                // 255, a equals c, the new alpha is c and the colour is src.
                if (!under && level == 255) {
                    std::memcpy(arow + i, &eight, 8);
                    const uint32_t colour = rgb;
                    for (int32_t k = i; k < i + 8; ++k) {
                        const uint32_t below = pixels[k];
                        // Pixels without coverage get their own value back, so the colour changes
                        // only where the glyph is.
                        pixels[k] = cover[k] ? colour : below;
                    }
                    i += 8;
                    continue;
                }
            }
            const uint32_t c = cover[i];
            if (c) {
                uint32_t* pixel = pixels + i;
                *pixel = paint_over_alpha(arow + i, c, mul255(c, level), rgb, level, effect,
                                          [pixel] { return *pixel & 0xFFFFFF; });
            }
            ++i;
        }
    }
    return true;
}

}  // namespace

// ---- Painting a run ----------------------------------------------------------------------

void run_paste(const LineImages& line, const RunImages& run, int32_t sx, int32_t sy, int32_t dx, int32_t dy,
               int32_t w, int32_t h, uint32_t colour, int32_t pen, int effect)
{
    if (!run.plane) return;
    int32_t lw = 0, lh = 0;
    line_size(line, &lw, &lh);
    // Clipped against the smallest destination, so the loops below can index every image of the
    // line with the same coordinates.
    if (!clip_rect(sx, sy, dx, dy, w, h, run.plane->width, run.plane->height, lw, lh)) return;
    // A 1-bit plane is read as coverage even when a palette is given; only 8-bit planes hold
    // indexes.
    const bool indexed = run.palette != nullptr && !is_mask(run.plane);
    const bool true_colour = !effect && run.depth > 8 && run.image != nullptr;
    // The colour image is read at the same coordinates as the coverage plane, so the rectangle has
    // to fit inside it as well.
    if (true_colour && !clip_rect(sx, sy, dx, dy, w, h, run.image->width, run.image->height, lw, lh)) return;
    PlaneReader source(run.plane);
    if (!source.ok()) return;
    // The top byte is a transparency: 0x40FF0000 paints red at level 255 - 64 = 191.
    const uint32_t level = 255 - (colour >> 24);
    const uint32_t rgb = colour & 0xFFFFFF;

    // Coverage of a source pixel, and its colour.
    auto coverage = [&](uint32_t v) -> uint32_t { return indexed ? (v ? 255u : 0u) : v; };

    // Painted on its own and first; the colour images below neither need it nor are changed by it.
    // Pens cannot be blended, so coverage is cut at 128 and the level plays no part.
    if (line.palette_image) {
        PlaneLock dest(line.palette_image, true);
        if (dest.ok()) {
            for (int32_t j = 0; j < h; ++j) {
                uint8_t* row = dest.pixels() + int64_t{dy + j} * dest.row();
                for (int32_t i = 0; i < w; ++i) {
                    const uint32_t v = source.at(sx + i, sy + j);
                    if (indexed && !effect) {
                        if (v) row[dx + i] = uint8_t(v);
                    } else if (coverage(v) >= 128) {
                        row[dx + i] = uint8_t(pen);
                    }
                }
            }
        }
    }

    if (!line.image && !line.alpha && !line.mask) return;
    // Tried before the locks below are taken, as it locks the same image and alpha plane itself
    // and releases them on return.
    if (paste_coverage_argb(line, run, source, sx, sy, dx, dy, w, h, rgb, level, effect)) return;
    PixelLock image(line.image, true);
    // A colour image that cannot be used does not stop the run: the mask and the alpha plane are
    // still painted, and the pixel pointer stays null.
    const bool have_image = image.ok() && image.lock().bytes_per_pixel == 4;
    PlaneLock alpha(line.alpha, true);
    PlaneLock mask(line.mask, true);
    PixelLock colours(true_colour ? run.image : nullptr, false);
    if (true_colour && (!colours.ok() || colours.lock().bytes_per_pixel != 4)) return;
    const PixelFormat format = have_image ? image.lock().pixel_format : PIXFMT_ARGB32;
    // The line images are ARGB32 almost always: their pixels are then the colours.
    const bool argb = format == PIXFMT_ARGB32;
    auto to_colour = [&](uint32_t px) {
        return argb ? px & 0xFFFFFF : gfx_pixel_to_color(px, format, 0) & 0xFFFFFF;
    };
    auto to_pixel = [&](uint32_t c) { return argb ? c & 0xFFFFFF : gfx_color_to_pixel(c, format, 0); };
    for (int32_t j = 0; j < h; ++j) {
        uint32_t* pixels = have_image ? reinterpret_cast<uint32_t*>(image.lock().pixels) +
                                            int64_t{dy + j} * image.lock().row_length
                                      : nullptr;
        uint8_t* arow = alpha.ok() ? alpha.pixels() + int64_t{dy + j} * alpha.row() : nullptr;
        uint8_t* mrow = mask.ok() ? mask.pixels() + int64_t{dy + j} * mask.row() : nullptr;
        for (int32_t i = 0; i < w; ++i) {
            const uint32_t v = source.at(sx + i, sy + j);
            const uint32_t c = coverage(v);
            // An unset pixel leaves all the destinations as they are. In a palette run this is
            // index 0.
            if (!c) continue;
            uint32_t src = rgb;
            // A palette run keeps its own colours in the main pass only. In an effect pass both
            // this test and true_colour are false, so the shape comes out in the given colour.
            if (!effect && indexed) {
                src = run.palette[v] & 0xFFFFFF;
            } else if (true_colour) {
                const BitmapLock& cl = colours.lock();
                const uint32_t px =
                    reinterpret_cast<const uint32_t*>(cl.pixels)[int64_t{sy + j} * cl.row_length + sx + i];
                src = gfx_pixel_to_color(px, cl.pixel_format, 0) & 0xFFFFFF;
            }
            const int32_t x = dx + i;
            const uint32_t a = mul255(c, level);
            uint32_t* pixel = pixels ? pixels + x : nullptr;
            // What lies below, read only where it is mixed in.
            auto old = [&] { return pixel ? to_colour(*pixel) : 0u; };
            uint32_t out = src;
            if (arow) {
                out = paint_over_alpha(arow + x, c, a, src, level, effect, old);
                // The alpha plane holds the soft edge; a mask beside it can only say yes or no, so
                // it takes the pixels of at least half coverage.
                if (mrow && c >= 128) mask_set(mrow, x);
            } else if (mrow) {
                if (c < 128) continue;
                // With a mask as the only shape, a clear bit means that nothing shows there, so
                // the colour goes in whole. A transparent colour is mixed only over pixels already
                // set, and the test must therefore come before mask_set.
                if (level < 255 && mask_bit(mrow, x)) out = run_mix_rgb(old(), src, level);
                mask_set(mrow, x);
            } else {
                // Without alpha or mask the image counts as opaque and coverage and level act
                // together: coverage 128 at level 191 mixes in 96 of 255.
                out = run_mix_rgb(old(), src, a);
            }
            if (pixel) *pixel = to_pixel(out);
        }
    }
}

// ---- Line plane changes ------------------------------------------------------------------

void run_plane_embolden(Bitmap* plane)
{
    PlaneLock lock(plane, true);
    if (!lock.ok()) return;
    const bool bits = is_mask(plane);
    for (int32_t y = 0; y < plane->height; ++y) {
        uint8_t* row = lock.pixels() + int64_t{y} * lock.row();
        // Runs from right to left so that x - 1 still holds its original value. The other way
        // round, one set pixel would smear to the end of the row. Example: 0 9 0 0 becomes 0 9 9
        // 0.
        for (int32_t x = plane->width - 1; x > 0; --x) {
            if (bits) {
                if (mask_bit(row, x - 1)) mask_set(row, x);
            } else {
                row[x] = std::max(row[x], row[x - 1]);
            }
        }
    }
}

void run_plane_italicize(Bitmap* plane, int32_t baseline)
{
    PlaneLock lock(plane, true);
    if (!lock.ok() || plane->width <= 0) return;
    const bool bits = is_mask(plane);
    const int32_t width = plane->width;
    // Rows move left or right depending on their height, so no single direction is right for
    // shifting in place; each row is read from this copy instead.
    std::vector<uint8_t> copy(size_t(bits ? (width + 7) / 8 : width));
    for (int32_t y = 0; y < plane->height; ++y) {
        const int32_t d = baseline - y - 1;
        // Division of a negative number cuts towards zero, so the floor is built by hand. With
        // baseline 10, row 0 has d = 9 and moves 4 right, row 9 stays, row 10 has d = -1 and moves
        // 1 left, and row 12 has d = -3 and moves 2 left.
        const int32_t shift = d >= 0 ? d / 2 : -((1 - d) / 2);  // floor(d / 2)
        if (!shift) continue;
        uint8_t* row = lock.pixels() + int64_t{y} * lock.row();
        std::copy(row, row + copy.size(), copy.begin());
        for (int32_t x = 0; x < width; ++x) {
            const int32_t from = x - shift;
            const bool inside = from >= 0 && from < width;
            if (bits) {
                if (inside && mask_bit(copy.data(), from))
                    mask_set(row, x);
                else
                    mask_clear(row, x);
            } else {
                row[x] = inside ? copy[size_t(from)] : 0;
            }
        }
    }
}

void underline_rows(int32_t height, int32_t baseline, int32_t* first, int32_t* count)
{
    // This case and the next both yield the row with index height, which lies inside only a plane
    // taller than that.
    if (baseline == height) {
        *first = baseline, *count = 1;
    } else if (height - baseline == 1) {
        *first = baseline + 1, *count = 1;
    } else {
        // The bar is as thick as its gap below the baseline. Height 20 and baseline 14 give t = 2,
        // so rows 16 and 17 are filled.
        const int32_t t = std::max(1, (height - baseline) / 3);
        *first = baseline + t, *count = t;
    }
}

void run_plane_underline(Bitmap* plane, int32_t x, int32_t width, int32_t height, int32_t baseline, int32_t value)
{
    int32_t first = 0, count = 0;
    underline_rows(height, baseline, &first, &count);
    PlaneLock lock(plane, true);
    if (!lock.ok()) return;
    // The ends are exclusive. A negative width counts as 0, and a bar lying wholly outside leaves
    // x1 <= x0 or y1 <= y0, so the loops do not run.
    const int32_t x0 = std::max(0, x), x1 = std::min(plane->width, x + std::max(0, width));
    const int32_t y0 = std::max(0, first), y1 = std::min(plane->height, first + count);
    const uint8_t fill = uint8_t(value >= 0 ? value : 255);
    for (int32_t y = y0; y < y1; ++y) {
        uint8_t* row = lock.pixels() + int64_t{y} * lock.row();
        for (int32_t i = x0; i < x1; ++i) {
            if (is_mask(plane))
                mask_set(row, i);
            else
                row[i] = fill;
        }
    }
}

Bitmap* run_border_plane_new(const RunImages& run, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t size)
{
    if (!run.plane || w <= 0 || h <= 0 || size < 0) return nullptr;
    // Computed in 64 bits because a large size could overflow int32_t before the range check.
    const int64_t ow = int64_t{w} + 2 * int64_t{size} + 1, oh = int64_t{h} + 2 * int64_t{size} + 1;
    if (ow > INT32_MAX || oh > INT32_MAX) return nullptr;
    const bool bits = is_mask(run.plane);
    std::vector<uint32_t> sums;
    // For a palette run each set index counts as full coverage. Summing the indexes themselves
    // would make the border's strength depend on the pen numbers.
    if (!box_sums(run.plane, sx, sy, w, h, size, run.palette != nullptr, sums)) return nullptr;
    Bitmap* out = bits ? new_plane_for_bitmap(nullptr, int32_t(ow), int32_t(oh), 1, nullptr, 0)
                       : plane_new(int32_t(ow), int32_t(oh), 1, nullptr, 0);
    if (!out) return nullptr;
    PlaneLock lock(out, true);
    if (!lock.ok()) {
        plane_free(out);
        return nullptr;
    }
    const uint32_t div = uint32_t(2 * size + 1);
    for (int64_t Y = 0; Y < oh; ++Y) {
        uint8_t* row = lock.pixels() + Y * lock.row();
        const uint32_t* sum = sums.data() + Y * ow;
        for (int64_t X = 0; X < ow; ++X) {
            if (!sum[X]) continue;
            if (bits) {
                mask_set(row, int32_t(X));
            } else {
                // Dividing by 2s + 1 rather than by the window's area keeps the border strong.
                // With size 2 a lone full pixel gives 255 / 5 = 51, and five of them in the window
                // already reach 255.
                const uint32_t v = sum[X] / div;
                row[X] = uint8_t(v > 254 ? 255 : v);
            }
        }
    }
    return out;
}

// ---- Painters ------------------------------------------------------------------------------

void plane_copy_clipped(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t w,
                        int32_t h, int32_t mode, uint32_t operand)
{
    if (!clip_rect(sx, sy, dx, dy, w, h, source, dest)) return;
    // The two bitmaps must be of the same sort. A mask paired with an 8-bit plane copies nothing,
    // and operand has no effect between masks.
    if (is_mask(source) && is_mask(dest))
        bitmap_copy_plane(source, sx, sy, dest, dx, dy, w, h, mode, nullptr, 0);
    else if (is_plane8(source) && is_plane8(dest))
        copy_plane_rect(source, sx, sy, dest, dx, dy, w, h, mode, operand);
}

void plane_stamp_clipped(Bitmap* mask, int32_t sx, int32_t sy, Bitmap* plane, int32_t dx, int32_t dy, int32_t w,
                         int32_t h, uint8_t level)
{
    if (!is_mask(mask) || !is_plane8(plane) || !clip_rect(sx, sy, dx, dy, w, h, mask, plane)) return;
    plane_stamp_mask(mask, sx, sy, plane, dx, dy, w, h, level, nullptr, 0);
}

void plane_blit_clipped(Bitmap* source, int32_t sx, int32_t sy, Bitmap* dest, int32_t dx, int32_t dy, int32_t w,
                        int32_t h, uint32_t value)
{
    if (!clip_rect(sx, sy, dx, dy, w, h, source, dest)) return;
    // The kinds of both bitmaps choose the painter; a pairing not listed, such as any source into
    // a mask, paints nothing.
    if (is_mask(source)) {
        if (is_plane8(dest))
            plane_stamp_mask(source, sx, sy, dest, dx, dy, w, h, uint8_t(value), nullptr, 0);
        else if (dest->kind == BITMAP_RGB)
            blit_plane_or_bitmap(source, sx, sy, dest, dx, dy, w, h, value & 0xFFFFFF, nullptr, 0);
    } else if (is_plane8(source)) {
        if (is_plane8(dest))
            copy_plane_rect(source, sx, sy, dest, dx, dy, w, h, PLANECOPY_KEY_VALUE, value & 255);
        else if (dest->kind == BITMAP_RGB)
            blit_plane_with_mask(source, sx, sy, dest, dx, dy, w, h, value & 0xFFFFFF, 0, nullptr, 0, nullptr, 0,
                                 nullptr, nullptr, 0);
    }
}

void run_copy_clipped(Bitmap* source_image, Bitmap* source_mask, Bitmap* source_alpha, int32_t sx, int32_t sy,
                      Bitmap* dest_image, Bitmap* dest_mask, Bitmap* dest_alpha, int32_t dx, int32_t dy, int32_t w,
                      int32_t h)
{
    // clip_rect changes its arguments, so the colour copy works on its own set. The mask and alpha
    // copies start again from the original rectangle and are clipped to their own sizes.
    int32_t x = sx, y = sy, tx = dx, ty = dy, cw = w, ch = h;
    if (source_image && dest_image && clip_rect(x, y, tx, ty, cw, ch, source_image, dest_image))
        bitmap_blit(source_image, x, y, dest_image, tx, ty, cw, ch);
    plane_copy_clipped(source_mask, sx, sy, dest_mask, dx, dy, w, h, MASKVANILLACOPY, 0);
    plane_copy_clipped(source_alpha, sx, sy, dest_alpha, dx, dy, w, h, PLANECOPY_PLAIN, 0);
}

// ---- Accumulation -------------------------------------------------------------------------

void accum_add_plane(AccumBuffer& buffer, Bitmap* plane, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                     int32_t h)
{
    if (!buffer.sums || !is_plane8(plane)) return;
    if (!clip_rect(sx, sy, dx, dy, w, h, plane->width, plane->height, buffer.width, buffer.height)) return;
    PlaneLock lock(plane, false);
    if (!lock.ok()) return;
    for (int32_t j = 0; j < h; ++j) {
        const uint8_t* row = lock.pixels() + int64_t{sy + j} * lock.row() + sx;
        uint16_t* sum = buffer.sums + int64_t{dy + j} * buffer.width + dx;
        // Added in 32 bits and then capped, since a 16-bit sum would wrap and turn the densest
        // spots dark. It takes 257 layers of full coverage to reach 65535.
        for (int32_t i = 0; i < w; ++i) sum[i] = uint16_t(std::min<uint32_t>(65535u, uint32_t(sum[i]) + row[i]));
    }
}

void accum_store_plane(const AccumBuffer& buffer, Bitmap* plane, int32_t dx, int32_t dy, int32_t transparency)
{
    if (!buffer.sums || !is_plane8(plane)) return;
    // The whole buffer is the source; when dx or dy is negative, clipping moves sx and sy so that
    // the part hanging over the edge is skipped.
    int32_t sx = 0, sy = 0, w = buffer.width, h = buffer.height;
    if (!clip_rect(sx, sy, dx, dy, w, h, buffer.width, buffer.height, plane->width, plane->height)) return;
    PlaneLock lock(plane, true);
    if (!lock.ok()) return;
    const uint32_t level = 255 - uint32_t(std::clamp(transparency, 0, 255));
    for (int32_t j = 0; j < h; ++j) {
        const uint16_t* sum = buffer.sums + int64_t{sy + j} * buffer.width + sx;
        uint8_t* row = lock.pixels() + int64_t{dy + j} * lock.row() + dx;
        for (int32_t i = 0; i < w; ++i) {
            const uint32_t v = sum[i];
            if (!v) continue;
            // Stored values replace what the plane held, even when smaller. Without transparency
            // only the low byte is kept, so a sum of 300 would store 44: reduce the sums to 0..255
            // first, as soft_border_render does.
            row[i] = uint8_t(transparency ? std::min<uint32_t>(255, level * v / 255) : v & 255);
        }
    }
}

void soft_border_render(Bitmap* dest, AccumBuffer& buffer, Bitmap* mask, Bitmap* source, int32_t sx, int32_t sy,
                        int32_t size, int32_t x, int32_t y, int32_t w, int32_t h, int32_t transparency, int clear)
{
    if (!buffer.sums || size < 0 || w <= 0 || h <= 0) return;
    const int64_t bw = int64_t{w} + 2 * int64_t{size} + 1, bh = int64_t{h} + 2 * int64_t{size} + 1;
    // The buffer may be larger than the shape but not smaller, as the adding loop below does no
    // clipping of its own.
    if (bw > buffer.width || bh > buffer.height) return;
    // Without clear the new sums are added to what the buffer holds, which after an earlier call
    // are that call's already divided values.
    if (clear) std::fill(buffer.sums, buffer.sums + int64_t{buffer.width} * buffer.height, uint16_t{0});
    // The mask's shape goes straight into the destination, (2s + 1) x (2s + 1) stamps in all, 25
    // for size 2. It comes first, so the accumulated border stored at the end overwrites it
    // wherever its value is not 0.
    if (mask)
        for (int32_t j = 0; j <= 2 * size; ++j)
            for (int32_t i = 0; i <= 2 * size; ++i) plane_stamp_clipped(mask, sx, sy, dest, x + i, y + j, w, h, 255);
    if (is_plane8(source)) {
        std::vector<uint32_t> sums;
        if (!box_sums(source, sx, sy, w, h, size, false, sums)) return;
        // Two strides are in play: the sums are bw wide, the buffer buffer.width wide. The sum is
        // capped before the addition so that the total cannot overflow.
        for (int64_t Y = 0; Y < bh; ++Y) {
            uint16_t* row = buffer.sums + Y * buffer.width;
            for (int64_t X = 0; X < bw; ++X)
                row[X] = uint16_t(std::min<uint32_t>(65535u, row[X] + std::min<uint32_t>(65535u, sums[size_t(Y * bw + X)])));
        }
    }
    const uint32_t div = uint32_t(2 * size + 1);
    // The whole buffer is divided, not just the bw x bh part, because the whole of it is stored
    // afterwards. Areas that are still 0 leave the destination alone.
    for (int64_t k = 0; k < int64_t{buffer.width} * buffer.height; ++k) {
        const uint32_t v = buffer.sums[k] / div;
        buffer.sums[k] = uint16_t(v > 254 ? 255 : v);
    }
    accum_store_plane(buffer, dest, x, y, transparency);
}

void soft_shadow_render(Bitmap* source, const LineImages& line, int32_t x, int32_t y, int32_t dx, int32_t dy,
                        int32_t w, int32_t h, uint32_t colour, int32_t transparency, int32_t extra)
{
    if (!is_plane8(source) || w <= 0 || h <= 0) return;
    // The blur reads from the plane's corner, so the size is limited to what the plane has.
    w = std::min(w, source->width);
    h = std::min(h, source->height);
    if (w <= 0 || h <= 0) return;
    Bitmap* blurred = shadow_border_new(source, nullptr, nullptr, -1, 0, 0, w, h, 5.0, 5.0 / 3.0,
                                        255 - std::clamp(transparency, 0, 255), 0, 0);
    if (!blurred) return;
    // The blurred plane starts 5 pixels before the shape on each axis, and that margin is taken
    // off here. With x = 20, dx = 4, extra = 2 and x_origin = -3, px = 20 + 4 - 2 - 5 + 3 = 20.
    const int32_t px = x + dx - extra - 5 - line.x_origin, py = y + dy - extra - 5 - line.y_origin;
    const int32_t bw = blurred->width, bh = blurred->height;
    if (line.image && line.image->kind == BITMAP_RGB)
        blit_plane_with_mask_clipped(blurred, 0, 0, line.image, px, py, bw, bh, bw, bh, line.image->width,
                                     line.image->height, colour & 0xFFFFFF, 1, nullptr, 0, nullptr, 0, nullptr);
    // Both targets are optional: a missing alpha plane is turned away by the clipping, just as the
    // test above guards the colour image.
    plane_copy_clipped(blurred, 0, 0, line.alpha, px, py, bw, bh, PLANECOPY_NONZERO, 0);
    // The blurred plane belongs to this function and is needed only until both draws are done.
    plane_free(blurred);
}
