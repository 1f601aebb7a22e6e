// Layer compositor benchmark. Prints one line per case: our frames per second and the
// peer's in the same run, and the ratio.
//
//   compose full: 10 alpha layers of 256 x 256 on a 1920 x 1080 picture composed whole
//     into the display's composition buffer (layer_compose_rect) against the same scene
//     through pixman_image_composite32 (the background copied with SRC, each layer put
//     OVER it from premultiplied a8r8g8b8).
//   compose dirty: one layer moved per frame; ours queues its old and new bounds in the
//     module refresh list and refreshes the merged rectangles (layer_refresh_rect_list);
//     pixman recomposes the same two rectangles (background and every layer meeting them).
//
// Arguments: [frames] [repetitions]. The median of the repetitions is reported; our loop
// and the peer's alternate so drift hits both. Both sides draw in memory, no window.
#include <pixman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "display/layer.h"
#include "display/layer_compose.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "runtime/library_registry.h"
#include "runtime/object_registry.h"
#include "runtime/object_types.h"
#include "startup/engine.h"
#include "startup/library_table.h"
#include "vm/vm_api.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds one scene twice, in Ours and in Peer, from the same position, colour, alpha and
// background functions, so that both sides draw equal work. The two structs offer the same steps:
// open once, then full or move for each frame, then close. main times them in turn and passes both
// the same frame numbers, which keeps the moving layer in step. After the timing it draws both
// scenes whole and compares their pixels.
constexpr int32_t kWidth = 1920, kHeight = 1080, kLayer = 256, kLayers = 10;

double seconds_of(const std::function<void()>& body) {
    const auto t0 = Clock::now();
    body();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Takes its own copy, so the caller's samples keep their order. With an even count it returns the
// upper of the two middle values: four samples give v[2]. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Pos {
    int32_t x, y;
};

// Where layer i stands in frame f: layer 0 moves, the others stay.
Pos position(int i, int f) {
    // The numbers keep every layer inside the picture. Layer 9 stands at x = 60 + 9 * 170 = 1590
    // and ends at 1846 of 1920, and the lowest row starts at y = 740 and ends at 996 of 1080.
    // Layer 0 moves at most 1199 right and 499 down, so it ends at 1515 and 835 at the furthest.
    Pos p{60 + i * 170, 80 + (i % 4) * 220};
    if (i == 0) p.x += (f * 7) % 1200, p.y += (f * 3) % 500;
    return p;
}

// The layer pixels: colour by layer, alpha a radial falloff (0 at the corners).
uint32_t colour_of(int i) { return 0xFF000000u | uint32_t(0x3050E0 + i * 0x140A05); }
// Compares squared distances, so no square root is needed. The centre gives 255, the point (64,
// 128) gives 255 - 255 * 4096 / 16384 = 192, and from a distance of 128 on the result is 0.
uint8_t alpha_at(int32_t x, int32_t y) {
    const int32_t dx = x - kLayer / 2, dy = y - kLayer / 2;
    const int32_t d = dx * dx + dy * dy, r = (kLayer / 2) * (kLayer / 2);
    return d >= r ? 0 : uint8_t(255 - 255 * d / r);
}

// Red grows from left to right and green from top to bottom, over a constant blue. Integer
// division makes x = 960 a red of 127, and the last column 254.
uint32_t background_at(int32_t x, int32_t y) {
    return 0xFF000000u | uint32_t((x * 255 / kWidth) << 16) | uint32_t((y * 255 / kHeight) << 8) | 0x40u;
}

// Owns the engine side of the scene. layers holds the pointers from layer_push, which move uses to
// shift layer 0 directly.
struct Ours {
    VMState* vm = nullptr;
    std::vector<LibraryEntry> rows;
    BGPic* pic = nullptr;
    Display* display = nullptr;
    Layer* layers[kLayers] = {};

