// Loading image files into sources along the image loader chain, probing, and saving
// by format number through the built-in writers or a saver plugin.
#include "graphics/image_load.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "core/memory.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "graphics/argb_convert.h"
#include "graphics/bitmap.h"
#include "graphics/color_reduce.h"
#include "graphics/image_ops.h"
#include "graphics/image_plugins.h"
#include "graphics/image_source.h"
#include "graphics/pixel_format.h"
#include "plugins/plugin_api_internal.h"
#include "plugins/plugin_caps.h"
#include "plugins/plugin_entry.h"
#include "runtime/errors.h"
#include "runtime/tags.h"

// Turns image files into sources and writes images back out by format number. Loading and probing
// walk the loader chain: a plugin gets the path, while the built-in and platform readers share one
// open stream and are reached through the hooks in this variable. The first loader that accepts
// the file wins; its pixels are then scaled or rendered, given an alpha plane and compacted as the
// options ask. Saving first brings the image to a form the format can store, palette indices or
// ARGB, then calls a built-in writer or a saver plugin. A hook that is not set makes its operation
// fail with an ordinary error code.
ImageLoadHooks g_image_load_hooks;

namespace {

// The mode the loaders open files with: read, through adapters, seekable.
constexpr uint32_t kLoadOpenMode = VFS_READ | VFS_ADAPTERS | VFS_NOSEEK_OK;

// The reported failure of a whole load: the path for messages with "%s".
int fail_with_path(int code, const char* path)
{
    // The path is stored for the message text and the code is passed straight through, so a caller
    // can set the argument and return the error in one expression.
    set_error_arg_string(path);
    return code;
}

// Closes the file the built-in loaders share at the end of a walk.
struct ChainFile {
    // Null until a built-in or native loader first asks for the file, and also when the open
    // failed. A chain that holds just plugins never opens it.
    VfsStream* stream = nullptr;
    // Set by the first open whether or not it worked, so a file that cannot be opened is not tried
    // again for each further loader.
    int tried = 0;
    ~ChainFile()
    {
        if (stream) vfs_close(stream);
    }
    VfsStream* open(const char* path, const ImageLoadOptions& options)
    {
        if (!tried) {
            tried = 1;
            stream = vfs_open(path, kLoadOpenMode, options.adapter, options.user_tags);
        } else if (stream) {
            // The previous reader may have stopped anywhere in the file, so the next one is
            // started at byte 0 again.
            vfs_seek(stream, 0, VFS_SEEK_SET);
        }
        return stream;
    }
};

// Runs one built-in or native reader over the shared file into the source.
int load_builtin(ChainFile& file, int loader, const char* path, ImageLoadOptions& options, ImageSource* source,
                 int header_only)
{
    // ERR_LOADPICTURE2 means "not taken by this loader" to the chain walk, so a missing hook or an
    // unopened file just lets the next loader try.
    if (!g_image_load_hooks.probe_and_load) return ERR_LOADPICTURE2;
    VfsStream* stream = file.open(path, options);
    if (!stream) return ERR_LOADPICTURE2;
    ImageLoadRequest& request = options.request;
    // The request sits in the options and is used again for each loader, so it is cleared
    // completely; otherwise fields written by a reader that failed would be taken for results of
    // this one.
    request = ImageLoadRequest{};
    request.path = path;
    request.transparent_key = IMG_TRANSPARENT_NONE;
    // No caller has a pen colour for 1-plane IFF pictures: the file's own colours stay.
    request.pen_color = 0xFFFFFFFFu;
    // The option bits are handed on as IMGLOAD bits. Those removed here steer the code in
    // imgsrc_load and must not reach the reader under the same numbers.
    request.flags = uint32_t(options.flags) & ~uint32_t(IMGOPT_ALPHA | IMGOPT_ALPHA_OPTIONAL | IMGOPT_KEEP_ALPHA |
                                                        IMGOPT_NO_PLUGINS | IMGOPT_PEN_OPTIONAL | IMGOPT_COMPACT);
    // Replaces the flags instead of adding to them, so a header read carries no pixel options. The
    // palette bit is added after this line and therefore survives it.
    if (header_only) request.flags = IMGLOAD_HEADERONLY;
    if (options.flags & IMGOPT_PALETTE) request.flags |= IMGLOAD_GETPALETTE;
    ImageFile* decoded = nullptr;
    int width = 0, height = 0;
    const int error =
        g_image_load_hooks.probe_and_load(stream, loader, &request, header_only ? nullptr : &decoded, &width, &height);
    // A reader may have attached a palette or a decoded file before it failed. Both are freed
    // here, so a failed attempt leaves nothing behind for the next loader to overwrite.
    if (error) {
        sys_free(request.palette);
        request.palette = nullptr;
        if (decoded && g_image_load_hooks.file_free) g_image_load_hooks.file_free(decoded);
        return error;
    }
    options.format = request.kind;
    options.depth = request.depth;
    options.alpha = request.alpha;
    // Either sign counts: the mask field that header reads set, or a key other than -1. A key of 5
    // (a palette index) and a key of -2 (alpha bytes) both give 1.
    options.transparency = request.mask || request.transparent_key != IMG_TRANSPARENT_NONE;
    options.transparent_pen = request.transparent_key;
    std::memcpy(options.format_name, request.format_name, sizeof(options.format_name));
    // The palette changes owner from the request to the options. Clearing the request's pointer
    // keeps it from having two owners.
    options.palette = request.palette;
    request.palette = nullptr;
    source->kind = IMGSRC_FILE;
    source->data = decoded;
    // Stays null for a header read, where no decoded file was asked for; the scaling step in
    // imgsrc_load tests for null pixels.
    source->pixels = decoded && g_image_load_hooks.file_pixels ? g_image_load_hooks.file_pixels(decoded) : nullptr;
    source->width = width;
    source->height = height;
    options.loader = loader == CHAIN_NATIVE ? LOADER_NATIVE : nullptr;
    return 0;
}

// The image record a plugin's IsImage and LoadImage receive.
GxpImageRecord plugin_record(const ImageLoadOptions& options)
{
    GxpImageRecord record{};
    record.req_width = options.width;
    record.req_height = options.height;
    record.smooth = options.smooth;
    record.adapter = options.adapter;
    record.user_tags = options.user_tags;
    record.transparent_pen = IMG_TRANSPARENT_NONE;
    if (options.flags & IMGOPT_PEN) record.flags |= GXP_IMAGE_WANT_PEN;
    if (options.flags & IMGOPT_PALETTE) record.flags |= GXP_IMAGE_WANT_PALETTE;
    return record;
}

// The older linked-file name form ":::chunk<offset>:<size>*<container file part>/<name>"
// that revisions below 1.2 of the "tessivane" plugin expect, for a linked-file path
// handed to that plugin; empty otherwise (the path goes as it is).
std::string legacy_chunk_name(const PluginInfo* plugin, const char* path)
{
    // Version 1 with a revision below 2 qualifies: 1.1 gets the older form, 1.2 and 2.0 get the
    // path as it is. Names that vfs_is_vm_chunk_name recognises are left alone too.
    if (!plugin->module_name || std::strcmp(plugin->module_name, "tessivane") != 0 || plugin->version != 1 ||
        plugin->revision >= 2 || !vfs_is_chunk_name(path) || vfs_is_vm_chunk_name(path))
        return {};
    uint64_t offset = 0, size = 0;
    char name[1024], container[1024];
    // The older form is printed with 32-bit numbers, so an offset or size above UINT32_MAX is
    // refused here instead of being cut off by the casts below.
    if (!vfs_parse_chunk_name(path, &offset, &size, name, sizeof name, container, sizeof container, nullptr, 0,
                              nullptr) ||
        offset > UINT32_MAX || size > UINT32_MAX)
        return {};
    char out[2200];
    // An offset of 100 and a size of 50 for "logo.png" in the container "dir/app.bin" give
    // ":::chunk100:50*app.bin/logo.png".
    const int n = std::snprintf(out, sizeof out, ":::chunk%u:%u*%s/%s", unsigned(offset), unsigned(size),
                                vfs_file_part(container), name);
    // A name that did not fit would point at the wrong file, so a truncated result counts as no
    // older form at all.
    if (n < 0 || size_t(n) >= sizeof out) return {};
    return out;
}

// Loads through one image plugin into a deferred source: 0, ERR_LOADPICTURE2 when the
// plugin does not take the file, or another error (the handle then freed). *row_length
// receives the plugin's row length of the pixels, *vector its vector switch.
int load_plugin(PluginInfo* plugin, const char* path, ImageLoadOptions& options, ImageSource* source,
                int32_t* row_length, int32_t* vector)
{
    auto load = plugin_entry<GxpLoadImageFn>(plugin, plugin->LoadImage, 2);
    auto get = plugin_entry<ImgsrcGetPixelsFn>(plugin, plugin->GetImage, 2);
    auto free_image = plugin_entry<ImgsrcFreeFn>(plugin, plugin->FreeImage, 1);
    // All three entries are checked before anything is loaded: without GetImage the pixels could
    // not be had, and without FreeImage a handle once made could not be given back.
    if (!load || !get || !free_image) return ERR_LOADPICTURE2;
    GxpImageRecord record = plugin_record(options);
    void* handle = nullptr;
    if (const std::string old_form = legacy_chunk_name(plugin, path); !old_form.empty()) {
        // That plugin reads linked files by the older name form and opens them itself:
        // while it runs its opens and locks are pointed at the path of this load.
        plugin_api_set_redirect_name(path);
        handle = load(old_form.c_str(), &record);
        // The redirection must end as soon as the load call returns, or later opens would still be
        // pointed at this path.
        plugin_api_set_redirect_name(nullptr);
    } else {
        handle = load(path, &record);
    }
    if (!handle) return ERR_LOADPICTURE2;
    // Every failure after this point goes through here, because the plugin's handle belongs to
    // this function until the source takes it over.
    auto drop = [&](int code) {
        free_image(handle);
        return code;
    };
    // Rows shorter than the width would be read past their end.
    if (record.width <= 0 || record.height <= 0 || (record.row_length > 0 && record.row_length < record.width))
        return drop(ERR_LOADPICTURE2);
    options.transparent_pen = record.transparent_pen;
    options.depth = record.depth;
    options.alpha = record.alpha;
    options.format = IMGFMT_PLUGIN;
    if (record.make_alpha) options.flags |= IMGOPT_ALPHA;
    // Emptied first, so that a plugin without a format name does not show one left in the options
    // from before.
    options.format_name[0] = 0;
    // The GetImageFormat member is looked at only when the plugin's extension flags announce it.
    if (plugin->ext_flags[GXP_EXT_INDEX_IMAGE] & GXP_EXT_IMAGE_FORMAT) {
        if (auto format = plugin_entry<GxpGetImageFormatFn>(plugin, plugin->GetImageFormat, 1)) {
            const char* name = format(handle);
            if (name) std::snprintf(options.format_name, sizeof(options.format_name), "%s", name);
        }
    }
    ImageSourcePixelInfo info{};
    void* pixels = get(handle, &info);
    if (!pixels) return drop(ERR_LOADPICTURE2);
    if (options.flags & IMGOPT_PALETTE) {
        // This error is not the "not taken" code, so the walk remembers it, yet still offers the
        // file to the remaining loaders.
        if (!record.palette) return drop(ERR_NOPALETTE);
        options.palette = static_cast<uint32_t*>(sys_alloc(1024, 0));
        if (!options.palette) return drop(ERR_MEM);
        // 256 entries of 4 bytes. The caller gets its own copy, as it does from the built-in
        // readers, and the plugin's table is not tied to the options.
        std::memcpy(options.palette, record.palette, 1024);
    }
    // From here the source holds the handle, with the plugin as its maker. No failure may follow
    // in this function, since drop would then free a handle the source still refers to.
    source->kind = IMGSRC_DEFERRED;
    source->maker = plugin;
    source->data = handle;
    source->pixels = pixels;
    source->width = record.width;
    source->height = record.height;
    if (record.vector == 1 && (record.flags & GXP_IMAGE_NATURAL_SIZE) && record.natural_width > 0 &&
        record.natural_height > 0) {
        // The options' requested size becomes the size rendered, the source keeps the
        // natural one.
        options.width = record.width;
        options.height = record.height;
        source->width = record.natural_width;
        source->height = record.natural_height;
    }
    *row_length = record.row_length > 0 ? record.row_length : record.width;
    *vector = record.vector == 1;
    options.loader = plugin;
    return 0;
}

// The target size for the natural size under the options' factor or requested size.
void target_size(const ImageLoadOptions& options, int32_t natural_w, int32_t natural_h, int32_t* w, int32_t* h)
{
    // A factor of 0, the value of cleared options, and a factor of 1 both mean "no factor", and
    // the requested size decides. Any other factor wins over the requested size. Results are cut,
    // not rounded, and are at least 1: 101 pixels by 0.5 give 50, 3 pixels by 0.1 give 1.
    if (options.scale != 0.0 && options.scale != 1.0) {
        *w = std::max<int32_t>(1, int32_t(std::trunc(double(natural_w) * options.scale)));
        *h = std::max<int32_t>(1, int32_t(std::trunc(double(natural_h) * options.scale)));
        return;
    }
    auto side = [](int32_t requested, int32_t natural) -> int32_t {
        // A negative request is a percentage: -50 for a natural side of 300 gives 150. Zero keeps
        // the natural side. Each side is worked out alone, so asking for a width only does not
        // adjust the height.
        if (requested < 0) return std::max<int32_t>(1, int32_t(std::trunc(double(-requested) / 100.0 * natural)));
        return requested ? requested : natural;
    };
    *w = side(options.width, natural_w);
    *h = side(options.height, natural_h);
}

// Copies rows of row_length pixels into a block whose rows are exactly the width long.
void* compact_rows(const void* pixels, int32_t width, int32_t height, int32_t row_length, int bytes_per_pixel)
{
    // The sizes are computed in 64 bits, so large images do not overflow before the range check
    // two lines below.
    const int64_t row_bytes = int64_t(width) * bytes_per_pixel;
    const int64_t total = row_bytes * height;
    if (total <= 0 || uint64_t(total) > SIZE_MAX) return nullptr;
    auto* out = static_cast<uint8_t*>(sys_alloc(size_t(total), 0));
    if (!out) return nullptr;
    const auto* in = static_cast<const uint8_t*>(pixels);
    // With a width of 8, a row length of 10 and 4 bytes per pixel, row 1 is read from byte 40 and
    // written to byte 32; the two padding pixels of each row are dropped.
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(out + y * row_bytes, in + int64_t(y) * row_length * bytes_per_pixel, size_t(row_bytes));
    return out;
}

}  // namespace

