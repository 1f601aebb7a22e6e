// Compressed files, CRC-32 and MD5 of files.
#include "files/dos_pack.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "files/applet_reader.h"  // dos_zlib_error
#include "base/error_codes.h"
#include "core/md5.h"
#include "runtime/errors.h"

namespace {

constexpr uint32_t kBlock = 16384;
constexpr uint32_t kSumBlock = 65536;

// Lets StreamPtr close its stream on whichever return path is taken, so the early error returns
// need no vfs_close of their own.
struct StreamCloser {
    void operator()(VfsStream* s) const {
        if (s) vfs_close(s);
    }
};
using StreamPtr = std::unique_ptr<VfsStream, StreamCloser>;

// Records the name as the error argument on failure, so the callers just return their code.
VfsStream* open_read(const char* name) {
    VfsStream* s = vfs_open(name, VFS_READ | VFS_ADAPTERS);
    if (!s) set_error_arg_string(name);
    return s;
}

bool pack_write_all(VfsStream* s, const void* data, uint32_t n) { return vfs_write_raw(s, data, n) == n; }

}  // namespace

// Works block by block: read up to 16384 bytes, deflate them, write out what has been produced.
// Memory use therefore does not grow with the file.
int dos_deflate_file(const char* magic, const char* source, const char* destination, VfsStream* dest_stream,
                     int64_t* compressed_size) {
    std::vector<uint8_t> in, out;
    try {
        in.resize(kBlock);
        out.resize(kBlock);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    StreamPtr src(open_read(source));
    if (!src) return ERR_READFILE;
    // Stays empty when the caller hands in a stream, which is then left open for the caller to
    // close.
    StreamPtr owned;
    VfsStream* dst = dest_stream;
    if (!dst) {
        owned.reset(vfs_open(destination, VFS_WRITE | VFS_ADAPTERS));
        if (!owned) {
            set_error_arg_string(destination);
            return ERR_WRITEFILE;
        }
        dst = owned.get();
    }
    // A stream handed in may already hold data, so the size is measured as the distance from this
    // position.
    const int64_t start = vfs_seek(dst, 0, VFS_SEEK_CUR);
    static const uint8_t kZero[4] = {0, 0, 0, 0};
    if (!pack_write_all(dst, magic, 4) || !pack_write_all(dst, kZero, 4)) return ERR_WRITE;

    z_stream z{};
    int status = deflateInit(&z, Z_DEFAULT_COMPRESSION);
    if (status != Z_OK) return dos_zlib_error(status);
    int result = 0;
    for (;;) {
        const uint32_t got = vfs_read_raw(src.get(), in.data(), kBlock);
        // A short read also marks the last block. If the length is an exact multiple of 16384 and
        // vfs_eof does not report the end yet, one more round reads 0 bytes and finishes the
        // stream with empty input.
        const bool at_end = got < kBlock ? true : vfs_eof(src.get()) != 0;
        // A short block without end of file is a failed read. Without this test the cut-off input
        // would be finished as a valid stream.
        if (got < kBlock && !vfs_eof(src.get())) {
            result = ERR_READ;
            break;
        }
        z.next_in = in.data();
        z.avail_in = got;
        // Z_FINISH makes deflate write out what it still holds back, plus the stream's trailer.
        // Earlier blocks may produce no output at all.
        const int flush = at_end ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled output buffer means more may be waiting, so deflate runs again until
        // it leaves room. By then the input is used up and the next block may overwrite it.
        do {
            z.next_out = out.data();
            z.avail_out = kBlock;
            status = deflate(&z, flush);
            if (status == Z_STREAM_ERROR) {
                result = dos_zlib_error(status);
                break;
            }
            const uint32_t produced = kBlock - z.avail_out;
            if (produced && !pack_write_all(dst, out.data(), produced)) {
                result = ERR_WRITE;
                break;
            }
        } while (z.avail_out == 0);
        // The breaks above leave just the inner loop, so an error has to be tested again here.
        if (result || at_end) break;
    }
    // Reached after errors too: zlib's working memory is released by this call, not by a
    // destructor.
    deflateEnd(&z);
    if (result) return result;
    if (compressed_size) *compressed_size = vfs_seek(dst, 0, VFS_SEEK_CUR) - start;
    return 0;
}

// Checks the header, then inflates block by block until the zlib stream ends or the memory is
// full. If both memory and a destination name are given, memory wins and no file is opened.
int dos_inflate(const char* magic, const char* source, const char* destination, VfsStream* src_stream,
                int64_t offset, int64_t* written, int64_t* consumed, void* memory, size_t memory_size) {
    std::vector<uint8_t> in, out;
    try {
        in.resize(kBlock);
        out.resize(kBlock);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    StreamPtr owned_src;
    VfsStream* src = src_stream;
    if (!src) {
        owned_src.reset(open_read(source));
        if (!owned_src) return ERR_READFILE;
        src = owned_src.get();
        // The offset applies to a source opened by name; a stream handed in is read from its
        // current position.
        if (offset < 0) return ERR_WRONGUSAGE;
        vfs_seek(src, offset, VFS_SEEK_SET);
    }
    uint8_t header[4];
    if (vfs_read_raw(src, header, 4) != 4) return ERR_READ;
    if (std::memcmp(header, magic, 4) != 0) return ERR_PAKFORMAT;
    // These four bytes must be present, but their values are not compared.
    uint8_t skip[4];
    if (vfs_read_raw(src, skip, 4) != 4) return ERR_ZLIBDATA;

    StreamPtr dst;
    if (!memory && destination) {
        dst.reset(vfs_open(destination, VFS_WRITE | VFS_ADAPTERS));
        if (!dst) {
            set_error_arg_string(destination);
            return ERR_WRITEFILE;
        }
    }
    z_stream z{};
    int status = inflateInit(&z);
    if (status != Z_OK) return dos_zlib_error(status);
    int result = 0;
    bool finished = false;
    size_t stored = 0;
    while (!finished && !result) {
        const uint32_t got = vfs_read_raw(src, in.data(), kBlock);
        if (got < kBlock && !vfs_eof(src)) {
            result = ERR_READ;
            break;
        }
        // The file ended before the zlib stream did. finished stays false, which becomes
        // ERR_ZLIBDATA after the loop.
        if (got == 0) break;
        z.next_in = in.data();
        z.avail_in = got;
        do {
            z.next_out = out.data();
            z.avail_out = kBlock;
            status = inflate(&z, Z_NO_FLUSH);
            if (status == Z_NEED_DICT || status == Z_DATA_ERROR) {
                result = ERR_ZLIBDATA;
                break;
            }
            if (status == Z_MEM_ERROR) {
                result = ERR_MEM;
                break;
            }
            const uint32_t produced = kBlock - z.avail_out;
            if (dst) {
                if (produced && !pack_write_all(dst.get(), out.data(), produced)) {
                    result = ERR_WRITE;
                    break;
                }
            } else if (memory) {
                // Output beyond the memory is dropped. With memory_size 20000 and full output
                // blocks, the first stores 16384 bytes and the second 3616; then decoding stops,
                // even if the zlib stream goes on.
                size_t take = memory_size - stored;
                if (take > produced) take = produced;
                std::memcpy(static_cast<uint8_t*>(memory) + stored, out.data(), take);
                stored += take;
                if (stored == memory_size) finished = true;
            }
            if (status == Z_STREAM_END) finished = true;
            if (finished) break;
            // Z_BUF_ERROR: no progress possible with this input; read more.
            if (status == Z_BUF_ERROR) break;
        } while (z.avail_out == 0 || z.avail_in > 0);
    }
    // total_in counts what inflate has used, not what was read ahead, so data following the zlib
    // stream is left out. A 1000-byte stream gives 1008; the starting offset is not part of it.
    if (consumed) *consumed = static_cast<int64_t>(z.total_in) + 8;
    inflateEnd(&z);
    if (!result && !finished) result = ERR_ZLIBDATA;
    if (written) *written = dst ? vfs_seek(dst.get(), 0, VFS_SEEK_CUR) : static_cast<int64_t>(stored);
    return result;
}

namespace {

// Reads the whole file in blocks and hands each to fn. 0 or an error code.
template <typename Fn>
int read_file_blocks(const char* name, Fn&& fn) {
    if (!*name) return ERR_WRONGUSAGE;
    StreamPtr s(open_read(name));
    if (!s) return ERR_READFILE;
    std::vector<uint8_t> buf;
    try {
        buf.resize(kSumBlock);
    } catch (const std::bad_alloc&) {
        return ERR_MEM;
    }
    for (;;) {
        const uint32_t got = vfs_read_raw(s.get(), buf.data(), kSumBlock);
        // A short block does not end the loop, an empty one does. For an empty file fn is not
        // called, and the checksum keeps its starting value.
        if (got == 0) break;
        fn(buf.data(), got);
    }
    return 0;
}

}  // namespace

int dos_file_crc32(const char* name, uint32_t* out) {
    // With a null buffer crc32 returns its starting value. Passing the previous result back in for
    // each block gives the same sum as one call over the whole file.
    uLong crc = crc32(0L, Z_NULL, 0);
    if (int e = read_file_blocks(name, [&](const uint8_t* p, uint32_t n) { crc = crc32(crc, p, n); })) return e;
    *out = static_cast<uint32_t>(crc);
    return 0;
}

int dos_file_md5(const char* name, char hex[33]) {
    Md5Context c;
    md5_init(&c);
    if (int e = read_file_blocks(name, [&](const uint8_t* p, uint32_t n) { md5_update(&c, p, n); })) return e;
    uint8_t digest[16];
    md5_final(&c, digest);
    md5_hex(digest, hex);
    return 0;
}
