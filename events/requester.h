// The requester front ends. On this platform the answers come from the scripted-answer
// queue: the file named by GX_REQUESTER_ANSWERS holds one answer a line, taken in order
// (the queue is read at the first request). A line "!cancel" cancels a requester. The
// forms of the answers:
//   system: the 1-based position of the chosen button
//   string: the text
//   file:   the directory and the chosen names, separated by "|"
//   path:   the directory
//   font:   family|size|weight[|slant]
//   list:   the 0-based index
//   colour: the RGB number
// Without a queue, SystemRequest is the window system's message box (ERR_UNSUPPORTEDFEAT
// when none is reachable) and the other requesters are the program's own dialogs
// (g_req_dialog_hooks, filled at start-up; ERR_UNSUPPORTEDFEAT without a window system
// or without the hook). Script thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Display;

constexpr const char* kRequesterAnswersVariable = "GX_REQUESTER_ANSWERS";

// One entry of a file requester's filter list: what the list shows, the pattern (as
// the file requester's pattern) and whether the shown text leaves the pattern out.
struct FileFilter {
    std::string description, pattern;
    int32_t hide = 0;
};

// What a requester is asked with; each front end reads the fields it names.
struct RequestArgs {
    std::string title, body;
    std::string text;        // string: the default text; file: the pattern; font: the font name
    std::string path, file;  // file and path: the initial directory and file
    int32_t mode = 0;        // file and path: REQ_ mode; string: the type; system: the REQICON_ picture
    int32_t number = 0;      // string: the maximum length; font: the size; list: the default index
                             // (-1 none); colour: the colour (-1 none)
    int32_t password = 0;    // string
    std::vector<std::string> choices;  // list
    std::vector<FileFilter> filters;   // file: the filter list (empty: the pattern alone)
    std::string buttons;     // system
    int32_t script = 1;      // 1 when a script command asks
    Display* display = nullptr;  // the display the requester belongs to, or none
};

// A requester adapter plugin serves the requesters its flags name; the others go to the
// platform (the queue, or for SystemRequest the message box). The forms of the answers:
// The button number for the buttons text ("a|b|c"): 1 for the first, 2 for the second,
// 0 for the last. ERR_USERABORT with *button set when cancelled.
int req_system(const RequestArgs& args, int* button);
// Cancelled: *confirmed 0 and the text empty.
int req_string(const RequestArgs& args, std::string* text, int* confirmed);
// Cancelled: names empty.
int req_file(const RequestArgs& args, std::string* directory, std::vector<std::string>* names);
int req_path(const RequestArgs& args, std::string* directory, int* chosen);
struct FontAnswer {
    std::string family;
    int32_t size = 0, weight = 80, slant = 0;
    int32_t underline = 0, strikeout = 0, bold = 0, italic = 0, color = 0;
    int chosen = 0;
};
int req_font(const RequestArgs& args, FontAnswer* answer);
// Parses "family|size|weight[|slant]"; false when a separator or a number is missing.
bool req_parse_font(const std::string& text, FontAnswer* answer);
// An adapter's font answer "family|size|colour" with its flags word; false when a
// separator or a number is missing.
bool req_parse_adapter_font(const char* text, uint32_t flags, FontAnswer* answer);
// The request flags of a system request for the adapter (buttons and picture).
uint32_t req_system_flags(const std::string& buttons, int32_t icon);
int req_list(const RequestArgs& args, int32_t* index);
int req_color(const RequestArgs& args, int32_t* color);
// The program's own dialogs, which draw with the text layer's fonts (text/req_dialog.h);
// each answers as the front end of its kind does.
struct ReqDialogHooks {
    int (*string_dialog)(const RequestArgs& args, std::string* text, int* confirmed);
    int (*file_dialog)(const RequestArgs& args, std::string* directory, std::vector<std::string>* names);
    int (*path_dialog)(const RequestArgs& args, std::string* directory, int* chosen);
    int (*font_dialog)(const RequestArgs& args, FontAnswer* answer);
    int (*list_dialog)(const RequestArgs& args, int32_t* index);
    int (*color_dialog)(const RequestArgs& args, int32_t* color);
};
extern ReqDialogHooks g_req_dialog_hooks;

// True for a pattern that stands for all files: empty, beginning with "*", or "#?".
bool req_is_all_files_pattern(const std::string& pattern);
