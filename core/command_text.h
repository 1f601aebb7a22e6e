// Command texts: the one-line messages that ports carry, a command word followed by
// arguments in double quotes (`play "a b" c`).
//
// The format has no escape: a double quote anywhere after the command word toggles
// quoting and is dropped. An argument holding a double quote (or a NUL byte, which
// ends the text) therefore cannot travel and is refused when a text is built, rather
// than arriving split in a different place.
#pragma once

#include <stddef.h>

#include <span>
#include <string>
#include <string_view>

struct CommandText {
    std::string command;  // the text up to the first space (all of it without one)
    std::string args;     // the arguments, each ended by a NUL byte except the last
    std::string rawargs;  // the text after the first space, unchanged
    int argc = 0;         // 1 + the separating spaces; 0 without a space
};

// Splits a text: after the first space, a space outside double quotes ends an
// argument (written as NUL), a space inside them is kept, a double quote toggles
// quoting and is dropped.
CommandText command_text_split(std::string_view text);

// Builds `command "arg1" "arg2" ...` into *out. 0, or ERR_WRONGUSAGE when the command
// is empty or holds a space or a NUL byte, or an argument holds a double quote or a
// NUL byte (*out is left empty then). The command word is taken as it stands by the
// receiver, so a double quote in it travels.
int command_text_build(std::string_view command, std::span<const std::string_view> arguments,
                       std::string* out);

// A port receiver (os_port_set_receiver): posts the message as a port notice on the
// cross-thread queue, with the block {port, NUL, message, NUL} from sys_alloc, and
// wakes the main loop; the message counts in the port backlog (core/port_backlog.h). A message holding a NUL byte is dropped: the receiver could
// only see it cut short.
void command_text_post_port_message(const char* port, const char* message, size_t length, void* user);
