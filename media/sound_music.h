// Music objects: files and modules opened as music, dynamic music fed by the script's
// "FillMusicBuffer" handler, playing, pausing, resuming, stopping and seeking them,
// subsongs and module positions, and the refill requests the event collector polls.
// The library tracks a current music (started last, not stopped since) and a paused
// one (paused last). Script thread only.
#pragma once

#include <cstdint>

#include "core/object_id.h"

struct Music;
struct UserTagList;
struct VMState;

struct MusicPlayOptions {
    int32_t volume;   // -1: the music's own
    int32_t times;    // 0 without end
    int32_t channel;  // -1 any
};

// The parts of a FillMusicBuffer call.
enum { MUSICFILL_MUTE = 0, MUSICFILL_PCM, MUSICFILL_SAMPLE, MUSICFILL_END };

int sound_music_open(VMState* vm, const ObjectId& id, const char* file, const char* loader, const char* adapter,
                     UserTagList* tags, ObjectId* out);
int sound_music_close(VMState* vm, const ObjectId& id);
int sound_music_play(VMState* vm, const ObjectId& id, const MusicPlayOptions& o);
// Stop or pause the given music (null: the current one).
int sound_music_halt(VMState* vm, const ObjectId* id, int pause);
int sound_music_resume(VMState* vm, const ObjectId* id);
int sound_music_seek(VMState* vm, const ObjectId& id, double ms);
int sound_music_set_volume(const ObjectId& id, int32_t volume);
int sound_music_is_playing(const ObjectId& id, int* out);
// Runs event passes until the music ends: 0 or the pass's error.
int sound_music_wait_end(VMState* vm, const ObjectId& id);
int sound_music_subsong(VMState* vm, int32_t subsong, const ObjectId* id, const MusicPlayOptions* o);
// Row (mode 1) or order position (mode 2) of the current music when it is a playing
// module, else -1.
int32_t sound_music_module_position(int mode);
int sound_music_wait_position(VMState* vm, int mode, int32_t position);
int sound_music_create(VMState* vm, const ObjectId& id, int32_t frequency, int32_t script_format, ObjectId* out);

struct MusicFillParams {
    int32_t type;   // MUSICFILL_
    int32_t count;  // frames
    const int32_t* values;  // pcm: count x channels values (missing ones 0)
    ObjectId sample;        // sample: its identifier
    int32_t has_options;
    int32_t loop, offset, start, end, free_source;
};
int sound_music_fill(VMState* vm, const ObjectId& id, const MusicFillParams& p);
int sound_music_flush(VMState* vm, const ObjectId& id);
// The frames a playing dynamic music wants (0 when none), its owner and the frames
// queued since it started.
int32_t sound_music_needs_fill(ObjectId* owner, int32_t* queued);
// The event collector's music source: updates ended musics and asks the script for
// frames. 0 or the handler's error.
int sound_music_collect(VMState* vm);
// The position in milliseconds of a music (what it has played since its start or seek).
int64_t sound_music_position_ms(Music* m);
void sound_musics_stop_all();
void sound_musics_free_all(VMState* vm);
int sound_in_music_callback();
