#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "platform/handle.hpp"
#include "platform/os_error.hpp"
#include "platform/process_input.hpp"

extern char** environ;

namespace korvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the output is still read once the tool has exited (or been
// killed) while something it started keeps the pipe open.
constexpr auto kDrainGrace = std::chrono::seconds(2);
// The longest pause between two looks at the context.
constexpr auto kTick = std::chrono::milliseconds(50);

std::string signalText(int sig) {
    const char* name = strsignal(sig);
    std::string s = name ? name : ("signal " + std::to_string(sig));
    if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }


// A descriptor numbered 3 or above: if this process runs with 0, 1 or 2
// closed, a pipe could land there and be overwritten by the child's own
// standard streams before it is duplicated onto them.
int aboveStdio(int fd) {
    if (fd > 2) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Ends the tool's process group and reaps the tool whatever way the run is
// left. The tool is reaped last so that its id — which is also the group's —
// cannot be reused while the group is still signalled.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            int status;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void killGroup() const { ::kill(-pid_, SIGKILL); }

    bool exited() const {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
        return info.si_pid == pid_;
    }

    // Kills what is left of the group, then reaps the tool.
    Result<int> finish() {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        pid_t pid = pid_;
        pid_ = -1;
        if (r != pid) return fail("wait: " + osErrorText(errno));
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) {
            std::string msg = "signal: " + signalText(WTERMSIG(status));
            if (WCOREDUMP(status)) msg += " (core dumped)";
            return fail(msg);
        }
        return fail("wait: unexpected status " + std::to_string(status));
    }

private:
    pid_t pid_;
};

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end
// this whole program. While a child's input is written the signal is blocked
// on this thread; one raised meanwhile is taken off before unblocking.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeBlocked() {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
            timespec none{};
            sigtimedwait(&pipe_, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t pipe_, old_;
};

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Carries a feed to the child's input on a thread of its own, so that the
// caller's writes never wait for the child. Each chunk goes out in full before
// the next one is taken; the pipe is written without blocking and looked at
// every tick, so stopping never waits on a child that stopped reading (or on
// something outside its group holding the pipe). The pipe is closed when the
// feed is, which the child reads as the end of its input.
class FeedWriter {
public:
    FeedWriter() = default;
    ~FeedWriter() { stop(); }
    FeedWriter(const FeedWriter&) = delete;
    FeedWriter& operator=(const FeedWriter&) = delete;

    void start(uniqueFd pipe, std::shared_ptr<inputFeed> feed) {
        feed_ = std::move(feed);
        thread_ = std::thread([this, pipe = std::move(pipe)]() mutable {
            SigpipeBlocked noSigpipe;
            std::string chunk;
            while (feed_->next(chunk)) {
                if (!writeAll(pipe, chunk)) break;
            }
            // Also when the child stopped reading: later writes are refused.
            feed_->close();
        });
    }
    // The run is over: the feed is closed and whatever it still held is dropped.
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        feed_->close();
        thread_.join();
    }

private:
    bool writeAll(const uniqueFd& pipe, std::string_view left) {
        while (!left.empty()) {
            if (stopping_) return false;
            pollfd p{pipe.get(), POLLOUT, 0};
            int n = ::poll(&p, 1, static_cast<int>(kTick.count()));
            if (n < 0 && errno != EINTR) return false;
            if (n <= 0) continue;
            ssize_t put = ::write(pipe.get(), left.data(), std::min<size_t>(left.size(), 65536));
            if (put > 0) left.remove_prefix(static_cast<size_t>(put));
            else if (put < 0 && errno != EAGAIN && errno != EINTR) return false;
        }
        return true;
    }

    std::shared_ptr<inputFeed> feed_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

}  // namespace

Error exitStatusError(int code) { return Error("exit status " + std::to_string(code)); }

Result<std::shared_ptr<const openedFolder>> openedFolder::open(const std::string& path) {
    if (hasNul(path)) return fail("open " + path + ": invalid argument");
    uniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return fail("open " + path + ": " + osErrorText(errno));
    // The descriptor's own path, not the text's: whatever was swapped in
    // after the open, this is the folder the child will start in.
    char buf[PATH_MAX + 1];
    std::string link = "/proc/self/fd/" + std::to_string(fd.get());
    ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
    if (n <= 0 || buf[0] != '/') return fail("open " + path + ": cannot tell where the opened folder is");
    return std::shared_ptr<const openedFolder>(new openedFolder(fd.release(), std::string(buf, static_cast<size_t>(n))));
}

openedFolder::~openedFolder() { ::close(static_cast<int>(native_)); }

