// IFF ILBM/PBM reader and writer.
//
// Sizes from the header drive every allocation, so the reader refuses a width or height
// of 0 and pictures above kImageMaxPixels pixels (ERR_LOADPICTURE2), computes every buffer
// size in 64 bits, and reads no chunk beyond what it needs (a CMAP longer than 256
// colours or a chunk running past the end of the file is passed over, never allocated).
// Palette indices never reach past the palette: Extra-Half-Brite halves entries only for
// depths up to 8, and a transparent colour outside 0..2^depth - 1 is ignored.
#include "codecs/ilbm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "codecs/image_probe.h"
#include "codecs/stream_reader.h"
#include "core/memory.h"
#include "files/vfs_stream.h"
#include "graphics/bitmap.h"
#include "graphics/image_file.h"
#include "runtime/errors.h"

namespace {

// Owns a sys_alloc block until released.
struct Block {
    void* p = nullptr;
    // The early returns in ilbm_read rely on this to free pixel blocks already allocated. A Block
    // must not be copied, as both copies would free the same memory.
    ~Block() { sys_free(p); }
    // Passes ownership to the caller; p is cleared so that the destructor no longer refers to the
    // block handed out.
    void* release()
    {
        void* q = p;
        p = nullptr;
        return q;
    }
};

// Byte offset of one plane row in either of two layouts. With rowbytes 40 and height 200, row 2 of
// plane 1 lies at (1 * 200 + 2) * 40 = 8080 in a 4-plane picture, but at (2 * 24 + 1) * 40 = 1960
// in a 24-plane one, where the planes of a row sit together. ilbm_planar_to_chunky expects the
// same split at 8 planes.
size_t plane_offset(int32_t plane, int32_t row, int32_t height, int32_t planes, int32_t rowbytes)
{
    if (planes <= 8) return (static_cast<size_t>(plane) * height + row) * rowbytes;
    return (static_cast<size_t>(row) * planes + plane) * rowbytes;
}

// One ByteRun1 unit of count bytes into out (null: decoded and dropped). A run that
// crosses the end of the unit is cut there. At the end of the stream an ILBM reads the
// missing bytes as 0xFF (the rest of the unit is filled at once), while a short literal
// run, or any end for a PBM, fails.
bool unpack_unit(StreamReader& in, uint8_t* out, size_t count, bool pbm)
{
    size_t done = 0;
    uint8_t literal[128];
    while (done < count) {
        int control = in.get();
        if (control < 0) {
            if (pbm) return false;
            if (out) std::memset(out + done, 0xFF, count - done);
            return true;
        }
        // The control byte is signed: 0 to 127 announces a literal of n + 1 bytes, -1 to -127
        // repeats the next byte 1 - n times, and -128 does nothing but use up its own byte.
        const int n = static_cast<int8_t>(control);
        if (n >= 0) {
            const size_t k = static_cast<size_t>(n) + 1;
            // The whole literal is read even when only part of it fits the unit, so the stream is
            // left at the next control byte. With k at most 128, the local buffer suffices.
            if (in.read(literal, k) != k) return false;
            const size_t keep = std::min(k, count - done);
            if (out) std::memcpy(out + done, literal, keep);
            done += keep;
        } else if (n != -128) {
            int b = in.get();
            if (b < 0) {
                if (pbm) return false;
                b = 0xFF;
            }
            // For example, control 0xFD is -3 and gives 4 copies, or 2 if only 2 bytes of the unit
            // are left.
            const size_t keep = std::min(static_cast<size_t>(1 - n), count - done);
            if (out) std::memset(out + done, b, keep);
            done += keep;
        }
    }
    return true;
}

// Reads an uncompressed body. PBM rows are stored width bytes apart in the buffer; ILBM rows
// arrive interleaved by plane and are scattered to where plane_offset puts them. Unlike the packed
// readers, a short ILBM body fails here instead of being filled up.
bool read_body(StreamReader& in, uint8_t* buffer, int32_t width, int32_t height, int32_t planes, int32_t masking,
               bool pbm)
{
    if (pbm) {
        for (int32_t y = 0; y < height; ++y) {
            if (!in.read_exact(buffer + static_cast<size_t>(y) * width, static_cast<size_t>(width))) return false;
            // PBM rows have an even length in the file. The extra byte of an odd width is consumed
            // but not stored, or the next row would start one byte early.
            if ((width & 1) && in.get() < 0) return false;
        }
        return true;
    }
    const int32_t rb = ilbm_rowbytes(width);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t p = 0; p < planes; ++p)
            if (!in.read_exact(buffer + plane_offset(p, y, height, planes, rb), static_cast<size_t>(rb))) return false;
        // With masking 1 each row carries a mask plane after its colour planes. It is passed over
        // to stay in step with the stream.
        if (masking == 1 && !in.skip(static_cast<uint64_t>(rb))) return false;
    }
    return true;
}

