/*
 * Opens sound files as streams, through the built-in IFF and WAVE readers, a module probe or
 * loader plugins, and turns them into samples or music. snd_stream_open walks the loader chain and
 * leaves a SoundStream whose kind selects the branch in decoding, seeking, closing and naming.
 * Loading a sample decodes the stream into one buffer and closes it; music keeps the stream, or
 * swaps it for a ModPlayer built from the file's image. Dynamic music has no file: blocks are
 * appended to a locked queue that decoding drains. What an open returns must be released with the
 * matching free call, for music with the same kind.
 */
#include "media/sound_stream.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "codecs/svx.h"
#include "codecs/wave.h"
#include "core/memory.h"
#include "files/vfs_stream.h"
#include "media/mod_player.h"
#include "media/sound_plugin.h"
#include "plugins/plugin_caps.h"
#include "runtime/errors.h"
#include "runtime/tags.h"

namespace {

constexpr uint32_t kOpenMode = VFS_READ | VFS_ADAPTERS | VFS_NOSEEK_OK;
// Module files hold at most 128 patterns and 31 samples of 128 KiB.
constexpr int64_t kModuleMaxBytes = int64_t(16) << 20;

// Gives the plugin's entry in its callable type, or null. An entry marked as foreign is handed to
// call_foreign with its argument count and null is returned, so callers handle it exactly like an
// entry the plugin does not have.
template <typename Fn>
Fn sound_entry(const PluginInfo* plugin, GxpEntry entry, int argc)
{
    if (!entry) return nullptr;
    if (plugin->call_kind == GXP_CALL_FOREIGN) {
        call_foreign(reinterpret_cast<void*>(entry), argc);
        return nullptr;
    }
    return reinterpret_cast<Fn>(entry);
}

// The built-in readers: 1 when one of them (or the module probe) takes the file.
int open_inbuilt(SoundStream* s, const char* name, const char* adapter, UserTagList* tags, int* opened)
{
    VfsStream* f = vfs_open(name, kOpenMode, adapter, tags);
    // *opened is set only once the file could be opened. snd_stream_open needs that to tell a file
    // it cannot read from one that no loader understands.
    if (!f) return 0;
    *opened = 1;
    s->pcm = PcmSource{};
    s->pcm.source = f;
    uint8_t head[kModHeaderSize];
    // One read covers all probes. A short file gives a smaller count, which is why each test first
    // checks that the bytes it compares were really read.
    const size_t got = vfs_read(f, head, sizeof head);
    int kind = 0;
    if (got >= 12 && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "8SVX", 4) == 0) {
        // A matching signature is not enough: when the reader refuses the contents, kind stays 0
        // and the file goes back to the loader chain.
        kind = iff8svx_open(&s->pcm) ? SNDKIND_8SVX : 0;
    } else if (got >= 12 && std::memcmp(head, "FORM", 4) == 0 && std::memcmp(head + 8, "16SV", 4) == 0) {
        kind = iff16sv_open(&s->pcm) ? SNDKIND_16SV : 0;
    } else if (got >= 12 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0) {
        kind = wave_open(&s->pcm) ? SNDKIND_WAVE : 0;
    } else if (got == kModHeaderSize && std::memcmp(head + 1080, "M.K.", 4) == 0 &&
               mod_header_fits(head, vfs_size(f))) {
        kind = SNDKIND_MODULE;
        s->pcm.seekable = 0;
    }
    if (!kind) {
        // The reader's data goes first, then the file. Clearing pcm afterwards keeps the closed
        // file's pointer from reaching the next loader or a later close.
        iff_sv_free(&s->pcm);
        vfs_close(f);
        s->pcm = PcmSource{};
        return 0;
    }
    s->kind = kind;
    return 1;
}

