// The decoder binding: every plugin call goes through plugin_video_call, which answers
// `failed` for a missing entry and for an exception the plugin let out.
#include "media/video_decoder.h"

#include "base/error_codes.h"
#include "media/video_cdxl.h"
#include "plugins/plugin_entry.h"
#include "runtime/errors.h"

namespace {

// Sends each decoder operation either to the CDXL reader or to a plugin entry, depending on
// whether the decoder's plugin pointer is null. video_decoder_open checks what the chosen side
// reports and only then fills the VideoDecoder that the other calls take. Packets from
// video_decoder_next go through a decode call and back to video_decoder_free_packet with the same
// decoder, since each side frees its own memory. Along the way results are brought to one
// convention, so callers need not know which side answered.
template <typename Fn, typename R, typename... Args>
R plugin_video_call(const PluginInfo* plugin, GxpEntry entry, R failed, Args... args) {
    // The argument count is taken from the pack itself and so always matches the call made below.
    auto fn = plugin_entry<Fn>(plugin, entry, int(sizeof...(Args)));
    if (!fn) return failed;
    try {
        return fn(args...);
    } catch (...) {
        return failed;
    }
}

// For entries without a result: a missing entry or an exception leaves the caller nothing to
// handle.
template <typename Fn, typename... Args>
void plugin_video_call_void(const PluginInfo* plugin, GxpEntry entry, Args... args) {
    auto fn = plugin_entry<Fn>(plugin, entry, int(sizeof...(Args)));
    if (!fn) return;
    try {
        fn(args...);
    } catch (...) {
    }
}

// Valid only while d.plugin is null; otherwise reader is the plugin's own handle.
CdxlReader* cdxl_of(const VideoDecoder& d) { return static_cast<CdxlReader*>(d.reader); }

}  // namespace

// The adapter and tags are placed in info before the call so that a plugin can read them there; a
// successful cdxl_open clears the whole structure. A picture of 4096 x 4096 is exactly 1 << 24
// pixels and still accepted, one row more is refused.
int video_decoder_open(const char* file, PluginInfo* plugin, const char* adapter, UserTagList* user_tags,
                       VideoOpenInfo* info, VideoDecoder* out) {
    *info = VideoOpenInfo{};
    info->stream_size = -2;
    info->adapter = adapter;
    info->user_tags = user_tags;
    void* reader = nullptr;
    if (plugin)
        reader = plugin_video_call<GxpOpenVideoFn>(plugin, plugin->OpenVideo, static_cast<void*>(nullptr), file, info);
    else
        reader = cdxl_open(file, info);
    // A picture the player cannot hold is no stream it plays.
    if (reader && (info->width == 0 || info->height <= 0 || int64_t(info->width) * info->height > (int64_t(1) << 24) ||
                   info->audio_channels > 2 || (info->audio_channels && info->audio_frequency == 0))) {
        // The decoder did open the file, so it must be closed again. A temporary VideoDecoder lets
        // video_decoder_close choose the right side while out stays untouched.
        VideoDecoder d{plugin, reader};
        video_decoder_close(&d);
        reader = nullptr;
    }
    if (!reader) {
        set_error_arg_string(file);
        return ERR_LOADVIDEO;
    }
    out->plugin = plugin;
    out->reader = reader;
    return 0;
}

void video_decoder_close(VideoDecoder* d) {
    if (!d->reader) return;
    if (d->plugin) plugin_video_call_void<GxpCloseVideoFn>(d->plugin, d->plugin->CloseVideo, d->reader);
    else cdxl_close(cdxl_of(*d));
    // Makes a second close of the same decoder do nothing.
    d->reader = nullptr;
}

// The packet is reset first, so fields a plugin does not set keep known values, with -1 as the
// time stamp.
int video_decoder_next(const VideoDecoder& d, VideoPacket* packet) {
    *packet = VideoPacket{};
    packet->time_stamp = -1;
    if (!d.plugin) return cdxl_next_packet(cdxl_of(d), packet);
    // A missing or throwing entry gives -1, which callers see as the end of the stream.
    const int r = plugin_video_call<GxpNextPacketFn>(d.plugin, d.plugin->NextPacket, -1, d.reader, packet);
    // A result that brings no packet data is no packet.
    if (r >= 0 && !packet->data) return -2;
    // Positive plugin results also mean a packet and are folded into 0; negative ones pass
    // unchanged.
    return r > 0 ? 0 : r;
}

