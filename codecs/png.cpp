// PNG glue over libpng. libpng reports errors by calling an error function that must
// not return; ours jumps back to the recovery point of the body function. Everything
// the bodies allocate lives in their state record (never in locals of the jumping
// frame), so the outer function frees it on every path, the jump included.
#include "codecs/png.h"

#include <png.h>

#include <cstring>

#include "base/error_codes.h"
#include "codecs/bmp.h"
#include "codecs/image_probe.h"
#include "files/vfs_stream.h"
#include "graphics/bitmap.h"
#include "runtime/errors.h"

namespace {

constexpr png_alloc_size_t kChunkMallocMax = 8000000;  // the largest ancillary chunk libpng may hold
// Ancillary chunks with payloads of any length that the reader never uses.
const png_byte kSkippedChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0pCAL\0sCAL\0hIST\0";

[[noreturn]] void png_error_jump(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }
void png_warning_ignore(png_structp, png_const_charp) {}

// libpng needs exactly count bytes, so a short read is an error; png_error does not return.
void png_read_cb(png_structp png, png_bytep data, size_t count)
{
    auto* s = static_cast<VfsStream*>(png_get_io_ptr(png));
    if (vfs_read(s, data, count) < count) png_error(png, "Read error!");
}

void png_write_cb(png_structp png, png_bytep data, size_t count)
{
    auto* s = static_cast<VfsStream*>(png_get_io_ptr(png));
    if (vfs_write(s, data, count) < count) png_error(png, "Write error!");
}

void png_flush_cb(png_structp png) { vfs_flush(static_cast<VfsStream*>(png_get_io_ptr(png))); }

// Filled by position as {stream, flags}, so these two must stay first. The record is a local of
// png_read, not of the body that calls setjmp, so its values hold across the jump.
struct PngReadState {
    VfsStream* stream;
    uint32_t flags;
    png_structp png = nullptr;
    png_infop info = nullptr, end = nullptr;
    uint8_t* out = nullptr;  // the result buffer
    uint32_t palette[256] = {};
    int width = 0, height = 0;
    int32_t depth = 0, alpha = 0, key = IMG_TRANSPARENT_NONE;
    bool palette_only = false;
};

// The decoding steps; a libpng error returns here through the jump with ERR_LOADPICTURE2.
int png_read_body(PngReadState* st)
{
    if (setjmp(png_jmpbuf(st->png))) return ERR_LOADPICTURE2;
    png_structp png = st->png;
    png_infop info = st->info;
    png_set_read_fn(png, st->stream, png_read_cb);
    // Chunks the reader has no use for are skipped unread: libpng would allocate and
    // clear a buffer of a text or profile chunk's stated length (up to 2 GiB) first.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    // Each name takes 5 bytes with its zero. The array has 46, the literal's own final zero
    // included, and 46 / 5 = 9 names. A name added without its zero would shift those after it.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, int(sizeof kSkippedChunks / 5));
    png_set_chunk_malloc_max(png, kChunkMallocMax);
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int bit_depth = 0, type = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &bit_depth, &type, &interlace, nullptr, nullptr);
    st->width = int(w);
    st->height = int(h);
    // This is the depth reported for the file, not that of the rows delivered: 4-bit grey gives 4,
    // 16-bit grey 16, grey with alpha and 48-bit colour 24, RGBA 32 even at 16 bits a channel.
    st->depth = (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_PALETTE) ? bit_depth
                : type == PNG_COLOR_TYPE_RGB_ALPHA                               ? 32
                                                                                 : 24;
    if (st->flags & IMGLOAD_HEADERONLY) {
        st->alpha = type == PNG_COLOR_TYPE_RGB_ALPHA;
        return 0;
    }
    if (!image_size_ok(w, h)) return ERR_LOADPICTURE2;
    const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS);
    const bool indexed = st->flags & IMGLOAD_INDEXED;
    if (indexed) {
        if (type == PNG_COLOR_TYPE_PALETTE) {
            png_colorp plte = nullptr;
            int n = 0;
            if (!png_get_PLTE(png, info, &plte, &n)) return ERR_NOPALETTE;
            // Entries past n keep the 0 they started with.
            for (int i = 0; i < n && i < 256; ++i)
                st->palette[i] = uint32_t(plte[i].red) << 16 | plte[i].green << 8 | plte[i].blue;
        } else if (type == PNG_COLOR_TYPE_GRAY && bit_depth <= 8) {
            // Indices of grey pictures are the raw grey values, so the palette has one entry for
            // each: four at 2 bits.
            image_grey_palette(st->palette, 1 << bit_depth);
        } else {
            return ERR_NOPALETTE;
        }
        if ((st->flags & IMGLOAD_MASK) && has_trns) {
            png_bytep trans = nullptr;
            int n = 0;
            png_color_16p colour = nullptr;
            png_get_tRNS(png, info, &trans, &n, &colour);
            if (type == PNG_COLOR_TYPE_PALETTE) {
                // The first fully transparent entry becomes the key; partly transparent ones are
                // passed over. Alphas 255, 128, 0 give key 2.
                for (int i = 0; i < n && trans; ++i)
                    if (trans[i] == 0) {
                        st->key = i;
                        break;
                    }
            } else if (colour && colour->gray < (1u << bit_depth)) {
                st->key = colour->gray;  // a grey picture's transparent grey is its index
            }
        }
        if (st->flags & IMGLOAD_PALETTEONLY) {
            st->palette_only = true;
            // No rows are decoded, so out stays null and png_read hands back no pixels.
            return 0;
        }
        // Spreads indices below 8 bits to one byte each without scaling them, so they still match
        // the palette. The grey expansion further down does scale: 4-bit 15 becomes 255.
        if (bit_depth < 8) png_set_packing(png);
    } else {
        if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
        if ((st->flags & IMGLOAD_MASK) && has_trns) {
            // The alpha byte then carries the transparency, and the key says so instead of naming
            // an index.
            png_set_tRNS_to_alpha(png);
            st->key = IMG_TRANSPARENT_ALPHA;
        }
        if (type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        if (bit_depth == 16) png_set_strip_16(png);
        if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    }
    if (!indexed) {
        // Rows come out in the kept layout (blue, green, red, alpha or 0 bytes), so every
        // pass decodes into the kept picture itself.
        png_set_bgr(png);
        // Makes RGB rows 4 bytes a pixel; rows with alpha already are.
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
    // Has to be asked before png_read_update_info; gives 7 passes for an interlaced picture, 1
    // otherwise.
    const int passes = png_set_interlace_handling(png);
    // Applies the requested changes to info, so the type and row size read next describe the rows
    // as they will come out.
    png_read_update_info(png, info);
    const int out_type = png_get_color_type(png, info);
    const int bpp = indexed ? 1 : 4;
    const bool layout_ok = indexed ? out_type == PNG_COLOR_TYPE_GRAY || out_type == PNG_COLOR_TYPE_PALETTE
                                   : out_type == PNG_COLOR_TYPE_RGB || out_type == PNG_COLOR_TYPE_RGB_ALPHA;
    // Rows are decoded straight into the picture with no gap between them, so their size must be
    // exact: a width of 100 needs 400 bytes, or 100 when indexed. A longer last row would run past
    // the buffer.
    if (!layout_ok || png_get_rowbytes(png, info) != size_t(w) * bpp) return ERR_LOADPICTURE2;
    st->out = static_cast<uint8_t*>(bitmap_pixels_alloc_bytes(int32_t(w), int32_t(h), bpp, 0));
    if (!st->out) return ERR_MEM;
    // An interlaced picture's later passes fill in the pixels between the earlier ones.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, st->out + size_t(bpp) * w * y, nullptr);
    // Reads on through the chunks after the pixels. An error there still jumps, so a picture
    // already decoded is given up and png_read frees it.
    png_read_end(png, st->end);
    st->alpha = type == PNG_COLOR_TYPE_RGB_ALPHA || type == PNG_COLOR_TYPE_GRAY_ALPHA;
    return 0;
}

// png_write gives only job when it makes this, so job must stay first. What the body opens or
// allocates is put here at once, for png_write to release.
struct PngWriteState {
    PngWriteJob* job;
    png_structp png = nullptr;
    png_infop info = nullptr;
    VfsStream* stream = nullptr;
    png_colorp plte = nullptr;
    uint8_t* row = nullptr;
};

int png_write_body(PngWriteState* st)
{
    // Covers failed writes as well: png_write_cb reports a short write through png_error, so that
    // ends as ERR_MEM too.
    if (setjmp(png_jmpbuf(st->png))) return ERR_MEM;
    PngWriteJob* job = st->job;
    png_structp png = st->png;
    st->stream = vfs_open(job->path, VFS_WRITE | VFS_ADAPTERS, job->adapter, job->open_tags);
    if (!st->stream) {
        set_error_arg_string(job->path);
        return ERR_WRITEFILE;
    }
    png_set_write_fn(png, st->stream, png_write_cb, png_flush_cb);
    const bool indexed = job->index_pixels != nullptr;
    int bit_depth = 8, type = job->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    if (indexed) {
        const int d = job->depth;
        // PNG knows indices of 1, 2, 4 and 8 bits only, so 3 goes up to 4 and 5 to 7 go up to 8.
        // Anything outside 1 to 8 is refused.
        bit_depth = d == 3 ? 4 : (d >= 5 && d <= 7) ? 8 : d;
        if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4 && bit_depth != 8) return ERR_MEM;
        type = PNG_COLOR_TYPE_PALETTE;
    }
    png_set_IHDR(png, st->info, png_uint_32(job->width), png_uint_32(job->height), bit_depth, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_byte trans[256];
    if (indexed) {
        // The whole range of the written depth gets an entry, so job->palette must hold that many:
        // depth 3 reads 16 colours, not 8. Without a palette all are black.
        const int entries = 1 << bit_depth;
        st->plte = static_cast<png_colorp>(sys_alloc(sizeof(png_color) * entries, 1));
        if (!st->plte) return ERR_MEM;
        for (int i = 0; i < entries; ++i) {
            uint32_t c = job->palette ? job->palette[i] : 0;
            st->plte[i] = png_color{png_byte(c >> 16), png_byte(c >> 8), png_byte(c)};
        }
        png_set_PLTE(png, st->info, st->plte, entries);
        const int pen = job->transparent_pen;
        // Pen 3 writes alphas 255, 255, 255, 0. Entries past the end of the list count as opaque,
        // so it stops at the pen. A pen outside the palette, -1 included, writes no transparency.
        if (pen >= 0 && pen < entries) {
            std::memset(trans, 255, sizeof trans);
            trans[pen] = 0;
            png_set_tRNS(png, st->info, trans, pen + 1, nullptr);
        }
    }
    png_write_info(png, st->info);
    // Four bytes a pixel is the widest row, RGBA; RGB and indexed rows use less.
    st->row = static_cast<uint8_t*>(sys_alloc(size_t(4) * job->width, 1));
    if (!st->row) return ERR_MEM;
    for (int y = 0; y < job->height; ++y) {
        if (indexed) {
            bmp_write_row(job->index_pixels + int64_t(y) * job->index_bytes_per_row, st->row, job->width, bit_depth);
        } else {
            auto* src = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(job->pixels) +
                                                          int64_t(y) * job->bytes_per_row);
            uint8_t* d = st->row;
            for (int x = 0; x < job->width; ++x) {
                // 0x80FF2010 becomes FF 20 10, then 80 when alpha is written.
                uint32_t c = src[x];
                *d++ = uint8_t(c >> 16), *d++ = uint8_t(c >> 8), *d++ = uint8_t(c);
                if (job->alpha) *d++ = uint8_t(c >> 24);
            }
        }
        png_write_row(png, st->row);
    }
    png_write_end(png, st->info);
    return 0;
}

}  // namespace

