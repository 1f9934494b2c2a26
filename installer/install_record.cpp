/*
 * Turns an install record into JSON text and back, and carries that text in and out of the install
 * folder. On the way in, ReadInstallRecord hands the file's bytes to ParseInstallRecord, which
 * checks the format number, then the members, then each path, and gives back a record only when
 * all of it holds. On the way out, SerializeInstallRecord makes the text and
 * WriteInstallRecordText puts it in place. The name helpers tie the two sides together: the parser
 * refuses the reserved names they make.
 */
#include "installer/install_record.h"

#include <cstdio>
#include <span>
#include <nlohmann/json.hpp>

#include "base/casefold.h"
#include "base/format.h"
#include "platform/fs.h"

namespace lumora {

namespace {

using json = nlohmann::ordered_json;

// A relative path of the record: "/"-separated elements, none empty, "." or
// "..", no backslash or drive colon, none reserved. "." alone (the install
// folder itself) only where allowed.
bool SafeRelative(std::string_view path, bool allowDot) {
    // Answered before the loop, which refuses "." as an element.
    if (allowDot && path == ".") return true;
    // A backslash has to be refused here: the loop splits at "/" alone and would take "a\..\..\b"
    // for one element, while Windows would climb with it. A colon is refused anywhere in the path,
    // not just after a drive letter.
    if (path.empty() || path.find('\\') != std::string_view::npos || path.find(':') != std::string_view::npos)
        return false;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        // "bin/app.exe" gives "bin", then "app.exe", where npos as the count takes the rest. A
        // leading, doubled or trailing slash gives an empty element and is refused.
        const std::string_view element = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (element.empty() || element == "." || element == ".." || IsReservedName(element)) return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

bool IsReservedName(std::string_view name) {
    return name.size() >= kReservedPrefix.size() && EqualFold(name.substr(0, kReservedPrefix.size()), kReservedPrefix);
}

std::string StagingName(std::string_view name) { return std::string(kStagingPrefix) + std::string(name); }

std::string AsideName(std::string_view name) { return std::string(kAsidePrefix) + std::string(name); }

bool IsLeftoverName(std::string_view name) {
    // The record's own name is reserved but begins with neither prefix, so a clean-up of leftovers
    // passes it by; its staging name, ".lumora-new..lumora-install.json", is caught.
    auto starts = [&](std::string_view prefix) {
        return name.size() >= prefix.size() && EqualFold(name.substr(0, prefix.size()), prefix);
    };
    return starts(kStagingPrefix) || starts(kAsidePrefix);
}

std::string SerializeInstallRecord(const InstallRecord& record) {
    json files = json::array();
    for (const InstalledFile& f : record.Files) {
        char crc[9];
        // Padded to the eight lower-case digits the parser insists on: 0x1a2b becomes "00001a2b".
        std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(f.Crc32));
        files.push_back({{"path", f.Path}, {"size", f.Size}, {"crc32", crc}});
    }
    json doc = {
        {"format", kInstallRecordFormat},
        {"product", record.Product},
        {"version", record.Version},
        {"installLocation", record.InstallLocation},
        {"files", std::move(files)},
        {"folders", record.Folders},
        {"shortcut", record.Shortcut},
        {"autoStart", record.AutoStart},
    };
    // The strict handler makes dump throw on a string that is not UTF-8, so no altered path gets
    // into the record.
    return doc.dump(-1, ' ', false, json::error_handler_t::strict) + "\n";
}

Result<InstallRecord> ParseInstallRecord(std::string_view text) {
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return Fail("install record is not a JSON object");
    // Null stands for a missing member and for one of the wrong type alike. The pointers lead into
    // doc, which has to outlive them.
    auto member = [&](const char* name, json::value_t type) -> const json* {
        const auto it = doc.find(name);
        if (it == doc.end()) return nullptr;
        if (it->type() == type) return &*it;
        if (type == json::value_t::number_unsigned && it->is_number_unsigned()) return &*it;
        return nullptr;
    };
    // Judged before the other members, so that a record of another format is reported as that and
    // not as one lacking members.
    const json* format = member("format", json::value_t::number_unsigned);
    if (!format || format->get<uint64_t>() != kInstallRecordFormat) return Fail("install record has an unknown format");

    InstallRecord record;
    const json* product = member("product", json::value_t::string);
    const json* version = member("version", json::value_t::string);
    const json* location = member("installLocation", json::value_t::string);
    const json* files = member("files", json::value_t::array);
    const json* folders = member("folders", json::value_t::array);
    const json* shortcut = member("shortcut", json::value_t::string);
    const json* autoStart = member("autoStart", json::value_t::boolean);
    if (!product || !version || !location || !files || !folders || !shortcut || !autoStart)
        return Fail("install record lacks a member or has one of the wrong type");
    record.Product = product->get<std::string>();
    record.Version = version->get<std::string>();
    record.InstallLocation = location->get<std::string>();
    record.Shortcut = shortcut->get<std::string>();
    record.AutoStart = autoStart->get<bool>();

    for (const json& f : *files) {
        if (!f.is_object()) return Fail("install record: a file entry is not an object");
        const auto path = f.find("path");
        const auto size = f.find("size");
        const auto crc = f.find("crc32");
        if (path == f.end() || !path->is_string() || size == f.end() || !size->is_number_unsigned() ||
            crc == f.end() || !crc->is_string())
            return Fail("install record: a file entry lacks a member or has one of the wrong type");
        const std::string& crcText = crc->get_ref<const std::string&>();
        // With exactly eight hexadecimal digits, stoul below can neither throw nor pass ffffffff,
        // the largest value 32 bits hold.
        if (crcText.size() != 8 || crcText.find_first_not_of("0123456789abcdef") != std::string::npos)
            return Fail(Sprintf("install record: bad crc32 %s", crcText));
        InstalledFile file{path->get<std::string>(), size->get<uint64_t>(),
                           static_cast<uint32_t>(std::stoul(crcText, nullptr, 16))};
        // One bad path fails the whole record; skipping it would hand the uninstaller a part that
        // looks complete.
        if (!SafeRelative(file.Path, false)) return Fail(Sprintf("install record: unsafe file path %s", file.Path));
        record.Files.push_back(std::move(file));
    }
    for (const json& f : *folders) {
        if (!f.is_string()) return Fail("install record: a folder entry is not a string");
        std::string folder = f.get<std::string>();
        if (!SafeRelative(folder, true)) return Fail(Sprintf("install record: unsafe folder path %s", folder));
        record.Folders.push_back(std::move(folder));
    }
    return record;
}

Result<InstallRecord> ReadInstallRecord(const platform::Folder& installFolder) {
    const std::string text = TRY(installFolder.ReadFile(kInstallRecordName));
    auto record = ParseInstallRecord(text);
    if (!record)
        return std::unexpected(Errorf("failed to read install record %s: %w",
                                      installFolder.ChildName(kInstallRecordName), record.error()));
    return record;
}

Result<void> WriteInstallRecord(const platform::Folder& installFolder, const InstallRecord& record) {
    return WriteInstallRecordText(installFolder, SerializeInstallRecord(record));
}

// The temporary file has a staging name in the same folder, so PutBackLeftovers deletes one that
// an interrupted write leaves.
Result<void> WriteInstallRecordText(const platform::Folder& installFolder, std::string_view text) {
    return installFolder.ReplaceFile(kInstallRecordName, StagingName(kInstallRecordName), text,
                                     platform::Rights::Program);
}

}  // namespace lumora
