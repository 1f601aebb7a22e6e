// The audio channel table over the software mixer and the platform's audio driver.
#include "media/audio_channels.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <semaphore>
#include <thread>

#include "base/error_codes.h"
#include "media/audio_adapter.h"
#include "core/event_queue.h"
#include "media/audio_mixer.h"
#include "media/music_feed.h"
#include "media/sound_stream.h"
#include "platform/os_devices.h"

namespace {

// Recursive because the calls nest: snd_play_sample holds it while snd_channel_alloc and, inside
// that, snd_service take it again. snd_lock and snd_unlock hand the same mutex to callers.
std::recursive_mutex g_lock;
AudioChannel* g_table = nullptr;  // guarded by g_lock
// Starts at 8 and keeps the size of the last opening attempt that got as far as allocating its
// table, so reopening without a request or an adapter uses that size again.
int32_t g_count = 8;
int32_t g_requested = 0;
// Atomic so that snd_channels_open can read it without g_lock. It is set as the last step of
// opening.
std::atomic<int> g_open{0};
// Numbers the plays, not the channels. Each allocation takes the next value and passes it to the
// mixer, whose notices bring it back, so a notice can be matched to the exact play it came from.
uint32_t g_serial = 0;
int g_adapted = 0;  // the table plays through the audio adapter

AudioMixer* g_mixer = nullptr;
AudioMixer* g_record_mixer = nullptr;  // while a display recording takes the samples
const OsAudioDriver* g_driver = nullptr;
OsAudioDevice* g_device = nullptr;

std::thread g_notice_thread;
std::atomic<bool> g_notice_stop{false};
std::binary_semaphore g_notice_wake{0};

void mixer_fill(void* user, int16_t* samples, size_t frames) { static_cast<AudioMixer*>(user)->render(samples, frames); }

void wake_notice_thread(void*) { g_notice_wake.release(); }

// The notice of a play that is still the channel's (stopped or replaced plays are
// passed over): posts its event and marks an ended channel as stopping.
void forward_notice(const MixerNotice& n) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_table || n.voice < 0 || n.voice >= g_count) return;
    AudioChannel& c = g_table[n.voice];
    // A stopped channel has serial 0 and a reused one has a newer number, so a late notice cannot
    // end or loop the wrong play. For example, if voice 2 ended as play 7 but now holds play 9,
    // the notice is dropped.
    if (c.serial != n.serial) return;
    // The feed is marked as ended even when the event is disabled, because snd_music_ended reads
    // that flag. The stream pointer stays in the record, and stop_channel later uses it to
    // recognise a stopping music.
    if ((c.state == CHAN_MODULE || c.state == CHAN_STREAM) && n.kind == MIXER_NOTICE_END) {
        static_cast<MusicFeed*>(c.stream)->ended.store(1);
        if (snd_event_enabled("onmusicend")) evq_post(EVK_MUSIC_END, c.owner, 0, 0, 0, 1);
        c.previous_state = c.state;
        c.state = CHAN_STOPPING;
        return;
    }
    if (c.state != CHAN_SAMPLE) return;
    c.current_pass = n.pass;
    const int loop = n.kind == MIXER_NOTICE_LOOP;
    if (snd_event_enabled(loop ? "onsampleloop" : "onsampleend"))
        evq_post(loop ? EVK_SAMPLE_LOOP : EVK_SAMPLE_END, c.owner, c.pass_ms, n.pass, c.last_ms, 1);
    // A loop leaves the channel playing. An end only marks it, and the next snd_service frees the
    // record.
    if (!loop) {
        c.previous_state = c.state;
        c.state = CHAN_STOPPING;
    }
}

// Carries the mixer's notices to the event queue, off the thread that renders. The wait times out
// after 100 ms, so both the stop flag and the queue are looked at even without a wake. g_lock is
// taken inside forward_notice for one notice at a time, not across the whole drain.
void notice_thread() {
    while (!g_notice_stop.load()) {
        (void)g_notice_wake.try_acquire_for(std::chrono::milliseconds(100));
        MixerNotice n{};
        while (g_mixer->pop_notice(&n)) forward_notice(n);
    }
}

bool in_table(int32_t channel) { return channel >= 0 && channel < g_count; }

// An all-zero record has to mean a free channel: snd_channel_alloc looks for CHAN_FREE in records
// that were only zeroed. Fields added to AudioChannel must stay valid when set by memset.
void clear(AudioChannel& c) { std::memset(&c, 0, sizeof c); }

