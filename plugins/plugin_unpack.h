// Plugins linked into a program: the block "GXP!" that the linker appends in front of the
// applet is unpacked at start into a private folder, which the plugin scan searches
// first and which is removed again at exit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Unpacks the plugins of the block at *linked_offset of the program file into a new
// mode-0700 folder made with mkdtemp under temp_dir (the system's when empty) and hands
// the folder to the plugin scan. Data without the block is left alone. On success
// *linked_offset moves behind the block, where the applet starts. 0, ERR_READFILE,
// ERR_WRITEFILE, ERR_READ, ERR_WRITE, ERR_PAKFORMAT, ERR_ZLIBDATA, ERR_NAMETOOLONG,
// ERR_NOABSPATH (an entry name that is a path) or ERR_MEM.
int extract_linked_plugins(const char* program_path, uint32_t* linked_offset, const char* temp_dir = nullptr);

// The folder of the unpacked plugins ("" when none).
const std::string& linked_plugins_folder();

// Deletes the files written by extract_linked_plugins and then its folder, nothing else.
// 0, or ERR_DELETEFILE (path recorded) when something stays behind.
int linked_plugins_cleanup();
