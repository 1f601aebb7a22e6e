// The options tables that start-up hands to the commands creating declared resources,
// and the protected call of such a command: shared by the creation of every type
// (applet_create.cpp) and of displays (applet_display.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/applet_reader.h"

struct VMState;

// Fields of the table on top of the stack.
void applet_set_number(VMState* vm, const char* key, double v);
void applet_set_string(VMState* vm, const char* key, const std::string& v);
// A colour or angle stored as 32 bits, as the unsigned number the commands take.
void applet_set_unsigned(VMState* vm, const char* key, int64_t v);
// The entry's numeric field under the same key (0 when it has none).
void applet_set_field_number(VMState* vm, const AppletEntry& e, const char* key);
// The "usertags" subtable.
void applet_set_user_tags(VMState* vm, const std::vector<AppletUserTag>& tags);
// The gradient fields under a prefix ("gradientstyle", "gradientstartcolor" ...).
void applet_set_gradient(VMState* vm, const char* prefix, const AppletGradient& g, int64_t start, int64_t end,
                         int64_t angle);

// The entry's text field, or "".
std::string applet_string_field(const AppletEntry& e, const char* key);

// Finds the script command in the globals and leaves it on the stack; false (nothing
// pushed) when the program has no such command.
bool applet_push_command(VMState* vm, const char* command);
// Calls the function below its nargs arguments; a command's error code comes back from
// the call, errors it raises end the run.
int applet_call_protected(VMState* vm, int nargs);
