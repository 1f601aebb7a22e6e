// The executable linker: takes a target's player program out of the player archive,
// patches its appended-data marker and version slot, puts icons into the places it
// reserves for them, and appends the linked-plugin block and the applet. Also the two
// writers of an applet's tail (icon section, plain version string).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compiler/applet_writer.h"
#include "compiler/build_driver.h"

// The fixed text of a 256-byte archive entry that stands for an architecture whose
// player is not in the archive.
inline constexpr const char SYSARCHIVE_PLACEHOLDER[] = "GXSYS:NO-PLAYER-FOR-THIS-ARCHITECTURE";
enum { SYSARCHIVE_VERSION = 50, SYSARCHIVE_NAME_MAX = 63, SYSARCHIVE_PLACEHOLDER_SIZE = 256 };

// Reads the named entry (case-insensitive) of the archive at archive_path. 0,
// ERR_READFILE (shown_name recorded), ERR_SYSTOOOLD, ERR_KEYNOTFOUND (name recorded),
// ERR_READ (a damaged directory: a name over 63 bytes, an entry past the end) or ERR_MEM.
int sysarchive_read_entry(const std::string& archive_path, const std::string& name, std::vector<uint8_t>* out,
                          const char* shown_name = "PROGDIR:Glimmerix.sys");

// Links one target. output_name: the output's name (without ".exe" or ".app"); the
// file written is *written_path (deleted by the caller on an error). verbose: one
// target only (progress per step and the summary). 0 also when the output may not be
// overwritten.
int exe_link_target(const BuildRequest& req, const BuildCompiled& compiled, uint32_t mask,
                    const std::string& output_name, const std::string& applet_path, bool verbose,
                    uint32_t version_offset, std::string* summary, std::string* written_path);

// Adds the icon section of the icon slots with a file to an applet (kind 64: all, kind 8:
// the standard images only): over the closing "EOF" of a plain applet, behind the zlib
// stream of a compressed one. *written: 1 when a section was added.
int applet_append_icons(const BuildRequest& req, const std::string& path, const std::string& version, int kind,
                        uint64_t* size, bool progress, int* written);
int applet_append_icons_to(const BuildRequest& req, AppletOut& out, const std::string& version, int kind,
                           bool progress, int* written);

// Compressed applets with a "$VER:" version: a zero byte, the text, two zero bytes at the end.
int exe_append_version(const BuildRequest& req, const std::string& path, const std::string& version,
                       uint64_t* end);

// Mode 0755; ERR_WRITEFILE with the path recorded when it cannot be set.
int exe_make_executable(const std::string& path);

// The searches of the player image (exposed for tests): the block's byte offset,
// EXE_BLOCK_MISSING, or EXE_BLOCK_TWICE when it occurs more than once (then no copy
// can be told from the block, and the link must stop).
enum : int64_t { EXE_BLOCK_MISSING = -1, EXE_BLOCK_TWICE = -2 };
int64_t exe_find_marker(const std::vector<uint8_t>& image, uint32_t w0, uint32_t w1, uint32_t w2);
int64_t exe_find_icon_area(const std::vector<uint8_t>& image);
// Writes the version text into the 256 bytes before the version marker at `marker`:
// at most 255 bytes, cut at a character boundary, then a zero. False when the slot
// does not lie inside the image.
bool exe_patch_version(std::vector<uint8_t>& image, int64_t marker, const std::string& version);
