// The applet writer: saves a compiled script as an applet container ("GXA", tagged
// blocks, the compiled code last, zero padding and "EOF"), with the files its
// declarations link stored once each; with compression the whole container becomes one
// zlib stream behind "GXZ".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "compiler/preprocessor.h"
#include "vm/vm_chunk.h"

// An output file with its running length and patching of earlier fields. Every write
// failure is remembered: the first one is returned by error().
class AppletOut {
public:
    AppletOut() = default;
    ~AppletOut();
    AppletOut(const AppletOut&) = delete;
    AppletOut& operator=(const AppletOut&) = delete;

    // Opens for writing ("wb") or for updating an existing file at its end ("r+b").
    bool open(const std::string& path, bool update = false);
    int close();  // 0 or ERR_WRITE
    bool is_open() const { return f_ != nullptr; }
    uint64_t length() const { return pos_; }
    int error() const { return error_; }

    void bytes(const void* data, size_t n);
    void u8(uint32_t v);
    void be16(uint32_t v);
    void be32(uint32_t v);
    void cstr(const std::string& s);    // the text and a NUL
    void str16(const std::string& s);   // be16 length and the text (at most `max` bytes)
    void str16_max(const std::string& s, size_t max);
    void istr(const std::string& s);    // each byte inverted, then 0xFF
    void be_double(double d);
    void fix6(double v);
    void zeros(size_t n);
    // Writes v at an earlier position and returns to the end.
    void patch_be32(uint64_t at, uint32_t v);
    // Goes back n bytes (over a closing "EOF"); later writes replace them.
    void rewind_tail(uint64_t n);
    FILE* handle() { return f_; }

private:
    FILE* f_ = nullptr;
    uint64_t pos_ = 0;
    int error_ = 0;
};

struct AppletSourceMapEntry {
    int32_t first_line = 0, last_line = 0, line_offset = 0;
    std::string file, unit;
};

struct AppletUserConstant {
    std::string name;
    bool is_string = false;
    double number = 0;
    std::string text;
};

// Everything an applet is made of.
struct AppletWriteRequest {
    const ChunkFunction* main = nullptr;        // the compiled main function
    const PreprocessorInfo* info = nullptr;     // declarations; null: none
    uint32_t option_bits = 0;                   // tags 36 and 32
    bool utf8 = true;                           // tag 35
    bool lock_settings = false;                 // tag 29
    bool compress = false;
    bool overwrite = false;
    bool quiet = false;                         // no notices
    std::string temp_dir;                       // where the uncompressed stage of a compressed applet goes
    std::vector<std::string> linked_files;      // files linked by name (tag 26)
    std::vector<std::pair<std::string, int32_t>> labels;  // tag 9 (none: no block)
    std::vector<AppletUserConstant> constants;  // tag 31 (none: no block)
    std::vector<AppletSourceMapEntry> source_map;  // tag 33
};

// Writes the applet to path. temporary: the file is a temporary one of the build (no
// overwrite question). *version_offset receives the offset of the version string's "$"
// (0 when it has none, or when compressed). 0 or an error code; on an error the partly
// written file is deleted.
int applet_write(const AppletWriteRequest& req, const std::string& path, bool temporary,
                 uint32_t* version_offset);

// Copies a file into out in 16384-byte pieces; with a length prefix, a be32 byte count
// comes first. *size receives the bytes copied (without the prefix). 0, ERR_READFILE
// (name recorded), ERR_WRITE or ERR_READ.
int applet_copy_file(const std::string& source, AppletOut& out, bool length_prefix, uint32_t* size);

// Zero bytes until length + 3 is a multiple of 4, then "EOF". Returns the new length.
uint64_t applet_write_trailer(AppletOut& out);

// Adds a name to the files linked by name unless it is listed already (compared
// case-insensitively, fonts without their prefix). A font loses a trailing ".font" and is
// listed as "::font:NAME"; a font named by a ".ttf" or ".otf" file is a plain file.
void applet_add_linked_name(std::vector<std::string>& list, const std::string& name, bool font);


// The answer to "overwrite?": 1 yes, 0 no. With no requester the question is asked on
// the terminal when standard input is one; otherwise the answer is no. A "no" is always
// reported on stderr ("... exists, not overwritten; use -overwrite"), so a run that stops
// here never ends silently.
int build_confirm_overwrite(const std::string& path);

// The notices of the build ("Creating applet %s..." and its "done").
void applet_notice(bool quiet, const char* text, const char* file_name, bool continued);
void applet_notice_done(bool quiet);
const char* applet_file_part(const std::string& path);
