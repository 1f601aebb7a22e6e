// Reading applets: the container of a compiled script, its header strings, declared
// resources, linked files, labels, constants and source map. Applets come from outside,
// so every field is checked against the bytes that remain and every failure is an error
// code (ERR_READ, ERR_UNEXPECTEDEOF, ERR_UNKNOWNSEC, ERR_APPLETVERSION ...).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AppletMenuNode {
    std::string title, id, hotkey;
    int32_t flags = 0;
    std::vector<AppletMenuNode> submenu;
};

struct AppletDirNode {
    std::string name;
    bool is_directory = false;
    uint32_t data_offset = 0, data_size = 0;
    std::vector<AppletDirNode> children;
};

struct AppletUserTag {
    std::string name;
    bool is_string = false;
    std::string text;
    double number = 0;
};

struct AppletImageFile {
    uint32_t name_offset = 0, name_size = 0, data_offset = 0, data_size = 0;
    std::string loader, adapter;
    std::string name;  // the file name as declared (a linked file: its data is in the entry's container)
};

struct AppletIconImage {
    int kind = 0;  // 3 brush source, 44 file source
    uint32_t flags = 0;
    int32_t brush = 0, selected_brush = 0;
    AppletImageFile image, selected_image;
};

struct AppletGradient {
    int style = 2;
    double centre_x = 0.5, centre_y = 0.5, balance = 0.5, border = 0;
    std::vector<std::pair<int32_t, double>> stops;  // colour, position
};

struct AppletBackfill {
    int type = 0;
    int32_t values[5] = {0, 0, 0, 0, 0};
    int scale_picture = 0, smooth_scale = 0;
};

// A declared resource. Numeric payload fields are kept by name in `fields` so that
// every resource kind shares one record; trees and lists have their own members.
struct AppletEntry {
    int32_t type = 0, id = 0;
    bool linked = false;
    bool from_include = false;
    std::string name;  // empty when the name size is 0
    bool has_name = false;
    uint32_t name_offset = 0, name_size = 0, data_offset = 0, data_size = 0;
    int32_t value = 0, flags = 0, line = 0;
    std::string loader, adapter, container;
    std::vector<AppletUserTag> user_tags;
    std::vector<std::pair<std::string, int64_t>> fields;
    std::vector<std::pair<std::string, std::string>> strings;
    std::vector<std::vector<int32_t>> regions;  // display drag and size regions
    AppletGradient gradient;
    AppletBackfill backfill;
    std::vector<AppletMenuNode> menu;
    std::vector<AppletDirNode> tree;
    std::vector<AppletIconImage> icons;
    std::vector<int32_t> colours;  // palette
    int64_t field(const char* key, int64_t fallback = 0) const;
};

struct AppletSourceMap {
    int32_t first_line, last_line, line_offset;
    std::string file, unit;
};

struct AppletLinkedFile {
    std::string name, container;
    uint32_t data_offset = 0, data_size = 0;
};

struct AppletConstant {
    std::string name;
    bool is_string = false;
    double number = 0;
    std::string text;
};

struct AppletIcon {
    int width, height, flags;
    uint64_t offset, length;  // position of the image data in `icon_source`
};

struct AppletData {
    int version_major = 10, version_minor = 0;
    std::string title, version, copyright, author, description, identifier;
    std::vector<uint8_t> code;
    std::vector<AppletEntry> entries;
    std::vector<AppletSourceMap> source_map;
    std::vector<AppletLinkedFile> linked_files;
    std::vector<std::pair<std::string, int32_t>> labels;
    std::vector<AppletConstant> constants;
    std::vector<AppletIcon> icons;
    std::string icon_source;  // file holding the icon data (the applet or its container)
    int32_t options = 0, docky_brush = 0, docky_context_menu = 0, no_docky = 0;
    int encoding = 1;             // 0 ISO-8859-1, 1 UTF-8
    bool locked_display = false;  // tag 29
    bool compressed = false;
    // Legacy display-1 settings (tags 3..7, 16..25, 28, 30) as name/value pairs.
    std::vector<std::pair<std::string, int64_t>> legacy_display;
    std::string legacy_title;
};

enum { APPLET_RUN = 0, APPLET_INCLUDE = 1 };

// Reads the applet that starts at byte `base` of the named file (a plain "GXA" applet or
// a compressed "GXZ" one). 0 or an error code; on an error the record holds what was
// read so far. `utf8_script` matters in include mode only (encoding checks).
int applet_read_file(const char* path, int64_t base, AppletData* out, int mode = APPLET_RUN,
                     bool utf8_script = true);
// Reads an applet held in memory; `container` is the name used for linked data.
int applet_read_memory(const uint8_t* bytes, size_t length, const char* container, AppletData* out,
                       int mode = APPLET_RUN, bool utf8_script = true);
// 1 when the applet's version is at least major.minor, else 0 with "%d.%d" as the
// error argument.
int applet_require_version(const AppletData* applet, int major, int minor);
// Inflates one zlib stream that starts at `offset` of data; 0 or an error code.
// `consumed` receives the bytes of compressed data used.
int applet_inflate(const uint8_t* data, size_t length, size_t offset, std::vector<uint8_t>* out,
                   size_t* consumed);
int dos_zlib_error(int zlib_status);

// The header check before an applet is read: 0 for a plain or compressed applet at
// `base` (*compressed tells which), ERR_FILEEXIST when the file cannot be opened (path
// as error argument), ERR_READ when it is shorter than a magic, ERR_NOAPPLET otherwise.
int applet_check_file(const char* path, int64_t base, bool* compressed);
