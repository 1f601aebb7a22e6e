// Display windows over SDL2: one SDL_Window, SDL_Renderer and streaming XRGB8888
// texture per display. The texture is the back buffer: blits update the sub-rectangle
// they touch straight from the caller's pixels (32-bit ARGB needs no conversion: the
// texture has no alpha, so the alpha byte is ignored), and a present draws the texture
// 1:1 or stretched into the picture area over black. A window surface is XRGB8888 too,
// so a software renderer's present is a plain copy rather than a conversion.
#include "platform/os_display.h"

#include "platform/linux/os_sdl_api.h"
#include "platform/linux/x11_errors.h"
#include "platform/os_input.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/error_codes.h"

struct OsDisplay {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int32_t buffer_width = 0, buffer_height = 0;    // the texture's size
    int32_t client_width = 0, client_height = 0;    // the unscaled back buffer size
    int32_t picture_width = 0, picture_height = 0;  // 0: shown 1:1
    int smooth = 0;
    uint32_t flags = 0;
    bool dirty = true;
    // While `partial` is set, everything drawn since the last present lies in `damage`;
    // a software renderer with the picture shown 1:1 then copies and shows only those
    // rectangles (its window surface keeps the rest).
    bool partial = false;
    bool software = false;
    std::vector<SDL_Rect> damage;
    int64_t presents = 0;  // presentations since the window opened
    int64_t flips = 0;     // of them, those os_display_flip asked for
    void* user = nullptr;
    OsRegion drag[OS_MAX_REGIONS]{};
    OsRegion size[OS_MAX_REGIONS]{};
    int drag_count = 0, size_count = 0;
    std::vector<uint32_t> scratch;  // converted rows of palette sources and fills
    bool accepts_drops = false;
    bool clipboard_viewer = false;
    int mode_monitor = -1;  // the monitor whose mode the window switched, -1: none
};

namespace {

bool g_started = false;
bool g_headless = false;
// The windows of a headless driver are seen by nobody, unless the variable that has the
// driver save every presented frame to a file is set (to any value: taken as watched).
// An unseen window's presents only count: its window surface is drawn only when the
// window is read back, which draws the whole back buffer first.
bool g_unseen = false;
std::vector<OsDisplay*> g_open;
// The program's icon that every window gets (empty: none).
std::vector<uint32_t> g_program_icon;
int32_t g_program_icon_width = 0, g_program_icon_height = 0;

constexpr const char* kWindowData = "gx.display";

std::vector<OsFakeMode> g_fake_modes;  // a made-up mode list (the test seam), or empty
bool faking() { return !g_fake_modes.empty(); }

void restore_all_modes();
void restore_window_mode(OsDisplay* d);
void read_fake_modes_from_environment();

// Drops still queued own their names, which the window system's queue would only
// forget when it is flushed or ended.
void drop_queued_drops()
{
    SDL_Event e;
    while (sdl().SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_DROPFILE, SDL_DROPCOMPLETE) == 1)
        if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) sdl().SDL_free(e.drop.file);
}

// Drop and clipboard notices are switched for the whole window system: on while any
// open window wants them.
void update_notice_states()
{
    bool drops = false, clipboard = false;
    for (const OsDisplay* d : g_open) {
        drops = drops || d->accepts_drops;
        clipboard = clipboard || d->clipboard_viewer;
    }
    const Uint8 drop_state = drops ? SDL_ENABLE : SDL_DISABLE;
    if (!drops) drop_queued_drops();
    for (Uint32 type : {SDL_DROPFILE, SDL_DROPTEXT, SDL_DROPBEGIN, SDL_DROPCOMPLETE}) sdl().SDL_EventState(type, drop_state);
    sdl().SDL_EventState(SDL_CLIPBOARDUPDATE, clipboard ? SDL_ENABLE : SDL_DISABLE);
}

