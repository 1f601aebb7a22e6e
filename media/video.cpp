// The video list, opening through the video loader chain, and the state changes of the
// video commands.
#include "media/video.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_attrs.h"
#include "display/display_open.h"
#include "display/frame_queue.h"
#include "display/layer.h"
#include "display/layer_media.h"
#include "display/object_display.h"
#include "display/object_refs.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "files/vfs_stream.h"
#include "graphics/blit_core.h"
#include "graphics/coords.h"
#include "pictures/bgpic.h"
#include "plugins/plugin_caps.h"
#include "plugins/plugin_info.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_types.h"
#include "media/video_cdxl.h"
#include "media/video_player.h"

// Keeps the open videos in one linked list and turns the video commands into state changes on a
// record and calls to its player. A video enters the list through video_new, which tries the
// loaders in turn. It is then started, either straight on a display or inside a layer, and leaves
// the list when it is freed. The atomic state word decides which commands are accepted; it is
// shared with the player, which can mark the end of the stream. Display and layer code reach these
// functions through hook tables that the two install functions fill, so those must run before the
// hooks are used.
ObjectHeader* g_videos = nullptr;

namespace {

// video_overlay_mask holds it for its whole walk too. The other walks take no lock, which relies
// on list changes happening on the script thread that also runs those walks.
std::mutex g_list_lock;  // held while the list is appended to or unlinked from
std::string g_forced_loader;

// The casts between Video and ObjectHeader depend on header being the first member of Video, so it
// has to stay first.
Video* video_first() { return reinterpret_cast<Video*>(g_videos); }
Video* next(Video* v) { return reinterpret_cast<Video*>(v->header.next); }

// An ended video still counts as active: it keeps its display and its last picture until it is
// stopped. A suspended one does not count, so code that must also reach videos of a closed window
// tests VIDEO_SUSPENDED beside this call.
bool active(const Video* v) {
    const int32_t s = v->state.load();
    return s == VIDEO_PLAYING || s == VIDEO_PAUSED || s == VIDEO_ENDED;
}

// Appends at the tail, so the list keeps the order of opening. Walking the address of each next
// pointer makes an empty list the same case as a filled one.
void link(Video* v) {
    std::lock_guard<std::mutex> hold(g_list_lock);
    ObjectHeader** p = &g_videos;
    while (*p) p = &(*p)->next;
    *p = &v->header;
}

// Takes the record out without freeing it; a record that is not in the list is left alone.
void video_unlink(Video* v) {
    std::lock_guard<std::mutex> hold(g_list_lock);
    for (ObjectHeader** p = &g_videos; *p; p = &(*p)->next)
        if (*p == &v->header) {
            *p = v->header.next;
            return;
        }
}

// The loader chain: VIDEO plugins and the built-in CDXL reader in the list's order; no
// platform video driver exists here.
int open_playback(const VideoOpenParams& p, std::atomic<int32_t>* state, VideoPlayback** out, VideoOpenInfo* info) {
    LoaderChain chain;
    loader_chain_init(&chain, p.loaders, PLUGINCAPS_VIDEO, CHAIN_MASK_LOADER);
    for (int kind = loader_chain_next(&chain); kind != CHAIN_END; kind = loader_chain_next(&chain)) {
        // Other kinds of chain entry have no reader here and are passed over, so a chain made up
        // only of those ends in the error path below.
        if (kind != CHAIN_INBUILT && kind != CHAIN_PLUGIN) continue;
        VideoPlaybackOpen o;
        o.file = p.file;
        o.plugin = kind == CHAIN_PLUGIN ? chain.current->info : nullptr;
        o.adapter = p.adapter;
        o.user_tags = p.user_tags;
        // The first loader that accepts the file wins; a refusal just moves on to the next entry.
        if (video_playback_new(o, state, out, info) == 0) return 0;
    }
    // When no loader took the file, it is opened once more as a plain stream only to choose the
    // error: ERR_READFILE if it cannot be opened, ERR_LOADVIDEO if it can but no loader understood
    // it. The name is recorded first so that either error can refer to it.
    set_error_arg_string(p.file);
    VfsStream* s = vfs_open(p.file, VFS_READ | VFS_ADAPTERS | VFS_NOSEEK_OK, p.adapter, p.user_tags);
    if (!s) return ERR_READFILE;
    vfs_close(s);
    return ERR_LOADVIDEO;
}

// The record must be out of the list, or not yet in it, because the memory is gone afterwards.
// Playing videos are stopped by the callers beforehand.
void free_record(Video* v) {
    video_playback_free(v->playback);
    free_tag_list(v->user_tags, 0);
    delete v;
}

void refresh(Display* d) {
    if (d) display_refresh(d, DREFRESH_NO_VIDEO);
}

// Returns 0 only when drawing goes to the display itself. While a brush, mask or alpha channel is
// the output, the error names what is selected, with animations told apart from brushes.
int output_check() {
    Display* d = display_current();
    if (!d) return ERR_WRONGUSAGE;
    switch (d->output.kind) {
    case OUTPUT_BRUSH: return d->targets.selected_type == OBJTYPE_ANIM ? ERR_SELECTANIM : ERR_SELECTBRUSH;
    case OUTPUT_MASK: return ERR_SELECTMASK;
    case OUTPUT_ALPHA: return ERR_SELECTALPHACHANNEL;
    default: return 0;
    }
}

// A null display and a scale size of zero or less both count as not scaling, so callers may pass
// the display of a stopped video.
bool scales_with(const Display* d) { return d && d->layer_scale && d->scale_width > 0 && d->scale_height > 0; }

// A video played directly on a display that scales its layers is shown at the display's
// scale: the requested rectangle times the scale factors, truncated.
void shown_rect(const Video* v, const Display* d, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    *x = v->x, *y = v->y, *width = v->width, *height = v->height;
    // The record keeps the unscaled values and the products go only to the outputs, so repeated
    // scale changes do not add up rounding. With a factor of 1.5, x = 15 gives 22.5 and is shown
    // at 22, while width 101 becomes 151.
    if (!scales_with(d)) return;
    *x = int32_t(*x * d->x_factor);
    *y = int32_t(*y * d->y_factor);
    *width = int32_t(*width * d->x_factor);
    *height = int32_t(*height * d->y_factor);
}

// Scaled with the display, the frames are smoothed as the display smooths its layers.
int32_t shown_smooth(const Video* v, const Display* d) { return scales_with(d) ? d->smooth_scale : v->smooth; }

// Only hands the new rectangle to the player; callers follow it with a redraw to make a picture
// appear there.
void move_frames(Video* v) {
    int32_t x = 0, y = 0, width = 0, height = 0;
    shown_rect(v, v->display, &x, &y, &width, &height);
    video_playback_set_rect(v->playback, x, y, width, height, shown_smooth(v, v->display));
}

// Fills the values for a video shown straight on the display. play_as_layer starts from the same
// set and then replaces the rectangle.
VideoStartParams start_params(const Video* v, Display* d) {
    VideoStartParams s;
    s.id = v->header.id;
    s.display = d;
    shown_rect(v, d, &s.x, &s.y, &s.width, &s.height);
    s.volume = v->volume;
    s.smooth = shown_smooth(v, d);
    return s;
}

// Stops an active video; its state becomes 0. A video played directly is taken off the
// display (refresh); a layer keeps its last frame.
void stop_active(Video* v, int refresh_display, int detach) {
    // The display is remembered before the record lets go of it, because the refresh comes last.
    // By then the video is neither active nor tied to the display, so the walks that look for
    // videos on that display pass it by.
    Display* d = v->display;
    video_play_stop(v->playback, detach);
    v->state.store(VIDEO_STOPPED);
    v->display = nullptr;
    if (refresh_display && !v->on_layer) refresh(d);
}

// Whether a layer of any picture shows the video.
bool shown_by_layer(const Video* v) {
    BGPic* picture = nullptr;
    Layer* layer = nullptr;
    return layers_find_object(OBJTYPE_VIDEO, v->header.id, nullptr, &picture, &layer) != 0;
}

// Any non-null pointer marks an automatic identifier until the record replaces it.
char g_clone_marker;

// A hidden copy of the video opened with the decoder that opened it, with its size,
// smoothing and volume.
int clone_video(const Video* v, Video** out) {
    // The non-null pointer makes video_new skip closing a video with the same number and put the
    // record's address in its place, which is how the clone is found again below.
    ObjectId id{0, &g_clone_marker};
    VideoOpenParams o;
    o.file = v->file_name;
    // Naming the loader that opened the original keeps the chain from choosing another decoder for
    // the copy.
    o.loaders = loader_name(video_playback_plugin(v->playback));
    o.adapter = v->adapter;
    o.user_tags = v->user_tags;
    o.hidden = 1;
    if (int e = video_new(&id, o)) return e;
    Video* c = static_cast<Video*>(id.pointer);
    // video_new sets size from the file and leaves smoothing and volume at their defaults, so
    // settings changed on the original have to be carried over by hand.
    c->width = v->width;
    c->height = v->height;
    c->smooth = v->smooth;
    c->volume = v->volume;
    *out = c;
    return 0;
}

// A new VIDEO layer showing a black picture of the video's size until the first frame.
int new_video_layer(VMState* vm, Video* v, const VideoPlayParams& params, Layer** out) {
    *out = nullptr;
    // The multiplication is done in size_t because the product of two 32-bit sizes could overflow
    // in 32 bits.
    const std::vector<uint32_t> black(size_t(v->native_width) * v->native_height, 0);
    ObjectDisplayRequest r;
    r.type = OBJTYPE_VIDEO;
    r.id = v->header.id;
    if (int e = create_bitmap_from_argb(black.data(), -1, int32_t(v->native_width), int32_t(v->native_height),
                                        int32_t(v->native_width), 0, 0, nullptr, &r.source_bitmap, nullptr, nullptr))
        return e;
    r.x = params.has_x ? params.x : v->x;
    r.y = params.has_y ? params.y : v->y;
    r.transform = params.transform;
    r.attrs = params.transform ? params.attrs : nullptr;
    // The layer that object_display creates comes back through this pointer, which is what the
    // final check looks at.
    r.extra = out;
    r.flags = OBJDISP_ALL_OBJECTS;
    const int e = object_display(vm, &r);
    // Freed before the result is examined, so success and failure both release the bitmap.
    bitmap_free(r.source_bitmap);
    if (e) return e;
    // A display call that succeeds without giving a layer is treated as an error, since the player
    // would have nowhere to put its frames.
    return *out ? 0 : int(ERR_WRONGUSAGE);
}

// Plays the video in the layer (a new one when layer is null).
int play_as_layer(VMState* vm, Video* v, Display* d, const VideoPlayParams& params, Layer* layer) {
    // The record is marked as playing before the player starts, because the refresh thread may
    // report the end of the stream at any time after that. Storing VIDEO_PLAYING after the start
    // could wipe out that report. Each failure below therefore has to put the state and display
    // back.
    v->state.store(VIDEO_PLAYING);
    v->on_layer = 1;
    v->display = d;
    if (!layer) {
        if (int e = new_video_layer(vm, v, params, &layer)) {
            v->state.store(VIDEO_STOPPED);
            v->on_layer = 0;
            v->display = nullptr;
            return e;
        }
    }
    VideoStartParams s = start_params(v, d);
    // Frames for a layer are delivered at the origin in native size, as the layer does the placing
    // and scaling. Volume and smoothing stay as start_params set them.
    s.x = s.y = 0;
    s.width = int32_t(v->native_width);
    s.height = int32_t(v->native_height);
    s.channel = params.channel;
    s.layer = layer;
    // The layer exists by now and stays, so only state and display are undone here, while on_layer
    // keeps its value.
    if (int e = video_play_start(v->playback, s)) {
        v->state.store(VIDEO_STOPPED);
        v->display = nullptr;
        return e;
    }
    return 0;
}

}  // namespace

