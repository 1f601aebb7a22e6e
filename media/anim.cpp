// Anim objects: the list, lookups, freeing, frame decoding and the frames handed to the
// display pipeline.
#include "media/anim.h"

#include <cstring>

#include "base/error_codes.h"
#include "codecs/anim_file.h"
#include "core/memory.h"
#include "display/display.h"
#include "display/object_display.h"
#include "display/object_refs.h"
#include "media/anim_layer.h"
#include "display/output_select.h"
#include "draw/palette_apply.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "pictures/brush.h"
#include "pictures/brush_files.h"
#include "pictures/brush_ops.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_library.h"

// Keeps the anims in one global linked list and takes them from making to freeing. A file, a
// picture or a brush is turned into a table of frames and appended with anim_link; commands then
// reach the record through anim_find. The images of a frame are asked for with anim_frame_get,
// which returns the stored frame of an in-memory anim or decodes, and if needed scales, a disk
// frame into the caller's scratch. The display pipeline and the brush conversion both go through
// it. Freeing is put off while layers show an anim: it turns pending and stays in the list until
// anim_free_pending finds it unused.
ObjectHeader* g_anims = nullptr;

namespace {

// The cast relies on header being the first member of Anim, so that both have the same address;
// the other casts from ObjectHeader in the list walks need this too.
Anim* first() { return reinterpret_cast<Anim*>(g_anims); }

// Walks the addresses of the next pointers, not the records, so removing the head needs no case of
// its own. An anim that is not in the list leaves it unchanged.
void unlink(Anim* anim) {
    for (ObjectHeader** p = &g_anims; *p; p = &(*p)->next)
        if (*p == &anim->header) {
            *p = anim->header.next;
            return;
        }
}

// Does not touch the list: a linked anim must be taken out first, while a half-built one that was
// never linked can be passed directly. The frames go before the file because the image source of a
// vector frame may still need it.
void destroy(VMState* vm, Anim* anim) {
    for (AnimFrame& f : anim->frames) anim_frame_free(&f);
    if (anim->file) anim_free(anim->file);
    free_tag_list(anim->tags, 0);
    objdata_free_all(vm, &anim->header.user_data);
    delete anim;
}

}  // namespace

void anim_frame_free(AnimFrame* f) {
    imgsrc_release(f->source);
    bitmap_free(f->bitmap);
    plane_free(f->mask);
    plane_free(f->alpha);
    plane_free(f->palette_image);
    sys_free(f->palette);
    // These three values outlive the reset below, so only the images, palette and source are gone
    // and the frame can be filled again with the same transparency and timing.
    const int32_t pen = f->pen, delay = f->delay, depth = f->depth;
    *f = AnimFrame{};
    f->pen = pen;
    f->delay = delay;
    f->depth = depth;
}

namespace {

// The callback that anim_find hands to layers_detach_object; request is the id under which the
// copy is linked.
int copy_for_layers(VMState*, void* object, ObjectId* request) {
    return anim_copy(static_cast<const Anim*>(object), request);
}

}  // namespace

// Returns the first match in list order. With ANIMFIND_MODIFY the call is more than a lookup: it
// can append a private copy for the layers to the list, and *out is written only when that
// succeeded.
int anim_find(const ObjectId& id, uint32_t flags, Anim** out) {
    Anim* a = nullptr;
    for (ObjectHeader* h = g_anims; h; h = h->next)
        if (object_id_equal(h->id, id) && ((flags & ANIMFIND_PENDING) || !reinterpret_cast<Anim*>(h)->pending)) {
            a = reinterpret_cast<Anim*>(h);
            break;
        }
    if (!a) return objlist_not_found(id, ERR_FINDANIM);
    // The playback test comes before the detach, so a refused change does not leave a needless
    // copy behind.
    if ((flags & ANIMFIND_MODIFY) && a->in_use > 0) return ERR_LOCKEDOBJ;
    if ((flags & ANIMFIND_MODIFY) && !(flags & ANIMFIND_NO_DETACH)) {
        // Layers keep what they showed: they move to one copy, which goes with them.
        void* copy = nullptr;
        if (int e = layers_detach_object(nullptr, OBJTYPE_ANIM, a->header.id, copy_for_layers, a, &copy)) return e;
        // The copy has no user of its own except the layers, so it is marked pending at once:
        // ordinary lookups skip it and anim_free_pending removes it after its last layer.
        if (copy) static_cast<Anim*>(copy)->pending = 1;
    }
    *out = a;
    return 0;
}

