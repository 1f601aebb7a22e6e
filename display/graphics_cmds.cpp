// The "graphics" library's engine: what its commands do, and the helper functions other
// parts call.
#include "display/graphics_cmds.h"
#include "core/number_conv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/error_codes.h"
#include "core/util.h"
#include "pictures/bgpic.h"
#include "display/display.h"
#include "screen/display_blit.h"
#include "display/display_open.h"
#include "display/double_buffer.h"
#include "display/draw_options.h"
#include "display/layer_compose.h"
#include "files/vfs_stream.h"
#include "graphics/bitmap.h"
#include "graphics/blit_core.h"
#include "graphics/image_file.h"
#include "graphics/image_load.h"
#include "graphics/pixel_format.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_prims.h"
#include "runtime/object_types.h"

// While non-zero, gfx_vwait_current returns without waiting; graphics_cmds_init sets it back to 0.
int32_t g_gfx_vwait_disabled = 0;

namespace {

// The colours GetRandomColor picks from, one hex digit a channel.
constexpr uint16_t kRandomColors[246] = {
    0xccc, 0x000, 0xfff, 0x888, 0xa20, 0xd50, 0xeb0, 0x080, 0x6b0, 0x170, 0x5bc, 0x367, 0x07b, 0x048, 0xe88, 0xb55,
    0xe72, 0xc64, 0x820, 0xfb7, 0x90f, 0x60c, 0xb70, 0x950, 0xfa5, 0xd84, 0x9b9, 0x686, 0x4a7, 0x175, 0x333, 0xeee,
    0x666, 0x000, 0x777, 0x240, 0x620, 0x510, 0x750, 0x540, 0x350, 0x030, 0x256, 0x133, 0x035, 0x024, 0x744, 0x522,
    0x731, 0x632, 0x410, 0x753, 0x407, 0x306, 0x530, 0x420, 0x752, 0x642, 0x454, 0x343, 0x253, 0x032, 0x111, 0x777,
    0xff0, 0xee0, 0xdd0, 0xcc0, 0xbb0, 0xaa0, 0x990, 0x880, 0x770, 0x660, 0x550, 0x440, 0x330, 0x220, 0x110, 0xf00,
    0xe00, 0xd00, 0xc00, 0xb00, 0xa00, 0x900, 0x800, 0x700, 0x600, 0x500, 0x400, 0x300, 0x200, 0x0f0, 0x0e0, 0x0d0,
    0x0c0, 0x0b0, 0x0a0, 0x090, 0x080, 0x070, 0x060, 0x050, 0x040, 0x030, 0x020, 0x010, 0x00f, 0x00e, 0x00d, 0x00c,
    0x00b, 0x00a, 0x009, 0x008, 0x007, 0x006, 0x005, 0x004, 0x003, 0x002, 0x0ff, 0x0ee, 0x0dd, 0x0cc, 0x0bb, 0x0aa,
    0x099, 0x088, 0x077, 0x066, 0x055, 0x044, 0x033, 0x022, 0x011, 0xf0f, 0xe0e, 0xd0d, 0xc0c, 0xb0b, 0xa0a, 0x909,
    0x808, 0x707, 0x606, 0x505, 0x404, 0x303, 0x202, 0x101, 0xfff, 0xffe, 0xffd, 0xffc, 0xffb, 0xffa, 0xff9, 0xff8,
    0xff7, 0xff6, 0xff5, 0xff4, 0xff3, 0xff2, 0xff1, 0xff0, 0xfff, 0xeee, 0xddd, 0xccc, 0xbbb, 0xaaa, 0x999, 0x888,
    0x777, 0x666, 0x555, 0x444, 0x333, 0x222, 0x111, 0xf77, 0xf87, 0xfa7, 0xfb7, 0xfc7, 0xfd7, 0xff7, 0xef7, 0xdf7,
    0xbf7, 0xaf7, 0x9f7, 0x8f7, 0x7f8, 0x7f9, 0x7fa, 0x7fc, 0x7fd, 0x7fe, 0x7ef, 0x7df, 0x7cf, 0x7bf, 0x79f, 0x78f,
    0x77f, 0x97f, 0xa7f, 0xb7f, 0xc7f, 0xe7f, 0xf7f, 0xf00, 0xf20, 0xf50, 0xf70, 0xfa0, 0xfc0, 0xfe0, 0xdf0, 0xbf0,
    0x8f0, 0x6f0, 0x3f0, 0x1f0, 0x0f1, 0x0f4, 0x0f6, 0x0f9, 0x0fb, 0x0fd, 0x0ef, 0x0bf, 0x09f, 0x07f, 0x04f, 0x02f,
    0x00f, 0x30f, 0x50f, 0x80f, 0xa0f, 0xc0f,
};

// The tables of gfx_cos_deg and gfx_sin_deg. Values that are whole numbers in exact
// arithmetic (sin 30 * 1024 = 512) are taken whole, so rounding in the library's sine
// cannot drop them to the integer below.
struct TrigTables {
    // Both tables hold the value times 1024, indexed by whole degrees from 0 to 359.
    int32_t cos[360];
    int32_t sin[360];
    TrigTables() {
        const double pi = std::acos(-1.0);
        for (int d = 0; d < 360; ++d) {
            cos[d] = fixed(1024.0 * std::cos(d * pi / 180.0));
            sin[d] = fixed(1024.0 * std::sin(d * pi / 180.0));
        }
    }
    // A value further than 1e-6 from a whole number is cut toward zero, so negative entries mirror
    // the positive ones: cos 45 gives 724 (from 724.08) and cos 135 gives -724.
    static int32_t fixed(double v) {
        const double whole = std::round(v);
        return std::fabs(v - whole) < 1e-6 ? int32_t(whole) : int32_t(std::trunc(v));
    }
};

// The tables are built on the first call and shared from then on.
const TrigTables& trig() {
    static const TrigTables tables;
    return tables;
}

// The remainder keeps the sign of d in C++, so negative angles need the correction: -90 % 360 is
// -90, which becomes 270.
int32_t degree_index(int32_t d) {
    int32_t m = d % 360;
    return m < 0 ? m + 360 : m;
}



// Frees its bitmap when the scope ends, on error returns too. Hand it on by pointer, as the
// snapshot functions do: a copy would free the same bitmap twice.
struct BitmapGuard {
    Bitmap* bitmap = nullptr;
    ~BitmapGuard() { bitmap_free(bitmap); }
};

// The inside test of a clip edge.
bool edge_inside(GfxPoint p, int32_t a, int32_t kind) {
    // A point lying exactly on the edge counts as inside for all four kinds. Any kind not listed
    // is treated as the bottom edge.
    switch (kind) {
    case CLIPEDGE_LEFT: return p.x >= a;
    case CLIPEDGE_TOP: return p.y >= a;
    case CLIPEDGE_RIGHT: return p.x <= a;
    default: return p.y <= a;
    }
}

// Writes count bytes to the stream; ERR_WRITE when they do not all go.
int write_all(VfsStream* stream, const void* data, size_t count) {
    return vfs_write(stream, data, count) == count ? 0 : ERR_WRITE;
}

}  // namespace

