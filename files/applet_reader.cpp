/*
 * Turns an applet, held in memory or in a file, into an AppletData. Both entry points pass the
 * bytes to read_any, which inflates a packed applet first; read_blocks then walks the tagged
 * blocks with a Cursor until the code block ends the run. A short read or a bad value throws
 * ReadFailure, which read_blocks turns into an error code, leaving in the AppletData what was read
 * so far. Many fields exist only from some format version on, so the version block has to come
 * before the blocks that ask at_least. Linked data is not copied: the result keeps offsets and the
 * container's path.
 */
#include "files/applet_reader.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "files/applet_format.h"
#include "files/vfs_stream.h"
#include "base/error_codes.h"
#include "runtime/errors.h"

namespace {

// Menus and directory trees are read by recursion, so these depth limits keep a deeply nested file
// from using up the stack.
const int kMaxMenuDepth = 32;
const int kMaxTreeDepth = 64;
const uint32_t kMaxRegions = 64;
const uint32_t kMaxStops = 64;
// An inflated applet may not grow past 2 GiB.
const size_t kMaxInflated = size_t(1) << 31;

// A short read inside a block: the block's error code travels up as an exception of
// this type and becomes the reader's result.
struct ReadFailure {
    int code;
};

// Reads big-endian fields from a byte range; every read checks the bytes left.
class Cursor {
public:
    // The cursor only points at the bytes; they must outlive it.
    Cursor(const uint8_t* data, size_t length) : data_(data), length_(length) {}