// A sample channel whose play the mixer (or the adapter) has finished counts as
// stopping, as does an adapter's finished music.
uint32_t effective_state(int32_t channel) {
    // The recording's mixer is asked first, since a recorded channel plays there even while an
    // adapter is active. The stored state may lag: a sample the mixer has finished stays
    // CHAN_SAMPLE until its notice is handled, and this function hides that gap without changing
    // the record. Needs g_lock, an open table and a valid channel.
    const AudioChannel& c = g_table[channel];
    if (g_record_mixer && c.recorded)
        return c.state == CHAN_SAMPLE && !g_record_mixer->busy(channel) ? uint32_t(CHAN_STOPPING) : c.state;
    if (g_adapted) {
        if (c.state != CHAN_FREE && c.state != CHAN_SAMPLE_READY && adapter_finished(channel, nullptr))
            return CHAN_STOPPING;
        return c.state;
    }
    if (c.state == CHAN_SAMPLE && !g_mixer->busy(channel)) return CHAN_STOPPING;
    return c.state;
}

bool channel_recorded(int32_t channel) { return g_record_mixer && g_table[channel].recorded; }

// A prepared sample counts as playing although no mixer has started it yet, so its attributes can
// be changed and it can be found before snd_start_pending runs.
bool plays(int32_t channel, const SoundBuffer* buffer) {
    return g_table[channel].sample == buffer && (g_table[channel].state == CHAN_SAMPLE_READY ||
                                                 effective_state(channel) == CHAN_SAMPLE);
}

// Silences the channel where it really plays, then frees its record. The caller holds g_lock and
// has checked the table and the number. The output must be stopped before the record is cleared,
// because the recorded flag that selects the mixer is part of that record.
void stop_channel(int32_t channel) {
    if (channel_recorded(channel))
        g_record_mixer->stop(channel);
    else if (g_adapted)
        adapter_free(channel);
    else
        g_mixer->stop(channel);
    // A music whose channel is taken ends; its feed stays with the music.
    if (g_table[channel].state == CHAN_MODULE || g_table[channel].state == CHAN_STREAM ||
        (g_table[channel].state == CHAN_STOPPING && g_table[channel].stream))
        static_cast<MusicFeed*>(g_table[channel].stream)->ended.store(1);
    // This also zeroes the serial, so notices still queued for the stopped play no longer match.
    clear(g_table[channel]);
}

// Needs g_mixer to exist already, as the device gets it as the user pointer of mixer_fill. Every
// failure returns ERR_OPENAUDIO and leaves the mixer for the caller to delete.
int open_device() {
    os_audio_register_builtin();
    g_driver = os_audio_select(nullptr);
    if (!g_driver || !g_driver->open) return ERR_OPENAUDIO;
    if (g_driver->init && g_driver->init() != 0) return ERR_OPENAUDIO;
    OsAudioSpec want{MIXER_RATE, 2, 1024, mixer_fill, g_mixer};
    OsAudioSpec got{};
    g_device = g_driver->open(&want, &got);
    // The driver's init has succeeded by now, so its quit has to balance it before the failure is
    // returned.
    if (!g_device) {
        if (g_driver->quit) g_driver->quit();
        return ERR_OPENAUDIO;
    }
    if (g_driver->pause) g_driver->pause(g_device, 0);
    return 0;
}

}  // namespace

int snd_engine_init() { return 0; }
void snd_engine_exit() { snd_channels_close(); }
void snd_lock() { g_lock.lock(); }
void snd_unlock() { g_lock.unlock(); }

void snd_set_requested_channels(int32_t count) { g_requested = count; }
int32_t snd_channel_count() { return g_count; }
int snd_channels_open() { return g_open.load(); }

