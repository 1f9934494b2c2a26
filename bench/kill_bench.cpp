// The kill test: upgrades killed at random moments (SIGKILL, as a power loss
// or a task manager ends them), each followed by a new install and by the
// installed uninstaller, on the host build in a sandbox of its own. Prints
// what the kills left and how the next runs put it right.
//
//   kill_bench <work folder> [kills] [seed]
//
// Each round: a complete install of the product; an upgrade over it killed
// after a random time within one whole install (pauses included); is the
// product whole and runnable right after the kill? Then a new install (must
// succeed and leave nothing beside or inside the folder but the product),
// then the uninstaller (nothing of the product may be left at all). Half as
// many kills again are followed by the uninstaller at once.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "installer/install_record.h"
#include "installer/registry.h"
#include "installer/service.h"
#include "platform/env.h"
#include "resources.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumora::InstallerService;
using lumora::InstallOptions;

namespace {

const std::string kFolder = "C:\\Program Files\\Lumora";
const char* kProductFiles[] = {"Lumora.exe", "lumora-uninstaller.exe", "lumora-updater.exe", "core/lumoraCore.exe"};

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The product's files as the payload holds them, read once from a clean
// install.
std::map<std::string, std::string> expected;

// Runs one install in a child process; kills it after `after` when given.
// Returns true when the child ended by itself with status 0.
bool Install(std::optional<std::chrono::microseconds> after) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The log's copy on standard output is not the bench's.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        InstallerService service(nullptr, lumora::EmbeddedPayload());
        InstallOptions options;
        options.InstallPath = kFolder;
        (void)service.StartInstall(options);
        std::fflush(nullptr);
        _exit(0);
    }
    if (after) {
        std::this_thread::sleep_for(*after);
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

fs::path Native(const std::string& name) { return lumora::platform::NativePath(name); }

// Runs the installed uninstaller quietly and waits for its copy to end.
int Uninstall() {
    const fs::path program = Native(kFolder) / "lumora-uninstaller.exe";
    if (!fs::exists(program)) return -1;
    // Windows runs any program file; the host wants the execute bit.
    fs::permissions(program, fs::perms::owner_exec, fs::perm_options::add);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(program.c_str(), "lumora-uninstaller.exe", "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const fs::path temp = Native("C:\\Temp");
    for (int i = 0; i < 200 && fs::exists(temp) && !fs::is_empty(temp); ++i) std::this_thread::sleep_for(50ms);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether every product file is in the folder, whole.
bool Runnable() {
    for (const char* f : kProductFiles) {
        const fs::path p = Native(kFolder) / f;
        if (!fs::is_regular_file(p) || ReadAll(p) != expected[f]) return false;
    }
    return true;
}

// What is left of the product besides a clean install ("" for nothing):
// names beside the folder and reserved names inside it.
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

// The key names the folder and the folder holds the product with a record.
bool Installed() {
    if (lumora::GetInstallPath("Lumora") != kFolder || !Runnable()) return false;
    return lumora::ParseInstallRecord(ReadAll(Native(kFolder) / ".lumora-install.json")).has_value();
}

// Nothing of the product anywhere: no folder, no key, nothing beside.
std::string Remains() {
    std::string out = Leftovers();
    if (fs::exists(Native(kFolder))) out += " the folder";
    if (lumora::GetUninstallRegistry("Lumora")) out += " the key";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kill_bench <work folder> [kills] [seed]\n");
        return 2;
    }
    const fs::path work = fs::absolute(argv[1]);
    const int kills = argc > 2 ? std::atoi(argv[2]) : 30;
    const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : std::random_device{}();
    fs::remove_all(work);
    fs::create_directories(work);
    setenv("LUMORA_SANDBOX", work.c_str(), 1);
    setenv("ProgramFiles", "C:\\Program Files", 1);
    setenv("LOCALAPPDATA", "C:\\Users\\bench\\AppData\\Local", 1);
    setenv("TMP", "C:\\Temp", 1);
    setenv("TEMP", "C:\\Temp", 1);
    for (const char* f : {"C:\\Temp", "C:\\Program Files", "C:\\Users\\bench\\AppData\\Local"})
        fs::create_directories(Native(f));

    // One whole install, timed: the kills land anywhere within it.
    const auto start = std::chrono::steady_clock::now();
    if (!Install(std::nullopt)) return 1;
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    for (const char* f : kProductFiles) expected[f] = ReadAll(Native(kFolder) / f);
    if (Uninstall() != 0 || !Remains().empty()) {
        std::fprintf(stderr, "kill_bench: a clean install and uninstall left:%s\n", Remains().c_str());
        return 1;
    }
    std::printf("kill_bench: seed %u, one install %.2f s, %d kills\n", seed, whole.count() / 1e6, kills);

    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> moment(0, whole.count());
    int runnable = 0, betweenRenames = 0, otherBroken = 0;
    int installRecovered = 0, installFailed = 0, uninstallClean = 0, uninstallFailed = 0;
    const int rounds = kills + kills / 2;
    for (int k = 0; k < rounds; ++k) {
        if (!Install(std::nullopt) || !Installed()) {
            std::printf("  round %d: the install before the kill failed\n", k);
            return 1;
        }
        const std::chrono::microseconds after(moment(random));
        Install(after);
        const bool whole_ = Runnable();
        const std::string left = Leftovers();
        if (whole_) {
            ++runnable;
        } else if (!fs::exists(Native(kFolder)) && fs::exists(Native(kFolder + ".lumora-new")) &&
                   fs::exists(Native(kFolder + ".lumora-old"))) {
            ++betweenRenames;
        } else {
            ++otherBroken;
            std::printf("  round %d (kill at %.3f s): not runnable; left:%s\n", k, after.count() / 1e6, left.c_str());
        }
        // The first `kills` rounds: the installer runs next, then the
        // uninstaller. The others: the uninstaller at once (when the kill
        // left one to run).
        const bool installFirst = k < kills || !fs::exists(Native(kFolder) / "lumora-uninstaller.exe");
        if (installFirst) {
            Install(std::nullopt);
            const std::string after_ = Leftovers();
            if (Installed() && after_.empty()) {
                ++installRecovered;
            } else {
                ++installFailed;
                std::printf("  round %d (kill at %.3f s): the next install left:%s%s\n", k, after.count() / 1e6,
                            after_.c_str(), Installed() ? "" : " (not installed)");
            }
        }
        const int status = Uninstall();
        const std::string remains = Remains();
        if (status == 0 && remains.empty()) {
            ++uninstallClean;
        } else {
            ++uninstallFailed;
            std::printf("  round %d (kill at %.3f s): the uninstaller (status %d) left:%s\n", k, after.count() / 1e6,
                        status, remains.c_str());
        }
    }
    std::printf("kill_bench: runnable right after the kill: %d of %d (between the swap's renames: %d, otherwise "
                "broken: %d)\n",
                runnable, rounds, betweenRenames, otherBroken);
    std::printf("kill_bench: the next install recovered everything: %d of %d\n", installRecovered,
                installRecovered + installFailed);
    std::printf("kill_bench: the uninstaller then removed everything: %d of %d (%d right after the kill)\n",
                uninstallClean, rounds, rounds - (installRecovered + installFailed));
    return otherBroken + installFailed + uninstallFailed == 0 ? 0 : 1;
}