    size_t pos() const { return pos_; }
    // Each move of pos_ is checked first, so pos_ never passes length_ and this unsigned
    // subtraction cannot wrap.
    size_t left() const { return length_ - pos_; }
    bool at_end() const { return pos_ >= length_; }
    void need(size_t n) const {
        if (n > left()) throw ReadFailure{ERR_READ};
    }
    void skip(uint64_t n) {
        // The comparison is made on the 64-bit value, before it is narrowed to size_t.
        if (n > left()) throw ReadFailure{ERR_READ};
        pos_ += static_cast<size_t>(n);
    }
    // At the end the result is -1, which no byte value can equal; nothing is consumed.
    int peek() const { return at_end() ? -1 : data_[pos_]; }
    // The next n bytes (consumed).
    const uint8_t* take(size_t n) {
        need(n);
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    uint8_t u8() {
        need(1);
        return data_[pos_++];
    }
    uint16_t be16() {
        need(2);
        uint16_t v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    // The top bit becomes the sign: 0xFFFF reads as -1.
    int16_t s16() { return static_cast<int16_t>(be16()); }
    uint32_t be32() {
        need(4);
        uint32_t v = (uint32_t(data_[pos_]) << 24) | (uint32_t(data_[pos_ + 1]) << 16) |
                     (uint32_t(data_[pos_ + 2]) << 8) | data_[pos_ + 3];
        pos_ += 4;
        return v;
    }
    int32_t s32() { return static_cast<int32_t>(be32()); }
    // Stored as an unsigned count of millionths.
    double fix6() { return static_cast<double>(be32()) / 1000000.0; }
    double be_double() {
        need(8);
        uint64_t bits = 0;
        // The bytes are gathered into an integer, first byte highest, which gives the same bits
        // whatever byte order the machine uses.
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | data_[pos_ + i];
        pos_ += 8;
        double d;
        // Copying the bits is the defined way to view them as a double; a pointer cast would break
        // the aliasing rules.
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // Bytes up to a NUL (consumed); the text is cut to max bytes.
    std::string cstr(size_t max) {
        // The search covers just the bytes left, so text without its NUL fails instead of running
        // past the buffer.
        const void* nul = std::memchr(data_ + pos_, 0, left());
        if (!nul) throw ReadFailure{ERR_READ};
        size_t n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (data_ + pos_));
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n < max ? n : max);
        // The cursor moves by the stored length, not the cut one, so the next field is found in
        // its place: with max 255, a text of 300 bytes gives 255 characters and moves 301 bytes.
        pos_ += n + 1;
        return s;
    }
    // Inverted text ended by 0xFF.
    std::string istr(size_t max) {
        const void* end = std::memchr(data_ + pos_, 0xFF, left());
        if (!end) throw ReadFailure{ERR_READ};
        size_t n = static_cast<size_t>(static_cast<const uint8_t*>(end) - (data_ + pos_));
        std::string s;
        // A stored 190 gives 65, the letter A. A NUL in the text would be stored as 0xFF, the end
        // mark, so the text cannot hold one.
        for (size_t i = 0; i < n && i < max; ++i) s.push_back(static_cast<char>(255 - data_[pos_ + i]));
        pos_ += n + 1;
        return s;
    }
    std::string str16(size_t max) {
        uint16_t n = be16();
        // The whole stored length must be there, even if the text is then cut to max.
        need(n);
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n < max ? n : max);
        pos_ += n;
        return s;
    }
    // A count whose items take at least `min_item` bytes each must fit the rest.
    uint32_t count(uint32_t n, size_t min_item) const {
        // With 100 bytes left and items of at least 33 bytes, a count above 3 is refused before
        // any loop starts. Dividing avoids the overflow that n times min_item could have.
        if (min_item && n > left() / min_item) throw ReadFailure{ERR_READ};
        return n;
    }

private:
    const uint8_t* data_;
    size_t length_;
    size_t pos_ = 0;
};

bool at_least(const AppletData* a, int major, int minor) {
    // The minor number counts only when the major ones are equal: 5.0 is at least 4.7, while 4.1
    // is not.
    return a->version_major > major || (a->version_major == major && a->version_minor >= minor);
}

void read_gradient(Cursor& c, AppletGradient& g) {
    g.style = c.u8();
    g.centre_x = c.fix6();
    g.centre_y = c.fix6();
    g.balance = c.fix6();
    g.border = c.fix6();
    uint32_t n = c.u8();
    if (n > kMaxStops) throw ReadFailure{ERR_READ};
    // A stop is a be32 colour and a fix6 position, 8 bytes.
    c.count(n, 8);
    g.stops.clear();
    for (uint32_t i = 0; i < n; ++i) {
        // The colour is read in a statement of its own because C++ does not fix the order in which
        // the arguments of one call are evaluated, and colour stands first in the file.
        int32_t colour = c.s32();
        g.stops.emplace_back(colour, c.fix6());
    }
}

void read_backfill(Cursor& c, AppletBackfill& b, const AppletData* a) {
    b.type = c.u8();
    switch (b.type) {
        case BACKFILL_NONE: break;
        case BACKFILL_COLOR: b.values[0] = c.s32(); break;
        case BACKFILL_GRADIENT: b.values[0] = c.s32(); b.values[1] = c.s32(); break;
        case BACKFILL_TEXTURE: b.values[0] = c.s32(); break;
        case BACKFILL_PICTURE:
            // The picture kind fills the whole array, in the order brush, x, y, start colour, end
            // colour.
            for (int32_t& v : b.values) v = c.s32();
            if (at_least(a, 3, 2)) b.scale_picture = c.u8();
            if (at_least(a, 6, 0)) b.smooth_scale = c.u8();
            break;
        // A record carries no length, so the end of an unknown type cannot be found and reading
        // cannot go on.
        default: throw ReadFailure{ERR_READ};
    }
}

void read_regions(Cursor& c, std::vector<std::vector<int32_t>>& out) {
    uint32_t n = c.be32();
    if (n > kMaxRegions) throw ReadFailure{ERR_READ};
    // A region is five be32 numbers, 20 bytes.
    c.count(n, 20);
    for (uint32_t i = 0; i < n; ++i) {
        std::vector<int32_t> r(5);
        for (int32_t& v : r) v = c.s32();
        out.push_back(std::move(r));
    }
}

// Reads the nodes of one menu level. The byte after a node says what follows: 0 ends the level, 1
// means a sibling, 2 a submenu, which is followed by a second byte of 0 or 1 for the node itself.
// For File with the single item Open, then Edit, the bytes are 2 after File, 0 after Open, 1 for
// File again and 0 after Edit. A level holds at least one node.
void read_menu(Cursor& c, std::vector<AppletMenuNode>& level, int depth) {
    if (depth > kMaxMenuDepth) throw ReadFailure{ERR_READ};
    for (;;) {
        AppletMenuNode node;
        node.title = c.str16(255);
        node.id = c.str16(255);
        node.hotkey = c.str16(255);
        node.flags = c.s32();
        int cont = c.u8();
        if (cont == 2) {
            // The recursive call returns at the submenu's own 0, which leaves the cursor on this
            // node's second byte.
            read_menu(c, node.submenu, depth + 1);
            cont = c.u8();
            if (cont > 1) throw ReadFailure{ERR_READ};
        } else if (cont > 2) {
            throw ReadFailure{ERR_READ};
        }
        level.push_back(std::move(node));
        if (cont == 0) return;
    }
}

// Reads one directory level. Unlike in a menu, the kind byte stands before its node: 1 is a file,
// 2 a directory, 0 the end of the level. An empty directory is therefore possible, as a 2, its
// name and a 0.
void read_tree(Cursor& c, std::vector<AppletDirNode>& level, int depth) {
    if (depth > kMaxTreeDepth) throw ReadFailure{ERR_READ};
    for (;;) {
        int kind = c.u8();
        if (kind == 0) return;
        if (kind != 1 && kind != 2) throw ReadFailure{ERR_READ};
        AppletDirNode node;
        uint16_t n = c.be16();
        // Checking the full length first means a cut name fails before any of it is stored.
        c.need(n);
        for (uint16_t i = 0; i < n; ++i) node.name.push_back(static_cast<char>(c.u8()));
        node.is_directory = kind == 2;
        if (kind == 1) {
            // These say where the file's bytes lie; they are stored as they stand, and nothing is
            // read from there now.
            node.data_offset = c.be32();
            node.data_size = c.be32();
        } else {
            read_tree(c, node.children, depth + 1);
        }
        level.push_back(std::move(node));
    }
}

// Takes the numbers and the two names. The image's file name is filled in by read_entry, which has
// the whole applet at hand.
void read_image_file(Cursor& c, AppletImageFile& f) {
    f.name_offset = c.be32();
    f.name_size = c.be32();
    f.data_offset = c.be32();
    f.data_size = c.be32();
    f.loader = c.str16(255);
    f.adapter = c.str16(255);
}

void put(AppletEntry& e, const char* key, int64_t v) { e.fields.emplace_back(key, v); }

// Reads the part of an entry that depends on its type. The order of the calls is the order of the
// bytes in the file, so lines may not be swapped. A field the applet's version lacks is not
// stored, and AppletEntry::field then gives the caller's fallback. A brush, for example, takes 10
// bytes before 5.0, 11 from 5.0, 23 from 5.3 and 27 from 6.0.
void read_payload(Cursor& c, AppletEntry& e, const AppletData* a) {
    auto s16 = [&](const char* key) { put(e, key, c.s16()); };
    auto s32 = [&](const char* key) { put(e, key, c.s32()); };
    auto u8 = [&](const char* key) { put(e, key, c.u8()); };
    switch (e.type) {
        case RES_BGPIC:
            if (at_least(a, 4, 7)) {
                u8("fillstyle"); s32("color"); s32("endcolor"); s16("angle");
                s32("texturebrush"); s32("texturex"); s32("texturey");
            }
            if (at_least(a, 5, 0)) read_gradient(c, e.gradient);
            if (at_least(a, 5, 3)) { s32("scalewidth"); s32("scaleheight"); s32("smoothscale"); }
            if (at_least(a, 9, 0)) s32("fillpen");
            break;
        case RES_BRUSH:
            s16("width"); s16("height"); s16("x"); s16("y"); s16("globalalpha");
            if (at_least(a, 5, 0)) u8("hardware");
            if (at_least(a, 5, 3)) { s32("scalewidth"); s32("scaleheight"); s32("smoothscale"); }
            if (at_least(a, 6, 0)) s32("display");
            break;
        case RES_ANIM:
            if (at_least(a, 3, 0)) u8("fromdisk");
            if (at_least(a, 4, 1)) {
                s16("width"); s16("height"); s16("frames"); s16("framesperrow"); s16("x"); s16("y");
            }
            if (at_least(a, 5, 3)) { u8("skiploopframes"); u8("deinterlace"); }
            break;
        case RES_BUTTON:
            s16("x1"); s16("y1"); s16("x2"); s16("y2");
            break;
        case RES_SPRITE:
            s16("width"); s16("height"); s16("frames"); s16("framesperrow"); s16("x"); s16("y");
            break;
        case RES_DISPLAY: {
            // Ten be32 numbers, present in every version, whose order in this list is their order
            // in the file.
            for (const char* k : {"bgpic", "x", "y", "width", "height", "color", "flags", "reserved",
                                  "scalewidth", "scaleheight"})
                s32(k);
            // Both region lists go into one vector. A real region has five numbers, so the empty
            // one between the lists cannot be taken for a region.
            read_regions(c, e.regions);
            e.regions.push_back({});  // separates drag from size regions
            read_regions(c, e.regions);
            e.strings.emplace_back("title", c.str16(255));
            if (at_least(a, 4, 7)) {
                u8("fillstyle"); s32("endcolor"); s16("angle");
                s32("texturebrush"); s32("texturex"); s32("texturey");
            }
            if (at_least(a, 5, 0)) read_gradient(c, e.gradient);
            if (at_least(a, 5, 2)) e.strings.emplace_back("pubscreen", c.str16(63));
            if (at_least(a, 5, 3)) u8("orientation");
            if (at_least(a, 6, 0)) {
                u8("monitor");
                int present = c.u8();
                // The number is stored even when the present byte is 0, so it must be read either
                // way; the field then becomes -1.
                int32_t menu = c.s32();
                put(e, "menu", present ? menu : -1);
                u8("mode"); u8("desktop"); s16("scrwidth"); s16("scrheight"); u8("scrdepth");
                u8("hidetitlebar");
                read_backfill(c, e.backfill, a);
                e.strings.emplace_back("xserver", c.str16(255));
                e.strings.emplace_back("screenname", c.str16(63));
                e.strings.emplace_back("screentitle", c.str16(255));
            }
            if (at_least(a, 8, 0)) {
                e.strings.emplace_back("subtitle", c.str16(255));
                s32("scalefactor");
                s32("flags2");
            }
            if (at_least(a, 9, 0)) { u8("immersivemode"); s32("palette"); s32("fillpen"); }
            break;
        }
        case RES_MENU: read_menu(c, e.menu, 1); break;
        case RES_ICON_IMAGES:
            for (;;) {
                AppletIconImage img;
                img.kind = c.u8();
                // A kind of 0 ends the list and has no flags after it.
                if (img.kind == 0) break;
                img.flags = c.be32();
                if (img.kind == ICON_KIND_BRUSH) {
                    img.brush = c.s32();
                    // The second brush is in the file only when the flag is set; reading it
                    // without the flag would take bytes of the next image.
                    if (img.flags & ICON_SELECTED) img.selected_brush = c.s32();
                } else if (img.kind == ICON_KIND_FILE) {
                    read_image_file(c, img.image);
                    if (img.flags & ICON_SELECTED) read_image_file(c, img.selected_image);
                } else {
                    throw ReadFailure{ERR_READ};
                }
                e.icons.push_back(std::move(img));
            }
            break;
        case RES_DIRECTORY:
        case RES_CATALOG:
            // An entry that is not linked has no tree in the file, so read_entry must set linked
            // before it calls this method.
            if (e.linked) read_tree(c, e.tree, 1);
            break;
        case RES_PALETTE_TABLE: {
            int32_t palette = c.s32();
            put(e, "palette", palette);
            s32("transparentpen");
            int depth = c.u8();
            put(e, "depth", depth);
            if (palette == PALETTE_GIVEN) {
                // The depth is checked before it is used as a shift count. Depth 1 means 2
                // colours, depth 8 means 256 colours or 1024 bytes.
                if (depth < 1 || depth > 8) throw ReadFailure{ERR_READ};
                uint32_t n = c.count(1u << depth, 4);
                for (uint32_t i = 0; i < n; ++i) e.colours.push_back(c.s32());
            }
            break;
        }
        // The types without a payload are listed by name, so that an unknown type falls through to
        // the error: its payload's length is not known and the next entry could not be found.
        case RES_MUSIC: case RES_SAMPLE: case RES_KEYDOWN: case RES_FILE: case RES_FONT: case RES_VIDEO:
        case RES_REQUIRE: case RES_WARNING: case RES_ICON: case RES_APPICON: case RES_PALETTE: case RES_FONT_FILE:
            break;  // no payload
        default: throw ReadFailure{ERR_READ};
    }
}

// Reads one entry and adds it to a->entries. The name offsets count from whole, the start of the
// plain applet (the inflated bytes if it was packed), and base_limit is the length of those bytes.
void read_entry(Cursor& c, AppletData* a, const std::string& container, size_t base_limit,
                const uint8_t* whole, int mode) {
    AppletEntry e;
    const AppletEntryHead head = applet_decode_entry_head(c.take(APPLET_ENTRY_HEAD_SIZE));
    e.type = head.type;
    e.id = head.id;
    e.name_offset = head.name_offset;
    e.name_size = head.name_size;
    e.data_offset = head.data_offset;
    e.data_size = head.data_size;
    e.value = head.value;
    e.flags = static_cast<int32_t>(head.flags);
    e.line = head.line;
    // A directory or catalog has no data_size of its own when linked, so a missing name marks it
    // instead. read_payload relies on this flag.
    e.linked = e.data_size != 0 || ((e.type == RES_DIRECTORY || e.type == RES_CATALOG) && e.name_size == 0);
    e.from_include = mode == APPLET_INCLUDE;
    if (at_least(a, 6, 0)) {
        e.loader = c.str16(255);
        e.adapter = c.str16(255);
    }
    // Entries of type RES_REQUIRE have had user tags since 6.0, the others since 10.0.
    if (at_least(a, 10, 0) || (e.type == RES_REQUIRE && at_least(a, 6, 0))) {
        // A tag takes at least 6 bytes: the be32 size, the NUL of an empty name and the kind byte.
        uint32_t n = c.count(c.be32(), 6);
        for (uint32_t i = 0; i < n; ++i) {
            AppletUserTag t;
            c.be32();  // stored node size; the node is sized from what is read
            t.name = c.cstr(255);
            t.is_string = c.u8() != 0;
            if (t.is_string)
                t.text = c.cstr(65535);
            else
                t.number = c.be_double();
            e.user_tags.push_back(std::move(t));
        }
    }
    read_payload(c, e, a);
    if (e.name_size) {
        // The sum is made in 64 bits, since in 32 bits an offset of 0xFFFFFFFF and a size of 2
        // would wrap to 1 and pass the check.
        uint64_t end = uint64_t(e.name_offset) + e.name_size;
        if (end > base_limit) throw ReadFailure{ERR_READ};
        const char* p = reinterpret_cast<const char*>(whole + e.name_offset);
        // The name ends at its NUL or after name_size bytes, whichever comes first, so a missing
        // NUL does not lead past the checked range.
        e.name.assign(p, ::strnlen(p, e.name_size));
        // This tells an empty name apart from no name at all.
        e.has_name = true;
    }
    // the file names of an icon's images stand in the name area like the entries' own
    for (AppletIconImage& img : e.icons) {
        for (AppletImageFile* f : {&img.image, &img.selected_image}) {
            // An image without name bytes is passed over, which also covers a selected image that
            // is not there.
            if (!f->name_size) continue;
            uint64_t end = uint64_t(f->name_offset) + f->name_size;
            if (end > base_limit) throw ReadFailure{ERR_READ};
            const char* p = reinterpret_cast<const char*>(whole + f->name_offset);
            f->name.assign(p, ::strnlen(p, f->name_size));
        }
    }
    // The entry keeps its applet's path, as data_offset means nothing without the container it
    // points into.
    e.container = container;
    a->entries.push_back(std::move(e));
}

void read_source_map(Cursor& c, AppletData* a, int tag, const std::string& path) {
    // The three line numbers take 12 bytes and each text at least its end byte: 13 with one text,
    // 14 with two.
    uint32_t n = c.count(c.be32(), tag == APPLET_TAG_SOURCE_MAP_1 ? 13 : 14);
    for (uint32_t i = 0; i < n; ++i) {
        AppletSourceMap m;
        m.first_line = c.s32();
        m.last_line = c.s32();
        m.line_offset = c.s32();
        if (tag == APPLET_TAG_SOURCE_MAP) {
            m.file = c.istr(1023);
            m.unit = c.istr(1023);
        } else {
            m.file = c.cstr(1023);
            // The oldest map form stores no unit, so the applet's own path takes its place.
            m.unit = tag == APPLET_TAG_SOURCE_MAP_2 ? c.cstr(1023) : path;
        }
        a->source_map.push_back(std::move(m));
    }
}

void set_legacy(AppletData* a, const char* key, int64_t v) { a->legacy_display.emplace_back(key, v); }

// Notes where the icons lie after the code, without copying their bytes. offset_base is added to
// the cursor's position to give an offset in the container.
void read_icons(Cursor& c, AppletData* a, size_t offset_base) {
    while (c.peek() == 0) c.u8();
    // After the zero padding, anything but an I, such as the closing "EOF" or the end of the
    // bytes, means there are no icons.
    if (c.peek() != 'I') return;
    c.skip(3);  // "ICO"
    for (;;) {
        if (c.left() < 2) return;  // the section ends at the end of the file
        int w = c.be16();
        // The end record is just the width of 0; no height or flags follow it.
        if (w == 0) return;
        int h = c.be16();
        int flags = c.u8();
        uint32_t len = c.be32();
        if (len > c.left()) throw ReadFailure{ERR_READ};
        // The position is taken before the skip, so it points at the icon's first byte: with a
        // base of 1000 and the cursor at 12, the offset is 1012.
        a->icons.push_back(AppletIcon{w, h, flags, offset_base + c.pos(), len});
        c.skip(len);
    }
}

// Reads the blocks of a plain applet into a. The code block is the one that returns 0, so blocks
// placed after it are not read. icon_data is null for a plain file and points at the bytes behind
// the zlib stream for a packed one.
int read_blocks(const uint8_t* data, size_t length, const std::string& path, AppletData* a, int mode,
                bool utf8_script, const uint8_t* icon_data, size_t icon_length, size_t icon_base) {
    Cursor c(data, length);
    try {
        if (length < APPLET_MAGIC_SIZE || std::memcmp(data, APPLET_MAGIC, APPLET_MAGIC_SIZE) != 0) {
            set_error_arg_string(path.c_str());
            return ERR_NOAPPLET;
        }
        c.skip(APPLET_MAGIC_SIZE);
        for (;;) {
            // The end of the bytes was met before a code block, so the applet is incomplete.
            if (c.at_end()) return ERR_UNEXPECTEDEOF;
            int tag = c.u8();
            // Blocks have no common length field, so an unknown one cannot be skipped. The switch
            // has a case for each tag up to the last.
            if (tag > APPLET_TAG_LAST) return ERR_UNKNOWNSEC;
            switch (tag) {
                // Names and linked files in this block are reached later through their offsets.
                case APPLET_TAG_DATA: c.skip(c.be32()); break;
                case APPLET_TAG_CODE: {
                    uint32_t n = c.be32();
                    // The check comes before the copy, since assign would read past the buffer for
                    // a length that is too large.
                    c.need(n);
                    a->code.assign(data + c.pos(), data + c.pos() + n);
                    c.skip(n);
                    // Icons are looked for only when the applet is to be run, not when it is
                    // included.
                    if (mode == APPLET_RUN) {
                        try {
                            // The icons of a packed applet stand outside the inflated bytes and
                            // need a cursor of their own. In a plain one they follow the code,
                            // where c stands now, and the base is 0 because c counts from the
                            // applet's start.
                            if (icon_data) {
                                Cursor ic(icon_data, icon_length);
                                read_icons(ic, a, icon_base);
                            } else {
                                read_icons(c, a, 0);
                            }
                        } catch (const ReadFailure&) {
                            a->icons.clear();  // a cut icon section loses the icons, not the run
                        }
                    }
                    return 0;
                }
                case APPLET_TAG_ENTRIES: {
                    uint32_t n = c.count(c.be32(), APPLET_ENTRY_HEAD_SIZE);
                    for (uint32_t i = 0; i < n; ++i) read_entry(c, a, path, length, data, mode);
                    break;
                }
                // Separate statements keep the reads in file order, width first.
                case APPLET_TAG_SCREEN_SIZE: set_legacy(a, "width", c.s16()); set_legacy(a, "height", c.s16()); break;
                case APPLET_TAG_SCREEN_TITLE: a->legacy_title = c.str16(255); break;
                case APPLET_TAG_SCREEN_COLOR: set_legacy(a, "color", c.s32()); break;
                case APPLET_TAG_SCREEN_POSITION: set_legacy(a, "x", c.s32()); set_legacy(a, "y", c.s32()); break;
                case APPLET_TAG_DESKTOP: set_legacy(a, "desktop", 1); break;
                case APPLET_TAG_SOURCE_MAP_1:
                case APPLET_TAG_SOURCE_MAP_2:
                case APPLET_TAG_SOURCE_MAP: read_source_map(c, a, tag, path); break;
                case APPLET_TAG_LABELS: {
                    // A label is a be32 position and at least a NUL, 5 bytes.
                    uint32_t n = c.count(c.be32(), 5);
                    for (uint32_t i = 0; i < n; ++i) {
                        // The position stands first in the file but second in the pair, so it is
                        // read ahead of the call.
                        int32_t position = c.s32();
                        a->labels.emplace_back(c.cstr(255), position);
                    }
                    break;
                }
                case APPLET_TAG_VERSION: {
                    a->version_major = c.u8();
                    a->version_minor = c.u8();
                    // A newer applet is refused, with its version as the error's argument: with
                    // 10.0 as the limit, 10.1 and 11.0 both fail.
                    if (a->version_major > APPLET_VERSION_MAJOR ||
                        (a->version_major == APPLET_VERSION_MAJOR && a->version_minor > APPLET_VERSION_MINOR)) {
                        char v[32];
                        std::snprintf(v, sizeof v, "%d.%d", a->version_major, a->version_minor);
                        set_error_arg_string(v);
                        return ERR_APPLETVERSION;
                    }
                    // Applets older than 7.0 count as encoding 0, so a UTF-8 script cannot include
                    // them.
                    if (!at_least(a, 7, 0)) {
                        if (mode == APPLET_INCLUDE && utf8_script) return ERR_DIFFENCODING;
                        a->encoding = 0;
                    }
                    break;
                }
                case APPLET_TAG_TITLE: a->title = c.cstr(255); break;
                case APPLET_TAG_VERSION_STRING:
                    a->version = c.cstr(255);
                    if (!a->version.empty() && static_cast<uint8_t>(a->version[0]) == 0xFF) a->version[0] = '$';
                    break;
                case APPLET_TAG_COPYRIGHT: a->copyright = c.cstr(255); break;
                case APPLET_TAG_AUTHOR: a->author = c.cstr(255); break;
                case APPLET_TAG_DESCRIPTION: a->description = c.cstr(255); break;
                case APPLET_TAG_IDENTIFIER: a->identifier = c.cstr(255); break;
                case APPLET_TAG_MODE: set_legacy(a, "mode", c.u8()); break;
                case APPLET_TAG_BACKFILL: {
                    AppletBackfill b;
                    // Only the type is kept; the rest is read to bring the cursor to the next
                    // block.
                    read_backfill(c, b, a);
                    set_legacy(a, "backfill", b.type);
                    break;
                }
                case APPLET_TAG_BORDERLESS: set_legacy(a, "borderless", c.u8()); break;
                case APPLET_TAG_FIXED: set_legacy(a, "fixed", c.u8()); break;
                case APPLET_TAG_SIZEABLE: set_legacy(a, "sizeable", c.u8()); break;
                case APPLET_TAG_HIDETITLEBAR: set_legacy(a, "hidetitlebar", c.u8()); break;
                case APPLET_TAG_SCREEN_MODE_SIZE:
                    set_legacy(a, "scrwidth", c.s16());
                    set_legacy(a, "scrheight", c.s16());
                    break;
                case APPLET_TAG_SCREEN_DEPTH: set_legacy(a, "scrdepth", c.u8()); break;
                case APPLET_TAG_HIDEPOINTER: set_legacy(a, "hidepointer", c.u8()); break;
                case APPLET_TAG_NOMODESWITCH: set_legacy(a, "nomodeswitch", c.u8()); break;
                case APPLET_TAG_LINKED_FILES: {
                    // A linked file takes at least 5 bytes, the NUL of its name and the be32 size.
                    uint32_t n = c.count(c.be32(), 5);
                    c.be32();  // total name bytes
                    for (uint32_t i = 0; i < n; ++i) {
                        AppletLinkedFile f;
                        f.name = c.cstr(1023);
                        int32_t size = c.s32();
                        f.container = path;
                        // A size of 0 or more means the bytes follow here: with size 10 at
                        // position 200, the offset is 200 and the next record starts at 210.
                        if (size >= 0) {
                            f.data_offset = static_cast<uint32_t>(c.pos());
                            f.data_size = static_cast<uint32_t>(size);
                            c.skip(static_cast<uint32_t>(size));
                        } else if (size == -1) {
                            // The data is stored elsewhere in the applet; the size comes before
                            // the offset here.
                            f.data_size = c.be32();
                            f.data_offset = c.be32();
                        } else if (size == -2) {
                            // A file without data is left out of the list, though its name has
                            // been read.
                            continue;
                        } else {
                            throw ReadFailure{ERR_READ};
                        }
                        a->linked_files.push_back(std::move(f));
                    }
                    break;
                }
                case APPLET_TAG_SCALING:
                    set_legacy(a, "scalemode", c.u8() ? 2 : 1);
                    set_legacy(a, "scalewidth", c.s32());
                    set_legacy(a, "scaleheight", c.s32());
                    set_legacy(a, "smoothscale", c.u8());
                    break;
                case APPLET_TAG_LOCK_SETTINGS: a->locked_display = true; break;
                case APPLET_TAG_NOHIDE: set_legacy(a, "nohide", c.u8()); break;
                case APPLET_TAG_CONSTANTS:
                    for (;;) {
                        AppletConstant k;
                        k.name = c.cstr(255);
                        // An empty name ends the list, and no kind byte follows it.
                        if (k.name.empty()) break;
                        int kind = c.u8();
                        if (kind == 0) {
                            k.number = c.be_double();
                        } else if (kind == 1) {
                            k.is_string = true;
                            k.text = c.cstr(65535);
                        } else {
                            throw ReadFailure{ERR_READ};
                        }
                        a->constants.push_back(std::move(k));
                    }
                    break;
                case APPLET_TAG_OPTIONS:
                    // The run options block writes the same field, so the later of the two blocks
                    // in the applet decides.
                    a->options = c.s32();
                    if (at_least(a, 6, 0)) {
                        a->docky_brush = c.s32();
                        a->docky_context_menu = c.s32();
                        a->no_docky = c.u8();
                    }
                    break;
                case APPLET_TAG_ENCODING: {
                    int enc = c.u8();
                    // An included applet must share the script's encoding: 0 fails for a UTF-8
                    // script and 1 for any other. When an applet is run, no comparison is made.
                    if (mode == APPLET_INCLUDE && ((enc == 0 && utf8_script) || (enc == 1 && !utf8_script)))
                        return ERR_DIFFENCODING;
                    a->encoding = enc ? 1 : 0;
                    break;
                }
                case APPLET_TAG_RUN_OPTIONS: a->options = c.s32(); break;
            }
        }
    } catch (const ReadFailure& f) {
        // What was read before the failure stays in a, so a caller must go by the code and not by
        // the contents.
        return f.code;
    }
}

// Reads the file from base to its end. A base equal to the size gives an empty result and no
// failure; a larger or negative one fails. The stream is closed on both paths.
bool read_whole(const char* path, int64_t base, std::vector<uint8_t>* out) {
    VfsStream* s = vfs_open(path, VFS_READ);
    if (!s) return false;
    int64_t size = vfs_size(s);
    bool ok = base >= 0 && size >= base;
    if (ok) {
        vfs_seek(s, base, VFS_SEEK_SET);
        out->resize(static_cast<size_t>(size - base));
        // Fewer bytes than asked for count as a failure, so a partly filled buffer is not passed
        // on as good.
        ok = vfs_read(s, out->data(), out->size()) == out->size();
    }
    vfs_close(s);
    return ok;
}

int read_any(const uint8_t* bytes, size_t length, const std::string& path, AppletData* a, int mode,
             bool utf8_script) {
    if (length >= APPLET_MAGIC_SIZE && std::memcmp(bytes, APPLET_MAGIC_PACKED, APPLET_MAGIC_SIZE) == 0) {
        a->compressed = true;
        // The stream starts at byte 8, so anything shorter has no room for the four bytes after
        // the magic.
        if (length < APPLET_PACKED_STREAM_OFFSET) return ERR_READ;
        std::vector<uint8_t> plain;
        size_t consumed = 0;
        int r = applet_inflate(bytes, length, APPLET_PACKED_STREAM_OFFSET, &plain, &consumed);
        if (r) return r;
        // consumed counts packed bytes, so this is where the stream ends in the container: with
        // 500 bytes consumed, the icons are looked for from byte 508.
        size_t icons = APPLET_PACKED_STREAM_OFFSET + consumed;
        // plain goes away when this returns. That is allowed because read_blocks copies the code
        // and texts and otherwise stores offsets, which for entries and linked files count within
        // the inflated bytes.
        return read_blocks(plain.data(), plain.size(), path, a, mode, utf8_script, bytes + icons, length - icons,
                           icons);
    }
    return read_blocks(bytes, length, path, a, mode, utf8_script, nullptr, 0, 0);
}

}  // namespace

