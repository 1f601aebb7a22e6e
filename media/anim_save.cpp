// Writing anims: GIF and IFF ANIM take palette frames (RGB frames are quantised on the
// way), the Motion-JPEG AVI writer takes ARGB; any other format goes to the anim saver
// plugin that registered it, which takes what its format entry says.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "codecs/avi_writer.h"
#include "codecs/gif.h"
#include "codecs/iff_anim.h"
#include "core/memory.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/color_reduce.h"
#include "media/anim.h"
#include "media/anim_saver_plugins.h"
#include "plugins/plugin_caps.h"
#include "plugins/plugin_entry.h"

// One open writer of any format.
struct AnimWriter {
    // The constructor only records the format; open() must succeed before any frame is written.
    explicit AnimWriter(int32_t f) : format(f) {}
    int32_t format;
    // open() sets just the pointer its format needs, and close() tests each of them, so a new
    // built-in writer has to be added in both.
    GifWriter* gif = nullptr;
    IffAnim* iff = nullptr;
    AviWriter* avi = nullptr;
    // A saver plugin's format: the stream begins with the first frame, whose kind
    // decides whether the plugin gets palette frames.
    PluginInfo* saver = nullptr;
    // The format's index in saver->anim_formats, filled in by the plugin search in open().
    int saver_index = 0;
    void* stream = nullptr;
    // Decided by the first frame and kept for the whole stream, so later frames are converted to
    // suit it whatever their own kind.
    int palette = 0;
    // Copies, because the plugin's stream is begun only after open() has returned.
    std::string path, adapter;
    UserTagList* tags = nullptr;  // the caller's, alive while the writer is
    int32_t width = 0, height = 0, quality = 90, fps = 25;

