// Dirty rectangles: the lists, their merging and the refresh of changed areas.
#include "display/dirty_rects.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/number_conv.h"
#include "pictures/bgpic.h"
#include "display/display.h"
#include "screen/display_blit.h"
#include "display/layer.h"
#include "display/layer_compose.h"

// Collects changed areas in lists and composes and blits them to the display. Entries store
// corners, the right and bottom ones included; an entry joined into another stays in place with
// RECT_MERGED in x1 until a later compaction, and the loops here skip it. A list marked whole
// stands for the entire area and takes no more entries. pending_rects is shown and cleared by
// display_present_pending; overlay_rects gathers sprite areas until display_show_pending joins and
// shows them.
RectList g_layer_refresh_list;

namespace {

// A new array of `capacity` entries holding the list's entries; false when memory runs out.
bool regrow(RectList* list, int32_t capacity) {
    // The new array is filled before the old one is freed, so a failed allocation leaves the list
    // usable. The capacity must not be below the count.
    auto* rects = static_cast<DirtyRect*>(sys_alloc(size_t(capacity) * sizeof(DirtyRect), 0));
    if (!rects) return false;
    if (list->count) std::memcpy(rects, list->rects, size_t(list->count) * sizeof(DirtyRect));
    sys_free(list->rects);
    list->rects = rects;
    list->capacity = capacity;
    return true;
}

// The picture-sized area drawing goes to, display-sized.
bool current_area(int32_t* width, int32_t* height) {
    // On false the outputs stay unset, so callers must test the result before using them.
    if (!g_current_bgpic) return false;
    *width = g_current_bgpic->current_width;
    *height = g_current_bgpic->current_height;
    return true;
}

}  // namespace

// ---- The list ----------------------------------------------------------------------

int rect_list_init(RectList* list, int32_t capacity) {
    *list = RectList{};
    // Without a starting capacity the first rect_list_add allocates the array.
    if (capacity <= 0) return 0;
    return regrow(list, capacity) ? 0 : int{ERR_MEM};
}

void rect_list_free(RectList* list) {
    sys_free(list->rects);
    *list = RectList{};
}

// Keeps the array and its capacity, so a list that is filled again and again does not allocate
// each time.
void rect_list_clear(RectList* list) {
    list->count = 0;
    list->whole = 0;
}

void rect_list_mark_whole(RectList* list) {
    // The single rectangles are dropped because the whole area covers them.
    list->whole = 1;
    list->count = 0;
}

void rect_list_add(RectList* list, int32_t x, int32_t y, int32_t width, int32_t height, int grow) {
    if (list->whole) return;
    // The first array is allocated even with grow 0; that flag only limits later growth.
    if (!list->rects && !regrow(list, RECT_LIST_STEP)) {
        rect_list_mark_whole(list);
        return;
    }
    if (list->count >= list->capacity) {
        // A rectangle that cannot be kept makes the whole area dirty rather than vanish.
        if (!grow || list->capacity > INT32_MAX - RECT_LIST_STEP || !regrow(list, list->capacity + RECT_LIST_STEP)) {
            rect_list_mark_whole(list);
            return;
        }
    }
    // The stored corner is the last pixel inside: x 10 with width 5 gives x2 14. The sums are made
    // in 64 bits and then brought back to 32.
    list->rects[list->count++] =
        DirtyRect{x, y, num_i64_to_i32(int64_t{x} + width - 1), num_i64_to_i32(int64_t{y} + height - 1)};
}

// Joins entries that overlap or touch, without regard to how much unchanged area the joined box
// takes in. The count stays the same, as absorbed entries are only marked. Each box grows while
// the inner loop runs, so the entries after that point are tested against the larger box.
void rect_list_merge(RectList* list) {
    if (list->whole) return;
    DirtyRect* r = list->rects;
    const int32_t n = list->count;
    for (int32_t i = 0; i < n; ++i) {
        if (r[i].x1 == RECT_MERGED) continue;
        for (int32_t j = 0; j < n; ++j) {
            if (j == i || r[j].x1 == RECT_MERGED) continue;
            DirtyRect& a = r[i];
            const DirtyRect& b = r[j];
            // Overlapping, or with no empty row or column between them.
            const bool near = int64_t(b.x1) - a.x2 <= 1 && int64_t(a.x1) - b.x2 <= 1 &&
                              int64_t(b.y1) - a.y2 <= 1 && int64_t(a.y1) - b.y2 <= 1;
            // With x2 9, an entry starting at x1 10 differs by 1 and counts as near; one starting
            // at 11 leaves column 10 free and does not.
            if (!near) continue;
            a.x1 = std::min(a.x1, b.x1);
            a.y1 = std::min(a.y1, b.y1);
            a.x2 = std::max(a.x2, b.x2);
            a.y2 = std::max(a.y2, b.y2);
            r[j].x1 = RECT_MERGED;
        }
    }
}