// ---- Functions other parts call ---------------------------------------------------------

void gfx_vwait_current(VMState* vm, int64_t value) {
    if (g_gfx_vwait_disabled) return;
    display_vwait(vm, display_current(), value);
}

// Blends each channel from a toward b in 256ths: ratio 0 gives a, 256 gives b, and 128 takes a
// channel from 16 to 24 when b has 32. The top byte of both inputs is ignored and comes out as 0.
uint32_t gfx_mix_rgb(uint32_t a, uint32_t b, int32_t ratio) {
    uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8) {
        const int32_t ca = int32_t((a >> shift) & 0xFF);
        const int32_t cb = int32_t((b >> shift) & 0xFF);
        // The product as a signed 32-bit value, divided by an arithmetic shift (toward
        // minus infinity).
        const int32_t product = int32_t(uint32_t(ratio) * uint32_t(cb - ca));
        // Because the shift rounds down, a falling channel can arrive one step early: from 255
        // toward 0 at ratio 255 the product is -65025, the shift gives -255, and the channel is
        // already 0.
        const int32_t c = ca + (product >> 8);
        out |= uint32_t(c & 0xFF) << shift;
    }
    return out;
}

// Finds where a segment crosses a clip edge. It returns 1 only when the end points lie on
// different sides; otherwise it returns 0 and leaves *out untouched. From (0,0) to (10,20) with a
// right edge at 4, the slope is 2 and the crossing is (4,8).
int segment_clip_edge(GfxPoint p1, GfxPoint p2, int32_t a, int32_t kind, GfxPoint* out) {
    if (edge_inside(p1, a, kind) == edge_inside(p2, a, kind)) return 0;
    // The sides differ here, so a left or right edge implies different x values and a finite
    // slope. Only a top or bottom edge can meet a vertical segment, where the division by zero
    // gives infinity. The 64-bit differences cannot overflow.
    const double slope = double(int64_t(p2.y) - p1.y) / double(int64_t(p2.x) - p1.x);
    if (kind == CLIPEDGE_TOP || kind == CLIPEDGE_BOTTOM) {
        // A vertical segment has an infinite slope: the crossing keeps its x.
        const double dx = std::isinf(slope) ? 0.0 : std::trunc((a - double(p1.y)) / slope);
        *out = GfxPoint{int32_t(p1.x + dx), a};
    } else {
        *out = GfxPoint{a, int32_t(std::trunc((a - double(p1.x)) * slope) + p1.y)};
    }
    return 1;
}

