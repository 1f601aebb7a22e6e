// The applet writer.
#include "compiler/applet_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>
#include <zlib.h>

#include "platform/os.h"
#include "base/error_codes.h"
#include "runtime/error_messages.h"
#include "files/applet_format.h"
#include "runtime/errors.h"
#include "runtime/handler_helpers.h"
#include "runtime/tags.h"
#include "core/util.h"

// ---- AppletOut ----

AppletOut::~AppletOut() {
    if (f_) std::fclose(f_);
}

// With update the old contents stay and writing goes on at their end, with pos_ starting at the
// existing length; otherwise the file is created or emptied. From then on pos_ is counted here,
// and patch_be32 relies on it to find the end again.
bool AppletOut::open(const std::string& path, bool update) {
    f_ = std::fopen(path.c_str(), update ? "r+b" : "wb");
    if (!f_) return false;
    pos_ = 0;
    error_ = 0;
    if (update) {
        if (std::fseek(f_, 0, SEEK_END) != 0) {
            std::fclose(f_);
            f_ = nullptr;
            return false;
        }
        pos_ = static_cast<uint64_t>(std::ftell(f_));
    }
    return true;
}

// Buffered bytes may fail to reach the disk only at fclose, so its result counts as a write error
// unless an earlier one is recorded. A second call finds no file and returns the same error again.
int AppletOut::close() {
    if (!f_) return error_;
    if (std::fclose(f_) != 0 && !error_) error_ = ERR_WRITE;
    f_ = nullptr;
    return error_;
}

// The first failure sticks: later calls write nothing and leave pos_ alone. That lets the code
// below emit long runs of fields without a test after each one and look at error() at a few
// points. Zero bytes are no error, even without an open file.
void AppletOut::bytes(const void* data, size_t n) {
    if (!n) return;
    if (!f_ || error_) {
        if (!error_) error_ = ERR_WRITE;
        return;
    }
    if (std::fwrite(data, 1, n, f_) != n) error_ = ERR_WRITE;
    else pos_ += n;
}

void AppletOut::u8(uint32_t v) {
    uint8_t b = static_cast<uint8_t>(v);
    bytes(&b, 1);
}

// Only the low 16 bits go out, high byte first: 300 becomes 01 2C, and a -1 cast to uint32_t
// becomes FF FF.
void AppletOut::be16(uint32_t v) {
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    bytes(b, 2);
}

void AppletOut::be32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    bytes(b, 4);
}

// Code that stores a size beside a name counts strlen + 1 in the same way. An empty name is a
// single zero byte.
void AppletOut::cstr(const std::string& s) {
    // A name never holds a NUL of its own: the reader would stop there.
    bytes(s.c_str(), std::strlen(s.c_str()) + 1);
}

void AppletOut::str16(const std::string& s) { str16_max(s, 255); }

// max counts bytes, and the length field holds the shortened length, so the next field is found
// even when the text was cut. No terminator is written.
void AppletOut::str16_max(const std::string& s, size_t max) {
    size_t n = std::min(s.size(), max);
    be16(static_cast<uint32_t>(n));
    bytes(s.data(), n);
}

// Each byte is stored as 255 minus its value, so 'A' (65) becomes 190 and the closing NUL becomes
// FF. Building the copy from c_str() stops at the first NUL, which keeps an FF from appearing
// inside the text.
void AppletOut::istr(const std::string& s) {
    std::string inv(s.c_str());
    for (char& c : inv) c = static_cast<char>(255 - static_cast<uint8_t>(c));
    bytes(inv.data(), inv.size());
    u8(0xFF);
}

// The bit pattern goes out high half first, so the stored order does not depend on the machine's.
void AppletOut::be_double(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    be32(static_cast<uint32_t>(v >> 32));
    be32(static_cast<uint32_t>(v));
}

// Fixed point in millionths: 0.25 is stored as 250000. The negated test turns NaN into 0 together
// with negative values, and the upper clamp limits the result to 4294.967295. Both come before the
// cast because converting an out-of-range double to uint32_t is undefined.
void AppletOut::fix6(double v) {
    double scaled = std::nearbyint(v * 1000000.0);
    if (!(scaled >= 0)) scaled = 0;
    if (scaled > 4294967295.0) scaled = 4294967295.0;
    be32(static_cast<uint32_t>(scaled));
}

void AppletOut::zeros(size_t n) {
    static const uint8_t z[64] = {};
    while (n) {
        size_t k = std::min(n, sizeof z);
        bytes(z, k);
        n -= k;
    }
}

// Fills in a length that was not known when its four bytes were reserved. It writes with fwrite
// and not bytes(), since pos_ must not move, and then seeks back to pos_ so the next write appends
// again.
void AppletOut::patch_be32(uint64_t at, uint32_t v) {
    if (!f_ || error_) return;
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    if (std::fseek(f_, static_cast<long>(at), SEEK_SET) != 0 || std::fwrite(b, 1, 4, f_) != 4 ||
        std::fseek(f_, static_cast<long>(pos_), SEEK_SET) != 0)
        error_ = ERR_WRITE;
}

// Moves the write position back by n so that later writes cover those bytes. The file itself keeps
// its length, and an n larger than pos_ is ignored.
void AppletOut::rewind_tail(uint64_t n) {
    if (!f_ || error_ || n > pos_) return;
    pos_ -= n;
    if (std::fseek(f_, static_cast<long>(pos_), SEEK_SET) != 0) error_ = ERR_WRITE;
}

// ---- notices ----

