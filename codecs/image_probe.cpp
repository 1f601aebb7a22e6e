// Image file probe and load dispatch: the magic of the first bytes picks the reader, a
// header-only request is answered from the first 2048 bytes where the format allows.
//
// Every read here is bounded: header fields come from a zero-filled buffer, and the
// walks over PNG chunks, JPEG markers and TIFF entries move the stream forward each
// step, so they end at the end of the file.
#include "codecs/image_probe.h"

#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "codecs/bmp.h"
#include "codecs/gif.h"
#include "codecs/ilbm.h"
#include "codecs/jpeg.h"
#include "codecs/png.h"
#include "files/vfs_stream.h"

namespace {

// Tells picture formats apart by their leading bytes and either answers size, depth and
// transparency from the header or runs the format's decoder. Both public entry points rewind the
// stream themselves, and the header parsers take fields from the zero-filled start buffer, from
// the stream, or from both. A header-only request tries the header parser first and falls through
// to the decoder when that fails, with the header-only flag still set. JPEG orientation is
// gathered by the header walk and passed on to the decoder. A successful full load leaves the
// pixels with the file object and the palette with the request.
enum { kHeaderBytes = 2048, kMagicBytes = 64, kFindLimit = kHeaderBytes - 8 };

// The first byte is widened before the shift because 0x80 or more shifted by 24 would not fit a
// signed int; the other three bytes cannot reach that bit.
uint32_t probe_be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t probe_be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint16_t probe_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The first offset 0 to 2039 where the four bytes of id occur, or -1.
int find_id(const uint8_t* buffer, const char* id)
{
    // Tries every byte offset instead of stepping from chunk to chunk, so the first match counts
    // wherever it lies.
    for (int i = 0; i < kFindLimit; ++i)
        if (!std::memcmp(buffer + i, id, 4)) return i;
    return -1;
}

size_t read_start(VfsStream* s, uint8_t* buffer, size_t count)
{
    // Clearing first means a file shorter than count reads as zeros past its end, so callers can
    // compare magics without checking the returned length.
    std::memset(buffer, 0, count);
    vfs_seek(s, 0, VFS_SEEK_SET);
    return vfs_read(s, buffer, count);
}

// 16 and 32-bit values of the stream in a chosen byte order.
struct OrderedReader {
    VfsStream* s;
    bool little;
    uint32_t u16() { return little ? vfs_read_le16(s) : vfs_read_be16(s); }
    uint32_t u32() { return little ? vfs_read_le32(s) : vfs_read_be32(s); }
};

bool at_end(VfsStream* s) { return vfs_eof(s) != 0; }

int header_iff(const uint8_t* b, int32_t* depth, int32_t* mask, int* width, int* height)
{
    // The match is at the chunk id, and four id bytes and four length bytes come before the data.
    // With BMHD at 12, width is at 20, height at 22, planes at 28 and masking at 29.
    int at = find_id(b, "BMHD");
    if (at < 0) return ERR_LOADPICTURE2;
    *width = probe_be16(b + at + 8);
    *height = probe_be16(b + at + 10);
    // Masking value 2 means one palette index is transparent; a separate mask plane (value 1) is
    // not reported as a mask.
    int planes = b[at + 16];
    *mask = b[at + 17] == 2;
    *depth = planes;
    // Bit 0x800 of the CAMG view mode marks hold-and-modify, whose pixels reach colours outside
    // the palette. Such a picture with 6 planes is therefore reported as 24 bits deep, not 6.
    if (planes < 24) {
        int camg = find_id(b, "CAMG");
        if (camg >= 0 && (probe_be32(b + camg + 8) & 0x800)) *depth = 24;
    }
    return 0;
}

int header_png(VfsStream* s, const uint8_t* b, int32_t* depth, int32_t* alpha, int32_t* mask, int* width,
               int* height)
{
    // IHDR data start right after the four id bytes, hence the offsets 4 and 8 for the sizes.
    int at = find_id(b, "IHDR");
    if (at < 0) return ERR_LOADPICTURE2;
    *width = int(probe_be32(b + at + 4));
    *height = int(probe_be32(b + at + 8));
    // Depth is bits per channel times channels: 8-bit RGB (type 2) gives 24, 8-bit RGBA (type 6)
    // gives 32, and a palette picture (type 3) keeps its index size. An unknown colour type gives
    // 0.
    int bits = b[at + 12], type = b[at + 13];
    *depth = type == 0 || type == 3 ? bits : type == 2 ? 3 * bits : type == 4 ? 2 * bits : type == 6 ? 4 * bits : 0;
    *alpha = type == 6 || type == 4;
    *mask = 0;
    // Only palette pictures are searched for a tRNS chunk; for the other types mask stays 0.
    if (type != 3) return 0;
    // Chunks begin after the 8-byte signature.
    vfs_seek(s, 8, VFS_SEEK_SET);
    while (!at_end(s)) {
        uint8_t chunk[8];
        if (vfs_read(s, chunk, 8) < 8) break;
        if (!std::memcmp(chunk + 4, "IEND", 4)) break;
        if (!std::memcmp(chunk + 4, "tRNS", 4)) {
            *mask = 1;
            break;
        }
        // Skips the data and the 4-byte checksum. The length is widened to 64 bits first, so even
        // 0xFFFFFFFF remains a forward step.
        vfs_seek(s, int64_t(probe_be32(chunk)) + 4, VFS_SEEK_CUR);
    }
    return 0;
}

// Walks the first Exif directory for the orientation tag (274).
void exif_orientation(VfsStream* s, int64_t tiff, int* orientation)
{
    uint8_t order[2] = {};
    vfs_seek(s, tiff, VFS_SEEK_SET);
    if (vfs_read(s, order, 2) < 2) return;
    bool little = order[0] == 'I' && order[1] == 'I';
    if (!little && !(order[0] == 'M' && order[1] == 'M')) return;
    OrderedReader r{s, little};
    r.u16();  // 42
    // Offsets inside the Exif block count from its byte order mark, not from the start of the
    // file, so tiff is added.
    vfs_seek(s, tiff + r.u32(), VFS_SEEK_SET);
    uint32_t entries = r.u16();
    // Each entry takes 12 bytes: tag 2, type 2, count 4, value 4. The loop ends once an
    // orientation is set, so a value found earlier is not replaced.
    for (uint32_t i = 0; i < entries && *orientation == 0 && !at_end(s); ++i) {
        uint32_t tag = r.u16();
        r.u16();  // type
        r.u32();  // count
        // A 16-bit value sits in the first two of the four value bytes in either byte order; the
        // other two are read only to stay aligned with the next entry.
        uint32_t value = r.u16();
        r.u16();
        if (tag == 274) *orientation = int(value);
    }
}

int header_jpeg(VfsStream* s, int32_t* depth, int32_t* alpha, int* width, int* height, int* orientation)
{
    // Skips the two-byte start marker that the caller has already matched.
    vfs_seek(s, 2, VFS_SEEK_SET);
    for (;;) {
        int c = vfs_getc(s);
        if (c < 0) break;
        if (c != 0xFF) continue;  // bytes outside markers
        // A marker code may be preceded by extra 0xFF fill bytes, which are skipped here.
        int code = vfs_getc(s);
        while (code == 0xFF) code = vfs_getc(s);
        if (code < 0) break;
        if (code == 0) continue;                                          // a stuffed 0xFF byte
        if ((code >= 0xD0 && code <= 0xD9) || code == 0x01) continue;  // markers without a segment
        // Remembers where the length field starts. The length includes its own two bytes, so start
        // + length is the next marker, wherever the parsing below leaves the stream.
        const int64_t start = vfs_seek(s, 0, VFS_SEEK_CUR);
        const uint32_t length = vfs_read_be16(s);
        // Frame headers carry the size. C4 and CC lie in the same range but define Huffman tables
        // and arithmetic coding conditions, so they are skipped like other segments.
        if ((code >= 0xC0 && code <= 0xCE && code != 0xC4 && code != 0xCC) || code == 0xDE) {
            vfs_getc(s);  // precision
            // Height is stored before width. Orientations 5 to 8 swap the sides, so a 4000 x 3000
            // frame with orientation 6 is reported as 3000 x 4000. This relies on the Exif block
            // coming before the frame header.
            uint32_t h = vfs_read_be16(s), w = vfs_read_be16(s);
            const int components = vfs_getc(s);
            if (at_end(s)) break;
            // Four-component (CMYK) pictures are decoded unturned, so their size is too.
            bool turned = *orientation >= 5 && *orientation <= 8 && components != 4;
            *width = int(turned ? h : w);
            *height = int(turned ? w : h);
            *depth = 24;
            *alpha = 0;
            return 0;
        }
        if (code == 0xE1) {
            uint8_t id[6] = {};
            vfs_read(s, id, 6);
            // The TIFF structure starts 8 bytes after start: 2 for the length and 6 for the Exif
            // id with its two zero bytes.
            if (!std::memcmp(id, "Exif", 4)) exif_orientation(s, start + 8, orientation);
        }
        if (length < 2) break;  // a segment that does not advance
        vfs_seek(s, start + length, VFS_SEEK_SET);
    }
    // No frame header before the end: not a picture we can size, Exif block or not.
    return ERR_LOADPICTURE2;
}

int header_tiff(VfsStream* s, bool little, int32_t* depth, int32_t* alpha, int* width, int* height)
{
    OrderedReader r{s, little};
    vfs_seek(s, 4, VFS_SEEK_SET);
    // The word at offset 4 is the file offset of the first directory, the only one read.
    vfs_seek(s, r.u32(), VFS_SEEK_SET);
    uint32_t entries = r.u16();
    bool found = false, rgb = false;
    // One bit and one sample are the values that hold when the directory leaves these tags out,
    // giving depth 1.
    uint32_t bits = 1, samples = 1, bits_count = 0, bits_offset = 0;
    for (uint32_t i = 0; i < entries && !at_end(s); ++i) {
        uint32_t tag = r.u16();
        uint32_t count = 0;
        // Both branches consume the same 6 bytes of type and count, and each case below consumes
        // the 4 value bytes; a case that read fewer would shift all later entries.
        if (tag == 258) {
            r.u16();
            count = r.u32();
        } else {
            vfs_seek(s, 6, VFS_SEEK_CUR);
        }
        switch (tag) {
        case 256: *width = int(r.u16()), r.u16(), found = true; break;
        case 257: *height = int(r.u16()), r.u16(), found = true; break;
        case 258:
            bits_count = count;
            // Up to two 16-bit sizes fit in the value field, and the first then stands for all
            // samples. Three or more are stored elsewhere, and the field holds their offset.
            if (count > 2)
                bits_offset = r.u32();
            else
                bits = r.u16(), r.u16();
            break;
        case 262: rgb = r.u16() == 2, r.u16(); break;
        case 277: samples = r.u16(), r.u16(); break;
        default: r.u32(); break;
        }
    }
    if (!found) return ERR_LOADPICTURE2;
    if (bits_offset && bits_count) {
        // Per-sample sizes stored apart: their sum (at most the count the directory names).
        int64_t back = vfs_seek(s, bits_offset, VFS_SEEK_SET);
        uint32_t sum = 0;
        // Sizes 8, 8, 8 add up to 24. The cap of 16 keeps a huge count from driving a long loop.
        for (uint32_t i = 0; i < bits_count && i < 16 && !at_end(s); ++i) sum += r.u16();
        vfs_seek(s, back, VFS_SEEK_SET);
        *depth = int32_t(sum);
    } else {
        *depth = int32_t(bits * samples);  // a directory without SamplesPerPixel counts one sample
    }
    *alpha = rgb && samples == 4;
    return 0;
}

int header_gif(VfsStream* s, const uint8_t* b, int32_t* depth, int32_t* alpha, int32_t* mask, int* width,
               int* height)
{
    // The low three bits hold the table size less one, and bit 0x80 says a global palette follows
    // the 13 header bytes. For 0xF7 that is 8 bits and 256 entries of 3 bytes, so the blocks start
    // at 781.
    int bits = (b[10] & 7) + 1;
    int64_t pos = 13 + ((b[10] & 0x80) ? 3 * (int64_t(1) << bits) : 0);
    *mask = 0;
    if (pos < 800) {
        vfs_seek(s, pos, VFS_SEEK_SET);
        // Walks extension blocks (0x21) until another block type appears or the next one would
        // start at offset 1000 or later, so a late transparency flag is not seen.
        while (pos < 1000 && vfs_getc(s) == 0x21) {
            int label = vfs_getc(s);
            int size = vfs_getc(s);
            // The graphic control extension has its flags in its first data byte; bit 0 says a
            // transparent index is present.
            if (label == 0xF9 && size >= 4) {
                *mask = vfs_getc(s) & 1;
                break;
            }
            while (size > 0) {  // sub-blocks until the terminator
                vfs_seek(s, size, VFS_SEEK_CUR);
                size = vfs_getc(s);
            }
            // A negative size means the data ended inside an extension, so mask stays 0.
            if (size < 0) break;
            pos = vfs_seek(s, 0, VFS_SEEK_CUR);
        }
    }
    *width = probe_le16(b + 6);
    *height = probe_le16(b + 8);
    *depth = bits;
    *alpha = 0;
    return 0;
}

// ---- the built-in full-load readers, in the shape the dispatch calls

int read_bmp(VfsStream* s, ImageLoadRequest* req, uint32_t, int, ImageReadResult* out)
{
    return bmp_read(s, req->flags, &out->width, &out->height, &req->depth, &out->pixels, &out->palette);
}

int read_png(VfsStream* s, ImageLoadRequest* req, uint32_t, int, ImageReadResult* out)
{
    // The outcome is taken from the error argument, not from the return value.
    int error = 0;
    png_read(s, req->flags, &out->width, &out->height, &req->depth, &out->pixels, &out->palette,
             &out->transparent_key, &req->alpha, &error);
    return error;
}

int read_jpeg(VfsStream* s, ImageLoadRequest* req, uint32_t, int orientation, ImageReadResult* out)
{
    const int header_only = (req->flags & IMGLOAD_HEADERONLY) != 0;
    uint32_t* pixels = nullptr;
    // A header-only call passes no pixel pointer, so the result's pixels stay null.
    int r = jpeg_read(s, 0, header_only, orientation, &out->width, &out->height, header_only ? nullptr : &pixels);
    out->pixels = pixels;
    if (!r) req->depth = 24;
    return r;
}

// The full-load reader of each format, by IMGFMT_ code.
const ImageReaderFn kReaders[IMGFMT_ILBM + 1] = {read_bmp, read_png, read_jpeg, gif_read_image, ilbm_read_image};

}  // namespace

