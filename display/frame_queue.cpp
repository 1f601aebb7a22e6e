// Posted frames (see frame_queue.h): the producers append under the display's lock, the
// script thread takes the whole list under it and draws without it.
#include "display/frame_queue.h"

#include <algorithm>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/display.h"
#include "display/layer_video.h"
#include "graphics/bitmap.h"
#include "platform/os.h"
#include "platform/os_display.h"
#include "screen/window_dispatch.h"
#include "plugins/plugin_adapter.h"

namespace {

struct QueueLock {
    OsLock* lock;
    explicit QueueLock(OsLock* l) : lock(l) { os_lock_enter(lock); }
    ~QueueLock() { os_lock_leave(lock); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;
};

void free_entry(FrameQueueEntry* e) {
    bitmap_free(e->bitmap);
    sys_free(e);
}

void free_list(FrameQueueEntry* e) {
    while (e) {
        FrameQueueEntry* next = e->next;
        free_entry(e);
        e = next;
    }
}

// The rectangle of the window the frames are drawn into: the back buffer (or, with an
// adapter, the display) less the bands around a proportional scale.
void destination_area(Display* d, int32_t* width, int32_t* height) {
    int32_t w = d->width, h = d->height;
    if (!g_active_display_adapter && d->os) screen_buffer_size(d->os, &w, &h);
    *width = w - d->border_l - d->border_r;
    *height = h - d->border_t - d->border_b;
}

// Blits the entry's frame clipped to the destination area.
int blit_directly(Display* d, Bitmap* bitmap, const FrameQueueEntry& e) {
    int32_t area_w = 0, area_h = 0;
    destination_area(d, &area_w, &area_h);
    const int64_t x1 = std::max<int64_t>(e.x, 0), y1 = std::max<int64_t>(e.y, 0);
    const int64_t x2 = std::min<int64_t>(int64_t(e.x) + e.width, area_w);
    const int64_t y2 = std::min<int64_t>(int64_t(e.y) + e.height, area_h);
    if (x2 <= x1 || y2 <= y1) return 0;
    return display_draw_posted_frame(bitmap, int32_t(x1 - e.x), int32_t(y1 - e.y), d, int32_t(x1), int32_t(y1),
                                     int32_t(x2 - x1), int32_t(y2 - y1));
}

// Handles one entry; the entry keeps or gives up its bitmap.
int handle_entry(VMState* vm, Display* d, FrameQueueEntry* e) {
    Bitmap* frame = e->bitmap;
    if (e->target && *e->target) {
        // The frame of a video layer becomes the layer's image.
        e->bitmap = nullptr;
        return layer_replace_video_frame(vm, d, static_cast<Layer*>(*e->target), frame);
    }
    if (g_active_display_adapter && e->presentation) {
        // the presentation record takes the frame over
        FramePresentation* p = e->presentation;
        if (p->bitmap != frame) bitmap_free(p->bitmap);
        p->bitmap = frame;
        p->x = e->x;
        p->y = e->y;
        p->width = e->width;
        p->height = e->height;
        p->pending_redraw = 0;
        e->bitmap = nullptr;
    }
    return blit_directly(d, frame, *e);
}

}  // namespace

int display_frame_queue_init(Display* d) {
    if (d->frame_queue.lock) return 0;
    d->frame_queue.lock = os_lock_new();
    return d->frame_queue.lock ? 0 : int(ERR_SEMAPHORE);
}

FrameQueue::~FrameQueue() {
    free_list(head);
    if (lock) os_lock_free(lock);
}

void display_frame_queue_free(Display* d) {
    free_list(d->frame_queue.head);
    if (d->frame_queue.lock) os_lock_free(d->frame_queue.lock);
    d->frame_queue.head = nullptr;
    d->frame_queue.lock = nullptr;
}

// Moves the source's entries onto *gone; the end of the remaining list.
static FrameQueueEntry** unlink_source(FrameQueueEntry** p, const void* source, FrameQueueEntry** gone) {
    while (*p) {
        if ((*p)->source == source) {
            FrameQueueEntry* e = *p;
            *p = e->next;
            e->next = *gone;
            *gone = e;
        } else {
            p = &(*p)->next;
        }
    }
    return p;
}

void display_remove_posted_frames(const void* source, Display* d) {
    if (!d || !d->frame_queue.lock) return;
    FrameQueueEntry* older = nullptr;
    {
        QueueLock lock(d->frame_queue.lock);
        unlink_source(&d->frame_queue.head, source, &older);
    }
    free_list(older);
}

int display_post_frame(const void* source, FramePresentation* presentation, Bitmap* bitmap, Display* d, int32_t x,
                       int32_t y, int32_t width, int32_t height, void* const* target) {
    if (!d || !d->frame_queue.lock || !bitmap) {
        bitmap_free(bitmap);
        return ERR_WRONGUSAGE;
    }
    FrameQueueEntry* older = nullptr;  // the replaced frames, freed outside the lock
    {
        QueueLock lock(d->frame_queue.lock);
        FrameQueueEntry** p = unlink_source(&d->frame_queue.head, source, &older);
        // the entry is allocated under the lock, so the list never misses a frame
        // between the removal and the append
        auto* e = static_cast<FrameQueueEntry*>(sys_alloc(sizeof(FrameQueueEntry), 0));
        if (e) {
            *e = FrameQueueEntry{nullptr, source, presentation, bitmap, x, y, width, height, target};
            *p = e;
            bitmap = nullptr;
        }
    }
    free_list(older);
    if (bitmap) {
        bitmap_free(bitmap);
        return ERR_MEM;
    }
    os_gui_wake();
    return 0;
}

int display_drain_frame_queue(VMState* vm, Display* d) {
    if (!d || !d->frame_queue.lock) return 0;
    FrameQueueEntry* list = nullptr;
    {
        QueueLock lock(d->frame_queue.lock);
        list = d->frame_queue.head;
        d->frame_queue.head = nullptr;
    }
    int error = 0;
    while (list) {
        FrameQueueEntry* e = list;
        list = e->next;
        if (!error) error = handle_entry(vm, d, e);
        free_entry(e);
    }
    return error;
}

int display_drain_all_frame_queues(VMState* vm) {
    for (Display* d = display_list_head(); d; d = display_of(d->header.next))
        if (int e = display_drain_frame_queue(vm, d)) return e;
    return 0;
}

int display_draw_posted_frame(Bitmap* bitmap, int32_t sx, int32_t sy, Display* d, int32_t x, int32_t y,
                              int32_t width, int32_t height) {
    if (!bitmap || !d || width <= 0 || height <= 0) return 0;
    // Display back buffers are 32-bit RGB here, so the frame is drawn as it is.
    DisplayBlitArgs a;
    a.bitmap = bitmap;
    a.sx = sx;
    a.sy = sy;
    a.dx = x;
    a.dy = y;
    a.width = width;
    a.height = height;
    a.flags = DBLIT_NO_OVERLAY_MASK | DBLIT_SCALED_BORDERS;
    return display_blit_bitmap(d, a);
}

int display_frame_queue_length(Display* d) {
    if (!d || !d->frame_queue.lock) return 0;
    QueueLock lock(d->frame_queue.lock);
    int n = 0;
    for (FrameQueueEntry* e = d->frame_queue.head; e; e = e->next) ++n;
    return n;
}
