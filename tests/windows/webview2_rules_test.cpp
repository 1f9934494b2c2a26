// The WebView2 shell's rules that need no window: which installed runtime may
// be loaded, which addresses belong to the page, how picked folders are
// handled, and the language of the notice shown without a runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "shell/webview2_notice_windows.h"
#include "shell/webview2_rules_windows.h"

namespace lumora::shell::webview2rules {
namespace {

// A version is exactly four decimal numbers with single dots between them, each fitting 32 bits.
// Anything more, even a space at the end, makes the whole text invalid rather than being cut off.
TEST(WebView2Rules, ParseVersion) {
    struct Case {
        const char* text;
        bool ok;
        // Compared only when the text is valid; the refused rows leave it empty.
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
        // An ASSERT, because the value is read below and an empty optional has none. It leaves the
        // whole test, so later rows do not run after a mismatch here.
        ASSERT_EQ(v.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*v, c.want);
        }
    }
}

// The folder handed in already ends with the version; the function only adds the fixed rest to it.
// The expected strings spell out the full path, so a change of the subfolder or file name shows
// here.
TEST(WebView2Rules, ClientDllPathIsInTheVersionFolder) {
    EXPECT_EQ(ClientDllPath("C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91"),
              "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91\\EBWebView\\x64\\"
              "EmbeddedBrowserWebView.dll");
    // A registration written with a trailing separator names the same file.
    EXPECT_EQ(ClientDllPath("C:\\WV\\120.0.2210.91\\"), "C:\\WV\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll");
}

// The comparison has to work on whole path parts. "C:\Program Files (x86)evil\x" begins with the
// folder's text, but an "e" follows where a separator is needed. Letter case and the direction of
// slashes make no difference. Paths with "..", or with a part ending in a dot or a space, are
// refused, since Windows resolves or drops these and would open another place than the text says.
TEST(WebView2Rules, IsInsideFolder) {
    const std::string pf = "C:\\Program Files (x86)";
    // The last two rows cover other kinds of folder: "D:\" already ends with its separator, so no
    // second one may be demanded, and a network share works as a folder as well.
    struct Case {
        std::string path;
        std::string folder;
        bool inside;
    } cases[] = {
        {pf + "\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91", pf, true},
        {"c:\\PROGRAM FILES (X86)\\Microsoft\\x", pf, true},  // letter case is no difference
        {"C:/Program Files (x86)/Microsoft/x", pf, true},
        {pf + "\\x\\", pf, true},
        {pf, pf, false},  // the folder itself holds no runtime
        {pf + "\\", pf, false},
        {"C:\\Program Files (x86)evil\\x", pf, false},
        {"C:\\Program Files (x86) \\x", pf, false},
        {pf + "\\..\\Users\\u\\x", pf, false},
        {pf + "\\Microsoft\\..\\..\\Users\\u\\x", pf, false},
        {pf + "\\.. \\Users\\u\\x", pf, false},  // Windows reads ".. " as ".."
        {pf + "\\Microsoft.\\x", pf, false},
        {pf + "\\Microsoft \\x", pf, false},
        {"Program Files (x86)\\x", pf, false},  // relative
        {"\\Program Files (x86)\\x", pf, false},
        {"\\\\?\\C:\\Program Files (x86)\\x", pf, false},
        {"D:\\Program Files (x86)\\x", pf, false},
        {"\\\\server\\share\\Program Files (x86)\\x", pf, false},
        {"", pf, false},
        {"D:\\x", "D:\\", true},
        {"\\\\server\\share\\apps\\x", "\\\\server\\share\\apps", true},
    };
    for (const Case& c : cases) {
        // Both strings are in the trace because many rows differ by a single character.
        SCOPED_TRACE(c.path + " in " + c.folder);
        EXPECT_EQ(IsInsideFolder(c.path, c.folder), c.inside);
    }
}

// Each row gives registered runtimes and the outcome of trying each library, then checks both the
// choice and the tries that led to it. The policy removes candidates first, the rest are tried
// from the newest version down, and the first library that succeeds ends the search.
TEST(WebView2Rules, ChooseRuntime) {
    // These prefixes end with a backslash because the helpers below append the version directly.
    const std::string machine = "C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\";
    const std::string machine64 = "C:\\Program Files\\Microsoft\\EdgeWebView\\Application\\";
    // Below the user's profile, where programs can write without elevation; that is why an
    // elevated process must not take a library from there.
    const std::string user = "C:\\Users\\u\\AppData\\Local\\Microsoft\\EdgeWebView\\Application\\";
    const std::string elsewhere = "C:\\ProgramData\\EdgeWebView\\Application\\";
    const std::vector<std::string> programFiles = {"C:\\Program Files", "C:\\Program Files (x86)"};
    constexpr bool kElevated = true, kUser = false;
    // The last field says whether the registration is machine-wide: true here, false in the next
    // helper. Both make the folder end with the version; rows that need the two to differ write
    // the candidate out.
    auto m = [](std::string folder, std::string version) { return RuntimeCandidate{folder + version, version, true}; };
    auto u = [](std::string folder, std::string version) { return RuntimeCandidate{folder + version, version, false}; };
    const std::string ok;  // a library that passes every check and loads
    struct Case {
        const char* name;
        bool elevated;
        std::vector<RuntimeCandidate> candidates;
        // What trying each folder's library gives: "" for success, else the
        // reason; a folder not listed has no library.
        std::map<std::string, std::string> libraries;
        std::string want;                // chosen folder, "" for none
        // Shows what the choice alone cannot: a library that must not be opened may not appear
        // here, even when the right runtime is chosen. With 118, 122, 121 and 120 registered and
        // 122 unsigned, the list is 122, 121; the search stops there and never reaches 120 or 118.
        std::vector<std::string> tried;  // folders whose library was tried, in order
    } cases[] = {
        {"nothing registered", kElevated, {}, {}, "", {}},
        {"one runtime", kElevated, {m(machine, "120.0.2210.91")}, {{machine + "120.0.2210.91", ok}},
         machine + "120.0.2210.91", {machine + "120.0.2210.91"}},
        {"the 64-bit Program Files folder is trusted too", kElevated, {m(machine64, "120.0.2210.91")},
         {{machine64 + "120.0.2210.91", ok}}, machine64 + "120.0.2210.91", {machine64 + "120.0.2210.91"}},
        {"elevated, a newer per-user registration is ignored and never opened", kElevated,
         {m(machine, "119.0.2151.97"), u(user, "120.0.2210.61")},
         {{machine + "119.0.2151.97", ok}, {user + "120.0.2210.61", ok}}, machine + "119.0.2151.97",
         {machine + "119.0.2151.97"}},
        {"elevated, a per-user registration of a Program Files folder is ignored too", kElevated,
         {u(machine, "121.0.2277.83")}, {{machine + "121.0.2277.83", ok}}, "", {}},
        {"not elevated, the newest of machine-wide and per-user", kUser,
         {m(machine, "119.0.2151.97"), u(user, "120.0.2210.61")},
         {{machine + "119.0.2151.97", ok}, {user + "120.0.2210.61", ok}}, user + "120.0.2210.61",
         {user + "120.0.2210.61"}},
        {"elevated, a machine-wide folder outside Program Files is ignored", kElevated,
         {m(elsewhere, "121.0.2277.83"), m(machine, "120.0.2210.91")},
         {{elsewhere + "121.0.2277.83", ok}, {machine + "120.0.2210.91", ok}}, machine + "120.0.2210.91",
         {machine + "120.0.2210.91"}},
        {"elevated, a folder that climbs out of Program Files is ignored", kElevated,
         {{machine + "..\\..\\..\\..\\ProgramData\\121.0.2277.83", "121.0.2277.83", true}},
         {{machine + "..\\..\\..\\..\\ProgramData\\121.0.2277.83", ok}}, "", {}},
        {"not elevated, a folder outside Program Files is taken", kUser, {m(elsewhere, "121.0.2277.83")},
         {{elsewhere + "121.0.2277.83", ok}}, elsewhere + "121.0.2277.83", {elsewhere + "121.0.2277.83"}},
        {"a relative folder is never taken", kUser, {{"EdgeWebView\\120.0.2210.91", "120.0.2210.91", false}},
         {{"EdgeWebView\\120.0.2210.91", ok}}, "", {}},
        {"an unsigned library is skipped for the next newest", kElevated,
         {m(machine, "120.0.2210.91"), m(machine, "121.0.2277.83")},
         {{machine + "121.0.2277.83", "its library is not trusted: it is not signed"}, {machine + "120.0.2210.91", ok}},
         machine + "120.0.2210.91", {machine + "121.0.2277.83", machine + "120.0.2210.91"}},
        {"a library signed by another is skipped", kElevated,
         {m(machine, "121.0.2277.83"), m(machine, "120.0.2210.91")},
         {{machine + "121.0.2277.83", "its library is not trusted: it is signed by \"Contoso\", not by Microsoft"},
          {machine + "120.0.2210.91", ok}},
         machine + "120.0.2210.91", {machine + "121.0.2277.83", machine + "120.0.2210.91"}},
        {"the newest trusted one is chosen and older ones are not tried", kElevated,
         {m(machine, "118.0.2088.76"), m(machine, "122.0.2365.52"), m(machine, "121.0.2277.83"),
          m(machine64, "120.0.2210.91")},
         {{machine + "118.0.2088.76", ok},
          {machine + "122.0.2365.52", "its library is not trusted: it is not signed"},
          {machine + "121.0.2277.83", ok},
          {machine64 + "120.0.2210.91", ok}},
         machine + "121.0.2277.83", {machine + "122.0.2365.52", machine + "121.0.2277.83"}},
        {"versions compare by number, not text", kElevated, {m(machine, "99.0.1150.30"), m(machine, "100.0.1185.36")},
         {{machine + "99.0.1150.30", ok}, {machine + "100.0.1185.36", ok}}, machine + "100.0.1185.36",
         {machine + "100.0.1185.36"}},
        {"a registration whose files are gone is skipped", kElevated,
         {m(machine, "121.0.2277.83"), m(machine, "120.0.2210.91")}, {{machine + "120.0.2210.91", ok}},
         machine + "120.0.2210.91", {machine + "121.0.2277.83", machine + "120.0.2210.91"}},
        {"a folder named twice is tried once", kElevated,
         {m(machine, "121.0.2277.83"), {machine + "121.0.2277.83\\", "121.0.2277.83", true}},
         {{machine + "121.0.2277.83", "its library is not trusted: it is not signed"}}, "",
         {machine + "121.0.2277.83"}},
        {"an uninstalled runtime's 0.0.0.0 is skipped", kElevated, {m(machine, "0.0.0.0")},
         {{machine + "0.0.0.0", ok}}, "", {}},
        {"a runtime older than the interfaces the shell calls is skipped", kElevated, {m(machine, "96.0.1054.62")},
         {{machine + "96.0.1054.62", ok}}, "", {}},
        {"the oldest runtime that has them is taken", kElevated, {m(machine, "101.0.1185.0")},
         {{machine + "101.0.1185.0", ok}}, machine + "101.0.1185.0", {machine + "101.0.1185.0"}},
        {"a malformed version is skipped", kElevated, {m(machine, "latest"), m(machine, "120.0.2210.91")},
         {{machine + "latest", ok}, {machine + "120.0.2210.91", ok}}, machine + "120.0.2210.91",
         {machine + "120.0.2210.91"}},
        {"an empty folder is skipped", kUser, {{"", "120.0.2210.91", true}}, {{"", ok}}, "", {}},
        {"none passes", kElevated, {m(machine, "120.0.2210.91"), u(user, "121.0.2277.83")},
         {{machine + "120.0.2210.91", "its library is not trusted: it is not signed"}}, "",
         {machine + "120.0.2210.91"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The Program Files list is the same for every row, while the elevation changes. As for
        // the minimum, 96.0.1054.62 falls below it and 101.0.1185.0 does not.
        const RuntimePolicy policy{c.elevated, programFiles, kMinimumRuntimeBuild};
        std::vector<std::string> tried;
        // Takes the place of checking and loading a real library, so the rules run without any
        // runtime installed. An error returned here makes ChooseRuntime go on to the next
        // candidate.
        const RuntimeChoice choice = ChooseRuntime(c.candidates, policy, [&](const RuntimeCandidate& r) -> Result<void> {
            // Noted before the outcome is known, so that failed tries are listed too.
            tried.push_back(r.folder);
            // The lookup needs the exact text. In the row with a folder named twice, the second
            // spelling ends in a backslash and would be a separate entry in the list of tries if
            // it were not recognised as the same folder.
            const auto library = c.libraries.find(r.folder);
            // Stands for a registration that outlived its files.
            if (library == c.libraries.end()) return Fail("its library is missing");
            if (!library->second.empty()) return Fail(library->second);
            return {};
        });
        // Vectors compare in order, so trying an older version before a newer one fails as well.
        EXPECT_EQ(tried, c.tried);
        if (c.want.empty()) {
            // The folder in the message is read only when the check fails, which is when there is
            // a chosen runtime to read it from.
            EXPECT_FALSE(choice.chosen.has_value()) << choice.chosen->folder;
        } else {
            // Must stop here on failure, as the next line reads the value.
            ASSERT_TRUE(choice.chosen.has_value());
            EXPECT_EQ(choice.chosen->folder, c.want);
        }
        // Every candidate not chosen is accounted for, with a reason, except
        // older ones never tried and a folder named twice.
        for (const SkippedRuntime& s : choice.skipped) EXPECT_FALSE(s.reason.empty()) << s.folder;
        // Covers the folders that were tried and failed. Those the policy refused before any try
        // are not looked for here; the reasons for refusing them have a test of their own below.
        for (const std::string& folder : c.tried) {
            if (folder == c.want) continue;
            // Searched by folder and not by position, so the order of the skipped list stays free.
            const bool reported = std::any_of(choice.skipped.begin(), choice.skipped.end(),
                                              [&](const SkippedRuntime& s) { return s.folder == folder; });
            EXPECT_TRUE(reported) << folder;
        }
    }
}

// Tests the policy on one candidate at a time, where ChooseRuntime applies it to a whole list. An
// empty result means that the candidate is allowed.
TEST(WebView2Rules, RefusalsSayWhy) {
    // Elevated, because a process that is not elevated may use per-user registrations and folders
    // outside Program Files, and those two refusals would not occur.
    const RuntimePolicy policy{true, {"C:\\Program Files", "C:\\Program Files (x86)"}, kMinimumRuntimeBuild};
    struct Case {
        RuntimeCandidate candidate;
        const char* want;  // a part of the reason, nullptr when allowed
    } cases[] = {
        {{"C:\\Program Files (x86)\\WV\\120.0.2210.91", "120.0.2210.91", true}, nullptr},
        {{"C:\\Program Files (x86)\\WV\\120.0.2210.91", "120.0.2210.91", false}, "registered for the user only"},
        {{"C:\\Users\\u\\WV\\120.0.2210.91", "120.0.2210.91", true}, "outside the Program Files folders"},
        {{"C:\\Program Files (x86)\\WV\\0.0.0.0", "0.0.0.0", true}, "older than"},
        {{"C:\\Program Files (x86)\\WV\\x", "x", true}, "not a runtime version"},
        {{"WV\\120.0.2210.91", "120.0.2210.91", true}, "not a full path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.candidate.folder);
        const auto refusal = RefusalOf(c.candidate, policy);
        if (!c.want) {
            // The reason is read for the message only if the check fails, so the optional is not
            // empty then.
            EXPECT_FALSE(refusal.has_value()) << *refusal;
        } else {
            ASSERT_TRUE(refusal.has_value());
            // Only a part is looked for, which leaves the rest of the sentence free to change.
            EXPECT_NE(refusal->find(c.want), std::string::npos) << *refusal;
        }
    }
}

// Works on facts already gathered about a signature, so no signed file is needed. Three things
// must hold together: the signature verifies, the signer's name is exactly "Microsoft
// Corporation", and the chain leads to a Microsoft root.
TEST(WebView2Rules, CheckMicrosoftSignature) {
    struct Case {
        const char* name;
        // The rows fill it in this order: whether the signature verifies, the reason if not, the
        // signer's name, and whether the root is Microsoft's.
        SignatureFacts facts;
        const char* want;  // a part of the error, nullptr for trusted
    } cases[] = {
        {"Microsoft's, leading to Microsoft's root", {true, "", "Microsoft Corporation", true}, nullptr},
        {"unsigned", {false, "it is not signed", "", false}, "it is not signed"},
        {"a signature that does not verify, whatever it claims",
         {false, "its signature does not match its content", "Microsoft Corporation", true}, "does not match"},
        {"signed by another publisher", {true, "", "Contoso Ltd", false}, "signed by \"Contoso Ltd\", not by Microsoft"},
        {"another publisher under Microsoft's root", {true, "", "Contoso Ltd", true}, "not by Microsoft"},
        {"Microsoft's name from another authority", {true, "", "Microsoft Corporation", false}, "Microsoft root"},
        {"a name like Microsoft's", {true, "", "Microsoft Corporation Ltd", true}, "not by Microsoft"},
        {"no signer name", {true, "", "", true}, "not by Microsoft"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<void> verdict = CheckMicrosoftSignature(c.facts);
        if (!c.want) {
            // As an argument of a failed check, error() is called only when there is an error to
            // read.
            EXPECT_TRUE(verdict.has_value()) << verdict.error().Message();
        } else {
            // Stops before error() is called on a success, which holds none.
            ASSERT_FALSE(verdict.has_value());
            EXPECT_NE(verdict.error().Message().find(c.want), std::string::npos) << verdict.error().Message();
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
            // The path that was wrongly accepted goes into the message; it is read only in that
            // case.
            EXPECT_FALSE(path.has_value()) << *path;
        } else {
            ASSERT_TRUE(path.has_value());
            EXPECT_EQ(*path, c.want);
        }
    }
    // Ties the two functions together: the address the shell opens must itself count as one of the
    // page's, or the first page would be refused.
    EXPECT_EQ(StartAddress("/"), "https://lumora.localhost/");
    // Compares the optional directly with the text; an empty one is simply unequal, so the check
    // fails without reading a missing value.
    EXPECT_EQ(PagePath(StartAddress("/")), "/");
}

// Slashes become backslashes, doubled separators become one and a trailing one goes, so that one
// folder has one spelling: "D:/Apps/Lumora/" becomes "D:\Apps\Lumora". Two places are exempt. "C:"
// without its backslash would mean the current folder of that drive, and the double backslash at
// the start is what marks a network path.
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
        // Compares text only, so none of the folders has to exist. The row with Chinese characters
        // shows that the bytes of a non-ASCII name pass through unchanged.
        EXPECT_EQ(NormalizePickedFolder(c.picked), c.want);
    }
}

// A language id holds the language in its low ten bits and the region or script above them. 0x0804
// and 0x0404 both have 4, Chinese, in the low bits, with 2 and 1 above, so the upper part has to
// decide between simplified and traditional. Languages without texts of their own, such as 0x0411,
// fall back to English.
TEST(WebView2Notice, LanguageOfTheSystem) {
    using webview2notice::ForUiLanguage;
    using webview2notice::Language;
    struct Case {
        uint16_t langId;
        // Used only in the trace; the function is given the number alone.
        const char* name;
        Language want;
    } cases[] = {
        {0x0804, "zh-CN", Language::SimplifiedChinese},
        {0x1004, "zh-SG", Language::SimplifiedChinese},
        {0x0004, "zh-Hans", Language::SimplifiedChinese},
        {0x0404, "zh-TW", Language::TraditionalChinese},
        {0x0c04, "zh-HK", Language::TraditionalChinese},
        {0x1404, "zh-MO", Language::TraditionalChinese},
        {0x7c04, "zh-Hant", Language::TraditionalChinese},
        {0x0409, "en-US", Language::English},
        {0x0809, "en-GB", Language::English},
        {0x0411, "ja-JP", Language::English},
        {0x0412, "ko-KR", Language::English},
        {0x0407, "de-DE", Language::English},
        {0x0000, "neutral", Language::English},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An EXPECT, so a wrong mapping of one language does not hide the others.
        EXPECT_EQ(ForUiLanguage(c.langId), c.want);
    }
    // Every language names the runtime the way Microsoft does and has every text.
    for (Language language : {Language::SimplifiedChinese, Language::TraditionalChinese, Language::English}) {
        const webview2notice::Texts& t = webview2notice::TextsFor(language);
        // The wording around the name is free in each language, so the name is searched for and
        // the heading is not compared as a whole.
        EXPECT_NE(t.heading.find("Microsoft Edge WebView2"), std::string_view::npos);
        // The fields are listed by hand. A text added to Texts has to be added here as well, or an
        // empty translation of it goes unnoticed.
        for (std::string_view text : {t.title, t.body, t.cause, t.download, t.close, t.ask, t.simpleWindow,
                                      t.formHeading, t.change, t.progressHeading})
            EXPECT_FALSE(text.empty());
        // The simple window's headings name the product.
        EXPECT_NE(t.formHeading.find("{product}"), std::string_view::npos);
        // The placeholder has to stay exactly as written, braces included; a translation that
        // drops or respells it fails here.
        EXPECT_NE(t.progressHeading.find("{product}"), std::string_view::npos);
    }
}

}  // namespace
}  // namespace lumora::shell::webview2rules
