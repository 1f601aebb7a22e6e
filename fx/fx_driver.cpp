#include "fx/fx_driver.h"

#include <memory>

#include "base/error_codes.h"
#include "core/memory.h"
#include "display/display.h"
#include "display/display_attrs.h"
#include "display/display_args.h"
#include "display/display_open.h"
#include "display/double_buffer.h"
#include "display/graphics_cmds.h"
#include "display/layer_compose.h"
#include "display/layer_ops.h"
#include "display/object_display.h"
#include "display/output_select.h"
#include "events/event_dispatch.h"
#include "fx/fx_draw.h"
#include "fx/fx_effects.h"
#include "fx/fx_layer.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/blit_core.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "text/text_object.h"
#include "runtime/errors.h"
#include "runtime/object_types.h"

void fx_finish(FxRequest* r, int normal) {
    fx_layer_release(r, normal);
    if (r->cleanup && r->priv) r->cleanup(r, normal);
    sys_free(r->priv);
    r->priv = nullptr;
    fx_free_work_buffers(r);
    if (r->use_count && *r->use_count > 0) --*r->use_count;
    r->use_count = nullptr;
}

namespace {

struct Finisher {
    void operator()(FxRequest* r) const {
        fx_finish(r, 0);
        delete r;
    }
};
using RequestCopy = std::unique_ptr<FxRequest, Finisher>;

// Whether the display's output lets a transition run now: 0 to go on (a selection of
// the target itself is ended), -1 to do nothing, else the error.
int check_output(VMState* vm, Display* d, const FxRequest& r) {
    // A selected background picture is kind 1 whatever selection mode drew into it.
    const int32_t kind = d->targets.selected_type == OBJTYPE_BGPIC ? OUTPUT_BGPIC : d->output.kind;
    bool end_selection = false;
    switch (kind) {
        case OUTPUT_DISPLAY: break;
        case OUTPUT_BGPIC:
            if (r.target_kind != FXTARGET_BGPIC || !output_display_selects(d, OBJTYPE_BGPIC, r.target_id))
                return ERR_SELECTBG;
            end_selection = true;
            break;
        case OUTPUT_BRUSH:
        case OUTPUT_MASK:
        case OUTPUT_ALPHA:
            if (r.target_kind == FXTARGET_BRUSH && output_display_selects(d, OBJTYPE_BRUSH, r.target_id)) {
                end_selection = true;
                break;
            }
            if (kind == OUTPUT_MASK) return ERR_SELECTMASK;
            if (kind == OUTPUT_ALPHA) return ERR_SELECTALPHACHANNEL;
            if (double_buffer_active(d)) return ERR_ENDDOUBLEBUFFER;
            if (d->targets.selected_type == OBJTYPE_ANIM) return ERR_SELECTANIM;
            return ERR_SELECTBRUSH;
        default: return d->refresh_batching ? ERR_BEGINREFRESH : -1;
    }
    if (end_selection && output_is_selected(d)) return output_end_select(vm, d, 1);
    return 0;
}

// The effect the run uses: a random one among those this program draws (never a
// picture-only one for other targets), picture-only effects as HSTRIPES elsewhere, and
// the reverse of a backward run.
int32_t resolve_effect(const FxRequest& r) {
    int32_t e = r.effect;
    const bool bgpic = r.target_kind == FXTARGET_BGPIC || r.bgpicemu;
    if (e == FX_RANDOMEFFECT) {
        e = 0;
        for (int tries = 0; tries < 10000; ++tries) {
            const int32_t pick = fx_random_effect(!bgpic);
            if (fx_effect_available(pick)) {
                e = pick;
                break;
            }
        }
    }
    if (r.target_kind != FXTARGET_BGPIC && fx_needs_bgpic(e) && !r.bgpicemu) e = 0;
    if (r.backward) e = fx_reverse_effect(e);
    return e;
}

// ---- background pictures ----

struct PictureSwitch {
    BGPic* picture;
    int32_t x, y;
};

// The attribute reader of the switch: the display takes the picture (as DisplayBGPic
// does), at the given position.
int read_switch(const void* context, Display* d, Display* work, DisplayOptionsSeen* seen, BGPic** out) {
    const auto& s = *static_cast<const PictureSwitch*>(context);
    if (s.picture != d->picture && display_shows_picture(s.picture)) return ERR_MULTIBGPIC;
    bgpic_get_size(s.picture, &work->width, &work->height);
    display_take_picture_fill(work, s.picture);
    int32_t x = s.x, y = s.y;
    display_scale_position(d, &x, &y);
    if (s.x != FX_POSITION_ABSENT) work->x = x, seen->x_given = 1;
    if (s.y != FX_POSITION_ABSENT) work->y = y, seen->y_given = 1;
    *out = s.picture;
    return 0;
}

// The display shows the target from now on; its buffers and window keep the previous
// look, which the renderer steps into the new one.
int setup_bgpic(VMState* vm, Display* d, FxRequest* r) {
    BGPic* p = nullptr;
    if (int e = bgpic_find(vm, r->target_id, 0, &p)) return e;
    if (bgpic_has_transparency(p) || (d->picture && bgpic_has_transparency(d->picture))) return ERR_WRONGUSAGE;
    Bitmap* shown = (d->layers_on && d->composition) ? d->composition : d->background;
    if (shown) {
        r->work_image = bitmap_new(shown->width, shown->height, 0, nullptr);
        if (!r->work_image) return ERR_BITMAP;
        r->owns_old = 1;
        bitmap_blit(shown, 0, 0, r->work_image, 0, 0, shown->width, shown->height);
    }
    const PictureSwitch sw{p, r->pos_x, r->pos_y};
    if (int e = display_apply_attributes(vm, d, DisplayAttributeReader{read_switch, &sw}, 1)) return e;
    p = d->picture;
    r->use_count = &p->lock_count;
    ++p->lock_count;
    r->new_image = p->current.bitmap;
    r->new_palimage = p->current.palette_image;
    r->new_palette = p->palette;
    r->depth = p->depth;
    r->width = p->current_width;
    r->height = p->current_height;
    r->x = r->y = 0;
    // The window and the buffers show the previous look again.
    if (r->work_image) {
        BlitRequest b;
        b.source = r->work_image;
        b.dest_width = b.width = b.source_width = r->work_image->width;
        b.dest_height = b.height = b.source_height = r->work_image->height;
        b.flags = BLIT_BACKGROUND | BLIT_FORCE_BACKGROUND | BLIT_NO_CLIP_REGION | BLIT_NO_OVERLAYS;
        blit_bitmap(vm, b);
        if (d->layers_on && d->composition)
            fx_blit_clipped(r->work_image, 0, 0, d->composition, 0, 0, r->work_image->width, r->work_image->height);
    }
    return 0;
}

// The final look of a picture transition: the buffers from the picture, then the window.
void show_final_picture(Display* d) {
    display_make_back_buffer(d);
    if (d->layers_on && d->picture)
        layer_compose_rect(d, d->picture, nullptr, 0, 0, d->picture->current_width, d->picture->current_height,
                           COMPOSE_NO_OVERLAYS);
    display_refresh(d);
}

// ---- brushes and picture parts ----

int setup_brush(VMState* vm, FxRequest* r) {
    Brush* b = nullptr;
    if (int e = find_brush(vm, r->target_id, &b, 0)) return e;
    if (!b->bitmap && !b->palette_image) return ERR_BRUSHTYPE;  // vector and pending brushes
    r->use_count = &b->lock_count;
    ++b->lock_count;
    r->width = b->width;
    r->height = b->height;
    r->x = gfx_resolve_x(r->x, r->width, 0, 0.0);
    r->y = gfx_resolve_y(r->y, r->height, 0, 0.0);
    r->new_image = b->bitmap;
    r->new_mask = b->mask;
    r->new_alpha = b->alpha;
    r->new_palimage = b->palette_image;
    r->new_palette = b->palette;
    r->transparent_pen = b->palette_image ? b->transparent_colour : -1;
    r->depth = b->depth;
    return 0;
}

// A text object: its images at the position moved by its drawing offset (unless it
// was made with "noadjust"), held against changes for the run.
int setup_text_object(VMState* vm, FxRequest* r) {
    TextObject* o = nullptr;
    if (int e = textobj_find(vm, r->target_id, 0, &o)) return e;
    if (!o->image && !o->palette_image && !o->alpha) return ERR_WRONGUSAGE;
    r->width = o->width;
    r->height = o->height;
    r->x = gfx_resolve_x(r->x, r->width, 0, 0.0) + (o->no_adjust ? 0 : o->x_offset);
    r->y = gfx_resolve_y(r->y, r->height, 0, 0.0) + (o->no_adjust ? 0 : o->y_offset);
    r->new_image = o->image;
    r->new_mask = o->mask;
    r->new_alpha = o->alpha;
    r->new_palimage = o->palette_image;
    r->new_palette = o->palette;
    r->transparent_pen = o->palette_image ? o->transparent_pen : -1;
    r->depth = o->palette_image ? o->kind : 32;
    r->use_count = &o->locked;
    ++o->locked;
    return 0;
}

int setup_bgpic_part(VMState* vm, FxRequest* r) {
    BGPic* p = nullptr;
    if (int e = bgpic_find(vm, r->target_id, 0, &p)) return e;
    Bitmap *bitmap = nullptr, *palette_image = nullptr;
    const uint32_t* palette = nullptr;
    int32_t depth = 0, bitmap_owned = 0, palette_owned = 0;
    BGPicGrab grab{&bitmap, &palette_image, &palette, &depth, &bitmap_owned, &palette_owned};
    ObjectDisplayRequest od;
    od.type = OBJTYPE_BGPICPART;
    od.id = r->target_id;
    od.source_x = r->part_x;
    od.source_y = r->part_y;
    od.width = r->width;
    od.height = r->height;
    od.x = r->x;
    od.y = r->y;
    od.grab = &grab;
    od.flags = OBJDISP_NO_DIRECT;
    if (int e = object_display(vm, &od)) return e;
    r->new_image = bitmap;
    r->new_palimage = palette_image;
    r->new_palette = const_cast<uint32_t*>(palette);
    r->owns_image = bitmap_owned;
    r->owns_palimage = palette_owned;
    r->depth = depth;
    r->width = od.width;
    r->height = od.height;
    r->x = gfx_resolve_x(r->x, r->width, 0, 0.0);
    r->y = gfx_resolve_y(r->y, r->height, 0, 0.0);
    r->use_count = &p->lock_count;
    ++p->lock_count;
    return 0;
}

// Effects that move, stretch, roll or push a transparent picture draw it through its
// planes themselves: each step shows what lies under the picture where it is then. The
// colour mixes and pixel zooms (which the effect table counts among them too) draw the
// picture's colours alone, so they take the flattened picture: it stays in place, and
// what lies under it there is what the flattening took.
bool fx_driver_keeps_planes(int32_t effect) {
    constexpr int32_t kFade = 116, kBlend = 117, kPixelZoom1 = 132, kPixelZoom2 = 133;
    return fx_handles_transparency(effect) && effect != kFade && effect != kBlend && effect != kPixelZoom1 &&
           effect != kPixelZoom2;
}

// A transparent or palette picture of a brush or part becomes one opaque true-colour
// picture: what the display shows under the rectangle with the picture drawn over it.
int flatten(VMState* vm, Display* d, FxRequest* r) {
    if (!r->new_mask && !r->new_alpha && !r->new_palimage) return 0;
    if (fx_driver_keeps_planes(r->effect)) return 0;
    if (r->width <= 0 || r->height <= 0) return 0;
    Bitmap* flat = bitmap_new(r->width, r->height, 0, nullptr);
    if (!flat) return ERR_BITMAP;
    bitmap_fill_rect(flat, 0, 0, r->width, r->height, 0);
    fx_blit_clipped(d->background, r->x, r->y, flat, 0, 0, r->width, r->height);
    BlitRequest b;
    b.source = r->new_image;
    b.dest = flat;
    b.width = b.source_width = b.dest_width = r->width;
    b.height = b.source_height = b.dest_height = r->height;
    b.flags = BLIT_NO_CLIP_REGION | BLIT_NO_OVERLAYS | BLIT_GIVEN_TARGET;  // into `flat` alone
    b.mask = r->new_mask;
    b.alpha = r->new_alpha;
    b.source_palette_bitmap = r->new_palimage;
    b.source_palette = r->new_palette;
    b.source_pen = r->transparent_pen;
    blit_bitmap(vm, b);
    fx_free_work_buffers(r);
    r->new_image = flat;
    r->owns_image = 1;
    r->transparent_pen = -1;
    r->depth = 32;
    return 0;
}

// With layers on, a brush or a text object is shown as a new hidden layer on top, and
// the run goes on as ShowLayerFX of that layer.
int convert_to_layer(VMState* vm, Display* d, FxRequest* r, int32_t type) {
    Layer* l = nullptr;
    if (int e = layer_insert(vm, 0, type, r->target_id, r->x, r->y, 1, 1, 1, &l)) return e;
    r->target_kind = FXTARGET_SHOWLAYER;
    r->target_id = ObjectId{count_layers(d->picture), nullptr};
    r->converted = 1;
    return fx_layer_target_prepare(d, r);
}

// With layers on, a text object or a part of a picture becomes a new top layer the same
// way, through the display pipeline.
int convert_displayed_to_layer(VMState* vm, Display* d, FxRequest* r, int32_t type) {
    ObjectDisplayRequest od;
    od.type = type;
    od.id = r->target_id;
    if (type == OBJTYPE_BGPICPART) {
        od.source_x = r->part_x;
        od.source_y = r->part_y;
        od.width = r->width;
        od.height = r->height;
        od.with_layers = r->as_layer;
    }
    od.x = r->x;
    od.y = r->y;
    od.flags = OBJDISP_NO_DIRECT | OBJDISP_LAYER_REDRAW_ONLY;
    const int32_t before = count_layers(d->picture);
    if (int e = object_display(vm, &od)) return e;
    const int32_t count = count_layers(d->picture);
    if (count <= before) return ERR_WRONGUSAGE;
    get_layer_by_index(d->picture, count)->hidden = 1;
    r->target_kind = FXTARGET_SHOWLAYER;
    r->target_id = ObjectId{count, nullptr};
    r->converted = 1;
    return fx_layer_target_prepare(d, r);
}

int setup_target(VMState* vm, Display* d, FxRequest* r) {
    if (d->layers_on) {
        if (r->target_kind == FXTARGET_BRUSH) return convert_to_layer(vm, d, r, OBJTYPE_BRUSH);
        if (r->target_kind == FXTARGET_TEXTOBJECT) return convert_displayed_to_layer(vm, d, r, OBJTYPE_TEXTOBJECT);
        if (r->target_kind == FXTARGET_BGPICPART) return convert_displayed_to_layer(vm, d, r, OBJTYPE_BGPICPART);
    }
    switch (r->target_kind) {
        case FXTARGET_BGPIC: return setup_bgpic(vm, d, r);
        case FXTARGET_BRUSH:
            if (int e = setup_brush(vm, r)) return e;
            return flatten(vm, d, r);
        case FXTARGET_BGPICPART:
            if (int e = setup_bgpic_part(vm, r)) return e;
            return flatten(vm, d, r);
        case FXTARGET_TEXTOBJECT:
            if (int e = setup_text_object(vm, r)) return e;
            return flatten(vm, d, r);
        default: return fx_layer_target_prepare(d, r);
    }
}

// Steps the renderer to its end: 0 or the error; *quit when the run was asked to end.
int step_loop(VMState* vm, Display* d, FxRequest* r) {
    int32_t width = d->picture_width, height = d->picture_height;
    for (;;) {
        int error = 0;
        if (pump_events(vm, PUMP_WAITING, &error)) return error;
        if (d->picture_width != width || d->picture_height != height) {
            if (!d->auto_scale) {
                r->aborted = 1;
                return 0;
            }
            width = d->picture_width;
            height = d->picture_height;
        }
        int done = 0;
        if (int e = r->renderer(r, &done)) return e;
        gfx_vwait_current(vm, 0);
        if (done) {
            fx_complete(r, 1);
            return 0;
        }
    }
}

}  // namespace