// Walks the chain until one loader succeeds, then fits the result to the options. On success the
// source goes to the caller, along with the palette and any kept alpha plane in the options; on
// failure those are released. The options are both input and output: flags and requested size may
// come back changed. The options and the out pointers may be null.
int imgsrc_load(const char* path, ImageLoadOptions* options_in, ImageSource** out_source, int32_t* out_width,
                int32_t* out_height, int32_t* out_row_length, int32_t* out_vector)
{
    ImageLoadOptions cleared{};
    // Without options from the caller a cleared set is used, which means no factor, no requested
    // size and no flags.
    ImageLoadOptions& options = options_in ? *options_in : cleared;
    ImageSource* source = imgsrc_new(IMGSRC_FILE, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0);
    if (!source) return ERR_MEM;
    // The results are reset before the first loader runs, because the failure path frees the
    // palette and must not meet a pointer left over from an earlier load.
    options.transparent_pen = IMG_TRANSPARENT_NONE;
    options.palette = nullptr;
    options.alpha_plane = nullptr;
    options.loader = nullptr;

    // Everything made after the record is undone on every failure.
    auto fail = [&](int code) {
        sys_free(options.palette);
        options.palette = nullptr;
        imgsrc_release(source);
        return code;
    };

    LoaderChain chain;
    loader_chain_init(&chain, options.loaders, PLUGINCAPS_IMAGE, 0);
    int remembered = 0, loaded = 0, opened = 0;
    int32_t plugin_row = 0, vector = 0;
    {
        // The block ends the shared file's life with the walk, so it is closed before the later
        // steps run.
        ChainFile file;
        for (int loader; !loaded && (loader = loader_chain_next(&chain)) != CHAIN_END;) {
            int error;
            if (loader == CHAIN_PLUGIN) {
                if (options.flags & IMGOPT_NO_PLUGINS) continue;
                error = load_plugin(chain.current->info, path, options, source, &plugin_row, &vector);
            } else {
                error = load_builtin(file, loader, path, options, source, 0);
                opened |= file.stream != nullptr;
            }
            // ERR_LOADPICTURE2 just means "try the next one". Any other error is remembered, the
            // latest replacing earlier ones, but does not stop the walk: if a plugin reports
            // ERR_NOPALETTE and a later reader takes the file, the load succeeds.
            if (!error)
                loaded = 1;
            else if (error != ERR_LOADPICTURE2)
                remembered = error;
        }
    }
    if (!opened && !loaded) {
        // Only plugins were asked: whether the file exists decides the message.
        if (VfsStream* probe = vfs_open(path, kLoadOpenMode, options.adapter, options.user_tags)) {
            opened = 1;
            vfs_close(probe);
        }
    }
    // A remembered error says more than the general ones, so it is preferred. Otherwise a file
    // that could be opened was not recognised, and one that could not be opened gives
    // ERR_READFILE.
    if (!loaded) {
        imgsrc_release(source);
        set_error_arg_string(path);
        if (remembered) return remembered;
        return opened ? ERR_LOADPICTURE2 : ERR_READFILE;
    }
    if ((options.flags & IMGOPT_PALETTE_ONLY) && !options.palette) return fail(fail_with_path(ERR_NOPALETTE, path));

    const int indexed = (options.flags & IMGOPT_PALETTE) != 0;
    // A built-in reader reports transparency kept in the alpha bytes as key -2, which is no usable
    // pen. A wish for a transparent pen is therefore turned into a wish for an alpha plane, which
    // the alpha step further down fulfils.
    if (source->kind == IMGSRC_FILE && options.transparent_pen == IMG_TRANSPARENT_ALPHA) {
        options.transparent_pen = IMG_TRANSPARENT_NONE;
        if (options.flags & IMGOPT_PEN) options.flags = (options.flags & ~IMGOPT_PEN) | IMGOPT_ALPHA;
        options.alpha = 1;
    }
    // Built-in readers deliver rows without padding, so their row length is the width; a plugin
    // states its own.
    int32_t row_length = source->kind == IMGSRC_DEFERRED ? plugin_row : source->width;
    int32_t width = source->width, height = source->height;
    // With palette-only loading the size stays the source's own, and scaling, alpha and pen checks
    // are all skipped.
    if (!(options.flags & IMGOPT_PALETTE_ONLY)) {
        target_size(options, source->width, source->height, &width, &height);
        if (vector) {
            // A vector image is rendered by its plugin at the target size.
            const double matrix[4] = {double(width) / source->width, 0, 0, double(height) / source->height};
            void* rendered = nullptr;
            if (const int error = imgsrc_render(nullptr, source, matrix, 0, 0, width, height, nullptr, &rendered,
                                                nullptr, nullptr, nullptr, nullptr, &row_length))
                return fail(error);
            source->pixels = rendered;
        } else if ((width != source->width || height != source->height) && source->pixels) {
            // The scaled copy goes into a field of its own, and the loader's pixels stay in place.
            // The copy has rows exactly as long as the new width, hence the new row length after
            // it.
            source->scaled_pixels =
                raw_image_scale(source->pixels, 0, 0, source->width, source->height, nullptr, 0, 0, width, height,
                                row_length, width, indexed ? PIXFMT_PLANE8 : PIXFMT_ARGB32, options.smooth);
            if (!source->scaled_pixels) return fail(ERR_MEM);
            row_length = width;
        }
        if (options.flags & IMGOPT_ALPHA) {
            if (!options.alpha) {
                if (!(options.flags & IMGOPT_ALPHA_OPTIONAL)) return fail(fail_with_path(ERR_NOALPHA, path));
            } else if (!indexed) {
                // Built after scaling or rendering, so the plane has the target size and the row
                // length matches the pixels it is read from. Indexed pixels have no alpha bytes,
                // so they get no plane.
                options.alpha_plane = alpha_plane_from_argb(static_cast<const uint32_t*>(imgsrc_pixels(source)), width,
                                                            height, row_length);
                if (!options.alpha_plane) return fail(ERR_MEM);
            }
        }
        // A plane made above counts as transparency, so the missing pen is an error only when
        // neither exists and the caller did not mark the pen as optional.
        if ((options.flags & IMGOPT_PEN) && !options.alpha_plane && options.transparent_pen == IMG_TRANSPARENT_NONE &&
            !(options.flags & IMGOPT_PEN_OPTIONAL)) {
            plane_free(options.alpha_plane);
            options.alpha_plane = nullptr;
            return fail(fail_with_path(ERR_NOTRANSPARENCY, path));
        }
        if ((options.flags & IMGOPT_COMPACT) && row_length != width && imgsrc_pixels(source)) {
            source->compacted_pixels = compact_rows(imgsrc_pixels(source), width, height, row_length, indexed ? 1 : 4);
            if (!source->compacted_pixels) {
                // The common failure path frees the palette and the source but not the plane, so
                // the plane has to go first.
                plane_free(options.alpha_plane);
                options.alpha_plane = nullptr;
                return fail(ERR_MEM);
            }
            row_length = width;
        }
    }
    // Without the keep flag the plane has served its purpose as a check that alpha exists, and the
    // caller receives null.
    if (!(options.flags & IMGOPT_KEEP_ALPHA)) {
        plane_free(options.alpha_plane);
        options.alpha_plane = nullptr;
    }
    if (out_width) *out_width = width;
    if (out_height) *out_height = height;
    if (out_row_length) *out_row_length = row_length;
    if (out_vector) *out_vector = vector;
    // Passing no out pointer is allowed: the load then serves for its options and sizes, and the
    // source is released at once.
    if (out_source)
        *out_source = source;
    else
        imgsrc_release(source);
    return 0;
}

