#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "platform/env.h"
#include "platform/oserror.h"
#include "platform/process.h"

extern char** environ;

namespace lumora::platform {

namespace {

std::unexpected<Error> ErrnoError(int code) { return SystemFailure(static_cast<SystemCode>(code)); }

// A file descriptor, closed when the object goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

std::optional<ProcessId> ParsePid(std::string_view text) {
    ProcessId pid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return pid;
}

// Splits a command line into arguments the way Windows programs do
// (CommandLineToArgvW): the program name ends at the first blank or in
// double quotes; in the other arguments 2n backslashes before a double
// quote give n backslashes and a quote that opens or closes a quoted part,
// 2n+1 give n backslashes and a literal quote, and "" inside a quoted part
// gives a literal quote.
std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> args;
    size_t i = 0;
    auto blank = [&](size_t at) { return at < line.size() && (line[at] == ' ' || line[at] == '\t'); };
    while (blank(i)) ++i;
    if (i >= line.size()) return args;

    std::string arg;
    if (line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') arg += line[i++];
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && !blank(i)) arg += line[i++];
    }
    args.push_back(std::move(arg));

    while (i < line.size()) {
        while (blank(i)) ++i;
        if (i >= line.size()) break;
        arg.clear();
        bool quoted = false;
        size_t backslashes = 0;
        for (; i < line.size() && (quoted || !blank(i)); ++i) {
            const char c = line[i];
            if (c == '\\') {
                arg += c;
                ++backslashes;
                continue;
            }
            if (c == '"') {
                arg.resize(arg.size() - (backslashes + 1) / 2);
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else {
                arg += c;
            }
            backslashes = 0;
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// The state letter of /proc/<pid>/stat read through the process's /proc
// folder, or nothing when the process has been reaped.
Result<std::optional<char>> ProcState(int procDir) {
    UniqueFd stat(::openat(procDir, "stat", O_RDONLY | O_CLOEXEC));
    if (!stat) {
        if (errno == ESRCH || errno == ENOENT) return std::optional<char>();
        return ErrnoError(errno);
    }
    char buffer[512];
    const ssize_t n = ::read(stat.get(), buffer, sizeof(buffer));
    if (n < 0) {
        if (errno == ESRCH) return std::optional<char>();
        return ErrnoError(errno);
    }
    // "pid (comm) S ...": the name may hold blanks and parentheses.
    const std::string_view text(buffer, static_cast<size_t>(n));
    const size_t close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 >= text.size()) return ErrnoError(EIO);
    return std::optional<char>(text[close + 2]);
}

}  // namespace

ProcessId CurrentProcessId() { return static_cast<ProcessId>(::getpid()); }

Result<std::vector<ProcessId>> ListProcesses() {
    DIR* dir = ::opendir("/proc");
    if (!dir) return ErrnoError(errno);
    std::vector<ProcessId> ids;
    while (const dirent* entry = ::readdir(dir)) {
        if (auto pid = ParsePid(entry->d_name)) ids.push_back(*pid);
    }
    ::closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

namespace {

// The file system path of the executable of the process whose /proc folder
// `procDir` is: "/proc" for one looked up by ID.
std::optional<std::string> ExecutablePath(int procDir, const char* link) {
    // The link is unreadable for a zombie and for a process this one may not
    // inspect.
    std::string target(4096, '\0');
    const ssize_t n = ::readlinkat(procDir, link, target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<size_t>(n));
    // A program whose file was deleted or replaced while it runs keeps its
    // name, as on Windows.
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    return target;
}

std::optional<std::string> ExecutablePath(ProcessId pid) {
    return ExecutablePath(AT_FDCWD, ("/proc/" + std::to_string(pid) + "/exe").c_str());
}

int SendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace

std::optional<std::string> ProcessImageName(ProcessId pid) {
    std::optional<std::string> target = ExecutablePath(pid);
    if (!target) return std::nullopt;
    const size_t slash = target->rfind('/');
    return slash == std::string::npos ? *target : target->substr(slash + 1);
}

std::optional<std::string> ProcessImagePath(ProcessId pid) {
    std::optional<std::string> target = ExecutablePath(pid);
    if (!target) return std::nullopt;
    return EngineName(*target);
}

struct Process::Impl {
    UniqueFd pidfd;    // the process itself: signals, and readable once it has ended
    UniqueFd procDir;  // its /proc folder, opened while pidfd held its ID: bound to it too
};

Process::Process(ProcessId pid, std::unique_ptr<Impl> impl) : pid_(pid), impl_(std::move(impl)) {}
Process::Process(Process&& other) noexcept = default;
Process& Process::operator=(Process&& other) noexcept = default;
Process::~Process() = default;

Result<Process> Process::Open(ProcessId pid) {
    auto impl = std::make_unique<Impl>();
    impl->pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    if (!impl->pidfd && errno != ENOSYS) return ErrnoError(errno);
    const std::string path = "/proc/" + std::to_string(pid);
    impl->procDir = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!impl->procDir) return ErrnoError(errno == ENOENT ? ESRCH : errno);
    // The folder names the process the pidfd holds when that process still
    // had its ID after the folder was opened (a zombie keeps it too).
    if (impl->pidfd && SendSignal(impl->pidfd.get(), 0) != 0 && errno == ESRCH) return ErrnoError(ESRCH);
    return Process(pid, std::move(impl));
}

std::optional<std::string> Process::ImagePath() const {
    if (!impl_) return std::nullopt;
    std::optional<std::string> target = ExecutablePath(impl_->procDir.get(), "exe");
    if (!target) return std::nullopt;
    return EngineName(*target);
}

namespace {

// Sends a signal through the process's own descriptor, which cannot reach
// another process that was given the same ID.
Result<void> Signal(const Process::Impl& impl, int signal) {
    const int fd = impl.pidfd ? impl.pidfd.get() : impl.procDir.get();
    if (SendSignal(fd, signal) != 0) return ErrnoError(errno);
    return {};
}

}  // namespace

Result<CloseAnswer> Process::AskToClose(std::chrono::milliseconds) {
    if (!impl_) return ErrnoError(EBADF);
    TRY(Signal(*impl_, SIGTERM));
    return CloseAnswer::Signalled;
}

Result<void> Process::Terminate(uint32_t) {
    if (!impl_) return ErrnoError(EBADF);
    return Signal(*impl_, SIGKILL);
}

Result<bool> Process::WaitForExit(std::chrono::milliseconds timeout) {
    if (!impl_) return ErrnoError(EBADF);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto state = ProcState(impl_->procDir.get());
        if (!state) return std::unexpected(state.error());
        // Reaped, a zombie, or dead: the process has ended.
        if (!*state || **state == 'Z' || **state == 'X' || **state == 'x') return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (impl_->pidfd) {
            // Readable once the process has ended.
            pollfd ended{impl_->pidfd.get(), POLLIN, 0};
            if (::poll(&ended, 1, static_cast<int>(std::min<long long>(left.count(), 60'000))) < 0 && errno != EINTR)
                return ErrnoError(errno);
        } else {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(10)));
        }
    }
}

Result<ProcessId> StartDetached(std::string_view program, std::string_view commandLine,
                                std::string_view workingFolder, std::intptr_t passedHandle) {
    const std::string file = NativePath(program).string();
    const std::string folder = workingFolder.empty() ? std::string() : NativePath(workingFolder).string();
    std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty()) args.emplace_back(program);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int rc = posix_spawn_file_actions_init(&actions)) return ErrnoError(rc);
    if (int rc = posix_spawnattr_init(&attributes)) {
        posix_spawn_file_actions_destroy(&actions);
        return ErrnoError(rc);
    }
    struct Cleanup {
        posix_spawn_file_actions_t* a;
        posix_spawnattr_t* b;
        ~Cleanup() {
            posix_spawn_file_actions_destroy(a);
            posix_spawnattr_destroy(b);
        }
    } cleanup{&actions, &attributes};

    int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!rc) rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!rc) rc = posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Only the standard descriptors (and the passed one, as 3) go to the new
    // process.
    constexpr int kPassed = 3;
    if (!rc && passedHandle != -1) rc = posix_spawn_file_actions_adddup2(&actions, static_cast<int>(passedHandle), kPassed);
    if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&actions, passedHandle != -1 ? kPassed + 1 : kPassed);
    if (!rc && !folder.empty()) rc = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (!rc) rc = posix_spawnattr_setsigmask(&attributes, &none);
    if (!rc) rc = posix_spawnattr_setsigdefault(&attributes, &all);
    if (!rc) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                          POSIX_SPAWN_SETSIGDEF);
    if (rc) return ErrnoError(rc);

    // Windows runs any file it is asked to, and files written for it carry no
    // execute bits here (the extraction writes 0666): grant them where reading
    // is granted, as the program is about to run anyway.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const mode_t exec = S_IXUSR | ((st.st_mode & S_IRGRP) ? S_IXGRP : 0) | ((st.st_mode & S_IROTH) ? S_IXOTH : 0);
        if ((st.st_mode & exec) != exec) (void)::chmod(file.c_str(), (st.st_mode & 07777) | exec);
    }

    pid_t pid = 0;
    rc = ::posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), environ);
    if (rc) return ErrnoError(rc);
    return static_cast<ProcessId>(pid);
}

}  // namespace lumora::platform