// Does not look for an anim that already has this id. As the record goes to the end and anim_find
// stops at the first match, a duplicate number would stay hidden behind the older anim, so the
// caller frees that one first.
void anim_link(Anim* anim, ObjectId* id) {
    anim->header.type = OBJTYPE_ANIM;
    // A non-null pointer is the request for an automatic id; it is replaced in the caller's id
    // too, which is how the caller learns the id.
    if (id->pointer) id->pointer = anim;
    anim->header.id = *id;
    ObjectHeader** p = &g_anims;
    while (*p) p = &(*p)->next;
    *p = &anim->header;
}

int anim_active_check(const ObjectId& id) {
    return output_object_selected(OBJTYPE_ANIM, id) ? ERR_MODIFYAANIM : 0;
}

int anim_free_by_id(VMState* vm, const ObjectId& id, int report) {
    // Tested before the lookup, so the anim being drawn into is refused whatever report says.
    if (int e = anim_active_check(id)) return e;
    Anim* a = nullptr;
    // With report 0 a missing anim counts as success, which suits callers that only want the
    // number to be free.
    if (int e = anim_find(id, 0, &a)) return report ? e : 0;
    if (a->in_use > 0) return ERR_LOCKEDOBJ;
    if (layers_find_object(OBJTYPE_ANIM, a->header.id, nullptr, nullptr, nullptr)) {
        // Must run while the record still has its old id, since that id tells which layers are
        // meant; the next line overwrites it.
        layers_replace_object(OBJTYPE_ANIM, a->header.id, a);
        // Number 0 with the record's own address is a unique id, so the old number can be given to
        // a new anim while this one waits for its layers.
        a->header.id = ObjectId{0, a};
        a->pending = 1;
        return 0;
    }
    unlink(a);
    destroy(vm, a);
    return 0;
}

void anim_free_pending(VMState* vm) {
    for (ObjectHeader* h = g_anims; h;) {
        Anim* a = reinterpret_cast<Anim*>(h);
        // Steps on before the record may be destroyed, because its next pointer goes with it.
        h = h->next;
        if (!a->pending || layers_find_object(OBJTYPE_ANIM, a->header.id, nullptr, nullptr, nullptr)) continue;
        unlink(a);
        destroy(vm, a);
    }
}

// Frees without looking at in_use, pending or layers. The head is taken off the list before it is
// destroyed, so g_anims does not point at a freed record.
void anims_free_all(VMState* vm) {
    while (Anim* a = first()) {
        g_anims = a->header.next;
        destroy(vm, a);
    }
}

// ---- frames ----

