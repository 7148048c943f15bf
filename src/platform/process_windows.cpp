#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/final_path_windows.hpp"
#include "platform/handle.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/process_input.hpp"
#include "platform/utf16_windows.hpp"
#include "platform/winquote.hpp"

namespace korvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long the output is still read once the tool has exited (or been
// killed) while something it started keeps the pipe open.
constexpr auto kDrainGrace = std::chrono::seconds(2);
// The longest pause between two looks at the context.
constexpr DWORD kTickMs = 50;


bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

std::string lastError() { return windowsErrorText(GetLastError()); }

// An anonymous pipe cannot be waited on with a time limit, so the read end is
// a named pipe opened for overlapped reads; the child gets an ordinary
// (synchronous) handle to the other end.
struct OutputPipe {
    uniqueHandle read;
    uniqueHandle write;  // inheritable
};

Result<OutputPipe> makeOutputPipe() {
    static std::atomic<unsigned> counter{0};
    std::wstring name = L"\\\\.\\pipe\\korvane-out-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
    OutputPipe p;
    p.read.reset(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr));
    if (!p.read.valid()) return fail("pipe: " + lastError());
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    p.write.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!p.write.valid()) return fail("pipe: " + lastError());
    return p;
}

class AttributeList {
public:
    explicit AttributeList(HANDLE* handles, size_t count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buf_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
            list_ = nullptr;
            return;
        }
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                       nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    ~AttributeList() {
        if (list_) DeleteProcThreadAttributeList(list_);
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<char> buf_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The tool and everything it starts. With the job, killing reaches the whole
// tree, and closing the job's last handle when the run ends kills whatever
// is left of it.
class Tree {
public:
    Tree(HANDLE process, HANDLE job) : process_(process), job_(job) {}
    ~Tree() {
        kill();
        WaitForSingleObject(process_.get(), INFINITE);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    HANDLE process() const { return process_.get(); }
    bool exited() const { return WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0; }
    void kill() {
        if (job_.valid()) TerminateJobObject(job_.get(), 1);
        TerminateProcess(process_.get(), 1);
    }

private:
    uniqueHandle process_;
    uniqueHandle job_;
};

// Writes a child's input on a thread of its own (an anonymous pipe cannot be
// written with a time limit) and closes the pipe when done, which the child
// reads as the end of its input: a text given whole, or a feed's texts in
// order until the feed is closed. The write fails, and the thread ends, as
// soon as nothing can read the pipe any more: the tool and its tree are
// killed before this is joined. A write still blocked when the run stops
// (the pipe held by something that does not read it) is cancelled.
class InputWriter {
public:
    InputWriter() = default;
    ~InputWriter() { stop(); }
    InputWriter(const InputWriter&) = delete;
    InputWriter& operator=(const InputWriter&) = delete;

    void start(HANDLE pipe, const std::string& input) {
        launch(pipe, [this, &input](HANDLE h) { writeAll(h, input); });
    }
    void start(HANDLE pipe, std::shared_ptr<inputFeed> feed) {
        feed_ = std::move(feed);
        launch(pipe, [this](HANDLE h) {
            std::string chunk;
            while (feed_->next(chunk)) {
                if (!writeAll(h, chunk)) break;
            }
            // Also when the child stopped reading: later writes are refused.
            feed_->close();
        });
    }
    // The run is over: a feed is closed and whatever it still held is dropped.
    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        if (feed_) feed_->close();
        while (!done_) {
            if (HANDLE self = self_) CancelSynchronousIo(self);
            Sleep(10);
        }
        thread_.join();
        if (HANDLE self = self_) CloseHandle(self);
    }

private:
    template <class Body>
    void launch(HANDLE pipe, Body body) {
        thread_ = std::thread([this, pipe, body] {
            uniqueHandle owned(pipe);
            // Its own handle, for cancelling a write that blocks.
            HANDLE self = nullptr;
            DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            self_ = self;
            body(pipe);
            done_ = true;
        });
    }
    bool writeAll(HANDLE pipe, std::string_view text) {
        size_t off = 0;
        while (off < text.size()) {
            if (stopping_) return false;
            DWORD put = 0;
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - off, 65536));
            if (!WriteFile(pipe, text.data() + off, chunk, &put, nullptr)) return false;
            off += put;
        }
        return true;
    }

    std::shared_ptr<inputFeed> feed_;
    std::thread thread_;
    std::atomic<bool> stopping_{false}, done_{false};
    std::atomic<HANDLE> self_{nullptr};
};

// Reads a child's standard error on a thread of its own, when the caller
// wants it apart: the calling thread collects what came between its looks at
// the output pipe. The pipe ends when every writer has gone (the tree is
// killed before this is destroyed); a read that still blocks then, held open
// by something outside the job, is cancelled.
class ErrorReader {
public:
    ErrorReader() = default;
    ~ErrorReader() { stop(); }
    ErrorReader(const ErrorReader&) = delete;
    ErrorReader& operator=(const ErrorReader&) = delete;