// Clips a closed polygon against one edge; clipping to a box takes one pass per edge, each fed
// with the previous result. The square (0,0), (10,0), (10,10), (0,10) against a right edge at 4
// becomes (0,0), (4,0), (4,10), (0,10). Input and output must be separate arrays, as output can
// grow ahead of the point being read.
int32_t polygon_clip_edge(int32_t count, GfxPoint* input, GfxPoint* output, int32_t a, int32_t kind) {
    if (count <= 0) return 0;
    // The first point is repeated at the end so that the closing side is clipped like the others.
    // The input array therefore needs room for count + 1 points. Each step adds at most two
    // points, so 2 * count output entries are enough.
    input[count] = input[0];
    int32_t n = 0;
    GfxPoint crossing{};
    for (int32_t i = 0; i < count; ++i) {
        if (edge_inside(input[i], a, kind)) output[n++] = input[i];
        if (segment_clip_edge(input[i], input[i + 1], a, kind, &crossing)) output[n++] = crossing;
    }
    return n;
}

int32_t gfx_cos_deg(int32_t degree) { return trig().cos[degree_index(degree)]; }
int32_t gfx_sin_deg(int32_t degree) { return trig().sin[degree_index(degree)]; }

// Appends one point per degree from index on and returns the next free index. The start degree
// itself is left out, so arcs can be chained, or a first point set by the caller, without a
// duplicate.
int32_t gfx_arc_points(GfxPoint* points, int32_t index, int32_t cx, int32_t cy, int32_t w, int32_t h, int32_t start,
                       int32_t end) {
    for (int32_t d = start + 1; d <= end; ++d) {
        // w is the full width, so the divisor is 2048: 1024 for the table's scale times 2 for the
        // radius. With w = 21 at 0 degrees, 21504 / 2048 gives 10. Division cuts toward zero, so
        // 180 degrees gives -10.
        const int32_t px = int32_t(uint32_t(w) * uint32_t(gfx_cos_deg(d))) / 2048;
        const int32_t py = int32_t(uint32_t(h) * uint32_t(gfx_sin_deg(d))) / 2048;
        points[index++] = GfxPoint{cx + px, cy + py};
    }
    return index;
}

// Builds the outline in a box whose top left is (0,0), with its centre at (rx, ry). The array
// needs end - start + 1 points for a full ellipse and two more for a part: 361 for 0 to 360, and
// 93 for 0 to 90.
int32_t gfx_ellipse_points(GfxPoint* points, int32_t rx, int32_t ry, int32_t start, int32_t end) {
    const int32_t w = 2 * rx + 1, h = 2 * ry + 1;
    points[0] = GfxPoint{rx + int32_t(uint32_t(w) * uint32_t(gfx_cos_deg(start))) / 2048,
                         ry + int32_t(uint32_t(h) * uint32_t(gfx_sin_deg(start))) / 2048};
    int32_t n = gfx_arc_points(points, 1, rx, ry, w, h, start, end);
    // A partial arc is closed through the centre back to its first point, giving a pie slice. Only
    // exactly 0 to 360 counts as full; 90 to 450 also goes round once but still gets the two
    // centre lines.
    if (!(start == 0 && end == 360)) {
        points[n++] = GfxPoint{rx, ry};
        points[n++] = points[0];
    }
    return n;
}

