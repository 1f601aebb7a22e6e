// Output selection: the Select commands, EndSelect, the preparation before drawing into
// a selected object, and the commit of a selected background picture (see
// output_select.h).
#include "display/output_select.h"

#include <new>

#include "core/number_conv.h"


#include "base/error_codes.h"
#include "core/memory.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "display/dirty_rects.h"
#include "display/display.h"
#include "display/double_buffer.h"
#include "display/layer_anim.h"
#include "display/layer_flatten.h"
#include "graphics/bitmap.h"
#include "graphics/gfx_output.h"
#include "graphics/image_ops.h"
#include "graphics/plane_ops.h"
#include "graphics/plane_prims.h"
#include "runtime/errors.h"
#include "runtime/object_types.h"

// ---- drawing region ----

void display_save_draw_region(Display* d, DrawRegionSave* saved, int32_t mode, int32_t width) {
    *saved = DrawRegionSave{d->cursor_x, d->cursor_y, d->left_margin, d->right_margin, d->layers_on};
    // Only a layers selection leaves layers_on as it was. For the others it is switched off until
    // display_restore_draw_region puts the saved value back.
    if (mode != OUTPUT_BGPIC) d->layers_on = 0;
    d->cursor_x = d->cursor_y = 0;
    d->left_margin = 0;
    // The right margin is inclusive: a target 640 wide gets margins 0 to 639.
    d->right_margin = width - 1;
}

void display_restore_draw_region(Display* d, const DrawRegionSave& saved) {
    d->cursor_x = saved.cursor_x;
    d->cursor_y = saved.cursor_y;
    d->left_margin = saved.left_margin;
    d->right_margin = saved.right_margin;
    d->layers_on = saved.layers_on;
}

// What output_suspend set aside.
namespace {

// One entry of a stack linked through outer. It holds what output_resume writes back, and it owns
// selection_picture meanwhile, because output_suspend sets the display's own pointer to null.
struct OutputSuspension {
    Display* display = nullptr;  // null once the display was freed
    DisplayTargetState selection;  // its selection fields
    OutputTarget output;
    BGPic* current_picture = nullptr;
    OutputSuspension* outer = nullptr;
};
// The selections set aside now, innermost first.
OutputSuspension* g_output_suspended = nullptr;

// Called when a display goes away while selections are set aside. The saved record is freed here
// because output_resume will skip an entry without a display. The entry itself stays linked, since
// the caller still holds it as a token.
void suspension_forget_display(Display* d) {
    for (OutputSuspension* s = g_output_suspended; s; s = s->outer)
        if (s->display == d) {
            sys_free(s->selection.selection_picture);
            s->selection.selection_picture = nullptr;
            s->display = nullptr;
        }
}

}  // namespace

// Releases all target state of a display. Suspended entries are handled first, while they can
// still be matched by the display pointer, and the final assignment leaves no pointer to the freed
// records in the display.
void display_targets_free(Display* d) {
    suspension_forget_display(d);
    DisplayTargetState& t = d->targets;
    double_buffer_free_bitmaps(d);
    // The global may point at one of the two records freed just below, so it is cleared before
    // they go. A real picture in the global is left alone.
    if (g_current_bgpic && (g_current_bgpic == t.selection_picture || g_current_bgpic == t.double_buffer_picture))
        g_current_bgpic = nullptr;
    sys_free(t.selection_picture);
    sys_free(t.double_buffer_picture);
    t = DisplayTargetState{};
}

// ---- the current output ----