int snd_channels_init(int32_t) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // Opening an open table succeeds and changes nothing, so a newly requested count waits for the
    // next opening.
    if (g_open.load()) return 0;
    const bool adapted = snd_adapter() != nullptr;
    // An adapter's own count comes first, then a positive request, then the previous size. With no
    // adapter, a request of 0 and the initial g_count this gives 8 channels.
    int32_t count = adapted ? snd_adapter_channels() : g_requested > 0 ? g_requested : g_count;
    // The channel number doubles as the mixer's voice number, so the table may not be larger than
    // the mixer's voice limit.
    if (count < 1 || count > MIXER_MAX_VOICES) return ERR_OPENAUDIO;
    g_table = new (std::nothrow) AudioChannel[count]();
    // The mixer is created for an adapter too: the notice thread and snd_start_pending use g_mixer
    // without checking it.
    g_mixer = new (std::nothrow) AudioMixer();
    if (!g_table || !g_mixer) {
        delete[] g_table;
        delete g_mixer;
        g_table = nullptr;
        g_mixer = nullptr;
        return ERR_MEM;
    }
    g_count = count;
    // Set before the device opens, so that even the first notices rendered can wake the notice
    // thread.
    g_mixer->set_wake(wake_notice_thread, nullptr);
    if (int e = adapted ? adapter_open(count) : open_device()) {
        delete[] g_table;
        delete g_mixer;
        g_table = nullptr;
        g_mixer = nullptr;
        g_device = nullptr;
        return e;
    }
    g_notice_stop.store(false);
    g_notice_thread = std::thread(notice_thread);
    g_adapted = adapted ? 1 : 0;
    g_open.store(1);
    return 0;
}

// Shuts down in dependency order: first the output that pulls samples, then the notice thread that
// reads the mixer's queue, and only then the table and mixer both of them use.
void snd_channels_close() {
    if (!g_open.load()) return;
    if (g_adapted) {
        std::lock_guard<std::recursive_mutex> hold(g_lock);
        adapter_close();  // no pull runs once it returns
    } else {
        if (g_driver->close) g_driver->close(g_device);  // no render runs once it returns
        g_device = nullptr;
        if (g_driver->quit) g_driver->quit();
    }
    // The flag goes up before the wake, so the thread sees it at once instead of after the rest of
    // its 100 ms wait.
    g_notice_stop.store(true);
    g_notice_wake.release();
    // Joined without g_lock, since the thread may be waiting for that lock in forward_notice and
    // joining with it held would deadlock. For the same reason the caller must not be inside
    // snd_lock.
    g_notice_thread.join();
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (g_record_mixer) g_record_mixer->stop_all();  // its samples may go next
    delete[] g_table;
    delete g_mixer;
    g_table = nullptr;
    g_mixer = nullptr;
    g_adapted = 0;
    g_open.store(0);
}

// Only plays started from now on go to the recording. Channels already playing keep recorded at 0
// and stay on their current output. A second call while recording keeps the existing mixer and its
// rate.
int snd_record_begin(int32_t rate) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (g_record_mixer) return 0;
    g_record_mixer = new (std::nothrow) AudioMixer(rate);
    return g_record_mixer ? 0 : ERR_MEM;
}

// The caller drives the recording's mixer by asking for frames. Without a recording the buffer is
// filled with silence: 100 stereo frames are 200 samples, or 400 bytes.
void snd_record_render(int16_t* out, size_t frames) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_record_mixer) {
        std::memset(out, 0, frames * 2 * sizeof(int16_t));
        return;
    }
    g_record_mixer->render(out, frames);
    // The notice thread drains only g_mixer, so the recording's loop and end notices are forwarded
    // here, on the calling thread.
    MixerNotice n{};
    while (g_record_mixer->pop_notice(&n)) forward_notice(n);
}

void snd_record_end() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_record_mixer) return;
    // Recorded channels are stopped while their mixer still exists, because stop_channel reaches
    // it through g_record_mixer.
    for (int32_t i = 0; g_table && i < g_count; ++i)
        if (g_table[i].recorded) {
            if (g_table[i].state != CHAN_FREE) stop_channel(i);
            g_table[i].recorded = 0;
        }
    delete g_record_mixer;
    g_record_mixer = nullptr;
}

// Passing -1 takes the lowest free channel and fails with ERR_NOCHANNEL if there is none; a given
// number is taken over, ending whatever plays there. Finished channels are freed first so that
// they can be reused. The record returned through out stays reliable only while the caller holds
// g_lock.
int snd_channel_alloc(uint32_t state, ObjectId owner, int32_t* channel, AudioChannel** out) {
    snd_service();
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_table) return ERR_OPENAUDIO;
    int32_t n = *channel;
    if (n == -1) {
        for (n = 0; n < g_count && g_table[n].state != CHAN_FREE; ++n) {}
        if (n == g_count) return ERR_NOCHANNEL;
    } else if (!in_table(n)) {
        return ERR_CHANNELRANGE;
    } else {
        stop_channel(n);
    }
    AudioChannel& c = g_table[n];
    clear(c);
    c.state = state;
    c.owner = owner;
    // Incremented before use, so the first play gets 1 and not the 0 of a cleared record.
    c.serial = ++g_serial;
    *channel = n;
    if (out) *out = &c;
    return 0;
}

