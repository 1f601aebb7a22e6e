// An AVI file in: opened, its frames read in order, then out of order (through the
// index, by scanning, and past the ends).
#include <cstdint>
#include <cstring>

#include "codecs/avi_reader.h"
#include "core/memory.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"

// Frames above this many pixels are valid but make single inputs slow.
static constexpr int64_t kFuzzMaxPixels = int64_t(1) << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemoryFileName record;
    vfs_memory_name_init(&record, data, static_cast<uint32_t>(size));
    VfsStream* s = vfs_open_memory(&record, VFS_READ);
    if (!s) return 0;
    int32_t w = 0, h = 0, frames = 0;
    AviReader* r = avi_open(s, &w, &h, &frames);
    if (!r) return 0;
    if (int64_t(w) * h <= kFuzzMaxPixels) {
        const int32_t n = frames < 32 ? frames : 32;
        for (int32_t f = 0; f < n; ++f) sys_free(avi_read_frame(r, f));
        for (int32_t f : {n - 1, 0, n / 2, -1, frames}) sys_free(avi_read_frame(r, f));
    }
    avi_close(r);
    return 0;
}
