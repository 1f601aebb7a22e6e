// Display records and the display list. A Display is one window (or screen) a script
// draws into; every display lives in one list in creation order, and exactly one of them
// is the current display, the one that drawing and display commands without an
// identifier act on.
//
// Invariants kept here:
// - a display is in the list from CreateDisplay until it is freed, and only a freed
//   display leaves it; two displays never share a number;
// - the back buffer of a linked display is never null (it holds the picture the
//   display shows); the platform window (os) is non-null exactly while it exists;
// - the list is changed only on the script thread, holding the display-list lock.
//
// Threads: script thread only, except the lock, which the platform's window-message
// routing may take to read the list.
#pragma once

#include <cstdint>

#include "core/object_id.h"
#include "screen/backend.h"
#include "display/dirty_rects.h"
#include "display/frame_queue.h"
#include "display/output_select.h"
#include "files/applet_format.h"
#include "display/display_input.h"
#include "graphics/blit_core.h"
#include "graphics/gradient.h"
#include "runtime/object_registry.h"

struct BGPic;
struct Bitmap;
struct UserTagList;
struct VMState;
struct OsLock;
struct OsDisplayEvent;

// Display states.
enum : int32_t { DISPSTATE_CLOSED = DISPLAY_CLOSED, DISPSTATE_OPEN = DISPLAY_OPEN, DISPSTATE_MINIMIZED = DISPLAY_MINIMIZED };

// Display modes (the mode table of display_decl.h names them).
enum : int32_t {
    DISPMODE_WINDOWED = 1,
    DISPMODE_FULLSCREEN = 2,
    DISPMODE_ASK = 3,
    DISPMODE_MODEREQUESTER = 4,
    DISPMODE_FAKEFULLSCREEN = 6,
    DISPMODE_FULLSCREENSCALE = 7,
    DISPMODE_SYSTEMSCALE = 8,
    DISPMODE_MODESWITCH = 9,
    DISPMODE_AUTOFULLSCREEN = 10,
    DISPMODE_LAYERFULLSCREEN = 11,
};

enum : int32_t { SCALEMODE_NONE = 0, SCALEMODE_AUTO = 1, SCALEMODE_LAYER = 2 };

// Bits of Display::flags: the display flag word of files/applet_format.h.
enum : uint32_t {
    DFLAG_BORDERLESS = DISP_BORDERLESS,
    DFLAG_SIZEABLE = DISP_SIZEABLE,
    DFLAG_FIXED = DISP_FIXED,
    DFLAG_NOMODESWITCH = DISP_NOMODESWITCH,
    DFLAG_HIDEPOINTER = DISP_HIDEPOINTER,
    DFLAG_NOHIDE = DISP_NOHIDE,
    DFLAG_AUTOSCALE = DISP_AUTOSCALE,
    DFLAG_SMOOTHSCALE = DISP_SMOOTHSCALE,
    DFLAG_LAYERSCALE = DISP_LAYERSCALE,
    DFLAG_ACTIVE = DISP_ACTIVE,
    DFLAG_HIDDEN = DISP_HIDDEN,
    DFLAG_LAYERS = DISP_LAYERS,
    DFLAG_USEQUARTZ = DISP_USEQUARTZ,
    DFLAG_NOCLOSE = DISP_NOCLOSE,
    DFLAG_KEEPPROPORTIONS = DISP_KEEPPROPORTIONS,
    DFLAG_FITSCALE = DISP_FITSCALE,
    DFLAG_NOLIVERESIZE = DISP_NOLIVERESIZE,
    DFLAG_KEEPSCREENON = DISP_KEEPSCREENON,
    DFLAG_HIDEFROMTASKBAR = DISP_HIDEFROMTASKBAR,
    DFLAG_HIDEOPTIONSMENU = DISP_HIDEOPTIONSMENU,
    DFLAG_NOHARDWARESCALE = DISP_NOHARDWARESCALE,
    DFLAG_ALWAYSONTOP = DISP_ALWAYSONTOP,
    DFLAG_SINGLEMENU = DISP_SINGLEMENU,
    DFLAG_DISABLEBLANKER = DISP_DISABLEBLANKER,
    DFLAG_REMEMBERPOSITION = DISP_REMEMBERPOSITION,
    DFLAG_MAXIMIZED = DISP_MAXIMIZED,
    DFLAG_TRAPRMB = DISP_TRAPRMB,
    DFLAG_NOSCALEENGINE = DISP_NOSCALEENGINE,
    DFLAG_NATIVEUNITS = DISP_NATIVEUNITS,
};

