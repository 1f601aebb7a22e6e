/* The SDL2_mixer peer of `bench_sound mix`: loads the same files with Mix_LoadWAV, plays
 * each on its own channel looped at an eighth of full volume (Mix_PlayChannel) and pulls
 * <seconds> of 48000 Hz 16-bit stereo from the mixer's own callback, offline: the audio
 * device the mixer opens is this program's stand-in (SDL_OpenAudioDevice is defined
 * here, so the mixer hands its callback to us instead of to a device thread).
 *
 * usage: sdl_mixer_peer <seconds> <file>...
 * Prints a checksum of the frames. Built and run by bench/sound/run only. */
#include <SDL.h>
#include <SDL_mixer.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static SDL_AudioCallback g_callback;
static void* g_userdata;

SDL_AudioDeviceID SDL_OpenAudioDevice(const char* device, int iscapture, const SDL_AudioSpec* desired,
                                      SDL_AudioSpec* obtained, int allowed_changes) {
    (void)device, (void)iscapture, (void)allowed_changes;
    g_callback = desired->callback;
    g_userdata = desired->userdata;
    if (obtained) {
        *obtained = *desired;
        obtained->size = (Uint32)desired->samples * desired->channels * (SDL_AUDIO_BITSIZE(desired->format) / 8);
    }
    return 1;
}
void SDL_PauseAudioDevice(SDL_AudioDeviceID dev, int pause_on) { (void)dev, (void)pause_on; }
void SDL_LockAudioDevice(SDL_AudioDeviceID dev) { (void)dev; }
void SDL_UnlockAudioDevice(SDL_AudioDeviceID dev) { (void)dev; }
void SDL_CloseAudioDevice(SDL_AudioDeviceID dev) { (void)dev; }

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const double seconds = atof(argv[1]);
    const int count = argc - 2;
    if (SDL_Init(SDL_INIT_AUDIO) != 0) return 1;
    if (Mix_OpenAudio(48000, AUDIO_S16SYS, 2, 1024) != 0 || !g_callback) return 1;
    Mix_AllocateChannels(count);
    Mix_Chunk** chunks = calloc((size_t)count, sizeof *chunks);
    for (int i = 0; i < count; ++i) {
        chunks[i] = Mix_LoadWAV(argv[i + 2]);
        if (!chunks[i]) return 1;
        Mix_Volume(i, MIX_MAX_VOLUME / 8);
        if (Mix_PlayChannel(i, chunks[i], -1) != i) return 1;
    }
    static Uint8 block[1024 * 4];
    const long long frames = (long long)(seconds * 48000);
    unsigned long long sum = 0;
    for (long long done = 0; done < frames;) {
        const int n = frames - done < 1024 ? (int)(frames - done) : 1024;
        g_callback(g_userdata, block, n * 4);
        const Sint16* w = (const Sint16*)block;
        for (int k = 0; k < 2 * n; k += 61) sum += (Uint16)w[k];
        done += n;
    }
    printf("%llu\n", sum);
    Mix_HaltChannel(-1);
    for (int i = 0; i < count; ++i) Mix_FreeChunk(chunks[i]);
    free(chunks);
    Mix_CloseAudio();
    SDL_Quit();
    return 0;
}
