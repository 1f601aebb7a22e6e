// Music objects: opening, playing and its states, subsongs, dynamic music and refills.
#include "media/sound_music.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/error_codes.h"
#include "core/memory.h"
#include "events/event_collect.h"
#include "events/event_dispatch.h"
#include "events/event_records.h"
#include "libs/system_lib.h"
#include "media/audio_channels.h"
#include "media/mod_player.h"
#include "media/music_feed.h"
#include "media/sound_engine.h"
#include "media/sound_samples.h"
#include "media/sound_stream.h"
#include "plugins/plugin_caps.h"
#include "platform/os.h"
#include "runtime/handler_helpers.h"
#include "runtime/object_library.h"
#include "runtime/object_types.h"

namespace {

// The music started or resumed last, used when a command names none. When several may play
// together, a newer start takes this place while the older one plays on, and stopping the newer
// leaves null. The end of a play is not announced here: sync finds it by asking the feed, which is
// why most operations below call it before they trust a music's state. A music's feed is its
// running voice, and null means it has none.
Music* g_current = nullptr;
// The music paused last, the default for resuming. Starting a music clears it, so an older paused
// one can then be resumed only by its identifier.
Music* g_paused = nullptr;
// Set only while the script's fill handler runs. Operations that would start or halt a music
// refuse with ERR_NOCALLBACK meanwhile, and sound_music_fill works only then.
int g_in_callback = 0;

// A reference to the shared list head, so that link and unlink change the list that
// sound_music_list hands out.
ObjectHeader*& musics() { return *sound_music_list(); }

int find(const ObjectId& id, Music** out) {
    int code = 0;
    *out = sound_find_music(id, &code);
    return *out ? 0 : code;
}

// The given music, or the fallback (none: 1055).
int pick(const ObjectId* id, Music* fallback, Music** out) {
    // An identifier that names no music is reported as such; the fallback is not tried.
    if (id) return find(*id, out);
    *out = fallback;
    return fallback ? 0 : ERR_WRONGUSAGE;
}

// Only one music may play at a time when the flag is set, or when the applet's version check
// exists and does not accept 6.0. With no check to ask, several may play together.
int single_music() {
    if (g_single_music) return 1;
    return g_applet_require_version && !g_applet_require_version(6, 0);
}

// A module's stream is a ModPlayer, so it gives null here; callers must test for that or know that
// the music is no module.
SoundStream* stream_of(Music* m) { return m->stream_kind == MUSIC_MODULE ? nullptr : static_cast<SoundStream*>(m->stream); }

// Given to the feed of a dynamic music as its callback, so that a script waiting for events can
// wake and be asked for more frames.
void wake_script() { wake_event_wait(); }

// A stopped music plays from its beginning next time: a module is loaded afresh, a
// stream sought to frame 0, and a dynamic music's queue is emptied and asked for anew
// at its next play.
void rewind_music(Music* m) {
    if (m->stream_kind == MUSIC_MODULE) {
        snd_module_restart(static_cast<ModPlayer*>(m->stream));
        return;
    }
    SoundStream* s = stream_of(m);
    if (!s) return;
    if (!m->dynamic) {
        snd_stream_seek(s, 0);
        return;
    }
    // The lock is needed because the queue is shared with the feed. Only the count is reset here;
    // the nodes stay until start sees refill and clears the queue.
    os_lock_enter(s->queue.lock);
    s->queue.queued_frames = 0;
    os_lock_leave(s->queue.lock);
    m->refill = 1;
}

// A music whose play has ended (by itself, or its channel was taken) becomes stopped.
void sync(Music* m) {
    // Does nothing while the feed still runs, so it can be called at any time. A paused music that
    // lost its channel loses its feed here but stays PAUSED; sound_music_resume uses that to tell
    // the case apart.
    auto* feed = static_cast<MusicFeed*>(m->feed);
    if (!feed || !snd_music_ended(feed)) return;
    snd_music_stop(feed);
    m->feed = nullptr;
    rewind_music(m);
    if (m->state == MUSIC_STATE_PLAYING) {
        m->state = MUSIC_STATE_STOPPED;
        m->current_pass = 1;
        m->position = 0;
        // Cleared again by start, so each play begins with its end unreported.
        m->end_reported = 1;
    }
    if (g_current == m) g_current = nullptr;
}

void sync_all() {
    for (ObjectHeader* h = musics(); h; h = h->next) sync(reinterpret_cast<Music*>(h));
}

// Builds a new feed from the music's fields and makes it the current one. The stream must already
// stand where play should begin, and position must hold the same place in milliseconds, since the
// feed counts its played time from zero. If snd_music_play fails, state and current music stay as
// they were.
int start(VMState* vm, Music* m) {
    if (g_in_callback) return ERR_NOCALLBACK;
    if (m->dynamic && m->refill) {
        // What was queued before the stop has gone: two seconds are asked for first.
        SoundStream* s = stream_of(m);
        m->refill = 0;
        snd_queue_clear(&s->queue);
        g_in_callback = 1;
        // Two seconds in frames: at 44100 Hz the handler is asked for 88200. The last argument is
        // 0 because the queue has just been cleared.
        const int e = fill_music_buffer_event(vm, nullptr, m->header.id, s->pcm.frequency * 2, 0);
        g_in_callback = 0;
        if (e) return e;
    }
    MusicFeed* feed = nullptr;
    int32_t channel = 0;
    // The channel is stored one higher than the play option, so an option of -1 is kept as 0 and
    // goes out as -1 again.
    MusicChannelSpec spec{m->stream_kind, m->stream, m->header.id, m->times, m->current_pass, m->volume,
                          m->channel - 1, m->dynamic ? wake_script : nullptr};
    if (int e = snd_music_play(spec, &feed, &channel)) return e;
    m->feed = feed;
    g_current = m;
    g_paused = nullptr;
    m->state = MUSIC_STATE_PLAYING;
    m->end_reported = 0;
    return 0;
}

// Stops (pause 0) or pauses the music; the state changes even when it did not play.
void halt(Music* m, int pause) {
    // A music whose last frame has played while it was asked to pause has ended.
    if (m->feed && snd_music_ended(static_cast<MusicFeed*>(m->feed))) pause = 0;
    // May drop the feed, so the feed is read only after it.
    sync(m);
    auto* feed = static_cast<MusicFeed*>(m->feed);
    if (pause && feed) {
        snd_music_pause(feed, 1);
        // Taken while the state still says PLAYING: once it is PAUSED, sound_music_position_ms
        // returns the stored position instead of counting.
        m->position = int32_t(std::min<int64_t>(sound_music_position_ms(m), INT32_MAX));
    } else if (feed) {
        snd_music_stop(feed);
        m->feed = nullptr;
    }
    if (!pause) {
        m->current_pass = 1;
        m->position = 0;
        // A music that sync has just ended was rewound there and is STOPPED without a feed, so it
        // is not rewound a second time.
        if (feed || m->state != MUSIC_STATE_STOPPED) rewind_music(m);
    }
    if (g_current == m) g_current = nullptr;
    // Stopping one music leaves another one's place as the paused music untouched.
    g_paused = pause ? m : (g_paused == m ? nullptr : g_paused);
    m->state = pause ? MUSIC_STATE_PAUSED : MUSIC_STATE_STOPPED;
}

// Halts before freeing, because a running feed still reads the stream. With free_all 0 only the
// stream goes, and the name, the tags and the user data stay.
void release(VMState* vm, Music* m, int free_all) {
    halt(m, 0);
    snd_music_free_stream(m->stream_kind, m->stream);
    m->stream = nullptr;
    if (!free_all) return;
    objdata_free_all(vm, &m->header.user_data);
    sys_free(m->file_name);
    free_tag_list(m->user_tags, 0);
}

// Walks the links rather than the nodes, so removing the first music needs no case of its own. A
// music that is not in the list changes nothing.
void unlink(Music* m) {
    for (ObjectHeader** p = &musics(); *p; p = &(*p)->next)
        if (*p == &m->header) {
            *p = m->header.next;
            return;
        }
}

// Leaves the list first, so that no lookup finds a music that is being taken apart. Its waiting
// end events are cancelled because they go by identifier, which a later music may bear again.
void destroy(VMState* vm, Music* m) {
    unlink(m);
    release(vm, m, 1);
    cancel_music_end_events(m->header.id);
    if (g_paused == m) g_paused = nullptr;
    if (g_current == m) g_current = nullptr;
    sys_free(m);
}

// Makes room for a new music under a number already in use. A set pointer asks for a fresh
// identifier, so there is nothing to replace.
void replace(VMState* vm, const ObjectId& id) {
    if (id.pointer) return;
    if (ObjectHeader* h = objlist_find(musics(), id)) destroy(vm, reinterpret_cast<Music*>(h));
}

Music* link(const ObjectId& id) {
    auto* m = static_cast<Music*>(sys_alloc(sizeof(Music), 1));
    if (!m) return nullptr;
    m->header.type = OBJTYPE_MUSIC;
    // With a set pointer the music's own address becomes its identifier, which is unique for as
    // long as it lives.
    m->header.id = id.pointer ? ObjectId{0, m} : id;
    m->volume = 64;
    m->current_pass = 1;
    m->subsong = 1;
    m->subsongs = 1;
    m->times = 1;
    m->stopwatch.stopped = 1;
    // Added at the end, so the list keeps the order of creation; sound_music_needs_fill therefore
    // looks at the oldest music first.
    ObjectHeader** p = &musics();
    while (*p) p = &(*p)->next;
    *p = &m->header;
    return m;
}

// Null text becomes an empty string, so a null result means only that memory ran out.
char* copy_text(const char* text) {
    const size_t n = std::strlen(text ? text : "");
    auto* c = static_cast<char*>(sys_alloc(n + 1, 1));
    if (c && text) std::memcpy(c, text, n);
    return c;
}

// Runs event passes until done() holds: 0 or the pass's error.
template <typename Done>
int wait_until(VMState* vm, Done done) {
    if (events_modal_forbidden()) return ERR_FORBIDMODAL;
    // Tested before the first pass, so a condition that already holds returns without running
    // events, and again after each pass, so the last one is not followed by a needless sleep.
    while (!done()) {
        int error = 0;
        if (pump_events(vm, PUMP_WAITING | PUMP_LINE_HOOK, &error)) return error;
        if (done()) break;
        os_sleep(10);
    }
    return 0;
}

}  // namespace