int open_plugin(SoundStream* s, PluginInfo* plugin, const char* name, const char* adapter, UserTagList* tags,
                int32_t subsong)
{
    auto open = sound_entry<GxpOpenStreamFn>(plugin, plugin->OpenStream, 2);
    if (!open) return 0;
    StreamOpenInfo info{};
    info.subsong = subsong;
    // The preset holds for plugins that do not fill in a number of subsongs.
    info.subsongs = 1;
    info.adapter = adapter;
    info.user_tags = tags;
    void* handle = open(name, &info);
    if (!handle) return 0;
    PcmSource& p = s->pcm;
    p = PcmSource{};
    p.channels = info.channels;
    p.bits = info.bits;
    p.frequency = info.frequency;
    // Stereo with 16 bits gives 2 * 16 / 8 = 4 bytes.
    p.bytes_per_frame = info.channels * info.bits / 8;
    p.read_unit[0] = p.bytes_per_frame;
    p.read_unit[1] = 1;
    // The product is taken in 64 bits, with negative counts treated as 0, and capped below. 2^30
    // frames of 4 bytes make 2^32, which is stored as UINT32_MAX instead of wrapping to 0.
    const uint64_t bytes = uint64_t(info.frames > 0 ? info.frames : 0) * uint32_t(p.bytes_per_frame > 0 ? p.bytes_per_frame : 0);
    p.length_frames = info.frames > 0 ? uint32_t(info.frames) : 0;
    p.length_bytes = bytes > UINT32_MAX ? UINT32_MAX : uint32_t(bytes);
    p.nominal_frames = static_cast<int32_t>(p.length_frames);
    // An unknown length is stored as 0, which makes snd_sample_load refuse the stream while music
    // can still use it. The nominal length becomes 600 seconds, 26460000 frames at 44100 Hz.
    if (info.flags & SND_OPEN_LENGTH_UNKNOWN) {
        p.length_frames = p.length_bytes = 0;
        p.nominal_frames = 600 * info.frequency;
    }
    p.seekable = (info.flags & SND_OPEN_SEEKABLE) != 0;
    if (info.flags & SND_OPEN_SWAPPED) p.flags |= SND_FLAG_SWAPPED;
    if (info.flags & SND_OPEN_SIGNED) p.flags |= SND_FLAG_SIGNED;
    s->subsongs = info.subsongs;
    s->handle = handle;
    // The plugin is kept with its handle because decoding, seeking, naming and closing all look up
    // their entries through it.
    s->reader_state = plugin;
    s->kind = SNDKIND_PLUGIN;
    return 1;
}

// The switches share their index with kEventNames, so both arrays must keep the same order and
// length. They are atomic because they are read and set without a lock.
std::atomic<int> g_event_switches[4];
const char* const kEventNames[4] = {"onsampleloop", "onsampleend", "onmusicend", "onvideoend"};

}  // namespace

// The codes are 0 and 1 for unsigned 8-bit mono and stereo, 2 and 3 for the signed ones, and 4 and
// 5 for 16-bit. Other sample widths give -1, which snd_sample_load refuses.
int snd_format_code(int32_t bits, int32_t channels, uint32_t flags)
{
    if (bits == 16) return channels == 2 ? 5 : 4;
    if (bits != 8) return -1;
    return (channels == 2 ? 1 : 0) + ((flags & SND_FLAG_SIGNED) ? 2 : 0);
}

int snd_bytes_per_frame(int32_t format)
{
    switch (format) {
    case 0:
    case 2: return 1;
    case 1:
    case 3:
    case 4: return 2;
    case 5: return 4;
    default: return 0;
    }
}

// Scripts do not see the sign of 8-bit frames, so the codes 0 and 2 both map to mono, and 1 and 3
// to stereo.
int sound_format_to_script(int32_t format)
{
    switch (format) {
    case 0:
    case 2: return SOUNDFMT_MONO8;
    case 1:
    case 3: return SOUNDFMT_STEREO8;
    case 4: return SOUNDFMT_MONO16;
    case 5: return SOUNDFMT_STEREO16;
    default: return -1;
    }
}

int sound_format_from_script(int32_t script_format)
{
    // The 8-bit script formats map to the signed codes 2 and 3, the form snd_sample_from_data
    // takes in. Script format 1, for example, gives code 4, 16-bit mono.
    static const int codes[4] = {2, 4, 3, 5};
    return script_format >= 0 && script_format < 4 ? codes[script_format] : -1;
}

