// The power-cut test: installs, upgrades and uninstalls cut at chosen file
// operations by the power-cut library (powercut.cpp), which drops whatever
// the disk had not been told to keep. After each cut: the settings are the
// old or the new, never damaged; the next install succeeds and leaves the
// product byte for byte as the payload holds it, with nothing beside or
// inside the folder but the product; the uninstaller then leaves nothing of
// it. Prints the figures; the exit status is 0 when every cut was put right.
//
//   powercut_bench [--kill] <work folder> [cuts] [seed]
//
// With --kill the runs are killed (SIGKILL) at those operations instead,
// which drops nothing: the kill test.
//
// The cuts go in turn to the three runs (a first install, an upgrade over
// it, the uninstaller) and, within a run, in turn to the steps its file
// operations belong to (unpack, journal, swap, record, registry, clean-up,
// settings, log...), as a run listed without a cut shows them, so that every
// step is hit however many operations it takes; within its step a cut lands
// on an operation chosen at random (seed 0: spread evenly).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "installer/extract.h"
#include "installer/install_record.h"
#include "installer/registry.h"
#include "platform/env.h"
#include "resources.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kFolder = "C:\\Program Files\\Lumora";
const std::string kReference = "C:\\Reference";
const char* kOld = "en";
const char* kNew = "tw";

struct Paths {
    fs::path work, sandbox, stash, counter, report;
} paths;
bool killing = false;

fs::path Native(const std::string& name) { return lumora::platform::NativePath(name); }

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A program run to its end, with the library preloaded when `cutAt` is
// given (0: it only counts; -1: it lists every operation in the report
// file). The status, or 128 + the signal that ended it.
int Run(const std::vector<std::string>& args, std::optional<long> cutAt, bool zeros = false) {
    if (cutAt) {
        fs::remove(paths.report);
        std::ofstream(paths.counter, std::ios::binary | std::ios::trunc).write("\0\0\0\0\0\0\0\0", 8);
        fs::remove_all(paths.stash);
        fs::create_directories(paths.stash);
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);  // a cut ends this run's processes, never the test
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        if (!std::getenv("POWERCUT_VERBOSE")) dup2(null, 2);
        if (cutAt) {
            setenv("LD_PRELOAD", POWERCUT_LIBRARY, 1);
            setenv("POWERCUT_ROOT", fs::canonical(paths.sandbox).c_str(), 1);
            setenv("POWERCUT_STASH", paths.stash.c_str(), 1);
            setenv("POWERCUT_COUNTER", paths.counter.c_str(), 1);
            setenv("POWERCUT_AT", std::to_string(*cutAt).c_str(), 1);
            setenv("POWERCUT_ZEROS", zeros ? "1" : "0", 1);
            setenv("POWERCUT_KILL", killing ? "1" : "0", 1);
            setenv("POWERCUT_REPORT", paths.report.c_str(), 1);
        }
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // What the run started (the uninstaller's copy) ends with it.
    kill(-pid, SIGKILL);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

long Counted() {
    long n = 0;
    std::ifstream(paths.counter, std::ios::binary).read(reinterpret_cast<char*>(&n), sizeof n);
    return n;
}

int Install(std::optional<long> cutAt = std::nullopt, const char* language = kNew, bool zeros = false) {
    return Run({POWERCUT_INSTALLER, kFolder, language}, cutAt, zeros);
}

// The installed uninstaller, quietly; waits for its copy to end.
int Uninstall(std::optional<long> cutAt = std::nullopt, bool zeros = false) {
    const fs::path program = Native(kFolder) / "lumora-uninstaller.exe";
    if (!fs::exists(program)) return -1;
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    const int status = Run({program.string(), "--quiet"}, cutAt, zeros);
    // The copy goes on after the original has ended: until it is done, or
    // cut.
    const fs::path temp = Native("C:\\Temp");
    for (int i = 0; i < 500 && fs::exists(temp) && !fs::is_empty(temp) && !(cutAt && Counted() < 0); ++i)
        std::this_thread::sleep_for(20ms);
    return status;
}

// Every file and folder below `root`, with the files' bytes.
std::map<std::string, std::string> TreeOf(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) return tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        tree[name] = e.is_directory() ? std::string("<folder>") : ReadAll(e.path());
    }
    return tree;
}