const char* applet_file_part(const std::string& path) {
    // The part behind the last slash, or behind the last colon when there is no slash:
    // "Work:Tools/demo" and "Work:demo" both give "demo". The result points into path, so it lasts
    // only while that string lives unchanged.
    size_t slash = path.find_last_of('/');
    const char* p = path.c_str();
    if (slash != std::string::npos) return p + slash + 1;
    size_t colon = path.find_last_of(':');
    return colon != std::string::npos ? p + colon + 1 : p;
}

void applet_notice(bool quiet, const char* text, const char* file_name, bool continued) {
    if (quiet) return;
    print_catalog_message(text, file_name, continued ? 1 : 0);
}

void applet_notice_done(bool quiet) {
    if (!quiet) print_done();
}

// Returns 1 only when a line read from a terminal begins with y or Y; an empty line or the end of
// input counts as no.
int build_confirm_overwrite(const std::string& path) {
    // No requester on this platform: the question goes to the terminal. Without one to
    // answer it (standard input is not a terminal) the answer is no, and both are shown.
    const std::string question = format_message(get_catalog_message(MSG_OVERWRITE_QUESTION), path.c_str(), 0);
    std::fflush(stdout);
    if (os_stdin_is_terminal()) {
        std::fprintf(stderr, "%s [y/N] ", question.c_str());
        std::fflush(stderr);
        char answer[64];
        if (std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y')) return 1;
    } else {
        std::fprintf(stderr, "%s\n", question.c_str());
    }
    std::fprintf(stderr, "%s exists, not overwritten; use -overwrite\n", path.c_str());
    return 0;
}

// ---- copying ----

int applet_copy_file(const std::string& source, AppletOut& out, bool length_prefix, uint32_t* size) {
    *size = 0;
    FILE* in = std::fopen(source.c_str(), "rb");
    OsFileStat st;
    // The size is taken from the open file, so it belongs to the very file that is read.
    // Directories need their own test because some systems let fopen open one for reading.
    if (!in || !os_stat_file(in, &st) || st.is_directory) {
        if (in) std::fclose(in);
        set_error_arg_string(source.c_str());
        return ERR_READFILE;
    }
    uint64_t expected = static_cast<uint64_t>(st.size);
    if (expected > 0xFFFFFFFFu) {
        std::fclose(in);
        set_error_arg_string(source.c_str());
        return ERR_READFILE;
    }
    // The prefix has to precede the bytes, so it comes from the file's stated size, which is
    // compared with the copied count at the end.
    if (length_prefix) out.be32(static_cast<uint32_t>(expected));
    std::vector<uint8_t> buf(16384);
    uint64_t copied = 0;
    for (;;) {
        size_t n = std::fread(buf.data(), 1, buf.size(), in);
        if (n) {
            out.bytes(buf.data(), n);
            if (out.error()) {
                std::fclose(in);
                return ERR_WRITE;
            }
            copied += n;
        }
        // A short fread means the end or an error; ferror tells them apart below. A file of
        // exactly 16384 bytes takes a second, empty read.
        if (n < buf.size()) break;
    }
    bool read_error = std::ferror(in) != 0;
    std::fclose(in);
    // A file that changed its length while it was copied would leave a wrong prefix.
    if (read_error || copied != expected) return ERR_READ;
    *size = static_cast<uint32_t>(copied);
    return 0;
}

uint64_t applet_write_trailer(AppletOut& out) {
    // Zeros go before the end mark so that the whole length is a multiple of 4. At length 10, (10
    // + 3) % 4 is 1, so 3 zeros are written and the file ends at 16. The outer % 4 turns a need of
    // 4 into none, as at length 13.
    out.zeros(static_cast<size_t>((4 - (out.length() + 3) % 4) % 4));
    out.bytes("EOF", 3);
    return out.length();
}

// ---- the container ----

namespace {

// Offsets count from the start of the uncompressed applet, and name_size includes the terminating
// NUL. All zero means that nothing was stored.
struct LinkedData {
    uint32_t name_offset = 0, name_size = 0, data_offset = 0, data_size = 0;
};

// What makes two declarations the same linked file.
struct FileKey {
    // The directory belongs to the key because the same relative name beside two scripts is two
    // files. Loader and adapter are put in lower case by store_file, so a different spelling does
    // not store the file twice.
    std::string name, loader, adapter, directory;
    bool operator<(const FileKey& o) const {
        return std::tie(name, loader, adapter, directory) < std::tie(o.name, o.loader, o.adapter, o.directory);
    }
};

std::string lower(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return r;
}

bool has_font_file_extension(const std::string& name) {
    if (name.size() < 5) return false;
    std::string ext = lower(name.substr(name.size() - 4));
    return ext == ".ttf" || ext == ".otf";
}

void write_gradient(AppletOut& out, const PPGradient& g) {
    out.u8(static_cast<uint32_t>(g.style));
    out.fix6(g.center_x);
    out.fix6(g.center_y);
    out.fix6(g.balance);
    out.fix6(g.border);
    size_t n = std::min<size_t>(g.stops.size(), 64);
    out.u8(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        out.be32(g.stops[i].color);
        out.fix6(g.stops[i].position);
    }
}

void write_regions(AppletOut& out, const std::vector<PPRegion>& regions) {
    size_t n = std::min<size_t>(regions.size(), 64);
    out.be32(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const PPRegion& r = regions[i];
        for (int32_t v : {r.shape, r.x, r.y, r.width, r.height}) out.be32(static_cast<uint32_t>(v));
    }
}

void write_backfill(AppletOut& out, const PPBackfill& b) {
    // An unknown type is written as none. No length is stored with the fields, so the type byte
    // has to agree with what follows it.
    int32_t type = b.type >= BACKFILL_NONE && b.type <= BACKFILL_PICTURE ? b.type : BACKFILL_NONE;
    out.u8(static_cast<uint32_t>(type));
    switch (type) {
        case BACKFILL_COLOR: out.be32(b.color); break;
        case BACKFILL_GRADIENT: out.be32(b.color); out.be32(b.end_color); break;
        case BACKFILL_TEXTURE: out.be32(static_cast<uint32_t>(b.brush)); break;
        case BACKFILL_PICTURE:
            out.be32(static_cast<uint32_t>(b.brush));
            out.be32(static_cast<uint32_t>(b.x));
            out.be32(static_cast<uint32_t>(b.y));
            out.be32(b.color);
            out.be32(b.end_color);
            out.u8(static_cast<uint32_t>(b.scale_picture));
            out.u8(static_cast<uint32_t>(b.smooth_scale));
            break;
        default: break;
    }
}

// The order and width of these fields are the format: nothing names or counts them, so a field
// added, moved or widened here shifts everything behind it. Texts are cut to the limit of each
// call, 255 bytes for str16.
void write_display(AppletOut& out, const PPDisplay& d) {
    out.be32(static_cast<uint32_t>(d.bgpic));
    for (int32_t v : {d.x, d.y, d.width, d.height}) out.be32(static_cast<uint32_t>(v));
    out.be32(d.fill_style == 2 ? d.gradient.start_color : d.color);
    out.be32(d.flags);
    out.be32(0);  // reserved
    out.be32(static_cast<uint32_t>(d.scale_width));
    out.be32(static_cast<uint32_t>(d.scale_height));
    write_regions(out, d.drag_regions);
    write_regions(out, d.size_regions);
    out.str16(d.title);
    out.u8(static_cast<uint32_t>(d.fill_style));
    out.be32(d.gradient.end_color);
    out.be16(d.gradient.angle);
    out.be32(static_cast<uint32_t>(d.texture_brush));
    out.be32(static_cast<uint32_t>(d.texture_x));
    out.be32(static_cast<uint32_t>(d.texture_y));
    write_gradient(out, d.gradient);
    out.str16_max(d.pubscreen, 63);
    out.u8(static_cast<uint32_t>(d.orientation));
    out.u8(static_cast<uint32_t>(d.monitor));
    out.u8(d.menu >= 0 ? 1 : 0);
    out.be32(static_cast<uint32_t>(d.menu >= 0 ? d.menu : -1));
    // Negative settings are stored as 0, so a -1 does not turn into 255 or 65535 in the narrower
    // fields.
    auto given = [](int32_t v) { return static_cast<uint32_t>(v < 0 ? 0 : v); };
    out.u8(given(d.screen.mode));
    out.u8(given(d.screen.desktop));
    out.be16(given(d.screen.width));
    out.be16(given(d.screen.height));
    out.u8(given(d.screen.depth));
    out.u8(d.hide_title_bar || d.screen.hide_title_bar > 0 ? 1 : 0);
    write_backfill(out, d.screen.backfill);
    out.str16(d.xserver);
    out.str16_max(d.screenname, 63);
    out.str16(d.screentitle);
    out.str16(d.subtitle);
    out.be32(static_cast<uint32_t>(static_cast<int64_t>(std::llround(d.scale_factor * 65536.0))));
    out.be32(d.flags2);
    out.u8(static_cast<uint32_t>(d.immersive_mode));
    out.be32(static_cast<uint32_t>(d.palette));
    out.be32(static_cast<uint32_t>(d.fill_pen));
}

// An item is three texts and the flags, then byte 2 and a nested level if it has a submenu, then 1
// if another item follows or 0 at the end. Item A with the single child B, followed by C, gives A,
// 2, B, 0, 1, C, 0.
void write_menu(AppletOut& out, const std::vector<PPMenuNode>& level) {
    if (level.empty()) {  // a level has at least one item: an empty one stands for none
        for (int i = 0; i < 3; ++i) out.be16(0);
        out.be32(0);
        out.u8(0);
        return;
    }
    for (size_t i = 0; i < level.size(); ++i) {
        const PPMenuNode& n = level[i];
        out.str16(n.title);
        out.str16(n.id);
        out.str16(n.hotkey);
        out.be32(n.flags);
        const uint32_t more = i + 1 < level.size() ? 1 : 0;
        if (!n.submenu.empty()) {
            out.u8(2);
            write_menu(out, n.submenu);
        }
        out.u8(more);
    }
}

void write_palette(AppletOut& out, const PPPalette& p) {
    out.be32(static_cast<uint32_t>(p.type));
    out.be32(static_cast<uint32_t>(p.transparent_pen));
    // Clamped so that the loop below reads at most 256 entries of colors; a depth of 4 writes 16.
    // Palette types other than PALETTE_GIVEN store no colours.
    int32_t depth = p.depth < 1 ? 1 : p.depth > 8 ? 8 : p.depth;
    out.u8(static_cast<uint32_t>(depth));
    if (p.type == PALETTE_GIVEN)
        for (int i = 0; i < (1 << depth); ++i) out.be32(p.colors[i]);
}

// A linked directory or catalog: the files' bytes are in the data area.
struct TreeNode {
    std::string name;
    bool is_directory = false;
    uint32_t data_offset = 0, data_size = 0;
    std::vector<TreeNode> children;
};

// Byte 1 starts a file, 2 a directory, and 0 ends a level. A directory "a" holding the file "b"
// gives 2, a, 1, b with its offset and size, 0, 0; the last 0 closes the top level. Names carry a
// 16-bit length and no NUL.
void write_tree(AppletOut& out, const std::vector<TreeNode>& level) {
    for (const TreeNode& n : level) {
        out.u8(n.is_directory ? 2 : 1);
        size_t len = std::min<size_t>(n.name.size(), 0xFFFF);
        out.be16(static_cast<uint32_t>(len));
        out.bytes(n.name.data(), len);
        if (n.is_directory) write_tree(out, n.children);
        else {
            out.be32(n.data_offset);
            out.be32(n.data_size);
        }
    }
    out.u8(0);
}

// The records of one image file of an icon image list.
struct ImageRecord {
    uint32_t name_offset = 0, name_size = 0, data_offset = 0, data_size = 0;
};

void write_image_record(AppletOut& out, const ImageRecord& r, const PPIconImage& img) {
    out.be32(r.name_offset);
    out.be32(r.name_size);
    out.be32(r.data_offset);
    out.be32(r.data_size);
    out.str16(img.loader);
    out.str16(img.adapter);
}

// Writes the fields that depend on the entry's type. They carry no length of their own, so the
// order and width in each case must stay as they are for the following entry to be found.
void write_payload(AppletOut& out, const PreprocessorEntry& e) {
    const PPImageOptions& im = e.image;
    switch (e.type) {
        case RES_BGPIC: {
            const PPBGPicOptions& b = e.bgpic;
            out.u8(static_cast<uint32_t>(b.fill_style));
            out.be32(b.fill_style == 2 ? b.gradient.start_color : b.fill_color);
            out.be32(b.gradient.end_color);
            out.be16(b.gradient.angle);
            out.be32(static_cast<uint32_t>(b.texture_brush));
            out.be32(static_cast<uint32_t>(b.texture_x));
            out.be32(static_cast<uint32_t>(b.texture_y));
            write_gradient(out, b.gradient);
            out.be32(static_cast<uint32_t>(b.scale_width));
            out.be32(static_cast<uint32_t>(b.scale_height));
            out.be32(static_cast<uint32_t>(b.smooth_scale));
            out.be32(b.fill_pen);
            break;
        }
        case RES_BRUSH:
            out.be16(static_cast<uint32_t>(im.width));
            out.be16(static_cast<uint32_t>(im.height));
            out.be16(static_cast<uint32_t>(im.x));
            out.be16(static_cast<uint32_t>(im.y));
            out.be16(static_cast<uint32_t>(im.global_alpha));
            out.u8(static_cast<uint32_t>(im.hardware));
            out.be32(static_cast<uint32_t>(im.scale_width));
            out.be32(static_cast<uint32_t>(im.scale_height));
            out.be32(static_cast<uint32_t>(im.smooth_scale));
            out.be32(static_cast<uint32_t>(im.display));
            break;
        case RES_ANIM:
            out.u8(static_cast<uint32_t>(im.from_disk));
            out.be16(static_cast<uint32_t>(im.width));
            out.be16(static_cast<uint32_t>(im.height));
            out.be16(static_cast<uint32_t>(im.frames));
            out.be16(static_cast<uint32_t>(im.frames_per_row));
            out.be16(static_cast<uint32_t>(im.x));
            out.be16(static_cast<uint32_t>(im.y));
            out.u8(static_cast<uint32_t>(im.skip_loop_frames));
            out.u8(static_cast<uint32_t>(im.deinterlace));
            break;
        case RES_BUTTON:
            for (int v : e.rect) out.be16(static_cast<uint32_t>(v));
            break;
        case RES_SPRITE:
            out.be16(static_cast<uint32_t>(im.width));
            out.be16(static_cast<uint32_t>(im.height));
            out.be16(static_cast<uint32_t>(im.frames));
            out.be16(static_cast<uint32_t>(im.frames_per_row));
            out.be16(static_cast<uint32_t>(im.x));
            out.be16(static_cast<uint32_t>(im.y));
            break;
        case RES_DISPLAY: write_display(out, e.display); break;
        case RES_MENU: write_menu(out, e.menu); break;
        case RES_PALETTE_TABLE: write_palette(out, e.palette); break;
        default:
            break;  // types without a payload; trees and icon lists are written by the caller
    }
}

void write_user_tags(AppletOut& out, const std::vector<PPUserTag>& tags) {
    out.be32(static_cast<uint32_t>(tags.size()));
    for (const PPUserTag& t : tags) {
        size_t name = std::strlen(t.key.c_str());
        if (t.is_string) {
            size_t text = std::strlen(t.text.c_str());
            out.be32(static_cast<uint32_t>(name + text + 2));
            out.cstr(t.key);
            out.u8(1);
            out.cstr(t.text);
        } else {
            out.be32(static_cast<uint32_t>(name + 1 + 8 + 1));
            out.cstr(t.key);
            out.u8(0);
            out.be_double(t.number);
        }
    }
}

// Warnings are printed while compiling and never stored.
bool entry_written(const PreprocessorEntry& e) { return e.type != RES_WARNING; }

// Holds what the data area learns until the entry table needs it. linked, trees and icon_records
// run parallel to entries by the same index, warnings included. data_area fills them and
// entry_table reads them, so the order of the two calls is fixed. entries is a copy, since
// write_plain changes types in it.
struct Writer {
    const AppletWriteRequest& req;
    AppletOut& out;
    bool quiet;
    std::vector<PreprocessorEntry> entries;
    std::vector<LinkedData> linked;
    std::vector<std::vector<TreeNode>> trees;                   // linked types 18 and 20
    std::vector<std::vector<std::pair<ImageRecord, ImageRecord>>> icon_records;  // type 16
    std::map<FileKey, LinkedData> by_file;        // declared files already stored
    std::map<std::string, LinkedData> by_name;    // by plain name, for tag 26 sharing

    // A relative name is the file beside the declaring script. An empty file stays
    // unlinked: a data size of 0 means "not linked".
    int link_entry(size_t index) {
        const PreprocessorEntry& e = entries[index];
        return store_file(e.name, e.linked && applet_type_links_file(e.type), e.loader, e.adapter, e.directory,
                          linked[index]);
    }

    // Stores a name and, when linked, the file's bytes (once per file).
    int store_file(const std::string& name, bool link, const std::string& loader, const std::string& adapter,
                   const std::string& directory, LinkedData& d) {
        d.name_offset = static_cast<uint32_t>(out.length());
        out.cstr(name);
        d.name_size = static_cast<uint32_t>(std::strlen(name.c_str()) + 1);
        if (out.error()) return ERR_WRITE;
        if (!link) return 0;
        applet_notice(quiet, "Linking file %s", name.c_str(), true);
        // A file declared again with the same loader, adapter and directory is not copied a second
        // time. The repeat takes over the data offset and size but keeps the name offset written
        // just above.
        FileKey key{name, lower(loader), lower(adapter), directory};
        auto it = by_file.find(key);
        if (it != by_file.end()) {
            d.data_offset = it->second.data_offset;
            d.data_size = it->second.data_size;
            applet_notice_done(quiet);
            return 0;
        }
        std::string path = name;
        // An absolute name is used as it stands; a relative one goes behind the directory, so
        // "pics/a.png" declared in /work is read from /work/pics/a.png.
        if (!path.empty() && path[0] != '/' && !directory.empty()) path = directory + "/" + path;
        d.data_offset = static_cast<uint32_t>(out.length());
        uint32_t size = 0;
        if (int rc = applet_copy_file(path, out, false, &size)) {
            if (rc == ERR_READFILE) set_error_arg_string(name.c_str());
            return rc;
        }
        d.data_size = size;
        if (size == 0) d.data_offset = 0;
        by_file[key] = d;
        // emplace keeps the first file stored under a name. When two directories hold the same
        // name, that first one is what linked_files shares.
        by_name.emplace(name, d);
        applet_notice_done(quiet);
        return 0;
    }

    int scan_tree(const std::string& path, const std::string& catalog, bool recursive, int depth,
                  std::vector<TreeNode>* level) {
        // Bounds the recursion: a directory more than 64 levels below the start is recorded as
        // empty, without an error.
        if (depth > 64) return 0;
        OsDir* d = os_dir_open(path.c_str());
        if (!d) {
            if (!catalog.empty() && depth == 0 && !os_path_exists(path.c_str())) return 0;  // no "Catalogs" folder
            set_error_arg_string(path.c_str());
            return ERR_LOCK2;
        }
        std::vector<std::string> names;
        char entry[4096];
        while (os_dir_next(d, entry, sizeof entry, nullptr)) names.push_back(entry);
        os_dir_close(d);
        // Sorting makes the result independent of the order in which the file system lists the
        // names. They are collected and the directory is closed first, so the recursion does not
        // hold a handle open at each level.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            const std::string full = path + "/" + n;
            OsFileStat st;
            if (!os_stat_path(full.c_str(), &st)) continue;
            TreeNode node;
            node.name = n;
            if (st.is_directory) {
                if (!recursive) continue;
                node.is_directory = true;
                if (int rc = scan_tree(full, catalog, recursive, depth + 1, &node.children)) return rc;
            } else {
                // For a catalog, files with other names are passed over, with ASCII case ignored
                // in the comparison. The folders searched stay in the tree even when nothing in
                // them matched.
                if (!catalog.empty() && ascii_casecmp(n.c_str(), catalog.c_str()) != 0) continue;
                applet_notice(quiet, "Linking file %s", full.c_str(), true);
                node.data_offset = static_cast<uint32_t>(out.length());
                if (int rc = applet_copy_file(full, out, false, &node.data_size)) return rc;
                applet_notice_done(quiet);
            }
            level->push_back(std::move(node));
        }
        return 0;
    }

    int data_area() {
        out.u8(APPLET_TAG_DATA);
        // Place of the length, filled in at the end. With the field at 100 and the area ending at
        // 1104, the length is 1104 - 100 - 4 = 1000.
        uint64_t length_at = out.length();
        out.be32(0);
        for (size_t i = 0; i < entries.size(); ++i) {
            PreprocessorEntry& e = entries[i];
            int rc = 0;
            if (e.type == RES_WARNING) continue;
            if (applet_type_links_file(e.type)) {
                rc = link_entry(i);
            } else if ((e.type == RES_DIRECTORY || e.type == RES_CATALOG) && e.linked) {
                // Linked: no name (size 0 marks it), the tree of the files instead.
                std::string base = e.type == RES_CATALOG ? std::string("Catalogs") : e.name;
                if (!base.empty() && base[0] != '/' && !e.directory.empty()) base = e.directory + "/" + base;
                // A catalog is looked for in the folders below "Catalogs" by its file name; a
                // directory takes its subfolders only when value is not 0.
                rc = scan_tree(base, e.type == RES_CATALOG ? e.name : std::string(),
                               e.type == RES_CATALOG || e.value != 0, 0, &trees[i]);
            } else if (e.type == RES_ICON_IMAGES) {
                for (const PPIconImage& img : e.icons) {
                    // Each image gets a pair of records, brushes too, so that entry_table can look
                    // them up by the image's index. For images not taken from a file the pair
                    // stays zero.
                    icon_records[i].emplace_back();
                    if (img.kind != ICON_KIND_FILE) continue;
                    LinkedData a, b;
                    const std::string& dir = img.directory.empty() ? e.directory : img.directory;
                    if (!rc) rc = store_file(img.image, img.linked, img.loader, img.adapter, dir, a);
                    if (!rc && (img.flags & ICON_SELECTED))
                        rc = store_file(img.selected_image, img.linked, img.loader, img.adapter, dir, b);
                    icon_records[i].back() = {ImageRecord{a.name_offset, a.name_size, a.data_offset, a.data_size},
                                              ImageRecord{b.name_offset, b.name_size, b.data_offset, b.data_size}};
                }
            } else if (e.type == RES_KEYDOWN || e.type == RES_REQUIRE || e.type == RES_FONT ||
                       e.type == RES_DIRECTORY || e.type == RES_CATALOG) {  // unlinked trees too
                LinkedData& d = linked[i];
                d.name_offset = static_cast<uint32_t>(out.length());
                out.cstr(e.name);
                d.name_size = static_cast<uint32_t>(std::strlen(e.name.c_str()) + 1);
                if (out.error()) rc = ERR_WRITE;
            }
            if (rc) return rc;
        }
        out.patch_be32(length_at, static_cast<uint32_t>(out.length() - length_at - 4));
        return out.error();
    }

    void entry_table() {
        uint32_t count = 0;
        // Counted with the same test the loop uses, so the number matches the records written
        // although warnings keep their place in entries.
        for (const PreprocessorEntry& e : entries) count += entry_written(e) ? 1 : 0;
        out.u8(APPLET_TAG_ENTRIES);
        out.be32(count);
        for (size_t i = 0; i < entries.size(); ++i) {
            const PreprocessorEntry& e = entries[i];
            if (!entry_written(e)) continue;
            const LinkedData& d = linked[i];
            const AppletEntryHead head{static_cast<uint8_t>(e.type), e.id,         d.name_offset,
                                       d.name_size,                  d.data_offset, d.data_size,
                                       static_cast<int32_t>(e.value), e.flags,      e.line};
            uint8_t head_bytes[APPLET_ENTRY_HEAD_SIZE];
            applet_encode_entry_head(head, head_bytes);
            out.bytes(head_bytes, sizeof head_bytes);
            out.str16(e.loader);
            out.str16(e.adapter);
            write_user_tags(out, e.user_tags);
            write_payload(out, e);
            // The condition has to equal the one in data_area, which filled trees[i]; a directory
            // or catalog that is not linked has no tree bytes at all.
            if ((e.type == RES_DIRECTORY || e.type == RES_CATALOG) && e.linked) write_tree(out, trees[i]);
            if (e.type == RES_ICON_IMAGES) {
                for (size_t k = 0; k < e.icons.size(); ++k) {
                    const PPIconImage& img = e.icons[k];
                    out.u8(static_cast<uint32_t>(img.kind));
                    out.be32(img.flags);
                    // A brush is stored by its number, any other kind by an image record. The
                    // second, selected image is present only when the flags written just before
                    // contain ICON_SELECTED.
                    if (img.kind == ICON_KIND_BRUSH) {
                        out.be32(static_cast<uint32_t>(img.brush));
                        if (img.flags & ICON_SELECTED) out.be32(static_cast<uint32_t>(img.selected_brush));
                    } else {
                        write_image_record(out, icon_records[i][k].first, img);
                        if (img.flags & ICON_SELECTED) write_image_record(out, icon_records[i][k].second, img);
                    }
                }
                // Stands where the next image's kind byte would be and so ends the list.
                out.u8(0);
            }
        }
    }

    int linked_files() {
        const std::vector<std::string>& files = req.linked_files;
        out.u8(APPLET_TAG_LINKED_FILES);
        out.be32(static_cast<uint32_t>(files.size()));
        uint32_t name_bytes = 0;
        for (const std::string& f : files) name_bytes += static_cast<uint32_t>(std::strlen(f.c_str()) + 1);
        out.be32(name_bytes);
        for (const std::string& f : files) {
            const bool font = f.compare(0, 7, "::font:") == 0;
            applet_notice(quiet, font ? "Linking font %s" : "Linking file %s", font ? f.c_str() + 7 : f.c_str(), true);
            if (font) {
                // A font linked by name needs the font engine to find its files; this
                // build has none, so the font is reported as missing.
                set_error_arg_string(f.c_str() + 7);
                return ERR_FINDFONT;
            }
            out.cstr(f);
            auto it = by_name.find(f);
            if (it != by_name.end() && it->second.data_size) {
                // This marker takes the place of the length prefix and says that the size and
                // offset of bytes already stored follow. A file stored as empty does not come here
                // and is copied again with its prefix.
                out.be32(0xFFFFFFFFu);
                out.be32(it->second.data_size);
                out.be32(it->second.data_offset);
            } else {
                uint64_t prefix_at = out.length();
                uint32_t size = 0;
                int rc = applet_copy_file(f, out, true, &size);
                if (rc) return rc;
                // The data starts behind the 4-byte prefix. Recording it lets a later entry of the
                // same name share the bytes.
                by_name[f] = LinkedData{0, 0, static_cast<uint32_t>(prefix_at + 4), size};
            }
            if (out.error()) return ERR_WRITE;
            applet_notice_done(quiet);
        }
        return 0;
    }
};

// Writes the container front to back. The data area comes before the entry table, whose records
// hold its offsets, and before the linked files, which may share its data. The blocks behind the
// magic open with a tag byte.
int write_plain(const AppletWriteRequest& req, AppletOut& out, uint32_t* version_offset) {
    const PreprocessorInfo empty_info;
    const PreprocessorInfo& info = req.info ? *req.info : empty_info;
    bool quiet = req.quiet;
    Writer w{req, out, quiet, info.entries, {}, {}, {}, {}, {}};
    // Fonts named by a font file are linked like any file; other fonts need the font
    // engine to find their files and are created by name at start.
    for (PreprocessorEntry& e : w.entries) {
        if (e.type == RES_FONT && e.linked) {
            if (has_font_file_extension(e.name)) e.type = RES_FONT_FILE;
            else e.linked = 0;
        }
    }
    w.linked.resize(w.entries.size());
    w.trees.resize(w.entries.size());
    w.icon_records.resize(w.entries.size());

    out.bytes(APPLET_MAGIC, APPLET_MAGIC_SIZE);
    out.u8(APPLET_TAG_VERSION);
    out.u8(APPLET_VERSION_MAJOR);
    out.u8(APPLET_VERSION_MINOR);
    out.u8(APPLET_TAG_RUN_OPTIONS);
    out.be32(req.option_bits);
    out.u8(APPLET_TAG_ENCODING);
    out.u8(req.utf8 ? 1 : 0);
    if (req.lock_settings) out.u8(APPLET_TAG_LOCK_SETTINGS);
    const std::pair<AppletTag, const std::string*> strings[] = {
        {APPLET_TAG_TITLE, &info.title},         {APPLET_TAG_VERSION_STRING, &info.version},
        {APPLET_TAG_COPYRIGHT, &info.copyright}, {APPLET_TAG_AUTHOR, &info.author},
        {APPLET_TAG_DESCRIPTION, &info.description}, {APPLET_TAG_IDENTIFIER, &info.identifier},
    };
    for (const auto& [tag, text] : strings) {
        if (text->empty()) continue;
        out.u8(tag);
        // The offset of the text itself, behind its tag. It is reported only for a plain applet,
        // since in a compressed one these bytes lie inside the deflate stream.
        if (tag == APPLET_TAG_VERSION_STRING && (*text)[0] == '$' && !req.compress)
            *version_offset = static_cast<uint32_t>(out.length());
        out.cstr(text->substr(0, 255));
    }
    bool any = false;
    for (const PreprocessorEntry& e : w.entries) any = any || e.type != RES_WARNING;
    if (any) {
        if (int rc = w.data_area()) return rc;
        w.entry_table();
    }
    if (!req.labels.empty()) {
        out.u8(APPLET_TAG_LABELS);
        out.be32(static_cast<uint32_t>(req.labels.size()));
        for (const auto& [name, position] : req.labels) {
            out.be32(static_cast<uint32_t>(position));
            out.cstr(name.substr(0, 127));
        }
    }
    out.u8(APPLET_TAG_OPTIONS);
    out.be32(req.option_bits);
    out.be32(static_cast<uint32_t>(info.dock_brush));
    out.be32(static_cast<uint32_t>(info.dock_context_menu));
    out.u8(static_cast<uint32_t>(info.no_docky));
    if (!req.constants.empty()) {
        out.u8(APPLET_TAG_CONSTANTS);
        for (const AppletUserConstant& c : req.constants) {
            // The list has no count and ends with a zero byte, which reads as an empty name, so a
            // constant without a name would end it early.
            if (c.name.empty()) continue;
            out.cstr(c.name.substr(0, 127));
            out.u8(c.is_string ? 1 : 0);
            if (c.is_string) out.cstr(c.text.substr(0, 65535));
            else out.be_double(c.number);
        }
        out.u8(0);
    }
    if (!req.linked_files.empty())
        if (int rc = w.linked_files()) return rc;
    out.u8(APPLET_TAG_SOURCE_MAP);
    out.be32(static_cast<uint32_t>(req.source_map.size()));
    for (const AppletSourceMapEntry& m : req.source_map) {
        out.be32(static_cast<uint32_t>(m.first_line));
        out.be32(static_cast<uint32_t>(m.last_line));
        out.be32(static_cast<uint32_t>(m.line_offset));
        out.istr(m.file);
        out.istr(m.unit);
    }
    out.u8(APPLET_TAG_CODE);
    uint64_t code_length_at = out.length();
    out.be32(0);
    applet_notice(quiet, "Linking compiled script", nullptr, true);
    // The chunk goes into the output in blocks as it is encoded, never whole in memory.
    const uint64_t code_start = out.length();
    // The result of the call is not used: a failed write sticks in out and is found by the test
    // after the trailer.
    chunk_encode_blocks(*req.main, chunk_native_layout(), [&out](const void* p, size_t n) {
        out.bytes(p, n);
        return out.error();
    });
    // Patched before the trailer goes out, so the length covers the code alone, without the
    // padding and end mark.
    out.patch_be32(code_length_at, static_cast<uint32_t>(out.length() - code_start));
    applet_write_trailer(out);
    if (out.error()) return out.error();
    applet_notice_done(quiet);
    return 0;
}

// Deflates the staged applet into "GXZ", a NUL, four zero bytes and one zlib stream.
int compress_into(const std::string& stage, const std::string& path, uint64_t* in_size, uint64_t* out_size) {
    FILE* in = std::fopen(stage.c_str(), "rb");
    if (!in) {
        set_error_arg_string(stage.c_str());
        return ERR_READFILE;
    }
    AppletOut out;
    if (!out.open(path)) {
        std::fclose(in);
        set_error_arg_string(path.c_str());
        return ERR_WRITEFILE;
    }
    // The magic, four zero bytes (as in every container of the compressor), one stream.
    out.bytes(APPLET_MAGIC_PACKED, APPLET_MAGIC_SIZE);
    out.zeros(APPLET_PACKED_STREAM_OFFSET - APPLET_MAGIC_SIZE);
    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) {
        std::fclose(in);
        return ERR_MEM;
    }
    std::vector<uint8_t> ib(16384), ob(16384);
    int rc = 0;
    *in_size = 0;
    for (bool done = false; !done && !rc;) {
        size_t n = std::fread(ib.data(), 1, ib.size(), in);
        *in_size += n;
        // A short read marks the last block. When the size is a multiple of 16384, a read of 0
        // bytes comes last, and deflate is still called with Z_FINISH to complete the stream.
        done = n < ib.size();
        if (done && std::ferror(in)) {
            rc = ERR_READ;
            break;
        }
        zs.next_in = ib.data();
        zs.avail_in = static_cast<uInt>(n);
        int flush = done ? Z_FINISH : Z_NO_FLUSH;
        // One input block may need several output blocks. A full output buffer means that more may
        // be waiting, so the loop goes on until deflate leaves room. Z_BUF_ERROR needs no handling
        // here: it only says that nothing was left to do.
        do {
            zs.next_out = ob.data();
            zs.avail_out = static_cast<uInt>(ob.size());
            int z = deflate(&zs, flush);
            if (z == Z_STREAM_ERROR) {
                rc = ERR_MEM;
                break;
            }
            out.bytes(ob.data(), ob.size() - zs.avail_out);
            if (out.error()) rc = ERR_WRITE;
        } while (!rc && zs.avail_out == 0);
    }
    deflateEnd(&zs);
    std::fclose(in);
    *out_size = out.length();
    int crc = out.close();
    return rc ? rc : crc;
}