namespace {

// Owns what the frame reader returned for the length of one decode, so each early return in
// decode_frame frees it. Setting a member to null hands it on: that is done with the palette once
// the frame has taken it.
struct Pixels {
    AnimFile* file;
    uint8_t* data = nullptr;
    uint32_t* palette = nullptr;
    ~Pixels() {
        if (data) anim_free_frame(file, data);
        sys_free(palette);
    }
};

// The images of a vector frame rendered from its source at width x height (the source
// drawn at base_width x base_height scaled to it); the old images are replaced.
int vector_frame_render(AnimFrame* f, int32_t base_width, int32_t base_height, int32_t width, int32_t height) {
    // The scale factors on the diagonal of a 2x2 matrix: a base of 100 x 50 rendered at 200 x 150
    // gives 2.0 and 3.0. The base size must not be zero.
    const double matrix[4] = {double(width) / base_width, 0, 0, double(height) / base_height};
    Bitmap *b = nullptr, *m = nullptr, *al = nullptr, *pi = nullptr;
    if (int e = imgsrc_render(nullptr, f->source, matrix, 0, 0, width, height, nullptr, nullptr, &b, &m, &al, &pi,
                              nullptr))
        return e;
    // The old images are freed only after the render succeeded, so a failure leaves the frame as
    // it was.
    bitmap_free(f->bitmap);
    plane_free(f->mask);
    plane_free(f->alpha);
    plane_free(f->palette_image);
    f->bitmap = b, f->mask = m, f->alpha = al, f->palette_image = pi;
    f->depth = (m || al) ? 32 : 24;
    return 0;
}

// Frame index of the file into *out at the file's size, with the anim's load switches.
int decode_frame(AnimFile* file, int32_t index, int32_t width, int32_t height, const Anim& how, AnimFrame* out) {
    // out->pen must be set before the call: it is the transparent colour of an RGB frame or the
    // pen to check for a palette frame. After an error out may already hold a source or images, so
    // the caller frees it.
    Pixels px{file};
    int32_t depth = 0, transparency = -1;
    ImageSource* source = nullptr;
    px.data = anim_get_frame(file, index, how.load_alpha, how.load_palette ? &px.palette : nullptr, &depth,
                             &transparency, &source);
    if (source && how.vector && px.data) {
        // A vector frame is rendered from its source at the size wanted; the frame keeps
        // the source to render it again.
        px.data = nullptr;  // the source's own pixels
        // Stored before rendering, so that out owns the reference even if the render fails, and
        // the caller's cleanup releases it.
        out->source = source;
        return vector_frame_render(out, how.base_width, how.base_height, width, height);
    }
    if (source) imgsrc_release(source);
    if (!px.data) return ERR_LOADFRAME;
    if (how.load_palette) {
        if (!px.palette) {
            set_error_arg_string(how.file_name.c_str());
            return ERR_NOPALETTE;
        }
        // A reader's depth outside 1 to 8 is taken as 8, which keeps the pen check below
        // meaningful and lets it accept all 256 pens.
        if (depth < 1 || depth > 8) depth = 8;
        // The file's own transparent pen replaces the one the caller asked for. Without this
        // switch the caller's pen must exist at this depth: at depth 4 the pens 0 to 15 pass and
        // 16 gives ERR_PENRANGE, while -1 means none.
        if (how.load_transparency) {
            if (transparency < 0) {
                set_error_arg_string(how.file_name.c_str());
                return ERR_NOTRANSPARENCY;
            }
            out->pen = transparency;
        } else if (out->pen != -1 && (out->pen < 0 || out->pen >= (1 << depth))) {
            return ERR_PENRANGE;
        }
        Bitmap* pi = bitmap_new_palette(width, height, 0);
        if (!pi) return ERR_ALLOCCHUNKY;
        uint8_t* dst = nullptr;
        int32_t row = 0;
        void* lock = bitmap_lock_pixels(pi, &dst, &row, 1);
        if (!lock) {
            plane_free(pi);
            return ERR_LOCKBMAP;
        }
        // Copied row by row because the decoded pixels are packed at width bytes a row, while the
        // locked bitmap has its own row length.
        for (int32_t y = 0; y < height; ++y) std::memcpy(dst + int64_t(y) * row, px.data + int64_t(y) * width, width);
        bitmap_unlock_pixels(lock);
        out->palette_image = pi;
        out->palette = px.palette;
        // The frame has the palette now; without this the destructor of px would free it under the
        // frame.
        px.palette = nullptr;
        out->depth = depth;
        return 0;
    }
    // For RGB frames a transparency of -2 makes the alpha plane stand for the file's transparency,
    // so it satisfies the switch and turns alpha on below. Any other value has nothing to load and
    // is an error.
    if (how.load_transparency && transparency != -2) {
        set_error_arg_string(how.file_name.c_str());
        return ERR_NOTRANSPARENCY;
    }
    const bool alpha = how.load_alpha || transparency == -2;
    const auto* argb = reinterpret_cast<const uint32_t*>(px.data);
    if (int e = create_bitmap_from_argb(argb, out->pen, width, height, width, 0, alpha ? ARGBBUILD_ALPHA : 0, nullptr,
                                        &out->bitmap, &out->mask, alpha ? &out->alpha : nullptr))
        return e;
    out->depth = (out->mask || out->alpha) ? 32 : 24;
    return 0;
}

// Replaces the frame's images by ones of the new size.
int scale_frame(AnimFrame* f, int32_t from_w, int32_t from_h, int32_t w, int32_t h, int smooth) {
    // The palette is left alone, since scaling a palette image changes only its pixels. The old
    // images are freed after success, so on an error the frame is still whole and the caller can
    // free it.
    Bitmap *b = nullptr, *m = nullptr, *al = nullptr, *pi = nullptr;
    if (int e = image_scale(f->bitmap, f->mask, f->alpha, f->palette_image, 0, 0, nullptr, nullptr, from_w, from_h, w,
                            h, smooth, nullptr, &b, &m, &al, &pi))
        return e;
    bitmap_free(f->bitmap);
    plane_free(f->mask);
    plane_free(f->alpha);
    plane_free(f->palette_image);
    f->bitmap = b;
    f->mask = m;
    f->alpha = al;
    f->palette_image = pi;
    return 0;
}

}  // namespace

// For an in-memory anim native has no effect: its frames are stored at the current size and *out
// points into the table, so it holds only until the table changes. A caller tells the two cases
// apart by comparing *out with scratch.
int anim_frame_get(Anim* a, int32_t index, int native, AnimFrame* scratch, const AnimFrame** out) {
    if (index < 0 || index >= int32_t(a->frames.size())) return ERR_ANIMFRAME;
    if (!a->disk) {
        *out = &a->frames[size_t(index)];
        return 0;
    }
    *scratch = AnimFrame{};
    // The table of a disk anim holds no images, but its pen is needed as input by decode_frame and
    // its delay belongs to the result.
    scratch->pen = a->frames[size_t(index)].pen;
    scratch->delay = a->frames[size_t(index)].delay;
    // A vector frame is rendered straight at the current size. Other frames are decoded at the
    // base size and scaled afterwards: with a base of 320 x 200 and a current size of 640 x 400,
    // decoding gives 320 x 200 and scale_frame doubles it.
    const bool at_size = a->vector && !native;
    int e = decode_frame(a->file, index, at_size ? a->width : a->base_width, at_size ? a->height : a->base_height, *a,
                         scratch);
    if (!e && !native && !a->vector && (a->width != a->base_width || a->height != a->base_height))
        e = scale_frame(scratch, a->base_width, a->base_height, a->width, a->height, a->smooth);
    if (e) {
        anim_frame_free(scratch);
        return e;
    }
    *out = scratch;
    return 0;
}