// Asks the chain's loaders in turn and answers 1 with the details of the first that recognises the
// file, or 0. Plugins are asked through IsImage, the others by a header-only read, so no pixels
// are decoded by the built-in path. Each out pointer may be null, and none is written when the
// answer is 0.
int is_picture_probe(const char* path, const char* loaders, const char* adapter, UserTagList* user_tags,
                     int32_t* out_vector, int32_t* out_format, int32_t* out_width, int32_t* out_height,
                     int32_t* out_depth, int32_t* out_alpha, int32_t* out_transparency)
{
    LoaderChain chain;
    loader_chain_init(&chain, loaders, PLUGINCAPS_IMAGE, 0);
    ChainFile file;
    for (int loader; (loader = loader_chain_next(&chain)) != CHAIN_END;) {
        if (loader == CHAIN_PLUGIN) {
            PluginInfo* plugin = chain.current->info;
            auto is_image = plugin_entry<GxpIsImageFn>(plugin, plugin->IsImage, 2);
            if (!is_image) continue;
            GxpImageRecord record{};
            record.adapter = adapter;
            record.user_tags = user_tags;
            if (!is_image(path, &record)) continue;
            if (out_vector) *out_vector = record.vector == 1;
            if (out_format) *out_format = IMGFMT_PLUGIN;
            if (out_width) *out_width = record.width;
            if (out_height) *out_height = record.height;
            if (out_depth) *out_depth = record.depth;
            if (out_alpha) *out_alpha = record.alpha;
            if (out_transparency) *out_transparency = (record.flags & GXP_IMAGE_HAS_PEN) ? 1 : 0;
            return 1;
        }
        ImageLoadOptions options{};
        options.adapter = adapter;
        options.user_tags = user_tags;
        ImageSource probe{};
        // Any error, not just "not taken", moves on to the next loader. In header mode no decoded
        // file is requested, so the local source holds nothing that needs releasing.
        if (load_builtin(file, loader, path, options, &probe, 1)) continue;
        sys_free(options.palette);
        if (out_vector) *out_vector = 0;
        if (out_format) *out_format = options.format;
        if (out_width) *out_width = probe.width;
        if (out_height) *out_height = probe.height;
        if (out_depth) *out_depth = options.depth;
        if (out_alpha) *out_alpha = options.alpha;
        if (out_transparency) *out_transparency = options.transparency;
        return 1;
    }
    return 0;
}

