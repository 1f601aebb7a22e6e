// bench_sound render <module> <seconds> <out.wav>: loads the module as the sound engine
//   does and renders that many seconds of 48000 Hz 16-bit stereo into a WAVE file.
// bench_sound decode <file>...: decodes each sound file in blocks of 4800 frames, as a
//   music stream is read.
// bench_sound load <file>...: loads each sound file whole, as a sample is.
// bench_sound mix <seconds> <file>...: loads each file as a sample, plays each on its own
//   mixer voice looped at volume 8 (of 64) and renders that many seconds of 48000 Hz
//   stereo offline, in the device's blocks of 1024 frames.
// Prints a checksum of the frames so that nothing is optimised away.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecs/wave.h"
#include "core/memory.h"
#include "files/vfs_stream.h"
#include "media/audio_mixer.h"
#include "media/mod_player.h"
#include "media/sound_stream.h"

namespace {

int render(const char* path, double seconds, const char* out_path)
{
    int32_t kind = 0;
    void* stream = nullptr;
    if (const int error = snd_music_open(path, nullptr, nullptr, nullptr, 0, &kind, &stream, nullptr, nullptr, nullptr)) {
        std::fprintf(stderr, "bench_sound: %s: error %d\n", path, error);
        return 1;
    }
    if (kind != MUSIC_MODULE) return 1;
    auto* player = static_cast<ModPlayer*>(stream);
    const uint64_t frames = static_cast<uint64_t>(seconds * kModRate);
    VfsStream* out = vfs_open(out_path, VFS_WRITE);
    if (!out) return 1;
    uint8_t header[kWaveHeaderSize];
    wave_header(header, frames * 4, 2, 16, kModRate);
    vfs_write(out, header, sizeof header);
    // Blocks of 100 ms, as a streaming channel asks for them.
    std::vector<int16_t> block(4800 * 2);
    uint64_t sum = 0;
    for (uint64_t done = 0; done < frames;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(4800, frames - done));
        mod_render(player, block.data(), n);
        vfs_write(out, block.data(), size_t(n) * 4);
        for (uint32_t i = 0; i < 2 * n; i += 97) sum += uint16_t(block[i]);
        done += n;
    }
    vfs_close(out);
    snd_music_free_stream(kind, stream);
    std::printf("%llu\n", static_cast<unsigned long long>(sum));
    return 0;
}

int decode(int count, char** paths)
{
    uint64_t sum = 0;
    std::vector<uint8_t> block(4800 * 4);
    for (int i = 0; i < count; ++i) {
        SoundStream* s = nullptr;
        if (const int error = snd_stream_open(paths[i], nullptr, nullptr, nullptr, 0, 1, &s, nullptr)) {
            std::fprintf(stderr, "bench_sound: %s: error %d\n", paths[i], error);
            return 1;
        }
        for (int end = 0; !end;) {
            const uint32_t n = snd_stream_decode(s, block.data(), 4800, &end);
            for (uint32_t k = 0; k < n * uint32_t(s->pcm.bytes_per_frame); k += 4093) sum += block[k];
        }
        snd_stream_close(s);
    }
    std::printf("%llu\n", static_cast<unsigned long long>(sum));
    return 0;
}

// The file loaded whole as a sample: null after reporting the error.
SoundBuffer* load_sample(const char* path, int32_t* bytes)
{
    SoundBuffer* buffer = nullptr;
    if (const int error = snd_sample_load(path, nullptr, nullptr, nullptr, &buffer, bytes, nullptr, nullptr, nullptr,
                                          nullptr)) {
        std::fprintf(stderr, "bench_sound: %s: error %d\n", path, error);
        return nullptr;
    }
    return buffer;
}

int load(int count, char** paths)
{
    uint64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        int32_t bytes = 0;
        SoundBuffer* buffer = load_sample(paths[i], &bytes);
        if (!buffer) return 1;
        const auto* p = static_cast<const uint8_t*>(buffer->data);
        for (int32_t k = 0; k < bytes; k += 4093) sum += p[k];
        snd_sample_free(buffer);
    }
    std::printf("%llu\n", static_cast<unsigned long long>(sum));
    return 0;
}

int mix(double seconds, int count, char** paths)
{
    if (count > MIXER_MAX_VOICES) return 2;
    std::vector<SoundBuffer*> buffers;
    AudioMixer mixer;
    for (int i = 0; i < count; ++i) {
        int32_t bytes = 0;
        SoundBuffer* buffer = load_sample(paths[i], &bytes);
        if (!buffer) return 1;
        buffers.push_back(buffer);
        const MixerPlay play{buffer->data, buffer->format, buffer->frames, buffer->frequency, 8, 128, 0, 0, uint32_t(i)};
        if (mixer.play(i, play) != 0) return 1;
    }
    const auto frames = static_cast<uint64_t>(seconds * double(int(MIXER_RATE)));
    std::vector<int16_t> block(1024 * 2);
    uint64_t sum = 0;
    for (uint64_t done = 0; done < frames;) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(1024, frames - done));
        mixer.render(block.data(), n);
        for (size_t k = 0; k < 2 * n; k += 61) sum += uint16_t(block[k]);
        done += n;
    }
    for (SoundBuffer* b : buffers) snd_sample_free(b);
    std::printf("%llu\n", static_cast<unsigned long long>(sum));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "render") == 0) return render(argv[2], std::atof(argv[3]), argv[4]);
    if (argc >= 3 && std::strcmp(argv[1], "decode") == 0) return decode(argc - 2, argv + 2);
    if (argc >= 3 && std::strcmp(argv[1], "load") == 0) return load(argc - 2, argv + 2);
    if (argc >= 4 && std::strcmp(argv[1], "mix") == 0) return mix(std::atof(argv[2]), argc - 3, argv + 3);
    std::fprintf(stderr, "usage: bench_sound render <module> <seconds> <out.wav> | decode|load <file>... | "
                         "mix <seconds> <file>...\n");
    return 2;
}
