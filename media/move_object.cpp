/*
 * Moves one object along a precomputed path, one step at a time. A Move record holds the path
 * state, the object's pointers and, when neither a sprite nor a layer carries the picture, two
 * background bitmaps. Setup resolves the positions, builds the path and shows the object at its
 * start; step() then advances the position, then the anim frame, and shows the result. The same
 * step() serves the waiting loop in move_object, the asynchronous drawing callbacks and the
 * functions move_run stores for a driver. Whichever way a move ends, release() undoes the locks
 * and frees the bitmaps and the record.
 */
#include "media/move_object.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "base/error_codes.h"
#include "display/async_draw.h"
#include "display/display.h"
#include "display/graphics_cmds.h"
#include "display/layer.h"
#include "display/layer_anim.h"
#include "display/layer_compose.h"
#include "display/layer_move.h"
#include "display/object_display.h"
#include "display/sprite.h"
#include "events/event_dispatch.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "graphics/coords.h"
#include "graphics/image_ops.h"
#include "media/anim.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"
#include "text/text_object.h"

namespace {

using Clock = std::chrono::steady_clock;
// Entries in one wave table. Entry i holds the sine of 0.08 * (i + 1), so 79 entries reach 6.32,
// just past a full period of about 6.28, and wrapping the index continues the wave with hardly a
// jump.
constexpr int kWaveSize = 79;

// Owns saved and work, which release() frees. The object pointers are borrowed: sprites, brushes,
// anims and text objects are held by the counters find_object raises, while a layer has no counter
// and is followed through messages or the driver's record.
struct Move {
    VMState* vm = nullptr;
    int32_t kind = 0;
    ObjectId id{};
    int32_t fx = 0;
    int32_t x = 0, y = 0, end_x = 0, end_y = 0, prev_x = 0, prev_y = 0;
    int32_t width = 0, height = 0;
    int64_t speed = 0;  // signed along the main axis
    // Pixels per step without sign. Above 0 in a prepared move, because both entry points reject
    // other speeds; build_path divides by it.
    int32_t base = 0;
    int32_t frame_ms = 0;         // -4: the anim's own delays
    // Phase of a line path: 0 on the way to the end, 1 to 6 the swings of BOUNCE, 7 and 8 the
    // overshoot and return of DAMPED.
    int32_t state = 0;
    int64_t smooth_distance = 0, smooth_step = 0;
    // Counted from 0; the sprite and layer calls are given frame + 1.
    int32_t frame = 0, frame_count = 0;
    bool vertical = false, reverse = false, wave = false, curve = false, done = false;
    bool frame_advanced = false;  // the frame changed since it was last shown
    // Line paths: the start on the main and the minor axis.
    int32_t main_start = 0, minor_start = 0;
    // Wave and curve paths.
    double table[kWaveSize + 1] = {};
    int32_t wave_stride = 0, wave_index = 0;
    // Pixels covered so far on a curve path, which gives the angle of the arc.
    int64_t travelled = 0;
    Clock::time_point next_frame{};
    // The object.
    Sprite* sprite = nullptr;
    Brush* brush = nullptr;
    Anim* anim = nullptr;
    TextObject* text = nullptr;
    Layer* layer = nullptr;
    int32_t offset_x = 0, offset_y = 0;  // a text object's drawing offset
    // Drawing over the saved background.
    Display* display = nullptr;
    // The untouched copy of the background; steps read it to erase the object but don't draw into
    // it.
    Bitmap* saved = nullptr;
    // Same size as saved. The picture is composed here first, so the display receives the erased
    // old position and the new one in a single blit.
    Bitmap* work = nullptr;
    // A driver-owned move: the record with the picture and the destination.
    MoveState* driver = nullptr;
};

// Turns a speed argument into pixels per step. 0 stands for an unusable speed, which the callers
// answer with ERR_WRONGUSAGE.
int32_t speed_pixels(int32_t speed) {
    switch (speed) {
    case -3: return 5;
    case -2: return 15;
    case -1: return 10;
    default: return speed > 0 ? speed : 0;
    }
}

// Milliseconds between frames, from units of 20 ms: 5 gives 100. The cap keeps the product inside
// 32 bits, as 100000000 * 20 still fits. A -4 passes through for anything but sprites, and
// anim_delay interprets it later.
int32_t frame_delay_ms(int32_t anim_speed, bool sprite) {
    switch (anim_speed) {
    case -3: return 8 * 20;
    case -2: return 0;
    case -1: return 3 * 20;
    case -4: return sprite ? 60 : -4;
    default: return anim_speed <= 0 ? 0 : (anim_speed > 100000000 ? 2000000000 : anim_speed * 20);
    }
}

// ---- the object ----

void unlock(Move& m) {
    // Must mirror find_object exactly, including the sprite's sources, or a counter would stay
    // raised after the move.
    if (m.sprite) {
        --m.sprite->lock_count;
        for (Sprite* s : m.sprite->sources) --s->lock_count;
    }
    if (m.brush) --m.brush->lock_count;
    if (m.anim) --m.anim->in_use;
    if (m.text) --m.text->locked;
}

// Looks the object up, takes its size and raises its lock counter. A counter goes up only after
// the lookup succeeded, so on an error the caller can delete the Move without unlocking.
int find_object(Move& m, const MoveRequest& r) {
    Display* d = display_current();
    switch (r.kind) {
    case OBJTYPE_SPRITE:
        if (int e = sprite_find(r.id, 0, &m.sprite)) return e;
        m.width = m.sprite->width, m.height = m.sprite->height, m.frame_count = m.sprite->frame_count;
        ++m.sprite->lock_count;
        for (Sprite* s : m.sprite->sources) ++s->lock_count;
        return 0;
    case OBJTYPE_BRUSH:
        if (int e = find_brush(m.vm, r.id, &m.brush, 0)) return e;
        m.width = m.brush->width, m.height = m.brush->height;
        ++m.brush->lock_count;
        return 0;
    case OBJTYPE_ANIM:
        if (int e = anim_find(r.id, 0, &m.anim)) return e;
        m.width = m.anim->width, m.height = m.anim->height, m.frame_count = int32_t(m.anim->frames.size());
        ++m.anim->in_use;
        return 0;
    case OBJTYPE_TEXTOBJECT:
        if (int e = textobj_find(m.vm, r.id, 0, &m.text)) return e;
        m.width = m.text->width, m.height = m.text->height;
        m.offset_x = m.text->x_offset, m.offset_y = m.text->y_offset;
        ++m.text->locked;
        return 0;
    case OBJTYPE_LAYER: {
        if (!d || !d->layers_on || !d->picture) return ERR_NOLAYERS;
        // Layers are numbered from 1 in list order. A number below 1 leaves the loop at the first
        // layer, so it needs its own check below.
        int32_t i = 1;
        Layer* l = d->picture->layers.first;
        for (; l && i < r.id.number; l = l->next) ++i;
        if (r.id.number < 1 || !l) return ERR_LAYERRANGE;
        m.layer = l;
        m.width = l->displayed_state ? l->displayed_state->width : 0;
        m.height = l->displayed_state ? l->displayed_state->height : 0;
        return 0;
    }
    default: return ERR_WRONGUSAGE;
    }
}

// ---- the path ----

void build_path(Move& m) {
    // Widened to 64 bits because the difference of two 32-bit coordinates can overflow.
    const int64_t dx = int64_t(m.end_x) - m.x, dy = int64_t(m.end_y) - m.y;
    // Waves and curves exist for level moves only; with a different end height these effects fall
    // through to the straight line.
    const bool horizontal = dy == 0;
    if (horizontal && (m.fx == MOVEFX_SINE || m.fx == MOVEFX_BIGSINE)) {
        m.wave = true;
        const double amplitude = m.fx == MOVEFX_SINE ? 50 : 200;
        for (int i = 0; i < kWaveSize; ++i) m.table[i] = m.y + std::sin(0.08 * (i + 1)) * amplitude;
        m.wave_stride = std::max(1, m.base / 4);
        const int64_t distance = dx < 0 ? -dx : dx;
        const int64_t steps = distance / m.base + (distance % m.base ? 1 : 0);
        // Chooses the starting entry so that the index wraps to 0 just after the last step, which
        // brings the wave close to the end height on arrival. For 300 pixels at base 10 there are
        // 30 steps with stride 2, 60 entries in all, so it starts at 19 and the last step reads
        // entry 77.
        m.wave_index = int32_t((kWaveSize - (steps % kWaveSize) * m.wave_stride % kWaveSize) % kWaveSize);
    } else if (horizontal && (m.fx == MOVEFX_LOWERCURVE || m.fx == MOVEFX_UPPERCURVE)) {
        m.curve = true;
        // Angle per pixel: the whole distance spans half a sine period, so the curve leaves the
        // line and comes back to it once.
        m.table[0] = M_PI / double(dx < 0 ? -dx : dx);
    }
    // The longer axis is the main one, with x winning a tie. Stepping along it means the minor
    // coordinate changes by no more than the main one, which keeps the motion even.
    m.vertical = (dy < 0 ? -dy : dy) > (dx < 0 ? -dx : dx);
    m.main_start = m.vertical ? m.y : m.x;
    m.minor_start = m.vertical ? m.x : m.y;
    const int32_t main_end = m.vertical ? m.end_y : m.end_x;
    m.reverse = main_end < m.main_start;
    m.speed = (m.reverse ? -1 : 1) * int64_t(m.base);
}

// The path and the deceleration of SMOOTHOUT from the base speed.
void prepare_path(Move& m) {
    build_path(m);
    // Braking starts six base steps before the end. Base 10 gives a distance of 60 and a loss of 1
    // pixel per step; base 15 gives 90 and 2.
    m.smooth_distance = 6 * int64_t(m.base);
    m.smooth_step = std::max<int64_t>(1, (int64_t(m.base) + 5) / 10);
}

// The minor coordinate of the straight line through start and end at a main coordinate
// (overshoots stay on the line), rounded to the nearest pixel.
int32_t line_minor(const Move& m, int64_t main) {
    const int64_t main_end = m.vertical ? m.end_y : m.end_x, minor_end = m.vertical ? m.end_x : m.end_y;
    const int64_t run = main_end - m.main_start;
    // The main axis is the longer one, so a zero run means start and end coincide.
    if (run == 0) return int32_t(minor_end);
    const double t = double(main - m.main_start) / double(run);
    const double v = std::round(double(m.minor_start) + t * double(minor_end - m.minor_start));
    return int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX)));
}