// Returns 0 with a stream the caller must close, or an error with *out null and the name set as
// the error argument, except when memory runs out at the start.
int snd_stream_open(const char* name, const char* loaders, const char* adapter, UserTagList* tags, int32_t subsong,
                    int music, SoundStream** out, PluginInfo** out_loader)
{
    *out = nullptr;
    if (out_loader) *out_loader = nullptr;
    auto* s = static_cast<SoundStream*>(sys_alloc(sizeof(SoundStream), 1));
    if (!s) return ERR_MEM;
    s->pcm.seekable = 1;
    s->subsongs = 1;
    s->music = music;
    LoaderChain chain;
    loader_chain_init(&chain, loaders, PLUGINCAPS_SOUND, 0);
    int taken = 0, opened = 0;
    PluginInfo* loader = nullptr;
    // The chain decides the order, and the first loader that takes the file ends the loop.
    for (int next; !taken && (next = loader_chain_next(&chain)) != CHAIN_END;) {
        if (next == CHAIN_INBUILT) {
            taken = open_inbuilt(s, name, adapter, tags, &opened);
        } else if (next == CHAIN_PLUGIN) {
            taken = open_plugin(s, chain.current->info, name, adapter, tags, subsong);
            // This is noted even when the plugin refuses the file. The check of the stream's kind
            // at the end keeps a refusing plugin from being reported for a file that a built-in
            // reader took.
            loader = chain.current->info;
        }
        // The platform decoder of this system decodes nothing; the chain goes on.
    }
    if (!taken) {
        sys_free(s);
        set_error_arg_string(name);
        // If the built-in readers never opened the file, for instance in a chain of plugins only,
        // it is opened once here just to choose the error: ERR_OPENSOUND2 when it can be opened,
        // ERR_READFILE when it cannot.
        if (!opened) {
            if (VfsStream* probe = vfs_open(name, kOpenMode, adapter, tags)) {
                opened = 1;
                vfs_close(probe);
            }
        }
        return opened ? ERR_OPENSOUND2 : ERR_READFILE;
    }
    s->format = snd_format_code(s->pcm.bits, s->pcm.channels, s->pcm.flags);
    *out = s;
    if (out_loader) *out_loader = s->kind == SNDKIND_PLUGIN ? loader : nullptr;
    return 0;
}

namespace {

// Kind 6: drains the queue; an empty queue gives silence, an end marker ends the music.
uint32_t decode_queue(SoundStream* s, void* buffer, uint32_t frames, int* out_end)
{
    MusicQueue& q = s->queue;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint32_t bpf = uint32_t(q.bytes_per_frame);
    uint32_t written = 0;
    while (written < frames) {
        // The lock covers the search and, further down, the update of the node, but not the
        // copying between them. The node found here must therefore stay allocated until its frames
        // are copied; finished nodes remain in the list until snd_queue_clear.
        os_lock_enter(q.lock);
        MusicBufferNode* node = q.head;
        while (node && node->done) node = node->next;
        os_lock_leave(q.lock);
        if (!node) {
            // Silence is 128 in the unsigned 8-bit formats 0 and 1, and 0 in the others. The gap
            // counts as written, so an empty queue keeps the music running instead of ending it.
            std::memset(out + size_t(written) * bpf, q.format <= 1 ? 128 : 0, size_t(frames - written) * bpf);
            written = frames;
            break;
        }
        // The end marker is not marked as done, so later calls stop at it again and report the end
        // each time.
        if (!node->data) {
            if (out_end) *out_end = 1;
            return written;
        }
        // A block may span several calls and a call several blocks. With 100 frames left in this
        // node and 256 wanted, 100 are copied now and the next round takes 156 from the following
        // node.
        const uint32_t n = std::min<uint32_t>(uint32_t(node->frames - node->consumed), frames - written);
        std::memcpy(out + size_t(written) * bpf, node->data + size_t(node->consumed) * bpf, size_t(n) * bpf);
        written += n;
        os_lock_enter(q.lock);
        node->consumed += int32_t(n);
        if (node->consumed >= node->frames) node->done = 1;
        os_lock_leave(q.lock);
    }
    if (out_end) *out_end = 0;
    return written;
}

uint32_t decode_plugin(SoundStream* s, void* buffer, uint32_t frames, int* out_end)
{
    auto samples = sound_entry<GxpStreamSamplesFn>(s->reader_state, s->reader_state->StreamSamples, 2);
    // Without a usable entry the stream counts as ended, so that a player does not wait for frames
    // that never come.
    if (!samples) {
        if (out_end) *out_end = 1;
        return 0;
    }
    StreamReadInfo info{};
    info.buffer = buffer;
    info.frames = static_cast<int32_t>(frames);
    samples(s->handle, &info);
    // The plugin's count is held between 0 and the frames asked for, since callers use it to
    // measure what is in their buffer.
    const uint32_t written = info.written > 0 ? std::min<uint32_t>(uint32_t(info.written), frames) : 0;
    if (out_end) *out_end = info.end != 0;
    return written;
}

}  // namespace

// The built-in decoders return directly; for plugins and the queue the position is moved on here.
// A module has no branch, because open_module turns it into a ModPlayer before anything is
// decoded.
uint32_t snd_stream_decode(SoundStream* s, void* buffer, uint32_t frames, int* out_end)
{
    if (out_end) *out_end = 0;
    uint32_t n = 0;
    switch (s->kind) {
    case SNDKIND_8SVX: return iff8svx_decode(&s->pcm, buffer, frames, out_end);
    case SNDKIND_16SV: return iff16sv_decode(&s->pcm, buffer, frames, out_end);
    case SNDKIND_WAVE: return wave_decode(&s->pcm, buffer, frames, out_end);
    case SNDKIND_PLUGIN: n = decode_plugin(s, buffer, frames, out_end); break;
    case SNDKIND_DYNAMIC: n = decode_queue(s, buffer, frames, out_end); break;
    default: break;
    }
    pcm_advance(&s->pcm, n);
    return n;
}

