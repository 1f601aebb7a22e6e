// AVI files as anims: a reader of Motion-JPEG and uncompressed 24-bit video streams in
// RIFF AVI files (the OpenDML parts too), frame by frame through the "idx1" index or by
// scanning the movi list. Sound streams are passed over (only PCM ones are accepted).
//
// A reader belongs to the one caller that opened it; pixel buffers handed out come from
// sys_alloc (caller frees).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct VfsStream;

constexpr int32_t AVI_MAX_STREAMS = 16;

struct AviIndexEntry {
    int64_t offset;
    uint32_t size;
};

struct AviReader {
    VfsStream* stream = nullptr;
    int32_t kind = 0;  // 0 uncompressed 24-bit, 1 Motion-JPEG
    int32_t width = 0, height = 0;
    int32_t streams = 0;
    int32_t bits_per_pixel = 0;
    int32_t top_down = 0;  // the video "strf" height was negative: uncompressed rows top row first
    int64_t movi_position = 0;  // just behind the movi list's type
    int32_t current_frame = 0;
    int32_t total_frames = 0;
    int32_t stream_headers = 0;  // "strh" chunks met
    char stream_types[AVI_MAX_STREAMS][4] = {};
    char stream_handlers[AVI_MAX_STREAMS][4] = {};
    int32_t video_stream = -1;
    std::vector<uint8_t> frame_buffer;  // a rebuilt JPEG stream or an uncompressed frame
    std::vector<AviIndexEntry> index[AVI_MAX_STREAMS];
};

// Takes the stream (closes it on failure too); null when the file is refused. The frame
// count is the header's total once the movi lists are known to hold that many video
// chunks; it is 0 when they hold fewer (a count that cannot be trusted sizes nothing),
// the reader still handing out the frames that are there.
AviReader* avi_open(VfsStream* stream, int32_t* out_width, int32_t* out_height, int32_t* out_frame_count);
// Frame n (from 0) as width * height words 0x00RRGGBB, top row first; null on failure.
uint32_t* avi_read_frame(AviReader* reader, int32_t n);
void avi_close(AviReader* reader);
void avi_free_index(AviReader* reader);

// Rebuilds a Motion-JPEG picture as a JPEG stream: the standard Huffman tables inserted
// before the scan when the picture has none, "AVI1" at offset 6 turned into "JFIF".
// False when the data do not start with a start-of-image marker.
bool avi_mjpeg_to_jpeg(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