// Saturates instead of wrapping, for positions that overshoot near the limits of the coordinate
// range.
int32_t to_i32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// One step along a line path, in the frame where the move goes forward (u grows).
void line_step(Move& m) {
    // Leftward or upward moves are mirrored by negating coordinates, so one set of comparisons
    // serves both directions: 300 to 100 is handled as -300 to -100.
    const int64_t sign = m.reverse ? -1 : 1;
    int32_t& along = m.vertical ? m.y : m.x;
    int32_t& minor = m.vertical ? m.x : m.y;
    const int64_t end = sign * (m.vertical ? m.end_y : m.end_x);
    const int64_t b = m.base;
    int64_t u = sign * along;
    int64_t v = sign * m.speed;  // forward speed, negative after a reversal
    u += v;
    // The lower speed takes effect on the next step. It stops falling at 1 so that the object
    // still arrives: with base 10 it goes 10, 9, 8 and so on down to 1, then creeps the remaining
    // pixels.
    if (m.fx == MOVEFX_SMOOTHOUT && end - u <= m.smooth_distance && v > 0) v = std::max<int64_t>(1, v - m.smooth_step);
    auto finish = [&] {
        u = end;
        m.done = true;
    };
    // Puts the object exactly on the turning point, dropping what the step went too far, and
    // reverses the speed.
    auto turn = [&](int64_t mark, int32_t next) {
        u = mark;
        v = -v;
        m.state = next;
    };
    // The first arrival. BOUNCE and DAMPED carry on past the end, and the switch below runs in
    // this same step with the new state. DAMPED loses a quarter of its speed here, 10 becoming 8.
    if (m.state == 0 && u >= end) {
        if (m.fx == MOVEFX_BOUNCE) m.state = 1;
        else if (m.fx == MOVEFX_DAMPED) m.state = 7, v = std::max<int64_t>(1, v - v / 4);
        else finish();
    }
    switch (m.state) {
    // The swings shrink by half each time while the speed stays the same. With the end at 200 and
    // base 10 the turns are at 360, 120, 240, 180 and 210, then the object stops at 200.
    case 1: if (u >= end + 16 * b) turn(end + 16 * b, 2); break;
    case 2: if (u <= end - 8 * b) turn(end - 8 * b, 3); break;
    case 3: if (u >= end + 4 * b) turn(end + 4 * b, 4); break;
    case 4: if (u <= end - 2 * b) turn(end - 2 * b, 5); break;
    case 5: if (u >= end + b) turn(end + b, 6); break;
    case 6: if (u <= end) finish(); break;
    case 7:
        // The single overshoot of DAMPED: eight base steps past the end it turns and returns at
        // half the speed. With base 10 it arrives at 8 and goes back at 4.
        if (u >= end + 8 * b) {
            u = end + 8 * b;
            v = -std::max<int64_t>(1, v - v / 2);
            m.state = 8;
        }
        break;
    case 8: if (u <= end) finish(); break;
    default: break;
    }
    along = to_i32(sign * u);
    m.speed = sign * v;
    // The last step takes the exact end rather than the rounded line. Before that the minor
    // coordinate is computed afresh from the line, so rounding errors don't add up.
    minor = m.done ? (m.vertical ? m.end_x : m.end_y) : line_minor(m, along);
}

