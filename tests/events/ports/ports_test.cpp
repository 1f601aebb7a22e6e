// Message ports: delivery through a real socket, one owner per name, stale sockets,
// private folders and peers of other users.
#include <gtest/gtest.h>

#include <grp.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/error_codes.h"
#include "core/command_text.h"
#include "core/event_queue.h"
#include "core/memory.h"
#include "core/port_backlog.h"
#include "platform/os_ports.h"

namespace {

struct Received {
    std::string port;
    std::string message;
};

std::mutex g_mutex;
std::vector<Received> g_received;

void collect(const char* port, const char* message, size_t length, void*) {
    std::lock_guard<std::mutex> hold(g_mutex);
    g_received.push_back({port, std::string(message, length)});
}

std::vector<Received> received() {
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_received;
}

// Each test gets its own private runtime folder.
class PortTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/gx-ports-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        setenv("XDG_RUNTIME_DIR", root_.c_str(), 1);
        folder_ = root_ + "/glimmerix-ports";
        {
            std::lock_guard<std::mutex> hold(g_mutex);
            g_received.clear();
        }
        os_port_set_receiver(collect, nullptr);
    }
    void TearDown() override {
        os_port_close();
        os_port_set_receiver(nullptr, nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // Forks a child that runs `body` and returns its exit status (-1 when it died).
    template <typename Body>
    static pid_t fork_child(Body body) {
        pid_t pid = fork();
        if (pid == 0) _exit(body());
        return pid;
    }
    static int wait_child(pid_t pid) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    std::string root_;
    std::string folder_;
};

TEST_F(PortTest, LoopBackDeliversTheMessageWithThePortName) {
    ASSERT_EQ(os_port_create("editor"), 0);
    EXPECT_STREQ(os_port_name(), "editor");
    const std::string big(200000, 'z');  // takes many reads
    for (const std::string& message : {std::string(R"(open "my file" "x")"), std::string(), big}) {
        ASSERT_EQ(os_port_send("editor", message.data(), message.size()), 0);
    }
    auto got = received();  // delivery is done once the send returns
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].port, "editor");
    EXPECT_EQ(got[0].message, R"(open "my file" "x")");
    EXPECT_EQ(got[1].message, "");
    EXPECT_EQ(got[2].message, big);

    std::string too_long(OS_PORT_MESSAGE_MAX + 1, 'a');
    EXPECT_EQ(os_port_send("editor", too_long.data(), too_long.size()), ERR_WRONGUSAGE);
    EXPECT_EQ(received().size(), 3u);
}

