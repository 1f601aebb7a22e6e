// Wires the start-up steps to the subsystems this build links: the VM, the compiler, the
// library registry and the "system" rows of libs/.
#include "startup/engine.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "codecs/bmp.h"
#include "codecs/gif.h"
#include "codecs/ilbm.h"
#include "codecs/image_probe.h"
#include "codecs/jpeg.h"
#include "codecs/png.h"
#include "compiler/build_image_hooks.h"
#include "core/memory.h"
#include "compiler/compiler.h"
#include "pictures/bgpic.h"
#include "pictures/brush.h"
#include "pictures/brush_create.h"
#include "pictures/brush_files.h"
#include "display/sprite.h"
#include "display/plugin_gfx.h"
#include "display/layer.h"
#include "pictures/picture_hooks.h"
#include "display/object_refs.h"
#include "display/output_select.h"
#include "display/display.h"
#include "display/display_attrs.h"
#include "display/display_open.h"
#include "display/draw_options.h"
#include "display/graphics_cmds.h"
#include "draw/palette.h"
#include "draw/palette_apply.h"
#include "draw/draw_box.h"
#include "draw/draw_lib.h"
#include "draw/shape_border.h"
#include "display/layer_style.h"
#include "draw/shape_layer.h"
#include "media/anim.h"
#include "pictures/brush_convert.h"
#include "draw/vector_engine.h"
#include "screen/backend.h"
#include "screen/display_blit.h"
#include "display/display_pump.h"
#include "display/layer_compose.h"
#include "events/buttons.h"
#include "events/event_dispatch.h"
#include "events/event_handlers.h"
#include "events/icon_brush.h"
#include "events/icon_plugin.h"
#include "events/event_ports.h"
#include "events/event_sync.h"
#include "events/menu.h"
#include "events/requester.h"
#include "files/dos_lib.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/blit_core.h"
#include "graphics/gfx_output.h"
#include "graphics/image_codecs.h"
#include "display/clip_region.h"
#include "graphics/image_load.h"
#include "graphics/image_ops.h"
#include "graphics/image_source.h"
#include "net/net.h"
#include "libs/string_lib.h"
#include "startup/app_icons.h"
#include "startup/applet_resources.h"
#include "libs/system_errors.h"
#include "libs/system_lib.h"
#include "platform/os.h"
#include "platform/os_clipboard.h"
#include "platform/os_display.h"
#include "files/catalog.h"
#include "plugins/plugin_api_internal.h"
#include "plugins/plugin_loader.h"
#include "base/error_codes.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/run_info.h"
#include "startup/constants.h"
#include "startup/library_table.h"
#include "startup/resource_monitor.h"
#include "media/display_recorder.h"
#include "media/anim_layer.h"
#include "media/video.h"
#include "display/pointer.h"
#include "media/video_lib.h"
#include "display/display_adapter.h"
#include "events/event_records.h"
#include "events/raw_events.h"
#include "startup/preprocessor_results.h"
#include "startup/run_state.h"
#include "startup/source.h"
#include "startup/startup.h"
#include "display/layer_media.h"
#include "display/layer_render.h"
#include "text/font_folders.h"
#include "text/line_input.h"
#include "text/menu_dialog.h"
#include "text/req_dialog.h"
#include "text/font_services.h"
#include "text/native_font.h"
#include "text/run_paint.h"
#include "text/text_layer.h"
#include "text/text_object.h"
#include "runtime/tags.h"
#include "serialize/serializer.h"
#include "vm/vm_api.h"
#include "vm/vm_call.h"
#include "vm/vm_chunk.h"
#include "vm/vm_func.h"
#include "startup/linked_files.h"
#include "vm/vm_string.h"
#include "vm/vm_hooks.h"
#include "vm/vm_state.h"
#include "media/audio_adapter.h"
#include "media/audio_channels.h"
#include "media/sound_engine.h"
#include "media/sound_music.h"
#include "events/collect_hooks.h"
#include "events/script_timers.h"
#include "events/requester_lib.h"
#include "libs/serial_port.h"

StartupHooks g_startup_hooks;

