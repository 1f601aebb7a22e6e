/*
 * Exercises file streams against real files in a temporary folder: windows onto part of a
 * container, the standard streams, update mode, and names that must be refused. The fixture writes
 * a container whose byte values follow from their offsets, so a test can tell from a value where a
 * read or write landed.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/text_encoding.h"
#include "runtime/file_stream.h"

namespace {

class FileStreams : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
        char tmpl[] = "/tmp/gx_fstream_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        container_ = dir_ + "/container.bin";
        FILE* f = std::fopen(container_.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Byte i holds i & 0xFF, so offset 1000 holds 232.
        for (int i = 0; i < 2000; ++i) std::fputc(i & 0xFF, f);
        std::fclose(f);
    }
    void TearDown() override {
        // Leaves the folder before deleting it, since one test makes it the working directory.
        if (chdir("/tmp") != 0) return;
        std::string cmd = "rm -rf " + dir_;
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup failed";
    }

    // Builds the name of a window: offset, size, inner name after *, container after ?. With
    // (1000, 100) it covers container bytes 1000 to 1099.
    std::string window_name(int offset, int size) const {
        return ":::chunk" + std::to_string(offset) + ":" + std::to_string(size) + "*inner.png?" + container_;
    }

    std::string dir_, container_;
};

TEST_F(FileStreams, WindowReadsOnlyItsBytes) {
    FileStream* s = fstream_open(window_name(1000, 100).c_str(), FSTREAM_READ);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fstream_size(s), 100);
    std::vector<unsigned char> buf(500);
    // Asking for 500 bytes yields the 100 of the window, though the container goes on behind it.
    ASSERT_EQ(fstream_read(s, buf.data(), buf.size()), 100u);
    EXPECT_EQ(buf[0], 1000 & 0xFF);
    EXPECT_EQ(buf[99], 1099 & 0xFF);
    EXPECT_EQ(fstream_getc(s), -1);
    EXPECT_EQ(fstream_read(s, buf.data(), 1), 0u);
    EXPECT_TRUE(fstream_close(s));
}

TEST_F(FileStreams, WindowSeeksStayInside) {
    FileStream* s = fstream_open(window_name(1000, 100).c_str(), FSTREAM_READ);
    ASSERT_NE(s, nullptr);
    struct Case {
        int64_t offset;
        int mode;
        int64_t position;
    } cases[] = {
        {50, FSTREAM_SEEK_END, 100},  {-30, FSTREAM_SEEK_END, 70}, {10, FSTREAM_SEEK_SET, 10},
        {-500, FSTREAM_SEEK_CUR, 0},  {-1, FSTREAM_SEEK_SET, 0},   {500, FSTREAM_SEEK_CUR, 100},
        {INT64_MAX, FSTREAM_SEEK_CUR, 100}, {INT64_MIN, FSTREAM_SEEK_CUR, 0},
    };
    // The rows share one stream, so a relative seek starts where the row before ended: 10 - 500 is
    // held at 0, and later 0 + 500 at 100. INT64_MAX from 100 must not overflow on its way to the
    // limit.
    for (const Case& c : cases) {
        fstream_seek(s, c.offset, c.mode);
        // A seek by zero moves nothing and returns the position before it, which is the current
        // one.
        EXPECT_EQ(fstream_seek(s, 0, FSTREAM_SEEK_CUR), c.position) << c.offset << " mode " << c.mode;
    }
    fstream_seek(s, -30, FSTREAM_SEEK_END);
    EXPECT_EQ(fstream_getc(s), 1070 & 0xFF);
    EXPECT_EQ(fstream_seek(s, 0, FSTREAM_SEEK_SET), 71);  // returns the previous position
    fstream_close(s);
}

TEST_F(FileStreams, WindowWritesDoNotSpillIntoTheContainer) {
    FileStream* s = fstream_open(window_name(10, 4).c_str(), FSTREAM_UPDATE);
    ASSERT_NE(s, nullptr);
    const char data[] = "ABCDEFGH";
    // Four of the eight bytes fit, and container byte 14 behind the window must keep its value 14.
    EXPECT_EQ(fstream_write(s, data, 8), 4u);
    EXPECT_EQ(fstream_size(s), 4);
    fstream_close(s);
    FILE* f = std::fopen(container_.c_str(), "rb");
    std::fseek(f, 10, SEEK_SET);
    char back[5] = {};
    ASSERT_EQ(std::fread(back, 1, 5, f), 5u);
    std::fclose(f);
    EXPECT_EQ(std::string(back, 4), "ABCD");
    EXPECT_EQ(static_cast<unsigned char>(back[4]), 14);
}

TEST_F(FileStreams, StandardStreamsOnlyInTheirDirection) {
    struct Case {
        const char* name;
        uint32_t flags;
        bool opens;
    } cases[] = {
        {"::stdin", FSTREAM_READ, true},   {"::stdin", FSTREAM_WRITE, false},
        {"::stdin", FSTREAM_UPDATE, false}, {"::stdout", FSTREAM_WRITE, true},
        {"::stdout", FSTREAM_READ, false},  {"::stderr", FSTREAM_WRITE, true},
        {"::stderr", FSTREAM_READ, false},  {"::stdinx", FSTREAM_READ, false},
        {"::std", FSTREAM_READ, false},
    };
    // The name must match in full, and update mode counts as a wrong direction for ::stdin.
    for (const Case& c : cases) {
        FileStream* s = fstream_open(c.name, c.flags);
        EXPECT_EQ(s != nullptr, c.opens) << c.name << " flags " << c.flags;
        if (s) {
            EXPECT_EQ(s->standard_stream, 1);
            EXPECT_TRUE(fstream_close(s));  // never closes the process's stream
        }
    }
    // Shows that stdout still takes output after its stream was closed above.
    EXPECT_NE(std::fputs("", stdout), EOF);
}

TEST_F(FileStreams, UpdateCreatesAMissingFileAndReadsAfterWrites) {
    std::string path = dir_ + "/new.dat";
    EXPECT_EQ(fstream_open(path.c_str(), FSTREAM_READ), nullptr);
    FileStream* s = fstream_open(path.c_str(), FSTREAM_UPDATE);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fstream_size(s), 0);
    ASSERT_EQ(fstream_write(s, "hello world", 11), 11u);
    EXPECT_EQ(fstream_size(s), 11);
    fstream_seek(s, 0, FSTREAM_SEEK_SET);
    // No seek stands between this write and the read, so the stream itself must change direction
    // and go on at position 2, leaving 11 - 2 = 9 bytes. The putc then turns back to writing at
    // the end.
    ASSERT_EQ(fstream_write(s, "HE", 2), 2u);
    char buf[16] = {};
    EXPECT_EQ(fstream_read(s, buf, sizeof buf), 9u);  // the bytes after the written ones
    EXPECT_STREQ(buf, "llo world");
    EXPECT_EQ(fstream_putc(s, '!'), 1);
    EXPECT_EQ(fstream_size(s), 12);
    EXPECT_TRUE(fstream_close(s));

    FileStream* r = fstream_open(path.c_str(), FSTREAM_READ);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(fstream_size(r), 12);
    EXPECT_EQ(fstream_getc(r), 'H');
    fstream_close(r);
}

TEST_F(FileStreams, NamesAndBadInput) {
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    FileStream* s = fstream_open("container.bin", FSTREAM_READ);
    ASSERT_NE(s, nullptr);
    const char* name = nullptr;
    int64_t wlen = 0;
    EXPECT_NE(fstream_native_handle(s, &name, &wlen), nullptr);
    EXPECT_EQ(std::string(name), container_);  // made absolute
    EXPECT_EQ(wlen, -1);
    fstream_close(s);

    // Names with a missing part, an offset that is no number or is far too large, and an empty
    // name.
    const char* bad[] = {":::chunk", ":::chunk10", ":::chunkx:1*a?b", ":::chunk1:2:3",
                         ":::chunk99999999999999999999999:1*a?b", ""};
    for (const char* b : bad) EXPECT_EQ(fstream_open(b, FSTREAM_READ), nullptr) << b;
    EXPECT_EQ(fstream_open(nullptr, FSTREAM_READ), nullptr);
    EXPECT_EQ(fstream_open(dir_.c_str(), FSTREAM_READ), nullptr);  // a folder
    EXPECT_EQ(fstream_open(std::string(2000, 'a').c_str(), FSTREAM_UPDATE), nullptr);

    FileStream* empty = fstream_open(":::chunk0:50*mem?", FSTREAM_READ);  // no container: no file
    ASSERT_NE(empty, nullptr);
    char b;
    EXPECT_EQ(fstream_read(empty, &b, 1), 0u);
    EXPECT_EQ(fstream_getc(empty), -1);
    // The size is the one declared in the name, even though no byte can be read.
    EXPECT_EQ(fstream_size(empty), 50);
    fstream_close(empty);

    char dirbuf[1024];
    std::string progdir = os_program_dir(dirbuf, sizeof dirbuf, 1);
    ASSERT_FALSE(progdir.empty());
    EXPECT_EQ(progdir.back(), '/');

    char native[16];
    // The mode is a global, so it is put back at the end. With it off and a last argument of 1 the
    // single byte E9 becomes the UTF-8 pair C3 A9; in the other two cases the text passes
    // unchanged.
    int saved_mode = text_utf8_mode;
    text_utf8_mode = 0;
    EXPECT_STREQ(to_native_path("caf\xE9", native, sizeof native, 1), "caf\xC3\xA9");
    EXPECT_STREQ(to_native_path("caf\xE9", native, sizeof native, 0), "caf\xE9");
    text_utf8_mode = 1;
    EXPECT_STREQ(to_native_path("caf\xE9", native, sizeof native, 1), "caf\xE9");
    text_utf8_mode = saved_mode;
}

}  // namespace
