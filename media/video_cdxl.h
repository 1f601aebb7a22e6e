// The CDXL reader: a plain sequence of equally sized chunks, one per frame, each a
// 32-byte big-endian header, a colour map of 12-bit colours, the picture as bit planes
// (rows padded to 16 pixels) and an optional block of signed 8-bit mono sound.
//
// The reader serves the video player the way a VIDEO plugin does (open, next packet,
// decode, seek, close). A reader is used by one thread at a time: the player's decoder
// thread reads packets while the server and audio threads decode them, which touches
// only the packet.
#pragma once

#include <cstdint>

#include "media/video_plugin.h"

struct VfsStream;

// The largest colour map a chunk may carry (256 entries) and the most planes.
constexpr int32_t kCdxlMaxColorMap = 512;
constexpr int32_t kCdxlMaxPlanes = 8;
constexpr int32_t kCdxlHeaderSize = 32;

struct CdxlReader;

// Opens a stream (taken over: closed on failure and by cdxl_close); null when the file is
// no CDXL stream this reader plays.
CdxlReader* cdxl_open_stream(VfsStream* stream, VideoOpenInfo* info);
CdxlReader* cdxl_open(const char* file, VideoOpenInfo* info);
// 0 a packet, -1 end of file or read error, -2 out of memory. Free it with cdxl_packet_free.
int cdxl_next_packet(CdxlReader* reader, VideoPacket* packet);
void cdxl_packet_free(void* packet);
// Writes width x height words (bytes alpha, red, green, blue in memory) to planes[0].
int cdxl_decode_video(CdxlReader* reader, void* packet, VideoFrameArgs* args);
// The packet's sound as 16-bit samples.
int cdxl_decode_audio(CdxlReader* reader, void* packet, AudioFrameArgs* args);
int cdxl_seek(CdxlReader* reader, uint32_t ms);
uint32_t cdxl_frame_count(const CdxlReader* reader);
double cdxl_fps(const CdxlReader* reader);
const char* cdxl_format_name();
void cdxl_close(CdxlReader* reader);

// Frames per second of a chunk size (the format's table).
double cdxl_fps_for_chunk(uint32_t chunk_size);
