// A power cut, modelled on the host: a library preloaded (LD_PRELOAD) into
// the programs under test that watches what they write below one folder and,
// at a chosen file operation, drops everything the disk would not have kept
// and ends them at once.
//
// What the disk keeps is modelled strictly, as POSIX promises it:
// - a file's data only once the file was flushed (fsync, fdatasync) after
//   the write; a file written since is cut back to what it held at its last
//   flush, a file made since is emptied or, as NTFS leaves it, filled with
//   zeros at its length;
// - a folder's entries (files made, renamed, deleted; folders made or
//   removed) only once the folder itself was flushed after the change; each
//   change since is undone, newest first;
// - everything after sync or syncfs.
//
// Settings, from the environment:
//   POWERCUT_ROOT     the folder watched (a real path); nothing else counts
//   POWERCUT_STASH    a folder on the same file system, for what deletions
//                     and replacing renames took away
//   POWERCUT_COUNTER  a file of 8 bytes shared by the processes of one run:
//                     the number of file operations so far, and on a cut
//                     the flag that ends the others
//   POWERCUT_AT       the operation to cut before (1 is the first); 0 or
//                     unset only counts; -1 lists every operation in the
//                     report file
//   POWERCUT_ZEROS    1: a file made since its last flush keeps its length,
//                     filled with zeros; otherwise it is emptied
//   POWERCUT_KILL     1: a kill (SIGKILL) instead, which drops nothing
//   POWERCUT_REPORT   a file that gets the operation cut before, as
//                     "<kind> <path below the root>"
// The process that reaches the operation drops what it changed itself (the
// uninstaller's copy, say, while its original only waits) and ends every
// process of the run: those in its process group at once, the others at
// their next watched operation.
// The operations counted are the watched ones that change something: files
// created or cut to zero by open, writes, truncations, renames, deletions,
// folders made or removed, flushes.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

template <class F>
F Real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenAtFn = int (*)(int, const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);
using WritevFn = ssize_t (*)(int, const struct iovec*, int);
using FtruncateFn = int (*)(int, off_t);
using FsyncFn = int (*)(int);
using SyncfsFn = int (*)(int);
using SyncFn = void (*)();
using RenameAt2Fn = int (*)(int, const char*, int, const char*, unsigned);
using UnlinkAtFn = int (*)(int, const char*, int);
using MkdirAtFn = int (*)(int, const char*, mode_t);

struct RealCalls {
    OpenAtFn openat = Real<OpenAtFn>("openat");
    WriteFn write = Real<WriteFn>("write");
    PwriteFn pwrite = Real<PwriteFn>("pwrite64");
    WritevFn writev = Real<WritevFn>("writev");
    FtruncateFn ftruncate = Real<FtruncateFn>("ftruncate64");
    FsyncFn fsync = Real<FsyncFn>("fsync");
    FsyncFn fdatasync = Real<FsyncFn>("fdatasync");
    SyncfsFn syncfs = Real<SyncfsFn>("syncfs");
    SyncFn sync = Real<SyncFn>("sync");
    RenameAt2Fn renameat2 = Real<RenameAt2Fn>("renameat2");
    UnlinkAtFn unlinkat = Real<UnlinkAtFn>("unlinkat");
    MkdirAtFn mkdirat = Real<MkdirAtFn>("mkdirat");
};

RealCalls& Calls() {
    static RealCalls calls;
    return calls;
}

using Key = std::pair<dev_t, ino_t>;

struct FileState {
    int fd = -1;              // a descriptor of our own on the file, for the cut
    bool dirty = false;       // written since its last flush
    bool existed = false;     // had data on the disk before its first write
    std::string durable;      // that data
};

enum class OpKind { Create, Mkdir, Rename, Unlink, Rmdir };
struct DirOp {
    OpKind kind;
    long seq;
    Key dir1, dir2;
    std::string name1, name2;
    std::string stash;  // what the operation took away, linked here
};

struct State {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    bool active = false;
    std::string root, stash;
    long cutAt = 0;
    bool zeros = false;
    bool keep = false;  // a kill: nothing is dropped
    volatile long* counter = nullptr;  // [0] operations, shared; < 0 once cut
    long seq = 0;                      // this process's own order of changes
    long stashed = 0;
    std::map<Key, int> dirs;           // an O_PATH descriptor per folder seen
    std::map<Key, long> dirSynced;     // the last flush of a folder, by seq
    std::map<Key, FileState> files;
    std::vector<DirOp> ops;
};

