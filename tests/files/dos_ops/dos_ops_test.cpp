// The pieces of the copy/program/compression half of the "dos" library that scripts
// cannot reach directly: word splitting, process start and collection, the watcher
// thread's events, the MD5 routine and the compressed-file reader's edge cases.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files/dos_ops.h"
#include "files/dos_pack.h"
#include "platform/os.h"
#include "base/error_codes.h"
#include "core/event_queue.h"
#include "core/md5.h"
#include "core/memory.h"

namespace {

// mkdtemp replaces the six X characters in the string's own buffer, so d comes back holding the
// real path. An empty TMPDIR counts as unset and gives /tmp. The caller has to unlink its files
// and then rmdir the folder.
std::string temp_dir() {
    const char* t = getenv("TMPDIR");
    std::string d = std::string(t && *t ? t : "/tmp") + "/dos_ops_test.XXXXXX";
    EXPECT_NE(mkdtemp(d.data()), nullptr);
    return d;
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f << bytes;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Callback for os_split_words; user is the vector that receives the words. The word is copied by
// its length, without relying on a closing NUL. The "q:" mark keeps quoted words apart from bare
// ones, so an empty pair of quotes shows up as "q:".
void collect(void* user, const char* word, size_t length, int quoted) {
    static_cast<std::vector<std::string>*>(user)->push_back((quoted ? "q:" : "") + std::string(word, length));
}

TEST(DosWords, SplitsAtBlanksAndKeepsQuotedWordsWhole) {
    struct Case {
        const char* text;
        int code;
        std::vector<std::string> words;
    } cases[] = {
        {"a b  c", 0, {"a", "b", "c"}},
        {"a; touch /tmp/marker", 0, {"a;", "touch", "/tmp/marker"}},
        {"\"my prog/x y\" -v", 0, {"q:my prog/x y", "-v"}},
        {"x \"\" y", 0, {"x", "q:", "y"}},
        {"a\"b c\" d", 0, {"a\"b", "c\"", "d"}},
        {"  ", 0, {}},
        {"$(id) `id` | >", 0, {"$(id)", "`id`", "|", ">"}},
        {"a \"b c", ERR_WRONGUSAGE, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        EXPECT_EQ(os_split_words(c.text, collect, &got), c.code) << c.text;
        // On an error the splitter may already have handed over words, such as the "a" before the
        // open quote in the last case, so the lists are compared after success alone.
        if (c.code == 0) {
            EXPECT_EQ(got, c.words) << c.text;
        }
    }
    std::string many;
    // One word over the limit has to be refused as wrong usage, not cut short to OS_MAX_WORDS
    // words.
    for (int i = 0; i < OS_MAX_WORDS + 1; ++i) many += "w ";
    std::vector<std::string> got;
    EXPECT_EQ(os_split_words(many.c_str(), collect, &got), ERR_WRONGUSAGE);
}

TEST(DosWords, CommandLineAndHandlerLists) {
    struct Split {
        const char* line;
        int code;
        const char* program;
        const char* rest;  // null: none
    } splits[] = {
        {"prog a b", 0, "prog", "a b"},
        {"prog", 0, "prog", nullptr},
        {"\"/x/my prog\"   -a", 0, "/x/my prog", "-a"},
        {"\"/x/my prog", ERR_WRONGUSAGE, nullptr, nullptr},
    };
    for (const Split& s : splits) {
        char* program = nullptr;
        // A line with nothing after the program must give a null rest, which is not the same as an
        // empty string.
        const char* rest = nullptr;
        ASSERT_EQ(dos_split_command(s.line, &program, &rest), s.code) << s.line;
        if (s.code) continue;
        EXPECT_STREQ(program, s.program);
        if (s.rest)
            EXPECT_STREQ(rest, s.rest);
        else
            EXPECT_EQ(rest, nullptr);
        // The program name is a heap string of its own, already without its quotes, and the caller
        // frees it. rest is not freed.
        free(program);
    }
    struct Has {
        const char* list;
        const char* name;
        int result;
    } lists[] = {
        {"RunFinished|RunOutput", "runoutput", 1}, {"RunFinished|RunOutput", "runfinished", 1},
        {"RunFinished", "runoutput", 0},           {"", "runoutput", 0},
        {"RunOutput|", "runfinished", 1},          {"Run", "runoutput", 1},
    };
    // The table pins how items match: case is ignored, "Run" matches runoutput by its beginning,
    // and the empty item after the bar in "RunOutput|" matches runfinished, while an empty list
    // matches nothing.
    for (const Has& h : lists) EXPECT_EQ(dos_list_has(h.list, h.name), h.result) << h.list << " " << h.name;
}

TEST(DosProcess, WaitsForTheExitCodeAndReportsProgramsThatCannotStart) {
    // -99 cannot be an exit status, which lies in 0 to 255, so a 7 below must have been stored by
    // the call.
    int code = -99;
    EXPECT_EQ(os_run_program("/bin/sh", "-c \"exit 7\"", nullptr, nullptr, 0, &code), 0);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(os_run_program("/no/such/program", nullptr, nullptr, nullptr, 0, &code), ERR_EXECUTE);
    // Even without waiting, a failed start is reported by the return value of the call itself.
    EXPECT_EQ(os_run_program("no-such-program-in-path-xyz", nullptr, nullptr, nullptr, OS_RUN_NOWAIT, &code),
              ERR_EXECUTE);
}

TEST(DosProcess, WorkingDirectoryAndOutputFile) {
    const std::string dir = temp_dir();
    int code = -1;
    // The argument starting with ">" names the output file. It is resolved against the working
    // directory passed in, which is why out.txt is then found inside dir.
    ASSERT_EQ(os_run_program("/bin/pwd", ">out.txt", dir.c_str(), nullptr, 0, &code), 0);
    EXPECT_EQ(read_file(dir + "/out.txt"), dir + "\n");
    unlink((dir + "/out.txt").c_str());
    rmdir(dir.c_str());
}

TEST(DosProcess, DocumentsOpenWithTheDesktopOpenerAsOneArgument) {
    // A stand-in opener first on PATH records the arguments it was given.
    const std::string dir = temp_dir();
    // printf repeats its format for each value, so the record is the argument count followed by
    // the arguments. The document name used below has four blanks, so splitting it there would
    // record a count of 5 instead of 1.
    write_file(dir + "/xdg-open", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"$(dirname \"$0\")/seen\"\n");
    chmod((dir + "/xdg-open").c_str(), 0755);
    const std::string document = dir + "/my report; rm -rf x.txt";
    write_file(document, "text");
    const char* old_path = getenv("PATH");
    // Copied before setenv, because changing PATH may invalidate the pointer that getenv returned.
    const std::string saved = old_path ? old_path : "";
    setenv("PATH", (dir + ":" + saved).c_str(), 1);
    int code = -1;
    EXPECT_EQ(os_run_program(document.c_str(), nullptr, nullptr, nullptr, 0, &code), 0);
    // The record can be read at once because a call with flags 0 waits for the opener to end.
    EXPECT_EQ(read_file(dir + "/seen"), "1|" + document + "|");
    // Forced to run as a program, the same file cannot start (it is not executable).
    EXPECT_EQ(os_run_program(document.c_str(), nullptr, nullptr, nullptr, OS_RUN_FORCEEXE, &code), ERR_EXECUTE);
    setenv("PATH", saved.c_str(), 1);
    for (const char* f : {"/xdg-open", "/seen"}) unlink((dir + f).c_str());
    unlink(document.c_str());
    rmdir(dir.c_str());
}

// The extension comes from the name between "*" and "?", starting at its last dot, with characters
// other than letters and digits dropped: "tool.s;h $(x)" gives ".shx" and "archive.tar.GZ" gives
// ".GZ". The rest of the linked name must not leak into the temporary one.
TEST(DosTempFiles, ExtractedProgramsGetAPrivateFolderAndAPlainExtension) {
    struct Case {
        const char* linked;
        const char* suffix;  // what the temporary name ends with
    } cases[] = {
        {":::chunk0:5*tool.sh?container.bin", ".sh"},
        {":::chunk0:5*tool.s;h $(x)?container.bin", ".shx"},
        {":::chunk0:5*noextension?container.bin", ""},
        {":::chunk0:5*dir/archive.tar.GZ?container.bin", ".GZ"},
    };
    std::string folder;
    for (const Case& c : cases) {
        char name[1024];
        ASSERT_EQ(dos_temp_file(c.linked, name, sizeof name), 0) << c.linked;
        const std::string n = name;
        EXPECT_EQ(n.substr(n.size() - std::strlen(c.suffix)), c.suffix) << n;
        const std::string base = n.substr(n.rfind('/') + 1);
        // Blanks, quotes and shell characters must be absent from the file name, even when the
        // linked name contains them.
        EXPECT_EQ(base.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._"),
                  std::string::npos)
            << n;
        struct stat st;
        // The call must create the file, not just invent a name for it; it starts out empty.
        ASSERT_EQ(stat(name, &st), 0);
        EXPECT_EQ(st.st_size, 0);
        const std::string dir = n.substr(0, n.rfind('/'));
        if (folder.empty()) folder = dir;
        EXPECT_EQ(dir, folder);  // one folder per run
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        // The mask drops the file type bits from st_mode and leaves the permissions, which must
        // admit the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Looking up the same linked name gives back the path made above, while a linked name that
        // was not extracted gives null below.
        EXPECT_STREQ(dos_temp_file_for(c.linked), name);
    }
    EXPECT_EQ(dos_temp_file_for(":::chunk0:5*other.sh?container.bin"), nullptr);
    char plain[1024];
    ASSERT_EQ(dos_temp_file(nullptr, plain, sizeof plain), 0);
    EXPECT_EQ(dos_temp_file(":::broken", plain + 0, sizeof plain), ERR_MEM);
    // Removes the files and then has to remove their folder too. The file made for a null linked
    // name is covered by the same call.
    dos_temp_files_free_all();
    struct stat st;
    EXPECT_NE(stat(folder.c_str(), &st), 0);
    EXPECT_NE(stat(plain, &st), 0);
}

TEST(DosProcess, ProgramStartedWithoutWaitingIsCollected) {
    int pid = -1;
    ASSERT_EQ(os_launch("/bin/true", nullptr, nullptr, OS_RUN_NOWAIT, 0, &pid, nullptr), 0);
    // Gives up the process id without waiting; from here on the library has to collect the child
    // when it ends.
    os_process_release(pid);
    // Once collected, the process is no child of ours any more and has left no entry.
    bool gone = false;
    for (int i = 0; i < 3000 && !gone; ++i) {  // 30 s at least, for a loaded machine
        errno = 0;
        // Signal 0 sends nothing and just asks whether the id exists. A zombie still counts as
        // existing, so kill fails once the child has been collected and not merely ended.
        gone = waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD && kill(pid, 0) != 0;
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);
}

TEST(DosProcess, WatchedProgramOutputArrivesInOrderBeforeTheExitCode) {
    // The queue has to exist before the process starts, since the watcher posts its events there.
    ASSERT_EQ(evq_init(), 0);
    int code = 0;
    RunRecord* r = run_process_start("/bin/sh", "-c \"for i in 1 2 3 4 5; do echo line$i; sleep 0.02; done; exit 3\"",
                                     nullptr, nullptr, OS_RUN_NOWAIT, 1, 0, -1, &code);
    ASSERT_NE(r, nullptr) << code;
    std::string output;
    bool finished = false;
    for (int i = 0; i < 3000 && !finished; ++i) {  // 30 s at least
        int kind = 0, first = 0, second = 0;
        ObjectId id{};
        // Popping stops at the finish event. Output queued after it would be missing from the text
        // compared below, and that is how the test proves the order.
        while (!finished && evq_pop(&kind, &id, &first, &second)) {
            if (kind == EVK_PROGRAM_OUTPUT) {
                auto* block = static_cast<ProgramOutput*>(id.pointer);
                EXPECT_EQ(block->record, r);
                // A block may end in the middle of a line, so the pieces are joined by length and
                // compared as one text. The receiver owns the block and frees it with sys_free.
                output.append(block->text, block->length);
                sys_free(block);
            } else if (kind == EVK_PROGRAM_FINISHED) {
                EXPECT_EQ(id.pointer, r);
                finished = true;
            }
        }
        if (!finished) usleep(10000);
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(output, "line1\nline2\nline3\nline4\nline5\n");
    EXPECT_EQ(r->exit_code, 3);
    // A finished record stays on the process list, with its exit code, until run_process_free
    // takes it off.
    EXPECT_EQ(run_process_list(), r);
    run_process_free(nullptr, r);
    EXPECT_EQ(run_process_list(), nullptr);

    // A program that cannot start gives no record.
    EXPECT_EQ(run_process_start("/no/such/program", nullptr, nullptr, nullptr, OS_RUN_NOWAIT, 1, 0, -1, &code),
              nullptr);
    EXPECT_EQ(code, ERR_EXECUTE);
    evq_free();
}

std::string md5_text(const std::string& s) {
    uint8_t d[16];
    md5_digest(s.data(), s.size(), d);
    // Sixteen digest bytes make 32 hex digits, plus the closing NUL.
    char hex[33];
    md5_hex(d, hex);
    return hex;
}

TEST(DosMd5, MatchesTheReferenceDigests) {
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) EXPECT_EQ(md5_text(c.message), c.digest) << c.message;
    // Fed in uneven pieces (across the 64-byte blocks) the digest is the same.
    const std::string long_text(1000, 'q');
    Md5Context ctx;
    md5_init(&ctx);
    // The pieces are 1, 4, 13, 40, 24 and so on bytes long. The first four end at byte 58, so the
    // fifth runs across the block edge at 64. The step stays within 1 to 97, so the loop moves on,
    // and std::min trims the last piece.
    for (size_t at = 0, step = 1; at < long_text.size(); at += step, step = step * 3 % 97 + 1)
        md5_update(&ctx, long_text.data() + at, static_cast<long>(std::min(step, long_text.size() - at)));
    // A zero or negative length must leave the digest state as it is.
    md5_update(&ctx, "x", 0);
    md5_update(&ctx, "x", -5);
    uint8_t d[16];
    md5_final(&ctx, d);
    char hex[33];
    md5_hex(d, hex);
    EXPECT_EQ(hex, md5_text(long_text));
}

TEST(DosPack, RoundTripsAtBlockBoundariesAndRejectsDamage) {
    const std::string dir = temp_dir();
    // A fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // 16384 and 16385 lie at 16 KiB and one byte past it; 0 checks that an empty file still makes
    // a valid packed file.
    for (size_t size : {size_t(0), size_t(1), size_t(16384), size_t(16385), size_t(100000)}) {
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(rng() % 7);  // compressible but not trivial
        const std::string src = dir + "/src", packed = dir + "/packed", back = dir + "/back";
        write_file(src, data);
        int64_t packed_size = -1;
        ASSERT_EQ(dos_deflate_file("GXPK", src.c_str(), packed.c_str(), nullptr, &packed_size), 0) << size;
        const std::string p = read_file(packed);
        EXPECT_EQ(static_cast<int64_t>(p.size()), packed_size);
        // The length 8 is needed, since a string built from the literal alone would stop at the
        // first NUL after the magic.
        EXPECT_EQ(p.substr(0, 8), std::string("GXPK\0\0\0\0", 8));
        int64_t written = -1, consumed = -1;
        ASSERT_EQ(dos_inflate("GXPK", packed.c_str(), back.c_str(), nullptr, 0, &written, &consumed, nullptr, 0), 0);
        EXPECT_EQ(read_file(back), data) << size;
        EXPECT_EQ(written, static_cast<int64_t>(size));
        // The consumed count includes the 8-byte header, so it equals the size of the whole packed
        // file.
        EXPECT_EQ(consumed, packed_size);
        // Into memory: a destination smaller than the data ends the stream when full.
        std::vector<char> memory(size / 2 + 1);
        // Sizes 0 and 1 get a one-byte buffer, which is not smaller than the data. For 16384 the
        // buffer holds 8193 bytes, and the call must succeed with just that first part.
        if (size > 2) {
            ASSERT_EQ(dos_inflate("GXPK", packed.c_str(), nullptr, nullptr, 0, &written, nullptr, memory.data(),
                                  memory.size()),
                      0);
            EXPECT_EQ(std::string(memory.data(), memory.size()), data.substr(0, memory.size()));
        }
        // Cut anywhere inside the stream: never success.
        write_file(packed, p.substr(0, p.size() - 3));
        // A zlib stream ends in a four-byte checksum. With three bytes gone the compressed data is
        // still complete, yet the call has to fail.
        EXPECT_EQ(dos_inflate("GXPK", packed.c_str(), back.c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0),
                  ERR_ZLIBDATA);
        // A bare header fails for size 0 as well, because even empty data packs to a stream that
        // is not empty.
        write_file(packed, p.substr(0, 8));
        EXPECT_EQ(dos_inflate("GXPK", packed.c_str(), back.c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0),
                  ERR_ZLIBDATA);
    }
    const std::string bad = dir + "/bad";
    // The codes tell the stages apart: too few bytes for the magic, a wrong magic, and a good
    // header followed by bytes that do not inflate.
    struct Damaged {
        std::string bytes;
        int code;
    } damaged[] = {
        {"GXP", ERR_READ},
        {"PKGX\0\0\0\0xxxxxxxx", ERR_PAKFORMAT},
        {std::string("GXPK\0\0\0\0", 8) + "not a zlib stream", ERR_ZLIBDATA},
    };
    for (const Damaged& d : damaged) {
        write_file(bad, d.bytes);
        EXPECT_EQ(dos_inflate("GXPK", bad.c_str(), (dir + "/out").c_str(), nullptr, 0, nullptr, nullptr, nullptr, 0),
                  d.code);
    }
    // Another magic is read by the same routine.
    write_file(dir + "/src", "payload");
    ASSERT_EQ(dos_deflate_file("GXZ1", (dir + "/src").c_str(), (dir + "/other").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(dos_inflate("GXPK", (dir + "/other").c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0),
              ERR_PAKFORMAT);
    char memory[16];
    int64_t written = 0;
    // The limit of 7 is exactly the length of "payload". No NUL is expected after it, so the
    // string below is built with its length.
    EXPECT_EQ(dos_inflate("GXZ1", (dir + "/other").c_str(), nullptr, nullptr, 0, &written, nullptr, memory, 7), 0);
    EXPECT_EQ(std::string(memory, 7), "payload");
    EXPECT_EQ(dos_inflate("GXPK", (dir + "/missing").c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr, 0),
              ERR_READFILE);
    // rmdir removes empty folders alone, so the files go first; unlink simply fails for a name
    // that was not created.
    for (const char* f : {"src", "packed", "back", "bad", "out", "other"}) unlink((dir + "/" + f).c_str());
    rmdir(dir.c_str());
}

}  // namespace
