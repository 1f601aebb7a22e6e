// The "video" library: its command table, the handlers and its constants.
#include "media/video_lib.h"

#include <cstdio>
#include <cstring>

#include "base/error_codes.h"
#include "core/number_conv.h"
#include "display/display.h"
#include "display/draw_options.h"
#include "display/object_display.h"
#include "events/event_dispatch.h"
#include "files/dos_lib.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/coords.h"
#include "pictures/brush.h"
#include "runtime/default_lists.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_types.h"
#include "media/video.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// Turns script commands on videos into calls of the player functions. The handlers check the
// argument count first, read their arguments, look up the video where they need an existing one,
// and return an error code or the number of values pushed. OpenVideo and IsVideo share one way of
// reading loader options, and GetVideoFrame and DisplayVideoFrame both grab pixels and wrap them
// in a bitmap, whose ownership then moves on. video_lib_init connects all this to the runtime,
// including the display hook and the attribute hook.
int32_t video_arg_i32(VMState* vm, int index) { return vm_check_int32(vm, index); }
// An explicit nil counts as omitted, so a script can skip a middle argument and still give a later
// one.
int32_t video_opt_i32(VMState* vm, int index, int32_t def) {
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return def;
    return video_arg_i32(vm, index);
}
int given(VMState* vm, int index) { return vm_get_top(vm) >= index && !vm_is_nil(vm, index); }

// Any non-null pointer marks an automatic identifier until the record replaces it.
char g_video_automatic;

// Frees the tag list on every way out of a handler, early error returns included. It must not be
// copied, because both copies would free the same list.
struct VideoTagHolder {
    UserTagList* list = nullptr;
    ~VideoTagHolder() { free_tag_list(list, 0); }
};

// Storage for the strings and tags that VideoOpenParams only points to. It has to live until the
// call using those parameters has returned.
struct OpenOptions {
    char loader[256] = {0};
    char adapter[256] = {0};
    VideoTagHolder tags;
};

// Loader and adapter defaults, then the options table at `index` (when given).
int read_open_options(VMState* vm, int index, int forced, OpenOptions* o) {
    // A forced loader replaces the default only when the caller asks for it. The options table is
    // read afterwards, so a loader named there is applied last.
    if (forced && video_forced_loader()[0])
        std::snprintf(o->loader, sizeof o->loader, "%s", video_forced_loader());
    else
        get_default_loader(o->loader, LOADER_VIDEO);
    get_default_adapter(o->adapter, ADAPTER_FILE);
    if (!given(vm, index)) return 0;
    if (!vm_is_table(vm, index)) return ERR_WRONGUSAGE;
    get_field_string(vm, index, "loader", o->loader, sizeof o->loader, nullptr);
    get_field_string(vm, index, "adapter", o->adapter, sizeof o->adapter, nullptr);
    return read_usertags_option(vm, index, "usertags", nullptr, &o->tags.list);
}

// Copies pointers only, so the result is valid no longer than o and file.
VideoOpenParams open_params(const char* file, const OpenOptions& o) {
    VideoOpenParams p;
    p.file = file;
    p.loaders = o.loader;
    p.adapter = o.adapter;
    p.user_tags = o.tags.list;
    return p;
}

// Resolves a script argument to a Video; on a nonzero result the handler returns that code at once
// and does not use out.
int find_arg(VMState* vm, int index, Video** out) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return video_find(id, 0, out);
}

// One event pass of a dump: the pump's stop request and its error.
int dump_pump(void* user, int* quit) {
    int error = 0;
    // A stop request may come with error 0, so quit, not the return value, tells the dump to end.
    if (pump_events(static_cast<VMState*>(user), 0, &error)) {
        *quit = 1;
        return error;
    }
    return 0;
}

// A grabbed frame shown through the object display pipeline: the bitmap is the request's.
int gather_video_frame(VMState*, ObjectDisplayRequest* r, ObjectImages* im, uint32_t) {
    if (!r->source_bitmap) return ERR_WRONGUSAGE;
    im->bitmap = r->source_bitmap;
    // Ownership moves to the image set, marked by owned below. Clearing the request's pointer
    // keeps cmd_display_video_frame from freeing the same bitmap afterwards.
    r->source_bitmap = nullptr;
    im->owned = 1;
    // Full size and request size are both taken from the bitmap, so they reflect the frame really
    // grabbed.
    im->full_width = r->width = im->bitmap->width;
    im->full_height = r->height = im->bitmap->height;
    return 0;
}

