// Windows BMP reader and writer. Multi-byte header fields are little-endian.
//
// Reader invariants: every size taken from the header is checked before it drives an
// allocation (width and height above 0, width x height within kImageMaxPixels, in 64
// bits); pixel data is read only as far as the file holds it and what is missing stays
// 0; the palette starts right after the header (14 + its own size), so V4 and V5 headers
// put it in the right place.
#include "codecs/bmp.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "codecs/image_probe.h"
#include "files/vfs_stream.h"
#include "graphics/bitmap.h"
#include "runtime/errors.h"

namespace {

enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };
enum { kFileHeaderSize = 14, kInfoHeaderSize = 40, kHeaderEnd = 54 };

uint32_t bmp_le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t bmp_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The header fields after the magic (bytes 2 to 53 of the file).
struct BmpHeader {
    uint32_t file_size, data_offset, header_size;
    int32_t width, height;
    uint16_t bits;
    uint32_t compression, colors_used;
    uint32_t masks[4];  // red, green, blue, alpha bit fields (bytes 54 to 69)
};

// One colour channel of a bit-field pixel: the mask's shift and width.
struct Channel {
    uint32_t mask = 0;
    int shift = 0, bits = 0;
    explicit Channel(uint32_t m) : mask(m)
    {
        if (!m) return;
        while (!(m & 1)) m >>= 1, ++shift;
        while (m & 1) m >>= 1, ++bits;
    }
    uint32_t get(uint32_t v) const
    {
        if (!bits) return 0;
        uint32_t x = (v & mask) >> shift;
        // Scaled by shifts as the 5-6-5 layout always was: 5 bits 0x1F give 0xF8.
        return bits >= 8 ? x >> (bits - 8) : x << (8 - bits);
    }
};

// The bytes of a stored row, padded to a multiple of 4.
int64_t row_bytes(int64_t width, int bits) { return ((width * bits + 31) / 32) * 4; }

int64_t stream_bytes_from(VfsStream* s, int64_t offset)
{
    int64_t size = vfs_size(s);
    if (size < 0) return INT64_MAX;  // unknown size: reads stop at the end anyway
    return size > offset ? size - offset : 0;
}

}  // namespace

int bmp_decode_rle8(VfsStream* stream, int width, int height, uint32_t data_size, uint8_t* indices)
{
    // The data is read whole (it is at most the rest of the file) and decoded from memory.
    int64_t have = stream_bytes_from(stream, vfs_seek(stream, 0, VFS_SEEK_CUR));
    if (int64_t(data_size) > have) data_size = uint32_t(have);
    int64_t stride = (int64_t(width) + 3) & ~int64_t(3);
    SysBlock<uint8_t> row = sys_block<uint8_t>(stride, 1);
    SysBlock<uint8_t> data = sys_block<uint8_t>(data_size ? data_size : 1, 1);
    if (!row || !data) return 0;
    data_size = uint32_t(vfs_read(stream, data.get(), data_size));

    const uint8_t* p = data.get();
    const uint8_t* end = p + data_size;
    int y = height - 1;
    int64_t x = 0;
    uint8_t* r = row.get();
    bool dirty = false;  // the row buffer holds decoded indices not yet stored
    auto store = [&] {
        dirty = false;
        if (y >= 0) std::memcpy(indices + int64_t(y) * width, r, size_t(width));
        std::memset(r, 0, size_t(stride));
    };
    while (end - p >= 2 && y >= 0) {
        uint8_t n = p[0], v = p[1];
        p += 2;
        if (n > 0) {
            for (int i = 0; i < n; ++i, ++x)
                if (x < stride) r[x] = v;
            dirty = true;
        } else if (v == 0) {  // end of line
            store();
            --y, x = 0;
        } else if (v == 1) {  // end of bitmap
            store();
            break;
        } else if (v == 2) {  // delta
            if (end - p < 2) break;
            x += p[0];
            int dy = p[1];
            p += 2;
            if (dy > 0) {
                store();
                y -= dy;
            }
        } else {  // absolute run of v indices, padded to a 16-bit boundary
            for (int i = 0; i < v && p < end; ++i, ++x, ++p)
                if (x < stride) r[x] = *p;
            if ((v & 1) && p < end) ++p;
            dirty = true;
        }
    }
    if (dirty && y >= 0) store();  // the data ended inside a row: keep what was decoded
    return 1;
}

