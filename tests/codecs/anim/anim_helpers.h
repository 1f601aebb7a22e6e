// Builders of crafted IFF ANIM and AVI files and the byte helpers the anim tests share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace anim_test {

uint32_t be32_at(const std::vector<uint8_t>& b, size_t at);
uint32_t le32_at(const std::vector<uint8_t>& b, size_t at);
void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v);

// One later frame of a crafted IFF ANIM: its ANHD operation, interleave and bits, and the
// DLTA data (offset list and ops).
struct IffDelta {
    int op;
    int interleave;
    uint32_t bits;
    std::vector<uint8_t> dlta;
};

// FORM ANIM: a first frame of the given index pixels (uncompressed BODY), then one FORM
// per delta. A CMAP when cmap is not empty, CAMG when camg is not 0, DPAN when dpan is.
std::vector<uint8_t> iff_anim_file(int width, int height, int planes, const std::vector<uint8_t>& indices,
                                   const std::vector<IffDelta>& deltas, const std::vector<uint8_t>& cmap = {},
                                   uint32_t camg = 0, int masking = 0, int transparent = 0, int dpan = 0);

// A crafted AVI: one video stream of the given handler (stream number video_stream
// after audio streams before it), frames as "NNdc" chunks, and an idx1.
struct AviSpec {
    int width = 16, height = 16;
    int total_frames = -1;             // avih total frames; -1: the number of frames
    int streams = -1;                  // avih streams; -1: the stream headers written
    int extra_audio_streams = 0;       // "auds" stream headers written before the video one
    int audio_format = 1;              // their format tag
    const char* handler = "MJPG";
    std::vector<std::vector<uint8_t>> frames;
    bool idx1 = true;
    bool idx1_movi_relative = false;   // offsets from the movi type instead of the file start
    int idx1_extra_entries = 0;        // additional video entries beyond the frames
    int idx1_bad_stream = -1;          // an entry of this stream number when not -1
    bool top_down = false;             // the video "strf" height negative (rows top row first)
};
std::vector<uint8_t> avi_file(const AviSpec& spec);

// A JPEG of 32-bit 0x00RRGGBB pixels through our encoder.
std::vector<uint8_t> jpeg_of(const std::vector<uint32_t>& pixels, int width, int height, int quality);
// The same JPEG without its DHT segments (a Motion-JPEG picture relying on the standard tables).
std::vector<uint8_t> without_huffman_tables(const std::vector<uint8_t>& jpeg);

// Peak signal-to-noise ratio of two RGB pictures of equal size, in dB (infinity when equal).
double psnr(const uint32_t* a, const uint32_t* b, size_t count);

}  // namespace anim_test
