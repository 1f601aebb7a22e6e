// The display list: linking, lookups, region clipping and freeing of display records.
#include "display/display.h"

#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "display/backfill.h"
#include "display/async_draw.h"
#include "pictures/bgpic.h"
#include "screen/display_blit.h"
#include "display/display_open.h"
#include "display/display_pump.h"
#include "graphics/bitmap.h"
#include "platform/os.h"
#include "platform/os_display.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"

namespace {

// The list head is an ObjectHeader pointer so that the object registry can walk it;
// every node is the header of a Display (its first member).
ObjectHeader* g_head = nullptr;
// Borrowed, not owned. display_free_by_id refuses to free this display, and displays_free_all sets
// the pointer to null before it deletes the records.
Display* g_current = nullptr;
// Null before display_list_init and again after displays_free_all; locking does nothing in that
// state.
OsLock* g_list_lock = nullptr;
VMState* g_vm = nullptr;

Display* as_display(ObjectHeader* h) { return display_of(h); }

// Holds the list lock for one scope. Constructor and destructor each test g_list_lock, so the
// pointer must not be created or cleared while a ListLock lives, or enter and leave no longer pair
// up.
struct ListLock {
    ListLock() {
        if (g_list_lock) os_lock_enter(g_list_lock);
    }
    ~ListLock() {
        if (g_list_lock) os_lock_leave(g_list_lock);
    }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;
};

// Walks the addresses of the next pointers, so removing the head needs no special case. A display
// that is not in the list leaves the list unchanged.
void unlink(Display* display) {
    ListLock lock;
    for (ObjectHeader** p = &g_head; *p; p = &(*p)->next)
        if (*p == &display->header) {
            *p = display->header.next;
            display->header.next = nullptr;
            return;
        }
}

}  // namespace

Display* display_list_head() { return as_display(g_head); }
Display* display_current() { return g_current; }
// Changes both globals together: g_current_bgpic is derived from the display's selected output, so
// assigning g_current alone would leave drawing on the former picture.
void display_set_current(Display* display) {
    g_current = display;
    g_current_bgpic = output_picture_of(display);
}
VMState* display_vm() { return g_vm; }

int display_shows_picture(const BGPic* picture) {
    if (!picture) return 0;
    for (ObjectHeader* h = g_head; h; h = h->next)
        if (as_display(h)->picture == picture) return 1;
    return 0;
}
ObjectHeader** display_list_anchor() { return &g_head; }

int display_list_init(VMState* vm) {
    g_vm = vm;
    // A repeated call takes the new VM but keeps the existing lock, which another thread may be
    // holding.
    if (g_list_lock) return 0;
    g_list_lock = os_lock_new();
    return g_list_lock ? 0 : ERR_SEMAPHORE;
}

Display* display_new_record() {
    Display* d = new (std::nothrow) Display;
    if (!d) return nullptr;
    d->header = ObjectHeader{OBJTYPE_DISPLAY, ObjectId{0, nullptr}, nullptr, nullptr};
    // The two handler arrays have no initialisers in Display, so they hold garbage until these
    // loops run.
    for (int32_t& slot : d->handlers) slot = -1;
    for (int32_t& slot : d->handler_userdata) slot = -1;
    std::memset(&d->decl, 0, sizeof d->decl);
    d->decl.mode = DISPMODE_WINDOWED;
    BackfillSpec& b = d->decl.backfill;
    b.color = 0xFFFFFFFFu;
    b.end_color = 0xFFFFFFFFu;
    b.x = b.y = DISPLAY_CENTER;
    b.key_color = -1;
    // The record owns nothing else yet, so a plain delete is enough on failure and the free hooks
    // are not called.
    if (display_frame_queue_init(d)) {
        delete d;
        return nullptr;
    }
    return d;
}

DisplayFreeHooks g_display_free_hooks;
DisplayVideoHooks g_display_video_hooks;
DisplayMenuHooks g_display_menu_hooks;

void display_delete_record(Display* display, bool at_shutdown) {
    if (!display) return;
    display_free_contents(display, at_shutdown);
    // The hooks run after the contents are gone: they get a valid record whose picture, background
    // and composition are already null.
    for (void (*let_go)(Display*) : {g_display_free_hooks.stop_videos, g_display_free_hooks.forget_events,
                                     g_display_free_hooks.forget_monitor})
        if (let_go) let_go(display);
    delete display;
}

void display_list_lock(bool enter) {
    if (!g_list_lock) return;
    if (enter) os_lock_enter(g_list_lock);
    else os_lock_leave(g_list_lock);
}

void display_link(Display* display, int32_t number, bool nil) {
    display->header.type = OBJTYPE_DISPLAY;
    // With nil set the number is ignored and the record's own address becomes the identifier,
    // which is unique while the record lives.
    display->header.id = nil ? ObjectId{0, display} : ObjectId{number, nullptr};
    display->header.next = nullptr;
    ListLock lock;
    ObjectHeader** p = &g_head;
    while (*p) p = &(*p)->next;
    *p = &display->header;
}

int display_find(const ObjectId& id, Display** out) {
    *out = nullptr;
    for (ObjectHeader* h = g_head; h; h = h->next)
        if (object_id_equal(h->id, id)) {
            *out = as_display(h);
            return 0;
        }
    // Only a numeric identifier has a number to record for the error message.
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return ERR_FINDDISPLAY;
}

