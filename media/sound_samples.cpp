// Sample objects: creation, conversion, mixing, insertion, reading back and saving.
#include "media/sound_samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error_codes.h"
#include "codecs/wave.h"
#include "core/memory.h"
#include "core/number_conv.h"
#include "files/dos_handles.h"
#include "files/vfs_stream.h"
#include "libs/memblock_lib.h"
#include "media/audio_channels.h"
#include "media/sound_engine.h"
#include "media/sound_stream.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"
#include "events/event_dispatch.h"
#include "platform/os.h"
#include "media/sound_plugin.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_caps.h"
#include "plugins/plugin_info.h"

namespace {

// The 1 GiB limit also keeps the byte and frame counts of blocks from alloc_frames within int32,
// the type in which the sample stores them.
constexpr int64_t kMaxSampleBytes = int64_t(1) << 30;

// The result is a reference to the list head itself, so unlinking and appending can write through
// it.
ObjectHeader*& samples() { return *sound_sample_list(); }

void unlink(Sample* s) {
    // The walk holds the address of the link and not the object, so removing the first sample
    // needs no special case. A sample that isn't in the list changes nothing.
    for (ObjectHeader** p = &samples(); *p; p = &(*p)->next)
        if (*p == &s->header) {
            *p = s->header.next;
            return;
        }
}

int find(const ObjectId& id, Sample** out) {
    int code = 0;
    *out = sound_find_sample(id, &code);
    return *out ? 0 : code;
}

// Values outside the four script formats count as mono here and as 8-bit below. The creating
// functions therefore check for 0 to 3 before they call these.
int channels_of(int32_t script_format) { return script_format == SOUNDFMT_STEREO8 || script_format == SOUNDFMT_STEREO16 ? 2 : 1; }
int bits_of(int32_t script_format) { return script_format == SOUNDFMT_MONO16 || script_format == SOUNDFMT_STEREO16 ? 16 : 8; }

// Frame i of a buffer as 16-bit values (a mono frame gives the same value twice).
void read16(const SoundBuffer* b, int32_t i, int32_t out[2]) {
    // There is no bounds check on i: callers keep it from 0 to frames - 1.
    const auto* bytes = static_cast<const uint8_t*>(b->data);
    const auto* words = static_cast<const uint16_t*>(b->data);
    const bool swapped = (b->flags & SND_FLAG_SWAPPED) != 0;
    auto word = [&](size_t k) {
        uint16_t w = words[k];
        if (swapped) w = uint16_t((w >> 8) | (w << 8));
        // The cast to int16_t comes before the widening so that the sign survives: 0xFFFF gives
        // -1, not 65535.
        return int32_t(int16_t(w));
    };
    const int ch = b->channels == 2 ? 2 : 1;
    for (int c = 0; c < 2; ++c) {
        const size_t k = size_t(i) * size_t(ch) + size_t(c < ch ? c : 0);
        switch (b->format) {
        case 0:
        // Unsigned data has its silence at 128: 128 becomes 0, 0 becomes -32768 and 255 becomes
        // 32512. The signed case below needs only the factor 256.
        case 1: out[c] = (int32_t(bytes[k]) - 128) * 256; break;
        case 2:
        case 3: out[c] = int32_t(int8_t(bytes[k])) * 256; break;
        default: out[c] = word(k); break;
        }
    }
}

// Makes the sample from frames in a script format (8-bit signed) and links it.
int finish_sample(uint8_t* data, int32_t frames, int32_t frequency, int32_t script_format, const ObjectId& id,
                  ObjectId* out) {
    SoundBuffer* b = nullptr;
    if (int e = snd_sample_from_data(data, frames, frequency, sound_format_from_script(script_format), &b, nullptr))
        return e;
    Sample* s = sound_sample_link(id, b, frequency, nullptr, "");
    // Without a sample object nothing owns the new buffer, so it is freed here.
    if (!s) {
        snd_sample_free(b);
        return ERR_MEM;
    }
    *out = s->header.id;
    return 0;
}

uint8_t* alloc_frames(int64_t frames, int bytes_per_frame, int* code) {
    const int64_t bytes = frames * bytes_per_frame;
    if (frames < 0 || bytes > kMaxSampleBytes) {
        *code = ERR_MEM;
        return nullptr;
    }
    // An empty request still asks for one byte, so a null result can only mean that the allocation
    // failed.
    auto* data = static_cast<uint8_t*>(sys_alloc(size_t(bytes > 0 ? bytes : 1), 1));
    *code = data ? 0 : ERR_MEM;
    return data;
}

int values_to_frames(const SampleCreateParams& p, uint8_t* data, int64_t values) {
    const bool wide = bits_of(p.script_format) == 16;
    const double lo = wide ? -32768 : -128, hi = wide ? 32767 : 127;
    for (int64_t i = 0; i < values; ++i) {
        // Values the list lacks become 0, which is silence because script formats are signed.
        // Surplus values are ignored.
        const double v = i < int64_t(p.values->size()) ? (*p.values)[size_t(i)] : 0;
        // The negated test also rejects NaN, for which both comparisons are false. Fractions pass
        // and are cut toward zero below: 12.9 is stored as 12, but 127.5 is out of range for 8
        // bits.
        if (!(v >= lo && v <= hi)) return ERR_SMPRANGE;
        const auto n = int32_t(v);
        if (wide)
            reinterpret_cast<int16_t*>(data)[i] = int16_t(n);
        else
            data[i] = uint8_t(int8_t(n));
    }
    return 0;
}

// count x bytes per frame bytes of a file or memory block.
int read_raw(const SampleCreateParams& p, uint8_t* data, size_t bytes) {
    if (p.source == SAMPLESRC_FILE) {
        DosFile* f = nullptr;
        if (int e = dos_find_file_handle(p.object, &f)) return e;
        if (f->mode == 2 /* write only */) return ERR_WRITEONLY;
        // The read goes on from the stream's present position, and p.offset plays no part for
        // files. Fewer bytes than asked for is an error, not a shorter sample.
        if (vfs_read(f->stream, data, bytes) != bytes) return ERR_READ;
    } else {
        int code = 0;
        const MemBlock* m = memblock_find(p.object, &code);
        if (!m) return code;
        if (p.offset < 0) return ERR_WRONGUSAGE;
        // The sum is formed in 64 bits so that a large offset can't wrap past the test. With a
        // block of 100 bytes, offset 90 and 20 bytes wanted, 110 exceeds 100 and gives
        // ERR_MEMRANGE.
        if (m->size > 0 && int64_t(m->size) < int64_t(p.offset) + int64_t(bytes)) return ERR_MEMRANGE;
        std::memcpy(data, m->data + p.offset, bytes);
    }
    // Swapping exchanges the two bytes of each 16-bit value in place; for 8-bit formats the
    // request has no effect.
    if (p.swap && bits_of(p.script_format) == 16)
        for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(data[i], data[i + 1]);
    return 0;
}

}  // namespace