    bool open() {
        startup_engine_init();
        vm = vm_open();
        if (!vm) return false;
        // Only the brush and bgpic libraries are registered. The chosen rows stay in the struct
        // because close passes the same array to startup_free_libraries.
        for (const LibraryEntry& row : g_library_registry)
            if (!std::strcmp(row.name, "brush") || !std::strcmp(row.name, "bgpic")) rows.push_back(row);
        int run_state = 0, applet = 0;
        if (startup_register_libraries(vm, &run_state, &applet, rows.data(), int(rows.size()))) return false;
        display_list_init(vm);
        ObjectId pid{1, nullptr};
        if (bgpic_create_blank(&pid, kWidth, kHeight, 0, nullptr, 24, -1, nullptr, 0, &pic)) return false;
        display = new Display();
        display->picture = pic;
        display->layers_on = 1;
        display->background = bitmap_new(kWidth, kHeight, 0, nullptr);
        BitmapLock lock{};
        bitmap_lock(display->background, 0, &lock);
        for (int32_t y = 0; y < kHeight; ++y) {
            // row_length counts pixels, not bytes, because it is added to a 32-bit pointer.
            auto* row = reinterpret_cast<uint32_t*>(lock.pixels) + size_t(y) * lock.row_length;
            for (int32_t x = 0; x < kWidth; ++x) row[x] = background_at(x, y);
        }
        bitmap_unlock(&lock);
        display_set_current(display);
        for (int i = 0; i < kLayers; ++i) {
            ObjectId id{10 + i, nullptr};
            Brush* b = nullptr;
            if (brush_create_from_bitmaps(vm, &id, kLayer, kLayer, colour_of(i) & 0xFFFFFF, -1, 0, 1, 0, 0, 0, 0, 0,
                                          nullptr, nullptr, 0, nullptr, -1, -1, &b))
                return false;
            uint8_t* px;
            int32_t row;
            // The brush was created in a single colour; its alpha plane, one byte per pixel, now
            // gets the radial falloff.
            void* l = bitmap_lock_pixels(b->alpha, &px, &row, 1);
            for (int32_t y = 0; y < kLayer; ++y)
                for (int32_t x = 0; x < kLayer; ++x) px[size_t(y) * row + x] = alpha_at(x, y);
            bitmap_unlock_pixels(l);
            layers[i] = layer_push(pic, OBJTYPE_BRUSH, id);
            LayerFrameState* s = layers[i]->base_state;
            const Pos p = position(i, 0);
            // The requested and the current values are set together, so the layer stands at its
            // frame 0 place, where Peer starts too.
            s->req_x = s->x = p.x, s->req_y = s->y = p.y;
            s->req_width = s->width = kLayer, s->req_height = s->height = kLayer;
        }
        // Draws the finished scene once before any timing, after all ten layers are in place.
        layer_refresh_rect(0, 0, kWidth, kHeight, 0);
        return true;
    }
    void full() { layer_compose_rect(display, pic, nullptr, 0, 0, kWidth, kHeight, 0); }
    void move(int f) {
        RectList& list = g_layer_refresh_list;
        // Without this, the rectangles of the frame before would be refreshed again.
        rect_list_clear(&list);
        LayerFrameState* s = layers[0]->base_state;
        // Queued while s still holds the old position. After the change below the same call gives
        // the new bounds, and both are needed: the old ones to uncover what lay beneath, the new
        // ones to show the layer.
        layer_queue_refresh(&list, layers[0], s);
        const Pos p = position(0, f);
        s->x = p.x, s->y = p.y;
        layer_queue_refresh(&list, layers[0], s);
        layer_refresh_rect_list(&list);
    }
    // The order matters: freeing the layers and the libraries still needs the VM, so vm_close
    // comes after both, and the display is deselected before its contents go.
    void close() {
        display_set_current(nullptr);
        bgpic_free_layers(vm, pic, 1);
        display_free_contents(display, true);
        delete display;
        rect_list_free(&g_layer_refresh_list);
        startup_free_libraries(vm, rows.data(), int(rows.size()));
        vm_close(vm);
        objreg_free_all(nullptr);
    }
};

// The pixman images use the vectors' memory directly, without a copy. The vectors must therefore
// not be resized once an image exists, and must outlive it. at holds the place where each layer is
// now drawn.
struct Peer {
    std::vector<uint32_t> bg_px, out_px, layer_px[kLayers];
    pixman_image_t* bg = nullptr;
    pixman_image_t* out = nullptr;
    pixman_image_t* layer[kLayers] = {};
    Pos at[kLayers] = {};

