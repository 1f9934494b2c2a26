// The page's texts as the native windows have them: the same words as the
// page's catalogue, the page's choice of language, and the reason line of a
// failed install.
#include "shell/page_texts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/testing.h"

namespace lumora::shell {
namespace {

TEST(PageTexts, EveryTextOfTheCatalogueWordForWord) {
    const auto catalogue =
        nlohmann::json::parse(testing::ReadFile(LUMORA_TEST_SOURCE_DIR "/frontend/src/i18n/messages.json"));
    const std::pair<const char*, Language> languages[] = {
        {"zh", Language::SimplifiedChinese}, {"tw", Language::TraditionalChinese}, {"en", Language::English}};
    size_t checked = 0;
    for (const auto& [code, language] : languages) {
        EXPECT_EQ(LanguageCode(language), code);
        const nlohmann::json& texts = catalogue.at(code);
        for (auto it = texts.begin(); it != texts.end(); ++it) {
            SCOPED_TRACE(std::string(code) + "." + it.key());
            EXPECT_EQ(PageText(language, it.key()), it.value().get_ref<const std::string&>());
            ++checked;
        }
    }
    EXPECT_GT(checked, 3 * 16u);
    // A key the catalogue lacks shows as itself, as on the page.
    EXPECT_EQ(PageText(Language::English, "noSuchKey"), "noSuchKey");
    EXPECT_FALSE(HasPageText("noSuchKey"));
}

TEST(PageTexts, LanguageAsThePageChoosesIt) {
    constexpr uint16_t kEnUs = 0x0409, kZhCn = 0x0804, kZhTw = 0x0404, kZhHk = 0x0c04;
    struct Case {
        const char* stored;
        uint16_t system;
        Language want;
    } cases[] = {
        // The stored language wins over the system's.
        {"en", kZhCn, Language::English},
        {"tw", kEnUs, Language::TraditionalChinese},
        {"zh-CN", kZhTw, Language::SimplifiedChinese},
        // Cut at hyphens, then the page's fallback.
        {"en-US", kZhCn, Language::English},
        {"tw-x-y", kEnUs, Language::TraditionalChinese},
        {"fr", kEnUs, Language::SimplifiedChinese},
        {"EN", kEnUs, Language::SimplifiedChinese},
        // Nothing stored, or the settings' default, which is all a first
        // start reads: the system's UI language.
        {"", kEnUs, Language::English},
        {"zh", kEnUs, Language::English},
        {"zh", kZhTw, Language::TraditionalChinese},
        {"zh", kZhCn, Language::SimplifiedChinese},
        {"", kZhCn, Language::SimplifiedChinese},
        {"", kZhHk, Language::TraditionalChinese},
        {"", 0x0411, Language::English},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " on " + std::to_string(c.system));
        EXPECT_EQ(LanguageOf(c.stored, c.system), c.want);
    }
}

TEST(PageTexts, ReasonLineOfEachFailure) {
    struct Case {
        const char* kind;
        const char* file;
        const char* program;
        Language language;
        std::string want;
    } cases[] = {
        {"filesInUse", "C:\\Lumora\\core.dll", "", Language::English,
         "A file is in use by another program: C:\\Lumora\\core.dll. Close that program and try again."},
        {"filesInUse", "C:\\Lumora\\core.dll", "Notepad", Language::SimplifiedChinese,
         "Notepad 正在使用 C:\\Lumora\\core.dll。请关闭 Notepad 后重试。"},
        {"diskFull", "D:\\x", "", Language::TraditionalChinese, "磁碟空間不足。"},
        {"folderUnusable", "", "", Language::English, "This folder cannot be used. Please choose another folder."},
        {"folderOthersMayChange", "D:\\Shared", "", Language::TraditionalChinese,
         "管理員以外的帳戶可以變更 D:\\Shared，程式安裝在那裡並不安全。請選擇只有管理員可以變更的資料夾，例如 Program Files 中的資料夾。"},
        {"folderNotLocal", "\\\\host\\share\\Lumora", "", Language::English,
         "\\\\host\\share\\Lumora is not on a drive of this computer that keeps access rights (a network or FAT "
         "drive). Please choose a folder on a local drive."},
        {"noPermission", "", "", Language::English, "The installer is not allowed to write to this folder."},
        {"damaged", "", "", Language::SimplifiedChinese, "安装程序已损坏，请重新下载。"},
        {"other", "", "", Language::English, "An unexpected error occurred."},
        // Kinds the catalogue has no line for, and none at all.
        {"productRunning", "", "", Language::English, "An unexpected error occurred."},
        {"somethingNew", "", "", Language::TraditionalChinese, "發生未預期的錯誤。"},
        {"", "", "", Language::English, "An unexpected error occurred."},
        // Names are put in as they are, never read again for names.
        {"filesInUse", "C:\\{program}\\a.dll", "{file}", Language::English,
         "{file} is using C:\\{program}\\a.dll. Close {file} and try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(FailureReason(c.language, c.kind, c.file, c.program), c.want);
    }
    EXPECT_EQ(FillIn("{a}{b}{a} {c} {", {{"a", "1"}, {"b", "{a}"}}), "1{a}1 {c} {");
}

}  // namespace
}  // namespace lumora::shell