// Wraps a buffer in a new Sample and appends it to the list. On success the sample owns the
// buffer; on a null result the caller still does and must free it.
Sample* sound_sample_link(const ObjectId& id, SoundBuffer* buffer, int32_t pitch, PluginInfo* loader,
                          const char* format_name) {
    auto* s = static_cast<Sample*>(sys_alloc(sizeof(Sample), 1));
    if (!s) return nullptr;
    s->header.type = OBJTYPE_SAMPLE;
    // A non-null pointer in the id asks for an automatic identifier. The object's own address
    // serves as one, which no other living sample can share.
    s->header.id = id.pointer ? ObjectId{0, s} : id;
    s->buffer = buffer;
    // Full volume and middle panning are the defaults; sound_sample_copy overwrites them
    // afterwards.
    s->volume = 64;
    s->pitch = pitch;
    s->panning = 128;
    s->format = buffer->format;
    s->length_bytes = buffer->frames * buffer->bytes_per_frame;
    s->loader = loader;
    std::snprintf(s->format_name, sizeof s->format_name, "%s", format_name ? format_name : "");
    ObjectHeader** p = &samples();
    while (*p) p = &(*p)->next;
    *p = &s->header;
    return s;
}

void sound_sample_free(VMState* vm, Sample* s) {
    // Playback ends first because playing channels use the buffer. The sample then leaves the list
    // before its memory goes, so no lookup can reach a freed object.
    snd_stop_sample(s->buffer, -1);
    unlink(s);
    snd_sample_free(s->buffer);
    objdata_free_all(vm, &s->header.user_data);
    sys_free(s);
}

