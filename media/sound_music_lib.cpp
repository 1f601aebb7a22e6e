// The music, module and dynamic-music commands of the "sound" library.
#include <algorithm>
#include <string_view>
#include <vector>

#include "base/error_codes.h"
#include "files/dos_lib.h"
#include "media/sound_args.h"
#include "media/sound_engine.h"
#include "media/sound_lib.h"
#include "media/sound_music.h"
#include "media/sound_stream.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// No sound or a failed device: the command does nothing.
bool music_gate() { return !sound_switches().no_sound && !sound_switches().audio_failed; }

ObjectId id_arg(VMState* vm, int index) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return id;
}

// The optional music of a command that falls back to the current or paused one.
bool optional_id(VMState* vm, int index, ObjectId* out) {
    // An index past the last argument and an explicit nil both count as not given. The callers
    // then pass a null id on, and the library picks the music itself.
    if (vm_get_top(vm) < index || vm_is_nil(vm, index)) return false;
    *out = id_arg(vm, index);
    return true;
}

// Times or a table of volume, times and channel at index (when it is the last argument).
MusicPlayOptions play_options(VMState* vm, int index) {
    MusicPlayOptions o{-1, 1, -1};
    // The options are read only if index is the very last argument. Otherwise the defaults stand:
    // the music's own volume, one pass, any channel.
    if (vm_get_top(vm) != index || vm_is_nil(vm, index)) return o;
    if (!vm_is_table(vm, index)) {
        // A negative count becomes 0, which means without end, so -3 repeats just as 0 does.
        o.times = std::max(0, sound_i32_arg(vm, index));
        return o;
    }
    int has = 0;
    int32_t v = 0;
    // Each condition reads a field through the comma operator and then tests has. The flag is
    // cleared before the second and third read, so that a volume that was found can't make a
    // missing times or channel look present.
    if (get_field_int_or_percent(vm, index, "volume", 0, &v, &has), has) o.volume = std::clamp(v, 0, 64);
    if (has = 0, get_field_int(vm, index, "times", &v, &has), has) o.times = std::max(0, v);
    // Script channels count from 1 and the library's from 0: 1 becomes 0, and 0 becomes -1, any
    // channel. The subtraction runs in 64 bits because the lowest int32 minus 1 would overflow.
    if (has = 0, get_field_int(vm, index, "channel", &v, &has), has) o.channel = num_i64_to_i32(int64_t{v} - 1);
    return o;
}

}  // namespace

int sl_open_music(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    int automatic = 0;
    const ObjectId id = sound_new_id_arg(vm, 1, &automatic);
    const char* file = dos_resolve_linked(vm, vm_check_string(vm, 2, nullptr));
    SoundLoadOptions o;
    if (int e = read_sound_load_options(vm, 3, &o)) return e;
    // The arguments are read before the gate, here and in the other gated commands, so a wrong
    // option is reported even when sound is off.
    if (!music_gate()) return 0;
    if (int e = sound_open_audio(1)) return e;
    // A zero from sound_open_audio is not taken as proof of an open device, so the switch is
    // checked too. Returning 0 here pushes no identifier, not even for an automatic one.
    if (!sound_switches().audio_open) return 0;
    print_catalog_message("Loading music %s", file, 1);
    ObjectId made{};
    // The message begun above is closed on both paths, by print_failed or print_done. A new exit
    // between them has to close it as well.
    if (int e = sound_music_open(vm, id, file, o.loader, o.adapter, o.tags, &made)) {
        print_failed();
        return e;
    }
    print_done();
    return push_sound_new_id(vm, automatic, made);
}

int sl_close_music(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const ObjectId id = id_arg(vm, 1);
    if (!music_gate()) return 0;
    return sound_music_close(vm, id);
}

int sl_play_music(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const ObjectId id = id_arg(vm, 1);
    const MusicPlayOptions o = play_options(vm, 2);
    if (!music_gate()) return 0;
    return sound_music_play(vm, id, o);
}

