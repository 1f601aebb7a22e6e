// The sample commands of the "sound" library: arguments in, one engine call, results out.
#include <algorithm>
#include <string_view>
#include <vector>

#include "base/error_codes.h"
#include "files/dos_lib.h"
#include "media/sound_args.h"
#include "media/sound_engine.h"
#include "media/sound_lib.h"
#include "media/sound_samples.h"
#include "media/sound_stream.h"
#include "runtime/handler_helpers.h"
#include "vm/vm_api.h"
#include "vm/vm_aux.h"

namespace {

// What every command that makes or plays samples checks first: 1 when it may go on
// (*code 0), else 0 with the code to return (0: do nothing).
bool sound_gate(int open, int* code) {
    // The switches are read fresh on every call. A false result with *code still 0 makes the
    // calling command return 0 results, so the script carries on without an error.
    const SoundSwitches& s = sound_switches();
    *code = 0;
    if (s.no_sound || s.audio_failed) return false;
    if (!open) return true;
    *code = sound_open_audio(1);
    // Opening can report 0 and still leave audio closed, so the switch is read again. In that case
    // *code stays 0 and the command does nothing.
    return *code == 0 && sound_switches().audio_open;
}

ObjectId samples_id_arg(VMState* vm, int index) {
    ObjectId id{};
    get_object_id_arg(&id, vm, index);
    return id;
}

// The fallback is put into v before the lookup, so a field that the lookup does not write keeps
// it.
int samples_flag_field(VMState* vm, int t, const char* key, int fallback) {
    int32_t v = fallback;
    get_field_int(vm, t, key, &v, nullptr);
    return v;
}

FrameConvertOptions convert_options(VMState* vm, int t) {
    FrameConvertOptions o;
    // No argument at index t, or one that is not a table, gives the defaults of
    // FrameConvertOptions: loop 1 and the rest 0. Callers that want a wrong type reported must
    // check it before calling.
    if (vm_get_top(vm) < t || !vm_is_table(vm, t)) return o;
    o.loop = samples_flag_field(vm, t, "loop", 1);
    o.offset = samples_flag_field(vm, t, "offset", 0);
    o.start = samples_flag_field(vm, t, "start", 0);
    o.end = samples_flag_field(vm, t, "end", 0);
    o.free_source = samples_flag_field(vm, t, "free", 0);
    return o;
}

}  // namespace

int sl_load_sample(VMState* vm) {
    check_arg_count(vm, 2, 3, 0, 0);
    int automatic = 0;
    const ObjectId id = sound_new_id_arg(vm, 1, &automatic);
    const char* file = dos_resolve_linked(vm, vm_check_string(vm, 2, nullptr));
    SoundLoadOptions o;
    // Options are read before the gate, so a bad option is still reported when sound is switched
    // off.
    if (int e = read_sound_load_options(vm, 3, &o)) return e;
    int code = 0;
    if (!sound_gate(1, &code)) return code;
    print_catalog_message("Loading sample %s", file, 1);
    ObjectId made{};
    // The progress message printed above needs its ending on both paths: print_failed here,
    // print_done after success.
    if (int e = sound_sample_load(vm, id, file, o.loader, o.adapter, o.tags, &made)) {
        print_failed();
        return e;
    }
    print_done();
    return push_sound_new_id(vm, automatic, made);
}

int sl_is_sample(VMState* vm) {
    check_arg_count(vm, 1, 2, 0, 0);
    const char* file = dos_resolve_linked(vm, vm_check_string(vm, 1, nullptr));
    SoundLoadOptions o;
    if (int e = read_sound_load_options(vm, 2, &o)) return e;
    // The test goes straight to the stream code without sound_gate, so it needs no open audio and
    // also answers when sound is switched off.
    vm_push_number(vm, snd_is_sample_file(file, o.loader, o.adapter, o.tags) ? 1 : 0);
    return 1;
}