// Steps the level paths. x moves by a constant amount and is clamped to the end, which makes the
// equality test below a dependable sign of arrival.
void wave_step(Move& m) {
    const int64_t step = m.speed < 0 ? -m.speed : m.speed;
    if (m.end_x > m.x) m.x = to_i32(std::min<int64_t>(m.end_x, int64_t(m.x) + step));
    else m.x = to_i32(std::max<int64_t>(m.end_x, int64_t(m.x) - step));
    if (m.wave) {
        m.y = int32_t(std::lround(m.table[m.wave_index]));
        m.wave_index = (m.wave_index + m.wave_stride) % kWaveSize;
    } else {
        m.travelled += step;
        // The height peaks at 150 pixels halfway. Over 200 pixels at base 10, the tenth step has
        // travelled 100, the angle is 101 * pi / 200 and the lift is almost exactly 150.
        // LOWERCURVE adds it to y, UPPERCURVE subtracts it.
        const double lift = 150.0 * std::sin(double(m.travelled + 1) * m.table[0]);
        m.y = int32_t(std::lround(m.fx == MOVEFX_LOWERCURVE ? m.end_y + lift : m.end_y - lift));
    }
    if (m.x == m.end_x) {
        // The wave or arc need not hit the end height exactly, so it is set here.
        m.y = m.end_y;
        m.done = true;
    }
}

