/*
 * Frees, counts and hit-tests a picture's linked overlay entries; each routine accepts a null
 * picture.
 */
#include "pictures/overlay.h"

#include "pictures/bgpic.h"

void bgpic_overlay_clear(BGPic* p) {
    if (!p) return;
    for (OverlayEntry* e = p->overlays; e;) {
        // The link must be read before the entry is deleted.
        OverlayEntry* next = e->next;
        delete e;
        e = next;
    }
    p->overlays = nullptr;
}

int32_t bgpic_count_sprites(const BGPic* p) {
    int32_t n = 0;
    for (const OverlayEntry* e = p ? p->overlays : nullptr; e; e = e->next)
        if (e->sprite) ++n;
    return n;
}

int bgpic_overlay_hit(const BGPic* p, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!p || w <= 0 || h <= 0) return 0;
    for (const OverlayEntry* e = p->overlays; e; e = e->next) {
        if (e->mark == -1) continue;
        // Widened to 64 bits so large coordinates cannot overflow; x = 10 with w = 5 ends at 14.
        const int64_t ax2 = int64_t(x) + w - 1, ay2 = int64_t(y) + h - 1;
        const int64_t bx2 = int64_t(e->x) + e->width - 1, by2 = int64_t(e->y) + e->height - 1;
        if (x <= bx2 && e->x <= ax2 && y <= by2 && e->y <= ay2) return 1;
    }
    return 0;
}