namespace {

// The steps of one pump pass, in order: the event system's pump (hook_pump_events: the
// event-loop hooks, the raw-event sweep, the display windows' events and presents, the
// input; nothing while the script froze events with DisableLineHook). A step returns 0
// or the error that ends the run (ERR_USERABORT for a quit request).
int pump_step(VMState* vm) {
    int error = 0;
    return hook_pump_events(vm, &error) ? error : 0;
}
int (*const kPumpSteps[])(VMState*) = {pump_step};

// The line hook: where the pump runs.
void hook_line(VMState* vm, VMDebug*, int32_t* result)
{
    for (auto step : kPumpSteps)
        if (int error = step(vm)) {
            *result = error;
            return;
        }
}

// The pump only has to run often enough, so the VM runs it on its poll clock (at the
// first new line or backward jump after each tick) rather than at every line. The
// benchmark build glimmerix-nohook defines GX_BENCH_NO_LINE_HOOK to measure the cost.
void install_line_hook(VMState* vm)
{
#ifndef GX_BENCH_NO_LINE_HOOK
    vm_register_polled_hook(hook_line);
    vm_set_hook(vm, hook_line, HOOK_LINE, 0);
#else
    (void)vm;
    (void)hook_line;
#endif
}

// The script function whose line an error report shows: the running one, or, while a
// command's own call record is current, the script function that called it.
VMCallInfo* script_record(VMState* vm) {
    for (VMCallInfo* ci = vm->ci; ci && ci > vm->base_ci && ci >= vm->ci - 1; --ci) {
        if (ci->state & CI_NATIVE) continue;
        const VMValue* fn = ci->base - 1;
        if (fn >= vm->stack && val_is_function(fn) && !val_closure(fn)->is_c) return ci;
    }
    return nullptr;
}

// The script position of an error report (runtime/errors.h: g_error_hooks.record_line):
// the file the script function was compiled from (an included file has its own) and the
// line in it.
void record_line(VMState* vm, char* source, size_t source_size, int* line) {
    std::snprintf(source, source_size, "%s", pp_script_name());
    *line = -1;
    VMCallInfo* ci = script_record(vm);
    if (!ci) return;
    VMCallInfo* saved = vm->ci;
    vm->ci = ci;
    *line = vm_current_line(vm);
    vm->ci = saved;
    const VMProto* p = val_closure(ci->base - 1)->p;
    if (p && p->source && p->source->len) std::snprintf(source, source_size, "%s", p->source->data());
    std::string file;
    int file_line = 0;
    if (*line > 0 && startup_map_line(*line, &file, &file_line)) {
        std::snprintf(source, source_size, "%s", file.c_str());
        *line = file_line;
    }
}

// The libraries' questions about the run (runtime/run_info.h), answered from the
// records of the running program.
std::string_view run_info_text(RunText which) {
    const RunState* rs = get_clargs_record(nullptr);
    const AppletSettings* as = get_applet_record(nullptr);
    switch (which) {
        case RunText::ScriptArg: return rs ? std::string_view(rs->script_arg) : std::string_view();
        case RunText::ScriptFullPath: return rs ? std::string_view(rs->script_full_path) : std::string_view();
        case RunText::Title: return as ? std::string_view(as->title) : std::string_view();
        case RunText::Version: return as ? std::string_view(as->version) : std::string_view();
        case RunText::Copyright: return as ? std::string_view(as->copyright) : std::string_view();
        case RunText::Author: return as ? std::string_view(as->author) : std::string_view();
        case RunText::Description: return as ? std::string_view(as->description) : std::string_view();
        case RunText::Identifier: return as ? std::string_view(as->identifier) : std::string_view();
    }
    return {};
}

int run_info_is_applet() {
    const RunState* rs = get_clargs_record(nullptr);
    return rs && rs->is_applet ? 1 : 0;
}

int run_info_debug_output() {
    const RunState* rs = get_clargs_record(nullptr);
    return rs && rs->debug_output ? 1 : 0;
}

int run_info_user_arg(size_t i, std::string_view* name, std::string_view* value, bool* has_value) {
    const RunState* rs = get_clargs_record(nullptr);
    if (!rs || i >= rs->user_args.size()) return 0;
    const UserArg& a = rs->user_args[i];
    *name = a.name;
    *value = a.value;
    *has_value = a.has_value;
    return 1;
}

const SystemPrefsHandlers kPrefsHandlers = {prefs_cmd_load, prefs_cmd_save, prefs_cmd_delete};

struct RegisterData {
    RunState* rs;
    AppletSettings* as;
    int rc;
};

void register_body(VMState* vm, void* data) {
    auto* d = static_cast<RegisterData*>(data);
    RunState* rs = d->rs;
    AppletSettings* as = d->as;
    d->rc = 0;
    g_no_debug = rs->no_debug;
    // Each library registers its commands into the table on the stack top: the globals.
    if ((d->rc = startup_register_libraries(vm, rs, as, g_library_registry, LIBRARY_REGISTRY_ROWS))) return;
    if ((d->rc = system_errors_register(vm))) return;
    // The sound switches of the command line and the channel count the table opens with.
    set_runtime_tags(vm, SNDTAG_NOSOUND, rs->nosound ? 1 : 0, SNDTAG_FORCESOUND, rs->force_sound ? 1 : 0, 0);
    snd_set_requested_channels(rs->num_channels);
    d->rc = startup_register_constants(vm);
}

// Library initialisation touches the VM, whose errors unwind: it runs protected, so a
// failing library ends start-up with its code instead of the process.
int register_libraries(VMState* vm, RunState* rs, AppletSettings* as) {
    RegisterData d{rs, as, 0};
    int status = vm_run_protected(vm, register_body, &d);
    if (status) return status;
    return d.rc;
}

struct ByteReader {
    const std::vector<uint8_t>* bytes;
    bool done;
};

const char* read_bytes(VMState*, void* data, size_t* size) {
    auto* r = static_cast<ByteReader*>(data);
    if (r->done || r->bytes->empty()) {
        *size = 0;
        return nullptr;
    }
    r->done = true;
    *size = r->bytes->size();
    return reinterpret_cast<const char*>(r->bytes->data());
}

int load_bytes(VMState* vm, const std::vector<uint8_t>& bytes, const char* name) {
    ByteReader r{&bytes, false};
    return vm_load(vm, read_bytes, &r, name);
}

int compile_script(VMState* vm, const char* text, size_t length, const char* chunk_name) {
    ChunkFunction main;
    CompileOptions options;
    options.constants = [vm](const std::string& name, LexConstant& out) {
        return startup_find_constant(vm, name, &out.is_string, &out.number, &out.text);
    };
    options.require_plugin = [vm](const std::string& name, int version, int revision) {
        RunState* rs = get_clargs_record(vm);
        return plugin_require(vm, name.c_str(), version, revision, rs ? rs->compile : 0);
    };
    startup_pp_options(vm, options);
    CompileResult res = compile_to_chunk(text, length, chunk_name, main, options);
    if (res.code) {
        if (!res.arg.empty()) set_error_arg_string(res.arg.c_str());
        // An error inside an included file is reported with that file and its line.
        std::string file = chunk_name;
        int line = res.line;
        if (!startup_map_line(res.line, &file, &line)) file = chunk_name;
        error_context_set(file.c_str(), "----", line);
        return res.code;
    }
    startup_take_pp_results(vm);
    return load_bytes(vm, chunk_encode_bytes(main), chunk_name);
}

int load_applet_code(VMState* vm, const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> copy(bytes, bytes + length);
    int rc = load_bytes(vm, copy, "applet");
    if (rc) return rc;
    // The applet's labels and constants are the run's.
    return applet_register_names(vm);
}

int run_preprocessor(VMState* vm, AppletSettings* as) {
    RunState* rs = get_clargs_record(vm);
    return rs ? applet_run_preprocessor(vm, rs, as) : 0;
}

struct ConstantsData {
    const char* text;
    int rc;
};

int set_constants(VMState* vm, const char* text) {
    ConstantsData d{text, 0};
    int status = vm_run_protected(
        vm, [](VMState* L, void* data) {
            auto* c = static_cast<ConstantsData*>(data);
            c->rc = startup_set_constants(L, c->text);
        },
        &d);
    return status ? status : d.rc;
}

// Adapters (display, requester, timer, IPC) register only until the script runs, which
// runs under an adapter's own main loop when it has one.
int run_main(VMState* vm) {
    display_adapters_allow(0);
    script_timers_allow_adapters(0);
    event_ports_allow_adapters(0);
    return display_run_script(vm);
}

// The libraries, last row first, then the graphics engine's shared scale tables.
void free_libraries(VMState* vm) {
    // The recording ends while its display still shows the last picture.
    display_recorder_close();
    startup_free_libraries(vm, g_library_registry, LIBRARY_REGISTRY_ROWS);
    image_ops_free();
    blit_core_free();
    display_backend_free();
}

// VIDEOOUT: the current display (the first one opened) into the option's file.
int start_recording(const RunState& rs) {
    DisplayRecordParams p;
    p.path = rs.video_out_path;
    // Past 1000 frames a second the catching up after a wait would write for ages.
    // A negative rate (read into the unsigned field) stays below 1, which the writer refuses.
    p.fps = rs.video_fps > INT32_MAX ? 0 : int32_t(std::min<uint32_t>(rs.video_fps, 1000));
    p.quality = rs.video_quality > INT32_MAX ? 0 : int32_t(std::min<uint32_t>(rs.video_quality, 100));
    const size_t slash = rs.script_path.find_last_of('/');
    const std::string title = slash == std::string::npos ? rs.script_path : rs.script_path.substr(slash + 1);
    p.title = title.c_str();
    // VERBOSE writes the status text to the PRIVATE3 file at the end.
    if (rs.video_strategy & 4) p.status_path = rs.extra_output_path;
    p.pointer = rs.video_pointer != 0;
    return display_recorder_start(display_current(), p);
}

// The "dos" library reads the default text encoding and file adapter of later layers.
void dos_default_file_adapter(char* dest) { get_default_adapter(dest, ADAPTER_FILE); }

// The image loader's one-frame GIF: open, one frame of the indices, close.
int gif_write_for_graphics(const char* path, const char* adapter, UserTagList* tags, int32_t width, int32_t height,
                           uint8_t* indices, int32_t bytes_per_row, const uint32_t* palette, int32_t depth,
                           int32_t pen) {
    GifWriter* writer = nullptr;
    int error = gif_write_open(path, adapter, tags, width, height, &writer);
    if (error) return error;
    error = gif_write_frame_indices(writer, indices, bytes_per_row, 0, palette, depth, pen, 0, 0);
    const int closed = gif_write_close(writer);
    return error ? error : closed;
}

// The image loader's JPEG encoder in memory; the handle is the encoded buffer.
int jpeg_encode_for_graphics(const uint32_t* pixels, int32_t bytes_per_row, int32_t width, int32_t height,
                             int32_t quality, void** handle, const uint8_t** data, uint32_t* size) {
    JpegEncodeJob job{};
    job.pixels = pixels;
    job.bytes_per_row = bytes_per_row;
    job.width = width;
    job.height = height;
    job.quality = uint32_t(quality);
    jpeg_write(&job);
    *handle = job.result;
    if (job.error || !job.result) return job.error ? job.error : ERR_MEM;
    *data = job.data;
    *size = job.size;
    return 0;
}

// The graphics engine's PNG entry: its picture record handed to the PNG writer of
// codecs/ as the writer's job.
int png_write_for_graphics(const GfxPngImage& image) {
    PngWriteJob job{};
    job.path = image.path;
    job.adapter = image.adapter;
    job.open_tags = image.open_tags;
    job.pixels = image.pixels;
    job.bytes_per_row = image.bytes_per_row;
    job.index_pixels = image.index_pixels;
    job.index_bytes_per_row = image.index_bytes_per_row;
    job.palette = image.palette;
    job.transparent_pen = image.transparent_pen;
    job.width = image.width;
    job.height = image.height;
    job.depth = image.depth;
    job.alpha = image.alpha;
    png_write(&job);
    return job.result;
}

// The linker's icon images: a file or archive bytes through the built-in image readers.
int load_icon_argb(const char* path, const uint8_t* data, size_t size, int* width, int* height, uint32_t** pixels,
                   int* has_alpha) {
    *pixels = nullptr;
    VfsStream* stream;
    MemoryFileName memory;
    if (data) {
        if (size > UINT32_MAX) return ERR_MEM;
        vfs_memory_name_init(&memory, data, uint32_t(size));
        stream = vfs_open_memory(&memory, VFS_READ);
    } else {
        stream = vfs_open(path, VFS_READ);
    }
    if (!stream) {
        set_error_arg_string(path);
        return data ? ERR_MEM : ERR_READFILE;
    }
    ImageLoadRequest request{};
    request.path = path;
    ImageFile* file = nullptr;
    int rc = image_probe_and_load(stream, IMAGE_LOADER_BUILTIN, &request, &file, width, height);
    vfs_close(stream);
    if (rc) {
        set_error_arg_string(path);
        return rc;
    }
    *pixels = static_cast<uint32_t*>(file->pixels);
    file->pixels = nullptr;
    image_file_free(file);
    sys_free(request.palette);
    *has_alpha = request.alpha != 0;
    return 0;
}

// The linker's coded bundle icon sizes: RGBA PNG files.
int write_icon_png(const char* path, const uint32_t* pixels, int width, int height) {
    PngWriteJob job{};
    job.path = path;
    job.pixels = pixels;
    job.bytes_per_row = width * 4;
    job.transparent_pen = -1;
    job.width = width;
    job.height = height;
    job.alpha = 1;
    png_write(&job);
    return job.result;
}

// The clipboard's image side. A brush goes there as a PNG file with its alpha (written
// by the graphics engine's PNG saver into a temporary file and read back whole); an
// image file read from there becomes a new brush with an automatic identifier.
int clipboard_set_image(VMState* vm, int index) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    Brush* b = nullptr;
    if (int e = find_brush(vm, id, &b, FINDBRUSH_NO_VECTOR)) return e;
    const int32_t pen = b->palette_image ? b->transparent_colour : -1;
    uint32_t* argb = bitmap_to_argb(b->bitmap, 0, 0, b->width, b->height, b->mask, b->alpha, b->palette_image,
                                    b->palette, pen, ARGB_FILL_KEEP, 0);
    if (!argb) return ERR_MEM;
    char path[1024];
    if (!os_temp_file_name(path, sizeof path)) {
        sys_free(argb);
        return ERR_WRITEFILE;
    }
    int rc = image_save_png(path, nullptr, nullptr, argb, b->width, b->height, nullptr, nullptr, 0, -1, 1);
    sys_free(argb);
    std::string png;
    if (!rc) {
        std::ifstream in(path, std::ios::binary);
        try {
            png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::bad_alloc&) {
            rc = ERR_MEM;
        }
        if (!rc && (!in.is_open() || png.empty())) rc = ERR_READ;
    }
    os_delete_file(path);
    return rc ? rc : os_clipboard_set_image(png.data(), png.size());
}

