// The display window contract: one window per open display, its back buffer and its
// presentation, window placement and frame sizes, drag and size regions, monitors and
// their modes. The display layer keeps one OsDisplay per open display and calls only
// these operations; platform/linux/os_sdl_display.cpp implements them over SDL2 (a
// window, a renderer and one streaming 32-bit ARGB texture per display).
//
// Back buffer: every display window has a back buffer of buffer width x height 32-bit
// 0xAARRGGBB pixels (the alpha byte is ignored). os_display_blit and the drawing
// operations write rectangles of it; nothing reaches the screen until
// os_display_present (or os_display_present_all), which the display pump calls once per
// pass, per VWait and per blocking wait, never once per blit. The back buffer is shown
// 1:1 at the window's top-left, or, for a scaled display, stretched into the picture
// area (the whole window, or the largest rectangle of the buffer's aspect ratio when the
// display keeps proportions, centred) with black borders.
//
// No window system: os_display_init first tries what SDL picks (or SDL_VIDEODRIVER);
// when no driver was asked for by name and none starts (or only SDL's off-screen one
// does), it falls back to SDL's headless "dummy" driver with the notice "No window
// system reachable; displays run headless." on stderr, so scripts still run and their
// pixels can be read back. A headless window is not drawn at its presents (nobody sees
// it; they are still counted) unless the driver is set to save each presented frame to a
// file; reading it back draws the back buffer first. When a driver named in
// SDL_VIDEODRIVER cannot start, the result is ERR_SCREEN ("Error opening screen!").
//
// Threads: main thread only (it owns SDL video). Results are 0 or an ERR_ code of
// base/error_codes.h unless an operation says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

struct OsDisplay;  // one display window, made by os_display_open

// Window flags: the bits of the display's flags word that the window reads.
constexpr uint32_t OS_DISPLAY_BORDERLESS = 1;
constexpr uint32_t OS_DISPLAY_SIZEABLE = 2;
constexpr uint32_t OS_DISPLAY_FIXED = 4;  // no moving by the user (drag regions ignored)
constexpr uint32_t OS_DISPLAY_NO_HIDE = 32;
constexpr uint32_t OS_DISPLAY_KEEP_PROPORTIONS = 32768;
constexpr uint32_t OS_DISPLAY_SKIP_TASKBAR = 524288;
constexpr uint32_t OS_DISPLAY_ALWAYS_ON_TOP = 4194304;
constexpr uint32_t OS_DISPLAY_MAXIMIZED = 268435456;

// Opening flags (not part of the display's flags word).
constexpr uint32_t OS_OPEN_HIDDEN = 0x01;     // made but not shown
constexpr uint32_t OS_OPEN_VSYNC = 0x02;      // present in step with the monitor
constexpr uint32_t OS_OPEN_SOFTWARE = 0x04;   // the software renderer
constexpr uint32_t OS_OPEN_NO_ACTIVATE = 0x08;
constexpr uint32_t OS_OPEN_FULLSCREEN = 0x10;  // desktop-sized, no frame

// os_display_blit flags.
constexpr uint32_t OS_BLIT_UNSCALED = 0x100;  // ignore the target size
constexpr uint32_t OS_BLIT_SCALED = 0x800;    // the display is scaled (with black borders); see os_display_blit

constexpr int32_t OS_DISPLAY_CENTERED = INT32_MIN;  // x or y: centre on the monitor

struct OsDisplaySpec {
    const char* title;      // UTF-8; null is ""
    int32_t x, y;           // outer window position, or OS_DISPLAY_CENTERED
    int32_t width, height;  // client size; also the back buffer size
    uint32_t flags;         // OS_DISPLAY_ bits
    uint32_t open_flags;    // OS_OPEN_ bits
    int32_t monitor;        // 0-based; used to centre and for full screen
    int32_t smooth_scale;   // 1: linear filtering when scaled, 0: nearest
};

// A drag or size region in client coordinates.
struct OsRegion {
    int32_t x, y, width, height;
};
constexpr int OS_MAX_REGIONS = 64;

struct OsRect {
    int32_t x, y, width, height;
};

struct OsMode {
    int32_t width, height;
};

// ---- The video system -----------------------------------------------------------------

// Starts SDL video once (later calls return 0 at once); see the header comment for the
// fallback. 0 or ERR_SCREEN.
int os_display_init();
// Closes every window still open and stops SDL video.
void os_display_quit();
// The name of the running video driver ("x11", "wayland", "dummy", ...), "" before init.
const char* os_display_driver();
// 1 when windows are not seen by anybody (the dummy or off-screen driver), else 0.
int os_display_headless();

// ---- Scale factor and resolution ---------------------------------------------------------