void sound_sample_replace(VMState* vm, const ObjectId& id) {
    // An automatic identifier never collides with an existing sample, so there is nothing to
    // replace.
    if (id.pointer) return;
    // The cast from the list entry works because header lies at the start of Sample.
    if (ObjectHeader* h = objlist_find(samples(), id)) sound_sample_free(vm, reinterpret_cast<Sample*>(h));
}

// The loop takes the head each time and relies on sound_sample_free to unlink it; without that it
// would not end.
void sound_samples_free_all(VMState* vm) {
    while (samples()) sound_sample_free(vm, reinterpret_cast<Sample*>(samples()));
}

int sound_sample_create(VMState* vm, const SampleCreateParams& p, ObjectId* out) {
    if (p.frequency < 256) return ERR_LOWFREQ;
    if (p.count < 0 || p.script_format < 0 || p.script_format > 3) return ERR_WRONGUSAGE;
    const int ch = channels_of(p.script_format);
    const int bpf = ch * bits_of(p.script_format) / 8;
    int64_t frames = p.count;
    // With PCM data a count of 0 means as many frames as the list holds, and the values must
    // divide evenly: 6 stereo values give 3 frames, 7 give ERR_WRONGUSAGE.
    if (p.source == SAMPLESRC_PCM && frames == 0) {
        const auto n = int64_t(p.values->size());
        if (n == 0 || n % ch != 0) return ERR_WRONGUSAGE;
        frames = n / ch;
    }
    // Only file and memory sources can still have 0 frames here, as they have no list to take the
    // count from.
    if (frames == 0) return ERR_WRONGUSAGE;
    int code = 0;
    uint8_t* data = alloc_frames(frames, bpf, &code);
    if (!data) return code;
    code = p.source == SAMPLESRC_PCM ? values_to_frames(p, data, frames * ch) : read_raw(p, data, size_t(frames * bpf));
    if (code) {
        sys_free(data);
        return code;
    }
    // The old sample of this number goes only after the new frames have been read and checked, so
    // a bad value or a short read leaves it in place.
    sound_sample_replace(vm, p.id);
    return finish_sample(data, int32_t(frames), p.frequency, p.script_format, p.id, out);
}

int sound_sample_load(VMState* vm, const ObjectId& id, const char* file, const char* loader, const char* adapter,
                      UserTagList* tags, ObjectId* out) {
    // Here the old sample goes before the load, unlike in sound_sample_create, so a failed load
    // leaves the number without a sample.
    sound_sample_replace(vm, id);
    SoundBuffer* b = nullptr;
    int32_t bytes = 0, frequency = 0, format = 0;
    PluginInfo* used = nullptr;
    char name[256] = {0};
    if (int e = snd_sample_load(file, loader, adapter, tags, &b, &bytes, &frequency, &format, &used, name)) return e;
    Sample* s = sound_sample_link(id, b, frequency, used, name);
    if (!s) {
        snd_sample_free(b);
        return ERR_MEM;
    }
    *out = s->header.id;
    return 0;
}