// ---- showing ----

int anim_delay(const Move& m) {
    // The marker -4 has a meaning only with an anim; for other objects it becomes 0.
    return m.frame_ms == -4 && m.anim ? anim_frame_delay_ms(m.anim, m.frame) : std::max(0, m.frame_ms);
}

// Changes the frame at most once per step, even when several delays have passed, and counts the
// next delay from now. Thus a delay of 0 gives a new frame on each step, and a slow display slows
// the animation instead of skipping frames.
void advance_frame(Move& m) {
    if (m.frame_count < 2 || Clock::now() < m.next_frame) return;
    m.frame = (m.frame + 1) % m.frame_count;
    m.next_frame = Clock::now() + std::chrono::milliseconds(anim_delay(m));
    m.frame_advanced = true;
}

// The object's images for the current frame; owned set when they must be freed.
struct Images {
    Bitmap *image = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
    const uint32_t* palette = nullptr;
    int32_t pen = -1;
    // Storage for a fetched anim frame. The pointers above may refer to it, so the Images object
    // must live until the drawing is done.
    AnimFrame scratch;
    ~Images() { anim_frame_free(&scratch); }
};

// Collects the planes to draw. A driver's record is read afresh at each call, and the anim case
// comes last because the other sources have been ruled out by then.
int object_images(Move& m, Images* im) {
    if (const MoveState* r = m.driver) {
        im->image = r->image, im->mask = r->mask, im->alpha = r->alpha;
        im->palette_image = r->palette_image, im->palette = r->palette, im->pen = r->transparency;
        return 0;
    }
    if (m.brush) {
        im->image = m.brush->bitmap, im->mask = m.brush->mask, im->alpha = m.brush->alpha;
        im->palette_image = m.brush->palette_image, im->palette = m.brush->palette, im->pen = m.brush->transparent_colour;
        return 0;
    }
    if (m.text) {
        im->image = m.text->image, im->mask = m.text->mask, im->alpha = m.text->alpha;
        im->palette_image = m.text->palette_image, im->palette = m.text->palette, im->pen = m.text->transparent_pen;
        return 0;
    }
    const AnimFrame* f = nullptr;
    if (int e = anim_frame_get(m.anim, m.frame, 0, &im->scratch, &f)) return e;
    im->image = f->bitmap, im->mask = f->mask, im->alpha = f->alpha, im->palette_image = f->palette_image;
    im->palette = f->palette, im->pen = f->pen;
    return 0;
}