void snd_stream_seek(SoundStream* s, uint32_t frame)
{
    switch (s->kind) {
    case SNDKIND_8SVX:
    case SNDKIND_16SV:
    case SNDKIND_WAVE: pcm_seek(&s->pcm, frame); break;
    case SNDKIND_PLUGIN:
        // A plugin stream that cannot seek is still passed a request for frame 0, so it can be
        // started again.
        if (!s->pcm.seekable && frame != 0) break;
        if (auto seek = sound_entry<GxpSeekStreamFn>(s->reader_state, s->reader_state->SeekStream, 2))
            seek(s->handle, static_cast<int32_t>(frame));
        s->pcm.position = frame;
        break;
    default: break;
    }
    const uint32_t f = s->pcm.frequency > 0 ? uint32_t(s->pcm.frequency) : 0;
    // The position is also kept as time for snd_music_attr. Frame 66150 at 44100 Hz becomes 1
    // second and 500000 microseconds; the remainder is multiplied in 64 bits because 32 would
    // overflow.
    s->position_time.seconds = f ? frame / f : 0;
    s->position_time.microseconds = f ? static_cast<uint32_t>(uint64_t(frame % f) * 1000000 / f) : 0;
    // A cleared stamp makes snd_music_attr report the stored position alone until playback sets a
    // new one.
    s->start_stamp = TimeValue{0, 0};
}

void snd_stream_close(SoundStream* s)
{
    if (!s) return;
    switch (s->kind) {
    case SNDKIND_PLUGIN:
        if (auto close = sound_entry<GxpCloseStreamFn>(s->reader_state, s->reader_state->CloseStream, 1))
            close(s->handle);
        break;
    case SNDKIND_DYNAMIC:
        // The queue is emptied first because clearing it takes the lock that is freed next.
        snd_queue_clear(&s->queue);
        if (s->queue.lock) os_lock_free(s->queue.lock);
        break;
    default: break;
    }
    // The reader's data is released before the file it came from. Plugin and dynamic streams have
    // no source file here, so the close below is skipped for them.
    iff_sv_free(&s->pcm);
    if (s->pcm.source) vfs_close(s->pcm.source);
    sys_free(s);
}

const char* snd_stream_format_name(SoundStream* s)
{
    switch (s->kind) {
    case SNDKIND_8SVX: return "IFF 8SVX";
    case SNDKIND_16SV: return "IFF 16SV";
    case SNDKIND_WAVE: return "RIFF WAVE";
    case SNDKIND_PLUGIN: {
        auto name = sound_entry<GxpGetFormatNameFn>(s->reader_state, s->reader_state->GetFormatName, 1);
        // The name belongs to the plugin, so code that needs it after the stream is closed has to
        // copy it first, as snd_sample_load does.
        return name ? name(s->handle) : nullptr;
    }
    case SNDKIND_DYNAMIC: return "Custom stream";
    case SNDKIND_MODULE: return "Protracker";
    default: return nullptr;
    }
}

int snd_is_sample_file(const char* name, const char* loaders, const char* adapter, UserTagList* tags)
{
    SoundStream* s = nullptr;
    if (snd_stream_open(name, loaders, adapter, tags, 0, 0, &s, nullptr) != 0) return 0;
    // A stream of unknown length has 0 bytes here, so it does not count as a sample even though it
    // could be opened.
    const int ok = s->pcm.length_bytes != 0 && s->pcm.bytes_per_frame != 0 && s->pcm.bits != 0;
    snd_stream_close(s);
    return ok;
}

int snd_is_music_file(const char* name, const char* loaders, const char* adapter, UserTagList* tags, char* name_out,
                      int size)
{
    SoundStream* s = nullptr;
    // Opening is the whole test: unlike a sample, music needs no known length, so modules and
    // endless streams pass too.
    if (snd_stream_open(name, loaders, adapter, tags, 0, 1, &s, nullptr) != 0) return 0;
    if (name_out && size > 0) {
        const char* format = snd_stream_format_name(s);
        std::snprintf(name_out, size_t(size), "%s", format ? format : "");
    }
    snd_stream_close(s);
    return 1;
}

