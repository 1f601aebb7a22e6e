/*
 * Checks the one-string chunk name syntax from both sides and the path helpers next to it. Tables
 * of literal names go through the parser and are compared field by field, while the builder's
 * output is matched against literals in the same syntax. Names with an S before the number refer
 * to records that vfs_virtual_define registers outside any one call, so the test that defines a
 * record also undefines it before its local storage ends. The parser, the builder and the joining
 * helper all return 1 for success and 0 for failure, and too small a buffer counts as failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "files/vfs_names.h"

namespace {

// When ok is 0 only the verdict and the null record pointer are compared; the other fields of such
// a row are filler.
struct ParseCase {
    const char* name;
    int ok;
    uint64_t offset, size;
    const char* part;
    const char* container;
    const char* extension;
};

TEST(VfsNames, ParsesChunkNames) {
    // The first row splits into offset 116, size 2000, the part up to the first '?' and the
    // container after it. In "a?b?c" the container is therefore "b?c". The extension starts at the
    // last dot and includes it, but a trailing dot gives none.
    const ParseCase cases[] = {
        {":::chunk116:2000*pic.png?C:\\app.exe", 1, 116, 2000, "pic.png", "C:\\app.exe", ".png"},
        {":::chunk0:10*archive.tar.gz?/x/y", 1, 0, 10, "archive.tar.gz", "/x/y", ".gz"},
        {":::chunk0:10*dot.?c", 1, 0, 10, "dot.", "c", ""},
        {":::chunk0:10*plain?c", 1, 0, 10, "plain", "c", ""},
        {":::chunk0:10*.x?c", 1, 0, 10, ".x", "c", ".x"},
        {":::chunk1:2*a?b?c", 1, 1, 2, "a", "b?c", ""},
        {":::chunkS-1:0*data.bin?unused", 1, 0, 0, "data.bin", "", ".bin"},
        {":::chunk18446744073709551616:1*x?c", 0, 0, 0, "", "", ""},  // offset overflows
        {":::chunk9223372036854775808:1*x?c", 0, 0, 0, "", "", ""},   // beyond a 64-bit offset
        {":::chunk1:*x?c", 0, 0, 0, "", "", ""},
        {":::chunk:1*x?c", 0, 0, 0, "", "", ""},
        {":::chunk1:2x?c", 0, 0, 0, "", "", ""},
        {":::chunk1:2*x", 0, 0, 0, "", "", ""},
        {":::chunkS77:0*x?unused", 0, 0, 0, "", "", ""},  // no such virtual file
        {":::chunkS99999999999:0*x?unused", 0, 0, 0, "", "", ""},
        {"plain.txt", 0, 0, 0, "", "", ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start at 99 so that an expected 0, as in the chunk0 rows, proves the parser
        // stored it.
        uint64_t off = 99, size = 99;
        char part[64], cont[64], ext[16];
        // A non-null start value shows that the parser clears the record pointer on failure too,
        // and for S-1, which parses without a record.
        VirtualFile* v = reinterpret_cast<VirtualFile*>(1);
        int ok = vfs_parse_chunk_name(c.name, &off, &size, part, sizeof part, cont, sizeof cont, ext, sizeof ext, &v);
        ASSERT_EQ(ok, c.ok);
        EXPECT_EQ(v, nullptr);
        if (!ok) continue;
        EXPECT_EQ(off, c.offset);
        EXPECT_EQ(size, c.size);
        EXPECT_STREQ(part, c.part);
        EXPECT_STREQ(cont, c.container);
        EXPECT_STREQ(ext, c.extension);
    }
}

TEST(VfsNames, PartsThatDoNotFitFailTheParse) {
    // A null output with size 0 is skipped, so each call below tests the length limit of one piece
    // alone.
    const char* name = ":::chunk1:2*picture.jpeg?container";
    char small[4];
    EXPECT_EQ(vfs_parse_chunk_name(name, nullptr, nullptr, small, sizeof small, nullptr, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(vfs_parse_chunk_name(name, nullptr, nullptr, nullptr, 0, small, sizeof small, nullptr, 0, nullptr), 0);
    EXPECT_EQ(vfs_parse_chunk_name(name, nullptr, nullptr, nullptr, 0, nullptr, 0, small, sizeof small, nullptr), 0);
    char ext[6];  // ".jpeg" and its NUL fit exactly
    EXPECT_EQ(vfs_parse_chunk_name(name, nullptr, nullptr, nullptr, 0, nullptr, 0, ext, sizeof ext, nullptr), 1);
    EXPECT_STREQ(ext, ".jpeg");
}

TEST(VfsNames, VmHeldNamesFindOnlyDefinedRecords) {
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    VirtualFile v{};
    v.own_ref = 12;
    v.string_ref = -1;
    v.data = bytes;
    v.size = sizeof bytes;
    // The record is registered by address, not copied: the lookup below returns &v itself.
    vfs_virtual_define(&v);
    VirtualFile* found = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(vfs_parse_chunk_name(":::chunkS12:0*data.bin?unused", nullptr, &size, nullptr, 0, nullptr, 0, nullptr,
                                   0, &found),
              1);
    EXPECT_EQ(found, &v);
    // The size comes from the record's 5 bytes, not from the 0 written in the name.
    EXPECT_EQ(size, 5u);
    // Here 0 means success, unlike the parser, where 0 is failure.
    EXPECT_EQ(vfs_virtual_undefine(&v), 0);
    EXPECT_EQ(vfs_parse_chunk_name(":::chunkS12:0*data.bin?unused", nullptr, nullptr, nullptr, 0, nullptr, 0,
                                   nullptr, 0, &found),
              0);
}

TEST(VfsNames, MakesChunkNames) {
    char out[128];
    // The number in the name is the sum of two arguments, 100 + 16 = 116.
    ASSERT_EQ(vfs_make_chunk_name("pic.png", out, sizeof out, 100, 2000, 16, "C:\\app.exe"), 1);
    EXPECT_STREQ(out, ":::chunk116:2000*pic.png?C:\\app.exe");
    // With an offset of -1 nothing is added: 12 is written after the S as the record number.
    ASSERT_EQ(vfs_make_chunk_name("data.bin", out, sizeof out, -1, 0, 12, "unused"), 1);
    EXPECT_STREQ(out, ":::chunkS12:0*data.bin?unused");
    // 5000000000 does not fit in 32 bits, so a narrowed offset would show in the text.
    ASSERT_EQ(vfs_make_chunk_name("x", out, sizeof out, 5000000000LL, 1, 0, "c"), 1);
    EXPECT_STREQ(out, ":::chunk5000000000:1*x?c");
    // Every piece must fit: the prefix, the name and the container.
    const std::string full = ":::chunk116:2000*pic.png?C:\\app.exe";
    // The text has 35 characters and needs 36 bytes with its NUL, so sizes 1 to 35 must fail.
    for (size_t size = 1; size <= full.size(); ++size)
        EXPECT_EQ(vfs_make_chunk_name("pic.png", out, size, 100, 2000, 16, "C:\\app.exe"), 0) << size;
    EXPECT_EQ(vfs_make_chunk_name("pic.png", out, full.size() + 1, 100, 2000, 16, "C:\\app.exe"), 1);
}

TEST(VfsNames, FilePartPartEndAndAbsolutePaths) {
    struct Case {
        const char* path;
        const char* file_part;
        // The end lies on the separator before the last part, 9 for "work/pics/a.png", but just
        // after a volume colon or a root slash: 8 for "PROGDIR:a.png", 1 for "/x".
        size_t part_end;  // offset of path_part_end
        int absolute;
    };
    const Case cases[] = {
        {"work/pics/a.png", "a.png", 9, 0},
        {"PROGDIR:a.png", "a.png", 8, 1},
        {"a.png", "a.png", 0, 0},
        {"RAM:notes", "notes", 4, 1},
        {"x", "x", 0, 0},
        {"/x", "x", 1, 1},
        {"//srv/share", "share", 5, 1},
        {"C:\\dir\\f.txt", "f.txt", 6, 1},
        {"x/y", "y", 1, 0},
        {"dir/", "", 3, 0},
        {"", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(vfs_file_part(c.path), c.file_part);
        EXPECT_EQ(static_cast<size_t>(path_part_end(c.path) - c.path), c.part_end);
        EXPECT_EQ(path_is_absolute(c.path), c.absolute);
    }
    // For chunk names the file part is taken between '*' and '?'. A slash in the container, as in
    // the next line, must not count as the last separator.
    EXPECT_STREQ(vfs_file_part(":::chunk0:10*dir/font.ttf?x"), "font.ttf");
    EXPECT_STREQ(vfs_file_part(":::chunk0:10*dir\\f?x/y"), "f");
}

TEST(VfsNames, AddPartFailsInsteadOfCutting) {
    struct Case {
        const char* dir;
        const char* part;
        size_t size;
        int ok;
        const char* result;
    };
    // A separator is added unless the directory is empty or already ends in a slash of either
    // kind; a colon still gets one. "dir" plus "f" takes 3 + 1 + 1 characters and a NUL, exactly 6
    // bytes.
    const Case cases[] = {
        {"dir/", "f", 16, 1, "dir/f"},
        {"dir", "f", 16, 1, "dir/f"},
        {"dir\\", "f", 16, 1, "dir\\f"},
        {"", "f", 16, 1, "f"},
        {"PROGDIR:", "f", 16, 1, "PROGDIR:/f"},
        {"dir", "f", 6, 1, "dir/f"},      // exactly fits
        {"dir", "ff", 6, 0, "dir"},       // the part would be cut
        {"dir", "", 4, 0, "dir"},         // no room for the separator
        {"", "toolong", 4, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + "+" + c.part);
        // The real buffer is larger than every size in the table, so only the size passed in sets
        // the limit.
        char buf[64];
        std::strcpy(buf, c.dir);
        EXPECT_EQ(path_add_part(buf, c.part, c.size), c.ok);
        // After a failure the buffer must still hold the directory unchanged, without even an
        // added separator.
        EXPECT_STREQ(buf, c.result);
    }
}

}  // namespace