std::map<std::string, std::string> reference;

// What differs from the payload in `folder` ("" for nothing), the record
// aside.
std::string Differences(const std::string& folder = kFolder) {
    auto tree = TreeOf(Native(folder));
    tree.erase(".lumora-install.json");
    std::string out;
    for (const auto& [name, bytes] : reference) {
        auto it = tree.find(name);
        if (it == tree.end())
            out += " missing " + name;
        else if (it->second != bytes)
            out += " changed " + name;
    }
    for (const auto& [name, bytes] : tree)
        if (!reference.count(name)) out += " extra " + name;
    return out;
}

// Names beside the folder, and reserved names inside it.
std::string Leftovers() {
    std::string out;
    const fs::path parent = Native(kFolder).parent_path();
    if (fs::exists(parent))
        for (const auto& e : fs::directory_iterator(parent))
            if (e.path().filename() != "Lumora") out += " " + e.path().filename().string();
    if (fs::exists(Native(kFolder)))
        for (const auto& e : fs::recursive_directory_iterator(Native(kFolder))) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(".lumora-") && name != ".lumora-install.json") out += " " + name;
        }
    return out;
}

std::string Installed() {
    std::string out = Differences() + Leftovers();
    if (lumora::GetInstallPath("Lumora") != kFolder) out += " (the key does not name the folder)";
    if (!lumora::ParseInstallRecord(ReadAll(Native(kFolder) / ".lumora-install.json")))
        out += " (no whole install record)";
    return out;
}

std::string Remains() {
    std::string out = Leftovers();
    if (fs::exists(Native(kFolder))) out += " the folder";
    if (lumora::GetUninstallRegistry("Lumora")) out += " the key";
    return out;
}

// Right after a cut of an install: the folder holds the earlier install or
// the new one, whole; or (a first install, or between the swap's renames)
// there is no folder, and the tree the next run puts in its place is whole.
std::string WholeAfterCut() {
    if (fs::exists(Native(kFolder))) return Differences();
    // Without the folder the journal decides: the next run swaps the new
    // tree in (it must be whole) or puts the earlier one back.
    if (fs::exists(Native(kFolder + ".lumora-journal"))) return Differences(kFolder + ".lumora-new");
    if (fs::exists(Native(kFolder + ".lumora-old"))) return Differences(kFolder + ".lumora-old");
    return "";
}

// The step of the install or the uninstall that the operation cut before
// ("rename /drive_c/Program Files/Lumora.lumora-new") belongs to.
std::string StepOf(const std::string& line) {
    const size_t space = line.find(' ');
    const std::string kind = line.substr(0, space), path = line.substr(space + 1);
    const auto has = [&](const char* part) { return path.find(part) != std::string::npos; };
    if (has("/Lumora/config.json") || path.ends_with("/AppData/Local/Lumora")) return "settings";
    if (has("/Lumora/logs")) return "log";
    if (path.starts_with("/registry")) return "registry";
    if (has(".lumora-journal")) return "journal";
    if (has(".lumora-install.json")) return "record";
    if (has("/drive_c/Temp")) return "uninstaller's copy";
    if (has(".lumora-old")) return "earlier tree deleted";
    if (has("Lumora.lumora-new/")) return "unpack";
    if (path.ends_with("/Program Files/Lumora") || path.ends_with("Lumora.lumora-new") ||
        path.ends_with("/Program Files"))
        return kind == "rename" ? "swap" : kind.starts_with("flush") ? "folder flushed" : "install folder";
    if (has("/Program Files/Lumora/")) return kind == "rmdir" ? "folders removed" : "files removed";
    if (has(".lnk") || has("Desktop")) return "shortcut";
    return "other (" + line + ")";
}

fs::path SettingsFile() { return Native("C:\\Users\\bench\\AppData\\Local\\Lumora") / "config.json"; }
std::string SettingsText(const char* language) { return std::string("{\n  \"language\": \"") + language + "\"\n}"; }

