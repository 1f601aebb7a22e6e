// JPEG glue over libjpeg. libjpeg reports errors through error_exit, which must not
// return; ours jumps back to the recovery point of the body function. The bodies keep
// everything they allocate in their state record, so the outer function frees it on
// every path, the jump included. Nothing is ever printed.
#include "codecs/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

#include "base/error_codes.h"
#include "codecs/image_probe.h"
#include "files/vfs_stream.h"
#include "graphics/bitmap.h"

namespace {

enum { kBufferSize = 4096, kApp14 = JPEG_APP0 + 14 };

// pub stays the first member: libjpeg hands back only cinfo->err, a jpeg_error_mgr pointer, and
// the cast in jpeg_error_exit turns it into the whole record to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

[[noreturn]] void jpeg_error_exit(j_common_ptr cinfo) { longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void jpeg_emit_message(j_common_ptr, int) {}
void jpeg_output_message(j_common_ptr) {}
void jpeg_format_message(j_common_ptr, char* buffer) { buffer[0] = 0; }

// jpeg_std_error fills the whole table, so the replacements come after it. This must run before
// the create call, which can already report an error.
void jpeg_error_init(JpegError* err)
{
    jpeg_std_error(&err->pub);
    err->pub.error_exit = jpeg_error_exit;
    err->pub.emit_message = jpeg_emit_message;
    err->pub.output_message = jpeg_output_message;
    err->pub.format_message = jpeg_format_message;
    err->pub.trace_level = 0;
    err->pub.num_warnings = 0;
}

// ---- source: a VfsStream or a memory block, 4096 bytes at a time

struct JpegSource {
    jpeg_source_mgr pub;
    VfsStream* stream;
    const uint8_t* memory;
    int32_t memory_position, memory_size;
    JOCTET* buffer;
    // True until the first fill; tells an empty input, which is an error, from one that merely
    // stops early.
    boolean start_of_file;
};

void jpeg_src_init(j_decompress_ptr cinfo) { reinterpret_cast<JpegSource*>(cinfo->src)->start_of_file = TRUE; }

// Refills the buffer from the stream or, without one, from the memory block. It returns TRUE
// whenever it returns, so libjpeg is never suspended for lack of input.
boolean jpeg_src_fill(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    size_t n = 0;
    if (src->stream) {
        n = vfs_read(src->stream, src->buffer, kBufferSize);
    } else {
        int32_t left = src->memory_size - src->memory_position;
        n = size_t(left < kBufferSize ? left : kBufferSize);
        std::memcpy(src->buffer, src->memory + src->memory_position, n);
        src->memory_position += int32_t(n);
    }
    if (n == 0) {
        if (src->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;  // a supplied end of image lets libjpeg finish
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->start_of_file = FALSE;
    return TRUE;
}

// Skipping 5000 bytes with 1000 buffered uses those up, refills with 4096 and moves on 4000,
// leaving 96. Past the end each refill still brings two bytes, so the loop ends.
void jpeg_src_skip(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
    if (count <= 0) return;
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        jpeg_src_fill(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= size_t(count);
}

void jpeg_src_term(j_decompress_ptr) {}

// Source record and buffer come from libjpeg's permanent pool, so they last until
// jpeg_destroy_decompress frees them and the state record needs no pointer to either. The stream
// or memory is only borrowed.
void jpeg_install_source(j_decompress_ptr cinfo, VfsStream* stream, const uint8_t* memory, uint32_t size)
{
    auto* src = static_cast<JpegSource*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegSource)));
    src->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kBufferSize));
    src->stream = stream;
    src->memory = memory;
    src->memory_position = 0;
    src->memory_size = int32_t(size);
    src->start_of_file = TRUE;
    src->pub.init_source = jpeg_src_init;
    src->pub.fill_input_buffer = jpeg_src_fill;
    src->pub.skip_input_data = jpeg_src_skip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = jpeg_src_term;
    // An empty buffer makes libjpeg ask for a fill before it reads its first byte.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    cinfo->src = &src->pub;
}

// Lives on the heap, outside the frame that calls setjmp, so its fields keep their values across
// the jump. created says whether cinfo must be destroyed.
struct JpegReadState {
    jpeg_decompress_struct cinfo;
    JpegError err;
    bool created = false;
    uint32_t* pixels = nullptr;
    int width = 0, height = 0;
};