int32_t anim_frame_delay_ms(const Anim* a, int32_t index) {
    if (index < 0 || index >= int32_t(a->frames.size())) return 0;
    const int32_t d = a->frames[size_t(index)].delay;
    // A delay of 0 is a set value and is returned as it is; only -1 falls through to the file.
    if (d != -1) return d;
    return a->disk && a->file ? anim_frame_delay(a->file, index) : 0;
}

// ---- making anims ----

namespace {

// The frames of a brush cut as c says, in a new anim that is not linked yet.
int cut_brush(const Brush* b, const AnimCut& c, Anim** out) {
    if (c.frame_width <= 0 || c.frame_height <= 0 || c.frames <= 0) return ERR_WRONGUSAGE;
    const int32_t per_row = c.per_row > 0 ? c.per_row : c.frames;
    // Rounds up, so a last row that is only partly used counts: 10 frames at 4 per row give (10 +
    // 3) / 4 = 3 rows. The 64-bit sum cannot overflow.
    const int64_t rows = (int64_t(c.frames) + per_row - 1) / per_row;
    if (c.x < 0 || c.y < 0) return ERR_NEGCOORDS;
    // The brush must hold full rows even if fewer frames are cut: 3 frames at 5 per row still need
    // 5 frame widths. Passing this test also keeps the 32-bit cell positions computed below inside
    // the brush.
    if (int64_t(c.x) + int64_t(c.frame_width) * per_row > b->width ||
        int64_t(c.y) + int64_t(c.frame_height) * rows > b->height)
        return ERR_BRUSHSIZE;
    auto* a = new Anim;
    a->frames.resize(size_t(c.frames));
    a->width = a->base_width = c.frame_width;
    a->height = a->base_height = c.frame_height;
    a->palette_anim = b->palette_image ? 1 : 0;
    a->format = b->format;
    int32_t n = 0;
    for (int32_t r = 0; r < int32_t(rows); ++r)
        for (int32_t col = 0; col < per_row && n < c.frames; ++col, ++n) {
            AnimFrame& f = a->frames[size_t(n)];
            const int e = image_copy_region(b->bitmap, b->mask, b->alpha, b->palette_image,
                                            b->palette_image ? b->palette : nullptr, c.x + col * c.frame_width,
                                            c.y + r * c.frame_height, c.frame_width, c.frame_height, 0, 0, nullptr,
                                            nullptr, &f.bitmap, &f.mask, &f.alpha, &f.palette_image, &f.palette);
            if (e) {
                // Frees the frames cut so far along with the anim, which is not in the list yet.
                destroy(nullptr, a);
                return e;
            }
            // RGB frames get no transparent colour here, since their transparency is already in
            // the copied mask or alpha; for palette frames the pen has to be carried over.
            f.pen = b->palette_image ? b->transparent_colour : -1;
            f.depth = b->palette_image ? b->depth : ((f.mask || f.alpha) ? 32 : 24);
        }
    *out = a;
    return 0;
}

// The whole brush as the one frame of a new anim (not linked yet): its images move over.
Anim* take_brush(Brush* b) {
    auto* a = new Anim;
    a->frames.resize(1);
    AnimFrame& f = a->frames[0];
    f.bitmap = b->bitmap;
    f.mask = b->mask;
    f.alpha = b->alpha;
    f.palette_image = b->palette_image;
    f.palette = b->palette_image ? b->palette : nullptr;
    // Ownership has moved to the frame, so the brush must forget the images before it is freed.
    b->bitmap = b->mask = b->alpha = b->palette_image = nullptr;
    // The palette moves only together with a palette image; otherwise it stays with the brush and
    // is freed there.
    if (f.palette) b->palette = nullptr;
    f.depth = b->depth;
    a->width = a->base_width = b->width;
    a->height = a->base_height = b->height;
    a->palette_anim = f.palette_image ? 1 : 0;
    return a;
}

// A picture file as an anim. The brush loader reads it (with the same switches, the
// file's transparency and the image cache) into a brush that only lives for this call.
int load_picture(VMState* vm, const AnimLoadParams& p, ObjectId* id) {
    // The transparent value of the request goes into one of two options, a pen when the palette is
    // loaded and an RGB colour otherwise.
    BrushLoadOptions o;
    o.load_alpha = p.load_alpha;
    o.load_transparency = p.load_transparency;
    o.load_palette = p.load_palette;
    (p.load_palette ? o.transparent_pen : o.transparent_colour) = p.transparent;
    o.loader = p.loaders ? p.loaders : "";
    o.adapter = p.adapter ? p.adapter : "";
    o.user_tags = p.tags;
    o.cache_name = p.cache_name;
    o.cached_load = p.cached_load;
    o.cache_alpha = p.cache_alpha;
    // The address of this local serves as the id of the temporary brush; no other object can have
    // it during the call, so the script's brushes are not disturbed.
    char owner = 0;
    ObjectId brush_id{0, &owner};
    if (int e = brush_load_as(vm, &brush_id, p.path, o, BrushLoadRequest{}))
        return e == ERR_LOADPICTURE2 ? ERR_OPENANIM2 : e;
    Brush* b = nullptr;
    int e = find_brush(vm, brush_id, &b, 0);
    Anim* a = nullptr;
    if (!e && p.cut.frame_width > 0 && p.cut.frame_height > 0) e = cut_brush(b, p.cut, &a);
    else if (!e) a = take_brush(b);
    if (a) {
        // Gives the frames the transparency that the brush ended up with, which may come from the
        // file. This and the next lines read the brush, so they must run before it is freed.
        for (AnimFrame& f : a->frames) f.pen = b->transparent_colour;
        a->format = b->format;
        a->file_name = p.path;
        a->adapter = p.adapter ? p.adapter : "";
        a->loader = static_cast<PluginInfo*>(const_cast<void*>(b->loader));
        a->load_alpha = p.load_alpha;
        a->load_palette = p.load_palette;
        a->load_transparency = p.load_transparency;
        a->tags = copy_tag_list(p.tags);
        anim_link(a, id);
    }
    // Reached after a failed cut too, so the temporary brush does not stay in the brush list.
    brush_free_by_id(vm, brush_id, 0);
    return e;
}

}  // namespace

