// The object display pipeline (see object_display.h).
#include "display/object_display.h"
#include "core/number_conv.h"

#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "display/clip_region.h"
#include "display/display.h"
#include "display/draw_options.h"
#include "display/layer_ops.h"
#include "display/layer_render.h"
#include "display/output_select.h"
#include "graphics/bitmap.h"
#include "graphics/blit_core.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "graphics/plane_kernels.h"
#include "graphics/plane_ops.h"
#include "graphics/plane_prims.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"

namespace {

// ---- the kinds ----

constexpr int kMaxKinds = 16;
ObjectDisplayKind g_kinds[kMaxKinds];
int g_kind_count = 0;

const ObjectDisplayKind* kind_of(int32_t type) {
    for (int i = 0; i < g_kind_count; ++i)
        if (g_kinds[i].type == type) return &g_kinds[i];
    return nullptr;
}

int gather_brush(VMState* vm, ObjectDisplayRequest* r, ObjectImages* im, uint32_t lookup) {
    Display* d = r->display;
    uint32_t flags = (lookup & 2) ? FINDBRUSH_PENDING : 0;
    // Hardware brushes are drawn only where the output is itself a hardware bitmap.
    if (d && d->output.bitmap && d->output.bitmap->video) flags |= FINDBRUSH_HARDWARE_OK;
    Brush* b = nullptr;
    if (int e = find_brush(vm, r->id, &b, flags)) return e;
    // A brush drawn while it is the output is drawn after its selection ended.
    if (d && output_display_selects(d, OBJTYPE_BRUSH, b->header.id))
        if (int e = output_end_select(vm, d, 0)) return e;
    if (b->hardware && (!d || b->display != static_cast<DisplayPort*>(d))) return ERR_INCOMPATBRUSH;
    if (r->type == OBJTYPE_BRUSHPART && b->brush_type == BRUSHTYPE_VECTOR) return ERR_BRUSHTYPE;
    im->bitmap = b->bitmap;
    im->mask = b->mask;
    im->alpha = b->alpha;
    im->palette_image = b->palette_image;
    im->palette = b->palette;
    im->depth = b->palette_image ? b->depth : 0;
    im->pen = b->palette_image ? b->transparent_colour : -1;
    im->source = b->image_source;
    im->vector = b->brush_type == BRUSHTYPE_VECTOR || (!b->bitmap && !b->palette_image && b->image_source);
    im->hardware = b->hardware;
    im->display = b->display;
    im->full_width = b->width;
    im->full_height = b->height;
    if (r->type == OBJTYPE_BRUSH) {
        r->width = b->width;
        r->height = b->height;
    }
    return 0;
}

// The picture of a BGPICPART request: -1 names the current display's picture.
int find_picture(VMState* vm, Display* d, const ObjectId& id, uint32_t lookup, BGPic** out) {
    if (!id.pointer && id.number == -1) {
        if (!d || !d->picture) return ERR_FINDBGPIC;
        *out = d->picture;
        return 0;
    }
    return bgpic_find(vm, id, (lookup & 2) ? BGPIC_FIND_TEMPORARY : 0, out);
}

int gather_bgpic(VMState* vm, ObjectDisplayRequest* r, ObjectImages* im, uint32_t lookup) {
    BGPic* p = nullptr;
    if (int e = find_picture(vm, r->display, r->id, lookup, &p)) return e;
    im->full_width = p->current_width;
    im->full_height = p->current_height;
    im->palette = p->palette;
    im->depth = p->palette ? p->depth : 0;
    im->pen = p->palette ? p->transparent_color : -1;
    // The images themselves are chosen once the part is known.
    im->display = p;
    return 0;
}

// Once, whatever other libraries registered before the first request.
void install_builtin_kinds() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ObjectDisplayKind k;
    k.gather = gather_brush;
    k.type = OBJTYPE_BRUSH;
    object_display_register_kind(k);
    k.type = OBJTYPE_BRUSHPART;
    object_display_register_kind(k);
    k.gather = gather_bgpic;
    k.type = OBJTYPE_BGPICPART;
    object_display_register_kind(k);
}

// ---- the working set ----

