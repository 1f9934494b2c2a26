// Times the extraction against `unzip -q -o` and `bsdtar -xf` on one
// archive, each run into a fresh folder, interleaved round by round, and
// prints the medians, their ratios and the peak memory of each. The
// extraction runs three times a round: as a new install runs it (into a
// tree of its own), each file and folder flushed to the disk; the same
// without flushing (as unzip and bsdtar run), so that what the flushing
// costs shows beside the rest; and as an install into a folder that holds
// other files runs it (flushed, each file staged and renamed into place).
//
//   extract_bench ARCHIVE.zip [ROUNDS] [WORKDIR]
//
// Every run is a process of its own, so the peak resident set is that
// run's alone; ours is this program run again as
//   extract_bench --extract-once ARCHIVE.zip FOLDER [--memory] [--no-flush] [--in-place]
// which maps the archive read-only (as the installer reads its payload in
// place), times the call and reports it on standard output. With --memory
// it first touches every page of the archive and then reports how far the
// extraction raised the peak above that: the extraction's own memory.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "installer/extract.h"
#include "installer/zipreader.h"

namespace fs = std::filesystem;

namespace {

long StatusKB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return -1;
}

// The entries that come in pieces, which several workers inflate at once.
void PrintPieces(const fs::path& archive) {
    std::ifstream in(archive, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto zip = lumora::zip::Archive::Open({reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()});
    if (!zip) return;
    size_t entries = 0, pieces = 0;
    uint32_t pieceSize = 0;
    for (const lumora::zip::Entry& e : zip->Entries()) {
        if (e.pieceEnds.empty()) continue;
        ++entries;
        pieces += e.pieceEnds.size();
        pieceSize = std::max(pieceSize, e.pieceSize);
    }
    if (entries == 0)
        std::printf("in pieces: no entry\n");
    else
        std::printf("in pieces: %zu entries, %zu pieces of %u KiB\n", entries, pieces, pieceSize >> 10);
}

int ExtractOnce(const char* archivePath, const char* folder, bool memory, bool flush, bool inPlace) {
    const int fd = open(archivePath, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return 2;
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return 2;
    const auto* bytes = static_cast<const std::byte*>(map);

    long baseKB = 0;
    if (memory) {
        volatile unsigned sum = 0;
        for (size_t i = 0; i < size; i += 4096) sum = sum + std::to_integer<unsigned>(bytes[i]);
        baseKB = StatusKB("VmRSS");
    }
    // A relative engine name: the folder below the working folder.
    const auto start = std::chrono::steady_clock::now();
    lumora::Unpacking unpacking({bytes, size}, folder);
    unpacking.FlushToDisk(flush);
    // A new install unpacks into a tree of its own made anew (as the folder
    // is here); one into a folder holding other files stages each file.
    if (!inPlace) unpacking.IntoNewTree();
    auto result = unpacking.Run();
    if (result) unpacking.Commit();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
        std::fprintf(stderr, "extract_bench: %s\n", result.error().Message().c_str());
        return 1;
    }
    std::printf("%.6f %ld %ld\n", seconds, baseKB, StatusKB("VmHWM"));
    return 0;
}

struct Run {
    double seconds = 0;  // wall time of the process
    long peakKB = 0;     // its peak resident set
    std::string out;     // what it printed
};

// Runs a program in `dir` and waits for it.
Run Spawn(const std::vector<std::string>& args, const fs::path& dir) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(2);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    Run run;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKB = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "extract_bench: %s failed (status %d)\n", args[0].c_str(), status);
        std::exit(1);
    }
    return run;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same files with the same bytes in both folders.