namespace {

// The buffer takes over the data only on success. On null the block still belongs to the caller,
// who must free it.
SoundBuffer* new_buffer(void* data, int32_t frames, int32_t frequency, int32_t format, uint32_t flags)
{
    auto* b = static_cast<SoundBuffer*>(sys_alloc(sizeof(SoundBuffer), 1));
    if (!b) return nullptr;
    b->data = data;
    b->bits = format >= 4 ? 16 : 8;
    b->channels = (format == 1 || format == 3 || format == 5) ? 2 : 1;
    b->bytes_per_frame = snd_bytes_per_frame(format);
    b->flags = flags;
    b->frames = frames;
    b->format = format;
    b->frequency = frequency;
    return b;
}

}  // namespace

int snd_sample_load(const char* name, const char* loaders, const char* adapter, UserTagList* tags,
                    SoundBuffer** out, int32_t* out_bytes, int32_t* out_frequency, int32_t* out_format,
                    PluginInfo** out_loader, char* format_name)
{
    *out = nullptr;
    SoundStream* s = nullptr;
    PluginInfo* loader = nullptr;
    if (const int error = snd_stream_open(name, loaders, adapter, tags, 0, 0, &s, &loader)) return error;
    const PcmSource& p = s->pcm;
    int error = 0;
    // A sample is decoded in one go into one block, so its length must be known beforehand.
    if (p.length_bytes == 0 || p.bytes_per_frame == 0 || p.bits == 0)
        error = ERR_STREAMASSAMPLE;
    else if (s->format < 0)
        error = ERR_8OR16BITONLY;
    else if (uint64_t(p.length_frames) * uint32_t(p.bytes_per_frame) > kSoundMaxBytes)
        error = ERR_MEM;
    if (error) {
        snd_stream_close(s);
        return error;
    }
    if (format_name) {
        // The name is copied while the stream is still open. format_name must have room for 256
        // bytes.
        const char* f = snd_stream_format_name(s);
        std::snprintf(format_name, 256, "%s", f ? f : "");
    }
    const size_t bytes = size_t(p.length_frames) * uint32_t(p.bytes_per_frame);
    void* data = sys_alloc(bytes ? bytes : 1, 1);
    SoundBuffer* b = data ? new_buffer(data, 0, p.frequency, s->format, p.flags) : nullptr;
    if (!b) {
        sys_free(data);
        snd_stream_close(s);
        return ERR_MEM;
    }
    // The buffer records the frames actually decoded, which may be fewer than the length
    // announced; the byte count returned below follows from it.
    b->frames = static_cast<int32_t>(snd_stream_decode(s, data, p.length_frames, nullptr));
    b->bits = p.bits;
    b->bytes_per_frame = p.bytes_per_frame;
    b->channels = p.channels;
    *out = b;
    if (out_bytes) *out_bytes = static_cast<int32_t>(size_t(b->frames) * uint32_t(b->bytes_per_frame));
    if (out_frequency) *out_frequency = p.frequency;
    if (out_format) *out_format = s->format;
    if (out_loader) *out_loader = loader;
    snd_stream_close(s);
    return 0;
}

// Takes over data in every case: it is freed on each error path, so the caller must not touch it
// after the call. Accepts only the codes 2 to 5, with 8-bit frames signed.
int snd_sample_from_data(void* data, int32_t frames, int32_t frequency, int32_t format, SoundBuffer** out,
                         int32_t* out_format)
{
    *out = nullptr;
    if (frames < 0 || format < 2 || format > 5) {
        sys_free(data);
        return ERR_8OR16BITONLY;
    }
    const int bits = format >= 4 ? 16 : 8;
    int code = format;
    uint32_t flags = 0;
    if (bits == 8) {
        // Signed 8-bit frames are kept unsigned: code 2 becomes 0 and 3 becomes 1.
        auto* bytes = static_cast<uint8_t*>(data);
        const size_t n = size_t(frames) * (format == 3 ? 2 : 1);
        // Subtracting 128 modulo 256 moves the zero line: signed 0 becomes 128, -128 becomes 0 and
        // 127 becomes 255.
        for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] - 128);
        code = format - 2;
    } else {
        flags = SND_FLAG_SIGNED;
    }
    SoundBuffer* b = new_buffer(data, frames, frequency, code, flags);
    if (!b) {
        sys_free(data);
        return ERR_MEM;
    }
    *out = b;
    if (out_format) *out_format = code;
    return 0;
}