namespace {

// Resets only the fields that describe the selection. selection_picture stays for reuse by the
// next selection, and saved_region and region_saved stay because output_end_select still reads
// them after this call.
void clear_selection(DisplayTargetState& t) {
    t.selected_type = 0;
    t.selected_id = ObjectId{0, nullptr};
    t.selected_index = 0;
    t.selected_record = nullptr;
    t.modified = 0;
    t.mask_slot = t.alpha_slot = nullptr;
}

// The display's own output: kind 21, drawing into its back buffer.
void reset_to_display(Display* d) {
    d->output = OutputTarget{};
    d->output.bitmap = d->background;
    d->output.depth = 24;
}

// The images of a selection target.
struct Found {
    // The images are filled for each type, but picture is set only for OBJTYPE_BGPIC and brush
    // only for OBJTYPE_BRUSH. create_plane tests both for null before it updates a depth.
    TargetImages images;
    BGPic* picture = nullptr;
    Brush* brush = nullptr;
};

// Looks the object up and describes its images. output_select calls it with modify 0 to choose a
// target, output_prepare_on with modify 1 before each drawing. The slots in the result are
// addresses of the object's own mask and alpha fields, so a plane created later can be stored
// straight into the object.
int find_target(VMState* vm, Display* d, int32_t type, const ObjectId& id, int32_t index, int modify, Found* f) {
    TargetImages& im = f->images;
    switch (type) {
    case OBJTYPE_BGPIC: {
        BGPic* p = nullptr;
        if (int e = bgpic_find(vm, id, modify ? BGPIC_FIND_CHANGE : 0, &p)) return e;
        // Vector pictures and pictures on show are refused when the selection is made. The
        // preparation call skips these tests and passes BGPIC_FIND_CHANGE to the lookup instead.
        if (!modify) {
            if (p->type == IMAGETYPE_VECTOR) return ERR_BGPICTYPE;
            if (bgpic_is_shown(p)) return ERR_SELECTBGPIC2;
            p->fill.generated = 0;
        }
        f->picture = p;
        im.bitmap = p->base.bitmap;
        im.mask = p->base.mask;
        im.alpha = p->base.alpha;
        im.palette_image = p->base.palette_image;
        im.palette = p->palette;
        im.width = p->base_width;
        im.height = p->base_height;
        im.depth = p->depth;
        im.record = p;
        im.mask_slot = &p->base.mask;
        im.alpha_slot = &p->base.alpha;
        return 0;
    }
    case OBJTYPE_BRUSH: {
        Brush* b = nullptr;
        const int hardware = d->output.hardware;
        // At selection time hardware brushes are accepted here, and output_select then asks the
        // adapter. When preparing a change, they are accepted only if the current output is itself
        // hardware.
        const uint32_t flags = modify ? (FINDBRUSH_MODIFY | (hardware ? FINDBRUSH_HARDWARE_OK : 0)) : FINDBRUSH_HARDWARE_OK;
        if (int e = find_brush(vm, id, &b, flags)) return e;
        if (b->brush_type == BRUSHTYPE_VECTOR) return ERR_BRUSHTYPE;
        f->brush = b;
        im.bitmap = b->bitmap;
        im.mask = b->mask;
        im.alpha = b->alpha;
        im.palette_image = b->palette_image;
        im.palette = b->palette;
        im.width = b->width;
        im.height = b->height;
        im.depth = b->depth;
        im.hardware = b->hardware;
        im.record = b;
        im.mask_slot = &b->mask;
        im.alpha_slot = &b->alpha;
        return 0;
    }
    case OBJTYPE_ANIM:
    case OBJTYPE_LAYER: {
        AnimFrameSlots slots;
        if (type == OBJTYPE_LAYER) {
            // Layers are looked up by number in the display's own picture, not in g_current_bgpic,
            // which is a temporary record while an object is selected.
            if (int e = layer_image_slots(vm, d->picture, id.number, index, modify, &slots)) return e;
        } else {
            if (!g_anim_layer_hooks.frame_slots) return ERR_UNIMPLCMD;
            // Frames count from 1 for the caller and from 0 for the hook, so index 1 becomes 0.
            // The subtraction is done in 64 bits because the lowest 32-bit value minus 1 would
            // overflow.
            if (int e = g_anim_layer_hooks.frame_slots(vm, id, num_i64_to_i32(int64_t{index} - 1), modify, 1, &slots)) return e;
        }
        im.bitmap = *slots.bitmap;
        im.mask = *slots.mask;
        im.alpha = *slots.alpha;
        im.palette_image = *slots.palette_image;
        im.palette = slots.palette;
        im.width = slots.width;
        im.height = slots.height;
        im.depth = slots.depth;
        im.record = slots.record;
        im.mask_slot = slots.mask;
        im.alpha_slot = slots.alpha;
        return 0;
    }
    default:
        return ERR_WRONGUSAGE;
    }
}

Display* select_current_display() { return display_current(); }

}  // namespace

int output_current(DrawTarget* out) { return output_target_of(select_current_display(), out); }

// Takes a snapshot of the display's output. The result is emptied first, so a null display gives 0
// and a blank target rather than old values.
int output_target_of(Display* d, DrawTarget* out) {
    *out = DrawTarget{};
    if (!d) return 0;
    const OutputTarget& o = d->output;
    out->display = d;
    out->target = &d->output;
    out->kind = o.kind;
    out->hardware = o.hardware;
    out->depth = o.depth;
    out->mode = o.select_mode;
    out->combo_option = o.alpha_mode;
    // reset_to_display stores the back buffer in o.bitmap, but callers get null for the display's
    // own output and have to go by kind.
    out->bitmap = o.kind == OUTPUT_DISPLAY ? nullptr : o.bitmap;
    out->mask = o.mask;
    out->alpha = o.alpha;
    out->palette_image = o.palette_image;
    out->palette = o.palette;
    out->double_buffered = d->targets.double_buffered;
    out->selected_type = d->targets.selected_type;
    out->picture = g_current_bgpic;
    // The size comes from the current picture record, which for a selected object is its
    // selection_picture. Without a record the display's picture size is used.
    if (g_current_bgpic) {
        out->width = g_current_bgpic->working_width;
        out->height = g_current_bgpic->working_height;
    } else {
        out->width = d->picture_width;
        out->height = d->picture_height;
    }
    return 1;
}

