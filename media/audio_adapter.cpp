// The audio adapter bridge: registration, the calls into the plugin and the pull callback.
#include "media/audio_adapter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "core/event_queue.h"
#include "media/audio_channels.h"
#include "media/audio_mixer.h"
#include "media/music_feed.h"
#include "media/sound_samples.h"
#include "media/sound_plugin.h"
#include "media/sound_stream.h"
#include "plugins/plugin_api.h"
#include "plugins/plugin_api_services.h"
#include "plugins/plugin_info.h"

namespace {

// Connects the sound channels to a plugin that does the output. A plugin registers while the
// window is open, adapter_open creates the channel table and opens its audio, and adapter_start
// allocates a plugin channel with adapter_pull as its callback. The plugin then pulls frames from
// a sample, a music ring or a video ring, while the script thread follows progress through the
// entry's atomics. Each plugin channel holds the address of its table entry, so channels must be
// freed before the table goes.
constexpr int32_t kDefaultBufferSize = 2048;
constexpr int64_t kGraceMs = 1000;  // a finished channel is kept this long

PluginInfo* g_adapter = nullptr;
// 1 while a plugin may become the adapter; updates by the active adapter do not depend on it.
int g_window = 0;
int32_t g_channels = 0;

// A steady clock, so setting the system time does not disturb positions or the grace period.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Formats outside 0 to 5 give 0, which adapter_start refuses for samples.
int32_t bytes_per_frame(int32_t format) {
    static constexpr int32_t kBytes[6] = {1, 2, 1, 2, 2, 4};
    return format >= 0 && format <= 5 ? kBytes[format] : 0;
}

// One channel of the table as the adapter plays it. The script thread fills the plain
// fields before AllocAudioChannel and clears them after FreeAudioChannel; in between
// only the pull touches the pull's fields.
struct AdapterChannel {
    // Null while the plugin has no channel for this entry; adapter_set and adapter_position test
    // it.
    void* handle = nullptr;
    uint32_t kind = 0;
    ObjectId owner{};
    const uint8_t* data = nullptr;
    int32_t frame_bytes = 0, frames = 0, passes = 0, pass_ms = 0, last_ms = 0;
    int32_t format = 5;
    MixerStream* stream = nullptr;
    MusicFeed* feed = nullptr;
    int32_t volume = -1, pan = -1, pitch = -1;  // as last sent to the plugin
    // The pull's own.
    int32_t pass = 0, played = 0, started = 0;
    // Read by the script thread.
    std::atomic<int32_t> current_pass{0};
    // Stored with release after end_ms and read with acquire, so whoever sees 1 also sees the end
    // time.
    std::atomic<int> finished{0};
    std::atomic<int64_t> start_ms{0}, end_ms{0};