void gfx_plane_copy(const uint8_t* source, int32_t sx, int32_t source_stride, uint8_t* dest, int32_t dx,
                    int32_t dest_stride, int32_t width, int32_t height, int32_t mode, uint32_t param, int32_t sy,
                    int32_t dy, const uint8_t* data, int32_t extra) {
    // Value-initialised, so a field not assigned below is zero rather than undefined.
    PlaneCopyParams p{};
    p.source = source;
    p.sx = sx;
    p.sy = sy;
    p.source_stride = source_stride;
    p.dest = dest;
    p.dx = dx;
    p.dy = dy;
    p.dest_stride = dest_stride;
    p.width = width;
    p.height = height;
    p.mode = mode;
    p.param = param;
    p.third = data;
    p.third_stride = extra;
    px_plane_copy(p);
}

// Writes the colour rows and then the 1-bit mask of an icon, either to memory or, when memory is
// null, to the stream. The stride counts pixels, not bytes. The memory block must hold 40 + height
// * (width * 4 + mask row) bytes. An empty size returns 0 with nothing written.
int icon_dib_from_argb(const uint32_t* pixels, int32_t width, int32_t height, int32_t stride, uint8_t* memory,
                       VfsStream* stream) {
    if (width <= 0 || height <= 0) return 0;
    const size_t mask_row = size_t(icon_mask_row_bytes(width));
    const size_t colour_row = size_t(width) * 4;
    std::unique_ptr<uint8_t[]> mask(new (std::nothrow) uint8_t[mask_row * size_t(height)]);
    if (!mask) return ERR_MEM;
    // All mask bits start set, padding included; the loop clears the bit of each pixel whose alpha
    // is not 0, however faint.
    std::memset(mask.get(), 0xFF, mask_row * size_t(height));
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* row = pixels + size_t(y) * size_t(stride);
        uint8_t* bits = mask.get() + size_t(y) * mask_row;
        // The leftmost pixel is the top bit of its byte: x = 10 falls in byte 1 with the bit 0x80
        // >> 2 = 0x20.
        for (int32_t x = 0; x < width; ++x)
            if (row[x] >> 24) bits[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
    }
    std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[colour_row]);
    if (!line) return ERR_MEM;
    // The first 40 bytes of memory are skipped, not written. The stream gets no such gap: its
    // output begins with the colour rows.
    uint8_t* colour_out = memory ? memory + 40 : nullptr;
    // Colour rows: the last image row first, each pixel as the bytes B, G, R, A.
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint32_t* row = pixels + size_t(y) * size_t(stride);
        uint8_t* out = colour_out ? colour_out : line.get();
        for (int32_t x = 0; x < width; ++x) {
            out[4 * x + 0] = uint8_t(row[x]);
            out[4 * x + 1] = uint8_t(row[x] >> 8);
            out[4 * x + 2] = uint8_t(row[x] >> 16);
            out[4 * x + 3] = uint8_t(row[x] >> 24);
        }
        if (colour_out) colour_out += colour_row;
        else if (int e = write_all(stream, line.get(), colour_row)) return e;
    }
    // The mask follows directly after the last colour row and also runs from the bottom image row
    // up, so both parts stay in step.
    uint8_t* mask_out = memory ? memory + 40 + colour_row * size_t(height) : nullptr;
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* bits = mask.get() + size_t(y) * mask_row;
        if (mask_out) {
            std::memcpy(mask_out, bits, mask_row);
            mask_out += mask_row;
        } else if (int e = write_all(stream, bits, mask_row)) {
            return e;
        }
    }
    return 0;
}

// Returns 1 when the setting is one of the two handled here and 0 otherwise, leaving *out_value
// alone. A null out_value only asks whether the setting is known; otherwise it must point to an
// int32_t.
int graphics_attr_get_hook(VMState*, uint32_t setting, void* out_value) {
    if (setting == GFX_SETTING_MASK_MODE) {
        if (out_value) *static_cast<int32_t*>(out_value) = g_blit_settings.mask_mode;
        return 1;
    }
    if (setting == GFX_SETTING_ALPHA_INTENSITY) {
        if (out_value) *static_cast<int32_t*>(out_value) = g_plane_prim_settings.alpha_intensity;
        return 1;
    }
    return 0;
}

