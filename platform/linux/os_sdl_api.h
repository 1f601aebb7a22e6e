// The SDL2 functions the platform layer calls, reached through one table that is filled
// when SDL is first needed (the first window, input queue, clipboard or cursor), so that
// a run that never needs the window system neither loads libSDL2 nor pays for its
// dependencies at start-up. Only platform/linux calls SDL, and only through sdl().
#pragma once

#include <SDL.h>

// Every SDL function called from platform/linux. A new call needs its name here.
#define GX_SDL_FUNCTIONS(X)                                                                   \
    X(SDL_CreateColorCursor) X(SDL_CreateRGBSurfaceWithFormatFrom) X(SDL_CreateRenderer)     \
    X(SDL_CreateSystemCursor) X(SDL_CreateTexture) X(SDL_CreateWindow) X(SDL_DestroyRenderer) \
    X(SDL_DestroyTexture) X(SDL_DestroyWindow) X(SDL_EventState) X(SDL_FlushEvent)           \
    X(SDL_FlushEvents) X(SDL_FreeCursor) X(SDL_FreeSurface) X(SDL_GetClipboardText)          \
    X(SDL_GetCurrentDisplayMode) X(SDL_GetCurrentVideoDriver) X(SDL_GetDesktopDisplayMode)   \
    X(SDL_GetDisplayBounds) X(SDL_GetDisplayMode) X(SDL_GetError) X(SDL_GetGlobalMouseState) \
    X(SDL_GetModState) X(SDL_GetMouseFocus) X(SDL_GetMouseState) X(SDL_GetNumDisplayModes)   \
    X(SDL_GetNumVideoDisplays) X(SDL_GetRendererInfo) X(SDL_GetRendererOutputSize) X(SDL_GetWindowBordersSize)      \
    X(SDL_GetWindowData) X(SDL_GetWindowDisplayIndex) X(SDL_GetWindowFlags)                  \
    X(SDL_GetWindowFromID) X(SDL_GetWindowPosition) X(SDL_GetWindowSize)                     \
    X(SDL_HasClipboardText) X(SDL_HideWindow) X(SDL_InitSubSystem) X(SDL_LockTexture)        \
    X(SDL_MinimizeWindow) X(SDL_PeepEvents) X(SDL_PumpEvents) X(SDL_PushEvent) X(SDL_Quit)   \
    X(SDL_QuitSubSystem) X(SDL_RaiseWindow) X(SDL_RegisterEvents) X(SDL_RenderClear)         \
    X(SDL_RenderCopy) X(SDL_RenderFlush) X(SDL_RenderPresent) X(SDL_RenderReadPixels) X(SDL_RestoreWindow)      \
    X(SDL_SetClipboardText) X(SDL_SetCursor) X(SDL_SetHint) X(SDL_SetRenderDrawColor)        \
    X(SDL_SetTextureBlendMode) X(SDL_SetTextureScaleMode) X(SDL_SetWindowData)               \
    X(SDL_SetWindowDisplayMode) X(SDL_SetWindowFullscreen) X(SDL_SetWindowHitTest)           \
    X(SDL_SetWindowIcon) X(SDL_ShowMessageBox)                                             \
    X(SDL_SetWindowPosition) X(SDL_SetWindowSize) X(SDL_SetWindowTitle) X(SDL_ShowCursor)    \
    X(SDL_ShowWindow) X(SDL_UnlockTexture) X(SDL_UpdateTexture) X(SDL_UpdateWindowSurfaceRects) X(SDL_WaitEventTimeout)      \
    X(SDL_WarpMouseInWindow) X(SDL_WasInit) X(SDL_free) X(SDL_SetMemoryFunctions)                                 \
    X(SDL_OpenAudioDevice) X(SDL_CloseAudioDevice) X(SDL_PauseAudioDevice)                   \
    X(SDL_NumJoysticks) X(SDL_IsGameController) X(SDL_GameControllerOpen)                     \
    X(SDL_GameControllerClose) X(SDL_GameControllerGetAxis) X(SDL_GameControllerGetButton)    \
    X(SDL_GameControllerGetJoystick) X(SDL_GameControllerUpdate) X(SDL_JoystickOpen)          \
    X(SDL_JoystickClose) X(SDL_JoystickGetAxis) X(SDL_JoystickGetButton) X(SDL_JoystickGetHat) \
    X(SDL_JoystickNumAxes) X(SDL_JoystickNumButtons) X(SDL_JoystickNumHats) X(SDL_JoystickUpdate)

struct SdlApi {
#define GX_SDL_MEMBER(name) decltype(&::name) name;
    GX_SDL_FUNCTIONS(GX_SDL_MEMBER)
#undef GX_SDL_MEMBER
};

// Loads libSDL2 and resolves the table on the first call (main thread); 1 when SDL is
// usable. A missing library or function is told on stderr once and gives 0 from then
// on, and the operation that asked fails with its own error. SDL is told to leave the
// signals alone (the platform layer handles SIGINT and SIGTERM itself).
int sdl_load();
// 1 once sdl_load has succeeded; never loads. Any thread may ask.
int sdl_loaded();
// The table; call only after sdl_load() or sdl_loaded() gave 1.
const SdlApi& sdl();
// SDL_WasInit of the given subsystems, 0 while SDL is not loaded (never loads).
uint32_t sdl_was_init(uint32_t flags);