struct Work {
    ObjectImages im;
    Bitmap* alpha_made = nullptr;  // the transparency step's plane
    // Copies the caller receives through the grab slots, freed when the request fails.
    Bitmap* grab_bitmap = nullptr;
    Bitmap* grab_palette_image = nullptr;
    bool done = false;

    ~Work() {
        release_set();
        plane_free(alpha_made);
        if (!done) {
            bitmap_free(grab_bitmap);
            bitmap_free(grab_palette_image);
        }
    }
    void release_set() {
        if (im.owned) {
            bitmap_free_set(&im.bitmap, &im.mask, &im.alpha, &im.palette_image, nullptr);
            if (!im.palette_shared) sys_free(const_cast<uint32_t*>(im.palette));
            im.palette = nullptr;
        }
        if (im.release_source && im.source) imgsrc_release(im.source);
        im.source = nullptr;
        im.release_source = 0;
        im.owned = 0;
    }
    // Replaces the set with a new owned one; the palette and the image source stay.
    void take(Bitmap* bitmap, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image) {
        if (im.owned) bitmap_free_set(&im.bitmap, &im.mask, &im.alpha, &im.palette_image, nullptr);
        im.bitmap = bitmap;
        im.mask = mask;
        im.alpha = alpha;
        im.palette_image = palette_image;
        im.owned = 1;
        im.vector = 0;
    }
};

bool identity(const Matrix2x2& m) { return m.sx == 1 && m.rx == 0 && m.ry == 0 && m.sy == 1; }

// Copies the part of a set that is not the request's own, so it may be changed.
int own_part(Work& w, int32_t* sx, int32_t* sy, int32_t width, int32_t height) {
    if (w.im.owned) return 0;
    Bitmap *b = nullptr, *m = nullptr, *a = nullptr, *p = nullptr;
    uint32_t* palette = nullptr;
    const bool with_palette = w.im.palette_image && w.im.palette;
    if (int e = image_copy_region(w.im.bitmap, w.im.mask, w.im.alpha, w.im.palette_image,
                                  with_palette ? w.im.palette : nullptr, *sx, *sy, width, height, 0, 0, w.im.display,
                                  w.im.display, &b, &m, &a, &p, with_palette ? &palette : nullptr))
        return e;
    w.take(b, m, a, p);
    if (palette) {
        // The filters may change the palette: the copy is the request's.
        w.im.palette = palette;
        w.im.palette_shared = 0;
    }
    *sx = *sy = 0;
    w.im.full_width = width;
    w.im.full_height = height;
    return 0;
}

// The opacity level on a set that is not the request's own: a new plane over the
// part (source coordinates), the mask dropped.
int transparency_plane(Work& w, int32_t sx, int32_t sy, int32_t width, int32_t height, int32_t level) {
    const int32_t pw = (sx == 0 && sy == 0) ? width : w.im.full_width;
    const int32_t ph = (sx == 0 && sy == 0) ? height : w.im.full_height;
    Bitmap* plane = plane_new(pw, ph, 1, nullptr, 0);
    if (!plane) return ERR_ALLOCALPHA;
    if (w.im.alpha) {
        copy_plane_rect(w.im.alpha, sx, sy, plane, sx, sy, width, height, PLANECOPY_PLAIN, 0);
        const int64_t count = ((int64_t{pw} + 3) & ~int64_t{3}) * ph;
        plane_copy_scaled(plane, plane, level, count > INT32_MAX ? INT32_MAX : int32_t(count));
    } else if (w.im.mask) {
        mask_to_alpha_rect(w.im.mask, sx, sy, plane, sx, sy, width, height, uint8_t(level));
    } else {
        fill_plane_rect(plane, sx, sy, width, height, uint8_t(level));
    }
    w.alpha_made = plane;
    w.im.alpha = plane;
    w.im.mask = nullptr;
    return 0;
}

