// Windows BMP: 1, 4, 8 (plain or RLE8), 16 and 32-bit (plain or bit fields) and 24-bit
// pictures read into 32-bit pixels or 8-bit indices; 1, 4, 8 and 24-bit pictures
// written. bmp_write_row also packs the index rows of the PNG writer.
#pragma once

#include <cstdint>

struct VfsStream;
struct UserTagList;

// flags: IMGLOAD_* bits. Out pixels (sys_alloc, the caller's) are 32-bit words, or
// bytes with IMGLOAD_INDEXED; *out_palette is a 256-entry copy (sys_alloc) with
// IMGLOAD_GETPALETTE for 8 bits or less, else null. 0, ERR_READ, ERR_LOADPICTURE2,
// ERR_NOPALETTE or ERR_MEM.
int bmp_read(VfsStream* stream, uint32_t flags, int* out_width, int* out_height, int32_t* out_depth,
             void** out_pixels, uint32_t** out_palette);

// Decodes data_size bytes of RLE8 data from the stream's position into indices
// (width x height bytes, rows top to bottom, cleared by the caller). 1, or 0 when its
// buffers cannot be allocated.
int bmp_decode_rle8(VfsStream* stream, int width, int height, uint32_t data_size, uint8_t* indices);

// Writes an indexed picture (index_pixels with index_bytes_per_row, palette, depth 1 to
// 8) or, when index_pixels is null, a 24-bit picture of the 32-bit pixels (rows of
// width words). The transparent pen is not stored. 0, ERR_WRITEFILE (file name
// recorded), ERR_MEM, ERR_WRITE or ERR_CLOSEFILE.
int bmp_write(const char* path, const char* adapter, UserTagList* open_tags, const uint32_t* pixels, int width,
              int height, const uint8_t* index_pixels, int index_bytes_per_row, const uint32_t* palette, int depth,
              int transparent_pen);

// Packs count indices at 1, 2, 4 or 8 bits each, the first in the top bits; unused low
// bits of a last partial byte are 0.
void bmp_write_row(const uint8_t* indices, uint8_t* out, int count, int bits);
