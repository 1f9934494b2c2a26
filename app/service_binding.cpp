/*
 * Connects a page's calls to the InstallerService and carries the service's news back as bridge
 * events. The constructor registers one handler per call; a handler decodes its argument where
 * there is one, runs the service method and returns either JSON or an error, which TRY passes
 * straight up. In the other direction the service calls its host, this object, through OnProgress,
 * OnWait and PickFolder. Handlers hold a reference to the service member, so the binding must
 * outlive any call the bridge may still make.
 */
#include "app/service_binding.h"

#include <functional>
#include <utility>

#include "base/format.h"
#include "shell/exit.h"

namespace lumora::app {

namespace {

using shell::Json;

constexpr std::string_view kProgressEvent = "install:progress";

// Lower-case ASCII, for matching member names the way the page may spell them.
std::string Folded(std::string_view s) {
    // Only A to Z change; bytes of multi-byte UTF-8 characters pass through untouched.
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Result<std::string> DecodeText(const Json& v) {
    if (v.is_null()) return std::string();
    if (!v.is_string()) return Fail(std::string("want a string, got ") + v.type_name());
    return v.get<std::string>();
}

Result<bool> DecodeBool(const Json& v) {
    if (v.is_null()) return false;
    if (!v.is_boolean()) return Fail(std::string("want a boolean, got ") + v.type_name());
    return v.get<bool>();
}

// Argument `index` (from 0) of `method`, decoded, or the bridge's failure text.
template <class T>
Result<T> Argument(std::string_view method, const Json& args, size_t index, Result<T> (*decode)(const Json&)) {
    // Indexes count from 0 but the message counts from 1: a number sent to SetLanguage fails as
    // argument 1, index 0.
    auto value = decode(args[index]);
    if (!value) return Fail(Sprintf("cannot decode argument %d of %s: %v", index + 1, method, value.error()));
    return value;
}

// Calls without a result answer an empty object rather than null.
Json Nothing() { return Json::object(); }

}  // namespace

Result<InstallOptions> DecodeInstallOptions(const Json& v) {
    InstallOptions options;
    if (v.is_null()) return options;
    if (!v.is_object()) return Fail(std::string("want an object, got ") + v.type_name());
    // `exact` records that a member with the precise spelling has already filled this field.
    struct Field {
        const char* name;
        std::function<Result<void>(const Json&)> set;
        bool exact = false;
    };
    // The setters write into `options` by reference. TRY inside one returns from that lambda only,
    // so the loop below sees the error and can add the member's name.
    Field fields[] = {
        {"InstallPath", [&](const Json& x) -> Result<void> { options.InstallPath = TRY(DecodeText(x)); return {}; }},
        {"AutoStart", [&](const Json& x) -> Result<void> { options.AutoStart = TRY(DecodeBool(x)); return {}; }},
        {"CreateShortcut", [&](const Json& x) -> Result<void> { options.CreateShortcut = TRY(DecodeBool(x)); return {}; }},
    };
    for (const auto& [key, value] : v.items()) {
        for (Field& f : fields) {
            const bool exact = key == f.name;
            // Once "AutoStart" has been taken, a later "autostart" is skipped without being
            // decoded, so even a wrong type there does no harm. In the opposite order "autostart"
            // is stored first and "AutoStart" then overwrites it.
            if (!exact && (f.exact || Folded(key) != Folded(f.name))) continue;
            if (auto r = f.set(value); !r) return Fail(Sprintf("member %s: %v", key, r.error()));
            f.exact = f.exact || exact;
        }
    }
    return options;
}

ServiceBinding::ServiceBinding(shell::Bridge& bridge, FolderPickerFn picker, std::span<const std::byte> payload,
                               InstallerService::Pauses pauses)
    : bridge_(bridge), picker_(std::move(picker)), service_(this, payload, pauses) {
    InstallerService& s = service_;
    bridge.Bind("GetBestInstallPath", 0, [&s](const Json&) -> Result<Json> { return Json(s.GetBestInstallPath()); });
    bridge.Bind("GetLanguage", 0, [&s](const Json&) -> Result<Json> { return Json(TRY(s.GetLanguage())); });
    bridge.Bind("SetLanguage", 1, [&s](const Json& args) -> Result<Json> {
        const std::string language = TRY(Argument<std::string>("SetLanguage", args, 0, DecodeText));
        TRY(s.SetLanguage(language));
        return Nothing();
    });
    bridge.Bind("SelectInstallDir", 0, [&s](const Json&) -> Result<Json> { return Json(TRY(s.SelectInstallDir())); });
    bridge.Bind("StartInstall", 1, [&s](const Json& args) -> Result<Json> {
        const InstallOptions options = TRY(Argument<InstallOptions>("StartInstall", args, 0, DecodeInstallOptions));
        // The window stays open until the install has ended.
        const shell::CloseHold hold;
        // A failure returns early through TRY, which also destroys `hold`, so the hold ends on
        // either outcome.
        TRY(s.StartInstall(options));
        return Nothing();
    });
    bridge.Bind("LaunchApp", 0, [&s](const Json&) -> Result<Json> {
        TRY(s.LaunchApp());
        return Nothing();
    });
    bridge.Bind("OpenLog", 0, [&s](const Json&) -> Result<Json> {
        // A log that is there but that no desktop shell could open is named
        // in the answer, for the window to show where it is.
        std::string unopened;
        auto opened = s.OpenLog(&unopened);
        // This test must precede the general failure check, or the path would be lost in a plain
        // error.
        if (!opened && !unopened.empty()) return Json{{"notOpened", unopened}};
        if (!opened) return std::unexpected(std::move(opened).error());
        return Nothing();
    });
}

void ServiceBinding::OnProgress(int progress, std::string_view err, const InstallFailure* failure) {
    shell::Json data{{"progress", progress}, {"err", std::string(err)}};
    if (failure) {
        shell::Json why{{"kind", std::string(FailureName(failure->Kind))}};
        if (!failure->File.empty()) why["file"] = failure->File;
        if (!failure->Program.empty()) why["program"] = failure->Program;
        if (!failure->Folder.empty()) why["folder"] = failure->Folder;
        if (!failure->Drive.empty()) why["drive"] = failure->Drive;
        // Tests presence, not value: a known amount of 0 is still sent.
        if (failure->Needed) why["needed"] = *failure->Needed;
        if (failure->Free) why["free"] = *failure->Free;
        data["failure"] = std::move(why);
    }
    bridge_.Emit(kProgressEvent, std::move(data));
}

void ServiceBinding::OnWait(int progress, const InstallWait* wait) {
    // Same event and base members as OnProgress, with an empty "err"; a null `wait` simply leaves
    // out "waiting".
    shell::Json data{{"progress", progress}, {"err", ""}};
    if (wait) {
        shell::Json what{{"kind", std::string(WaitName(wait->Kind))}};
        if (!wait->File.empty()) what["file"] = wait->File;
        if (!wait->Program.empty()) what["program"] = wait->Program;
        data["waiting"] = std::move(what);
    }
    bridge_.Emit(kProgressEvent, std::move(data));
}

Result<std::string> ServiceBinding::PickFolder(std::string_view title) {
    // Calling an empty std::function would throw, so a missing picker becomes an ordinary error.
    if (!picker_) return Fail("no shell to show the folder picker");
    return picker_(title);
}

}  // namespace lumora::app
