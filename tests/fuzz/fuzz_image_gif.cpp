// A GIF file in: opened in 32-bit and indexed output, every frame rendered in order and
// then out of order, and the palette-only load of the image loader.
#include <cstdint>
#include <cstring>

#include "codecs/gif.h"
#include "core/memory.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"
#include "graphics/image_file.h"

// Canvases above this many pixels are valid but make single inputs slow; the size
// checks themselves are covered by the tests.
static constexpr int64_t kFuzzMaxCanvas = int64_t(1) << 22;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= 10 && int64_t(data[6] | data[7] << 8) * (data[8] | data[9] << 8) > kFuzzMaxCanvas) return 0;
    MemoryFileName record;
    vfs_memory_name_init(&record, data, static_cast<uint32_t>(size));
    for (uint32_t flags :
         {0u, uint32_t(IMGLOAD_INDEXED | IMGLOAD_MASK | IMGLOAD_GETPALETTE),
          uint32_t(IMGLOAD_MASK | IMGLOAD_CLEARCANVAS), uint32_t(IMGLOAD_PALETTEONLY | IMGLOAD_GETPALETTE)}) {
        VfsStream* s = vfs_open_memory(&record, VFS_READ);
        if (!s) return 0;
        uint32_t count = 0;
        GifReader* r = gif_open(s, flags, nullptr, nullptr, nullptr, &count);
        if (!r) continue;
        const int32_t frames = static_cast<int32_t>(count < 64 ? count : 64);
        for (int32_t f : {0, frames - 1, frames / 2, frames, 0}) {
            uint32_t* palette = nullptr;
            int32_t bits = 0, key = 0;
            sys_free(gif_frame_to_image(r, f, &palette, &bits, &key));
            sys_free(palette);
        }
        for (int32_t f = 0; f < frames; ++f) sys_free(gif_frame_to_image(r, f, nullptr, nullptr, nullptr));
        gif_frame_delay(r, frames - 1);
        gif_close(r);
    }
    return 0;
}