bool SameTree(const fs::path& a, const fs::path& b) {
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(a)) {
        const fs::path other = b / fs::relative(e.path(), a);
        if (e.is_directory()) {
            if (!fs::is_directory(other)) return false;
            continue;
        }
        if (!fs::is_regular_file(other) || ReadAll(e.path()) != ReadAll(other)) return false;
        ++files;
    }
    return files > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--extract-once") == 0) {
        bool memory = false, flush = true, inPlace = false;
        for (int i = 4; i < argc; ++i) {
            memory = memory || std::strcmp(argv[i], "--memory") == 0;
            flush = flush && std::strcmp(argv[i], "--no-flush") != 0;
            inPlace = inPlace || std::strcmp(argv[i], "--in-place") == 0;
        }
        return ExtractOnce(argv[2], argv[3], memory, flush, inPlace);
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: extract_bench ARCHIVE.zip [ROUNDS] [WORKDIR]\n");
        return 2;
    }
    const fs::path archive = fs::absolute(argv[1]);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
    const fs::path work = fs::absolute(argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path() / "extract-bench");
    const std::string self = fs::canonical("/proc/self/exe").string();
    fs::remove_all(work);
    fs::create_directories(work);

    constexpr int kTools = 5;
    const char* names[kTools] = {"ours, flushed", "unzip -q -o", "bsdtar -xf", "ours, not flushed",
                                 "ours, in place"};
    std::vector<double> wall[kTools], call[kTools];
    long peak[kTools] = {};
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < kTools; ++k) {
            const int tool = (round + k) % kTools;
            const std::string folder = "out-" + std::to_string(round) + "-" + std::to_string(tool);
            const fs::path dir = work / folder;
            Run run;
            if (tool == 0 || tool >= 3) {
                std::vector<std::string> args = {self, "--extract-once", archive.string(), folder};
                if (tool == 3) args.push_back("--no-flush");
                if (tool == 4) args.push_back("--in-place");
                run = Spawn(args, work);
                call[tool].push_back(std::atof(run.out.c_str()));
            } else if (tool == 1) {
                run = Spawn({"unzip", "-q", "-o", archive.string(), "-d", folder}, work);
            } else {
                fs::create_directory(dir);
                run = Spawn({"bsdtar", "-xf", archive.string(), "-C", folder}, work);
            }
            wall[tool].push_back(run.seconds);
            peak[tool] = std::max(peak[tool], run.peakKB);
            // The write-back of one run does not slow the next.
            sync();
        }
        const auto agrees = [&](int tool) {
            const fs::path ours = work / ("out-0-" + std::to_string(tool));
            return SameTree(work / "out-0-1", ours) && SameTree(ours, work / "out-0-1");
        };
        if (round == 0 && !(agrees(0) && agrees(3) && agrees(4))) {
            std::fprintf(stderr, "extract_bench: ExtractWithProgress and unzip disagree on the files\n");
            return 1;
        }
        for (int tool = 0; tool < kTools; ++tool)
            fs::remove_all(work / ("out-" + std::to_string(round) + "-" + std::to_string(tool)));
        sync();
    }

    // The extraction's own memory, above the mapped archive.
    const Run memory = Spawn({self, "--extract-once", archive.string(), "out-memory", "--memory"}, work);
    double unused = 0;
    long baseKB = 0, hwmKB = 0;
    std::sscanf(memory.out.c_str(), "%lf %ld %ld", &unused, &baseKB, &hwmKB);
    fs::remove_all(work);

    std::printf("archive %s, %ju bytes, %d rounds\n", archive.c_str(), static_cast<uintmax_t>(fs::file_size(archive)),
                rounds);
    PrintPieces(archive);
    std::printf("%-22s %12s %14s %12s\n", "", "median wall", "peak RSS", "call alone");
    for (int tool = 0; tool < kTools; ++tool) {
        std::printf("%-22s %10.1f ms %11ld KB", names[tool], Median(wall[tool]) * 1000, peak[tool]);
        if (!call[tool].empty()) std::printf(" %9.1f ms", Median(call[tool]) * 1000);
        std::printf("\n");
    }
    for (int tool : {3, 0, 4})
        std::printf("%-18s ratio to unzip %.3f, to bsdtar %.3f (process), %.3f and %.3f (call)\n", names[tool],
                    Median(wall[tool]) / Median(wall[1]), Median(wall[tool]) / Median(wall[2]),
                    Median(call[tool]) / Median(wall[1]), Median(call[tool]) / Median(wall[2]));
    std::printf("flushing costs %+.1f%% of the extraction (process), %+.1f%% (call)\n",
                (Median(wall[0]) / Median(wall[3]) - 1) * 100, (Median(call[0]) / Median(call[3]) - 1) * 100);
    std::printf("ExtractWithProgress memory above the mapped archive: %ld KB (peak %ld KB, archive mapped %ld KB)\n",
                hwmKB - baseKB, hwmKB, baseKB);
    return 0;
}
