// The built-in player's decoder binding: the CDXL reader or a VIDEO plugin behind one set
// of calls (media/video_plugin.h describes the entries and who calls them on which
// thread). A plugin entry that is missing answers as a failure of that call; an exception
// that a plugin lets out of an entry is caught here and answers the same way, so none
// reaches the player's threads.
#pragma once

#include <cstdint>

#include "media/video_plugin.h"

struct CdxlReader;
struct PluginInfo;
struct UserTagList;

struct VideoDecoder {
    PluginInfo* plugin = nullptr;  // null: the CDXL reader
    void* reader = nullptr;        // what OpenVideo returned, or the CdxlReader
};

// Opens the file with the plugin (null: the CDXL reader). 0, or ERR_LOADVIDEO when the
// decoder does not take the file (the file name is recorded for the message).
int video_decoder_open(const char* file, PluginInfo* plugin, const char* adapter, UserTagList* user_tags,
                       VideoOpenInfo* info, VideoDecoder* out);
void video_decoder_close(VideoDecoder* d);

// 0 a packet, -1 the end of the stream, other negative values no packet this time.
int video_decoder_next(const VideoDecoder& d, VideoPacket* packet);
void video_decoder_free_packet(const VideoDecoder& d, void* data);
// 0 when a picture is ready.
int video_decoder_decode_video(const VideoDecoder& d, void* data, VideoFrameArgs* args);
// Bytes of sound written to args (0 on failure); args->done tells whether the packet is
// used up (a failing decoder uses it up).
int32_t video_decoder_decode_audio(const VideoDecoder& d, void* data, AudioFrameArgs* args);
// 0 on success.
int video_decoder_seek(const VideoDecoder& d, uint32_t position, uint32_t by_bytes);
void video_decoder_flush_audio(const VideoDecoder& d);
void video_decoder_flush_video(const VideoDecoder& d);
// SeekVideo to 0, then both flushes.
void video_decoder_rewind(const VideoDecoder& d);
uint32_t video_decoder_frame_count(const VideoDecoder& d);
// "CDXL", or the plugin's format name (its module name when it gives none).
const char* video_decoder_format_name(const VideoDecoder& d);
