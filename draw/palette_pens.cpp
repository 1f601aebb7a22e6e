// The drawing pens the palette library sets: the draw state's and the print state's.
#include "draw/palette_pens.h"

#include "draw/draw_state.h"
#include "graphics/blit_core.h"
#include "text/text_records.h"

// Stores one pen number in the current draw state and the print state, and for PALPEN_DRAW in the
// blit settings too, so drawing, printing and blitting agree. Kinds other than the first three
// change only the bullet pen.
void pal_set_pens(int32_t kind, int32_t pen) {
    DrawState* d = draw_state_get();
    TextStyle& s = g_print_state.style;
    switch (kind) {
        case PALPEN_DRAW:
            d->draw_pen = pen;
            g_blit_settings.draw_pen = pen;
            s.pen = pen;
            s.bullet_pen = pen;
            break;
        case PALPEN_SHADOW:
            d->shadow_pen = pen;
            s.shadow_pen = pen;
            break;
        case PALPEN_BORDER:
            d->border_pen = pen;
            s.border_pen = pen;
            break;
        default: s.bullet_pen = pen; break;
    }
}
