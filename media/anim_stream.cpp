// Anim streams: the list and the frames built from brushes.
#include "media/anim_stream.h"

#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/coords.h"
#include "pictures/brush.h"

// Keeps the open streams in a linked list and turns brushes into frames for each stream's writer.
// Beginning a stream opens the writer and appends the stream; writing finds no list work to do and
// takes the stream itself; finishing unlinks it before closing and freeing it. The list links
// headers that are cast back to AnimStream, so header must remain the first member.
ObjectHeader* g_anim_streams = nullptr;

namespace {

// 268435456 pixels: 16384 x 16384 is just allowed. Four bytes each makes that a canvas of 1 GiB.
constexpr int64_t kMaxStreamPixels = int64_t(1) << 28;

// Walks the links rather than the streams, so removing the first one needs no special case.
void unlink(AnimStream* s) {
    for (ObjectHeader** p = &g_anim_streams; *p; p = &(*p)->next)
        if (*p == &s->header) {
            *p = s->header.next;
            return;
        }
}

// Frees the stream even if the writer reports an error, and passes that error on.
int close_and_free(AnimStream* s) {
    const int e = s->writer ? anim_writer_close(s->writer) : 0;
    delete s;
    return e;
}

}  // namespace

// Sets *out only when the stream is found.
int anim_stream_find(const ObjectId& id, AnimStream** out) {
    ObjectHeader* h = objlist_find(g_anim_streams, id);
    if (!h) return objlist_not_found(id, ERR_FINDANIMSTREAM);
    *out = reinterpret_cast<AnimStream*>(h);
    return 0;
}

// Unlinked first, so the list never holds a stream that is being freed.
int anim_stream_finish(const ObjectId& id) {
    AnimStream* s = nullptr;
    if (int e = anim_stream_find(id, &s)) return e;
    unlink(s);
    return close_and_free(s);
}

// The head moves on before its stream is freed; results of closing are dropped.
void anim_streams_free_all() {
    while (ObjectHeader* h = g_anim_streams) {
        g_anim_streams = h->next;
        close_and_free(reinterpret_cast<AnimStream*>(h));
    }
}

int anim_stream_begin(ObjectId* id, const char* path, int32_t width, int32_t height, int32_t format,
                      const AnimSaveOptions& o) {
    if (!path || !*path || width < 1 || height < 1) return ERR_WRONGUSAGE;
    // Frames are built in memory at the stream's size: the bound every image reader keeps.
    if (int64_t(width) * height > kMaxStreamPixels) return ERR_BADDIMENSIONS;
    // The old stream is closed before the new writer opens, so both may name the same file. It is
    // gone even if the opening below then fails.
    if (!id->pointer) {
        AnimStream* old = nullptr;
        if (anim_stream_find(*id, &old) == 0) anim_stream_finish(*id);
    }
    auto* s = new AnimStream;
    if (int e = anim_writer_open(format, path, o, width, height, &s->writer)) {
        delete s;
        return e;
    }
    s->width = width;
    s->height = height;
    s->header.type = OBJTYPE_ANIMSTREAM;
    // The handle has to be set before the id is copied, or the header would not carry the stream's
    // own address.
    if (id->pointer) id->pointer = s;
    s->header.id = *id;
    ObjectHeader** p = &g_anim_streams;
    while (*p) p = &(*p)->next;
    *p = &s->header;
    return 0;
}

int anim_stream_write(AnimStream* s, const Brush* b, int32_t x, int32_t y, int32_t delay, const AnimSaveOptions& o) {
    if (!b->bitmap && !b->palette_image) return ERR_BRUSHTYPE;
    x = gfx_resolve_x(x, b->width, s->width, 0);
    y = gfx_resolve_y(y, b->height, s->height, 0);
    AnimFrame f;
    // A brush that covers the frame exactly is passed on directly, so a palette image keeps its
    // indices and pens. Other brushes go through ARGB below.
    if (x == 0 && y == 0 && b->width == s->width && b->height == s->height) {
        f.bitmap = b->bitmap;
        f.mask = b->mask;
        f.alpha = b->alpha;
        f.palette_image = b->palette_image;
        f.palette = b->palette;
        f.pen = b->transparent_colour;
        f.depth = b->depth;
        const int e = anim_writer_frame(s->writer, f, s->width, s->height, delay, o);
        // The planes still belong to the brush: the frame forgets them and is not freed.
        f = AnimFrame{};
        return e;
    }
    // A frame of the stream's size with the brush's pixels at (x, y).
    const bool clear = b->mask || b->alpha || (b->palette_image && b->transparent_colour >= 0);
    uint32_t* argb = bitmap_to_argb(b->bitmap, 0, 0, b->width, b->height, b->mask, b->alpha, b->palette_image,
                                    b->palette, b->palette_image ? b->transparent_colour : -1, ARGB_FILL_KEEP, 0);
    if (!argb) return ERR_MEM;
    // For fill 0xFF0000 an opaque brush gives 0xFFFF0000, a transparent one 0x00FF0000, whose
    // alpha is 0.
    const uint32_t fill = (o.fill == -1 ? 0u : uint32_t(o.fill) & 0xFFFFFFu) | (clear ? 0u : 0xFF000000u);
    std::vector<uint32_t> canvas(size_t(s->width) * size_t(s->height), fill);
    for (int32_t row = 0; row < b->height; ++row) {
        // Summed in 64 bits so large offsets cannot overflow. With x = -10 the first ten columns
        // are skipped and column 10 lands at 0.
        const int64_t ty = int64_t(y) + row;
        if (ty < 0 || ty >= s->height) continue;
        for (int32_t col = 0; col < b->width; ++col) {
            const int64_t tx = int64_t(x) + col;
            if (tx < 0 || tx >= s->width) continue;
            canvas[size_t(ty) * size_t(s->width) + size_t(tx)] = argb[size_t(row) * size_t(b->width) + size_t(col)];
        }
    }
    sys_free(argb);
    if (int e = create_bitmap_from_argb(canvas.data(), -1, s->width, s->height, s->width, 0,
                                        clear ? ARGBBUILD_ALPHA : 0, nullptr, &f.bitmap, nullptr,
                                        clear ? &f.alpha : nullptr))
        return e;
    f.depth = clear ? 32 : 24;
    const int e = anim_writer_frame(s->writer, f, s->width, s->height, delay, o);
    // Unlike the direct path, this frame owns the planes just created.
    anim_frame_free(&f);
    return e;
}