// Outputs that a format does not supply are left as they were: mask is written only for ILBM, PNG
// and GIF, orientation only for JPEG. Callers should set them beforehand.
int image_read_header(VfsStream* stream, int32_t* kind, int* width, int* height, int32_t* depth, int32_t* alpha,
                      int32_t* mask, int* orientation)
{
    uint8_t b[kHeaderBytes];
    read_start(stream, b, sizeof b);
    *kind = IMGFMT_UNKNOWN;
    int r = ERR_LOADPICTURE2;
    int32_t k = IMGFMT_UNKNOWN;
    if (!std::memcmp(b, "FORM", 4) && !std::memcmp(b + 8, "ILBM", 4)) {
        *alpha = 0;
        r = header_iff(b, depth, mask, width, height), k = IMGFMT_ILBM;
    } else if (b[0] == 0x89 && !std::memcmp(b + 1, "PNG", 3)) {
        r = header_png(stream, b, depth, alpha, mask, width, height), k = IMGFMT_PNG;
    } else if (b[0] == 0xFF && b[1] == 0xD8) {
        r = header_jpeg(stream, depth, alpha, width, height, orientation), k = IMGFMT_JPEG;
    } else if (b[0] == 'B' && b[1] == 'M') {
        *width = int(uint32_t(b[18] | b[19] << 8 | b[20] << 16 | uint32_t(b[21]) << 24));
        // Held in 64 bits so that negating the lowest 32-bit value cannot overflow; -480 becomes
        // 480.
        int64_t h = int32_t(uint32_t(b[22] | b[23] << 8 | b[24] << 16 | uint32_t(b[25]) << 24));
        *height = int(h < 0 ? -h : h);  // top-down files store a negative height
        *depth = probe_le16(b + 28);
        *alpha = 0;
        r = 0, k = IMGFMT_BMP;
    } else if ((!std::memcmp(b, "MM", 2) && b[2] == 0 && b[3] == 0x2A) ||
               (!std::memcmp(b, "II", 2) && b[2] == 0x2A && b[3] == 0)) {
        r = header_tiff(stream, b[0] == 'I', depth, alpha, width, height), k = IMGFMT_TIFF;
    } else if (!std::memcmp(b, "GIF87a", 6) || !std::memcmp(b, "GIF89a", 6)) {
        r = header_gif(stream, b, depth, alpha, mask, width, height), k = IMGFMT_GIF;
    }
    // A format that was recognised but could not be parsed still leaves kind at IMGFMT_UNKNOWN.
    if (!r) *kind = k;
    return r;
}

