// Whole-file reads of script text: the script the start-up compiles and the files that
// @INCLUDE pulls in.
#pragma once

#include <iosfwd>
#include <string>

// Reads the regular file at path whole into *out. 0, or: 1045 (ERR_READFILE) when it
// is missing, cannot be opened or is no regular file (a directory, a device, a pipe:
// those may never end); 1000 (ERR_MEM) when it is longer than GX_STRING_MAX; 1009
// (ERR_READ) on a read error.
// With `opened`, the text comes from that stream (read from its start), which the caller
// opened on the same path: the checks are the same, the file is not opened again.
int read_text_file(const std::string& path, std::string* out, std::istream* opened = nullptr);