int sound_in_music_callback() { return g_in_callback; }

int64_t sound_music_position_ms(Music* m) {
    sync(m);
    const auto* feed = static_cast<const MusicFeed*>(m->feed);
    // Without a feed the stored position counts: 0 after a stop, or the target of a seek.
    if (!feed) return m->position;
    int64_t ms = m->position + music_feed_played_ms(feed);
    // The pause has already added the played time to position; adding it again would count it
    // twice.
    if (m->state == MUSIC_STATE_PAUSED) return m->position;
    if (SoundStream* s = stream_of(m); s && !m->dynamic && s->pcm.frequency > 0 && s->pcm.length_frames > 0) {
        const int64_t duration = int64_t(s->pcm.length_frames) * 1000 / s->pcm.frequency;
        // A repeated music wraps: 441000 frames at 44100 Hz last 10000 ms, so a count of 12500
        // gives 2500. Played once, it is held at 10000 instead. Modules and dynamic music have no
        // fixed length here and count on.
        if (m->times != 1 && duration > 0) ms %= duration;
        ms = std::min(ms, duration);
    }
    return ms;
}

int sound_music_open(VMState* vm, const ObjectId& id, const char* file, const char* loader, const char* adapter,
                     UserTagList* tags, ObjectId* out) {
    // The old music goes before the file is opened, so after a failed open the number is free.
    replace(vm, id);
    int32_t kind = 0, seekable = 0, subsongs = 1;
    void* stream = nullptr;
    PluginInfo* used = nullptr;
    if (int e = snd_music_open(file, loader, adapter, tags, 0, &kind, &stream, &seekable, &subsongs, &used)) return e;
    Music* m = link(id);
    char* name = copy_text(file);
    if (!m || !name) {
        // link has already put the music in the list, so it must leave it before its memory goes;
        // the stream has no owner yet and is freed apart.
        if (m) unlink(m), sys_free(m);
        sys_free(name);
        snd_music_free_stream(kind, stream);
        return ERR_MEM;
    }
    m->file_name = name;
    m->stream_kind = kind;
    m->stream = stream;
    // Never set for a module: sound_music_seek relies on this, as stream_of gives it null there.
    m->seekable = kind == MUSIC_MODULE ? 0 : seekable;
    m->subsongs = subsongs > 0 ? subsongs : 1;
    // The loader, the adapter, the tags and the file name are kept because sound_music_subsong
    // opens the file again with them.
    m->loader = used;
    std::snprintf(m->adapter, sizeof m->adapter, "%s", adapter ? adapter : "");
    m->user_tags = copy_tag_list(tags);
    *out = m->header.id;
    return 0;
}

