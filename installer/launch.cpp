#include "installer/launch.h"

#include "base/format.h"
#include "installer/logger.h"
#include "installer/product.h"
#include "installer/registry.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/shell_open.h"

namespace lumora {

namespace {

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

void EnableAutoStart(std::string_view name, std::string_view programPath) {
    auto key = platform::RegKey::Create(platform::RegRoot::CurrentUser, kRunKey, platform::kKeySetValue);
    if (!key) return;
    (void)key->SetString(name, "\"" + std::string(programPath) + "\"");
}

std::string ProgramCommandLine(std::string_view programPath) {
    if (programPath.find_first_of(" \t") == std::string_view::npos) return std::string(programPath);
    return "\"" + std::string(programPath) + "\"";
}

Result<void> Launch(std::string_view productKey, std::string_view programFileName) {
    const std::string installPath = GetInstallPath(productKey);
    if (installPath.empty()) return Fail("应用程序未找到安装路径");

    auto folder = platform::FullPath(installPath);
    if (!folder) return std::unexpected(Errorf("failed to get absolute path for target dir: %w", folder.error()));

    // A drive root keeps its separator when cleaned; add none after it.
    std::string program = *folder;
    if (!program.ends_with('\\')) program += '\\';
    program += programFileName;

    if (platform::QueryPath(program) == platform::PathState::Missing)
        return Fail(Sprintf("应用程序可执行文件不存在: %s", program));

    // Only as the desktop's user, unelevated: a program started with the
    // installer's rights would give the user (and whatever the program
    // opens) the administrator's. Without a desktop shell to start it, the
    // product is not started, and the log says why.
    auto asUser = platform::OpenUnelevated(program, *folder);
    if (!asUser)
        NewLogger(product::kInstallerLogName, LogLevel::Info)->Error("did not start %s: %v", program, asUser.error());
    return asUser;
}

}  // namespace lumora