// Encodes 32-bit pixels as JPEG in memory and writes the result in one piece. The target is opened
// before the encoding starts, so a path that cannot be written fails early and costs no encoding
// time.
int image_save_jpeg_file(const char* path, const char* adapter, UserTagList* user_tags, const uint32_t* pixels,
                         int32_t bytes_per_row, int32_t width, int32_t height, int32_t quality)
{
    if (!g_image_load_hooks.jpeg_encode) return fail_with_path(ERR_WRITEFILE, path);
    VfsStream* stream = vfs_open(path, VFS_WRITE | VFS_ADAPTERS, adapter, user_tags);
    if (!stream) return fail_with_path(ERR_WRITEFILE, path);
    void* handle = nullptr;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    int error = g_image_load_hooks.jpeg_encode(pixels, bytes_per_row, width, height, quality, &handle, &data, &size);
    // The data is written before the encoder's handle is freed below, since it came from the same
    // call. A short write counts as a failure.
    if (!error && vfs_write(stream, data, size) != size) error = ERR_WRITE;
    if (handle && g_image_load_hooks.jpeg_free) g_image_load_hooks.jpeg_free(handle);
    // vfs_close answers nonzero on success.
    if (!vfs_close(stream) && !error) error = ERR_CLOSEFILE;
    return error;
}