// Bits of Display::flags2.
enum : uint32_t {
    DFLAG2_NOCYCLERMENU = DISP2_NOCYCLERMENU,
    DFLAG2_SCALESWITCH = DISP2_SCALESWITCH,
    DFLAG2_SCALESWITCH_GIVEN = DISP2_SCALESWITCH_GIVEN,
    DFLAG2_KEEPPROPORTIONS_GIVEN = DISP2_KEEPPROPORTIONS_GIVEN,
    DFLAG2_SMOOTHSCALE_GIVEN = DISP2_SMOOTHSCALE_GIVEN,
    DFLAG2_SOFTWARERENDERER = DISP2_SOFTWARERENDERER,
    DFLAG2_VSYNC = DISP2_VSYNC,
};

// Special coordinate: centred.
constexpr int32_t DISPLAY_CENTER = -100000;
constexpr int32_t DISPLAY_KEEPPOSITION = 100000;
constexpr int32_t DISPLAY_NATIVE = -110000;

// What fills the monitor around a display that does not cover it.
struct BackfillSpec {
    int32_t type;           // 0 none, 1 colour, 2 gradient, 3 texture, 4 picture
    uint32_t color;         // "color" / "startcolor"; 0xFFFFFFFF unset
    uint32_t end_color;     // "endcolor"; 0xFFFFFFFF unset
    int32_t x, y;           // picture position on the monitor
    int32_t brush;          // texture or picture brush number
    int32_t scale_picture;  // scale the picture brush to the monitor
    int32_t key_color;      // transparent colour handed to the brush loader; -1 none
    char brush_file[1024];  // file of the texture or picture
    int32_t hide_title_bar;
    int32_t smooth_scale;
};

// A display's mode, screen size, depth, desktop flag and backfill.
struct DisplayDecl {
    int32_t mode;  // DISPMODE_
    int32_t screen_width, screen_height;
    int32_t screen_depth;
    int32_t desktop;
    BackfillSpec backfill;
};

// One drag or size region, in window pixels.
struct DisplayRegion {
    int32_t type;  // 14: a box
    int32_t x, y, width, height;
};

constexpr int DISPLAY_MAX_REGIONS = 64;
constexpr int DISPLAY_TITLE_SIZE = 256;
constexpr int DISPLAY_HANDLER_SLOTS = 37;

struct BGPic;

// The platform window and everything the backend reads live in the DisplayPort share
// (screen/backend.h): state, position, size, title, flags, frame sizes, hooks,
// monitor, scale size. The rest is the display layer's own.
struct DisplayObject {
    ObjectHeader header;  // type OBJTYPE_DISPLAY, id, user data, next
};

struct Display : DisplayObject, DisplayPort {
    int32_t layers_on = 0;
    int32_t x_pending = 1, y_pending = 1;
    int32_t activate = 0;

    // The picture the display shows (its size is the display's logical size), and
    // whether the display made it itself (then it is freed with the display).
    BGPic* picture = nullptr;
    int32_t owns_picture = 0;
    int32_t picture_width = 640, picture_height = 480;
    int32_t fill_style = 1;  // 1 colour, 2 gradient, 3 texture
    uint32_t fill_color = 0;
    GradientSpec gradient{};  // of fill style 2
    int32_t texture_brush = 0, texture_x = 0, texture_y = 0;
    int32_t palette = 0;  // a palette picture (a pen number is the fill colour)

    uint32_t flags2 = 0;
    char title_text[DISPLAY_TITLE_SIZE] = "Glimmerix";