void rect_list_coalesce(RectList* list, int64_t slack) {
    if (list->whole) return;
    DirtyRect* r = list->rects;
    int32_t n = 0;
    // Closes the holes left by earlier merging. n never passes i, so no entry is overwritten
    // before it has been read.
    for (int32_t i = 0; i < list->count; ++i)
        if (r[i].x1 != RECT_MERGED) r[n++] = r[i];
    list->count = n;
    // Sorted by left edge, an entry meets only the few that start before its right edge
    // (and the slack's reach); merging a later entry into an earlier one keeps the order.
    std::sort(r, r + n, [](const DirtyRect& a, const DirtyRect& b) { return a.x1 < b.x1; });
    // A box that grew may now reach an entry that was rejected before, so passes repeat until one
    // joins nothing.
    for (bool changed = true; changed;) {
        changed = false;
        for (int32_t i = 0; i < n; ++i) {
            DirtyRect& a = r[i];
            if (a.x1 == RECT_MERGED) continue;
            for (int32_t j = i + 1; j < n; ++j) {
                DirtyRect& b = r[j];
                if (b.x1 == RECT_MERGED) continue;
                // Taken anew for each j, because a may have grown in the step before.
                const int64_t ah = int64_t(a.y2) - a.y1 + 1;
                // Every later entry lies at least this far right: its box would leave a
                // gap of that width over a's height uncovered.
                const int64_t gap = int64_t(b.x1) - a.x2 - 1;
                // Entries are sorted by left edge, so the gap can only widen and the scan may
                // stop. With height 100 and a slack of 65536, a gap of 655 columns costs 65500 and
                // goes on, while 656 costs 65600 and stops.
                if (gap > 0 && gap * ah > slack) break;
                const int64_t ux1 = std::min(a.x1, b.x1), uy1 = std::min(a.y1, b.y1);
                const int64_t ux2 = std::max(a.x2, b.x2), uy2 = std::max(a.y2, b.y2);
                const int64_t box = (ux2 - ux1 + 1) * (uy2 - uy1 + 1);
                const int64_t area_a = (int64_t(a.x2) - a.x1 + 1) * ah;
                const int64_t area_b = (int64_t(b.x2) - b.x1 + 1) * (int64_t(b.y2) - b.y1 + 1);
                const int64_t ow = std::min(a.x2, b.x2) - int64_t(std::max(a.x1, b.x1)) + 1;
                const int64_t oh = std::min(a.y2, b.y2) - int64_t(std::max(a.y1, b.y1)) + 1;
                // Both extents must be positive; two negative ones would multiply to a false
                // positive overlap.
                const int64_t overlap = ow > 0 && oh > 0 ? ow * oh : 0;
                // What the box adds beyond the two rectangles must fit the slack. Two 10 x 10
                // squares at x 0 and 20 in the same rows need a 30 x 10 box: 300 - 200 = 100 extra
                // pixels, so with a slack of 65536 they are joined.
                if (box - (area_a + area_b - overlap) > slack) continue;
                a = DirtyRect{int32_t(ux1), int32_t(uy1), int32_t(ux2), int32_t(uy2)};
                b.x1 = RECT_MERGED;
                changed = true;
            }
        }
    }
}

// ---- Rectangle arithmetic --------------------------------------------------------------

void rect_intersection(int32_t x1, int32_t y1, int32_t w1, int32_t h1, int32_t x2, int32_t y2, int32_t w2,
                       int32_t h2, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    *x = std::max(x1, x2);
    *y = std::max(y1, y2);
    *width = int32_t(std::min(int64_t(x1) + w1 - 1, int64_t(x2) + w2 - 1) - *x + 1);
    *height = int32_t(std::min(int64_t(y1) + h1 - 1, int64_t(y2) + h2 - 1) - *y + 1);
}