int sound_convert_frames(const Sample* source, const FrameConvertOptions& o, const FrameLayout& layout,
                         int32_t frames, uint8_t* out) {
    const SoundBuffer* b = source->buffer;
    const int32_t total = b->frames;
    // An end of 0 stands for the end of the source. A start equal to the total then passes the
    // checks, leaves an empty range and yields silence.
    const int32_t end = o.end == 0 ? total : o.end;
    if (o.offset < 0 || o.start < 0 || o.end < 0 || end > total || (o.end != 0 && o.start >= o.end) ||
        o.start > total)
        return ERR_SMPRANGE;
    const int32_t range = end - o.start;
    // The position counts from o.start and is 64 bits wide, since offset plus frames can exceed
    // int32.
    int64_t i = o.offset;
    for (int32_t f = 0; f < frames; ++f, ++i) {
        int32_t v[2] = {0, 0};
        bool silent = range <= 0;
        // Past the range a looping source wraps and any other stays silent to the end. With a
        // range of 4, position 6 becomes 2.
        if (!silent && i >= range) {
            if (o.loop)
                i %= range;
            else
                silent = true;
        }
        if (!silent) read16(b, o.start + int32_t(i), v);
        // A mono target takes the first channel of a stereo source, with no mixing down. A stereo
        // target gets a mono frame twice. v has two entries, so layout.channels must not exceed 2.
        for (int c = 0; c < layout.channels; ++c) {
            const size_t k = size_t(f) * size_t(layout.channels) + size_t(c);
            if (layout.bits == 16) {
                reinterpret_cast<int16_t*>(out)[k] = int16_t(v[c]);
            } else if (layout.is_signed) {
                out[k] = uint8_t(int8_t(v[c] / 256));
            } else {
                // Subtracting 128 equals adding it once the result is cut to 8 bits: 0 gives 128,
                // 32512 gives 255 and -32768 gives 0.
                out[k] = silent ? 128 : uint8_t(v[c] / 256 - 128);
            }
        }
    }
    return 0;
}

int sound_sample_mix(VMState* vm, const SampleMixParams& p, ObjectId* out) {
    if (p.frequency < 256) return ERR_LOWFREQ;
    if (p.frames <= 0 || p.script_format < 0 || p.script_format > 3) return ERR_WRONGUSAGE;
    struct Source {
        const SoundBuffer* b;
        double step, position, scale;
        int32_t threshold, length, loop, mixed;
    };
    std::vector<Source> sources;
    for (const MixSourceParams& m : p.sources) {
        Sample* s = nullptr;
        if (int e = find(m.id, &s)) return e;
        // A pitch of 0 means the sample's own. The negated tests that follow refuse NaN along with
        // values that are too small.
        const double pitch = m.pitch == 0 ? double(s->pitch) : m.pitch;
        if (!(pitch >= 1)) return ERR_WRONGUSAGE;
        if (!(m.offset >= 0)) return ERR_SMPRANGE;
        // The step is how far the source moves per output frame. A source at 22050 mixed into
        // 44100 moves 0.5, so each of its frames is used twice; nothing is interpolated.
        sources.push_back(Source{s->buffer, pitch / p.frequency, m.offset, m.scale, m.threshold, m.length, m.loop, 0});
    }
    const int ch = channels_of(p.script_format), bits = bits_of(p.script_format);
    int code = 0;
    uint8_t* data = alloc_frames(p.frames, ch * bits / 8, &code);
    if (!data) return code;
    for (int32_t j = 0; j < p.frames; ++j) {
        int64_t acc[2] = {0, 0};
        for (Source& s : sources) {
            // A source begins at output frame threshold and ends after length frames. A length of
            // 0 adds nothing, and a negative one never equals mixed, so it sets no limit.
            if (s.threshold > j || s.mixed == s.length || s.b->frames <= 0) continue;
            // The cap comes before the conversion because a double beyond the range of uint64_t
            // has no defined integer value.
            auto pos = uint64_t(std::min(s.position, 1e18));
            if (pos >= uint64_t(s.b->frames)) {
                // The position isn't advanced on this path, so a source that has run out without
                // loop stays silent for the rest of the mix.
                if (!s.loop) continue;
                pos %= uint64_t(s.b->frames);
            }
            int32_t v[2];
            read16(s.b, int32_t(pos), v);
            for (int c = 0; c < 2; ++c) {
                int64_t x = int64_t(v[c]) * 256;  // 24-bit
                if (s.scale != 1.0) x = int64_t(double(x) * s.scale);
                acc[c] += x;
            }
            s.position += s.step;
            s.mixed++;
        }
        // Sources are added without scaling by their number, so loud sums are cut to the signed
        // 24-bit range here. Otherwise the narrowing below would wrap around.
        const int64_t l = std::clamp<int64_t>(acc[0], -8388608, 8388607);
        const int64_t r = std::clamp<int64_t>(acc[1], -8388608, 8388607);
        // Mono is the mean of both sides: one bit of the shift halves the sum and 16 bring 24 bits
        // down to 8. Two sides at 8388607 give 127. The 16-bit case shifts by 9 likewise.
        if (bits == 8 && ch == 1) data[j] = uint8_t(int8_t((l + r) >> 17));
        if (bits == 8 && ch == 2) data[2 * j] = uint8_t(int8_t(l >> 16)), data[2 * j + 1] = uint8_t(int8_t(r >> 16));
        auto* w = reinterpret_cast<int16_t*>(data);
        if (bits == 16 && ch == 1) w[j] = int16_t((l + r) >> 9);
        if (bits == 16 && ch == 2) w[2 * j] = int16_t(l >> 8), w[2 * j + 1] = int16_t(r >> 8);
    }
    // This has to follow the mixing, since the target number may belong to one of the sources,
    // whose buffers are read up to the last frame.
    sound_sample_replace(vm, p.id);
    return finish_sample(data, p.frames, p.frequency, p.script_format, p.id, out);
}