namespace {

// The saver plugin format entry of a number: bit 0 true colour, bit 1 palette images,
// bit 2 alpha stored.
const GxpSaverFormat* saver_format(int32_t format, PluginInfo** out_plugin)
{
    // The lookup gives both the plugin and the position of the format in its table. The plugin is
    // handed out even when it has no table, so callers must test the returned entry.
    int index = 0;
    PluginInfo* plugin = find_saver_plugin(uint32_t(format), PLUGINCAPS_SAVEIMAGE, &index);
    if (out_plugin) *out_plugin = plugin;
    return plugin && plugin->image_formats ? &plugin->image_formats[index] : nullptr;
}

// The indices of a palette image, locked for reading while the object lives.
struct IndexLock {
    uint8_t* pixels = nullptr;
    int32_t bytes_per_row = 0;
    void* handle = nullptr;
    explicit IndexLock(Bitmap* palette_image)
    {
        // A failed lock leaves the handle null. Callers therefore have to tell "no palette image"
        // from "lock failed" by testing the image as well as the handle.
        if (palette_image) handle = bitmap_lock_pixels(palette_image, &pixels, &bytes_per_row, 0);
    }
    ~IndexLock()
    {
        if (handle) bitmap_unlock_pixels(handle);
    }
};

// Hands the pixels or the locked palette image to the saver plugin of the format.
int save_through_plugin(PluginInfo* plugin, const GxpSaverFormat& entry, int32_t format, const uint32_t* pixels,
                        int32_t width, int32_t height, const char* path, const char* adapter, UserTagList* user_tags,
                        int32_t transparent_pen, Bitmap* palette_image, const uint32_t* palette, int32_t depth,
                        int32_t alpha, int32_t quality)
{
    auto save = plugin_entry<GxpSaveImageFn>(plugin, plugin->SaveImage, 2);
    GxpSaveRecord record{};
    record.width = width;
    record.height = height;
    record.quality = quality;
    record.format = format;
    record.adapter = adapter;
    record.user_tags = user_tags;
    record.transparent_pen = IMG_TRANSPARENT_NONE;
    // Held until the function returns, so the index pointer in the record stays valid during the
    // plugin's save call.
    IndexLock indices(palette_image);
    if (palette_image) {
        if (!indices.handle) return ERR_LOCKBMAP;
        record.pixels = indices.pixels;
        record.bytes_per_row = indices.bytes_per_row;
        record.palette_image = 1;
        record.palette = palette;
        // A depth of 4 gives 16 colours; depths outside 1 to 8 are brought into range, so 24 gives
        // 256.
        record.colour_count = 1 << std::clamp(depth, 1, 8);
        if (transparent_pen != IMG_TRANSPARENT_NONE) {
            record.flags |= GXP_SAVE_PEN;
            record.transparent_pen = transparent_pen;
        }
    } else {
        if (!pixels) return ERR_SAVEIMAGE;
        record.pixels = pixels;
        record.bytes_per_row = 4 * width;
        // The alpha flag is passed only when the format's entry says alpha can be stored;
        // otherwise the plugin is not told of any.
        if (alpha && (entry.flags & GXP_SAVEFMT_ALPHA)) record.flags |= GXP_SAVE_ALPHA;
    }
    if (!save || !save(path, &record)) return ERR_SAVEIMAGE;
    return 0;
}

}  // namespace

