// The built-in vector engine ("default"): a path's command buffer becomes one FreeType
// outline, filled or stroked, then transformed, measured and rendered into a mask.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_SIZES_H

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "core/text_encoding.h"
#include "draw/vector_engine.h"
#include "draw/vector_outline.h"
#include "draw/vector_path.h"
#include "text/truetype.h"

namespace {

// A vector font of this engine: the font's face with a size object of its own, so that
// text in paths never changes the size the font's own glyphs render at.
struct BuiltinVectorFont {
    FT_Face face;
    FT_Size size;
};

// Walks a command buffer into an outline builder.
class PathWalker {
public:
    PathWalker(OutlineBuilder* out, double dx, double dy) : b_(out), dx_(dx), dy_(dy) {}
    void run(const uint8_t* buffer);
    double x = 0, y = 0;  // current point

private:
    void move_to(const uint8_t* e, int32_t next);
    void line_to(const uint8_t* e, int32_t next);
    void curve_to(const uint8_t* e);
    void arc(const uint8_t* e);
    void box(const uint8_t* e);
    void text(const uint8_t* e);
    OutlineBuilder* b_;
    double dx_, dy_;
    double sx_ = 0, sy_ = 0;  // start of the current subpath
};

int32_t code_at(const uint8_t* e) { return path_read_i32(e); }

void PathWalker::run(const uint8_t* buffer) {
    for (const uint8_t* e = buffer; code_at(e) != PATHCMD_END;) {
        const uint32_t size = path_entry_size(e, SIZE_MAX);
        if (size == 0) break;
        const int32_t next = code_at(e + size);
        switch (code_at(e)) {
            case PATHCMD_MOVETO: move_to(e, next); break;
            case PATHCMD_LINETO: line_to(e, next); break;
            case PATHCMD_CURVETO: curve_to(e); break;
            case PATHCMD_CLOSEPATH:
                if (b_->open()) {
                    b_->end(true);
                    x = sx_;
                    y = sy_;
                }
                break;
            case PATHCMD_ARC: arc(e); break;
            case PATHCMD_BOX: box(e); break;
            case PATHCMD_TEXT: text(e); break;
            default: break;
        }
        e += size;
    }
    b_->end(false);
}

void PathWalker::move_to(const uint8_t* e, int32_t next) {
    double tx, ty;
    const bool rel = path_read_i32(e + 4) != 0;
    tx = path_read_f64(e + 8) + (rel ? x : dx_);
    ty = path_read_f64(e + 16) + (rel ? y : dy_);
    b_->end(false);
    if (next != PATHCMD_END && next != PATHCMD_MOVETO && next != PATHCMD_TEXT) b_->begin(tx, ty);
    x = sx_ = tx;
    y = sy_ = ty;
}

void PathWalker::line_to(const uint8_t* e, int32_t next) {
    const bool rel = path_read_i32(e + 4) != 0;
    const double tx = path_read_f64(e + 8) + (rel ? x : dx_);
    const double ty = path_read_f64(e + 16) + (rel ? y : dy_);
    if (b_->open()) {
        b_->line_to(tx, ty);
    } else if (next == PATHCMD_LINETO || next == PATHCMD_CURVETO || next == PATHCMD_ARC || next == PATHCMD_BOX) {
        b_->begin(tx, ty);
        sx_ = x;
        sy_ = y;
    }
    x = tx;
    y = ty;
}

void PathWalker::curve_to(const uint8_t* e) {
    const bool rel = path_read_i32(e + 4) != 0;
    const double bx = rel ? x : dx_, by = rel ? y : dy_;
    double p[6];
    for (int i = 0; i < 6; ++i) p[i] = path_read_f64(e + 8 + 8 * i) + (i % 2 ? by : bx);
    if (!b_->open()) {
        b_->begin(p[0], p[1]);
        sx_ = p[0];
        sy_ = p[1];
    }
    b_->cubic_to(p[0], p[1], p[2], p[3], p[4], p[5]);
    x = p[4];
    y = p[5];
}

void PathWalker::arc(const uint8_t* e) {
    double v[6];
    for (int i = 0; i < 6; ++i) v[i] = path_read_f64(e + 4 + 8 * i);
    const bool clockwise = path_read_i32(e + 52) != 0;
    const bool open = b_->open();
    double ax, ay, ex, ey;
    path_add_arc(b_, v[0] + dx_, v[1] + dy_, v[2], v[3], v[4], v[5], false, clockwise, !open, open, &ax, &ay, &ex,
                 &ey);
    if (!open) {
        sx_ = ax;
        sy_ = ay;
    }
    x = ex;
    y = ey;
}

void PathWalker::box(const uint8_t* e) {
    double v[4];
    for (int i = 0; i < 4; ++i) v[i] = path_read_f64(e + 4 + 8 * i);
    int32_t corners[4];
    for (int i = 0; i < 4; ++i) corners[i] = path_read_i32(e + 36 + 4 * i);
    b_->end(false);
    double bx, by;
    path_add_rounded_box(b_, v[0] + dx_, v[1] + dy_, v[0] + v[2] + dx_, v[1] + v[3] + dy_, corners, &bx, &by);
    b_->end(true);
    x = sx_ = bx;
    y = sy_ = by;
}

void PathWalker::text(const uint8_t* e) {
    b_->end(false);
    void* handle = nullptr;
    std::memcpy(&handle, e + 4, 8);
    const int32_t size = path_read_i32(e + 12);
    auto* vf = static_cast<BuiltinVectorFont*>(handle);
    if (!vf || size <= 0) return;
    FT_Face face = vf->face;
    FT_Size saved = face->size;
    if (FT_Activate_Size(vf->size)) return;
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size) * 64, 72, 72) == 0) {
        const char* text = reinterpret_cast<const char*>(e + 16);
        const size_t length = std::strlen(text);
        size_t at = 0;
        while (at < length) {
            uint32_t code = 0;
            const int used = text_utf8_decode_bounded(text + at, text + length, &code);
            at += used > 0 ? static_cast<size_t>(used) : 1;
            if (used <= 0) continue;
            if (FT_Load_Glyph(face, FT_Get_Char_Index(face, code), FT_LOAD_NO_BITMAP)) break;
            if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) break;
            b_->add_glyph(face->glyph->outline, x, y);
            x += face->glyph->advance.x / 64.0;
        }
    }
    FT_Activate_Size(saved);
}