int sound_sample_copy(VMState* vm, const ObjectId& source, const ObjectId& target, ObjectId* out) {
    Sample* s = nullptr;
    if (int e = find(source, &s)) return e;
    // A numbered sample can't be copied onto itself, as replacing the target would free the
    // source.
    if (!target.pointer && !source.pointer && target.number == source.number) return ERR_WRONGUSAGE;
    ObjectDataItem* data = nullptr;
    // The user data and the frames are both duplicated before the target is replaced, so a failure
    // in either leaves the existing target alone.
    if (int e = objdata_copy_all(vm, s->header.user_data, &data)) return e;
    SoundBuffer* b = nullptr;
    if (int e = snd_sample_copy(s->buffer, s->pitch, &b)) {
        objdata_free_all(vm, &data);
        return e;
    }
    const Sample copy = *s;  // the source may be the sample the new number replaces
    sound_sample_replace(vm, target);
    Sample* n = sound_sample_link(target, b, copy.pitch, copy.loader, copy.format_name);
    if (!n) {
        snd_sample_free(b);
        objdata_free_all(vm, &data);
        return ERR_MEM;
    }
    n->volume = copy.volume;
    n->panning = copy.panning;
    n->header.user_data = data;
    *out = n->header.id;
    return 0;
}

int sound_sample_insert(VMState* vm, const ObjectId& source, const ObjectId& target, int32_t position,
                        int32_t count, const FrameConvertOptions& o) {
    Sample *s = nullptr, *t = nullptr;
    if (int e = find(source, &s)) return e;
    if (int e = find(target, &t)) return e;
    // The two must differ: the target's data is rebuilt from the source, and free_source would
    // free the target itself.
    if (s == t) return ERR_WRONGUSAGE;
    if (snd_sample_is_playing(t->buffer)) return ERR_MODIFYPSMP;
    SoundBuffer* tb = t->buffer;
    // A count of 0, a negative one or one beyond the source means the whole source. If o selects a
    // shorter range, the converter fills the rest by looping or with silence.
    if (count <= 0 || count > s->buffer->frames) count = s->buffer->frames;
    position = std::clamp(position, 0, tb->frames);
    const int bpf = tb->bytes_per_frame;
    int code = 0;
    // The result is built in a fresh block, so the target stays as it was if the conversion fails.
    uint8_t* data = alloc_frames(int64_t(tb->frames) + count, bpf, &code);
    if (!data) return code;
    const FrameLayout layout{tb->bits, tb->format == 2 || tb->format == 3, tb->channels};
    // The source is written straight into the gap, in the target's own format. At position 100
    // with 4 bytes per frame the gap starts at byte 400; the old frames go around it below.
    if (int e = sound_convert_frames(s, o, layout, count, data + size_t(position) * bpf)) {
        sys_free(data);
        return e;
    }
    if ((tb->flags & SND_FLAG_SWAPPED) != 0)  // the converter writes machine order
        for (size_t i = size_t(position) * bpf; i < size_t(position + count) * bpf; i += 2)
            std::swap(data[i], data[i + 1]);
    const auto* old = static_cast<const uint8_t*>(tb->data);
    std::memcpy(data, old, size_t(position) * bpf);
    std::memcpy(data + size_t(position + count) * bpf, old + size_t(position) * bpf,
                size_t(tb->frames - position) * bpf);
    snd_sample_replace_data(tb, data, tb->frames + count, t->pitch);
    // This follows the replacement because it needs the buffer's new frame count.
    t->length_bytes = tb->frames * bpf;
    // The source is freed last and only on success, so a failed insertion never costs the script
    // its sample.
    if (o.free_source) sound_sample_free(vm, s);
    return 0;
}