State& S() {
    static State* state = new State;  // never destroyed: used until _exit
    return *state;
}

class Lock {
public:
    Lock() { pthread_mutex_lock(&S().mutex); }
    ~Lock() { pthread_mutex_unlock(&S().mutex); }
};

bool KeyOf(int fd, Key& key, struct stat* out = nullptr) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    key = {st.st_dev, st.st_ino};
    if (out) *out = st;
    return true;
}

std::string FdPath(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return {};
    return std::string(target, static_cast<size_t>(n));
}

// The absolute path of `name` relative to `dirfd`, without resolving links.
std::string Absolute(int dirfd, const char* name) {
    if (!name) return {};
    if (name[0] == '/') return name;
    std::string base;
    if (dirfd == AT_FDCWD) {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return {};
        base = cwd;
    } else {
        base = FdPath(dirfd);
    }
    if (base.empty()) return {};
    return base + "/" + name;
}

bool Watched(const std::string& path) {
    const State& s = S();
    return s.active && path.size() > s.root.size() && path.compare(0, s.root.size(), s.root) == 0 &&
           path[s.root.size()] == '/';
}

// The folder holding `path` (its key and our descriptor on it) and the leaf.
bool Place(const std::string& path, Key& dir, std::string& leaf) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return false;
    leaf = p.substr(slash + 1);
    const std::string above = slash == 0 ? "/" : p.substr(0, slash);
    const int fd = Calls().openat(AT_FDCWD, above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    if (!KeyOf(fd, dir)) {
        close(fd);
        return false;
    }
    auto [it, added] = S().dirs.try_emplace(dir, fd);
    if (!added) close(fd);
    return true;
}

void Cut();

// Counts a watched change; cuts before the one asked for, after noting
// what it was ("rename <path>") in the report file.
void Count(const char* kind, const std::string& path) {
    State& s = S();
    ++s.seq;
    if (!s.counter) return;
    if (*s.counter < 0) _exit(137);  // another process of the run was cut
    const long n = __atomic_add_fetch(s.counter, 1, __ATOMIC_SEQ_CST);
    const bool trace = s.cutAt < 0;
    if (!trace && (s.cutAt == 0 || n != s.cutAt)) return;
    if (const char* report = getenv("POWERCUT_REPORT")) {
        const std::string line = std::string(kind) + " " + path.substr(std::min(path.size(), s.root.size())) + "\n";
        const int fd = Calls().openat(AT_FDCWD, report, O_WRONLY | O_CREAT | O_CLOEXEC | (trace ? O_APPEND : O_TRUNC), 0644);
        if (fd >= 0) {
            Calls().write(fd, line.data(), line.size());
            close(fd);
        }
    }
    if (!trace) Cut();
}

std::string ReadWhole(int fd) {
    std::string content;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) break;
        content.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return content;
}

// A watched file's state, made the first time it is seen.
FileState* Track(int fd) {
    Key key;
    struct stat st {};
    if (!KeyOf(fd, key, &st) || !S_ISREG(st.st_mode)) return nullptr;
    auto it = S().files.find(key);
    if (it != S().files.end()) return &it->second;
    FileState state;
    // Readable whatever the program opened it for.
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    state.fd = Calls().openat(AT_FDCWD, link, O_RDONLY | O_CLOEXEC, 0);
    state.existed = true;
    return &S().files.emplace(key, std::move(state)).first->second;
}

// Before a change of a file's data: what the disk holds is noted once.
void Dirty(int fd) {
    Key key;
    if (!KeyOf(fd, key)) return;
    auto it = S().files.find(key);
    if (it == S().files.end()) return;
    FileState& f = it->second;
    if (f.dirty) return;
    f.dirty = true;
    if (f.existed) f.durable = ReadWhole(f.fd);
}

bool IsWatchedFd(int fd) {
    Key key;
    return S().active && KeyOf(fd, key) && (S().files.count(key) || S().dirs.count(key));
}

std::string Stash(int dirfd, const char* name) {
    State& s = S();
    const std::string to = s.stash + "/" + std::to_string(getpid()) + "-" + std::to_string(++s.stashed);
    if (linkat(dirfd, name, AT_FDCWD, to.c_str(), 0) != 0) return {};
    return to;
}