    // Not for use while the plugin may still pull, as it resets the pull's plain fields too.
    void clear() {
        handle = nullptr;
        kind = 0;
        owner = ObjectId{};
        data = nullptr;
        frame_bytes = frames = passes = pass_ms = last_ms = 0;
        format = 5;
        stream = nullptr;
        feed = nullptr;
        volume = pan = pitch = -1;
        pass = played = started = 0;
        current_pass.store(0);
        finished.store(0);
        start_ms.store(0);
        end_ms.store(0);
    }
};

// The entries must not move while audio is open, because the plugin holds pointers to them.
AdapterChannel* g_adapter_table = nullptr;
int32_t g_adapter_count = 0;

// The end time is stored first; the other way round, a reader could see the channel finished with
// an end time of 0 and take it as due at once.
void finish(AdapterChannel& c) {
    c.end_ms.store(now_ms() + kGraceMs);
    c.finished.store(1, std::memory_order_release);
}

// Nothing is queued unless the event in question is enabled.
void post_sample(AdapterChannel& c, bool loop, int32_t pass) {
    if (snd_event_enabled(loop ? "onsampleloop" : "onsampleend"))
        evq_post(loop ? EVK_SAMPLE_LOOP : EVK_SAMPLE_END, c.owner, c.pass_ms, pass, c.last_ms, 1);
}

// Whole passes of the sample; the loop event at the start of each, the end event after
// the last frame of the last.
int32_t pull_sample(AdapterChannel& c, uint8_t* out, int32_t wanted) {
    if (c.finished.load(std::memory_order_relaxed)) return 0;
    // Timing starts with the first pull, not with the allocation, so a delay before the plugin
    // asks for data does not count as playing time.
    if (!c.started) {
        c.started = 1;
        c.pass = 1;
        c.current_pass.store(1);
        c.start_ms.store(now_ms());
        post_sample(c, true, 1);
    }
    int32_t done = 0;
    while (done < wanted) {
        // With 1000 frames, 2 passes and 1500 wanted, the first turn copies 1000, then pass 2
        // begins here and gives 500. The next pull copies the other 500 and finishes.
        if (c.played >= c.frames) {
            c.pass++;
            c.played = 0;
            c.current_pass.store(c.pass);
            post_sample(c, true, c.pass);
        }
        const int32_t n = std::min(wanted - done, c.frames - c.played);
        std::memcpy(out + size_t(done) * size_t(c.frame_bytes), c.data + size_t(c.played) * size_t(c.frame_bytes),
                    size_t(n) * size_t(c.frame_bytes));
        done += n;
        c.played += n;
        // With passes 0 this is never true, so the sample repeats until the channel is freed. At
        // the end the count returned may be less than wanted, and the rest of the buffer is left
        // unwritten.
        if (c.played >= c.frames && c.passes != 0 && c.pass >= c.passes) {
            post_sample(c, false, c.pass);
            finish(c);
            break;
        }
    }
    return done;
}

// `count` ring values (16-bit) written as the channel's format: 16-bit as they are,
// 8-bit as their high byte, unsigned (formats 0 and 1) offset by 128.
void put_values(const AdapterChannel& c, const int16_t* values, size_t count, uint8_t* out) {
    // Two bytes per value means a 16-bit format, so the ring's values need no conversion.
    if (c.frame_bytes == 2 * int32_t(c.stream->channels)) {
        std::memcpy(out, values, count * 2);
        return;
    }
    const int offset = c.format <= 1 ? 128 : 0;
    // For unsigned formats -32768 becomes 0, 0 becomes 128 and 32767 becomes 255.
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t((values[i] >> 8) + offset);
}

// Silence in the channel's format for `frames` frames.
void put_silence(const AdapterChannel& c, uint8_t* out, int32_t frames) {
    // The midpoint of unsigned 8-bit sound is 128; zeros would be its lowest value, not silence.
    std::memset(out, c.format <= 1 ? 128 : 0, size_t(frames) * size_t(c.frame_bytes));
}

// What the music feed decoded; silence while it is behind or paused; the end once it has
// finished and everything it wrote was pulled. The ring's values go out through a piece
// of fixed size here, so 8-bit formats need no buffer of the plugin's size.
int32_t pull_music(AdapterChannel& c, uint8_t* out, int32_t wanted) {
    if (c.finished.load(std::memory_order_relaxed)) return 0;
    MixerStream& s = *c.stream;
    // While paused the ring is left alone, so playback resumes where it stopped. The full count is
    // returned because a short one marks the end.
    if (s.paused.load(std::memory_order_acquire)) {
        put_silence(c, out, wanted);
        return wanted;
    }
    // Read before the ring is emptied. If it were read afterwards, the feed could add its last
    // frames and finish in between, and those frames would be lost.
    const int ended = s.finished.load(std::memory_order_acquire);
    constexpr uint32_t kPiece = 1024;
    // Two values per frame, enough for stereo.
    int16_t piece[kPiece * 2];
    int32_t n = 0;
    while (n < wanted) {
        const uint32_t ask = std::min<uint32_t>(kPiece, uint32_t(wanted - n));
        const uint32_t got = s.take(piece, ask);
        put_values(c, piece, size_t(got) * s.channels, out + size_t(n) * size_t(c.frame_bytes));
        n += int32_t(got);
        // The ring had less than was asked for; the code below decides whether that is a delay or
        // the end.
        if (got < ask) break;
    }
    // A full buffer is returned even if the feed has finished; the end is taken up by the pull
    // that comes up short.
    if (n == wanted) return n;
    if (!ended) {
        put_silence(c, out + size_t(n) * size_t(c.frame_bytes), wanted - n);
        return wanted;
    }
    c.feed->ended.store(1);
    // Sent once per playback, since finish() makes later pulls return at the top.
    if (snd_event_enabled("onmusicend")) evq_post(EVK_MUSIC_END, c.owner, 0, 0, 0, 1);
    finish(c);
    return n;
}

// A video's ring (mono or stereo): what it holds, silence for the rest.
int32_t pull_video(AdapterChannel& c, uint8_t* out, int32_t wanted) {
    // The ring is copied without put_values, so a video channel must have a 16-bit format with the
    // stream's number of channels. It never marks itself finished.
    auto* samples = reinterpret_cast<int16_t*>(out);
    const size_t channels = c.stream->channels;
    const auto n = int32_t(c.stream->take(samples, uint32_t(wanted)));
    std::memset(samples + size_t(n) * channels, 0, size_t(wanted - n) * 2 * channels);
    return wanted;
}

// The callback given to AllocAudioChannel; user is the table entry. Returns the number of frames
// delivered, which falls below the request only when a sample or music ends.
int32_t adapter_pull(void*, void*, void* buffer, int32_t frames, void* user) {
    auto* c = static_cast<AdapterChannel*>(user);
    if (!c || !buffer || frames <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    switch (c->kind) {
    case CHAN_SAMPLE: return pull_sample(*c, out, frames);
    case CHAN_MODULE:
    case CHAN_STREAM: return pull_music(*c, out, frames);
    case CHAN_VIDEO: return pull_video(*c, out, frames);
    default: return frames;
    }
}

// The cast is unchecked: Fn has to match the signature of the entry point passed in.
template <typename Fn>
Fn entry(GxpEntry e) {
    return reinterpret_cast<Fn>(e);
}

// False for every channel while no table is open, so the functions below can be called without
// audio running.
bool adapter_in_table(int32_t channel) { return g_adapter_table && channel >= 0 && channel < g_adapter_count; }

int api_register_adapter(PluginInfo* info, uint32_t flags, PluginTagItem* tags) {
    return sound_register_adapter(info, flags, tags);
}
// Rebuilds the host's id from the plugin's number and pointer; the tag argument is ignored.
void* api_sample_data(PluginObjectId* sample, int direct, void*, PluginSampleData* out) {
    if (!sample) return nullptr;
    return sound_api_sample_data(ObjectId{sample->number, sample->pointer}, direct, out);
}

}  // namespace

// Either changes the buffer size of the active adapter or makes the plugin the adapter, replacing
// one that is not marked fixed.
int sound_register_adapter(PluginInfo* plugin, uint32_t flags, const PluginTagItem* tags) {
    if (!plugin || !(plugin->capabilities & PLUGINCAPS_AUDIOADAPTER)) return ERR_WRONGUSAGE;
    // The active adapter may do this at any time, even when fixed. The update flag from another
    // plugin falls through to a full registration.
    if ((flags & AUDIOADAPTER_UPDATE) && plugin == g_adapter) {
        for (const PluginTagItem* t = tags; t && t->tag != 0; ++t)
            if (t->tag == AUDIOTAG_BUFFER_SIZE) plugin->audio_buffer_size = uint32_t(t->value);
        return 0;
    }
    if (!g_window || (g_adapter && (g_adapter->audio_flags & AUDIOADAPTER_FIXED))) return ERR_SETADAPTER;
    g_adapter = plugin;
    plugin->audio_flags = flags;
    plugin->audio_buffer_size = kDefaultBufferSize;
    // The host's own channel count applies unless a tag names another.
    g_channels = snd_channel_count();
    for (const PluginTagItem* t = tags; t && t->tag != 0; ++t) {
        // Clamped before narrowing: a value of 5000000000 becomes 1048576 instead of being cut to
        // 32 bits.
        if (t->tag == AUDIOTAG_BUFFER_SIZE) plugin->audio_buffer_size = uint32_t(t->value);
        else if (t->tag == AUDIOTAG_CHANNELS) g_channels = int32_t(std::clamp<int64_t>(t->value, -1, 1 << 20));
    }
    // No channels (or a count below none) leaves no adapter active.
    if (g_channels <= 0) {
        g_adapter = nullptr;
        plugin->audio_flags = 0;
        g_channels = 0;
        return ERR_SETADAPTER;
    }
    return 0;
}

void sound_adapters_allow(int allow) { g_window = allow ? 1 : 0; }
PluginInfo* snd_adapter() { return g_adapter; }
int32_t snd_adapter_channels() { return g_channels; }
int32_t snd_adapter_buffer_size() { return g_adapter ? int32_t(g_adapter->audio_buffer_size) : kDefaultBufferSize; }

// Only drops the registration and shuts the window. adapter_close has to come first, as it needs
// g_adapter to free the channels and close the audio.
void sound_adapter_reset() {
    g_adapter = nullptr;
    g_channels = 0;
    g_window = 0;
}

// Does nothing for a plugin that is not the adapter. The window keeps its state, and open audio
// has to be closed beforehand here too.
void sound_adapter_forget(const PluginInfo* plugin) {
    if (plugin && g_adapter == plugin) {
        g_adapter = nullptr;
        g_channels = 0;
    }
}

void sound_adapter_install_plugin_services() {
    // Static, so the address handed over below stays valid.
    static AudioApi audio;
    // Starts from the current table, so the services not replaced here remain as they were.
    audio = *plugin_api_table()->audio;
    audio.api_sample_data = api_sample_data;
    audio.api_sample_data_free = sound_api_sample_data_free;
    audio.sound_register_adapter = api_register_adapter;
    plugin_api_set_audio(&audio);
}

// Builds the table before opening the plugin's audio and removes it again if that fails, so a
// table exists only together with open audio.
int adapter_open(int32_t count) {
    if (!g_adapter || !g_adapter->OpenAudio) return ERR_OPENAUDIO;
    g_adapter_table = new (std::nothrow) AdapterChannel[size_t(count)];
    if (!g_adapter_table) return ERR_MEM;
    g_adapter_count = count;
    void* handle = entry<GxpOpenAudioFn>(g_adapter->OpenAudio)(nullptr, nullptr);
    if (!handle) {
        delete[] g_adapter_table;
        g_adapter_table = nullptr;
        g_adapter_count = 0;
        return ERR_OPENAUDIO;
    }
    g_adapter->audio_handle = handle;
    return 0;
}

// Channels go first, then the audio, and the table last, because the plugin's callbacks work on
// its entries. A second call returns at once.
void adapter_close() {
    if (!g_adapter_table) return;
    for (int32_t i = 0; i < g_adapter_count; ++i) adapter_free(i);
    if (g_adapter && g_adapter->audio_handle && g_adapter->CloseAudio)
        entry<GxpCloseAudioFn>(g_adapter->CloseAudio)(g_adapter->audio_handle);
    if (g_adapter) g_adapter->audio_handle = nullptr;
    delete[] g_adapter_table;
    g_adapter_table = nullptr;
    g_adapter_count = 0;
}

int adapter_start(int32_t channel, const AdapterPlay& play) {
    if (!adapter_in_table(channel) || !g_adapter->AllocAudioChannel) return ERR_ALLOCCHANNEL;
    AdapterChannel& c = g_adapter_table[channel];
    // Ends whatever the channel was playing and resets the entry, so only the fields that differ
    // from the defaults are set below.
    adapter_free(channel);
    c.kind = play.kind;
    c.owner = play.owner;
    // Volume and pitch go along with the allocation and are noted as sent. Pan stays -1, so the
    // first valid pan given to adapter_set is passed on.
    c.volume = play.volume;
    c.pitch = play.rate;
    int32_t format = play.format;
    if (play.kind == CHAN_SAMPLE) {
        format = play.sample->format;
        c.data = static_cast<const uint8_t*>(play.sample->data);
        c.frame_bytes = bytes_per_frame(format);
        c.frames = play.sample->frames;
        c.passes = play.passes;
        c.pass_ms = play.pass_ms;
        c.last_ms = play.last_ms;
        // Rejects an empty sample, since with 0 frames and endless passes the loop in pull_sample
        // would never advance.
        if (!c.data || c.frame_bytes == 0 || c.frames <= 0) {
            c.clear();
            return ERR_ALLOCCHANNEL;
        }
    } else {
        c.stream = play.stream;
        c.feed = play.feed;
        c.frame_bytes = bytes_per_frame(format);
    }
    c.format = format;
    // Called after all fields are filled in, because the plugin may start pulling before this call
    // returns.
    c.handle = entry<GxpAllocAudioChannelFn>(g_adapter->AllocAudioChannel)(
        g_adapter->audio_handle, format, play.rate, play.volume, adapter_pull, 0, &c, 0);
    if (!c.handle) {
        c.clear();
        return ERR_ALLOCCHANNEL;
    }
    return 0;
}

// May be called for an idle channel. The plugin's channel is released before the entry is cleared,
// since a pull still reads the entry until then.
void adapter_free(int32_t channel) {
    if (!adapter_in_table(channel)) return;
    AdapterChannel& c = g_adapter_table[channel];
    if (c.handle && g_adapter->FreeAudioChannel)
        entry<GxpFreeAudioChannelFn>(g_adapter->FreeAudioChannel)(g_adapter->audio_handle, c.handle);
    c.clear();
}

// Sends only what has changed. A negative volume or pan, or a pitch below 1, leaves that attribute
// alone.
void adapter_set(int32_t channel, int32_t pitch, int32_t volume, int32_t pan) {
    if (!adapter_in_table(channel) || !g_adapter_table[channel].handle || !g_adapter->SetChannelAttributes) return;
    AdapterChannel& c = g_adapter_table[channel];
    // Three attributes at most, plus the zeroed entry that ends the list.
    PluginTagItem tags[4] = {};
    int n = 0;
    // The assignment inside the tag also records the value as sent, so repeating the same volume
    // sends nothing.
    if (volume >= 0 && volume != c.volume) tags[n++] = PluginTagItem{AUDIOATTR_VOLUME, 0, c.volume = volume};
    if (pan >= 0 && pan != c.pan) tags[n++] = PluginTagItem{AUDIOATTR_PANNING, 0, c.pan = pan};
    if (pitch > 0 && pitch != c.pitch) tags[n++] = PluginTagItem{AUDIOATTR_PITCH, 0, c.pitch = pitch};
    if (n == 0) return;
    entry<GxpSetChannelAttributesFn>(g_adapter->SetChannelAttributes)(g_adapter->audio_handle, c.handle, tags);
}

// Returns 1 once the pull has reached the end; *due turns 1 only after the grace period has passed
// as well.
int adapter_finished(int32_t channel, int* due) {
    if (!adapter_in_table(channel) || !g_adapter_table[channel].finished.load(std::memory_order_acquire)) return 0;
    if (due) *due = now_ms() >= g_adapter_table[channel].end_ms.load() ? 1 : 0;
    return 1;
}

int adapter_position(int32_t channel, int32_t* ms, int32_t* pass) {
    if (!adapter_in_table(channel) || !g_adapter_table[channel].handle) return 0;
    const AdapterChannel& c = g_adapter_table[channel];
    const int32_t current = c.current_pass.load();
    const int64_t start = c.start_ms.load();
    // Nothing has been pulled yet, or the channel plays music or video, whose pulls do not count
    // passes: the position is 0, but the call still succeeds.
    if (current == 0 || start == 0) {
        *ms = 0;
        *pass = 0;
        return 1;
    }
    // With passes of 2000 ms, 4500 ms after the start in pass 3, this gives 4500 - 2 x 2000 = 500
    // ms, and *pass is 2, counted from 0. The clamp below is needed because the clock and the
    // pulled frames do not run in step.
    const int64_t into = now_ms() - start - int64_t(current - 1) * c.pass_ms;
    *ms = int32_t(std::clamp<int64_t>(into, 0, c.pass_ms));
    *pass = current - 1;
    return 1;
}