int64_t AppletEntry::field(const char* key, int64_t fallback) const {
    // A plain search in stored order; if a key stands twice, the first value is returned.
    for (const auto& f : fields)
        if (f.first == key) return f.second;
    return fallback;
}

int dos_zlib_error(int status) {
    switch (status) {
        case Z_ERRNO: return ERR_ZLIBIO;
        case Z_STREAM_ERROR: return ERR_ZLIBSTREAM;
        case Z_DATA_ERROR: return ERR_ZLIBDATA;
        case Z_MEM_ERROR: return ERR_MEM;
        case Z_VERSION_ERROR: return ERR_ZLIBVERSION;
        // Z_BUF_ERROR also ends here, which is why applet_inflate handles it before calling this.
        default: return ERR_UNKNOWN;
    }
}

// Inflates the stream that starts at offset into out, 64 KiB at a time, until zlib reports its
// end. Bytes behind the stream are left alone, and consumed tells the caller where they begin.
int applet_inflate(const uint8_t* data, size_t length, size_t offset, std::vector<uint8_t>* out, size_t* consumed) {
    if (offset > length) return ERR_READ;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return ERR_MEM;
    // zlib's input pointer is not const by default, but inflate does not write through it.
    z.next_in = const_cast<Bytef*>(data + offset);
    size_t avail = length - offset;
    // zlib counts the input in a uInt, so the length is capped instead of being cut by the cast.
    z.avail_in = avail > UINT32_MAX ? UINT32_MAX : static_cast<uInt>(avail);
    out->clear();
    uint8_t buf[65536];
    int status;
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        size_t produced = sizeof buf - z.avail_out;
        // The test comes before the insert, so out never grows beyond the limit. The status set
        // here becomes ERR_MEM at the end.
        if (out->size() + produced > kMaxInflated) {
            status = Z_MEM_ERROR;
            break;
        }
        out->insert(out->end(), buf, buf + produced);
        if (status == Z_OK && produced == 0 && z.avail_in == 0) {
            status = Z_DATA_ERROR;  // the stream stops before its end
            break;
        }
    } while (status != Z_STREAM_END);
    // The total is taken before inflateEnd, and also when the stream failed.
    if (consumed) *consumed = z.total_in;
    inflateEnd(&z);
    if (status == Z_STREAM_END) return 0;
    // Z_BUF_ERROR means zlib could make no progress, here because the input ran out, so it is
    // reported as bad data.
    return status == Z_BUF_ERROR ? ERR_ZLIBDATA : dos_zlib_error(status);
}