void image_grey_palette(uint32_t* palette, int count)
{
    for (int i = 0; i < count; ++i) {
        // Division rounds down but the ends are exact: 4 entries give 0, 85, 170, 255. The same v
        // in all three colour bytes makes it grey.
        uint32_t v = uint32_t(i) * 255 / uint32_t(count - 1);
        palette[i] = v | v << 8 | v << 16;
    }
}

void png_read(VfsStream* stream, uint32_t flags, int* out_width, int* out_height, int32_t* out_depth,
              void** out_pixels, uint32_t** out_palette, int32_t* out_transparent_key, int32_t* out_alpha,
              int* out_error)
{
    *out_error = 0;
    *out_pixels = nullptr;
    *out_palette = nullptr;
    PngReadState st{stream, flags};
    st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_jump, png_warning_ignore);
    if (st.png) st.info = png_create_info_struct(st.png);
    if (st.png) st.end = png_create_info_struct(st.png);
    int error = ERR_MEM;
    if (st.info && st.end) error = png_read_body(&st);
    uint32_t* palette_copy = nullptr;
    if (!error && (flags & IMGLOAD_INDEXED) && (flags & IMGLOAD_GETPALETTE) && st.depth <= 8) {
        // The copy has all 256 entries whatever the depth; those without a colour are 0.
        palette_copy = static_cast<uint32_t*>(sys_alloc(sizeof st.palette, 0));
        if (palette_copy)
            std::memcpy(palette_copy, st.palette, sizeof st.palette);
        else
            error = ERR_MEM;
    }
    png_destroy_read_struct(st.png ? &st.png : nullptr, st.info ? &st.info : nullptr, st.end ? &st.end : nullptr);
    if (error) {
        // A failed palette copy ends here as well, so pixels already decoded are freed and not
        // returned.
        sys_free(st.out);
        *out_error = error;
        return;
    }
    *out_width = st.width;
    *out_height = st.height;
    *out_depth = st.depth;
    *out_alpha = st.alpha;
    if (flags & IMGLOAD_HEADERONLY) return;
    *out_pixels = st.out;
    *out_palette = palette_copy;
    *out_transparent_key = st.key;
}

void png_write(PngWriteJob* job)
{
    PngWriteState st{job};
    int result = ERR_MEM;
    if (image_size_ok(job->width, job->height)) {
        st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_jump, png_warning_ignore);
        if (st.png) st.info = png_create_info_struct(st.png);
        if (st.info) result = png_write_body(&st);
    }
    // vfs_close stands before !result so that an open stream is closed on every path; its failure
    // is reported only when nothing went wrong earlier.
    if (st.stream && !vfs_close(st.stream) && !result) result = ERR_CLOSEFILE;
    sys_free(st.row);
    sys_free(st.plte);
    png_destroy_write_struct(st.png ? &st.png : nullptr, st.info ? &st.info : nullptr);
    job->result = result;
}