void output_drawn(VMState*, int32_t x, int32_t y, int32_t width, int32_t height) {
    output_drawn_on(select_current_display(), x, y, width, height);
}

// The counterpart of output_prepare_on, called after drawing. Setting modified is what makes
// output_end_select commit the result. The rectangle is queued only for double buffering and
// layers selections; drawing into other selected objects leaves the pending list alone.
void output_drawn_on(Display* d, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!d) return;
    DisplayTargetState& t = d->targets;
    if (t.selected_type) t.modified = 1;
    if (t.double_buffered)
        rect_list_add(&d->pending_rects, x, y, width, height, 0);
    else if (d->output.kind == OUTPUT_BGPIC && t.selected_type == OBJTYPE_BGPIC)
        rect_list_add(&d->pending_rects, x, y, width, height, 1);
}

// A selection is tested before double buffering, so it decides the answer when there is one. For a
// layers selection the record is the real picture; for any other selected object it is the
// temporary selection_picture.
BGPic* output_picture_of(const Display* d) {
    if (!d) return nullptr;
    const DisplayTargetState& t = d->targets;
    if (t.selected_type) return d->output.kind == OUTPUT_BGPIC ? static_cast<BGPic*>(t.selected_record) : t.selection_picture;
    if (t.double_buffered) return t.double_buffer_picture;
    return d->picture;
}

int output_is_selected(const Display* d) {
    if (!d) return 0;
    return d->targets.selected_type != 0 ? 1 : 0;
}

namespace {

bool selects(const Display* d, int32_t type, const ObjectId& id) {
    const DisplayTargetState& t = d->targets;
    if (!t.selected_type || t.selected_type != type || !object_id_equal(t.selected_id, id)) return false;
    // A layers selection is also stored under OBJTYPE_BGPIC, but it sets no image of the picture
    // as a drawing target, so it does not count as selecting those images.
    return !(type == OBJTYPE_BGPIC && d->output.kind == OUTPUT_BGPIC);
}

// Freeing and changing ask every display, not only the current one: a selection left on
// a display that is no longer current still points at the object's images.
int selected_anywhere(int32_t type, const ObjectId& id) {
    for (Display* d = display_list_head(); d; d = display_of(d->header.next))
        if (selects(d, type, id)) return 1;
    // A selection set aside for a callback comes back afterwards.
    for (const OutputSuspension* s = g_output_suspended; s; s = s->outer)
        if (s->display && s->selection.selected_type == type && object_id_equal(s->selection.selected_id, id) &&
            !(type == OBJTYPE_BGPIC && s->output.kind == OUTPUT_BGPIC))
            return 1;
    return 0;
}

}  // namespace

// Asks the current display only. output_brush_selected and output_bgpic_selected ask every display
// and the suspended selections as well.
int output_object_selected(int32_t type, const ObjectId& id) { return output_display_selects(select_current_display(), type, id); }

int output_display_selects(const Display* d, int32_t type, const ObjectId& id) {
    return d && selects(d, type, id) ? 1 : 0;
}

// ---- selecting ----