int sound_sample_values(const ObjectId& id, std::vector<int32_t>* values, int32_t* frames) {
    Sample* s = nullptr;
    if (int e = find(id, &s)) return e;
    const SoundBuffer* b = s->buffer;
    values->clear();
    values->reserve(size_t(b->frames) * size_t(b->channels));
    for (int32_t i = 0; i < b->frames; ++i) {
        int32_t v[2];
        read16(b, i, v);
        // 8-bit samples yield -128 to 127 whether they are stored signed or unsigned, as read16
        // removes the bias first. An unsigned 128 is returned as 0.
        for (int c = 0; c < b->channels; ++c) values->push_back(b->bits == 8 ? v[c] / 256 : v[c]);
    }
    *frames = b->frames;
    return 0;
}

namespace {
// Formats other than RIFF WAVE: the first plugin that registered the format saves it.
int save_with_plugin(const Sample* s, const char* file, int32_t format, const char* adapter, UserTagList* tags) {
    int index = 0;
    PluginInfo* plugin = find_saver_plugin(uint32_t(format), PLUGINCAPS_SAVESAMPLE, &index);
    if (!plugin || !plugin->SaveSample) return ERR_UNKNOWNSMPOUT;
    const SoundBuffer* b = s->buffer;
    SampleSaveInfo info{};
    info.data = b->data;
    info.size = b->frames * b->bytes_per_frame;
    info.frames = b->frames;
    info.channels = b->channels == 2 ? 2 : 1;
    info.bits = b->bits;
    info.frequency = s->pitch;
    // Only formats 0 and 1 are unsigned. The frames are handed over as stored, so these flags are
    // what tells the plugin about sign and byte order.
    info.flags = (b->format != 0 && b->format != 1 ? SND_OPEN_SIGNED : 0u) |
                 (snd_sample_is_byteswapped(b) ? SND_OPEN_SWAPPED : 0u);
    info.format_id = format;
    info.adapter = adapter;
    info.user_tags = tags;
    // The plugin answers nonzero for success, the reverse of the convention here.
    return reinterpret_cast<GxpSaveSampleFn>(plugin->SaveSample)(file, &info) ? 0 : ERR_SAVESAMPLE;
}
}  // namespace