int sound_music_close(VMState* vm, const ObjectId& id) {
    Music* m = nullptr;
    if (int e = find(id, &m)) return e;
    // A playing dynamic music may be the very one the handler is filling, so it cannot be freed
    // under the caller.
    if (g_in_callback && m->dynamic && m->state == MUSIC_STATE_PLAYING) return ERR_NOCALLBACK;
    destroy(vm, m);
    return 0;
}

int sound_music_play(VMState* vm, const ObjectId& id, const MusicPlayOptions& o) {
    Music* m = nullptr;
    if (int e = find(id, &m)) return e;
    // Without this, a music that has just played out would be refused as still playing.
    sync(m);
    if (single_music() && g_current && g_current != m) {
        if (g_in_callback) return ERR_NOCALLBACK;
        halt(g_current, 0);
    }
    if (m->state == MUSIC_STATE_PLAYING) return ERR_MUSPLAYING;
    if (m->state == MUSIC_STATE_PAUSED) return ERR_MUSPAUSED;
    // A negative volume keeps the present one.
    if (o.volume >= 0) m->volume = std::clamp(o.volume, 0, 64);
    m->times = o.times;
    m->channel = o.channel + 1;
    return start(vm, m);
}

int sound_music_halt(VMState*, const ObjectId* id, int pause) {
    Music* m = nullptr;
    // Without an identifier this needs a current music. A pause clears the current one, so a
    // second pause or a stop without an identifier gives 1055.
    if (int e = pick(id, g_current, &m)) return e;
    if (g_in_callback) return ERR_NOCALLBACK;
    halt(m, pause);
    return 0;
}