int output_select(VMState* vm, int32_t type, const ObjectId& id, int32_t kind, int32_t index, int32_t mode,
                  int32_t combo_option) {
    Display* d = select_current_display();
    if (!d) return ERR_WRONGUSAGE;
    DisplayTargetState& t = d->targets;
    if (t.selected_type == type && object_id_equal(t.selected_id, id) && t.selected_index == index &&
        d->output.kind != OUTPUT_BGPIC) {
        // A brush with a palette image that was selected with OUTPUT_BRUSH is stored as
        // OUTPUT_ALPHA. Comparing with the kind as asked would miss that match and start the same
        // selection again.
        const int32_t effective = d->output.palette_image && kind == OUTPUT_BRUSH ? OUTPUT_ALPHA : kind;
        if (d->output.kind == effective) return 0;
    }
    // The previous selection is ended, and its drawing committed, before the new target is looked
    // up. If that lookup then fails, the previous selection is already gone.
    if (t.selected_type && !t.double_buffered)
        if (int e = output_end_select(vm, d, 0)) return e;

    Found f;
    if (int e = find_target(vm, d, type, id, index, 0, &f)) return e;
    TargetImages& im = f.images;
    // The adapter must report one capability bit for drawing into the colour image and another for
    // mask or alpha. The test comes before any display state is changed, so a refusal leaves the
    // output as it is here.
    if (im.hardware) {
        const uint32_t need = kind == OUTPUT_BRUSH ? 0x40u : 0x80u;
        if (!(adapter_query_caps(need) & need)) return ERR_HWBRUSH;
    }
    // A palette image can only be selected with OUTPUT_BRUSH. It is then handled as OUTPUT_ALPHA
    // with palette_image as the target, so the mode and the combo option have no meaning and are
    // cleared.
    if (im.palette_image) {
        if (kind != OUTPUT_BRUSH) return ERR_NOPALETTEIMAGE;
        kind = OUTPUT_ALPHA;
        mode = 0;
        combo_option = 0;
    }

    // The record is allocated once per display and filled anew for each selection. It stays
    // allocated when a selection ends, until display_targets_free or output_resume releases it.
    if (!t.selection_picture) {
        t.selection_picture = static_cast<BGPic*>(sys_alloc(sizeof(BGPic), 0));
        if (!t.selection_picture) return ERR_MEM;
    }
    bgpic_init_record(t.selection_picture, type, im.record, index, &id, im.bitmap, im.mask, im.alpha,
                      im.palette_image, im.width, im.height, im.depth, 1);
    t.selection_picture->palette = im.palette;
    // From here on output_target_of reports the size of this record instead of the shown
    // picture's.
    g_current_bgpic = t.selection_picture;

    display_save_draw_region(d, &t.saved_region, kind, im.width);
    t.region_saved = 1;

    OutputTarget& o = d->output;
    o = OutputTarget{};
    o.kind = kind;
    o.hardware = im.hardware;
    o.palette = im.palette;
    o.depth = im.depth;
    o.select_mode = mode;
    // Double buffering is parked, not ended: its state moves to the suspended fields, which
    // output_end_select uses to return to the drawing buffer.
    if (t.double_buffered) {
        t.suspended = 1;
        t.suspended_hw = d->hw_double_buffer;
        t.double_buffered = 0;
        d->hw_double_buffer = 0;
    }
    // Which field of the output is set decides where drawing goes. Hardware objects use bitmap for
    // each kind. A software object without a mask or alpha plane leaves its field null here, and
    // output_prepare_on creates the plane before the first drawing.
    if (kind == OUTPUT_BRUSH) {
        o.bitmap = im.bitmap;
        if (mode == SELMODE_COMBO) {
            o.mask = im.mask;
            o.alpha = im.alpha;
            o.alpha_mode = combo_option;
        }
    } else if (kind == OUTPUT_MASK) {
        if (im.hardware)
            o.bitmap = im.bitmap;
        else
            o.mask = im.mask;
    } else if (im.hardware) {
        o.bitmap = im.bitmap;
    } else if (im.palette_image) {
        o.palette_image = im.palette_image;
    } else {
        o.alpha = im.alpha;
    }

    t.selected_type = type;
    t.selected_id = id;
    t.selected_index = index;
    t.selected_record = im.record;
    // With modified at 0, a selection that ends without any drawing commits nothing.
    t.modified = 0;
    t.mask_slot = im.mask_slot;
    t.alpha_slot = im.alpha_slot;
    return 0;
}

// Selects a picture so that drawing makes layers instead of changing its images. A null id means
// the picture of the current display, which may be missing, hence the null test after the lookup.
int output_select_layers(VMState* vm, const ObjectId* id) {
    Display* d = select_current_display();
    if (!d) return ERR_WRONGUSAGE;
    DisplayTargetState& t = d->targets;
    BGPic* p = d->picture;
    if (id)
        if (int e = bgpic_find(vm, *id, 0, &p)) return e;
    if (!p) return ERR_WRONGUSAGE;
    if (d->output.kind == OUTPUT_BGPIC && t.selected_record == p) return 0;
    if (t.selected_type && !t.double_buffered)
        if (int e = output_end_select(vm, d, 0)) return e;
    // This test must follow the end of the previous selection: an object selection has switched
    // layers_on off, and only output_end_select brings the saved value back.
    if (!d->layers_on) return ERR_NOLAYERS;
    // The display's own picture may be selected while it is shown; any other picture that is on
    // show is refused.
    if (p != d->picture && bgpic_is_shown(p)) return ERR_SELECTBGPIC;
    if (!d->pending_rects.rects)
        if (int e = rect_list_init(&d->pending_rects, RECT_LIST_STEP)) return e;
    // Emptied so that the present at the end of the selection covers only what is drawn from now
    // on.
    rect_list_clear(&d->pending_rects);

    OutputTarget& o = d->output;
    // No image is offered as a target, because in this mode the picture's bitmaps must stay as
    // they are.
    o.bitmap = o.mask = o.alpha = o.palette_image = nullptr;
    display_save_draw_region(d, &t.saved_region, OUTPUT_BGPIC, p->working_width);
    t.region_saved = 1;
    g_current_bgpic = p;
    o.kind = OUTPUT_BGPIC;
    o.depth = p->depth;
    o.palette = p->palette;
    o.select_mode = SELMODE_LAYERS;
    t.selected_type = OBJTYPE_BGPIC;
    t.selected_id = p->header.id;
    t.selected_index = 0;
    t.selected_record = p;
    t.modified = 0;
    t.mask_slot = t.alpha_slot = nullptr;
    return 0;
}

