// IFF 8SVX (8-bit signed) and IFF 16SV (16-bit signed big-endian) sounds: the readers.
// The opener has checked "FORM" and the form type; open parses the voice header and walks
// the chunks to "BODY" (a "CHAN" of 6 makes the sound stereo, its body then holds all
// left samples, then all right ones). Decoding delivers 8SVX as unsigned 8-bit frames and
// 16SV as signed 16-bit frames in machine order, stereo interleaved left first.
#pragma once

#include <cstdint>

struct PcmSource;

// 1 when the file is taken, 0 when refused; each positions the stream itself.
int iff8svx_open(PcmSource* pcm);
int iff16sv_open(PcmSource* pcm);
// Frames written to buffer (frames x bytes per frame bytes); the end flag is set when
// fewer frames were left than asked for. Bytes the file does not hold decode as silence.
uint32_t iff8svx_decode(PcmSource* pcm, void* buffer, uint32_t frames, int* out_end);
uint32_t iff16sv_decode(PcmSource* pcm, void* buffer, uint32_t frames, int* out_end);
// Frees the stereo scratch buffer.
void iff_sv_free(PcmSource* pcm);