// Unpacks a body whose rows were packed with all their planes as a single unit, so a run may go on
// from one plane into the next. The result is row-interleaved, the layout ilbm_planar_to_chunky
// reads for 24 planes.
bool read_body24(StreamReader& in, uint8_t* buffer, int32_t width, int32_t height, int32_t planes, int32_t masking)
{
    const size_t rb = static_cast<size_t>(ilbm_rowbytes(width));
    const size_t unit = rb * static_cast<size_t>(planes);
    for (int32_t y = 0; y < height; ++y) {
        if (!unpack_unit(in, buffer + unit * y, unit, false)) return false;
        // The mask row is a unit of its own; it is decoded without output because its packed
        // length is known only by decoding it.
        if (masking == 1 && !unpack_unit(in, nullptr, rb, false)) return false;
    }
    return true;
}

// Unpacks a body whose plane rows are separate units. The output is plane-major for any plane
// count, while PBM output is index bytes packed width apart.
bool unpack_byterun1(StreamReader& in, uint8_t* buffer, int32_t width, int32_t height, int32_t planes, int32_t masking,
                     bool pbm)
{
    if (pbm) {
        std::vector<uint8_t> row(static_cast<size_t>(width) + 1);
        // The padding byte of an odd row is part of the packed data, so the row is unpacked at its
        // even length (width 5 gives 6) into a scratch row, and only width bytes are kept.
        const size_t even = (static_cast<size_t>(width) + 1) & ~size_t(1);
        for (int32_t y = 0; y < height; ++y) {
            if (!unpack_unit(in, row.data(), even, true)) return false;
            std::memcpy(buffer + static_cast<size_t>(y) * width, row.data(), static_cast<size_t>(width));
        }
        return true;
    }
    const int32_t rb = ilbm_rowbytes(width);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t p = 0; p < planes; ++p)
            if (!unpack_unit(in, buffer + (static_cast<size_t>(p) * height + y) * rb, static_cast<size_t>(rb), false))
                return false;
        if (masking == 1 && !unpack_unit(in, nullptr, static_cast<size_t>(rb), false)) return false;
    }
    return true;
}

// An ILBM body (not PBM) decoded row by row through a buffer of one row of planes, so
// the planes of the whole picture are never held: each row of 1 to 8 planes goes to
// indices_row(y, indices) as width indices, each row of 24 planes into out32 as words.
template <class IndicesRow>
bool decode_planar_rows(StreamReader& in, int32_t width, int32_t height, int32_t planes, int32_t masking,
                        int32_t compression, uint32_t* out32, IndicesRow indices_row)
{
    const size_t rb = static_cast<size_t>(ilbm_rowbytes(width));
    // With a height of 1 the plane-major and row-interleaved layouts coincide, plane p starting at
    // p * rb. One buffer therefore serves both branches of ilbm_planar_to_chunky.
    std::vector<uint8_t> row(rb * static_cast<size_t>(planes));
    std::vector<uint8_t> indices(planes > 8 ? 0 : static_cast<size_t>(width));
    for (int32_t y = 0; y < height; ++y) {
        bool ok = true;
        if (compression == 0) {
            ok = in.read_exact(row.data(), row.size()) && (masking != 1 || in.skip(rb));
        } else if (planes > 8) {
            // Deep pictures pack the planes of a row as one unit.
            ok = unpack_unit(in, row.data(), row.size(), false) && (masking != 1 || unpack_unit(in, nullptr, rb, false));
        } else {
            for (int32_t p = 0; p < planes && ok; ++p) ok = unpack_unit(in, row.data() + rb * p, rb, false);
            ok = ok && (masking != 1 || unpack_unit(in, nullptr, rb, false));
        }
        if (!ok) return false;
        if (planes > 8) {
            ilbm_planar_to_chunky(row.data(), width, 1, planes, int32_t(rb), out32 + static_cast<size_t>(y) * width,
                                  width * 4);
        } else {
            ilbm_planar_to_chunky(row.data(), width, 1, planes, int32_t(rb), indices.data(), width);
            indices_row(y, indices.data());
        }
    }
    return true;
}

// Hold-and-modify decoding: each pixel either loads a palette colour or changes one component of
// the pixel to its left. For HAM6, shift is 4 and scale is 4, so 0x2A selects operation 2 and sets
// red to 0xA0 while green and blue are kept.
void decode_ham(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height,
                int value_bits)
{
    const int shift = value_bits - 2;  // the top two bits select the operation
    const uint32_t low_mask = (1u << shift) - 1;
    const int scale = 8 - shift;
    for (int32_t y = 0; y < height; ++y) {
        // Each row starts again from black. Because no state crosses rows, ilbm_read can decode a
        // row at a time.
        uint32_t r = 0, g = 0, b = 0;
        const uint8_t* in = chunky + static_cast<size_t>(y) * width;
        uint32_t* o = out + static_cast<size_t>(y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t v = in[x];
            // The low bits move to the top of the component and the rest stays 0, so the largest
            // value is 0xF0 for HAM6 and 0xFC for HAM8.
            const uint32_t component = (v & low_mask) << scale;
            switch ((v >> shift) & 3) {
            case 0: {
                const uint32_t c = palette[v & low_mask];
                r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
                break;
            }
            case 1: b = component; break;
            case 2: r = component; break;
            default: g = component; break;
            }
            o[x] = r << 16 | g << 8 | b;
        }
    }
}