int anim_create_from_brush(const Brush* b, const AnimCut& c, ObjectId* id) {
    Anim* a = nullptr;
    if (int e = cut_brush(b, c, &a)) return e;
    anim_link(a, id);
    return 0;
}

int anim_load(VMState* vm, const AnimLoadParams& p, ObjectId* id) {
    // A cut with a frame count goes to the picture loader without trying the anim readers first,
    // unless pictures are ruled out.
    if (p.cut.frames != 0 && !p.anim_files_only) return load_picture(vm, p, id);
    AnimFile* file = nullptr;
    int32_t w = 0, h = 0, count = 0, alpha = 0, vector = 0;
    PluginInfo* loader = nullptr;
    if (int e = anim_open(p.path, p.loaders ? p.loaders : "", p.adapter ? p.adapter : "", p.tags, p.deinterlace,
                          p.load_palette, p.load_transparency, &file, &w, &h, &count, &alpha, &vector, &loader))
        return e == ERR_OPENANIM2 && !p.anim_files_only ? load_picture(vm, p, id) : e;
    auto* a = new Anim;
    // From here the anim owns the open file, so the error path below needs only destroy. The
    // switches, the sizes and vector must all be set before the decode loop, because decode_frame
    // reads them from the anim.
    a->file = file;
    a->loader = loader;
    a->file_name = p.path;
    a->adapter = p.adapter ? p.adapter : "";
    a->format = anim_format_name(file) ? anim_format_name(file) : "";
    a->load_alpha = p.load_alpha;
    a->load_palette = p.load_palette;
    a->load_transparency = p.load_transparency;
    a->palette_anim = p.load_palette;
    a->deinterlace = p.deinterlace;
    a->width = a->base_width = w;
    a->height = a->base_height = h;
    a->tags = copy_tag_list(p.tags);
    int err = 0;
    a->vector = vector ? 1 : 0;
    if (!err && p.skip_loop_frames && anim_file_is_iff(file)) {
        // Leaves out the last two frames of an IFF anim: a count of 10 becomes 8. At 2 or fewer
        // nothing would remain, so that is an error.
        if (count <= 2) err = ERR_WRONGUSAGE;
        else count -= 2;
    }
    if (!err && p.load_alpha && !alpha) {
        set_error_arg_string(p.path);
        err = ERR_NOALPHA;
    }
    if (!err && count < 1) err = ERR_LOADFRAME;
    if (!err) {
        a->frames.resize(size_t(count));
        // Set ahead of decoding, which uses it as the transparent colour or checks it as a pen.
        for (AnimFrame& f : a->frames) f.pen = p.transparent;
        a->disk = p.disk;
        // Does not run for disk anims: their frames keep a delay of -1, and anim_frame_delay_ms
        // asks the file instead.
        for (int32_t i = 0; !p.disk && i < count && !err; ++i) {
            err = decode_frame(file, i, w, h, *a, &a->frames[size_t(i)]);
            a->frames[size_t(i)].delay = anim_frame_delay(file, i);
        }
    }
    if (err) {
        ObjectId none{};
        a->header.id = none;
        destroy(vm, a);
        return err;
    }
    // Vector frames may need their file as long as their sources live.
    if (!p.disk && !a->vector) {
        // Every frame has been decoded and its delay stored, so the file is not needed any more.
        anim_free(a->file);
        a->file = nullptr;
    }
    anim_link(a, id);
    return 0;
}