void StoreOldSettings() {
    fs::create_directories(SettingsFile().parent_path());
    std::ofstream(SettingsFile(), std::ios::binary | std::ios::trunc) << SettingsText(kOld);
    fs::remove(SettingsFile().parent_path() / "config.json.damaged");
}

// The settings after a cut: the old or the new text, nothing set aside.
bool SettingsWhole() {
    const std::string text = ReadAll(SettingsFile());
    return (text == SettingsText(kOld) || text == SettingsText(kNew)) &&
           !fs::exists(SettingsFile().parent_path() / "config.json.damaged");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: powercut_bench <work folder> [cuts] [seed]\n");
        return 2;
    }
    if (argc > 1 && std::string(argv[1]) == "--kill") {
        killing = true;
        --argc;
        ++argv;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: powercut_bench [--kill] <work folder> [cuts] [seed]\n");
        return 2;
    }
    paths.work = fs::absolute(argv[1]);
    const int cuts = argc > 2 ? std::atoi(argv[2]) : 36;
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : std::random_device{}();
    const char* what = killing ? "kill" : "cut";
    fs::remove_all(paths.work);
    paths.sandbox = paths.work / "sandbox";
    paths.stash = paths.work / "stash";
    paths.counter = paths.work / "counter";
    paths.report = paths.work / "report";
    fs::create_directories(paths.sandbox);
    setenv("LUMORA_SANDBOX", paths.sandbox.c_str(), 1);
    setenv("ProgramFiles", "C:\\Program Files", 1);
    setenv("LOCALAPPDATA", "C:\\Users\\bench\\AppData\\Local", 1);
    setenv("TMP", "C:\\Temp", 1);
    setenv("TEMP", "C:\\Temp", 1);
    for (const char* f : {"C:\\Temp", "C:\\Program Files", "C:\\Users\\bench\\AppData\\Local"})
        fs::create_directories(Native(f));
    if (auto extracted = lumora::ExtractWithProgress(lumora::EmbeddedPayload(), kReference); !extracted) {
        std::fprintf(stderr, "powercut_bench: %s\n", extracted.error().Message().c_str());
        return 1;
    }
    reference = TreeOf(Native(kReference));
    fs::remove_all(Native(kReference));

    // The file operations of each run, counted without a cut.
    struct Phase {
        const char* name;
        long operations = 0;
        std::map<std::string, std::vector<long>> work;  // the operations of each step, counted from 1
        std::map<std::string, int> steps;  // where the cuts landed
        int cuts = 0, whole = 0, settingsWhole = 0, installed = 0, removed = 0;
    };
    Phase phases[3] = {{"install"}, {"upgrade"}, {"uninstall"}};
    // Once before counting, so that what only a first run makes (the logs
    // folder) is there as in every round.
    StoreOldSettings();
    if (Install() != 0 || Uninstall() != 0) return std::fprintf(stderr, "powercut_bench: a clean run failed\n"), 1;
    // Each run once, listing its operations.
    const auto listed = [&](Phase& phase) {
        phase.operations = Counted();
        std::ifstream in(paths.report);
        long n = 0;
        for (std::string line; std::getline(in, line);) phase.work[StepOf(line)].push_back(++n);
    };
    if (Install(-1) != 0) return std::fprintf(stderr, "powercut_bench: the listed install failed\n"), 1;
    listed(phases[0]);
    if (Install(-1) != 0) return std::fprintf(stderr, "powercut_bench: the listed upgrade failed\n"), 1;
    listed(phases[1]);
    if (Uninstall(-1) != 0 || !Remains().empty())
        return std::fprintf(stderr, "powercut_bench: the listed uninstall left:%s\n", Remains().c_str()), 1;
    listed(phases[2]);
    std::printf("powercut_bench: %s, seed %u, %d %ss; file operations: install %ld, upgrade %ld, uninstall %ld\n",
                killing ? "kills (nothing dropped)" : "power cuts (what was not flushed dropped)", seed, cuts, what,
                phases[0].operations, phases[1].operations, phases[2].operations);

    std::mt19937 random(seed);
    int failures = 0;
    for (int k = 0; k < cuts; ++k) {
        Phase& phase = phases[k % 3];
        const int turn = k / 3;
        auto step = phase.work.begin();
        std::advance(step, turn % static_cast<int>(phase.work.size()));
        const std::vector<long>& ops = step->second;
        const size_t pick = seed == 0 ? (static_cast<size_t>(turn / phase.work.size()) * 5 + ops.size() / 2) % ops.size()
                                      : std::uniform_int_distribution<size_t>(0, ops.size() - 1)(random);
        const long at = ops[pick];
        const bool zeros = k % 2 == 1;
        StoreOldSettings();
        std::string problem;
        if (k % 3 != 0 && Install(std::nullopt, kOld) != 0) problem = " the install before the cut failed";
        long cutAt = at;
        auto cut = [&] { return k % 3 == 2 ? Uninstall(cutAt, zeros) : Install(cutAt, kNew, zeros); };
        int status = cut();
        if (Counted() >= 0 && Counted() < cutAt) {
            // This run did less than the counted one (a retry it did not
            // need): cut at its last operation instead.
            cutAt = Counted();
            if (k % 3 != 0 && Install(std::nullopt, kOld) != 0) problem += " the install before the cut failed";
            StoreOldSettings();
            status = cut();
        }
        ++phase.cuts;
        if (Counted() >= 0) problem += " (not cut: status " + std::to_string(status) + ")";
        std::string where = ReadAll(paths.report);
        if (!where.empty() && where.back() == '\n') where.pop_back();
        ++phase.steps[StepOf(where)];
        if (k % 3 != 2) {
            if (const std::string broken = WholeAfterCut(); broken.empty())
                ++phase.whole;
            else
                problem += " right after the cut:" + broken;
        }
        if (SettingsWhole())
            ++phase.settingsWhole;
        else
            problem += " settings damaged: \"" + ReadAll(SettingsFile()) + "\"";
        fs::remove_all(Native("C:\\Temp"));
        fs::create_directories(Native("C:\\Temp"));
        const int installed = Install();
        const std::string left = Installed();
        if (installed == 0 && left.empty())
            ++phase.installed;
        else
            problem += " the next install (status " + std::to_string(installed) + ") left:" + left;
        const int uninstalled = Uninstall();
        const std::string remains = Remains();
        if (uninstalled == 0 && remains.empty())
            ++phase.removed;
        else
            problem += " the uninstaller (status " + std::to_string(uninstalled) + ") left:" + remains;
        if (!problem.empty()) {
            ++failures;
            std::printf("  %s %d (%s, operation %ld of %ld: %s, %s):%s\n", what, k, phase.name, cutAt,
                        phase.operations, where.c_str(), zeros ? "zeros" : "emptied", problem.c_str());
            // The next round starts clean.
            fs::remove_all(Native(kFolder).parent_path());
            fs::create_directories(Native(kFolder).parent_path());
            Run({POWERCUT_INSTALLER, kFolder, kOld}, std::nullopt);
            Uninstall();
        }
    }
    for (const Phase& p : phases)
        std::printf("powercut_bench: %-9s %ss %2d:%s settings old or new %d, the next install whole %d, the "
                    "uninstaller then left nothing %d\n",
                    p.name, what, p.cuts,
                    &p == &phases[2] ? "" : (" product whole right after " + std::to_string(p.whole) + ",").c_str(),
                    p.settingsWhole, p.installed, p.removed);
    for (const Phase& p : phases) {
        std::string steps;
        for (const auto& [step, n] : p.steps) steps += lumora::Sprintf(" %s %d,", step, n);
        if (!steps.empty()) steps.pop_back();
        std::printf("powercut_bench: %-9s %ss by step:%s\n", p.name, what, steps.c_str());
    }
    std::printf("powercut_bench: %d of %d %ss put right\n", cuts - failures, cuts, what);
    return failures == 0 ? 0 : 1;
}
