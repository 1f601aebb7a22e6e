// An IFF file in: read as ILBM and as PBM with the flag sets the image loader and the
// anim reader use (32-bit, indexed with the palette, key colours, palette only, and a
// caller palette with a pen colour).
#include <cstdint>
#include <cstring>

#include "codecs/ilbm.h"
#include "core/memory.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "graphics/image_file.h"

// Pictures above this many pixels are valid but make single inputs slow; the size
// checks themselves are covered by the tests.
static constexpr int64_t kFuzzMaxPixels = int64_t(1) << 22;

// The BMHD's width and height when the chunk is the first one.
static bool too_large(const uint8_t* data, size_t size)
{
    if (size < 24 || std::memcmp(data + 12, "BMHD", 4) != 0) return false;
    return int64_t(data[20] << 8 | data[21]) * (data[22] << 8 | data[23]) > kFuzzMaxPixels;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (too_large(data, size)) return 0;
    MemoryFileName record;
    vfs_memory_name_init(&record, data, static_cast<uint32_t>(size));
    const uint32_t flag_sets[] = {0, IMGLOAD_INDEXED | IMGLOAD_MASK | IMGLOAD_GETPALETTE,
                                  IMGLOAD_KEYCOLOR | IMGLOAD_MASK | IMGLOAD_GETPALETTE,
                                  IMGLOAD_INDEXED | IMGLOAD_PALETTEONLY | IMGLOAD_GETPALETTE, IMGLOAD_HEADERONLY};
    for (int pbm = 0; pbm < 2; ++pbm) {
        for (uint32_t flags : flag_sets) {
            for (int with_palette = 0; with_palette < 2; ++with_palette) {
                VfsStream* s = vfs_open_memory(&record, VFS_READ);
                if (!s) return 0;
                uint32_t caller[256];
                std::memset(caller, 0xFF, sizeof caller);
                caller[0] = 0x123456;
                int32_t key, w, h, depth, count;
                void* pixels = nullptr;
                uint32_t* palette = nullptr;
                IlbmColorRange ranges[128];
                ilbm_read(s, flags, pbm, with_palette ? caller : nullptr, with_palette ? 0x00FF00 : -1, &key, &w, &h,
                          &depth, &pixels, &palette, ranges, &count);
                sys_free(pixels);
                sys_free(palette);
                vfs_close(s);
            }
        }
    }
    return 0;
}