// Playback count, pending state and user data are not taken over; the copy starts with its own
// defaults. It is linked only when every frame was copied, so on failure the list is unchanged.
int anim_copy(const Anim* s, ObjectId* id) {
    auto* a = new Anim;
    a->width = s->width;
    a->height = s->height;
    // In-memory frames without vector sources are stored at the current size, so that is the
    // copy's base; the other kinds still decode or render from the original base.
    a->base_width = s->disk || s->vector ? s->base_width : s->width;
    a->base_height = s->disk || s->vector ? s->base_height : s->height;
    a->vector = s->vector;
    a->vector_scaled = s->vector_scaled;
    a->disk = s->disk;
    a->smooth = s->smooth;
    a->load_alpha = s->load_alpha;
    a->load_palette = s->load_palette;
    a->load_transparency = s->load_transparency;
    a->palette_anim = s->palette_anim;
    a->deinterlace = s->deinterlace;
    a->loader = s->loader;
    a->file_name = s->file_name;
    a->adapter = s->adapter;
    a->format = s->format;
    a->tags = copy_tag_list(s->tags);
    if (s->file) {
        // The open file is shared, not opened again; the extra reference lets either anim be freed
        // first.
        anim_retain(s->file);
        a->file = s->file;
    }
    a->frames.resize(s->frames.size());
    for (size_t i = 0; i < s->frames.size(); ++i) {
        const AnimFrame& from = s->frames[i];
        AnimFrame& f = a->frames[i];
        f.pen = from.pen;
        f.delay = from.delay;
        f.depth = from.depth;
        // A disk frame has no images to copy, only its pen, delay and depth.
        if (s->disk) continue;
        if (from.source) {
            imgsrc_retain(from.source);
            f.source = from.source;
        }
        if (int e = image_copy_region(from.bitmap, from.mask, from.alpha, from.palette_image, from.palette, 0, 0,
                                      s->width, s->height, 0, 0, nullptr, nullptr, &f.bitmap, &f.mask, &f.alpha,
                                      &f.palette_image, &f.palette)) {
            destroy(nullptr, a);
            return e;
        }
    }
    anim_link(a, id);
    return 0;
}

// ---- editing ----

namespace {

// A blank frame like `model` of w x h: black RGB (a clear mask, an opaque alpha plane
// when the model has them) or a cleared palette image with a black palette.
int blank_frame(const AnimFrame& model, int32_t w, int32_t h, AnimFrame* f) {
    // On an error f may be partly filled, and the caller frees it. The pen and delay keep their
    // defaults of -1.
    if (model.palette_image) {
        f->palette_image = bitmap_new_palette(w, h, 1);
        if (!f->palette_image) return ERR_ALLOCCHUNKY;
        // 1024 bytes are 256 entries of 4 bytes.
        f->palette = static_cast<uint32_t*>(sys_alloc(1024, 1));
        if (!f->palette) return ERR_MEM;
        f->depth = 8;
        return 0;
    }
    std::vector<uint32_t> black(size_t(w) * size_t(h), 0xFF000000u);
    if (int e = create_bitmap_from_argb(black.data(), -1, w, h, w, 0, 0, nullptr, &f->bitmap, nullptr, nullptr))
        return e;
    if (model.mask) {
        f->mask = new_plane_for_bitmap(f->bitmap, w, h, 1, nullptr, 0);
        if (!f->mask) return ERR_ALLOCMASK;
    }
    if (model.alpha) {
        f->alpha = plane_new(w, h, 0, nullptr, 0);
        if (!f->alpha) return ERR_ALLOCALPHA;
        uint8_t* px = nullptr;
        int32_t row = 0;
        void* lock = bitmap_lock_pixels(f->alpha, &px, &row, 1);
        if (!lock) return ERR_LOCKBMAP;
        for (int32_t y = 0; y < h; ++y) std::memset(px + int64_t(y) * row, 255, size_t(w));
        bitmap_unlock_pixels(lock);
    }
    f->depth = (f->mask || f->alpha) ? 32 : 24;
    return 0;
}

}  // namespace

