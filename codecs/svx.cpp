/*
 * Opens and decodes uncompressed IFF voices. One shared open walks the chunks and fills the
 * PcmSource; two decoders, one per sample width, turn the file's samples into output frames. A
 * decode takes its count from pcm_frames_left, reads at the current position and ends in
 * pcm_advance, so calls continue where the last one stopped. Stereo sides lie apart in the file,
 * so each passes through a scratch buffer kept in the PcmSource until iff_sv_free.
 */
#include "codecs/svx.h"

#include <cstring>

#include "codecs/sound_pcm.h"
#include "core/memory.h"
#include "files/vfs_stream.h"

namespace {

uint32_t svx_be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

// The voice header and the chunk walk of both forms; sample_bytes is 1 or 2.
int svx_open(PcmSource* pcm, int32_t sample_bytes)
{
    VfsStream* s = pcm->source;
    uint8_t head[40];
    vfs_seek(s, 0, VFS_SEEK_SET);
    // These 40 bytes are the 12-byte FORM head, an 8-byte chunk head and its 20 data bytes, which
    // leaves the stream at the next chunk head for the loop below.
    if (vfs_read(s, head, sizeof head) != sizeof head) return 0;
    if (svx_be32(head + 16) != 20) return 0;
    pcm->frequency = head[32] << 8 | head[33];
    pcm->compression = head[35];
    if (pcm->compression != 0) return 0;
    int32_t channels = 1;
    for (;;) {
        ChunkHead chunk;
        if (!chunk_head_read(s, true, &chunk)) return 0;
        if (std::memcmp(chunk.id, "BODY", 4) == 0) {
            const int64_t start = vfs_seek(s, 0, VFS_SEEK_CUR);
            if (start < 0) return 0;
            // Taken from the declared size and not the clamped one, because in a cut file the
            // right side still starts where the full left side would end.
            const uint64_t block = uint64_t(chunk.size) / uint32_t(channels * sample_bytes);
            if (!pcm_set_layout(pcm, chunk.size, uint64_t(start), sample_bytes * 8, channels, channels * sample_bytes))
                return 0;
            if (channels == 2) {
                // The right block starts one declared block behind the left one; only the
                // frames whose right sample is in the file are kept.
                pcm->block_frames = static_cast<uint32_t>(block);
                const uint64_t present = pcm->length_bytes;
                // With 16-bit stereo a declared size of 4000 gives a block of 1000. If only 3000
                // bytes are present, the right side has 3000 / 2 - 1000 = 500 samples, so at most
                // 500 frames stay.
                const uint64_t right = present > block * sample_bytes ? present / sample_bytes - block : 0;
                if (right < pcm->length_frames) pcm->length_frames = static_cast<uint32_t>(right);
                pcm->length_bytes = pcm->length_frames * uint32_t(pcm->bytes_per_frame);
                pcm->nominal_frames = static_cast<int32_t>(pcm->length_frames);
            }
            if (sample_bytes == 2) pcm->flags |= SND_FLAG_SIGNED;
            return 1;
        }
        if (std::memcmp(chunk.id, "CHAN", 4) == 0) {
            uint8_t value[4];
            if (vfs_read(s, value, 4) != 4) return 0;
            channels = svx_be32(value) == 6 ? 2 : 1;
            continue;
        }
        if (!chunk_skip(s, chunk.size)) return 0;
    }
}

// Grows only, and does not carry the old contents over. The new block is taken before the old one
// is freed, so a failed allocation leaves the old buffer and its size valid.
uint8_t* split_buffer(PcmSource* pcm, uint32_t bytes)
{
    if (bytes <= pcm->split_size) return pcm->split;
    auto* grown = static_cast<uint8_t*>(sys_alloc(bytes, 0));
    if (!grown) return nullptr;
    sys_free(pcm->split);
    pcm->split = grown;
    pcm->split_size = bytes;
    return grown;
}

// Reads n samples of one side (block 0 left, 1 right) at the position into the split buffer.
uint8_t* read_side(PcmSource* pcm, int block, uint32_t n, uint32_t sample_bytes)
{
    uint8_t* tmp = split_buffer(pcm, n * sample_bytes);
    if (!tmp) return nullptr;
    // For side 1 with block_frames 1000 and position 10 this is sample 1010, in 16-bit data 2020
    // bytes behind data_start.
    const uint64_t frame = uint64_t(block) * pcm->block_frames + pcm->position;
    pcm_read_at(pcm->source, pcm->data_start + frame * sample_bytes, tmp, n * sample_bytes, 0);
    return tmp;
}

}  // namespace

int iff8svx_open(PcmSource* pcm) { return svx_open(pcm, 1); }
int iff16sv_open(PcmSource* pcm) { return svx_open(pcm, 2); }

uint32_t iff8svx_decode(PcmSource* pcm, void* buffer, uint32_t frames, int* out_end)
{
    const uint32_t n = pcm_frames_left(pcm, frames, out_end);
    auto* out = static_cast<uint8_t*>(buffer);
    if (pcm->channels == 1) {
        pcm_read_at(pcm->source, uint64_t(pcm->data_start) + pcm->position, out, n, 0);
        // Signed to unsigned: -128 becomes 0, 0 becomes 128 and 127 becomes 255, so the zero fill
        // of absent bytes turns into silence.
        for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(out[i] - 128);
    } else {
        for (int side = 0; side < 2; ++side) {
            const uint8_t* tmp = read_side(pcm, side, n, 1);
            if (!tmp) {
                // Without scratch memory both sides become silence, even a left side already
                // written, and the position still advances by n.
                std::memset(out, 128, size_t(n) * 2);
                break;
            }
            for (uint32_t i = 0; i < n; ++i) out[2 * i + side] = static_cast<uint8_t>(tmp[i] - 128);
        }
    }
    pcm_advance(pcm, n);
    return n;
}

uint32_t iff16sv_decode(PcmSource* pcm, void* buffer, uint32_t frames, int* out_end)
{
    const uint32_t n = pcm_frames_left(pcm, frames, out_end);
    auto* out = static_cast<int16_t*>(buffer);
    const uint32_t channels = pcm->channels == 2 ? 2 : 1;
    for (uint32_t side = 0; side < channels; ++side) {
        const uint8_t* tmp = channels == 1 ? nullptr : read_side(pcm, int(side), n, 2);
        if (channels == 1) {
            auto* raw = static_cast<uint8_t*>(buffer);
            pcm_read_at(pcm->source, pcm->data_start + uint64_t(pcm->position) * 2, raw, size_t(n) * 2, 0);
            tmp = raw;
        }
        if (!tmp) {
            std::memset(out, 0, size_t(n) * 4);
            break;
        }
        // In place for mono: sample i is read from bytes 2i and 2i + 1 before it is written.
        for (uint32_t i = 0; i < n; ++i)
            out[i * channels + side] = static_cast<int16_t>(uint16_t(tmp[2 * i] << 8 | tmp[2 * i + 1]));
    }
    pcm_advance(pcm, n);
    return n;
}

void iff_sv_free(PcmSource* pcm)
{
    sys_free(pcm->split);
    pcm->split = nullptr;
    pcm->split_size = 0;
}