int snd_channel_status(int32_t channel, int32_t* owner_type, ObjectId* owner) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_table || !in_table(channel)) return ERR_CHANNELRANGE;
    *owner_type = CHAN_OWNER_NONE;
    *owner = ObjectId{};
    // A finished play falls to the default case and reports no owner, even though its record has
    // not been freed yet.
    switch (effective_state(channel)) {
    case CHAN_SAMPLE_READY:
    case CHAN_SAMPLE: *owner_type = CHAN_OWNER_SAMPLE; break;
    case CHAN_MODULE:
    case CHAN_STREAM:
    case CHAN_MUSIC_ALLOC: *owner_type = CHAN_OWNER_MUSIC; break;
    case CHAN_VIDEO:
    case CHAN_VIDEO_ALLOC: *owner_type = CHAN_OWNER_VIDEO; break;
    default: return 0;
    }
    *owner = g_table[channel].owner;
    return 0;
}

// On the mixers a sample starts in two steps: it is prepared here as CHAN_SAMPLE_READY and begins
// with the next snd_start_pending, which lets several samples start together. If preparing or the
// adapter's start fails, the record is cleared so that the channel is free again.
int snd_play_sample(const SamplePlaySpec& spec, int32_t* out_channel) {
    const SoundBuffer* b = spec.buffer;
    if (!b || !b->data || b->frames <= 0 || spec.pitch <= 0) return ERR_NOCHANNEL;
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    int32_t channel = spec.channel;
    AudioChannel* c = nullptr;
    if (int e = snd_channel_alloc(CHAN_SAMPLE_READY, spec.owner, &channel, &c)) return e;
    SamplePassPlan plan = snd_sample_pass_plan(b->frames, spec.pitch, spec.time_ms, spec.passes);
    c->sample = spec.buffer;
    c->current_pass = 1;
    c->passes = plan.passes;
    c->pass_ms = plan.pass_ms;
    c->last_frames = plan.last_frames;
    c->last_ms = plan.last_ms;
    c->volume = spec.volume;
    // Fixes the output for the whole play: stop, attribute and position calls all follow this
    // flag.
    c->recorded = g_record_mixer ? 1 : 0;
    if (g_adapted && !c->recorded) {
        // The adapter plays whole passes and starts at once; the pan reaches it later,
        // through a change of the channel's attributes.
        c->state = CHAN_SAMPLE;
        AdapterPlay play{CHAN_SAMPLE, spec.owner, b, plan.passes, plan.pass_ms, plan.last_ms, nullptr, nullptr,
                         b->format, spec.pitch, spec.volume};
        if (int e = adapter_start(channel, play)) {
            clear(*c);
            return e;
        }
        *out_channel = channel;
        return 0;
    }
    MixerPlay play{b->data, b->format, b->frames, spec.pitch, spec.volume, spec.pan, plan.passes, plan.last_frames,
                   c->serial};
    if ((c->recorded ? g_record_mixer : g_mixer)->prepare(channel, play) != 0) {
        clear(*c);
        return ERR_NOCHANNEL;
    }
    *out_channel = channel;
    return 0;
}

// Starts every prepared sample in both mixers at once. The states change first, under the same
// lock, because forward_notice ignores a sample's notices unless its channel is CHAN_SAMPLE.
// Adapter samples already have that state and are not affected.
int snd_start_pending() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_table) return 0;
    for (int32_t i = 0; i < g_count; ++i)
        if (g_table[i].state == CHAN_SAMPLE_READY) g_table[i].state = CHAN_SAMPLE;
    g_mixer->start_prepared();
    if (g_record_mixer) g_record_mixer->start_prepared();
    return 0;
}

// With -1 every channel holding the buffer is stopped. With a number, that channel is stopped only
// if it still holds this buffer, so a sound that has since taken it over plays on.
void snd_stop_sample(const SoundBuffer* buffer, int32_t channel) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_table) return;
    for (int32_t i = 0; i < g_count; ++i)
        if ((channel == -1 || channel == i) && g_table[i].sample == buffer && g_table[i].state != CHAN_FREE)
            stop_channel(i);
}