int anim_modify_frames(Anim* a, int32_t count, int32_t position) {
    if (a->disk) return ERR_ANIMDISK;
    if (a->vector) return ERR_VECTORANIM;
    const int32_t n = int32_t(a->frames.size());
    // At least one frame must remain: with 5 frames a count of -4 is accepted and -5 refused.
    // blank_frame relies on this, as frame 0 is its model.
    if (count == 0 || count <= -n || position < 0) return ERR_WRONGUSAGE;
    // The removed range must end within the table: with 5 frames, position 4 and count -2 give 6,
    // which is allowed and removes frames 4 and 5; position 5 gives 7 and is refused. Position n +
    // 1 is valid for inserting and means append.
    if (count < 0 && int64_t(position) - count > int64_t(n) + 1) return ERR_WRONGUSAGE;
    if (count > 0 && position > n + 1) return ERR_WRONGUSAGE;
    if (count > 0x10000) return ERR_MEM;
    // Turns the 1-based position into an index. For position 0 with 5 frames, a count of -2 starts
    // at index 3 and an insertion at index 5.
    const int32_t p = position > 0 ? position - 1 : (count < 0 ? n + count : n);
    if (count < 0) {
        for (int32_t i = p; i < p - count; ++i) anim_frame_free(&a->frames[size_t(i)]);
        a->frames.erase(a->frames.begin() + p, a->frames.begin() + (p - count));
        return 0;
    }
    // The blank frames are built outside the table, so a failure can free them and leave the anim
    // untouched. The insertion then moves ownership by copying the pointers.
    std::vector<AnimFrame> made(static_cast<size_t>(count));
    for (AnimFrame& f : made) {
        if (int e = blank_frame(a->frames[0], a->width, a->height, &f)) {
            for (AnimFrame& g : made) anim_frame_free(&g);
            return e;
        }
    }
    a->frames.insert(a->frames.begin() + p, made.begin(), made.end());
    return 0;
}

int anim_scale(Anim* a, int32_t w, int32_t h, int smooth) {
    if (w < 1 || h < 1) return ERR_BADDIMENSIONS;
    // An unchanged size returns before smooth is stored, so the earlier switch stays in force.
    if (w == a->width && h == a->height) return 0;
    if (!a->disk) {
        // New images for every frame first, so that a failure leaves the anim as it was.
        // Vector frames are rendered anew from their sources at the base size scaled;
        // other frames (and blank ones inserted into a vector anim) are scaled.
        std::vector<AnimFrame> made(a->frames.size());
        int err = 0;
        for (size_t i = 0; i < a->frames.size() && !err; ++i) {
            const AnimFrame& f = a->frames[i];
            if (a->vector && f.source) {
                // The source is only lent to the new frame for the render and taken back right
                // after, so that freeing made on an error cannot release the reference the anim
                // still holds.
                made[i].source = f.source;
                err = vector_frame_render(&made[i], a->base_width, a->base_height, w, h);
                made[i].source = nullptr;
            } else {
                err = image_scale(f.bitmap, f.mask, f.alpha, f.palette_image, 0, 0, nullptr, nullptr, a->width,
                                  a->height, w, h, smooth, nullptr, &made[i].bitmap, &made[i].mask, &made[i].alpha,
                                  &made[i].palette_image);
            }
        }
        if (err) {
            for (AnimFrame& g : made) anim_frame_free(&g);
            return err;
        }
        // Nothing can fail from here on, so the old images can go. Palette, pen, delay and source
        // stay with the frame.
        for (size_t i = 0; i < a->frames.size(); ++i) {
            AnimFrame& f = a->frames[i];
            bitmap_free(f.bitmap);
            plane_free(f.mask);
            plane_free(f.alpha);
            plane_free(f.palette_image);
            f.bitmap = made[i].bitmap;
            f.mask = made[i].mask;
            f.alpha = made[i].alpha;
            f.palette_image = made[i].palette_image;
        }
        // A vector anim keeps the size its sources are drawn from.
        if (!a->vector) {
            a->base_width = w;
            a->base_height = h;
        }
    }
    // Compared with the unchanged base, so scaling a vector anim back to its base size clears the
    // flag again.
    if (a->vector) a->vector_scaled = w != a->base_width || h != a->base_height;
    // For a disk anim this is all that happens to the size: the base size stays the file's, and
    // anim_frame_get applies the difference at each decode.
    a->width = w;
    a->height = h;
    a->smooth = smooth;
    return 0;
}

// ---- the display pipeline's kind ----