int sl_create_sample(VMState* vm) {
    check_arg_count(vm, 3, 5, 0, 0);
    int automatic = 0;
    SampleCreateParams p{};
    p.id = sound_new_id_arg(vm, 1, &automatic);
    vm_check_type(vm, 2, VT_TABLE);
    p.frequency = sound_i32_arg(vm, 3);
    p.script_format = vm_opt_int32(vm, 4, SOUNDFMT_MONO8);
    p.count = vm_opt_int32(vm, 5, 0);
    // The preset stays when the table names no source, which makes a plain table of values the
    // default case.
    char source[32] = "pcm";
    get_field_string(vm, 2, "source", source, sizeof source, nullptr);
    std::vector<double> values;
    if (std::string_view(source) == "pcm") {
        p.source = SAMPLESRC_PCM;
        const int channels = p.script_format == SOUNDFMT_STEREO8 || p.script_format == SOUNDFMT_STEREO16 ? 2 : 1;
        // This counts single values, not frames: 100 stereo frames want 200 values. With no count
        // it is -1, which means reading up to the first nil.
        const int64_t wanted = p.count > 0 ? int64_t(p.count) * channels : -1;
        // A count beyond what the loop below would take is refused before it fills memory.
        if (wanted > (int64_t(1) << 28) + 1) return ERR_MEM;
        // Values are read from index 0. With a count, a nil inside the range becomes 0 and reading
        // goes on; without one, the first nil ends the sample. Other values that are not numbers
        // become 0 in both cases.
        for (int64_t i = 0; wanted < 0 || i < wanted; ++i) {
            // This bounds a table read without a count, and it also keeps i within the int index
            // used below.
            if (i > (int64_t(1) << 28)) return ERR_MEM;
            vm_raw_get_index(vm, 2, int(i));
            const bool nil = vm_is_nil(vm, -1);
            const double v = vm_is_number(vm, -1) ? vm_to_number(vm, -1) : 0;
            vm_pop(vm, 1);
            if (nil && wanted < 0) break;
            values.push_back(v);
        }
    } else if (std::string_view(source) == "file" || std::string_view(source) == "memory") {
        // Only "file" and "memory" reach this line, so the first letter is enough to tell them
        // apart.
        p.source = source[0] == 'f' ? SAMPLESRC_FILE : SAMPLESRC_MEMORY;
        int found = 0;
        get_field_object_id(vm, 2, "id", &p.object, &found);
        if (!found) return ERR_WRONGUSAGE;
        p.offset = samples_flag_field(vm, 2, "offset", 0);
        p.swap = samples_flag_field(vm, 2, "swap", 0);
    } else {
        return ERR_WRONGUSAGE;
    }
    // The vector is a local that p only points to, so it has to live until sound_sample_create
    // returns. For the file and memory sources it is empty.
    p.values = &values;
    int code = 0;
    if (!sound_gate(1, &code)) return code;
    ObjectId made{};
    if (int e = sound_sample_create(vm, p, &made)) return e;
    return push_sound_new_id(vm, automatic, made);
}

int sl_play_sample(VMState* vm) {
    const int top = vm_get_top(vm);
    check_arg_count(vm, 1, 255, 0, 0);
    SamplePlayItem items[4];
    int count = 0;
    // Each sample is an identifier, optionally followed by a number of passes or an options table.
    // For the arguments 1, 3, 2, {time=500} the first item is sample 1 with 3 passes and the
    // second is sample 2 limited to 500 ms.
    for (int i = 1; i <= top; ++i) {
        if (count == 4) return ERR_WRONGUSAGE;
        SamplePlayItem& it = items[count++];
        // An identifier on its own plays one pass without a time limit, at the sample's own
        // volume, pitch and panning, on any channel.
        it = SamplePlayItem{samples_id_arg(vm, i), 1, -1, -1, -1, -1, -1};
        if (i + 1 > top || vm_is_nil(vm, i + 1)) continue;
        ++i;
        if (!vm_is_table(vm, i)) {
            // A negative number of passes is raised to 0, which means playing without end.
            it.passes = std::max(0, sound_i32_arg(vm, i));
            continue;
        }
        int has_time = 0, has_times = 0, has = 0;
        int32_t time = 0, volume = 0, channel = 0;
        get_field_int(vm, i, "time", &time, &has_time);
        if (has_time && time <= 0) return ERR_WRONGUSAGE;
        if (has_time) it.time_ms = time;
        get_field_int(vm, i, "times", &it.passes, &has_times);
        // When both fields are given, "times" wins and the time limit is dropped. A "time" of 0 or
        // less has already been refused by then.
        if (has_times) it.time_ms = -1, it.passes = std::max(0, it.passes);
        if (get_field_int_or_percent(vm, i, "volume", 0, &volume, &has), has) it.volume = std::clamp(volume, 0, 64);
        double pan = 0;
        // The flag is shared by the lookups from here on, so it is cleared before each one. A
        // field found earlier then cannot make a later one look present.
        if (has = 0, get_field_double(vm, i, "panning", &pan, &has), has) it.pan = sound_pan_value(pan);
        int32_t pitch = 0;
        if (has = 0, get_field_int(vm, i, "pitch", &pitch, &has), has) {
            if (pitch < 256) return ERR_LOWFREQ;
            it.pitch = pitch;
        }
        // Scripts count channels from 1 and the engine from 0, so channel 1 becomes 0 and 0
        // becomes -1, any channel. The subtraction is done in 64 bits so that the lowest int32
        // value does not overflow.
        if (has = 0, get_field_int(vm, i, "channel", &channel, &has), has) it.channel = num_i64_to_i32(int64_t{channel} - 1);
    }
    int code = 0;
    // The gate is asked only about the switches here. Audio is opened just below, and only when it
    // is not open yet.
    if (!sound_gate(0, &code)) return code;
    if (!sound_switches().audio_open && (code = sound_open_audio(1)) != 0) return code;
    if (!sound_switches().audio_open) return 0;
    return sound_sample_play(items, count);
}