int sound_music_resume(VMState* vm, const ObjectId* id) {
    Music* m = nullptr;
    if (int e = pick(id, g_paused, &m)) return e;
    if (m->state != MUSIC_STATE_PAUSED) return ERR_MUSNOTPAUSED;
    if (g_in_callback) return ERR_NOCALLBACK;
    // Read before sync, so that a feed lost in between can be told from one that was never there.
    auto* feed = static_cast<MusicFeed*>(m->feed);
    sync(m);
    if (!m->feed && feed) {
        // Its channel was taken while it was paused: the rest has gone with it.
        m->state = MUSIC_STATE_STOPPED;
        return 0;
    }
    // No feed from the start means the music was paused without playing, or was moved by a seek
    // while paused; a new feed starts at the stored position.
    if (!m->feed) return start(vm, m);
    // Go on from where the voice stopped; the position counts on from the pause.
    m->position -= int32_t(music_feed_played_ms(static_cast<MusicFeed*>(m->feed)));
    snd_music_pause(static_cast<MusicFeed*>(m->feed), 0);
    g_current = m;
    g_paused = nullptr;
    m->state = MUSIC_STATE_PLAYING;
    return 0;
}

int sound_music_seek(VMState* vm, const ObjectId& id, double ms) {
    Music* m = nullptr;
    if (int e = find(id, &m)) return e;
    if (!m->seekable || m->dynamic) return ERR_SEEKFORMAT;
    SoundStream* s = stream_of(m);
    const int64_t duration = s->pcm.frequency > 0 ? int64_t(s->pcm.length_frames) * 1000 / s->pcm.frequency : 0;
    // The last valid place is one millisecond before the end, so a music of 10000 ms takes 0 to
    // 9999. The negated test also refuses NaN, and a duration of 0 refuses everything.
    if (!(ms >= 0) || ms > double(duration - 1)) return ERR_SEEKRANGE;
    sync(m);
    const bool playing = m->state == MUSIC_STATE_PLAYING;
    if (playing && g_in_callback) return ERR_NOCALLBACK;
    const int32_t state = m->state;
    // The feed reads the stream, so it must stop before the stream is moved.
    if (m->feed) {
        snd_music_stop(static_cast<MusicFeed*>(m->feed));
        m->feed = nullptr;
    }
    // Milliseconds to frames: 1500 ms at 44100 Hz is frame 66150.
    snd_stream_seek(s, uint32_t(ms * s->pcm.frequency / 1000));
    m->position = int32_t(ms);
    if (playing) return start(vm, m);
    // A paused music plays on from the new place when resumed.
    m->state = state == MUSIC_STATE_PAUSED ? MUSIC_STATE_PAUSED : MUSIC_STATE_STOPPED;
    return 0;
}