// Where output pixel (c, r) of an orientation goes: start of row r and step per column,
// in a W x H output.
void orientation_walk(int orientation, int64_t r, int64_t w, int64_t h, int64_t* base, int64_t* step)
{
    // r is a row of the decoded picture, w and h are the output's sizes. Orientations 2 to 4 keep
    // rows as rows, stepping by 1 or -1; 5 to 8 turn a row into a column, stepping by a whole
    // output row. Other values copy straight.
    switch (orientation) {
    case 2: *base = r * w + w - 1, *step = -1; break;
    case 3: *base = (h - 1 - r) * w + w - 1, *step = -1; break;
    case 4: *base = (h - 1 - r) * w, *step = 1; break;
    case 5: *base = r, *step = w; break;
    // A picture 3 wide and 2 high gives w = 2, h = 3. Row 0 starts at 1 and fills 1, 3, 5, the
    // right column; row 1 fills 0, 2, 4.
    case 6: *base = w - 1 - r, *step = w; break;
    case 7: *base = (h - 1) * w + w - 1 - r, *step = -w; break;
    case 8: *base = (h - 1) * w + r, *step = -w; break;
    default: *base = r * w, *step = 1; break;
    }
}

// Whether a file of file_bytes can hold the frame's coded blocks at all. With Huffman
// coding every block of every component costs at least one bit (its DC code), so a file
// holding fewer bits than blocks is data cut short by far, not a picture: decoding it
// would build the whole frame (and, for progressive files, its coefficients) out of
// nothing. Arithmetic coding has no such floor.
bool data_can_hold_frame(j_decompress_ptr cinfo, int64_t file_bytes)
{
    if (cinfo->arith_code || file_bytes < 0) return true;
    int64_t blocks = 0;
    for (int ci = 0; ci < cinfo->num_components; ++ci)
        blocks += int64_t(cinfo->comp_info[ci].width_in_blocks) * cinfo->comp_info[ci].height_in_blocks;
    // An 800 x 600 picture with chroma halved both ways has 100 x 75 + 2 x 50 x 38 = 11300 blocks,
    // so 1412 bytes (11296 bits) are refused and 1413 pass.
    return file_bytes * 8 >= blocks;
}

int jpeg_read_body(JpegReadState* st, VfsStream* stream, const uint8_t* memory, uint32_t size, int header_only,
                   int orientation)
{
    j_decompress_ptr cinfo = &st->cinfo;
    // The recovery point must be set before the first libjpeg call that can fail. Coming back
    // through it, only a constant is returned; the cleanup is left to jpeg_read.
    if (setjmp(st->err.jump)) return ERR_LOADPICTURE2;
    jpeg_create_decompress(cinfo);
    st->created = true;
    jpeg_install_source(cinfo, stream, memory, size);
    // libjpeg keeps marker contents only when asked before the header is read; the search for the
    // Adobe marker below depends on it.
    jpeg_save_markers(cinfo, kApp14, 256);
    jpeg_read_header(cinfo, TRUE);
    // libjpeg turns YCCK into CMYK but not into RGB, so both kinds are taken as CMYK and converted
    // row by row below.
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    // CMYK rows are stored unturned whatever the orientation, so their sizes are not exchanged.
    const bool turned = !cmyk && orientation >= 5 && orientation <= 8;
    st->width = int(turned ? cinfo->image_height : cinfo->image_width);
    st->height = int(turned ? cinfo->image_width : cinfo->image_height);
    if (header_only) return 0;
    // Both checks come before jpeg_start_decompress, which may allocate for the whole frame. A
    // header-only call has already returned and is not held to them.
    if (!image_size_ok(st->width, st->height)) return ERR_LOADPICTURE2;
    if (!data_can_hold_frame(cinfo, stream ? vfs_size(stream) : int64_t(size))) return ERR_LOADPICTURE2;
    jpeg_start_decompress(cinfo);
    bool inverted = false;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next)
        if (m->marker == kApp14 && m->data_length >= 12 && !std::memcmp(m->data, "Adobe", 5)) inverted = true;
    const int components = cmyk ? 4 : 3;
    // The loop writes output_width pixels per row into an area sized from image_width, reading
    // three or four samples for each; any other shape would run outside the row or the picture.
    if (cinfo->output_components != components || int(cinfo->output_width) != int(cinfo->image_width))
        return ERR_LOADPICTURE2;
    st->pixels = bitmap_pixels_alloc(st->width, st->height, 0);
    if (!st->pixels) return ERR_MEM;
    JSAMPARRAY row = (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE,
                                                 cinfo->output_width * components, 1);
    const int64_t w = st->width, h = st->height;
    while (cinfo->output_scanline < cinfo->output_height) {
        // Taken before the read, which moves output_scanline on.
        const int64_t r = cinfo->output_scanline;
        jpeg_read_scanlines(cinfo, row, 1);
        const JSAMPLE* s = row[0];
        if (cmyk) {
            uint32_t* d = st->pixels + r * w;
            for (int64_t c = 0; c < w; ++c, s += 4) d[c] = jpeg_cmyk_to_rgb(s[0], s[1], s[2], s[3], inverted);
            continue;
        }
        int64_t at = 0, step = 1;
        orientation_walk(orientation, r, w, h, &at, &step);
        for (uint32_t c = 0; c < cinfo->output_width; ++c, s += 3, at += step)
            st->pixels[at] = uint32_t(s[0]) << 16 | s[1] << 8 | s[2];
    }
    jpeg_finish_decompress(cinfo);
    return 0;
}

