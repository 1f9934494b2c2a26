// The host's stand-in registry: the parts of the registry's contract that
// the Windows build gets from the system (letter case, rights, several
// writers at once, no torn values).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "installer/registry.h"
#include "platform/registry.h"
#include "platform/sandbox.h"
#include "tests/support/testing.h"

namespace {

namespace fs = std::filesystem;
using lumora::platform::RegKey;
using lumora::platform::RegRoot;
namespace reg = lumora::platform;

constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Where the stand-in keeps a key of HKEY_LOCAL_MACHINE.
fs::path KeyFolder(const std::string& lowerCasePath) {
    return reg::SandboxRoot() / "registry" / "HKEY_LOCAL_MACHINE" / lowerCasePath;
}

lumora::RegistryInfo Info(const std::string& folder) {
    lumora::RegistryInfo info;
    info.DisplayName = "Lumora";
    info.InstallLocation = folder;
    return info;
}

class StandInRegistry : public ::testing::Test {
protected:
    lumora::testing::ScopedSandbox sandbox_;
};

TEST_F(StandInRegistry, KeyAndValueNamesIgnoreLetterCase) {
    {
        auto key = RegKey::Create(RegRoot::LocalMachine, "SOFTWARE\\Veltrano\\Lumora", reg::kKeySetValue);
        ASSERT_TRUE(key.has_value()) << key.error().Message();
        ASSERT_TRUE(key->SetString("DisplayName", "first"));
        ASSERT_TRUE(key->SetString("DISPLAYNAME", "second"));  // the same value
    }
    auto key = RegKey::Open(RegRoot::LocalMachine, "software\\VELTRANO\\lumora", reg::kKeyQueryValue);
    ASSERT_TRUE(key.has_value()) << key.error().Message();
    auto value = key->QueryValue("displayName");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(reg::DecodeRegString(value->data), "second");
    // Names that are no file names on the host are still key names.
    ASSERT_TRUE(RegKey::Create(RegRoot::LocalMachine, "SOFTWARE\\a/b\\.values\\%2F", reg::kKeySetValue));
    EXPECT_TRUE(RegKey::Open(RegRoot::LocalMachine, "SOFTWARE\\A/B\\.VALUES\\%2f", reg::kKeyQueryValue));
    EXPECT_FALSE(RegKey::Open(RegRoot::LocalMachine, "SOFTWARE\\a%2Fb", reg::kKeyQueryValue));
}

// A key's mode bits are its access list, enforced for the superuser too.
TEST_F(StandInRegistry, RightsFollowTheKeysModeBits) {
    const fs::path uninstall = KeyFolder("software/microsoft/windows/currentversion/uninstall");
    const fs::path product = uninstall / "lumora";

    // No right to create the subkey: nothing is written.
    ASSERT_TRUE(RegKey::Create(RegRoot::LocalMachine, kUninstall, reg::kKeySetValue));
    fs::permissions(uninstall, fs::perms(0555));
    auto written = lumora::WriteUninstallRegistry("Lumora", Info("D:\\Lumora"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().Message(), "failed to create registry key: Access is denied.");
    EXPECT_FALSE(fs::exists(product));
    fs::permissions(uninstall, fs::perms(0755));

    // A key that may be read but not written.
    ASSERT_TRUE(lumora::WriteUninstallRegistry("Lumora", Info("D:\\Lumora")));
    fs::permissions(product, fs::perms(0555));
    written = lumora::WriteUninstallRegistry("Lumora", Info("E:\\Other"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().Message(), "failed to create registry key: Access is denied.");
    EXPECT_EQ(lumora::GetInstallPath("Lumora"), "D:\\Lumora");

    // A key that may not be read.
    fs::permissions(product, fs::perms(0333));
    auto read = lumora::GetUninstallRegistry("Lumora");
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().Message(), "registry key not found: Access is denied.");
    EXPECT_EQ(lumora::GetInstallPath("Lumora"), "");
    fs::permissions(product, fs::perms(0755));

    // A handle grants only what it was opened for.
    const std::string path = std::string(kUninstall) + "\\Lumora";
    auto queryOnly = RegKey::Open(RegRoot::LocalMachine, path, reg::kKeyQueryValue);
    ASSERT_TRUE(queryOnly.has_value());
    auto set = queryOnly->SetString("DisplayName", "x");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error().Message(), "Access is denied.");
    auto setOnly = RegKey::Open(RegRoot::LocalMachine, path, reg::kKeySetValue);
    ASSERT_TRUE(setOnly.has_value());
    auto query = setOnly->QueryValue("DisplayName");
    ASSERT_FALSE(query.has_value());
    EXPECT_EQ(query.error().Message(), "Access is denied.");
}

// Writers in several processes set values of one key at once: none is lost,
// and a reader meanwhile always finds a whole value set.
TEST_F(StandInRegistry, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 4, kValues = 25;
    const std::string path = std::string(kUninstall) + "\\Lumora";
    {
        auto key = RegKey::Create(RegRoot::LocalMachine, path, reg::kKeySetValue);
        ASSERT_TRUE(key.has_value());
        ASSERT_TRUE(key->SetString("DisplayName", "Lumora"));
    }
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto key = RegKey::Open(RegRoot::LocalMachine, path, reg::kKeySetValue);
            bool ok = key.has_value();
            for (int v = 0; ok && v < kValues; ++v)
                ok = key->SetDword("w" + std::to_string(w) + "-" + std::to_string(v), static_cast<uint32_t>(v)).has_value();
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    int readFailures = 0;
    auto reader = RegKey::Open(RegRoot::LocalMachine, path, reg::kKeyQueryValue);
    ASSERT_TRUE(reader.has_value());
    for (int i = 0; i < 200; ++i) {
        auto value = reader->QueryValue("DisplayName");
        if (!value || reg::DecodeRegString(value->data) != "Lumora") ++readFailures;
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(readFailures, 0);
    for (int w = 0; w < kWriters; ++w)
        for (int v = 0; v < kValues; ++v) {
            auto value = reader->QueryValue("w" + std::to_string(w) + "-" + std::to_string(v));
            ASSERT_TRUE(value.has_value()) << w << "-" << v;
            EXPECT_EQ(value->data, reg::EncodeRegDword(static_cast<uint32_t>(v)));
        }
}

// A write interrupted before its rename leaves only a stray temporary file,
// which changes nothing; a damaged value file is reported, not misread.
TEST_F(StandInRegistry, InterruptedAndDamagedWrites) {
    const std::string path = std::string(kUninstall) + "\\Lumora";
    ASSERT_TRUE(lumora::WriteUninstallRegistry("Lumora", Info("D:\\Lumora")));
    const fs::path folder = KeyFolder("software/microsoft/windows/currentversion/uninstall/lumora");
    lumora::testing::WriteFile(folder / ".values.new", "LUMREG1");
    EXPECT_EQ(lumora::GetInstallPath("Lumora"), "D:\\Lumora");
    ASSERT_TRUE(lumora::WriteUninstallRegistry("Lumora", Info("E:\\Lumora")));
    EXPECT_EQ(lumora::GetInstallPath("Lumora"), "E:\\Lumora");

    std::string bytes = lumora::testing::ReadFile(folder / ".values");
    lumora::testing::WriteFile(folder / ".values", bytes.substr(0, bytes.size() - 3));
    auto key = RegKey::Open(RegRoot::LocalMachine, path, reg::kKeyQueryValue);
    ASSERT_TRUE(key.has_value());
    auto value = key->QueryValue("InstallLocation");
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error().Message(), "The configuration registry database is corrupt.");
}

}  // namespace
