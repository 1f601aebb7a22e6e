// Pointer images over SDL2 cursors (see os_display.h). SDL frees every cursor when its
// video system quits; images made before that keep their record but stop touching the
// cursor (each image remembers the video generation it was made in).
#include "platform/linux/os_sdl_api.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "platform/os_display.h"

struct OsPointerImage {
    SDL_Cursor* cursor;   // null without a window system that shows pointers
    uint64_t generation;  // the video generation the cursor belongs to
    int32_t width, height;
    int32_t hot_x, hot_y;
};

namespace {

uint64_t g_generation = 1;
SDL_Cursor* g_standard[2] = {nullptr, nullptr};  // arrow, busy; of the current generation

bool video_up() { return sdl_was_init(SDL_INIT_VIDEO) != 0; }

// SDL's headless drivers have no cursors at all.
bool headless() {
    const char* name = video_up() ? sdl().SDL_GetCurrentVideoDriver() : nullptr;
    return !name || std::strcmp(name, "dummy") == 0 || std::strcmp(name, "offscreen") == 0;
}

bool live(const OsPointerImage* image) {
    return image && image->cursor && image->generation == g_generation && video_up();
}

}  // namespace

int os_pointer_create(const uint32_t* pixels, int32_t width, int32_t height, int32_t hot_x, int32_t hot_y,
                      OsPointerImage** out, int32_t* out_width, int32_t* out_height)
{
    *out = nullptr;
    if (!pixels || width <= 0 || height <= 0 || width > 4096 || height > 4096 || hot_x < 0 || hot_y < 0 ||
        hot_x >= width || hot_y >= height)
        return ERR_POINTERIMG;
    SDL_Cursor* cursor = nullptr;
    if (!headless()) {
        SDL_Surface* surface = sdl().SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), width, height, 32,
                                                                  width * 4, SDL_PIXELFORMAT_ARGB8888);
        if (!surface) return ERR_POINTERIMG;
        // SDL copies the pixels into its own cursor.
        cursor = sdl().SDL_CreateColorCursor(surface, hot_x, hot_y);
        sdl().SDL_FreeSurface(surface);
        if (!cursor) return ERR_POINTERIMG;
    }
    OsPointerImage* image = new (std::nothrow) OsPointerImage{cursor, g_generation, width, height, hot_x, hot_y};
    if (!image) {
        if (cursor) sdl().SDL_FreeCursor(cursor);
        return ERR_MEM;
    }
    *out = image;
    if (out_width) *out_width = width;
    if (out_height) *out_height = height;
    return 0;
}

void os_pointer_free(OsPointerImage* image)
{
    if (!image) return;
    // SDL brings its default cursor back when the one shown is freed.
    if (live(image)) sdl().SDL_FreeCursor(image->cursor);
    delete image;
}

int os_pointer_set(OsDisplay*, OsPointerImage* image, int kind)
{
    if (!video_up() || headless()) return 0;
    if (kind == OS_POINTER_IMAGE) {
        if (live(image)) sdl().SDL_SetCursor(image->cursor);
        return 0;
    }
    const int slot = kind == OS_POINTER_BUSY ? 1 : 0;
    if (!g_standard[slot]) {
        g_standard[slot] = sdl().SDL_CreateSystemCursor(slot ? SDL_SYSTEM_CURSOR_WAIT : SDL_SYSTEM_CURSOR_ARROW);
        if (!g_standard[slot]) return ERR_POINTERIMG;
    }
    sdl().SDL_SetCursor(g_standard[slot]);
    return 0;
}

void os_pointer_system_size(int32_t* width, int32_t* height)
{
    // SDL does not report the size of the system's pointer; X cursor themes default to 32.
    if (width) *width = 32;
    if (height) *height = 32;
}

void os_pointer_hot_spot(const OsPointerImage* image, int32_t* x, int32_t* y)
{
    if (x) *x = image ? image->hot_x : 0;
    if (y) *y = image ? image->hot_y : 0;
}

void* os_pointer_native(const OsPointerImage* image) { return live(image) ? image->cursor : nullptr; }

void os_pointer_release_all()
{
    g_standard[0] = g_standard[1] = nullptr;
    ++g_generation;
}
