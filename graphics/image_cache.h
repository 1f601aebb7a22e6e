// A small cache of decoded images, so that the applet's start-up resources share one
// decoded file between several brushes and anims. Entries keep a reference of their
// source and their own copies of the alpha plane, palette and colour ranges; lookups
// hand out a new reference and fresh copies, so the cache can be emptied under its
// users.
//
// Threads: script thread only.
#pragma once

#include <cstdint>

#include "graphics/image_file.h"

struct Bitmap;
struct ImageSource;
struct PluginInfo;

// What one cached file holds; `palette` (1024 bytes) and `ranges` may be null.
struct ImageCacheData {
    int32_t width = 0, height = 0;
    int32_t row_length = 0;
    int32_t vector = 0;
    int32_t depth = 0;
    ImageSource* source = nullptr;
    Bitmap* alpha = nullptr;
    uint32_t* palette = nullptr;
    int32_t pen = -1;
    IlbmColorRange* ranges = nullptr;
    int32_t range_count = 0;
    PluginInfo* loader = nullptr;
    const char* format_name = nullptr;  // add: the caller's; lookup: the entry's
};

// Appends an entry for name: the source retained, copies of the alpha plane
// (ERR_ALLOCALPHA), palette and ranges (ERR_MEM); nothing is added on failure.
int image_cache_add(const char* name, const ImageCacheData& data);
// The first entry whose name matches without regard to case. ERR_CACHEERROR when none
// matches or alpha is wanted and the entry has none. On success *out holds a retained
// source, fresh copies of alpha plane, palette and ranges (the caller's: sys_free and
// plane_free), and the stored values; ERR_MEM (copies freed) when a copy fails.
int image_cache_lookup(const char* name, int alpha_wanted, ImageCacheData* out);
// Releases every source and frees every entry with its copies.
void image_cache_free_all();

struct ImageLoadOptions;
// A load through the cache: an entry for path (with an alpha plane when options ask for
// IMGOPT_ALPHA) is used as it is; otherwise the file is loaded with imgsrc_load and the
// result added. *out holds what image_cache_lookup hands out; the options' alpha plane
// result is the caller's copy. After a miss *out holds the load's own results (its
// format name points into the options). 0 or the load's or the cache's error.
int image_cache_load(const char* path, ImageLoadOptions* options, ImageCacheData* out);