// Makes the program scale-aware: reads the resolution the desktop chose for its programs
// (over X11 its "Xft.dpi" resource), which os_dpi_scale and os_screen_dpi report from
// then on. Without one (or before this call) the screen counts as 96 dots per inch.
void os_dpi_aware();
// The display scale factor: the resolution divided by 96 (1.0 unless scale-aware).
double os_dpi_scale();
// The screen's resolution in dots per inch, the same both ways.
void os_screen_dpi(int32_t* x, int32_t* y);

// ---- The tray icon ------------------------------------------------------------------------

// Shows the program's icon in the desktop's system tray, or changes it: width x height
// ARGB pixels (blended over black where they are not opaque) with a tooltip (null or ""
// none); null pixels remove it (nothing to remove is not an error). Over X11 the icon is
// a small window of its own docked into the tray that owns the screen's system-tray
// selection; the pointer resting on it shows the tooltip beside it. ERR_TRAYICON when no
// tray runs or the window system is not X11, ERR_MEM.
int os_tray_icon(const uint32_t* argb, int32_t width, int32_t height, const char* tooltip);
// While clicked is not null, it is called with user on a worker thread each time the
// tray icon is clicked (the left button released over it); null stops the notices.
void os_tray_icon_watch(void (*clicked)(void* user), void* user);
// Removes the tray icon and closes what it kept open (shut-down).
void os_tray_quit();

// ---- Windows ----------------------------------------------------------------------------

// Opens a window (starting video first when needed). 0 with *out set, ERR_WINDOW when
// the window or its renderer or texture cannot be made, ERR_SCREEN without video, or
// ERR_MEM. The back buffer starts black.
int os_display_open(const OsDisplaySpec* spec, OsDisplay** out);
// Closes the window; null is allowed.
void os_display_close(OsDisplay* display);

int os_display_set_title(OsDisplay* display, const char* title);
// The program's icon for every window, open and later opened: w x h ARGB pixels (copied;
// null or a size below 1 removes it). Main thread; needs no video (kept until a window
// opens). ERR_MEM when the copy cannot be made, ERR_WINDOW when SDL refuses the image.
int os_display_set_program_icon(const uint32_t* argb, int32_t width, int32_t height);

// ---- Message boxes ----------------------------------------------------------------------

// The kind of picture a message box shows.
enum : int32_t { OS_MESSAGE_PLAIN = 0, OS_MESSAGE_INFORMATION = 1, OS_MESSAGE_ERROR = 2, OS_MESSAGE_WARNING = 3 };
// Shows a modal message box of the window system with the buttons (UTF-8 texts, at least
// one, left to right) and waits for the answer: 0 with *chosen the 0-based position of
// the button, or -1 when the box was closed without one (Escape answers the last button,
// Return the first). ERR_UNSUPPORTEDFEAT when no window system is reachable (headless),
// ERR_WINDOW when the box cannot be shown. Main thread.
int os_message_box(const char* title, const char* text, const char* const* buttons, int32_t count, int32_t kind,
                   int32_t* chosen);
