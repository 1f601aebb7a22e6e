/*
 * Runs streams over memory blocks, file windows and virtual records, then locks, moves and
 * attributes on real paths. Most stream tests open a source, move or transfer bytes, and compare
 * the result with literal data or with the fields of the backing record. Virtual records are
 * shared state found by number, so each test uses its own number and follows one order: define,
 * open, close, undefine, then free any buffer that writing allocated. Disk tests create their
 * files under /tmp and remove them by name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/vfs_lock.h"
#include "files/vfs_stream.h"
#include "base/error_codes.h"

namespace {

// A scratch file that disappears with the fixture.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& bytes) {
        // mkstemp replaces the X characters in place, so the template is a writable array and path
        // is copied only after the call.
        char tmpl[] = "/tmp/gx_vfs_XXXXXX";
        int fd = mkstemp(tmpl);
        path = tmpl;
        if (fd >= 0) {
            (void)!write(fd, bytes.data(), bytes.size());
            close(fd);
        }
    }
    // This removes only the original name; a test that renames the file must unlink the new name
    // itself.
    ~TempFile() { unlink(path.c_str()); }
};

// Reads from the current position to the end and leaves the stream open there. The result stays an
// int until it is tested, so the negative end value is not confused with a byte.
std::string read_all(VfsStream* s) {
    std::string out;
    int c;
    while ((c = vfs_getc(s)) >= 0) out.push_back(static_cast<char>(c));
    return out;
}

TEST(VfsStream, MemoryRecordsOpenOnlyThroughTheTypedEntryReadOnly) {
    const char bytes[] = "memory block";
    MemoryFileName rec;
    // The length 12 leaves out the literal's NUL, which would otherwise appear in the size and in
    // the text read.
    vfs_memory_name_init(&rec, bytes, 12);
    EXPECT_EQ(vfs_open_memory(&rec, VFS_WRITE), nullptr);
    EXPECT_EQ(vfs_open_memory(&rec, VFS_UPDATE), nullptr);
    VfsStream* s = vfs_open_memory(&rec, VFS_READ);
    ASSERT_NE(s, nullptr);
    FileInfo fi;
    ASSERT_EQ(vfs_stat(s, &fi), 1);
    EXPECT_STREQ(fi.path, "Unnamed");
    EXPECT_EQ(fi.size, 12);
    EXPECT_EQ(read_all(s), "memory block");
    EXPECT_EQ(vfs_write(s, "x", 1), 0u);
    vfs_close(s);
    // The record's text form is never taken as a pointer and a size.
    EXPECT_EQ(vfs_open(rec.tag, VFS_READ), nullptr);
    EXPECT_EQ(vfs_open(reinterpret_cast<const char*>(&rec), VFS_READ), nullptr);
}

TEST(VfsStream, MemorySeeksClampAtBothEnds) {
    const char bytes[] = "0123456789";
    MemoryFileName rec;
    vfs_memory_name_init(&rec, bytes, 10);
    VfsStream* s = vfs_open_memory(&rec, VFS_READ);
    ASSERT_NE(s, nullptr);
    struct Case {
        int64_t offset;
        int mode;
        int expect_next;
    };
    // The rows share one stream, and each successful read moves it on by one, so their order
    // matters. The row before INT64_MAX leaves the position at 1; adding the two would overflow
    // unless the seek clamps first.
    const Case cases[] = {
        {3, VFS_SEEK_SET, '3'},   {10, VFS_SEEK_END, -1},  {-1, VFS_SEEK_END, '9'},
        {-100, VFS_SEEK_CUR, '0'}, {-5, VFS_SEEK_SET, '0'}, {INT64_MAX, VFS_SEEK_CUR, -1},
        {INT64_MIN, VFS_SEEK_END, '0'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        vfs_seek(s, c.offset, c.mode);
        EXPECT_EQ(vfs_getc(s), c.expect_next);
    }
    vfs_seek(s, 0, VFS_SEEK_END);
    // The position is already 10, the end, so seeking 10 further stays there. The next call moves
    // by 0 and thereby just reports the position.
    EXPECT_EQ(vfs_seek(s, 10, VFS_SEEK_CUR), 10);  // returns the old position
    EXPECT_EQ(vfs_seek(s, 0, VFS_SEEK_CUR), 10);
    EXPECT_TRUE(vfs_eof(s));
    vfs_close(s);
}

TEST(VfsStream, WindowsClampAtBothEnds) {
    TempFile f("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // The window covers file bytes 5 to 15, '5' to 'F'. The file continues on both sides, so a
    // wrong clamp would return a neighbouring byte rather than fail.
    std::string name = ":::chunk5:11*w.bin?" + f.path;
    VfsStream* s = vfs_open(name.c_str(), VFS_READ);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vfs_size(s), 11);
    char buf[64];
    // The read is an argument of the constructor, so it has filled buf before the string copies
    // from it.
    EXPECT_EQ(std::string(buf, vfs_read(s, buf, sizeof buf)), "56789ABCDEF");
    vfs_seek(s, -3, VFS_SEEK_SET);
    EXPECT_EQ(vfs_getc(s), '5');
    // One byte has been read, so this aims far before the window; it must stop at '5', not at the
    // file's own first byte '0'.
    vfs_seek(s, -100, VFS_SEEK_CUR);
    EXPECT_EQ(vfs_getc(s), '5');
    vfs_seek(s, 50, VFS_SEEK_SET);
    EXPECT_EQ(vfs_getc(s), -1);
    vfs_seek(s, -1, VFS_SEEK_END);
    EXPECT_EQ(vfs_getc(s), 'F');
    vfs_close(s);
}

TEST(VfsStream, VirtualFilesGrowInSteps) {
    VirtualFile v{};
    v.writable = 1;
    v.string_ref = -1;
    v.own_ref = 31;
    v.capacity = 0;
    vfs_virtual_define(&v);
    VfsStream* s = vfs_open(":::chunkS31:0*out.bin?unused", VFS_WRITE);
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> data(70000, 0xAB);
    EXPECT_EQ(vfs_write(s, data.data(), data.size()), data.size());
    // Capacity grows ahead of the size: 70000 bytes end up in 131072, which is twice 65536, while
    // size counts only the bytes written.
    EXPECT_EQ(v.capacity, 131072u);
    EXPECT_EQ(v.size, 70000u);
    EXPECT_EQ(vfs_virtual_undefine(&v), ERR_WRONGUSAGE);  // a stream still reads it
    vfs_close(s);
    // The data lives in the record and not in the stream, so a new stream sees what the closed one
    // wrote.
    s = vfs_open(":::chunkS31:0*out.bin?unused", VFS_READ);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(vfs_size(s), 70000);
    vfs_close(s);
    EXPECT_EQ(vfs_virtual_undefine(&v), 0);
    EXPECT_EQ(vfs_open(":::chunkS31:0*out.bin?unused", VFS_READ), nullptr);
    // Undefining does not release the buffer that writing allocated; the record's owner frees it,
    // after the last stream is closed.
    std::free(v.data);
}

TEST(VfsStream, StringBackedVirtualFilesRefuseWriting) {
    char text[] = "script string";
    VirtualFile v{};
    // A string_ref other than -1 ties the record to a string. Its data is borrowed from the local
    // array, so this test frees nothing.
    v.string_ref = 3;
    v.own_ref = 32;
    v.data = reinterpret_cast<uint8_t*>(text);
    v.size = 13;
    vfs_virtual_define(&v);
    EXPECT_EQ(vfs_open(":::chunkS32:0*s.txt?unused", VFS_WRITE), nullptr);
    EXPECT_EQ(vfs_open(":::chunkS32:0*s.txt?unused", VFS_UPDATE), nullptr);
    VfsStream* s = vfs_open(":::chunkS32:0*s.txt?unused", VFS_READ);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(read_all(s), "script string");
    vfs_close(s);
    vfs_virtual_undefine(&v);
}

TEST(VfsStream, ByteOrderRoutinesAndLoaderLists) {
    VirtualFile v{};
    v.writable = 1;
    v.string_ref = -1;
    v.own_ref = 33;
    vfs_virtual_define(&v);
    // Update mode lets the same stream write the values and then read them back.
    VfsStream* s = vfs_open(":::chunkS33:0*b?unused", VFS_UPDATE);
    ASSERT_NE(s, nullptr);
    vfs_write_be32(s, 0x01020304);
    vfs_write_le32(s, 0x01020304);
    vfs_write_be16(s, 0xA1B2);
    vfs_write_le16(s, 0xA1B2);
    ASSERT_EQ(v.size, 12u);
    // The raw bytes are compared first, because a swap mistake made in both the writer and the
    // reader would cancel out in the round trip below.
    const uint8_t expect[] = {1, 2, 3, 4, 4, 3, 2, 1, 0xA1, 0xB2, 0xB2, 0xA1};
    EXPECT_EQ(std::memcmp(v.data, expect, 12), 0);
    // The writes left the position at 12, so reading has to start again from the front.
    vfs_seek(s, 0, VFS_SEEK_SET);
    EXPECT_EQ(vfs_read_be32(s), 0x01020304u);
    EXPECT_EQ(vfs_read_le32(s), 0x01020304u);
    EXPECT_EQ(vfs_read_be16(s), 0xA1B2u);
    EXPECT_EQ(vfs_read_le16(s), 0xA1B2u);
    vfs_close(s);
    vfs_virtual_undefine(&v);
    std::free(v.data);

    TempFile f("abc");
    EXPECT_EQ(vfs_open(f.path.c_str(), VFS_READ, "plugin"), nullptr);
    // Naming "plugin" alone finds no loader for this file, but a list that also names the inbuilt
    // one opens it. Names match in any case and may be separated by a bar or a comma.
    for (const char* loaders : {"", "default", "inbuilt", "plugin|inbuilt", "plugin, InBuilt"}) {
        VfsStream* t = vfs_open(f.path.c_str(), VFS_READ, loaders);
        EXPECT_NE(t, nullptr) << loaders;
        vfs_close(t);
    }
}

TEST(VfsLock, LinkedNamesAndDirectories) {
    // The container does not exist, yet the lock succeeds: the size 77 is taken from the name
    // alone.
    VfsLock* lock = vfs_lock(":::chunk0:77*sub/gone.txt?/no/such/file", VFS_LOCK_READ);
    ASSERT_NE(lock, nullptr);
    FileInfo fi;
    vfs_examine(lock, &fi);
    EXPECT_EQ(fi.is_directory, 0);
    EXPECT_EQ(fi.size, 77);
    EXPECT_EQ(fi.protection, 15u);
    DateRecord d;
    // There is no file to supply a time, so the lock reports a fixed one, checked here field by
    // field.
    vfs_date_from_time(fi.modification_time, &d);
    EXPECT_EQ(d.year, 2002);
    EXPECT_EQ(d.month, 10);
    EXPECT_EQ(d.day, 4);
    EXPECT_EQ(d.hour, 10);
    EXPECT_EQ(d.minute, 30);
    EXPECT_EQ(vfs_dir_handle(lock, nullptr), ERR_NOTADIR);
    char full[1024];
    ASSERT_EQ(vfs_name_from_lock(lock, full, sizeof full), 1);
    EXPECT_STREQ(vfs_file_part(full), "gone.txt");
    vfs_unlock(lock);

    // The directory exists, but a write lock on it is refused; the next line fails because the
    // path is missing.
    EXPECT_EQ(vfs_lock("/tmp", VFS_LOCK_WRITE), nullptr);
    EXPECT_EQ(vfs_lock("/no/such/path", VFS_LOCK_READ), nullptr);
    FileStatRecord rec;
    ASSERT_EQ(vfs_file_info_by_name("/tmp", &rec, 0), 1);
    EXPECT_EQ(rec.type, 1);
    EXPECT_EQ(vfs_file_info_by_name("/no/such/path", &rec, 0), 0);
}

TEST(VfsLock, MoveNeverReplacesAndAttributesMapToModes) {
    TempFile a("first"), b("second");
    // The target exists, so the move must fail and leave the source in place, which the successful
    // move below depends on.
    EXPECT_EQ(vfs_move(a.path.c_str(), b.path.c_str()), ERR_MOVEFILE);
    std::string moved = a.path + ".moved";
    ASSERT_EQ(vfs_move(a.path.c_str(), moved.c_str()), 0);
    FileStatRecord rec;
    EXPECT_EQ(vfs_file_info_by_name(a.path.c_str(), &rec, 0), 0);
    ASSERT_EQ(vfs_file_info_by_name(moved.c_str(), &rec, 0), 1);
    EXPECT_EQ(rec.size, 5);
    FileInfo fi{};
    fi.protection = FILEATTR_READ_USR | FILEATTR_WRITE_USR | FILEATTR_READ_GRP;
    // The 1 selects the protection bits, which are read back from the disk below; the 4 used later
    // selects the comment, which cannot be stored here and gives an error.
    ASSERT_EQ(vfs_set_attributes(moved.c_str(), 1, &fi), 0);
    ASSERT_EQ(vfs_file_info_by_name(moved.c_str(), &rec, 0), 1);
    EXPECT_EQ(rec.protection, fi.protection);
    std::strcpy(fi.comment, "note");
    EXPECT_EQ(vfs_set_attributes(moved.c_str(), 4, &fi), ERR_SETFILECOMMENT);
    // The fixture still holds the old name, so the moved file is removed here.
    unlink(moved.c_str());
}

}  // namespace
