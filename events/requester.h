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
// Without a queue every requester answers ERR_UNSUPPORTEDFEAT. Script thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kRequesterAnswersVariable = "GX_REQUESTER_ANSWERS";

// The button number for the buttons text ("a|b|c"): 1 for the first, 2 for the second,
// 0 for the last. ERR_USERABORT with *button set when cancelled.
int req_system(const std::string& buttons, int* button);
// Cancelled: *confirmed 0 and the text empty.
int req_string(std::string* text, int* confirmed);
// Cancelled: names empty.
int req_file(std::string* directory, std::vector<std::string>* names);
int req_path(std::string* directory, int* chosen);
struct FontAnswer {
    std::string family;
    int32_t size = 0, weight = 80, slant = 0;
    int chosen = 0;
};
int req_font(FontAnswer* answer);
// Parses "family|size|weight[|slant]"; false when a separator or a number is missing.
bool req_parse_font(const std::string& text, FontAnswer* answer);
int req_list(int32_t count, int32_t* index);
int req_color(int32_t* color);
// True for a pattern that stands for all files: empty, beginning with "*", or "#?".
bool req_is_all_files_pattern(const std::string& pattern);