int fx_layers_on() {
    const Display* d = display_current();
    return d && d->layers_on;
}

int fx_clear_screen(FxRequest* request, uint32_t colour) {
    Display* d = display_current();
    if (!d || !d->picture) {
        set_error_arg_number(1);
        return ERR_FINDDISPLAY;
    }
    // A private identifier no script object can carry: the record's own address.
    ObjectId id{0, reinterpret_cast<void*>(1)};
    BGPic* blank = nullptr;
    if (int e = bgpic_create_blank(&id, d->picture->working_width, d->picture->working_height, colour & 0xFFFFFFu,
                                   nullptr, 0, -1, nullptr, 0, &blank))
        return e;
    request->target_kind = FXTARGET_BGPIC;
    request->target_id = id;
    const int rc = fx_run(request);
    // Freed whatever the result; while the display shows it, it stays as a temporary.
    bgpic_free(request->vm, id, 0);
    return rc;
}

int fx_run(FxRequest* caller) {
    // A transition that is not asynchronous runs a modal loop, which a plugin may forbid.
    if (!caller->async && events_modal_forbidden()) return ERR_FORBIDMODAL;
    RequestCopy r(new FxRequest(*caller));
    VMState* vm = r->vm;
    r->speed = r->step_size;
    r->depth = 24;
    r->transparent_pen = -1;
    r->use_count = nullptr;
    if (r->effect == FX_NO_EFFECT_ID) r->effect = FX_RANDOMEFFECT;
    Display* d = display_current();
    if (!d || !d->picture) {
        set_error_arg_number(1);
        return ERR_FINDDISPLAY;
    }
    if (double_buffer_active(d))
        if (int e = double_buffer_end(vm, d)) return e;
    const int out = check_output(vm, d, *r);
    if (out < 0) return 0;
    if (out) return out;
    r->effect = resolve_effect(*r);
    if (int e = fx_renderer_for(r->effect, &r->renderer, &r->cleanup)) return e;
    const int prepared = setup_target(vm, d, r.get());
    if (prepared == 1) return 0;  // a layer wholly off the picture: its end state is applied
    if (prepared) return prepared;
    // The effects that show the old picture moving or squeezed get its look of now.
    if (fx_needs_old_picture(*r) && !r->old_image) {
        Bitmap* shown = r->work_image ? r->work_image : d->background;
        if (int e = fx_capture_old_picture(r.get(), shown)) return e;
    }

    r->dest = nullptr;
    r->display_width = d->picture->current_width;
    r->display_height = d->picture->current_height;
    r->scaled = d->auto_scale && d->scale_width > 0 && d->scale_height > 0;
    r->blit_flags = BLIT_BACKGROUND | (r->scaled ? BLIT_NO_REFRESH : 0);
    if (r->target_kind == FXTARGET_BGPIC && d->layers_on) r->blit_flags |= BLIT_FORCE_BACKGROUND;
    if (r->layer) fx_layer_aim(r.get());

    const bool bgpic = r->target_kind == FXTARGET_BGPIC;
    r->state = FXSTATE_SETUP;
    if (int e = r->renderer(r.get(), nullptr)) {
        // The display has taken the picture already: it shows it, and the error stands.
        if (bgpic) show_final_picture(d);
        return e;
    }
    r->state = FXSTATE_STEP;
    if (r->async || r->run_now) return fx_async_start(caller, r.release());

    const int rc = step_loop(vm, d, r.get());
    // A layer run stopped by a new display size runs again from the start: the layer is
    // left as it was before it.
    if (r->aborted && r->layer && !rc) {
        caller->restart = 1;
        fx_layer_abort(r.get());
    }
    // A picture target ends on its picture even when the run was asked to end.
    if (bgpic && !r->aborted && display_current() == d) show_final_picture(d);
    fx_finish(r.get(), rc == 0);
    return rc;
}
