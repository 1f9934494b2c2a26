// The WebView2 shell's rules that need no window: which installed runtime is
// used, which addresses belong to the page, how picked folders and opened
// addresses are handled.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "shell/webview2_rules_windows.h"

namespace lumora::shell::webview2rules {
namespace {

TEST(WebView2Rules, ParseVersion) {
    struct Case {
        const char* text;
        bool ok;
        Version want;
    } cases[] = {
        {"120.0.2210.91", true, {120, 0, 2210, 91}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"4294967295.1.2.3", true, {4294967295u, 1, 2, 3}},
        {"4294967296.1.2.3", false, {}},  // out of range
        {"120.0.2210", false, {}},         // three parts
        {"120.0.2210.91.5", false, {}},    // five parts
        {"120.0.2210.", false, {}},
        {".0.2210.91", false, {}},
        {"120..2210.91", false, {}},
        {"120.0.2210.91 ", false, {}},
        {"v120.0.2210.91", false, {}},
        {"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = ParseVersion(c.text);
        ASSERT_EQ(v.has_value(), c.ok);
        if (c.ok) EXPECT_EQ(*v, c.want);
    }
}

TEST(WebView2Rules, ClientDllPathIsInTheVersionFolder) {
    EXPECT_EQ(ClientDllPath("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91"),
              "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91\\EBWebView\\x64\\"
              "EmbeddedBrowserWebView.dll");
    // A registration written with a trailing separator names the same file.
    EXPECT_EQ(ClientDllPath("C:\\WV\\120.0.2210.91\\"), "C:\\WV\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

TEST(WebView2Rules, ChooseRuntime) {
    const std::string machine = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";
    const std::string user = "C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\";
    struct Case {
        const char* name;
        std::vector<RuntimeCandidate> candidates;
        std::set<std::string> installed;  // version folders whose client library exists
        std::string want;                 // chosen folder, "" for none
    } cases[] = {
        {"nothing registered", {}, {}, ""},
        {"one runtime", {{machine + "120.0.2210.91", "120.0.2210.91"}}, {machine + "120.0.2210.91"},
         machine + "120.0.2210.91"},
        {"the newest of machine-wide and per-user",
         {{machine + "119.0.2151.97", "119.0.2151.97"}, {user + "120.0.2210.61", "120.0.2210.61"}},
         {machine + "119.0.2151.97", user + "120.0.2210.61"}, user + "120.0.2210.61"},
        {"versions compare by number, not text",
         {{machine + "99.0.1150.30", "99.0.1150.30"}, {machine + "100.0.1185.36", "100.0.1185.36"}},
         {machine + "99.0.1150.30", machine + "100.0.1185.36"}, machine + "100.0.1185.36"},
        {"a registration whose files are gone is skipped",
         {{machine + "121.0.2277.83", "121.0.2277.83"}, {machine + "120.0.2210.91", "120.0.2210.91"}},
         {machine + "120.0.2210.91"}, machine + "120.0.2210.91"},
        {"an uninstalled runtime's 0.0.0.0 is skipped", {{machine + "0.0.0.0", "0.0.0.0"}},
         {machine + "0.0.0.0"}, ""},
        {"a runtime older than the interfaces the shell calls is skipped",
         {{machine + "96.0.1054.62", "96.0.1054.62"}}, {machine + "96.0.1054.62"}, ""},
        {"the oldest runtime that has them is taken", {{machine + "101.0.1185.0", "101.0.1185.0"}},
         {machine + "101.0.1185.0"}, machine + "101.0.1185.0"},
        {"a malformed version is skipped",
         {{machine + "latest", "latest"}, {machine + "120.0.2210.91", "120.0.2210.91"}},
         {machine + "latest", machine + "120.0.2210.91"}, machine + "120.0.2210.91"},
        {"an empty folder is skipped", {{"", "120.0.2210.91"}}, {""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> libraries;
        for (const auto& folder : c.installed) libraries.insert(ClientDllPath(folder));
        const auto chosen = ChooseRuntime(c.candidates, kMinimumRuntimeBuild,
                                          [&](const std::string& path) { return libraries.count(path) > 0; });
        if (c.want.empty()) {
            EXPECT_FALSE(chosen.has_value()) << chosen->folder;
        } else {
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(chosen->folder, c.want);
        }
    }
}

TEST(WebView2Rules, PagePath) {
    struct Case {
        const char* address;
        const char* want;  // nullptr: not the page's origin
    } cases[] = {
        {"https://lumora.localhost/", "/"},
        {"https://lumora.localhost", "/"},
        {"https://lumora.localhost/index.html", "/index.html"},
        {"https://lumora.localhost/assets/main-logo-Dsqmfjfx.png", "/assets/main-logo-Dsqmfjfx.png"},
        {"https://lumora.localhost/assets/a.js?v=1#x", "/assets/a.js?v=1#x"},
        {"https://lumora.localhost.example.com/", nullptr},
        {"https://lumora.localhost:8443/", nullptr},
        {"http://lumora.localhost/", nullptr},
        {"https://evil.example/https://lumora.localhost/", nullptr},
        {"about:blank", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const auto path = PagePath(c.address);
        if (!c.want) {
            EXPECT_FALSE(path.has_value()) << *path;
        } else {
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(*path, c.want);
        }
    }
    EXPECT_EQ(StartAddress("/"), "https://lumora.localhost/");
    EXPECT_EQ(PagePath(StartAddress("/")), "/");
}

TEST(WebView2Rules, NormalizePickedFolder) {
    struct Case {
        const char* picked;
        const char* want;
    } cases[] = {
        {"C:\\", "C:\\"},  // a drive root keeps its backslash
        {"D:\\Apps", "D:\\Apps"},
        {"D:\\Apps\\", "D:\\Apps"},
        {"D:/Apps/Lumora/", "D:\\Apps\\Lumora"},
        {"D:\\Apps\\\\Lumora", "D:\\Apps\\Lumora"},
        {"\\\\server\\share\\Apps\\", "\\\\server\\share\\Apps"},
        {"C:\\Program Files\\程序", "C:\\Program Files\\程序"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picked);
        EXPECT_EQ(NormalizePickedFolder(c.picked), c.want);
    }
}

TEST(WebView2Rules, IsOpenableAddress) {
    struct Case {
        const char* address;
        bool openable;
    } cases[] = {
        {"https://lumora.veltrano.com/agree/user.html", true},
        {"HTTPS://lumora.veltrano.com/", true},
        {"http://example.com", true},
        {"mailto:support@veltrano.com", true},
        {"https:", false},
        {"https:/x", false},
        {"file:///C:/Windows/System32/cmd.exe", false},
        {"C:\\Windows\\System32\\cmd.exe", false},
        {"cmd.exe", false},
        {"ms-settings:", false},
        {"javascript:alert(1)", false},
        {"https://example.com/\r\nx", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(IsOpenableAddress(c.address), c.openable);
    }
}

}  // namespace
}  // namespace lumora::shell::webview2rules
