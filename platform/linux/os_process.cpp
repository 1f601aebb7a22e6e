// Starting external programs with posix_spawnp: an argument vector, never a shell, so
// nothing in the argument text can add commands or redirections of its own.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"
#include "base/error_codes.h"

// Splits argument text into words, builds an argument vector and starts the child with file
// actions that it applies in the order they were added: directory, pipe, output file. os_launch
// hands back a pid and, when capturing, the reading end of a pipe, and the caller then owns both.
// The pipe goes through os_pipe_read to os_pipe_close; the pid goes to either os_process_wait or
// os_process_release, since an ended child stays a zombie until it is collected. os_run_program
// joins these steps for a child whose output isn't captured.
extern char** environ;

namespace {

// The quoted mark survives splitting so that os_launch can tell a ">" meant as text from a
// redirection.
struct Word {
    std::string text;
    bool quoted;
};

void add_word(void* user, const char* word, size_t length, int quoted) {
    static_cast<std::vector<Word>*>(user)->push_back(Word{std::string(word, length), quoted != 0});
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A name that is an existing file nobody may execute is a document.
bool is_document(const char* program) {
    struct stat st;
    // A bare command such as ls, with no file of that name in the current directory, fails stat
    // and so remains a program for the PATH search.
    if (!program[0] || stat(program, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    return access(program, X_OK) != 0;
}

// Frees the action list on every return path of os_launch, but only if its initialisation
// succeeded.
struct Actions {
    posix_spawn_file_actions_t fa;
    bool ready = false;
    Actions() { ready = posix_spawn_file_actions_init(&fa) == 0; }
    ~Actions() {
        if (ready) posix_spawn_file_actions_destroy(&fa);
    }
};

}  // namespace

// A quote has meaning only at the start of a word, and there are no escapes: a "b c" gives a and b
// c, while x"y z" gives x"y and z". Null text has no words. On an error, the words before it have
// already gone to the sink.
int os_split_words(const char* text, OsWordSink word, void* user) {
    if (!text) return 0;
    int count = 0;
    const char* p = text;
    for (;;) {
        while (is_blank(*p)) ++p;
        if (!*p) return 0;
        if (++count > OS_MAX_WORDS) return ERR_WRONGUSAGE;
        if (*p == '"') {
            const char* end = p + 1;
            while (*end && *end != '"') ++end;
            if (!*end) return ERR_WRONGUSAGE;
            word(user, p + 1, static_cast<size_t>(end - p - 1), 1);
            p = end + 1;
        } else {
            const char* end = p;
            while (*end && !is_blank(*end)) ++end;
            word(user, p, static_cast<size_t>(end - p), 0);
            p = end;
        }
    }
}

int os_launch(const char* program, const char* arguments, const char* directory, uint32_t flags, int capture,
              int* out_pid, int* out_fd) {
    if (out_fd) *out_fd = -1;
    if (!program || !*program) return ERR_WRONGUSAGE;
    std::vector<Word> words;
    if (int e = os_split_words(arguments, add_word, &words)) return e;
    std::string output_file;
    std::vector<std::string> args;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i].text;
        // Accepts >out as one word and > out as two; the file name may be quoted. A quoted ">out"
        // stays an ordinary argument, and the last redirection wins.
        if (!words[i].quoted && !w.empty() && w[0] == '>') {
            if (w.size() > 1) {
                output_file = w.substr(1);
            } else if (i + 1 < words.size()) {
                output_file = words[++i].text;
            } else {
                return ERR_WRONGUSAGE;
            }
            continue;
        }
        args.push_back(w);
    }
    std::vector<std::string> argv_text;
    // A document is passed to the opener alone; the words in args are not handed on.
    if (!(flags & OS_RUN_FORCEEXE) && is_document(program)) {
        argv_text.push_back("xdg-open");
        argv_text.push_back(program);
    } else {
        argv_text.push_back(program);
        for (std::string& a : args) argv_text.push_back(std::move(a));
    }
    std::vector<char*> argv;
    // These pointers reach into argv_text, so they are taken only once it is complete. Adding a
    // string later could move the others and leave the pointers dangling.
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    Actions actions;
    if (!actions.ready) return ERR_EXECUTE;
    // The working directory first: an output file is named relative to it.
    if (directory && *directory) posix_spawn_file_actions_addchdir_np(&actions.fa, directory);
    int pipe_fds[2] = {-1, -1};
    if (capture) {
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) return ERR_PIPE;
        // Only the reading end becomes non-blocking; the child still writes to an ordinary
        // blocking pipe.
        fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
        // The copies made by dup2 don't carry O_CLOEXEC, so descriptors 1 and 2 survive the exec
        // while the original pipe ends close.
        posix_spawn_file_actions_adddup2(&actions.fa, pipe_fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions.fa, pipe_fds[1], 2);
    }
    // Added after the pipe, so the file replaces it for both output streams when capture is also
    // on.
    if (!output_file.empty()) {
        posix_spawn_file_actions_addopen(&actions.fa, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions.fa, 1, 2);
    }
    // What this program wrote so far comes before what the child writes.
    fflush(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions.fa, nullptr, argv.data(), environ);
    // While this copy of the writing end stayed open, the reader would never see the end of the
    // output.
    if (capture) close(pipe_fds[1]);
    if (rc != 0) {
        if (capture) close(pipe_fds[0]);
        return ERR_EXECUTE;
    }
    if (out_pid) *out_pid = pid;
    if (capture) {
        if (out_fd) {
            *out_fd = pipe_fds[0];
        } else {
            close(pipe_fds[0]);
        }
    }
    return 0;
}

// Returns 1 once the child is collected, 0 while it still runs (only without block), and -1 when
// there is no such child to wait for. A child killed by a signal gives exit code -1.
int os_process_wait(int pid, int block, int* exit_code) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return 1;
}

int os_open_document(const char* target) {
    if (!target || !*target) return ERR_WRONGUSAGE;
    // The text is the opener's one argument as it stands: no shell sees it.
    std::string opener = "xdg-open", text = target;
    char* argv[] = {opener.data(), text.data(), nullptr};
    fflush(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return ERR_EXECUTE;
    os_process_release(pid);
    return 0;
}

void os_process_release(int pid) {
    // waitpid reads 0 and negative numbers as groups of children, so such a pid could collect a
    // child that someone else is waiting for.
    if (pid <= 0) return;
    try {
        std::thread([pid] { os_process_wait(pid, 1, nullptr); }).detach();
    } catch (...) {
        // Without a thread the child is collected here, after it ends.
        os_process_wait(pid, 1, nullptr);
    }
}

// Turns read's results round for polling: a positive count is data, 0 means nothing yet, and -1
// means the end or an error.
long os_pipe_read(int fd, void* buffer, size_t size) {
    for (;;) {
        const ssize_t n = read(fd, buffer, size);
        if (n > 0) return static_cast<long>(n);
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

void os_pipe_close(int fd) {
    if (fd >= 0) close(fd);
}

// The return value tells only whether the program started; its own failure shows in *exit_code.
// With OS_RUN_NOWAIT *exit_code isn't written.
int os_run_program(const char* program, const char* arguments, const char* directory, const char* /*verb*/,
                   uint32_t flags, int* exit_code) {
    int pid = -1;
    if (int e = os_launch(program, arguments, directory, flags, 0, &pid, nullptr)) return e;
    if (flags & OS_RUN_NOWAIT) {
        os_process_release(pid);
        return 0;
    }
    int code = 0;
    if (os_process_wait(pid, 1, &code) == 1 && exit_code) *exit_code = code;
    return 0;
}
