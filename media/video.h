// Video objects: one Video per open video file, kept in the video list (registered with
// the object registry), played by the built-in player (media/video_player.h), which
// decodes with the CDXL reader or a VIDEO plugin. There is no platform video driver on
// Linux: the "native" loader opens nothing.
//
// Video layers: a video played with "uselayer" (or by PlayLayer) shows its frames in a
// VIDEO layer of the current picture, which moves, scales and styles like every image
// layer. When the video is busy or already shown by a layer, a hidden clone of it (same
// file, same decoder) plays instead. A closed video that layers still show lives on
// hidden until the last such layer goes; a layer being freed stops the video it shows.
//
// Every function runs on the script thread. The list is changed under the video-list
// lock; the player's refresh thread writes only a video's state word (4 at the end of
// the stream), which is atomic.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/object_registry.h"

struct Bitmap;
struct Display;
struct DrawAttrs;
struct Layer;
struct TransformSpec;
struct UserTagList;
struct VMState;
struct VideoPlayback;

enum { VIDEO_STOPPED = 0, VIDEO_PLAYING = 1, VIDEO_PAUSED = 2, VIDEO_SUSPENDED = 3, VIDEO_ENDED = 4 };
enum { VIDDRV_OS = 0, VIDDRV_GLIMMERIX = 1 };

struct Video {
    ObjectHeader header{};  // type OBJTYPE_VIDEO, id, user data, next
    VideoPlayback* playback = nullptr;
    int32_t x = 0, y = 0;
    uint32_t native_width = 0, native_height = 0;
    int32_t width = 0, height = 0;
    int32_t smooth = 0;
    uint32_t duration = 0;
    std::atomic<int32_t> state{VIDEO_STOPPED};
    int32_t saved_state = 0;
    Display* display = nullptr;
    int32_t volume = 64;
    uint32_t seekable = 0;
    int32_t on_layer = 0;  // played as a layer (by "uselayer" or PlayLayer)
    int32_t hidden = 0;
    char file_name[1024] = {0};
    char adapter[256] = {0};
    UserTagList* user_tags = nullptr;
};

extern ObjectHeader* g_videos;

// Video-list lock (made by video_list_init; ERR_SEMAPHORE).
int video_list_init();
// The lookup of every command: 0, or ERR_FINDVIDEO (number recorded) / ERR_FINDARRAY.
// Flag 2 includes hidden videos.
int video_find(const ObjectId& id, uint32_t flags, Video** out);

struct VideoOpenParams {
    const char* file = nullptr;
    const char* loaders = nullptr;  // null or "": the default chain
    const char* adapter = nullptr;
    UserTagList* user_tags = nullptr;
    int32_t hidden = 0;
};
// Opens a video under the id (a number closes the video that has it first; an automatic
// id becomes the record's address). 0, ERR_LOADVIDEO, ERR_READFILE, ERR_MEM.
int video_new(ObjectId* id, const VideoOpenParams& params);
// 1 when the file opens as a video.
int video_is_video_file(const VideoOpenParams& params);
int video_close_by_id(const ObjectId& id);

struct VideoPlayParams {
    int32_t x = 0, y = 0;
    int has_x = 0, has_y = 0;
    int32_t channel = -1;
    // As a new layer: the display options read for it (both or neither; null: defaults).
    int uselayer = 0;
    TransformSpec* transform = nullptr;
    DrawAttrs* attrs = nullptr;
    // As the video of this existing VIDEO layer (PlayLayer).
    Layer* layer = nullptr;
};
// 0 or an error code; a failed start leaves the video stopped.
int video_play(VMState* vm, Video* v, const VideoPlayParams& params);
int video_stop(Video* v);
int video_pause(Video* v);
int video_resume(Video* v);
int video_seek(Video* v, int32_t ms);
// Width and height after percentages and aspect were resolved.
int video_set_size(Video* v, int32_t width, int32_t height, int32_t smooth);
int video_set_position(Video* v, int32_t x, int32_t y);
void video_set_volume(Video* v, int32_t volume);
// The forced loader string: VIDDRV_OS "native", VIDDRV_GLIMMERIX "inbuilt|plugin".
void video_force_driver(int32_t driver);
const char* video_forced_loader();

// A picture of a stopped video as ARGB words (the playback's, until the next grab).
int video_grab(Video* v, int32_t position, int32_t mode, int32_t frames_after_seek, int keep,
               const uint32_t** pixels, int32_t* width, int32_t* height);
// DumpVideo's engine: format 0..4 (bmp, png, jpg, gif, iff).
int video_dump_to(Video* v, int32_t x, int32_t y, const char* prefix, int32_t format,
                  int (*pump)(void* user, int* quit), void* pump_user);

uint32_t video_position(const Video* v);
uint32_t video_frame_count(const Video* v);
const char* video_format_name(const Video* v);
// "inbuilt" or the module name of the VIDEO plugin that decodes the video.
const char* video_loader_name(const Video* v);

// Display hooks. Stops the videos of a display (all with null).
void videos_stop_on_display(Display* display);
// 1 when a video plays, is paused or has ended straight on the display (not as a layer).
int video_is_shown_on(Display* display);
int video_covers_point(Display* display, int32_t x, int32_t y);
// The display's window closes: its videos keep their state (saved; VIDEO_SUSPENDED
// meanwhile) and post no frames until it opens again (resume).
void videos_suspend_on_display(Display* display);
void videos_resume_on_display(Display* display);
// The window was redrawn: paused and ended videos post their last frame again.
void videos_redraw_on_display(Display* display);
// The display's scale changed: each video takes its shown rectangle anew.
void videos_rescale_on_display(Display* display);
// The rectangles the display's videos show in, as a 1-bit mask plane of width x height
// (freed with plane_free) or null when none falls inside. Takes the video-list lock.
Bitmap* video_overlay_mask(Display* display, int32_t width, int32_t height);
// StopVideo's core (the layer link is kept): 0, ERR_VIDSTOPPED or the lookup's error.
int video_stop_by_id(const ObjectId& id);

void videos_free_all();
// Frees the hidden videos that no layer shows any more.
void video_free_unused();
// Fills the layers' video slots (display/layer_media.h) but the attribute slot, which
// is the library's video_layer_attribute (start-up).
void video_install_layer_hooks();
// Fills g_display_video_hooks (display/display.h) and g_display_free_hooks.stop_videos
// (start-up).
void video_install_display_hooks();