// The smallest depth from 1 to 8 whose palette holds count colours.
int32_t depth_for_colours(int32_t count)
{
    // Counts of 0 to 2 give 1, 16 gives 4, 17 gives 5, and anything above 128 gives 8.
    int32_t depth = 1;
    while (depth < 8 && (1 << depth) < count) ++depth;
    return depth;
}

// The BMHD fields the reader uses; a chunk shorter than 20 bytes reads 0 for the rest.
struct Header {
    int32_t width = 0, height = 0, planes = 0, masking = 0, compression = 0, transparent = 0;
};

}  // namespace

// Reads on from the stream's current position, which must be the first byte of the body. The
// unnamed size argument is ignored, so the caller must provide a buffer for all planes. Returns 1
// on success and 0 on failure, not an error code.
int ilbm_read_body(VfsStream* stream, uint8_t* buffer, uint32_t, int32_t width, int32_t height, int32_t planes,
                   int32_t masking, int pbm)
{
    StreamReader in(stream);
    return read_body(in, buffer, width, height, planes, masking, pbm) ? 1 : 0;
}

int ilbm_read_body24(VfsStream* stream, uint8_t* buffer, uint32_t, int32_t width, int32_t height, int32_t planes,
                     int32_t masking)
{
    StreamReader in(stream);
    return read_body24(in, buffer, width, height, planes, masking) ? 1 : 0;
}

int ilbm_unpack_byterun1(VfsStream* stream, uint8_t* buffer, uint32_t, int32_t width, int32_t height, int32_t planes,
                         int32_t masking, int pbm)
{
    StreamReader in(stream);
    return unpack_byterun1(in, buffer, width, height, planes, masking, pbm) ? 1 : 0;
}

// Gathers one bit per plane into each pixel, the leftmost pixel being the top bit of its byte. Up
// to 8 planes are read plane-major and written as index bytes; 24 planes are read row-interleaved
// and written as 0x00RRGGBB words. For any other plane count the output is left untouched.
void ilbm_planar_to_chunky(const uint8_t* planar, int32_t width, int32_t height, int32_t planes, int32_t rowbytes,
                           void* out, int32_t out_row_bytes)
{
    if (planes >= 1 && planes <= 8) {
        auto* chunky = static_cast<uint8_t*>(out);
        // Bits are only ORed in below, so the indices must start at 0. Index rows lie width bytes
        // apart whatever out_row_bytes says; that argument counts only for 24 planes.
        std::memset(chunky, 0, static_cast<size_t>(width) * height);
        for (int32_t p = 0; p < planes; ++p) {
            const uint8_t bit = static_cast<uint8_t>(1u << p);
            for (int32_t y = 0; y < height; ++y) {
                const uint8_t* src = planar + (static_cast<size_t>(p) * height + y) * rowbytes;
                uint8_t* dst = chunky + static_cast<size_t>(y) * width;
                for (int32_t x = 0; x < width; ++x)
                    if (src[x >> 3] & (0x80 >> (x & 7))) dst[x] |= bit;
            }
        }
        return;
    }
    if (planes != 24) return;
    for (int32_t y = 0; y < height; ++y) {
        auto* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(out) + static_cast<size_t>(y) * out_row_bytes);
        const uint8_t* row = planar + static_cast<size_t>(y) * 24 * rowbytes;
        for (int32_t x = 0; x < width; ++x) {
            const size_t byte = static_cast<size_t>(x >> 3);
            const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
            uint32_t rgb = 0;
            // Planes 0 to 7 hold red, 8 to 15 green and 16 to 23 blue, each from its lowest bit
            // up. Plane 8 thus sets bit 8 of the word, the lowest green bit.
            for (int b = 0; b < 8; ++b) {
                if (row[(b)*rowbytes + byte] & mask) rgb |= 1u << (16 + b);
                if (row[(8 + b) * rowbytes + byte] & mask) rgb |= 1u << (8 + b);
                if (row[(16 + b) * rowbytes + byte] & mask) rgb |= 1u << b;
            }
            dst[x] = rgb;
        }
    }
}

void ilbm_decode_ham6(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height)
{
    decode_ham(chunky, out, palette, width, height, 6);
}

void ilbm_decode_ham8(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height)
{
    decode_ham(chunky, out, palette, width, height, 8);
}

// The palette must have an entry for each index that occurs; nothing is checked here, and
// ilbm_read passes tables of 256 so that any byte is in range.
void ilbm_indices_to_argb(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height)
{
    const size_t n = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < n; ++i) out[i] = palette[chunky[i]];
}

