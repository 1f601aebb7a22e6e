// GIF reader (GIF87a and GIF89a, every frame onto a canvas of the logical screen's size)
// and GIF89a writer with its own LZW compressor.
//
// Reader: gif_open decodes the whole file once to build the frame table (delay, key
// frame flag and stream position per frame); gif_frame_to_image then produces any frame,
// going on from the frame decoded last or restarting at the nearest key frame. Every
// write into the canvas is clipped to the logical screen: frame rectangles, the area that
// disposal 3 saves and restores and the area that disposal 2 fills may reach past it.
//
// Writer: every frame has its own local colour table and graphic control extension; the
// first frame also gets the looping block. Every write is checked and the first failure
// is reported (ERR_WRITE), as is a failed close (ERR_CLOSEFILE).
#include "codecs/gif.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "codecs/image_probe.h"
#include "core/memory.h"
#include "files/vfs_stream.h"
#include "graphics/bitmap.h"
#include "graphics/image_file.h"
#include "runtime/errors.h"

namespace {

// Largest canvas the reader allocates, in pixels.

// The part of a frame rectangle that lies on the canvas: columns x0..x1, rows y0..y1
// (exclusive ends); empty when x0 >= x1 or y0 >= y1.
struct Clip {
    int32_t x0, y0, x1, y1;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Limits both edges of the frame rectangle to the canvas. On a canvas 100 wide, a frame at left 90
// with width 20 gives columns 90..100, so ten are kept; one at left 120 gives x0 = x1 = 100, which
// empty() reports, so callers must ask it before they subtract the edges.
Clip clip_frame(const GifReader* r)
{
    Clip c;
    c.x0 = std::min(r->left, r->width);
    c.y0 = std::min(r->top, r->height);
    c.x1 = std::min<int32_t>(r->left + r->frame_width, r->width);
    c.y1 = std::min<int32_t>(r->top + r->frame_height, r->height);
    return c;
}

// Copies the clipped frame rectangle between canvas and saved area (same layout).
void copy_rect(const GifReader* r, uint8_t* dst, const uint8_t* src)
{
    const Clip c = clip_frame(r);
    if (c.empty()) return;
    const size_t bpp = static_cast<size_t>(r->bytes_per_pixel);
    const size_t stride = bpp * static_cast<size_t>(r->width);
    const size_t run = bpp * static_cast<size_t>(c.x1 - c.x0);
    for (int32_t y = c.y0; y < c.y1; ++y) {
        const size_t at = static_cast<size_t>(y) * stride + bpp * static_cast<size_t>(c.x0);
        std::memcpy(dst + at, src + at, run);
    }
}

// Fills the clipped frame rectangle with an index (indexed canvas) or a colour word.
void fill_rect(GifReader* r, uint32_t index_or_colour)
{
    const Clip c = clip_frame(r);
    if (c.empty()) return;
    const size_t w = static_cast<size_t>(c.x1 - c.x0);
    for (int32_t y = c.y0; y < c.y1; ++y) {
        const size_t at = static_cast<size_t>(y) * static_cast<size_t>(r->width) + static_cast<size_t>(c.x0);
        if (r->bytes_per_pixel == 1)
            std::memset(r->canvas + at, static_cast<int>(index_or_colour & 0xFF), w);
        else
            fill32(r->canvas + at * 4, w * 4, index_or_colour);
    }
}

// The canvas before frame 0: all zero when the caller wants transparency on a cleared
// canvas, else the background colour of the global table.
void clear_for_start(GifReader* r)
{
    if ((r->flags & IMGLOAD_CLEARCANVAS) && (r->flags & IMGLOAD_MASK))
        std::memset(r->canvas, 0, static_cast<size_t>(r->bytes_per_pixel) * r->width * r->height);
    else
        gif_clear_canvas(r, r->colour_tables, r->background);
}

// The value clear_for_start gives every pixel of the canvas.
uint32_t start_value(const GifReader* r)
{
    if ((r->flags & IMGLOAD_CLEARCANVAS) && (r->flags & IMGLOAD_MASK)) return 0;
    return r->bytes_per_pixel == 1 ? (r->background & 0xFF) : r->colour_tables[r->background & 0xFF];
}

// Releases the reader on the failure paths of gif_open as well as in gif_close. The StreamReader
// goes before the stream is closed because its destruction still moves that stream; with
// IMGLOAD_KEEPSTREAM the stream stays open for its owner. A canvas that was handed out as a
// picture is null here and so is not freed.
void free_reader(GifReader* r)
{
    sys_free(r->canvas);
    sys_free(r->saved_area);
    r->in.reset();  // puts the stream at the reader's position
    if (!(r->flags & IMGLOAD_KEEPSTREAM)) vfs_close(r->stream);
    delete r;
}

// Skips data sub-blocks up to and including the zero-length one; false at the end of
// the stream.
bool skip_sub_blocks(StreamReader& in)
{
    // A sub-block is a size byte followed by that many bytes. The bytes 2, a, b, 0 are passed over
    // as one block of two and the terminator, which leaves the reader on the next block
    // introducer.
    for (;;) {
        const int n = in.get();
        if (n < 0) return false;
        if (n == 0) return true;
        if (!in.skip(static_cast<uint64_t>(n))) return false;
    }
}

}  // namespace

// byte_count is in bytes and is rounded down to whole words: 10 bytes fill two words.
void fill32(void* words, size_t byte_count, uint32_t value)
{
    auto* w = static_cast<uint32_t*>(words);
    std::fill(w, w + byte_count / 4, value);
}

// count is a power of two up to 256, which makes 768 bytes and fills rgb exactly. Entries are
// stored as 0x00RRGGBB, so the bytes 12 34 56 (hex) become 0x123456; the top byte stays 0, and
// gif_lzw_decode adds the opaque alpha itself.
void gif_read_colors(StreamReader& in, uint32_t* table, int count)
{
    uint8_t rgb[768];
    in.read_exact(rgb, static_cast<size_t>(count) * 3);
    for (int i = 0; i < count; ++i)
        table[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
}

// Unlike pixels drawn by gif_lzw_decode, the words filled in here come straight from the table,
// without the 0xFF alpha. The index is masked to a byte, so it stays inside the 256 entries of one
// table. Without a canvas, as in a palette-only reader, nothing happens.
void gif_clear_canvas(GifReader* r, const uint32_t* table, uint32_t index)
{
    if (!r->canvas) return;
    const size_t pixels = static_cast<size_t>(r->width) * static_cast<size_t>(r->height);
    if (r->bytes_per_pixel == 1)
        std::memset(r->canvas, static_cast<int>(index & 0xFF), pixels);
    else
        fill32(r->canvas, pixels * 4, table[index & 0xFF]);
}

// Applies the disposal of the frame just drawn, so it must run before the next frame's header
// replaces the rectangle, the transparent index and the current table. Disposal 2 fills the
// rectangle with the transparent index if the frame has one, else the background; 3 puts the saved
// pixels back; other values leave the picture as it is.
void gif_dispose(GifReader* r)
{
    if (!r->canvas) return;
    if (r->disposal == 2) {
        const uint32_t index = r->transparent_index >= 0 ? static_cast<uint32_t>(r->transparent_index) : r->background;
        fill_rect(r, r->bytes_per_pixel == 1 ? index : r->current_table[index & 0xFF]);
    } else if (r->disposal == 3 && r->saved_area) {
        copy_rect(r, r->canvas, r->saved_area);
    }
}

// Decodes one frame's image data onto the canvas. Codes come least significant bit first
// from the data sub-blocks; strings are built backwards on a stack and popped into the
// frame's rows (in order, or in the four interlace passes). Pixels outside the canvas and
// pixels of the transparent index are not written. After the last pixel the rest of the
// image data is passed over up to its terminating zero-length sub-block, so none of its
// bytes is taken for a block introducer.
int gif_lzw_decode(GifReader* r, uint8_t* canvas, const uint32_t* table, int32_t left, int32_t top, int32_t width,
                   int32_t height, int interlaced, int32_t transparent)
{
    // The reader is shared with gif_read_frame, which expects it to stand after the image data
    // when this returns 1.
    StreamReader& in = *r->in;
    const int min_size = in.get();
    // Roots are single bytes, so a minimum size above 8 could not be stored in suffix. A negative
    // value is the end of the stream.
    if (min_size < 0 || min_size > 8) return 0;
    if (width <= 0 || height <= 0) {
        // Nothing to draw; pass over the data.
        return skip_sub_blocks(in) ? 1 : 0;
    }

    uint16_t prefix[4096];
    uint8_t suffix[4096];
    // fill_stack runs only when the stack is empty. Its chain loop refuses to push once 4096 bytes
    // are there, and the root adds one more, so 4097 is the highest count and 4100 bytes suffice.
    uint8_t stack[4100];
    // With a minimum size of 8 the roots are 0 to 255, clear is 256, end is 257, the first table
    // entry is 258 and codes start 9 bits wide.
    const int clear = 1 << min_size, end = clear + 1;
    int code_width = min_size + 1, next_free = clear + 2;
    // previous is -1 directly after a clear code, when there is no string yet to extend.
    // first_byte is the first pixel of the previous string, and sp counts the decoded pixels that
    // still wait to be drawn.
    int previous = -1, first_byte = 0, sp = 0;

    uint32_t bit_buffer = 0;
    int bit_count = 0, block_left = 0;
    bool data_end = false;
    // Gathers bytes until a whole code is there, going over sub-block borders without a break.
    // With 9-bit codes, two bytes give 16 bits: the low 9 are the code and the other 7 stay for
    // the next call. It returns -1 once the data or the stream has ended, and data_end keeps it
    // from reading past the terminator again.
    auto read_code = [&]() -> int {
        while (bit_count < code_width) {
            if (block_left == 0) {
                if (data_end) return -1;
                const int n = in.get();
                if (n <= 0) {
                    data_end = true;
                    return -1;
                }
                block_left = n;
            }
            const int b = in.get();
            if (b < 0) {
                data_end = true;
                return -1;
            }
            --block_left;
            bit_buffer |= uint32_t(b) << bit_count;
            bit_count += 8;
        }
        const int code = static_cast<int>(bit_buffer & ((1u << code_width) - 1));
        bit_buffer >>= code_width;
        bit_count -= code_width;
        return code;
    };
    // Pushes the next code's string; false when the data end or are damaged.
    auto fill_stack = [&]() -> bool {
        for (;;) {
            int code = read_code();
            if (code < 0 || code == end) return false;
            // A clear drops the table by resetting next_free. Old entries need no wiping, because
            // a code above next_free is refused and every entry is rewritten before it can be
            // used.
            if (code == clear) {
                code_width = min_size + 1;
                next_free = clear + 2;
                previous = -1;
                continue;
            }
            if (previous < 0) {
                if (code > clear) return false;  // the first code after a clear is a root
                stack[sp++] = static_cast<uint8_t>(code);
                previous = first_byte = code;
                return true;
            }
            // The loop below walks code down to its root, so the value that was read is kept for
            // previous.
            const int in_code = code;
            if (code > next_free) return false;
            // A code equal to next_free names the entry this very step creates: the previous
            // string followed by its own first byte. After root 1, code 258 (minimum size 8)
            // pushes 1, then the string of code 1, giving the pixels 1 1. The byte is pushed first
            // because it must be popped last.
            if (code == next_free) {
                stack[sp++] = static_cast<uint8_t>(first_byte);
                code = previous;
            }
            // Each entry holds its last byte and the code of the string before it, so the walk
            // yields the string from its end to its start.
            while (code > clear) {
                if (sp >= 4096) return false;
                stack[sp++] = suffix[code];
                code = prefix[code];
            }
            if (code == clear) return false;
            stack[sp++] = static_cast<uint8_t>(code);
            first_byte = code;
            // The new entry is the previous string plus the first byte of this one. At 512 entries
            // the width goes from 9 to 10 bits, in step with gif_lzw_encode. A full table of 4096
            // takes no more entries, and codes stay 12 bits wide until a clear arrives.
            if (next_free < 4096) {
                prefix[next_free] = static_cast<uint16_t>(previous);
                suffix[next_free] = static_cast<uint8_t>(first_byte);
                ++next_free;
                if (next_free >= (1 << code_width) && code_width < 12) ++code_width;
            }
            previous = in_code;
            return true;
        }
    };
    for (int i = 0; i < clear; ++i) suffix[i] = static_cast<uint8_t>(i), prefix[i] = 0;

    const bool indexed = r->bytes_per_pixel == 1;
    // Computed once per frame so that the pixel loop needs a single lookup; the table's own words
    // have a zero top byte.
    uint32_t opaque[256];
    for (int i = 0; i < 256; ++i) opaque[i] = 0xFF000000u | table[i];
    // For a canvas 100 wide and a frame at left 90 with width 20 this is 10. It is 0 for a frame
    // that starts right of the canvas, and such a frame is still decoded in full to reach the end
    // of its data.
    const int32_t visible = std::clamp<int32_t>(r->width - left, 0, width);  // columns on the canvas

    // For 8 rows the passes draw row 0, then 4, then 2 and 6, then 1, 3, 5 and 7. In a low frame a
    // later pass may start past the last row, and its loop then does nothing.
    static constexpr int kPassStart[4] = {0, 4, 2, 1}, kPassStep[4] = {8, 8, 4, 2};
    const int passes = interlaced ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int step = interlaced ? kPassStep[pass] : 1;
        for (int32_t y = interlaced ? kPassStart[pass] : 0; y < height; y += step) {
            const int32_t cy = top + y;
            const bool row_on_canvas = cy < r->height && visible > 0;
            const size_t row = row_on_canvas ? (static_cast<size_t>(cy) * r->width + left) : 0;
            for (int32_t x = 0; x < width;) {
                // A string may run on into the next row, so what is left on the stack is used up
                // before another code is read. Data that end before the last pixel fail the whole
                // frame, though rows drawn so far remain on the canvas.
                if (sp == 0 && !fill_stack()) return 0;
                const int32_t n = std::min<int32_t>(sp, width - x);
                // Hidden pixels are taken off the stack without being drawn; leaving them there
                // would shift every later pixel.
                if (!row_on_canvas || x >= visible) {
                    sp -= n;
                    x += n;
                    continue;
                }
                const int32_t stop = std::min(x + n, visible);
                if (indexed) {
                    uint8_t* out = canvas + row;
                    for (int32_t k = x; k < stop; ++k) {
                        const uint8_t p = stack[--sp];
                        // With no transparent index the value is -1, which no byte equals, so
                        // every visible pixel is written.
                        if (p != transparent) out[k] = p;
                    }
                } else {
                    uint32_t* out = reinterpret_cast<uint32_t*>(canvas) + row;
                    for (int32_t k = x; k < stop; ++k) {
                        const uint8_t p = stack[--sp];
                        if (p != transparent) out[k] = opaque[p];
                    }
                }
                // Drops the part of the run right of the canvas. With x = 8, n = 5 and visible =
                // 10, two pixels were popped and drawn, three are dropped here, and x moves on to
                // 13.
                sp -= (x + n) - stop;
                x += n;
            }
        }
    }
    // The frame is complete; pass over what is left of its data.
    if (block_left > 0 && !in.skip(static_cast<uint64_t>(block_left))) return 1;
    // The picture is complete by now, so a stream that ends during this skip does not fail the
    // frame.
    if (!data_end) skip_sub_blocks(in);
    return 1;
}

// Decodes frames in file order from the current position until frame number wanted is on the
// canvas, and leaves that frame undisposed so the caller can copy it. With -1 it goes through the
// whole file and fills the frame table. The caller sets next_frame to the number of the frame at
// the stream position. Returns 0 for damaged data or lack of memory.
int gif_read_frame(GifReader* r, int32_t wanted)
{
    StreamReader& in = *r->in;
    // Taken ahead of the extensions that belong to the frame, so a later seek to a key frame reads
    // its delay, disposal and transparent index again.
    int64_t position = in.tell();
    r->current_table = r->colour_tables;
    r->delay = 0;
    r->disposal = 0;
    r->transparent_index = -1;
    for (;;) {
        const int c = in.get();
        // The end of the stream counts as the trailer, so a file cut off between blocks keeps its
        // frames. The result is 1 even if the wanted frame was not reached; gif_frame_to_image
        // finds that out from next_frame.
        if (c < 0 || c == 0x3B) return 1;
        if (c == 0x21) {
            const int label = in.get();
            if (label < 0) return 0;
            // Other extensions leave the control values alone. That matters for files of this
            // writer, which puts the looping block between the first frame's control extension and
            // its image.
            if (label != 0xF9) {
                if (!skip_sub_blocks(in)) return 0;
                continue;
            }
            // The sub-blocks are joined and cut at 256 bytes. Since the buffer starts as zeros, a
            // control block that is too short reads as no delay, no disposal and no transparency.
            uint8_t control[256] = {};
            size_t have = 0;
            for (;;) {
                const int n = in.get();
                if (n < 0) return 0;
                if (n == 0) break;
                uint8_t block[255];
                if (in.read(block, static_cast<size_t>(n)) != static_cast<size_t>(n)) return 0;
                const size_t keep = std::min(static_cast<size_t>(n), sizeof control - have);
                std::memcpy(control + have, block, keep);
                have += keep;
            }
            r->delay = control[1] | control[2] << 8;
            r->disposal = control[0] >> 2;
            if (control[0] & 1) r->transparent_index = control[3];
            continue;
        }
        if (c != 0x2C) continue;  // stray bytes between blocks are passed over

        const int32_t left = in.le16(), top = in.le16(), width = in.le16(), height = in.le16();
        const int packed = in.get();
        if (packed < 0) return 0;
        // The table is built in the one pass that gif_open makes; later passes only read it.
        if (wanted == -1) {
            try {
                // Room is made inside the try block, so the push_back below never has to allocate
                // and cannot throw past this function.
                if (r->frame_table.size() == r->frame_table.capacity())
                    r->frame_table.reserve(r->frame_table.capacity() + 4096);
            } catch (const std::bad_alloc&) {
                return 0;
            }
            GifFrameEntry e;
            e.delay = r->delay;
            // Decoding can start at such a frame whatever the canvas held: it covers every pixel,
            // has no transparent ones, and does not bring back an older picture when it is
            // disposed of.
            e.key_frame = left == 0 && top == 0 && width == r->width && height == r->height &&
                          r->transparent_index < 0 && r->disposal != 3;
            e.position = static_cast<int32_t>(position);
            r->frame_table.push_back(e);
        }
        // A local table goes into the second half of colour_tables, so the global one survives for
        // later frames. bits then tells the depth of the local table.
        if (packed & 0x80) {
            r->bits = (packed & 7) + 1;
            gif_read_colors(in, r->colour_tables + 256, 1 << r->bits);
            r->current_table = r->colour_tables + 256;
        }
        r->left = left;
        r->top = top;
        r->frame_width = width;
        r->frame_height = height;
        // A palette-only reader has no canvas, so it stops once the first frame's table is known.
        // next_frame is not advanced, which leaves frame_count at 0 while the frame table holds
        // one entry.
        if (r->flags & IMGLOAD_PALETTEONLY) return 1;

        // An animation that clears to transparent after its first frame also starts from a
        // transparent canvas rather than the background.
        if (r->next_frame == 0 && r->transparent_index >= 0 && r->disposal == 2) {
            gif_clear_canvas(r, r->current_table, static_cast<uint32_t>(r->transparent_index));
        } else if (r->disposal == 3) {
            // The copy has to be taken before the frame is drawn. The area is allocated at the
            // first frame that needs it and then reused by the later ones.
            if (!r->saved_area) {
                const size_t bytes = static_cast<size_t>(r->bytes_per_pixel) * r->width * r->height;
                r->saved_area = static_cast<uint8_t*>(sys_alloc(bytes, 0));
                if (!r->saved_area) return 0;
            }
            copy_rect(r, r->saved_area, r->canvas);
        }
        if (!gif_lzw_decode(r, r->canvas, r->current_table, left, top, width, height, packed & 0x40,
                            r->transparent_index))
            return 0;
        ++r->next_frame;
        // For wanted = -1 the right side is 0, which next_frame cannot equal after the increment,
        // so that pass runs to the trailer.
        if (r->next_frame == wanted + 1) return 1;
        // gif_open may hand out the last frame without decoding it again, and by then the values
        // below have been reset; these copies let gif_frame_to_image restore them.
        r->shown_transparent = r->transparent_index;
        r->shown_disposal = r->disposal;
        r->shown_local = r->current_table != r->colour_tables;
        gif_dispose(r);
        r->delay = 0;
        r->disposal = 0;
        r->transparent_index = -1;
        position = in.tell();
        r->current_table = r->colour_tables;
    }
}

// Returns null for failures and also after a successful IMGLOAD_HEADERONLY call, which has filled
// in the size and bits. Unless IMGLOAD_KEEPSTREAM is set, the reader owns the stream from here on,
// and it is closed even when opening fails.
GifReader* gif_open(VfsStream* stream, uint32_t flags, int32_t* out_width, int32_t* out_height, int32_t* out_bits,
                    uint32_t* out_frame_count)
{
    auto* r = new (std::nothrow) GifReader;
    if (!r) {
        if (!(flags & IMGLOAD_KEEPSTREAM)) vfs_close(stream);
        return nullptr;
    }
    r->stream = stream;
    r->flags = flags;
    r->transparent_index = -1;
    try {
        r->in = std::make_unique<StreamReader>(stream);
        r->frame_table.reserve(4096);
    } catch (const std::bad_alloc&) {
        free_reader(r);
        return nullptr;
    }
    StreamReader& in = *r->in;
    uint8_t head[13];
    // Five characters are compared, so the letter after the version number does not matter.
    if (!in.read_exact(head, sizeof head) ||
        (std::memcmp(head, "GIF87", 5) != 0 && std::memcmp(head, "GIF89", 5) != 0)) {
        free_reader(r);
        return nullptr;
    }
    r->width = head[6] | head[7] << 8;
    r->height = head[8] | head[9] << 8;
    const int packed = head[10];
    r->background = head[11];
    r->bits = (packed & 7) + 1;
    if (flags & IMGLOAD_HEADERONLY) {
        if (out_width) *out_width = r->width;
        if (out_height) *out_height = r->height;
        if (out_bits) *out_bits = r->bits;
        free_reader(r);
        return nullptr;
    }
    if (packed & 0x80) gif_read_colors(in, r->colour_tables, 1 << r->bits);

    if (!(flags & IMGLOAD_PALETTEONLY)) {
        if (!image_size_ok(r->width, r->height)) {
            free_reader(r);
            return nullptr;
        }
        r->bytes_per_pixel = (flags & IMGLOAD_INDEXED) ? 1 : 4;
        // A cleared block: a canvas that starts all 0 costs no pass over the picture.
        r->canvas = static_cast<uint8_t*>(bitmap_pixels_alloc_bytes(r->width, r->height, r->bytes_per_pixel, 1));
        if (!r->canvas) {
            free_reader(r);
            return nullptr;
        }
        if (start_value(r)) clear_for_start(r);
    }
    // Frames are decoded again from here when no key frame precedes the wanted one: the header and
    // the global table are already behind.
    r->data_start = static_cast<uint32_t>(in.tell());
    r->next_frame = 0;
    if (!gif_read_frame(r, -1)) {
        free_reader(r);
        return nullptr;
    }
    r->frame_count = static_cast<uint32_t>(r->next_frame);
    // The stream now stands at the end of the file. No valid frame number equals -1, so the next
    // request seeks first, unless it can take the frame already on the canvas.
    r->next_frame = -1;
    // Disposals other than 2 and 3 leave the canvas as the last frame drew it, so that
    // frame (the only one of a still) needs no second decoding.
    if (r->canvas && r->frame_count > 0 && r->shown_disposal != 2 && r->shown_disposal != 3)
        r->shown_frame = static_cast<int32_t>(r->frame_count) - 1;
    if (out_width) *out_width = r->width;
    if (out_height) *out_height = r->height;
    if (out_bits) *out_bits = r->bits;
    if (out_frame_count) *out_frame_count = r->frame_count;
    return r;
}

// Returns a picture that belongs to the caller, or null; with IMGLOAD_PALETTEONLY the result is
// null and the palette is the outcome. Asking for frames in rising order is cheapest, since each
// call goes on where the last one stopped, while a step back decodes again from a key frame.
uint8_t* gif_frame_to_image(GifReader* r, int32_t frame, uint32_t** out_palette, int32_t* out_bits, int32_t* out_key)
{
    if (out_palette) *out_palette = nullptr;
    if (!r || frame < 0) return nullptr;
    const bool palette_only = r->flags & IMGLOAD_PALETTEONLY;
    if (!palette_only && (r->bytes_per_pixel == 0 || static_cast<uint32_t>(frame) >= r->frame_count)) return nullptr;
    const size_t bytes = static_cast<size_t>(r->bytes_per_pixel) * r->width * r->height;
    StreamReader& in = *r->in;
    // next_frame is still -1 only while nothing has been decoded since gif_open, which is when the
    // canvas is sure to hold shown_frame.
    const bool shown = frame == r->shown_frame && r->next_frame == -1 && r->canvas;
    if (shown) {
        // The canvas already shows this frame: take the state it was drawn with.
        r->transparent_index = r->shown_transparent;
        r->disposal = r->shown_disposal;
        r->current_table = r->shown_local ? r->colour_tables + 256 : r->colour_tables;
        r->next_frame = frame + 1;
    } else {
        if (!palette_only && !r->canvas) {
            // The canvas was handed out with the frame it showed; start a new one.
            r->canvas = static_cast<uint8_t*>(bitmap_pixels_alloc_bytes(r->width, r->height, r->bytes_per_pixel, 0));
            if (!r->canvas) return nullptr;
            r->next_frame = -1;
        }
        if (frame != r->next_frame) {
            // Searches back from the wanted frame. With key frames 0 and 5, a request for 7 seeks
            // to 5 and decodes 5, 6 and 7. The table's size is the upper limit because a
            // palette-only reader has a single entry.
            int32_t key = std::min<int32_t>(frame, static_cast<int32_t>(r->frame_table.size()) - 1);
            while (key >= 0 && !r->frame_table[key].key_frame) --key;
            // With no key frame to start from, the canvas has to look as it did before frame 0, or
            // transparent areas would show later frames.
            if (key < 0) {
                if (!palette_only) clear_for_start(r);
                in.seek(r->data_start);
                r->next_frame = 0;
            } else {
                in.seek(r->frame_table[key].position);
                r->next_frame = key;
            }
        }
        if (!gif_read_frame(r, frame)) return nullptr;
    }
    uint8_t* image = nullptr;
    if (!palette_only) {
        // The read also succeeds when it meets the trailer early; the canvas would then show some
        // other frame.
        if (r->next_frame != frame + 1) return nullptr;
        if (shown) {
            // Nothing follows this frame and its disposal changes nothing: the canvas
            // itself is the picture (a still's one frame costs no copy).
            image = r->canvas;
            // Ownership passes to the caller. The null keeps free_reader from freeing the picture
            // and makes a later call allocate a new canvas.
            r->canvas = nullptr;
        } else {
            // The reader keeps its canvas for the following frame, so the caller gets a copy.
            // Disposal comes after the copy, as it may erase what was just drawn.
            image = static_cast<uint8_t*>(bitmap_pixels_alloc_bytes(r->width, r->height, r->bytes_per_pixel, 0));
            if (!image) return nullptr;
            std::memcpy(image, r->canvas, bytes);
            gif_dispose(r);
        }
    }
    if (out_palette && (r->flags & IMGLOAD_GETPALETTE)) {
        auto* palette = static_cast<uint32_t*>(sys_alloc(1024, 0));
        if (!palette) {
            sys_free(image);
            return nullptr;
        }
        std::memcpy(palette, r->current_table, 1024);
        *out_palette = palette;
    }
    if (out_bits) *out_bits = r->bits;
    // -1 means no transparency, or that IMGLOAD_MASK was not asked for. Indexed pictures report
    // the transparent index, 32-bit ones -2 in its place.
    if (out_key) {
        *out_key = -1;
        if (r->transparent_index >= 0 && (r->flags & IMGLOAD_MASK))
            *out_key = r->bytes_per_pixel == 1 ? r->transparent_index : -2;
    }
    return image;
}

void gif_close(GifReader* r)
{
    if (r) free_reader(r);
}

// The file counts in hundredths of a second and the result is in milliseconds: a stored 4 gives
// 40. Numbers outside the frame table give 0.
int32_t gif_frame_delay(const GifReader* r, int32_t frame)
{
    if (!r || frame < 0 || static_cast<size_t>(frame) >= r->frame_table.size()) return 0;
    return r->frame_table[frame].delay * 10;
}

// ---- writer ----

namespace {

constexpr char kBanner[] = "Generated by Glimmerix - www.glimmerix.example";
static_assert(sizeof kBanner <= 47, "the banner and its zero fit the first 47 bytes of the global table");

// Keeps the first error and empties the buffer even after a failed write, so the buffer does not
// go on growing. Callers look at w->error afterwards.
void flush_out(GifWriter* w)
{
    if (w->out.empty()) return;
    if (vfs_write(w->stream, w->out.data(), w->out.size()) != w->out.size() && !w->error) w->error = ERR_WRITE;
    w->out.clear();
}

// Collects output so that the many small pieces of a frame do not each become a file write.
// Growing the buffer can throw std::bad_alloc, which the public functions have to catch.
void put(GifWriter* w, const void* bytes, size_t n)
{
    const auto* b = static_cast<const uint8_t*>(bytes);
    w->out.insert(w->out.end(), b, b + n);
    if (w->out.size() >= 65536) flush_out(w);
}

void put_byte(GifWriter* w, uint8_t b) { put(w, &b, 1); }

void put_le16(GifWriter* w, uint32_t v)
{
    const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    put(w, b, 2);
}

// Does not close the stream; the callers do that first, while w->stream can still be read.
void free_writer(GifWriter* w)
{
    sys_free(w->previous_frame);
    sys_free(w->work_area);
    delete w;
}

// The changed rectangle of an optimised frame: a pixel is unchanged when the colour of
// the previous frame's index, taken as the first index of the current palette with that
// colour, is the current index.
struct Rect {
    int32_t left, top, width, height;
};

// Finds the top and bottom rows first, then scans only the columns outside the known span. With
// changes at (5,2), (9,3) and (3,4), the rows give top 2, bottom 4, left 3 and right 5; the column
// scan from the right then stops at 9, for a result of {3, 2, 7, 3}.
Rect changed_rect(const GifWriter* w, const uint8_t* cur, int32_t bpr, const uint32_t* palette)
{
    int16_t map[256];
    bool mapped[256] = {};
    // The palette search runs once per previous index and is remembered in map. A colour that is
    // gone from the new palette maps to -1, which equals no index, so its pixels count as changed.
    // All 256 palette entries are read, whatever the depth.
    auto same = [&](int32_t x, int32_t y) {
        const uint8_t prev = w->previous_frame[static_cast<size_t>(y) * w->width + x];
        if (!mapped[prev]) {
            map[prev] = -1;
            for (int i = 0; i < 256; ++i)
                if (palette[i] == w->previous_palette[prev]) {
                    map[prev] = static_cast<int16_t>(i);
                    break;
                }
            mapped[prev] = true;
        }
        return map[prev] == cur[static_cast<size_t>(y) * bpr + x];
    };
    auto first_change = [&](int32_t y) {
        for (int32_t x = 0; x < w->width; ++x)
            if (!same(x, y)) return x;
        return int32_t(-1);
    };
    int32_t top = 0, left = -1;
    for (; top < w->height; ++top)
        if ((left = first_change(top)) >= 0) break;
    // Nothing changed, but a frame still has to be written to carry its delay, so a tiny rectangle
    // stands for it.
    if (left < 0) return {0, 0, std::min<int32_t>(2, w->width), 1};
    int32_t right = left, bottom = top;
    for (int32_t y = w->height - 1; y > top; --y) {
        const int32_t x = first_change(y);
        if (x < 0) continue;
        bottom = y;
        left = std::min(left, x);
        right = std::max(right, x);
        break;
    }
    auto column_changes = [&](int32_t x) {
        for (int32_t y = top; y <= bottom; ++y)
            if (!same(x, y)) return true;
        return false;
    };
    for (int32_t x = 0; x < left; ++x)
        if (column_changes(x)) {
            left = x;
            break;
        }
    for (int32_t x = w->width - 1; x > right; --x)
        if (column_changes(x)) {
            right = x;
            break;
        }
    return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace

// The sizes are limited by the 16-bit fields of the screen descriptor. The header is flushed at
// once, so a file that cannot be written shows up here instead of at the first frame.
int gif_write_open(const char* path, const char* adapter, UserTagList* open_tags, int32_t width, int32_t height,
                   GifWriter** out_writer)
{
    *out_writer = nullptr;
    if (width < 1 || width > 65535 || height < 1 || height > 65535) return ERR_BADDIMENSIONS;
    VfsStream* s = vfs_open(path, VFS_WRITE | VFS_ADAPTERS, adapter, open_tags);
    if (!s) {
        set_error_arg_string(path);
        return ERR_WRITEFILE;
    }
    auto* w = new (std::nothrow) GifWriter;
    if (!w) {
        vfs_close(s);
        return ERR_MEM;
    }
    w->stream = s;
    w->width = width;
    w->height = height;
    w->work_area = static_cast<uint8_t*>(sys_alloc(static_cast<size_t>(width) * height, 0));
    if (!w->work_area) {
        vfs_close(s);
        free_writer(w);
        return ERR_MEM;
    }
    try {
        put(w, "GIF89a", 6);
        put_le16(w, static_cast<uint32_t>(width));
        put_le16(w, static_cast<uint32_t>(height));
        // The first byte announces a global table of 256 entries: bit 7 is set and the low three
        // bits are 7, which gif_open reads as 8 bits. The 768 table bytes must therefore follow.
        const uint8_t screen[3] = {0xF7, 0, 0};
        put(w, screen, 3);
        // Frames of this writer each bring a local table, so their colours do not depend on this
        // one and it has room for the banner.
        uint8_t global[768] = {};
        std::memcpy(global, kBanner, sizeof kBanner);
        put(w, global, sizeof global);
    } catch (const std::bad_alloc&) {
        vfs_close(s);
        free_writer(w);
        return ERR_MEM;
    }
    flush_out(w);
    *out_writer = w;
    // On a write error the writer has already been handed out, so it still has to go to
    // gif_write_close, which frees it.
    return w->error;
}

// Writes the LZW sub-blocks without the zero-length one, which the caller adds. first points at
// the rectangle's top left pixel, and width and height must be at least 1 because that pixel is
// read before the loop. Returns 0 if the hash table cannot be allocated; memory trouble in the
// output buffer is thrown.
int gif_lzw_encode(GifWriter* w, const uint8_t* first, int32_t width, int32_t height, int32_t row_distance,
                   int initial_width)
{
    // The size is a prime above the 4096 possible codes, so a slot is always free and any probe
    // step visits every slot; the search below relies on both to end.
    constexpr int kSlots = 5003;
    std::vector<int32_t> keys;  // (prefix code << 8 | suffix) of each slot, -1 empty
    std::vector<uint16_t> codes;
    uint8_t packet[256];
    try {
        keys.assign(kSlots, -1);
        codes.assign(kSlots, 0);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // Indices below clear are their own codes. For an initial width of 9, clear is 256, end is 257
    // and the first new string gets 258.
    const int clear = 1 << (initial_width - 1), end = clear + 1;
    int next_free = clear + 2, code_width = initial_width, largest = (1 << code_width) - 1;
    bool clearing = false;
    uint32_t bit_buffer = 0;
    int bit_count = 0, packet_size = 0;

    auto flush_packet = [&]() {
        if (packet_size == 0) return;
        put_byte(w, static_cast<uint8_t>(packet_size));
        put(w, packet, static_cast<size_t>(packet_size));
        packet_size = 0;
    };
    // Emits a code at the current width; then the width follows the table (or restarts
    // after a clear code).
    auto emit = [&](int code) {
        bit_buffer |= uint32_t(code) << bit_count;
        bit_count += code_width;
        while (bit_count >= 8) {
            packet[packet_size++] = static_cast<uint8_t>(bit_buffer);
            // A sub-block's size byte can state at most 255, and packets are sent at 254.
            if (packet_size == 254) flush_packet();
            bit_buffer >>= 8;
            bit_count -= 8;
        }
        if (clearing) {
            code_width = initial_width;
            largest = (1 << code_width) - 1;
            clearing = false;
        } else if (next_free > largest) {
            // The width grows once next_free has passed the largest code it can hold: at 512 it
            // goes from 9 to 10 bits. At 12 bits the limit is 4096, which next_free never exceeds,
            // so there is no 13th bit. The decoder widens at the same code, and any shift between
            // the two would garble the rest.
            ++code_width;
            largest = code_width == 12 ? 4096 : (1 << code_width) - 1;
        }
    };

    // The stream opens with a clear so that a decoder starts from an empty table.
    emit(clear);
    int string = first[0];
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = first + static_cast<size_t>(y) * row_distance;
        for (int32_t x = y == 0 ? 1 : 0; x < width; ++x) {
            const int p = row[x];
            const int32_t key = string << 8 | p;
            // The sum is at most 4095 + 255 * 16 = 8175, so one subtraction brings it into range:
            // string 4000 with pixel 255 gives 8080 and lands in slot 3077.
            int h = string + (p << 4);
            if (h > kSlots - 1) h -= kSlots;
            if (keys[h] == key) {
                string = codes[h];
                continue;
            }
            if (keys[h] >= 0) {
                // In slot 0 the formula would give a step of 5003, which leads back to the same
                // slot, hence the 1.
                const int step = h == 0 ? 1 : kSlots - h;
                bool found = false;
                do {
                    h -= step;
                    if (h < 0) h += kSlots;
                    if (keys[h] == key) {
                        found = true;
                        break;
                    }
                } while (keys[h] >= 0);
                if (found) {
                    string = codes[h];
                    continue;
                }
            }
            // The string extended by p is not in the table: the string is sent, p starts a new
            // one, and h now marks the empty slot where the extension is stored.
            emit(string);
            string = p;
            if (next_free < 4096) {
                codes[h] = static_cast<uint16_t>(next_free++);
                keys[h] = key;
            } else {
                // All 4096 codes are taken, so the table starts over. The clear code itself still
                // goes out at the old width; emit sees clearing and returns to the initial width
                // only afterwards.
                std::fill(keys.begin(), keys.end(), -1);
                next_free = clear + 2;
                clearing = true;
                emit(clear);
            }
        }
    }
    emit(string);
    emit(end);
    // The last bits go out in a byte whose unused high bits are 0.
    if (bit_count > 0) {
        packet[packet_size++] = static_cast<uint8_t>(bit_buffer);
        if (packet_size == 254) flush_packet();
    }
    flush_packet();
    return 1;
}

// Writes one complete frame and flushes it. With optimise set, unchanged pixels are overwritten in
// the caller's indices, so that buffer must be writable and no longer holds the picture
// afterwards. The error is sticky: a failed write of an earlier frame is returned here again.
int gif_write_frame_indices(GifWriter* w, uint8_t* indices, int32_t bpr, int32_t delay_ms, const uint32_t* palette,
                            int32_t depth, int32_t transparent_pen, int optimise, int anim)
{
    if (!w || !indices || depth < 1 || depth > 8) return ERR_WRONGUSAGE;
    const uint8_t free_index = static_cast<uint8_t>((1 << depth) - 1);
    try {
        // Graphic control extension, then the looping block before the first frame.
        uint8_t control[8] = {0x21, 0xF9, 0x04, 0x04, 0, 0, free_index, 0};
        // In the terms of gif_read_frame, 0x04 is disposal 1 without transparency, 0x05 is the
        // same with it, and 0x09 is disposal 2 with it. A frame with a transparent pen is thus
        // cleared away before the next one, so the differences to a previous frame are not used
        // for it below.
        if (transparent_pen >= 0) {
            control[3] = 0x09;
            control[6] = static_cast<uint8_t>(transparent_pen);
        } else if (optimise && anim) {
            control[3] = 0x05;
        }
        // The remainder is lost: 45 ms is stored as 4, which is 40 ms.
        const int32_t delay = delay_ms / 10;
        control[4] = static_cast<uint8_t>(delay);
        control[5] = static_cast<uint8_t>(delay >> 8);
        put(w, control, sizeof control);
        if (w->frames == 0) {
            static const uint8_t loop[19] = {0x21, 0xFF, 0x0B, 'N', 'E',  'T',  'S', 'C', 'A', 'P',
                                             'E',  '2',  '.',  '0', 0x03, 0x01, 0,   0,   0};
            put(w, loop, sizeof loop);
        }
        put_byte(w, 0x2C);

        Rect rect{0, 0, w->width, w->height};
        if (optimise) {
            if (w->previous_frame && transparent_pen == -1) rect = changed_rect(w, indices, bpr, palette);
            // The indices are kept before the next step overwrites some of them, because
            // previous_frame must receive the real picture and not the transparent marks.
            for (int32_t y = rect.top; y < rect.top + rect.height; ++y)
                std::memcpy(w->work_area + static_cast<size_t>(y) * w->width + rect.left,
                            indices + static_cast<size_t>(y) * bpr + rect.left, static_cast<size_t>(rect.width));
            if (w->previous_frame && transparent_pen == -1) {
                for (int32_t y = rect.top; y < rect.top + rect.height; ++y)
                    for (int32_t x = rect.left; x < rect.left + rect.width; ++x) {
                        uint8_t& cur = indices[static_cast<size_t>(y) * bpr + x];
                        const uint8_t prev = w->previous_frame[static_cast<size_t>(y) * w->width + x];
                        // Runs of one index compress better than picture detail. Colours are
                        // compared rather than indices, as the two frames may have different
                        // palettes.
                        if (palette[cur] == w->previous_palette[prev]) cur = free_index;
                    }
            }
        }

        put_le16(w, static_cast<uint32_t>(rect.left));
        put_le16(w, static_cast<uint32_t>(rect.top));
        put_le16(w, static_cast<uint32_t>(rect.width));
        put_le16(w, static_cast<uint32_t>(rect.height));
        // Bit 7 announces a local table and the low bits hold depth - 1: depth 4 gives 0x83, 16
        // entries and 48 bytes.
        put_byte(w, static_cast<uint8_t>(0x80 | (depth - 1)));
        uint8_t table[768];
        const int entries = 1 << depth;
        for (int i = 0; i < entries; ++i) {
            table[3 * i] = static_cast<uint8_t>(palette[i] >> 16);
            table[3 * i + 1] = static_cast<uint8_t>(palette[i] >> 8);
            table[3 * i + 2] = static_cast<uint8_t>(palette[i]);
        }
        put(w, table, static_cast<size_t>(entries) * 3);
        // GIF does not allow a minimum code size of 1, so two-colour frames use 2 while their
        // table keeps two entries.
        const int min_size = depth <= 2 ? 2 : depth;
        put_byte(w, static_cast<uint8_t>(min_size));
        if (!gif_lzw_encode(w, indices + static_cast<size_t>(rect.top) * bpr + rect.left, rect.width, rect.height, bpr,
                            min_size + 1))
            return ERR_MEM;
        put_byte(w, 0x00);
        ++w->frames;

        if (optimise) {
            // At the first optimised frame there is nothing to compare with, so rect is still the
            // whole screen and the new block is filled completely.
            if (!w->previous_frame) {
                w->previous_frame = static_cast<uint8_t*>(sys_alloc(static_cast<size_t>(w->width) * w->height, 0));
                if (!w->previous_frame) return ERR_MEM;
            }
            for (int32_t y = rect.top; y < rect.top + rect.height; ++y) {
                const size_t at = static_cast<size_t>(y) * w->width + rect.left;
                std::memcpy(w->previous_frame + at, w->work_area + at, static_cast<size_t>(rect.width));
            }
            std::memcpy(w->previous_palette, palette, sizeof w->previous_palette);
        }
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    flush_out(w);
    return w->error;
}

// A larger bitmap is accepted, and its top left part of the screen's size is written. The lock is
// released whatever the frame writer returns.
int gif_write_frame(GifWriter* w, Bitmap* index_bitmap, int32_t delay_ms, const uint32_t* palette, int32_t depth,
                    int32_t transparent_pen, int optimise, int anim)
{
    if (!w) return ERR_WRONGUSAGE;
    // The frame covers the whole screen: a smaller bitmap has too few pixels.
    if (index_bitmap && (index_bitmap->width < w->width || index_bitmap->height < w->height)) return ERR_WRONGUSAGE;
    uint8_t* indices = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(index_bitmap, &indices, &bpr, 1);
    if (!lock) return ERR_LOCKBMAP;
    const int r = gif_write_frame_indices(w, indices, bpr, delay_ms, palette, depth, transparent_pen, optimise, anim);
    bitmap_unlock_pixels(lock);
    return r;
}

// Frees the writer and closes the stream whatever errors came before, so the pointer is not valid
// afterwards. The first error is the one returned; a failed close is reported if nothing else went
// wrong.
int gif_write_close(GifWriter* w)
{
    if (!w) return 0;
    try {
        put_byte(w, 0x3B);
    } catch (const std::bad_alloc&) {
        if (!w->error) w->error = ERR_MEM;
    }
    flush_out(w);
    int result = w->error;
    if (!vfs_close(w->stream) && !result) result = ERR_CLOSEFILE;
    free_writer(w);
    return result;
}

// ---- the image loader's entry

int gif_read_image(VfsStream* stream, ImageLoadRequest* request, uint32_t, int, ImageReadResult* result)
{
    // The stream belongs to the loader, so the reader must not close it. Clearing the canvas takes
    // effect together with IMGLOAD_MASK, where untouched pixels then stay 0.
    const uint32_t flags = request->flags | IMGLOAD_CLEARCANVAS | IMGLOAD_KEEPSTREAM;
    int32_t bits = 0;
    GifReader* r = gif_open(stream, flags, &result->width, &result->height, &bits, nullptr);
    request->depth = bits;
    // A header-only request gets no reader even when it succeeds, since gif_open has already
    // stored the size.
    if (!r) return (flags & IMGLOAD_HEADERONLY) ? 0 : ERR_LOADPICTURE2;
    int32_t key = -1;
    result->pixels = gif_frame_to_image(r, 0, &result->palette, &bits, &key);
    gif_close(r);
    // Set a second time because the first frame's local table may have another depth than the
    // global one.
    request->depth = bits;
    result->transparent_key = key;
    if (result->pixels) return 0;
    // Such a request has no pixels by design, so the palette alone makes it a success.
    if ((flags & IMGLOAD_PALETTEONLY) && result->palette) return 0;
    sys_free(result->palette);
    result->palette = nullptr;
    return ERR_LOADPICTURE2;
}
