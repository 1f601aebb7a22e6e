// The "anim" library: its command table, the handlers and its constants.
#include "media/anim_lib.h"

#include <string>

#include "base/error_codes.h"
#include "codecs/anim_file.h"
#include "core/number_conv.h"
#include "display/object_display.h"
#include "display/output_select.h"
#include "graphics/gfx_output.h"
#include "files/dos_lib.h"
#include "graphics/palette_std.h"
#include "media/anim.h"
#include "media/anim_play.h"
#include "media/anim_stream.h"
#include "pictures/brush.h"
#include "runtime/default_lists.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_types.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

// Connects the script commands for anims to the functions that do the work. A handler checks its
// argument count, reads the arguments, looks up the objects involved and passes plain parameter
// records on; it returns an error code, 0, or the number of values it pushed. The option readers
// store pointers to text buffers and tag lists that the handler holds, so these must outlive the
// call that uses the record. anim_lib_init registers the commands, constants, attribute hook and
// object lists, and anim_lib_free releases what playback, anims and streams still hold.
int anim_display_register();

namespace {

int32_t arg_i32(VMState* vm, int index) { return vm_check_int32(vm, index); }
// Nil counts as missing, so a script can leave out a middle argument and still give a later one.
int32_t opt_i32(VMState* vm, int index, int32_t def) {
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return def;
    return arg_i32(vm, index);
}

// A script's nil becomes number 0 with the automatic marker as pointer; a number such as 7 becomes
// {7, nullptr}.
ObjectId id_of(const NewObjectId& n, void* automatic) {
    return n.nil ? ObjectId{0, automatic} : ObjectId{n.number, nullptr};
}

// Any non-null pointer marks an automatic identifier until anim_link replaces it.
char g_anim_automatic;

// Only an automatic identifier is pushed as a result. A script that chose the number already knows
// it, so the command then returns no values.
int push_new(VMState* vm, const NewObjectId& n, const ObjectId& id) { return n.nil ? push_object_id(vm, id) : 0; }

// Frees the tag list on every return path of a handler. Parameter records only borrow the list, so
// the holder must be declared in the scope that makes the call.
struct TagHolder {
    UserTagList* list = nullptr;
    ~TagHolder() { free_tag_list(list, 0); }
};

int table_at(VMState* vm, int index) { return vm_get_top(vm) >= index && vm_is_table(vm, index); }

// Any non-zero number counts as set and comes back as 1; v starts as def, which stands for an
// absent key.
int flag_field(VMState* vm, int t, const char* key, int def) {
    int32_t v = def;
    get_field_int(vm, t, key, &v, nullptr);
    return v != 0;
}

// The text options of a load: loader, adapter and the image-cache keys.
struct LoadStrings {
    // AnimLoadParams keeps pointers into these buffers, so the object must stay alive until
    // anim_load returns.
    char loader[256] = {0}, adapter[256] = {0}, cache[512] = {0}, cached[512] = {0};
};

// The options of LoadAnim and OpenAnim (argument 3), checked as the loads require.
int read_load_options(VMState* vm, AnimLoadParams* p, LoadStrings* text, TagHolder* tags) {
    // Without options the parameters keep what the caller put there, including the disk default.
    if (vm_get_top(vm) < 3 || vm_is_nil(vm, 3)) return 0;
    if (!table_at(vm, 3)) {
        // An argument that is not a table is read as the transparent colour, with no other
        // options.
        p->transparent = arg_i32(vm, 3);
        return 0;
    }
    p->load_alpha = flag_field(vm, 3, "loadalpha", 0);
    p->load_transparency = flag_field(vm, 3, "loadtransparency", 0);
    p->load_palette = flag_field(vm, 3, "loadpalette", 0);
    // The caller's value is the default here: 0 for LoadAnim and 1 for OpenAnim, so the key can
    // turn either into the other.
    p->disk = flag_field(vm, 3, "fromdisk", p->disk);
    p->skip_loop_frames = flag_field(vm, 3, "skiploopframes", 0);
    p->deinterlace = flag_field(vm, 3, "deinterlace", 0);
    AnimCut& cut = p->cut;
    get_field_int(vm, 3, "frames", &cut.frames, nullptr);
    get_field_int(vm, 3, "width", &cut.frame_width, nullptr);
    get_field_int(vm, 3, "height", &cut.frame_height, nullptr);
    get_field_int(vm, 3, "fpr", &cut.per_row, nullptr);
    get_field_int(vm, 3, "x", &cut.x, nullptr);
    get_field_int(vm, 3, "y", &cut.y, nullptr);
    // The has_ flags separate a key that was given from one left out. A transparency of -1 still
    // counts as given and still clashes with loadpalette.
    int has_colour = 0, has_pen = 0;
    int32_t colour = -1, pen = -1;
    get_field_int(vm, 3, "transparency", &colour, &has_colour);
    get_field_int(vm, 3, "transparentpen", &pen, &has_pen);
    get_field_string(vm, 3, "loader", text->loader, sizeof text->loader, nullptr);
    get_field_string(vm, 3, "adapter", text->adapter, sizeof text->adapter, nullptr);
    int cache_given = 0, cached_given = 0;
    get_field_string(vm, 3, "__cache", text->cache, sizeof text->cache, &cache_given);
    get_field_string(vm, 3, "__cachedload", text->cached, sizeof text->cached, &cached_given);
    // The names are set only when the key was present, so an absent key leaves the field as it
    // was.
    if (cache_given) p->cache_name = text->cache;
    if (cached_given) p->cached_load = text->cached;
    // Read only when loadalpha is off; otherwise the key is passed over.
    if (!p->load_alpha) p->cache_alpha = flag_field(vm, 3, "__cachealpha", 0);
    // A colour goes with loads that keep no palette and a pen with those that do, so each is
    // refused in the other case.
    if (has_colour && p->load_palette) return ERR_WRONGUSAGE;
    if (has_pen && !p->load_palette) return ERR_WRONGUSAGE;
    // One field carries either meaning: with loadpalette and transparentpen 3 it holds pen 3,
    // otherwise a colour, or -1 for none.
    p->transparent = has_pen ? pen : colour;
    // The file's own transparency, a chosen colour or pen, and alpha exclude one another; this
    // test and the next two refuse the mixed cases.
    if (p->load_transparency && p->transparent != -1) return ERR_WRONGUSAGE;
    if (p->load_alpha && (p->load_transparency || p->load_palette)) return ERR_WRONGUSAGE;
    if (p->load_alpha && p->transparent != -1) return ERR_MASKNALPHA;
    // Frames are cut from pictures, which are never kept on disk.
    if (cut.frames != 0 && p->disk) return ERR_WRONGUSAGE;
    return read_usertags_option(vm, 3, "usertags", nullptr, &tags->list);
}

// Options are read and checked before an anim with the same number is freed, so a wrong option
// leaves the old anim in place. The free comes before the load, because the new anim takes over
// that number.
int load_common(VMState* vm, int disk_default) {
    check_arg_count(vm, 2, 3, 0, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    const char* path = dos_resolve_linked(vm, vm_check_string(vm, 2, nullptr));
    AnimLoadParams p;
    p.disk = disk_default;
    LoadStrings text;
    TagHolder tags;
    if (int e = read_load_options(vm, &p, &text, &tags)) return e;
    p.path = path;
    p.loaders = text.loader;
    p.adapter = text.adapter;
    p.tags = tags.list;
    if (!nid.nil)
        if (int e = anim_free_by_id(vm, ObjectId{nid.number, nullptr}, 0)) return e;
    print_catalog_message("Loading animation %s", path, 1);
    ObjectId id = id_of(nid, &g_anim_automatic);
    // The message printed above is closed on both paths, by print_failed or print_done.
    if (int e = anim_load(vm, p, &id)) {
        print_failed();
        return e;
    }
    print_done();
    return push_new(vm, nid, id);
}

// ---- commands, in the table's order ----

int cmd_play_anim(VMState* vm) {
    check_arg_count(vm, 1, 5, 0, 0);
    AnimPlayRequest r;
    get_object_id_arg(&r.id, vm, 1);
    r.x = opt_i32(vm, 2, 0);
    r.y = opt_i32(vm, 3, 0);
    // Speed and times come either from a table or from arguments 4 and 5. Only the table form can
    // ask for async.
    if (table_at(vm, 4)) {
        get_field_int(vm, 4, "speed", &r.speed, nullptr);
        get_field_int(vm, 4, "times", &r.times, nullptr);
        r.async = flag_field(vm, 4, "async", 0);
    } else {
        r.speed = opt_i32(vm, 4, 0);
        r.times = opt_i32(vm, 5, 1);
    }
    return anim_play(vm, r);
}

int cmd_free_anim(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    return anim_free_by_id(vm, id, 1);
}

// A number, or "n%" of the reference.
int32_t size_arg(VMState* vm, int index, int32_t reference) {
    int percent = 0;
    const double v = get_number_or_percent_arg(vm, index, reference, 1, &percent);
    return num_to_i32(v);
}

int cmd_scale_anim(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    const int smooth = opt_i32(vm, 4, 0) != 0;
    // Runs before the lookup, so an anim refused by this check is never fetched for modification.
    if (int e = anim_active_check(id)) return e;
    Anim* a = nullptr;
    if (int e = anim_find(id, ANIMFIND_MODIFY, &a)) return e;
    // The sizes are read only now because a percentage needs the anim's own measures: "50%" of a
    // width of 320 gives 160.
    const int32_t w = size_arg(vm, 2, a->width), h = size_arg(vm, 3, a->height);
    return anim_scale(a, w, h, smooth);
}

// Loads a file as a disk anim under an automatic identifier, runs use on it and frees it.
template <typename Use>
int with_disk_anim(VMState* vm, const AnimLoadParams& p, Use use) {
    // The anim exists only while use runs, so use must not keep the pointer it is given. The
    // callers set p.disk themselves.
    ObjectId id{0, &g_anim_automatic};
    if (int e = anim_load(vm, p, &id)) return e;
    Anim* a = nullptr;
    int e = anim_find(id, 0, &a);
    if (!e) e = use(a);
    // The anim is freed even when the lookup or use failed. The first error wins, and an error
    // from the free is returned only when there was none before it.
    const int freed = anim_free_by_id(vm, id, 0);
    return e ? e : freed;
}

int cmd_play_anim_disk(VMState* vm) {
    check_arg_count(vm, 1, 7, 0, 0);
    AnimLoadParams p;
    p.path = dos_resolve_linked(vm, vm_check_string(vm, 1, nullptr));
    p.disk = 1;
    p.transparent = opt_i32(vm, 6, -1);
    AnimPlayRequest r;
    r.x = opt_i32(vm, 2, 0);
    r.y = opt_i32(vm, 3, 0);
    r.speed = opt_i32(vm, 5, 0);
    r.times = opt_i32(vm, 7, 1);
    // r is captured by reference because its identifier is known only once the file has been
    // loaded; the anim is freed as soon as anim_play returns.
    return with_disk_anim(vm, p, [&](Anim* a) {
        r.id = a->header.id;
        return anim_play(vm, r);
    });
}

// Opens the file as a temporary disk anim, turns one frame into a brush and frees the anim again,
// so only the brush remains.
int cmd_load_anim_frame(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    const int32_t frame = arg_i32(vm, 2);
    AnimLoadParams p;
    p.path = dos_resolve_linked(vm, vm_check_string(vm, 3, nullptr));
    p.disk = 1;
    p.anim_files_only = 1;
    char loader[256] = {0}, adapter[256] = {0};
    // The defaults are filled in first, so the loader and adapter keys of the table can replace
    // them.
    get_default_loader(loader, 1);
    get_default_adapter(adapter, ADAPTER_FILE);
    TagHolder tags;
    if (vm_get_top(vm) >= 4 && !vm_is_nil(vm, 4)) {
        if (!table_at(vm, 4)) {
            p.transparent = arg_i32(vm, 4);
        } else {
            p.load_alpha = flag_field(vm, 4, "loadalpha", 0);
            p.load_transparency = flag_field(vm, 4, "loadtransparency", 0);
            p.load_palette = flag_field(vm, 4, "loadpalette", 0);
            p.deinterlace = flag_field(vm, 4, "deinterlace", 0);
            int has_colour = 0, has_pen = 0;
            int32_t colour = -1, pen = -1;
            get_field_int(vm, 4, "transparency", &colour, &has_colour);
            get_field_int(vm, 4, "transparentpen", &pen, &has_pen);
            get_field_string(vm, 4, "loader", loader, sizeof loader, nullptr);
            get_field_string(vm, 4, "adapter", adapter, sizeof adapter, nullptr);
            // The same pairing as in read_load_options: a colour without loadpalette, a pen only
            // with it.
            if (has_colour && p.load_palette) return ERR_WRONGUSAGE;
            if (has_pen && !p.load_palette) return ERR_WRONGUSAGE;
            p.transparent = has_pen ? pen : colour;
            if (p.load_alpha && (p.load_transparency || p.load_palette)) return ERR_WRONGUSAGE;
            if (p.load_transparency && p.transparent != -1) return ERR_WRONGUSAGE;
            if (int e = read_usertags_option(vm, 4, "usertags", nullptr, &tags.list)) return e;
        }
    }
    p.loaders = loader;
    p.adapter = adapter;
    p.tags = tags.list;
    // The new object is a brush, so it is a brush with this number that makes way, once the
    // options have passed their checks.
    if (!nid.nil)
        if (int e = brush_free_by_id(vm, ObjectId{nid.number, nullptr}, 0)) return e;
    ObjectId id = id_of(nid, &g_anim_automatic);
    if (int e = with_disk_anim(vm, p, [&](Anim* a) {
            const int32_t n = int32_t(a->frames.size());
            // Frame -1 means the last one: with 10 frames it gives index 9, and frame 1 gives
            // index 0. Frame 0 gives -1 and is refused by the next line.
            const int32_t index = frame == -1 ? n - 1 : frame - 1;
            // The cast gives both returns of the lambda the type int, which its deduced return
            // type requires.
            if (index < 0 || index >= n) return int(ERR_ANIMFRAME);
            // id is captured by reference, so the identifier of the new brush reaches push_new
            // after the temporary anim is gone.
            return anim_frame_to_brush(vm, a, index, &id);
        }))
        return e;
    return push_new(vm, nid, id);
}

int cmd_load_anim(VMState* vm) { return load_common(vm, 0); }
int cmd_open_anim(VMState* vm) { return load_common(vm, 1); }

int cmd_is_anim(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const char* path = dos_resolve_linked(vm, vm_check_string(vm, 1, nullptr));
    char loader[256] = {0}, adapter[256] = {0};
    get_default_loader(loader, 1);
    get_default_adapter(adapter, ADAPTER_FILE);
    TagHolder tags;
    // Argument 2 matters only as a table; anything else leaves the default loader and adapter in
    // use.
    if (table_at(vm, 2)) {
        get_field_string(vm, 2, "loader", loader, sizeof loader, nullptr);
        get_field_string(vm, 2, "adapter", adapter, sizeof adapter, nullptr);
        if (int e = read_usertags_option(vm, 2, "usertags", nullptr, &tags.list)) return e;
    }
    // The answer goes back as a number, and the 1 returned below is the count of results, not the
    // answer.
    vm_push_number(vm, anim_is_anim_file(path, loader, adapter, tags.list));
    return 1;
}

int cmd_create_anim(VMState* vm) {
    check_arg_count(vm, 6, 8, 0, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    ObjectId brush_id{};
    get_object_id_arg(&brush_id, vm, 2);
    AnimCut c;
    c.frame_width = arg_i32(vm, 3);
    c.frame_height = arg_i32(vm, 4);
    c.frames = arg_i32(vm, 5);
    c.per_row = arg_i32(vm, 6);
    c.x = opt_i32(vm, 7, 0);
    c.y = opt_i32(vm, 8, 0);
    if (!nid.nil)
        if (int e = anim_free_by_id(vm, ObjectId{nid.number, nullptr}, 0)) return e;
    Brush* b = nullptr;
    if (int e = find_brush(vm, brush_id, &b, FINDBRUSH_NO_VECTOR)) return e;
    ObjectId id = id_of(nid, &g_anim_automatic);
    if (int e = anim_create_from_brush(b, c, &id)) return e;
    return push_new(vm, nid, id);
}

int cmd_copy_anim(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    ObjectId source_id{};
    get_object_id_arg(&source_id, vm, 1);
    const NewObjectId nid = get_new_object_id_arg(vm, 2);
    Anim* s = nullptr;
    if (int e = anim_find(source_id, 0, &s)) return e;
    // Copying an anim onto its own number is refused, because the free below would destroy the
    // record s points to. Only numbers can clash, so a source with a pointer identifier passes.
    if (!nid.nil && !source_id.pointer && source_id.number == nid.number) return ERR_WRONGUSAGE;
    if (!nid.nil)
        if (int e = anim_free_by_id(vm, ObjectId{nid.number, nullptr}, 0)) return e;
    ObjectId id = id_of(nid, &g_anim_automatic);
    if (int e = anim_copy(s, &id)) return e;
    return push_new(vm, nid, id);
}

int cmd_get_anim_frame(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    const int32_t frame = arg_i32(vm, 2);
    ObjectId anim_id{};
    get_object_id_arg(&anim_id, vm, 3);
    Anim* a = nullptr;
    if (int e = anim_find(anim_id, 0, &a)) return e;
    // Checked before the free below, so a wrong frame number does not cost the script its existing
    // brush.
    if (frame < 1 || frame > int32_t(a->frames.size())) return ERR_ANIMFRAME;
    if (!nid.nil)
        if (int e = brush_free_by_id(vm, ObjectId{nid.number, nullptr}, 0)) return e;
    ObjectId id = id_of(nid, &g_anim_automatic);
    // Scripts count frames from 1 and the anim from 0, so frame 1 becomes index 0.
    if (int e = anim_frame_to_brush(vm, a, frame - 1, &id)) return e;
    return push_new(vm, nid, id);
}

int cmd_display_anim_frame(VMState* vm) {
    check_arg_count(vm, 4, 5, 0, 0);
    ObjectDisplayRequest r;
    r.type = OBJTYPE_ANIM;
    get_object_id_arg(&r.id, vm, 1);
    r.x = arg_i32(vm, 2);
    r.y = arg_i32(vm, 3);
    // The subtraction is done in 64 bits, as the lowest int32 minus 1 would overflow. The range of
    // the frame is not checked here.
    r.frame = num_i64_to_i32(int64_t{arg_i32(vm, 4)} - 1);
    r.options_index = 5;
    return object_display(vm, &r);
}

int cmd_modify_anim_frames(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    const int32_t count = arg_i32(vm, 2), position = opt_i32(vm, 3, 0);
    // As in cmd_scale_anim, this check comes before the lookup that asks for modification.
    if (int e = anim_active_check(id)) return e;
    Anim* a = nullptr;
    if (int e = anim_find(id, ANIMFIND_MODIFY, &a)) return e;
    return anim_modify_frames(a, count, position);
}

// The options of SaveAnim, BeginAnimStream and WriteAnimFrame (table at index).
int read_save_options(VMState* vm, int index, AnimSaveOptions* o, char* adapter, TagHolder* tags) {
    // adapter must have room for 256 characters, the size passed further down. The options keep a
    // pointer to it, so the buffer has to outlive them.
    get_default_adapter(adapter, ADAPTER_FILE);
    o->adapter = adapter;
    if (!table_at(vm, index)) return 0;
    get_field_int(vm, index, "depth", &o->depth, nullptr);
    int32_t colours = 0;
    int has_colours = 0;
    get_field_int(vm, index, "colors", &colours, &has_colours);
    // When given, colors overrides depth. A count below 1 becomes depth 0, which SaveAnim and
    // WriteAnimFrame then refuse with ERR_DEPTHRANGE.
    if (has_colours) o->depth = colours < 1 ? 0 : pal_depth_for_colors(colours);
    o->dither = flag_field(vm, index, "dither", 0);
    // Optimizing is on unless the table turns it off, but a call without a table returns earlier
    // and keeps the default of AnimSaveOptions.
    o->optimize = flag_field(vm, index, "optimize", 1);
    get_field_int(vm, index, "fillcolor", &o->fill, nullptr);
    get_field_int(vm, index, "quality", &o->quality, nullptr);
    get_field_int(vm, index, "fps", &o->fps, nullptr);
    get_field_string(vm, index, "adapter", adapter, 256, nullptr);
    if (int e = read_usertags_option(vm, index, "usertags", nullptr, &tags->list)) return e;
    // The list is only lent to the options; the caller's TagHolder still frees it.
    o->tags = tags->list;
    return 0;
}

int cmd_save_anim(VMState* vm) {
    check_arg_count(vm, 2, 4, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    const char* path = vm_check_string(vm, 2, nullptr);
    const int32_t format = opt_i32(vm, 3, ANMFMT_GIF);
    AnimSaveOptions o;
    char adapter[256] = {0};
    TagHolder tags;
    if (int e = read_save_options(vm, 4, &o, adapter, &tags)) return e;
    // Tested after the options are read, since either depth or colors may have set the value; 1
    // and 8 are both allowed.
    if (o.depth < 1 || o.depth > 8) return ERR_DEPTHRANGE;
    Anim* a = nullptr;
    if (int e = anim_find(id, 0, &a)) return e;
    return anim_save(a, path, format, o);
}

int cmd_begin_anim_stream(VMState* vm) {
    check_arg_count(vm, 4, 6, 0, 0);
    const NewObjectId nid = get_new_object_id_arg(vm, 1);
    const char* path = vm_check_string(vm, 2, nullptr);
    const int32_t width = arg_i32(vm, 3), height = arg_i32(vm, 4);
    const int32_t format = opt_i32(vm, 5, ANMFMT_GIF);
    AnimSaveOptions o;
    char adapter[256] = {0};
    TagHolder tags;
    if (int e = read_save_options(vm, 6, &o, adapter, &tags)) return e;
    // A nil first argument gives the stream an automatic identifier, which push_new returns to the
    // script for the later WriteAnimFrame and FinishAnimStream calls.
    ObjectId id = id_of(nid, &g_anim_automatic);
    if (int e = anim_stream_begin(&id, path, width, height, format, o)) return e;
    return push_new(vm, nid, id);
}

int cmd_write_anim_frame(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    ObjectId stream_id{}, brush_id{};
    get_object_id_arg(&stream_id, vm, 1);
    get_object_id_arg(&brush_id, vm, 2);
    AnimSaveOptions o;
    char adapter[256] = {0};
    TagHolder tags;
    if (int e = read_save_options(vm, 3, &o, adapter, &tags)) return e;
    if (o.depth < 1 || o.depth > 8) return ERR_DEPTHRANGE;
    int32_t x = 0, y = 0, delay = 0;
    // Position and delay sit in the same table as the save options and stay 0 when there is no
    // table.
    if (table_at(vm, 3)) {
        get_field_int(vm, 3, "x", &x, nullptr);
        get_field_int(vm, 3, "y", &y, nullptr);
        get_field_int(vm, 3, "delay", &delay, nullptr);
    }
    AnimStream* s = nullptr;
    // The stream is looked up before the brush, so its error is the one reported when both are
    // missing.
    if (int e = anim_stream_find(stream_id, &s)) return e;
    Brush* b = nullptr;
    if (int e = find_brush(vm, brush_id, &b, 0)) return e;
    return anim_stream_write(s, b, x, y, delay, o);
}

int cmd_finish_anim_stream(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    return anim_stream_finish(id);
}

int cmd_set_anim_frame_delay(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    const int32_t frame = arg_i32(vm, 2), delay = arg_i32(vm, 3);
    // A delay of 0 is accepted; only negative values are refused, before the anim is looked up.
    if (delay < 0) return ERR_WRONGUSAGE;
    Anim* a = nullptr;
    if (int e = anim_find(id, 0, &a)) return e;
    if (frame < 1 || frame > int32_t(a->frames.size())) return ERR_ANIMFRAME;
    // Only the number stored for this frame changes. The range check above makes the index valid:
    // with 4 frames it runs from 0 to 3.
    a->frames[size_t(frame - 1)].delay = delay;
    return 0;
}

int cmd_select_anim(VMState* vm) {
    check_arg_count(vm, 2, 4, 0, 0);
    ObjectId id{};
    get_object_id_arg(&id, vm, 1);
    const int32_t frame = arg_i32(vm, 2), mode = opt_i32(vm, 3, SELMODE_NORMAL), option = opt_i32(vm, 4, 0);
    if (mode != SELMODE_NORMAL && mode != SELMODE_COMBO) return ERR_WRONGUSAGE;
    // The option matters only in combo mode and is passed as 0 otherwise. The frame is handed on
    // as the script gave it, without the step to a zero-based index.
    return output_select(vm, OBJTYPE_ANIM, id, OUTPUT_BRUSH, frame, mode, mode == SELMODE_COMBO ? option : 0);
}

// The null entry marks the end and must stay last, so new commands go above it. CloseAnim and
// FreeAnim share one handler.
const CommandEntry kAnimCommands[] = {
    {"PlayAnim", cmd_play_anim},
    {"FreeAnim", cmd_free_anim},
    {"ScaleAnim", cmd_scale_anim},
    {"PlayAnimDisk", cmd_play_anim_disk},
    {"LoadAnimFrame", cmd_load_anim_frame},
    {"LoadAnim", cmd_load_anim},
    {"IsAnim", cmd_is_anim},
    {"CreateAnim", cmd_create_anim},
    {"CopyAnim", cmd_copy_anim},
    {"GetAnimFrame", cmd_get_anim_frame},
    {"DisplayAnimFrame", cmd_display_anim_frame},
    {"ModifyAnimFrames", cmd_modify_anim_frames},
    {"SelectAnim", cmd_select_anim},
    {"SaveAnim", cmd_save_anim},
    {"BeginAnimStream", cmd_begin_anim_stream},
    {"WriteAnimFrame", cmd_write_anim_frame},
    {"FinishAnimStream", cmd_finish_anim_stream},
    {"SetAnimFrameDelay", cmd_set_anim_frame_delay},
    {"OpenAnim", cmd_open_anim},
    {"CloseAnim", cmd_free_anim},
    {nullptr, nullptr},
};

// Ends with a null name like the command table, so a new constant has to go before that row.
const ConstantEntry kAnimConstants[] = {
    {"ANMFMT_GIF", nullptr, ANMFMT_GIF},
    {"ANMFMT_MJPEG", nullptr, ANMFMT_MJPEG},
    {"ANMFMT_IFF", nullptr, ANMFMT_IFF},
    {"DEFAULTSPEED", nullptr, -4},
    {"DEINTERLACE_DEFAULT", nullptr, 0},
    {"DEINTERLACE_DOUBLE", nullptr, 1},
    {nullptr, nullptr, 0},
};

}  // namespace

int anim_lib_init(VMState* vm) {
    // Each step returns at once on an error, so a failure here leaves the later registrations
    // undone.
    if (int e = register_library_commands(vm, kAnimCommands, "anim")) return e;
    vm_register_static_constants(vm, kAnimConstants);
    if (int e = anim_display_register()) return e;
    if (int e = objreg_register_attr(OBJTYPE_ANIM, anim_attribute)) return e;
    if (int e = objreg_register_list_once(&g_anims)) return e;
    return objreg_register_list_once(&g_anim_streams);
}

void anim_lib_free(VMState* vm) {
    // Playback is released first, before the anims it may refer to are freed.
    anim_play_free_all(vm);
    anims_free_all(vm);
    anim_streams_free_all();
}