int sl_stop_music(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    ObjectId id{};
    const bool given = optional_id(vm, 1, &id);
    if (!music_gate()) return 0;
    return sound_music_halt(vm, given ? &id : nullptr, 0);
}

int sl_pause_music(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    ObjectId id{};
    const bool given = optional_id(vm, 1, &id);
    if (!music_gate()) return 0;
    return sound_music_halt(vm, given ? &id : nullptr, 1);
}

int sl_resume_music(VMState* vm) {
    check_arg_count(vm, 0, 1, 0, 0);
    ObjectId id{};
    const bool given = optional_id(vm, 1, &id);
    if (!music_gate()) return 0;
    return sound_music_resume(vm, given ? &id : nullptr);
}

int sl_seek_music(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const ObjectId id = id_arg(vm, 1);
    const double ms = vm_check_number(vm, 2);
    if (!music_gate()) return 0;
    return sound_music_seek(vm, id, ms);
}

int sl_set_music_volume(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const ObjectId id = id_arg(vm, 1);
    int percent = 0;
    // 64 is the top of the volume range, the same as in play_options. The percent flag is only an
    // output of the call; nothing here reads it.
    const double v = get_number_or_percent_arg(vm, 2, 64, 0, &percent);
    if (!music_gate()) return 0;
    return sound_music_set_volume(id, num_to_i32_in(v, 0, 64));
}

int sl_is_music(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const char* file = dos_resolve_linked(vm, vm_check_string(vm, 1, nullptr));
    SoundLoadOptions o;
    if (int e = read_sound_load_options(vm, 2, &o)) return e;
    char name[256] = {0};
    // There is no gate here, unlike in sl_open_music: the file is examined even when sound is off.
    // Two values are pushed either way, the second an empty string when the answer is 0.
    const int yes = snd_is_music_file(file, o.loader, o.adapter, o.tags, name, sizeof name);
    vm_push_number(vm, yes ? 1 : 0);
    vm_push_string(vm, yes ? name : "");
    return 2;
}

int sl_is_music_playing(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    int playing = 0;
    if (int e = sound_music_is_playing(id_arg(vm, 1), &playing)) return e;
    vm_push_number(vm, playing ? 1 : 0);
    return 1;
}

int sl_wait_music_end(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const ObjectId id = id_arg(vm, 1);
    // The test is for an open device, not the gate: without one the command returns at once
    // instead of entering the wait.
    if (!sound_switches().audio_open) return 0;
    return sound_music_wait_end(vm, id);
}

int sl_play_subsong(VMState* vm) {
    check_arg_count(vm, 1, 3, 0, 0);
    const int32_t subsong = sound_i32_arg(vm, 1);
    ObjectId id{};
    const bool given = optional_id(vm, 2, &id);
    // The options count only with exactly three arguments, so a script that wants them for the
    // current music passes nil as the second.
    const MusicPlayOptions o = play_options(vm, 3);
    return sound_music_subsong(vm, subsong, given ? &id : nullptr, &o);
}

int sl_get_pattern_position(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, sound_music_module_position(1));
    return 1;
}

int sl_get_song_position(VMState* vm) {
    check_arg_count(vm, 0, 0, 0, 0);
    vm_push_number(vm, sound_music_module_position(2));
    return 1;
}

int sl_wait_pattern_position(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return sound_music_wait_position(vm, 1, sound_i32_arg(vm, 1));
}

int sl_wait_song_position(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return sound_music_wait_position(vm, 2, sound_i32_arg(vm, 1));
}