// What build_outline made.
enum class Built { none, outline, too_large };

// Builds the filled or stroked outline of a buffer: none for an empty path, too_large
// when the stroke fails (its outline would pass FreeType's point or contour counts).
Built build_outline(const uint8_t* buffer, const VectorEngineStyle* style, int32_t line_width, double dx,
                   double dy, int32_t fill, OutlineBuilder* out, double* cx = nullptr, double* cy = nullptr) {
    if (!buffer || path_read_i32(buffer) == PATHCMD_END) return Built::none;
    OutlineBuilder path;
    PathWalker walker(&path, dx, dy);
    walker.run(buffer);
    if (cx) *cx = walker.x;
    if (cy) *cy = walker.y;
    FT_Library library = ttf_library();
    if (path.empty() || !library) return Built::none;
    if (fill) {
        *out = std::move(path);
        return Built::outline;
    }
    const VectorEngineStyle plain{};
    const VectorEngineStyle& s = style ? *style : plain;
    return path.stroke(library, line_width / 2.0, s.cap, s.join, s.miter_limit, out) ? Built::outline
                                                                                      : Built::too_large;
}

bool even_odd(const VectorEngineStyle* style) { return style && style->fill_rule == FILLRULE_EVENODD; }

// The bytes of a buffer up to and including its end entry; 0 when it holds text (whose
// glyphs come from a font that can change) or an entry it cannot size.
size_t path_cache_length(const uint8_t* buffer) {
    for (const uint8_t* e = buffer;;) {
        const int32_t code = path_read_i32(e);
        if (code == PATHCMD_END) return size_t(e - buffer) + 4;
        if (code == PATHCMD_TEXT) return 0;
        const uint32_t size = path_entry_size(e, SIZE_MAX);
        if (size == 0) return 0;
        e += size;
    }
}