// The lock is a static object that needs no set-up, so there is nothing here that can fail.
int video_list_init() { return 0; }

// Number and pointer must both match, which covers numbered ids (null pointer) and automatic ones
// (the record's address) with one test. On failure out is not written.
int video_find(const ObjectId& id, uint32_t flags, Video** out) {
    for (Video* v = video_first(); v; v = next(v))
        if (v->header.id.number == id.number && v->header.id.pointer == id.pointer && (!v->hidden || (flags & 2))) {
            *out = v;
            return 0;
        }
    return objlist_not_found(id, ERR_FINDVIDEO);
}

// A null pointer in the id means a numbered video. Any video already holding that number is closed
// before the new file is tried, so it is gone even when the opening then fails.
int video_new(ObjectId* id, const VideoOpenParams& params) {
    if (!id->pointer) {
        Video* old = nullptr;
        if (video_find(*id, 0, &old) == 0) (void)video_close_by_id(*id);
    }
    print_catalog_message("Loading video %s", params.file, 1);
    auto* v = new (std::nothrow) Video();
    if (!v) return ERR_MEM;
    VideoOpenInfo info{};
    // The player receives the address of the record's state word, so the record must stay at the
    // same place in memory while its playback exists.
    if (int e = open_playback(params, &v->state, &v->playback, &info)) {
        delete v;
        return e;
    }
    // The record owns a copy of the tags, because free_record releases them and a later clone
    // reads them.
    if (params.user_tags && !(v->user_tags = copy_tag_list(params.user_tags))) {
        free_record(v);
        return ERR_MEM;
    }
    v->header.type = OBJTYPE_VIDEO;
    // The address goes into the caller's id before the id is copied to the header, so both hold
    // the same value: {0, marker} becomes {0, v}.
    if (id->pointer) id->pointer = v;
    v->header.id = *id;
    v->native_width = info.width;
    v->native_height = uint32_t(info.height);
    v->width = int32_t(info.width);
    v->height = info.height;
    v->duration = info.duration;
    v->seekable = info.flags & 1;
    v->hidden = params.hidden;
    std::snprintf(v->file_name, sizeof v->file_name, "%s", params.file);
    std::snprintf(v->adapter, sizeof v->adapter, "%s", params.adapter ? params.adapter : "");
    // Linking comes after the last step that can fail, so the list holds only fully filled
    // records.
    link(v);
    print_done();
    return 0;
}

