// Line input: one line typed into the current display. Each accepted character is
// echoed at the text cursor as a print layer (layers are on while the line is typed);
// when the line ends the echoes go and the whole line is printed once where it began.
// Window-close requests and quit requests that arrive meanwhile stay pending for the
// normal event path. With the cursor on, a box one pixel wide and one font height high
// marks the insertion point: LEFT and RIGHT move it, characters are inserted there (the
// echoes behind it move right), BACKSPACE deletes the character before it and DEL the
// one at it. Without the cursor, characters are added and deleted at the end only.
// Control and V add the clipboard's text character by character. A stop request (a
// quit) ends the line as RETURN does, and the run stops afterwards; while a plugin
// forbids modal commands the input is refused (ERR_FORBIDMODAL).
//
// Threads: script thread only.
#pragma once

#include <cstdint>
#include <string>

struct VMState;

enum : int32_t { LINECLASS_ALL = 0, LINECLASS_ALNUM = 1, LINECLASS_ALPHA = 2, LINECLASS_DIGIT = 3, LINECLASS_HEX = 4 };

struct LineInputSpec {
    int32_t max_length = 0;  // 0: up to 1024 characters
    int32_t char_class = LINECLASS_ALL;
    int password = 0;
    int cursor = 0;  // draw the cursor box at the insertion point
};

// What line input asks of the draw library above it (filled at start-up).
struct LineInputHooks {
    // Adds a filled box of the colour (the pen in palette mode) at x, y as the current
    // display's new top layer. 0 or an error code.
    int (*box_add)(VMState* vm, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour, int32_t pen);
};
extern LineInputHooks g_line_input_hooks;

// The typed text in *out. 0 or an error code.
int line_input(VMState* vm, const LineInputSpec& spec, std::string* out);