// The value is narrowed to 32 bits and stored in the global blit or plane settings, so it is not
// tied to one display.
int graphics_attr_set_hook(VMState*, uint32_t setting, int64_t value) {
    if (setting == GFX_SETTING_MASK_MODE) {
        g_blit_settings.mask_mode = int32_t(value);
        return 1;
    }
    if (setting == GFX_SETTING_ALPHA_INTENSITY) {
        g_plane_prim_settings.alpha_intensity = int32_t(value);
        return 1;
    }
    return 0;
}

// Composes an area of the picture into a new 32-bit bitmap. On success the caller owns *out and
// must free it; on an error *out is null.
int bgpic_render_area(Display* display, BGPic* picture, int32_t x, int32_t y, int32_t width, int32_t height,
                      Bitmap** out) {
    *out = nullptr;
    if (!picture || width <= 0 || height <= 0) return ERR_WRONGUSAGE;
    Bitmap* image = bitmap_new(width, height, 0, nullptr);
    if (!image) return ERR_MEM;
    ComposeTarget target{};
    target.image = image;
    target.palette = picture->palette;
    target.depth = 32;
    target.x = x;
    target.y = y;
    target.width = width;
    target.height = height;
    layer_compose_rect(display, picture, &target, x, y, width, height, COMPOSE_TARGET_GEOMETRY);
    *out = image;
    return 0;
}

// Tells whether drawing is currently redirected away from the display, as the error that names the
// redirection. Without a display there is nothing to refuse, so the answer is 0.
int gfx_output_redirect_error(const Display* d, int refuse_picture) {
    if (!d) return 0;
    switch (d->output.kind) {
    case OUTPUT_BGPIC: return refuse_picture ? ERR_SELECTBG : 0;
    case OUTPUT_BRUSH:
        // A double buffer also shows up as OUTPUT_BRUSH, so it is tested before the selected type;
        // otherwise it would be reported as a selected brush.
        if (d->targets.double_buffered) return ERR_ENDDOUBLEBUFFER;
        return d->targets.selected_type == OBJTYPE_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    case OUTPUT_MASK: return ERR_SELECTMASK;
    case OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL;
    default: return 0;
    }
}

void graphics_cmds_init() {
    g_gfx_vwait_disabled = 0;
    g_display_fps_limit = 60;
    draw_tags_defaults_init();
}



// ---- What the library's commands do -------------------------------------------------------

uint32_t gfx_real_color(uint32_t c) {
    // Drops the bits a low screen depth cannot hold: five bits stay per channel, with six for
    // green at depth 16. There 0x123456 becomes 0x103450, and at depth 15 it becomes 0x103050.
    switch (screen_depth()) {
    case 15: return c & 0xF8F8F8;
    case 16: return c & 0xF8FCF8;
    default: return c;
    }
}

// Colours listed more than once in the table, such as 0xfff, come up more often than the others.
uint32_t gfx_random_color() {
    int index = int(rand48_global() * 246);
    // Keeps the index inside the table whatever the product rounds to.
    index = std::clamp(index, 0, 245);
    const uint32_t c = kRandomColors[index];
    // Multiplying a hex digit by 17 doubles it (0xa becomes 0xaa), so the table entry 0xa20
    // expands to 0xaa2200.
    return ((c >> 8) & 0xF) * 17 << 16 | ((c >> 4) & 0xF) * 17 << 8 | (c & 0xF) * 17;
}

// Zero or a negative limit restores the default of 60, the same value graphics_cmds_init sets.
void gfx_set_fps_limit(int32_t limit) { g_display_fps_limit = limit <= 0 ? 60 : limit; }

// Starts a batch of drawing that gfx_end_refresh shows at once. Without active auto scaling it
// does nothing and returns 0, unless force is set. Batches do not nest: a second start is
// ERR_WRONGUSAGE. Both functions look up the current display, so the same one must be current at
// the start and the end.
int gfx_begin_refresh(int force) {
    Display* d = display_current();
    if (!d) return 0;
    const bool auto_scaled = d->auto_scale && d->scale_width && d->scale_height;
    if (!auto_scaled && !force) return 0;
    if (int e = gfx_output_redirect_error(d, 1)) return e;
    if (d->refresh_batching) return ERR_WRONGUSAGE;
    display_show_pending(d);  // what was drawn before the batch is shown now
    d->refresh_batching = 1;
    return 0;
}

