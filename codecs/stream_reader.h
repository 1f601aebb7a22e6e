// StreamReader: buffered byte reading of a VfsStream for the image readers, which mostly
// take one byte or a few at a time. Bytes come from a block read ahead; the reader keeps
// its own logical position, so positions it reports are those of the next byte it hands
// out, and sync() (also run by the destructor) seeks the stream back to that position so
// callers that go on reading the stream directly see no read-ahead.
//
// Not thread-safe; one reader per stream at a time. The stream stays owned by the caller.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/vfs_stream.h"

class StreamReader {
public:
    explicit StreamReader(VfsStream* stream) : stream_(stream), buffer_(kBlock)
    {
        const int64_t here = vfs_seek(stream_, 0, VFS_SEEK_CUR);
        base_ = here < 0 ? 0 : here;
        const int64_t size = vfs_size(stream_);
        size_ = size < 0 ? -1 : size;
    }
    ~StreamReader() { sync(); }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // The next byte, or -1 at the end of the stream.
    int get()
    {
        if (next_ == end_ && !fill()) return -1;
        return buffer_[next_++];
    }
    // Up to count bytes; the number read (fewer only at the end of the stream).
    size_t read(void* out, size_t count)
    {
        auto* dst = static_cast<uint8_t*>(out);
        size_t done = 0;
        while (done < count) {
            if (next_ == end_ && !fill()) break;
            const size_t n = std::min(count - done, end_ - next_);
            std::memcpy(dst + done, buffer_.data() + next_, n);
            next_ += n;
            done += n;
        }
        return done;
    }
    // Reads exactly count bytes; a short read zero-fills the rest and returns false.
    bool read_exact(void* out, size_t count)
    {
        const size_t got = read(out, count);
        if (got == count) return true;
        std::memset(static_cast<uint8_t*>(out) + got, 0, count - got);
        return false;
    }
    uint16_t be16()
    {
        uint8_t b[2];
        read_exact(b, 2);
        return static_cast<uint16_t>(b[0] << 8 | b[1]);
    }
    uint32_t be32()
    {
        uint8_t b[4];
        read_exact(b, 4);
        return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    uint16_t le16()
    {
        uint8_t b[2];
        read_exact(b, 2);
        return static_cast<uint16_t>(b[1] << 8 | b[0]);
    }

    int64_t tell() const { return base_ + static_cast<int64_t>(next_); }
    // Bytes left before the end of the stream (0 when the size is unknown and nothing is
    // buffered; callers use it only to bound what they allocate).
    int64_t remaining() const
    {
        if (size_ < 0) return static_cast<int64_t>(end_ - next_);
        return std::max<int64_t>(0, size_ - tell());
    }
    bool at_end()
    {
        if (next_ < end_) return false;
        return !fill();
    }
    // Moves to an absolute position (clamped to the stream by the file layer).
    void seek(int64_t position)
    {
        if (position >= base_ && position <= base_ + static_cast<int64_t>(end_)) {
            next_ = static_cast<size_t>(position - base_);
            return;
        }
        vfs_seek(stream_, position, VFS_SEEK_SET);
        const int64_t here = vfs_seek(stream_, 0, VFS_SEEK_CUR);
        base_ = here < 0 ? position : here;
        next_ = end_ = 0;
        ended_ = false;
    }
    // Skips count bytes; false when that passes the end of the stream.
    bool skip(uint64_t count)
    {
        const int64_t target = tell() + static_cast<int64_t>(std::min<uint64_t>(count, INT64_MAX / 2));
        if (size_ >= 0 && target > size_) {
            seek(size_);
            return false;
        }
        seek(target);
        return true;
    }
    // Puts the stream at the logical position.
    void sync()
    {
        if (end_ == 0) return;
        vfs_seek(stream_, tell(), VFS_SEEK_SET);
        base_ = tell();
        next_ = end_ = 0;
    }

private:
    static constexpr size_t kBlock = 65536;

    // Once the stream has ended, reads answer at once until the next seek (a reader that
    // goes on asking byte by byte past the end costs no file call each time).
    bool fill()
    {
        base_ += static_cast<int64_t>(end_);
        next_ = end_ = 0;
        if (ended_) return false;
        end_ = vfs_read(stream_, buffer_.data(), buffer_.size());
        ended_ = end_ == 0;
        return end_ > 0;
    }

    VfsStream* stream_;
    std::vector<uint8_t> buffer_;
    int64_t base_ = 0;  // stream position of buffer_[0]
    int64_t size_ = -1;
    size_t next_ = 0, end_ = 0;
    bool ended_ = false;
};
