/*
 * Reads uncompressed WAVE data into the caller's buffer and writes such files behind a fixed
 * 44-byte header. wave_open walks the chunks, needs the format before the sample data, and leaves
 * both results in the PcmSource for wave_decode. Decoding copies whole frames when file and output
 * frames have the same size, and otherwise picks the first channel out of each frame. wave_write
 * lets wave_header refuse bad sizes before a byte is written.
 */
#include "codecs/wave.h"

#include <algorithm>
#include <cstring>

#include "base/error_codes.h"
#include "codecs/sound_pcm.h"
#include "files/vfs_stream.h"

namespace {

uint16_t wave_le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }
uint32_t wave_le32(const uint8_t* b) { return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24; }
void put16(uint8_t* b, uint32_t v)
{
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* b, uint32_t v)
{
    put16(b, v);
    put16(b + 2, v >> 16);
}

// The "fmt " chunk: 1 when it describes PCM the reader takes.
int read_format(PcmSource* pcm, uint32_t size)
{
    // Only these sizes are taken, which also keeps the read inside f. All are even, so no pad byte
    // follows and the caller goes straight on to the next chunk head.
    if (size != 16 && size != 18 && size != 40) return 0;
    uint8_t f[40];
    if (vfs_read(pcm->source, f, size) != size) return 0;
    const uint16_t tag = wave_le16(f), channels = wave_le16(f + 2), bits = wave_le16(f + 14);
    if (tag != 1 || (bits != 8 && bits != 16) || channels == 0) return 0;
    pcm->channels = channels;
    pcm->frequency = static_cast<int32_t>(wave_le32(f + 4));
    pcm->bits = bits;
    return 1;
}

// The first bytes of each of n frames `stride` bytes apart in the file, from file offset
// `at`, side by side in out; what the file lacks reads as `fill`.
void wave_read_first_channel(VfsStream* s, uint64_t at, uint32_t stride, uint32_t keep, uint8_t* out, uint32_t n,
                             uint8_t fill)
{
    uint8_t frames[4096];
    // Six 16-bit channels make a stride of 12, so one read covers 341 frames (4092 bytes). A
    // stride larger than the buffer gives 0 and takes the path of one read per frame.
    const uint32_t per_read = stride <= sizeof frames ? uint32_t(sizeof frames) / stride : 0;
    for (uint32_t i = 0; i < n;) {
        if (per_read == 0) {
            pcm_read_at(s, at + uint64_t(i) * stride, out + size_t(i) * keep, keep, fill);
            ++i;
            continue;
        }
        const uint32_t k = std::min(per_read, n - i);
        pcm_read_at(s, at + uint64_t(i) * stride, frames, size_t(k) * stride, fill);
        for (uint32_t j = 0; j < k; ++j) std::memcpy(out + size_t(i + j) * keep, frames + size_t(j) * stride, keep);
        i += k;
    }
}

}  // namespace

int wave_open(PcmSource* pcm)
{
    VfsStream* s = pcm->source;
    vfs_seek(s, 12, VFS_SEEK_SET);
    bool have_format = false;
    for (;;) {
        ChunkHead chunk;
        if (!chunk_head_read(s, false, &chunk)) return 0;
        if (std::memcmp(chunk.id, "fmt ", 4) == 0) {
            if (!read_format(pcm, chunk.size)) return 0;
            have_format = true;
            continue;
        }
        if (std::memcmp(chunk.id, "data", 4) == 0) {
            // The layout is computed from channels and bits, so sample data ahead of the format is
            // refused.
            if (!have_format) return 0;
            const int64_t start = vfs_seek(s, 0, VFS_SEEK_CUR);
            if (start < 0) return 0;
            // More than two channels play as mono: the first channel of each frame.
            const int32_t file_channels = pcm->channels, bits = pcm->bits;
            const int32_t channels = file_channels == 2 ? 2 : 1;
            if (!pcm_set_layout(pcm, chunk.size, uint64_t(start), bits, channels, file_channels * bits / 8)) return 0;
            // Has to follow pcm_set_layout, which sets the bytes per frame from the file's frame.
            // With six 16-bit channels the stride stays 12 while a decoded frame has 2 bytes.
            pcm->bytes_per_frame = pcm->read_unit[0] = channels * bits / 8;
            if (bits == 16) pcm->flags |= SND_FLAG_SIGNED;
            return 1;
        }
        if (!chunk_skip(s, chunk.size)) return 0;
    }
}

uint32_t wave_decode(PcmSource* pcm, void* buffer, uint32_t frames, int* out_end)
{
    const uint32_t n = pcm_frames_left(pcm, frames, out_end);
    const auto keep = uint32_t(pcm->bytes_per_frame);
    const uint32_t stride = pcm->stride;
    const uint64_t at = pcm->data_start + uint64_t(pcm->position) * stride;
    // Unsigned 8-bit samples rest at 128, signed 16-bit ones at 0.
    const uint8_t fill = pcm->bits == 8 ? 128 : 0;
    if (stride == keep)
        pcm_read_at(pcm->source, at, static_cast<uint8_t*>(buffer), uint64_t(n) * keep, fill);
    else
        wave_read_first_channel(pcm->source, at, stride, keep, static_cast<uint8_t*>(buffer), n, fill);
    pcm_advance(pcm, n);
    return n;
}

int wave_header(uint8_t out[kWaveHeaderSize], uint64_t data_bytes, int32_t channels, int32_t bits,
                uint32_t frequency)
{
    if ((bits != 8 && bits != 16) || channels < 0 || channels > 2 || (channels == 0 && data_bytes != 0))
        return ERR_WRITE;
    const uint64_t padded = wave_padded_size(data_bytes);
    // A header of no sound (0 channels) keeps a mono frame's block align.
    const uint32_t align = static_cast<uint32_t>(bits * (channels ? channels : 1) / 8);
    // The RIFF size counts what follows its own 8 bytes: 36 header bytes and the padded data. The
    // byte rate is tested in 64 bits, so the 32-bit product stored below cannot wrap.
    if (padded + 36 > UINT32_MAX || uint64_t(frequency) * align > UINT32_MAX) return ERR_WRITE;
    std::memcpy(out, "RIFF", 4);
    put32(out + 4, static_cast<uint32_t>(padded + 36));
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);
    put16(out + 20, 1);
    put16(out + 22, static_cast<uint32_t>(channels));
    put32(out + 24, frequency);
    put32(out + 28, frequency * align);
    put16(out + 32, align);
    put16(out + 34, static_cast<uint32_t>(bits));
    std::memcpy(out + 36, "data", 4);
    // The size without padding: 10 data bytes give 10 here, while the RIFF size above is 12 + 36 =
    // 48.
    put32(out + 40, static_cast<uint32_t>(data_bytes));
    return 0;
}

int wave_write(VfsStream* stream, const void* data, uint64_t data_bytes, int32_t channels, int32_t bits,
               uint32_t frequency)
{
    uint8_t header[kWaveHeaderSize];
    if (const int error = wave_header(header, data_bytes, channels, bits, frequency)) return error;
    static const uint8_t zeros[4] = {0, 0, 0, 0};
    // 0 to 3 bytes; 10 bytes of data get 2.
    const size_t pad = static_cast<size_t>(wave_padded_size(data_bytes) - data_bytes);
    if (vfs_write(stream, header, sizeof header) != sizeof header) return ERR_WRITEFILE;
    if (data_bytes && vfs_write(stream, data, data_bytes) != data_bytes) return ERR_WRITEFILE;
    if (pad && vfs_write(stream, zeros, pad) != pad) return ERR_WRITEFILE;
    return 0;
}
