// Sample objects: making them from script values, files, memory blocks, mixes and
// copies, the frame converter shared with dynamic music, inserting, reading back and
// saving as RIFF WAVE, and the sample list's bookkeeping. Script thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/object_id.h"

struct Sample;
struct SoundBuffer;
struct VMState;
struct PluginInfo;

// Where the frames of a new sample come from.
enum { SAMPLESRC_PCM = 0, SAMPLESRC_FILE = 1, SAMPLESRC_MEMORY = 2 };

struct SampleCreateParams {
    ObjectId id;               // pointer non-null for an automatic identifier
    int32_t frequency;
    int32_t script_format;     // MONO8 .. STEREO16
    int32_t count;             // frames; 0 counts the values
    int32_t source;            // SAMPLESRC_
    const std::vector<double>* values;  // pcm: the values up to the first nil (or count x channels)
    ObjectId object;           // file or memory block
    int32_t offset;            // memory: byte offset
    int32_t swap;
};

// The conversion options of a source sample (frames; loop on by default).
struct FrameConvertOptions {
    int32_t loop = 1;
    int32_t offset = 0, start = 0, end = 0;
    int32_t free_source = 0;
};

// Output layout of the frame converter.
struct FrameLayout {
    int32_t bits;      // 8 or 16
    int32_t is_signed; // 8-bit output only
    int32_t channels;
};

struct MixSourceParams {
    ObjectId id;
    double pitch;       // 0: the source's own
    double offset;      // frames
    int32_t threshold;  // the output frame the source starts at
    int32_t length;     // frames to mix, -1 no limit
    int32_t loop;
    double scale;
};

struct SampleMixParams {
    ObjectId id;
    int32_t frames, frequency, script_format;
    std::vector<MixSourceParams> sources;
};

struct SamplePlayItem {
    ObjectId id;
    int32_t passes;   // 0 without end
    int32_t time_ms;  // -1 no limit
    int32_t volume, pitch, pan;  // -1: the sample's own
    int32_t channel;  // -1 any
};

// The identifier a new object gets (a numbered one frees the old object of that number).
Sample* sound_sample_link(const ObjectId& id, SoundBuffer* buffer, int32_t pitch, PluginInfo* loader,
                          const char* format_name);
void sound_sample_free(VMState* vm, Sample* s);
// Frees the sample of that number when there is one (the replacement rule).
void sound_sample_replace(VMState* vm, const ObjectId& id);
void sound_samples_free_all(VMState* vm);

int sound_sample_create(VMState* vm, const SampleCreateParams& p, ObjectId* out);
int sound_sample_load(VMState* vm, const ObjectId& id, const char* file, const char* loader, const char* adapter,
                      struct UserTagList* tags, ObjectId* out);
// Writes n frames of the source in the output layout (the converter of InsertSample
// and FillMusicBuffer): 0, or ERR_SMPRANGE for a bad range.
int sound_convert_frames(const Sample* source, const FrameConvertOptions& o, const FrameLayout& out_layout,
                         int32_t frames, uint8_t* out);
int sound_sample_mix(VMState* vm, const SampleMixParams& p, ObjectId* out);
int sound_sample_copy(VMState* vm, const ObjectId& source, const ObjectId& target, ObjectId* out);
int sound_sample_insert(VMState* vm, const ObjectId& source, const ObjectId& target, int32_t position,
                        int32_t count, const FrameConvertOptions& o);
// The values of every frame (interleaved, 8-bit ones from -128 to 127) and the frames.
int sound_sample_values(const ObjectId& id, std::vector<int32_t>* values, int32_t* frames);
int sound_sample_save(const ObjectId& id, const char* file, int32_t format, const char* adapter,
                      struct UserTagList* tags);
int sound_sample_play(const SamplePlayItem* items, int count);
int sound_sample_stop(const ObjectId& id);
// SetVolume, SetPitch, SetPanning: which is -1 for those left alone.
int sound_sample_set_attrs(const ObjectId& id, int32_t volume, int32_t pitch, int32_t pan);
int sound_sample_playing(const ObjectId& id, int* out);
// Runs event passes while the sample plays: 0 or the pass's error.
int sound_sample_wait_end(VMState* vm, const ObjectId& id);

// A plugin's access to a sample's data (the sound table of the plugins' services): a
// handle with the data described in *out, or null when no such sample exists or it
// plays. Without `direct` the data is a copy, which sound_api_sample_data_free puts
// back into the sample (a plugin may change it) unless the sample has gone or plays.
struct PluginSampleData;
void* sound_api_sample_data(const ObjectId& id, int direct, PluginSampleData* out);
void sound_api_sample_data_free(void* handle);
// The panning of a script value (the CENTER, LEFT and RIGHT constants, else 0..255).
int32_t sound_pan_value(double value);