    // Built-in formats get their writer here. A plugin format only has its parameters stored, so a
    // plugin that cannot make the file shows up as ERR_SAVEANIM at the first frame, not as an
    // error of opening.
    int open(const char* file, const AnimSaveOptions& o, int32_t w, int32_t h) {
        switch (format) {
        case ANMFMT_GIF: return gif_write_open(file, o.adapter, o.tags, w, h, &gif);
        case ANMFMT_IFF: return iffanim_write_open(file, o.adapter, o.tags, w, h, &iff);
        case ANMFMT_MJPEG: {
            AviWriterParams p;
            p.adapter = o.adapter;
            p.tags = o.tags;
            p.width = w;
            p.height = h;
            p.fps = o.fps;
            p.quality = o.quality;
            return avi_writer_open(file, p, &avi);
        }
        default: {
            saver = find_saver_plugin(uint32_t(format), PLUGINCAPS_SAVEANIM, &saver_index);
            if (!saver || !saver->anim_formats) return ERR_UNKNOWNANMOUT;
            path = file;
            adapter = o.adapter ? o.adapter : "";
            tags = o.tags;
            width = w, height = h, quality = o.quality, fps = o.fps;
            return 0;
        }
        }
    }
    // Needs a saver: open() has then already checked that anim_formats is there.
    uint32_t saver_flags() const { return saver->anim_formats[saver_index].flags; }
    // The plugin's stream for a first frame that is (or is not) a palette frame.
    int begin_stream(bool palette_frame) {
        const uint32_t flags = saver_flags();
        // An entry that does not take true colour gets palette frames regardless. With both flags
        // set the first frame decides: a palette frame gives 1, an RGB frame 0. With TRUECOLOR
        // alone the result is 0 even for a palette frame.
        palette = (palette_frame && (flags & GXP_ANIMFMT_PALETTE)) || !(flags & GXP_ANIMFMT_TRUECOLOR) ? 1 : 0;
        if (saver->ext_flags[8] & GXP_EXT_SAVEANIM_EXT) {
            // Room for three tags and the zeroed entry that ends the list, so a fourth tag needs a
            // bigger array.
            GxpTagItem list[4] = {};
            int n = 0;
            list[n].tag = GXP_ANIMTAG_FORMAT;
            list[n++].data = reinterpret_cast<void*>(intptr_t(format));
            if (!adapter.empty()) {
                list[n].tag = GXP_ANIMTAG_ADAPTER;
                list[n++].data = const_cast<char*>(adapter.c_str());
            }
            if (tags) {
                list[n].tag = GXP_ANIMTAG_USERTAGS;
                list[n++].data = tags;
            }
            auto begin = plugin_entry<GxpBeginAnimStreamExtFn>(saver, saver->BeginAnimStreamExt, 7);
            stream = begin ? begin(path.c_str(), width, height, palette, quality, fps, list) : nullptr;
        } else {
            auto begin = plugin_entry<GxpBeginAnimStreamFn>(saver, saver->BeginAnimStream, 6);
            stream = begin ? begin(path.c_str(), width, height, palette, quality, fps) : nullptr;
        }
        // A missing entry point and a plugin that returns no stream end in the same code.
        return stream ? 0 : ERR_SAVEANIM;
    }
    // Finishes whatever is open and clears the pointers, so a second call does nothing.
    // FinishAnimStream returns no result, so a plugin format reports 0 here; if no frame came, its
    // stream was never begun and there is nothing to finish.
    int close() {
        int e = 0;
        if (stream) {
            auto finish = plugin_entry<GxpFinishAnimStreamFn>(saver, saver->FinishAnimStream, 1);
            if (finish) finish(stream);
            stream = nullptr;
        }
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
    // Image and palette come from image_quantize and are released by different functions; both
    // stay null while the frame has a palette image of its own.
    Bitmap* image = nullptr;
    uint32_t* palette = nullptr;
    int32_t pen = -1;
    ~Quantised() {
        plane_free(image);
        sys_free(palette);
    }
};

// The indices of a palette image, locked for reading while the object lives.
struct AnimIndexLock {
    uint8_t* pixels = nullptr;
    int32_t bytes_per_row = 0;
    void* handle = nullptr;
    // A null image or a failed lock leaves handle null, which the user has to test before reading
    // pixels.
    explicit AnimIndexLock(Bitmap* palette_image) {
        if (palette_image) handle = bitmap_lock_pixels(palette_image, &pixels, &bytes_per_row, 0);
    }
    ~AnimIndexLock() {
        if (handle) bitmap_unlock_pixels(handle);
    }
};

// Declared ahead because write_plugin_frame passes the frames of palette streams on to it.
int write_palette_frame(AnimWriter& wr, const AnimFrame& f, int32_t w, int32_t h, int32_t delay,
                        const AnimSaveOptions& o);

// One frame to the saver plugin: ARGB pixels for a true-colour stream, else a palette
// image (RGB frames quantised).
int write_plugin_frame(AnimWriter& wr, const AnimFrame& f, int32_t w, int32_t h, int32_t delay,
                       const AnimSaveOptions& o) {
    // The stream begins with the first frame, since only now is it known whether that frame has a
    // palette image.
    if (!wr.stream)
        if (int e = wr.begin_stream(f.palette_image != nullptr)) return e;
    // The shared routine quantises if necessary and comes back to the plugin in its own saver
    // branch.
    if (wr.palette) return write_palette_frame(wr, f, w, h, delay, o);
    const bool transparent = f.mask || f.alpha || (f.palette_image && f.pen >= 0);
    // A frame with transparency is refused rather than written opaque when the format cannot store
    // alpha.
    if (transparent && !(wr.saver_flags() & GXP_ANIMFMT_ALPHA)) return ERR_SAVERALPHA;
    uint32_t* argb = bitmap_to_argb(f.bitmap, 0, 0, w, h, f.mask, f.alpha, f.palette_image, f.palette,
                                    f.palette_image ? f.pen : -1, 0, 0);
    if (!argb) return ERR_MEM;
    GxpAnimSaveFrame record{};
    record.pixels = argb;
    // The rows are packed at four bytes per pixel: a width of 320 gives 1280.
    record.bytes_per_row = w * 4;
    record.transparent_pen = -1;
    record.delay = delay;
    record.flags = transparent ? GXP_ANIMFRAME_ALPHA : 0;
    record.format = wr.format;
    auto write = plugin_entry<GxpWriteAnimFrameFn>(wr.saver, wr.saver->WriteAnimFrame, 2);
    const int ok = write ? write(wr.stream, &record) : 0;
    // The pixels last only for the duration of the call, so the plugin has to use or copy them
    // before it returns.
    sys_free(argb);
    return ok ? 0 : ERR_SAVEANIM;
}

int write_frame(AnimWriter& wr, const AnimFrame& f, int32_t w, int32_t h, int32_t delay, const AnimSaveOptions& o) {
    if (wr.saver) return write_plugin_frame(wr, f, w, h, delay, o);
    return write_palette_frame(wr, f, w, h, delay, o);
}

int write_palette_frame(AnimWriter& wr, const AnimFrame& f, int32_t w, int32_t h, int32_t delay,
                        const AnimSaveOptions& o) {
    if (wr.format == ANMFMT_MJPEG) {
        uint32_t* argb = bitmap_to_argb(f.bitmap, 0, 0, w, h, f.mask, f.alpha, f.palette_image, f.palette,
                                        f.palette_image ? f.pen : -1, 0, 0);
        if (!argb) return ERR_MEM;
        // The frame's delay is not passed on: the writer was given its rate as fps when it was
        // opened.
        const int e = avi_writer_frame(wr.avi, argb, w * 4);
        sys_free(argb);
        return e;
    }
    Bitmap* image = f.palette_image;
    const uint32_t* palette = f.palette;
    int32_t depth = f.depth, pen = f.pen;
    int optimise = 0;
    // Declared outside the branch because image and palette may point into it until the writer has
    // returned.
    Quantised q;
    if (!image) {
        const bool planes = f.mask || f.alpha;
        int32_t count = 1 << o.depth;
        // Transparent pixels take pen 0; GIF optimisation keeps the top pen free.
        optimise = (!planes && o.optimize && wr.format == ANMFMT_GIF) ? 1 : 0;
        // At depth 8 the count drops from 256 to 255, leaving pen 255 unused; a two-colour palette
        // is not reduced.
        if (optimise && count > 2) count -= 1;
        if (int e = image_quantize(f.bitmap, nullptr, nullptr, -1, nullptr, 0, w, h, &count, o.dither,
                                   static_cast<uint32_t>(o.fill), nullptr, planes ? 0 : -1, f.mask, f.alpha, 0, 0,
                                   &q.image, &q.palette, &q.pen, 256))
            return e;
        image = q.image;
        palette = q.palette;
        depth = o.depth;
        // Only a frame with a mask or alpha gets a transparent pen; otherwise -1 marks it as
        // opaque.
        pen = planes ? q.pen : -1;
    }
    // Stands in for the palette of an image that has none, so that writers get 256 entries and no
    // null pointer.
    uint32_t black[256] = {};
    if (!palette) palette = black;
    if (wr.format == ANMFMT_GIF) return gif_write_frame(wr.gif, image, delay, palette, depth, pen, optimise, 1);
    if (wr.saver) {
        // The lock is held until the return value has been computed, so the indices stay readable
        // during the plugin's call.
        AnimIndexLock indices(image);
        if (!indices.handle) return ERR_LOCKBMAP;
        GxpAnimSaveFrame record{};
        record.pixels = indices.pixels;
        record.palette = palette;
        record.bytes_per_row = indices.bytes_per_row;
        // The clamp keeps the count between 2 and 256: depth 4 gives 16, depth 0 gives 2 and depth
        // 24 gives 256.
        record.colour_count = 1 << std::clamp(depth, 1, 8);
        record.transparent_pen = pen;
        record.delay = delay;
        // Pen 0 is a valid transparent pen; only negative values mean none.
        record.flags = pen >= 0 ? GXP_ANIMFRAME_PEN : 0;
        record.format = wr.format;
        auto write = plugin_entry<GxpWriteAnimFrameFn>(wr.saver, wr.saver->WriteAnimFrame, 2);
        return write && write(wr.stream, &record) ? 0 : ERR_SAVEANIM;
    }
    return iffanim_write_frame(wr.iff, image, delay, palette, depth, pen);
}

}  // namespace