namespace {

// A pipe whose ends sit above the standard descriptors, closed on exec.
Status openPipe(uniqueFd& readEnd, uniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail("pipe: " + osErrorText(errno));
    readEnd.reset(aboveStdio(fds[0]));
    writeEnd.reset(aboveStdio(fds[1]));
    if (readEnd.get() < 0 || writeEnd.get() < 0) return fail("pipe: " + osErrorText(errno));
    return {};
}

// One read from a ready pipe into `sink`; false once the pipe has ended.
bool readInto(const uniqueFd& fd, char* buf, size_t size, const OutputSink& sink) {
    ssize_t got = ::read(fd.get(), buf, size);
    if (got > 0) {
        sink(std::string_view(buf, static_cast<size_t>(got)));
        return true;
    }
    return got < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

Result<int> runProcess(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const OutputSink& sink, const processOptions& opts) {
    // A feed handed over is closed whatever way the run ends, so its writer
    // hears that nothing reads it.
    feedCloser closeFeed(opts.feed);
    if (auto ok = checkInput(program, opts); !ok) return fail(ok.error());
    if (ctx.done()) return fail(ctx.cancelled() ? "context canceled" : "context deadline exceeded");
    if (hasNul(program) || hasNul(cwd)) return fail("fork/exec " + program + ": invalid argument");
    for (const auto& a : args) {
        if (hasNul(a)) return fail("fork/exec " + program + ": an argument holds a NUL character");
    }
    if (!cwd.empty() && !opts.folder) {
        struct stat st {};
        if (::stat(cwd.c_str(), &st) != 0) return fail("chdir " + cwd + ": " + osErrorText(errno));
        if (!S_ISDIR(st.st_mode)) return fail("chdir " + cwd + ": not a directory");
    }

    uniqueFd readEnd, writeEnd;
    if (auto ok = openPipe(readEnd, writeEnd); !ok) return fail(ok.error());
    uniqueFd errRead, errWrite;
    if (opts.errors) {
        if (auto ok = openPipe(errRead, errWrite); !ok) return fail(ok.error());
    }
    uniqueFd inRead, inWrite;
    const bool piped = opts.input || opts.feed;
    if (piped) {
        if (auto ok = openPipe(inRead, inWrite); !ok) return fail(ok.error());
        ::fcntl(inWrite.get(), F_SETFL, ::fcntl(inWrite.get(), F_GETFL) | O_NONBLOCK);
    }
    std::optional<SigpipeBlocked> noSigpipe;
    if (opts.input) noSigpipe.emplace();

    SpawnSetup setup;
    // The child gets the null device or the input pipe as input, the output
    // pipe as both outputs (or the error pipe as standard error), and nothing else: every other descriptor is
    // closed whatever its flags, so none opened by another thread without
    // O_CLOEXEC can leak.
    if (piped) posix_spawn_file_actions_adddup2(&setup.actions, inRead.get(), 0);
    else posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions, opts.errors ? errWrite.get() : writeEnd.get(), 2);
    if (opts.folder) posix_spawn_file_actions_addfchdir_np(&setup.actions, static_cast<int>(opts.folder->native()));
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (!cwd.empty() && !opts.folder) posix_spawn_file_actions_addchdir_np(&setup.actions, cwd.c_str());

    // A group of its own, so the deadline reaches whatever the tool starts;
    // signal dispositions and mask back to defaults (an ignored SIGPIPE would
    // otherwise be inherited).
    sigset_t none, all;
    sigemptyset(&none);
    sigemptyset(&all);
    for (int s = 1; s < NSIG; ++s) {
        if (s != SIGKILL && s != SIGSTOP) sigaddset(&all, s);
    }
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    writeEnd.reset();
    errWrite.reset();
    inRead.reset();
    if (rc != 0) return fail("fork/exec " + program + ": " + osErrorText(rc));

    // The input goes out as the pipe takes it, in the same loop that reads
    // the output, so neither side can stall the other.
    std::string_view inputLeft = opts.input ? std::string_view(*opts.input) : std::string_view();
    if (opts.input && inputLeft.empty()) inWrite.reset();

    // Declared before the child: the group is killed before the writer is
    // joined, whatever way the run is left.
    FeedWriter feedWriter;
    if (opts.feed) feedWriter.start(std::move(inWrite), opts.feed);

    Child child(pid);
    bool killed = false;
    std::optional<Clock::time_point> stopReadingAt;
    char buf[65536];

    for (;;) {
        if (!killed && ctx.done()) {
            child.killGroup();
            killed = true;
            if (!stopReadingAt) stopReadingAt = Clock::now() + kDrainGrace;
        }
        if (!stopReadingAt && child.exited()) stopReadingAt = Clock::now() + kDrainGrace;

        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kTick);
        if (auto dl = ctx.deadline(); dl && !killed) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Clock::now()) +
                        std::chrono::milliseconds(1);
            if (left < wait) wait = left < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : left;
        }
        if (stopReadingAt && Clock::now() >= *stopReadingAt) break;

        // A descriptor of -1 is left out by poll: a closed pipe, or input not given.
        pollfd p[3] = {{readEnd.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}, {inWrite.get(), POLLOUT, 0}};
        int n = ::poll(p, 3, static_cast<int>(wait.count()));
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n == 0) continue;
        if (inWrite.get() >= 0 && p[2].revents) {
            ssize_t put = ::write(inWrite.get(), inputLeft.data(), std::min<size_t>(inputLeft.size(), 65536));
            if (put > 0) inputLeft.remove_prefix(static_cast<size_t>(put));
            // Everything written, or the tool will not read any more of it.
            if (inputLeft.empty() || (put < 0 && errno != EAGAIN && errno != EINTR)) inWrite.reset();
        }
        // Each output pipe is read until every writer has closed it.
        if (errRead.get() >= 0 && p[1].revents && !readInto(errRead, buf, sizeof buf, opts.errors)) errRead.reset();
        if (readEnd.get() >= 0 && p[0].revents && !readInto(readEnd, buf, sizeof buf, sink)) readEnd.reset();
        if (readEnd.get() < 0 && errRead.get() < 0) break;
    }
    readEnd.reset();
    errRead.reset();
    inWrite.reset();

    // The tool may have closed its outputs and still be running: its end is
    // awaited under the same deadline.
    while (!child.exited()) {
        if (!killed && ctx.done()) {
            child.killGroup();
            killed = true;
        }
        ctx.waitFor(kTick);
    }
    feedWriter.stop();
    return child.finish();
}

}  // namespace korvane::platform
