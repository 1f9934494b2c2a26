// Fuzzes the bridge's handling of page messages with arbitrary texts, over a
// bridge with handlers of several arities bound the way the installer binds
// its service: no crash, no stack exhaustion on deep nesting, no undefined
// behaviour; a message that is a call (an object whose id is a number or a
// text) gets exactly one reply, anything else none; every reply and event is
// JSON that names the call's id and holds a result or an error.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace {

using lumora::Fail;
using lumora::Result;
using lumora::shell::Bridge;
using lumora::shell::Json;

[[noreturn]] void Die(const char* why, std::string_view detail) {
    std::fprintf(stderr, "bridge_fuzzer: %s: %.*s\n", why, int(std::min<size_t>(detail.size(), 2000)), detail.data());
    std::abort();
}

Result<std::string> Text(const Json& v) {
    if (!v.is_string()) return Fail(std::string("want a string, got ") + v.type_name());
    return v.get<std::string>();
}

// The handlers: what the installer's service binds (a text, a text argument,
// an options record matched ignoring case) and two that stress the bridge's
// own work: one that echoes its arguments into the reply and one that throws.
Bridge& TheBridge() {
    static Bridge* bridge = [] {
        auto* b = new Bridge;
        b->Bind("GetBestInstallPath", 0, [](const Json&) -> Result<Json> { return Json("C:\\Program Files\\Lumora"); });
        b->Bind("GetLanguage", 0, [](const Json&) -> Result<Json> { return Json("zh"); });
        b->Bind("SelectInstallDir", 0, [](const Json&) -> Result<Json> { return Fail("cancelled by user"); });
        b->Bind("LaunchApp", 0, [](const Json&) -> Result<Json> { return Json::object(); });
        b->Bind("SetLanguage", 1, [](const Json& args) -> Result<Json> {
            const std::string code = TRY(Text(args[0]));
            if (code.size() > 16) return Fail("failed to write config file: too long");
            return Json::object();
        });
        b->Bind("StartInstall", 1, [](const Json& args) -> Result<Json> {
            const Json& options = args[0];
            if (!options.is_null() && !options.is_object()) return Fail("want an object");
            if (options.is_object()) {
                for (const auto& [key, value] : options.items()) {
                    std::string folded = key;
                    for (char& c : folded)
                        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
                    if (folded == "installpath" && !value.is_null()) TRY(Text(value));
                    if ((folded == "autostart" || folded == "createshortcut") && !value.is_null() && !value.is_boolean())
                        return Fail("want a boolean");
                }
            }
            return Json::object();
        });
        b->Bind("Echo", 2, [](const Json& args) -> Result<Json> { return Json::array({args[0], args[1]}); });
        // Throws nlohmann's type error for anything but a text.
        b->Bind("Throws", 1, [](const Json& args) -> Result<Json> { return Json(args[0].get<std::string>()); });
        return b;
    }();
    return *bridge;
}

// The replies of one message, counted where the call's task gives them. A
// reply beyond the one wanted may come after the input is done: it is noted
// and reported with the next input.
struct Replies {
    std::mutex mutex;
    std::condition_variable arrived;
    int want = 0;
    int count = 0;
    std::string last;
};
std::mutex strayMutex;
std::optional<std::string> stray;

void CheckReply(const std::string& text, const Json& id) {
    const Json reply = Json::parse(text, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) Die("a reply that is not a JSON object", text);
    const auto rid = reply.find("id");
    if (rid == reply.end() || *rid != id) Die("a reply for another id", text);
    const bool result = reply.contains("result"), error = reply.contains("error");
    if (result == error || reply.size() != 2) Die("a reply without exactly one result or error", text);
    if (error && !reply["error"].is_string()) Die("an error that is not a text", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Bridge& bridge = TheBridge();

    // Shell commands: parsed the same way, never a crash.
    if (const auto command = lumora::shell::ParseShellCommand(text)) {
        if (command->kind != lumora::shell::ShellCommand::Kind::OpenURL && !command->url.empty())
            Die("a shell command other than openURL with an address", text);
    }

    // Whether the bridge must answer: an object whose id is a number or a text.
    const std::optional<Json> parsed = lumora::shell::ParseMessage(text);
    std::optional<Json> id;
    if (parsed && parsed->is_object()) {
        if (const auto it = parsed->find("id"); it != parsed->end() && (it->is_number() || it->is_string())) id = *it;
    }

    // Events carry any value the backend hands over.
    if (parsed) {
        std::string event;
        bridge.SetEventSender([&event](std::string t) { event = std::move(t); });
        bridge.Emit("fuzz:event", nlohmann::json(*parsed));
        bridge.SetEventSender(nullptr);
        const Json back = Json::parse(event, nullptr, false);
        if (back.is_discarded() || !back.is_object() || back.value("event", "") != "fuzz:event" || !back.contains("data"))
            Die("an event that does not read back", event);
    }

    auto replies = std::make_shared<Replies>();
    replies->want = id ? 1 : 0;
    bridge.HandleMessage(text, [replies, message = std::string(text)](std::string reply) {
        std::lock_guard lock(replies->mutex);
        if (++replies->count > replies->want) {
            std::lock_guard strayLock(strayMutex);
            stray = (replies->want ? "a call answered more than once: " : "a reply to a message that is no call: ") +
                    message;
        }
        replies->last = std::move(reply);
        replies->arrived.notify_all();
    });

    {
        std::unique_lock lock(replies->mutex);
        if (replies->want == 1 &&
            !replies->arrived.wait_for(lock, std::chrono::seconds(10), [&] { return replies->count > 0; }))
            Die("a call that was never answered", text);
        if (replies->want == 1) CheckReply(replies->last, *id);
    }
    std::lock_guard strayLock(strayMutex);
    if (stray) Die("stray reply", *stray);
    return 0;
}
