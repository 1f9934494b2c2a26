#include "shell/bridge.h"

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "installer/format.h"
#include "installer/service.h"

namespace lumora::shell {

namespace {

using ordered_json = nlohmann::ordered_json;

// Messages larger than this are not parsed.
constexpr size_t kMaxMessageBytes = 1 << 20;

void LogDropped(std::string_view why) { std::fprintf(stderr, "bridge: dropped message: %.*s\n", int(why.size()), why.data()); }

// Lower-case ASCII, for matching member names the way the page may spell them.
std::string Folded(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Result<std::string> DecodeText(const ordered_json& v) {
    if (v.is_null()) return std::string();
    if (!v.is_string()) return Fail(std::string("want a string, got ") + v.type_name());
    return v.get<std::string>();
}

Result<bool> DecodeBool(const ordered_json& v) {
    if (v.is_null()) return false;
    if (!v.is_boolean()) return Fail(std::string("want a boolean, got ") + v.type_name());
    return v.get<bool>();
}

// An InstallOptions object: members matched to fields ignoring letter case,
// an exact match preferred over a folded one, later members winning among
// equals; unknown members ignored; missing members empty or false.
Result<InstallOptions> DecodeInstallOptions(const ordered_json& v) {
    InstallOptions options;
    if (v.is_null()) return options;
    if (!v.is_object()) return Fail(std::string("want an object, got ") + v.type_name());
    struct Field {
        const char* name;
        std::function<Result<void>(const ordered_json&)> set;
        bool exact = false;
    };
    Field fields[] = {
        {"InstallPath", [&](const ordered_json& x) -> Result<void> { options.InstallPath = TRY(DecodeText(x)); return {}; }},
        {"AutoStart", [&](const ordered_json& x) -> Result<void> { options.AutoStart = TRY(DecodeBool(x)); return {}; }},
        {"CreateShortcut", [&](const ordered_json& x) -> Result<void> { options.CreateShortcut = TRY(DecodeBool(x)); return {}; }},
    };
    for (const auto& [key, value] : v.items()) {
        for (Field& f : fields) {
            const bool exact = key == f.name;
            if (!exact && (f.exact || Folded(key) != Folded(f.name))) continue;
            if (auto r = f.set(value); !r) return Fail(Sprintf("member %s: %v", key, r.error()));
            f.exact = f.exact || exact;
        }
    }
    return options;
}

// One page-facing method: its parameter count and how to run it.
struct Method {
    size_t arity;
    std::function<Result<ordered_json>(InstallerService&, const ordered_json& args)> invoke;
};

ordered_json Nothing() { return ordered_json::object(); }

const std::map<std::string, Method, std::less<>>& Methods() {
    static const std::map<std::string, Method, std::less<>> methods = {
        {"GetBestInstallPath", {0, [](InstallerService& s, const ordered_json&) -> Result<ordered_json> {
             return ordered_json(s.GetBestInstallPath());
         }}},
        {"GetLanguage", {0, [](InstallerService& s, const ordered_json&) -> Result<ordered_json> {
             return ordered_json(TRY(s.GetLanguage()));
         }}},
        {"SetLanguage", {1, [](InstallerService& s, const ordered_json& a) -> Result<ordered_json> {
             auto language = DecodeText(a[0]);
             if (!language) return Fail(Sprintf("cannot decode argument 1 of SetLanguage: %v", language.error()));
             TRY(s.SetLanguage(*language));
             return Nothing();
         }}},
        {"SelectInstallDir", {0, [](InstallerService& s, const ordered_json&) -> Result<ordered_json> {
             return ordered_json(TRY(s.SelectInstallDir()));
         }}},
        {"StartInstall", {1, [](InstallerService& s, const ordered_json& a) -> Result<ordered_json> {
             auto options = DecodeInstallOptions(a[0]);
             if (!options) return Fail(Sprintf("cannot decode argument 1 of StartInstall: %v", options.error()));
             s.StartInstall(*options);
             return Nothing();
         }}},
        {"LaunchApp", {0, [](InstallerService& s, const ordered_json&) -> Result<ordered_json> {
             TRY(s.LaunchApp());
             return Nothing();
         }}},
    };
    return methods;
}

}  // namespace

struct Bridge::State {
    InstallerService& service;
    std::mutex eventMutex;  // orders events and guards the sender
    Sender events;
};

std::optional<ShellCommand> ParseShellCommand(std::string_view text) {
    if (text.size() > kMaxMessageBytes) return std::nullopt;
    const auto msg = ordered_json::parse(text, nullptr, false);
    if (!msg.is_object()) return std::nullopt;
    const auto it = msg.find("shell");
    if (it == msg.end() || !it->is_string()) return std::nullopt;
    const std::string& name = it->get_ref<const std::string&>();
    if (name == "quit") return ShellCommand{ShellCommand::Kind::Quit, {}};
    if (name == "drag") return ShellCommand{ShellCommand::Kind::Drag, {}};
    if (name == "openURL") {
        const auto url = msg.find("url");
        if (url == msg.end() || !url->is_string()) return std::nullopt;
        return ShellCommand{ShellCommand::Kind::OpenURL, url->get<std::string>()};
    }
    return std::nullopt;
}

Bridge::Bridge(InstallerService& service) : state_(std::make_shared<State>(service)) {}

Bridge::~Bridge() = default;

void Bridge::SetEventSender(Sender send) {
    std::lock_guard lock(state_->eventMutex);
    state_->events = std::move(send);
}

void Bridge::Emit(std::string_view name, const nlohmann::json& data) {
    ordered_json msg = {{"event", std::string(name)}, {"data", data}};
    std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(state_->eventMutex);
    if (state_->events) state_->events(std::move(text));
}

void Bridge::HandleMessage(std::string_view text, Sender reply) {
    if (text.size() > kMaxMessageBytes) {
        LogDropped(Sprintf("%d bytes is over the limit", text.size()));
        return;
    }
    ordered_json msg = ordered_json::parse(text, nullptr, false);
    if (msg.is_discarded()) return LogDropped("not JSON");
    if (!msg.is_object()) return LogDropped("not an object");
    const auto id = msg.find("id");
    if (id == msg.end() || !(id->is_number() || id->is_string())) return LogDropped("a call without an id");

    auto answer = [reply = std::move(reply), id = *id](Result<ordered_json> result) {
        ordered_json out = {{"id", id}};
        if (result)
            out["result"] = std::move(*result);
        else
            out["error"] = result.error().Message();
        reply(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    };

    const auto method = msg.find("method");
    if (method == msg.end() || !method->is_string()) return answer(Fail("call names no method"));
    const std::string& name = method->get_ref<const std::string&>();
    const auto found = Methods().find(name);
    if (found == Methods().end()) return answer(Fail(Sprintf("no method named %s", name)));

    ordered_json args = ordered_json::array();
    if (const auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
        if (!a->is_array()) return answer(Fail(Sprintf("arguments of %s are not a list", name)));
        args = *a;
    }
    if (args.size() != found->second.arity)
        return answer(Fail(Sprintf("%s takes %d argument(s), got %d", name, found->second.arity, args.size())));

    // Each call runs on a task of its own; the main thread is never held up.
    std::thread([state = state_, invoke = found->second.invoke, args = std::move(args),
                 answer = std::move(answer)]() mutable {
        Result<ordered_json> result = Fail("internal error");
        try {
            result = invoke(state->service, args);
        } catch (const std::exception& e) {
            result = Fail(Sprintf("internal error: %s", e.what()));
        } catch (...) {
        }
        answer(std::move(result));
    }).detach();
}

}  // namespace lumora::shell
