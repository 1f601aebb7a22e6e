// The clipboard over SDL2's clipboard text (see platform/os_clipboard.h).
#include "platform/os_clipboard.h"

#include "platform/linux/os_sdl_api.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/error_codes.h"
#include "platform/os_display.h"

namespace {

// SDL keeps the clipboard in its video system.
bool video_ready() { return sdl_was_init(SDL_INIT_VIDEO) != 0 || os_display_init() == 0; }

}  // namespace

int os_clipboard_peek(int* kind) {
    if (kind) *kind = OS_CLIPBOARD_EMPTY;
    if (!video_ready()) return ERR_CLIPOPEN;
    if (kind && sdl().SDL_HasClipboardText()) *kind = OS_CLIPBOARD_TEXT;
    return 0;
}

int os_clipboard_clear() {
    if (!video_ready()) return ERR_CLIPOPEN;
    return sdl().SDL_SetClipboardText("") == 0 ? 0 : ERR_CLIPWRITE;
}

int os_clipboard_set_text(const char* text, size_t length) {
    if (!text) return ERR_CLIPWRITE;
    if (!video_ready()) return ERR_CLIPOPEN;
    std::string copy;
    try {
        copy.assign(text, strnlen(text, length));
    } catch (...) {
        return ERR_MEM;
    }
    return sdl().SDL_SetClipboardText(copy.c_str()) == 0 ? 0 : ERR_CLIPWRITE;
}

int os_clipboard_get_text(int* kind, char** text, size_t* length) {
    if (kind) *kind = OS_CLIPBOARD_EMPTY;
    if (text) *text = nullptr;
    if (length) *length = 0;
    if (!video_ready()) return ERR_CLIPOPEN;
    if (!sdl().SDL_HasClipboardText()) return 0;
    char* got = sdl().SDL_GetClipboardText();
    if (!got) return ERR_MEM;
    const size_t n = std::strlen(got);
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out) {
        sdl().SDL_free(got);
        return ERR_MEM;
    }
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        if (got[i] == '\r') {
            out[w++] = '\n';
            if (i + 1 < n && got[i + 1] == '\n') ++i;
        } else {
            out[w++] = got[i];
        }
    }
    out[w] = 0;
    sdl().SDL_free(got);
    if (kind) *kind = OS_CLIPBOARD_TEXT;
    if (text) *text = out;
    else std::free(out);
    if (length) *length = w;
    return 0;
}
