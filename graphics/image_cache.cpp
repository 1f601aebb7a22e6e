// The decoded-image cache: a singly linked list of entries in insertion order.
#include "graphics/image_cache.h"

#include <cstring>

#include "base/error_codes.h"
#include "core/memory.h"
#include "core/text_encoding.h"
#include "graphics/bitmap.h"
#include "graphics/image_load.h"
#include "graphics/image_source.h"
#include "graphics/plane_ops.h"

namespace {

enum { kCacheNameSize = 1024, kPaletteBytes = IMG_PALETTE_ENTRIES * 4 };

struct ImageCacheEntry {
    ImageCacheEntry* next;
    char name[kCacheNameSize];
    ImageCacheData data;  // source retained; alpha, palette, ranges owned
    char format_name[IMG_FORMAT_NAME_SIZE];
};

// Searches start at the head, so the oldest entry of a name wins. Nothing here locks the list.
ImageCacheEntry* g_cache_head = nullptr;

// Null means either nothing to copy or a failed allocation; callers tell them apart by checking
// the source block and size, as copy_members does.
void* copy_block(const void* block, size_t bytes)
{
    if (!block || !bytes) return nullptr;
    void* copy = sys_alloc(bytes, 0);
    if (copy) std::memcpy(copy, block, bytes);
    return copy;
}

// Fresh copies of the entry's palette, ranges and alpha plane into out; 0, or the code
// after freeing what was copied.
int copy_members(const ImageCacheData& from, ImageCacheData* out, int alpha_error)
{
    // All three pointers are overwritten before any check, so the cleanup below frees only new
    // copies even when out began as a plain copy of from.
    out->palette = static_cast<uint32_t*>(copy_block(from.palette, kPaletteBytes));
    out->ranges = static_cast<IlbmColorRange*>(
        copy_block(from.ranges, size_t(from.range_count > 0 ? from.range_count : 0) * sizeof(IlbmColorRange)));
    out->alpha = from.alpha ? plane_clone(from.alpha, from.alpha->width, from.alpha->height) : nullptr;
    const int missing_alpha = from.alpha && !out->alpha;
    if ((from.palette && !out->palette) || (from.ranges && from.range_count > 0 && !out->ranges) || missing_alpha) {
        sys_free(out->palette);
        sys_free(out->ranges);
        plane_free(out->alpha);
        out->palette = nullptr;
        out->ranges = nullptr;
        out->alpha = nullptr;
        return missing_alpha ? alpha_error : ERR_MEM;
    }
    return 0;
}

// Drops the entry's own reference and copies only; results handed out earlier have their own,
// apart from the format name.
void free_entry(ImageCacheEntry* entry)
{
    imgsrc_release(entry->data.source);
    plane_free(entry->data.alpha);
    sys_free(entry->data.palette);
    sys_free(entry->data.ranges);
    sys_free(entry);
}

}  // namespace

// Appends without looking for an existing entry of the name. The caller keeps ownership of
// everything in data, since the entry takes copies and its own source reference.
int image_cache_add(const char* name, const ImageCacheData& data)
{
    // The block must come back zeroed: next is not set here, and the name copies leave their last
    // byte unwritten as terminator.
    auto* entry = static_cast<ImageCacheEntry*>(sys_alloc(sizeof(ImageCacheEntry), 1));
    if (!entry) return ERR_MEM;
    std::strncpy(entry->name, name ? name : "", kCacheNameSize - 1);
    entry->data = data;
    entry->data.source = nullptr;
    const int error = copy_members(data, &entry->data, ERR_ALLOCALPHA);
    // The source is not yet retained at this point, so freeing the entry alone undoes everything.
    if (error) {
        sys_free(entry);
        return error;
    }
    if (data.format_name) std::strncpy(entry->format_name, data.format_name, IMG_FORMAT_NAME_SIZE - 1);
    // Repoints the name at the entry's own buffer, so it does not depend on the caller's string.
    entry->data.format_name = entry->format_name;
    entry->data.source = data.source;
    imgsrc_retain(data.source);
    ImageCacheEntry** tail = &g_cache_head;
    while (*tail) tail = &(*tail)->next;
    *tail = entry;
    return 0;
}

int image_cache_lookup(const char* name, int alpha_wanted, ImageCacheData* out)
{
    ImageCacheEntry* entry = g_cache_head;
    while (entry && text_l1_casecmp(entry->name, name ? name : "") != 0) entry = entry->next;
    // The first match decides: if it lacks a wanted alpha plane the lookup fails without trying
    // later entries.
    if (!entry || (alpha_wanted && !entry->data.alpha)) return ERR_CACHEERROR;
    // Works on a local copy so that out stays untouched on failure. Its format_name still points
    // into the entry and is valid only until image_cache_free_all.
    ImageCacheData result = entry->data;
    const int error = copy_members(entry->data, &result, ERR_MEM);
    if (error) return error;
    imgsrc_retain(result.source);
    *out = result;
    return 0;
}

void image_cache_free_all()
{
    while (ImageCacheEntry* entry = g_cache_head) {
        // Unlinks first, because next cannot be read once the entry is freed.
        g_cache_head = entry->next;
        free_entry(entry);
    }
}

int image_cache_load(const char* path, ImageLoadOptions* options, ImageCacheData* out)
{
    const int alpha_wanted = (options->flags & IMGOPT_ALPHA) != 0;
    // Any lookup error, including lack of memory, falls through to a fresh load.
    if (image_cache_lookup(path, alpha_wanted, out) == 0) return 0;
    options->flags |= IMGOPT_KEEP_ALPHA;
    ImageCacheData loaded;
    int error =
        imgsrc_load(path, options, &loaded.source, &loaded.width, &loaded.height, &loaded.row_length, &loaded.vector);
    if (error) return error;
    loaded.alpha = options->alpha_plane;
    loaded.palette = options->palette;
    loaded.pen = options->transparent_pen;
    loaded.depth = options->depth;
    loaded.loader = options->loader;
    loaded.format_name = options->format_name;
    loaded.ranges = options->request.range_count ? options->request.color_ranges : nullptr;
    loaded.range_count = options->request.range_count;
    error = image_cache_add(path, loaded);
    // Plane and palette now belong to loaded; clearing the options' pointers prevents a second
    // free through them.
    options->alpha_plane = nullptr;
    options->palette = nullptr;
    // A failed add fails the whole load. The ranges are not freed because they still belong to the
    // options' request.
    if (error) {
        imgsrc_release(loaded.source);
        plane_free(loaded.alpha);
        sys_free(loaded.palette);
        return error;
    }
    // The load's own results go to the caller: the first entry of the name may be one
    // without the alpha plane asked for now.
    loaded.ranges = static_cast<IlbmColorRange*>(
        copy_block(loaded.ranges, size_t(loaded.range_count > 0 ? loaded.range_count : 0) * sizeof(IlbmColorRange)));
    // The cache entry added above remains, with its own reference and copies, even though this
    // call fails.
    if (loaded.range_count > 0 && !loaded.ranges) {
        imgsrc_release(loaded.source);
        plane_free(loaded.alpha);
        sys_free(loaded.palette);
        return ERR_MEM;
    }
    *out = loaded;  // format_name points into the caller's options
    return 0;
}