int snd_sample_copy(const SoundBuffer* buffer, int32_t frequency, SoundBuffer** out)
{
    *out = nullptr;
    const size_t bytes = size_t(buffer->frames) * uint32_t(buffer->bytes_per_frame);
    void* data = sys_alloc(bytes ? bytes : 1, 0);
    SoundBuffer* b = data ? static_cast<SoundBuffer*>(sys_alloc(sizeof(SoundBuffer), 0)) : nullptr;
    if (!b) {
        sys_free(data);
        return ERR_MEM;
    }
    std::memcpy(data, buffer->data, bytes);
    *b = *buffer;
    // The struct copy has brought over the source's pointers. The copy needs its own data block,
    // or both buffers would free the same one, and it must not share the platform buffer.
    b->data = data;
    b->platform_buffer = nullptr;
    b->frequency = frequency;
    *out = b;
    return 0;
}

// Takes over the new block and frees the old one. Format, channels and frame size stay, so the new
// data must have the same layout.
int snd_sample_replace_data(SoundBuffer* buffer, void* data, int32_t frames, int32_t frequency)
{
    sys_free(buffer->data);
    buffer->data = data;
    buffer->frames = frames;
    buffer->frequency = frequency;
    return 0;
}

void snd_sample_free(SoundBuffer* buffer)
{
    if (!buffer) return;
    sys_free(buffer->data);
    sys_free(buffer);
}

int snd_sample_is_byteswapped(const SoundBuffer* buffer) { return (buffer->flags & SND_FLAG_SWAPPED) != 0; }

namespace {

// The rest of an open module file, from its start, in one block.
int read_module_image(VfsStream* f, uint8_t** out, size_t* out_size)
{
    // The probe has already read the header, so the file is rewound first.
    vfs_seek(f, 0, VFS_SEEK_SET);
    size_t size = 0, capacity = 65536;
    auto* image = static_cast<uint8_t*>(sys_alloc(capacity, 0));
    while (image) {
        if (size == capacity) {
            // The block doubles from 64 KiB, and a file that fills the 16 MiB limit is refused
            // with ERR_MEM.
            if (capacity >= size_t(kModuleMaxBytes)) break;
            auto* grown = static_cast<uint8_t*>(sys_alloc(capacity * 2, 0));
            if (grown) std::memcpy(grown, image, size);
            sys_free(image);
            // The old block is already freed, so a failed allocation leaves image null, which ends
            // the loop and makes the final free harmless.
            image = grown;
            capacity *= 2;
            continue;
        }
        const size_t got = vfs_read(f, image + size, capacity - size);
        if (got == 0) {
            *out = image;
            *out_size = size;
            return 0;
        }
        size += got;
    }
    sys_free(image);
    return ERR_MEM;
}

int open_module(SoundStream* s, const char* name, ModPlayer** out)
{
    uint8_t* image = nullptr;
    size_t size = 0;
    const int error = read_module_image(s->pcm.source, &image, &size);
    // The stream is closed whether or not the image could be read, so the caller must take what it
    // needs from it beforehand and not use it again.
    snd_stream_close(s);
    if (error) return error;
    // The first call, without a player, only measures: it gives the bytes needed, or 0 for an
    // image that cannot be used. The second call fills the block allocated with that size.
    const size_t need = mod_load(nullptr, image, size, kModRate);
    if (need == 0) {
        // Shorter than its patterns (a streaming source the probe could not measure).
        sys_free(image);
        set_error_arg_string(name);
        return ERR_OPENSOUND2;
    }
    auto* player = static_cast<ModPlayer*>(sys_alloc(need, 1));
    if (!player) {
        sys_free(image);
        return ERR_MEM;
    }
    mod_load(player, image, size, kModRate);
    *out = player;
    return 0;
}

}  // namespace

int snd_music_open(const char* name, const char* loaders, const char* adapter, UserTagList* tags, int32_t subsong,
                   int32_t* out_kind, void** out_stream, int32_t* out_seekable, int32_t* out_subsongs,
                   PluginInfo** out_loader)
{
    *out_stream = nullptr;
    SoundStream* s = nullptr;
    if (const int error = snd_stream_open(name, loaders, adapter, tags, subsong, 1, &s, out_loader)) return error;
    // These values are taken now because open_module closes the stream.
    if (out_seekable) *out_seekable = s->pcm.seekable;
    if (out_subsongs) *out_subsongs = s->subsongs;
    if (s->kind != SNDKIND_MODULE) {
        *out_kind = MUSIC_STREAM;
        *out_stream = s;
        return 0;
    }
    ModPlayer* player = nullptr;
    if (const int error = open_module(s, name, &player)) return error;
    *out_kind = MUSIC_MODULE;
    *out_stream = player;
    return 0;
}

