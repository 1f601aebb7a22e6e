// The "sound" library: the command table, the audio-device and channel handlers, the
// constants and the attribute hooks. Samples and music come with their own handlers.
#include "media/sound_lib.h"

#include <algorithm>
#include <cmath>

#include "base/error_codes.h"
#include "media/audio_channels.h"
#include "media/sound_engine.h"
#include "media/sound_music.h"
#include "media/sound_samples.h"
#include "runtime/handler_helpers.h"
#include "runtime/library_registry.h"
#include "runtime/object_attrs.h"
#include "runtime/object_registry.h"
#include "runtime/object_types.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"
#include "vm/vm_labels.h"

namespace {

// Script channels are 1-based.
int32_t channel_arg(VMState* L, int index) { return num_i64_to_i32(int64_t{vm_check_int32(L, index)} - 1); }

// Asking can have an effect: sound_is_sound may open the channel table on demand, so once a script
// has got 1 here, audio is open for the calls that follow.
int sl_is_sound(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    vm_push_number(L, sound_is_sound());
    return 1;
}

// Has no effect: the arguments are not even checked, nothing is pushed, and the 0 means neither a
// result nor an error.
int sl_set_master_volume(VMState*) { return 0; }

// Gives one value, 0, for a channel without an owner, and three for a busy one: 1, the owner's
// type and its identifier. As in the other handlers here, the number returned is the count of
// values pushed, or an error code.
int sl_is_channel_playing(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    const int32_t channel = channel_arg(L, 1);
    // With audio closed the answer is 0 whatever the channel number, since the table is not asked
    // at all.
    if (!sound_switches().audio_open) {
        vm_push_number(L, 0);
        return 1;
    }
    int32_t type = 0;
    ObjectId owner{};
    if (int e = snd_channel_status(channel, &type, &owner)) return e;
    if (type == CHAN_OWNER_NONE) {
        vm_push_number(L, 0);
        return 1;
    }
    vm_push_number(L, 1);
    vm_push_number(L, type);
    push_object_id(L, owner);
    return 3;
}

int sl_have_free_channel(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    const int32_t n = sound_free_channel();
    // A negative count is a negated error code, so it is turned back to positive before it is
    // returned; 0 is a valid answer and is pushed.
    if (n < 0) return -n;
    vm_push_number(L, n);
    return 1;
}

int sl_stop_channel(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    const int32_t channel = channel_arg(L, 1);
    // The argument is checked before this, so a wrong type is reported even with audio closed, but
    // a channel number out of range is not.
    if (!sound_switches().audio_open) return 0;
    return sound_channel_stop(channel);
}

int sl_get_channels(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    vm_push_number(L, sound_channel_count());
    return 1;
}

int sl_set_channel_volume(VMState* L) {
    check_arg_count(L, 2, 2, 0, 0);
    const int32_t channel = channel_arg(L, 1);
    int percent = 0;
    double v = get_number_or_percent_arg(L, 2, 64, 0, &percent);
    // Clamped first, then rounded to the nearest whole step: 31.5 becomes 32 and 80 becomes 64, so
    // the channel call gets a volume within its 0 to 64 range.
    const auto volume = int32_t(std::lround(num_clamp(v, 0.0, 64.0)));
    if (!sound_switches().audio_open) return 0;
    return sound_channel_volume(channel, volume);
}

int sl_open_audio(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    // The 1 records a failure in the audio-failed switch. With ForceSound off the failure itself
    // is swallowed, so a script sees success here and has to ask IsSound.
    return sound_open_audio(1);
}

int sl_close_audio(VMState* L) {
    check_arg_count(L, 0, 0, 0, 0);
    sound_close_audio(L);
    return 0;
}

int sl_force_sound(VMState* L) {
    check_arg_count(L, 1, 1, 0, 0);
    // A nonzero number turns the switch on. Nothing is opened here; the switch decides how a later
    // failure to open audio is reported.
    sound_switches().force_sound = vm_check_number(L, 1) != 0;
    return 0;
}

// The Module commands share the handlers of the Music ones: LoadModule runs sl_open_music and
// FreeModule sl_close_music, so a change to a music handler changes both names. The null row ends
// the table and must stay last.
const CommandEntry kSoundCommands[] = {
    {"FreeSample", sl_free_sample},         {"LoadSample", sl_load_sample},
    {"IsSound", sl_is_sound},              {"GetPatternPosition", sl_get_pattern_position},
    {"GetSongPosition", sl_get_song_position},    {"PlaySubsong", sl_play_subsong},
    {"WaitPatternPosition", sl_wait_pattern_position}, {"WaitSongPosition", sl_wait_song_position},
    {"WaitSampleEnd", sl_wait_sample_end},      {"IsSamplePlaying", sl_is_sample_playing},
    {"SetVolume", sl_set_volume},          {"SetPitch", sl_set_pitch},
    {"SetPanning", sl_set_panning},         {"StopSample", sl_stop_sample},
    {"PlaySample", sl_play_sample},         {"SetMasterVolume", sl_set_master_volume},
    {"IsSample", sl_is_sample},           {"CreateSample", sl_create_sample},
    {"OpenMusic", sl_open_music},          {"CloseMusic", sl_close_music},
    {"PlayMusic", sl_play_music},          {"StopMusic", sl_stop_music},
    {"PauseMusic", sl_pause_music},         {"ResumeMusic", sl_resume_music},
    {"SeekMusic", sl_seek_music},          {"SetMusicVolume", sl_set_music_volume},
    {"IsMusic", sl_is_music},            {"IsMusicPlaying", sl_is_music_playing},
    {"PlayModule", sl_play_music},         {"StopModule", sl_stop_music},
    {"PauseModule", sl_pause_music},        {"ResumeModule", sl_resume_music},
    {"LoadModule", sl_open_music},         {"FreeModule", sl_close_music},
    {"IsModule", sl_is_music},           {"SaveSample", sl_save_sample},
    {"GetSampleData", sl_get_sample_data},      {"CreateMusic", sl_create_music},
    {"FillMusicBuffer", sl_fill_music_buffer},    {"MixSample", sl_mix_sample},
    {"CopySample", sl_copy_sample},         {"InsertSample", sl_insert_sample},
    {"FlushMusicBuffer", sl_flush_music_buffer},   {"IsChannelPlaying", sl_is_channel_playing},
    {"HaveFreeChannel", sl_have_free_channel}, {"StopChannel", sl_stop_channel},
    {"GetChannels", sl_get_channels},      {"SetChannelVolume", sl_set_channel_volume},
    {"OpenAudio", sl_open_audio},          {"CloseAudio", sl_close_audio},
    {"ForceSound", sl_force_sound},        {"WaitMusicEnd", sl_wait_music_end},
    {nullptr, nullptr},
};

// In the four layout constants bit 0 tells 16-bit and bit 1 stereo, so STEREO16 is 1 + 2 = 3. The
// null row ends the table.
const ConstantEntry kSoundConstants[] = {
    {"MONO8", nullptr, 0},  {"MONO16", nullptr, 1}, {"STEREO8", nullptr, 2},     {"STEREO16", nullptr, 3},
    {"SAMPLE", nullptr, 2}, {"MUSIC", nullptr, 33}, {"SMPFMT_WAVE", nullptr, 0}, {nullptr, nullptr, 0},
};

// Pairs an attribute with the run-time tag that answers it. Each object type has its own table
// because one attribute can mean different tags: ATTR_PITCH asks SNDTAG_SAMPLE_PITCH for a sample
// but SNDTAG_MUSIC_FREQUENCY for music.
struct AttrTag {
    int attribute;
    uint32_t tag;
};
const AttrTag kSampleTags[] = {
    {ATTR_TYPE, SNDTAG_SAMPLE_TYPE},       {ATTR_DURATION, SNDTAG_SAMPLE_DURATION},
    {ATTR_PITCH, SNDTAG_SAMPLE_PITCH},     {ATTR_NUMFRAMES, SNDTAG_SAMPLE_FRAMES},
    {ATTR_PLAYING, SNDTAG_SAMPLE_PLAYING}, {ATTR_LOADER, SNDTAG_SAMPLE_LOADER},
    {ATTR_FORMAT, SNDTAG_SAMPLE_FORMAT_NAME}, {ATTR_POSITION, SNDTAG_SAMPLE_POSITION},
};
// ATTR_PAUSED, ATTR_BITRATE, ATTR_CANSEEK and the subsong attributes stand only here, so asking a
// sample for them ends in OBJATTR_PASS.
const AttrTag kMusicTags[] = {
    {ATTR_DURATION, SNDTAG_MUSIC_DURATION}, {ATTR_POSITION, SNDTAG_MUSIC_POSITION},
    {ATTR_FORMAT, SNDTAG_MUSIC_FORMAT_NAME}, {ATTR_BITRATE, SNDTAG_MUSIC_BITRATE},
    {ATTR_PITCH, SNDTAG_MUSIC_FREQUENCY},   {ATTR_TYPE, SNDTAG_MUSIC_TYPE},
    {ATTR_CANSEEK, SNDTAG_MUSIC_CAN_SEEK},  {ATTR_NUMSUBSONGS, SNDTAG_MUSIC_SUBSONGS},
    {ATTR_CURSUBSONG, SNDTAG_MUSIC_SUBSONG}, {ATTR_PLAYING, SNDTAG_MUSIC_PLAYING},
    {ATTR_PAUSED, SNDTAG_MUSIC_PAUSED},     {ATTR_LOADER, SNDTAG_MUSIC_LOADER},
};

// Asks the run-time tag of the attribute and pushes its answer.
template <size_t N>
int answer_attribute(VMState* L, const AttrTag (&tags)[N], const ObjectId& id, int attribute) {
    for (const AttrTag& t : tags) {
        if (t.attribute != attribute) continue;
        // The identifier goes in and the answer comes back in the same place; the zeros and the
        // null text are what is pushed if the getter leaves a field alone.
        SoundAttrPlace place{id, 0, 0, nullptr};
        if (!get_runtime_tags(L, t.tag, &place, 0)) return OBJATTR_PASS;
        // These four tags answer with text. A new text tag must be added to this test as well as
        // to its table, or its number field would be pushed instead.
        if (t.tag == SNDTAG_SAMPLE_LOADER || t.tag == SNDTAG_SAMPLE_FORMAT_NAME || t.tag == SNDTAG_MUSIC_LOADER ||
            t.tag == SNDTAG_MUSIC_FORMAT_NAME) {
            vm_push_string(L, place.text ? place.text : "");
            return 1;
        }
        vm_push_number(L, double(place.number));
        // A sample's position is the one answer with two values: the position, then the pass
        // index.
        if (t.tag != SNDTAG_SAMPLE_POSITION) return 1;
        vm_push_number(L, double(place.second));
        return 2;
    }
    return OBJATTR_PASS;
}

// Finds the object first, so that a missing one is reported whatever the attribute.
template <bool Music>
int object_attribute(VMState* L, int attribute) {
    ObjectId id{};
    get_object_id_arg(&id, L, 2);
    int code = 0;
    const bool found = Music ? sound_find_music(id, &code) != nullptr : sound_find_sample(id, &code) != nullptr;
    if (!found) return code;
    return Music ? answer_attribute(L, kMusicTags, id, attribute) : answer_attribute(L, kSampleTags, id, attribute);
}

}  // namespace