int sound_sample_save(const ObjectId& id, const char* file, int32_t format, const char* adapter, UserTagList* tags) {
    Sample* s = nullptr;
    if (int e = find(id, &s)) return e;
    const SoundBuffer* b = s->buffer;
    if (format != 0) return save_with_plugin(s, file, format, adapter, tags);
    const size_t bytes = size_t(b->frames) * size_t(b->bytes_per_frame);
    // Signed 8-bit and byte-swapped 16-bit data are written from a corrected copy.
    std::vector<uint8_t> copy;
    const void* data = b->data;
    // WAVE files hold 8-bit samples unsigned. Taking 128 away modulo 256 converts signed ones: 0
    // becomes 128 and the byte 255, which is -1, becomes 127. The sample's own data isn't touched.
    if (b->format == 2 || b->format == 3 || (b->bits == 16 && (b->flags & SND_FLAG_SWAPPED))) {
        const auto* in = static_cast<const uint8_t*>(b->data);
        copy.assign(in, in + bytes);
        if (b->bits == 8)
            for (uint8_t& v : copy) v = uint8_t(v - 128);
        else
            for (size_t i = 0; i + 1 < bytes; i += 2) std::swap(copy[i], copy[i + 1]);
        data = copy.data();
    }
    VfsStream* f = vfs_open(file, VFS_WRITE, adapter, tags);
    if (!f) {
        set_error_arg_string(file);
        return ERR_WRITEFILE;
    }
    int e = wave_write(f, data, bytes, b->channels, b->bits, uint32_t(s->pitch));
    // ERR_WRITEFILE is kept for a file that can't be opened; the same code from the writer is
    // turned into ERR_WRITE.
    if (e == ERR_WRITEFILE) e = ERR_WRITE;
    // The file is closed even after a failed write, and the earlier error then takes precedence
    // over one from closing.
    if (!vfs_close(f) && !e) e = ERR_CLOSEFILE;  // 1 on success
    return e;
}

int sound_sample_play(const SamplePlayItem* items, int count) {
    for (int i = 0; i < count; ++i) {
        Sample* s = nullptr;
        if (int e = find(items[i].id, &s)) return e;
        const SamplePlayItem& it = items[i];
        // Negative values mean the sample's own setting, for volume and panning too. 0 is a real
        // value: it silences the volume, but as a pitch it ends in ERR_LOWFREQ.
        const int32_t pitch = it.pitch >= 0 ? it.pitch : s->pitch;
        if (pitch < 256) return ERR_LOWFREQ;
        SamplePlaySpec spec{s->buffer, s->header.id, pitch, it.volume >= 0 ? it.volume : s->volume,
                            it.pan >= 0 ? it.pan : s->panning, it.time_ms, it.passes, it.channel};
        int32_t channel = 0;
        if (int e = snd_play_sample(spec, &channel)) return e;
    }
    // This runs once after the loop and not per item, so the items of one call are started as a
    // group.
    return snd_start_pending();
}

int sound_sample_stop(const ObjectId& id) {
    Sample* s = nullptr;
    if (int e = find(id, &s)) return e;
    snd_stop_sample(s->buffer, -1);
    return 0;
}

int sound_sample_set_attrs(const ObjectId& id, int32_t volume, int32_t pitch, int32_t pan) {
    Sample* s = nullptr;
    if (int e = find(id, &s)) return e;
    if (volume >= 0) s->volume = volume;
    if (pitch >= 0) s->pitch = pitch;
    if (pan >= 0) s->panning = pan;
    // All three stored values are passed on, including those the caller left unchanged with a
    // negative argument.
    snd_channel_set_attrs(s->buffer, s->pitch, s->volume, s->panning, -1);
    return 0;
}

int sound_sample_playing(const ObjectId& id, int* out) {
    Sample* s = nullptr;
    if (int e = find(id, &s)) return e;
    *out = snd_sample_is_playing(s->buffer);
    return 0;
}