// Walks the chunks up to BODY, settles palette and transparent key, then decodes into index bytes
// or 32-bit words. Returns 0 or an error code. Pixels and palette are handed out only at the very
// end, so a failure leaves those outputs null with nothing for the caller to free.
int ilbm_read(VfsStream* stream, uint32_t flags, int pbm, uint32_t* caller_palette, int64_t pen_colour,
              int32_t* out_key, int32_t* out_width, int32_t* out_height, int32_t* out_depth, void** out_pixels,
              uint32_t** out_palette, IlbmColorRange* ranges, int32_t* out_range_count)
{
    if (out_pixels) *out_pixels = nullptr;
    if (out_palette) *out_palette = nullptr;
    if (out_key) *out_key = -1;
    if (out_range_count) *out_range_count = 0;

    StreamReader in(stream);
    // Skips the FORM id, its size and the form type, 12 bytes in all. The caller has already
    // decided between ILBM and PBM.
    in.seek(12);
    uint32_t palette[256] = {};
    int32_t colours = 0;
    bool have_cmap = false, half_brite = false, ham = false, ham8 = false;
    Header h;
    int32_t depth = 0;
    for (;;) {
        uint8_t id[4];
        if (in.read(id, 4) != 4) {
            // A file without a BODY is acceptable only as a pure palette, once a CMAP has been
            // found.
            if ((flags & IMGLOAD_PALETTEONLY) && have_cmap) break;
            return ERR_LOADPICTURE2;
        }
        const uint32_t length = in.be32();
        const int64_t data = in.tell();
        // Stops with the reader on the first byte of the body, where the decoders below carry on.
        // Chunks that follow BODY are therefore not seen.
        if (std::memcmp(id, "BODY", 4) == 0) break;
        if (std::memcmp(id, "BMHD", 4) == 0) {
            uint8_t b[20] = {};
            // A longer header is cut at 20 bytes and a shorter one leaves zeros, so the field
            // reads below stay inside b.
            in.read(b, std::min<uint32_t>(length, 20));
            h.width = b[0] << 8 | b[1];
            h.height = b[2] << 8 | b[3];
            h.planes = b[8];
            h.masking = b[9];
            h.compression = b[10];
            h.transparent = b[12] << 8 | b[13];
            depth = std::min(h.planes, 24);
        } else if (std::memcmp(id, "CMAP", 4) == 0) {
            // The clamp keeps both rgb (256 * 3 = 768 bytes) and palette within bounds. Trailing
            // bytes that do not make up a whole colour are ignored.
            colours = static_cast<int32_t>(std::min<uint32_t>(length / 3, 256));
            uint8_t rgb[768];
            in.read_exact(rgb, static_cast<size_t>(colours) * 3);
            for (int32_t i = 0; i < colours; ++i)
                palette[i] = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
            have_cmap = true;
        } else if (std::memcmp(id, "CAMG", 4) == 0) {
            const uint32_t mode = length >= 4 ? in.be32() : 0;
            if (mode & 0x80) half_brite = true;
            if (mode & 0x800) {
                ham = true;
                // HAM pixels come out as 32-bit colours, so the reported depth is 24 although
                // h.planes keeps the stored count. BMHD has to come before CAMG: the ham8 test
                // needs its plane count, and a later BMHD would set depth anew.
                depth = 24;
                ham8 = h.planes >= 7;
            }
        } else if (std::memcmp(id, "CRNG", 4) == 0 && ranges && out_range_count) {
            // The ranges array must have room for 128 entries; one more CRNG chunk fails the whole
            // read.
            if (*out_range_count >= 128) return ERR_LOADPICTURE2;
            uint8_t b[8] = {};
            in.read(b, std::min<uint32_t>(length, 8));
            IlbmColorRange& r = ranges[(*out_range_count)++];
            r.rate = static_cast<uint16_t>(b[2] << 8 | b[3]);
            r.flags = static_cast<uint16_t>(b[4] << 8 | b[5]);
            r.low = b[6];
            r.high = b[7];
        }
        // Going back to the start of the data first makes the step independent of how much a
        // branch above consumed. Chunks are padded to even length, so a length of 5 moves on by 6.
        in.seek(data);
        in.skip(uint64_t(length) + (length & 1));
    }

    // Header-only requests still walk all chunks up to BODY, because a CAMG chunk can change the
    // depth.
    if (flags & IMGLOAD_HEADERONLY) {
        if (out_width) *out_width = h.width;
        if (out_height) *out_height = h.height;
        if (out_depth) *out_depth = depth;
        return 0;
    }
    // Keeps the shift below within 1 to 8 even when depth is 0 (no usable header) or 24.
    const int32_t index_depth = std::clamp(depth, 1, 8);
    if (half_brite && depth >= 1 && depth <= 8) {
        // At depth 6 entries 32 to 63 become half-bright copies of 0 to 31, replacing whatever
        // CMAP had there. The mask drops the bits that the shift carries into the neighbouring
        // component: 0xFFFFFF becomes 0x7F7F7F.
        const int32_t half = 1 << (depth - 1);
        for (int32_t i = 0; i < half; ++i) palette[half + i] = (palette[i] >> 1) & 0x7F7F7F;
    }
    // The transparent colour counts only when it is an index of the picture's palette.
    const bool transparent_valid = depth <= 8 && h.transparent < (1 << index_depth);
    const int32_t masked_key = (h.masking == 2 && (flags & IMGLOAD_MASK) && transparent_valid) ? h.transparent : -1;

    const bool indexed = flags & IMGLOAD_INDEXED;
    // This also turns away HAM pictures, whose depth was raised to 24 above.
    if (indexed && depth > 8) return ERR_NOPALETTE;
    int32_t key = -1;
    Block pixels, chunky;
    const int32_t w = h.width, ht = h.height;
    if (indexed && (flags & IMGLOAD_PALETTEONLY)) {
        // A palette file need not have a BMHD, so the depth is then derived from the number of
        // colours. No size check applies on this path, since no pixels are allocated or returned.
        if (h.planes == 0) depth = depth_for_colours(colours);
        key = masked_key;
    } else {
        if (!image_size_ok(w, ht)) return ERR_LOADPICTURE2;
        const bool planes_ok =
            pbm ? (h.planes >= 1 && h.planes <= 8) : ((h.planes >= 1 && h.planes <= 8) || h.planes == 24);
        if (!planes_ok) return ERR_LOADPICTURE2;
        const size_t n = static_cast<size_t>(int64_t(w) * ht);
        const int32_t rb = ilbm_rowbytes(w);
        // An uncompressed body must be in the file: refuse a short one before allocating.
        if (h.compression == 0) {
            // Rows are counted as they lie in the file: a PBM row is rounded up to even, and an
            // ILBM row includes its mask plane. With 40 bytes per plane row, 4 planes and a mask
            // make 200 bytes. Packed bodies get no such test because their size cannot be told
            // from the dimensions.
            const int64_t row =
                pbm ? ((int64_t(w) + 1) & ~int64_t(1)) : int64_t(rb) * (h.planes + (h.masking == 1 ? 1 : 0));
            if (row * ht > in.remaining()) return ERR_LOADPICTURE2;
        }
        // The colours the indices become, settled before the body is read so that rows
        // turn into 32-bit words as they are decoded. The caller's palette takes the
        // file's colours past its own only once the picture is read.
        uint32_t colours[256];
        // From here to the end of the block this table hides the colour count of the same name.
        std::memcpy(colours, palette, sizeof colours);
        if (h.planes > 8 || indexed || ham) {
            // Indexed output reports the transparent index itself as the key; the branches below
            // report a colour instead.
            if (indexed) key = masked_key;
        } else if (caller_palette) {
            // The caller's palette ends at the first 0xFFFFFFFF or after 256 entries. Its colours
            // replace the file's from index 0 up; with 4 given, indices 4 to 255 keep the file's
            // colours. No key is set in this case.
            int32_t given = 0;
            while (given < 256 && caller_palette[given] != 0xFFFFFFFFu) ++given;
            std::memcpy(colours, caller_palette, sizeof(uint32_t) * size_t(given));
        } else if (pen_colour == -1 && !(flags & (IMGLOAD_KEYCOLOR | IMGLOAD_MASK))) {
            // nothing to change
        } else if (h.planes == 1 && !(flags & IMGLOAD_MASK)) {
            // For one plane the transparent index is the background and its colour becomes the
            // key. The other index takes the pen colour, so with t = 0 a pen of 0xFF0000 goes into
            // entry 1.
            const int32_t t = transparent_valid ? h.transparent : 0;
            key = static_cast<int32_t>(palette[t]);
            if (pen_colour != -1) palette[t == 0 ? 1 : 0] = static_cast<uint32_t>(pen_colour);
        } else if (h.masking == 2 || h.planes == 1) {
            if (transparent_valid) {
                // The transparent index needs a colour no other entry has, or opaque pixels would
                // match the key too. The search starts at 0xA8A8A8 and goes on to 0xA8A8B7 and so
                // forth; as the table has only 256 entries, a free value is found after at most
                // 256 steps.
                uint32_t k = 0xA8A8A8;
                while (std::find(palette, palette + 256, k) != palette + 256) k += 15;
                palette[h.transparent] = k;
                key = static_cast<int32_t>(k);
            }
        }
        // The key and pen changes above went into palette, so the conversion table is copied
        // again. With a caller palette this would undo the merge just made.
        if (!caller_palette) std::memcpy(colours, palette, sizeof colours);

        if (!indexed && !(pixels.p = bitmap_pixels_alloc(w, ht, 1))) return ERR_MEM;
        // Indices of the whole picture only where they are the output or a PBM's body.
        const bool whole_indices = h.planes <= 8 && (indexed || pbm);
        // On failure the Block already holding the 32-bit pixels frees them.
        if (whole_indices && !(chunky.p = sys_alloc(n, 1))) return ERR_MEM;

        auto* out32 = static_cast<uint32_t*>(pixels.p);
        auto* indices = static_cast<uint8_t*>(chunky.p);
        // One row of indices into the output: kept, or turned into colours.
        auto to_output = [&](int32_t y, const uint8_t* row) {
            // Computed in size_t so that the row offset is not limited to 32-bit signed
            // arithmetic.
            const size_t at = static_cast<size_t>(y) * w;
            if (indexed)
                std::memcpy(indices + at, row, static_cast<size_t>(w));
            else if (ham)
                (ham8 ? ilbm_decode_ham8 : ilbm_decode_ham6)(row, out32 + at, palette, w, 1);
            else
                ilbm_indices_to_argb(row, out32 + at, colours, w, 1);
        };
        bool ok;
        if (!pbm)
            ok = decode_planar_rows(in, w, ht, h.planes, h.masking, h.compression, out32, to_output);
        else if (h.compression == 0)
            ok = read_body(in, indices, w, ht, h.planes, h.masking, pbm);
        else
            ok = unpack_byterun1(in, indices, w, ht, h.planes, h.masking, pbm);
        if (!ok) return ERR_LOADPICTURE2;
        // A PBM body was read whole into indices, so its rows are converted now. Indexed output is
        // already in place, and ILBM rows went through to_output while decoding.
        if (pbm && !indexed)
            for (int32_t y = 0; y < ht; ++y) to_output(y, indices + static_cast<size_t>(y) * w);
        // All 256 entries are written back, so the caller's array must be that long even when its
        // own colours ended earlier.
        if (caller_palette && h.planes <= 8 && !indexed && !ham) std::memcpy(caller_palette, colours, sizeof colours);
    }

    // The copy includes half-bright entries and any key or pen change, but not the caller's
    // colours. HAM and 24-plane pictures get none because their depth is above 8.
    if (out_palette && depth <= 8 && (flags & IMGLOAD_GETPALETTE)) {
        auto* copy = static_cast<uint32_t*>(sys_alloc(1024, 0));
        if (!copy) return ERR_MEM;
        std::memcpy(copy, palette, 1024);
        *out_palette = copy;
    }
    // If the caller does not want the pixels they stay in their Block and are freed on return. In
    // the palette-only case the pointer handed out is null.
    if (out_pixels) *out_pixels = indexed ? chunky.release() : pixels.release();
    if (out_width) *out_width = w;
    if (out_height) *out_height = ht;
    if (out_depth) *out_depth = depth;
    if (out_key) *out_key = key;
    return 0;
}

