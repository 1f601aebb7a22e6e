// Dirty rectangles: the changed areas of a layered picture that must be composed again
// and shown. A change either refreshes its rectangle at once (drawing goes to the
// display) or is recorded in the display's pending list (drawing goes to the display's
// picture through the selected-picture output), which Flip and EndSelect present later.
// Commands that change many layers collect the rectangles of all of them in the module
// refresh list, merge overlapping and touching ones and refresh each remaining one once.
//
// A list is an owned array of inclusive rectangles {x1, y1, x2, y2}, a count, a capacity
// and a separate whole-area flag. The flag, never the count, says "everything": a list
// marked whole holds no meaningful entries, ignores further rectangles until it is
// cleared, and its entries past the count are never read. A full list that may not grow
// marks itself whole, so that a dropped rectangle is never lost. An entry whose x1 is
// RECT_MERGED was merged into another and is skipped.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

struct BGPic;
struct Display;
struct Layer;
struct LayerFrameState;

enum : int32_t { RECT_LIST_STEP = 1024, RECT_MERGED = 100000 };

struct DirtyRect {
    int32_t x1, y1, x2, y2;  // inclusive corners
};

struct RectList {
    DirtyRect* rects;  // owned; capacity entries, count of them written
    int32_t count;
    int32_t capacity;
    int32_t whole;  // 1: the whole area is dirty
};

// The module refresh list (made at layers_module_init): multi-layer commands set its
// count to 0, collect, then layer_refresh_rect_list. It only grows.
extern RectList g_layer_refresh_list;

// ---- The list ----------------------------------------------------------------------

// An empty list with room for capacity entries. 0 or ERR_MEM (the list stays empty).
int rect_list_init(RectList* list, int32_t capacity);
void rect_list_free(RectList* list);
// No entries, not whole; the array is kept.
void rect_list_clear(RectList* list);
void rect_list_mark_whole(RectList* list);
// Appends {x, y, x + width - 1, y + height - 1}. A list without an array gets one of
// RECT_LIST_STEP entries first. When the list is full: with grow it gains RECT_LIST_STEP
// entries (when that allocation fails the rectangle is dropped and the list marked whole);
// without grow the list is marked whole. A whole list ignores the rectangle.
void rect_list_add(RectList* list, int32_t x, int32_t y, int32_t width, int32_t height, int grow);
// Merges overlapping and touching (diagonal neighbours included) entries in place, in one
// pass: entry i absorbs every later-tested j it meets and j gets x1 = RECT_MERGED.
void rect_list_merge(RectList* list);
// Merges entries whose bounding box leaves at most `slack` pixels uncovered by the two
// (their overlap counted once), until no two entries may merge; merged-away entries get
// x1 = RECT_MERGED. Overlapping entries then cover each pixel few times, and a chain of
// neighbours does not grow into one box over the space between them.
void rect_list_coalesce(RectList* list, int64_t slack);

// ---- Rectangle arithmetic --------------------------------------------------------------

// The intersection; a width or height <= 0 means the rectangles do not meet.
void rect_intersection(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                       int32_t h2, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
// 1 when the inclusive rectangles share a pixel.
int rects_overlap(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1, int32_t bx2,
                  int32_t by2);
// Cuts the rectangle to the bounds (left and top edges moved in, sizes shrunk).
void clip_rect_to_bounds(int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t* x, int32_t* y, int32_t* width,
                         int32_t* height);
// Grows the first rectangle to hold the second as well.
void union_rect(int32_t* x, int32_t* y, int32_t* width, int32_t* height, int32_t x2, int32_t y2, int32_t w2,
                int32_t h2);

// ---- Refresh ---------------------------------------------------------------------------

// Drawing commands note a changed area of the current display: a rectangle covering the
// current picture marks the pending list whole; otherwise it is appended without growth.
void add_dirty_rect(int32_t x, int32_t y, int32_t width, int32_t height);
// Composes the rectangle (cut to the current picture) of the current display's shown
// picture and copies it from the composition buffer to the display's output.
void layer_refresh_rect(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t compose_flags);
// Output to the display: refresh now; to the selected picture: append to the pending list
// with growth; any other output: nothing.
void layer_request_refresh(int32_t x, int32_t y, int32_t width, int32_t height);
// Merges the list, then refreshes every entry left (the whole picture when the list is
// marked whole).
void layer_refresh_rect_list(RectList* list);
// Appends the layer's bounds in the state (shadow and border included) with growth.
void layer_queue_refresh(RectList* list, const Layer* layer, const LayerFrameState* state);
// Flip and EndSelect: refreshes what the display's pending list holds and empties it.
void display_present_pending(Display* display);

// ---- Collected sprite areas ------------------------------------------------------------
// A sprite change does not show its rectangle at once: the display collects the
// rectangles in overlay_rects and shows them together when it next reaches its window:
// at every pump pass (VWait, the waits, the script's line hook, CheckEvent), before any
// other drawing into the window or reading it back (the backend asks through
// g_display_blit_hooks.show_pending), when the shown picture changes and when the window
// closes. The pixels that reach the window are the same; a frame of many moves is
// composed once, overlapping areas merged. A display without a window of its own (closed,
// drawn by a display adapter, watched by hooks) or batching its refreshes shows each
// rectangle at once as before.

// The rectangle (cut to the current display's shown picture) collected or refreshed now.
void display_collect_overlay_rect(int32_t x, int32_t y, int32_t width, int32_t height);
// Composes and shows what the display collected; nothing when it holds nothing.
void display_show_pending(Display* display);
// The same for every display.
void displays_show_pending();
