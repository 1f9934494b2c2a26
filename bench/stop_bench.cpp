// The cost of closing a running product: whole installs into a sandbox of
// their own (host build, the sequence's two fixed pauses left out), with no
// product running and with a stand-in of the product running from the
// install folder that closes at once when asked. Prints the median of each
// and what the closing adds.
//
//   stop_bench <work folder> <stand-in program> [rounds]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "installer/service.h"
#include "platform/env.h"
#include "platform/process.h"
#include "resources.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kFolder = "C:\\Program Files\\Lumora";

fs::path Native(const std::string& name) { return lumora::platform::NativePath(name); }

// One whole install, in this process; its time in milliseconds, or a
// negative number when it failed.
double Install() {
    class Host : public lumora::ServiceHost {
    public:
        void OnProgress(int progress, std::string_view, const lumora::InstallFailure*) override { last = progress; }
        void OnWait(int, const lumora::InstallWait*) override {}
        lumora::Result<std::string> PickFolder(std::string_view) override { return lumora::Fail("none"); }
        int last = 0;
    } host;
    // The log's copy on standard output is not the bench's.
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    lumora::InstallerService service(&host, lumora::EmbeddedPayload(), lumora::InstallerService::Pauses{0ms, 0ms});
    lumora::InstallOptions options;
    options.InstallPath = kFolder;
    const auto start = std::chrono::steady_clock::now();
    const auto started = service.StartInstall(options);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    if (!started) std::fprintf(stderr, "stop_bench: %s\n", started.error().Message().c_str());
    return started && host.last == 100 ? took.count() : -1;
}

// Starts the stand-in as the installed Lumora.exe, ready to be asked.
pid_t StartProduct(const fs::path& standIn, const fs::path& marker) {
    const fs::path program = Native(kFolder) / "Lumora.exe";
    fs::copy_file(standIn, program, fs::copy_options::overwrite_existing);
    fs::remove(marker);
    const std::string name = kFolder + "\\Lumora.exe";
    auto pid = lumora::platform::StartDetached(name, "\"" + name + "\" saves \"" + marker.string() + "\"", kFolder);
    if (!pid) return -1;
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(marker);
        if (std::string(std::istreambuf_iterator<char>(in), {}).starts_with("started")) break;
        std::this_thread::sleep_for(5ms);
    }
    return static_cast<pid_t>(*pid);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: stop_bench <work folder> <stand-in program> [rounds]\n");
        return 2;
    }
    const fs::path work = fs::absolute(argv[1]);
    const fs::path standIn = fs::absolute(argv[2]);
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 7);
    fs::remove_all(work);
    fs::create_directories(work);
    setenv("LUMORA_SANDBOX", work.c_str(), 1);
    setenv("ProgramFiles", "C:\\Program Files", 1);
    setenv("LOCALAPPDATA", "C:\\Users\\bench\\AppData\\Local", 1);
    for (const char* f : {"C:\\Program Files", "C:\\Users\\bench\\AppData\\Local"}) fs::create_directories(Native(f));
    const fs::path marker = work / "marker.txt";

    if (Install() < 0) return 1;  // the upgrades below replace this install
    std::vector<double> alone, closing;
    for (int i = 0; i < rounds; ++i) {
        const double plain = Install();
        const pid_t product = StartProduct(standIn, marker);
        if (product < 0) return 1;
        const double asked = Install();
        int status = 0;
        waitpid(product, &status, 0);
        if (plain < 0 || asked < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "stop_bench: an install failed, or the product did not close by itself\n");
            return 1;
        }
        alone.push_back(plain);
        closing.push_back(asked);
    }
    const double a = Median(alone), c = Median(closing);
    std::printf("stop_bench: %d rounds, median whole install (pauses left out)\n", rounds);
    std::printf("  no product running:                %8.1f ms\n", a);
    std::printf("  a product that closes when asked:  %8.1f ms\n", c);
    std::printf("  closing the product adds:          %8.1f ms\n", c - a);
    fs::remove_all(work);
    return 0;
}
