// Shape effects as layer effects (see shape_effects.h).
#include "draw/shape_effects.h"

#include <algorithm>

#include "base/error_codes.h"
#include "display/draw_options.h"
#include "draw/shape_render.h"

namespace {

// Box, circle, ellipse and arc keep a thick outline inside their box.
bool outline_inside_box(int32_t kind) { return kind == 14 || kind == 15 || kind == 16 || kind == 31; }

// The job k pixels smaller on every side; false when nothing would be left.
bool job_shrink(ShapeJob* j, int32_t k) {
    if (k <= 0) return true;
    if (j->kind == 14) {
        if (j->width - 2 * k < 1 || j->height - 2 * k < 1) return false;
        j->width -= 2 * k;
        j->height -= 2 * k;
    } else {
        if (j->rx - k < 1 || j->ry - k < 1) return false;
        j->rx -= k;
        j->ry -= k;
        j->width = 2 * j->rx + 1;
        j->height = 2 * j->ry + 1;
    }
    j->x += k;
    j->y += k;
    return true;
}

}  // namespace

int shape_effects_to_layer(ShapeJob* job, int pens, int depth, DrawAttrs* attrs) {
    DrawState& s = job->style;
    const bool line = job->kind == 17;
    const bool filled = !line && s.fill_style != FILLNONE;
    const bool shadow = (s.form_style & FORM_SHADOW) && s.shadow_size > 0;
    const bool border = filled && (s.form_style & FORM_BORDER) && s.border_size > 0;
    const bool thick = !line && !filled && s.line_width > 1;
    if (pens) {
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
        attrs->transparency = 255 - (colour_level * layer_level + 127) / 255;
        job->colour &= 0xFFFFFF;
        moved = true;
    }
    if (thick) {
        const int32_t half = std::max(1, s.line_width / 2);
        ShapeJob thin = *job;
        if (!outline_inside_box(job->kind) || job_shrink(&thin, s.line_width / 2)) {
            *job = std::move(thin);
            job->style.line_width = 1;
            attrs->border = BorderBlock{1, job->colour, half, job->style.draw_pen};
            moved = true;
        }
    }
    if (moved) attrs->has_effects = 1;
    return 0;
}