int image_format_supports_palette(int32_t format)
{
    // Codes 0 to 4 have built-in writers, and of these JPEG alone cannot hold indices. Every other
    // code is answered by the saver plugin's entry, and a number without one gives 0.
    if (format >= IMGFMT_BMP && format <= IMGFMT_ILBM) return format != IMGFMT_JPEG;
    const GxpSaverFormat* entry = saver_format(format, nullptr);
    return entry && (entry->flags & 2u) ? 1 : 0;
}

int image_format_supports_truecolor(int32_t format)
{
    // The counterpart for 32-bit pixels: among the built-in writers GIF alone needs indices.
    // image_save_object uses both answers to choose what it hands over.
    if (format >= IMGFMT_BMP && format <= IMGFMT_ILBM) return format != IMGFMT_GIF;
    const GxpSaverFormat* entry = saver_format(format, nullptr);
    return entry && (entry->flags & 1u) ? 1 : 0;
}

// Sends an image that already has a suitable form to its writer, converting nothing. A palette
// image goes with its palette, depth and transparent pen, true colour as unpadded 32-bit rows.
// image_save_object does the conversion beforehand.
int image_save_by_type(int32_t format, const uint32_t* pixels, int32_t width, int32_t height, const char* path,
                       const char* adapter, UserTagList* user_tags, int32_t transparent_pen, Bitmap* palette_image,
                       const uint32_t* palette, int32_t depth, int32_t alpha, int32_t quality)
{
    if (format == IMGFMT_PNG)
        return image_save_png(path, adapter, user_tags, pixels, width, height, palette_image, palette, depth,
                              transparent_pen, alpha);
    if (format == IMGFMT_JPEG) {
        // The JPEG writer takes true colour only, so a call that brings just a palette image fails
        // here.
        if (!pixels) return fail_with_path(ERR_WRITEFILE, path);
        return image_save_jpeg_file(path, adapter, user_tags, pixels, 4 * width, width, height, quality);
    }
    if (format != IMGFMT_BMP && format != IMGFMT_GIF && format != IMGFMT_ILBM) {
        PluginInfo* plugin = nullptr;
        const GxpSaverFormat* entry = saver_format(format, &plugin);
        if (!entry) return ERR_UNKNOWNIMGOUT;
        return save_through_plugin(plugin, *entry, format, pixels, width, height, path, adapter, user_tags,
                                   transparent_pen, palette_image, palette, depth, alpha, quality);
    }
    // The lock lasts until the return and so covers the writer call. Without a palette image the
    // index pointer stays null, which leaves the writer with the 32-bit pixels.
    IndexLock indices(palette_image);
    if (palette_image && !indices.handle) return ERR_LOCKBMAP;
    switch (format) {
    case IMGFMT_BMP:
        if (!g_image_load_hooks.bmp_write) break;
        return g_image_load_hooks.bmp_write(path, adapter, user_tags, pixels, width, height, indices.pixels,
                                            indices.bytes_per_row, palette, depth, transparent_pen);
    case IMGFMT_ILBM:
        if (!g_image_load_hooks.ilbm_write) break;
        return g_image_load_hooks.ilbm_write(path, adapter, user_tags, pixels, width, height, indices.pixels,
                                             indices.bytes_per_row, palette, depth, transparent_pen);
    // Only GIF can arrive here, since PNG, JPEG and the plugin formats have returned above. It has
    // no true-colour form, so missing indices are an error of their own.
    default:
        if (!g_image_load_hooks.gif_write) break;
        if (!indices.pixels) return ERR_NOPALETTEIMAGE;
        return g_image_load_hooks.gif_write(path, adapter, user_tags, width, height, indices.pixels,
                                            indices.bytes_per_row, palette, depth, transparent_pen);
    }
    // Reached when the format is a built-in one but its writer hook is not set.
    return fail_with_path(ERR_WRITEFILE, path);
}