// Opens the file through the same chain as a real load and throws the playback away at once;
// nothing enters the list. Any error counts as "not a video", including a file that cannot be
// read.
int video_is_video_file(const VideoOpenParams& params) {
    std::atomic<int32_t> state{0};
    VideoPlayback* p = nullptr;
    VideoOpenInfo info{};
    if (open_playback(params, &state, &p, &info) != 0) return 0;
    video_playback_free(p);
    return 1;
}

namespace {

// Stops (taking it off its layer) and frees a video.
void video_free(Video* v) {
    // The order matters: the player stops while the record is still whole, then the record leaves
    // the list, then its memory goes.
    if (active(v) || v->state.load() == VIDEO_SUSPENDED) stop_active(v, 1, 1);
    video_unlink(v);
    free_record(v);
}

}  // namespace

int video_close_by_id(const ObjectId& id) {
    Video* v = nullptr;
    if (int e = video_find(id, 0, &v)) return e;
    // Layers that show the video keep it, hidden under its own address.
    if (layers_replace_object(OBJTYPE_VIDEO, v->header.id, v)) {
        // The layers now refer to the record by address, so its old number is free for a new
        // video. Marked hidden, it is skipped by lookups without flag 2 and is freed by
        // video_free_unused once no layer shows it.
        v->header.id = ObjectId{0, v};
        v->hidden = 1;
        return 0;
    }
    video_free(v);
    return 0;
}

