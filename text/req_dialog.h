// The program's own requester dialogs: modal windows of their own, drawn into a display
// window with the built-in Vera Sans face through FreeType, answered with the keyboard
// and the mouse. The requester front ends (events/requester.h) reach them through
// g_req_dialog_hooks when neither a requester adapter nor the scripted-answer queue
// answers.
//
// Every dialog has a title line and the body's lines, then what the kind asks for (a
// text field, a list, check boxes, colour swatches) and the buttons "OK" and "Cancel".
// Keys: TAB moves the focus between the field and the list, UP, DOWN, PAGEUP, PAGEDOWN,
// HOME and END move in the list, RETURN confirms (in the file and path lists it enters
// a chosen directory first), ESC and the window's close box cancel; SPACE marks a file
// in a multi-selection. A click picks a list row, a double click acts like RETURN.
//
// With no window system (SDL's dummy driver) nobody could answer: every dialog answers
// ERR_UNSUPPORTEDFEAT then. Script thread only (it owns the windows).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RequestArgs;
struct FontAnswer;

int req_dialog_string(const RequestArgs& args, std::string* text, int* confirmed);
int req_dialog_file(const RequestArgs& args, std::string* directory, std::vector<std::string>* names);
int req_dialog_path(const RequestArgs& args, std::string* directory, int* chosen);
int req_dialog_font(const RequestArgs& args, FontAnswer* answer);
int req_dialog_list(const RequestArgs& args, int32_t* index);
int req_dialog_color(const RequestArgs& args, int32_t* color);

// True when the name matches the file requester's pattern: names separated by "|" or
// ";", each an extension ("png", ".png", "*.png") or a pattern with "*" and "?".
// A pattern that stands for all files matches everything.
bool req_dialog_pattern_match(const std::string& pattern, const std::string& name);
