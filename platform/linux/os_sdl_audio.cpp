// The "sdl" audio driver: one SDL2 output device of interleaved signed 16-bit frames
// whose callback calls the caller's fill function on SDL's audio thread.
#include <cstdlib>
#include <new>

#include "platform/linux/os_sdl_api.h"
#include "platform/os_devices.h"

// Context handed to SDL as the callback's userdata, so its address must stay valid from opening
// the device until SDL has closed it.
struct OsAudioDevice {
    SDL_AudioDeviceID id;
    OsAudioFill fill;
    void* user;
    int32_t channels;
};

namespace {

void sdl_audio_callback(void* user, Uint8* stream, int len)
{
    auto* device = static_cast<OsAudioDevice*>(user);
    // SDL gives the buffer length in bytes, the fill function wants frames: 4096 bytes of stereo
    // are 4096 / (2 * 2) = 1024 frames.
    const size_t frames = size_t(len) / (sizeof(int16_t) * size_t(device->channels));
    device->fill(device->user, reinterpret_cast<int16_t*>(stream), frames);
}

int sdl_audio_available(void) { return sdl_load(); }

int sdl_audio_init(void)
{
    if (!sdl_load()) return -1;
    if (sdl().SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) return 0;
    // A driver named in the environment is an explicit choice, so its failure is reported instead
    // of being hidden behind the silent dummy driver.
    if (std::getenv("SDL_AUDIODRIVER")) return -1;
    sdl().SDL_SetHint("SDL_AUDIODRIVER", "dummy");
    return sdl().SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 ? 0 : -1;
}

void sdl_audio_quit(void)
{
    // The check gives 0 while SDL is not loaded, which keeps the empty function table from being
    // called.
    if (sdl_was_init(SDL_INIT_AUDIO)) sdl().SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

SDL_AudioDeviceID open_device(OsAudioDevice* device, const OsAudioSpec* wanted, SDL_AudioSpec* got)
{
    SDL_AudioSpec want{};
    want.freq = wanted->frequency;
    want.format = AUDIO_S16SYS;
    want.channels = Uint8(wanted->channels);
    // A frame count of zero or less means no preference and becomes 1024.
    want.samples = Uint16(wanted->frames > 0 ? wanted->frames : 1024);
    want.callback = sdl_audio_callback;
    want.userdata = device;
    // The frame layout is fixed; only the buffer size may differ from the wish.
    return sdl().SDL_OpenAudioDevice(nullptr, 0, &want, got, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
}

OsAudioDevice* sdl_audio_open(const OsAudioSpec* wanted, OsAudioSpec* obtained)
{
    if (!wanted || !wanted->fill || wanted->channels < 1 || wanted->channels > 2 || wanted->frequency <= 0)
        return nullptr;
    if (!sdl_was_init(SDL_INIT_AUDIO) && sdl_audio_init() != 0) return nullptr;
    // The id stays 0, SDL's value for a failed open, until open_device returns; the other fields
    // are set first because the callback reads them.
    auto* device = new (std::nothrow) OsAudioDevice{0, wanted->fill, wanted->user, wanted->channels};
    if (!device) return nullptr;
    SDL_AudioSpec got{};
    device->id = open_device(device, wanted, &got);
    if (device->id == 0 && !std::getenv("SDL_AUDIODRIVER")) {
        // A machine without a sound card or server: play silently in real time.
        sdl().SDL_QuitSubSystem(SDL_INIT_AUDIO);
        // SDL chooses its audio driver when the subsystem starts, so the hint takes effect only
        // between the quit above and the new init.
        sdl().SDL_SetHint("SDL_AUDIODRIVER", "dummy");
        if (sdl().SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) device->id = open_device(device, wanted, &got);
    }
    if (device->id == 0) {
        delete device;
        return nullptr;
    }
    // The buffer size reported here may differ from the one wanted. SDL opens devices paused, so
    // fill is first called after an unpause.
    if (obtained) *obtained = OsAudioSpec{got.freq, got.channels, got.samples, wanted->fill, wanted->user};
    return device;
}

void sdl_audio_close(OsAudioDevice* device)
{
    if (!device) return;
    // Must come before the delete, as the callback still uses the record.
    sdl().SDL_CloseAudioDevice(device->id);  // waits for a running callback
    delete device;
}

void sdl_audio_pause(OsAudioDevice* device, int paused)
{
    if (device) sdl().SDL_PauseAudioDevice(device->id, paused ? 1 : 0);
}

const OsAudioDriver kSdlAudio = {"sdl",           sdl_audio_available, sdl_audio_init, sdl_audio_quit,
                                 sdl_audio_open,  sdl_audio_close,     sdl_audio_pause};

}  // namespace

void os_audio_register_builtin(void) { os_audio_register(&kSdlAudio); }