int DirFd(const Key& key) {
    auto it = S().dirs.find(key);
    return it == S().dirs.end() ? -1 : it->second;
}

bool Durable(const DirOp& op) {
    const State& s = S();
    auto synced = [&](const Key& k) {
        auto it = s.dirSynced.find(k);
        return it != s.dirSynced.end() && it->second > op.seq;
    };
    return synced(op.dir1) && (op.kind != OpKind::Rename || synced(op.dir2));
}

void Say(const char* what, const std::string& name) {
    if (getenv("POWERCUT_VERBOSE")) fprintf(stderr, "powercut: %s %s\n", what, name.c_str());
}

// A file a deletion or a replacing rename took away, back under its name,
// with one name as before.
void Restore(const std::string& stash, int dirfd, const std::string& name) {
    if (stash.empty()) return;
    linkat(AT_FDCWD, stash.c_str(), dirfd, name.c_str(), 0);
    Calls().unlinkat(AT_FDCWD, stash.c_str(), 0);
}

// The cut: the folders' changes the disk did not keep undone, newest first,
// then the files' data it did not keep dropped; then every process of the
// run ends.
void Cut() {
    State& s = S();
    RealCalls& c = Calls();
    *s.counter = -1;
    if (s.keep) {
        // A kill, not a cut: what was written stays with the system.
        kill(0, SIGKILL);
        _exit(137);
    }
    for (auto it = s.ops.rbegin(); it != s.ops.rend(); ++it) {
        const DirOp& op = *it;
        if (Durable(op)) continue;
        const int d1 = DirFd(op.dir1), d2 = DirFd(op.dir2);
        switch (op.kind) {
            case OpKind::Create:
                Say("undo create", op.name1);
                c.unlinkat(d1, op.name1.c_str(), 0);
                break;
            case OpKind::Mkdir:
                Say("undo mkdir", op.name1);
                if (c.unlinkat(d1, op.name1.c_str(), AT_REMOVEDIR) != 0) {
                    // Its entries were kept: the folder is lost and found.
                    const std::string lost = s.stash + "/lost-" + std::to_string(getpid()) + "-" + std::to_string(++s.stashed);
                    c.renameat2(d1, op.name1.c_str(), AT_FDCWD, lost.c_str(), 0);
                }
                break;
            case OpKind::Rename:
                Say("undo rename", op.name2);
                c.renameat2(d2, op.name2.c_str(), d1, op.name1.c_str(), 0);
                Restore(op.stash, d2, op.name2);
                break;
            case OpKind::Unlink:
                Say("undo unlink", op.name1);
                Restore(op.stash, d1, op.name1);
                break;
            case OpKind::Rmdir:
                Say("undo rmdir", op.name1);
                c.mkdirat(d1, op.name1.c_str(), 0755);
                break;
        }
    }
    for (auto& [key, f] : s.files) {
        if (!f.dirty || f.fd < 0) continue;
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", f.fd);
        const int fd = c.openat(AT_FDCWD, link, O_WRONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (f.existed) {
            c.ftruncate(fd, static_cast<off_t>(f.durable.size()));
            c.pwrite(fd, f.durable.data(), f.durable.size(), 0);
        } else if (s.zeros) {
            struct stat st {};
            fstat(fd, &st);
            const std::string zero(static_cast<size_t>(st.st_size), '\0');
            c.pwrite(fd, zero.data(), zero.size(), 0);
        } else {
            c.ftruncate(fd, 0);
        }
        c.fsync(fd);
    }
    c.sync();
    kill(0, SIGKILL);
    _exit(137);
}

__attribute__((constructor)) void Start() {
    State& s = S();
    const char* root = getenv("POWERCUT_ROOT");
    const char* stash = getenv("POWERCUT_STASH");
    const char* counter = getenv("POWERCUT_COUNTER");
    if (!root || !stash || !counter) return;
    s.root = root;
    s.stash = stash;
    const char* at = getenv("POWERCUT_AT");
    s.cutAt = at ? atol(at) : 0;
    const char* zeros = getenv("POWERCUT_ZEROS");
    s.zeros = zeros && zeros[0] == '1';
    const char* keep = getenv("POWERCUT_KILL");
    s.keep = keep && keep[0] == '1';
    const int fd = Calls().openat(AT_FDCWD, counter, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* shared = mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (shared == MAP_FAILED) return;
    s.counter = static_cast<volatile long*>(shared);
    // A descriptor of our own is held on every file written.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    s.active = true;
}

int OpenAt(int dirfd, const char* name, int flags, mode_t mode) {
    RealCalls& c = Calls();
    if (!S().active) return c.openat(dirfd, name, flags, mode);
    Lock lock;
    const std::string path = Absolute(dirfd, name);
    if (!Watched(path)) return c.openat(dirfd, name, flags, mode);
    const bool writing = (flags & O_ACCMODE) != O_RDONLY;
    struct stat st {};
    const bool existed = fstatat(dirfd, name, &st, (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0) == 0;
    const bool creates = (flags & O_CREAT) && !existed;
    const bool truncates = (flags & O_TRUNC) && existed && S_ISREG(st.st_mode) && writing;
    if (!creates && !truncates) {
        const int fd = c.openat(dirfd, name, flags, mode);
        if (fd >= 0 && writing) Track(fd);
        return fd;
    }
    Count(creates ? "create" : "truncate", path);
    std::string before;
    if (truncates) {
        const int old = c.openat(dirfd, name, O_RDONLY | O_CLOEXEC | (flags & O_NOFOLLOW), 0);
        if (old >= 0) {
            before = ReadWhole(old);
            close(old);
        }
    }
    const int fd = c.openat(dirfd, name, flags, mode);
    if (fd < 0) return fd;
    FileState* f = Track(fd);
    if (f && !f->dirty) {
        f->dirty = true;
        f->existed = !creates;
        f->durable = std::move(before);
    }
    if (creates) {
        DirOp op{OpKind::Create, S().seq, {}, {}, {}, {}, {}};
        if (Place(path, op.dir1, op.name1)) S().ops.push_back(std::move(op));
    }
    return fd;
}

void DataChange(int fd) {
    if (!S().active) return;
    if (!IsWatchedFd(fd)) return;
    Key key;
    if (!KeyOf(fd, key) || !S().files.count(key)) return;
    Count("write", FdPath(fd));
    Dirty(fd);
}

void Flushed(int fd) {
    if (!S().active) return;
    Key key;
    struct stat st {};
    if (!KeyOf(fd, key, &st)) return;
    if (S_ISDIR(st.st_mode)) {
        const std::string path = FdPath(fd);
        if (!Watched(path) && path != S().root) return;
        Count("flush-folder", path);
        if (!S().dirs.count(key)) S().dirs.emplace(key, fcntl(fd, F_DUPFD_CLOEXEC, 100));
        S().dirSynced[key] = ++S().seq;
        return;
    }
    auto it = S().files.find(key);
    if (it == S().files.end()) return;
    Count("flush", FdPath(fd));
    it->second.dirty = false;
    it->second.existed = true;
    it->second.durable.clear();
}

int RenameAt(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    RealCalls& c = Calls();
    if (!S().active) return c.renameat2(fromDir, from, toDir, to, flags);
    Lock lock;
    const std::string a = Absolute(fromDir, from), b = Absolute(toDir, to);
    if (!Watched(a) && !Watched(b)) return c.renameat2(fromDir, from, toDir, to, flags);
    Count("rename", a);
    DirOp op{OpKind::Rename, S().seq, {}, {}, {}, {}, {}};
    const bool placed = Place(a, op.dir1, op.name1) && Place(b, op.dir2, op.name2);
    struct stat st {};
    if (!(flags & RENAME_NOREPLACE) && fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        op.stash = Stash(toDir, to);
    const int rc = c.renameat2(fromDir, from, toDir, to, flags);
    if (rc == 0 && placed) S().ops.push_back(std::move(op));
    return rc;
}

int UnlinkAt(int dirfd, const char* name, int flags) {
    RealCalls& c = Calls();
    if (!S().active) return c.unlinkat(dirfd, name, flags);
    Lock lock;
    const std::string path = Absolute(dirfd, name);
    struct stat st {};
    // Only what changes something counts.
    if (!Watched(path) || fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return c.unlinkat(dirfd, name, flags);
    Count((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", path);
    DirOp op{(flags & AT_REMOVEDIR) ? OpKind::Rmdir : OpKind::Unlink, S().seq, {}, {}, {}, {}, {}};
    const bool placed = Place(path, op.dir1, op.name1);
    if (!(flags & AT_REMOVEDIR)) op.stash = Stash(dirfd, name);
    const int rc = c.unlinkat(dirfd, name, flags);
    if (rc == 0 && placed) S().ops.push_back(std::move(op));
    return rc;
}

int MkdirAt(int dirfd, const char* name, mode_t mode) {
    RealCalls& c = Calls();
    if (!S().active) return c.mkdirat(dirfd, name, mode);
    Lock lock;
    const std::string path = Absolute(dirfd, name);
    struct stat st {};
    if (!Watched(path) || fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return c.mkdirat(dirfd, name, mode);
    Count("mkdir", path);
    DirOp op{OpKind::Mkdir, S().seq, {}, {}, {}, {}, {}};
    const bool placed = Place(path, op.dir1, op.name1);
    const int rc = c.mkdirat(dirfd, name, mode);
    if (rc == 0 && placed) S().ops.push_back(std::move(op));
    return rc;
}

mode_t ModeOf(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt(AT_FDCWD, name, flags, mode);
}
int open64(const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt(AT_FDCWD, name, flags, mode);
}
int openat(int dirfd, const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt(dirfd, name, flags, mode);
}
int openat64(int dirfd, const char* name, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenAt(dirfd, name, flags, mode);
}
int creat(const char* name, mode_t mode) { return OpenAt(AT_FDCWD, name, O_WRONLY | O_CREAT | O_TRUNC, mode); }
int __open_2(const char* name, int flags) { return OpenAt(AT_FDCWD, name, flags, 0); }
int __open64_2(const char* name, int flags) { return OpenAt(AT_FDCWD, name, flags, 0); }
int __openat_2(int dirfd, const char* name, int flags) { return OpenAt(dirfd, name, flags, 0); }
int __openat64_2(int dirfd, const char* name, int flags) { return OpenAt(dirfd, name, flags, 0); }

ssize_t write(int fd, const void* data, size_t size) {
    if (!S().active || fd <= 2) return Calls().write(fd, data, size);
    Lock lock;
    DataChange(fd);
    return Calls().write(fd, data, size);
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t at) {
    Lock lock;
    DataChange(fd);
    return Calls().pwrite(fd, data, size, at);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t at) { return pwrite(fd, data, size, at); }
ssize_t writev(int fd, const struct iovec* parts, int count) {
    if (!S().active || fd <= 2) return Calls().writev(fd, parts, count);
    Lock lock;
    DataChange(fd);
    return Calls().writev(fd, parts, count);
}
int ftruncate(int fd, off_t length) {
    Lock lock;
    DataChange(fd);
    return Calls().ftruncate(fd, length);
}
int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

int fsync(int fd) {
    Lock lock;
    const int rc = Calls().fsync(fd);
    if (rc == 0) Flushed(fd);
    return rc;
}
int fdatasync(int fd) {
    Lock lock;
    const int rc = Calls().fdatasync(fd);
    if (rc == 0) Flushed(fd);
    return rc;
}
void sync() {
    Lock lock;
    Calls().sync();
    if (!S().active) return;
    for (auto& [key, f] : S().files) f.dirty = false;
    for (auto& [key, fd] : S().dirs) S().dirSynced[key] = S().seq + 1;
    ++S().seq;
}
int syncfs(int fd) {
    const int rc = Calls().syncfs(fd);
    if (rc == 0) sync();
    return rc;
}

int rename(const char* from, const char* to) { return RenameAt(AT_FDCWD, from, AT_FDCWD, to, 0); }
int renameat(int fromDir, const char* from, int toDir, const char* to) { return RenameAt(fromDir, from, toDir, to, 0); }
int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    return RenameAt(fromDir, from, toDir, to, flags);
}
int unlink(const char* name) { return UnlinkAt(AT_FDCWD, name, 0); }
int unlinkat(int dirfd, const char* name, int flags) { return UnlinkAt(dirfd, name, flags); }
int remove(const char* name) {
    struct stat st {};
    const bool folder = lstat(name, &st) == 0 && S_ISDIR(st.st_mode);
    return UnlinkAt(AT_FDCWD, name, folder ? AT_REMOVEDIR : 0);
}
int rmdir(const char* name) { return UnlinkAt(AT_FDCWD, name, AT_REMOVEDIR); }
int mkdir(const char* name, mode_t mode) { return MkdirAt(AT_FDCWD, name, mode); }
int mkdirat(int dirfd, const char* name, mode_t mode) { return MkdirAt(dirfd, name, mode); }

}  // extern "C"