int sound_music_set_volume(const ObjectId& id, int32_t volume) {
    Music* m = nullptr;
    if (int e = find(id, &m)) return e;
    // The clamped value is stored as well as passed on, so that the next start uses it too.
    m->volume = std::clamp(volume, 0, 64);
    snd_music_set_volume(static_cast<MusicFeed*>(m->feed), m->volume);
    return 0;
}

int sound_music_is_playing(const ObjectId& id, int* out) {
    Music* m = nullptr;
    if (int e = find(id, &m)) return e;
    sync(m);
    *out = m->state == MUSIC_STATE_PLAYING && !m->end_reported;
    return 0;
}

int sound_music_wait_end(VMState* vm, const ObjectId& id) {
    Music* m = nullptr;
    if (int e = find(id, &m)) return e;
    // Copied because the music itself may be gone after an event pass.
    const ObjectId own = m->header.id;
    return wait_until(vm, [&] {
        int code = 0;
        Music* now = sound_find_music(own, &code);  // the handler may close it
        // Compares addresses before the music is touched. A music that was closed, or replaced by
        // another object under the same number, ends the wait.
        if (now != m) return true;
        sync(m);
        // A pause ends the wait as well as a stop.
        return m->state != MUSIC_STATE_PLAYING;
    });
}

// The number means different things by kind: for a module it is an order position counted from 0,
// for other music a subsong counted from 1. Either way the music plays afterwards, started here if
// it was stopped or paused.
int sound_music_subsong(VMState* vm, int32_t subsong, const ObjectId* id, const MusicPlayOptions* o) {
    Music* m = nullptr;
    if (int e = pick(id, g_current, &m)) return e;
    sync(m);
    if (m->stream_kind == MUSIC_MODULE) {
        // The replayer belongs to its feed thread while that runs: the jump is set
        // between feeds and taken at the next block.
        const bool playing = m->state == MUSIC_STATE_PLAYING;
        if (playing && g_in_callback) return ERR_NOCALLBACK;
        if (m->feed) {
            snd_music_stop(static_cast<MusicFeed*>(m->feed));
            m->feed = nullptr;
            if (m->state == MUSIC_STATE_PAUSED) m->state = MUSIC_STATE_STOPPED;
        }
        auto* player = static_cast<ModPlayer*>(m->stream);
        // Out-of-range orders are brought to the nearest end, so 200 becomes 127, whereas other
        // music reports an error.
        player->pending_order = uint8_t(std::clamp(subsong, 0, 127));
        player->pending_row = 0;
        player->pending_change = 1;
        if (playing) return start(vm, m);
    } else {
        if (subsong < 1 || subsong > m->subsongs) return ERR_WRONGUSAGE;
        // The subsong already loaded only needs to be rewound. A dynamic music has just one, so it
        // always takes this way and its missing file name is not needed.
        if (subsong == m->subsong) {
            if (g_in_callback) return ERR_NOCALLBACK;
            halt(m, 0);
        } else {
            int32_t kind = 0, seekable = 0, subsongs = 1;
            void* stream = nullptr;
            PluginInfo* used = nullptr;
            // The new stream is opened before the old one is given up, so a failed open leaves the
            // music as it was. The opener counts subsongs from 0, hence the - 1.
            if (int e = snd_music_open(m->file_name, loader_name(m->loader), m->adapter, m->user_tags, subsong - 1,
                                       &kind, &stream, &seekable, &subsongs, &used))
                return e;
            halt(m, 0);
            snd_music_free_stream(m->stream_kind, m->stream);
            m->stream_kind = kind;
            m->stream = stream;
            m->seekable = seekable;
            m->subsong = subsong;
        }
    }
    if (m->state == MUSIC_STATE_PLAYING) return 0;
    if (m->state == MUSIC_STATE_PAUSED) m->state = MUSIC_STATE_STOPPED;
    // The default options keep the volume, play once and name no channel.
    return sound_music_play(vm, m->header.id, o ? *o : MusicPlayOptions{-1, 1, -1});
}

