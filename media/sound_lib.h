// The "sound" library: its command table, constants, object lists and GetAttribute's
// hooks for SAMPLE and MUSIC objects, answered through the sound library's run-time tags.
#pragma once

struct VMState;

int sound_lib_init(VMState* vm);
// Shut-down: stops every channel and closes the channel table.
void sound_lib_free(VMState* vm);

// The sample handlers (sound_samples_lib.cpp).
int sl_load_sample(VMState* vm);
int sl_is_sample(VMState* vm);
int sl_create_sample(VMState* vm);
int sl_play_sample(VMState* vm);
int sl_stop_sample(VMState* vm);
int sl_set_volume(VMState* vm);
int sl_set_pitch(VMState* vm);
int sl_set_panning(VMState* vm);
int sl_wait_sample_end(VMState* vm);
int sl_is_sample_playing(VMState* vm);
int sl_free_sample(VMState* vm);
int sl_save_sample(VMState* vm);
int sl_get_sample_data(VMState* vm);
int sl_mix_sample(VMState* vm);
int sl_copy_sample(VMState* vm);
int sl_insert_sample(VMState* vm);

// The music handlers (sound_music_lib.cpp).
int sl_open_music(VMState* vm);
int sl_close_music(VMState* vm);
int sl_play_music(VMState* vm);
int sl_stop_music(VMState* vm);
int sl_pause_music(VMState* vm);
int sl_resume_music(VMState* vm);
int sl_seek_music(VMState* vm);
int sl_set_music_volume(VMState* vm);
int sl_is_music(VMState* vm);
int sl_is_music_playing(VMState* vm);
int sl_wait_music_end(VMState* vm);
int sl_play_subsong(VMState* vm);
int sl_get_pattern_position(VMState* vm);
int sl_get_song_position(VMState* vm);
int sl_wait_pattern_position(VMState* vm);
int sl_wait_song_position(VMState* vm);
int sl_create_music(VMState* vm);
int sl_fill_music_buffer(VMState* vm);
int sl_flush_music_buffer(VMState* vm);