// The data must come from this same decoder. Null is ignored, so a packet without data may be
// passed.
void video_decoder_free_packet(const VideoDecoder& d, void* data) {
    if (!data) return;
    if (!d.plugin) cdxl_packet_free(data);
    else plugin_video_call_void<GxpFreePacketFn>(d.plugin, d.plugin->FreePacket, data);
}

int video_decoder_decode_video(const VideoDecoder& d, void* data, VideoFrameArgs* args) {
    if (!d.plugin) return cdxl_decode_video(cdxl_of(d), data, args);
    return plugin_video_call<GxpDecodeVideoFrameFn>(d.plugin, d.plugin->DecodeVideoFrame, -1, d.reader, data, args);
}

int32_t video_decoder_decode_audio(const VideoDecoder& d, void* data, AudioFrameArgs* args) {
    // Cleared beforehand so that a plugin failing without writing is seen as having produced
    // nothing.
    args->filled = 0;
    if (!d.plugin) {
        cdxl_decode_audio(cdxl_of(d), data, args);
    } else if (plugin_video_call<GxpDecodeAudioFrameFn>(d.plugin, d.plugin->DecodeAudioFrame, -1, d.reader, data,
                                                        args) == -1 &&
               args->filled == 0) {
        // Without this a failing plugin could leave the packet marked unfinished and the caller
        // would offer it again. If bytes were written despite the failure, the plugin's own done
        // value stands.
        args->done = 1;
    }
    // Never more than the buffer holds, and whole samples only.
    if (args->filled < 0 || uint32_t(args->filled) > args->capacity) args->filled = 0, args->done = 1;
    // Drops an odd last byte, since samples are 16 bits wide: 4097 becomes 4096.
    args->filled &= ~1;
    return args->filled;
}

// For the CDXL reader position is a time in milliseconds and by_bytes has no effect.
int video_decoder_seek(const VideoDecoder& d, uint32_t position, uint32_t by_bytes) {
    if (!d.plugin) return cdxl_seek(cdxl_of(d), position);
    return plugin_video_call<GxpSeekVideoFn>(d.plugin, d.plugin->SeekVideo, -1, d.reader, position, by_bytes, 0u);
}

// The CDXL reader keeps no decoding state between packets, so only plugins have something to
// flush.
void video_decoder_flush_audio(const VideoDecoder& d) {
    if (d.plugin) plugin_video_call_void<GxpFlushFn>(d.plugin, d.plugin->FlushAudio, d.reader);
}

void video_decoder_flush_video(const VideoDecoder& d) {
    if (d.plugin) plugin_video_call_void<GxpFlushFn>(d.plugin, d.plugin->FlushVideo, d.reader);
}

// The flushes run even if the seek fails. For CDXL the seek alone does the work, as it also drops
// pending sound.
void video_decoder_rewind(const VideoDecoder& d) {
    video_decoder_seek(d, 0, 0);
    video_decoder_flush_video(d);
    video_decoder_flush_audio(d);
}

uint32_t video_decoder_frame_count(const VideoDecoder& d) {
    if (!d.plugin) return cdxl_frame_count(cdxl_of(d));
    return plugin_video_call<GxpGetVideoFramesFn>(d.plugin, d.plugin->GetVideoFrames, 0u, d.reader);
}

// Never returns null: the last resort is an empty string. A plugin's name is passed on as its own
// pointer, not copied.
const char* video_decoder_format_name(const VideoDecoder& d) {
    if (!d.plugin) return cdxl_format_name();
    const char* name =
        plugin_video_call<GxpGetVideoFormatFn>(d.plugin, d.plugin->GetVideoFormat, static_cast<const char*>(nullptr),
                                               d.reader);
    if (name) return name;
    return d.plugin->module_name ? d.plugin->module_name : "";
}