void video_free_unused() {
    for (Video* v = video_first(); v;) {
        // The successor is read first because video_free may delete the current record.
        Video* following = next(v);
        if (v->hidden && !shown_by_layer(v)) video_free(v);
        v = following;
    }
}

int video_play(VMState* vm, Video* v, const VideoPlayParams& params) {
    if (int e = output_check()) return e;
    Display* d = display_current();
    const bool for_layer = params.uselayer || params.layer;
    // With layers off, the video has to be drawn over the background picture, which is refused for
    // one with transparency; playing as a layer is impossible then.
    if (!d->layers_on) {
        if (d->picture && bgpic_has_transparency(d->picture)) return ERR_VIDEOTRANS;
        if (for_layer) return ERR_NOLAYERS;
    }
    if (display_video_recording()) return ERR_WRONGCMDRECVIDEO;
    // An ended video is stopped first so that it can be started again like any stopped one,
    // without giving up its layer.
    if (v->state.load() == VIDEO_ENDED) stop_active(v, 1, 0);
    if (for_layer) {
        Layer* held = video_playback_layer(v->playback);
        const int32_t state = v->state.load();
        // The given layer can be used directly if the video sits in no layer or already in this
        // one. Being busy is then an error, not a reason for a clone: playing layer A's own video
        // in A while it runs gives ERR_VIDPLAYING.
        if (params.layer && (!held || held == params.layer)) {
            if (state == VIDEO_PLAYING) return ERR_VIDPLAYING;
            if (state == VIDEO_PAUSED) return ERR_VIDPAUSED;
            return play_as_layer(vm, v, d, params, params.layer);
        }
        Video* use = v;
        // One playback can serve one place at a time. If the video runs or another layer shows it,
        // a clone takes over: with the video held by layer A, a request for layer B plays a copy
        // in B and leaves A undisturbed.
        if (state == VIDEO_PLAYING || state == VIDEO_PAUSED || shown_by_layer(v)) {
            if (int e = clone_video(v, &use)) return e;
            // The layer's id must follow the clone, since the layer hooks find their video through
            // that id.
            if (params.layer) params.layer->id = use->header.id;
        }
        const int e = play_as_layer(vm, use, d, params, params.layer);
        if (e && use != v) video_free_unused();  // the clone no layer shows
        return e;
    }
    if (v->state.load() == VIDEO_PLAYING) return ERR_VIDPLAYING;
    if (v->state.load() == VIDEO_PAUSED) return ERR_VIDPAUSED;
    // A video that belongs to a layer cannot be shown straight on the display at the same time.
    if (shown_by_layer(v)) return ERR_DBVIDEOLAYER;
    v->on_layer = 0;
    // Coordinates that were not given keep the position of the last play or move.
    if (params.has_x) v->x = gfx_resolve_x(params.x, v->width, 0, 0);
    if (params.has_y) v->y = gfx_resolve_y(params.y, v->height, 0, 0);
    // Set before the start for the same reason as in play_as_layer, and undone if the start fails.
    v->state.store(VIDEO_PLAYING);
    v->display = d;
    VideoStartParams s = start_params(v, d);
    s.channel = params.channel;
    if (int e = video_play_start(v->playback, s)) {
        v->state.store(VIDEO_STOPPED);
        v->display = nullptr;
        return e;
    }
    return 0;
}