// Restores the area of the previous and the new position from the saved background,
// draws the object at the new position and copies the area to the display.
int draw_over_background(Move& m) {
    Images im;
    if (int e = object_images(m, &im)) return e;
    const int32_t pw = m.saved->width, ph = m.saved->height;
    // The rectangle around both positions, clipped to the background. A 32 x 32 object going from
    // (100, 50) to (110, 50) gives 100 to 142 by 50 to 82.
    const int32_t x1 = std::max(0, std::min(m.prev_x, m.x)), y1 = std::max(0, std::min(m.prev_y, m.y));
    const int32_t x2 = to_i32(std::min<int64_t>(pw, int64_t(std::max(m.prev_x, m.x)) + m.width));
    const int32_t y2 = to_i32(std::min<int64_t>(ph, int64_t(std::max(m.prev_y, m.y)) + m.height));
    // Recorded before the early return, so that an object still wholly outside has the right
    // previous position on the next step.
    m.prev_x = m.x, m.prev_y = m.y;
    if (x2 <= x1 || y2 <= y1) return 0;
    copy_rect_any(m.saved, nullptr, x1, y1, m.work, nullptr, x1, y1, x2 - x1, y2 - y1);
    if (const Bitmap* any = im.image ? im.image : im.palette_image) {
        ComposeBlend b{};
        b.source = im.image;
        b.target = m.work;
        b.target_depth = 32;
        b.target_width = pw, b.target_height = ph;
        int64_t sx = 0, sy = 0, tx = m.x, ty = m.y, w = m.width, h = m.height;
        // Cuts off what lies left of or above the target and shifts the source by as much: x = -12
        // with width 32 draws 20 columns from source column 12.
        if (tx < 0) sx = -tx, w += tx, tx = 0;
        if (ty < 0) sy = -ty, h += ty, ty = 0;
        b.width = to_i32(std::min<int64_t>(w, pw - tx)), b.height = to_i32(std::min<int64_t>(h, ph - ty));
        b.sx = to_i32(sx), b.sy = to_i32(sy), b.tx = to_i32(tx), b.ty = to_i32(ty);
        b.source_width = any->width, b.source_height = any->height;
        b.mask = im.mask, b.alpha = im.alpha, b.palette_image = im.palette_image, b.palette = im.palette;
        // The transparent pen applies to palette pictures only; -1 turns it off for true colour.
        b.pen = im.palette_image ? im.pen : -1;
        b.palette_mode = 1;
        if (b.width > 0 && b.height > 0) layer_compose_blend(m.vm, b);
    }
    BlitRequest r;
    r.source = m.work;
    r.sx = x1, r.sy = y1, r.dx = x1, r.dy = y1, r.width = x2 - x1, r.height = y2 - y1;
    r.source_width = pw, r.source_height = ph;
    if (const MoveState* d = m.driver) {
        r.dest = d->dest;
        r.dest_width = d->dest_width;
        r.dest_height = d->dest_height;
        r.flags = d->blit_flags;
        return blit_bitmap(m.vm, r);
    }
    output_blit(m.vm, r);
    return 0;
}