// ---- commands, in the table's order ----

int cmd_open_video(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    const char* file = dos_resolve_linked(vm, vm_check_string(vm, 2, nullptr));
    OpenOptions o;
    if (int e = read_open_options(vm, 3, 1, &o)) return e;
    // With a nil id the address of g_video_automatic asks for an automatic identifier, and
    // video_new gets id by address to replace it. That identifier is returned to the script; for a
    // numbered video nothing is returned.
    ObjectId id = nid.nil ? ObjectId{0, &g_video_automatic} : ObjectId{nid.number, nullptr};
    if (int e = video_new(&id, open_params(file, o))) return e;
    return nid.nil ? push_object_id(vm, id) : 0;
}

int cmd_close_video(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    return video_close_by_id(id);
}

int cmd_play_video(VMState* vm) {
    check_arg_count(vm, 1, 4, 0, 0);
    Video* v = nullptr;
    if (int e = find_arg(vm, 1, &v)) return e;
    VideoPlayParams p;
    // An omitted coordinate and an explicit 0 both give 0 in p.x, so has_x and has_y keep the
    // difference.
    p.has_x = given(vm, 2);
    p.has_y = given(vm, 3);
    p.x = video_opt_i32(vm, 2, 0);
    p.y = video_opt_i32(vm, 3, 0);
    // Declared outside the block below because p may point to them until video_play returns.
    TransformSpec t;
    DrawAttrs a;
    if (given(vm, 4)) {
        if (!vm_is_table(vm, 4)) return ERR_WRONGUSAGE;
        int32_t uselayer = 0, channel = 0;
        get_field_int(vm, 4, "uselayer", &uselayer, nullptr);
        get_field_int(vm, 4, "channel", &channel, nullptr);
        // Scripts count channels from 1: channel 1 becomes 0, and the initial 0 becomes -1.
        p.channel = channel - 1;
        p.uselayer = uselayer != 0;
        // A new layer takes the standard display options of the table.
        Display* d = display_current();
        // Without a display that has layers on, the display tags are not parsed and transform and
        // attrs keep their defaults.
        if (p.uselayer && d && d->layers_on) {
            // The native size serves as the base size for the tags, not a size set with
            // SetVideoSize.
            const auto w = int32_t(v->native_width), h = int32_t(v->native_height);
            if (int e = parse_standard_draw_tags(vm, 4, w, h, w, h, 0, &t, &a, DRAWTAGS_RESET)) return e;
            p.transform = &t;
            p.attrs = &a;
        }
    }
    return video_play(vm, v, p);
}

int cmd_stop_video(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    Video* v = nullptr;
    if (int e = find_arg(vm, 1, &v)) return e;
    return video_stop(v);
}

int cmd_pause_video(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    Video* v = nullptr;
    if (int e = find_arg(vm, 1, &v)) return e;
    return video_pause(v);
}

int cmd_resume_video(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    Video* v = nullptr;
    if (int e = find_arg(vm, 1, &v)) return e;
    return video_resume(v);
}

int cmd_seek_video(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    Video* v = nullptr;
    if (int e = find_arg(vm, 1, &v)) return e;
    return video_seek(v, video_arg_i32(vm, 2));
}

int cmd_is_video(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const char* file = dos_resolve_linked(vm, vm_check_string(vm, 1, nullptr));
    OpenOptions o;
    // Passing 0 leaves a forced loader out, unlike OpenVideo, so the answer rests on the default
    // loader or the one in the table.
    if (int e = read_open_options(vm, 2, 0, &o)) return e;
    vm_push_number(vm, video_is_video_file(open_params(file, o)));
    return 1;
}

