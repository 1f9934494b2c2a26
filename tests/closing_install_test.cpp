// Whole installs over a running product that is asked to close: a copy that
// saves and closes lets the install go on, one that declines ends it before
// anything in the folder changes, and once that copy has been closed the
// next install goes through. The stand-in product answers as told.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "installer/product.h"
#include "installer/service.h"
#include "platform/env.h"
#include "resources.h"
#include "tests/support/install_fixture.h"
#include "tests/support/product_process.h"
#include "tests/support/stop_limits.h"
#include "tests/support/tree.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The service's reports, one line each: "10", "10 waiting closingProduct
// Lumora.exe", "0:killError productRunning".
class RecordingHost : public ServiceHost {
public:
    void OnProgress(int progress, std::string_view err, const InstallFailure* failure) override {
        std::string line = std::to_string(progress);
        if (!err.empty()) line += ":" + std::string(err);
        if (failure) line += " " + std::string(FailureName(failure->Kind));
        Add(line);
    }
    void OnWait(int progress, const InstallWait* wait) override {
        Add(std::to_string(progress) +
            (wait ? " waiting " + std::string(WaitName(wait->Kind)) + " " + wait->Program : ""));
    }
    Result<std::string> PickFolder(std::string_view) override { return Fail("no picker"); }

    std::vector<std::string> Take() {
        std::lock_guard lock(mu_);
        return std::exchange(lines_, {});
    }

private:
    void Add(std::string line) {
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(line));
    }
    std::mutex mu_;
    std::vector<std::string> lines_;
};

class ClosingInstall : public testing::InstallFixture {
protected:
    // Installs on this thread, so that the stand-in's windows (on this
    // thread's desktop under Wine) are the ones asked.
    std::vector<std::string> Install() {
        InstallerService service(&host_, EmbeddedPayload(), InstallerService::Pauses{0ms, 0ms});
        EXPECT_TRUE(service.StartInstall(InstallOptions{folder_, false, false}));
        return host_.Take();
    }

    testing::ScopedHiddenDesktop hiddenDesktop_;
    testing::ScopedProcessCleanup cleanup_{sandbox_.Root()};
    testing::ScopedStopLimits limits_{StopLimits{8000ms, 1000ms, 5000ms}};
    RecordingHost host_;
    const std::string folder_ = Folder("Program Files\\Lumora");
    const fs::path native_ = platform::NativePath(folder_);
    const fs::path marker_ = sandbox_.Root() / "marker.txt";
};

const std::vector<std::string> kDone = {"10", "10 waiting closingProduct Lumora.exe", "10", "30", "40", "60", "70",
                                        "90", "100"};

TEST_F(ClosingInstall, ACopyThatSavesClosesByItselfAndTheInstallGoesOn) {
    ASSERT_EQ(Install().back(), "100");
    // The installed product, running: the stand-in in its place.
    testing::StandIn product(native_, "Lumora.exe", "saves", marker_);
    ASSERT_NE(product.Id(), 0u);

    EXPECT_EQ(Install(), kDone);
    EXPECT_EQ(product.ExitStatus(5000ms), 0) << "ended by itself, not terminated";
    EXPECT_NE(product.Marker().find("saved"), std::string::npos) << product.Marker();
    const std::string id = "Lumora.exe (PID: " + std::to_string(product.Id()) + ")";
    EXPECT_NE(Log().find(id + " closed when asked"), std::string::npos) << Log();
}

#ifdef _WIN32
TEST_F(ClosingInstall, ACopyThatDeclinesIsLeftRunningAndTheFolderUntouched) {
    ASSERT_EQ(Install().back(), "100");
    std::optional<testing::StandIn> product;
    product.emplace(native_, "Lumora.exe", "declines", marker_);
    ASSERT_NE(product->Id(), 0u);
    const testing::Tree before = testing::TreeOf(native_);

    EXPECT_EQ(Install(), (std::vector<std::string>{"10", "10 waiting closingProduct Lumora.exe", "10",
                                                   "0:killError productRunning"}));
    EXPECT_TRUE(product->Running());
    EXPECT_EQ(testing::TreeOf(native_), before);
    const std::string id = "Lumora.exe (PID: " + std::to_string(product->Id()) + ")";
    EXPECT_NE(Log().find("[ERROR] failed to kill running process: " + id + " stays open: it declined to close"),
              std::string::npos)
        << Log();

    // Its user closes it, and presses Install again.
    product.reset();
    EXPECT_EQ(Install().back(), "100");
    EXPECT_NE(testing::ReadFile(native_ / "Lumora.exe"), testing::ReadFile(testing::StandInProgram()))
        << "the product's own program is back";
}
#endif

}  // namespace
}  // namespace lumora