int sl_stop_sample(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const ObjectId id = samples_id_arg(vm, 1);
    // With audio closed the command ends here with no result and does not look the sample up.
    if (!sound_switches().audio_open) return 0;
    return sound_sample_stop(id);
}

int sl_set_volume(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const ObjectId id = samples_id_arg(vm, 1);
    // The engine call below uses -1 for an attribute to leave alone, so a script's -1 is refused
    // instead of silently changing nothing.
    if (vm_is_number(vm, 2) && vm_to_number(vm, 2) == -1) return ERR_LOWFREQ;
    int percent = 0;
    const double v = get_number_or_percent_arg(vm, 2, 64, 0, &percent);
    if (!sound_switches().audio_open) return 0;
    return sound_sample_set_attrs(id, num_to_i32_in(v, 0, 64), -1, -1);
}

int sl_set_pitch(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const ObjectId id = samples_id_arg(vm, 1);
    const int32_t pitch = sound_i32_arg(vm, 2);
    // The lower limit also keeps out -1, which sound_sample_set_attrs would take as leaving the
    // pitch alone.
    if (pitch < 256) return ERR_LOWFREQ;
    if (!sound_switches().audio_open) return 0;
    return sound_sample_set_attrs(id, -1, pitch, -1);
}

int sl_set_panning(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const ObjectId id = samples_id_arg(vm, 1);
    const double pan = vm_check_number(vm, 2);
    // As with the volume, -1 would mean no change to the engine, so it is refused before the
    // conversion.
    if (pan == -1) return ERR_LOWFREQ;
    if (!sound_switches().audio_open) return 0;
    return sound_sample_set_attrs(id, -1, -1, sound_pan_value(pan));
}

int sl_wait_sample_end(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const ObjectId id = samples_id_arg(vm, 1);
    if (!sound_switches().audio_open) return 0;
    return sound_sample_wait_end(vm, id);
}

int sl_is_sample_playing(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const ObjectId id = samples_id_arg(vm, 1);
    // With audio closed this stays 0, so the script gets a plain "not playing" instead of an error
    // or no result.
    int playing = 0;
    if (sound_switches().audio_open)
        if (int e = sound_sample_playing(id, &playing)) return e;
    vm_push_number(vm, playing ? 1 : 0);
    return 1;
}

int sl_free_sample(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    const ObjectId id = samples_id_arg(vm, 1);
    int code = 0;
    // The 0 leaves audio as it is: freeing a sample must not open the device.
    if (!sound_gate(0, &code)) return code;
    int find_code = 0;
    Sample* s = sound_find_sample(id, &find_code);
    if (!s) return find_code;
    sound_sample_free(vm, s);
    return 0;
}

