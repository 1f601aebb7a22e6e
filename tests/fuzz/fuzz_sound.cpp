// Sound files in, one target per reader (GX_FUZZ_SOUND, set by CMakeLists.txt):
//   sound_wave  wave_open, wave_decode
//   sound_8svx  iff8svx_open, iff8svx_decode
//   sound_16sv  iff16sv_open, iff16sv_decode
// opened as the sound stream opener hands them over, then decoded in blocks of changing
// size with seeks in between, as a streaming channel and a sample load read them.
#include <cstdint>
#include <vector>

#include "codecs/sound_pcm.h"
#include "codecs/svx.h"
#include "codecs/wave.h"
#include "files/vfs_names.h"
#include "files/vfs_stream.h"

namespace {

int open_reader(PcmSource* pcm)
{
#if GX_FUZZ_SOUND == 0
    return wave_open(pcm);
#elif GX_FUZZ_SOUND == 1
    return iff8svx_open(pcm);
#else
    return iff16sv_open(pcm);
#endif
}

uint32_t decode(PcmSource* pcm, void* buffer, uint32_t frames, int* end)
{
#if GX_FUZZ_SOUND == 0
    return wave_decode(pcm, buffer, frames, end);
#elif GX_FUZZ_SOUND == 1
    return iff8svx_decode(pcm, buffer, frames, end);
#else
    return iff16sv_decode(pcm, buffer, frames, end);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const uint8_t empty = 0;
    MemoryFileName name;
    vfs_memory_name_init(&name, size ? data : &empty, uint32_t(size));
    PcmSource pcm{};
    pcm.source = vfs_open_memory(&name, VFS_READ);
    if (!pcm.source) return 0;
    if (open_reader(&pcm)) {
        // A whole sample is at most the file's size; decode in blocks of up to 4096 frames.
        std::vector<uint8_t> block(4096 * 4 + 16);
        const uint32_t sizes[] = {1, 4096, 7, 333};
        int end = 0;
        for (int i = 0; i < 64 && !end; ++i) {
            const uint32_t n = sizes[i % 4];
            const uint32_t got = decode(&pcm, block.data(), n, &end);
            if (got > n) __builtin_trap();
            if (i == 5) pcm_seek(&pcm, pcm.length_frames / 2);
        }
        pcm_seek(&pcm, 0);
        decode(&pcm, block.data(), 4096, &end);
    }
    iff_sv_free(&pcm);
    vfs_close(pcm.source);
    return 0;
}