int sl_create_music(VMState* vm) {
    check_arg_count(vm, 3, 3, 0, 0);
    int automatic = 0;
    const ObjectId id = sound_new_id_arg(vm, 1, &automatic);
    const int32_t frequency = sound_i32_arg(vm, 2);
    const int32_t format = sound_i32_arg(vm, 3);
    if (!music_gate()) return 0;
    if (int e = sound_open_audio(1)) return e;
    if (!sound_switches().audio_open) return 0;
    ObjectId made{};
    if (int e = sound_music_create(vm, id, frequency, format, &made)) return e;
    return push_sound_new_id(vm, automatic, made);
}

int sl_fill_music_buffer(VMState* vm) {
    check_arg_count(vm, 3, 4, 0, 0);
    const ObjectId id = id_arg(vm, 1);
    const std::string_view type = vm_check_string(vm, 2, nullptr);
    MusicFillParams p{};
    p.count = sound_i32_arg(vm, 3);
    // Frames are accepted only while the library is inside its FillMusicBuffer callback. The check
    // comes after the first three arguments are read, so errors in those are raised first.
    if (!sound_in_music_callback()) return ERR_NOMUSICCB;
    if (p.count < 0) return ERR_WRONGUSAGE;
    const int options = vm_get_top(vm) >= 4 && !vm_is_nil(vm, 4);
    if (options) vm_check_type(vm, 4, VT_TABLE);
    p.has_options = options;
    // This is the one option whose default is not 0. It is set ahead of the field reads, so a call
    // without a table loops too.
    p.loop = 1;
    if (options) {
        get_field_int(vm, 4, "loop", &p.loop, nullptr);
        get_field_int(vm, 4, "offset", &p.offset, nullptr);
        get_field_int(vm, 4, "start", &p.start, nullptr);
        get_field_int(vm, 4, "end", &p.end, nullptr);
        get_field_int(vm, 4, "free", &p.free_source, nullptr);
    }
    // It is declared outside the branches because p.values points into it and must stay valid
    // until sound_music_fill returns.
    std::vector<int32_t> values;
    if (type == "mute") {
        p.type = MUSICFILL_MUTE;
    } else if (type == "end") {
        p.type = MUSICFILL_END;
    } else if (type == "sample") {
        p.type = MUSICFILL_SAMPLE;
        int found = 0;
        // Without an options table found stays 0, so a sample part with no identifier ends in
        // ERR_WRONGUSAGE.
        if (options) get_field_object_id(vm, 4, "id", &p.sample, &found);
        if (!found) return ERR_WRONGUSAGE;
    } else if (type == "pcm") {
        p.type = MUSICFILL_PCM;
        if (!options) return ERR_WRONGUSAGE;
        // The raw get replaces the pushed key with its value, which stays on top of the stack
        // while it is read. Each way out of this branch pops it.
        vm_push_string(vm, "data");
        vm_raw_get(vm, 4);
        const bool table = vm_is_table(vm, -1);
        if (!table) {
            vm_pop(vm, 1);
            return ERR_WRONGUSAGE;
        }
        // Two channels at most: count x 2 values; values the table lacks read as 0.
        const int64_t n = int64_t(p.count) * 2;
        // The limit is 67108864 values, that is 33554432 frames, and keeps a huge count from
        // asking for the memory. The product was formed in 64 bits, so doubling can't wrap below
        // it.
        if (n > (int64_t(1) << 26)) {
            vm_pop(vm, 1);
            return ERR_MEM;
        }
        values.resize(size_t(n));
        for (int64_t i = 0; i < n; ++i) {
            // The table is read from index 0. One value is pushed and popped per turn, so -1 names
            // the table again on the next one.
            vm_raw_get_index(vm, -1, int(i));
            values[size_t(i)] = vm_is_number(vm, -1) ? num_to_i32_mod(vm_to_number(vm, -1)) : 0;
            vm_pop(vm, 1);
        }
        vm_pop(vm, 1);
        p.values = values.data();
    } else {
        return ERR_WRONGUSAGE;
    }
    return sound_music_fill(vm, id, p);
}

int sl_flush_music_buffer(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    return sound_music_flush(vm, id_arg(vm, 1));
}