// SDL keeps its own copy of the picture.
bool apply_program_icon(OsDisplay* d)
{
    if (g_program_icon.empty() || !d->window) return true;
    SDL_Surface* surface = sdl().SDL_CreateRGBSurfaceWithFormatFrom(g_program_icon.data(), g_program_icon_width,
                                                                    g_program_icon_height, 32, g_program_icon_width * 4,
                                                                    SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return false;
    sdl().SDL_SetWindowIcon(d->window, surface);
    sdl().SDL_FreeSurface(surface);
    return true;
}

OsDisplay* from_window(SDL_Window* window)
{
    return window ? static_cast<OsDisplay*>(sdl().SDL_GetWindowData(window, kWindowData)) : nullptr;
}

// Everything must be drawn again at the next present.
void mark_all(OsDisplay* d)
{
    d->dirty = true;
    d->partial = false;
    d->damage.clear();
}

constexpr size_t kMaxDamage = 32;

int64_t area(const SDL_Rect& r) { return int64_t(r.w) * r.h; }

SDL_Rect bounding(const SDL_Rect& a, const SDL_Rect& b)
{
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return SDL_Rect{x0, y0, x1 - x0, y1 - y0};
}

// A rectangle of the texture changed. Past kMaxDamage rectangles the new one is merged
// into the one it grows least; a damage as large as the buffer is the whole picture.
void mark_rect(OsDisplay* d, const SDL_Rect& r)
{
    if (g_unseen) {
        d->dirty = true;  // counted at the next present; no part of it is drawn
        return;
    }
    if (!d->dirty) {
        d->dirty = true;
        d->partial = true;
        d->damage.assign(1, r);
        return;
    }
    if (!d->partial) return;
    for (SDL_Rect& k : d->damage) {
        const SDL_Rect u = bounding(k, r);
        if (area(u) == area(k)) return;  // already inside
        if (area(u) == area(r)) {
            k = r;  // covers it
            return;
        }
    }
    if (d->damage.size() < kMaxDamage) {
        d->damage.push_back(r);
        return;
    }
    size_t best = 0;
    int64_t growth = INT64_MAX;
    for (size_t i = 0; i < d->damage.size(); ++i) {
        const int64_t g = area(bounding(d->damage[i], r)) - area(d->damage[i]);
        if (g < growth) growth = g, best = i;
    }
    d->damage[best] = bounding(d->damage[best], r);
    if (area(d->damage[best]) >= int64_t(d->buffer_width) * d->buffer_height) mark_all(d);
}

// Makes (or remakes) the texture at the given size, cleared to black.
bool make_texture(OsDisplay* d, int32_t width, int32_t height)
{
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (d->texture && d->buffer_width == width && d->buffer_height == height) return true;
    SDL_Texture* t = sdl().SDL_CreateTexture(d->renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!t) return false;
    sdl().SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
    sdl().SDL_SetTextureScaleMode(t, d->smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    // The software renderer keeps a texture in a surface it makes cleared; any other
    // renderer's new texture is cleared here (a lock may hand out undefined memory).
    void* pixels = nullptr;
    int pitch = 0;
    if (!d->software && sdl().SDL_LockTexture(t, nullptr, &pixels, &pitch) == 0) {
        for (int32_t y = 0; y < height; ++y) std::memset(static_cast<uint8_t*>(pixels) + size_t(y) * pitch, 0, size_t(width) * 4);
        sdl().SDL_UnlockTexture(t);
    }
    if (d->texture) sdl().SDL_DestroyTexture(d->texture);
    d->texture = t;
    d->buffer_width = width;
    d->buffer_height = height;
    mark_all(d);
    return true;
}

// Cuts a rectangle at the texture's edges, moving the source origin with a negative
// destination; false when nothing is left.
bool clip_to_buffer(const OsDisplay* d, int32_t* sx, int32_t* sy, int32_t* dx, int32_t* dy, int32_t* w, int32_t* h)
{
    if (*dx < 0) {
        *sx -= *dx;
        *w += *dx;
        *dx = 0;
    }
    if (*dy < 0) {
        *sy -= *dy;
        *h += *dy;
        *dy = 0;
    }
    if (*sx < 0 || *sy < 0) return false;
    *w = std::min<int64_t>(*w, int64_t(d->buffer_width) - *dx);
    *h = std::min<int64_t>(*h, int64_t(d->buffer_height) - *dy);
    return *w > 0 && *h > 0;
}

// Where the texture goes in the window.
SDL_Rect picture_rect(const OsDisplay* d)
{
    int ow = 0, oh = 0;
    sdl().SDL_GetRendererOutputSize(d->renderer, &ow, &oh);
    if (!d->picture_width || !d->picture_height) {
        // a full-screen window in a larger mode shows the buffer in the middle
        if (d->mode_monitor < 0) return SDL_Rect{0, 0, d->buffer_width, d->buffer_height};
        return SDL_Rect{ow > d->buffer_width ? (ow - d->buffer_width) / 2 : 0,
                        oh > d->buffer_height ? (oh - d->buffer_height) / 2 : 0, d->buffer_width, d->buffer_height};
    }
    return SDL_Rect{(ow - d->picture_width) / 2 > 0 ? (ow - d->picture_width) / 2 : 0,
                    (oh - d->picture_height) / 2 > 0 ? (oh - d->picture_height) / 2 : 0, d->picture_width,
                    d->picture_height};
}

void render(OsDisplay* d)
{
    const SDL_Rect dst = picture_rect(d);
    int ow = 0, oh = 0;
    sdl().SDL_GetRendererOutputSize(d->renderer, &ow, &oh);
    // The borders are cleared only when the picture leaves any.
    if (dst.x > 0 || dst.y > 0 || dst.w < ow || dst.h < oh) {
        sdl().SDL_SetRenderDrawColor(d->renderer, 0, 0, 0, 255);
        sdl().SDL_RenderClear(d->renderer);
    }
    sdl().SDL_RenderCopy(d->renderer, d->texture, nullptr, &dst);
}

bool inside(const OsRegion& r, int x, int y) { return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height; }

// The edge a size region stands for, by where it lies in the window.
SDL_HitTestResult edge_of(const OsRegion& r, int32_t w, int32_t h)
{
    const int32_t left = r.x, top = r.y, right = r.x + r.width - 1, bottom = r.y + r.height - 1;
    const bool top_band = bottom >= 0 && top <= 9;
    const bool left_band = right >= 0 && left <= 9;
    const bool bottom_band = bottom >= h - 10 && top <= h - 1;
    const bool right_band = right >= w - 10 && left <= w - 1;
    if (top_band && left_band) return SDL_HITTEST_RESIZE_TOPLEFT;
    if (bottom_band && right >= 0 && left <= 10) return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    if (top_band && right_band) return SDL_HITTEST_RESIZE_TOPRIGHT;
    if (bottom_band && right_band) return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    if (bottom >= 0 && top <= h - 1 && left_band) return SDL_HITTEST_RESIZE_LEFT;
    if (bottom >= 0 && top <= h - 1 && right_band) return SDL_HITTEST_RESIZE_RIGHT;
    if (top_band && right >= 0 && left <= w - 1) return SDL_HITTEST_RESIZE_TOP;
    if (bottom_band && right >= 0 && left <= w - 1) return SDL_HITTEST_RESIZE_BOTTOM;
    return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
}

SDL_HitTestResult SDLCALL hit_test(SDL_Window* window, const SDL_Point* p, void* data)
{
    const OsDisplay* d = static_cast<const OsDisplay*>(data);
    int w = 0, h = 0;
    sdl().SDL_GetWindowSize(window, &w, &h);
    if (d->flags & OS_DISPLAY_SIZEABLE)
        for (int i = 0; i < d->size_count; ++i)
            if (inside(d->size[i], p->x, p->y)) return edge_of(d->size[i], w, h);
    if (!(d->flags & OS_DISPLAY_FIXED))
        for (int i = 0; i < d->drag_count; ++i)
            if (inside(d->drag[i], p->x, p->y)) return SDL_HITTEST_DRAGGABLE;
    return SDL_HITTEST_NORMAL;
}

}  // namespace

// ---- The video system ---------------------------------------------------------------------

int os_display_init()
{
    if (g_started) return 0;
    if (!sdl_load()) return ERR_SCREEN;
    sdl().SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    const bool named = asked && *asked;
    // Before SDL's X11 video starts: SDL hands the errors it does not expect to the
    // handler it found, and puts that one back when it ends (its last connection closes
    // after that).
    if (!named || std::strcmp(asked, "x11") == 0) x11_survive_sends_to_vanished_windows();
    bool up = sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!up && named) {
        std::fprintf(stderr, "Cannot start the video driver \"%s\": %s\n", asked, sdl().SDL_GetError());
        return ERR_SCREEN;
    }
    // Without a window system SDL may settle for its off-screen renderer driver; the
    // plain headless one is what runs everywhere.
    const char* picked = up ? sdl().SDL_GetCurrentVideoDriver() : nullptr;
    if (!named && (!up || (picked && std::strcmp(picked, "offscreen") == 0))) {
        std::fprintf(stderr, "No window system reachable; displays run headless.\n");
        if (up) sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
        sdl().SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        if (sdl().SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return ERR_SCREEN;
    }
    read_fake_modes_from_environment();
    const char* name = sdl().SDL_GetCurrentVideoDriver();
    g_headless = name && (std::strcmp(name, "dummy") == 0 || std::strcmp(name, "offscreen") == 0);
    g_unseen = g_headless && !std::getenv(std::strcmp(name, "dummy") == 0 ? "SDL_VIDEO_DUMMY_SAVE_FRAMES"
                                                                          : "SDL_VIDEO_OFFSCREEN_SAVE_FRAMES");
    g_started = true;
    os_input_sdl_started();
    return 0;
}

void os_display_quit()
{
    os_tray_quit();
    restore_all_modes();
    while (!g_open.empty()) os_display_close(g_open.back());
    if (g_started) {
        drop_queued_drops();
        os_pointer_release_all();
        sdl().SDL_QuitSubSystem(SDL_INIT_VIDEO);
        // SDL itself ends with its last subsystem.
        if (sdl_was_init(SDL_INIT_EVERYTHING) == 0) sdl().SDL_Quit();
    }
    g_started = false;
}

const char* os_display_driver()
{
    const char* name = g_started ? sdl().SDL_GetCurrentVideoDriver() : nullptr;
    return name ? name : "";
}

int os_display_headless() { return g_headless ? 1 : 0; }

// ---- Windows ------------------------------------------------------------------------------

int os_display_open(const OsDisplaySpec* spec, OsDisplay** out)
{
    *out = nullptr;
    if (!spec || spec->width < 1 || spec->height < 1) return ERR_WINDOW;
    if (const int rc = os_display_init()) return rc;
    OsDisplay* d = new (std::nothrow) OsDisplay;
    if (!d) return ERR_MEM;
    d->flags = spec->flags;
    d->smooth = spec->smooth_scale;
    d->client_width = spec->width;
    d->client_height = spec->height;

    Uint32 wf = 0;
    if (spec->flags & OS_DISPLAY_BORDERLESS) wf |= SDL_WINDOW_BORDERLESS;
    if (spec->flags & OS_DISPLAY_SIZEABLE) wf |= SDL_WINDOW_RESIZABLE;
    if ((spec->flags & OS_DISPLAY_MAXIMIZED) && (spec->flags & OS_DISPLAY_SIZEABLE)) wf |= SDL_WINDOW_MAXIMIZED;
    if (spec->flags & OS_DISPLAY_ALWAYS_ON_TOP) wf |= SDL_WINDOW_ALWAYS_ON_TOP;
    if (spec->flags & OS_DISPLAY_SKIP_TASKBAR) wf |= SDL_WINDOW_SKIP_TASKBAR;
    if (spec->open_flags & OS_OPEN_FULLSCREEN) wf |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    const int monitor = spec->monitor >= 0 && spec->monitor < sdl().SDL_GetNumVideoDisplays() ? spec->monitor : 0;
    const int x = spec->x == OS_DISPLAY_CENTERED ? int(SDL_WINDOWPOS_CENTERED_DISPLAY(monitor)) : spec->x;
    const int y = spec->y == OS_DISPLAY_CENTERED ? int(SDL_WINDOWPOS_CENTERED_DISPLAY(monitor)) : spec->y;
    // The window is made hidden and untitled and shown once it is complete: the first
    // accelerated renderer replaces the window it is made for (with one of another
    // visual, sometimes twice), and a window shown before that would appear, take the
    // keyboard focus and vanish again. So the window system sees one window, with its
    // title and icon, from the moment it appears.
    d->window = sdl().SDL_CreateWindow("", x, y, spec->width, spec->height, wf | SDL_WINDOW_HIDDEN);
    if (!d->window) {
        delete d;
        return ERR_WINDOW;
    }
    const bool software = g_headless || (spec->open_flags & OS_OPEN_SOFTWARE);
    const Uint32 vsync = (spec->open_flags & OS_OPEN_VSYNC) ? SDL_RENDERER_PRESENTVSYNC : 0;
    if (!software) d->renderer = sdl().SDL_CreateRenderer(d->window, -1, SDL_RENDERER_ACCELERATED | vsync);
    if (!d->renderer) d->renderer = sdl().SDL_CreateRenderer(d->window, -1, SDL_RENDERER_SOFTWARE);
    SDL_RendererInfo info{};
    d->software = d->renderer && sdl().SDL_GetRendererInfo(d->renderer, &info) == 0 &&
                  (info.flags & SDL_RENDERER_SOFTWARE);
    if (!d->renderer || !make_texture(d, spec->width, spec->height)) {
        if (d->renderer) sdl().SDL_DestroyRenderer(d->renderer);
        sdl().SDL_DestroyWindow(d->window);
        delete d;
        return ERR_WINDOW;
    }
    sdl().SDL_SetWindowData(d->window, kWindowData, d);
    g_open.push_back(d);
    sdl().SDL_SetWindowTitle(d->window, spec->title ? spec->title : "");
    apply_program_icon(d);
    if (!(spec->open_flags & OS_OPEN_HIDDEN)) {
        if (spec->open_flags & OS_OPEN_NO_ACTIVATE) sdl().SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
        sdl().SDL_ShowWindow(d->window);
        sdl().SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
    }
    render(d);
    sdl().SDL_RenderPresent(d->renderer);
    *out = d;
    return 0;
}

void os_display_close(OsDisplay* d)
{
    if (!d) return;
    g_open.erase(std::remove(g_open.begin(), g_open.end(), d), g_open.end());
    if (d->accepts_drops || d->clipboard_viewer) update_notice_states();
    restore_window_mode(d);
    if (d->texture) sdl().SDL_DestroyTexture(d->texture);
    if (d->renderer) sdl().SDL_DestroyRenderer(d->renderer);
    if (d->window) sdl().SDL_DestroyWindow(d->window);
    delete d;
}

int os_display_set_title(OsDisplay* d, const char* title)
{
    if (!d) return ERR_WINDOW;
    sdl().SDL_SetWindowTitle(d->window, title ? title : "");
    return 0;
}

int os_display_set_program_icon(const uint32_t* argb, int32_t width, int32_t height)
{
    g_program_icon.clear();
    g_program_icon_width = g_program_icon_height = 0;
    if (!argb || width < 1 || height < 1) return 0;
    if (width > 4096 || height > 4096) return ERR_WINDOW;
    try {
        g_program_icon.assign(argb, argb + size_t(width) * size_t(height));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    g_program_icon_width = width;
    g_program_icon_height = height;
    bool ok = true;
    for (OsDisplay* d : g_open) ok = apply_program_icon(d) && ok;
    return ok ? 0 : ERR_WINDOW;
}

int os_message_box(const char* title, const char* text, const char* const* buttons, int32_t count, int32_t kind,
                   int32_t* chosen)
{
    *chosen = -1;
    if (!buttons || count < 1) return ERR_WRONGUSAGE;
    if (const int rc = os_display_init()) return rc == ERR_SCREEN ? ERR_UNSUPPORTEDFEAT : rc;
    if (g_headless) return ERR_UNSUPPORTEDFEAT;
    std::vector<SDL_MessageBoxButtonData> data;
    try {
        data.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    for (int32_t i = 0; i < count; ++i) {
        data[size_t(i)].buttonid = i;
        data[size_t(i)].text = buttons[i] ? buttons[i] : "";
        data[size_t(i)].flags = 0;
    }
    data.front().flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    data.back().flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    Uint32 flags = SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    if (kind == OS_MESSAGE_ERROR) flags |= SDL_MESSAGEBOX_ERROR;
    else if (kind == OS_MESSAGE_WARNING) flags |= SDL_MESSAGEBOX_WARNING;
    else if (kind == OS_MESSAGE_INFORMATION) flags |= SDL_MESSAGEBOX_INFORMATION;
    SDL_Window* parent = nullptr;
    for (OsDisplay* d : g_open)
        if (!(sdl().SDL_GetWindowFlags(d->window) & SDL_WINDOW_HIDDEN)) parent = d->window;
    SDL_MessageBoxData box{};
    box.flags = flags;
    box.window = parent;
    box.title = title ? title : "";
    box.message = text ? text : "";
    box.numbuttons = count;
    box.buttons = data.data();
    int id = -1;
    if (sdl().SDL_ShowMessageBox(&box, &id) != 0) {
        std::fprintf(stderr, "Cannot show the message box: %s\n", sdl().SDL_GetError());
        return ERR_WINDOW;
    }
    *chosen = id >= 0 && id < count ? id : -1;
    return 0;
}

int os_display_move(OsDisplay* d, int32_t x, int32_t y)
{
    if (!d) return ERR_WINDOW;
    const int m = os_display_monitor(d);
    sdl().SDL_SetWindowPosition(d->window, x == OS_DISPLAY_CENTERED ? int(SDL_WINDOWPOS_CENTERED_DISPLAY(m)) : x,
                          y == OS_DISPLAY_CENTERED ? int(SDL_WINDOWPOS_CENTERED_DISPLAY(m)) : y);
    return 0;
}

int os_display_resize(OsDisplay* d, int32_t width, int32_t height)
{
    if (!d || width < 1 || height < 1) return ERR_WINDOW;
    sdl().SDL_SetWindowSize(d->window, width, height);
    d->client_width = width;
    d->client_height = height;
    if (!d->picture_width && !make_texture(d, width, height)) return ERR_MEM;
    mark_all(d);
    return 0;
}

int os_display_show(OsDisplay* d, int shown)
{
    if (!d) return ERR_WINDOW;
    if (shown)
        sdl().SDL_ShowWindow(d->window);
    else
        sdl().SDL_HideWindow(d->window);
    mark_all(d);
    return 0;
}

int os_display_minimize(OsDisplay* d, int minimize)
{
    if (!d) return ERR_WINDOW;
    // Headless drivers have no minimised state: the window is hidden instead, so that
    // the window's flags still say what happened.
    if (os_display_headless()) {
        if (minimize)
            sdl().SDL_HideWindow(d->window);
        else
            sdl().SDL_ShowWindow(d->window);
    } else if (minimize) {
        sdl().SDL_MinimizeWindow(d->window);
    } else {
        sdl().SDL_RestoreWindow(d->window);
    }
    mark_all(d);
    return 0;
}

int os_display_activate(OsDisplay* d)
{
    if (!d) return ERR_WINDOW;
    sdl().SDL_RaiseWindow(d->window);
    return 0;
}

int os_display_is_maximized(OsDisplay* d)
{
    return d && (sdl().SDL_GetWindowFlags(d->window) & SDL_WINDOW_MAXIMIZED) ? 1 : 0;
}

int os_display_frame_size(OsDisplay* d, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom)
{
    int t = 0, l = 0, b = 0, r = 0;
    if (d && !(d->flags & OS_DISPLAY_BORDERLESS) && sdl().SDL_GetWindowBordersSize(d->window, &t, &l, &b, &r) != 0)
        t = l = b = r = 0;
    if (left) *left = l;
    if (top) *top = t;
    if (right) *right = r;
    if (bottom) *bottom = b;
    return 0;
}

int os_display_geometry(OsDisplay* d, int32_t* x, int32_t* y, int32_t* width, int32_t* height)
{
    if (!d) return ERR_WINDOW;
    int px = 0, py = 0, w = 0, h = 0;
    sdl().SDL_GetWindowPosition(d->window, &px, &py);
    sdl().SDL_GetWindowSize(d->window, &w, &h);
    if (x) *x = px;
    if (y) *y = py;
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}

int os_display_buffer_size(OsDisplay* d, int32_t* width, int32_t* height)
{
    if (!d) return ERR_WINDOW;
    if (width) *width = d->buffer_width;
    if (height) *height = d->buffer_height;
    return 0;
}

int os_display_set_regions(OsDisplay* d, const OsRegion* drag, int drag_count, const OsRegion* size, int size_count)
{
    if (!d) return ERR_WINDOW;
    d->drag_count = drag ? std::clamp(drag_count, 0, int(OS_MAX_REGIONS)) : 0;
    d->size_count = size ? std::clamp(size_count, 0, int(OS_MAX_REGIONS)) : 0;
    if (d->drag_count) std::memcpy(d->drag, drag, sizeof(OsRegion) * d->drag_count);
    if (d->size_count) std::memcpy(d->size, size, sizeof(OsRegion) * d->size_count);
    // The window system asks for every press; without regions it need not.
    sdl().SDL_SetWindowHitTest(d->window, d->drag_count || d->size_count ? hit_test : nullptr, d);
    return 0;
}

int os_display_set_scale(OsDisplay* d, int32_t picture_width, int32_t picture_height, int smooth)
{
    if (!d) return ERR_WINDOW;
    const bool on = picture_width > 0 && picture_height > 0;
    d->picture_width = on ? picture_width : 0;
    d->picture_height = on ? picture_height : 0;
    d->smooth = smooth;
    sdl().SDL_SetTextureScaleMode(d->texture, smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    if (!on && !make_texture(d, d->client_width, d->client_height)) return ERR_MEM;
    mark_all(d);
    return 0;
}

// ---- Drawing into the back buffer ---------------------------------------------------------

int os_display_blit(OsDisplay* d, const void* pixels, int32_t stride, int32_t source_width, int32_t source_height,
                    int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t width, int32_t height,
                    int32_t target_width, int32_t target_height, const uint32_t* palette, uint32_t flags)
{
    if (!d || !pixels || stride <= 0) return 0;
    if (!(flags & OS_BLIT_UNSCALED) && target_width > 0 && target_height > 0) {
        // The whole picture, stretched into the window.
        if (!make_texture(d, source_width, source_height)) return ERR_MEM;
        if (d->picture_width != target_width || d->picture_height != target_height) mark_all(d);
        d->picture_width = target_width;
        d->picture_height = target_height;
    } else if (d->picture_width && !(flags & OS_BLIT_SCALED)) {
        // Back to 1:1 at the window's own size.
        d->picture_width = d->picture_height = 0;
        if (!make_texture(d, d->client_width, d->client_height)) return ERR_MEM;
    }
    if (!clip_to_buffer(d, &sx, &sy, &dx, &dy, &width, &height)) return 0;
    if (source_width > 0) width = std::min<int64_t>(width, int64_t(source_width) - sx);
    if (source_height > 0) height = std::min<int64_t>(height, int64_t(source_height) - sy);
    if (width <= 0 || height <= 0) return 0;
    const SDL_Rect rect{dx, dy, width, height};
    if (palette) {
        const uint8_t* src = static_cast<const uint8_t*>(pixels);
        d->scratch.resize(size_t(width) * height);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = src + size_t(sy + y) * stride + sx;
            uint32_t* out = d->scratch.data() + size_t(y) * width;
            for (int32_t x = 0; x < width; ++x) out[x] = palette[row[x]];
        }
        sdl().SDL_UpdateTexture(d->texture, &rect, d->scratch.data(), width * 4);
    } else {
        const uint32_t* src = static_cast<const uint32_t*>(pixels) + size_t(sy) * stride + sx;
        sdl().SDL_UpdateTexture(d->texture, &rect, src, stride * 4);
    }
    mark_rect(d, rect);
    return 0;
}

int os_display_fill_rect(OsDisplay* d, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb)
{
    if (!d) return 0;
    int32_t sx = 0, sy = 0;
    if (!clip_to_buffer(d, &sx, &sy, &x, &y, &width, &height)) return 0;
    d->scratch.assign(size_t(width) * height, argb);
    const SDL_Rect rect{x, y, width, height};
    sdl().SDL_UpdateTexture(d->texture, &rect, d->scratch.data(), width * 4);
    mark_rect(d, rect);
    return 0;
}

int os_display_plot(OsDisplay* d, int32_t x, int32_t y, uint32_t argb) { return os_display_fill_rect(d, x, y, 1, 1, argb); }

int os_display_line(OsDisplay* d, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t argb)
{
    if (!d) return 0;
    // Bresenham, both ends included; points off the buffer are skipped by the plot.
    int64_t dx = std::abs(int64_t(x2) - x1), dy = -std::abs(int64_t(y2) - y1);
    const int step_x = x1 < x2 ? 1 : -1, step_y = y1 < y2 ? 1 : -1;
    int64_t err = dx + dy;
    int64_t x = x1, y = y1;
    for (;;) {
        if (x >= 0 && y >= 0 && x < d->buffer_width && y < d->buffer_height)
            os_display_plot(d, int32_t(x), int32_t(y), argb);
        if (x == x2 && y == y2) break;
        // Stop once the line has left the buffer for good in a direction it keeps going.
        if ((step_x > 0 && x >= d->buffer_width && dx) || (step_y > 0 && y >= d->buffer_height && dy) ||
            (step_x < 0 && x < 0 && dx) || (step_y < 0 && y < 0 && dy))
            break;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += step_x;
        }
        if (e2 <= dx) {
            err += dx;
            y += step_y;
        }
    }
    return 0;
}

// ---- Presentation -------------------------------------------------------------------------

// Shows the damaged rectangles only: each copied from the texture into the window
// surface, then those parts of the surface shown.
void present_damage(OsDisplay* d)
{
    const SDL_Rect at = picture_rect(d);
    SDL_Rect shown[kMaxDamage];
    int n = 0;
    for (const SDL_Rect& r : d->damage) {
        const SDL_Rect dst{r.x + at.x, r.y + at.y, r.w, r.h};
        sdl().SDL_RenderCopy(d->renderer, d->texture, &r, &dst);
        shown[n++] = dst;
    }
    if (!n) return;
    sdl().SDL_RenderFlush(d->renderer);
    sdl().SDL_UpdateWindowSurfaceRects(d->window, shown, n);
}

int os_display_present(OsDisplay* d)
{
    if (!d || !d->dirty) return 0;
    if (g_unseen) {
        // nothing to draw: the next read of the window draws the back buffer
    } else if (d->partial && d->software && !d->picture_width) {
        present_damage(d);
    } else {
        render(d);
        sdl().SDL_RenderPresent(d->renderer);
    }
    d->dirty = false;
    d->partial = false;
    d->damage.clear();
    ++d->presents;
    return 1;
}

int os_display_flip(OsDisplay* d)
{
    if (!d) return 0;
    // A flip presents even when nothing changed; the window surface of a software
    // renderer already shows the picture then, so only changed parts are drawn.
    if (!d->dirty) {
        d->dirty = true;
        d->partial = true;
        d->damage.clear();
    }
    ++d->flips;
    return os_display_present(d);
}

int64_t os_display_present_count(OsDisplay* d, int64_t* flips)
{
    if (flips) *flips = d ? d->flips : 0;
    return d ? d->presents : 0;
}

int os_display_present_all()
{
    int n = 0;
    for (OsDisplay* d : g_open) n += os_display_present(d);
    return n;
}

int os_display_read_pixels(OsDisplay* d, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* out)
{
    if (!d || !out || width <= 0 || height <= 0 || x < 0 || y < 0) return ERR_GRABSCREEN;
    int ow = 0, oh = 0;
    if (sdl().SDL_GetRendererOutputSize(d->renderer, &ow, &oh) != 0) return ERR_GRABSCREEN;
    if (int64_t(x) + width > ow || int64_t(y) + height > oh) return ERR_GRABSCREEN;
    // What the next present shows: drawn afresh, read before it is presented.
    render(d);
    const SDL_Rect rect{x, y, width, height};
    if (sdl().SDL_RenderReadPixels(d->renderer, &rect, SDL_PIXELFORMAT_ARGB8888, out, width * 4) != 0) return ERR_GRABSCREEN;
    for (size_t i = 0, n = size_t(width) * height; i < n; ++i) out[i] |= 0xFF000000u;
    mark_all(d);
    return 0;
}

// ---- Window events ------------------------------------------------------------------------

int os_display_pump(void (*sink)(const OsDisplayEvent* event, void* user), void* user)
{
    if (!g_started) return 0;
    sdl().SDL_PumpEvents();
    int handed = 0;
    SDL_Event e;
    while (sdl().SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) == 1) {
        OsDisplay* d = from_window(sdl().SDL_GetWindowFromID(e.window.windowID));
        if (!d) continue;
        OsDisplayEvent out{OS_DISPLAY_EVENT_NONE, d, 0, 0, 0, 0};
        switch (e.window.event) {
        case SDL_WINDOWEVENT_EXPOSED: mark_all(d); break;
        case SDL_WINDOWEVENT_CLOSE: out.kind = OS_DISPLAY_EVENT_CLOSE; break;
        case SDL_WINDOWEVENT_MOVED:
            out.kind = OS_DISPLAY_EVENT_MOVE;
            out.x = e.window.data1;
            out.y = e.window.data2;
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            mark_all(d);
            out.kind = OS_DISPLAY_EVENT_SIZE;
            out.width = e.window.data1;
            out.height = e.window.data2;
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: out.kind = OS_DISPLAY_EVENT_ACTIVE; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: out.kind = OS_DISPLAY_EVENT_INACTIVE; break;
        case SDL_WINDOWEVENT_MINIMIZED: out.kind = OS_DISPLAY_EVENT_HIDE; break;
        case SDL_WINDOWEVENT_RESTORED:
            mark_all(d);
            out.kind = OS_DISPLAY_EVENT_SHOW;
            break;
        default: break;
        }
        if (out.kind != OS_DISPLAY_EVENT_NONE && sink) {
            sink(&out, user);
            ++handed;
        }
    }
    // Input nobody takes yet must not pile up without end.
    if (sdl().SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 4096)
        sdl().SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    return handed;
}

namespace {
int set_notice_flag(OsDisplay* d, bool OsDisplay::*flag, int on)
{
    if (!d) return ERR_WINDOW;
    d->*flag = on != 0;
    update_notice_states();
    return 0;
}
}  // namespace

int os_display_accept_drops(OsDisplay* d, int accept) { return set_notice_flag(d, &OsDisplay::accepts_drops, accept); }

int os_display_accepts_drops(OsDisplay* d) { return d && d->accepts_drops ? 1 : 0; }

int os_display_clipboard_viewer(OsDisplay* d, int on) { return set_notice_flag(d, &OsDisplay::clipboard_viewer, on); }

int os_display_is_clipboard_viewer(OsDisplay* d) { return d && d->clipboard_viewer ? 1 : 0; }

void os_display_set_user(OsDisplay* d, void* user)
{
    if (d) d->user = user;
}

void* os_display_user(OsDisplay* d) { return d ? d->user : nullptr; }

OsDisplay* os_display_from_window_id(uint32_t window_id)
{
    return g_started && window_id ? from_window(sdl().SDL_GetWindowFromID(window_id)) : nullptr;
}

// ---- Monitors and modes -------------------------------------------------------------------

int os_monitors(OsRect* out, int max)
{
    const int n = g_started ? sdl().SDL_GetNumVideoDisplays() : 0;
    if (n <= 0) {
        if (out && max > 0) out[0] = OsRect{0, 0, 640, 480};
        return 1;
    }
    for (int i = 0; i < n && i < max && out; ++i) {
        SDL_Rect r{0, 0, 640, 480};
        sdl().SDL_GetDisplayBounds(i, &r);
        out[i] = OsRect{r.x, r.y, r.w, r.h};
    }
    return n;
}

int os_monitor_modes(int monitor, OsMode* out, int max)
{
    if (!g_started || monitor < 0 || monitor >= sdl().SDL_GetNumVideoDisplays()) return 0;
    const int n = faking() ? int(g_fake_modes.size()) : sdl().SDL_GetNumDisplayModes(monitor);
    std::vector<OsMode> seen;
    for (int i = 0; i < n; ++i) {
        SDL_DisplayMode m{};
        if (faking()) {
            m.w = g_fake_modes[size_t(i)].width;
            m.h = g_fake_modes[size_t(i)].height;
        } else if (sdl().SDL_GetDisplayMode(monitor, i, &m) != 0) {
            continue;
        }
        const bool dup = std::any_of(seen.begin(), seen.end(), [&](const OsMode& s) { return s.width == m.w && s.height == m.h; });
        if (!dup) seen.push_back(OsMode{m.w, m.h});
    }
    for (size_t i = 0; out && i < seen.size() && int(i) < max; ++i) out[i] = seen[i];
    return int(seen.size());
}

int os_display_monitor(OsDisplay* d)
{
    const int m = d ? sdl().SDL_GetWindowDisplayIndex(d->window) : 0;
    return m < 0 ? 0 : m;
}

// ---- Screen modes -------------------------------------------------------------------------
//
// A full-screen window takes the mode with SDL_SetWindowDisplayMode and
// SDL_SetWindowFullscreen; leaving full screen (or closing the window) gives the monitor
// its desktop mode back. Every window that changed a mode is put back at exit too (an
// atexit handler), so the program never leaves the screen in another mode.
//
// With a made-up mode list (os_display_set_fake_modes or GX_FAKE_SCREEN_MODES) the
// monitors offer those modes instead; a switch is then only recorded (the monitor's
// current mode, and a line in the GX_FAKE_SCREEN_MODE_LOG file), never done.

namespace {

std::vector<OsMode> g_fake_current;  // per monitor while a made-up mode is shown
std::string g_fake_log;
bool g_exit_restore = false;

void fake_log(const char* what, int32_t w, int32_t h)
{
    if (g_fake_log.empty()) return;
    if (std::FILE* f = std::fopen(g_fake_log.c_str(), "a")) {
        std::fprintf(f, "%s %dx%d\n", what, w, h);
        std::fclose(f);
    }
}

OsMode desktop_mode(int monitor)
{
    SDL_DisplayMode m{};
    if (g_started && sdl().SDL_GetDesktopDisplayMode(monitor, &m) == 0) return OsMode{m.w, m.h};
    return OsMode{640, 480};
}

void restore_window_mode(OsDisplay* d)
{
    if (!d || d->mode_monitor < 0) return;
    const int monitor = d->mode_monitor;
    d->mode_monitor = -1;
    mark_all(d);
    if (faking()) {
        const OsMode m = desktop_mode(monitor);
        if (size_t(monitor) < g_fake_current.size()) g_fake_current[size_t(monitor)] = OsMode{0, 0};
        fake_log("restore", m.width, m.height);
        return;
    }
    if (d->window) sdl().SDL_SetWindowFullscreen(d->window, 0);
}

void restore_all_modes()
{
    for (OsDisplay* d : g_open) restore_window_mode(d);
}

void restore_at_exit() { restore_all_modes(); }

// "WxH,WxH!,..." ("!": switching to it fails).
void read_fake_modes_from_environment()
{
    const char* text = std::getenv("GX_FAKE_SCREEN_MODES");
    if (!text || !*text) return;
    std::vector<OsFakeMode> modes;
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        const long w = std::strtol(p, &end, 10);
        if (end == p || *end != 'x') break;
        p = end + 1;
        const long h = std::strtol(p, &end, 10);
        if (end == p || w < 1 || h < 1 || w > 65535 || h > 65535) break;
        p = end;
        OsFakeMode m{int32_t(w), int32_t(h), 0};
        if (*p == '!') m.fails = 1, ++p;
        modes.push_back(m);
        if (*p == ',') ++p;
        else if (*p) break;
    }
    if (const char* log = std::getenv("GX_FAKE_SCREEN_MODE_LOG")) g_fake_log = log;
    os_display_set_fake_modes(modes.data(), int(modes.size()));
}

// The smallest mode holding width x height: of the modes at least that large, the one
// with the fewest pixels, the narrower on a tie (640 x 400 before 640 x 480 for 320 x 200,
// whichever the window system lists first).
template <typename Each>
bool pick_mode(int count, Each each, int32_t width, int32_t height, int* best)
{
    int64_t best_area = 0;
    int32_t best_w = 0;
    *best = -1;
    for (int i = 0; i < count; ++i) {
        int32_t w = 0, h = 0;
        if (!each(i, &w, &h) || w < width || h < height) continue;
        const int64_t area = int64_t(w) * h;
        if (*best < 0 || area < best_area || (area == best_area && w < best_w)) best_area = area, best_w = w, *best = i;
    }
    return *best >= 0;
}

}  // namespace