// ---- destination: a memory area that grows as libjpeg fills its 4096-byte buffer

struct JpegOutput {
    uint8_t* data;
    int64_t capacity, used;
};

struct JpegMemDest {
    jpeg_destination_mgr pub;
    JpegOutput* out;
    JOCTET* buffer;
};

// Adds n bytes to the result. A full area is doubled, or made just large enough when doubling
// falls short, so a long stream causes few copies.
void jpeg_dest_append(j_compress_ptr cinfo, const JOCTET* bytes, size_t n)
{
    JpegOutput* out = reinterpret_cast<JpegMemDest*>(cinfo->dest)->out;
    if (out->used + int64_t(n) > out->capacity) {
        int64_t grown = out->capacity * 2;
        if (grown < out->used + int64_t(n)) grown = out->used + int64_t(n);
        if (grown > INT32_MAX) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);  // the size field holds 32 bits
        auto* data = static_cast<uint8_t*>(sys_alloc(size_t(grown), 0));
        // Failing before out->data is replaced leaves the old area in the record, where jpeg_write
        // frees it once.
        if (!data) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
        if (out->used) std::memcpy(data, out->data, size_t(out->used));
        sys_free(out->data);
        out->data = data;
        out->capacity = grown;
    }
    std::memcpy(out->data + out->used, bytes, n);
    out->used += int64_t(n);
}

void jpeg_dest_init(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegMemDest*>(cinfo->dest);
    dest->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kBufferSize));
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kBufferSize;
}

// Takes the full kBufferSize and not a count from free_in_buffer, because libjpeg calls this with
// the buffer full and does not promise that its fields are up to date.
boolean jpeg_dest_empty(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegMemDest*>(cinfo->dest);
    jpeg_dest_append(cinfo, dest->buffer, kBufferSize);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kBufferSize;
    return TRUE;
}

// jpeg_finish_compress calls this for the rest: with 1000 bytes free, 3096 are appended. Without
// it the end of the stream would be lost.
void jpeg_dest_term(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<JpegMemDest*>(cinfo->dest);
    jpeg_dest_append(cinfo, dest->buffer, kBufferSize - dest->pub.free_in_buffer);
}

struct JpegWriteState {
    jpeg_compress_struct cinfo;
    JpegError err;
    JpegMemDest dest;
    JpegOutput out{};
    bool created = false;
    uint8_t* row = nullptr;
};

int jpeg_write_body(JpegWriteState* st, const JpegEncodeJob* job)
{
    j_compress_ptr cinfo = &st->cinfo;
    // Any libjpeg error while encoding comes out as ERR_MEM, the one failure code of jpeg_write.
    if (setjmp(st->err.jump)) return ERR_MEM;
    jpeg_create_compress(cinfo);
    st->created = true;
    st->dest.out = &st->out;
    st->dest.pub.init_destination = jpeg_dest_init;
    st->dest.pub.empty_output_buffer = jpeg_dest_empty;
    st->dest.pub.term_destination = jpeg_dest_term;
    cinfo->dest = &st->dest.pub;
    cinfo->image_width = JDIMENSION(job->width);
    cinfo->image_height = JDIMENSION(job->height);
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so it is set first, and they set a quality of their
    // own, so jpeg_set_quality follows. TRUE keeps the tables within baseline limits.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, int(job->quality > 100 ? 100 : job->quality), TRUE);
    jpeg_start_compress(cinfo, TRUE);
    st->row = static_cast<uint8_t*>(sys_alloc(size_t(job->width) * 3, 0));
    if (!st->row) return ERR_MEM;
    const auto* line = reinterpret_cast<const uint8_t*>(job->pixels);
    for (int y = 0; y < job->height; ++y, line += job->bytes_per_row) {
        uint8_t* d = st->row;
        const uint8_t* s = line;
        for (int x = 0; x < job->width; ++x, s += 4, d += 3) {
            // In order 0 the word 0x00123456 lies in memory as 56 34 12 00 and is passed on as 12
            // 34 56. In the other order alpha comes first. Either way alpha is dropped.
            if (job->byte_order == 0)
                d[0] = s[2], d[1] = s[1], d[2] = s[0];
            else
                d[0] = s[1], d[1] = s[2], d[2] = s[3];
        }
        JSAMPROW rows[1] = {st->row};
        jpeg_write_scanlines(cinfo, rows, 1);
    }
    jpeg_finish_compress(cinfo);
    return 0;
}

}  // namespace