void snd_channel_set_attrs(const SoundBuffer* buffer, int32_t pitch, int32_t volume, int32_t pan,
                           int32_t channel) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_table) return;
    // Picks the first channel playing the buffer. If there is none, channel stays -1 and the range
    // check below returns.
    if (channel == -1)
        for (int32_t i = 0; i < g_count && channel == -1; ++i)
            if (plays(i, buffer)) channel = i;
    if (!in_table(channel)) return;
    if (volume >= 0) g_table[channel].volume = volume;
    if (channel_recorded(channel))
        g_record_mixer->set(channel, pitch, volume, pan);
    else if (g_adapted)
        adapter_set(channel, pitch, volume, pan);
    else
        g_mixer->set(channel, pitch, volume, pan);
}

int snd_sample_is_playing(const SoundBuffer* buffer) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_table) return 0;
    for (int32_t i = 0; i < g_count; ++i)
        if (plays(i, buffer)) return 1;
    return 0;
}

// Reports the first channel playing the buffer that yields a position.
void snd_sample_position(const SoundBuffer* buffer, int32_t* out_ms, int32_t* out_pass) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_table) return;
    for (int32_t i = 0; i < g_count; ++i) {
        int32_t frames = 0, pass = 0;
        if (!plays(i, buffer)) continue;
        if (channel_recorded(i)) {
            if (!g_record_mixer->position(i, &frames, &pass)) continue;
        } else if (g_adapted) {
            if (adapter_position(i, out_ms, out_pass)) return;
            continue;
        } else if (!g_mixer->position(i, &frames, &pass)) {
            continue;
        }
        // Frames become milliseconds at the buffer's own frequency: 22050 frames at 44100 Hz give
        // 500 ms. The 64-bit product is needed because frames times 1000 passes the 32-bit limit
        // after about 2.1 million frames. A frequency of 0 or less becomes 1 to avoid dividing by
        // zero, and the mixer's 1-based pass is returned 0-based.
        const int32_t pitch = buffer->frequency > 0 ? buffer->frequency : 1;
        *out_ms = int32_t(int64_t(frames) * 1000 / pitch);
        *out_pass = pass - 1;
        return;
    }
}

int snd_music_play(const MusicChannelSpec& spec, MusicFeed** out_feed, int32_t* out_channel) {
    *out_feed = nullptr;
    if (!spec.stream) return ERR_NOCHANNEL;
    // Only the other kinds carry a SoundStream, so a module must skip this cast.
    if (spec.kind != MUSIC_MODULE) {
        const int32_t format = static_cast<const SoundStream*>(spec.stream)->format;
        if (format < 0 || format > 5) return ERR_8OR16BITONLY;
    }
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    int32_t channel = spec.channel;
    AudioChannel* c = nullptr;
    const uint32_t state = spec.kind == MUSIC_MODULE ? CHAN_MODULE : CHAN_STREAM;
    if (int e = snd_channel_alloc(state, spec.owner, &channel, &c)) return e;
    // An audio adapter gets a sound stream in its own format and frequency; the mixer (and
    // the recording's) gets what it mixes; a module renders in the mixer's format for both.
    const bool to_adapter = g_adapted && !g_record_mixer;
    const int32_t native = to_adapter && spec.kind != MUSIC_MODULE ? 1 : 0;
    // Until an output accepts the play, the feed belongs to this function, so each failure below
    // clears the channel and then frees the feed.
    MusicFeed* feed =
        music_feed_start(MusicFeedSpec{spec.kind, spec.stream, spec.passes, spec.pass, spec.wake, native});
    if (!feed) {
        clear(*c);
        return ERR_MEM;
    }
    // A head start, so that the voice does not begin with an empty ring.
    for (int i = 0; i < 200 && feed->ring.space() > feed->ring.capacity / 2 && !feed->ring.finished.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Must be set before g_lock is released: forward_notice and stop_channel use the pointer
    // unchecked while the state is CHAN_MODULE or CHAN_STREAM.
    c->stream = feed;
    c->volume = spec.volume;
    c->passes = spec.passes;
    c->recorded = g_record_mixer ? 1 : 0;
    if (to_adapter) {
        const int32_t format = native ? static_cast<const SoundStream*>(spec.stream)->format : 5;
        AdapterPlay play{state, spec.owner, nullptr, spec.passes, 0, 0, &feed->ring, feed, format, feed->rate, spec.volume};
        if (int e = adapter_start(channel, play)) {
            clear(*c);
            music_feed_free(feed);
            return e;
        }
    } else if ((c->recorded ? g_record_mixer : g_mixer)->play_stream(channel, &feed->ring, spec.volume, c->serial) !=
               0) {
        clear(*c);
        music_feed_free(feed);
        return ERR_NOCHANNEL;
    }
    *out_feed = feed;
    *out_channel = channel;
    // The feed now belongs to the caller. Losing the channel only marks it as ended;
    // snd_music_stop is what frees it.
    return 0;
}

int snd_video_channel_alloc(ObjectId owner, int32_t channel, MixerRing* ring, int32_t rate, int32_t volume,
                            int32_t* out_channel) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_table) return ERR_OPENAUDIO;
    AudioChannel* c = nullptr;
    if (int e = snd_channel_alloc(CHAN_VIDEO, owner, &channel, &c)) return e;
    // The recorded flag stays 0 and the stream stays null for a video, so later calls use the
    // adapter or g_mixer, and stop_channel does not treat the video's ring as a music feed.
    c->volume = volume;
    if (g_adapted) {
        // Format 5 plays 16-bit stereo frames, 4 mono ones.
        const int32_t format = ring->channels() == 2 ? 5 : 4;
        AdapterPlay play{CHAN_VIDEO, owner, nullptr, 0, 0, 0, ring->stream(), nullptr, format, rate, volume};
        if (int e = adapter_start(channel, play)) {
            clear(*c);
            return e;
        }
    } else if (g_mixer->play_stream(channel, ring->stream(), volume, c->serial, rate) != 0) {
        clear(*c);
        return ERR_NOCHANNEL;
    }
    *out_channel = channel;
    return 0;
}