void gfx_end_refresh() {
    Display* d = display_current();
    // Ending without a started batch is harmless, which matters because gfx_begin_refresh can
    // return 0 without starting one.
    if (!d || !d->refresh_batching) return;
    // Cleared before the refresh, so that display_refresh runs with the batch already over.
    d->refresh_batching = 0;
    display_refresh(d, 0);
}

// Both boxes are given as x, y, width, height, and the result has the same layout, all zeros when
// they do not meet. Last pixels are inclusive: (0,0,10,10) and (5,5,10,10) give (5,5,5,5), while
// boxes that merely touch, with x ranges 0 to 9 and 10 to 19, share nothing.
void gfx_intersection(const int64_t box[8], int64_t out[4]) {
    const int64_t x1 = box[0], y1 = box[1], w1 = box[2], h1 = box[3], x2 = box[4], y2 = box[5], w2 = box[6],
                  h2 = box[7];
    out[0] = out[1] = out[2] = out[3] = 0;
    if (y1 + h1 - 1 >= y2 && y2 + h2 - 1 >= y1 && x1 + w1 - 1 >= x2 && x2 + w2 - 1 >= x1) {
        out[0] = std::max(x1, x2);
        out[1] = std::max(y1, y2);
        out[2] = std::min(x1 + w1 - 1, x2 + w2 - 1) - out[0] + 1;
        out[3] = std::min(y1 + h1 - 1, y2 + h2 - 1) - out[1] + 1;
    }
}

// Transforms the four corners and returns the upright box around them. In relative mode the box is
// moved to the origin and turned about the anchor, a fraction of its size, and its position is
// added back at the end. Otherwise the transform is about (0,0) and the anchor is ignored.
GfxBox gfx_transform_box(const GfxBox& box, const Matrix2x2& m, int relative, double anchor_x, double anchor_y) {
    const double x = box.x, y = box.y, w = box.width, h = box.height;
    const double bx = relative ? 0 : x, by = relative ? 0 : y;
    const double px = relative ? anchor_x * w : 0, py = relative ? anchor_y * h : 0;
    const double corners[4][2] = {{bx, by}, {bx + w, by}, {bx, by + h}, {bx + w, by + h}};
    double left = 0, top = 0, right = 0, bottom = 0;
    for (int i = 0; i < 4; ++i) {
        const double cx = corners[i][0] - px, cy = corners[i][1] - py;
        // Subtracting the anchor and adding it back keeps that point fixed. Doubling a relative
        // box with x = 100, width 10 and anchor 0.5 moves the corners from -5 and 5 to -10 and 10,
        // so the left side lands at 95.
        const double tx = m.sx * cx + m.ry * cy + px, ty = m.rx * cx + m.sy * cy + py;
        if (i == 0 || tx < left) left = tx;
        if (i == 0 || tx > right) right = tx;
        if (i == 0 || ty < top) top = ty;
        if (i == 0 || ty > bottom) bottom = ty;
    }
    return GfxBox{relative ? left + x : left, relative ? top + y : top, right - left + 1, bottom - top + 1};
}

Matrix2x2 gfx_matrix_2d(double scale_x, double scale_y, double angle) {
    // Returned directly so the off-diagonal terms are exactly 0; the sine of a computed full turn
    // would leave a tiny remainder.
    if (angle == 0) return Matrix2x2{scale_x, 0, 0, scale_y};
    // Taking the angle from 360 reverses the direction of rotation: 90 becomes 270 degrees, which
    // with unit scales gives about 0, -1, 1, 0. fmod first brings large angles into one turn.
    const double theta = (360.0 - std::fmod(angle, 360.0)) * std::acos(-1.0) / 180.0;
    return Matrix2x2{scale_x * std::cos(theta), scale_x * std::sin(theta), -scale_y * std::sin(theta),
                     scale_y * std::cos(theta)};
}

