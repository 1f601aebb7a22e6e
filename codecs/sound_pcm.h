// The decoding state of a sound file that the built-in readers fill and advance: the
// format of the frames, the place of the sample data in the file and the next frame to
// decode. The sound stream of the media layer holds one (SoundStream::pcm).
//
// Not thread-safe: one thread decodes a stream at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct VfsStream;

enum : uint32_t {
    SND_FLAG_SWAPPED = 1,  // 16-bit data in the byte order opposite to the machine's
    SND_FLAG_SIGNED = 2,
};

// Sound data sizes beyond this are refused (the sample loader answers ERR_MEM).
inline constexpr uint64_t kSoundMaxBytes = uint64_t(1) << 30;

struct PcmSource {
    VfsStream* source;
    int32_t bits;             // 8 or 16
    int32_t bytes_per_frame;  // as decoded
    uint32_t stride;          // bytes of a frame in the file (a WAVE of more channels: more)
    int32_t channels;         // 1 or 2
    uint32_t flags;           // SND_FLAG_
    int32_t frequency;
    int32_t compression;      // the IFF voice header's compression byte
    uint32_t length_bytes;
    uint32_t length_frames;   // frames present in the file
    int32_t nominal_frames;
    uint32_t position;        // next frame to decode
    uint32_t played_position;
    uint32_t data_start;      // file offset of the first sample byte
    int32_t read_unit[2];     // bytes per frame, then 1
    int32_t last_bytes;       // bytes and frames of the last decode call
    int32_t last_frames;
    int32_t seekable;
    uint32_t block_frames;    // IFF stereo: frames of one side's block as the file lays it out
    uint8_t* split;           // IFF stereo scratch, grown to the largest request
    uint32_t split_size;
};

// Sets the position when the frame is below the length in frames; else does nothing.
void pcm_seek(PcmSource* pcm, uint32_t frame);

// Shared by the readers: fills the format fields after a header was parsed, with
// frame_bytes as bytes per frame and stride. body_bytes is the data size the header gives; it is clamped to the bytes the file holds behind
// data_start (when the file's size is known). Fails (0) for sizes beyond kSoundMaxBytes.
int pcm_set_layout(PcmSource* pcm, uint64_t body_bytes, uint64_t data_start, int32_t bits, int32_t channels,
                   int32_t frame_bytes);
// Reads `count` bytes at file offset `offset` into out; what the file does not hold is
// filled with `fill`. Returns the bytes actually read.
size_t pcm_read_at(VfsStream* stream, uint64_t offset, uint8_t* out, size_t count, uint8_t fill);
// Frames a decode of `frames` at the current position delivers, and the end flag.
uint32_t pcm_frames_left(const PcmSource* pcm, uint32_t frames, int* out_end);
// Records a decode of `frames` frames: position, last frames and bytes.
void pcm_advance(PcmSource* pcm, uint32_t frames);

// One chunk head of an IFF or RIFF file: 4-byte id and 4-byte size in the container's order.
struct ChunkHead {
    char id[4];
    uint32_t size;
};
// Reads a chunk head at the stream's position; false when fewer than 8 bytes are left.
bool chunk_head_read(VfsStream* stream, bool big_endian, ChunkHead* out);
// Skips a chunk's data with its pad byte (odd sizes); false past the end of the file.
bool chunk_skip(VfsStream* stream, uint32_t size);