    void open() {
        bg_px.resize(size_t(kWidth) * kHeight);
        out_px.resize(bg_px.size());
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) bg_px[size_t(y) * kWidth + x] = background_at(x, y);
        bg = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, bg_px.data(), kWidth * 4);
        out = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, out_px.data(), kWidth * 4);
        for (int i = 0; i < kLayers; ++i) {
            layer_px[i].resize(size_t(kLayer) * kLayer);
            const uint32_t c = colour_of(i);
            for (int32_t y = 0; y < kLayer; ++y)
                for (int32_t x = 0; x < kLayer; ++x) {
                    // OVER expects colours already multiplied by their alpha. For the blue of
                    // layer 0, 224 at alpha 192 becomes 224 * 192 / 255 = 168.
                    const uint32_t a = alpha_at(x, y);
                    auto pm = [&](int shift) { return ((c >> shift & 0xFF) * a / 255) << shift; };
                    layer_px[i][size_t(y) * kLayer + x] = a << 24 | pm(16) | pm(8) | pm(0);
                }
            layer[i] = pixman_image_create_bits(PIXMAN_a8r8g8b8, kLayer, kLayer, layer_px[i].data(), kLayer * 4);
            at[i] = position(i, 0);
        }
    }
    void rect(int32_t x, int32_t y, int32_t w, int32_t h) {
        x = std::max(x, 0), y = std::max(y, 0);
        w = std::min(w, kWidth - x), h = std::min(h, kHeight - y);
        if (w <= 0 || h <= 0) return;
        // The background overwrites the area first, so nothing from the last frame shows through
        // the layers put over it.
        pixman_image_composite32(PIXMAN_OP_SRC, bg, nullptr, out, x, y, 0, 0, x, y, w, h);
        // Index order is the stacking order, so layer 9 is drawn last and lies on top.
        for (int i = 0; i < kLayers; ++i) {
            // The part of the layer inside the rectangle. For the rectangle 60, 80 of 256 x 256,
            // layer 1 at 230, 300 gives a width of 316 - 230 = 86 and a height of 336 - 300 = 36,
            // read from the layer's own corner 0, 0.
            const int32_t ix = std::max(x, at[i].x), iy = std::max(y, at[i].y);
            const int32_t iw = std::min(x + w, at[i].x + kLayer) - ix, ih = std::min(y + h, at[i].y + kLayer) - iy;
            if (iw <= 0 || ih <= 0) continue;
            pixman_image_composite32(PIXMAN_OP_OVER, layer[i], nullptr, out, ix - at[i].x, iy - at[i].y, 0, 0, ix, iy,
                                     iw, ih);
        }
    }
    void full() { rect(0, 0, kWidth, kHeight); }
    void move(int f) {
        const Pos old = at[0];
        // Must change before the first rect call, or the layer would be painted again at the place
        // it has left.
        at[0] = position(0, f);
        rect(old.x, old.y, kLayer, kLayer);
        rect(at[0].x, at[0].y, kLayer, kLayer);
    }
    void close() {
        pixman_image_unref(bg);
        pixman_image_unref(out);
        for (pixman_image_t* l : layer) pixman_image_unref(l);
    }
};

}  // namespace

// Both counts are raised to at least 1, also for text that atoi reads as 0, so median gets a
// sample and the frame rate is not taken from zero frames.
int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Ours ours;
    if (!ours.open()) {
        std::fprintf(stderr, "cannot set up the layered picture\n");
        return 1;
    }
    Peer peer;
    peer.open();
    std::printf("%d alpha layers of %dx%d on %dx%d, %d frames x %d repetitions (median)\n\n", kLayers, kLayer, kLayer,
                kWidth, kHeight, frames, reps);
    std::printf("%-28s %12s %12s %8s\n", "case", "ours", "pixman", "ratio");
    struct Case {
        const char* name;
        // The dirty case runs ten times as many frames, since each one redraws only a small area:
        // 60 becomes 600.
        int frames;
        std::function<void(int)> ours, peer;
    } cases[] = {
        {"compose full", frames, [&](int) { ours.full(); }, [&](int) { peer.full(); }},
        {"compose dirty (1 moved)", frames * 10, [&](int f) { ours.move(f); }, [&](int f) { peer.move(f); }},
    };
    // Both sides were opened at frame 0, so the first timed move goes to a new position.
    int frame = 1;
    for (const Case& c : cases) {
        std::vector<double> o, p;
        for (int r = 0; r < reps; ++r) {
            // Both loops count from the same start, and frame advances only after the pair. With
            // the defaults, the full case uses frames 1 to 300 and the dirty case begins at 301.
            const int start = frame;
            o.push_back(c.frames / seconds_of([&] {
                            for (int f = 0; f < c.frames; ++f) c.ours(start + f);
                        }));
            p.push_back(c.frames / seconds_of([&] {
                            for (int f = 0; f < c.frames; ++f) c.peer(start + f);
                        }));
            frame += c.frames;
        }
        const double a = median(o), b = median(p);
        std::printf("%-28s %8.1f fps %8.1f fps %8.3f\n", c.name, a, b, b > 0 ? a / b : 0.0);
    }
    // Both sides must show the same scene: the largest channel difference over a grid.
    ours.full();
    peer.full();
    int worst = 0;
    // Every seventh pixel each way gives 275 x 155 points. Only the three colour bytes are
    // compared, not the top byte.
    for (int32_t y = 0; y < kHeight; y += 7)
        for (int32_t x = 0; x < kWidth; x += 7) {
            const uint32_t a = bitmap_read_pixel(ours.display->composition, x, y, 0);
            const uint32_t b = peer.out_px[size_t(y) * kWidth + x];
            for (int shift : {0, 8, 16}) worst = std::max(worst, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
        }
    std::printf("\nlargest channel difference between the two compositions: %d\n", worst);
    peer.close();
    ours.close();
    return 0;
}