int applet_read_memory(const uint8_t* bytes, size_t length, const char* container, AppletData* out, int mode,
                       bool utf8_script) {
    // A null pointer is accepted with a length of 0; that ends as ERR_NOAPPLET, since the magic is
    // missing.
    if (!out || (!bytes && length)) return ERR_READ;
    std::string path = container ? container : "";
    out->icon_source = path;
    return read_any(bytes, length, path, out, mode, utf8_script);
}

// Reads an applet that begins at base in a file, which lets it stand behind other data. All bytes
// from base to the end of the file are loaded first.
int applet_read_file(const char* path, int64_t base, AppletData* out, int mode, bool utf8_script) {
    if (!path || !out) return ERR_FILEEXIST;
    std::vector<uint8_t> bytes;
    if (!read_whole(path, base, &bytes)) {
        set_error_arg_string(path);
        return ERR_READFILE;
    }
    out->icon_source = path;
    int r = read_any(bytes.data(), bytes.size(), path, out, mode, utf8_script);
    if (base > 0) {  // offsets of the icon data count from the file's start
        // An icon at 120 in an applet that starts at 5000 becomes 5120. The offsets of entries and
        // linked files are not moved and still count from the applet's start.
        for (AppletIcon& i : out->icons) i.offset += static_cast<uint64_t>(base);
    }
    return r;
}