Display* display_find_by_window(const OsDisplay* window) {
    // A display without a window has a null os, so a null argument would otherwise match the first
    // closed display.
    if (!window) return nullptr;
    for (ObjectHeader* h = g_head; h; h = h->next)
        if (as_display(h)->os == window) return as_display(h);
    return nullptr;
}

void display_clip_regions_to_size(const Display* display, DisplayRegion* regions, int count) {
    const int32_t w = display->width, h = display->height;
    for (int i = 0; i < count; ++i) {
        DisplayRegion& r = regions[i];
        // The sum is taken in 64 bits because x + width may exceed int32_t. With w = 640, x = 600
        // and width = 100 the width becomes 40; with x = 700 and width = 50 it becomes -60, then x
        // is set to 639 and the width to 1. A negative x is kept.
        if (int64_t(r.x) + r.width > w) r.width = w - r.x;
        if (int64_t(r.y) + r.height > h) r.height = h - r.y;
        if (r.x >= w) r.x = w - 1;
        if (r.y >= h) r.y = h - 1;
        if (r.width <= 0) r.width = 1;
        if (r.height <= 0) r.height = 1;
    }
}

void display_free_contents(Display* display, bool at_shutdown) {
    // The window is closed first, while the picture and buffers it shows still exist. Pointers are
    // set to null as their objects go, so nothing stale remains for the free hooks.
    if (display->os) display_close(display, 0);
    display_targets_free(display);
    if (display->owns_picture && display->picture && !at_shutdown && g_vm)
        bgpic_free(g_vm, display->picture->header.id, 0);
    display->picture = nullptr;
    display->owns_picture = 0;
    bitmap_free(display->background);
    display->background = nullptr;
    bitmap_free(display->composition);
    display->composition = nullptr;
    rect_list_free(&display->pending_rects);
    rect_list_free(&display->overlay_rects);
    display->show_pending = 0;
    free_tag_list(display->user_tags, 0);
    display->user_tags = nullptr;
    delete[] display->placement_text;
    display->placement_text = nullptr;
    display->placement_length = 0;
    display_frame_queue_free(display);
}

int display_has_videos(Display* d) {
    return g_display_video_hooks.attached && g_display_video_hooks.attached(d) ? 1 : 0;
}

int display_free_by_id(const ObjectId& id, bool report_missing) {
    Display* d;
    int rc = display_find(id, &d);
    if (rc) return report_missing ? rc : 0;
    // The checks run before anything is changed, so a refused display stays fully usable; the
    // first one that applies decides the error.
    if (d == g_current) return ERR_FREEADISPLAY;
    if (d->hooks) return ERR_SATFREEDISP;
    if (gfx_async_uses_display(d)) return ERR_ADFFREEDISP;
    if (display_has_videos(d)) return ERR_VIDATTACHED;
    if (d->state != DISPSTATE_CLOSED) display_close(d, DISPLAY_CLOSE_FREE_BACKFILL);
    else display_free_backfill_objects(g_vm, d);  // what a failed opening may have left
    // Must precede the delete, which does not unlink: the list would keep a pointer to freed
    // memory.
    unlink(d);
    display_delete_record(d);
    return 0;
}

void displays_free_all() {
    Display* d = as_display(g_head);
    {
        // The list is emptied under the lock and the records are then walked through d alone.
        // Lookups made while windows close find nothing, so display_window_event ignores events of
        // these windows.
        ListLock lock;
        g_head = nullptr;
        g_current = nullptr;
    }
    while (d) {
        // Read before the record is deleted, since the link lives inside it.
        Display* next = as_display(d->header.next);
        // Backfill displays are skipped here; one that still has a window is closed by
        // display_free_contents.
        if (d->state != DISPSTATE_CLOSED && !d->backfill_display) display_close(d, DISPLAY_CLOSE_FREE_BACKFILL);
        display_delete_record(d, true);
        d = next;
    }
    display_free_grabbed_desktop();
    if (g_list_lock) {
        os_lock_free(g_list_lock);
        g_list_lock = nullptr;
    }
}

int display_blit_view(DisplayPort* port, BlitDisplayView* out) {
    Display* d = static_cast<Display*>(port);
    // On 0 the caller's view is left untouched. A null port casts to a null display, so it is
    // covered too.
    if (!d || !d->background) return 0;
    *out = BlitDisplayView{};
    out->display = port;
    out->target = &d->output;
    out->layers_on = d->layers_on;
    out->hw_double_buffer = d->hw_double_buffer;
    out->auto_scaled = d->auto_scale && d->scale_width > 0 && d->scale_height > 0;
    // The view borrows these buffers and the output target; it is valid only until the display
    // replaces or frees them.
    out->background_rgb = d->background;
    out->composition_rgb = d->composition;
    out->picture_width = d->picture_width;
    out->picture_height = d->picture_height;
    out->picture_depth = 24;
    return 1;
}

void display_window_event(const OsDisplayEvent* event) {
    Display* d = display_find_by_window(event->display);
    if (!d) return;
    if (event->kind == OS_DISPLAY_EVENT_MOVE) {
        d->x = event->x;
        d->y = event->y;
    } else if (event->kind == OS_DISPLAY_EVENT_HIDE && d->state == DISPSTATE_OPEN) {
        // minimised by the user: ShowDisplay may restore it
        d->state = DISPSTATE_MINIMIZED;
        d->activate = 0;
    } else if (event->kind == OS_DISPLAY_EVENT_SHOW && d->state == DISPSTATE_MINIMIZED) {
        // Only a minimised display reopens: a show event for a closed one does not change its
        // state.
        d->state = DISPSTATE_OPEN;
    }
}
