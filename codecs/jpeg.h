// JPEG through libjpeg: a reader of files and memory blocks into 32-bit pixels that
// applies the Exif orientation and converts CMYK pictures, and an encoder of 32-bit
// pixels into a JPEG held in memory.
#pragma once

#include <cstdint>

struct VfsStream;

// An encoded JPEG; freed by jpeg_buffer_free (the data, then the record).
struct JpegBuffer {
    uint8_t* data;
    uint32_t size;
};

// The encoder's job, filled by the caller of jpeg_write.
struct JpegEncodeJob {
    const uint32_t* pixels;  // top row first
    int32_t bytes_per_row;
    int32_t width;
    int32_t height;
    uint32_t quality;        // 0 to 100
    uint32_t byte_order;     // 0: words 0xAARRGGBB (memory B, G, R, A); else bytes A, R, G, B
    JpegBuffer* result;      // out: the encoded JPEG
    uint8_t* data;           // out: result->data
    uint32_t size;           // out: result->size
    int32_t error;           // out: 0 or ERR_MEM
};

// memory_size 0: source is a VfsStream read from its position; otherwise source points
// at memory_size bytes. orientation: Exif 1 to 8, or 0. Header only: *out_width and
// *out_height receive the size (exchanged for orientations 5 to 8 of RGB output), no
// pixels. Otherwise *out_pixels (sys_alloc, the caller's) and, when given, the size.
// 0, ERR_MEM or ERR_LOADPICTURE2.
int jpeg_read(const void* source, uint32_t memory_size, int header_only, int orientation, int* out_width,
              int* out_height, uint32_t** out_pixels);

void jpeg_write(JpegEncodeJob* job);
void jpeg_buffer_free(JpegBuffer* buffer);

// 0x00RRGGBB of a CMYK sample; inverted (Adobe) samples are first replaced by 255 - s.
uint32_t jpeg_cmyk_to_rgb(int c, int m, int y, int k, int inverted);
