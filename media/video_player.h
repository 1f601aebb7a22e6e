// The built-in video player: one VideoPlayback per open video, decoding through the CDXL
// reader or a VIDEO plugin (media/video_decoder.h). While a video plays, four worker threads share its playback:
//   decoder  reads packets into the audio and the video packet queue;
//   server   decodes pictures into the two frame slots and schedules them;
//   audio    decodes sound into the mixer ring of the video's audio channel;
//   refresh  posts each slot to the display's frame queue when it is due, and reports
//            the end of the stream (event EVK_VIDEO_END, state 4). For a video shown by
//            a layer the whole picture is posted with the playback's layer slot as the
//            target; the script thread puts it into that layer when it drains the queue.
// None of them touches the VM. Threads are started server, audio, decoder, refresh and
// stopped refresh, decoder, server, audio; every stop joins them.
//
// Everything else runs on the script thread: start, stop, pause, resume, seek, moving and
// resizing, grabbing and dumping. Grabbing and dumping use the reader directly and only
// while the video is stopped. Flags shared with the threads are atomics; the slots are
// guarded by the slot lock, the queues by their own locks, the position and the
// suspended flag by the presentation lock (taken before the frame queue's lock).
#pragma once

#include <atomic>
#include <cstdint>

#include "core/object_id.h"

struct Display;
struct Layer;
struct PluginInfo;
struct UserTagList;
struct VideoOpenInfo;
struct VideoPlayback;
struct VMState;

// Opens the file with the plugin (null: the CDXL reader). `state_word` is the video's
// state, which the refresh thread sets to 4 at the end of the stream; it must outlive
// the playback. 0 or ERR_LOADVIDEO (not this decoder's format), ERR_MEM.
struct VideoPlaybackOpen {
    const char* file = nullptr;
    PluginInfo* plugin = nullptr;
    const char* adapter = nullptr;
    UserTagList* user_tags = nullptr;
};
int video_playback_new(const VideoPlaybackOpen& open, std::atomic<int32_t>* state_word, VideoPlayback** out,
                       VideoOpenInfo* info);
void video_playback_free(VideoPlayback* p);

struct VideoStartParams {
    ObjectId id{};
    Display* display = nullptr;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t volume = 64, smooth = 0;
    int32_t channel = -1;  // audio channel, -1 any free one
    Layer* layer = nullptr;  // the layer that shows the frames; null: directly on the display
};
// 0, ERR_SEEKRANGE (a pending seek failed), ERR_NOCHANNEL, ERR_CHANNELRANGE, ERR_MEM,
// ERR_THREAD; a failed start leaves the playback stopped.
int video_play_start(VideoPlayback* p, const VideoStartParams& params);
// Joins the threads, frees the channel and the posted frames, rewinds the reader; with
// detach the playback forgets its layer.
void video_play_stop(VideoPlayback* p, int detach);
int video_playback_playing(const VideoPlayback* p);
void video_playback_pause(VideoPlayback* p);
void video_playback_resume(VideoPlayback* p);
// Any state. Stopped: the next start begins there, and a layer that shows the video gets
// the picture there posted. Paused: the picture there is posted at once and playback
// goes on after it on resume. Playing: the decoder thread seeks. Readers that seek by bytes get the offset worked out from their byte rate.
// 0, or ERR_SEEKRANGE when a paused seek fails.
int video_playback_seek(VideoPlayback* p, uint32_t ms);
// Where and how large the frames show (smooth: interpolated scaling); the next frame
// shows there.
void video_playback_set_rect(VideoPlayback* p, int32_t x, int32_t y, int32_t width, int32_t height, int32_t smooth);
// Posts the picture a paused or ended video shows again, at the current rectangle (after
// the display was refreshed); nothing otherwise.
void video_playback_redraw(VideoPlayback* p);
void video_playback_set_volume(VideoPlayback* p, int32_t volume);
void video_playback_set_suspended(VideoPlayback* p, int suspended);
uint32_t video_playback_position_ms(const VideoPlayback* p);
uint32_t video_playback_frame_count(const VideoPlayback* p);
const char* video_playback_format_name(const VideoPlayback* p);
// The VIDEO plugin that decodes the video; null for the CDXL reader.
PluginInfo* video_playback_plugin(const VideoPlayback* p);
// The layer that shows the frames (script thread only): a stopped playback keeps it
// until it is detached.
void video_playback_set_layer(VideoPlayback* p, Layer* layer);
Layer* video_playback_layer(const VideoPlayback* p);
// 1 when the playback's shown frame covers the point.
int video_playback_covers(const VideoPlayback* p, int32_t x, int32_t y);
// Where the playback's frames show on the display (the rectangle of video_playback_set_rect).
void video_playback_frame_rect(const VideoPlayback* p, int32_t* x, int32_t* y, int32_t* width, int32_t* height);

// A picture of a stopped video: mode 0 position is a frame number from 0, mode 1 a time
// in ms (then the picture `frames_after_seek` after the seek point, or the second one at
// time 0). The ARGB words (modulo = width) stay the playback's until the next grab.
// 0, ERR_VIDEOFRAME (the stream ended first), ERR_SEEKRANGE, ERR_MEM.
int video_grab_frame_internal(VideoPlayback* p, int32_t position, int32_t mode, int32_t frames_after_seek,
                              int keep, const uint32_t** pixels, int32_t* width, int32_t* height);
// Pictures decoded by grabs since the playback was opened (diagnostics and tests).
uint32_t video_grab_decodes(const VideoPlayback* p);

// Decodes the rest of the stream: every picture is drawn at x, y on the display (when it
// shows there) and, with a prefix, saved as "<prefix><n>.<ext>" in `format` (the image
// saver's output type) and the sound written to "<prefix>.wav". `pump` runs one event
// pass after each packet: a non-zero result ends the dump (an error with it, a quit
// request with 0 after the files are finished). 0 or an error code.
struct VideoDumpParams {
    Display* display = nullptr;
    int32_t x = 0, y = 0;
    const char* prefix = nullptr;
    int32_t format = 0;
    const char* extension = "bmp";
    int (*pump)(void* user, int* quit) = nullptr;
    void* pump_user = nullptr;
};
int video_dump(VideoPlayback* p, const VideoDumpParams& params);