// Transforms the set (or renders it from its image source) with the matrix; x and y
// move with the transform.
int transform_set(VMState* vm, Work& w, const TransformSpec& t, int32_t* sx, int32_t* sy, int32_t* x, int32_t* y,
                  int32_t* width, int32_t* height) {
    TransformImageIn in{};
    in.mode = w.im.vector ? 1 : 0;
    in.source = w.im.source;
    in.bitmap = w.im.bitmap;
    in.mask = w.im.mask;
    in.alpha = w.im.alpha;
    in.palette_image = w.im.palette_image;
    in.source_x = *sx;
    in.source_y = *sy;
    in.x = *x;
    in.y = *y;
    in.width = *width;
    in.height = *height;
    in.anchor_x = t.anchorx;
    in.anchor_y = t.anchory;
    in.matrix = t.matrix;
    in.smoothscale = t.smoothscale;
    in.fill_pen = w.im.pen;
    in.display = w.im.hardware ? w.im.display : nullptr;
    TransformImageOut out{};
    if (int e = transform_image(vm, in, &out)) return e;
    if (!out.bitmap && !out.palette_image && !out.alpha) return ERR_BITMAP;
    w.take(out.bitmap, out.mask, out.alpha, out.palette_image);
    *sx = *sy = 0;
    *x = out.x;
    *y = out.y;
    *width = w.im.full_width = out.width;
    *height = w.im.full_height = out.height;
    return 0;
}

// The direct draw into the output of the request's display.
void draw_direct(VMState* vm, Display* d, Work& w, int32_t sx, int32_t sy, int32_t x, int32_t y, int32_t width,
                 int32_t height) {
    BlitRequest r;
    r.source = w.im.bitmap;
    r.source_palette_bitmap = w.im.bitmap ? nullptr : w.im.palette_image;
    r.source_palette = w.im.palette;
    r.source_pen = w.im.pen;
    r.mask = w.im.mask;
    r.alpha = w.im.alpha;
    r.sx = sx;
    r.sy = sy;
    r.dx = x;
    r.dy = y;
    r.width = width;
    r.height = height;
    r.source_width = w.im.full_width;
    r.source_height = w.im.full_height;
    output_blit_on(vm, r, d);
}

// Re-rendering a caller's image block under the caller's transform.
int rerender_block(VMState* vm, ObjectDisplayRequest* r) {
    ImageBlock* b = r->block;
    if (!b || !r->transform) return ERR_WRONGUSAGE;
    Work w;
    w.im.source = b->source;
    w.im.vector = b->source ? 1 : 0;
    w.im.bitmap = b->bitmap;
    w.im.mask = b->mask;
    w.im.alpha = b->alpha;
    w.im.palette_image = b->palette_image;
    w.im.palette = b->palette;
    w.im.pen = b->pen;
    w.im.full_width = b->width;
    w.im.full_height = b->height;
    // The request owns the block's images until they go back.
    w.im.owned = 1;
    w.im.palette_shared = 0;
    b->bitmap = b->mask = b->alpha = b->palette_image = nullptr;
    b->palette = nullptr;
    int32_t sx = 0, sy = 0, x = r->x, y = r->y, width = b->width, height = b->height;
    if (int e = transform_set(vm, w, *r->transform, &sx, &sy, &x, &y, &width, &height)) {
        w.release_set();
        return e;
    }
    // The block's palette goes back with a palette image and is dropped without one.
    if (!w.im.palette_image) {
        sys_free(const_cast<uint32_t*>(w.im.palette));
        w.im.palette = nullptr;
        w.im.pen = -1;
    }
    b->bitmap = w.im.bitmap;
    b->mask = w.im.mask;
    b->alpha = w.im.alpha;
    b->palette_image = w.im.palette_image;
    b->palette = const_cast<uint32_t*>(w.im.palette);
    b->pen = w.im.pen;
    b->width = width;
    b->height = height;
    w.im = ObjectImages{};
    return 0;
}

}  // namespace

int output_blit(VMState* vm, BlitRequest& r) { return output_blit_on(vm, r, display_current()); }