int32_t sound_pan_value(double value) {
    // These three codes are matched exactly and before the range tests, which would otherwise turn
    // each of them into 0.
    if (value == -100000) return 128;
    if (value == -90000) return 0;
    if (value == -80000) return 255;
    // The negated test sends NaN to 0 together with the negative numbers. What remains is cut to
    // an integer from 0 to 255.
    if (!(value >= 0)) return 0;
    if (value >= 256) return 255;
    return int32_t(value);
}

int sound_sample_wait_end(VMState* vm, const ObjectId& id) {
    if (events_modal_forbidden()) return ERR_FORBIDMODAL;
    for (;;) {
        // The sample is looked up again on every turn because the events pumped below can run
        // script code that frees it. A kept pointer could then dangle; the lookup reports an error
        // instead.
        Sample* s = nullptr;
        if (int e = find(id, &s)) return e;
        if (!snd_sample_is_playing(s->buffer)) return 0;
        int error = 0;
        // A nonzero result ends the wait at once, with whatever error the pump has set, which may
        // be 0.
        if (pump_events(vm, PUMP_WAITING | PUMP_LINE_HOOK, &error)) return error;
        os_sleep(10);
    }
}

namespace {
struct SampleDataHandle {
    // The identifier is kept and not the Sample pointer, so that the release can find out whether
    // the sample still exists.
    ObjectId id;
    void* copy;  // null for direct access
    int32_t frames, frequency;
};
}  // namespace

void* sound_api_sample_data(const ObjectId& id, int direct, PluginSampleData* out) {
    Sample* s = nullptr;
    if (!out || find(id, &s) || !s->buffer || !s->buffer->data) return nullptr;
    SoundBuffer* b = s->buffer;
    // A playing sample is refused, since the caller may change the frames it is given.
    if (snd_sample_is_playing(b)) return nullptr;
    const size_t size = size_t(b->frames) * size_t(b->bytes_per_frame);
    auto* h = static_cast<SampleDataHandle*>(sys_alloc(sizeof(SampleDataHandle), 1));
    if (!h) return nullptr;
    h->id = id;
    h->frames = b->frames;
    h->frequency = b->frequency;
    void* data = b->data;
    // With direct access the caller works on the sample's own memory and changes count at once.
    // Otherwise it gets a copy, which sound_api_sample_data_free writes back.
    if (!direct) {
        h->copy = sys_alloc(size ? size : 1, 0);
        if (!h->copy) {
            sys_free(h);
            return nullptr;
        }
        std::memcpy(h->copy, b->data, size);
        data = h->copy;
    }
    out->data = data;
    out->size = uint32_t(size);
    out->frames = uint32_t(b->frames);
    out->channels = uint32_t(b->channels == 2 ? 2 : 1);
    out->bits = uint32_t(b->bits);
    out->frequency = uint32_t(b->frequency);
    // The bits match SND_OPEN_SWAPPED (1) and SND_OPEN_SIGNED (2) in the plugin header.
    out->flags = (snd_sample_is_byteswapped(b) ? 1u : 0u) | (b->format != 0 && b->format != 1 ? 2u : 0u);
    return h;
}

void sound_api_sample_data_free(void* handle) {
    auto* h = static_cast<SampleDataHandle*>(handle);
    if (!h) return;
    // The copy has exactly one fate: the sample's buffer takes it over, or it is freed here. A
    // direct handle has no copy and leaves only the record to free.
    if (h->copy) {
        Sample* s = nullptr;
        // The copy goes back only into the sample it came from, as long as it has the
        // same frames and nothing plays it.
        if (!find(h->id, &s) && s->buffer && s->buffer->frames == h->frames && !snd_sample_is_playing(s->buffer))
            snd_sample_replace_data(s->buffer, h->copy, h->frames, s->buffer->frequency);
        else
            sys_free(h->copy);
    }
    sys_free(h);
}
