// Posted frames (see frame_queue.h).
#include "display/frame_queue.h"

#include "base/error_codes.h"
#include "display/display.h"
#include "graphics/bitmap.h"
#include "platform/os.h"

FrameQueueHooks g_frame_queue_hooks;

int display_frame_queue_init(Display* d) {
    if (d->frame_queue.lock) return 0;
    d->frame_queue.lock = os_lock_new();
    return d->frame_queue.lock ? 0 : int(ERR_SEMAPHORE);
}

void display_frame_queue_free(Display* d) {
    if (d->frame_queue.lock) os_lock_free(d->frame_queue.lock);
    d->frame_queue = FrameQueue{};
}

int display_post_frame(const void*, FramePresentation*, Bitmap* bitmap, Display*, int32_t, int32_t, int32_t, int32_t,
                       void* const*) {
    bitmap_free(bitmap);
    return ERR_WRONGUSAGE;
}
int display_drain_frame_queue(VMState*, Display*) { return 0; }
int display_drain_all_frame_queues(VMState*) { return 0; }
int display_draw_posted_frame(Bitmap*, int32_t, int32_t, Display*, int32_t, int32_t, int32_t, int32_t) { return 0; }
int display_frame_queue_length(Display*) { return 0; }