// The last outline built: the extents and the drawing of one path (and a path drawn
// again unchanged) build it once, and measure it once while it is not transformed.
struct PathOutlineCache {
    bool valid = false;
    std::vector<uint8_t> bytes;
    double dx = 0, dy = 0, miter_limit = 0;
    int32_t fill = 0, line_width = 0, cap = 0, join = 0;
    Built built = Built::none;
    OutlineBuilder outline;
    bool measured = false;  // box holds the untransformed outline's box
    FT_BBox box{};
};
PathOutlineCache g_path_outline_cache;

// An outline built for one call: the cached one, or one built into `own` for a path that
// cannot be cached.
struct BuiltOutline {
    Built built = Built::none;
    OutlineBuilder* outline = nullptr;
    PathOutlineCache* cache = nullptr;  // set when the outline is the cache's
};

// build_outline through the cache.
BuiltOutline build_outline_cached(const uint8_t* buffer, const VectorEngineStyle* style, int32_t line_width,
                                  double dx, double dy, int32_t fill, OutlineBuilder* own) {
    const size_t length = buffer ? path_cache_length(buffer) : 0;
    if (!length) return BuiltOutline{build_outline(buffer, style, line_width, dx, dy, fill, own), own, nullptr};
    const VectorEngineStyle plain{};
    const VectorEngineStyle& st = style ? *style : plain;
    PathOutlineCache& c = g_path_outline_cache;
    const bool stroked = !fill;
    const bool hit = c.valid && c.fill == fill && c.dx == dx && c.dy == dy && c.bytes.size() == length &&
                     (!stroked || (c.line_width == line_width && c.cap == st.cap && c.join == st.join &&
                                   c.miter_limit == st.miter_limit)) &&
                     std::memcmp(c.bytes.data(), buffer, length) == 0;
    if (!hit) {
        c.valid = false;
        c.measured = false;
        c.outline.clear();
        c.built = build_outline(buffer, style, line_width, dx, dy, fill, &c.outline);
        c.bytes.assign(buffer, buffer + length);
        c.dx = dx;
        c.dy = dy;
        c.fill = fill;
        c.line_width = line_width;
        c.cap = st.cap;
        c.join = st.join;
        c.miter_limit = st.miter_limit;
        c.valid = true;
    }
    return BuiltOutline{c.built, &c.outline, &c};
}

// The view of a built outline under a matrix and its box. A transformed outline is a
// copy in `moved` (the cached one stays as built); an untransformed cached one is
// measured once.
bool transformed_view(const BuiltOutline& b, const VectorEngineStyle* style, const double* matrix,
                      OutlineBuilder* moved, FT_Outline* view, FT_BBox* box) {
    const bool identity = matrix_is_identity(matrix);
    OutlineBuilder* o = b.outline;
    if (!identity && b.cache) {
        *moved = *o;
        o = moved;
    }
    if (!o->view(view, even_odd(style))) return false;
    if (!identity) outline_transform(view, matrix);
    if (identity && b.cache && b.cache->measured) {
        *box = b.cache->box;
        return true;
    }
    if (FT_Outline_Get_BBox(view, box)) return false;
    if (identity && b.cache) {
        b.cache->box = *box;
        b.cache->measured = true;
    }
    return true;
}

