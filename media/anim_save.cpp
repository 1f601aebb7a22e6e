// Writing anims: GIF and IFF ANIM take palette frames (RGB frames are quantised on the
// way), the Motion-JPEG AVI writer takes ARGB.
#include <cstring>

#include "base/error_codes.h"
#include "codecs/avi_writer.h"
#include "codecs/gif.h"
#include "codecs/iff_anim.h"
#include "core/memory.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/color_reduce.h"
#include "media/anim.h"

// One open writer of any built-in format.
struct AnimWriter {
    int32_t format;
    GifWriter* gif = nullptr;
    IffAnim* iff = nullptr;
    AviWriter* avi = nullptr;

    int open(const char* path, const AnimSaveOptions& o, int32_t w, int32_t h) {
        switch (format) {
        case ANMFMT_GIF: return gif_write_open(path, o.adapter, o.tags, w, h, &gif);
        case ANMFMT_IFF: return iffanim_write_open(path, o.adapter, o.tags, w, h, &iff);
        case ANMFMT_MJPEG: {
            AviWriterParams p;
            p.adapter = o.adapter;
            p.tags = o.tags;
            p.width = w;
            p.height = h;
            p.fps = o.fps;
            p.quality = o.quality;
            return avi_writer_open(path, p, &avi);
        }
        default: return ERR_UNKNOWNANMOUT;
        }
    }
    int close() {
        int e = 0;
        if (gif) e = gif_write_close(gif);
        if (iff) e = iffanim_write_close(iff);
        if (avi) e = avi_writer_close(avi);
        gif = nullptr;
        iff = nullptr;
        avi = nullptr;
        return e;
    }
};

namespace {

// Quantised copy of an RGB frame, freed when it goes.
struct Quantised {
    Bitmap* image = nullptr;
    uint32_t* palette = nullptr;
    int32_t pen = -1;
    ~Quantised() {
        plane_free(image);
        sys_free(palette);
    }
};

int write_frame(AnimWriter& wr, const AnimFrame& f, int32_t w, int32_t h, int32_t delay, const AnimSaveOptions& o) {
    if (wr.format == ANMFMT_MJPEG) {
        uint32_t* argb = bitmap_to_argb(f.bitmap, 0, 0, w, h, f.mask, f.alpha, f.palette_image, f.palette,
                                        f.palette_image ? f.pen : -1, 0, 0);
        if (!argb) return ERR_MEM;
        const int e = avi_writer_frame(wr.avi, argb, w * 4);
        sys_free(argb);
        return e;
    }
    Bitmap* image = f.palette_image;
    const uint32_t* palette = f.palette;
    int32_t depth = f.depth, pen = f.pen;
    int optimise = 0;
    Quantised q;
    if (!image) {
        const bool planes = f.mask || f.alpha;
        int32_t count = 1 << o.depth;
        // Transparent pixels take pen 0; GIF optimisation keeps the top pen free.
        optimise = (!planes && o.optimize && wr.format == ANMFMT_GIF) ? 1 : 0;
        if (optimise && count > 2) count -= 1;
        if (int e = image_quantize(f.bitmap, nullptr, nullptr, -1, nullptr, 0, w, h, &count, o.dither,
                                   static_cast<uint32_t>(o.fill), nullptr, planes ? 0 : -1, f.mask, f.alpha, 0, 0,
                                   &q.image, &q.palette, &q.pen, 256))
            return e;
        image = q.image;
        palette = q.palette;
        depth = o.depth;
        pen = planes ? q.pen : -1;
    }
    uint32_t black[256] = {};
    if (!palette) palette = black;
    if (wr.format == ANMFMT_GIF) return gif_write_frame(wr.gif, image, delay, palette, depth, pen, optimise, 1);
    return iffanim_write_frame(wr.iff, image, delay, palette, depth, pen);
}

}  // namespace

int anim_writer_open(int32_t format, const char* path, const AnimSaveOptions& o, int32_t width, int32_t height,
                     AnimWriter** out) {
    if (format < ANMFMT_GIF || format > ANMFMT_IFF) return ERR_UNKNOWNANMOUT;
    auto* wr = new AnimWriter{format};
    if (int e = wr->open(path, o, width, height)) {
        delete wr;
        return e;
    }
    *out = wr;
    return 0;
}

int anim_writer_frame(AnimWriter* wr, const AnimFrame& f, int32_t width, int32_t height, int32_t delay,
                      const AnimSaveOptions& o) {
    return write_frame(*wr, f, width, height, delay, o);
}

int anim_writer_close(AnimWriter* wr) {
    const int e = wr->close();
    delete wr;
    return e;
}

int anim_save(Anim* a, const char* path, int32_t format, const AnimSaveOptions& o) {
    AnimWriter* wr = nullptr;
    if (int e = anim_writer_open(format, path, o, a->width, a->height, &wr)) return e;
    int err = 0;
    for (int32_t i = 0; i < int32_t(a->frames.size()) && !err; ++i) {
        AnimFrame scratch;
        const AnimFrame* f = nullptr;
        err = anim_frame_get(a, i, 0, &scratch, &f);
        if (err) break;
        err = write_frame(*wr, *f, a->width, a->height, anim_frame_delay_ms(a, i), o);
        if (f == &scratch) anim_frame_free(&scratch);
    }
    const int closed = anim_writer_close(wr);
    return err ? err : closed;
}