std::string stage_name(const std::string& dir) {
    char name[4096];
    return os_temp_file_in(dir.empty() ? "/tmp" : dir.c_str(), "gxa_", name, sizeof name) ? name : "";
}

}  // namespace

// Writes the plain applet to its final path or, for a compressed one, to a temporary file that is
// then deflated into place. The detour is needed because patch_be32 goes back to fill in lengths,
// which a deflate stream written in one pass does not allow. A failure while writing or
// compressing removes the output it started.
int applet_write(const AppletWriteRequest& req, const std::string& path, bool temporary,
                 uint32_t* version_offset) {
    *version_offset = 0;
    if (!req.main) return ERR_WRONGUSAGE;
    applet_notice(req.quiet, get_catalog_message(251), path.c_str(), false);
    // Temporary output and the overwrite option skip the question. It is asked before anything is
    // opened, because open empties an existing file.
    if (!temporary && !req.overwrite && os_path_exists(path.c_str()) && !build_confirm_overwrite(path))
        return ERR_USERABORT;
    std::string target = path;
    if (req.compress) {
        target = stage_name(req.temp_dir);
        if (target.empty()) {
            set_error_arg_string(req.temp_dir.empty() ? "/tmp" : req.temp_dir.c_str());
            return ERR_WRITEFILE;
        }
    }
    AppletOut out;
    if (!out.open(target)) {
        set_error_arg_string(target.c_str());
        if (req.compress) os_remove_file(target.c_str());
        return ERR_WRITEFILE;
    }
    int rc = write_plain(req, out, version_offset);
    // Closed before the result is looked at: the file should be shut before it is removed, and the
    // close itself may report a failed flush.
    int close_rc = out.close();
    if (!rc) rc = close_rc;
    if (rc) {
        os_remove_file(target.c_str());
        return rc;
    }
    if (req.compress) {
        applet_notice(req.quiet, "Compressing applet", nullptr, true);
        uint64_t in_size = 0, out_size = 0;
        rc = compress_into(target, path, &in_size, &out_size);
        os_remove_file(target.c_str());
        if (rc) {
            os_remove_file(path.c_str());
            return rc;
        }
        if (!req.quiet) {
            // Going from 1000 bytes down to 400 is a gain of 60; an applet that grew gives a
            // negative number.
            long gained = in_size ? std::lround(100.0 - 100.0 * double(out_size) / double(in_size)) : 0;
            console_printf("gained %ld%%\n", gained);
        }
    }
    return 0;
}

// Brings names into the form linked_files expects: "helvetica.font" becomes "::font:helvetica",
// while "Demo.ttf" stays a plain file name. A name already in the list, with ASCII case ignored,
// is not added again, so the first spelling stays.
void applet_add_linked_name(std::vector<std::string>& list, const std::string& name, bool font) {
    std::string entry = name;
    if (font) {
        if (entry.size() >= 6 && lower(entry.substr(entry.size() - 5)) == ".font") entry.resize(entry.size() - 5);
        if (!has_font_file_extension(entry)) entry = "::font:" + entry;
    }
    for (const std::string& have : list)
        if (ascii_casecmp(have.c_str(), entry.c_str()) == 0) return;
    list.push_back(std::move(entry));
}
