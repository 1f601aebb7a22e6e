/*
 * Decides whether two objects touch by reducing each to a CollisionOperand, a rectangle plus the
 * planes that limit it, and comparing those. The operand builders turn a brush, a sprite or a
 * layer into that form, and collision_test_pixels then works without knowing the kinds. It tries
 * the rectangles first and locks planes only when they overlap and some plane or clip mask
 * matters. Plain boxes from scripts take a separate path with signed sizes.
 */
#include "display/layer_collision.h"

#include <algorithm>

#include "base/error_codes.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_render.h"
#include "display/sprite.h"
#include "graphics/bitmap.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "pictures/overlay.h"

namespace {

// A locked plane: its rows and row stride; released on scope exit.
struct PlaneView {
    // Stays null for an absent plane, in which case pixels is null too and neither bit nor byte
    // may be called.
    void* lock = nullptr;
    uint8_t* pixels = nullptr;
    int32_t row = 0;
    PlaneView() = default;
    // A copy would hold the same lock and release it a second time.
    PlaneView(const PlaneView&) = delete;
    PlaneView& operator=(const PlaneView&) = delete;
    ~PlaneView() {
        if (lock) bitmap_unlock_pixels(lock);
    }
    // 1 when there is no plane or it locked.
    bool open(Bitmap* plane) { return !plane || (lock = bitmap_lock_pixels(plane, &pixels, &row, 0)) != nullptr; }
    // Eight pixels share a byte, leftmost in the top bit: x = 10 reads byte 1 with mask 0x20.
    bool bit(int64_t x, int64_t y) const { return pixels[y * row + (x >> 3)] & (0x80 >> (x & 7)); }
    uint8_t byte(int64_t x, int64_t y) const { return pixels[y * row + x]; }
};

// Keeps a pointer to the operand, which must outlive it, and holds the locks on its planes until
// it goes out of scope.
struct OperandPlanes {
    const CollisionOperand* op;
    PlaneView mask, coverage, clip;
    bool limited() const { return op->mask || op->alpha || op->palette_image; }
    bool open() {
        // One view serves both kinds of coverage, as the palette image replaces the alpha plane;
        // opaque must choose in the same order.
        Bitmap* cov = op->palette_image ? op->palette_image : op->alpha;
        return mask.open(op->mask) && coverage.open(cov) && clip.open(op->clip ? op->clip->mask : nullptr);
    }
    // Opaque in every plane of the operand at display pixel (px, py).
    bool opaque(int64_t px, int64_t py) const {
        // Display to plane coordinates: with the rectangle at x = 100 and offset_x = 5, display
        // column 103 is plane column 8.
        const int64_t x = px - op->x + op->offset_x, y = py - op->y + op->offset_y;
        if (op->mask && !mask.bit(x, y)) return false;
        // Without a transparent pen every pixel of a palette image is opaque.
        if (op->palette_image) return op->transparent_pen < 0 || coverage.byte(x, y) != op->transparent_pen;
        // Any coverage above zero counts, however faint.
        if (op->alpha) return coverage.byte(x, y) != 0;
        return true;
    }
    bool inside_clip(int64_t px, int64_t py) const {
        // The mask starts at the region's own corner, so the operand's position and offset play no
        // part.
        return clip.bit(px - op->clip->x, py - op->clip->y);
    }
    bool has_clip_mask() const { return op->clip && op->clip->mask; }
};

// Compares last covered pixels, in 64 bits so that the sums cannot overflow. A box at x = 0 with
// width 10 ends at 9: one starting at 9 touches it, one starting at 10 is apart.
bool apart(const CollisionOperand& a, const CollisionOperand& b) {
    const int64_t ar = int64_t(a.x) + a.width - 1, ab = int64_t(a.y) + a.height - 1;
    const int64_t br = int64_t(b.x) + b.width - 1, bb = int64_t(b.y) + b.height - 1;
    return ab < b.y || bb < a.y || ar < b.x || br < a.x;
}

// A palette image with pen -1 has no transparent pixel and so does not limit its operand. The same
// goes for a clip region without a mask, whose rectangle is already worked into the operand's box.
bool unlimited(const CollisionOperand& o) {
    return !o.mask && !o.alpha && o.transparent_pen == -1 && !(o.clip && o.clip->mask);
}

}  // namespace

// Each operand counts once, and only where all its own planes are opaque: an operand
// with both a mask and an alpha plane may not stand in for the other operand.
int collision_test_pixels(const CollisionOperand& a, const CollisionOperand& b) {
    if (apart(a, b)) return 0;
    if (unlimited(a) && unlimited(b)) return 1;
    OperandPlanes pa{&a, {}, {}, {}}, pb{&b, {}, {}, {}};
    // When one plane fails to lock, those already locked are released by the destructors.
    if (!pa.open() || !pb.open()) return 0;
    const int64_t top = std::max(a.y, b.y), left = std::max(a.x, b.x);
    // Bottom and right are exclusive: boxes at x = 0 and x = 6, both 10 wide, share columns 6 to
    // 9.
    const int64_t bottom = std::min(int64_t(a.y) + a.height, int64_t(b.y) + b.height);
    const int64_t right = std::min(int64_t(a.x) + a.width, int64_t(b.x) + b.width);
    for (int64_t y = top; y < bottom; ++y)
        for (int64_t x = left; x < right; ++x) {
            if (pa.limited() && !pa.opaque(x, y)) continue;
            if (pb.limited() && !pb.opaque(x, y)) continue;
            if (pa.has_clip_mask() && !pa.inside_clip(x, y)) continue;
            if (pb.has_clip_mask() && !pb.inside_clip(x, y)) continue;
            // The first shared opaque pixel settles the answer, so only a miss scans the whole
            // overlap.
            return 1;
        }
    return 0;
}

