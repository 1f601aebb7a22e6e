// An IFF ANIM file in: opened in 32-bit and palette output, with and without
// deinterlacing and transparency, every frame read in order, then out of order.
#include <cstdint>
#include <cstring>

#include "codecs/iff_anim.h"
#include "core/memory.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"

// Frames above this many pixels are valid but make single inputs slow; the size checks
// themselves are covered by the tests.
static constexpr int64_t kFuzzMaxPixels = int64_t(1) << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first frame's BMHD when it is the first chunk (offset 24).
    if (size >= 36 && std::memcmp(data + 24, "BMHD", 4) == 0 &&
        int64_t(data[32] << 8 | data[33]) * (data[34] << 8 | data[35]) > kFuzzMaxPixels)
        return 0;
    MemoryFileName record;
    vfs_memory_name_init(&record, data, static_cast<uint32_t>(size));
    for (int mode = 0; mode < 4; ++mode) {
        VfsStream* s = vfs_open_memory(&record, VFS_READ);
        if (!s) return 0;
        int32_t frames = 0;
        IffAnim* a = iffanim_open(s, mode & 1, mode >> 1, 1, nullptr, nullptr, &frames);
        if (!a) continue;
        const int32_t n = frames < 32 ? frames : 32;
        for (int32_t f = 0; f < n; ++f) {
            uint32_t* palette = nullptr;
            sys_free(iffanim_get_frame(a, f, &palette, nullptr, nullptr));
            sys_free(palette);
            iffanim_frame_delay(a, f);
        }
        for (int32_t f : {n - 1, 0, n / 2, -1, frames}) sys_free(iffanim_get_frame(a, f, nullptr, nullptr, nullptr));
        iffanim_close(a);
    }
    return 0;
}
