// The host's stand-in for the desktop's shell. Like the rest of the machine
// it lives in the sandbox: it runs unless the file "no-desktop-shell" in the
// sandbox root says it has ended (as a user may end Explorer). Its user is
// the one who elevated this process (sudo or pkexec say who), or this
// process's own user when no one did. A program is started as that user; a
// document or an address, which the host has no viewer for, is noted in
// "opened-documents.txt" in the sandbox root, where tests read it.
#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/oserror.h"
#include "platform/process.h"
#include "platform/sandbox.h"
#include "platform/shell_open.h"

namespace lumora::platform {

namespace {

std::unexpected<Error> Failed(std::string_view why) {
    return Fail(Sprintf("failed to start as the desktop's user: %s", why));
}

struct DesktopUser {
    bool self = true;  // this process's own user: nothing to shed
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// The user who elevated this process, as sudo or pkexec recorded it; this
// process's own user when it is not root or no one elevated it (a root
// session's desktop is root's).
Result<DesktopUser> FindDesktopUser() {
    DesktopUser user;
    if (::geteuid() != 0) return user;
    for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        unsigned long uid = 0;
        const char* end = value + std::char_traits<char>::length(value);
        if (auto [p, ec] = std::from_chars(value, end, uid); ec != std::errc() || p != end || uid > 0xfffffffeul)
            return Failed(Sprintf("%s is not a user number: %s", name, value));
        if (uid == 0) return user;
        user.self = false;
        user.uid = static_cast<uid_t>(uid);
        break;
    }
    if (user.self) return user;

    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return Failed(Sprintf("user %d has no account", static_cast<long long>(user.uid)));
    user.gid = found->pw_gid;
    int count = 64;
    user.groups.resize(static_cast<size_t>(count));
    if (::getgrouplist(found->pw_name, user.gid, user.groups.data(), &count) < 0) {
        user.groups.resize(static_cast<size_t>(count));
        if (::getgrouplist(found->pw_name, user.gid, user.groups.data(), &count) < 0)
            return Failed("cannot read the user's groups");
    }
    user.groups.resize(static_cast<size_t>(count));
    return user;
}

// Starts `file` in `folder` as `user`, detached (a grandchild, so that it
// runs on by itself after this process ends), with the null device as
// standard input, output and error. Reports whether the program started.
// `name` is the program's own name for itself (argument 0), the engine's, as
// StartDetached gives it.
Result<void> StartAs(const DesktopUser& user, const std::string& file, std::string name, const std::string& folder) {
    // Files written for Windows carry no execute bits here (as for
    // StartDetached): granted where reading is.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const mode_t exec = S_IXUSR | ((st.st_mode & S_IRGRP) ? S_IXGRP : 0) | ((st.st_mode & S_IROTH) ? S_IXOTH : 0);
        if ((st.st_mode & exec) != exec) (void)::chmod(file.c_str(), (st.st_mode & 07777) | exec);
    }
    char* argv[] = {name.data(), nullptr};

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return SystemFailure(LastSystemCode());
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return SystemFailure(static_cast<SystemCode>(e));
    }
    if (child == 0) {
        // Only calls that are safe after fork from here on.
        ::close(report[0]);
        auto fail = [&](int e) {
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(127);
        };
        const pid_t grandchild = ::fork();
        if (grandchild < 0) fail(errno);
        if (grandchild > 0) ::_exit(0);
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) fail(errno);
        for (int fd = 0; fd < 3; ++fd)
            if (::dup2(null, fd) < 0) fail(errno);
        ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
        if (::setgroups(user.groups.size(), user.groups.data()) != 0) fail(errno);
        if (::setresgid(user.gid, user.gid, user.gid) != 0) fail(errno);
        if (::setresuid(user.uid, user.uid, user.uid) != 0) fail(errno);
        if (::setuid(0) == 0) fail(EPERM);  // the rights must be gone for good
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) fail(errno);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
        ::execve(file.c_str(), argv, environ);
        fail(errno);
    }
    ::close(report[1]);
    int e = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &e, sizeof e);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof e)) return SystemFailure(static_cast<SystemCode>(e));
    return {};
}

bool IsProgram(std::string_view file) {
    std::string base = winpath::Base(file);
    for (char& c : base)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return base.ends_with(".exe");
}

}  // namespace

Result<void> OpenUnelevated(std::string_view file, std::string_view workingFolder) {
    std::error_code ec;
    if (std::filesystem::exists(SandboxRoot() / "no-desktop-shell", ec) || ec)
        return Failed("the desktop's shell does not run");
    const DesktopUser user = TRY(FindDesktopUser());
    if (!IsProgram(file)) {
        std::ofstream record(SandboxRoot() / "opened-documents.txt", std::ios::app | std::ios::binary);
        if (!(record << file << '\n' << std::flush)) return SystemFailure(static_cast<SystemCode>(errno ? errno : EIO));
        return {};
    }
    if (user.self) {
        TRY(StartDetached(file, "\"" + std::string(file) + "\"", workingFolder));
        return {};
    }
    return StartAs(user, NativePath(file).string(), std::string(file),
                   workingFolder.empty() ? std::string() : NativePath(workingFolder).string());
}

}  // namespace lumora::platform