    DisplayRegion drag_regions[DISPLAY_MAX_REGIONS] = {};
    DisplayRegion drag_regions_given[DISPLAY_MAX_REGIONS] = {};
    DisplayRegion size_regions[DISPLAY_MAX_REGIONS] = {};
    DisplayRegion size_regions_given[DISPLAY_MAX_REGIONS] = {};
    int32_t drag_count = 0, size_count = 0;
    int32_t drag_given = 0, size_given = 0;

    // Back buffer holding the plain picture (32-bit RGB), and the composition buffer
    // the layers are composed into (null while no layers are on).
    Bitmap* background = nullptr;
    Bitmap* composition = nullptr;
    OutputTarget output{};
    DisplayTargetState targets{};  // selections and double buffering (display/output_select.h)
    // Areas of the picture drawn through the selected-picture output, shown at Flip and
    // EndSelect (display/dirty_rects.h).
    RectList pending_rects{};
    // Areas of the shown picture whose sprites changed, composed and shown together when
    // the display next reaches its window (display_show_pending, display/dirty_rects.h).
    RectList overlay_rects{};

    int32_t auto_scale = 0, layer_scale = 0;
    int32_t border_l = 0, border_t = 0, border_r = 0, border_b = 0;  // bands around a proportional scale
    double x_factor = 1.0, y_factor = 1.0;

    int32_t handlers[DISPLAY_HANDLER_SLOTS];          // function references, -1 empty
    int32_t handler_userdata[DISPLAY_HANDLER_SLOTS];  // user data references, -1 none
    DisplayInput input;                                // buttons, keys, pointer (display_input.h)

    int32_t cursor_x = 0, cursor_y = 0;
    // The mouse pointer shown over the window (a PointerImage of display/pointer.h, null:
    // the system's) and whether the script hid it.
    void* pointer = nullptr;
    int32_t pointer_hidden = 0;
    int32_t left_margin = 0, right_margin = 639;
    // The text cursor's tab stops, ascending (equal stops may repeat); AddTab and
    // ResetTabs of the text library change them, Print reads them.
    int32_t tab_stops[32] = {};
    int32_t tab_count = 0;

    int32_t orientation = 0, immersive_mode = 0;
    int32_t full_screen = 0;
    int32_t full_screen_scaled = 0;  // a borderless window over the monitor showing the picture scaled

    DisplayDecl decl{};

    int32_t restore_width = 0, restore_height = 0;
    char* placement_text = nullptr;  // the platform's placement text ("osdata")
    int32_t placement_length = 0;

    // Where the window was before it went full screen, restored when it leaves.
    struct SavedPlacement {
        int32_t x = 0, y = 0;
        uint32_t flags = 0, flags2 = 0;
        int32_t valid = 0;
    } saved_placement;

    int32_t scale_factor_on = 0;
    double scale_factor = 1.0;
    double given_scale_factor = 1.0;

    int32_t backfill_display = 0, monitor_display = 0;

    // The backfill objects behind this display (display/backfill.h) and, for a backfill
    // display, the display it lies behind.
    ObjectId backfill_window{}, backfill_picture{}, backfill_brush{};
    Display* backfill_owner = nullptr;
    // Frames posted by video threads, drawn by the pump (display/frame_queue.h).
    FrameQueue frame_queue{};

    UserTagList* user_tags = nullptr;  // the "usertags" option, handed to adapters
    // The menu bar: a menu of the "menu" library named by the "menu" option.
    ObjectId menu{};
    int32_t has_menu = 0;


