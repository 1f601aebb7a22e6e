// The built-in image readers' front: identifies a file by its first bytes, answers
// header-only probes (size, depth, alpha, mask) and hands full loads to the reader of
// the format. Callers are the image loader chain ("inbuilt" and "native" entries) and
// the plugin service that tests a file for being a picture.
#pragma once

#include <cstdint>
#include <memory>

#include "core/memory.h"
#include "graphics/image_file.h"

struct VfsStream;

enum { IMAGE_LOADER_BUILTIN = 1, IMAGE_LOADER_NATIVE = 2 };

// The largest picture any reader decodes: width x height above this is refused as an
// unsupported file before anything is allocated (4 bytes a pixel: 1 GiB).
inline constexpr int64_t kImageMaxPixels = int64_t(1) << 28;

// Nonzero when a picture of width x height may be decoded: both sides above 0 and the
// product, taken in 64 bits, at most kImageMaxPixels.
inline int image_size_ok(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width * height <= kImageMaxPixels;
}

// The stream is open and positioned anywhere (this seeks); it stays open. loader is
// IMAGE_LOADER_BUILTIN or IMAGE_LOADER_NATIVE. *out_file receives the decoded file except
// in header-only mode, where out_file may be null. 0 or an error code; after a failure
// the request's out fields may hold partial values.
int image_probe_and_load(VfsStream* stream, int loader, ImageLoadRequest* request, ImageFile** out_file,
                         int* out_width, int* out_height);

// Reads the first 2048 bytes and the structures they lead to. *orientation must be 0 on
// entry; it receives a JPEG's Exif orientation (1 to 8) when one is found. 0 or
// ERR_LOADPICTURE2. IFF PBM files are not answered here.
int image_read_header(VfsStream* stream, int32_t* kind, int* width, int* height, int32_t* depth, int32_t* alpha,
                      int32_t* mask, int* orientation);

void image_file_free(ImageFile* file);

// What a format's reader hands back to the probe: the sizes, the pixel buffer and, where
// the format has them, a palette copy and the transparent key.
struct ImageReadResult {
    int width = 0, height = 0;
    void* pixels = nullptr;       // sys_alloc; 32-bit words, or bytes with IMGLOAD_INDEXED
    uint32_t* palette = nullptr;  // sys_alloc copy of 256 entries, or null
    int32_t transparent_key = IMG_TRANSPARENT_NONE;
};

// A full-load reader: the stream is at the file's start; it writes the request's depth
// (and alpha where it knows it) and fills result. 0 or an error code, and on failure it
// keeps nothing.
using ImageReaderFn = int (*)(VfsStream* stream, ImageLoadRequest* request, uint32_t pen_color, int orientation,
                              ImageReadResult* result);

void* image_file_pixels(const ImageFile* file);

// Owner of a sys_alloc block inside a reader; release() hands it to the caller.
struct SysFreeDeleter {
    void operator()(void* block) const { sys_free(block); }
};
template <class T>
using SysBlock = std::unique_ptr<T, SysFreeDeleter>;

template <class T>
SysBlock<T> sys_block(int64_t count, int zero)
{
    if (count <= 0 || uint64_t(count) > SIZE_MAX / sizeof(T)) return SysBlock<T>();
    return SysBlock<T>(static_cast<T*>(sys_alloc(size_t(count) * sizeof(T), zero)));
}
