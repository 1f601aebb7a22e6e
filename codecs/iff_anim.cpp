// IFF ANIM reader and writer; see iff_anim.h.
#include "codecs/iff_anim.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "base/error_codes.h"
#include "codecs/ilbm.h"
#include "core/memory.h"
#include "files/vfs_stream.h"
#include "graphics/bitmap.h"
#include "runtime/errors.h"

namespace {

// Reads an IFF ANIM animation from a stream and writes one. Opening parses the first picture's
// chunks, unpacks its planes into frame0 and locates the second FORM; from there decode_frame
// applies DLTA data to two plane buffers, and deliver turns the resulting planes into palette
// indices or ARGB pixels. A delta builds on earlier planes, so reading is sequential: next_frame
// tracks the position, and going back means a rewind and decoding forward again. The writer shares
// the IffAnim type but keeps the current picture in frame0. It must be opened, given its frames
// and then closed, since closing patches the outer FORM size.
constexpr uint32_t id4(const char* s)
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

// The first character sits in the top byte, as read_be32 delivers it, so an id from the stream
// compares directly with these on any host: "FORM" is 0x464F524D.
constexpr uint32_t kForm = id4("FORM"), kAnim = id4("ANIM"), kBmhd = id4("BMHD"), kAnhd = id4("ANHD"),
                   kCmap = id4("CMAP"), kDpan = id4("DPAN"), kCamg = id4("CAMG"), kBody = id4("BODY"),
                   kDlta = id4("DLTA"), kIlbm = id4("ILBM");

// Limits: 2^28 pixels, as the picture readers; 16-bit sides.
constexpr int64_t kAnimMaxPixels = int64_t(1) << 28;

// A short read counts as a failure, so callers treat a truncated stream and a read error alike.
bool anim_read_all(VfsStream* s, void* out, size_t n) { return vfs_read(s, out, n) == n; }

bool read_be32(VfsStream* s, uint32_t* v)
{
    uint8_t b[4];
    if (!anim_read_all(s, b, 4)) return false;
    *v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}

// Neither helper checks a length; callers compare the chunk's size first.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

int64_t anim_tell(VfsStream* s) { return vfs_seek(s, 0, VFS_SEEK_CUR); }
// The position is queried again after the seek, so landing anywhere but at pos is a failure too.
bool anim_seek_to(VfsStream* s, int64_t pos) { return vfs_seek(s, pos, VFS_SEEK_SET) >= 0 && anim_tell(s) == pos; }

// A chunk's data read whole (at most `limit` bytes are kept; the rest is skipped); the
// stream then stands behind the chunk and its pad byte.
bool read_chunk(VfsStream* s, uint32_t size, std::vector<uint8_t>& out, size_t limit)
{
    // Taken before the read, because the skip at the end is reckoned from the chunk's full size
    // and not from the bytes kept.
    const int64_t start = anim_tell(s);
    const size_t keep = std::min<size_t>(size, limit);
    out.resize(keep);
    if (keep && !anim_read_all(s, out.data(), keep)) return false;
    // IFF chunks are padded to even length and the size field leaves the pad out: a size of 5
    // moves 6 bytes on.
    const int64_t end = start + int64_t(size) + (size & 1);
    const int64_t total = vfs_size(s);
    if (total >= 0 && end > total + 1) return false;  // a missing pad byte at the end is tolerated
    // Clamped to the stream's end, so that the tolerated missing pad byte doesn't turn into a seek
    // past it.
    return anim_seek_to(s, std::min<int64_t>(end, total >= 0 ? total : end));
}

// A CMAP into the palette; refused when it holds more than 256 entries.
bool set_palette(IffAnim* a, const std::vector<uint8_t>& data)
{
    // One or two leftover bytes are ignored, and entries from n on keep their former colours. 768
    // bytes give the full 256 entries; 771 would give 257 and are refused.
    const size_t n = data.size() / 3;
    if (n > 256) return false;
    for (size_t i = 0; i < n; ++i)
        a->palette[i] = uint32_t(data[3 * i]) << 16 | uint32_t(data[3 * i + 1]) << 8 | data[3 * i + 2];
    return true;
}

// Extra-half-brite: the upper half of the pens are the lower half at half brightness.
void apply_ehb(IffAnim* a)
{
    // The plane limits keep half + i within 256 entries: 8 planes give half = 128 and a last index
    // of 255.
    if (!a->ehb || a->planes < 1 || a->planes > 8) return;
    const int half = 1 << (a->planes - 1);
    // The shift moves the low bit of one channel into the top of the next, and the mask removes
    // it: 0xF1A000 becomes 0x78D000, then 0x785000.
    for (int i = 0; i < half; ++i) a->palette[half + i] = (a->palette[i] >> 1) & 0x7F7F7F;
}

// For palettes of later frames, when ehb is already known: the upper half has to be derived again
// from the new lower half.
bool apply_cmap(IffAnim* a, const std::vector<uint8_t>& data)
{
    if (!set_palette(a, data)) return false;
    apply_ehb(a);
    return true;
}

// Needs rowbytes and height set. Planes lie one after another in the buffers, so plane p starts at
// p times this size.
size_t plane_size(const IffAnim* a) { return size_t(a->rowbytes) * size_t(a->height); }

// ---- opening ----

bool parse_bmhd(IffAnim* a, const std::vector<uint8_t>& d)
{
    // The fields read below reach offset 13, but a chunk shorter than the full 20-byte header is
    // refused as a whole.
    if (d.size() < 20) return false;
    a->width = int16_t(be16(&d[0]));
    a->height = int16_t(be16(&d[2]));
    a->planes = d[8];
    a->masking = d[9];
    a->compression = d[10];
    a->transparent = int16_t(be16(&d[12]));
    // Zero planes and zero or negative sides still pass here; open_body turns them away before
    // anything is allocated from them.
    return a->planes <= 8;
}

// The first frame's chunks up to its BODY; the stream then stands at the BODY data.
bool read_first_frame(IffAnim* a, uint32_t* body_size, int32_t* dpan_frames)
{
    std::vector<uint8_t> d;
    bool have_bmhd = false, have_camg = false;
    uint32_t camg = 0;
    // Chunks may come in any order before the BODY. A stream without a BODY ends the loop through
    // a failed read.
    for (;;) {
        uint32_t id, size;
        if (!read_be32(a->stream, &id) || !read_be32(a->stream, &size)) return false;
        if (id == kBody) {
            *body_size = size;
            break;
        }
        // The fields used below lie at the start of their chunks, so 64 KiB is enough to keep;
        // read_chunk still skips the whole chunk.
        if (!read_chunk(a->stream, size, d, 1u << 16)) return false;
        if (id == kBmhd) {
            if (!parse_bmhd(a, d)) return false;
            have_bmhd = true;
        } else if (id == kAnhd && d.size() >= 18) {
            // delays must already have its entries, which iffanim_open assigns before calling
            // this.
            a->delays[0] = int32_t(be32(&d[14]));
        } else if (id == kCmap) {
            // Extra-half-brite is applied once CAMG is known (open_body).
            if (!set_palette(a, d)) return false;
        } else if (id == kDpan && d.size() >= 4) {
            *dpan_frames = int16_t(be16(&d[2]));
        } else if (id == kCamg && d.size() >= 4) {
            camg = be32(&d[0]);
            have_camg = true;
        }
    }
    if (!have_bmhd) return false;
    // Depth equals the plane count unless the CAMG flags below select HAM, whose pixels are not
    // plain palette indices.
    a->depth = a->planes;
    if (have_camg) {
        a->ehb = camg & 0x80;
        if (camg & 0x800) {
            a->depth = 24;
            // Seven or eight planes are taken as HAM8, fewer as HAM6. Both report a depth of 24,
            // which makes open_body refuse them in palette mode.
            a->ham8 = a->planes >= 7;
            a->ham6 = !a->ham8;
            // HAM takes precedence over extra-half-brite, so the palette is not halved for it when
            // both flags are set.
            a->ehb = false;
        }
    }
    return true;
}

// Finds the second frame's FORM (opening step 6).
bool find_second_frame(IffAnim* a, int64_t body_end)
{
    VfsStream* s = a->stream;
    uint32_t first_size;
    // Offset 16 is the size field of the first frame's FORM: 12 bytes of outer FORM header, then 4
    // bytes of id.
    if (!anim_seek_to(s, 16) || !read_be32(s, &first_size)) return false;
    // The FORM's data starts at 20. A size of 101 gives 20 + 101 + 1 = 122 for the next frame.
    const int64_t candidate = 20 + int64_t(first_size) + (first_size & 1);
    const int64_t total = vfs_size(s);
    uint32_t id = 0;
    // The FORM size is tried first, but just when at least an id fits behind it. A size that spans
    // the whole file, or points at something else, falls through to the end of the BODY.
    if (total >= 0 && total != candidate && candidate + 4 <= total) {
        if (!anim_seek_to(s, candidate) || !read_be32(s, &id)) return false;
        if (id == kForm) {
            a->first_delta = candidate;
            return true;
        }
    }
    // Without a FORM here either, opening fails, so a file holding a single picture is not
    // accepted.
    if (!anim_seek_to(s, body_end) || !read_be32(s, &id) || id != kForm) return false;
    a->first_delta = body_end;
    return true;
}

// Counts the top-level FORMs from the second frame on (opening step 7).
bool count_frames(IffAnim* a)
{
    VfsStream* s = a->stream;
    const int64_t total = vfs_size(s);
    int64_t pos = a->first_delta;
    int32_t count = 1;
    // With a negative stream size the loop ends when a seek or read fails instead.
    while (total < 0 || pos + 8 <= total) {
        uint32_t id, size;
        if (!anim_seek_to(s, pos) || !read_be32(s, &id) || !read_be32(s, &size)) break;
        // Something other than a FORM at this level rejects the file; it does not merely end the
        // count.
        if (id != kForm) return false;
        ++count;
        if (count > IFFANIM_MAX_FRAMES + 2) return false;
        if (count == 3) {
            uint32_t type, chunk;
            uint8_t op;
            if (read_be32(s, &type) && read_be32(s, &chunk) && chunk == kAnhd && read_be32(s, &type) &&
                anim_read_all(s, &op, 1) && (op == 100 || op == 101))
                count -= 2;
        }
        // Moves over the 8-byte header, the data and the pad byte. The step is at least 8 even for
        // a size of 0, so the walk cannot stall.
        pos += 8 + int64_t(size) + (size & 1);
    }
    a->frame_count = count;
    return true;
}

// ---- delta operations ----

// One plane of a delta: the DLTA data, the plane's buffer and how the rows step.
struct DeltaPlane {
    const uint8_t* data;
    size_t data_size;
    // Points into the target buffer at this plane's first byte. Offsets in the delta are checked
    // against plane_size, so one plane's data cannot spill into the next.
    uint8_t* plane;
    size_t plane_size;
    // Bytes from one written row to the next: rowbytes, or twice that for interlaced deltas, which
    // touch every other row.
    size_t row_step;
};

// Bounds-checked reads from the DLTA data.
struct DataCursor {
    const uint8_t* data;
    size_t size, pos;
    // Stays false once a read has run past the end. get then returns 0, so the decoders may test
    // it after a group of reads instead of after each one.
    bool ok = true;
    uint32_t get(int bytes)
    {
        if (pos + size_t(bytes) > size) {
            ok = false;
            // Moving to the end makes later reads fail as well, even shorter ones that might still
            // have fitted.
            pos = size;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | data[pos++];
        return v;
    }
};

void put_unit(uint8_t* p, uint32_t v, int unit)
{
    // Fills from the last byte backwards, which stores the value big-endian: 0x1234 with unit 2
    // gives 12 34.
    for (int i = unit - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// Operation 5 (xor false) or its XOR variant on one plane.
bool delta5(const DeltaPlane& d, size_t start, int32_t rowbytes, bool xor_mode)
{
    DataCursor in{d.data, d.data_size, start};
    // Each byte column has its own list: a count of ops, then the ops, working down the rows. Op
    // 0x83 takes 3 literal bytes, op 5 skips 5 rows, and 0, 10, 0xFF puts 0xFF into 10 rows. A
    // column with a count of 0 stays as it is.
    for (int32_t col = 0; col < rowbytes; ++col) {
        size_t pos = size_t(col);
        uint32_t ops = in.get(1);
        while (ops-- && in.ok) {
            uint32_t op = in.get(1);
            if (op & 0x80) {
                for (uint32_t n = op & 0x7F; n--; pos += d.row_step) {
                    const uint8_t v = uint8_t(in.get(1));
                    // Tested at each write and not at the skip, so a skip that runs off the bottom
                    // is harmless unless something is written after it.
                    if (pos >= d.plane_size) return false;
                    d.plane[pos] = xor_mode ? uint8_t(d.plane[pos] ^ v) : v;
                }
            } else if (op) {
                pos += size_t(op) * d.row_step;
            } else {
                uint32_t n = in.get(1);
                const uint8_t v = uint8_t(in.get(1));
                for (; n--; pos += d.row_step) {
                    if (pos >= d.plane_size) return false;
                    d.plane[pos] = xor_mode ? uint8_t(d.plane[pos] ^ v) : v;
                }
            }
        }
    }
    return in.ok;
}

// Operation 7: ops and units from two lists.
bool delta7(const DeltaPlane& d, size_t ops_start, size_t data_start, int32_t columns, int unit)
{
    // The op list is read bytewise and the unit list in steps of unit; both cursors carry on from
    // one column to the next.
    DataCursor ops{d.data, d.data_size, ops_start};
    DataCursor units{d.data, d.data_size, data_start};
    for (int32_t col = 0; col < columns; ++col) {
        size_t pos = size_t(col) * size_t(unit);
        uint32_t count = ops.get(1);
        while (count-- && ops.ok && units.ok) {
            const uint32_t op = ops.get(1);
            // A set top bit means n literal units. A clear one is a skip and leaves through the
            // continue below, unless the op is 0, when n is replaced by a repeat count.
            uint32_t n = op & 0x7F;
            bool repeat = false;
            uint32_t value = 0;
            if (op == 0) {
                n = ops.get(1);
                // The repeated unit is fetched once, ahead of the loop, so it is used up even when
                // the repeat count is 0.
                value = units.get(unit);
                repeat = true;
            } else if (!(op & 0x80)) {
                pos += size_t(op) * d.row_step;
                continue;
            }
            for (; n--; pos += d.row_step) {
                // The whole unit has to fit, not just its first byte.
                if (pos + size_t(unit) > d.plane_size) return false;
                put_unit(d.plane + pos, repeat ? value : units.get(unit), unit);
            }
        }
    }
    return ops.ok && units.ok;
}

// Operation 8 on `columns` columns of `unit` bytes starting at byte column `first`,
// reading from the cursor.
bool delta8_columns(const DeltaPlane& d, DataCursor& in, int32_t first, int32_t columns, int unit)
{
    // Counts and ops are as wide as the units, so the literal flag is bit 31 or bit 15 and the
    // bits below it are the length.
    const uint32_t top = unit == 4 ? 0x80000000u : 0x8000u;
    for (int32_t col = 0; col < columns; ++col) {
        size_t pos = size_t(first) + size_t(col) * size_t(unit);
        uint32_t count = in.get(unit);
        while (count-- && in.ok) {
            const uint32_t op = in.get(unit);
            if (op & top) {
                for (uint32_t n = op & (top - 1); n-- && in.ok; pos += d.row_step) {
                    const uint32_t v = in.get(unit);
                    if (pos + size_t(unit) > d.plane_size) return false;
                    put_unit(d.plane + pos, v, unit);
                }
            } else if (op) {
                pos += size_t(op) * d.row_step;
                // Skips can be up to 31 bits long and may follow one another, so pos is held at
                // the plane's end to keep it from growing without bound. A write from there fails
                // its range test.
                if (pos > d.plane_size) pos = d.plane_size;
            } else {
                uint32_t n = in.get(unit);
                const uint32_t v = in.get(unit);
                // Checked before the loop, so that the zeros of a failed read are not written as
                // though they were data.
                if (!in.ok) return false;
                for (; n--; pos += d.row_step) {
                    if (pos + size_t(unit) > d.plane_size) return false;
                    put_unit(d.plane + pos, v, unit);
                }
            }
        }
    }
    return in.ok;
}

// Operations 100 (unit 4) and 101 (unit 2): runs at byte offsets.
bool delta_runs(const DeltaPlane& d, size_t start, int unit)
{
    DataCursor in{d.data, d.data_size, start};
    const uint32_t runs = in.get(unit);
    for (uint32_t r = 0; r < runs && in.ok; ++r) {
        // The count is signed and of unit width, while the offset after it is 4 bytes for both
        // operations. A count of -3 means three units follow, one per row; 3 means a single unit
        // follows and goes into three rows.
        int32_t count = unit == 4 ? int32_t(in.get(4)) : int16_t(in.get(2));
        size_t pos = in.get(4) & 0xFFFFFF;
        if (!in.ok) return false;
        const bool literal = count < 0;
        // Negated in 64 bits because the smallest int32_t has no positive counterpart in 32.
        const uint32_t n = literal ? uint32_t(-int64_t(count)) : uint32_t(count);
        const uint32_t value = literal ? 0 : in.get(unit);
        for (uint32_t i = 0; i < n; ++i, pos += d.row_step) {
            const uint32_t v = literal ? in.get(unit) : value;
            if (!in.ok || pos + size_t(unit) > d.plane_size) return false;
            put_unit(d.plane + pos, v, unit);
        }
    }
    return in.ok;
}

// Compares the previous field with the target and notes the interlace mode.
void detect_interlace(IffAnim* a, const uint8_t* target)
{
    const size_t rb = size_t(a->rowbytes);
    for (int32_t p = 0; p < a->planes; ++p)
        for (int32_t y = 0; y < a->height; ++y) {
            // Planes are stored one after another, so row y of plane p is row p * height + y of
            // the buffer.
            const size_t off = (size_t(p) * a->height + y) * rb;
            if (std::memcmp(a->field_planes.data() + off, target + off, rb) != 0) {
                // The first differing row tells which field this frame updated: mode 1 for an odd
                // row, 2 for an even one. When nothing differs the mode stays 0 and the next
                // interlaced frame is tried.
                a->interlace_mode = (y & 1) ? 1 : 2;
                a->detecting = false;
                return;
            }
        }
}

struct DeltaHeader {
    // -1 is not an accepted operation, so decode_frame refuses a frame that had no usable ANHD
    // before its DLTA.
    int op = -1;
    int interleave = 0;
    uint32_t bits = 0;
};

// Applies one DLTA to the target buffer.
bool apply_delta(IffAnim* a, const DeltaHeader& h, const std::vector<uint8_t>& dlta, uint8_t* target)
{
    const bool interlaced = (h.op == 100 || h.op == 101) && (h.bits & 0x40);
    // An interlaced delta carries the rows of one field, so moving down one step passes over the
    // other field's row.
    const size_t step = size_t(a->rowbytes) * (interlaced ? 2 : 1);
    const bool long_mode = (h.op == 7 || h.op == 8) && (h.bits & 1);
    const int unit = long_mode ? 4 : 2;
    const int32_t columns = long_mode ? a->width / 32 : a->width / 16;
    // Long columns cover multiples of 32 pixels. A width of 336 gives 10 of them, 40 bytes, and
    // leaves 16 pixels for one more word column at byte 40.
    const bool extra_word = long_mode && (a->width % 32) != 0;
    for (int32_t i = 0; i < a->planes && i < 8; ++i) {
        if (size_t(i) * 4 + 4 > dlta.size()) return false;
        // The DLTA begins with a table of 32-bit offsets, counted from the start of its data.
        const uint32_t off = be32(&dlta[size_t(i) * 4]);
        // Offset 0 marks a plane without changes; the target keeps what it had.
        if (!off) continue;
        if (off >= dlta.size()) return false;
        DeltaPlane d{dlta.data(), dlta.size(), target + size_t(i) * plane_size(a), plane_size(a), step};
        bool ok = false;
        switch (h.op) {
        case 5: ok = delta5(d, off, a->rowbytes, h.interleave == 1); break;
        case 7: {
            if (size_t(i + 8) * 4 + 4 > dlta.size()) return false;
            // Operation 7 has a second table of eight offsets behind the first, which points at
            // the units.
            ok = delta7(d, off, be32(&dlta[size_t(i + 8) * 4]), columns, unit);
            break;
        }
        case 8: {
            DataCursor in{dlta.data(), dlta.size(), off};
            ok = delta8_columns(d, in, 0, columns, unit);
            // Passes the same cursor on, because the word column's ops follow directly after those
            // of the long columns.
            if (ok && extra_word) ok = delta8_columns(d, in, columns * 4, 1, 2);
            break;
        }
        case 100: ok = delta_runs(d, off, 4); break;
        case 101: ok = delta_runs(d, off, 2); break;
        default: return false;
        }
        if (!ok) return false;
    }
    return true;
}

// Reads the next frame's FORM up to its DLTA and applies it (the caller has set
// next_frame to this frame + 1). The target buffer, or null.
uint8_t* decode_frame(IffAnim* a)
{
    VfsStream* s = a->stream;
    uint32_t id, size;
    // The stream must stand at this frame's FORM. It is left behind the DLTA, where the next call
    // looks for the following FORM, so frames have to be decoded in order.
    if (!read_be32(s, &id) || !read_be32(s, &size) || id != kForm || !read_be32(s, &id)) return nullptr;
    DeltaHeader h;
    std::vector<uint8_t> d;
    for (;;) {
        if (!read_be32(s, &id) || !read_be32(s, &size)) return nullptr;
        // A nested FORM header is stepped into: its id and size are already read, so taking the
        // type leaves the stream at its first chunk.
        if (id == kForm) {
            uint32_t type;
            if (!read_be32(s, &type)) return nullptr;
            continue;
        }
        if (id == kDlta) break;
        if (!read_chunk(s, size, d, 1u << 16)) return nullptr;
        if (id == kAnhd && d.size() >= 24) {
            h.op = d[0];
            const int32_t slot = a->next_frame - 1;
            // Delays become known as frames are decoded. next_frame is already one ahead, hence
            // the slot next_frame - 1.
            if (slot >= 0 && slot < int32_t(a->delays.size())) a->delays[size_t(slot)] = int32_t(be32(&d[14]));
            h.interleave = d[18];
            h.bits = be32(&d[20]);
        } else if (id == kCmap) {
            if (!apply_cmap(a, d)) return nullptr;
        }
    }
    if (h.op != 5 && h.op != 7 && h.op != 8 && h.op != 100 && h.op != 101) return nullptr;
    const int64_t total = vfs_size(s);
    // The DLTA is kept whole, so its size is held against what is left of the stream before that
    // much memory is asked for.
    if (total >= 0 && int64_t(size) > total - anim_tell(s)) return nullptr;
    if (!read_chunk(s, size, d, size)) return nullptr;
    const int index = a->buffer_index;
    uint8_t* target = a->buffers[index].data();
    // With interleave 0 the two buffers take turns: this delta changes the planes of two frames
    // ago, and the next one works on the other buffer. Otherwise the same buffer is used again.
    // The target was picked above, before this switch.
    if (h.interleave == 0) a->buffer_index ^= 1;
    const bool interlaced = (h.op == 100 || h.op == 101) && (h.bits & 0x40);
    if (interlaced) {
        if (a->field_planes.empty()) a->field_planes.assign(a->buffers[0].size(), 0);
        if (a->interlace_mode == 0) {
            // The copy must be made before the delta is applied, since detect_interlace compares
            // the target with its own earlier state.
            std::copy(a->buffers[index].begin(), a->buffers[index].end(), a->field_planes.begin());
            a->detecting = true;
        } else if (!a->deinterlace) {
            const auto& other = a->buffers[a->buffer_index];
            std::copy(other.begin(), other.end(), a->field_planes.begin());
        }
    }
    // A failure can leave the target half changed. Callers must not go on from it:
    // iffanim_get_frame rewinds, and opening gives up.
    if (!apply_delta(a, h, d, target)) return nullptr;
    if (interlaced && a->detecting) detect_interlace(a, target);
    return target;
}

// Back to the first frame: its planes in both buffers and its palette (an earlier
// frame read after a later one shows the colours it had when read in order).
void rewind(IffAnim* a)
{
    // saved_palette was taken after extra-half-brite was applied, so the upper half needs no
    // further work.
    std::memcpy(a->palette, a->saved_palette, sizeof a->palette);
    // buffer_index needs no reset, because both buffers now hold the same planes and it doesn't
    // matter which one the next delta starts from.
    for (auto& b : a->buffers) std::copy(a->frame0.begin(), a->frame0.end(), b.begin());
    if (!a->field_planes.empty()) std::copy(a->frame0.begin(), a->frame0.end(), a->field_planes.begin());
    // Callers set next_frame themselves; position and counter have to agree before the next
    // decode_frame.
    anim_seek_to(a->stream, a->first_delta);
}

// Opening step 8: the interlace mode of an interlaced file.
bool settle_interlace(IffAnim* a)
{
    rewind(a);
    int32_t k = 0;
    // Decodes frames 1, 2 and so on until one changes a row. Afterwards k is the index of that
    // frame, or of the last frame when none did.
    while (a->interlace_mode == 0 && k + 1 < a->frame_count) {
        a->next_frame = k + 2;
        if (!decode_frame(a)) return false;
        ++k;
    }
    a->detecting = false;
    // Ties the field to even or odd frame numbers. If frame 1 first changed an even row, the mode
    // is 2 and the parity 1; deliver then keeps the even rows of odd frames and fills in their odd
    // rows.
    if (a->interlace_mode == 2) a->field_parity = k & 1;
    else if (a->interlace_mode == 1) a->field_parity = ~k & 1;
    if (a->interlace_mode && !a->deinterlace) a->field_pixels.assign(size_t(a->width) * a->height, 0);
    return true;
}

// Looks at the second frame's chunks up to its DLTA (opening step 8).
bool check_second_frame(IffAnim* a)
{
    VfsStream* s = a->stream;
    // Skips the id, size and type of the second frame's FORM, which puts the stream at its first
    // chunk.
    if (!anim_seek_to(s, a->first_delta + 12)) return false;
    std::vector<uint8_t> d;
    for (;;) {
        uint32_t id, size;
        if (!read_be32(s, &id) || !read_be32(s, &size)) return false;
        if (id == kDlta) return true;
        if (id == kForm) {
            uint32_t type;
            if (!read_be32(s, &type)) return false;
            continue;
        }
        if (!read_chunk(s, size, d, 64)) return false;
        if (id != kAnhd || d.size() < 24) continue;
        const int op = d[0];
        // The same set that decode_frame accepts, so an unknown operation is refused at opening
        // and not at the first read.
        if (op != 5 && op != 7 && op != 8 && op != 100 && op != 101) return false;
        // Needs frame_count to be settled, as it may decode up to the last frame. It leaves
        // stream, buffers and palette moved on, which the rewind in iffanim_open undoes.
        if ((op == 100 || op == 101) && (be32(&d[20]) & 0x40)) return settle_interlace(a);
    }
}

bool open_body(IffAnim* a, uint32_t body_size)
{
    // These tests come before the allocations below, which are computed from the same numbers.
    if (a->width <= 0 || a->height <= 0 || a->planes < 1) return false;
    if (int64_t(a->width) * a->height > kAnimMaxPixels) return false;
    if (a->palette_mode && a->depth > 8) return false;
    a->rowbytes = ilbm_rowbytes(a->width);
    // CMAP and CAMG have both been read by now, whatever their order in the file, and the result
    // has to be in place before the palette is saved.
    apply_ehb(a);
    std::memcpy(a->saved_palette, a->palette, sizeof a->palette);
    const size_t planes_bytes = plane_size(a) * size_t(a->planes);
    // The BODY must be able to hold the planes when stored plainly (ByteRun1 packs at
    // best 128 bytes into 2), so a tiny file cannot make a huge allocation.
    const int64_t left = vfs_size(a->stream) - anim_tell(a->stream);
    // With 100 bytes left at most (100 + 2) * 64 = 6528 bytes of planes are accepted. A negative
    // stream size makes left negative and skips the test.
    if (left >= 0 && int64_t(planes_bytes) > (left + 2) * 64) return false;
    a->frame0.assign(planes_bytes, 0);
    a->buffers[0].assign(planes_bytes, 0);
    a->buffers[1].assign(planes_bytes, 0);
    a->pixels.assign(size_t(a->width) * a->height, 0);
    const int64_t body_start = anim_tell(a->stream);
    const int ok = a->compression ? ilbm_unpack_byterun1(a->stream, a->frame0.data(), body_size, a->width, a->height,
                                                         a->planes, a->masking, 0)
                                  : ilbm_read_body(a->stream, a->frame0.data(), body_size, a->width, a->height,
                                                   a->planes, a->masking, 0);
    if (!ok) return false;
    // The end of the BODY is reckoned from its size field, so it doesn't depend on how far the
    // unpacker read.
    return find_second_frame(a, body_start + int64_t(body_size) + (body_size & 1));
}

// Frame pixels from the planes of `planes` (steps 3 to 5 of getting a frame).
uint8_t* deliver(IffAnim* a, const uint8_t* planes, int32_t n, uint32_t** out_palette, int32_t* out_transparent)
{
    const int32_t w = a->width, h = a->height;
    ilbm_planar_to_chunky(planes, w, h, a->planes, a->rowbytes, a->pixels.data(), w);
    if (a->interlace_mode) {
        // c is true when this frame's own rows are the even ones, so the odd rows are replaced.
        // With parity 1 that holds for odd n, with parity 0 for even n.
        const bool c = ((n & 1) ^ (a->field_parity == 0)) != 0;
        for (int32_t y = c ? 1 : 0; y < h; y += 2) {
            uint8_t* row = a->pixels.data() + size_t(y) * w;
            // Weaving takes the other field from field_pixels. Otherwise the row is doubled from
            // its neighbour, the one above for odd rows and the one below for even rows; with an
            // odd height the last row has none below and stays as decoded.
            if (!a->deinterlace && !a->field_pixels.empty())
                std::memcpy(row, a->field_pixels.data() + size_t(y) * w, size_t(w));
            else if (c)
                std::memcpy(row, row - w, size_t(w));
            else if (y + 1 < h)
                std::memcpy(row, row + w, size_t(w));
        }
        // Converted afresh from the planes instead of copied from pixels, whose other field has
        // just been replaced. It must come after the loop, which still needs the previous
        // contents.
        if (!a->deinterlace && !a->field_pixels.empty())
            ilbm_planar_to_chunky(planes, w, h, a->planes, a->rowbytes, a->field_pixels.data(), w);
    }
    const size_t count = size_t(w) * h;
    const bool keyed = a->transparency && a->masking == 2;
    if (a->palette_mode) {
        auto* out = static_cast<uint8_t*>(sys_alloc(count, 0));
        auto* pal = static_cast<uint32_t*>(sys_alloc(1024, 0));
        if (!out || !pal) {
            // One of the two may have been allocated, so both are released.
            sys_free(out);
            sys_free(pal);
            return nullptr;
        }
        std::memcpy(out, a->pixels.data(), count);
        std::memcpy(pal, a->palette, 1024);
        // The caller takes over the index buffer, and the palette as well if it passed somewhere
        // to put it; otherwise the palette is freed here.
        if (out_palette) *out_palette = pal;
        else sys_free(pal);
        if (out_transparent) *out_transparent = keyed ? a->transparent : -1;
        return out;
    }
    auto* out = static_cast<uint32_t*>(sys_alloc(count * 4, 0));
    if (!out) return nullptr;
    if (a->ham6) ilbm_decode_ham6(a->pixels.data(), out, a->palette, w, h);
    else if (a->ham8) ilbm_decode_ham8(a->pixels.data(), out, a->palette, w, h);
    else ilbm_indices_to_argb(a->pixels.data(), out, a->palette, w, h);
    if (keyed) {
        // Plain frames are keyed by palette index, so two pens of the same colour stay distinct.
        // HAM frames have no such index and are compared by their decoded colour.
        const uint32_t t = uint32_t(a->transparent) & 0xFF;
        const uint32_t ham_key = (uint32_t(a->transparent) | uint32_t(a->transparent) << 12) & 0xFFFFFF;
        for (size_t i = 0; i < count; ++i) {
            const bool clear = (a->ham6 || a->ham8) ? (out[i] & 0xFFFFFF) == ham_key : a->pixels[i] == t;
            out[i] = (out[i] & 0xFFFFFF) | (clear ? 0u : 0xFF000000u);
        }
        // -2 says that transparency is in the alpha channel: 0 for keyed pixels, 255 for the rest.
        // Palette mode reports the index instead.
        if (out_transparent) *out_transparent = -2;
    }
    return reinterpret_cast<uint8_t*>(out);
}

}  // namespace

IffAnim* iffanim_open(VfsStream* stream, int deinterlace, int palette_mode, int transparency, int32_t* out_width,
                      int32_t* out_height, int32_t* out_frame_count)
{
    // From here on the stream belongs to this function: each failure below closes it, directly or
    // through iffanim_close.
    if (!stream) return nullptr;
    auto* a = new (std::nothrow) IffAnim;
    if (!a) {
        vfs_close(stream);
        return nullptr;
    }
    a->stream = stream;
    a->deinterlace = deinterlace;
    a->palette_mode = palette_mode;
    a->transparency = transparency;
    a->bytes_per_pixel = palette_mode ? 1 : 4;
    try {
        // Must come before read_first_frame, which stores the first delay in entry 0.
        a->delays.assign(IFFANIM_MAX_FRAMES, 0);
        uint32_t body_size = 0;
        int32_t dpan = 0;
        uint32_t form, size, type;
        // Offset 24 is the first frame's first chunk, behind the outer FORM header and the header
        // of the frame's own FORM.
        bool ok = anim_seek_to(stream, 0) && read_be32(stream, &form) && read_be32(stream, &size) &&
                  read_be32(stream, &type) && form == kForm && type == kAnim && anim_seek_to(stream, 24) &&
                  read_first_frame(a, &body_size, &dpan) && open_body(a, body_size);
        if (ok) {
            // A positive count from the DPAN chunk saves walking through the file; 0 or less falls
            // back to counting FORMs.
            if (dpan > 0) a->frame_count = dpan;
            else ok = count_frames(a);
        }
        // The range test comes first because check_second_frame may decode frames up to
        // frame_count, and delays has IFFANIM_MAX_FRAMES entries.
        ok = ok && a->frame_count >= 1 && a->frame_count <= IFFANIM_MAX_FRAMES && check_second_frame(a);
        if (!ok) {
            iffanim_close(a);
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        iffanim_close(a);
        return nullptr;
    }
    rewind(a);
    a->next_frame = 0;
    if (out_width) *out_width = a->width;
    if (out_height) *out_height = a->height;
    if (out_frame_count) *out_frame_count = a->frame_count;
    return a;
}

uint8_t* iffanim_get_frame(IffAnim* a, int32_t n, uint32_t** out_palette, int32_t* out_depth,
                           int32_t* out_transparent)
{
    // Set before the arguments are checked, so the caller finds defined values even when null is
    // returned.
    if (out_palette) *out_palette = nullptr;
    if (out_transparent) *out_transparent = -1;
    if (!a || n < 0 || n >= a->frame_count) return nullptr;
    if (out_depth) *out_depth = a->depth;
    uint8_t* result = nullptr;
    try {
        if (n != a->next_frame) {
            // Deltas cannot be undone, so an earlier frame is reached from the start. With
            // next_frame at 5, asking for frame 2 rewinds, passes over frame 0, decodes frame 1
            // here and frame 2 below.
            if (n < a->next_frame) {
                rewind(a);
                a->next_frame = 0;
            }
            while (a->next_frame < n) {
                const int32_t f = a->next_frame++;
                // Frame 0 has no delta: its planes are in frame0 and the stream already stands at
                // the second frame.
                if (f != 0 && !decode_frame(a)) {
                    rewind(a);
                    a->next_frame = 0;
                    return nullptr;
                }
            }
        }
        // Incremented before decode_frame, which derives its delay slot from next_frame - 1.
        const int32_t f = a->next_frame++;
        const uint8_t* planes = a->frame0.data();
        if (f == 0) {
            std::memcpy(a->palette, a->saved_palette, sizeof a->palette);
        } else if (!(planes = decode_frame(a))) {
            rewind(a);
            a->next_frame = 0;
            return nullptr;
        }
        result = deliver(a, planes, n, out_palette, out_transparent);
    } catch (const std::bad_alloc&) {
        result = nullptr;
    }
    // Done right after the last frame, so a looping player finds frame 0 ready.
    if (a->next_frame >= a->frame_count) {
        rewind(a);
        a->next_frame = 0;
    }
    return result;
}

int32_t iffanim_frame_delay(const IffAnim* a, int32_t n)
{
    // Later frames get their delay as they are decoded, so a frame that has not been read yet
    // gives 0.
    if (!a || n < 0 || n >= a->frame_count || size_t(n) >= a->delays.size()) return 0;
    // The stored delay is an unsigned count of 1/60 s; a delay beyond 2^31 ms is capped.
    const double ms = double(uint32_t(a->delays[size_t(n)])) * 1000.0 / 60.0;
    // Fractions are dropped: a stored 4 is 66.67 ms and gives 66.
    return ms >= 2147483647.0 ? INT32_MAX : int32_t(ms);
}

void iffanim_close(IffAnim* a)
{
    if (!a) return;
    // The stream is null when iffanim_write_close has already closed it, which avoids a second
    // close.
    if (a->stream) vfs_close(a->stream);
    delete a;
}

// ---- writer ----

namespace {

// Sticky writes: the first failure is kept, later writes are skipped.
struct Out {
    VfsStream* s;
    int error = 0;
    void put(const void* p, size_t n)
    {
        if (!error && vfs_write(s, p, n) != n) error = ERR_WRITE;
    }
    void id(uint32_t v) { u32(v); }
    void u32(uint32_t v)
    {
        const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        put(b, 4);
    }
    void u16(uint32_t v)
    {
        const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        put(b, 2);
    }
    void u8(uint32_t v)
    {
        const uint8_t b = uint8_t(v);
        put(&b, 1);
    }
    void zeros(size_t n)
    {
        static const uint8_t z[64] = {};
        // Longer runs go out in blocks of 64: 100 zeros are written as 64 and 36.
        for (; n; n -= std::min<size_t>(n, 64)) put(z, std::min<size_t>(n, 64));
    }
    int64_t here() { return anim_tell(s); }
    // Patches a size or offset that was unknown when its place was written, then returns to where
    // writing stood. After an error it does nothing.
    void at(int64_t pos, uint32_t v)
    {
        const int64_t back = here();
        if (!error && !anim_seek_to(s, pos)) error = ERR_WRITE;
        u32(v);
        if (!error && !anim_seek_to(s, back)) error = ERR_WRITE;
    }
};

// Plane-major planes from index bytes.
void indices_to_planes(const uint8_t* indices, int32_t bpr, int32_t w, int32_t h, int32_t depth, int32_t rb,
                       uint8_t* planes)
{
    // The loops below only set bits, so those of the preceding frame have to be cleared first.
    std::memset(planes, 0, size_t(rb) * h * depth);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = indices + size_t(y) * bpr;
        for (int32_t p = 0; p < depth; ++p) {
            uint8_t* dst = planes + (size_t(p) * h + y) * rb;
            // The leftmost pixel is the top bit of its byte: x = 10 goes to byte 1 with mask 0x20.
            for (int32_t x = 0; x < w; ++x)
                if (row[x] >> p & 1) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
    }
}

void write_bmhd_anhd(Out& o, const IffAnim* a, bool first, int32_t delay_ms, int32_t transparent)
{
    if (first) {
        o.id(kBmhd);
        o.u32(20);
        o.u16(uint32_t(a->width));
        o.u16(uint32_t(a->height));
        o.u32(0);
        o.u8(uint32_t(a->depth));
        // A value of 2 here is what deliver tests before it applies the transparent index.
        o.u8(transparent >= 0 ? 2 : 0);
        o.u8(1);
        o.u8(0);
        o.u16(transparent >= 0 ? uint32_t(transparent) : 0);
        o.u8(1);
        o.u8(1);
        o.u16(uint32_t(a->width));
        o.u16(uint32_t(a->height));
    }
    o.id(kAnhd);
    o.u32(40);
    // The first frame is a full picture; later ones use operation 5, matching write_dlta.
    o.u8(first ? 0 : 5);
    o.u8(0);
    o.u16(uint32_t(a->width));
    o.u16(uint32_t(a->height));
    o.u16(0);
    o.u16(0);
    o.u32(0);
    // Milliseconds become sixtieths of a second, rounded down: 40 ms is 2.4, stored as 2 and read
    // back as 33 ms. Negative delays count as 0.
    o.u32(uint32_t(int64_t(double(std::max(delay_ms, 0)) / 1000.0 * 60.0)));
    // Interleave 0 makes the reader alternate its buffers, as write_dlta does with its own.
    o.u8(0);
    o.u8(0);
    o.u32(0);
    o.zeros(16);
}

void write_cmap(Out& o, IffAnim* a, bool first, const uint32_t* palette)
{
    const int n = 1 << a->depth;
    // Left out while the colours in use stay the same, since a reader keeps the palette of the
    // frame before.
    if (!first && std::memcmp(palette, a->saved_palette, size_t(n) * 4) == 0) return;
    o.id(kCmap);
    // n is a power of two and at least 2, so 3 * n is even and no pad byte is needed.
    o.u32(uint32_t(3 * n));
    for (int i = 0; i < n; ++i) {
        o.u8(palette[i] >> 16);
        o.u8(palette[i] >> 8);
        o.u8(palette[i]);
    }
    // Copies the full table whatever the depth, so the caller's palette must have as many entries
    // as saved_palette.
    std::memcpy(a->saved_palette, palette, sizeof a->saved_palette);
}

// The first frame's BODY chunk (ByteRun1, through the ILBM writer, which takes the rows
// of planes interleaved).
void write_body(Out& o, IffAnim* a)
{
    const size_t rb = size_t(a->rowbytes);
    // frame0 holds whole planes one after another, while here all planes of row 0 come first, then
    // those of row 1.
    std::vector<uint8_t> interleaved(a->frame0.size());
    for (int32_t y = 0; y < a->height; ++y)
        for (int32_t p = 0; p < a->depth; ++p)
            std::memcpy(&interleaved[(size_t(y) * a->depth + p) * rb], &a->frame0[(size_t(p) * a->height + y) * rb],
                        rb);
    // The ILBM writer gets the stream itself and bypasses put, so the sticky error has to be
    // honoured by hand.
    if (o.error) return;
    const int r = ilbm_write_body(o.s, interleaved.data(), a->width, a->height, a->depth);
    if (r) o.error = r;
}

// A later frame's DLTA: operation 5 against the frame two back.
void write_dlta(Out& o, IffAnim* a)
{
    // The buffers take turns, so old holds the frame two back. For the second and third frames
    // that is the first one, which was put into both.
    std::vector<uint8_t>& old = a->buffers[a->buffer_index];
    a->buffer_index ^= 1;
    const size_t plane = plane_size(a);
    const int64_t start = o.here();
    o.id(kDlta);
    // Size and offset table are written as zeros and patched at the end, once the packed lengths
    // are known.
    o.u32(0);
    o.zeros(64);
    uint32_t offsets[16] = {};
    // Offsets count from the start of the chunk's data, so the first packed plane lies behind the
    // 64-byte table.
    uint32_t data = 64;
    for (int32_t p = 0; p < a->depth; ++p) {
        size_t used = 0;
        bool changed = false;
        for (int32_t c = 0; c < a->rowbytes; ++c) {
            const size_t at = size_t(p) * plane + size_t(c);
            const size_t n = iffanim_pack_vertical(&a->frame0[at], &old[at], a->height, a->rowbytes, &a->pixels[used]);
            // A column begins with its op count, which is 0 when nothing changed. A plane whose
            // columns are all 0 is dropped and keeps offset 0, which the reader skips.
            changed = changed || a->pixels[used] != 0;
            used += n;
        }
        if (!changed) continue;
        offsets[p] = data;
        o.put(a->pixels.data(), used);
        data += uint32_t(used);
    }
    // Must follow the packing above, which compares against the old contents.
    old = a->frame0;
    o.at(start + 4, data);
    for (int32_t p = 0; p < a->depth; ++p) o.at(start + 8 + 4 * p, offsets[p]);
    if (data & 1) o.u8(0);
}

}  // namespace

// Packs one byte column against its old state into operation 5 ops and returns the bytes written,
// count byte included. With old rows of 0 and new rows 0 0 5 7 0 0 the result is 2, 2, 0x82, 5, 7:
// two ops, a skip of 2 and two literals. The unchanged tail needs no op.
size_t iffanim_pack_vertical(const uint8_t* column, const uint8_t* old_column, int32_t h, int32_t step, uint8_t* out)
{
    auto at = [&](const uint8_t* c, int32_t row) { return c[size_t(row) * size_t(step)]; };
    size_t n = 1;
    unsigned ops = 0;
    int32_t row = 0;
    uint8_t literal[127];
    int32_t pending = 0;
    // Has to run before a skip or repeat is emitted, as ops are applied in the order they are
    // written.
    auto flush = [&] {
        if (!pending) return;
        out[n++] = uint8_t(0x80 | pending);
        std::memcpy(out + n, literal, size_t(pending));
        n += size_t(pending);
        pending = 0;
        ++ops;
    };
    bool any_change = false;
    for (int32_t y = 0; y < h && !any_change; ++y) any_change = at(column, y) != at(old_column, y);
    while (any_change && row < h) {
        // Lengths are held to 127, which fits the seven bits of a skip or literal op; longer
        // stretches are split.
        const int32_t limit = std::min(h - row, 127);
        int32_t same = 0, repeat = 1;
        while (same < limit && at(column, row + same) == at(old_column, row + same)) ++same;
        while (repeat < limit && at(column, row + repeat) == at(column, row)) ++repeat;
        // A single unchanged row, or a repeat of two or three, is cheaper left in the literal run
        // than given an op of its own.
        if (same >= 2) {
            flush();
            if (row + same < h) {
                out[n++] = uint8_t(same);
                ++ops;
            }
            row += same;
        } else if (repeat >= 4) {
            flush();
            out[n++] = 0;
            out[n++] = uint8_t(repeat);
            out[n++] = at(column, row);
            ++ops;
            row += repeat;
        } else {
            literal[pending++] = at(column, row++);
            if (pending == 127) flush();
        }
    }
    flush();
    if (ops > 255) {
        // Too many ops for the count byte: the column as plain literals.
        n = 1;
        ops = 0;
        // Rows divided by 127 give the op count, so 32385 rows need exactly 255 and still fit the
        // count byte.
        for (row = 0; row < h;) {
            const int32_t len = std::min(h - row, 127);
            out[n++] = uint8_t(0x80 | len);
            for (int32_t i = 0; i < len; ++i) out[n++] = at(column, row + i);
            row += len;
            ++ops;
        }
    }
    out[0] = uint8_t(ops);
    return n;
}

int iffanim_write_open(const char* path, const char* adapter, UserTagList* tags, int32_t width, int32_t height,
                       IffAnim** out_writer)
{
    *out_writer = nullptr;
    // Sides of 16 bits; at most 32385 rows keep every column within 255 literal ops.
    if (width < 1 || width > 32767 || height < 1 || height > 32385) return ERR_BADDIMENSIONS;
    VfsStream* s = vfs_open(path, VFS_WRITE | VFS_ADAPTERS, adapter, tags);
    if (!s) {
        set_error_arg_string(path);
        return ERR_WRITEFILE;
    }
    auto* a = new (std::nothrow) IffAnim;
    if (!a) {
        // No writer owns the stream yet, so it is closed by hand; after the assignment below
        // iffanim_close does it.
        vfs_close(s);
        return ERR_MEM;
    }
    a->stream = s;
    a->width = width;
    a->height = height;
    a->rowbytes = ilbm_rowbytes(width);
    Out o{s};
    o.id(kForm);
    // The outer size stays 0 until iffanim_write_close fills it in.
    o.u32(0);
    o.id(kAnim);
    if (o.error) {
        iffanim_close(a);
        return o.error;
    }
    *out_writer = a;
    return 0;
}

int iffanim_write_frame_indices(IffAnim* a, const uint8_t* indices, int32_t bpr, int32_t delay_ms,
                                const uint32_t* palette, int32_t depth, int32_t transparent)
{
    if (!a || !indices || !palette || depth < 1 || depth > 8 || bpr < a->width) return ERR_WRONGUSAGE;
    const bool first = a->frame_count == 0;
    // The plane count stands in the first frame's header and sizes the buffers, so it cannot
    // change later.
    if (!first && depth != a->depth) return ERR_WRONGUSAGE;
    Out o{a->stream};
    try {
        if (first) {
            a->depth = depth;
            const size_t bytes = plane_size(a) * size_t(depth);
            a->frame0.assign(bytes, 0);
            a->buffers[0].assign(bytes, 0);
            a->buffers[1].assign(bytes, 0);
            // Packed planes: each column at most 1 + h + h / 127 bytes.
            a->pixels.assign(size_t(a->rowbytes) * (size_t(a->height) + size_t(a->height) / 127 + 2), 0);
        }
        const int64_t form = o.here();
        o.id(kForm);
        o.u32(0);
        o.id(kIlbm);
        write_bmhd_anhd(o, a, first, delay_ms, transparent);
        write_cmap(o, a, first, palette);
        indices_to_planes(indices, bpr, a->width, a->height, depth, a->rowbytes, a->frame0.data());
        if (first) {
            // Both buffers start from the first picture, the same state the reader's rewind sets
            // up for its deltas.
            a->buffers[0] = a->frame0;
            a->buffers[1] = a->frame0;
            write_body(o, a);
        } else {
            write_dlta(o, a);
        }
        const int64_t end = o.here();
        // The size field leaves out the FORM's own id and size, 8 bytes.
        const uint32_t size = uint32_t(end - form - 8);
        o.at(form + 4, size);
        if (size & 1) o.u8(0);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    if (o.error) return o.error;
    // Counted on success only, so after a failed first frame the next call is treated as the first
    // again.
    ++a->frame_count;
    return 0;
}

int iffanim_write_frame(IffAnim* a, Bitmap* frame, int32_t delay_ms, const uint32_t* palette, int32_t depth,
                        int32_t transparent)
{
    if (!a || !frame) return ERR_WRONGUSAGE;
    // A larger bitmap is accepted; its top left part is written.
    if (frame->width < a->width || frame->height < a->height) return ERR_WRONGUSAGE;
    uint8_t* indices = nullptr;
    int32_t bpr = 0;
    void* lock = bitmap_lock_pixels(frame, &indices, &bpr, 0);
    if (!lock) return ERR_LOCKBMAP;
    const int r = iffanim_write_frame_indices(a, indices, bpr, delay_ms, palette, depth, transparent);
    // Released whatever the result, before it is returned.
    bitmap_unlock_pixels(lock);
    return r;
}

int iffanim_write_close(IffAnim* a)
{
    if (!a) return 0;
    Out o{a->stream};
    const int64_t total = vfs_size(a->stream);
    // The outer FORM covers the file except its own 8-byte header. The patch overwrites bytes in
    // place, so the total taken above stays right.
    if (total > 8) o.at(4, uint32_t(total - 8));
    int r = o.error;
    VfsStream* s = a->stream;
    // Cleared so that iffanim_close below frees the writer without closing the stream again. It is
    // closed here so that a failure can be reported, unless an earlier error already is.
    a->stream = nullptr;
    if (!vfs_close(s) && !r) r = ERR_CLOSEFILE;
    iffanim_close(a);
    return r;
}
