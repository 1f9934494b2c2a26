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
    struct Case {
        const char* stored;
        const char* system;
        Language want;
    } cases[] = {
        // The stored language wins over the system's, "zh" too: it is the
        // language the user saw.
        {"en", "zh", Language::English},
        {"tw", "en", Language::TraditionalChinese},
        {"zh", "en", Language::SimplifiedChinese},
        {"zh-CN", "tw", Language::SimplifiedChinese},
        // Cut at hyphens, then the page's fallback.
        {"en-US", "zh", Language::English},
        {"tw-x-y", "en", Language::TraditionalChinese},
        {"fr", "en", Language::SimplifiedChinese},
        {"EN", "en", Language::SimplifiedChinese},
        // Nothing stored: the system's UI language.
        {"", "en", Language::English},
        {"", "zh", Language::SimplifiedChinese},
        {"", "tw", Language::TraditionalChinese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " on " + c.system);
        EXPECT_EQ(LanguageOf(c.stored, c.system), c.want);
    }
}

TEST(PageTexts, SizesAsPeopleReadThem) {
    constexpr uint64_t kMB = 1024 * 1024, kGB = 1024 * kMB;
    struct Case {
        uint64_t bytes;
        const char* up;
        const char* down;
    } cases[] = {
        {0, "0 MB", "0 MB"},
        {1, "1 MB", "0 MB"},
        {kMB, "1 MB", "1 MB"},
        {51 * kMB + 1, "52 MB", "51 MB"},
        {1023 * kMB, "1023 MB", "1023 MB"},
        // Just under a gigabyte rounds up into gigabytes.
        {1023 * kMB + 1, "1.0 GB", "1023 MB"},
        {kGB, "1.0 GB", "1.0 GB"},
        {kGB + kGB / 2, "1.5 GB", "1.5 GB"},
        {kGB + kGB / 2 + 1, "1.6 GB", "1.5 GB"},
        {12 * kGB - 1, "12.0 GB", "11.9 GB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(SizeText(c.bytes), c.up);
        EXPECT_EQ(SizeText(c.bytes, /*down=*/true), c.down);
    }
}

TEST(PageTexts, ReasonLineOfEachFailure) {
    constexpr uint64_t kMB = 1024 * 1024;
    struct Case {
        FailureFacts facts;
        Language language;
        std::string want;
    } cases[] = {
        {{"filesInUse", "C:\\Lumora\\core.dll"}, Language::English,
         "A file is in use by another program: C:\\Lumora\\core.dll. Close that program and try again."},
        {{"filesInUse", "C:\\Lumora\\core.dll", "Notepad"}, Language::SimplifiedChinese,
         "Notepad 正在使用 C:\\Lumora\\core.dll。请关闭 Notepad 后重试。"},
        {{"filesInUse"}, Language::English, "A file is in use by another program. Close that program and try again."},
        // The drive and its space, the space needed rounded up and the
        // space free down.
        {{"diskFull", "D:\\Lumora\\a.dll", "", "D:\\Lumora", "D:", 52 * kMB + 1, 3 * kMB - 1},
         Language::English,
         "There is not enough free space on D: (53 MB needed, 2 MB free). Free up some space or choose another drive."},
        {{"diskFull", "", "", "D:\\Lumora", "D:", 52 * kMB, 0}, Language::SimplifiedChinese,
         "磁盘 D: 空间不足（需要 52 MB，可用 0 MB）。请释放空间或选择其他磁盘。"},
        // Without the free space (the system could not say), no figures.
        {{"diskFull", "D:\\x", "", "D:\\Lumora", "D:", 52 * kMB, std::nullopt}, Language::TraditionalChinese,
         "磁碟空間不足。"},
        {{"folderUnusable", "", "", "C:\\Windows"}, Language::English,
         "This folder cannot be used: C:\\Windows. Please choose another folder."},
        {{"folderUnusable"}, Language::English, "This folder cannot be used. Please choose another folder."},
        // The refusals name the folder at fault, which may be one above the
        // install folder.
        {{"folderOthersMayChange", "D:\\Shared"}, Language::TraditionalChinese,
         "管理員以外的帳戶可以變更 D:\\Shared，程式安裝在那裡並不安全。請選擇只有管理員可以變更的資料夾，例如 Program Files 中的資料夾。"},
        {{"folderNotLocal", "\\\\host\\share\\Lumora"}, Language::English,
         "\\\\host\\share\\Lumora is not on a drive of this computer that keeps access rights (a network or FAT "
         "drive). Please choose a folder on a local drive."},
        {{"noPermission", "C:\\Apps\\Lumora\\a.dll", "", "C:\\Apps\\Lumora"}, Language::TraditionalChinese,
         "安裝程式沒有寫入 C:\\Apps\\Lumora 的權限。請選擇其他資料夾。"},
        {{"noPermission"}, Language::English, "The installer is not allowed to write to this folder."},
        {{"damaged"}, Language::SimplifiedChinese, "安装程序已损坏，请重新下载。"},
        {{"other"}, Language::English, "An unexpected error occurred."},
        {{"productRunning"}, Language::English, "Please close the running application first"},
        // Kinds the catalogue has no line for, and none at all.
        {{"somethingNew"}, Language::TraditionalChinese, "發生未預期的錯誤。"},
        {{}, Language::English, "An unexpected error occurred."},
        // Names are put in as they are, never read again for names.
        {{"filesInUse", "C:\\{program}\\a.dll", "{file}"}, Language::English,
         "{file} is using C:\\{program}\\a.dll. Close {file} and try again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(FailureReason(c.language, c.facts), c.want);
    }
    EXPECT_EQ(FillIn("{a}{b}{a} {c} {", {{"a", "1"}, {"b", "{a}"}}), "1{a}1 {c} {");
}

TEST(PageTexts, TheWayBackLeadsWhenTheFolderIsTheReason) {
    for (const char* kind : {"folderUnusable", "folderOthersMayChange", "folderNotLocal", "noPermission", "diskFull"})
        EXPECT_TRUE(ConcernsFolder(kind)) << kind;
    for (const char* kind : {"filesInUse", "productRunning", "damaged", "other", "", "somethingNew"})
        EXPECT_FALSE(ConcernsFolder(kind)) << kind;
}

TEST(PageTexts, WhatAnInstallWaitsFor) {
    struct Case {
        const char* kind;
        const char* file;
        const char* program;
        Language language;
        std::string want;
    } cases[] = {
        {"filesInUse", "C:\\Lumora\\core.dll", "Notepad", Language::English,
         "Waiting for Notepad to release C:\\Lumora\\core.dll..."},
        {"filesInUse", "C:\\Lumora\\core.dll", "", Language::SimplifiedChinese,
         "正在等待其他程序释放 C:\\Lumora\\core.dll..."},
        {"filesInUse", "", "", Language::TraditionalChinese, "正在等待其他程式釋放檔案..."},
        {"closingProduct", "", "Lumora.exe", Language::English, "Waiting for Lumora.exe to close..."},
        {"closingProduct", "", "", Language::SimplifiedChinese, "正在等待 Lumora 关闭..."},
        {"somethingNew", "", "", Language::English, "Waiting for another program to release a file..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(WaitReason(c.language, c.kind, c.file, c.program), c.want);
    }
}

}  // namespace
}  // namespace lumora::shell