int bmp_read(VfsStream* stream, uint32_t flags, int* out_width, int* out_height, int32_t* out_depth,
             void** out_pixels, uint32_t** out_palette)
{
    *out_pixels = nullptr;
    *out_palette = nullptr;
    uint8_t h[kHeaderEnd + 16] = {};
    if (vfs_read(stream, h, 2) < 2) return ERR_READ;
    if (h[0] != 'B' || h[1] != 'M') return ERR_LOADPICTURE2;
    vfs_read(stream, h + 2, sizeof h - 2);  // a short header leaves zeros, refused below

    BmpHeader hd{};
    hd.file_size = bmp_le32(h + 2);
    hd.data_offset = bmp_le32(h + 10);
    hd.header_size = bmp_le32(h + 14);
    hd.width = int32_t(bmp_le32(h + 18));
    hd.height = int32_t(bmp_le32(h + 22));
    hd.bits = bmp_le16(h + 28);
    hd.compression = bmp_le32(h + 30);
    hd.colors_used = bmp_le32(h + 46);
    for (int i = 0; i < 4; ++i) hd.masks[i] = bmp_le32(h + kHeaderEnd + 4 * i);

    if (flags & IMGLOAD_HEADERONLY) {
        *out_width = hd.width;
        *out_height = hd.height;
        *out_depth = hd.bits;
        return 0;
    }
    // Rows are stored bottom-up; top-down files (negative height) are refused.
    if (!image_size_ok(hd.width, hd.height)) return ERR_LOADPICTURE2;
    // The 12-byte core header has 16-bit sizes and 3-byte palette entries: not read here.
    if (hd.header_size < kInfoHeaderSize) return ERR_LOADPICTURE2;

    const int bits = hd.bits;
    bool bitfields = hd.compression == BI_BITFIELDS || hd.compression == BI_ALPHABITFIELDS;
    bool rle8 = bits == 8 && hd.compression == BI_RLE8;
    bool known = (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
    // Compressions this reader does not decode would give wrong pixels: refused.
    if (!known || !(hd.compression == BI_RGB || rle8 || (bitfields && (bits == 16 || bits == 32))))
        return ERR_LOADPICTURE2;

    uint32_t palette[256] = {};
    if (bits <= 8) {
        uint32_t count = hd.colors_used ? hd.colors_used : 1u << bits;
        if (count > 256) count = 256;  // further entries are never used
        vfs_seek(stream, kFileHeaderSize + int64_t(hd.header_size), VFS_SEEK_SET);
        uint8_t entries[256 * 4] = {};
        vfs_read(stream, entries, count * 4);
        for (uint32_t i = 0; i < count; ++i)
            palette[i] = uint32_t(entries[4 * i + 2]) << 16 | entries[4 * i + 1] << 8 | entries[4 * i];
    }

    const bool indexed = flags & IMGLOAD_INDEXED;
    const int64_t width = hd.width, height = hd.height, pixels = width * height;
    SysBlock<uint8_t> indices;
    SysBlock<uint32_t> argb;
    int64_t stored = 0;  // rows decoded from the bottom up
    if (indexed) {
        if (bits > 8) return ERR_NOPALETTE;
    }
    const bool decode = !(indexed && (flags & IMGLOAD_PALETTEONLY));
    // Uncompressed rows absent from the file: a file without even one row holds no
    // picture, and is refused before the picture's memory is taken.
    if (decode && !rle8 && stream_bytes_from(stream, hd.data_offset) < row_bytes(width, bits))
        return ERR_LOADPICTURE2;
    if (!indexed) {
        argb.reset(bitmap_pixels_alloc(hd.width, hd.height, 1));
        if (!argb) return ERR_MEM;
    }
    if (decode) {
        if (bits <= 8) {
            indices = sys_block<uint8_t>(pixels, 1);
            if (!indices) return ERR_MEM;
        }
        vfs_seek(stream, hd.data_offset, VFS_SEEK_SET);
        if (rle8) {
            stored = height;
            // The header's file size gives the data size; a wrong one is bounded by the file.
            uint32_t data_size = hd.file_size > hd.data_offset ? hd.file_size - hd.data_offset : 0;
            int64_t have = stream_bytes_from(stream, hd.data_offset);
            if (!data_size || data_size > have) data_size = uint32_t(have < UINT32_MAX ? have : UINT32_MAX);
            if (!bmp_decode_rle8(stream, hd.width, hd.height, data_size, indices.get())) return ERR_MEM;
        } else {
            const int64_t stride = row_bytes(width, bits);
            SysBlock<uint8_t> row = sys_block<uint8_t>(stride, 1);
            if (!row) return ERR_MEM;
            Channel red(0x7C00), green(0x3E0), blue(0x1F);  // 16-bit BI_RGB is 5-5-5
            if (bitfields) red = Channel(hd.masks[0]), green = Channel(hd.masks[1]), blue = Channel(hd.masks[2]);
            for (; stored < height; ++stored) {
                size_t got = vfs_read(stream, row.get(), size_t(stride));
                if (got == 0) break;  // the rest of the picture stays 0
                if (got < size_t(stride)) std::memset(row.get() + got, 0, size_t(stride) - got);
                const int64_t y = height - 1 - stored;
                const uint8_t* s = row.get();
                if (bits <= 8) {
                    uint8_t* d = indices.get() + y * width;
                    if (bits == 8) {
                        std::memcpy(d, s, size_t(width));
                    } else {
                        const int per_byte = 8 / bits, m = (1 << bits) - 1;
                        for (int64_t x = 0; x < width; ++x)
                            d[x] = (s[x / per_byte] >> (8 - bits - bits * (x % per_byte))) & m;
                    }
                    continue;
                }
                uint32_t* d = argb.get() + y * width;
                for (int64_t x = 0; x < width; ++x) {
                    if (bits == 24) {
                        d[x] = uint32_t(s[3 * x + 2]) << 16 | s[3 * x + 1] << 8 | s[3 * x];
                    } else if (bits == 32 && !bitfields) {
                        d[x] = uint32_t(s[4 * x + 2]) << 16 | s[4 * x + 1] << 8 | s[4 * x];
                    } else {
                        uint32_t v = bits == 16 ? bmp_le16(s + 2 * x) : bmp_le32(s + 4 * x);
                        d[x] = red.get(v) << 16 | green.get(v) << 8 | blue.get(v);
                    }
                }
            }
        }
        if (!indexed && bits <= 8) {
            // Rows the file does not hold are index 0: its colour, where that is not the
            // cleared memory's 0 already.
            const int64_t first = rle8 ? 0 : (height - stored) * width;
            if (palette[0]) std::fill(argb.get(), argb.get() + first, palette[0]);
            const uint8_t* from = indices.get();
            uint32_t* to = argb.get();
            for (int64_t i = first; i < pixels; ++i) to[i] = palette[from[i]];
        }
    }

    if (bits <= 8 && (flags & IMGLOAD_GETPALETTE)) {
        *out_palette = static_cast<uint32_t*>(sys_alloc(sizeof palette, 0));
        if (!*out_palette) return ERR_MEM;
        std::memcpy(*out_palette, palette, sizeof palette);
    }
    *out_pixels = indexed ? static_cast<void*>(indices.release()) : static_cast<void*>(argb.release());
    *out_width = hd.width;
    *out_height = hd.height;
    *out_depth = bits;
    return 0;
}

void bmp_write_row(const uint8_t* indices, uint8_t* out, int count, int bits)
{
    if (bits == 8) {
        std::memcpy(out, indices, size_t(count));
        return;
    }
    const int per_byte = 8 / bits;
    std::memset(out, 0, size_t((count + per_byte - 1) / per_byte));
    for (int i = 0; i < count; ++i) out[i / per_byte] |= uint8_t(indices[i] << (8 - bits - bits * (i % per_byte)));
}

int bmp_write(const char* path, const char* adapter, UserTagList* open_tags, const uint32_t* pixels, int width,
              int height, const uint8_t* index_pixels, int index_bytes_per_row, const uint32_t* palette, int depth,
              int /*transparent_pen*/)
{
    int bits = 24;
    if (index_pixels) bits = depth <= 1 ? 1 : depth <= 4 ? 4 : 8;
    if (!image_size_ok(width, height)) return ERR_MEM;
    const int64_t stride = row_bytes(width, bits);
    const uint32_t entries = bits <= 8 ? 1u << bits : 0;
    if (stride * height + 4 * entries + 56 > UINT32_MAX) return ERR_MEM;  // the size field holds 32 bits

    VfsStream* s = vfs_open(path, VFS_WRITE | VFS_ADAPTERS, adapter, open_tags);
    if (!s) {
        set_error_arg_string(path);
        return ERR_WRITEFILE;
    }
    int result = 0;
    SysBlock<uint8_t> row = sys_block<uint8_t>(stride, 1);
    if (!row) result = ERR_MEM;
    auto put = [&](const void* data, size_t n) {
        if (!result && vfs_write(s, data, n) != n) result = ERR_WRITE;
    };
    if (!result) {
        uint8_t h[kHeaderEnd] = {'B', 'M'};
        auto set32 = [&](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i) h[at + i] = uint8_t(v >> (8 * i));
        };
        set32(2, uint32_t(stride * height + 4 * entries + 56));
        set32(10, kHeaderEnd + 4 * entries);
        set32(14, kInfoHeaderSize);
        set32(18, uint32_t(width));
        set32(22, uint32_t(height));
        h[26] = 1;
        h[28] = uint8_t(bits);
        put(h, 2);
        put(h + 2, sizeof h - 2);
        if (!result && vfs_seek(s, 0, VFS_SEEK_CUR) != kHeaderEnd) result = ERR_WRITE;
    }
    if (!result && bits <= 8) {
        for (uint32_t i = 0; i < entries; ++i) {
            uint32_t c = palette ? palette[i] : 0;
            uint8_t e[4] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0};
            put(e, 4);
        }
        for (int y = height - 1; y >= 0 && !result; --y) {
            bmp_write_row(index_pixels + int64_t(y) * index_bytes_per_row, row.get(), width, bits);
            put(row.get(), size_t(stride));
        }
    } else if (!result) {
        for (int y = height - 1; y >= 0 && !result; --y) {
            const uint32_t* src = pixels + int64_t(y) * width;
            uint8_t* d = row.get();
            for (int x = 0; x < width; ++x) {
                d[3 * x] = uint8_t(src[x]);
                d[3 * x + 1] = uint8_t(src[x] >> 8);
                d[3 * x + 2] = uint8_t(src[x] >> 16);
            }
            put(d, size_t(stride));
        }
    }
    const uint8_t tail[2] = {0, 0};
    put(tail, 2);
    if (!vfs_close(s) && !result) result = ERR_CLOSEFILE;
    return result;
}