// An ended video can still be stopped, which takes its last picture off the display. A suspended
// one is answered with ERR_VIDSTOPPED, because active() leaves it out.
int video_stop(Video* v) {
    if (!active(v)) return ERR_VIDSTOPPED;
    stop_active(v, 1, 0);
    return 0;
}

int video_pause(Video* v) {
    if (v->state.load() != VIDEO_PLAYING) return ERR_VIDNOTPLAYING;
    video_playback_pause(v->playback);
    v->state.store(VIDEO_PAUSED);
    return 0;
}

int video_resume(Video* v) {
    if (v->state.load() != VIDEO_PAUSED) return ERR_VIDNOTPAUSED;
    video_playback_resume(v->playback);
    v->state.store(VIDEO_PLAYING);
    return 0;
}

// A duration of 0 skips the range check. Otherwise the last valid position is duration - 1: with
// 5000, 4999 passes and 5000 fails. Negative values become very large as unsigned numbers and fail
// the same test.
int video_seek(Video* v, int32_t ms) {
    if (!v->seekable) return ERR_SEEKFORMAT;
    if (v->duration != 0 && uint32_t(ms) > v->duration - 1) return ERR_SEEKRANGE;
    const int32_t state = v->state.load();
    // Seeking brings an ended video back to playing. The state changes before the player moves, so
    // an end reached right after the seek is not overwritten.
    if (state == VIDEO_ENDED) v->state.store(VIDEO_PLAYING);
    if (int e = video_playback_seek(v->playback, uint32_t(ms))) return e;
    // A paused or stopped video posted the sought picture: it shows at once.
    if (state == VIDEO_PAUSED || state == VIDEO_STOPPED) return display_drain_all_frame_queues(display_vm());
    return 0;
}

