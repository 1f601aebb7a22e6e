// Posted frames: video playback decodes on its own threads, which must not draw. Each
// decoded frame meant for a display is posted to that display's frame queue; the script
// thread drains every queue during each display pump pass and draws the frames.
//
// A queue holds at most one frame per source, the newest: posting first removes (and
// frees) every queued frame of the same source, then appends the new one. Frames of
// different sources are drawn in posting order.
//
// Threads: display_post_frame may run on any thread; it touches only the display's
// queue, under the display's frame-queue lock, and wakes the main thread. Everything
// else runs on the script thread. The lock is held only while the list is read, changed
// or taken: no drawing, no bitmap allocation and no script call happens under it. The
// poster must stop posting to a display before the display is freed (the video player
// stops its playbacks first).
#pragma once

#include <cstdint>

struct Bitmap;
struct Display;
struct OsLock;
struct VMState;

// The playback's presentation record: where its frame shows as a display overlay (the
// display adapter draws it). The queue stores a frame here instead of drawing it when a
// display adapter is active.
struct FramePresentation {
    Bitmap* bitmap;          // owned by the record: the previous frame is freed when a new one comes
    int32_t x, y, width, height;
    int32_t pending_redraw;  // cleared when a frame is stored
    int32_t drawing;         // 1 while the compositor redraws the frame's rectangle
};

struct FrameQueueEntry {
    FrameQueueEntry* next;
    const void* source;              // the playback that posted the frame
    FramePresentation* presentation; // the playback's presentation record, or null
    Bitmap* bitmap;                  // the frame (RGB), owned by the entry
    int32_t x, y;                    // destination in picture coordinates
    int32_t width, height;
    void* const* target;             // the playback's layer slot: non-null *target is its video layer
};

// A display's queue: the list (appended at the end) and its lock, made with the display
// (display_frame_queue_init) and freed with it (display_frame_queue_free, or at the
// latest when the record is destroyed).
struct FrameQueue {
    FrameQueueEntry* head = nullptr;
    OsLock* lock = nullptr;
    FrameQueue() = default;
    ~FrameQueue();
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;
};

// Makes the display's queue lock (ERR_SEMAPHORE when it cannot be made); frees the
// queued frames with their bitmaps and the lock.
int display_frame_queue_init(Display* display);
void display_frame_queue_free(Display* display);

// Posts a frame (any thread): every queued frame of the same source is removed and its
// bitmap freed, then the new entry is appended; the main thread is woken. The bitmap
// passes to the queue in every case (it is freed when the entry cannot be made). 0,
// ERR_MEM or ERR_WRONGUSAGE (no display, queue or bitmap).
int display_post_frame(const void* source, FramePresentation* presentation, Bitmap* bitmap, Display* display,
                       int32_t x, int32_t y, int32_t width, int32_t height, void* const* target);

// Removes (and frees) every queued frame of the source; any thread. A source that stops
// posting calls it so that no frame of it is drawn afterwards.
void display_remove_posted_frames(const void* source, Display* display);

// Takes the display's whole queue and handles the entries in order: 0 or the first error
// (after an error the rest are only freed).
int display_drain_frame_queue(VMState* vm, Display* display);
// Every display in list order; stops at the first error and returns it.
int display_drain_all_frame_queues(VMState* vm);
// Draws one frame directly into the display window: the source area (sx, sy, width,
// height) of the bitmap at x, y, converted to the picture's palette first when the
// display works with a palette back buffer. 0 or an error.
int display_draw_posted_frame(Bitmap* bitmap, int32_t sx, int32_t sy, Display* display, int32_t x, int32_t y,
                              int32_t width, int32_t height);
// The number of frames waiting in the display's queue (tests and diagnostics).
int display_frame_queue_length(Display* display);
