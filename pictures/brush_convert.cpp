// Brushes from brushes, background pictures and sprite frames (anim frames through the
// anim library). The other displayable kinds (text objects, layers, vector paths, icons)
// belong to libraries this program does not contain yet: none of their objects can
// exist, so they are never found.
#include "pictures/brush_convert.h"

#include "base/error_codes.h"
#include "core/memory.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "graphics/bitmap.h"
#include "graphics/bitmap_prims.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "runtime/errors.h"
#include "runtime/object_types.h"

namespace {

// What the brush is made from: the images and what else the source gives.
struct SourceImages : BrushSourceFrame {
    const BrushCycleEntry* cycles = nullptr;
    int32_t cycle_count = 0;
    ImageSource* source = nullptr;  // kept vector source, or null
    int32_t scaled_at_load = 0;
    const void* loader = nullptr;
    const char* format = nullptr;
};

// The not-found code of a kind whose objects cannot exist in this program.
int not_found(int code, const ObjectId& id) {
    if (id.pointer) return ERR_FINDARRAY;
    set_error_arg_number(id.number);
    return code;
}

// The brush of the source's images from x, y on, with its cycle table and kept source.
int make_brush(const SourceImages& s, int32_t x, int32_t y, ObjectId* id) {
    Bitmap *bitmap = nullptr, *mask = nullptr, *alpha = nullptr, *palette_image = nullptr;
    uint32_t* palette = nullptr;
    int32_t transparent = s.transparent;
    if (s.alpha && !s.bitmap && !s.palette_image) {
        // A coverage plane drawn in one colour: the colour image is filled with it.
        bitmap = bitmap_new(s.width, s.height, 0, nullptr);
        if (!bitmap) return ERR_BITMAP;
        bitmap_fill_rect(bitmap, 0, 0, s.width, s.height, s.fill & 0xFFFFFF);
        if (int e = image_copy_region(nullptr, nullptr, s.alpha, nullptr, nullptr, x, y, s.width, s.height, 0, 0,
                                      nullptr, nullptr, nullptr, nullptr, &alpha, nullptr, nullptr)) {
            bitmap_free(bitmap);
            return e;
        }
        transparent = -1;
    } else if (s.bitmap || s.mask || s.alpha || s.palette_image) {
        if (int e = image_copy_region(s.bitmap, s.mask, s.alpha, s.palette_image, s.palette, x, y, s.width, s.height,
                                      0, 0, nullptr, nullptr, &bitmap, &mask, &alpha, &palette_image, &palette))
            return e;
    }
    BrushCycleEntry* cycles = nullptr;
    if (s.cycles && s.cycle_count > 0) {
        cycles = static_cast<BrushCycleEntry*>(sys_alloc(sizeof(BrushCycleEntry) * size_t(s.cycle_count), 0));
        if (!cycles) {
            void* pal = palette;
            bitmap_free_set(&bitmap, &mask, &alpha, &palette_image, &pal);
            return ERR_MEM;
        }
        for (int32_t i = 0; i < s.cycle_count; ++i) cycles[i] = s.cycles[i];
    }
    Brush* made = nullptr;
    if (int e = brush_add(id, s.source ? BRUSHTYPE_VECTOR : BRUSHTYPE_BITMAP, s.width, s.height, s.width,
                          s.scaled_at_load, s.source, bitmap, transparent, mask, alpha, palette_image, s.depth,
                          palette, nullptr, cycles, cycles ? s.cycle_count : 0, s.format, &made)) {
        void* pal = palette;
        bitmap_free_set(&bitmap, &mask, &alpha, &palette_image, &pal);
        sys_free(cycles);
        return e;
    }
    // The kept vector source is shared: each holder has its own reference.
    if (s.source) imgsrc_retain(s.source);
    made->loader = s.loader;
    return 0;
}

}  // namespace

BrushConvertHooks g_brush_convert_hooks;

int brush_source_kind(int32_t type, const ObjectId& source_id) {
    switch (type) {
        case OBJTYPE_BRUSH:
        case OBJTYPE_BGPIC: return 0;
        case OBJTYPE_LAYER: return ERR_NOLAYERS;
        case OBJTYPE_ANIM: return g_brush_convert_hooks.anim_frame ? 0 : not_found(ERR_FINDANIM, source_id);
        case OBJTYPE_TEXTOBJECT: return not_found(ERR_FINDTEXTOBJECT, source_id);
        case OBJTYPE_SPRITE: return g_brush_convert_hooks.sprite_frame ? 0 : not_found(ERR_FINDSPRITE, source_id);
        case OBJTYPE_ICON: return g_brush_convert_hooks.icon_image ? 0 : not_found(ERR_FINDICON, source_id);
        case OBJTYPE_VECTORPATH: return not_found(ERR_FINDPATH, source_id);
        default: return ERR_WRONGUSAGE;
    }
}

int brush_from_object(VMState* vm, int32_t type, const ObjectId& source_id, ObjectId* id, int keep_vector,
                      int32_t frame) {
    SourceImages s;
    if (type == OBJTYPE_SPRITE) {
        if (!g_brush_convert_hooks.sprite_frame) return not_found(ERR_FINDSPRITE, source_id);
        if (int e = g_brush_convert_hooks.sprite_frame(source_id, frame, &s)) return e;
    } else if (type == OBJTYPE_BRUSH) {
        Brush* b = nullptr;
        if (int e = find_brush(vm, source_id, &b, 0)) return e;
        s = SourceImages{{b->bitmap, b->mask, b->alpha, b->palette_image, b->palette, b->width, b->height, b->depth,
                          b->transparent_colour}, b->cycle_table, b->cycle_count,
                         keep_vector && b->brush_type == BRUSHTYPE_VECTOR ? b->image_source : nullptr,
                         keep_vector ? b->scaled_at_load : 0, b->loader, b->format};
    } else {
        BGPic* p = nullptr;
        if (int e = bgpic_find(vm, source_id, 0, &p)) return e;
        const BitmapSet& w = p->working;
        static_assert(sizeof(BrushCycleEntry) == sizeof(CycleRange));
        s = SourceImages{{w.bitmap, w.mask, w.alpha, w.palette_image, p->palette, p->working_width, p->working_height,
                          p->depth, p->transparent_color}, reinterpret_cast<const BrushCycleEntry*>(p->cycle_ranges),
                         p->cycle_count, keep_vector && p->type == IMAGETYPE_VECTOR ? p->source : nullptr, 0, nullptr,
                         p->file_name};
    }

    return make_brush(s, 0, 0, id);
}

int brush_from_frame(const BrushSourceFrame& frame, int32_t x, int32_t y, ObjectId* id) {
    SourceImages s;
    static_cast<BrushSourceFrame&>(s) = frame;
    return make_brush(s, x, y, id);
}

