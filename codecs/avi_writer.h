// AVI writer: Motion-JPEG video (stream 1, "01dc") beside a stereo 16-bit PCM sound
// stream (stream 0, "00wb") at 44100 Hz or a little less, so that every video frame
// carries a whole number of sound frames. OpenDML super and standard indexes, the
// "idx1" index of the first RIFF part and further "AVIX" parts past the part limits.
//
// Use: avi_writer_open, then avi_writer_frame once per video frame (with
// avi_writer_add_audio before it when there is sound; missing sound is silence), then
// avi_writer_close. A writer belongs to the one caller that opened it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VfsStream;
struct UserTagList;

// What the caller describes at open.
struct AviWriterParams {
    const char* adapter = nullptr;    // file adapter, or null
    UserTagList* tags = nullptr;      // the open's user tags, or null
    int32_t width = 0, height = 0;    // every frame's size
    int32_t fps = 25;                 // at least 1
    int32_t quality = 90;             // JPEG quality 0 to 100
    const char* title = nullptr;      // written as the title, or null
    // The PCM the caller hands to avi_writer_add_audio, at avi_writer_audio_rate():
    // 1 or 2 channels of 8-bit unsigned or 16-bit signed native-order samples. 0
    // channels: the caller adds none (the sound stream is silence).
    int32_t audio_channels = 0;
    int32_t audio_bits = 16;
};

constexpr int32_t AVI_SUPER_ENTRIES = 1022;
constexpr int32_t AVI_STD_ENTRIES = 2044;

struct AviSuperEntry {
    int64_t offset;
    uint32_t size;
    uint32_t duration;
    uint32_t first_frame;  // frames written when the pair started
    int64_t base;          // the part offset the pair's entries count from
};

struct AviWriter {
    VfsStream* stream = nullptr;
    int error = 0;  // first write failure, sticky
    int32_t width = 0, height = 0, fps = 0, quality = 0;
    uint32_t usec_per_frame = 0;
    uint32_t audio_rate = 0, audio_per_frame = 0;
    int32_t in_channels = 0, in_bits = 16;
    uint32_t frames = 0, frames_in_part = 0;
    uint64_t total_video_bytes = 0, video_bytes_in_part = 0;
    uint32_t largest_chunk = 0;
    uint64_t total_audio_frames = 0, audio_frames_in_part = 0;
    std::vector<uint8_t> jpeg;         // the last encoded picture (with "AVI1")
    std::vector<int16_t> audio_queue;  // stereo frames added and not yet written
    size_t audio_read = 0;             // samples of audio_queue already written
    std::vector<uint8_t> audio_chunk;
    std::string title;
    AviSuperEntry video_super[AVI_SUPER_ENTRIES] = {}, audio_super[AVI_SUPER_ENTRIES] = {};
    uint32_t super_used = 0;
    uint32_t std_used = 0, pairs_in_part = 0;
    uint32_t video_std[AVI_STD_ENTRIES][2] = {}, audio_std[AVI_STD_ENTRIES][2] = {};
    int64_t part_limit = 1000000000;
    int64_t part_offset = 0, movi_offset = 0;
    bool index_pending = true;
    bool force_pair = false;
    std::vector<uint8_t> idx1;  // the first part's idx1 entries
};

// 0, ERR_WRONGUSAGE (fps below 1, a size outside 1..32767, an audio format not listed),
// ERR_MEM or ERR_WRITEFILE (name recorded).
int avi_writer_open(const char* path, const AviWriterParams& params, AviWriter** out_writer);
// One video frame: width * height ARGB words (0xAARRGGBB), rows bytes_per_row apart;
// null pixels repeat the previous picture (a chunk of size 0 before any); bytes_per_row
// 0 means width * 4. 0, ERR_MEM, ERR_WRITE or ERR_WRONGUSAGE (rows shorter than the
// frame; the indexes are full: 1022 x 2044 frames). A frame whose picture fails leaves
// nothing in the file.
int avi_writer_frame(AviWriter* writer, const uint32_t* pixels, int32_t bytes_per_row);
// Queues sound frames in the format given at open; every video frame takes
// avi_writer_audio_per_frame() of them. 0 or ERR_WRONGUSAGE (no sound format) / ERR_MEM.
int avi_writer_add_audio(AviWriter* writer, const void* samples, int32_t frames);
uint32_t avi_writer_audio_rate(const AviWriter* writer);
uint32_t avi_writer_audio_per_frame(const AviWriter* writer);
// Completes the indexes and headers, closes the file and frees the writer: 0, ERR_WRITE
// or ERR_CLOSEFILE.
int avi_writer_close(AviWriter* writer);
// Frees a writer without completing the file (null is ignored).
void avi_writer_free(AviWriter* writer);
