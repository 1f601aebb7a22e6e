// The "system" library: program and environment information, debug output, value
// tests, garbage-collector control, the clipboard, the default loader and adapter
// lists and the library's run-time switches. The error and coroutine rows live in
// system_errors.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct VMState;

#include "runtime/default_lists.h"  // the default loader and adapter lists

enum {
    CLIPBOARD_EMPTY = 0,
    CLIPBOARD_TEXT = 1,
    CLIPBOARD_IMAGE = 2,
    CLIPBOARD_SOUND = 3,
    CLIPBOARD_UNKNOWN = 4,
};

// Run-time switches (0 or 1) other layers read.
extern int32_t g_line_based_shapes;  // LegacyControl "linebasedshapes"
extern int32_t g_single_music;       // LegacyControl "singlemusic"; 1 once the library is registered
extern int32_t g_events_frozen;      // DisableLineHook / EnableLineHook; the line hook pumps no events
extern int32_t g_debug_output;       // DebugOutput: "Now calling %s()" before each call


// The clipboard of the platform layer (platform/os_clipboard.h), installed by the
// start-up, with the image side of the layers above (brushes and image files). While it
// is not installed the clipboard commands fail with ERR_CLIPOPEN. Text crosses it in
// UTF-8; the commands convert from and to ISO-8859-1 when the script is not in UTF-8
// mode.
struct SystemClipboard {
    int (*peek)(int* kind);                           // 0 or an error code
    int (*clear)();                                    // 0 or an error code
    int (*set_text)(const char* text, size_t length);  // 0 or an error code
    // The kind, and a new block (release with free) of text or of image file bytes.
    int (*get)(int* kind, char** data, size_t* length);
    // Puts the brush whose identifier is at the stack index on the clipboard: 0 or an
    // error code.
    int (*set_image)(VMState* vm, int index);
    // Pushes the handle of a new brush (automatic identifier) made of the image file
    // bytes: 0 or an error code (nothing pushed).
    int (*push_image)(VMState* vm, const char* data, size_t length);
};
void system_set_clipboard(const SystemClipboard* clipboard);  // null removes it
// The call trace is on: DebugOutput switched it on and NODEBUG is not given.
int system_trace_enabled();

// Folder codes of get_system_folder: 0 the program's path, 6 the home folder, 7 the
// user name, 12 the preferences folder, 13 the temporary files; 1 found, 0 not.
int get_system_folder(int code, char* buffer, size_t size);


// The preferences rows (LoadPrefs, SavePrefs, DeletePrefs) are served by the serialize
// library, which installs its handlers here when it registers; until then they fail
// with ERR_UNIMPLCMD.
struct SystemPrefsHandlers {
    int (*load)(VMState* L);
    int (*save)(VMState* L);
    int (*remove)(VMState* L);
};
void system_set_prefs_handlers(const SystemPrefsHandlers* handlers);

// The library's init: the command table "system", its constants and the error-code
// constants; turns the single-music switch on.
int system_lib_init(VMState* vm);

// The text of a value as the global "tostring" gives it; a built-in form when that
// command is missing or gives no string (DebugPrint and the console's printing).
std::string value_text(VMState* L, int idx);