int32_t sound_music_module_position(int mode) {
    if (g_current) sync(g_current);
    // -1 says that the current music is no playing module, which also ends
    // sound_music_wait_position; 0 below says that the feed has no position to give yet.
    if (!g_current || g_current->stream_kind != MUSIC_MODULE || g_current->state != MUSIC_STATE_PLAYING) return -1;
    // What is heard: the replayer itself runs ahead by what the feed has mixed.
    int32_t order = 0, row = 0;
    const auto* feed = static_cast<const MusicFeed*>(g_current->feed);
    if (!feed || !music_feed_module_position(feed, &order, &row)) return 0;
    return mode == 1 ? row : order;
}

int sound_music_wait_position(VMState* vm, int mode, int32_t position) {
    if (events_modal_forbidden()) return ERR_FORBIDMODAL;
    if (!g_current) return 0;
    return wait_until(vm, [&] {
        const int32_t now = sound_music_module_position(mode);
        // Tests for reached or passed, not for equal, since a position may go by between two
        // passes.
        return now < 0 || now >= position;
    });
}

int sound_music_create(VMState* vm, const ObjectId& id, int32_t frequency, int32_t script_format, ObjectId* out) {
    if (g_in_callback) return ERR_NOCALLBACK;
    // The handler must exist beforehand, because it is asked for the first frames before this
    // function returns.
    if (g_global_slots[GSLOT_FILLMUSICBUFFER].function < 0) return ERR_NOFMBHANDLER;
    const int32_t format = sound_format_from_script(script_format);
    if (format < 0) return ERR_WRONGUSAGE;
    if (frequency < 256) return ERR_LOWFREQ;
    replace(vm, id);
    int32_t kind = 0;
    void* stream = nullptr;
    // Dynamic 8-bit music is unsigned: formats 0 and 1.
    if (int e = snd_music_create(vm, frequency, format >= 4 ? format : format - 2, &kind, &stream)) return e;
    Music* m = link(id);
    if (!m) {
        snd_music_free_stream(kind, stream);
        return ERR_MEM;
    }
    m->stream_kind = kind;
    m->stream = stream;
    m->dynamic = 1;
    *out = m->header.id;
    g_in_callback = 1;
    // Two seconds are queued ahead of the first play. refill stays unset, so start plays these
    // frames rather than clearing them. If the handler fails, the music still exists and its
    // identifier has been given out.
    const int e = fill_music_buffer_event(vm, nullptr, m->header.id, frequency * 2, 0);
    g_in_callback = 0;
    return e;
}