// The corners belong to the rectangles, so sharing a single column counts: ax2 9 meets bx1 9 but
// not bx1 10.
int rects_overlap(int32_t ax1, int32_t ay1, int32_t ax2, int32_t ay2, int32_t bx1, int32_t by1, int32_t bx2,
                  int32_t by2) {
    return ay2 >= by1 && by2 >= ay1 && ax2 >= bx1 && bx2 >= ax1;
}

// A rectangle outside the bounds ends with a width or height of 0 or less, which callers must test
// for.
void clip_rect_to_bounds(int32_t bx, int32_t by, int32_t bw, int32_t bh, int32_t* x, int32_t* y, int32_t* width,
                         int32_t* height) {
    // The size is reduced before x moves, since the cut is measured from the old x: x -5 with
    // width 20 and bounds from 0 gives x 0 and width 15.
    if (*x < bx) *width = num_i64_to_i32(int64_t{*width} - (int64_t{bx} - *x)), *x = bx;
    if (*y < by) *height = num_i64_to_i32(int64_t{*height} - (int64_t{by} - *y)), *y = by;
    if (int64_t(*x) + *width > int64_t(bx) + bw) *width = int32_t(int64_t(bx) + bw - *x);
    if (int64_t(*y) + *height > int64_t(by) + bh) *height = int32_t(int64_t(by) + bh - *y);
}

void union_rect(int32_t* x, int32_t* y, int32_t* width, int32_t* height, int32_t x2, int32_t y2, int32_t w2,
                int32_t h2) {
    // The far edges are worked out before x and y change, as they depend on the old position.
    // Empty rectangles get no special treatment, so their position still widens the result.
    const int64_t right = std::max(int64_t(*x) + *width, int64_t(x2) + w2);
    const int64_t bottom = std::max(int64_t(*y) + *height, int64_t(y2) + h2);
    *x = std::min(*x, x2);
    *y = std::min(*y, y2);
    *width = num_i64_to_i32(right - *x);
    *height = num_i64_to_i32(bottom - *y);
}

// ---- Refresh ---------------------------------------------------------------------------

void add_dirty_rect(int32_t x, int32_t y, int32_t width, int32_t height) {
    Display* d = display_current();
    if (!d || !g_current_bgpic) return;
    // A rectangle covering the picture makes single entries pointless, so the list becomes whole
    // at once.
    if (x <= 0 && y <= 0 && width >= g_current_bgpic->working_width && height >= g_current_bgpic->working_height) {
        rect_list_mark_whole(&d->pending_rects);
        return;
    }
    // No growth is allowed here: once the array is full, the next rectangle makes the list whole.
    rect_list_add(&d->pending_rects, x, y, width, height, 0);
}

void layer_refresh_rect(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t compose_flags) {
    Display* d = display_current();
    int32_t w, h;
    if (!d || !d->picture || !current_area(&w, &h)) return;
    // Callers may pass areas that reach over the edge; only the part inside the picture is
    // composed.
    clip_rect_to_bounds(0, 0, w, h, &x, &y, &width, &height);
    if (width <= 0 || height <= 0) return;
    layer_compose_rect(d, d->picture, nullptr, x, y, width, height, compose_flags);
    // Composing may leave no composition image, and then there is nothing to copy.
    if (!d->composition) return;
    blit_to_display(d->composition, x, y, d, x, y, width, height, nullptr, d->picture->palette, TODISPLAY_BUFFER);
}

void layer_request_refresh(int32_t x, int32_t y, int32_t width, int32_t height) {
    Display* d = display_current();
    if (!d) return;
    // Drawing to the display is refreshed at once. Drawing to a picture is queued in a list that
    // may grow, and other output kinds are ignored.
    if (d->output.kind == OUTPUT_DISPLAY) layer_refresh_rect(x, y, width, height, 0);
    else if (d->output.kind == OUTPUT_BGPIC) rect_list_add(&d->pending_rects, x, y, width, height, 1);
}

// Joins entries in the list itself but does not clear it; display_present_pending does that after
// the call.
void layer_refresh_rect_list(RectList* list) {
    int32_t w, h;
    if (list->whole) {
        if (current_area(&w, &h)) layer_refresh_rect(0, 0, w, h, 0);
        return;
    }
    rect_list_merge(list);
    for (int32_t i = 0; i < list->count; ++i) {
        const DirtyRect& r = list->rects[i];
        if (r.x1 == RECT_MERGED) continue;
        layer_refresh_rect(r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1, 0);
    }
}