// Refused for layer videos, whose size belongs to the layer. Unchanged values return early and
// cost no redraw.
int video_set_size(Video* v, int32_t width, int32_t height, int32_t smooth) {
    if (v->on_layer) return ERR_VIDLAYERFUNC;
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    if (width == v->width && height == v->height && smooth == v->smooth) return 0;
    v->width = width;
    v->height = height;
    v->smooth = smooth;
    if (active(v)) {
        // The rectangle moves first, the refresh then restores the display, and the redraw posts
        // the picture at its new place. Draining the queue makes it visible before the command
        // returns.
        move_frames(v);
        refresh(v->display);
        video_playback_redraw(v->playback);
        return display_drain_frame_queue(display_vm(), v->display);
    }
    return 0;
}

// The position is resolved against the video's current unscaled size; scaling for the display
// happens later in shown_rect.
int video_set_position(Video* v, int32_t x, int32_t y) {
    if (v->on_layer) return ERR_VIDLAYERFUNC;
    v->x = gfx_resolve_x(x, v->width, 0, 0);
    v->y = gfx_resolve_y(y, v->height, 0, 0);
    if (active(v)) {
        move_frames(v);
        refresh(v->display);
        video_playback_redraw(v->playback);
        return display_drain_frame_queue(display_vm(), v->display);
    }
    return 0;
}

// Clamped to 0..64, so 80 becomes 64 and -5 becomes 0. The value is kept even when nothing plays,
// and start_params hands it over at the next start.
void video_set_volume(Video* v, int32_t volume) {
    v->volume = volume < 0 ? 0 : volume > 64 ? 64 : volume;
    if (active(v)) video_playback_set_volume(v->playback, v->volume);
}

// A value other than the two known drivers leaves the earlier choice in place.
void video_force_driver(int32_t driver) {
    if (driver == VIDDRV_OS) g_forced_loader = "native";
    if (driver == VIDDRV_GLIMMERIX) g_forced_loader = "inbuilt|plugin";
}

// The pointer belongs to the global string and may become invalid at the next video_force_driver
// call, so callers should not keep it.
const char* video_forced_loader() { return g_forced_loader.c_str(); }

int video_grab(Video* v, int32_t position, int32_t mode, int32_t frames_after_seek, int keep,
               const uint32_t** pixels, int32_t* width, int32_t* height) {
    if (v->state.load() != VIDEO_STOPPED) return ERR_FGRABVIDSTATE;
    // Mode 0 takes a frame number counted from 1 and turns it into an index from 0: frame 1
    // becomes 0, and frame 0 is refused. The upper end is not tested here.
    if (mode == 0) {
        if (position - 1 < 0) return ERR_VIDEOFRAME;
        position -= 1;
    } else if (mode == 1) {
        // Mode 1 takes a position within the duration and so needs a seekable file. As in
        // video_seek, a duration of 0 leaves the upper end unchecked.
        if (!v->seekable) return ERR_SEEKFORMAT;
        if (position < 0 || (v->duration != 0 && position > int32_t(v->duration) - 1)) return ERR_SEEKRANGE;
    } else {
        return ERR_WRONGUSAGE;
    }
    return video_grab_frame_internal(v->playback, position, mode, frames_after_seek, keep, pixels, width, height);
}

int video_dump_to(Video* v, int32_t x, int32_t y, const char* prefix, int32_t format,
                  int (*pump)(void* user, int* quit), void* pump_user) {
    static const char* const kExtensions[] = {"bmp", "png", "jpg", "gif", "iff"};
    // The format is an index into the five extensions above, so its range has to be tested before
    // the lookup.
    if (v->state.load() != VIDEO_STOPPED || format < 0 || format > 4) return ERR_WRONGUSAGE;
    VideoDumpParams d;
    d.display = display_current();
    d.x = gfx_resolve_x(x, v->width, 0, 0);
    d.y = gfx_resolve_y(y, v->height, 0, 0);
    d.prefix = prefix;
    d.format = format;
    d.extension = kExtensions[format];
    d.pump = pump;
    d.pump_user = pump_user;
    return video_dump(v->playback, d);
}