// An anim's layer shows the new frame and moves in one refresh of both areas.
int show_layer_frame(Move& m) {
    LayerRefreshScope scope(display_current());
    int e = anim_layer_set_frame(m.vm, m.layer, LAYER_KEEP, LAYER_KEEP, m.frame + 1, 0, scope.list);
    if (!e) layer_move(m.vm, m.layer, nullptr, m.x, m.y, 0, scope.list);
    scope.finish();
    return e;
}

// Shows the current position and frame by the means the object has: sprite, layer or background
// drawing. The frame flag is cleared first, so an anim layer gets a new frame only on steps where
// it changed; otherwise it is just moved.
int show(Move& m) {
    const bool advanced = m.frame_advanced;
    m.frame_advanced = false;
    if (m.sprite) return sprite_show(m.vm, m.id, m.x, m.y, m.frame + 1);
    if (m.layer && m.anim && advanced && m.layer->type == OBJTYPE_ANIM) return show_layer_frame(m);
    if (m.layer) return layer_move(m.vm, m.layer, nullptr, m.x - m.offset_x, m.y - m.offset_y, 0, nullptr);
    return draw_over_background(m);
}

// Takes two copies of the drawing target, the driver's bitmap if it gave one or else the display's
// background. If the second copy fails, the first stays in the Move and release() frees it.
int save_background(Move& m) {
    Display* d = display_current();
    Bitmap* from = m.driver && m.driver->dest ? m.driver->dest : d ? d->background : nullptr;
    if (!from) return ERR_FINDDISPLAY;
    m.display = d;
    bitmap_free(m.saved);
    bitmap_free(m.work);
    m.saved = m.work = nullptr;
    if (int e = image_copy_region(from, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr,
                                  nullptr, &m.saved, nullptr, nullptr, nullptr, nullptr))
        return e;
    return image_copy_region(m.saved, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, nullptr, nullptr, &m.work,
                             nullptr, nullptr, nullptr, nullptr);
}

// The layer that shows the object, made at the start when there is none.
int find_or_make_layer(Move& m) {
    BGPic* p = display_current()->picture;
    for (Layer* l = p->layers.first; l; l = l->next)
        if (l->type == m.kind && object_id_equal(l->id, m.id)) return m.layer = l, 0;
    ObjectDisplayRequest r;
    r.type = m.kind;
    r.id = m.id;
    // The path of a text object includes its drawing offset, which is taken off again wherever a
    // layer is positioned.
    r.x = m.x - m.offset_x;
    r.y = m.y - m.offset_y;
    if (int e = object_display(m.vm, &r)) return e;
    // The new layer is taken from the end of the list, where object_display is expected to have
    // put it.
    m.layer = p->layers.last;
    return m.layer ? 0 : ERR_NOLAYERS;
}

// Shows the object at its start and thereby settles how later steps show it: a layer found or made
// here stays in m.layer, while without one the saved background is used.
int first_display(Move& m) {
    if (m.sprite) return sprite_show(m.vm, m.id, m.x, m.y, 1);
    Display* d = display_current();
    if (!m.layer && d->layers_on) {
        if (int e = find_or_make_layer(m)) return e;
        // An anim's layer found showing another frame starts from the first, as the move does.
        if (m.anim && m.layer->type == OBJTYPE_ANIM && m.layer->base_state &&
            m.layer->base_state->tail.anim.frame != m.frame)
            return show_layer_frame(m);
        return layer_move(m.vm, m.layer, nullptr, m.x - m.offset_x, m.y - m.offset_y, 0, nullptr);
    }
    if (m.layer) return layer_move(m.vm, m.layer, nullptr, m.x, m.y, 0, nullptr);
    if (int e = save_background(m)) return e;
    // Both positions equal the start, so the first drawing covers just the object's own rectangle.
    m.prev_x = m.x, m.prev_y = m.y;
    return draw_over_background(m);
}