int cmd_set_video_size(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    Video* v = nullptr;
    if (int e = find_arg(vm, 1, &v)) return e;
    // Percentages refer to the native size, so 50% of a video 320 pixels wide is 160, even if it
    // was resized before.
    auto width = num_to_i32(get_number_or_percent_arg(vm, 2, v->native_width, 1, nullptr));
    auto height = num_to_i32(get_number_or_percent_arg(vm, 3, v->native_height, 1, nullptr));
    const int32_t smooth = video_opt_i32(vm, 4, 0) != 0;
    // Only two unusable sides are an error. A single side of 0 or less goes on to gfx_keep_aspect,
    // which receives both by address and can fill it in from the native proportions.
    if (width <= 0 && height <= 0) return ERR_BADDIMENSIONS;
    if (int e = gfx_keep_aspect(int32_t(v->native_width), int32_t(v->native_height), &width, &height)) return e;
    return video_set_size(v, width, height, smooth);
}

int cmd_set_video_position(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    Video* v = nullptr;
    if (int e = find_arg(vm, 1, &v)) return e;
    return video_set_position(v, video_arg_i32(vm, 2), video_arg_i32(vm, 3));
}

int cmd_set_video_volume(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    Video* v = nullptr;
    if (int e = find_arg(vm, 1, &v)) return e;
    // A percentage is taken of 64, so 50% gives 32.
    video_set_volume(v, num_to_i32(get_number_or_percent_arg(vm, 2, 64, 1, nullptr)));
    return 0;
}

