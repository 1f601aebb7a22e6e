// GIF pictures: a frame-by-frame reader of GIF87a and GIF89a files onto a canvas of the
// logical screen's size (transparency, disposal methods, interlace, local colour tables),
// and a writer of GIF89a stills and anims with its own LZW compressor.
//
// Readers and writers run on the VM thread; a GifReader or GifWriter belongs to the one
// caller that opened it. Pixel buffers handed out come from sys_alloc (caller frees).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/stream_reader.h"

struct UserTagList;
struct Bitmap;
struct ImageLoadRequest;
struct ImageReadResult;

// One frame of an opened GIF: delay in hundredths of a second, whether it repaints the
// whole canvas (a restart point for random access), and where its blocks begin.
struct GifFrameEntry {
    int32_t delay;
    uint8_t key_frame;
    int32_t position;
};

struct GifReader {
    VfsStream* stream = nullptr;
    std::unique_ptr<StreamReader> in;  // buffered view of stream
    int32_t width = 0, height = 0;     // logical screen = canvas
    int32_t bits = 0;                  // bits per pixel of the colour table read last
    int32_t bytes_per_pixel = 0;       // 1 indexed, 4 for 32-bit output, 0 without canvas
    uint32_t colour_tables[512] = {};  // 0..255 global, 256..511 local; 0x00RRGGBB
    const uint32_t* current_table = nullptr;
    uint8_t* canvas = nullptr;      // bytes_per_pixel * width * height
    uint8_t* saved_area = nullptr;  // same size; allocated when a frame first needs it
    uint32_t background = 0;
    int32_t transparent_index = -1;
    int32_t next_frame = -1;
    uint32_t frame_count = 0;
    uint32_t data_start = 0;
    std::vector<GifFrameEntry> frame_table;  // capacity grows in steps of 4096 entries
    int32_t disposal = 0, left = 0, top = 0, frame_width = 0, frame_height = 0;
    uint32_t flags = 0;
    int32_t delay = 0;  // graphic control delay of the frame being read
    // After gif_open: the frame the canvas shows, undisposed (the last frame when its
    // disposal leaves the canvas as drawn), else -1; with the transparent index, table
    // and disposal that frame used.
    int32_t shown_frame = -1;
    int32_t shown_transparent = -1, shown_disposal = 0;
    bool shown_local = false;
};

// Opens a GIF, decodes every frame once to build the frame table, and returns the reader;
// null for a wrong signature, a bad size, a frame that fails or short memory. In
// header-only mode it writes width, height and bits and returns null (a success). Unless
// IMGLOAD_KEEPSTREAM is set the reader owns the stream and closes it on failure too.
GifReader* gif_open(VfsStream* stream, uint32_t flags, int32_t* out_width, int32_t* out_height, int32_t* out_bits,
                    uint32_t* out_frame_count);
// The canvas after the given frame (bytes_per_pixel * width * height, sys_alloc'd), or null.
// out_palette (may be null) receives a 1024-byte copy of the frame's table with
// IMGLOAD_GETPALETTE, else null; out_key the transparent index (indexed), -2 (32-bit,
// alpha carries it) or -1.
uint8_t* gif_frame_to_image(GifReader* reader, int32_t frame, uint32_t** out_palette, int32_t* out_bits,
                            int32_t* out_key);
void gif_close(GifReader* reader);
// The frame's delay in milliseconds.
int32_t gif_frame_delay(const GifReader* reader, int32_t frame);

int gif_read_frame(GifReader* reader, int32_t wanted);
void gif_read_colors(StreamReader& in, uint32_t* table, int count);
void gif_dispose(GifReader* reader);
void gif_clear_canvas(GifReader* reader, const uint32_t* table, uint32_t index);

// Stores value into byte_count / 4 consecutive words.
void fill32(void* words, size_t byte_count, uint32_t value);

// ---- writer ----

struct GifWriter {
    VfsStream* stream = nullptr;
    int32_t width = 0, height = 0;
    int32_t frames = 0;
    uint8_t* previous_frame = nullptr;  // indices the viewer shows after the last optimised frame
    uint8_t* work_area = nullptr;       // width * height
    uint32_t previous_palette[256] = {};
    int32_t error = 0;         // first write failure (ERR_WRITE), sticky
    std::vector<uint8_t> out;  // bytes not yet handed to the stream
};

// 0, ERR_MEM, ERR_BADDIMENSIONS (a side outside 1..65535) or ERR_WRITEFILE (file name
// recorded); writes the header and the global table.
int gif_write_open(const char* path, const char* adapter, UserTagList* open_tags, int32_t width, int32_t height,
                   GifWriter** out_writer);
// Writes one frame of the index bitmap (palette bitmap of the writer's size) with its
// 256-entry palette at depth 1..8; transparent_pen -1 for none. With optimise the caller
// keeps index 2^depth - 1 free: unchanged pixels of the caller's bitmap are set to it.
// 0, ERR_LOCKBMAP, ERR_MEM or ERR_WRITE.
int gif_write_frame(GifWriter* writer, Bitmap* index_bitmap, int32_t delay_ms, const uint32_t* palette, int32_t depth,
                    int32_t transparent_pen, int optimise, int anim);
// The same for width * height indices in memory, rows bytes_per_row apart (a locked
// index bitmap).
int gif_write_frame_indices(GifWriter* writer, uint8_t* indices, int32_t bytes_per_row, int32_t delay_ms,
                            const uint32_t* palette, int32_t depth, int32_t transparent_pen, int optimise, int anim);
// Writes the trailer, closes the file and frees the writer: 0, ERR_WRITE or ERR_CLOSEFILE.
int gif_write_close(GifWriter* writer);
// LZW-codes width x height indices into the writer's sub-blocks; 0 when its tables cannot
// be allocated.
int gif_lzw_encode(GifWriter* writer, const uint8_t* first, int32_t width, int32_t height, int32_t row_distance,
                   int initial_width);

// The image loader's reader of GIF files (the shape of ImageReaderFn): frame 0
// of the file, read with IMGLOAD_CLEARCANVAS and IMGLOAD_KEEPSTREAM added to the flags.
int gif_read_image(VfsStream* stream, ImageLoadRequest* request, uint32_t pen_color, int orientation,
                   ImageReadResult* result);