namespace {

// What is to be saved. The pointers are borrowed: they refer to the display's own buffers, the
// picture's palette or the bitmap held by the BitmapGuard, so nothing is freed through this
// record.
struct SnapshotImage {
    Bitmap* image = nullptr;
    Bitmap* palette_image = nullptr;
    const uint32_t* palette = nullptr;
    int32_t width = 0, height = 0;
};

// Mode 1: the background picture as drawn (the software double buffer while one is on).
int snapshot_picture(Display* d, BitmapGuard* temporary, SnapshotImage* out) {
    DisplayTargetState& t = d->targets;
    // A hardware double buffer lives in the adapter and cannot be read here.
    if (d->hw_double_buffer || t.suspended_hw) return ERR_WRONGUSAGE;
    BGPic* picture = d->picture;
    if (t.double_buffered || t.suspended) {
        // The buffers still belong to the display, so they are not put in the guard, which would
        // free them.
        out->image = t.draw_rgb;
        out->palette_image = t.draw_palette;
        out->palette = picture ? picture->palette : nullptr;
        if (!out->image && !out->palette_image) return ERR_WRONGUSAGE;
        // Without a picture the size comes from the display's own record of it.
        out->width = picture ? picture->current_width : d->picture_width;
        out->height = picture ? picture->current_height : d->picture_height;
        return 0;
    }
    if (!picture) return ERR_WRONGUSAGE;
    out->width = picture->current_width;
    out->height = picture->current_height;
    if (int e = bgpic_render_area(d, picture, 0, 0, out->width, out->height, &temporary->bitmap)) return e;
    out->image = temporary->bitmap;
    out->palette = picture->palette;
    return 0;
}

// Mode 0 (the window with its border) and 2 (the display's monitor): a screen grab.
int snapshot_screen(Display* d, int32_t mode, BitmapGuard* temporary, SnapshotImage* out) {
    int32_t gx = 0, gy = 0;
    if (mode == 0) {
        if (d->state != DISPSTATE_OPEN) return ERR_CLOSEDDISPLAY;
        gx = d->x;
        gy = d->y;
        // The border is added to the client size, so the grab covers the whole window.
        out->width = d->width + d->border_width;
        out->height = d->height + d->border_height;
    } else {
        DisplayMonitor m{};
        if (display_monitor(d->monitor, &m)) return ERR_GETMONITORINFO;
        gx = m.x, gy = m.y, out->width = m.width, out->height = m.height;
    }
    int e = display_grab_bitmap(d, gx, gy, out->width, out->height, 1, nullptr, &temporary->bitmap);
    // Only the window mode has this way out, and only for a failed screen grab; other errors, and
    // those of the monitor mode, are returned. The size is reset first because the borders are not
    // part of what is read back.
    if (e == ERR_GRABSCREEN && mode == 0 && d->os) {
        // Without a screen grab the window reads back its own client area.
        out->width = d->width;
        out->height = d->height;
        e = display_grab_bitmap(d, 0, 0, out->width, out->height, 0, nullptr, &temporary->bitmap);
    }
    if (e) return e;
    out->image = temporary->bitmap;
    return 0;
}

}  // namespace

int gfx_save_snapshot(const SnapshotSpec& spec) {
    if (spec.mode < 0 || spec.mode > 2) return ERR_WRONGUSAGE;
    Display* d = display_current();
    if (!d) return ERR_WRONGUSAGE;
    // Declared here so that a temporary bitmap outlives the save below, which reads it through
    // shot.image, and is freed on every return.
    BitmapGuard temporary;
    SnapshotImage shot;
    const int e = spec.mode == 1 ? snapshot_picture(d, &temporary, &shot)
                                 : snapshot_screen(d, spec.mode, &temporary, &shot);
    if (e) return e;
    // An empty adapter name is passed on as null. The palette goes along only with a palette
    // image; a picture rendered by bgpic_render_area is RGB, so its palette is left out.
    return image_save_object(spec.format, shot.image, shot.width, shot.height, spec.path,
                             spec.adapter && spec.adapter[0] ? spec.adapter : nullptr, spec.tags, nullptr, -1,
                             nullptr, shot.palette_image, shot.palette_image ? shot.palette : nullptr, spec.depth, -1,
                             spec.quality, spec.dither, 0);
}