uint32_t video_position(const Video* v) { return video_playback_position_ms(v->playback); }
uint32_t video_frame_count(const Video* v) { return video_playback_frame_count(v->playback); }
const char* video_format_name(const Video* v) { return video_playback_format_name(v->playback); }
const char* video_loader_name(const Video* v) { return loader_name(video_playback_plugin(v->playback)); }

// Suspended videos are included, since they still belong to the display. No refresh is made,
// unlike in stop_active, and the records stay in the list. Only the call with null asks the player
// to detach.
void videos_stop_on_display(Display* display) {
    for (Video* v = video_first(); v; v = next(v))
        if ((active(v) || v->state.load() == VIDEO_SUSPENDED) && (!display || v->display == display)) {
            video_play_stop(v->playback, display ? 0 : 1);
            v->state.store(VIDEO_STOPPED);
            v->display = nullptr;
        }
}

int video_is_shown_on(Display* display) {
    for (Video* v = video_first(); v; v = next(v))
        if (active(v) && v->display == display && !v->on_layer) return 1;
    return 0;
}

int video_covers_point(Display* display, int32_t x, int32_t y) {
    for (Video* v = video_first(); v; v = next(v))
        if (active(v) && v->display == display && !v->on_layer && video_playback_covers(v->playback, x, y)) return 1;
    return 0;
}

void videos_suspend_on_display(Display* display) {
    for (Video* v = video_first(); v; v = next(v))
        if (active(v) && v->display == display && !v->on_layer) {
            // The player is held back first, and the exchange then saves the state as it is at
            // that moment, including an end reported just before. Frames are removed last, when no
            // new ones should follow.
            video_playback_set_suspended(v->playback, 1);
            v->saved_state = v->state.exchange(VIDEO_SUSPENDED);
            // Frames posted before the window closed are not drawn into the new one.
            display_remove_posted_frames(v->playback, display);
        }
}

void videos_resume_on_display(Display* display) {
    for (Video* v = video_first(); v; v = next(v))
        if (v->state.load() == VIDEO_SUSPENDED && v->display == display) {
            // The refresh thread may not end a suspended video: the state it had comes back.
            v->state.store(v->saved_state);
            // The saved state is restored before the player runs again; the other way round it
            // could overwrite an end reported in between.
            video_playback_set_suspended(v->playback, 0);
        }
}

void videos_redraw_on_display(Display* display) {
    for (Video* v = video_first(); v; v = next(v))
        if (active(v) && v->display == display && !v->on_layer) video_playback_redraw(v->playback);
}

void videos_rescale_on_display(Display* display) {
    for (Video* v = video_first(); v; v = next(v))
        if (active(v) && v->display == display && !v->on_layer) {
            // The rectangle is worked out again from the unscaled values in the record, not from
            // the one shown before.
            move_frames(v);
            video_playback_redraw(v->playback);
        }
}

Bitmap* video_overlay_mask(Display* display, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    Bitmap* mask = nullptr;
    uint8_t* bits = nullptr;
    int32_t bpr = 0;
    void* lock = nullptr;
    std::lock_guard<std::mutex> hold(g_list_lock);
    for (Video* v = video_first(); v; v = next(v)) {
        if (!active(v) || v->display != display || v->on_layer) continue;
        int32_t x = 0, y = 0, w = 0, h = 0;
        // This is the rectangle the player really uses, already scaled for the display.
        video_playback_frame_rect(v->playback, &x, &y, &w, &h);
        // Clips the rectangle to the mask. The sums are made in 64 bits so that x + w cannot
        // overflow: x = -10 and w = 50 on a mask 30 wide covers columns 0 to 29.
        const int64_t x1 = std::max<int64_t>(x, 0), y1 = std::max<int64_t>(y, 0);
        const int64_t x2 = std::min<int64_t>(int64_t(x) + w, width), y2 = std::min<int64_t>(int64_t(y) + h, height);
        if (x2 <= x1 || y2 <= y1) continue;
        // The plane is made only when a rectangle falls inside, so a display without visible
        // videos costs no bitmap and returns null.
        if (!mask) {
            mask = new_plane_for_bitmap(nullptr, width, height, 1, nullptr, 0);
            if (!mask) return nullptr;
            lock = bitmap_lock_pixels(mask, &bits, &bpr, 1);
            if (!lock) {
                plane_free(mask);
                return nullptr;
            }
        }
        // The leftmost pixel is the highest bit of a byte: column 10 sets 0x80 >> 2 = 0x20 in byte
        // 1. Or-ing lets overlapping videos merge.
        for (int64_t row = y1; row < y2; ++row)
            for (int64_t col = x1; col < x2; ++col) bits[size_t(row) * bpr + size_t(col >> 3)] |= uint8_t(0x80 >> (col & 7));
    }
    if (lock) bitmap_unlock_pixels(lock);
    return mask;
}