void image_file_free(ImageFile* file)
{
    // The palette is not released here, because a load hands it to the request and not to the
    // file.
    if (!file) return;
    // The platform decoder gives no images on this system (see image_probe_and_load), so
    // a native image never exists to release.
    sys_free(file->pixels);
    sys_free(file);
}

// The pointer is borrowed and ends with image_file_free.
void* image_file_pixels(const ImageFile* file) { return file ? file->pixels : nullptr; }

int image_probe_and_load(VfsStream* stream, int loader, ImageLoadRequest* request, ImageFile** out_file,
                         int* out_width, int* out_height)
{
    if (out_file) *out_file = nullptr;
    // This system has no image decoder of its own: the "native" entry of the loader chain
    // answers every file as one it cannot decode, and the chain goes on.
    if (loader == IMAGE_LOADER_NATIVE) return ERR_LOADPICTURE2;

    // The owner frees this block on every early return below, but only the block itself, not
    // pixels stored in it.
    SysBlock<ImageFile> file(static_cast<ImageFile*>(sys_alloc(sizeof(ImageFile), 1)));
    if (!file) return ERR_MEM;
    file->kind = IMGFMT_UNKNOWN;
    const uint32_t flags = request->flags;
    const bool header_only = flags & IMGLOAD_HEADERONLY;
    const uint32_t pen = (flags & IMGLOAD_PENCOLOR) ? request->pen_color : 0xFFFFFFFFu;
    int width = 0, height = 0;

    if (header_only) {
        int orientation = 0;
        // Failure is not final: a PBM file, which the header parser does not answer, goes on to
        // its reader below.
        if (!image_read_header(stream, &request->kind, &width, &height, &request->depth, &request->alpha,
                               &request->mask, &orientation)) {
            *out_width = width;
            *out_height = height;
            return 0;
        }
    }

    uint8_t magic[kMagicBytes];
    read_start(stream, magic, sizeof magic);
    int32_t kind;
    const char* name;
    int orientation = 0;
    if (!std::memcmp(magic, "FORM", 4) && !std::memcmp(magic + 8, "ILBM", 4)) {
        kind = IMGFMT_ILBM, name = "IFF ILBM";
    } else if (!std::memcmp(magic, "FORM", 4) && !std::memcmp(magic + 8, "PBM ", 4)) {
        kind = IMGFMT_ILBM, name = "IFF PBM";
    } else if (magic[0] == 0xFF && magic[1] == 0xD8) {
        kind = IMGFMT_JPEG, name = "JPEG";
        int32_t k, d, a, m;
        int w, h;
        // Run only for the orientation; the other outputs are dropped and the result is ignored,
        // so orientation stays 0 if none is found.
        image_read_header(stream, &k, &w, &h, &d, &a, &m, &orientation);
    } else if (magic[0] == 0x89 && !std::memcmp(magic + 1, "PNG", 3)) {
        kind = IMGFMT_PNG, name = "PNG";
    } else if (magic[0] == 'B' && magic[1] == 'M') {
        kind = IMGFMT_BMP, name = "BMP";
    } else if (!std::memcmp(magic, "GIF87a", 6) || !std::memcmp(magic, "GIF89a", 6)) {
        kind = IMGFMT_GIF, name = "GIF";
    } else {
        // TIFF ends here too: its header can be answered above, but no reader decodes it.
        return ERR_LOADPICTURE2;
    }
    std::snprintf(request->format_name, sizeof request->format_name, "%s", name);

    // The kind indexes the table directly, so a new format needs its table entry at the position
    // of its IMGFMT_ code.
    const ImageReaderFn reader = kReaders[kind];
    // The magic read moved the stream, and readers expect it at the start.
    vfs_seek(stream, 0, VFS_SEEK_SET);
    ImageReadResult result;
    // A failing reader keeps nothing, so only the file block has to be freed, which its owner
    // does.
    if (int r = reader(stream, request, pen, orientation, &result)) return r;
    file->kind = kind;
    file->pixels = result.pixels;
    // Every reader's 32-bit output is a bitmap_pixels_alloc block.
    file->bitmap_block = result.pixels && !(flags & IMGLOAD_INDEXED);
    request->native_flag = 0;
    request->kind = kind;
    *out_width = result.width;
    *out_height = result.height;
    // The request takes over the palette, even when no file is handed out.
    request->palette = result.palette;
    request->transparent_key = result.transparent_key;
    if (header_only) return 0;
    // Without out_file the pixels have no taker and must be freed by hand, since the owner frees
    // only the ImageFile block.
    if (out_file)
        *out_file = file.release();
    else
        sys_free(result.pixels);
    return 0;
}