// Stops at the first step that fails and returns its error; the steps before it stay registered.
// The channel engine is started last.
int sound_lib_init(VMState* vm) {
    if (int e = register_library_commands(vm, kSoundCommands, "sound")) return e;
    vm_register_static_constants(vm, kSoundConstants);
    if (int e = register_runtime_tag_setter(sound_event_hook)) return e;
    if (int e = register_runtime_tag_getter(sound_attr_hook)) return e;
    if (int e = objreg_register_attr(OBJTYPE_SAMPLE, object_attribute<false>)) return e;
    if (int e = objreg_register_attr(OBJTYPE_MUSIC, object_attribute<true>)) return e;
    // The registry gets the address of the list's head, not the head itself, so objects linked in
    // front later are reached too.
    if (int e = objreg_register_list_once(sound_sample_list())) return e;
    if (int e = objreg_register_list_once(sound_music_list())) return e;
    return snd_engine_init();
}

// The order matters: musics are halted first so that their feeds let go of the channels, then the
// other channels are stopped, then the objects are freed, and the channel table is closed last
// because freeing a music still halts it.
void sound_lib_free(VMState* vm) {
    sound_musics_stop_all();
    sound_stop_all();
    sound_musics_free_all(vm);
    sound_samples_free_all(vm);
    sound_free_all();
}