void os_display_set_fake_modes(const OsFakeMode* modes, int count)
{
    g_fake_modes.assign(modes, modes + (count > 0 ? count : 0));
    g_fake_current.clear();
}

int os_display_set_mode(OsDisplay* d, int monitor, int32_t width, int32_t height, int32_t depth)
{
    if (!d) return ERR_WINDOW;
    if (!g_started || monitor < 0 || monitor >= sdl().SDL_GetNumVideoDisplays()) return ERR_FINDMONITOR;
    if (!g_exit_restore) {
        std::atexit(restore_at_exit);
        g_exit_restore = true;
    }
    SDL_DisplayMode current{};
    if (sdl().SDL_GetCurrentDisplayMode(monitor, &current) != 0) return ERR_SCREEN;
    if (depth <= 0) depth = int32_t(SDL_BITSPERPIXEL(current.format));
    int best = -1;
    if (faking()) {
        if (!pick_mode(int(g_fake_modes.size()),
                       [](int i, int32_t* w, int32_t* h) {
                           *w = g_fake_modes[size_t(i)].width;
                           *h = g_fake_modes[size_t(i)].height;
                           return true;
                       },
                       width, height, &best))
            return ERR_SCREEN;
        const OsFakeMode& m = g_fake_modes[size_t(best)];
        if (m.fails) return ERR_SCREEN;  // the monitor keeps its mode
        if (g_fake_current.size() <= size_t(monitor)) g_fake_current.resize(size_t(monitor) + 1, OsMode{0, 0});
        g_fake_current[size_t(monitor)] = OsMode{m.width, m.height};
        d->mode_monitor = monitor;
        mark_all(d);
        fake_log("set", m.width, m.height);
        return 0;
    }
    const int n = sdl().SDL_GetNumDisplayModes(monitor);
    std::vector<SDL_DisplayMode> list(size_t(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i)
        if (sdl().SDL_GetDisplayMode(monitor, i, &list[size_t(i)]) != 0) list[size_t(i)] = SDL_DisplayMode{};
    if (!pick_mode(n,
                   [&](int i, int32_t* w, int32_t* h) {
                       const SDL_DisplayMode& m = list[size_t(i)];
                       if (int32_t(SDL_BITSPERPIXEL(m.format)) < depth) return false;
                       *w = m.w;
                       *h = m.h;
                       return true;
                   },
                   width, height, &best))
        return ERR_SCREEN;
    // The window goes to its monitor first: full screen takes the window's monitor.
    if (os_display_monitor(d) != monitor)
        sdl().SDL_SetWindowPosition(d->window, int(SDL_WINDOWPOS_CENTERED_DISPLAY(monitor)),
                              int(SDL_WINDOWPOS_CENTERED_DISPLAY(monitor)));
    SDL_DisplayMode mode = list[size_t(best)];
    if (sdl().SDL_SetWindowDisplayMode(d->window, &mode) != 0) return ERR_SCREEN;
    if (sdl().SDL_SetWindowFullscreen(d->window, SDL_WINDOW_FULLSCREEN) != 0) {
        sdl().SDL_SetWindowFullscreen(d->window, 0);  // back to the window and the desktop mode
        return ERR_SCREEN;
    }
    d->mode_monitor = monitor;
    mark_all(d);
    return 0;
}

int os_display_restore_mode(OsDisplay* d)
{
    if (!d) return ERR_WINDOW;
    restore_window_mode(d);
    return 0;
}

int os_monitor_current_mode(int monitor, OsMode* out)
{
    if (!g_started || monitor < 0 || monitor >= sdl().SDL_GetNumVideoDisplays()) return ERR_FINDMONITOR;
    if (faking() && size_t(monitor) < g_fake_current.size() && g_fake_current[size_t(monitor)].width > 0) {
        *out = g_fake_current[size_t(monitor)];
        return 0;
    }
    SDL_DisplayMode m{};
    if (sdl().SDL_GetCurrentDisplayMode(monitor, &m) != 0) return ERR_FINDMONITOR;
    *out = OsMode{m.w, m.h};
    return 0;
}

void os_display_minimum_size(int32_t* width, int32_t* height)
{
    // the window systems of this platform let a window shrink to a single pixel
    *width = 1;
    *height = 1;
}

// ---- Pointer ------------------------------------------------------------------------------

int os_pointer_show(OsDisplay*, int shown)
{
    if (!g_started) return 0;
    sdl().SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE);
    return 0;
}

int os_pointer_move(OsDisplay* d, int32_t x, int32_t y)
{
    if (d) sdl().SDL_WarpMouseInWindow(d->window, x, y);
    return 0;
}

int os_pointer_position(OsDisplay* d, int32_t* x, int32_t* y)
{
    if (!d) return 0;
    int px = 0, py = 0;
    if (sdl().SDL_GetMouseFocus() == d->window) {
        sdl().SDL_GetMouseState(&px, &py);
    } else {
        int wx = 0, wy = 0;
        sdl().SDL_GetGlobalMouseState(&px, &py);
        sdl().SDL_GetWindowPosition(d->window, &wx, &wy);
        px -= wx;
        py -= wy;
    }
    if (x) *x = px;
    if (y) *y = py;
    return 1;
}
