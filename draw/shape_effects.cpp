// Shape effects as layer effects (see shape_effects.h).
#include "draw/shape_effects.h"

#include <algorithm>

#include "base/error_codes.h"
#include "display/draw_options.h"
#include "draw/shape_render.h"

// Moves shadow, border, thick outline and colour transparency from the job's style into the layer
// attributes, clearing each on the job so it is not drawn twice. Pens are checked before the first
// write, so ERR_PENRANGE leaves job and attrs as they were. A border needs a filled shape and a
// thick outline an unfilled one, so attrs->border is written at most once. has_effects is set only
// when something moved.
int shape_effects_to_layer(ShapeJob* job, int pens, int depth, DrawAttrs* attrs) {
    DrawState& s = job->style;
    const bool line = job->kind == 17;
    const bool filled = !line && s.fill_style != FILLNONE;
    const bool shadow = (s.form_style & FORM_SHADOW) && s.shadow_size > 0;
    const bool border = filled && (s.form_style & FORM_BORDER) && s.border_size > 0;
    const bool thick = !line && !filled && s.line_width > 1;
    if (pens) {
        // Depth 8 gives 256, so pens 0 to 255 pass.
        const int32_t limit = int32_t(1) << std::clamp(depth, 1, 8);
        const auto out_of_range = [limit](int32_t pen) { return pen < 0 || pen >= limit; };
        if ((shadow && out_of_range(s.shadow_pen)) || (border && out_of_range(s.border_pen)) ||
            (thick && out_of_range(s.draw_pen)))
            return ERR_PENRANGE;
    }
    bool moved = false;
    if (shadow) {
        attrs->shadow.on = 1;
        attrs->shadow.color = s.shadow_color;
        attrs->shadow.pen = s.shadow_pen;
        attrs->shadow.size = s.shadow_size;
        attrs->shadow.direction = s.shadow_dir;
        s.form_style &= ~FORM_SHADOW;
        moved = true;
    }
    if (border) {
        attrs->border = BorderBlock{1, s.border_color, s.border_size, s.border_pen};
        s.form_style &= ~FORM_BORDER;
        moved = true;
    }
    if (!pens && (job->colour >> 24)) {
        // Two transparencies over each other: what the one lets through the other thins.
        const int32_t colour_level = 255 - int32_t(job->colour >> 24);
        const int32_t layer_level = 255 - std::clamp(attrs->transparency, 0, 255);
        // Multiplies the two opacities, rounding to nearest: 128 over 128 is 127 * 127 / 255 = 63,
        // so 192.
        attrs->transparency = 255 - (colour_level * layer_level + 127) / 255;
        job->colour &= 0xFFFFFF;
        moved = true;
    }
    if (thick) {
        // The one-pixel outline with a border of half the width in its own colour: the
        // stroke stays centred on the outline.
        job->outline_width = s.line_width;
        // s is this same style, so the width had to be saved before this line.
        job->style.line_width = 1;
        // The colour has already lost its transparency byte here, unless pens are used.
        attrs->border = BorderBlock{1, job->colour, std::max(1, job->outline_width / 2), job->style.draw_pen};
        moved = true;
    }
    if (moved) attrs->has_effects = 1;
    return 0;
}