// ---- writer ----

size_t ilbm_pack_byterun1(const uint8_t* row, uint8_t* out, size_t count)
{
    // Packs one row as a self-contained unit, which is how unpack_unit reads it back. The row 1 2
    // 2 2 3 gives 00 01, FE 02, 00 03: a literal, a run of 3 and another literal. The check here
    // is needed because row[0] is read unconditionally below.
    if (count == 0) return 0;
    uint8_t buf[384];
    // buf holds the bytes not yet written, n their number, and rstart the place in buf where the
    // latest stretch of equal bytes begins. Once run is set, whatever came before rstart has been
    // written.
    size_t n = 0, o = 0, rstart = 0;
    bool run = false;
    auto literal = [&](size_t k) {
        out[o++] = static_cast<uint8_t>(k - 1);
        std::memcpy(out + o, buf, k);
        o += k;
    };
    auto repeat = [&](size_t k, uint8_t c) {
        // Here k is 2 to 128, giving -1 to -127, so the no-op code -128 is not produced.
        out[o++] = static_cast<uint8_t>(1 - static_cast<int>(k));
        out[o++] = c;
    };
    buf[n++] = row[0];
    for (size_t i = 1; i < count; ++i) {
        const uint8_t c = row[i];
        const uint8_t last = buf[n - 1];
        buf[n++] = c;
        if (!run) {
            // A literal holds at most 128 bytes, so the 129th byte is held back and starts the
            // next one.
            if (n > 128) {
                literal(n - 1);
                buf[0] = c;
                n = 1;
                rstart = 0;
            } else if (c == last) {
                // Inside a literal only three equal bytes are worth a run. A pair would take two
                // bytes either way and could force another literal header. At the start of the
                // buffer there is no literal to split, so two are enough.
                if (n - rstart >= 3) {
                    if (rstart > 0) literal(rstart);
                    run = true;
                } else if (rstart == 0) {
                    run = true;
                }
            } else {
                rstart = n - 1;
            }
        } else if (c != last || n - rstart > 128) {
            // The newest byte either differs or would be the 129th of the run, so it is left out
            // of the count and begins the next stretch.
            repeat(n - 1 - rstart, last);
            buf[0] = c;
            n = 1;
            rstart = 0;
            run = false;
        }
    }
    // The last stretch is still pending when the loop ends. It is never empty, as buf always keeps
    // the newest byte.
    if (run)
        repeat(n - rstart, buf[n - 1]);
    else
        literal(n);
    return o;
}