// Returns 1 when the applet is new enough and 0 when not, the reverse of the error codes used
// elsewhere here. A null applet passes. On 0, the needed version is set as the error's argument.
int applet_require_version(const AppletData* a, int major, int minor) {
    if (!a || at_least(a, major, minor)) return 1;
    char v[32];
    std::snprintf(v, sizeof v, "%d.%d", major, minor);
    set_error_arg_string(v);
    return 0;
}

// Tells from the four magic bytes alone whether an applet starts at base; the version and the
// blocks are not looked at, so a later read can still fail.
int applet_check_file(const char* path, int64_t base, bool* compressed) {
    if (compressed) *compressed = false;
    VfsStream* s = path ? vfs_open(path, VFS_READ) : nullptr;
    if (!s) {
        set_error_arg_string(path ? path : "");
        return ERR_FILEEXIST;
    }
    uint8_t magic[APPLET_MAGIC_SIZE];
    // A base at the very end passes this test, but the read then comes up short and gives
    // ERR_READ.
    bool ok = base >= 0 && base <= vfs_size(s);
    if (ok) {
        vfs_seek(s, base, VFS_SEEK_SET);
        ok = vfs_read(s, magic, APPLET_MAGIC_SIZE) == APPLET_MAGIC_SIZE;
    }
    vfs_close(s);
    if (!ok) return ERR_READ;
    if (std::memcmp(magic, APPLET_MAGIC_PACKED, APPLET_MAGIC_SIZE) == 0) {
        if (compressed) *compressed = true;
        return 0;
    }
    if (std::memcmp(magic, APPLET_MAGIC, APPLET_MAGIC_SIZE) == 0) return 0;
    set_error_arg_string(path);
    return ERR_NOAPPLET;
}