TEST_F(PortTest, ReceivedMessagesBecomePortNotices) {
    ASSERT_EQ(evq_init(), 0);
    os_port_set_receiver(command_text_post_port_message, nullptr);
    ASSERT_EQ(os_port_create("viewer"), 0);
    const std::string text = R"(play "a b" "c")";
    ASSERT_EQ(os_port_send("viewer", text.data(), text.size()), 0);
    const std::string cut = "cut\0short";
    ASSERT_EQ(os_port_send("viewer", cut.data(), 9), 0);  // taken, then dropped: it holds a NUL

    int kind = 0, first = -1, second = -1;
    ObjectId id{};
    ASSERT_EQ(evq_pop(&kind, &id, &first, &second), 1);
    EXPECT_EQ(kind, EVK_PORT_MESSAGE);
    EXPECT_EQ(id.number, 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    const char* block = static_cast<const char*>(id.pointer);
    EXPECT_STREQ(block, "viewer");
    EXPECT_STREQ(block + strlen(block) + 1, text.c_str());
    CommandText split = command_text_split(block + strlen(block) + 1);
    EXPECT_EQ(split.argc, 2);
    sys_free(id.pointer);
    EXPECT_EQ(evq_pop(&kind, &id, &first, &second), 0);
    evq_free();
}

TEST_F(PortTest, ANameHasOneLiveOwner) {
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    // The child is forked before this process starts a listener thread.
    pid_t child = fork_child([&] {
        char byte;
        if (read(ready[0], &byte, 1) != 1) return 2;
        int second = os_port_create("shared");
        int other = os_port_create("other");  // a free name still works
        if (write(done[1], "x", 1) != 1) return 2;
        return second == ERR_PORTNOTAVAIL && other == 0 ? 0 : 1;
    });
    ASSERT_EQ(os_port_create("shared"), 0);
    ASSERT_EQ(write(ready[1], "x", 1), 1);
    char byte;
    ASSERT_EQ(read(done[0], &byte, 1), 1);
    EXPECT_EQ(wait_child(child), 0);
    // The refused attempt left the owner's socket in place.
    ASSERT_EQ(os_port_send("shared", "still here", 10), 0);
    EXPECT_EQ(received().size(), 1u);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(PortTest, ASocketLeftByAnEndedProgramIsReplaced) {
    // The child makes the port and ends without closing it: its socket file stays.
    pid_t child = fork_child([] { return os_port_create("left") == 0 ? 0 : 1; });
    ASSERT_EQ(wait_child(child), 0);
    struct stat st;
    ASSERT_EQ(stat((folder_ + "/s.left").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(os_port_send("left", "x", 1), ERR_FINDPORT);

    ASSERT_EQ(os_port_create("left"), 0);
    ASSERT_EQ(os_port_send("left", "hello", 5), 0);
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].message, "hello");

    os_port_close();  // closing removes the socket
    EXPECT_NE(stat((folder_ + "/s.left").c_str(), &st), 0);
    EXPECT_EQ(os_port_send("left", "x", 1), ERR_FINDPORT);
    EXPECT_EQ(os_port_send("never-made", "x", 1), ERR_FINDPORT);
}

TEST_F(PortTest, NamesAreChecked) {
    const std::string too_long(OS_PORT_NAME_MAX + 1, 'n');
    const std::string past_the_socket_limit(100, 'n');  // fits the name limit, not the socket path
    for (const std::string& name : {std::string(), std::string("a/b"), std::string("/abs"), std::string("."),
                                    std::string(".."), too_long, past_the_socket_limit}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(os_port_name_valid(name.c_str()), 0);
        EXPECT_EQ(os_port_create(name.c_str()), ERR_WRONGUSAGE);
        EXPECT_EQ(os_port_send(name.c_str(), "x", 1), ERR_WRONGUSAGE);
    }
    EXPECT_EQ(os_port_name_valid(nullptr), 0);
    EXPECT_STREQ(os_port_name(), "");
    for (const char* name : {"x", "my.port", "...", "name with spaces", "l.s"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(os_port_name_valid(name), 1);
        ASSERT_EQ(os_port_create(name), 0);
        EXPECT_EQ(os_port_send(name, "m", 1), 0);
    }
    EXPECT_EQ(received().size(), 5u);
}

TEST_F(PortTest, WithoutAnAbsoluteRuntimeFolderAPrivateOneIsMade) {
    const std::string fallback = "/tmp/glimmerix-ports-" + std::to_string(geteuid());
    for (const char* runtime : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
        SCOPED_TRACE(runtime ? runtime : "(unset)");
        if (runtime) setenv("XDG_RUNTIME_DIR", runtime, 1);
        else unsetenv("XDG_RUNTIME_DIR");
        char path[108];
        ASSERT_EQ(os_port_socket_path("fallback-test", path, sizeof path), 1);
        EXPECT_EQ(std::string(path), fallback + "/s.fallback-test");
        ASSERT_EQ(os_port_create("fallback-test"), 0);
        struct stat st;
        ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(os_port_send("fallback-test", "m", 1), 0);
        os_port_close();
    }
    EXPECT_EQ(received().size(), 3u);
    std::error_code ignored;
    std::filesystem::remove(fallback + "/l.fallback-test", ignored);
    char small[8];
    EXPECT_EQ(os_port_socket_path("fallback-test", small, sizeof small), 0);  // does not fit
}

TEST_F(PortTest, AFolderOthersMayEnterIsRefused) {
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    EXPECT_EQ(os_port_create("open"), ERR_CREATEPORT);
    ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
    EXPECT_EQ(os_port_create("open"), 0);
}

TEST_F(PortTest, APeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another uid";
    ASSERT_EQ(os_port_create("guarded"), 0);
    // Open the folder and the socket so the peer reaches the listener: what must
    // refuse it then is the listener's own uid check.
    ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0711), 0);
    const std::string path = folder_ + "/s.guarded";
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    pid_t child = fork_child([&] {
        const uid_t nobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) return 3;
        // Through the contract: the port's owner is not this user, so it is not found.
        if (os_port_send("guarded", "hi", 2) != ERR_FINDPORT) return 1;
        // By hand: the listener reads nothing and gives no answer.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strcpy(address.sun_path, path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 4;
        (void)send(fd, "evil", 4, MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        char answer;
        return recv(fd, &answer, 1, 0) <= 0 ? 0 : 2;
    });
    EXPECT_EQ(wait_child(child), 0);
    EXPECT_TRUE(received().empty());
    ASSERT_EQ(os_port_send("guarded", "mine", 4), 0);  // the owner's own messages still come in
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].message, "mine");
}