// done is reported only after the position has been shown, so the end position is on display when
// the caller stops. On an error it is left unwritten, and callers must test the result first.
int step(Move& m, int32_t* done) {
    if (m.wave || m.curve) wave_step(m);
    else line_step(m);
    advance_frame(m);
    if (int e = show(m)) return e;
    *done = m.done ? 1 : 0;
    return 0;
}

// For a Move whose setup got past find_object, or one of a driver, which holds no locks. The
// pointer is invalid afterwards.
void release(Move* m) {
    unlock(*m);
    bitmap_free(m->saved);
    bitmap_free(m->work);
    delete m;
}

int move_async_step(void* state, int32_t* done) { return step(*static_cast<Move*>(state), done); }
// FinishAsyncDraw: the rest of the path at once, so the object ends where the move
// would (CancelAsyncDraw leaves it where it is).
void async_finish(void* state, int) {
    auto* m = static_cast<Move*>(state);
    // Skips a move that has already arrived, since another step would add the speed again. An
    // error ends the loop, as repeating the step could go on failing.
    for (int32_t done = 0; !done && !m->done;)
        if (step(*m, &done)) break;
}
void async_release(void* state, int) { release(static_cast<Move*>(state)); }
intptr_t async_message(int32_t msg, void* argument, void* state) {
    auto* m = static_cast<Move*>(state);
    if (msg == ADMSG_GET_LAYER && argument) *static_cast<Layer**>(argument) = m->layer;
    // Follows a replacement by taking the preceding list entry, so the old layer must still be
    // linked when this message arrives.
    if (msg == ADMSG_LAYER_REPLACED && argument == m->layer && m->layer) m->layer = m->layer->prev;
    return 0;
}

// Turns the request's coordinates into pixels. It needs the size and layer that find_object set,
// because special positions depend on the object's width and height.
int resolve_positions(Move& m, const MoveRequest& r) {
    BGPic* p = display_current()->picture;
    const int32_t pw = p ? p->current_width : 0, ph = p ? p->current_height : 0;
    int32_t c[4] = {r.x1, r.y1, r.x2, r.y2};
    if (m.layer && m.layer->displayed_state) {
        const int32_t lx = m.layer->displayed_state->x, ly = m.layer->displayed_state->y;
        // A relative coordinate is LAYER_KEEP plus a distance: LAYER_KEEP + 5 for a layer at x 100
        // gives 105. Even indexes are x, odd ones y. This must precede the gfx_resolve calls,
        // which expect the layer's position to be already added.
        for (int i = 0; i < 4; ++i)
            if (layer_coord_relative(c[i])) c[i] = c[i] + (i % 2 ? ly : lx) - LAYER_KEEP;
    }
    m.x = gfx_resolve_x(c[0], m.width, pw, 0.0) + m.offset_x;
    m.y = gfx_resolve_y(c[1], m.height, ph, 0.0) + m.offset_y;
    m.end_x = gfx_resolve_x(c[2], m.width, pw, 0.0) + m.offset_x;
    m.end_y = gfx_resolve_y(c[3], m.height, ph, 0.0) + m.offset_y;
    return 0;
}

}  // namespace