int sl_save_sample(VMState* vm) {
    check_arg_count(vm, 2, 4, 0, 0);
    const ObjectId id = samples_id_arg(vm, 1);
    const char* file = vm_check_string(vm, 2, nullptr);
    const int32_t format = vm_opt_int32(vm, 3, 0);
    SoundLoadOptions o;
    // The fourth argument may be left out or nil; the adapter and tags then keep the defaults of
    // SoundLoadOptions.
    if (vm_get_top(vm) >= 4 && !vm_is_nil(vm, 4)) {
        vm_check_type(vm, 4, VT_TABLE);
        get_field_string(vm, 4, "adapter", o.adapter, sizeof o.adapter, nullptr);
        if (int e = read_usertags_option(vm, 4, "usertags", nullptr, &o.tags)) return e;
    }
    return sound_sample_save(id, file, format, o.adapter, o.tags);
}

int sl_get_sample_data(VMState* vm) {
    check_arg_count(vm, 1, 1, 0, 0);
    std::vector<int32_t> values;
    int32_t frames = 0;
    if (int e = sound_sample_values(samples_id_arg(vm, 1), &values, &frames)) return e;
    // The table holds single values, not frames, and its indexes start at 0, matching what
    // sl_create_sample reads. Four stereo frames give the indexes 0 to 7, with 4 as the second
    // result.
    vm_new_table_sized(vm, int(values.size()), 0);
    for (size_t i = 0; i < values.size(); ++i) {
        vm_push_number(vm, values[i]);
        vm_raw_set_index(vm, -2, int(i));
    }
    vm_push_number(vm, frames);
    return 2;
}

int sl_mix_sample(VMState* vm) {
    const int top = vm_get_top(vm);
    check_arg_count(vm, 5, 255, 0, 0);
    // After the four fixed arguments come pairs of identifier and options table. Six arguments
    // describe one source; five or seven leave a pair incomplete and are refused.
    if ((top - 4) % 2 != 0) return ERR_WRONGUSAGE;
    int automatic = 0;
    SampleMixParams p;
    p.id = sound_new_id_arg(vm, 1, &automatic);
    p.frames = sound_i32_arg(vm, 2);
    p.frequency = sound_i32_arg(vm, 3);
    p.script_format = sound_i32_arg(vm, 4);
    if (p.frequency < 256) return ERR_LOWFREQ;
    for (int i = 5; i < top; i += 2) {
        vm_check_type(vm, i + 1, VT_TABLE);
        // The defaults mix the whole source at its own pitch from its first frame, starting at
        // output frame 0, looped, with no length limit and at scale 1.
        MixSourceParams m{samples_id_arg(vm, i), 0, 0, 0, -1, 1, 1.0};
        int has = 0;
        // The negated comparison also refuses NaN, which a plain "less than 1" test would let
        // through.
        if (get_field_double(vm, i + 1, "pitch", &m.pitch, &has), has && !(m.pitch >= 1)) return ERR_WRONGUSAGE;
        get_field_double(vm, i + 1, "offset", &m.offset, nullptr);
        get_field_int(vm, i + 1, "threshold", &m.threshold, nullptr);
        get_field_int(vm, i + 1, "length", &m.length, nullptr);
        get_field_int(vm, i + 1, "loop", &m.loop, nullptr);
        get_field_double(vm, i + 1, "scale", &m.scale, nullptr);
        p.sources.push_back(m);
    }
    ObjectId made{};
    // This command does not ask sound_gate, so the switches and the state of audio are not checked
    // at this level.
    if (int e = sound_sample_mix(vm, p, &made)) return e;
    return push_sound_new_id(vm, automatic, made);
}

int sl_copy_sample(VMState* vm) {
    check_arg_count(vm, 2, 2, 0, 0);
    const ObjectId source = samples_id_arg(vm, 1);
    int automatic = 0;
    const ObjectId target = sound_new_id_arg(vm, 2, &automatic);
    ObjectId made{};
    if (int e = sound_sample_copy(vm, source, target, &made)) return e;
    return push_sound_new_id(vm, automatic, made);
}

int sl_insert_sample(VMState* vm) {
    check_arg_count(vm, 3, 5, 0, 0);
    const ObjectId source = samples_id_arg(vm, 1), target = samples_id_arg(vm, 2);
    const int32_t position = sound_i32_arg(vm, 3);
    const int32_t count = vm_opt_int32(vm, 4, 0);
    // The type is checked here because convert_options quietly falls back to the defaults for
    // anything that is not a table.
    if (vm_get_top(vm) >= 5 && !vm_is_nil(vm, 5)) vm_check_type(vm, 5, VT_TABLE);
    return sound_sample_insert(vm, source, target, position, count, convert_options(vm, 5));
}