    Display() {
        title = title_text;
        width = 640;
        height = 480;
        x = y = DISPLAY_CENTER;
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    const ObjectId& id() const { return header.id; }
};

// The display a list node belongs to.
inline Display* display_of(ObjectHeader* header) {
    return header ? static_cast<Display*>(reinterpret_cast<DisplayObject*>(header)) : nullptr;
}

// ---- the list ----

// The first display of the list (null when empty) and the current display (null
// before the first display is opened and after shut-down).
Display* display_list_head();
Display* display_current();
// The display becomes current (null: none); drawing goes to its picture from now on.
void display_set_current(Display* display);
// Creates the display-list lock (ERR_SEMAPHORE when that fails) and keeps the VM the
// displays' pictures and preferences belong to; idempotent.
int display_list_init(VMState* vm);
VMState* display_vm();
// 1 when a display shows the picture.
int display_shows_picture(const BGPic* picture);
// The head pointer handed to the object registry.
ObjectHeader** display_list_anchor();

// Takes (enter) or releases the display-list lock (nothing before display_list_init).
void display_list_lock(bool enter);

// Appends a display under the lock, with its identifier set from id (a pointer
// identifier is the record itself when nil is set).
void display_link(Display* display, int32_t number, bool nil);

// Finds the first display whose identifier equals id: 0 and the display; ERR_FINDARRAY
// for an unknown pointer; ERR_FINDDISPLAY with the number recorded for the message.
int display_find(const ObjectId& id, Display** out);
// The display whose platform window is the given one; null for none or a null window.
Display* display_find_by_window(const OsDisplay* window);

// Clips region rectangles to the display's size: a width (height) reaching past the
// display is cut; an x (y) at or beyond it becomes the last column (row); an empty
// width or height becomes 1.
void display_clip_regions_to_size(const Display* display, DisplayRegion* regions, int count);

// Frees what the record owns (not the record, which it does not unlink); the picture
// the display made itself only when not at shut-down, where the picture library frees
// its pictures itself.
void display_free_contents(Display* display, bool at_shutdown);

// Frees a display by identifier: refuses the current display (ERR_FREEADISPLAY), one
// with satellites attached (ERR_SATFREEDISP), one that asynchronous drawing objects
// were made on (ERR_ADFFREEDISP) and one that videos play on (ERR_VIDATTACHED); closes
// an open display; unlinks and frees the record. Not found: with report_missing
// ERR_FINDARRAY or ERR_FINDDISPLAY, else 0.
int display_free_by_id(const ObjectId& id, bool report_missing);
// 1 when videos play (or are paused or ended) straight on the display: it can be neither
// freed nor closed then (ERR_VIDATTACHED).
int display_has_videos(Display* display);

// Shut-down: closes every open display, frees every record, clears the list and the
// current display.
void displays_free_all();

// The blit core's view of a display (its buffers, output target and picture): 1, or 0
// while it has no back buffer.
int display_blit_view(DisplayPort* port, BlitDisplayView* out);
// A window event of the window system: the display's position and shown state follow it.
void display_window_event(const OsDisplayEvent* event);

// Who must let go of a display going away, each called once with the record just before
// it is freed, in this order: the videos playing on it stop (media/), then its raw
// events and pending records go, including what the videos posted (events/), then the
// resource monitor lets go of its display (startup/). Null: nothing to tell.
struct DisplayFreeHooks {
    void (*stop_videos)(Display* display) = nullptr;
    void (*forget_events)(Display* display) = nullptr;
    void (*forget_monitor)(Display* display) = nullptr;
};
extern DisplayFreeHooks g_display_free_hooks;

// What the display asks of the videos that play straight into its window (not as
// layers); the video library answers (start-up fills it). Null members: no video plays.
struct DisplayVideoHooks {
    // 1 when a video plays, is paused or has ended on the display.
    int (*attached)(Display* display) = nullptr;
    // The window closes (suspend) and opens again (resume): the videos keep their state.
    void (*suspend)(Display* display) = nullptr;
    void (*resume)(Display* display) = nullptr;
    // The window was redrawn from the back buffer: paused and ended videos show their
    // frame again.
    void (*redraw)(Display* display) = nullptr;
    // The display's scale changed: the videos take their shown rectangles anew.
    void (*rescale)(Display* display) = nullptr;
};
extern DisplayVideoHooks g_display_video_hooks;

// The menu library's check of the "menu" option (0 when the menu exists, else its
// error). Null: menus are not part of this program and the option is refused.
struct DisplayMenuHooks {
    int (*find)(const ObjectId& id) = nullptr;
};
extern DisplayMenuHooks g_display_menu_hooks;

// Returns a fresh record with the defaults of a new display (closed, 640 x 480,
// centred, "Glimmerix", every handler slot -1, the declaration cleared with mode 1).
Display* display_new_record();
void display_delete_record(Display* display, bool at_shutdown = false);