// On success the caller owns the writer and ends it with anim_writer_close. On failure the writer
// is already deleted and *out is left untouched.
int anim_writer_open(int32_t format, const char* path, const AnimSaveOptions& o, int32_t width, int32_t height,
                     AnimWriter** out) {
    auto* wr = new AnimWriter(format);
    if (int e = wr->open(path, o, width, height)) {
        delete wr;
        return e;
    }
    *out = wr;
    return 0;
}

// Quantising reads depth, dither, fill and optimize from the options given here, not from those of
// the opening call.
int anim_writer_frame(AnimWriter* wr, const AnimFrame& f, int32_t width, int32_t height, int32_t delay,
                      const AnimSaveOptions& o) {
    return write_frame(*wr, f, width, height, delay, o);
}

// The writer is deleted even when closing fails, so the pointer must not be used again.
int anim_writer_close(AnimWriter* wr) {
    const int e = wr->close();
    delete wr;
    return e;
}

// Writes every frame at the anim's size and stops at the first error.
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
        // The frame is either one that anim_frame_get pointed to elsewhere or one put in scratch;
        // only the latter is freed here.
        if (f == &scratch) anim_frame_free(&scratch);
    }
    // The writer is closed after an error too, which frees it; the earlier error takes precedence
    // over the result of closing.
    const int closed = anim_writer_close(wr);
    return err ? err : closed;
}