int cmd_get_video_frame(VMState* vm) {
    check_arg_count(vm, 3, 5, 0, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    const int32_t position = video_arg_i32(vm, 2);
    Video* v = nullptr;
    if (int e = find_arg(vm, 3, &v)) return e;
    const int32_t mode = video_opt_i32(vm, 4, 0), after = video_opt_i32(vm, 5, 15);
    const uint32_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    // An old brush with the requested number is freed here only when the video is stopped. An
    // automatic id has no old brush to replace.
    if (v->state.load() == VIDEO_STOPPED && !nid.nil)
        if (int e = brush_free_by_id(vm, ObjectId{nid.number, nullptr}, 0)) return e;
    // The pixels are only borrowed from the video side; this handler frees the bitmap made from
    // them, not the pixels.
    if (int e = video_grab(v, position, mode, after, 0, &pixels, &w, &h)) return e;
    Bitmap* b = nullptr;
    if (int e = create_bitmap_from_argb(pixels, -1, w, h, w, 0, 0, nullptr, &b, nullptr, nullptr)) return e;
    ObjectId id = nid.nil ? ObjectId{0, &g_video_automatic} : ObjectId{nid.number, nullptr};
    if (int e = brush_add(&id, BRUSHTYPE_BITMAP, w, h, 0, 0, nullptr, b, -1, nullptr, nullptr, nullptr, 24, nullptr,
                          nullptr, nullptr, 0, "CDXL", nullptr)) {
        // brush_add takes the bitmap over only on success, so a failure leaves it to be freed
        // here.
        bitmap_free(b);
        return e;
    }
    return nid.nil ? push_object_id(vm, id) : 0;
}

int cmd_is_video_playing(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    Video* v = nullptr;
    if (int e = find_arg(vm, 1, &v)) return e;
    // A paused video reports 0, since only VIDEO_PLAYING counts.
    vm_push_number(vm, v->state.load() == VIDEO_PLAYING ? 1 : 0);
    return 1;
}

int cmd_force_video_driver(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    video_force_driver(video_arg_i32(vm, 1));
    return 0;
}

int cmd_dump_video(VMState* vm) {
    check_arg_count(vm, 1, 5, 0, 0);
    Video* v = nullptr;
    if (int e = find_arg(vm, 1, &v)) return e;
    const char* prefix = given(vm, 4) ? vm_check_string(vm, 4, nullptr) : nullptr;
    // dump_pump receives vm as its user pointer, so events are still handled during a long dump. A
    // missing prefix is passed as null.
    return video_dump_to(v, video_opt_i32(vm, 2, 0), video_opt_i32(vm, 3, 0), prefix, video_opt_i32(vm, 5, 0), dump_pump, vm);
}

int cmd_display_video_frame(VMState* vm) {
    check_arg_count(vm, 4, 5, 0, 0);
    Display* d = display_current();
    // Checked before the video is looked up, because the frame is shown as a layer.
    if (!d || !d->layers_on) return ERR_NOLAYERS;
    Video* v = nullptr;
    if (int e = find_arg(vm, 1, &v)) return e;
    const int32_t ms = video_arg_i32(vm, 4);
    // A video that cannot seek still allows position 0.
    if (ms != 0 && !v->seekable) return ERR_SEEKFORMAT;
    // The unsigned cast also catches negative positions: -1 becomes 4294967295. With a duration of
    // 5000 the last accepted value is 4999; a duration of 0 means no limit is known and skips the
    // test.
    if (v->duration != 0 && uint32_t(ms) > v->duration - 1) return ERR_SEEKRANGE;
    const uint32_t* pixels = nullptr;
    int32_t w = 0, h = 0;
    if (int e = video_grab(v, ms, 1, 15, 1, &pixels, &w, &h)) return e;
    ObjectDisplayRequest r;
    r.type = OBJTYPE_VIDEO;
    get_object_id_arg(&r.id, vm, 1);
    if (int e = create_bitmap_from_argb(pixels, -1, w, h, w, 0, 0, nullptr, &r.source_bitmap, nullptr, nullptr))
        return e;
    r.x = video_arg_i32(vm, 2);
    r.y = video_arg_i32(vm, 3);
    r.options_index = given(vm, 5) ? 5 : 0;
    const int e = object_display(vm, &r);
    // If gather_video_frame took the bitmap, the pointer is null by now; if the display failed
    // before that, the bitmap is still owned here and is released.
    bitmap_free(r.source_bitmap);
    return e;
}

// Maps script names to handlers and ends with a null pair, which must stay last. ForceVideoMode is
// kept as a name but goes to noop_unsupported.
const CommandEntry kVideoCommands[] = {
    {"OpenVideo", cmd_open_video},
    {"CloseVideo", cmd_close_video},
    {"PlayVideo", cmd_play_video},
    {"StopVideo", cmd_stop_video},
    {"PauseVideo", cmd_pause_video},
    {"ResumeVideo", cmd_resume_video},
    {"SeekVideo", cmd_seek_video},
    {"IsVideo", cmd_is_video},
    {"SetVideoSize", cmd_set_video_size},
    {"SetVideoPosition", cmd_set_video_position},
    {"SetVideoVolume", cmd_set_video_volume},
    {"GetVideoFrame", cmd_get_video_frame},
    {"IsVideoPlaying", cmd_is_video_playing},
    {"ForceVideoMode", noop_unsupported},
    {"ForceVideoDriver", cmd_force_video_driver},
    {"DumpVideo", cmd_dump_video},
    {"DisplayVideoFrame", cmd_display_video_frame},
    {nullptr, nullptr},
};

// The names scripts can compare with the ATTR_DRIVER value, which video_attribute reports as
// VIDDRV_GLIMMERIX. The null entry ends the table.
const ConstantEntry kVideoConstants[] = {
    {"VIDDRV_OS", nullptr, VIDDRV_OS},
    {"VIDDRV_GLIMMERIX", nullptr, VIDDRV_GLIMMERIX},
    {nullptr, nullptr, 0},
};

}  // namespace

// The video list is set up before any command is registered, since the handlers depend on it. The
// first failing step returns its error and the remaining registrations are left undone.
int video_lib_init(VMState* vm) {
    if (int e = video_list_init()) return e;
    if (int e = register_library_commands(vm, kVideoCommands, "video")) return e;
    vm_register_static_constants(vm, kVideoConstants);
    ObjectDisplayKind k;
    k.type = OBJTYPE_VIDEO;
    // DisplayVideoFrame depends on this hook: object_display gets the grabbed bitmap through it.
    k.gather = gather_video_frame;
    if (int e = object_display_register_kind(k)) return e;
    if (int e = objreg_register_attr(OBJTYPE_VIDEO, video_attribute)) return e;
    return objreg_register_list_once(&g_videos);
}

void video_lib_free(VMState*) { videos_free_all(); }
