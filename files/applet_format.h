// The applet container, as the applet writer (compiler/applet_writer.cpp) puts it in a
// file and the applet reader (files/applet_reader.cpp) and the start-up pre-scans
// (startup/applet_header.cpp for the header strings, startup_peek_quiet in
// startup/options.cpp for the quiet option) take it out: every number of the format that
// more than one of them knows stands here once.
//
// A plain applet is the magic "GXA\0" and a run of blocks, each a tag byte and the
// block's fields. Every number wider than a byte is big-endian; "cstr" is text and a
// NUL, "str16" a be16 length and the text, "istr" text with each byte inverted (255 - b)
// and 0xFF, "fix6" an unsigned be32 count of millionths. The header blocks (version,
// options, encoding, header strings) come first, the code block last; after the code
// come the icon section ("ICO", records of be16 width, be16 height, u8 flags, be32 length
// and the bytes, ended by a width of 0), zero padding and "EOF".
//
// A compressed applet is "GXZ\0", four zero bytes and one zlib stream holding the whole
// plain applet from its magic on; the icon section follows the stream.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- the container ----

constexpr char APPLET_MAGIC[4] = {'G', 'X', 'A', '\0'};
constexpr char APPLET_MAGIC_PACKED[4] = {'G', 'X', 'Z', '\0'};
constexpr size_t APPLET_MAGIC_SIZE = 4;
// Where the zlib stream of a compressed applet starts.
constexpr size_t APPLET_PACKED_STREAM_OFFSET = 8;

// The format version the writer stores (tag 10); readers refuse anything newer.
constexpr int APPLET_VERSION_MAJOR = 10;
constexpr int APPLET_VERSION_MINOR = 0;

// The writer starts every plain applet with the version block and the run options
// block, so a scan before the applet is read finds them at fixed offsets.
constexpr size_t APPLET_HEAD_VERSION_AT = 4;      // tag 10, u8 major, u8 minor
constexpr size_t APPLET_HEAD_RUN_OPTIONS_AT = 7;  // tag 36, be32 options
constexpr size_t APPLET_FIXED_HEAD_SIZE = 12;

// Block tags and their fields.
enum AppletTag : uint8_t {
    APPLET_TAG_DATA = 0,             // be32 length, the bytes: names and linked files' data
    APPLET_TAG_CODE = 1,             // be32 length, the compiled main chunk; the last block
    APPLET_TAG_ENTRIES = 2,          // be32 count, entry records (below)
    APPLET_TAG_SCREEN_SIZE = 3,      // legacy display 1: be16 width, be16 height
    APPLET_TAG_SCREEN_TITLE = 4,     // str16
    APPLET_TAG_SCREEN_COLOR = 5,     // be32
    APPLET_TAG_SCREEN_POSITION = 6,  // be32 x, be32 y
    APPLET_TAG_DESKTOP = 7,          // no fields
    APPLET_TAG_SOURCE_MAP_1 = 8,     // be32 count; be32 first, last, offset, cstr file
    APPLET_TAG_LABELS = 9,           // be32 count; be32 position, cstr name
    APPLET_TAG_VERSION = 10,         // u8 major, u8 minor
    APPLET_TAG_TITLE = 11,           // cstr (the header strings: at most 255 bytes each)
    APPLET_TAG_VERSION_STRING = 12,  // cstr; a leading 0xFF stands for '$'
    APPLET_TAG_COPYRIGHT = 13,       // cstr
    APPLET_TAG_AUTHOR = 14,          // cstr
    APPLET_TAG_DESCRIPTION = 15,     // cstr
    APPLET_TAG_MODE = 16,            // legacy display 1: u8 mode
    APPLET_TAG_BACKFILL = 17,        // a backfill record
    APPLET_TAG_BORDERLESS = 18,      // u8
    APPLET_TAG_FIXED = 19,           // u8
    APPLET_TAG_SIZEABLE = 20,        // u8
    APPLET_TAG_HIDETITLEBAR = 21,    // u8
    APPLET_TAG_SCREEN_MODE_SIZE = 22,  // be16 width, be16 height
    APPLET_TAG_SCREEN_DEPTH = 23,    // u8
    APPLET_TAG_HIDEPOINTER = 24,     // u8
    APPLET_TAG_NOMODESWITCH = 25,    // u8
    APPLET_TAG_LINKED_FILES = 26,    // be32 count, be32 name bytes; cstr name, be32 size
                                     // and the bytes (size -1: be32 size, be32 offset of
                                     // data stored already; -2: no data)
    APPLET_TAG_SOURCE_MAP_2 = 27,    // as 8, then cstr unit
    APPLET_TAG_SCALING = 28,         // u8 layer scale, be32 width, be32 height, u8 smooth
    APPLET_TAG_LOCK_SETTINGS = 29,   // no fields: the display settings are locked
    APPLET_TAG_NOHIDE = 30,          // u8
    APPLET_TAG_CONSTANTS = 31,       // cstr name, u8 kind (0 be_double, 1 cstr) ... ""
    APPLET_TAG_OPTIONS = 32,         // be32 options; from 6.0 be32 dock brush, be32 dock
                                     // menu, u8 no dock
    APPLET_TAG_SOURCE_MAP = 33,      // as 27 with istr file and unit
    APPLET_TAG_IDENTIFIER = 34,      // cstr
    APPLET_TAG_ENCODING = 35,        // u8: 0 ISO-8859-1, 1 UTF-8
    APPLET_TAG_RUN_OPTIONS = 36,     // be32 options
    APPLET_TAG_LAST = 36,
};

