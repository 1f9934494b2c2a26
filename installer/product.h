#pragma once
// The product this installer puts on the machine, fixed at build time.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumora::product {

// Names the Uninstall subkey, the desktop shortcut, the auto-start value and
// the default install folder below Program Files.
inline constexpr std::string_view kKey = "Lumora";
inline constexpr std::string_view kDisplayName = "Lumora";
inline constexpr std::string_view kMainProgram = "Lumora.exe";
inline constexpr std::string_view kUninstaller = "lumora-uninstaller.exe";
inline constexpr std::string_view kDisplayVersion = "1.0.0";
inline constexpr std::string_view kPublisher = "Veltrano";
inline constexpr uint64_t kEstimatedSizeKB = 52330;
// Root address of the product's web site: secure, ending in a slash.
inline constexpr std::string_view kSiteUrl = LUMORA_SITE_URL;
// The user agreement page: the path "/agree/user.html" on the web site's
// host, the address the page's agreement link opens.
inline std::string AgreementAddress() {
    const size_t host = kSiteUrl.find("://") + 3;
    return std::string(kSiteUrl.substr(0, kSiteUrl.find('/', host))) + "/agree/user.html";
}
// The per-user folder below the local application-data folder.
inline constexpr std::string_view kUserFolder = "Lumora";
inline constexpr std::string_view kInstallerLogName = "installer";
inline constexpr std::string_view kShellAppName = "lumora-installer";

}  // namespace lumora::product
