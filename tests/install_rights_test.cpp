// Who may change what the install makes: whatever the folder above allows,
// the folders and files the install makes are administrators' to change,
// as in Program Files; a folder installed into in place keeps its own
// rights, and the log says when those let others in. The rights are read
// back as the system keeps them (under Wine, as Wine keeps them).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/winpath.h"
#include "installer/install_record.h"
#include "platform/env.h"
#include "platform/registry.h"
#include "platform/rights.h"
#include "resources.h"
#include "tests/support/fake_shell.h"
#include "tests/support/file_times.h"
#include "tests/support/install_fixture.h"
#include "tests/support/rights.h"
#include "tests/support/testing.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::FakeShell;
using testing::Progress;
using testing::kUninstallKey;

constexpr char kOpenLine[] = "lets accounts other than administrators create or delete files in it";

class InstallRights : public testing::InstallFixture {
protected:
    void SetUp() override {
#ifndef _WIN32
        // What the system gives a file by default on the host; only what the
        // install makes in a folder that was there is set apart from it.
        previousMask_ = ::umask(022);
#endif
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
        fs::create_directories(Native("Open"));
        ASSERT_TRUE(testing::LetEveryoneChange(Native("Open")));
        // Without this the test would prove nothing.
        ASSERT_TRUE(platform::OthersMayChange(Folder("Open")));
    }
    void TearDown() override {
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
#ifndef _WIN32
        ::umask(previousMask_);
#endif
    }
    fs::path Native(std::string_view rel) const { return platform::NativePath(Folder(rel)); }

#ifndef _WIN32
    mode_t previousMask_ = 0;
#endif
};

// Whether `name` has the rights the install gives what it makes outside a
// folder of its own making, as read back. Wine keeps no security
// descriptor: it turns the one given into Unix permission bits and makes
// one up from those when asked. Users' read and run have no such bits, so
// Wine's trace of the descriptor is that Everyone gets nothing, where what
// it makes by default lets Everyone read. The descriptor itself is checked
// before the system sees it (tests/windows/program_rights_test.cpp).
::testing::AssertionResult HasProgramRights(const std::string& name, bool folder) {
    const std::string rights = platform::RightsText(name);
#ifdef _WIN32
    const bool right = testing::UnderWine()
                           ? !rights.empty() && rights.find(";;;WD)") == std::string::npos
                           : rights == (folder ? platform::kProgramFolderSddl : platform::kProgramFileSddl);
#else
    const bool right = rights == (folder ? "0755" : "0644");
#endif
    if (right) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << " has the rights " << rights;
}

TEST_F(InstallRights, WhatTheInstallMakesOnlyAdministratorsMayChange) {
    struct Case {
        const char* what;
        const char* folder;                            // below the sandbox
        std::function<void(const fs::path&)> before;  // given the install folder
        const char* outermost;                         // the outermost folder made, if any
        bool inPlace;                                  // installed into file by file
    };
    const auto openFolder = [](const fs::path& folder) {
        fs::create_directories(folder);
        ASSERT_TRUE(testing::LetEveryoneChange(folder));
    };
    const Case cases[] = {
        {"a new folder and its parent", "Open\\Apps\\Lumora", [](const fs::path&) {}, "Open\\Apps", false},
        {"a new folder", "Open\\Lumora", [](const fs::path&) {}, "Open\\Lumora", false},
        // Swapped for a new tree of the install's making.
        {"an empty folder everyone may change", "Open\\Lumora", openFolder, "Open\\Lumora", false},
        {"a folder everyone may change, holding a user's file", "Open\\Lumora",
         [&](const fs::path& folder) {
             openFolder(folder);
             testing::WriteFile(folder / "notes.txt", "mine");
         },
         nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(Native("Open"))) fs::remove_all(e.path());
        (void)platform::DeleteKeyTree(platform::RegRoot::LocalMachine, kUninstallKey);
        const std::string folder = Folder(c.folder);
        c.before(platform::NativePath(folder));
        const std::string logBefore = Log();

        FakeShell shell(EmbeddedPayload());
        const auto x = shell.Call("StartInstall", json::array({{{"InstallPath", folder}}}).dump());
        ASSERT_EQ(Progress(x).back(), "100") << Log();

        if (c.outermost) {
            EXPECT_TRUE(HasProgramRights(Folder(c.outermost), true));
            EXPECT_FALSE(platform::OthersMayChange(Folder(c.outermost)));
        }
        auto record = ParseInstallRecord(testing::ReadFile(platform::NativePath(folder) / ".lumora-install.json"));
        ASSERT_TRUE(record) << record.error().Message();
        ASSERT_FALSE(record->Files.empty());
        EXPECT_FALSE(platform::OthersMayChange(winpath::Join(folder, ".lumora-install.json")));
        for (const InstalledFile& file : record->Files)
            EXPECT_FALSE(platform::OthersMayChange(winpath::Join(folder, file.Path))) << file.Path;
        for (const std::string& made : record->Folders) {
            if (made == ".") continue;
            EXPECT_FALSE(platform::OthersMayChange(winpath::Join(folder, made))) << made;
        }

        const std::string log = Log().substr(logBefore.size());
        if (c.inPlace) {
            // What the install made in the folder has rights of its own,
            // whatever the folder passes on.
            EXPECT_TRUE(HasProgramRights(winpath::Join(folder, ".lumora-install.json"), false));
            for (const InstalledFile& file : record->Files) {
                if (file.Path.find('/') != std::string::npos) continue;
                EXPECT_TRUE(HasProgramRights(winpath::Join(folder, file.Path), false));
            }
            for (const std::string& made : record->Folders) {
                if (made == "." || made.find('/') != std::string::npos) continue;
                EXPECT_TRUE(HasProgramRights(winpath::Join(folder, made), true));
            }
            EXPECT_EQ(testing::ReadFile(platform::NativePath(folder) / "notes.txt"), "mine");
            // Its own rights stay, and the log says what they allow.
            EXPECT_TRUE(platform::OthersMayChange(folder));
            EXPECT_NE(log.find("[ERROR] " + folder + " " + kOpenLine), std::string::npos) << log;
        } else {
            EXPECT_FALSE(platform::OthersMayChange(folder));
            EXPECT_EQ(log.find(kOpenLine), std::string::npos) << log;
        }
    }
}

}  // namespace
}  // namespace lumora