// Splits indices into planes with the planes of each row together, plane p of row y at (y * depth
// + p) * rb. That is the layout ilbm_write_body takes, not the plane-major one that
// ilbm_planar_to_chunky reads for up to 8 planes. Bits are only set, so planar must be zeroed
// beforehand, and index bits at or above depth are lost.
void ilbm_chunky_to_planar(const uint8_t* indices, int32_t index_bytes_per_row, uint8_t* planar, int32_t width,
                           int32_t height, int32_t depth)
{
    const size_t rb = static_cast<size_t>(ilbm_rowbytes(width));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = indices + static_cast<size_t>(y) * index_bytes_per_row;
        uint8_t* row = planar + static_cast<size_t>(y) * depth * rb;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
            for (int32_t p = 0; p < depth; ++p)
                if (src[x] & (1 << p)) row[p * rb + (x >> 3)] |= mask;
        }
    }
}

namespace {

// A partial write counts as failure.
bool write_all(VfsStream* s, const void* data, size_t n) { return vfs_write(s, data, n) == n; }

// IFF numbers are big-endian, so the bytes are laid out by hand whatever the machine's order.
bool write_be32(VfsStream* s, uint32_t v)
{
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                          static_cast<uint8_t>(v)};
    return write_all(s, b, 4);
}

}  // namespace