void snd_module_restart(ModPlayer* player)
{
    // Loading writes over the whole player, so the image and its size are saved first and put back
    // afterwards. The image stays owned by the player, which snd_music_free_stream relies on.
    uint8_t* image = player->image;
    const int32_t size = player->image_size;
    mod_load(player, image, size_t(size), kModRate);
    player->image = image;
    player->image_size = size;
}

int snd_music_create(VMState* vm, int32_t frequency, int32_t format, int32_t* out_kind, void** out_stream)
{
    *out_stream = nullptr;
    if (format < 0 || format > 5) return ERR_8OR16BITONLY;
    auto* s = static_cast<SoundStream*>(sys_alloc(sizeof(SoundStream), 1));
    if (!s) return ERR_MEM;
    s->kind = SNDKIND_DYNAMIC;
    s->music = 1;
    s->subsongs = 1;
    PcmSource& p = s->pcm;
    p.channels = (format == 1 || format == 3 || format == 5) ? 2 : 1;
    p.bits = format >= 4 ? 16 : 8;
    p.bytes_per_frame = p.channels * p.bits / 8;
    p.read_unit[0] = p.bytes_per_frame;
    p.read_unit[1] = 1;
    // Queued 8-bit frames count as unsigned, so the codes 2 and 3 end up as 0 and 1 in the
    // stream's format; this is what the silence value in decode_queue goes by.
    p.flags = p.bits == 16 ? uint32_t(SND_FLAG_SIGNED) : 0u;
    p.frequency = frequency;
    p.nominal_frames = -1;
    s->format = snd_format_code(p.bits, p.channels, p.flags);
    MusicQueue& q = s->queue;
    q.vm = vm;
    q.frequency = frequency;
    q.bits = p.bits;
    q.channels = p.channels;
    q.bytes_per_frame = p.bytes_per_frame;
    q.format = s->format;
    q.lock = os_lock_new();
    if (!q.lock) {
        sys_free(s);
        return ERR_SEMAPHORE;
    }
    *out_kind = MUSIC_STREAM;
    *out_stream = s;
    return 0;
}

// The kind must be the one given when the music was opened or created, as it alone decides what
// the pointer is cast to.
void snd_music_free_stream(int32_t kind, void* stream)
{
    if (!stream) return;
    if (kind == MUSIC_MODULE) {
        auto* player = static_cast<ModPlayer*>(stream);
        // The image is a block of its own and must be freed before the player that points to it.
        sys_free(player->image);
        sys_free(player);
        return;
    }
    snd_stream_close(static_cast<SoundStream*>(stream));
}

int snd_music_is_module(int32_t kind) { return kind == MUSIC_MODULE; }

int64_t snd_music_attr(int attribute, int32_t kind, void* stream, int adapter_active, const char** name_out)
{
    if (name_out) *name_out = nullptr;
    if (kind == MUSIC_MODULE) {
        switch (attribute) {
        case MUSICATTR_FORMATNAME:
            if (name_out) *name_out = "Protracker";
            return 0;
        case MUSICATTR_FORMAT: return 5;
        case MUSICATTR_FREQUENCY: return kModRate;
        default: return -1;
        }
    }
    auto* s = static_cast<SoundStream*>(stream);
    const PcmSource& p = s->pcm;
    // Milliseconds, computed in 64 bits: 441000 frames at 44100 Hz give 10000. An unknown length
    // gives 0, which is reported as -1.
    const int64_t duration = p.frequency > 0 ? int64_t(p.length_frames) * 1000 / p.frequency : 0;
    const int64_t position = int64_t(s->position_time.seconds) * 1000 + s->position_time.microseconds / 1000;
    switch (attribute) {
    case MUSICATTR_DURATION: return duration ? duration : -1;
    case MUSICATTR_POSITION: {
        if (!adapter_active || (s->start_stamp.seconds == 0 && s->start_stamp.microseconds == 0)) return position;
        TimeValue now;
        os_get_time(&now);
        // The microsecond part may be negative and the sum still comes out right: from 5.9 to 7.1
        // seconds it is 2000 - 800 = 1200 ms.
        const int64_t ran = (int64_t(now.seconds) - s->start_stamp.seconds) * 1000 +
                            (int64_t(now.microseconds) - s->start_stamp.microseconds) / 1000;
        // The remainder follows music that repeats: 9500 ms run from position 2000 in a piece of
        // 10000 ms gives 1500. Without a known duration the time just grows.
        return duration ? (ran + position) % duration : ran + position;
    }
    case MUSICATTR_FORMATNAME:
        if (name_out) *name_out = snd_stream_format_name(s);
        return 0;
    case MUSICATTR_FORMAT: return s->format;
    case MUSICATTR_FREQUENCY: return p.frequency;
    case MUSICATTR_BITRATE:
        if (s->bit_rate) return s->bit_rate;
        if (p.bytes_per_frame == 0 || p.bits == 0) return 0;
        // The integer division comes first, so the result is a multiple of 8: 4 bytes at 44100 Hz
        // give 172 * 8 = 1376.
        return int64_t(p.bytes_per_frame) * p.frequency / 1024 * 8;
    case MUSICATTR_QUEUE: return s->kind == SNDKIND_DYNAMIC ? 1 : -1;
    default: return -1;
    }
}