// Moves the outer window to x, y (OS_DISPLAY_CENTERED allowed).
int os_display_move(OsDisplay* display, int32_t x, int32_t y);
// Sets the client size and the back buffer size together (the buffer is cleared to black
// when its size changes).
int os_display_resize(OsDisplay* display, int32_t width, int32_t height);
// 1 shows, 0 hides.
int os_display_show(OsDisplay* display, int shown);
// 1 minimises, 0 restores (on a headless driver, which has no minimised state, the
// window is hidden and shown instead).
int os_display_minimize(OsDisplay* display, int minimize);
int os_display_activate(OsDisplay* display);
// 1 when the window is maximised, else 0.
int os_display_is_maximized(OsDisplay* display);
// Frame thickness around the client area (all 0 for a borderless window, or where the
// window system does not say).
int os_display_frame_size(OsDisplay* display, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
// Outer position and client size as the window system has them now.
int os_display_geometry(OsDisplay* display, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
// The back buffer's size.
int os_display_buffer_size(OsDisplay* display, int32_t* width, int32_t* height);
// Drag regions move a borderless window, size regions resize a sizeable one (edge from
// the region's place); at most OS_MAX_REGIONS of each are kept, the rest ignored.
int os_display_set_regions(OsDisplay* display, const OsRegion* drag, int drag_count, const OsRegion* size,
                           int size_count);
// Scaling: a non-zero picture size stretches the back buffer into that area of the
// window (centred when the window is larger, black borders); 0, 0 shows it 1:1.
int os_display_set_scale(OsDisplay* display, int32_t picture_width, int32_t picture_height, int smooth);

// ---- Drawing into the back buffer -------------------------------------------------------

// Copies width x height pixels from (sx, sy) of a source into the back buffer at
// (dx, dy), cut at the back buffer's edges (a rectangle wholly outside draws nothing).
// The source is 32-bit pixels (`pixels`, `stride` pixels per row) or, when `palette` is
// given, 8-bit indexes (`stride` bytes per row) shown through the 256-colour palette.
// With a target size (and without OS_BLIT_UNSCALED) the source is the display's whole
// picture: the back buffer takes the source's size (source_width x source_height) and
// the window shows it stretched to target width x target height; a blit without one
// turns a scaled window back to 1:1 at its client size, unless it has OS_BLIT_SCALED:
// then it draws into the stretched picture (picture coordinates).
int os_display_blit(OsDisplay* display, const void* pixels, int32_t stride, int32_t source_width,
                    int32_t source_height, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t width,
                    int32_t height, int32_t target_width, int32_t target_height, const uint32_t* palette,
                    uint32_t flags);
int os_display_fill_rect(OsDisplay* display, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb);
int os_display_plot(OsDisplay* display, int32_t x, int32_t y, uint32_t argb);
// Both end points included.
int os_display_line(OsDisplay* display, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t argb);

// ---- Presentation ----------------------------------------------------------------------

// Shows the back buffer when something changed since the last present (or the window
// was exposed or resized); 1 when it presented, 0 when nothing had changed.
int os_display_present(OsDisplay* display);
// Presents every open window that needs it; the number presented.
int os_display_present_all();
// Presents the back buffer now, changed or not (a Flip shows every frame); 1, or 0 for
// a null window.
int os_display_flip(OsDisplay* display);
// How many times the window was presented since it opened; *flips (when not null) how
// many of them os_display_flip asked for.
int64_t os_display_present_count(OsDisplay* display, int64_t* flips);
// Reads width x height pixels at (x, y) of the window's client area as it is shown now
// (after scaling and borders) into `out` (width pixels per row, 0xFFRRGGBB). 0, or
// ERR_GRABSCREEN when the rectangle leaves the client area or cannot be read.
int os_display_read_pixels(OsDisplay* display, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* out);

// ---- Window events ---------------------------------------------------------------------

enum OsDisplayEventKind : int32_t {
    OS_DISPLAY_EVENT_NONE = 0,
    OS_DISPLAY_EVENT_CLOSE,     // the user asked to close the window; it stays open
    OS_DISPLAY_EVENT_MOVE,      // x, y: new outer position
    OS_DISPLAY_EVENT_SIZE,      // width, height: new client size
    OS_DISPLAY_EVENT_ACTIVE,    // got the focus
    OS_DISPLAY_EVENT_INACTIVE,  // lost the focus
    OS_DISPLAY_EVENT_HIDE,      // minimised
    OS_DISPLAY_EVENT_SHOW,      // restored
};

struct OsDisplayEvent {
    OsDisplayEventKind kind;
    OsDisplay* display;
    int32_t x, y, width, height;
};

// Takes the window events waiting in the window system's queue (without blocking) and
// hands each to `sink` (null drops them); exposes are handled here (the window is
// presented again in the next present). The number of events handed on.
int os_display_pump(void (*sink)(const OsDisplayEvent* event, void* user), void* user);
// Records `user` with the window (the display layer's record); os_display_user gives it.
void os_display_set_user(OsDisplay* display, void* user);
void* os_display_user(OsDisplay* display);
// The display of a window-system window id (input events name their window so), or null.
OsDisplay* os_display_from_window_id(uint32_t window_id);

// File drops on the window: on or off (off when the window opens). The window system
// of this platform switches drop events for all windows at once, so they stay on while
// any window accepts them, and os_display_accepts_drops tells the input side which
// window's drops to keep. 0 or ERR_WINDOW.
int os_display_accept_drops(OsDisplay* display, int accept);
int os_display_accepts_drops(OsDisplay* display);
// Hooks the window into (on) or out of the clipboard viewers, which are told when the
// clipboard changes; like drops, the window system's notice is one for all windows.
// 0 or ERR_WINDOW.
int os_display_clipboard_viewer(OsDisplay* display, int on);
int os_display_is_clipboard_viewer(OsDisplay* display);

// ---- The desktop ------------------------------------------------------------------------

// Reads the desktop's pixels in x, y, width x height (desktop coordinates) as 0xFFRRGGBB
// into out (width x height entries). Only where an X server can be asked for its root
// window (the program's display variable names one): 0, else ERR_GRABSCREEN (no X
// server, an area outside the screen, or a refused read).
int os_desktop_grab(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t* out);

// ---- Monitors and modes -----------------------------------------------------------------

// Up to `max` monitor rectangles in desktop coordinates into `out` (may be null with
// max 0); the number of monitors there are (at least 1: without any, one 640 x 480 at
// 0, 0 stands in).
int os_monitors(OsRect* out, int max);
// The distinct sizes of the monitor's modes in the window system's order, up to `max`
// into `out`; the number of distinct sizes, 0 when the monitor does not exist.
int os_monitor_modes(int monitor, OsMode* out, int max);
// The monitor whose area holds the centre of the window, 0-based.
int os_display_monitor(OsDisplay* display);

// ---- Screen modes ------------------------------------------------------------------------

// Switches the monitor to the smallest of its modes at least width x height (depth 0:
// the current depth) and makes the window full screen in it. 0; ERR_FINDMONITOR when
// the monitor does not exist (the caller names it in the message); ERR_SCREEN when no mode
// fits or the switch fails, and then the monitor keeps the mode it had and the window
// stays as it was.
int os_display_set_mode(OsDisplay* display, int monitor, int32_t width, int32_t height, int32_t depth);
// The window leaves full screen and the monitor gets back its desktop mode; nothing
// when the window did not change the mode. 0 or ERR_WINDOW.
int os_display_restore_mode(OsDisplay* display);
// The size of the mode the monitor shows now: 0, or ERR_FINDMONITOR.
int os_monitor_current_mode(int monitor, OsMode* out);
// The smallest client size the window system gives a window.
void os_display_minimum_size(int32_t* width, int32_t* height);

// Test seam: a made-up mode list for every monitor, replacing the window system's
// (count 0: the window system's again). Switching to an entry with `fails` set fails
// as a real switch can. The same list can come from the environment variable
// GX_FAKE_SCREEN_MODES ("WxH,WxH!,...", "!" marking a failing entry), read when video
// starts; with it, GX_FAKE_SCREEN_MODE_LOG names a file that gets one line per mode
// change ("set WxH" / "restore WxH"), the last one written as the program ends.
struct OsFakeMode {
    int32_t width, height;
    int32_t fails;
};
void os_display_set_fake_modes(const OsFakeMode* modes, int count);

// ---- Pointer ---------------------------------------------------------------------------

int os_pointer_show(OsDisplay* display, int shown);
// Moves the pointer to x, y of the client area.
int os_pointer_move(OsDisplay* display, int32_t x, int32_t y);
// The pointer's position relative to the client area; 1, or 0 when it is unknown.
int os_pointer_position(OsDisplay* display, int32_t* x, int32_t* y);

// ---- Pointer images ----------------------------------------------------------------------
// The mouse pointer is one for all windows of the program: the last image set is shown
// over every display window. Images are made from 32-bit 0xAARRGGBB pixels with a hot
// spot. Without a window system that shows pointers (the headless driver) an image is
// still made and kept, it only shows nothing.

struct OsPointerImage;  // one pointer image, made by os_pointer_create

// Pointer kinds of os_pointer_set.
constexpr int OS_POINTER_SYSTEM = 0;  // the system's standard arrow
constexpr int OS_POINTER_BUSY = 1;    // the system's busy pointer
constexpr int OS_POINTER_IMAGE = 2;   // an image of os_pointer_create

// A pointer image of width x height pixels (rows of width pixels) with the hot spot
// (0 <= hot_x < width, 0 <= hot_y < height); its size into out_width, out_height. 0,
// ERR_POINTERIMG when the window system refuses it or the arguments are out of range,
// or ERR_MEM.
int os_pointer_create(const uint32_t* pixels, int32_t width, int32_t height, int32_t hot_x, int32_t hot_y,
                      OsPointerImage** out, int32_t* out_width, int32_t* out_height);
// Frees the image; the standard arrow comes back where it was shown. Null is allowed.
void os_pointer_free(OsPointerImage* image);
// Shows the image (kind OS_POINTER_IMAGE) or a standard pointer as the mouse pointer.
// 0, or ERR_POINTERIMG when the window system cannot make the standard pointer.
int os_pointer_set(OsDisplay* display, OsPointerImage* image, int kind);
// The size of the system's standard pointer.
void os_pointer_system_size(int32_t* width, int32_t* height);
// The hot spot the image was made with.
void os_pointer_hot_spot(const OsPointerImage* image, int32_t* x, int32_t* y);
// The window system's own pointer record of the image (SDL_Cursor), null when headless.
void* os_pointer_native(const OsPointerImage* image);
// Forgets the standard pointers made so far; the video system's shut-down calls it (the
// window system frees its pointer records itself then, images made before stop using them).
void os_pointer_release_all();