// ---- preparing a drawing ----

namespace {

// Drops a plane from every set of a picture that shares it, so nothing keeps a freed one.
void drop_shared_plane(BGPic* p, Bitmap* plane, Bitmap* BitmapSet::*member) {
    if (!p || !plane) return;
    for (BitmapSet* s : {&p->current, &p->working, &p->base})
        if (s->*member == plane) s->*member = nullptr;
}

// A new plane for the target (a mask filled visible, or an alpha plane filled with 255),
// stored in the object and in the target; the other plane of the object is freed.
int create_plane(Display* d, DisplayTargetState& t, const Found& f, bool mask) {
    const TargetImages& im = f.images;
    Bitmap** slot = mask ? t.mask_slot : t.alpha_slot;
    Bitmap** other = mask ? t.alpha_slot : t.mask_slot;
    if (!slot) return ERR_WRONGUSAGE;
    Bitmap* plane = nullptr;
    if (mask) {
        // The plane is allocated before the object is touched, so running out of memory returns an
        // error with its planes and depth unchanged.
        plane = new_plane_for_bitmap(im.bitmap, im.width, im.height, 1, nullptr, 0);
        if (!plane) return ERR_ALLOCMASK;
        bitmap_fill_plane(plane, 0, 0, im.width, im.height, 0);
    } else {
        plane = plane_new(im.width, im.height, 1, nullptr, 0);
        if (!plane) return ERR_ALLOCALPHA;
        fill_plane_rect(plane, 0, 0, im.width, im.height, 255);
    }
    if (other && *other) {
        drop_shared_plane(f.picture, *other, mask ? &BitmapSet::alpha : &BitmapSet::mask);
        plane_free(*other);
        *other = nullptr;
    }
    *slot = plane;
    if (f.brush) f.brush->depth = 32;
    // A picture of 8 bits or less keeps its depth and one above becomes 32: 24 turns into 32, 8
    // stays 8. A brush is set to 32 whatever it had.
    if (f.picture && f.picture->depth > 8) f.picture->depth = 32;
    // The temporary record repeats the object's planes in three sets. All are switched together so
    // that none still names the plane that was replaced.
    BGPic* rec = t.selection_picture;
    if (rec) {
        rec->base.mask = rec->working.mask = rec->current.mask = mask ? plane : nullptr;
        rec->base.alpha = rec->working.alpha = rec->current.alpha = mask ? nullptr : plane;
    }
    if (mask)
        d->output.mask = plane;
    else
        d->output.alpha = plane;
    return 0;
}

}  // namespace

int output_prepare(VMState* vm) { return output_prepare_on(vm, select_current_display()); }

// Must run before drawing into the current output. It looks the object up again for modification,
// creates a missing plane and marks the selection as modified; an error means the drawing must not
// go ahead. With no selection, or with the double buffer's picture current, there is nothing to
// prepare.
int output_prepare_on(VMState* vm, Display* d) {
    if (!d) return 0;
    DisplayTargetState& t = d->targets;
    if (g_current_bgpic && g_current_bgpic == t.double_buffer_picture) return 0;
    if (!t.selected_type) return 0;
    Found f;
    if (int e = find_target(vm, d, t.selected_type, t.selected_id, t.selected_index, 1, &f)) return e;
    // For these types the slots come from the lookup, and the modifying lookup may hand out other
    // addresses than the one at selection time. Brush and picture slots are fields of the record
    // itself, so they are not refreshed.
    if (t.selected_type == OBJTYPE_ANIM || t.selected_type == OBJTYPE_LAYER) {
        t.mask_slot = f.images.mask_slot;
        t.alpha_slot = f.images.alpha_slot;
    }
    OutputTarget& o = d->output;
    // Creating the plane here and not in output_select means that merely selecting an object adds
    // no mask or alpha plane to it.
    if (o.kind == OUTPUT_MASK) {
        if (o.hardware) {
            video_bitmap_begin_draw(o.bitmap);
        } else if (!o.mask) {
            if (int e = create_plane(d, t, f, true)) return e;
        }
    } else if (o.kind == OUTPUT_ALPHA && !o.palette_image) {
        if (o.hardware) {
            video_bitmap_begin_draw(o.bitmap);
        } else if (!o.alpha) {
            if (int e = create_plane(d, t, f, false)) return e;
        }
    } else if (o.kind == OUTPUT_ALPHA && o.palette_image && g_blit_settings.palette_mode == PALETTEMODE_PEN) {
        // The pen must fit the depth: at depth 4 the limit is 1 << 4 = 16, so pen 15 passes and
        // pen 16 gives ERR_PENRANGE. The depth test comes first to keep the shift within a signed
        // 32-bit value.
        if (o.depth < 31 && g_blit_settings.draw_pen >= (int32_t(1) << o.depth)) return ERR_PENRANGE;
    }
    t.modified = 1;
    return 0;
}

