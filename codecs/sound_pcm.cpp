/*
 * Helpers for PCM sound kept in chunked files. chunk_head_read and chunk_skip step through the
 * chunks, and pcm_set_layout records where the samples lie and how many frames there are. Seeking,
 * pcm_frames_left and pcm_advance rely on those fields, so the layout must be set first.
 * pcm_read_at works on the stream alone and pads what it cannot read.
 */
#include "codecs/sound_pcm.h"

#include <algorithm>
#include <cstring>

#include "files/vfs_stream.h"

void pcm_seek(PcmSource* pcm, uint32_t frame)
{
    // A frame at or past the end is ignored and the position stays.
    if (frame < pcm->length_frames) pcm->position = frame;
}

int pcm_set_layout(PcmSource* pcm, uint64_t body_bytes, uint64_t data_start, int32_t bits, int32_t channels,
                   int32_t frame_bytes)
{
    if (frame_bytes <= 0 || data_start > UINT32_MAX) return 0;
    uint64_t present = body_bytes;
    const int64_t size = pcm->source ? vfs_size(pcm->source) : -1;
    // A stated length past the end of the file is cut: with data at 44 in a file of 1044 bytes,
    // 5000 becomes 1000, or 250 frames of 4 bytes. A negative size leaves it as stated.
    if (size >= 0) present = std::min<uint64_t>(present, uint64_t(size) > data_start ? uint64_t(size) - data_start : 0);
    if (present > kSoundMaxBytes) return 0;
    pcm->bits = bits;
    pcm->channels = channels;
    pcm->bytes_per_frame = frame_bytes;
    pcm->stride = uint32_t(frame_bytes);
    pcm->read_unit[0] = frame_bytes;
    pcm->read_unit[1] = 1;
    pcm->data_start = static_cast<uint32_t>(data_start);
    pcm->length_bytes = static_cast<uint32_t>(present);
    pcm->length_frames = static_cast<uint32_t>(present / uint32_t(frame_bytes));
    pcm->block_frames = pcm->length_frames;
    pcm->nominal_frames = static_cast<int32_t>(pcm->length_frames);
    pcm->position = 0;
    pcm->seekable = pcm->source && vfs_is_streaming(pcm->source) ? 0 : 1;
    return 1;
}

size_t pcm_read_at(VfsStream* stream, uint64_t offset, uint8_t* out, size_t count, uint8_t fill)
{
    size_t got = 0;
    if (offset <= INT64_MAX) {
        vfs_seek(stream, static_cast<int64_t>(offset), VFS_SEEK_SET);
        // Asking for the position shows whether the seek worked; if not, nothing is read and out
        // is all fill.
        if (vfs_seek(stream, 0, VFS_SEEK_CUR) == static_cast<int64_t>(offset)) got = vfs_read(stream, out, count);
    }
    if (got < count) std::memset(out + got, fill, count - got);
    return got;
}

uint32_t pcm_frames_left(const PcmSource* pcm, uint32_t frames, int* out_end)
{
    const uint32_t left = pcm->position < pcm->length_frames ? pcm->length_frames - pcm->position : 0;
    // With 100 frames left, asking for 100 is not the end; asking for 101 is.
    const int end = left < frames;
    if (out_end) *out_end = end;
    return end ? left : frames;
}

void pcm_advance(PcmSource* pcm, uint32_t frames)
{
    // Not limited here: frames should be a count that pcm_frames_left allowed.
    pcm->position += frames;
    pcm->last_frames = static_cast<int32_t>(frames);
    pcm->last_bytes = static_cast<int32_t>(frames * uint32_t(pcm->bytes_per_frame));
}

bool chunk_head_read(VfsStream* stream, bool big_endian, ChunkHead* out)
{
    uint8_t b[8];
    if (vfs_read(stream, b, 8) != 8) return false;
    std::memcpy(out->id, b, 4);
    out->size = big_endian ? uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7]
                           : uint32_t(b[7]) << 24 | uint32_t(b[6]) << 16 | uint32_t(b[5]) << 8 | b[4];
    return true;
}

bool chunk_skip(VfsStream* stream, uint32_t size)
{
    const int64_t here = vfs_seek(stream, 0, VFS_SEEK_CUR);
    if (here < 0) return false;
    // A body of odd size is followed by a pad byte: 5 skips 6.
    const int64_t target = here + int64_t(size) + (size & 1);
    const int64_t end = vfs_size(stream);
    if (end >= 0 && target > end) return false;
    vfs_seek(stream, target, VFS_SEEK_SET);
    return vfs_seek(stream, 0, VFS_SEEK_CUR) == target;
}
