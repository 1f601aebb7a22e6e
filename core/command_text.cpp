/*
 * Splits one-line texts into a command word and NUL-separated arguments, builds such texts from
 * their parts, and packs a received message into a heap block for the port backlog. Splitting
 * reverses building: the quotes put round each argument are the ones dropped again, so an accepted
 * argument comes back whole, spaces included.
 */
#include "core/command_text.h"

#include <string.h>

#include "base/error_codes.h"
#include "core/event_queue.h"
#include "core/memory.h"
#include "core/port_backlog.h"

CommandText command_text_split(std::string_view text) {
    CommandText out;
    size_t space = text.find(' ');
    out.command = std::string(text.substr(0, space));
    if (space == std::string_view::npos) return out;
    std::string_view rest = text.substr(space + 1);
    out.rawargs = std::string(rest);
    out.argc = 1;
    bool quoted = false;
    out.args.reserve(rest.size());
    // `play "a b" c` gives "a b", NUL, "c" and argc 2; two unquoted spaces in a row leave an empty
    // argument between them.
    for (char c : rest) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            out.args.push_back('\0');
            ++out.argc;
        } else {
            out.args.push_back(c);
        }
    }
    return out;
}

int command_text_build(std::string_view command, std::span<const std::string_view> arguments,
                       std::string* out) {
    out->clear();
    // The explicit length 2 keeps the NUL in the search set; a view made from the bare literal
    // would end before it.
    if (command.empty() || command.find_first_of(std::string_view(" \0", 2)) != std::string_view::npos)
        return ERR_WRONGUSAGE;
    size_t size = command.size() + 1;
    for (std::string_view argument : arguments) {
        if (argument.find_first_of(std::string_view("\"\0", 2)) != std::string_view::npos)
            return ERR_WRONGUSAGE;
        size += argument.size() + 3;
    }
    out->reserve(size);
    out->append(command);
    for (std::string_view argument : arguments) {
        out->append(" \"");
        out->append(argument);
        out->push_back('"');
    }
    return 0;
}

void command_text_post_port_message(const char* port, const char* message, size_t length, void*) {
    if (memchr(message, '\0', length)) return;
    size_t name_length = strlen(port);
    // The 2 covers both NUL bytes: port "p" with a 3-byte message takes 6.
    auto* block = static_cast<char*>(sys_alloc(name_length + length + 2, 0));
    if (!block) return;
    memcpy(block, port, name_length + 1);
    memcpy(block + name_length + 1, message, length);
    block[name_length + 1 + length] = '\0';
    // The block now belongs to the backlog and queue, which free it if posting fails, so it must
    // not be touched afterwards.
    port_backlog_post(block);
}
