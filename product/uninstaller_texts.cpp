/*
 * Holds the uninstaller's wording in Simplified Chinese, Traditional Chinese and English and puts
 * together the closing message from an uninstall report. TextsFor picks one of three constant
 * tables by language code; FinalMessage fills a table's templates with the names left over and the
 * folders kept. The tables are compile-time constants with static lifetime, so a returned
 * reference stays valid for the whole run.
 */
#include "product/uninstaller_texts.h"

#include "base/format.h"

namespace lumora::uninstaller {

namespace {

// In each of the tables, folderKept must keep its one %s and more its one %d: both are format
// strings that FinalMessage passes to Sprintf.
constexpr Texts kZh = {
    .title = "卸载 Lumora",
    .confirm = "确定要从这台电脑卸载 Lumora 吗？\n\n您的设置和日志文件会保留。",
    .done = "Lumora 已卸载。",
    .restartNeeded = "Lumora 已卸载。部分文件正在使用中，重新启动电脑后才会删除。",
    .notInstalled = "Lumora 没有安装在这个文件夹中，未做任何更改。",
    .notStopped = "无法关闭正在运行的 Lumora，未删除任何文件。请关闭 Lumora 后重试。",
    .filesRemain = "Lumora 未能完全卸载，以下内容无法删除：",
    .runAgain = "Lumora 仍保留在已安装的程序中，您可以稍后再次卸载。",
    .folderKept = "文件夹 %s 中还有其他文件，因此已保留。",
    .more = "……还有 %d 项",
    .failed = "卸载未能完成，详细信息请查看日志文件。",
};

constexpr Texts kTw = {
    .title = "解除安裝 Lumora",
    .confirm = "確定要從這部電腦解除安裝 Lumora 嗎？\n\n您的設定和記錄檔會保留。",
    .done = "Lumora 已解除安裝。",
    .restartNeeded = "Lumora 已解除安裝。部分檔案正在使用中，重新啟動電腦後才會刪除。",
    .notInstalled = "Lumora 並未安裝在這個資料夾中，未做任何變更。",
    .notStopped = "無法關閉正在執行的 Lumora，未刪除任何檔案。請關閉 Lumora 後再試一次。",
    .filesRemain = "Lumora 未能完全解除安裝，下列項目無法刪除：",
    .runAgain = "Lumora 仍保留在已安裝的程式中，您可以稍後再次解除安裝。",
    .folderKept = "資料夾 %s 中還有其他檔案，因此已保留。",
    .more = "……還有 %d 項",
    .failed = "解除安裝未能完成，詳細資訊請參閱記錄檔。",
};

constexpr Texts kEn = {
    .title = "Uninstall Lumora",
    .confirm = "Do you want to uninstall Lumora from this computer?\n\nYour settings and log files are kept.",
    .done = "Lumora has been uninstalled.",
    .restartNeeded = "Lumora has been uninstalled. Some of its files are in use: restarting the computer finishes the removal.",
    .notInstalled = "Lumora is not installed in this folder. Nothing was changed.",
    .notStopped = "Lumora is running and could not be closed, so nothing was removed. Close Lumora and try again.",
    .filesRemain = "Lumora could not be removed completely. These could not be deleted:",
    .runAgain = "Lumora stays in the list of installed programs, so that you can uninstall it again later.",
    .folderKept = "The folder %s was kept because it holds other files.",
    .more = "... and %d more",
    .failed = "The uninstall could not be completed. The log file has the details.",
};

// Names shown in a message before the rest is only counted.
constexpr size_t kNamesShown = 8;

}  // namespace

const Texts& TextsFor(std::string_view language) {
    // "en-Latn-US" is tried whole, then as "en-Latn", then as "en". Each round shortens the code
    // by at least its hyphen, so the loop ends. The comparison is case-sensitive: "EN" has no
    // hyphen and gets kZh.
    for (;;) {
        if (language == "zh") return kZh;
        if (language == "tw") return kTw;
        if (language == "en") return kEn;
        const size_t hyphen = language.rfind('-');
        if (hyphen == std::string_view::npos) return kZh;
        language = language.substr(0, hyphen);
    }
}

std::string FinalMessage(const Texts& texts, const UninstallReport& report) {
    std::string text;
    switch (report.Outcome) {
    case UninstallOutcome::Done: text = texts.done; break;
    case UninstallOutcome::RestartNeeded: text = texts.restartNeeded; break;
    // This outcome and the next two return at once, so no paragraph about kept folders is ever
    // added to them.
    case UninstallOutcome::NotInstalled: return std::string(texts.notInstalled);
    case UninstallOutcome::NotStopped: return std::string(texts.notStopped);
    case UninstallOutcome::Cancelled: return {};
    case UninstallOutcome::FilesRemain:
        text = texts.filesRemain;
        for (size_t i = 0; i < report.Remaining.size() && i < kNamesShown; ++i) text += "\n" + report.Remaining[i];
        // With 11 names left, eight are listed and this line counts 3 more; with exactly eight it
        // is not added.
        if (report.Remaining.size() > kNamesShown)
            text += "\n" + Sprintf(texts.more, static_cast<long long>(report.Remaining.size() - kNamesShown));
        text += "\n\n" + std::string(texts.runAgain);
        break;
    }
    // Reached for Done, RestartNeeded and FilesRemain; each kept folder gets a paragraph of its
    // own.
    for (const std::string& folder : report.KeptFolders) text += "\n\n" + Sprintf(texts.folderKept, folder);
    return text;
}

}  // namespace lumora::uninstaller