int output_blit_on(VMState* vm, BlitRequest& r, Display* d) {
    DrawTarget out;
    if (!output_target_of(d, &out)) return 0;
    if (out.kind == OUTPUT_BGPIC) {
        // Drawing into a picture's layers: the new top layer's area is refreshed when
        // the selection ends.
        output_drawn_on(d, r.dx, r.dy, r.width, r.height);
        return 1;
    }
    if (out.kind == OUTPUT_DISPLAY && d->layer_scale && (d->x_factor != 1.0 || d->y_factor != 1.0)) return 0;
    r.flags = BLIT_BACKGROUND | BLIT_RECOMPOSE | BLIT_HW_DOUBLE_BUFFER;
    if (out.kind == OUTPUT_BRUSH) {
        // A selected image: its bitmap (or palette image); the blit core keeps the
        // target's mask and alpha plane in step. Masks and alpha channels as targets
        // are the blit core's own business with no destination bitmap.
        r.dest = out.bitmap;
        r.dest_palette_bitmap = out.bitmap ? nullptr : out.palette_image;
        r.dest_palette = out.palette;
        r.dest_depth = out.depth;
        r.dest_width = out.width;
        r.dest_height = out.height;
    }
    // The active clip region as the blit core takes it.
    GfxRect rect{};
    if (ClipRegion* c = clip_region_active()) {
        rect = GfxRect{c->x, c->y, c->width, c->height};
        r.clip_region = &rect;
        r.clip_mask = c->mask;
    }
    // The blit core gets the display's view from here instead of asking for the current
    // display again.
    BlitDisplayView view;
    if (!display_blit_view(d, &view)) view = BlitDisplayView{};
    r.view = &view;
    blit_bitmap(vm, r);
    r.view = nullptr;
    return 1;
}

int object_display_register_kind(const ObjectDisplayKind& kind) {
    for (int i = 0; i < g_kind_count; ++i)
        if (g_kinds[i].type == kind.type) {
            g_kinds[i] = kind;
            return 0;
        }
    if (g_kind_count == kMaxKinds) return ERR_MEM;
    g_kinds[g_kind_count++] = kind;
    return 0;
}

