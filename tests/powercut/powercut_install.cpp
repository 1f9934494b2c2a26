// One install as the power-cut test runs it, in a process of its own so that
// the power-cut library can be preloaded into it: stores the page language
// given, then installs the embedded payload into the folder given, without
// the install's pauses. The sandbox comes from the environment.
//
//   powercut_install <install folder> <language>
#include <cstdio>

#include "installer/config.h"
#include "installer/service.h"
#include "resources.h"

namespace {

class Host : public lumora::ServiceHost {
public:
    void OnProgress(int progress, std::string_view error, const lumora::InstallFailure*) override {
        if (!error.empty()) failed = true;
        last = progress;
    }
    void OnWait(int, const lumora::InstallWait*) override {}
    lumora::Result<std::string> PickFolder(std::string_view) override { return lumora::Fail("no picker"); }
    bool failed = false;
    int last = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: powercut_install <install folder> <language>\n");
        return 2;
    }
    if (auto stored = lumora::WriteLanguage(argv[2]); !stored) {
        std::fprintf(stderr, "powercut_install: %s\n", stored.error().Message().c_str());
        return 1;
    }
    Host host;
    lumora::InstallerService service(&host, lumora::EmbeddedPayload(), {std::chrono::milliseconds(0),
                                                                         std::chrono::milliseconds(0)});
    lumora::InstallOptions options;
    options.InstallPath = argv[1];
    if (!service.StartInstall(options)) return 1;
    std::fflush(nullptr);
    return host.failed || host.last != 100 ? 1 : 0;
}