// A raw connection to a port, as a peer of another build or a stuck program makes it.
int connect_raw(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waits (at most a generous while) until the listener closes the connection; 1 when
// it closed it without an answer.
int closed_without_answer(int fd) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return 0;
    char byte;
    return recv(fd, &byte, 1, 0) <= 0;
}

TEST_F(PortTest, ASlowPeerHoldsOnlyItsOwnConnectionUntilItsDeadline) {
    ASSERT_EQ(os_port_create("busy"), 0);
    int slow = connect_raw(folder_ + "/s.busy");
    ASSERT_GE(slow, 0);
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop.load() && send(slow, "s", 1, MSG_NOSIGNAL) == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    // Other senders are served while the slow one trickles.
    for (const char* message : {"first", "second"}) ASSERT_EQ(os_port_send("busy", message, strlen(message)), 0);
    // The listener gives up on the slow peer: no answer, and its bytes are not delivered.
    EXPECT_EQ(closed_without_answer(slow), 1);
    stop.store(true);
    trickle.join();
    close(slow);
    auto got = received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].message, "first");
    EXPECT_EQ(got[1].message, "second");
}

TEST_F(PortTest, AMessageIsDeliveredOnlyWhenItsSenderCanBeAnswered) {
    ASSERT_EQ(os_port_create("commit"), 0);
    // A sender that stopped waiting for the answer: it shut its reading side before
    // the listener could answer, so the listener cannot tell it the message arrived.
    int gone = connect_raw(folder_ + "/s.commit");
    ASSERT_GE(gone, 0);
    ASSERT_EQ(send(gone, "late", 4, MSG_NOSIGNAL), 4);
    ASSERT_EQ(shutdown(gone, SHUT_RD), 0);
    ASSERT_EQ(shutdown(gone, SHUT_WR), 0);
    // A sender whose connection breaks off before its message is complete.
    int cut = connect_raw(folder_ + "/s.commit");
    ASSERT_GE(cut, 0);
    ASSERT_EQ(send(cut, "half", 4, MSG_NOSIGNAL), 4);
    close(cut);
    ASSERT_EQ(os_port_send("commit", "waited", 6), 0);  // served after both
    close(gone);
    auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "waited");
}

TEST_F(PortTest, AReceiverWithoutRoomRefusesTheMessage) {
    static std::atomic<int> room{0};
    os_port_set_receiver(collect, nullptr, [](size_t, void*) { return room.load(); });
    ASSERT_EQ(os_port_create("full"), 0);
    EXPECT_EQ(os_port_send("full", "refused", 7), ERR_SENDMESSAGE);
    EXPECT_TRUE(received().empty());
    room.store(1);
    ASSERT_EQ(os_port_send("full", "taken", 5), 0);
    ASSERT_EQ(received().size(), 1u);
    EXPECT_EQ(received()[0].message, "taken");
}

// Blocks {port, NUL, message, NUL} as the port receiver makes them.
char* port_block(const std::string& message) {
    auto* block = static_cast<char*>(sys_alloc(message.size() + 3, 0));
    block[0] = 'p';
    block[1] = 0;
    memcpy(block + 2, message.c_str(), message.size() + 1);
    return block;
}

TEST(PortBacklog, BoundsCountAndBytesAndReleasesWhatLeaves) {
    ASSERT_EQ(evq_init(), 0);
    port_backlog_reset();
    struct Case {
        size_t size;      // of each message
        size_t fitting;   // how many are admitted before the bound
    };
    const size_t big = 1000000;
    for (const Case& c : {Case{1, PORT_BACKLOG_MAX_MESSAGES}, Case{big, 16}}) {
        SCOPED_TRACE(c.size);
        const std::string message(c.size, 'm');
        size_t posted = 0;
        while (port_backlog_admit(message.size(), nullptr) && posted <= PORT_BACKLOG_MAX_MESSAGES) {
            ASSERT_EQ(port_backlog_post(port_block(message)), 1);
            ++posted;
        }
        EXPECT_EQ(posted, c.fitting);
        // What leaves the queue makes room again, one message for one.
        int kind = 0;
        ObjectId id{};
        ASSERT_EQ(evq_pop(&kind, &id, nullptr, nullptr), 1);
        port_backlog_release(id.pointer);
        sys_free(id.pointer);
        EXPECT_EQ(port_backlog_admit(message.size(), nullptr), 1);
        ASSERT_EQ(port_backlog_post(port_block(message)), 1);
        EXPECT_EQ(port_backlog_admit(message.size(), nullptr), 0);
        while (evq_pop(&kind, &id, nullptr, nullptr)) {
            port_backlog_release(id.pointer);
            sys_free(id.pointer);
        }
        EXPECT_EQ(port_backlog_admit(message.size(), nullptr), 1);
    }
    evq_free();
}

}  // namespace