int clipboard_push_image(VMState* vm, const char* data, size_t length) {
    int width = 0, height = 0, has_alpha = 0;
    uint32_t* argb = nullptr;
    if (int e = load_icon_argb("Clipboard", reinterpret_cast<const uint8_t*>(data), length, &width, &height, &argb,
                               &has_alpha))
        return e;
    Bitmap* bitmap = nullptr;
    Bitmap* alpha = nullptr;
    int rc = create_bitmap_from_argb(argb, -1, width, height, width, 0, has_alpha ? ARGBBUILD_ALPHA : 0, nullptr,
                                     &bitmap, nullptr, &alpha);
    sys_free(argb);
    if (rc) return rc;
    ObjectId id{0, &id};  // a non-null pointer asks for the automatic identifier
    rc = brush_add(&id, BRUSHTYPE_BITMAP, width, height, width, 0, nullptr, bitmap, -1, nullptr, alpha, nullptr,
                   alpha ? 32 : 24, nullptr, nullptr, nullptr, 0, "PNG", nullptr);
    if (rc) {
        bitmap_free(bitmap);
        if (alpha) plane_free(alpha);
        return rc;
    }
    vm_push_pointer(vm, id.pointer);
    return 0;
}

// Every upward call of the program is installed here and nowhere else: each layer below
// owns its table (or setter) and offers the functions or an install function; no layer
// fills another's table from its own initialisation. The order is fixed; no entry
// depends on another, so the order only follows the layers upward.
void install_upward_calls() {
    // 1. The VM's tables (vm/vm_hooks.h): the runtime's error argument store and error
    //    position, then the "system" library's steps around a command's error code, the
    //    script's error handler and the call trace, then the plugins' interception.
    errors_install_vm_hooks();
    system_install_vm_hooks();
    plugin_api_install_vm_hooks();
    // 2. The runtime's error hooks (runtime/errors.h): the script position from the call
    //    stack (this file), the message catalog's translations (files/).
    g_error_hooks.record_line = record_line;
    cat_install_error_hooks();
    // 3. The runtime's questions about the run (runtime/run_info.h), from the records of
    //    the running program.
    g_run_info_hooks = RunInfoHooks{run_info_text, run_info_is_applet, run_info_debug_output, run_info_user_arg};
    // 4. The "dos" library (files/dos_lib.h): the default text encoding and file adapter of
    //    later layers, files linked into the applet by name.
    g_dos_hooks.default_encoding = string_default_encoding;
    g_dos_hooks.default_file_adapter = dos_default_file_adapter;
    g_dos_hooks.resolve_linked_file = startup_resolve_linked_file;
    //    The serial waits a request to end the program ended run the pump once.
    g_serial_hooks.pump_events = hook_pump_events;
    // 5. The "system" library's setters: the preferences commands and the line hook new
    //    coroutines get.
    system_set_prefs_handlers(&kPrefsHandlers);
    system_set_coroutine_hook(install_line_hook);
    //    The clipboard commands reach the platform's clipboard (platform/os_clipboard.h).
    static const SystemClipboard kClipboard{os_clipboard_peek,    os_clipboard_clear,  os_clipboard_set_text,
                                            os_clipboard_get,     clipboard_set_image, clipboard_push_image};
    system_set_clipboard(&kClipboard);
    // 6. The applet resources (startup/applet_resources.h).
    // An applet's plugin requirements are met when it starts.
    applet_register_creator(RES_REQUIRE, [](VMState* vm, const ResourceRequest& r) {
        return plugin_require(vm, r.entry.name.c_str(), r.entry.value, r.entry.flags, 0);
    });
    // Plugins required at start-up (REQUIREPLUGINS and the applet's) report the
    // require flags the display creation uses.
    applet_set_plugin_requirer([](VMState* vm, const char* name, int version, int revision, UserTagList* tags,
                                  int* require_flags) {
        return require_plugin_simple(vm, name, version, revision, 0, 0, tags, require_flags);
    });
    // Remembered display placements come from the application's preferences.
    applet_set_placement_reader([](VMState* vm) {
        AppletSettings* as = get_applet_record(vm);
        if (!as || as->identifier.empty()) return 1;
        return load_prefs_file(vm, as->identifier.c_str(), 0, nullptr);
    });
    // 7. The graphics engine's codec entries (graphics/image_codecs.h): the writers of
    //    codecs/.
    g_gfx_codec_hooks.png_write = png_write_for_graphics;
    //    The image loader's readers and the writers it saves with (graphics/image_load.h).
    g_image_load_hooks = ImageLoadHooks{image_probe_and_load, image_file_free, image_file_pixels,
                                        bmp_write, ilbm_write_indices, gif_write_for_graphics,
                                        jpeg_encode_for_graphics, [](void* handle) {
                                            jpeg_buffer_free(static_cast<JpegBuffer*>(handle));
                                        }};
    // 8. The executable linker's icon images (compiler/build_image_hooks.h): the image
    //    readers and the PNG writer of codecs/.
    g_build_image_hooks.load_argb = load_icon_argb;
    g_build_image_hooks.write_png = write_icon_png;
    // 9. The start-up's own steps (startup/startup.h), the subsystems this build links.
    g_startup_hooks.vm_open = vm_open;
    g_startup_hooks.vm_close = vm_close;
    g_startup_hooks.register_libraries = register_libraries;
    g_startup_hooks.compile_script = compile_script;
    g_startup_hooks.run_main = run_main;
    g_startup_hooks.set_constants = set_constants;
    g_startup_hooks.install_line_hook = install_line_hook;
    g_startup_hooks.free_libraries = free_libraries;
    g_startup_hooks.load_applet_code = load_applet_code;
    g_startup_hooks.run_preprocessor = run_preprocessor;
    g_startup_hooks.load_app_icons = startup_load_app_icons;
    g_startup_hooks.load_startup_plugins = [](VMState* vm, RunState* rs) {
        return plugins_startup(vm, rs->program_path.c_str(), &rs->skip_plugins, startup_linked());
    };
    // 10. Brushes drawn by a script callback (pictures/brush_create.h): their image
    //     sources release the callback's references through the brushes.
    g_imgsrc_hooks.callback_free = vm_ref_pair_free;
    //     The text state of an image source of vector-font text, copied for a clone and
    //     freed with the source (graphics/image_source.h, display/layer.h).
    g_imgsrc_hooks.text_state_copy = text_frame_state_copy;
    g_imgsrc_hooks.text_state_free = text_frame_state_free;
    // 11. Pictures and brushes that layers and displays show (pictures/picture_hooks.h,
    //     answered by display/object_refs.h, display/layer.h, display/display.h and
    //     display/output_select.h): copy on write, the repointing of layers when a shown
    //     object is freed, the freeing of a picture's layers, whether a display shows a
    //     picture, and the refusal to change the current output.
    g_picture_hooks = PictureHooks{.layers_find_object = layers_find_object,
                                   .layers_detach_object = layers_detach_object,
                                   .layers_replace_object = layers_replace_object,
                                   .layers_set_object_id = layers_set_object_id,
                                   .count_layers = count_layers,
                                   .bgpic_free_layers = bgpic_free_layers,
                                   .bgpic_shown = display_shows_picture,
                                   .bgpic_selected = output_bgpic_selected,
                                   .brush_selected = output_brush_selected,
                                   .bgpic_free_buttons = buttons_free_all,
                                   .output_suspend = output_suspend,
                                   .output_resume = output_resume};
    //     The display's "menu" option names a menu of the menu library (events/menu.h).
    g_display_menu_hooks.find = menu_exists;
    // 12. The blit core's view of the displays (graphics/blit_core.h), answered by the
    //     display layer.
    display_blit_install();
    //     The display attributes of the common bitmap query (graphics/gfx_output.h).
    g_gfx_output_hooks.display_query = display_bitmap_query;
    //     Its overlay question: whether a blit meets a sprite (display/sprite.h).
    sprite_install_blit_hooks();
    //     The dispatch layer's blits reach the display records and the layer compositor
    //     (screen/display_blit.h).
    g_display_blit_hooks.current = []() -> DisplayPort* { return display_current(); };
    g_display_blit_hooks.view = display_blit_view;
    g_display_blit_hooks.compose_rect = layer_compose_port_rect;
    //     Before anything reaches a window, the sprite areas its display collected are
    //     shown (display/dirty_rects.h).
    g_display_blit_hooks.show_pending = [](DisplayPort* d) { display_show_pending(static_cast<Display*>(d)); };
    // 13. The display library (display/display_open.h): the declared displays are opened
    //     once the resources exist.
    g_startup_hooks.open_first_display = [](VMState* vm, AppletSettings*) {
        int rc = display_open_first(vm);
        // RESOURCEMONITOR opens the resource monitor beside the first display.
        const RunState* rs = get_clargs_record(vm);
        if (!rc && rs && rs->resource_monitor) rc = resmon_open(vm);
        // VIDEOOUT records the first display from now on.
        if (!rc && rs && !rs->video_out_path.empty()) rc = start_recording(*rs);
        return rc;
    };
    //     The dispatch's waits and VWaits run the display pump (screen/backend.h).
    g_backend_hooks.pump_pass = display_pump_pass;
    // 14. (No table: the draw options ask the display records of their own folder.)
    // 15. The font subsystem's plugin services (plugins/plugin_api_services.h): the
    //     font-file lookup of the font folders (text/font_services.h).
    font_services_install();
    // 16. The font manager's font folders and the system's fonts (text/font_folders.h,
    //     text/native_font.h).
    font_folders_install();
    native_fonts_install();
    //     Sizes in points are measured at the screen's resolution (platform/os_display.h).
    g_native_font_hooks.screen_resolution = os_screen_dpi;
    // 17. Palette arguments of the brush and background-picture libraries
    //     (pictures/brush.h, pictures/bgpic.h): resolved by the palette library.
    palette_install_object_hooks();
    //     The palette operations on anim frames (draw/palette_apply.h): the anim library's
    //     frames.
    g_pal_object_hooks.anim_frame = anim_palette_frame;
    //     Brushes made of anim frames (pictures/brush_convert.h).
    g_brush_convert_hooks.anim_frame = anim_frame_brush;
    //     Brushes made of sprite frames (pictures/brush_convert.h).
    g_brush_convert_hooks.sprite_frame = sprite_brush_frame;
    //     Brushes made of icon images (pictures/brush_convert.h).
    g_brush_convert_hooks.icon_image = icon_image_brush;
    //     Vector brushes made of vector paths (pictures/brush_convert.h).
    g_brush_convert_hooks.vector_shapes = vector_shapes_brush_arg;
    // 18. Clip regions (display/clip_region.h): the current output's active region and
    //     size for special coordinates and the blit core's callers.
    clip_region_install();
    // 19. Output selection (display/output_select.h): the brush and picture libraries ask
    //     whether an object is the current output; the graphics engine reads the output's
    //     target, and the blit core reports what it drew into it.
    output_select_install();
    // 20. The plugins' brush maker (plugins/plugin_api_services.h, GfxApi): brushes made
    //     from a plugin's pixel data (display/brush_files.h).
    brush_files_install_plugin_services();
    //     The plugins' image, brush, bitmap and raw-pixel services (display/plugin_gfx.h).
    plugin_gfx_install_services();
    //     The plugins' icon services (events/icon_plugin.h): the program's icons, an icon
    //     object's images and one image at a scale.
    icon_install_plugin_services();
    // 21. The event system's pump (events/event_sync.h): window events become raw events
    //     after the display layer saw them, and a display being freed takes its raw
    //     events and pending records with it.
    event_sync_install();
    //     The plugins' pumping, waiting and timer-adapter slots (plugins/plugin_api_services.h).
    event_dispatch_install_plugin_services();
    // 22. Handlers and plugin input (events/event_handlers.h, events/event_ports.h): the
    //     event slots of the plugins' system table and the port receiver.
    event_handlers_install_plugin_services();
    event_ports_install();
    // 23. Display adapters and hooks (display/display_adapter.h): the display slots of the
    //     plugins' graphics and requester tables; the size-window event and the drop
    //     handler question of the host services come from the event system.
    display_adapter_install_plugin_services();
    //     The requesters of the requester table (events/requester_lib.h), on top of it.
    requester_install_plugin_services();
    g_display_adapter_hooks.post_size_event = [](Display* d, int32_t width, int32_t height) {
        post_raw_event(d, RAWEV_RESIZED, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0, nullptr);
    };
    g_display_adapter_hooks.drop_handler_installed = [](const Display* d) {
        return d->handlers[DSLOT_ONDROPFILE] >= 0 ? 1 : 0;
    };
    // 24. Text layer borders (display/layer_compose.h): text layers whose border stays
    //     below 8 pixels get the stamped border of the run painters (text/run_paint.h).
    run_paint_install_layer_hooks();
    //     Shape layers get the exact border of their shape from the draw library
    //     (draw/shape_border.h).
    shape_border_install();
    // 25. The vector fonts the vectorgraphics library made from a font are freed before
    //     the font closes (text/font.h, draw/vector_engine.h).
    vector_engine_install_font_hooks();
    // 26. The resource monitor (startup/resource_monitor.h): the object library's monitor
    //     commands and its refresh after every display pump pass; it learns of its display
    //     being freed after the event system (step 21) did.
    resmon_install();
    // 27. The event collector's network sources (events/collect_hooks.h): the polls of
    //     the network library's UDP objects, servers and connections (net/net.h).
    net_install_collect_hooks();
    // 28. The display recorder (screen/display_blit.h, media/display_recorder.h): told of
    //     every blit that reaches a display's window; with pointer pictures the pointer
    //     commands act on its pointer (display/pointer.h).
    display_recorder_install();
    g_pointer_capture_hooks.active = display_recorder_pointer_active;
    g_pointer_capture_hooks.set = display_recorder_set_pointer;
    g_pointer_capture_hooks.show = display_recorder_show_pointer;
    // 29. Text objects that layers show (display/layer_render.h): their images, and the
    //     purge of those freed while layers showed them (text/text_object.h).
    g_layer_source_hooks = LayerSourceHooks{text_object_layer_images, text_objects_purge};
    // 30. Anims that layers show (display/layer_anim.h): their frames, frame changes,
    //     private copies, the anims CreateLayer makes and the purge of pending anims
    //     (media/anim_layer.h).
    anim_layer_install();
    // 31. Palette objects that SetLayerPalette gives a layer (display/layer_media.h).
    g_layer_palette_hooks.resolve = [](const ObjectId& id, uint32_t entries[256], int32_t* depth, int32_t* pen) {
        return pal_resolve_arg(id, entries, -1, 0, 0, depth, pen, nullptr, nullptr);
    };
    // 32. The event collector's music source (events/collect_hooks.h): ended musics and
    //     the refills of dynamic music (media/sound_music.h).
    g_collect_hooks.poll_music = sound_music_collect;
    // 33. Videos (media/video.h): a display being freed first stops the videos playing
    //     on it, after the event system and the resource monitor learnt of it; the
    //     display asks which videos it has, suspends, resumes, redraws and rescales them
    //     (display/display.h), and its window blits leave their frames alone
    //     (screen/display_blit.h).
    video_install_display_hooks();
    g_display_blit_hooks.overlay_mask = [](DisplayPort* d, int32_t width, int32_t height) {
        return video_overlay_mask(static_cast<Display*>(d), width, height);
    };
    //     Video layers (display/layer_media.h): PlayLayer and the other video rows, the
    //     video a layer being freed shows, the purge of closed videos that layers showed,
    //     and the GetAttribute answers of a video layer (media/video_lib.h).
    video_install_layer_hooks();
    g_layer_video_hooks.attribute = video_layer_attribute;
    // 34. The cursor box of line input (text/line_input.h): a filled box layer of the
    //     draw library (draw/draw_box.h).
    g_line_input_hooks.box_add = draw_box_add;
    // 35. The plugins' sound table (media/audio_adapter.h): sample data, and the audio
    //     adapter registration it accepts while the start-up requires plugins.
    sound_adapter_install_plugin_services();
    // 36. Layer buttons (display/layer.h): a layer being freed takes its button with it
    //     (events/buttons.h).
    g_layer_button_hooks.layer_freed = button_layer_freed;
    // 37. A plugin whose load fails after it registered as an adapter (plugins/plugin_loader.h)
    //     is forgotten by the display, requester and audio adapter slots.
    g_plugin_loader_hooks.forget_adapter = [](const PluginInfo* info) {
        display_adapters_forget(info);
        sound_adapter_forget(info);
    };
    // 38. The requesters' own dialogs (events/requester.h), drawn with the text layer's
    //     built-in face (text/req_dialog.h).
    g_req_dialog_hooks = ReqDialogHooks{req_dialog_string, req_dialog_file, req_dialog_path,
                                        req_dialog_font,   req_dialog_list, req_dialog_color};
    //     The menus drawn the same way (events/menu.h, text/menu_dialog.h).
    g_menu_dialog_hooks = MenuDialogHooks{menu_dialog_popup, menu_dialog_bar_height, menu_dialog_bar_draw,
                                          menu_dialog_bar_title_at, menu_dialog_bar_run};
    //     A display window with a menu shows the bar above its picture (screen/backend.h).
    g_backend_hooks.menu_bar_height = menu_bar_height_of;
    g_backend_hooks.menu_bar_draw = menu_bar_draw_of;
    // 39. Text and shape layers drawn again from their description (display/layer_style.h):
    //     the style keys of their kind read and written back, and the drawing in the
    //     layer's place (text/text_layer.h, draw/shape_layer.h).
    g_layer_redraw_hooks = LayerRedrawHooks{text_layer_style_read, shape_layer_style_read, text_layer_draw,
                                            shape_layer_draw,      shape_layer_scaled,     text_layer_scaled,
                                            text_layer_style_write, shape_layer_style_write};
}

}  // namespace

void startup_engine_init() {
    install_upward_calls();
    startup_pp_reset();
}
