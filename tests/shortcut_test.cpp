// The desktop shortcut, written through the shell's automation object and
// read back by a reader we did not write: lnkinfo (Debian's liblnk-utils)
// for the Windows shortcut file under Wine, GLib's desktop-entry reader for
// the host's launcher.
#include <gtest/gtest.h>

#include <functional>
#include <system_error>

#include "installer/shortcut.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "tests/support/links.h"
#include "tests/support/product_process.h"
#include "tests/support/run_program.h"
#include "tests/support/testing.h"
#include "tests/support/tree.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/wintext.h"
#else
#include <gio/gdesktopappinfo.h>
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;

// What a reader found in a shortcut file.
struct Shortcut {
    std::string target;
    std::string workingFolder;
};

#ifdef _WIN32

const wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// Points the current user's Desktop at a folder for the life of the object:
// the "User Shell Folders" value that the shell reads for FOLDERID_Desktop.
// (The Wine prefix's own Desktop is the real home folder.)
class ScopedDesktop {
public:
    explicit ScopedDesktop(const fs::path& folder) {
        RegCreateKeyExW(HKEY_CURRENT_USER, kUserShellFolders, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key_, nullptr);
        DWORD size = sizeof(old_);
        had_ = RegQueryValueExW(key_, L"Desktop", nullptr, &oldType_, reinterpret_cast<BYTE*>(old_), &size) ==
               ERROR_SUCCESS;
        oldSize_ = size;
        const std::wstring path = folder.wstring();
        RegSetValueExW(key_, L"Desktop", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    }
    ~ScopedDesktop() {
        if (had_)
            RegSetValueExW(key_, L"Desktop", 0, oldType_, reinterpret_cast<const BYTE*>(old_), oldSize_);
        else
            RegDeleteValueW(key_, L"Desktop");
        RegCloseKey(key_);
    }
    ScopedDesktop(const ScopedDesktop&) = delete;
    ScopedDesktop& operator=(const ScopedDesktop&) = delete;

private:
    HKEY key_ = nullptr;
    bool had_ = false;
    DWORD oldType_ = 0;
    DWORD oldSize_ = 0;
    wchar_t old_[1024] = {};
};

using lumora::testing::RunLinuxCommand;
using lumora::testing::ShellWord;
using lumora::testing::UnixName;

// The value of a "Name : value" line of lnkinfo's report.
std::string Field(const std::string& report, const std::string& name) {
    size_t at = 0;
    while ((at = report.find(name, at)) != std::string::npos) {
        const size_t lineStart = report.rfind('\n', at);
        const size_t colon = report.find(':', at);
        const size_t end = report.find('\n', at);
        const bool atLineStart =
            report.find_first_not_of(" \t", lineStart == std::string::npos ? 0 : lineStart + 1) == at;
        if (atLineStart && colon != std::string::npos && colon < end) {
            std::string value = report.substr(colon + 1, end == std::string::npos ? end : end - colon - 1);
            value.erase(0, value.find_first_not_of(" \t"));
            while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
            return value;
        }
        at += name.size();
    }
    return {};
}

Shortcut ReadShortcut(const fs::path& file, const fs::path& scratch, std::string* report) {
    if (UnixName(file).empty()) {
        *report = "not under Wine: lnkinfo cannot be run";
        return {};
    }
    *report = RunLinuxCommand("/usr/bin/lnkinfo " + ShellWord(UnixName(file)), scratch);
    return {Field(*report, "Local path"), Field(*report, "Working directory")};
}

#else

Shortcut ReadShortcut(const fs::path& file, const fs::path&, std::string* report) {
    *report = lumora::testing::ReadFile(file);
    Shortcut out;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
    if (!info) return out;
    // Exec split into arguments as GLib does when it starts the entry.
    gchar** argv = nullptr;
    const char* command = g_app_info_get_commandline(G_APP_INFO(info));
    if (command && g_shell_parse_argv(command, nullptr, &argv, nullptr)) {
        out.target = argv[0];
        g_strfreev(argv);
    }
    if (char* path = g_desktop_app_info_get_string(info, "Path")) {
        out.workingFolder = path;
        g_free(path);
    }
    g_object_unref(info);
    return out;
}

#endif

// The file system's number for the file at `file` (its inode; on Windows its
// file index), 0 when it cannot be read: a file replaced by another gets a
// new one, a file rewritten in place keeps its own.
uint64_t FileNumber(const fs::path& file) {
#ifdef _WIN32
    const HANDLE h = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return read ? (static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) : 0;
#else
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_ino) : 0;
#endif
}

class ShortcutTest : public ::testing::Test {
protected:
    std::string Engine(const fs::path& p) const { return lumora::platform::EngineName(p); }

    // The file system path an engine name stands for.
    fs::path Native(const std::string& name) const { return lumora::platform::NativePath(name); }

