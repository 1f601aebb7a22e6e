// Checks of the "dos" library that a script cannot make: directory monitors post their
// events to the cross-thread event queue, and the shutdown closes every handle,
// directory and monitor (no descriptor stays open, no record stays listed).
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "files/dos_lib.h"
#include "core/event_queue.h"
#include "core/memory.h"
#include "runtime/errors.h"
#include "runtime/library_registry.h"
#include "runtime/tags.h"
#include "vm/vm_api.h"
#include "vm/vm_error.h"
#include "vm/vm_state.h"

namespace {

// Drives the commands of the library straight from C++ and looks at what they leave behind: queued
// events, list heads, error codes and the number of open descriptors. The DosLib fixture sets up
// the event queue, the VM and the library for each test, and its call method runs a command by
// name. Events come from monitor threads, so wait_event polls the queue with a deadline instead of
// expecting them at once. Tests read command results from the VM stack, where they stay until the
// next call clears it.
int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        // Entries starting with a dot are not descriptors. The descriptor opendir itself uses is
        // counted too, which cancels out when two counts are compared.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Creates or truncates the file and leaves it one byte long, a size the last read check of
// StreamLookupForOtherLibraries depends on.
void touch(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
}

struct Event {
    int kind = 0;
    ObjectId id{};
};

// Waits for an event of the kind, up to thirty seconds (a loaded machine may take long
// to run the monitor thread); file-change notices are freed.
bool wait_event(int kind, Event* out, std::string* name = nullptr, int* change = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        int k, a, b;
        ObjectId id;
        while (evq_pop(&k, &id, &a, &b)) {
            bool hit = k == kind;
            if (k == EVK_FILE_CHANGE) {
                // The name and kind are copied out before the notice is freed, so a caller takes
                // them from name and change, not from the id's pointer.
                auto* notice = static_cast<FileChangeNotice*>(id.pointer);
                if (hit && name) *name = notice->name;
                if (hit && change) *change = notice->kind;
                sys_free(notice);
            }
            if (hit) {
                out->kind = k;
                out->id = id;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class DosLib : public ::testing::Test {
protected:
    // The queue comes first because monitors post to it. dos_lib_init works on the globals table
    // pushed just before it, which is where call later finds the commands.
    void SetUp() override {
        ASSERT_EQ(evq_init(), 0);
        g_rtag_quiet = 1;
        errors_install_vm_hooks();
        L = vm_open();
        ASSERT_NE(L, nullptr);
        vm_push_value(L, VM_GLOBALS_INDEX);
        ASSERT_EQ(dos_lib_init(L), 0);
        vm_set_top(L, 0);
        char tmpl[] = "/tmp/dos-lib-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // Must precede vm_close, as it still takes the state, and evq_free, as monitor threads can
        // post to the queue until they are stopped.
        dos_free_all(L);
        vm_close(L);
        command_tables_reset();
        errors_reset();
        evq_free();
        g_rtag_quiet = 0;
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Calls a global command with the arguments pushed by push; its code or 0.
    template <typename Push>
    int call(const char* name, Push push) {
        vm_set_top(L, 0);
        vm_push_string(L, name);
        vm_raw_get(L, VM_GLOBALS_INDEX);
        // The function is fetched as a plain C pointer and called directly, so the stack can be
        // emptied first and the arguments start at slot 1. An error thrown as VMError is caught
        // below and its code returned.
        VMCFunction fn = vm_to_cfunction(L, -1);
        vm_set_top(L, 0);
        // -1 means the name is not a command, so a misspelt name fails the checks for 0.
        if (!fn) return -1;
        push();
        try {
            int rc = fn(L);
            return rc >= 1000 ? rc : 0;
        } catch (const VMError& e) {
            return e.code;
        }
    }

    VMState* L = nullptr;
    std::string dir;
};

TEST_F(DosLib, MonitorPostsDirectoryChangedWithTheHandle) {
    ASSERT_EQ(call("monitordirectory", [&] {
                  vm_push_number(L, 5);
                  vm_push_string(L, dir.c_str());
              }),
              0);
    touch(dir + "/new.txt");
    Event e;
    ASSERT_TRUE(wait_event(EVK_DIR_CHANGED, &e));
    EXPECT_EQ(e.id.number, 5);
    EXPECT_EQ(e.id.pointer, nullptr);
    // Closing the handle stops the thread (it has ended when the call returns); later
    // changes post nothing. What it posted before closing is drained after the close.
    ASSERT_EQ(call("closedirectory", [&] { vm_push_number(L, 5); }), 0);
    int k, a, b;
    ObjectId id;
    while (evq_pop(&k, &id, &a, &b)) {
    }
    touch(dir + "/other.txt");
    // Gives a thread that was still running time to post, so that the empty queue below means
    // something.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(evq_pop(&k, &id, &a, &b), 0);
}

TEST_F(DosLib, MonitorReportsEachChangeWithItsName) {
    struct Case {
        const char* what;
        int kind;
    };
    DirMonitor* m = dirmon_create(dir.c_str(), ObjectId{9, nullptr}, 0, 1, -1);
    ASSERT_NE(m, nullptr);
    // The monitor keeps the resolved path, so the comparison must resolve dir as well, in case
    // /tmp is a link.
    char real[4096];
    ASSERT_NE(realpath(dir.c_str(), real), nullptr);
    EXPECT_EQ(std::string(m->path), real);
    // The three steps work on the same entry.txt, so their order matters: it must exist before the
    // append and the removal.
    const Case cases[] = {{"create", 0}, {"modify", 2}, {"remove", 1}};
    for (const Case& c : cases) {
        std::string path = dir + "/entry.txt";
        if (c.kind == 0) touch(path);
        if (c.kind == 2) {
            FILE* f = std::fopen(path.c_str(), "a");
            ASSERT_NE(f, nullptr);
            std::fputs("more", f);
            std::fclose(f);
        }
        if (c.kind == 1) {
            ASSERT_EQ(unlink(path.c_str()), 0);
        }
        // A creation also reports the write that follows it; look for the wanted kind.
        std::string name;
        int change = -1;
        Event e;
        bool seen = false;
        while (!seen && wait_event(EVK_FILE_CHANGE, &e, &name, &change)) seen = change == c.kind;
        EXPECT_TRUE(seen) << c.what;
        EXPECT_EQ(name, "entry.txt") << c.what;
    }
    dirmon_free(m);
}

TEST_F(DosLib, MonitorRefusesWhatItCannotWatch) {
    EXPECT_EQ(dirmon_create((dir + "/missing").c_str(), ObjectId{1, nullptr}, 0, 0, -1), nullptr);
    touch(dir + "/file");
    EXPECT_EQ(dirmon_create((dir + "/file").c_str(), ObjectId{1, nullptr}, 0, 0, -1), nullptr);
    EXPECT_EQ(call("monitordirectory", [&] {
                  vm_push_number(L, 2);
                  vm_push_string(L, (dir + "/missing").c_str());
              }),
              ERR_MONITORDIR);
    // A refused monitor must leave no record behind under id 2.
    DosDir* d = nullptr;
    EXPECT_EQ(dos_find_directory(ObjectId{2, nullptr}, &d), ERR_FINDDIR);
}

TEST_F(DosLib, ShutdownClosesEveryHandleDirectoryAndMonitor) {
    int before = open_descriptors();
    for (int i = 1; i <= 10; ++i) {
        std::string path = dir + "/f" + std::to_string(i);
        touch(path);
        ASSERT_EQ(call("openfile", [&] {
                      vm_push_number(L, i);
                      vm_push_string(L, path.c_str());
                  }),
                  0);
    }
    ASSERT_EQ(call("opendirectory", [&] {
                  vm_push_number(L, 1);
                  vm_push_string(L, dir.c_str());
              }),
              0);
    ASSERT_EQ(call("nextdirectoryentry", [&] { vm_push_number(L, 1); }), 0);
    ASSERT_EQ(call("monitordirectory", [&] {
                  vm_push_number(L, 2);
                  vm_push_string(L, dir.c_str());
              }),
              0);
    // Ten files, one directory and at least one descriptor for the monitor make 12.
    EXPECT_GE(open_descriptors(), before + 12);
    // TearDown calls this again, so a second call on empty lists has to work.
    dos_free_all(L);
    EXPECT_EQ(*dos_file_list(), nullptr);
    EXPECT_EQ(*dos_dir_list(), nullptr);
    EXPECT_EQ(open_descriptors(), before);
    DosFile* f = nullptr;
    EXPECT_EQ(dos_find_file_handle(ObjectId{3, nullptr}, &f), ERR_FINDFILE);
    EXPECT_EQ(f, nullptr);
}

TEST_F(DosLib, StreamLookupForOtherLibraries) {
    std::string path = dir + "/data";
    touch(path);
    ASSERT_EQ(call("openfile", [&] {
                  vm_push_number(L, 4);
                  vm_push_string(L, path.c_str());
              }),
              0);
    int code = -1;
    EXPECT_NE(dos_file_stream(ObjectId{4, nullptr}, &code), nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dos_file_stream(ObjectId{99, nullptr}, &code), nullptr);
    EXPECT_EQ(code, ERR_FINDFILE);
    // An id with a pointer gives ERR_FINDARRAY where an unknown number gives ERR_FINDFILE; the
    // address of dummy is just some pointer that no open file has as its id.
    int dummy;
    EXPECT_EQ(dos_file_stream(ObjectId{0, &dummy}, &code), nullptr);
    EXPECT_EQ(code, ERR_FINDARRAY);
    // The value routines read and write through the stream or a memory cursor.
    uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
    // With a null stream the bytes come from the cursor, which moves on by the size read; hence it
    // is reset before the second read and ends at bytes + 4.
    const uint8_t* cursor = bytes;
    uint32_t be = 0, le = 0;
    EXPECT_EQ(dos_read_value(nullptr, &be, 0, 4, 0, &cursor), 0);
    cursor = bytes;
    EXPECT_EQ(dos_read_value(nullptr, &le, 0, 4, IO_LITTLEENDIAN, &cursor), 0);
    EXPECT_EQ(be, 0x12345678u);
    EXPECT_EQ(le, 0x78563412u);
    EXPECT_EQ(cursor, bytes + 4);
    uint8_t out[2];
    uint8_t* wcursor = out;
    // Low byte first, 0xABCD is written as CD AB.
    uint16_t v = 0xABCD;
    EXPECT_EQ(dos_write_value(nullptr, &v, 0, 2, IO_LITTLEENDIAN, &wcursor), 0);
    EXPECT_EQ(out[0], 0xCD);
    EXPECT_EQ(out[1], 0xAB);
    uint32_t x;
    // touch left a single byte in the file, so reading four runs short.
    EXPECT_EQ(dos_read_value(dos_file_stream(ObjectId{4, nullptr}, &code), &x, 0, 4, 0, nullptr), ERR_READ);
}

// The name is copied to memory from sys_alloc, like the node, so the tree never points at a string
// literal. Siblings are chained through next, and child points to the first entry inside a folder.
DirTreeNode* tree_node(const char* name, int is_directory, uint32_t size, DirTreeNode* child = nullptr,
                       DirTreeNode* next = nullptr) {
    auto* n = static_cast<DirTreeNode*>(sys_alloc(sizeof(DirTreeNode), 1));
    size_t length = std::strlen(name) + 1;
    n->name = static_cast<char*>(sys_alloc(length, 0));
    std::memcpy(n->name, name, length);
    n->is_directory = is_directory;
    n->size = size;
    n->offset = 100;
    n->child = child;
    n->next = next;
    return n;
}

// A linked-directory tree handed in by "__direntries" is walked entry by entry; its
// subdirectories open through the ":::" names GetDirectoryEntry returns, without the
// second handle taking the tree over (the sanitizer catches a double free).
TEST_F(DosLib, LinkedDirectoryTree) {
    DirTreeNode* tree = tree_node(
        "a.txt", 0, 3, nullptr,
        tree_node("Sub", 1, 0, tree_node("inner.catalog", 0, 7, nullptr, tree_node("deep", 1, 0)), tree_node("z", 0, 1)));
    EXPECT_STREQ(dirtree_find_catalog(tree), "inner.catalog");
    // Case is ignored and a backslash separates like a slash, so this path leads to inner.catalog,
    // the first child of Sub.
    EXPECT_EQ(dirtree_find_path(tree, "sub\\INNER.catalog", ""), tree->next->child);
    EXPECT_EQ(dirtree_find_path(tree, "sub/missing", ""), nullptr);
    ASSERT_EQ(call("opendirectory", [&] {
                  vm_push_number(L, 1);
                  vm_push_string(L, "linked");
                  vm_new_table(L);
                  vm_push_string(L, "__direntries");
                  vm_push_pointer(L, tree);
                  // Takes the key and the pointer off the stack and leaves the table as the third
                  // argument.
                  vm_raw_set(L, -3);
              }),
              0);
    auto names = [&](double id) {
        std::string out;
        for (;;) {
            EXPECT_EQ(call("nextdirectoryentry", [&] { vm_push_number(L, id); }), 0);
            // Slot 1 holds the handle that was pushed, so the entry's table is in slot 2; no table
            // there means the walk is over.
            if (vm_get_top(L) < 2 || !vm_is_table(L, 2)) break;
            vm_push_string(L, "name");
            vm_raw_get(L, 2);
            out += std::string(out.empty() ? "" : " ") + vm_to_string(L, -1);
        }
        return out;
    };
    EXPECT_EQ(names(1), "a.txt Sub z");
    ASSERT_EQ(call("getdirectoryentry", [&] {
                  vm_push_number(L, 1);
                  vm_push_string(L, "Sub");
              }),
              0);
    // Copied to a std::string because the next call empties the stack.
    std::string sub = vm_to_string(L, -1);
    EXPECT_EQ(sub, ":::1,Sub");
    ASSERT_EQ(call("opendirectory", [&] {
                  vm_push_number(L, 2);
                  vm_push_string(L, sub.c_str());
              }),
              0);
    EXPECT_EQ(names(2), "inner.catalog deep");
    EXPECT_EQ(call("getdirectoryentry", [&] {
                  vm_push_number(L, 1);
                  vm_push_string(L, "nothing");
              }),
              ERR_READFILE);
    // a.txt is a file, and handle 8 in the next check is not open; both give ERR_FINDDIR.
    EXPECT_EQ(call("opendirectory", [&] {
                  vm_push_number(L, 3);
                  vm_push_string(L, ":::1,a.txt");
              }),
              ERR_FINDDIR);
    EXPECT_EQ(call("opendirectory", [&] {
                  vm_push_number(L, 3);
                  vm_push_string(L, ":::8,Sub");
              }),
              ERR_FINDDIR);
    // The handle on the subdirectory goes first, while the tree it walks is still held by handle
    // 1.
    ASSERT_EQ(call("closedirectory", [&] { vm_push_number(L, 2); }), 0);
    ASSERT_EQ(call("closedirectory", [&] { vm_push_number(L, 1); }), 0);
}

// A link back to a folder above does not make a recursive count run forever: every
// real folder is counted once.
TEST_F(DosLib, RecursiveCountEntersEachFolderOnce) {
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    touch(dir + "/sub/a");
    touch(dir + "/b");
    ASSERT_EQ(symlink(dir.c_str(), (dir + "/sub/loop").c_str()), 0);
    ASSERT_EQ(call("opendirectory", [&] {
                  vm_push_number(L, 1);
                  vm_push_string(L, dir.c_str());
              }),
              0);
    ASSERT_EQ(call("countdirectoryentries", [&] {
                  vm_push_number(L, 1);
                  vm_push_number(L, COUNTSEPARATE);
                  vm_push_boolean(L, 1);
              }),
              0);
    // Three arguments plus two results, so the counts of files and directories are in slots 4 and
    // 5.
    ASSERT_EQ(vm_get_top(L), 5);
    EXPECT_EQ(vm_to_number(L, 4), 2);  // b and sub/a
    // The link counts as a directory entry although it is not followed into again: its target is
    // the folder the count started from.
    EXPECT_EQ(vm_to_number(L, 5), 2);  // sub and sub/loop
}

}  // namespace