int sound_music_fill(VMState*, const ObjectId& id, const MusicFillParams& p) {
    if (!g_in_callback) return ERR_NOMUSICCB;
    Music* m = nullptr;
    if (int e = find(id, &m)) return e;
    if (!m->dynamic) return ERR_WRONGUSAGE;
    if (p.count < 0) return ERR_WRONGUSAGE;
    MusicQueue& q = stream_of(m)->queue;
    // A node without data marks the end of the music.
    if (p.type == MUSICFILL_END) return snd_queue_append(&q, nullptr, 0);
    const int bits = q.bits, ch = q.channels;
    // The extra byte keeps the buffer from being empty when count is 0.
    std::vector<uint8_t> frames(size_t(p.count) * size_t(q.bytes_per_frame) + 1);
    if (p.type == MUSICFILL_PCM) {
        for (size_t i = 0; i < size_t(p.count) * size_t(ch); ++i) {
            if (bits == 16)
                reinterpret_cast<int16_t*>(frames.data())[i] = int16_t(p.values[i]);
            else
                frames[i] = uint8_t(p.values[i]);
        }
    } else if (p.type == MUSICFILL_MUTE) {
        // Silence is the middle value 128 in unsigned 8-bit frames and 0 in 16-bit ones.
        std::memset(frames.data(), bits == 8 ? 128 : 0, frames.size());
    }
    if (p.type == MUSICFILL_SAMPLE || p.has_options) {
        // "mute" and "pcm" frames go through the converter too (a sample of the same layout).
        Sample* source = nullptr;
        SoundBuffer held{};
        Sample own{};
        if (p.type == MUSICFILL_SAMPLE) {
            int code = 0;
            source = sound_find_sample(p.sample, &code);
            if (!source) return code;
        } else {
            // The wrapper only borrows the frames, so they stay owned by the vector, and
            // free_source is followed for real samples only.
            held.data = frames.data();
            held.bits = bits;
            held.channels = ch;
            held.bytes_per_frame = q.bytes_per_frame;
            held.format = q.format;
            held.frames = p.count;
            held.flags = bits == 16 ? uint32_t(SND_FLAG_SIGNED) : 0u;
            own.buffer = &held;
            source = &own;
        }
        // A buffer of its own, because the converter may be reading from frames.
        std::vector<uint8_t> out(frames.size());
        const FrameConvertOptions o{p.has_options ? p.loop : 1, p.offset, p.start, p.end, 0};
        if (int e = sound_convert_frames(source, o, FrameLayout{bits, 0, ch}, p.count, out.data())) return e;
        frames.swap(out);
        if (p.type == MUSICFILL_SAMPLE && p.free_source) sound_sample_free(nullptr, source);
    }
    // The nodes played out at the head go first.
    os_lock_enter(q.lock);
    // The lock keeps the feed out while nodes are unlinked. The loop stops at the first node not
    // yet played, and an end mark, having no data, stays in the queue.
    while (q.head && q.head->done && q.head->data) {
        MusicBufferNode* n = q.head;
        q.head = n->next;
        if (q.head) q.head->prev = nullptr; else q.tail = nullptr;
        sys_free(n);
    }
    os_lock_leave(q.lock);
    return snd_queue_append(&q, frames.data(), p.count);
}

int sound_music_flush(VMState* vm, const ObjectId& id) {
    Music* m = nullptr;
    if (int e = find(id, &m)) return e;
    sync(m);
    if (!m->dynamic || m->state != MUSIC_STATE_PLAYING) return ERR_WRONGUSAGE;
    if (g_in_callback) return ERR_NOCALLBACK;
    // The halt sets refill, so the play that follows throws away the queued frames and asks the
    // handler for two new seconds.
    halt(m, 0);
    return sound_music_play(vm, m->header.id, MusicPlayOptions{-1, 1, -1});
}

// Finds the first playing dynamic music with less than a second left and returns the frames
// missing to a full second, or 0. At 44100 Hz, two nodes of 20000 frames with 5000 consumed hold
// 35000, so 9100 are wanted. One music is served per call; *queued gets the queue's own total, not
// the frames left.
int32_t sound_music_needs_fill(ObjectId* owner, int32_t* queued) {
    for (ObjectHeader* h = musics(); h; h = h->next) {
        auto* m = reinterpret_cast<Music*>(h);
        if (!m->dynamic || m->state != MUSIC_STATE_PLAYING || !m->feed) continue;
        MusicQueue& q = stream_of(m)->queue;
        int64_t held = 0;
        os_lock_enter(q.lock);
        for (const MusicBufferNode* n = q.head; n; n = n->next) held += n->frames - n->consumed;
        const int32_t total = q.queued_frames;
        os_lock_leave(q.lock);
        if (held >= q.frequency) continue;
        *owner = m->header.id;
        *queued = total;
        return int32_t(q.frequency - held);
    }
    return 0;
}

int sound_music_collect(VMState* vm) {
    // Comes first, so that a music that has ended is no longer asked for frames.
    sync_all();
    ObjectId owner{};
    int32_t queued = 0;
    const int32_t wanted = sound_music_needs_fill(&owner, &queued);
    if (wanted <= 0 || g_global_slots[GSLOT_FILLMUSICBUFFER].function < 0 || g_in_callback) return 0;
    g_in_callback = 1;
    const int e = fill_music_buffer_event(vm, nullptr, owner, wanted, queued);
    g_in_callback = 0;
    return e;
}

void sound_musics_stop_all() {
    for (ObjectHeader* h = musics(); h; h = h->next) halt(reinterpret_cast<Music*>(h), 0);
}

void sound_musics_free_all(VMState* vm) {
    while (musics()) destroy(vm, reinterpret_cast<Music*>(musics()));
}
