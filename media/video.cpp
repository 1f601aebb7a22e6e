// The video list, opening through the video loader chain, and the state changes of the
// video commands.
#include "media/video.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "base/error_codes.h"
#include "display/display.h"
#include "display/display_attrs.h"
#include "display/display_open.h"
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

ObjectHeader* g_videos = nullptr;

namespace {

std::mutex g_list_lock;  // held while the list is appended to or unlinked from
std::string g_forced_loader;

Video* video_first() { return reinterpret_cast<Video*>(g_videos); }
Video* next(Video* v) { return reinterpret_cast<Video*>(v->header.next); }

bool active(const Video* v) {
    const int32_t s = v->state.load();
    return s == VIDEO_PLAYING || s == VIDEO_PAUSED || s == VIDEO_ENDED;
}

void link(Video* v) {
    std::lock_guard<std::mutex> hold(g_list_lock);
    ObjectHeader** p = &g_videos;
    while (*p) p = &(*p)->next;
    *p = &v->header;
}

void video_unlink(Video* v) {
    std::lock_guard<std::mutex> hold(g_list_lock);
    for (ObjectHeader** p = &g_videos; *p; p = &(*p)->next)
        if (*p == &v->header) {
            *p = v->header.next;
            return;
        }
}

// The loader chain: the built-in CDXL reader; VIDEO plugins are passed over (no decoder
// of theirs is called yet); no platform video driver exists here.
int open_playback(const VideoOpenParams& p, std::atomic<int32_t>* state, VideoPlayback** out, VideoOpenInfo* info) {
    LoaderChain chain;
    loader_chain_init(&chain, p.loaders, PLUGINCAPS_VIDEO, CHAIN_MASK_LOADER);
    for (int kind = loader_chain_next(&chain); kind != CHAIN_END; kind = loader_chain_next(&chain))
        if (kind == CHAIN_INBUILT && video_playback_new(p.file, state, out, info) == 0) return 0;
    set_error_arg_string(p.file);
    VfsStream* s = vfs_open(p.file, VFS_READ | VFS_ADAPTERS | VFS_NOSEEK_OK, p.adapter, p.user_tags);
    if (!s) return ERR_READFILE;
    vfs_close(s);
    return ERR_LOADVIDEO;
}

void free_record(Video* v) {
    video_playback_free(v->playback);
    free_tag_list(v->user_tags, 0);
    delete v;
}

void refresh(Display* d) {
    if (d) display_refresh(d, DREFRESH_NO_VIDEO);
}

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

VideoStartParams start_params(const Video* v, Display* d) {
    VideoStartParams s;
    s.id = v->header.id;
    s.display = d;
    s.x = v->x;
    s.y = v->y;
    s.width = v->width;
    s.height = v->height;
    s.volume = v->volume;
    s.smooth = v->smooth;
    return s;
}

// Stops an active video; its state becomes 0.
void stop_active(Video* v) {
    Display* d = v->display;
    video_play_stop(v->playback);
    v->state.store(VIDEO_STOPPED);
    v->display = nullptr;
    refresh(d);
}

}  // namespace

int video_list_init() { return 0; }

int video_find(const ObjectId& id, uint32_t flags, Video** out) {
    for (Video* v = video_first(); v; v = next(v))
        if (v->header.id.number == id.number && v->header.id.pointer == id.pointer && (!v->hidden || (flags & 2))) {
            *out = v;
            return 0;
        }
    return objlist_not_found(id, ERR_FINDVIDEO);
}

int video_new(ObjectId* id, const VideoOpenParams& params) {
    if (!id->pointer) {
        Video* old = nullptr;
        if (video_find(*id, 0, &old) == 0) (void)video_close_by_id(*id);
    }
    print_catalog_message("Loading video %s", params.file, 1);
    auto* v = new (std::nothrow) Video();
    if (!v) return ERR_MEM;
    VideoOpenInfo info{};
    if (int e = open_playback(params, &v->state, &v->playback, &info)) {
        delete v;
        return e;
    }
    if (params.user_tags && !(v->user_tags = copy_tag_list(params.user_tags))) {
        free_record(v);
        return ERR_MEM;
    }
    v->header.type = OBJTYPE_VIDEO;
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
    link(v);
    print_done();
    return 0;
}

int video_is_video_file(const VideoOpenParams& params) {
    std::atomic<int32_t> state{0};
    VideoPlayback* p = nullptr;
    VideoOpenInfo info{};
    if (open_playback(params, &state, &p, &info) != 0) return 0;
    video_playback_free(p);
    return 1;
}

int video_close_by_id(const ObjectId& id) {
    Video* v = nullptr;
    if (int e = video_find(id, 0, &v)) return e;
    if (active(v) || v->state.load() == VIDEO_SUSPENDED) stop_active(v);
    video_unlink(v);
    free_record(v);
    return 0;
}