// Brings the image into a form the format can store and passes it on by one of three routes: true
// colour is reduced to a palette for formats without it, a palette image goes through directly
// when the format allows one, and the rest is converted to ARGB. Temporary bitmaps and buffers are
// owned here; the caller's images are not freed.
int image_save_object(int32_t format, Bitmap* bitmap, int32_t width, int32_t height, const char* path,
                      const char* adapter, UserTagList* user_tags, Bitmap* mask, int32_t transparent_colour,
                      Bitmap* alpha, Bitmap* palette_image, const uint32_t* palette, int32_t depth,
                      int32_t transparent_pen, int32_t quality, int dither, int hardware)
{
    // A hardware bitmap is read back as ARGB and rebuilt as a software bitmap with its
    // alpha, so the quantizer and the converter see plain pixels.
    Bitmap *soft = nullptr, *soft_alpha = nullptr;
    if (hardware && bitmap && !palette_image) {
        int has_alpha = 0;
        uint32_t* argb = nullptr;
        if (const int read = image_to_argb(bitmap, 0, 0, width, height, &has_alpha, &argb)) return read;
        const int error = create_bitmap_from_argb(argb, -1, width, height, width, 0, has_alpha ? ARGBBUILD_ALPHA : 0u,
                                                  nullptr, &soft, nullptr, has_alpha ? &soft_alpha : nullptr);
        sys_free(argb);
        if (error) return error;
        // From here the software copy stands in for the caller's bitmap in all the routes below.
        // Its alpha replaces the given plane only when the read-back found one.
        bitmap = soft;
        if (soft_alpha) alpha = soft_alpha;
    }
    Bitmap* reduced = nullptr;
    uint32_t* reduced_palette = nullptr;
    uint32_t* argb = nullptr;
    int error = 0;
    if (!image_format_supports_truecolor(format) && bitmap && !palette_image) {
        // The depth sets the number of colours to reduce to: 4 allows 16, and anything from 8 up
        // allows 256.
        int32_t count = 1 << std::clamp(depth, 1, 8);
        int32_t pen = -1;
        error =
            image_quantize(bitmap, nullptr, nullptr, -1, nullptr, 0, width, height, &count, dither,
                           uint32_t(transparent_colour), nullptr, (mask || alpha || transparent_colour != -1) ? 0 : -1,
                           mask, alpha, 0, 0, &reduced, &reduced_palette, &pen, 256);
        if (!error)
            error = image_save_by_type(format, nullptr, width, height, path, adapter, user_tags, pen, reduced,
                                       reduced_palette, depth, 0, quality);
    } else if (palette_image && image_format_supports_palette(format)) {
        error = image_save_by_type(format, nullptr, width, height, path, adapter, user_tags, transparent_pen,
                                   palette_image, palette, depth, 0, quality);
    } else {
        // The pixels a mask hides are kept with alpha 0, so a mask is saved as alpha too.
        argb = bitmap_to_argb(palette_image ? nullptr : bitmap, 0, 0, width, height, mask, alpha, palette_image,
                              palette, transparent_pen, ARGB_FILL_KEEP, 0);
        error = argb ? image_save_by_type(format, argb, width, height, path, adapter, user_tags, -1, nullptr, nullptr,
                                          depth, alpha != nullptr || mask != nullptr, quality)
                     : ERR_MEM;
    }
    // All routes meet here, whether they succeeded or not. Whatever a route did not create is
    // still null, so new temporaries should likewise start as null and be freed at this point.
    sys_free(argb);
    bitmap_free(reduced);
    sys_free(reduced_palette);
    bitmap_free(soft);
    plane_free(soft_alpha);
    return error;
}
