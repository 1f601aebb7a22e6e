// Script source loading: reading script text, byte-order marks, a first "#!" line,
// ISO-8859-1 conversion, the script info the error reports use, and the file side of
// includes (read once per compile, by full path).
#pragma once

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>

struct VMState;

// Set when script text was converted from ISO-8859-1 to UTF-8.
extern int g_source_converted;

// Makes text UTF-8 when the program runs in UTF-8 mode and the text is not valid
// UTF-8 (it is then ISO-8859-1). Returns 0.
int startup_convert_source(std::string* text);

// Reads a script file for the full edition: removes a leading byte-order mark, blanks a
// first "#!" line (its line end stays, so line numbers hold) and applies the
// generated-script encoding test. Returns 0, or ERR_READFILE with the error argument
// set to the path.
int startup_read_script(const std::string& path, std::string* text);
// Hands over the stream on the script file that start-up opened to look at its first
// bytes: the next startup_read_script of the same path reads from it (and closes it), so
// the script is opened once. A null stream drops a kept one.
void startup_keep_script_stream(std::unique_ptr<std::ifstream> in, const std::string& path);

// The path made absolute with "." and ".." resolved (symbolic links too when the file
// exists).
std::string startup_full_path(const std::string& path);

// Records the file now being compiled and its first line for error reports.
void pp_set_script_info(VMState* vm, const char* path, int first_line);
const char* pp_script_name();
int pp_begin_line();

// The file side of @INCLUDE: opens name, skips it when its full path was already
// included in this compile (*text empty, *skipped true), else reads it (a byte-order
// mark becomes three blanks, a line end is added in front and behind) and records it.
// Returns 0, ERR_READFILE, ERR_READ or ERR_MEM.
int pp_include_file(VMState* vm, const char* name, int first_line, std::string* text, bool* skipped);
void pp_free_include_list();
