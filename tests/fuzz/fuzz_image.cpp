// Image files in, one target per reader (GX_FUZZ_IMAGE, set by CMakeLists.txt):
//   image_bmp   bmp_read
//   image_png   png_read
//   image_jpeg  jpeg_read, from a stream and from memory
// each in 32-bit, transparency, indexed-with-palette and header-only output, then the
// probe's header reader and full load over the same bytes, as the image loader calls them.
// A picture whose header claims more than kFullPixels is decoded once only, and one of
// more than kOncePixels not at all: a few bytes may describe up to 2^28 zero-filled
// pixels, which take seconds each under the sanitizers. The size checks those paths
// depend on are the readers' unit tests' and the replayed fixtures'.
#include <cstdint>
#include <cstring>

#include "codecs/bmp.h"
#include "codecs/image_probe.h"
#include "codecs/jpeg.h"
#include "codecs/png.h"
#include "core/memory.h"
#include "files/vfs_stream.h"

namespace {

constexpr int64_t kFullPixels = int64_t(1) << 22;
constexpr int64_t kOncePixels = int64_t(1) << 24;

const uint32_t kModes[] = {0, IMGLOAD_MASK, IMGLOAD_INDEXED | IMGLOAD_GETPALETTE, IMGLOAD_HEADERONLY,
                           IMGLOAD_INDEXED | IMGLOAD_PALETTEONLY | IMGLOAD_GETPALETTE};

VfsStream* open_bytes(MemoryFileName* name, const uint8_t* data, size_t size)
{
    static const uint8_t empty = 0;
    vfs_memory_name_init(name, size ? data : &empty, uint32_t(size));
    return vfs_open_memory(name, VFS_READ);
}

void read_once(VfsStream* s, uint32_t flags, const uint8_t* data, size_t size)
{
    int w = 0, h = 0;
    int32_t depth = 0, key = -1, alpha = 0;
    void* pixels = nullptr;
    uint32_t* palette = nullptr;
    switch (GX_FUZZ_IMAGE) {
    case 0:
        bmp_read(s, flags, &w, &h, &depth, &pixels, &palette);
        break;
    case 1: {
        int error = 0;
        png_read(s, flags, &w, &h, &depth, &pixels, &palette, &key, &alpha, &error);
        break;
    }
    default: {
        uint32_t* px = nullptr;
        const int header_only = (flags & IMGLOAD_HEADERONLY) != 0;
        jpeg_read(s, 0, header_only, int(size % 9), &w, &h, header_only ? nullptr : &px);
        sys_free(px);
        if (size && size <= UINT32_MAX) {
            px = nullptr;
            jpeg_read(data, uint32_t(size), header_only, 6, &w, &h, header_only ? nullptr : &px);
            sys_free(px);
        }
        break;
    }
    }
    sys_free(pixels);
    sys_free(palette);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryFileName name;
    int64_t pixels = 0;
    {
        VfsStream* s = open_bytes(&name, data, size);
        int32_t kind, depth, alpha, mask;
        int w = 0, h = 0, orientation = 0;
        if (!image_read_header(s, &kind, &w, &h, &depth, &alpha, &mask, &orientation)) pixels = int64_t(w) * h;
        vfs_close(s);
    }
    if (pixels > kFullPixels) {
        VfsStream* s = open_bytes(&name, data, size);
        read_once(s, pixels > kOncePixels ? uint32_t(IMGLOAD_HEADERONLY) : 0u, data, size);
        vfs_close(s);
        return 0;
    }
    for (uint32_t flags : kModes) {
        VfsStream* s = open_bytes(&name, data, size);
        read_once(s, flags, data, size);
        vfs_close(s);
    }
    for (uint32_t flags : {0u, uint32_t(IMGLOAD_HEADERONLY), uint32_t(IMGLOAD_INDEXED | IMGLOAD_MASK)}) {
        VfsStream* s = open_bytes(&name, data, size);
        ImageLoadRequest request{};
        request.flags = flags;
        ImageFile* file = nullptr;
        int w = 0, h = 0;
        image_probe_and_load(s, IMAGE_LOADER_BUILTIN, &request, &file, &w, &h);
        image_file_free(file);
        sys_free(request.palette);
        vfs_close(s);
    }
    return 0;
}