int video_stop_by_id(const ObjectId& id) {
    Video* v = nullptr;
    if (int e = video_find(id, 0, &v)) return e;
    return video_stop(v);
}

void video_install_display_hooks() {
    g_display_video_hooks.attached = video_is_shown_on;
    g_display_video_hooks.suspend = videos_suspend_on_display;
    g_display_video_hooks.resume = videos_resume_on_display;
    g_display_video_hooks.redraw = videos_redraw_on_display;
    g_display_video_hooks.rescale = videos_rescale_on_display;
    g_display_free_hooks.stop_videos = videos_stop_on_display;
}

// Players are stopped before any playback is freed. Unlinking the head moves the list on, which is
// what ends the loop; whether layers still show a video is not asked.
void videos_free_all() {
    videos_stop_on_display(nullptr);
    while (Video* v = video_first()) {
        video_unlink(v);
        free_record(v);
    }
}

// ---- the layers' video slots ----

namespace {

// The video a VIDEO layer shows (hidden ones too).
int vlayer_video(Layer* l, Video** out) { return video_find(l->id, 2, out); }

// Passing the layer sends video_play down its layer branch, so the video plays in this layer, or a
// clone does when it is busy elsewhere.
int vlayer_play(VMState* vm, Layer* l) {
    Video* v = nullptr;
    if (int e = vlayer_video(l, &v)) return e;
    VideoPlayParams p;
    p.layer = l;
    return video_play(vm, v, p);
}

int vlayer_stop(VMState*, Layer* l) {
    Video* v = nullptr;
    if (int e = vlayer_video(l, &v)) return e;
    return video_stop(v);
}

int vlayer_pause(VMState*, Layer* l) {
    Video* v = nullptr;
    if (int e = vlayer_video(l, &v)) return e;
    return video_pause(v);
}

int vlayer_resume(VMState*, Layer* l) {
    Video* v = nullptr;
    if (int e = vlayer_video(l, &v)) return e;
    return video_resume(v);
}

int vlayer_seek(VMState*, Layer* l, int32_t position) {
    Video* v = nullptr;
    if (int e = vlayer_video(l, &v)) return e;
    return video_seek(v, position);
}

int vlayer_volume(VMState*, Layer* l, int32_t volume) {
    Video* v = nullptr;
    if (int e = vlayer_video(l, &v)) return e;
    video_set_volume(v, volume);
    return 0;
}

// A layer record going away: the video playing in it stops and forgets it.
void vlayer_release(VMState*, Layer* l) {
    // The player drops its pointer first, as the layer's memory is about to go. The stop then
    // skips the refresh and detaches. The video itself is not freed here; hidden ones are left to
    // the purge hook.
    for (Video* v = video_first(); v; v = next(v))
        if (video_playback_layer(v->playback) == l) {
            video_playback_set_layer(v->playback, nullptr);
            if (active(v) || v->state.load() == VIDEO_SUSPENDED) stop_active(v, 0, 1);
        }
}

}  // namespace

void video_install_layer_hooks() {
    LayerVideoHooks& h = g_layer_video_hooks;
    h.play = vlayer_play;
    h.stop = vlayer_stop;
    h.pause = vlayer_pause;
    h.resume = vlayer_resume;
    h.seek = vlayer_seek;
    h.volume = vlayer_volume;
    h.release = vlayer_release;
    // A lambda without captures converts to the plain function pointer the slot needs and drops
    // the unused machine argument.
    h.purge = [](VMState*) { video_free_unused(); };
}
