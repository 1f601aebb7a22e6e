// RIFF WAVE sounds: the reader (PCM, 8-bit unsigned or 16-bit signed little-endian, mono
// or stereo) and the writer of the 44-byte header the system writes for samples and for
// the sound of dumped videos.
#pragma once

#include <cstddef>
#include <cstdint>

struct PcmSource;
struct VfsStream;

inline constexpr size_t kWaveHeaderSize = 44;

// 1 when the file is taken, 0 when refused ("fmt " of another size or format, bits other
// than 8 or 16, three or more channels, no "data", "data" before "fmt ").
int wave_open(PcmSource* pcm);
// Frames written to buffer, as they are in the file; the end flag is set when fewer
// frames were left than asked for. Bytes the file does not hold decode as silence.
uint32_t wave_decode(PcmSource* pcm, void* buffer, uint32_t frames, int* out_end);

// The data size rounded up to a multiple of 4: what the writer puts behind the header.
inline uint64_t wave_padded_size(uint64_t data_bytes) { return (data_bytes + 3) & ~uint64_t(3); }
// Fills the header for data_bytes of samples; 0, or ERR_WRITE when the sizes do not fit
// the header's 32-bit fields or the format is not 8 or 16 bits, 1 or 2 channels (or 0
// channels and no data: the header of a sound track that has none).
int wave_header(uint8_t out[kWaveHeaderSize], uint64_t data_bytes, int32_t channels, int32_t bits,
                uint32_t frequency);
// Writes the header, the samples (8-bit unsigned, or 16-bit signed little-endian, stereo
// interleaved left first) and the padding. 0, ERR_WRITE as wave_header, or ERR_WRITEFILE
// when the stream takes fewer bytes.
int wave_write(VfsStream* stream, const void* data, uint64_t data_bytes, int32_t channels, int32_t bits,
               uint32_t frequency);