int object_display(VMState* vm, ObjectDisplayRequest* r) {
    install_builtin_kinds();
    if (r->grab) {
        if (r->grab->bitmap_owned) *r->grab->bitmap_owned = 0;
        if (r->grab->palette_image_owned) *r->grab->palette_image_owned = 0;
    }
    if (r->flags & OBJDISP_RERENDER) {
        if (r->flags & OBJDISP_IMAGE_BLOCK) return rerender_block(vm, r);
        return ERR_WRONGUSAGE;  // re-rendering a layer belongs to the layer system's render step
    }
    const uint32_t lookup = (r->flags & (OBJDISP_REPLACE | OBJDISP_ALL_OBJECTS)) ? 2 : 0;
    // The one look-up of the current display: every later step is handed this one.
    Display* d = r->display = display_current();

    Work w;
    if (const ObjectDisplayKind* k = kind_of(r->type); k && k->gather) {
        if (int e = k->gather(vm, r, &w.im, lookup)) return e;
    }
    const ObjectDisplayKind* kind = kind_of(r->type);

    // Palette depth against the output's.
    if (w.im.palette_image) {
        int32_t target_depth = 0;
        const int palette_output = display_palette_output_depth(d, &target_depth);
        if (!output_depth_fits(w.im.palette_image, w.im.depth, palette_output, target_depth)) return ERR_DEPTHMISMATCH;
    }
    if (r->width < 1 || r->height < 1) return ERR_BADDIMENSIONS;

    // Options.
    TransformSpec t_local;
    DrawAttrs a_local;
    TransformSpec* t = r->transform;
    DrawAttrs* a = r->attrs;
    if (t) {
        if (r->flags & OBJDISP_REPLACE) transform_spec_compute(t, r->width, r->height);
        if (!a) {
            draw_attrs_copy_default(&a_local);
            a = &a_local;
        }
    } else {
        t = &t_local;
        a = &a_local;
        if (r->options_index) {
            const uint32_t f = DRAWTAGS_RESET | (r->type == OBJTYPE_BGPICPART ? 0u : uint32_t(DRAWTAGS_NEED_TABLE));
            if (int e = parse_standard_draw_tags(vm, r->options_index, r->width, r->height, r->width, r->height, 0, t,
                                                 a, f))
                return e;
        } else {
            transform_copy_default(t);
            draw_attrs_copy_default(a);
        }
    }

    // Positions and the source rectangle.
    r->x = gfx_resolve_x(r->x, r->width, 0, t->anchorx) + w.im.x_offset;
    r->y = gfx_resolve_y(r->y, r->height, 0, t->anchory) + w.im.y_offset;
    int32_t sx = gfx_resolve_x(r->source_x, r->width, w.im.full_width, 0);
    int32_t sy = gfx_resolve_y(r->source_y, r->height, w.im.full_height, 0);
    if (sx < 0 || sy < 0) return ERR_NEGCOORDS;
    if (sx >= w.im.full_width || sy >= w.im.full_height) return ERR_COORDSRANGE;
    if (int64_t(sx) + r->width > w.im.full_width) r->width = w.im.full_width - sx;
    if (int64_t(sy) + r->height > w.im.full_height) r->height = w.im.full_height - sy;
    const int32_t clipped_width = r->width, clipped_height = r->height;

    if (d && output_is_selected(d) && !r->grab)
        if (int e = output_prepare_on(vm, d)) return e;
    const bool layers_on = d && d->layers_on;

    // Background-picture parts: the composed picture, the grab, or the picture's own set.
    if (r->type == OBJTYPE_BGPICPART) {
        auto* p = static_cast<BGPic*>(w.im.display);
        w.im.display = nullptr;
        if (r->with_layers) {
            Bitmap* shown = nullptr;
            if (d && d->picture == p) shown = (d->layers_on && d->composition) ? d->composition : d->background;
            Bitmap *b = nullptr, *pi = nullptr;
            if (int e = image_copy_region(shown ? shown : p->current.bitmap, nullptr, nullptr,
                                          shown ? nullptr : p->current.palette_image, nullptr, sx, sy, r->width,
                                          r->height, 0, 0, nullptr, nullptr, &b, nullptr, nullptr, &pi, nullptr))
                return e;
            w.take(b, nullptr, nullptr, pi);
            if (!pi) w.im.pen = -1;
            sx = sy = 0;
            w.im.full_width = r->width;
            w.im.full_height = r->height;
        } else if (r->grab) {
            BGPicGrab& g = *r->grab;
            auto set = [](auto** slot, auto* value) {
                if (slot) *slot = value;
            };
            if (layers_on) {
                set(g.bitmap, static_cast<Bitmap*>(nullptr));
                set(g.palette_image, static_cast<Bitmap*>(nullptr));
                set(g.palette, static_cast<const uint32_t*>(nullptr));
                if (g.depth) *g.depth = 0;
            } else {
                if (g.depth) *g.depth = p->depth;
                set(g.palette, static_cast<const uint32_t*>(p->palette));
                if (sx == 0 && sy == 0 && r->width == p->current_width && r->height == p->current_height) {
                    set(g.bitmap, p->current.bitmap);
                    set(g.palette_image, p->current.palette_image);
                } else {
                    Bitmap *b = nullptr, *pi = nullptr;
                    if (int e = image_copy_region(p->current.bitmap, nullptr, nullptr, p->current.palette_image,
                                                  nullptr, sx, sy, r->width, r->height, 0, 0, nullptr, nullptr, &b,
                                                  nullptr, nullptr, &pi, nullptr))
                        return e;
                    w.grab_bitmap = b;
                    w.grab_palette_image = pi;
                    set(g.bitmap, b);
                    set(g.palette_image, pi);
                    if (g.bitmap_owned) *g.bitmap_owned = b ? 1 : 0;
                    if (g.palette_image_owned) *g.palette_image_owned = pi ? 1 : 0;
                    if (!g.bitmap) bitmap_free(b), w.grab_bitmap = nullptr;
                    if (!g.palette_image) bitmap_free(pi), w.grab_palette_image = nullptr;
                }
            }
            w.done = true;
            return 0;
        } else {
            w.im.bitmap = p->current.bitmap;
            w.im.mask = p->current.mask;
            w.im.alpha = p->current.alpha;
            w.im.palette_image = p->current.palette_image;
        }
    }

    const bool no_final = (r->flags & (OBJDISP_REPLACE | OBJDISP_NO_DIRECT)) || r->grab;
    const bool at_top = a->insertpos == 0;

    // Layers on: the object becomes a layer.
    if (layers_on) {
        const int32_t insert = (r->flags & OBJDISP_REPLACE) ? r->insert_position : -1;
        // Layers take part in display scaling; a replacement names the replaced position.
        const uint32_t lflags = OBJDISP_LAYER_CALL | (r->flags & OBJDISP_REPLACE);
        const bool image_type = r->type == OBJTYPE_BRUSH || r->type == OBJTYPE_BRUSHPART ||
                                r->type == OBJTYPE_BGPICPART || r->type == OBJTYPE_VIDEO;
        if (kind && kind->add_layer) {
            if (int e = kind->add_layer(vm, r, &w.im, t, a, insert, lflags)) return e;
        } else if (image_type) {
            LayerObjectArgs la{};
            la.type = r->type;
            la.id = r->id;
            la.part_x = sx;
            la.part_y = sy;
            la.x = r->x;
            la.y = r->y;
            la.width = r->width;
            la.height = r->height;
            la.transform = t;
            la.attrs = a;
            la.insert_position = insert;
            la.flags = lflags;
            la.extra = r->extra;
            if (w.im.owned) {
                // The copy of a composed picture part goes to the layer.
                la.bitmap = w.im.bitmap;
                la.mask = w.im.mask;
                la.alpha = w.im.alpha;
                la.palette_image = w.im.palette_image;
                la.palette = w.im.palette;
                la.part_x = la.part_y = 0;
            }
            const int e = layer_object_create(vm, la);
            if (w.im.owned) {
                // Taken over by the layer (or freed by it on failure); drawn below from
                // the layer's images only when drawing stays direct.
                w.im.owned = 0;
                w.im.palette_shared = 1;
            }
            if (e) return e;
        }
        const bool direct = identity(t->matrix) && !(r->flags & OBJDISP_LAYER_REDRAW_ONLY) && !a->has_effects &&
                            at_top;
        if (!direct || no_final) {
            w.done = true;
            return 0;
        }
        int32_t x = r->x - int32_t(std::trunc(clipped_width * t->anchorx));
        int32_t y = r->y - int32_t(std::trunc(clipped_height * t->anchory));
        if (w.im.bitmap || w.im.palette_image) draw_direct(vm, d, w, sx, sy, x, y, r->width, r->height);
        w.done = true;
        return 0;
    }

    // Layers off: transform, filters, transparency.
    int32_t x = r->x, y = r->y, width = r->width, height = r->height;
    const bool transformed = !identity(t->matrix);
    if (transformed || (w.im.vector && !w.im.bitmap && !w.im.palette_image)) {
        if (w.im.hardware) {
            // Hardware images are drawn untransformed by this software path.
            return ERR_HWBRUSHFUNC;
        }
        if (int e = transform_set(vm, w, *t, &sx, &sy, &x, &y, &width, &height)) return e;
    }
    if (layer_effects_any(a->filters)) {
        if (w.im.hardware) return ERR_HWBRUSHFUNC;
        if (int e = own_part(w, &sx, &sy, width, height)) return e;
        if (w.im.palette_image && w.im.palette && w.im.palette_shared) {
            auto* copy = static_cast<uint32_t*>(sys_alloc(1024, 0));
            if (!copy) return ERR_MEM;
            std::memcpy(copy, w.im.palette, 1024);
            w.im.palette = copy;
            w.im.palette_shared = 0;
        }
        image_apply_filters(a->filters, w.im.bitmap, w.im.mask, w.im.alpha, w.im.palette_image,
                            const_cast<uint32_t*>(w.im.palette), width, height, 0);
    }
    if (a->transparency != 0) {
        const int32_t level = 255 - a->transparency;
        if (w.im.palette_image) return ERR_NOPALETTEIMAGE;
        if (w.im.hardware) return ERR_HWBRUSHFUNC;
        if (w.im.owned && sx == 0 && sy == 0) {
            if (int e = set_plane_transparency(&w.im.alpha, &w.im.mask, w.im.full_width, w.im.full_height, level))
                return e;
        } else if (int e = transparency_plane(w, sx, sy, width, height, level)) {
            return e;
        }
    }

    if (!no_final) {
        // x and y name the anchor point (of the part before any transform).
        x -= int32_t(std::trunc(clipped_width * t->anchorx));
        y -= int32_t(std::trunc(clipped_height * t->anchory));
        draw_direct(vm, d, w, sx, sy, x, y, width, height);
    }
    w.done = true;
    return 0;
}

int brush_display(VMState* vm, const ObjectId& id, int32_t x, int32_t y, int options_index) {
    ObjectDisplayRequest r;
    r.type = OBJTYPE_BRUSH;
    r.id = id;
    r.x = x;
    r.y = y;
    r.options_index = options_index;
    return object_display(vm, &r);
}