uint32_t jpeg_cmyk_to_rgb(int c, int m, int y, int k, int inverted)
{
    if (inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    const int kk = 255 - k;
    // Each ink darkens the light that black lets through: c 0, m 128, y 255, k 51 gives kk = 204
    // and r = 204, g = 127 * 204 / 255 = 101, b = 0. Divisions round down.
    const uint32_t r = uint32_t((255 - c) * kk / 255), g = uint32_t((255 - m) * kk / 255),
                   b = uint32_t((255 - y) * kk / 255);
    return r << 16 | g << 8 | b;
}

int jpeg_read(const void* source, uint32_t memory_size, int header_only, int orientation, int* out_width,
              int* out_height, uint32_t** out_pixels)
{
    if (out_pixels) *out_pixels = nullptr;
    auto* st = new (std::nothrow) JpegReadState();
    if (!st) return ERR_MEM;
    jpeg_error_init(&st->err);
    st->cinfo.err = &st->err.pub;
    VfsStream* stream = memory_size ? nullptr : static_cast<VfsStream*>(const_cast<void*>(source));
    const auto* memory = memory_size ? static_cast<const uint8_t*>(source) : nullptr;
    int result = jpeg_read_body(st, stream, memory, memory_size, header_only, orientation);
    if (st->created) jpeg_destroy_decompress(&st->cinfo);
    if (result) {
        sys_free(st->pixels);
    } else {
        if (out_width) *out_width = st->width;
        if (out_height) *out_height = st->height;
        // out_pixels may be null only for a header-only call.
        if (!header_only) *out_pixels = st->pixels;
    }
    delete st;
    return result;
}

void jpeg_write(JpegEncodeJob* job)
{
    job->error = ERR_MEM;
    if (!image_size_ok(job->width, job->height)) return;
    // Allocated before encoding, so nothing can fail once the stream is complete.
    auto* record = static_cast<JpegBuffer*>(sys_alloc(sizeof(JpegBuffer), 1));
    auto* st = new (std::nothrow) JpegWriteState();
    // The area starts at width x height x 3 bytes and grows when the stream needs more.
    int64_t start = int64_t(job->width) * job->height * 3;
    // 100 x 10 gives 3000, raised to 4096; 10000 x 10000 gives 300000000, cut to 67108864.
    if (start < kBufferSize) start = kBufferSize;
    if (start > (int64_t(64) << 20)) start = int64_t(64) << 20;
    if (st) st->out.data = static_cast<uint8_t*>(sys_alloc(size_t(start), 0));
    int result = ERR_MEM;
    if (record && st && st->out.data) {
        st->out.capacity = start;
        jpeg_error_init(&st->err);
        st->cinfo.err = &st->err.pub;
        result = jpeg_write_body(st, job);
    }
    if (st && st->created) jpeg_destroy_compress(&st->cinfo);
    if (st) sys_free(st->row);
    if (result) {
        // jpeg_dest_append may have replaced the area, so the pointer in the record is the one to
        // free.
        if (st) sys_free(st->out.data);
        sys_free(record);
    } else {
        record->data = st->out.data;
        record->size = uint32_t(st->out.used);
        job->result = record;
        // A second pointer to the same bytes, so they are freed through result alone.
        job->data = record->data;
        job->size = record->size;
        job->error = 0;
    }
    delete st;
}

void jpeg_buffer_free(JpegBuffer* buffer)
{
    if (!buffer) return;
    sys_free(buffer->data);
    sys_free(buffer);
}