// Only the ring's flag changes, without g_lock; the channel keeps its state and owner while
// paused.
void snd_music_pause(MusicFeed* feed, int paused) {
    if (feed) feed->ring.paused.store(paused ? 1 : 0, std::memory_order_release);
}

// The channel is stopped before the feed is freed, because the output reads the ring inside the
// feed. If another play has already taken the channel, nothing matches and just the feed is freed.
void snd_music_stop(MusicFeed* feed) {
    if (!feed) return;
    {
        std::lock_guard<std::recursive_mutex> hold(g_lock);
        for (int32_t i = 0; g_table && i < g_count; ++i)
            if (g_table[i].stream == feed) stop_channel(i);
    }
    music_feed_free(feed);
}

void snd_music_set_volume(MusicFeed* feed, int32_t volume) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    for (int32_t i = 0; feed && g_table && i < g_count; ++i)
        if (g_table[i].stream == feed && g_table[i].state != CHAN_STOPPING) {
            g_table[i].volume = volume;
            if (channel_recorded(i))
                g_record_mixer->set(i, -1, volume, -1);
            else if (g_adapted)
                adapter_set(i, -1, volume, -1);
            else
                g_mixer->set(i, -1, volume, -1);
        }
}

int snd_music_ended(const MusicFeed* feed) { return feed && feed->ended.load() ? 1 : 0; }

namespace {
// A video remembers only its channel number, and another play may have taken that channel since.
// Comparing state and both halves of the owner keeps a late free or volume change away from the
// new play.
bool video_owns(int32_t channel, const ObjectId& owner) {
    return g_table && in_table(channel) && g_table[channel].state == CHAN_VIDEO &&
           g_table[channel].owner.number == owner.number && g_table[channel].owner.pointer == owner.pointer;
}
}  // namespace

void snd_video_channel_free(int32_t channel, const ObjectId& owner) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (video_owns(channel, owner)) stop_channel(channel);
}

void snd_video_channel_volume(int32_t channel, const ObjectId& owner, int32_t volume) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!video_owns(channel, owner)) return;
    g_table[channel].volume = volume;
    if (g_adapted)
        adapter_set(channel, -1, volume, -1);
    else
        g_mixer->set(channel, -1, volume, -1);
}

void snd_channels_stop_all() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_table) return;
    for (int32_t i = 0; i < g_count; ++i) stop_channel(i);
}

void snd_service() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_table) return;
    // Only the channels the notice thread has marked: an end notice still on its way
    // finds its channel as it was.
    for (int32_t i = 0; i < g_count; ++i) {
        int due = 0;
        // An adapter's finished channel is kept a second for what the plugin still plays.
        if (g_table[i].state == CHAN_STOPPING || (g_adapted && adapter_finished(i, &due) && due)) stop_channel(i);
    }
}