int move_object(VMState* vm, const MoveRequest& r) {
    if (int e = sprite_display_guard(r.kind == OBJTYPE_SPRITE)) return e;
    const int32_t base = speed_pixels(r.speed);
    if (base <= 0) return ERR_WRONGUSAGE;
    auto* m = new Move;
    m->vm = vm;
    m->kind = r.kind;
    m->id = r.id;
    m->fx = r.fx;
    m->base = base;
    m->frame_ms = frame_delay_ms(r.anim_speed, r.kind == OBJTYPE_SPRITE);
    if (int e = find_object(*m, r)) {
        delete m;
        return e;
    }
    if (m->sprite) m->id = m->sprite->header.id;
    resolve_positions(*m, r);
    // Nothing to travel: the object is not displayed, and an asynchronous request pushes no handle
    // and returns 0 as well.
    if (m->x == m->end_x && m->y == m->end_y) {
        release(m);
        return 0;
    }
    prepare_path(*m);
    if (int e = first_display(*m)) {
        release(m);
        return e;
    }
    // The first frame's delay counts from its display, not from the start of the setup.
    m->next_frame = Clock::now() + std::chrono::milliseconds(anim_delay(*m));
    if (r.async) {
        AsyncDrawObject* o = nullptr;
        // Until this succeeds the Move belongs to this function, which releases it on failure.
        // Afterwards the drawing object holds it and async_release frees it.
        if (int e = gfx_add_async_object(ADF_MOVEOBJECT, move_async_step, async_finish, async_release, async_message, m, &o)) {
            release(m);
            return e;
        }
        push_object_id(vm, o->header.id);
        return 1;
    }
    int err = 0;
    for (int32_t done = 0; !done && !err;) {
        int pump_error = 0;
        // Events are handled before each step. When they ask to stop, the object stays where it is
        // and the move is released below; the result is the pump's error, which may be 0.
        if (pump_events(vm, PUMP_WAITING, &pump_error)) {
            err = pump_error;
            break;
        }
        err = step(*m, &done);
        // Paces the move at one step per display frame, without a wait after the last step.
        if (!done && !err) gfx_vwait_current(vm, 1);
    }
    release(m);
    return err;
}

namespace {

int driven_step(MoveState* record, int32_t* done) {
    auto* m = static_cast<Move*>(record->engine);
    // A move already ended counts as done, so stepping it again does no harm.
    if (!m) return *done = 1, 0;
    if (record->layer) m->layer = record->layer;  // the driver follows a replaced layer
    return step(*m, done);
}

int driven_end(MoveState* record, int) {
    if (auto* m = static_cast<Move*>(record->engine)) release(m);
    // Makes a second end call do nothing and a later step report done.
    record->engine = nullptr;
    return 0;
}

}  // namespace

// Sets up a picture move from the driver's record. The Move keeps a pointer to the record and
// reads planes and target from it at each step, so the record must stay in place until its end
// function has run. No frame count is set, so the picture isn't animated.
int move_run(MoveState* record) {
    if (!record || !record->driven || record->kind != MOVE_KIND_PICTURE) return ERR_WRONGUSAGE;
    const int32_t base = speed_pixels(record->speed);
    if (base <= 0) return ERR_WRONGUSAGE;
    auto* m = new Move;
    m->vm = record->vm;
    m->kind = record->kind;
    m->driver = record;
    m->fx = record->fx;
    m->base = base;
    m->width = record->width, m->height = record->height;
    m->x = gfx_resolve_x(record->x, m->width, record->dest_width, 0.0);
    m->y = gfx_resolve_y(record->y, m->height, record->dest_height, 0.0);
    m->end_x = gfx_resolve_x(record->end_x, m->width, record->dest_width, 0.0);
    m->end_y = gfx_resolve_y(record->end_y, m->height, record->dest_height, 0.0);
    prepare_path(*m);
    m->prev_x = m->x, m->prev_y = m->y;
    m->layer = record->layer;
    int e = 0;
    if (m->layer) {
        e = layer_move(m->vm, m->layer, nullptr, m->x, m->y, 0, nullptr);
    } else {
        e = save_background(*m);
        if (!e) e = draw_over_background(*m);
    }
    if (e) {
        release(m);
        return e;
    }
    // Stored only once the start has been shown; on an error the record's engine and function
    // pointers are left as the driver set them.
    record->engine = m;
    record->step = driven_step;
    record->end = driven_end;
    return 0;
}