// ---- declared resources ----

// Entry types. The same numbers name the declarations the preprocessor collects and the
// resources start-up creates from them.
enum : int32_t {
    RES_BGPIC = 0, RES_BRUSH = 1, RES_ANIM = 2, RES_MUSIC = 3, RES_SAMPLE = 4, RES_BUTTON = 5,
    RES_KEYDOWN = 6, RES_SPRITE = 7, RES_FILE = 8, RES_FONT = 9, RES_DISPLAY = 10, RES_VIDEO = 11,
    RES_REQUIRE = 12, RES_MENU = 13, RES_WARNING = 14, RES_ICON = 15, RES_ICON_IMAGES = 16,
    RES_APPICON = 17, RES_DIRECTORY = 18, RES_PALETTE = 19, RES_CATALOG = 20,
    RES_PALETTE_TABLE = 21,
    RES_FONT_FILE = 22,  // a font linked by its file (the writer turns a linked RES_FONT into it)
    RES_TYPE_COUNT = 23,
};

// The types whose declared file is copied into the applet when linked.
constexpr bool applet_type_links_file(int32_t type)
{
    switch (type) {
    case RES_BGPIC: case RES_BRUSH: case RES_ANIM: case RES_MUSIC: case RES_SAMPLE: case RES_SPRITE:
    case RES_FILE: case RES_VIDEO: case RES_ICON: case RES_PALETTE: case RES_FONT_FILE:
        return true;
    default:
        return false;
    }
}

// The fixed head of an entry record (tag 2), each field big-endian. It is followed (from
// 6.0) by str16 loader and str16 adapter, (from 10.0, plugins from 6.0) the user tags
// (be32 count; be32 node size, cstr name, u8 kind, cstr text or be_double) and the type's
// payload. The name, when name_size is not 0, is a cstr at name_offset of the data block;
// data_size 0 means nothing linked (a linked directory or catalog has name_size 0 and its
// file tree in the payload).
struct AppletEntryHead {
    uint8_t type = 0;
    int32_t id = 0;
    uint32_t name_offset = 0, name_size = 0, data_offset = 0, data_size = 0;
    int32_t value = 0;   // transparent colour, font size, recursion, plugin version ...
    uint32_t flags = 0;  // image load flags, font flags, plugin revision ...
    int32_t line = 0;    // the line of the declaration
};
constexpr size_t APPLET_ENTRY_HEAD_SIZE = 33;

inline void applet_encode_entry_head(const AppletEntryHead& h, uint8_t out[APPLET_ENTRY_HEAD_SIZE])
{
    out[0] = h.type;
    const uint32_t words[8] = {static_cast<uint32_t>(h.id), h.name_offset, h.name_size, h.data_offset,
                               h.data_size, static_cast<uint32_t>(h.value), h.flags,
                               static_cast<uint32_t>(h.line)};
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 4; ++b) out[1 + 4 * i + b] = static_cast<uint8_t>(words[i] >> (24 - 8 * b));
}