// Writes a packed BODY chunk from row-interleaved planes, each plane row as its own unit and
// without a mask plane. The length is known only after packing, so a 0 is written first and
// overwritten at the end; the stream must be seekable.
int ilbm_write_body(VfsStream* s, const uint8_t* planar, int32_t width, int32_t height, int32_t planes)
{
    if (!write_all(s, "BODY", 4)) return ERR_WRITE;
    const int64_t length_at = vfs_seek(s, 0, VFS_SEEK_CUR);
    if (!write_be32(s, 0)) return ERR_WRITE;
    const size_t rb = static_cast<size_t>(ilbm_rowbytes(width));
    std::vector<uint8_t> packed;
    std::vector<uint8_t> out;
    try {
        packed.resize(rb + rb / 64 + 8);
        // Room for a nearly full buffer plus one packed row: the buffer is flushed on reaching
        // 65536 bytes, so the inserts below do not need to grow it.
        out.reserve(65536 + packed.size());
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    uint64_t total = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t p = 0; p < planes; ++p) {
            const size_t n = ilbm_pack_byterun1(planar + (static_cast<size_t>(y) * planes + p) * rb, packed.data(), rb);
            out.insert(out.end(), packed.begin(), packed.begin() + static_cast<ptrdiff_t>(n));
            total += n;
            if (out.size() >= 65536) {
                if (!write_all(s, out.data(), out.size())) return ERR_WRITE;
                out.clear();
            }
        }
    }
    // The padding byte keeps the next chunk on an even offset and is not counted in total.
    if (total & 1) out.push_back(0);
    if (!out.empty() && !write_all(s, out.data(), out.size())) return ERR_WRITE;
    if (vfs_seek(s, length_at, VFS_SEEK_SET) < 0 || !write_be32(s, static_cast<uint32_t>(total))) return ERR_WRITE;
    // Back to the end, so that a caller can append further chunks or take the file size, as
    // ilbm_write_indices does.
    vfs_seek(s, 0, VFS_SEEK_END);
    return 0;
}

// Writes a whole file: header, CMAP for indexed pictures, body, then the FORM size. With indices
// the picture has depth planes; without them the 32-bit pixels go out as 24 planes, the top byte
// of each word being dropped. Arguments are checked before the file is opened, so a refused call
// does not touch the path.
int ilbm_write_indices(const char* path, const char* adapter, UserTagList* open_tags, const uint32_t* pixels,
                       int32_t width, int32_t height, const uint8_t* indices, int32_t index_bytes_per_row,
                       const uint32_t* palette, int32_t depth, int32_t transparent_pen)
{
    // The header stores both dimensions in 16 bits.
    if (width < 1 || width > 65535 || height < 1 || height > 65535) return ERR_BADDIMENSIONS;
    if (indices ? (depth < 1 || depth > 8 || !palette) : !pixels) return ERR_WRONGUSAGE;
    VfsStream* s = vfs_open(path, VFS_WRITE | VFS_ADAPTERS, adapter, open_tags);
    if (!s) {
        set_error_arg_string(path);
        return ERR_WRITEFILE;
    }
    const int32_t planes = indices ? depth : 24;
    const uint32_t pen = transparent_pen >= 0 ? static_cast<uint32_t>(transparent_pen) : 0;
    uint8_t head[48] = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'I', 'L', 'B', 'M', 'B', 'M', 'H', 'D', 0, 0, 0, 20};
    uint8_t* b = head + 20;
    b[0] = static_cast<uint8_t>(width >> 8), b[1] = static_cast<uint8_t>(width);
    b[2] = static_cast<uint8_t>(height >> 8), b[3] = static_cast<uint8_t>(height);
    b[8] = static_cast<uint8_t>(planes);
    // Masking 2 declares a transparent colour, the same value ilbm_read tests before it uses one.
    // Compression 1 below matches the packing in ilbm_write_body.
    b[9] = transparent_pen >= 0 ? 2 : 0;
    b[10] = 1;
    b[12] = static_cast<uint8_t>(pen >> 8), b[13] = static_cast<uint8_t>(pen);
    b[14] = 1, b[15] = 1;
    b[16] = b[0], b[17] = b[1], b[18] = b[2], b[19] = b[3];

    int result = 0;
    // Keeps the first error, so a later failure to close does not hide the original cause.
    auto fail = [&](int code) {
        if (!result) result = code;
    };
    // Only 40 bytes of head are used: 12 for the FORM header, 8 for the chunk header and 20 for
    // BMHD.
    if (!write_all(s, head, 40)) fail(ERR_WRITE);
    if (!result && indices) {
        const uint32_t entries = 1u << depth;
        // The table always has 2^depth entries, so palette must hold that many. Its length is a
        // multiple of 6 and thus even, and no padding byte is needed.
        std::vector<uint8_t> cmap(8 + entries * 3);
        std::memcpy(cmap.data(), "CMAP", 4);
        const uint32_t len = entries * 3;
        cmap[4] = static_cast<uint8_t>(len >> 24), cmap[5] = static_cast<uint8_t>(len >> 16);
        cmap[6] = static_cast<uint8_t>(len >> 8), cmap[7] = static_cast<uint8_t>(len);
        for (uint32_t i = 0; i < entries; ++i) {
            cmap[8 + 3 * i] = static_cast<uint8_t>(palette[i] >> 16);
            cmap[9 + 3 * i] = static_cast<uint8_t>(palette[i] >> 8);
            cmap[10 + 3 * i] = static_cast<uint8_t>(palette[i]);
        }
        if (!write_all(s, cmap.data(), cmap.size())) fail(ERR_WRITE);
    }
    if (!result) {
        const size_t rb = static_cast<size_t>(ilbm_rowbytes(width));
        // Both conversions below only set bits, so they depend on this block starting out cleared.
        auto* planar = static_cast<uint8_t*>(sys_alloc(rb * static_cast<size_t>(height) * planes, 1));
        if (!planar) {
            fail(ERR_MEM);
        } else {
            if (indices) {
                ilbm_chunky_to_planar(indices, index_bytes_per_row, planar, width, height, depth);
            } else {
                for (int32_t y = 0; y < height; ++y) {
                    uint8_t* row = planar + static_cast<size_t>(y) * 24 * rb;
                    const uint32_t* src = pixels + static_cast<size_t>(y) * width;
                    for (int32_t x = 0; x < width; ++x) {
                        const uint32_t c = src[x];
                        const uint8_t mask = static_cast<uint8_t>(0x80 >> (x & 7));
                        const size_t byte = static_cast<size_t>(x >> 3);
                        // The same plane order as in ilbm_planar_to_chunky: red in planes 0 to 7,
                        // green in 8 to 15, blue in 16 to 23, lowest bit first.
                        for (int bit = 0; bit < 8; ++bit) {
                            if (c & (1u << (16 + bit))) row[bit * rb + byte] |= mask;
                            if (c & (1u << (8 + bit))) row[(8 + bit) * rb + byte] |= mask;
                            if (c & (1u << bit)) row[(16 + bit) * rb + byte] |= mask;
                        }
                    }
                }
            }
            if (const int r = ilbm_write_body(s, planar, width, height, planes)) fail(r);
            sys_free(planar);
        }
    }
    if (!result) {
        // The value returned by the seek is used as the file size, so it has to be the position
        // held before the move, which ilbm_write_body left at the end. The FORM size leaves out
        // its own 8-byte header.
        const int64_t size = vfs_seek(s, 4, VFS_SEEK_SET);
        if (size < 8 || !write_be32(s, static_cast<uint32_t>(size - 8))) fail(ERR_WRITE);
    }
    // Reached on success and failure alike, so the stream is closed exactly once.
    if (!vfs_close(s)) fail(ERR_CLOSEFILE);
    return result;
}