    void start(HANDLE pipe) {
        thread_ = std::thread([this, pipe] {
            uniqueHandle owned(pipe);
            // Its own handle, for cancelling a read that blocks.
            HANDLE self = nullptr;
            DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            self_ = self;
            std::vector<char> buf(65536);
            DWORD got = 0;
            while (!stopping_ && ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) && got > 0) {
                std::lock_guard lk(mu_);
                text_.append(buf.data(), got);
            }
            done_ = true;
        });
    }
    // What arrived since the last call.
    std::string take() {
        std::lock_guard lk(mu_);
        return std::exchange(text_, {});
    }
    // Waits up to `grace` for the pipe to end, then cancels the read.
    void stop(std::chrono::milliseconds grace = {}) {
        if (!thread_.joinable()) return;
        for (auto end = Clock::now() + grace; !done_ && Clock::now() < end;) Sleep(10);
        stopping_ = true;
        while (!done_) {
            if (HANDLE self = self_) CancelSynchronousIo(self);
            Sleep(10);
        }
        thread_.join();
        if (HANDLE self = self_) CloseHandle(self);
    }

private:
    std::thread thread_;
    std::atomic<bool> stopping_{false}, done_{false};
    std::atomic<HANDLE> self_{nullptr};
    std::mutex mu_;
    std::string text_;
};

Result<int> run(const Context& ctx, const std::string& program, std::wstring commandLine, const std::string& cwd,
                const OutputSink& sink, const processOptions& opts) {
    // A feed handed over is closed whatever way the run ends, so its writer
    // hears that nothing reads it.
    feedCloser closeFeed(opts.feed);
    if (auto ok = checkInput(program, opts); !ok) return fail(ok.error());
    if (ctx.done()) return fail(ctx.cancelled() ? "context canceled" : "context deadline exceeded");
    if (hasNul(program) || hasNul(cwd)) return fail("fork/exec " + program + ": invalid argument");

    auto pipe = makeOutputPipe();
    if (!pipe) return fail(pipe.error());
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    uniqueHandle input;  // the child's standard input: the null device or the read end of the input pipe
    uniqueHandle inputWrite;
    if (opts.input || opts.feed) {
        HANDLE r = nullptr, w = nullptr;
        if (!CreatePipe(&r, &w, &sa, 0)) return fail("pipe: " + lastError());
        input.reset(r);
        inputWrite.reset(w);
        SetHandleInformation(inputWrite.get(), HANDLE_FLAG_INHERIT, 0);
    } else {
        input.reset(
            CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
        if (!input.valid()) return fail("open NUL: " + lastError());
    }

    // Standard error apart: an ordinary pipe, read on a thread of its own.
    uniqueHandle errorRead, errorWrite;
    if (opts.errors) {
        HANDLE r = nullptr, w = nullptr;
        if (!CreatePipe(&r, &w, &sa, 0)) return fail("pipe: " + lastError());
        errorRead.reset(r);
        errorWrite.reset(w);
        SetHandleInformation(errorRead.get(), HANDLE_FLAG_INHERIT, 0);
    }

    // Only these handles reach the child, whatever else in this process
    // happens to be inheritable.
    HANDLE inherited[3] = {pipe->write.get(), input.get(), errorWrite.get()};
    AttributeList attrs(inherited, opts.errors ? 3 : 2);
    if (!attrs.get()) return fail("fork/exec " + program + ": " + lastError());

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof(si);
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = input.get();
    si.StartupInfo.hStdOutput = pipe->write.get();
    si.StartupInfo.hStdError = opts.errors ? errorWrite.get() : pipe->write.get();
    si.lpAttributeList = attrs.get();

    uniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (job.valid()) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
    }

    std::wstring app = widen(program);
    std::wstring dir = widen(opts.folder ? opts.folder->realPath() : cwd);
    const bool hasDir = opts.folder || !cwd.empty();
    commandLine.push_back(L'\0');
    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so nothing it starts can escape.
    BOOL ok = CreateProcessW(
        app.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr,
        hasDir ? dir.c_str() : nullptr, &si.StartupInfo, &pi);
    DWORD startErr = GetLastError();
    pipe->write.reset();
    errorWrite.reset();
    input.reset();
    if (!ok) return fail("fork/exec " + program + ": " + windowsErrorText(startErr));

    uniqueHandle thread(pi.hThread);
    if (job.valid() && !AssignProcessToJobObject(job.get(), pi.hProcess)) job.reset();
    // Declared before the tree so that the tree is killed before the writer
    // is joined.
    InputWriter writer;
    ErrorReader errorReader;
    Tree tree(pi.hProcess, job.release());
    ResumeThread(thread.get());
    thread.reset();
    if (opts.input) writer.start(inputWrite.release(), *opts.input);
    if (opts.feed) writer.start(inputWrite.release(), opts.feed);
    if (opts.errors) errorReader.start(errorRead.release());
    auto passErrors = [&] {
        if (!opts.errors) return;
        if (std::string e = errorReader.take(); !e.empty()) opts.errors(e);
    };

    uniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    if (!ConnectNamedPipe(pipe->read.get(), &ov)) {
        DWORD e = GetLastError();
        if (e == ERROR_IO_PENDING) {
            CancelIoEx(pipe->read.get(), &ov);
            DWORD ignored;
            GetOverlappedResult(pipe->read.get(), &ov, &ignored, TRUE);
        }
    }

    bool killed = false;
    bool pending = false;
    std::optional<Clock::time_point> stopReadingAt;
    std::vector<char> buf(65536);
    DWORD got = 0;

    for (;;) {
        passErrors();
        if (!killed && ctx.done()) {
            if (!tree.exited()) {
                tree.kill();
                killed = true;
            }
            if (!stopReadingAt) stopReadingAt = Clock::now() + kDrainGrace;
        }
        if (!stopReadingAt && tree.exited()) stopReadingAt = Clock::now() + kDrainGrace;
        if (stopReadingAt && Clock::now() >= *stopReadingAt) break;

        if (!pending) {
            ResetEvent(event.get());
            if (ReadFile(pipe->read.get(), buf.data(), static_cast<DWORD>(buf.size()), nullptr, &ov)) {
                if (!GetOverlappedResult(pipe->read.get(), &ov, &got, FALSE)) break;
                if (got > 0) sink(std::string_view(buf.data(), got));
                continue;
            }
            DWORD e = GetLastError();
            if (e != ERROR_IO_PENDING) break;  // ERROR_BROKEN_PIPE: every writer has closed
            pending = true;
        }
        if (WaitForSingleObject(event.get(), kTickMs) != WAIT_OBJECT_0) continue;
        pending = false;
        if (!GetOverlappedResult(pipe->read.get(), &ov, &got, FALSE)) break;
        if (got > 0) sink(std::string_view(buf.data(), got));
    }
    if (pending) {
        CancelIoEx(pipe->read.get(), &ov);
        GetOverlappedResult(pipe->read.get(), &ov, &got, TRUE);
    }
    pipe->read.reset();

    // The tool may have closed its outputs and still be running: its end is
    // awaited under the same deadline.
    while (WaitForSingleObject(tree.process(), kTickMs) == WAIT_TIMEOUT) {
        if (!killed && ctx.done()) {
            tree.kill();
            killed = true;
        }
    }
    writer.stop();
    if (opts.errors) {
        errorReader.stop(std::chrono::duration_cast<std::chrono::milliseconds>(kDrainGrace));
        passErrors();
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(tree.process(), &code)) return fail("wait: " + lastError());
    if (killed) return fail("killed");
    return static_cast<int>(code);
}

}  // namespace

