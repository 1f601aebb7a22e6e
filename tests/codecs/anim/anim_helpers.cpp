/*
 * Builds small animation files in memory, byte by byte, so that tests can control each header
 * field, even to values that disagree with the content. Chunks are made first and then wrapped in
 * their containers, because a container's size and the index offsets depend on what is inside. IFF
 * numbers are big-endian and AVI numbers little-endian, hence the two sets of byte writers. The
 * JPEG functions supply frames for the AVI builder, and psnr measures how close a lossy picture
 * comes to its source.
 */
#include "tests/codecs/anim/anim_helpers.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "codecs/jpeg.h"
#include "tests/codecs/gif_ilbm/helpers.h"

namespace anim_test {

uint32_t be32_at(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

uint32_t le32_at(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Overwrites four bytes in place and doesn't grow the vector, so b must already reach at + 4.
void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

namespace {

// Keeps the low 16 bits, high byte first: 300 becomes 1, 44.
std::vector<uint8_t> be16v(int v) { return {uint8_t(v >> 8), uint8_t(v)}; }

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

std::vector<uint8_t> iff_anim_file(int width, int height, int planes, const std::vector<uint8_t>& indices,
                                   const std::vector<IffDelta>& deltas, const std::vector<uint8_t>& cmap,
                                   uint32_t camg, int masking, int transparent, int dpan)
{
    c2::Iff first;
    first.chunk("BMHD", c2::bmhd(width, height, planes, masking, 0, transparent));
    std::vector<uint8_t> anhd(40, 0);
    first.chunk("ANHD", anhd);
    if (!cmap.empty()) first.chunk("CMAP", cmap);
    if (camg) first.chunk("CAMG", c2::be32(camg));
    if (dpan) {
        std::vector<uint8_t> d = {0, 0};
        // The count sits in bytes 2 and 3 of an 8-byte chunk; the rest stays zero.
        append(d, be16v(dpan));
        append(d, {0, 0, 0, 0});
        first.chunk("DPAN", d);
    }
    first.chunk("BODY", c2::ilbm_body_rows(indices, width, height, planes));
    c2::Iff anim;
    // The first picture and the later frames lie side by side as FORM ILBM in one body, which is
    // wrapped as FORM ANIM at the end, when it is complete.
    anim.body = first.form("ILBM");
    for (const auto& d : deltas) {
        c2::Iff frame;
        std::vector<uint8_t> h(40, 0);
        h[0] = uint8_t(d.op);
        // The relative time is a big-endian 32-bit field at offset 14, so its lowest byte is at
        // 17.
        h[14 + 3] = 1;  // delay 1 jiffy
        h[18] = uint8_t(d.interleave);
        put_be32(h, 20, d.bits);
        frame.chunk("ANHD", h);
        frame.chunk("DLTA", d.dlta);
        append(anim.body, frame.form("ILBM"));
    }
    return anim.form("ANIM");
}

namespace {

struct Le {
    std::vector<uint8_t> b;
    void id(const char* s) { b.insert(b.end(), s, s + 4); }
    void u16(uint32_t v)
    {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(v);
        u16(v >> 16);
    }
    void chunk(const char* cid, const std::vector<uint8_t>& data)
    {
        id(cid);
        u32(uint32_t(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        // Chunks start on even offsets. The pad byte isn't counted in the size: 3 bytes of data
        // give a size of 3 but take up 4.
        if (data.size() & 1) b.push_back(0);
    }
    void list(const char* type, const std::vector<uint8_t>& data)
    {
        id("LIST");
        // The list size includes the four bytes of the type that follows it.
        u32(uint32_t(data.size() + 4));
        id(type);
        b.insert(b.end(), data.begin(), data.end());
    }
};

std::vector<uint8_t> strl(const char* type, const char* handler, int w, int h, int format)
{
    Le s, strh, strf;
    strh.id(type);
    strh.id(handler);
    strh.b.resize(56, 0);
    s.chunk("strh", strh.b);
    if (std::strcmp(type, "auds") == 0) {
        strf.u16(uint32_t(format));
        strf.u16(2);
        strf.u32(44100);
        strf.u32(44100 * 4);
        strf.u16(4);
        strf.u16(16);
    } else {
        strf.u32(40);
        strf.u32(uint32_t(w));
        // A negative height, used for top-down rows, is stored as two's complement: -16 becomes
        // 0xFFFFFFF0.
        strf.u32(uint32_t(h));
        strf.u16(1);
        strf.u16(24);
        strf.id(handler);
        strf.b.resize(40, 0);
    }
    s.chunk("strf", strf.b);
    return s.b;
}

}  // namespace

std::vector<uint8_t> avi_file(const AviSpec& spec)
{
    const int headers = spec.extra_audio_streams + 1;
    // The audio headers are written first, so the video stream's number equals their count.
    const int video = spec.extra_audio_streams;
    Le hdrl, avih;
    avih.u32(40000);
    avih.u32(0);
    avih.u32(0);
    avih.u32(16);
    avih.u32(uint32_t(spec.total_frames >= 0 ? spec.total_frames : int(spec.frames.size())));
    avih.u32(0);
    avih.u32(uint32_t(spec.streams >= 0 ? spec.streams : headers));
    avih.u32(0);
    avih.u32(uint32_t(spec.width));
    avih.u32(uint32_t(spec.height));
    avih.b.resize(56, 0);
    hdrl.chunk("avih", avih.b);
    for (int i = 0; i < spec.extra_audio_streams; ++i) hdrl.list("strl", strl("auds", "\0\0\0\0", 0, 0, spec.audio_format));
    hdrl.list("strl", strl("vids", spec.handler, spec.width, spec.top_down ? -spec.height : spec.height, 0));
    Le file;
    file.id("RIFF");
    file.u32(0);
    file.id("AVI ");
    file.list("hdrl", hdrl.b);
    // Two decimal digits name the stream: 0 gives "00dc" and 12 gives "12dc". This works up to
    // stream 99.
    const char id[5] = {char('0' + video / 10), char('0' + video % 10), 'd', 'c', 0};
    Le movi;
    std::vector<uint32_t> offsets;
    // LIST, its size and the type take 12 bytes, so this must be computed before the list is
    // added. The type itself is at +8, which makes the first frame's movi-relative offset 4.
    const size_t movi_data = file.b.size() + 12;  // the first chunk header in the file
    for (const auto& f : spec.frames) {
        offsets.push_back(uint32_t(movi_data + movi.b.size()));
        movi.chunk(id, f);
    }
    const size_t movi_type = file.b.size() + 8;
    file.list("movi", movi.b);
    if (spec.idx1) {
        Le idx;
        auto entry = [&](const char* cid, uint32_t offset, uint32_t size) {
            idx.id(cid);
            idx.u32(16);
            idx.u32(spec.idx1_movi_relative ? uint32_t(offset - movi_type) : offset);
            idx.u32(size);
        };
        for (size_t i = 0; i < spec.frames.size(); ++i) entry(id, offsets[i], uint32_t(spec.frames[i].size()));
        for (int i = 0; i < spec.idx1_extra_entries; ++i) entry(id, offsets.empty() ? 0 : offsets[0], 4);
        if (spec.idx1_bad_stream >= 0) {
            const char bad[5] = {char('0' + spec.idx1_bad_stream / 10), char('0' + spec.idx1_bad_stream % 10), 'd', 'c', 0};
            entry(bad, offsets.empty() ? 0 : offsets[0], 4);
        }
        file.chunk("idx1", idx.b);
    } else {
        file.chunk("JUNK", {0, 0, 0, 0});
    }
    // The size written as 0 at the start is filled in now, less the 8 bytes of the RIFF id and the
    // size field.
    const uint32_t riff = uint32_t(file.b.size() - 8);
    std::memcpy(&file.b[4], &riff, 4);
    return file.b;
}

std::vector<uint8_t> jpeg_of(const std::vector<uint32_t>& pixels, int width, int height, int quality)
{
    JpegEncodeJob job{};
    job.pixels = pixels.data();
    job.bytes_per_row = width * 4;
    job.width = width;
    job.height = height;
    job.quality = uint32_t(quality);
    jpeg_write(&job);
    std::vector<uint8_t> out;
    // An encoder that yields no result gives an empty vector, which callers can test for.
    if (job.result) {
        out.assign(job.result->data, job.result->data + job.result->size);
        jpeg_buffer_free(job.result);
    }
    return out;
}

std::vector<uint8_t> without_huffman_tables(const std::vector<uint8_t>& jpeg)
{
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    // Stops at the start-of-scan marker, since the compressed data after it isn't divided into
    // segments with lengths; the rest is copied whole.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const size_t len = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + len));
        // A segment's length counts its own two bytes but not the marker, so a length of 418 means
        // a step of 420.
        at += 2 + len;
    }
    out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
    return out;
}

double psnr(const uint32_t* a, const uint32_t* b, size_t count)
{
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        for (int s = 0; s < 24; s += 8) {
            const double d = double((a[i] >> s) & 0xFF) - double((b[i] >> s) & 0xFF);
            sum += d * d;
        }
    // Equal pictures would divide by zero below. A difference of 1 in each channel gives a mean
    // square error of 1, about 48.1 dB. The top byte of the pixels is ignored.
    if (sum == 0) return std::numeric_limits<double>::infinity();
    const double mse = sum / (double(count) * 3);
    return 10 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace anim_test