int snd_queue_append(MusicQueue* queue, const void* data, int32_t frames)
{
    if (frames < 0) return ERR_MEM;
    // Null data makes a node without frames or data pointer, the end marker that decode_queue
    // looks for.
    const size_t bytes = data ? size_t(frames) * uint32_t(queue->bytes_per_frame) : 0;
    auto* node = static_cast<MusicBufferNode*>(sys_alloc(sizeof(MusicBufferNode) + bytes, 1));
    if (!node) return ERR_MEM;
    if (data) {
        // The frames lie right behind the node in the same allocation, so freeing the node frees
        // them too.
        node->data = reinterpret_cast<uint8_t*>(node + 1);
        std::memcpy(node->data, data, bytes);
        node->size = static_cast<int32_t>(bytes);
        node->frames = frames;
        // An empty block is finished from the start and is skipped by the decoder; its data
        // pointer is set, so it is not taken for the end marker.
        node->done = frames == 0;
    }
    os_lock_enter(queue->lock);
    node->prev = queue->tail;
    if (queue->tail)
        queue->tail->next = node;
    else
        queue->head = node;
    queue->tail = node;
    queue->queued_frames += frames;
    os_lock_leave(queue->lock);
    return 0;
}

void snd_queue_clear(MusicQueue* queue)
{
    if (queue->lock) os_lock_enter(queue->lock);
    for (MusicBufferNode* node = queue->head; node;) {
        // The successor is read before the node is freed, since the link lies inside the node.
        MusicBufferNode* next = node->next;
        sys_free(node);
        node = next;
    }
    queue->head = queue->tail = nullptr;
    if (queue->lock) os_lock_leave(queue->lock);
}

void snd_set_event(const char* name, int on)
{
    // A null or unknown name changes nothing here, and snd_event_enabled answers 0 for it.
    for (int i = 0; i < 4; ++i)
        if (name && std::strcmp(name, kEventNames[i]) == 0) g_event_switches[i].store(on ? 1 : 0);
}

int snd_event_enabled(const char* name)
{
    for (int i = 0; i < 4; ++i)
        if (name && std::strcmp(name, kEventNames[i]) == 0) return g_event_switches[i].load();
    return 0;
}

// Works out how many passes to play and how long the last one is. Without a time limit the given
// number of passes is kept, 0 for endless included, and the last pass is a full one.
SamplePassPlan snd_sample_pass_plan(int32_t frames, int32_t pitch, int32_t time_ms, int32_t passes)
{
    SamplePassPlan plan{};
    plan.pass_ms = pitch > 0 ? static_cast<int32_t>(double(frames) / pitch * 1000) : 0;
    if (time_ms < 0 || frames <= 0 || pitch <= 0) {
        plan.passes = time_ms < 0 ? passes : 1;
        plan.last_frames = frames;
        plan.last_ms = plan.pass_ms;
        return plan;
    }
    if (plan.pass_ms > 0) {
        // 22050 frames at pitch 44100 last 500 ms. A limit of 1200 ms gives 1200 / 500 + 1 = 3
        // passes, the last one of 200 ms or 8820 frames. An exact multiple such as 1000 ms also
        // gives 3, with a last pass of 0 frames.
        plan.passes = time_ms / plan.pass_ms + 1;
        plan.last_ms = time_ms % plan.pass_ms;
        plan.last_frames = static_cast<int32_t>(int64_t(pitch) * plan.last_ms / 1000);
        return plan;
    }
    // A pass shorter than 1 ms cannot divide the time in milliseconds: count in frames.
    const int64_t total = int64_t(pitch) * time_ms / 1000;
    // With 20 frames at pitch 44100 and a limit of 10 ms, the total is 441 frames: 441 / 20 + 1 =
    // 23 passes, the last one of a single frame. The cap keeps long limits within int32.
    plan.passes = static_cast<int32_t>(std::min<int64_t>(total / frames + 1, INT32_MAX));
    plan.last_frames = static_cast<int32_t>(total % frames);
    plan.last_ms = 0;
    return plan;
}