int video_play(Video* v, const VideoPlayParams& params) {
    if (int e = output_check()) return e;
    Display* d = display_current();
    if (d->picture && bgpic_has_transparency(d->picture)) return ERR_VIDEOTRANS;
    if (v->state.load() == VIDEO_ENDED) stop_active(v);
    if (v->state.load() == VIDEO_PLAYING) return ERR_VIDPLAYING;
    if (v->state.load() == VIDEO_PAUSED) return ERR_VIDPAUSED;
    if (params.has_x) v->x = gfx_resolve_x(params.x, v->width, 0, 0);
    if (params.has_y) v->y = gfx_resolve_y(params.y, v->height, 0, 0);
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

int video_stop(Video* v) {
    if (!active(v)) return ERR_VIDSTOPPED;
    stop_active(v);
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

int video_seek(Video* v, int32_t ms) {
    if (!v->seekable) return ERR_SEEKFORMAT;
    if (v->duration != 0 && uint32_t(ms) > v->duration - 1) return ERR_SEEKRANGE;
    if (v->state.load() == VIDEO_ENDED) v->state.store(VIDEO_PLAYING);
    return video_playback_seek(v->playback, uint32_t(ms));
}

int video_set_size(Video* v, int32_t width, int32_t height, int32_t smooth) {
    if (width <= 0 || height <= 0) return ERR_BADDIMENSIONS;
    if (width == v->width && height == v->height && smooth == v->smooth) return 0;
    v->width = width;
    v->height = height;
    v->smooth = smooth;
    if (active(v)) video_playback_set_rect(v->playback, v->x, v->y, width, height, smooth);
    return 0;
}

int video_set_position(Video* v, int32_t x, int32_t y) {
    v->x = gfx_resolve_x(x, v->width, 0, 0);
    v->y = gfx_resolve_y(y, v->height, 0, 0);
    if (active(v)) {
        video_playback_set_rect(v->playback, v->x, v->y, v->width, v->height, v->smooth);
        refresh(v->display);
    }
    return 0;
}

void video_set_volume(Video* v, int32_t volume) {
    v->volume = volume < 0 ? 0 : volume > 64 ? 64 : volume;
    if (active(v)) video_playback_set_volume(v->playback, v->volume);
}

void video_force_driver(int32_t driver) {
    if (driver == VIDDRV_OS) g_forced_loader = "native";
    if (driver == VIDDRV_GLIMMERIX) g_forced_loader = "inbuilt|plugin";
}

const char* video_forced_loader() { return g_forced_loader.c_str(); }

int video_grab(Video* v, int32_t position, int32_t mode, int32_t frames_after_seek, int keep,
               const uint32_t** pixels, int32_t* width, int32_t* height) {
    if (v->state.load() != VIDEO_STOPPED) return ERR_FGRABVIDSTATE;
    if (mode == 0) {
        if (position - 1 < 0) return ERR_VIDEOFRAME;
        position -= 1;
    } else if (mode == 1) {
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
const char* video_format_name(const Video*) { return cdxl_format_name(); }

void videos_stop_on_display(Display* display) {
    for (Video* v = video_first(); v; v = next(v))
        if ((active(v) || v->state.load() == VIDEO_SUSPENDED) && (!display || v->display == display)) {
            video_play_stop(v->playback);
            v->state.store(VIDEO_STOPPED);
            v->display = nullptr;
        }
}

int video_is_shown_on(Display* display) {
    for (Video* v = video_first(); v; v = next(v))
        if (active(v) && v->display == display) return 1;
    return 0;
}

int video_covers_point(Display* display, int32_t x, int32_t y) {
    for (Video* v = video_first(); v; v = next(v))
        if (active(v) && v->display == display && video_playback_covers(v->playback, x, y)) return 1;
    return 0;
}

void videos_suspend_on_display(Display* display) {
    for (Video* v = video_first(); v; v = next(v))
        if (active(v) && v->display == display) {
            video_playback_set_suspended(v->playback, 1);
            v->saved_state = v->state.exchange(VIDEO_SUSPENDED);
        }
}

void videos_resume_on_display(Display* display) {
    for (Video* v = video_first(); v; v = next(v))
        if (v->state.load() == VIDEO_SUSPENDED && v->display == display) {
            video_playback_set_suspended(v->playback, 0);
            v->state.store(v->saved_state);
        }
}

namespace {
void (*g_next_before_free)(Display* display) = nullptr;
void stop_before_free(Display* display) {
    videos_stop_on_display(display);
    if (g_next_before_free) g_next_before_free(display);
}
}  // namespace

void video_install_display_hooks() {
    if (g_display_free_hooks.before_free != stop_before_free) {
        g_next_before_free = g_display_free_hooks.before_free;
        g_display_free_hooks.before_free = stop_before_free;
    }
}

void videos_free_all() {
    videos_stop_on_display(nullptr);
    while (Video* v = video_first()) {
        video_unlink(v);
        free_record(v);
    }
}