    // The automation objects' hidden windows stay off the visible desktop.
    lumora::testing::ScopedHiddenDesktop hiddenDesktop_;
    lumora::testing::ScopedSandbox sandbox_;
#ifdef _WIN32
    fs::path desktop_ = sandbox_.Root() / "Desktop";
    ScopedDesktop redirect_{desktop_};
    bool created_ = fs::create_directories(desktop_);
#else
    fs::path desktop_ = sandbox_.Root() / "drive_c" / "Users" / "user" / "Desktop";
#endif
};

TEST_F(ShortcutTest, DesktopIsTheUsersDesktopFolder) {
    auto desktop = lumora::GetDesktopPath();
    ASSERT_TRUE(desktop.has_value()) << desktop.error().Message();
#ifndef _WIN32
    EXPECT_EQ(*desktop, "C:\\Users\\user\\Desktop");
#endif
    EXPECT_TRUE(fs::equivalent(Native(*desktop), desktop_));
}

TEST_F(ShortcutTest, PointsAtTheProgramAndStartsInItsFolder) {
    struct Case {
        const char* installFolder;  // below the sandbox's drive
        bool earlierShortcut;
    };
    const Case cases[] = {
        {"Program Files\\Lumora", false},
        {"Apps\\Lumora", true},  // an earlier shortcut of the same name is replaced
        {"My Apps\\Lumora 2", false},
        {"$HOME `id` 'q'\\Lumora", false},  // signs a launcher's Exec must escape
    };
    const std::string drive = sandbox_.EngineRoot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installFolder);
        const std::string folder = lumora::winpath::Join(drive, c.installFolder);
        const std::string target = folder + "\\Lumora.exe";
        lumora::testing::CopyProductProgram(Native(folder), "Lumora.exe");
        const fs::path file = desktop_ / "Lumora.lnk";
        if (c.earlierShortcut) lumora::testing::WriteFile(file, "an earlier shortcut");
        const uint64_t earlier = c.earlierShortcut ? FileNumber(file) : 0;

        lumora::CreateDesktopShortcut("Lumora", target);

        ASSERT_TRUE(fs::exists(file));
        // An earlier shortcut is replaced by a whole file written beside it,
        // never emptied and rewritten in place, and nothing else is left on
        // the Desktop.
        if (c.earlierShortcut) {
            EXPECT_NE(FileNumber(file), earlier);
        }
        for (const auto& entry : fs::directory_iterator(desktop_)) EXPECT_EQ(entry.path(), file);
        std::string report;
        const Shortcut read = ReadShortcut(file, sandbox_.Root(), &report);
#ifdef _WIN32
        EXPECT_EQ(read.target, target) << report;
        EXPECT_EQ(read.workingFolder, folder) << report;
#else
        EXPECT_EQ(read.target, Native(target).string()) << report;
        EXPECT_EQ(read.workingFolder, Native(folder).string()) << report;
#endif
        // Nothing of the shell's writing is left beside the program.
        EXPECT_FALSE(fs::exists(Native(folder) / ".lumora-shortcut"));
        fs::remove(file);
    }
}

// The Desktop is the user's: a link or a second name of someone else's file
// put where the shortcut goes is never written through, and nothing is left
// beside the program.
TEST_F(ShortcutTest, NeverWritesThroughALinkOrASecondName) {
    if (!lumora::testing::ScopedLinks::Supported()) GTEST_SKIP() << "links cannot be made here";
    const fs::path victim = sandbox_.Root() / "Elsewhere" / "victim.txt";
    const fs::path file = desktop_ / "Lumora.lnk";
    fs::create_directories(desktop_);
    struct Case {
        const char* what;
        std::function<bool(lumora::testing::ScopedLinks&)> plant;
    };
    const Case cases[] = {
        {"a link to someone else's file", [&](lumora::testing::ScopedLinks& links) { return links.Make(victim, file); }},
        {"a second name of someone else's file",
         [&](lumora::testing::ScopedLinks&) {
             std::error_code ec;
             fs::create_hard_link(victim, file, ec);
             return !ec;
         }},
    };
    const std::string folder = lumora::winpath::Join(sandbox_.EngineRoot(), "Apps\\Lumora");
    lumora::testing::CopyProductProgram(Native(folder), "Lumora.exe");
    const lumora::testing::Tree installed = lumora::testing::TreeOf(Native(folder));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lumora::testing::WriteFile(victim, "someone else's file");
        lumora::testing::ScopedLinks links;
        ASSERT_TRUE(c.plant(links));

        lumora::CreateDesktopShortcut("Lumora", folder + "\\Lumora.exe");

        EXPECT_EQ(lumora::testing::ReadFile(victim), "someone else's file");
        EXPECT_EQ(lumora::testing::TreeOf(Native(folder)), installed);
        std::error_code ec;
        fs::remove(file, ec);
    }
}

}  // namespace