inline AppletEntryHead applet_decode_entry_head(const uint8_t in[APPLET_ENTRY_HEAD_SIZE])
{
    uint32_t w[8];
    for (int i = 0; i < 8; ++i) {
        const uint8_t* p = in + 1 + 4 * i;
        w[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    AppletEntryHead h;
    h.type = in[0];
    h.id = static_cast<int32_t>(w[0]);
    h.name_offset = w[1];
    h.name_size = w[2];
    h.data_offset = w[3];
    h.data_size = w[4];
    h.value = static_cast<int32_t>(w[5]);
    h.flags = w[6];
    h.line = static_cast<int32_t>(w[7]);
    return h;
}

// Load flags of the image entries (bgpic, brush, anim, sprite); the transparent pen
// stands in the top byte.
enum : uint32_t {
    IMAGE_LOAD_ALPHA = 1, IMAGE_LOAD_TRANSPARENCY = 2, IMAGE_LOAD_PALETTE = 4, IMAGE_LOAD_TRANSPEN = 8,
};
constexpr int IMAGE_TRANSPEN_SHIFT = 24;

// Font flags: the engine in the low 16 bits, the character map in the top byte.
enum : uint32_t { FONT_NO_CACHE = 0x10000, FONT_USE_POINTS = 0x20000 };
constexpr uint32_t FONT_ENGINE_MASK = 0xFFFF;
constexpr int FONT_CHARMAP_SHIFT = 24;

// The images of an icon image list (type 16): u8 kind (0 ends the list), be32 flags,
// then a brush kind's be32 brush (and be32 selected brush), or a file kind's image file
// records (be32 name offset, name size, data offset, data size, str16 loader, adapter).
enum : uint32_t { ICON_SELECTED = 1, ICON_STANDARD = 2, ICON_LOADPALETTE = 4 };
enum : int32_t { ICON_KIND_BRUSH = 3, ICON_KIND_FILE = 44 };

// Palette tables (type 21): be32 type, be32 transparent pen, u8 depth, and with
// PALETTE_GIVEN 2^depth be32 colours.
constexpr int32_t PALETTE_DEFAULT = -1000;
constexpr int32_t PALETTE_GIVEN = -984;

// Backfill records: u8 type, then colour: be32 colour; gradient: be32 start, be32 end;
// texture: be32 brush; picture: be32 brush, x, y, start, end colour, u8 scale (from 3.2),
// u8 smooth (from 6.0). Type 0: none.
enum : int32_t { BACKFILL_NONE = 0, BACKFILL_COLOR = 1, BACKFILL_GRADIENT = 2, BACKFILL_TEXTURE = 3,
                 BACKFILL_PICTURE = 4 };

// Display modes (the display payload's mode byte).
enum : int32_t {
    DISPLAY_MODE_WINDOWED = 1, DISPLAY_MODE_FULLSCREEN = 2, DISPLAY_MODE_ASK = 3, DISPLAY_MODE_MODEREQUESTER = 4,
    DISPLAY_MODE_FAKEFULLSCREEN = 6, DISPLAY_MODE_FULLSCREENSCALE = 7, DISPLAY_MODE_SYSTEMSCALE = 8,
    DISPLAY_MODE_MODESWITCH = 9, DISPLAY_MODE_AUTOFULLSCREEN = 10, DISPLAY_MODE_LAYERFULLSCREEN = 11,
};

// The names of the display modes and backfill types: the preprocessor reads them in
// declarations, start-up passes them to CreateDisplay.
struct AppletNamedValue {
    const char* name;
    int32_t value;
};
inline constexpr AppletNamedValue APPLET_DISPLAY_MODE_NAMES[] = {
    {"windowed", DISPLAY_MODE_WINDOWED},
    {"fullscreen", DISPLAY_MODE_FULLSCREEN},
    {"fullscreenscale", DISPLAY_MODE_FULLSCREENSCALE},
    {"ask", DISPLAY_MODE_ASK},
    {"fakefullscreen", DISPLAY_MODE_FAKEFULLSCREEN},
    {"moderequester", DISPLAY_MODE_MODEREQUESTER},
    {"systemscale", DISPLAY_MODE_SYSTEMSCALE},
    {"__modeswitch", DISPLAY_MODE_MODESWITCH},
    {"autofullscreen", DISPLAY_MODE_AUTOFULLSCREEN},
    {"layerfullscreen", DISPLAY_MODE_LAYERFULLSCREEN},
};
inline constexpr AppletNamedValue APPLET_BACKFILL_NAMES[] = {
    {"color", BACKFILL_COLOR},
    {"gradient", BACKFILL_GRADIENT},
    {"texture", BACKFILL_TEXTURE},
    {"picture", BACKFILL_PICTURE},
};

// First display flag word: the bits of a display's flags, in a declared display, an
// applet's display block and the display itself.
enum : uint32_t {
    DISP_BORDERLESS = 0x1, DISP_SIZEABLE = 0x2, DISP_FIXED = 0x4, DISP_NOMODESWITCH = 0x8,
    DISP_HIDEPOINTER = 0x10, DISP_NOHIDE = 0x20, DISP_AUTOSCALE = 0x40, DISP_SMOOTHSCALE = 0x80,
    DISP_LAYERSCALE = 0x100, DISP_BGPIC = 0x200, DISP_ACTIVE = 0x400, DISP_HIDDEN = 0x800,
    DISP_LAYERS = 0x1000, DISP_USEQUARTZ = 0x2000, DISP_NOCLOSE = 0x4000, DISP_KEEPPROPORTIONS = 0x8000,
    DISP_FITSCALE = 0x10000, DISP_NOLIVERESIZE = 0x20000, DISP_KEEPSCREENON = 0x40000,
    DISP_HIDEFROMTASKBAR = 0x80000, DISP_HIDEOPTIONSMENU = 0x100000, DISP_NOHARDWARESCALE = 0x200000,
    DISP_ALWAYSONTOP = 0x400000, DISP_SINGLEMENU = 0x800000, DISP_DISABLEBLANKER = 0x1000000,
    DISP_NOBACKFILL = 0x2000000, DISP_NOSTYLEOVERRIDE = 0x4000000, DISP_REMEMBERPOSITION = 0x8000000,
    DISP_MAXIMIZED = 0x10000000, DISP_TRAPRMB = 0x20000000, DISP_NOSCALEENGINE = 0x40000000,
    DISP_NATIVEUNITS = 0x80000000u,
};
// Second display flag word.
enum : uint32_t {
    DISP2_NOCYCLERMENU = 1, DISP2_SCALESWITCH = 2, DISP2_SCALESWITCH_GIVEN = 4,
    DISP2_KEEPPROPORTIONS_GIVEN = 8, DISP2_SMOOTHSCALE_GIVEN = 16,
    DISP2_SOFTWARERENDERER = 32, DISP2_VSYNC = 64,
};

// The display options that are plain on/off switches of one flag bit: every reader and
// writer of display switches (declared displays, an applet's display block written back
// as options, a display's option table) takes the names and bits from here. All of them
// may be declared; "hidden", "nobackfill" and "nostyleoverride" are read elsewhere.
enum : uint8_t {
    DISPSWITCH_WORD2 = 0x1,   // a bit of the second flag word
    DISPSWITCH_OPTION = 0x2,  // also a plain switch of a display's option table
    DISPSWITCH_BLOCK = 0x4,   // written back as an option from an applet's display block
};
struct DisplaySwitch {
    const char* name;
    uint32_t bit;
    uint8_t kind;  // DISPSWITCH_ bits
};
inline constexpr DisplaySwitch DISPLAY_SWITCHES[] = {
    {"borderless", DISP_BORDERLESS, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"sizeable", DISP_SIZEABLE, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"fixed", DISP_FIXED, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"nomodeswitch", DISP_NOMODESWITCH, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"hidepointer", DISP_HIDEPOINTER, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"nohide", DISP_NOHIDE, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"active", DISP_ACTIVE, DISPSWITCH_OPTION},
    {"hidden", DISP_HIDDEN, 0},
    {"layers", DISP_LAYERS, DISPSWITCH_BLOCK},
    {"usequartz", DISP_USEQUARTZ, DISPSWITCH_OPTION},
    {"noclose", DISP_NOCLOSE, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"fitscale", DISP_FITSCALE, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"noliveresize", DISP_NOLIVERESIZE, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"keepscreenon", DISP_KEEPSCREENON, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"hidefromtaskbar", DISP_HIDEFROMTASKBAR, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"hideoptionsmenu", DISP_HIDEOPTIONSMENU, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"nohardwarescale", DISP_NOHARDWARESCALE, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"alwaysontop", DISP_ALWAYSONTOP, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"singlemenu", DISP_SINGLEMENU, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"disableblanker", DISP_DISABLEBLANKER, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"nobackfill", DISP_NOBACKFILL, 0},
    {"nostyleoverride", DISP_NOSTYLEOVERRIDE, 0},
    {"rememberposition", DISP_REMEMBERPOSITION, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"maximized", DISP_MAXIMIZED, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"traprmb", DISP_TRAPRMB, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"noscaleengine", DISP_NOSCALEENGINE, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"nativeunits", DISP_NATIVEUNITS, DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"nocyclermenu", DISP2_NOCYCLERMENU, DISPSWITCH_WORD2 | DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"softwarerenderer", DISP2_SOFTWARERENDERER, DISPSWITCH_WORD2 | DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
    {"vsync", DISP2_VSYNC, DISPSWITCH_WORD2 | DISPSWITCH_OPTION | DISPSWITCH_BLOCK},
};