// ---- ending a selection ----

namespace {

// The commit and layer refresh after drawing into an object.
int finish_object(VMState*, Display* d, int32_t kind) {
    DisplayTargetState& t = d->targets;
    if (!t.modified) return 0;
    int code = 0;
    if (t.selected_type == OBJTYPE_BGPIC && (kind == OUTPUT_BRUSH || kind == OUTPUT_MASK || kind == OUTPUT_ALPHA)) {
        BGPic* p = static_cast<BGPic*>(t.selected_record);
        // The record may have gone (freed while selected is refused, but be safe).
        for (ObjectHeader* h = g_bgpics; h; h = h->next)
            if (reinterpret_cast<BGPic*>(h) == p) {
                // The drawing went into the base images, so they are passed as the source and
                // take_given is 0. The commit then only has to bring the working and current sets
                // into line.
                code = bgpic_commit_selection(p, p->base.bitmap, p->base.mask, p->base.alpha, p->base.palette_image, 0);
                break;
            }
    }
    return code;
}

}  // namespace

// Ends the selection and returns the display to its former output. A failing commit does not stop
// this: its code is kept, the selection is still cleared and the region restored, and the code is
// returned last.
int output_end_select(VMState* vm, Display* d, int no_refresh) {
    if (!d) return 0;
    DisplayTargetState& t = d->targets;
    if (!t.selected_type) return 0;
    // The kind is read now because both branches below replace the output, and the commit and the
    // layers test depend on it.
    const int32_t kind = d->output.kind;
    int code = 0;
    if (t.suspended) {
        // A selection made during double buffering returns to the drawing buffer; what
        // was drawn into the object is committed all the same.
        code = finish_object(vm, d, kind);
        g_current_bgpic = t.double_buffer_picture;
        double_buffer_set_output(d, t.suspended_hw, t.hw_capable);
        t.suspended = t.suspended_hw = 0;
    } else {
        // A layers selection has no images to commit. Its record is remembered here so that the
        // picture can be compared with the shown one after the reset.
        BGPic* layers_picture = kind == OUTPUT_BGPIC ? static_cast<BGPic*>(t.selected_record) : nullptr;
        if (kind != OUTPUT_BGPIC) code = finish_object(vm, d, kind);
        reset_to_display(d);
        g_current_bgpic = d->picture;
        // The layers added to the shown picture during the selection join the composition
        // and what was drawn is shown now.
        if (layers_picture && layers_picture == d->picture) {
            // Revealing must come before presenting, or the new layers would still be marked as
            // pending when the screen is composed. With no_refresh the layers are revealed but
            // nothing is presented here.
            output_reveal_layers(layers_picture);
            if (!no_refresh) display_present_pending(d);
        }
    }
    // A layer drawn into is shown anew once the display's own output is back.
    const int32_t drawn_layer = t.selected_type == OBJTYPE_LAYER && t.modified ? t.selected_id.number : 0;
    // The layer number was taken just above because this call wipes the selected id and the
    // modified flag.
    clear_selection(t);
    if (t.region_saved) display_restore_draw_region(d, t.saved_region);
    t.region_saved = 0;
    // Done last, after the drawing region has been restored, so that layers_on has its former
    // value again when the layer is refreshed.
    if (drawn_layer) anim_layer_changed(vm, d->picture, drawn_layer);
    return code;
}

// Moves the output out and leaves a default one in its place. Unlike output_suspend it does not
// touch the selection fields, and a null out discards the old output.
void output_save(Display* d, OutputTarget* out) {
    if (out) *out = d->output;
    d->output = OutputTarget{};
}

void output_restore(Display* d, const OutputTarget& saved) { d->output = saved; }

// ---- committing a drawn picture ----

