// IFF ILBM and PBM pictures: the reader (bit planes up to 8 with a palette, 24 planes of
// true colour, HAM6, HAM8, Extra-Half-Brite, colour ranges, a mask plane, ByteRun1) and
// the writer (indexed up to 8 planes or 24 planes, ByteRun1). The body readers, the
// ByteRun1 packer and unpacker, the plane converters and the HAM decoders serve the IFF
// anim and CDXL codecs as well.
//
// Planar buffers in memory: up to 8 planes plane-major (plane p, row r at
// (p * height + r) * rowbytes); more than 8 planes row-interleaved (row r, plane p at
// (r * planes + p) * rowbytes). rowbytes = ((width + 15) / 16) * 2. Chunky buffers hold
// one byte per pixel, rows of width bytes. The writer's planar buffer is row-interleaved
// for every plane count.
//
// Everything runs on the calling thread; buffers handed out come from sys_alloc.
#pragma once

#include <cstddef>
#include <cstdint>

struct VfsStream;
struct UserTagList;
struct Bitmap;
struct IlbmColorRange;
struct ImageLoadRequest;
struct ImageReadResult;

// Bytes of one plane row.
inline int32_t ilbm_rowbytes(int32_t width) { return ((width + 15) / 16) * 2; }

// Reads a picture from the stream (positioned anywhere; it seeks to offset 12). flags are
// the IMGLOAD_ bits; caller_palette (256 entries, may be null) is merged with the file's;
// pen_colour is -1 for none. Pixels are 32-bit 0x00RRGGBB words, or bytes of palette
// indices with IMGLOAD_INDEXED. ranges (128 entries) and out_range_count may be null.
// 0, ERR_LOADPICTURE2, ERR_NOPALETTE or ERR_MEM.
int ilbm_read(VfsStream* stream, uint32_t flags, int pbm, uint32_t* caller_palette, int64_t pen_colour,
              int32_t* out_key, int32_t* out_width, int32_t* out_height, int32_t* out_depth, void** out_pixels,
              uint32_t** out_palette, IlbmColorRange* ranges, int32_t* out_range_count);

// BODY decoders: 1, or 0 when the data end where they may not. The body length is not used.
int ilbm_read_body(VfsStream* stream, uint8_t* buffer, uint32_t body_length, int32_t width, int32_t height,
                   int32_t planes, int32_t masking, int pbm);
int ilbm_read_body24(VfsStream* stream, uint8_t* buffer, uint32_t body_length, int32_t width, int32_t height,
                     int32_t planes, int32_t masking);
int ilbm_unpack_byterun1(VfsStream* stream, uint8_t* buffer, uint32_t body_length, int32_t width, int32_t height,
                         int32_t planes, int32_t masking, int pbm);

// Up to 8 planes: chunky indices (rows of width bytes; out_row_bytes unused). 24 planes:
// 0x00RRGGBB words in rows of out_row_bytes bytes. Other plane counts write nothing.
void ilbm_planar_to_chunky(const uint8_t* planar, int32_t width, int32_t height, int32_t planes, int32_t rowbytes,
                           void* out, int32_t out_row_bytes);
void ilbm_decode_ham6(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height);
void ilbm_decode_ham8(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height);
void ilbm_indices_to_argb(const uint8_t* chunky, uint32_t* out, const uint32_t* palette, int32_t width, int32_t height);

// Writes an ILBM: from an index bitmap (palette bitmap) with palette and depth 1..8, or
// without one from 32-bit pixels (rows of width words) as 24 planes. A bitmap that
// cannot be locked leaves the planes clear. transparent_pen -1 for none. 0,
// ERR_WRITEFILE (file name recorded), ERR_MEM, ERR_WRITE, ERR_CLOSEFILE or
// ERR_BADDIMENSIONS.
int ilbm_write(const char* path, const char* adapter, UserTagList* open_tags, const uint32_t* pixels, int32_t width,
               int32_t height, Bitmap* index_bitmap, const uint32_t* palette, int32_t depth, int32_t transparent_pen);
// The same with indices in memory (rows index_bytes_per_row apart, a locked index bitmap)
// in place of the bitmap.
int ilbm_write_indices(const char* path, const char* adapter, UserTagList* open_tags, const uint32_t* pixels,
                       int32_t width, int32_t height, const uint8_t* indices, int32_t index_bytes_per_row,
                       const uint32_t* palette, int32_t depth, int32_t transparent_pen);
// Plane p gets bit p of each index (row-interleaved planar buffer of depth planes).
void ilbm_chunky_to_planar(const uint8_t* indices, int32_t index_bytes_per_row, uint8_t* planar, int32_t width,
                           int32_t height, int32_t depth);
// Writes the BODY chunk of a row-interleaved planar buffer: 0 or ERR_WRITE.
int ilbm_write_body(VfsStream* stream, const uint8_t* planar, int32_t width, int32_t height, int32_t planes);
// Packs count bytes; out must hold count + (count + 127) / 128 bytes. The bytes written.
size_t ilbm_pack_byterun1(const uint8_t* row, uint8_t* out, size_t count);

// The image loader's reader of IFF ILBM and PBM files (the shape of ImageReaderFn):
// the request's palette is the caller palette, its colour ranges are filled.
int ilbm_read_image(VfsStream* stream, ImageLoadRequest* request, uint32_t pen_color, int orientation,
                    ImageReadResult* result);
