// IFF ANIM: a frame-by-frame reader (the first frame an ILBM picture, later frames delta
// operations 5, 7, 8, 100 and 101, ham, extra-half-brite, the interlaced variant of 100
// and 101) and a writer (the first frame as ILBM, each later one as an operation 5
// delta against the frame two back).
//
// Planes are held plane-major (plane p, row r at (p * height + r) * rowbytes), as the
// ILBM codec's body readers and converters hold them. Every delta stays inside its
// plane: a delta that reaches outside fails the frame. Files with more than
// IFFANIM_MAX_FRAMES frames or a palette of more than 256 entries are refused.
//
// A reader or writer belongs to the one caller that opened it. Pixel buffers and
// palettes handed out come from sys_alloc (caller frees).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct VfsStream;
struct UserTagList;
struct Bitmap;

constexpr int32_t IFFANIM_MAX_FRAMES = 4096;

struct IffAnim {
    VfsStream* stream = nullptr;
    std::vector<uint8_t> frame0;            // reader: planes of the first frame; writer: the new frame's planes
    std::vector<uint8_t> pixels;            // index bytes of the current frame; writer: packer output
    std::vector<uint8_t> field_planes;      // interlaced files: the previous field's planes
    std::vector<uint8_t> field_pixels;      // interlaced files read without deinterlacing
    std::vector<uint8_t> buffers[2];        // the frames the deltas apply to
    uint32_t palette[256] = {};
    uint32_t saved_palette[256] = {};       // reader: after the first frame; writer: last written
    int32_t frame_count = 0;
    int32_t next_frame = 0;
    int32_t width = 0, height = 0, rowbytes = 0;
    int32_t depth = 0, planes = 0;
    int32_t bytes_per_pixel = 4;
    int32_t compression = 0, masking = 0, transparent = 0;
    bool ehb = false, ham6 = false, ham8 = false;
    int64_t first_delta = 0;
    int32_t buffer_index = 0;
    std::vector<int32_t> delays;            // per frame, in 1/60 s
    int32_t interlace_mode = 0;             // 0 none or unknown, 1 first changed row odd, 2 even
    int32_t field_parity = 0;
    bool detecting = false;
    int deinterlace = 0, palette_mode = 0, transparency = 0;
};

// Takes the stream (closes it on failure too). Null when the file is refused.
IffAnim* iffanim_open(VfsStream* stream, int deinterlace, int palette_mode, int transparency, int32_t* out_width,
                      int32_t* out_height, int32_t* out_frame_count);
// Frame n (from 0): width * height pixels, ARGB words or, in palette mode, index bytes
// with a 1024-byte palette copy in *out_palette. *out_transparent: the pen (palette
// mode, transparency asked, masking 2), -2 (ARGB with alpha set from it) or -1. Null on
// failure or for a frame number outside the file. The out pointers may be null.
uint8_t* iffanim_get_frame(IffAnim* anim, int32_t n, uint32_t** out_palette, int32_t* out_depth,
                           int32_t* out_transparent);
// Frame n's delay in milliseconds (0 outside the file).
int32_t iffanim_frame_delay(const IffAnim* anim, int32_t n);
// Frees a reader or writer and closes its stream; null is ignored.
void iffanim_close(IffAnim* anim);

// Writer. 0, ERR_WRITEFILE (name recorded), ERR_MEM or ERR_BADDIMENSIONS.
int iffanim_write_open(const char* path, const char* adapter, UserTagList* tags, int32_t width, int32_t height,
                       IffAnim** out_writer);
// One frame from an 8-bit palette bitmap of the writer's size: 0, ERR_WRONGUSAGE (depth
// above 8 or unlike the first frame's, a bitmap too small), ERR_LOCKBMAP, ERR_MEM or
// ERR_WRITE. palette: 256 entries 0x00RRGGBB; transparent -1 for none.
int iffanim_write_frame(IffAnim* writer, Bitmap* frame, int32_t delay_ms, const uint32_t* palette, int32_t depth,
                        int32_t transparent);
// The same from index bytes in memory, rows bytes_per_row apart.
int iffanim_write_frame_indices(IffAnim* writer, const uint8_t* indices, int32_t bytes_per_row, int32_t delay_ms,
                                const uint32_t* palette, int32_t depth, int32_t transparent);
// Fills in the FORM size and frees the writer: 0, ERR_WRITE or ERR_CLOSEFILE.
int iffanim_write_close(IffAnim* writer);

// Packs one column of h bytes (rows step apart) against the old column as operation 5
// ops; returns the bytes written to out (count byte included), or 0 when the column
// would need more than 255 ops. out must hold 1 + 2 * h bytes.
size_t iffanim_pack_vertical(const uint8_t* column, const uint8_t* old_column, int32_t h, int32_t step, uint8_t* out);
