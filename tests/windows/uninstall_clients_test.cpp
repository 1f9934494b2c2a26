// The Uninstall key as programs we did not write see it: the system's own
// "reg query" and its list of installed programs ("uninstaller --list").
// These read the machine's real registry, so the key written here has a name
// of its own and is deleted at the end.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "installer/registry.h"
#include "platform/registry.h"
#include "platform/wintext.h"
#include "tests/support/fake_clock.h"
#include "tests/support/run_program.h"

namespace {

// Cuts carriage returns, line feeds and spaces from the end, but only spaces from the front; tabs
// stay. A text of blanks alone comes back empty, since substr at the very end is allowed.
std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// "    Name    REG_TYPE    data" lines of a "reg query" listing, by name.
std::map<std::string, std::pair<std::string, std::string>> ParseRegQuery(const std::string& text) {
    std::map<std::string, std::pair<std::string, std::string>> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline splits at the line feed only, so a carriage return before it would stay in the
        // data. Trimming also removes the indent, so the name starts at position 0.
        line = Trim(line);
        // Looking for the gap and "REG_" together keeps single spaces inside a name; the key's own
        // line and blank lines have no match and are skipped.
        const size_t t = line.find("    REG_");
        if (t == std::string::npos) continue;
        const std::string name = line.substr(0, t);
        // "NoModify    REG_DWORD    0x1" gives t = 8, a rest of "REG_DWORD    0x1" and a gap at 9,
        // so the data starts at 13.
        std::string rest = line.substr(t + 4);
        // A value with empty data has lost its second gap to Trim; the whole rest is then the
        // type.
        const size_t gap = rest.find("    ");
        const std::string type = rest.substr(0, gap);
        const std::string data = gap == std::string::npos ? "" : rest.substr(gap + 4);
        values[name] = {type, data};
    }
    return values;
}

// The process id in the key's name keeps runs at the same time apart. Writing below
// HKEY_LOCAL_MACHINE normally needs an elevated process.
class UninstallClients : public ::testing::Test {
protected:
    void SetUp() override {
        key_ = "Lumora-test-" + std::to_string(GetCurrentProcessId());
        // Clears what an interrupted run with the same process id left. The key is normally absent
        // here, so DeleteKeyTree has to report success for that too.
        Remove();
    }
    void TearDown() override { Remove(); }
    void Remove() {
        ASSERT_TRUE(lumora::platform::DeleteKeyTree(lumora::platform::RegRoot::LocalMachine,
                                                    lumora::getUninstallRegistryKeyPath(key_)));
    }
    std::string key_;
};

TEST_F(UninstallClients, RegQueryShowsTheSeventeenValues) {
    lumora::RegistryInfo info;
    info.DisplayName = "Lumora";
    info.Publisher = "Veltrano";
    info.DisplayVersion = "1.0.0";
    info.InstallLocation = "D:\\Apps\\Lumora";
    info.UninstallString = "\"D:\\Apps\\Lumora\\lumora-uninstaller.exe\"";
    // Shown by reg.exe in hexadecimal: 52330 = 0xcc * 256 + 0x6a = 52224 + 106.
    info.EstimatedSize = 52330;
    info.URLInfoAbout = "https://lumora.example/";
    info.URLUpdateInfo = "https://lumora.example/";
    info.DisplayIcon = "\"D:\\Apps\\Lumora\\Lumora.exe\"";
    // Set before the write, because the expected InstallDate of 20260127 comes from this time.
    lumora::testing::FakeClock clock(lumora::testing::LocalTimePoint(2026, 1, 27, 9, 30, 5));
    // Nine fields are filled in above; the other eight expected values do not come from this test,
    // such as InstallSource, the folder above InstallLocation.
    ASSERT_TRUE(lumora::WriteUninstallRegistry(key_, info).has_value());

    const std::string path = "HKLM\\" + lumora::getUninstallRegistryKeyPath(key_);
    const std::string listing = lumora::testing::RunProgram("reg.exe", {"query", path}).output;
    const auto values = ParseRegQuery(listing);
    const std::map<std::string, std::pair<std::string, std::string>> want = {
        {"DisplayName", {"REG_SZ", "Lumora"}},
        {"Publisher", {"REG_SZ", "Veltrano"}},
        {"DisplayVersion", {"REG_SZ", "1.0.0"}},
        {"InstallDate", {"REG_SZ", "20260127"}},
        {"InstallLocation", {"REG_SZ", "D:\\Apps\\Lumora"}},
        {"UninstallString", {"REG_SZ", "\"D:\\Apps\\Lumora\\lumora-uninstaller.exe\""}},
        {"QuietUninstallString", {"REG_SZ", "\"D:\\Apps\\Lumora\\lumora-uninstaller.exe\" --quiet"}},
        {"EstimatedSize", {"REG_DWORD", "0xcc6a"}},
        {"DisplayIcon", {"REG_SZ", "\"D:\\Apps\\Lumora\\Lumora.exe\""}},
        {"NoModify", {"REG_DWORD", "0x1"}},
        {"NoRepair", {"REG_DWORD", "0x1"}},
        {"URLInfoAbout", {"REG_SZ", "https://lumora.example/"}},
        {"URLUpdateInfo", {"REG_SZ", "https://lumora.example/"}},
        {"SystemComponent", {"REG_DWORD", "0x0"}},
        {"IsMinorUpgrade", {"REG_DWORD", "0x0"}},
        {"IsVersionChecked", {"REG_DWORD", "0x0"}},
        {"InstallSource", {"REG_SZ", "D:\\Apps"}},
    };
    // With the count equal, finding each wanted name below also proves that there is no extra one.
    ASSERT_EQ(values.size(), 17u) << listing;
    for (const auto& [name, typed] : want) {
        ASSERT_TRUE(values.contains(name)) << name << "\n" << listing;
        EXPECT_EQ(values.at(name), typed) << name;
    }

    // The list of installed programs names the key and shows the display name.
    const std::string programs = lumora::testing::RunProgram("uninstaller.exe", {"--list"}).output;
    // The key's own name is part of the match, so another installed Lumora cannot satisfy it.
    EXPECT_NE(programs.find(key_ + "|||Lumora"), std::string::npos) << programs;
}

}  // namespace
