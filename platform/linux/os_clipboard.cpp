// The clipboard over the X server's CLIPBOARD selection, else SDL2's clipboard text (see
// platform/os_clipboard.h).
#include "platform/os_clipboard.h"

#include "platform/linux/os_sdl_api.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/error_codes.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/os_display.h"

namespace {

// SDL keeps the clipboard in its video system.
bool video_ready() { return sdl_was_init(SDL_INIT_VIDEO) != 0 || os_display_init() == 0; }

// Every line break of the text as one line feed.
void normalise_breaks(std::string* text) {
    // The write index w stays at or behind the read index i, because each step reads one or two
    // characters and writes one, so the text can be rewritten in place. "a\r\nb" shrinks from four
    // characters to three.
    size_t w = 0;
    for (size_t i = 0; i < text->size(); ++i) {
        if ((*text)[i] == '\r') {
            (*text)[w++] = '\n';
            // Skipping the line feed of a pair makes "\r\n" one break. A lone carriage return has
            // already become one above.
            if (i + 1 < text->size() && (*text)[i + 1] == '\n') ++i;
        } else {
            (*text)[w++] = (*text)[i];
        }
    }
    text->resize(w);
}

// The SDL clipboard's text, or none.
int sdl_get_text(int* kind, std::string* text) {
    if (!video_ready()) return ERR_CLIPOPEN;
    if (!sdl().SDL_HasClipboardText()) return 0;
    char* got = sdl().SDL_GetClipboardText();
    if (!got) return ERR_MEM;
    try {
        text->assign(got);
    } catch (const std::bad_alloc&) {
        // SDL allocated this buffer, so it goes back through SDL_free on the failing path as well
        // as the normal one.
        sdl().SDL_free(got);
        return ERR_MEM;
    }
    sdl().SDL_free(got);
    *kind = OS_CLIPBOARD_TEXT;
    return 0;
}

}  // namespace

int os_clipboard_peek(int* kind) {
    int got = OS_CLIPBOARD_EMPTY;
    int rc = 0;
    // A null text pointer asks for the kind alone; os_clipboard_get makes the same call with a
    // string to receive the bytes.
    if (x11_clipboard_ready()) rc = x11_clipboard_read(&got, nullptr);
    else if (!video_ready()) rc = ERR_CLIPOPEN;
    else if (sdl().SDL_HasClipboardText()) got = OS_CLIPBOARD_TEXT;
    if (kind) *kind = got;
    return rc;
}

int os_clipboard_clear() {
    if (x11_clipboard_ready()) return x11_clipboard_clear();
    if (!video_ready()) return ERR_CLIPOPEN;
    return sdl().SDL_SetClipboardText("") == 0 ? 0 : ERR_CLIPWRITE;
}

int os_clipboard_set_text(const char* text, size_t length) {
    if (!text) return ERR_CLIPWRITE;
    std::string copy;
    try {
        // The copy ends at the first null or at length, whichever comes first, so the caller's
        // text needs no terminator within length.
        copy.assign(text, strnlen(text, length));
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    // Empty text clears the selection instead of offering an empty string.
    if (x11_clipboard_ready()) return copy.empty() ? x11_clipboard_clear() : x11_clipboard_set(copy, 0);
    if (!video_ready()) return ERR_CLIPOPEN;
    return sdl().SDL_SetClipboardText(copy.c_str()) == 0 ? 0 : ERR_CLIPWRITE;
}

int os_clipboard_set_image(const void* png, size_t length) {
    if (!png || !length) return ERR_CLIPWRITE;
    // There is no SDL fallback here, as the SDL path of this code carries text alone.
    if (!x11_clipboard_ready()) return ERR_CLIPOPEN;
    try {
        return x11_clipboard_set(std::string(static_cast<const char*>(png), length), 1);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
}

void os_clipboard_watch(void (*changed)(void* user), void* user) {
    if (x11_clipboard_ready()) x11_clipboard_watch(changed, user);
}

int os_clipboard_get(int* kind, char** data, size_t* length) {
    // The outputs, each of which may be null, are reset first, so a failed call leaves an empty
    // kind, a null pointer and length 0.
    if (kind) *kind = OS_CLIPBOARD_EMPTY;
    if (data) *data = nullptr;
    if (length) *length = 0;
    int got = OS_CLIPBOARD_EMPTY;
    std::string bytes;
    const int rc = x11_clipboard_ready() ? x11_clipboard_read(&got, &bytes) : sdl_get_text(&got, &bytes);
    if (rc) return rc;
    if (got == OS_CLIPBOARD_TEXT) normalise_breaks(&bytes);
    if (got == OS_CLIPBOARD_TEXT || got == OS_CLIPBOARD_IMAGE) {
        // The extra byte holds a terminator that the length leaves out: "abc" takes four bytes and
        // reports 3. The block comes from malloc and passes to the caller, while an empty
        // clipboard leaves the pointer null.
        char* out = static_cast<char*>(std::malloc(bytes.size() + 1));
        if (!out) return ERR_MEM;
        std::memcpy(out, bytes.data(), bytes.size());
        out[bytes.size()] = 0;
        if (data) *data = out;
        else std::free(out);
        if (length) *length = bytes.size();
    }
    if (kind) *kind = got;
    return 0;
}