Error exitStatusError(int code) { return Error("exit status " + std::to_string(static_cast<unsigned>(code))); }

Result<std::shared_ptr<const openedFolder>> openedFolder::open(const std::string& path) {
    if (hasNul(path)) return fail("open " + path + ": invalid argument");
    // Read access makes the share mode count; without FILE_SHARE_DELETE the
    // folder cannot be renamed, removed or replaced while this is open.
    uniqueHandle h(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return fail("open " + path + ": " + lastError());
    BY_HANDLE_FILE_INFORMATION info{};
    auto real = finalPathOf(h.get());
    if (!GetFileInformationByHandle(h.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !real)
        return fail("open " + path + ": not a folder");
    return std::shared_ptr<const openedFolder>(new openedFolder(reinterpret_cast<intptr_t>(h.release()), *real));
}

openedFolder::~openedFolder() { CloseHandle(reinterpret_cast<HANDLE>(native_)); }

Result<int> runProcess(const Context& ctx, const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const OutputSink& sink, const processOptions& opts) {
    for (const auto& a : args) {
        if (hasNul(a)) return fail("fork/exec " + program + ": an argument holds a NUL character");
    }
    return run(ctx, program, widen(buildWindowsCommandLine(program, args)), cwd, sink, opts);
}

Result<int> runProcessCommandLine(const Context& ctx, const std::string& program, const std::string& commandLine,
                                  const std::string& cwd, const OutputSink& sink, const processOptions& opts) {
    if (hasNul(commandLine)) return fail("fork/exec " + program + ": the command line holds a NUL character");
    return run(ctx, program, widen(commandLine), cwd, sink, opts);
}

}  // namespace korvane::platform