namespace {

int gather_anim(VMState*, ObjectDisplayRequest* r, ObjectImages* im, uint32_t lookup) {
    Anim* a = nullptr;
    if (int e = anim_find(r->id, (lookup & 2) ? ANIMFIND_PENDING : 0, &a)) return e;
    if (r->frame < 0 || r->frame >= int32_t(a->frames.size())) return ERR_ANIMFRAME;
    const Display* d = display_current();
    // Refused before a frame is fetched, so a disk anim is not decoded for nothing.
    if (a->vector_scaled && d && d->layers_on) return ERR_TFVANIM;
    AnimFrame scratch;
    const AnimFrame* f = nullptr;
    if (int e = anim_frame_get(a, r->frame, 0, &scratch, &f)) return e;
    im->bitmap = f->bitmap;
    im->mask = f->mask;
    im->alpha = f->alpha;
    im->palette_image = f->palette_image;
    im->palette = f->palette;
    // Depth and pen are passed on for palette images only; an RGB frame reports 0 and -1, as its
    // transparency is in the mask or alpha plane.
    im->depth = f->palette_image ? f->depth : 0;
    im->pen = f->palette_image ? f->pen : -1;
    im->full_width = r->width = a->width;
    im->full_height = r->height = a->height;
    if (f == &scratch) {
        // A decoded disk frame belongs to the request; its palette goes with it.
        im->owned = 1;
        im->palette_shared = 0;
    }
    return 0;
}

}  // namespace

// Connects anims to the display code: gather_anim supplies the images for a request and
// anim_layer_add makes a layer from an anim.
int anim_display_register() {
    ObjectDisplayKind k;
    k.type = OBJTYPE_ANIM;
    k.gather = gather_anim;
    k.add_layer = anim_layer_add;
    return object_display_register_kind(k);
}

// ---- frames as brushes ----

int anim_frame_to_brush(VMState* vm, Anim* a, int32_t index, ObjectId* id, int keep_vector) {
    (void)vm;
    AnimFrame scratch;
    const AnimFrame* f = nullptr;
    if (int e = anim_frame_get(a, index, 0, &scratch, &f)) return e;
    BrushParts parts;
    // Copies the images for stored frames as well, so the new brush shares none with the anim.
    const int e = image_copy_region(f->bitmap, f->mask, f->alpha, f->palette_image, f->palette, 0, 0, a->width,
                                    a->height, 0, 0, nullptr, nullptr, &parts.bitmap, &parts.mask, &parts.alpha,
                                    &parts.palette_image, &parts.palette);
    const int32_t pen = f->pen, depth = f->depth;
    // A vector frame keeps its image source: the brush is rendered anew at each size.
    ImageSource* source = keep_vector && a->vector ? f->source : nullptr;
    // Needs its own reference before the scratch frame is freed, as that releases the frame's
    // reference and clears its pointer.
    if (source) imgsrc_retain(source);
    if (f == &scratch) anim_frame_free(&scratch);
    if (e) {
        if (source) imgsrc_release(source);
        return e;
    }
    if (int e2 = brush_add(id, source ? BRUSHTYPE_VECTOR : BRUSHTYPE_BITMAP, a->width, a->height, 0, 0, source,
                           parts.bitmap, pen, parts.mask, parts.alpha, parts.palette_image, depth, parts.palette,
                           nullptr, nullptr, 0, a->format.c_str(), nullptr)) {
        if (source) imgsrc_release(source);
        return e2;
    }
    // Only called after brush_add succeeded; both error returns above leave parts holding its
    // images.
    parts.release();
    return 0;
}

int anim_palette_frame(const ObjectId& id, int32_t frame, int change, PalFrameParts* out) {
    if (change) {
        // Comes before the lookup, because with ANIMFIND_MODIFY the lookup may already give the
        // layers a copy.
        if (int e = anim_active_check(id)) return e;
    }
    Anim* a = nullptr;
    if (int e = anim_find(id, change ? ANIMFIND_MODIFY : 0, &a)) return e;
    if (a->disk) return ERR_WRONGUSAGE;
    if (frame < 1 || frame > static_cast<int32_t>(a->frames.size())) return ERR_ANIMFRAME;
    AnimFrame& f = a->frames[static_cast<size_t>(frame - 1)];
    // These are addresses inside the anim's own frame, so an operation changes the anim directly.
    // They hold only until frames are inserted or removed or the anim is freed.
    out->palette_image = &f.palette_image;
    out->palette = &f.palette;
    out->pen = &f.pen;
    out->depth = &f.depth;
    // The frame's own image gives the size the pixels are kept at.
    out->width = f.palette_image ? f.palette_image->width : a->width;
    out->height = f.palette_image ? f.palette_image->height : a->height;
    return 0;
}

int anim_frame_brush(VMState* vm, const ObjectId& anim, int32_t frame, int keep_vector, ObjectId* id) {
    Anim* a = nullptr;
    if (int e = anim_find(anim, 0, &a)) return e;
    if (frame < 1 || frame > static_cast<int32_t>(a->frames.size())) return ERR_ANIMFRAME;
    // Frame numbers from the command start at 1, those of anim_frame_to_brush at 0.
    return anim_frame_to_brush(vm, a, frame - 1, id, keep_vector);
}