// Adds to the list the caller passes, not to the display's own. Without a state, or with empty
// bounds, nothing is added.
void layer_queue_refresh(RectList* list, const Layer* layer, const LayerFrameState* state) {
    Display* d = display_current();
    if (!d || !state) return;
    int32_t x, y, w, h;
    layer_state_bounds(d, d->picture, const_cast<Layer*>(layer), const_cast<LayerFrameState*>(state), &x, &y, &w,
                       &h);
    if (w > 0 && h > 0) rect_list_add(list, x, y, w, h, 1);
}

void display_present_pending(Display* display) {
    if (!display) return;
    Display* before = display_current();
    // The refresh functions work on the current display, so the given one is made current for the
    // time of the call and the earlier one restored after it.
    if (before != display) display_set_current(display);
    layer_refresh_rect_list(&display->pending_rects);
    rect_list_clear(&display->pending_rects);
    if (before != display) display_set_current(before);
}

// ---- Collected sprite areas ------------------------------------------------------------

namespace {

// The uncovered pixels a merged box may hold (a 256 x 256 area): composing, copying and
// presenting that many pixels costs about what one more rectangle's round through the
// compositor and the window does, so the sprites of a busy frame become one or a few
// boxes while two sprites far apart stay two small rectangles.
constexpr int64_t kOverlaySlack = 65536;

// A list that grows past this is shown at once (a script moving sprites with its event
// pump held off), so the list and its merging stay small.
constexpr int32_t kOverlayRectLimit = 1024;

// All four conditions must hold for areas to be gathered; otherwise display_collect_overlay_rect
// refreshes them straight away.
bool collects(const Display* d) {
    return d->os && !d->hooks && !d->refresh_batching && !display_adapter_active();
}

// Takes display and picture as arguments, unlike layer_refresh_rect, so display_show_pending can
// serve any display without making it current.
void show_rect(Display* d, BGPic* p, int32_t x, int32_t y, int32_t width, int32_t height) {
    clip_rect_to_bounds(0, 0, p->current_width, p->current_height, &x, &y, &width, &height);
    if (width <= 0 || height <= 0) return;
    layer_compose_rect(d, p, nullptr, x, y, width, height, 0);
    if (d->composition)
        blit_to_display(d->composition, x, y, d, x, y, width, height, nullptr, p->palette, TODISPLAY_BUFFER);
}

}  // namespace

void display_collect_overlay_rect(int32_t x, int32_t y, int32_t width, int32_t height) {
    Display* d = display_current();
    BGPic* p = d ? d->picture : nullptr;
    if (!p) return;
    // Clipping before storing keeps empty rectangles out of the list, so the area sums in
    // rect_list_coalesce work with positive sizes.
    clip_rect_to_bounds(0, 0, p->current_width, p->current_height, &x, &y, &width, &height);
    if (width <= 0 || height <= 0) return;
    if (!collects(d)) {
        layer_refresh_rect(x, y, width, height, 0);
        return;
    }
    rect_list_add(&d->overlay_rects, x, y, width, height, 1);
    // Without this mark display_show_pending returns at once and the stored rectangle would wait.
    d->show_pending = 1;
    if (d->overlay_rects.count >= kOverlayRectLimit) display_show_pending(d);
}

void display_show_pending(Display* d) {
    if (!d || !d->show_pending) return;
    // Cleared first: the blits below come back through the backend's check.
    d->show_pending = 0;
    RectList& list = d->overlay_rects;
    // Without a picture nothing can be composed, and the gathered areas are simply dropped by the
    // clear at the end.
    if (BGPic* p = d->picture) {
        // The list turns whole when an entry could not be stored, so the full picture is shown
        // instead.
        if (list.whole) {
            show_rect(d, p, 0, 0, p->current_width, p->current_height);
        } else {
            rect_list_coalesce(&list, kOverlaySlack);
            for (int32_t i = 0; i < list.count; ++i) {
                const DirtyRect& r = list.rects[i];
                // Joined entries are still in the array with their mark, and the inclusive corners
                // need the + 1 to become sizes.
                if (r.x1 != RECT_MERGED) show_rect(d, p, r.x1, r.y1, r.x2 - r.x1 + 1, r.y2 - r.y1 + 1);
            }
        }
    }
    rect_list_clear(&list);
}

// Displays with nothing pending return at once, so calling this often costs little more than the
// walk through the list.
void displays_show_pending() {
    for (Display* d = display_list_head(); d; d = display_of(d->header.next)) display_show_pending(d);
}
