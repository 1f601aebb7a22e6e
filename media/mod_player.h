// The Protracker module replayer: four channels, 31 samples, "M.K." layout. The sound
// engine reads a module file whole (the image), asks mod_load for the size of the player
// block, allocates it and loads it; mod_render then produces blocks of interleaved signed
// 16-bit stereo frames. Voices are mixed at twice the output rate and each frame is the
// mean of two mixing steps. Voices 1 and 2 sound on the first (left) channel, 0 and 3 on
// the second (right).
//
// The player has no threads, locks or allocations; one thread renders it at a time. The
// image must outlive the player: samples point into it and the invert-loop effect writes
// into it.
#pragma once

#include <cstddef>
#include <cstdint>

struct ModSample {
    char name[32];
    int8_t* data;
    int32_t length;       // bytes << 14
    int32_t loop_start;   // bytes << 14
    int32_t loop_length;  // bytes << 14
    int32_t loop_end;     // bytes << 14
    int32_t finetune;     // 0 to 15
    int32_t volume;
};

struct ModCell {
    int32_t period;
    int32_t sample;
    uint8_t effect;
    uint8_t param_hi;
    uint8_t param_lo;
    uint8_t param;
};

enum : uint32_t { MODVOICE_SKIP_PERIOD = 1, MODVOICE_PORTAMENTO = 2 };

struct ModVoice {
    int32_t sample, last_sample, position, period, step, offset, slide, volume, output_volume, volume_slide, pan,
        finetune;
    uint32_t flags;
    int32_t portamento_speed, portamento_target, output_period, retrigger_interval, note_cut, restart_countdown,
        arpeggio, arpeggio_base;
    int32_t vibrato_speed_memory, vibrato_depth, vibrato_speed, vibrato_position;
    int32_t tremolo_speed_memory, tremolo_depth, tremolo_speed, tremolo_position;
    int32_t vibrato_waveform, tremolo_waveform, glissando_invert, invert_counter, invert_position, pending_sample;
    int32_t loop_row, loop_count, loop_state;
};

struct ModPlayer {
    char title[21];
    uint16_t pattern_count;
    uint16_t song_length;
    ModSample samples[32];
    ModVoice voices[4];
    ModCell* patterns;
    uint8_t order[128];
    int32_t mixing_rate;
    int32_t output_gain;
    uint8_t order_position;
    uint8_t row;
    uint8_t speed;
    uint8_t tempo;
    int32_t samples_per_tick;
    int32_t tick_position;
    uint8_t tick_counter;
    uint8_t pattern_delay;
    uint8_t break_row;
    uint8_t filter_on;
    float filter_a, filter_e;
    float filter_memory[8];  // per output channel and stage: previous input, previous output
    uint8_t* image;
    int32_t image_size;
    uint8_t pending_change;
    uint8_t pending_order;
    uint8_t pending_row;
    // The song position and row being played (order_position and row are the ones read
    // next): set at each row step.
    uint8_t playing_order;
    uint8_t playing_row;
};

inline constexpr size_t kModHeaderSize = 1084;
inline constexpr int32_t kModRate = 48000;

// Whether an image with this header (its first 1084 bytes) and this total size holds every
// pattern its order list names: 1 or 0. A size below 0 (unknown) checks the header only.
int mod_header_fits(const uint8_t* header, int64_t image_size);
// Without a player: the bytes the player block needs for the image, 0 when the image is not
// a module the replayer can play (shorter than its patterns). With a player: loads the
// block (cleared first) and returns 1, 0 when refused. Loading again starts afresh.
size_t mod_load(ModPlayer* player, uint8_t* image, size_t image_size, int32_t output_rate);
// The period table entry of the period's note index plus the offset (capped at 35) in the
// finetune row.
int32_t mod_period(int32_t period, int32_t finetune, int32_t note_offset);
// Writes frames of signed 16-bit samples, the first channel's to first, the second's to
// second, both advancing by stride bytes per frame.
void mod_mix(ModPlayer* player, int16_t* first, int16_t* second, int32_t stride, uint32_t frames);
// Applies a pending position change, then mixes frames of interleaved stereo into buffer.
void mod_render(ModPlayer* player, int16_t* buffer, uint32_t frames);
