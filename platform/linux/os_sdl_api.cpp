// Loading libSDL2 on first use: every function of GX_SDL_FUNCTIONS resolved once.
#include "platform/linux/os_sdl_api.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

#include "platform/linux/os_lazy_lib.h"
#include "platform/os_memory.h"

namespace {

constexpr const char* kWhat = "window system (SDL2)";

SdlApi g_api{};
std::atomic<int> g_state{0};  // 0 not tried, 1 loaded, -1 failed

bool resolve(void* lib)
{
#define GX_SDL_RESOLVE(name) GX_LAZY_RESOLVE(g_api, lib, kWhat, name)
    GX_SDL_FUNCTIONS(GX_SDL_RESOLVE)
#undef GX_SDL_RESOLVE
    return true;
}

// SDL's own allocations: its window surface and the pixels of its textures are picture
// sized and cleared at once, so they take huge pages as our pictures do.
void* sdl_alloc(size_t size) { return os_memory_alloc_large(size); }
void* sdl_calloc(size_t count, size_t size) { return calloc(count, size); }
void* sdl_realloc(void* block, size_t size) { return realloc(block, size); }
void sdl_release(void* block) { free(block); }

}  // namespace

int sdl_load()
{
    const int state = g_state.load();
    if (state) return state > 0;
    void* lib = lazy_open({"libSDL2-2.0.so.0", "libSDL2.so"}, kWhat);
    if (!lib || !resolve(lib)) {
        g_api = SdlApi{};
        if (lib) dlclose(lib);
        g_state = -1;
        return 0;
    }
    // Before SDL allocates anything, so every block it frees is one of ours.
    g_api.SDL_SetMemoryFunctions(sdl_alloc, sdl_calloc, sdl_realloc, sdl_release);
    // One behaviour for Ctrl-C and SIGTERM whether SDL runs or not: the platform's own
    // handlers (os_input_init) stay in place.
    g_api.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    g_state = 1;
    return 1;
}

int sdl_loaded() { return g_state.load() > 0; }

const SdlApi& sdl() { return g_api; }

uint32_t sdl_was_init(uint32_t flags) { return sdl_loaded() ? g_api.SDL_WasInit(flags) : 0; }
