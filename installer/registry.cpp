#include "installer/registry.h"

#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "installer/product.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/registry.h"

namespace lumora {

namespace {

using platform::RegKey;
using platform::RegRoot;

// Query, set and create-subkey rights are 1, 2 and 4, together 7; the assertion stops the build if
// the platform constants differ. Deleting a value needs no more than the set right.
constexpr uint32_t kWriteAccess = platform::kKeyQueryValue | platform::kKeySetValue | platform::kKeyCreateSubKey;
static_assert(kWriteAccess == 0x0007);
constexpr uint32_t kReadAccess = platform::kKeyQueryValue;

// One value of the Uninstall key: a REG_SZ text or a REG_DWORD number.
struct Row {
    std::string_view name;
    uint32_t type;
    std::string text;
    uint32_t number = 0;
};

Row String(std::string_view name, std::string text) { return {name, platform::kRegSz, std::move(text)}; }
Row Dword(std::string_view name, uint32_t number) { return {name, platform::kRegDword, {}, number}; }

// The seventeen values of the key, in the order they are written.
std::vector<Row> Rows(const RegistryInfo& info) {
    // Built anew on each call: InstallDate is the local date at that moment, not one carried in
    // `info`. InstallSource is derived too, so an InstallLocation of D:\Apps\Lumora gives D:\Apps.
    return {
        String("DisplayName", info.DisplayName),
        String("Publisher", info.Publisher),
        String("DisplayVersion", info.DisplayVersion),
        String("InstallDate", clock::CompactDate(clock::LocalNow())),
        String("InstallLocation", info.InstallLocation),
        String("UninstallString", info.UninstallString),
        String("QuietUninstallString", info.UninstallString + " --quiet"),
        Dword("EstimatedSize", static_cast<uint32_t>(info.EstimatedSize)),
        String("DisplayIcon", info.DisplayIcon),
        Dword("NoModify", 1),
        Dword("NoRepair", 1),
        String("URLInfoAbout", info.URLInfoAbout),
        String("URLUpdateInfo", info.URLUpdateInfo),
        Dword("SystemComponent", 0),
        Dword("IsMinorUpgrade", 0),
        Dword("IsVersionChecked", 0),
        String("InstallSource", winpath::Dir(info.InstallLocation)),
    };
}

std::string readString(const RegKey& key, std::string_view name) {
    auto value = key.QueryValue(name);
    if (!value || (value->type != platform::kRegSz && value->type != platform::kRegExpandSz)) return "";
    return platform::DecodeRegString(value->data);
}

uint64_t readNumber(const RegKey& key, std::string_view name) {
    auto value = key.QueryValue(name);
    if (!value) return 0;
    const auto& d = value->data;
    // The type alone does not fix the length, since the registry stores whatever bytes a writer
    // passes; both must agree before the bytes are read as a number.
    if (!((value->type == platform::kRegDword && d.size() == 4) || (value->type == platform::kRegQword && d.size() == 8)))
        return 0;
    uint64_t number = 0;
    // The bytes are little-endian, so the last one is taken first: 6A CC 00 00 goes through 0, 0
    // and 0xCC and ends at 0xCC6A, which is 52330.
    for (size_t i = d.size(); i-- > 0;) number = (number << 8) | d[i];
    return number;
}

}  // namespace

std::string getUninstallRegistryKeyPath(std::string_view productKey) {
    return Sprintf("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\%s", productKey);
}

Result<void> WriteUninstallRegistry(std::string_view productKey, RegistryInfo info) {
    auto key = RegKey::Create(RegRoot::LocalMachine, getUninstallRegistryKeyPath(productKey), kWriteAccess);
    if (!key) return std::unexpected(Errorf("failed to create registry key: %v", key.error()));

    const std::vector<Row> rows = Rows(info);
    for (const Row& row : rows) {
        auto set = row.type == platform::kRegSz ? key->SetString(row.name, row.text) : key->SetDword(row.name, row.number);
        if (!set)
            return std::unexpected(Errorf("failed to set registry value %s: %v", row.name, set.error()));
    }
    if (auto flushed = key->Flush(); !flushed)
        return std::unexpected(Errorf("failed to flush registry key: %v", flushed.error()));
    return {};
}

UninstallRegistrySnapshot SnapshotUninstallRegistry(std::string_view productKey) {
    UninstallRegistrySnapshot snapshot;
    auto key = RegKey::Open(RegRoot::LocalMachine, getUninstallRegistryKeyPath(productKey), kReadAccess);
    if (!key) return snapshot;
    snapshot.Existed = true;
    // An empty record is enough here, as only the names are used.
    for (const Row& row : Rows(RegistryInfo{})) {
        auto value = key->QueryValue(row.name);
        // A missing value still gets an entry, which keeps the positions aligned with Rows and
        // tells the restore to delete it.
        snapshot.Values.emplace_back(std::string(row.name), value ? std::optional(std::move(*value)) : std::nullopt);
    }
    return snapshot;
}

Result<void> RestoreUninstallRegistry(std::string_view productKey, const UninstallRegistrySnapshot& snapshot) {
    const std::string path = getUninstallRegistryKeyPath(productKey);
    const UninstallRegistrySnapshot now = SnapshotUninstallRegistry(productKey);
    if (!snapshot.Existed) {
        if (!now.Existed) return {};
        return platform::DeleteKeyTree(RegRoot::LocalMachine, path);
    }
    auto same = [](const std::optional<platform::RegValue>& a, const std::optional<platform::RegValue>& b) {
        return a.has_value() == b.has_value() && (!a || (a->type == b->type && a->data == b->data));
    };
    // Only what changed is written back: a key that may not be written and
    // was not written stays untouched.
    std::optional<RegKey> key;
    Result<void> first;
    for (size_t i = 0; i < snapshot.Values.size(); ++i) {
        const auto& [name, value] = snapshot.Values[i];
        const std::optional<platform::RegValue> current =
            now.Existed && i < now.Values.size() ? now.Values[i].second : std::nullopt;
        // Without the key nothing is skipped, not even a value missing on both sides, so the key
        // is created again even if it held none of these values.
        if (now.Existed && same(value, current)) continue;
        if (!key) {
            auto opened = RegKey::Create(RegRoot::LocalMachine, path, kWriteAccess);
            if (!opened) return std::unexpected(Errorf("failed to put back registry key: %v", opened.error()));
            key = std::move(*opened);
        }
        // Three cases: DisplayVersion was 0.9 and is 1.0.0, so the old bytes are set; NoModify was
        // missing and is 1, so it is deleted; a value missing then and now, reached only when the
        // key had vanished, needs nothing.
        Result<void> put = value ? key->SetValue(name, value->type, value->data)
                                 : (current ? key->DeleteValue(name) : Result<void>());
        // `first` tests true while it holds success, so only the earliest failure is stored and
        // the loop still tries the remaining values.
        if (!put && first) first = std::unexpected(Errorf("failed to put back registry value %s: %v", name, put.error()));
    }
    return first;
}

Result<RegistryInfo> GetUninstallRegistry(std::string_view productKey) {
    auto key = RegKey::Open(RegRoot::LocalMachine, getUninstallRegistryKeyPath(productKey), kReadAccess);
    if (!key) return std::unexpected(Errorf("registry key not found: %v", key.error()));

    RegistryInfo info;
    info.DisplayName = readString(*key, "DisplayName");
    info.Publisher = readString(*key, "Publisher");
    info.DisplayVersion = readString(*key, "DisplayVersion");
    info.InstallLocation = readString(*key, "InstallLocation");
    info.UninstallString = readString(*key, "UninstallString");
    info.EstimatedSize = readNumber(*key, "EstimatedSize");
    info.URLInfoAbout = readString(*key, "URLInfoAbout");
    info.URLUpdateInfo = readString(*key, "URLUpdateInfo");
    info.DisplayIcon = readString(*key, "DisplayIcon");
    return info;
}

// The empty result, which Launch and BestInstallPath test for, covers both a key that cannot be
// opened and an empty InstallLocation.
std::string GetInstallPath(std::string_view productKey) {
    auto info = GetUninstallRegistry(productKey);
    if (!info) return "";
    return info->InstallLocation;
}

std::string BestInstallPath() {
    if (std::string registered = GetInstallPath(product::kKey); !registered.empty()) return registered;
    return winpath::Join(platform::GetEnv("ProgramFiles").value_or(""), product::kKey);
}

}  // namespace lumora