int collision_boxes(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2, int32_t h2) {
    // Each box must reach the other's start on both axes. Sizes stay signed and are widened to 64
    // bits, so extreme script values do not wrap.
    const auto reaches = [](int64_t start, int64_t size, int64_t other) { return start + size - 1 >= other; };
    return reaches(y1, h1, y2) && reaches(y2, h2, y1) && reaches(x1, w1, x2) && reaches(x2, w2, x1) ? 1 : 0;
}

int collision_brush_operand(VMState* vm, const ObjectId& id, int32_t x, int32_t y, CollisionOperand* out) {
    Brush* b = nullptr;
    // On failure the caller's operand is left as it was.
    if (int e = find_brush(vm, id, &b, FINDBRUSH_HARDWARE_OK)) return e;
    *out = CollisionOperand{};
    out->x = x;
    out->y = y;
    // A negative size would turn into a huge one in the unsigned field, so it becomes 0.
    out->width = uint32_t(std::max(b->width, 0));
    out->height = uint32_t(std::max(b->height, 0));
    out->mask = b->mask;
    out->alpha = b->alpha;
    out->palette_image = b->palette_image;
    // Pens are 0 to 255; a value of 256 or more names no pen and leaves the image fully opaque.
    if (b->palette_image) out->transparent_pen = b->transparent_colour < 256 ? b->transparent_colour : -1;
    return 0;
}

int collision_sprite_operand(const ObjectId& id, CollisionOperand* out) {
    OverlayEntry* e = nullptr;
    int32_t index = 0;
    if (int err = sprite_find_on_screen(id, &e, &index)) return err;
    *out = CollisionOperand{};
    out->x = e->x;
    out->y = e->y;
    out->width = uint32_t(std::max(e->width, 0));
    out->height = uint32_t(std::max(e->height, 0));
    // The frame shown now; a sprite whose frames went has its rectangle only.
    const SpriteFrame* f = e->sprite ? sprite_frame(e->sprite, e->frame - 1) : nullptr;
    if (!f) return 0;
    out->mask = f->mask;
    out->alpha = f->alpha;
    out->palette_image = f->palette_image;
    if (f->palette_image) out->transparent_pen = f->pen >= 0 && f->pen < 256 ? f->pen : -1;
    return 0;
}

BGPic* collision_layer_picture() {
    const Display* d = display_current();
    if (!d) return nullptr;
    // A selection switches layers off for its drawing and keeps the display's setting.
    const int on = d->targets.region_saved ? d->targets.saved_region.layers_on : d->layers_on;
    // Null also when the display has no picture.
    return on ? d->picture : nullptr;
}

namespace {

// The operand of a layer's current frame; with images, limited by its rendered planes.
int layer_operand(VMState* vm, Layer* l, bool images, CollisionOperand* out) {
    LayerFrameState* s = l->displayed_state;
    if (!s) return ERR_LAYERRANGE;
    *out = CollisionOperand{};
    // Without images the planes stay null, nothing is rendered, and just the rectangle and clip
    // region limit the operand.
    if (images) {
        LayerImages im{};
        if (int e = render_layer(vm, l, s, -1, RENDER_FILTERED | RENDER_TRANSFORMED, &im)) return e;
        out->mask = im.mask;
        out->alpha = im.alpha;
        out->palette_image = im.palette_image;
        out->transparent_pen = im.palette_image ? im.transparent_pen : -1;
    }
    // The right and bottom edges are exclusive and kept in 64 bits, since a layer may stand near
    // the end of the 32-bit range.
    int64_t x1 = s->x, y1 = s->y, x2 = int64_t(s->x) + s->width, y2 = int64_t(s->y) + s->height;
    if (const ClipRegion* c = s->clip) {
        // Must come before x1 and y1 move to the clipped corner. A layer at x = 10, 100 wide,
        // under a region at x = 30, 40 wide, gets offset 20, left edge 30 and width 40.
        out->offset_x = int32_t(std::max<int64_t>(c->x - x1, 0));
        out->offset_y = int32_t(std::max<int64_t>(c->y - y1, 0));
        x1 = std::max<int64_t>(x1, c->x);
        y1 = std::max<int64_t>(y1, c->y);
        x2 = std::min<int64_t>(x2, int64_t(c->x) + c->width);
        y2 = std::min<int64_t>(y2, int64_t(c->y) + c->height);
        out->clip = c->mask ? c : nullptr;
    }
    out->x = int32_t(x1);
    out->y = int32_t(y1);
    // A region that misses the layer leaves x2 below x1, which gives width 0.
    out->width = uint32_t(std::max<int64_t>(x2 - x1, 0));
    out->height = uint32_t(std::max<int64_t>(y2 - y1, 0));
    return 0;
}

}  // namespace

int collision_layer_operand(VMState* vm, int32_t n, CollisionOperand* out) {
    BGPic* p = collision_layer_picture();
    if (!p) return ERR_NOLAYERS;
    Layer* l = get_layer_by_index(p, n);
    if (!l) return ERR_LAYERRANGE;
    return layer_operand(vm, l, true, out);
}

int layer_point_hit(VMState* vm, Layer* layer, int32_t x, int32_t y, int pixel_exact) {
    CollisionOperand op{};
    // Any failure, a missing frame included, counts as a miss.
    if (layer_operand(vm, layer, pixel_exact != 0, &op)) return 0;
    CollisionOperand point{};
    point.x = x;
    point.y = y;
    // The point is a one-pixel operand without planes, so only the layer's own limits decide.
    point.width = point.height = 1;
    return collision_test_pixels(op, point);
}