int ilbm_write(const char* path, const char* adapter, UserTagList* open_tags, const uint32_t* pixels, int32_t width,
               int32_t height, Bitmap* index_bitmap, const uint32_t* palette, int32_t depth, int32_t transparent_pen)
{
    if (!index_bitmap)
        return ilbm_write_indices(path, adapter, open_tags, pixels, width, height, nullptr, 0, nullptr, depth,
                                  transparent_pen);
    // A larger bitmap is allowed; only its top left width by height pixels are written.
    if (index_bitmap->width < width || index_bitmap->height < height) return ERR_WRONGUSAGE;
    uint8_t* indices = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(index_bitmap, &indices, &bpr, 0);
    // Without a lock the planes stay clear: every row reads one row of zeros.
    std::vector<uint8_t> zeros;
    if (!lock) {
        try {
            // At least one byte, so that data() is not null: null indices would make
            // ilbm_write_indices take the 32-bit branch. The width itself is checked there.
            zeros.assign(static_cast<size_t>(std::max(width, 1)), 0);
        } catch (const std::bad_alloc&) {
            return ERR_MEM;
        }
        indices = zeros.data();
        bpr = 0;
    }
    const int r = ilbm_write_indices(path, adapter, open_tags, pixels, width, height, indices, bpr, palette, depth,
                                     transparent_pen);
    if (lock) bitmap_unlock_pixels(lock);
    return r;
}

// ---- the image loader's entry

int ilbm_read_image(VfsStream* stream, ImageLoadRequest* request, uint32_t pen_color, int, ImageReadResult* result)
{
    // Zeroed first, so a file too short to hold a form type is treated as ILBM and left to fail in
    // ilbm_read, which seeks to its own starting point.
    uint8_t magic[12] = {};
    vfs_seek(stream, 0, VFS_SEEK_SET);
    vfs_read(stream, magic, sizeof magic);
    const int pbm = std::memcmp(magic + 8, "PBM ", 4) == 0;
    // Widening to 64 bits keeps "no pen" (-1) apart from every 32-bit colour value that is passed
    // on.
    const int64_t pen = pen_color == 0xFFFFFFFFu ? -1 : int64_t(pen_color);
    return ilbm_read(stream, request->flags, pbm, request->palette, pen, &result->transparent_key, &result->width,
                     &result->height, &request->depth, &result->pixels, &result->palette, request->color_ranges,
                     &request->range_count);
}