void translate_buffer(uint8_t* buffer, double dx, double dy) {
    for (uint8_t* e = buffer; code_at(e) != PATHCMD_END;) {
        const uint32_t size = path_entry_size(e, SIZE_MAX);
        if (size == 0) break;
        auto shift = [&](uint8_t* at, double by) { path_write_f64(at, path_read_f64(at) + by); };
        switch (code_at(e)) {
            case PATHCMD_MOVETO:
            case PATHCMD_LINETO:
                if (path_read_i32(e + 4) == 0) {
                    shift(e + 8, dx);
                    shift(e + 16, dy);
                }
                break;
            case PATHCMD_CURVETO:
                if (path_read_i32(e + 4) == 0)
                    for (int i = 0; i < 6; ++i) shift(e + 8 + 8 * i, i % 2 ? dy : dx);
                break;
            case PATHCMD_ARC:
            case PATHCMD_BOX:
                shift(e + 4, dx);
                shift(e + 12, dy);
                break;
            default: break;
        }
        e += size;
    }
}

}  // namespace

void builtin_get_path_extents(PathExtentsRequest* r) {
    OutlineBuilder own, moved;
    const BuiltOutline b = build_outline_cached(r->buffer, r->style, r->line_width, r->dx, r->dy, r->fill, &own);
    if (b.built == Built::none) return;
    FT_Outline view;
    FT_BBox box;
    if (b.built == Built::too_large || !b.outline->view(&view, even_odd(r->style))) {
        // An outline FreeType cannot take has no box: NaN extents make drawing it fail
        // instead of drawing nothing.
        r->x1 = r->y1 = r->x2 = r->y2 = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    if (!transformed_view(b, r->style, r->matrix, &moved, &view, &box)) return;
    r->x1 = box.xMin / 64.0;
    r->y1 = box.yMin / 64.0;
    r->x2 = box.xMax / 64.0;
    r->y2 = box.yMax / 64.0;
}

int builtin_draw_path(DrawPathRequest* r) {
    OutlineBuilder own, moved;
    const BuiltOutline b =
        build_outline_cached(r->buffer, r->style, r->line_width, -r->origin2_x, -r->origin2_y, r->fill, &own);
    if (b.built != Built::outline) return 0;
    FT_Outline view;
    FT_BBox box;
    if (!transformed_view(b, r->style, r->matrix, &moved, &view, &box)) return 0;
    // The mask starts at the whole pixel at or before the box, so that the path keeps its
    // position within the pixel grid (a stroke from 8.5 to 11.5 covers half of the first
    // and the last of its four rows). The outline is moved back afterwards: it may be
    // the cached one.
    const FT_Pos mx = box.xMin & -64, my = box.yMin & -64;
    FT_Outline_Translate(&view, -mx, -my);
    const bool aa = r->style && r->style->antialias;
    const bool ok = outline_render_mask(ttf_library(), &view, r->mask, r->bytes_per_row, r->width, r->height, aa);
    FT_Outline_Translate(&view, mx, my);
    return ok ? 1 : 0;
}

void builtin_translate_path(TranslatePathRequest* r) {
    if (r->buffer) translate_buffer(r->buffer, r->dx, r->dy);
}

void builtin_get_current_point(const uint8_t* buffer, const VectorEngineStyle* style, double* x, double* y) {
    OutlineBuilder outline;
    double cx = 0, cy = 0;
    build_outline(buffer, style, 0, 0, 0, 1, &outline, &cx, &cy);
    *x = cx;
    *y = cy;
}

void* builtin_create_vector_font(void* face) {
    if (!face) return nullptr;
    auto* vf = new (std::nothrow) BuiltinVectorFont{static_cast<FT_Face>(face), nullptr};
    if (!vf) return nullptr;
    if (FT_New_Size(vf->face, &vf->size)) {
        delete vf;
        return nullptr;
    }
    return vf;
}

void builtin_free_vector_font(void* handle) {
    auto* vf = static_cast<BuiltinVectorFont*>(handle);
    if (!vf) return;
    FT_Done_Size(vf->size);
    delete vf;
}

void* builtin_open_font(const void* data, size_t size) {
    FT_Face face = nullptr;
    if (!ttf_library() || FT_New_Memory_Face(ttf_library(), static_cast<const FT_Byte*>(data),
                                              static_cast<FT_Long>(size), 0, &face))
        return nullptr;
    return face;
}

void builtin_close_font(void* face) {
    if (face) FT_Done_Face(static_cast<FT_Face>(face));
}