namespace {

// The given images scaled from the base size to a size (nothing made at the base size:
// then the given images themselves are not shared, a copy is made all the same).
int scaled_set(BGPic* p, const BitmapSet& given, int32_t width, int32_t height, BitmapSet* out) {
    *out = BitmapSet{};
    // A result is requested only for images that were given. The others stay null in the emptied
    // set, so a picture without a mask does not gain one through scaling.
    return image_scale(given.bitmap, given.mask, given.alpha, given.palette_image, 0, 0, nullptr, nullptr,
                       p->base_width, p->base_height, width, height, 0, nullptr, given.bitmap ? &out->bitmap : nullptr,
                       given.mask ? &out->mask : nullptr, given.alpha ? &out->alpha : nullptr,
                       given.palette_image ? &out->palette_image : nullptr);
}

}  // namespace

// Brings the working and current sets up to date with the drawn images. A set that shares the base
// bitmaps already shows the drawing; one with images of its own is scaled again. For a 640x480
// base, a working set with its own 320x240 bitmap is rebuilt.
int bgpic_commit_selection(BGPic* p, Bitmap* image, Bitmap* mask, Bitmap* alpha, Bitmap* palette_image, int take_given) {
    const BitmapSet given{image, mask, alpha, palette_image};
    BitmapSet& base = p->base;
    BitmapSet& working = p->working;
    BitmapSet& current = p->current;
    const bool working_stale = working.bitmap != base.bitmap || working.palette_image != base.palette_image;
    // Current is stale only if it shares with neither base nor working. If it shares with working
    // it is not rebuilt on its own but takes the same new images as working below.
    const bool current_stale =
        (current.bitmap != base.bitmap && current.bitmap != working.bitmap) ||
        (current.palette_image != base.palette_image && current.palette_image != working.palette_image);
    // Sharing the bitmap does not mean sharing the planes: create_plane stores a new mask or alpha
    // in the base set only. A set in step with base picks up the missing plane here.
    if (!working_stale) {
        if (!working.mask) working.mask = base.mask;
        if (!working.alpha) working.alpha = base.alpha;
    }
    if (!current_stale) {
        // The plane must come from the set whose bitmap current uses, so that plane and bitmap
        // have the same size.
        if (!current.mask) current.mask = current.bitmap == working.bitmap ? working.mask : base.mask;
        if (!current.alpha) current.alpha = current.bitmap == working.bitmap ? working.alpha : base.alpha;
    }
    if (working_stale) {
        BitmapSet fresh;
        // Scaling comes before freeing, so a failure returns with the old working set still in
        // place.
        if (int e = scaled_set(p, given, p->working_width, p->working_height, &fresh)) return e;
        if (!current_stale) {
            bgpic_free_set(&current, &base, &working);
            bgpic_free_set(&working, &base, nullptr);
            // Both sets receive the same images and so stay shared. Both old sets are released
            // before this assignment, as their pointers are lost with it.
            working = current = fresh;
        } else {
            bgpic_free_set(&working, &base, &current);
            working = fresh;
        }
    } else if (take_given) {
        working = given;
        if (!current_stale) current = given;
    }
    if (current_stale) {
        BitmapSet fresh;
        // Scaled from the given images and not from working, so the loss of one scaling is not
        // added to another. If this fails, working may already have been renewed while current
        // keeps its old images.
        if (int e = scaled_set(p, given, p->current_width, p->current_height, &fresh)) return e;
        bgpic_free_set(&current, &base, &working);
        current = fresh;
    }
    return 0;
}

// ---- the libraries' questions ----

namespace {


// Reports the one bitmap that drawing goes into. Hardware targets use o.bitmap for each kind; in
// software a mask selection gives the mask, and an alpha selection the palette image if there is
// one, otherwise the alpha plane. Without a display out is left alone.
int gfx_target(GfxOutputTarget* out) {
    Display* d = select_current_display();
    if (!d) return 0;
    const OutputTarget& o = d->output;
    const Bitmap* target = o.bitmap;
    if (o.kind == OUTPUT_MASK && !o.hardware) target = o.mask;
    if (o.kind == OUTPUT_ALPHA && !o.hardware) target = o.palette_image ? o.palette_image : o.alpha;
    *out = GfxOutputTarget{target, o.kind, o.select_mode, d->targets.double_buffered};
    return 1;
}

void blit_drawn(void* display, int32_t x, int32_t y, int32_t width, int32_t height) {
    // The blit core drew into the output of the display whose view it was given.
    output_drawn_on(static_cast<Display*>(static_cast<DisplayPort*>(display)), x, y, width, height);
}

}  // namespace

