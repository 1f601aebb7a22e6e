// Line input: one line typed into the current display. Each accepted character is
// echoed at the text cursor as a print layer (layers are on while the line is typed);
// when the line ends the echoes go and the whole line is printed once where it began.
// Window-close requests and quit requests that arrive meanwhile stay pending for the
// normal event path. The cursor box is not drawn yet, so LEFT and RIGHT do nothing and
// characters are always added and deleted at the end.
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
};

// The typed text in *out. 0 or an error code.
int line_input(VMState* vm, const LineInputSpec& spec, std::string* out);