// Asks all displays and the suspended selections, because any of them may still hold pointers to
// the brush's images.
int output_brush_selected(const ObjectId& id) { return selected_anywhere(OBJTYPE_BRUSH, id); }
int output_bgpic_selected(const ObjectId& id) { return selected_anywhere(OBJTYPE_BGPIC, id); }

// Until this has run, drawing by the blit core does not reach output_drawn_on through this hook,
// so it neither marks a selection as modified nor queues rectangles.
void output_select_install() {
    g_blit_core_hooks.output_drawn = blit_drawn;
    g_gfx_output_hooks.output_target = gfx_target;
}

int output_set_mask_mode(int32_t mode) {
    // Modes 0 to 5 are accepted; another value returns an error and leaves the setting as it was.
    if (mode < 0 || mode > 5) return ERR_WRONGUSAGE;
    g_blit_settings.mask_mode = mode;
    return 0;
}

void output_set_alpha_intensity(int32_t level) { g_plane_prim_settings.alpha_intensity = level; }

int output_end_current_select(VMState* vm) {
    Display* d = select_current_display();
    // Ending without a selection is an error here, while output_end_select itself returns 0 for
    // it.
    if (!d || !d->targets.selected_type) return ERR_WRONGUSAGE;
    return output_end_select(vm, d, 0);
}

// ---- selections set aside for drawing callbacks ----

int output_suspend(VMState*, void** token) {
    *token = nullptr;
    Display* d = display_current();
    // With nothing to set aside the result is 0 and the token stays null, which output_resume
    // accepts and ignores.
    if (!d || !d->targets.selected_type || d->targets.double_buffered) return 0;
    auto* s = new (std::nothrow) OutputSuspension;
    if (!s) return ERR_MEM;
    DisplayTargetState& t = d->targets;
    s->display = d;
    // The fields are copied one by one because the double buffer fields of the same structure stay
    // with the display and are not part of the suspension.
    s->selection.selection_picture = t.selection_picture;
    s->selection.selected_type = t.selected_type;
    s->selection.selected_id = t.selected_id;
    s->selection.selected_index = t.selected_index;
    s->selection.selected_record = t.selected_record;
    s->selection.modified = t.modified;
    s->selection.mask_slot = t.mask_slot;
    s->selection.alpha_slot = t.alpha_slot;
    s->selection.saved_region = t.saved_region;
    s->selection.region_saved = t.region_saved;
    s->output = d->output;
    s->current_picture = g_current_bgpic;
    s->outer = g_output_suspended;
    g_output_suspended = s;
    // The callback's own selections start from the display, with a record of their own.
    clear_selection(t);
    // The old record now belongs to the suspension. With null here, a selection made in the
    // callback allocates its own record and does not overwrite the saved one.
    t.selection_picture = nullptr;
    // The saved region went into the suspension as well, so ending a selection in the callback
    // must not restore it.
    t.region_saved = 0;
    reset_to_display(d);
    g_current_bgpic = d->picture;
    *token = s;
    return 0;
}

// Undoes output_suspend: unlinks the entry, ends what the callback left selected, puts the saved
// fields back and deletes the entry. The token is invalid afterwards.
void output_resume(VMState* vm, void* token) {
    auto* s = static_cast<OutputSuspension*>(token);
    if (!s) return;
    // The walk goes over the links and not the entries, so the head and an inner entry are removed
    // the same way, even if suspensions are not resumed in reverse order.
    for (OutputSuspension** link = &g_output_suspended; *link; link = &(*link)->outer)
        if (*link == s) {
            *link = s->outer;
            break;
        }
    // The display is null if it was freed in the meantime. Its saved record was freed then, so
    // only the entry is left to delete.
    if (Display* d = s->display) {
        DisplayTargetState& t = d->targets;
        // A selection still open from the callback is ended first, while its own fields are in
        // place, so that its drawing is committed and its region restored before they are
        // overwritten.
        if (t.selected_type && !t.double_buffered) output_end_select(vm, d, 0);
        if (g_current_bgpic && g_current_bgpic == t.selection_picture) g_current_bgpic = nullptr;
        // This is the record the callback's selections used, if there were any. It must be freed
        // before the saved pointer takes its place, or it would be lost.
        sys_free(t.selection_picture);
        t.selection_picture = s->selection.selection_picture;
        t.selected_type = s->selection.selected_type;
        t.selected_id = s->selection.selected_id;
        t.selected_index = s->selection.selected_index;
        t.selected_record = s->selection.selected_record;
        t.modified = s->selection.modified;
        t.mask_slot = s->selection.mask_slot;
        t.alpha_slot = s->selection.alpha_slot;
        t.saved_region = s->selection.saved_region;
        t.region_saved = s->selection.region_saved;
        d->output = s->output;
        g_current_bgpic = s->current_picture;
    }
    delete s;
}
