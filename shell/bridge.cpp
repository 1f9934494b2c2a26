#include "shell/bridge.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/format.h"

namespace lumora::shell {

namespace {

// Messages larger than this are not parsed.
constexpr size_t kMaxMessageBytes = 1 << 20;
// The page's messages nest a few levels deep; anything much deeper is not
// one of them, and refusing it while parsing keeps every later recursive
// step (copies, dumps, destruction) shallow.
constexpr size_t kMaxNesting = 32;

void LogDropped(std::string_view why) { std::fprintf(stderr, "bridge: dropped message: %.*s\n", int(why.size()), why.data()); }

struct Binding {
    size_t arity;
    Handler handler;
};

}  // namespace

struct Bridge::State {
    std::map<std::string, Binding, std::less<>> bindings;
    std::mutex eventMutex;  // orders events and guards the sender
    Sender events;
};

std::optional<Json> ParseMessage(std::string_view text) {
    if (text.size() > kMaxMessageBytes) return std::nullopt;
    bool tooDeep = false;
    // The parser reports each nesting level as it opens it; returning false
    // there stops the parse before the level is built.
    const Json::parser_callback_t limit = [&](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            static_cast<size_t>(depth) >= kMaxNesting) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    Json msg = Json::parse(text, limit, false);
    if (tooDeep || msg.is_discarded()) return std::nullopt;
    return msg;
}

std::optional<ShellCommand> ParseShellCommand(std::string_view text) {
    const std::optional<Json> msg = ParseMessage(text);
    if (!msg || !msg->is_object()) return std::nullopt;
    const auto it = msg->find("shell");
    if (it == msg->end() || !it->is_string()) return std::nullopt;
    const std::string& name = it->get_ref<const std::string&>();
    if (name == "quit") return ShellCommand{ShellCommand::Kind::Quit, {}};
    if (name == "drag") return ShellCommand{ShellCommand::Kind::Drag, {}};
    if (name == "openURL") {
        const auto url = msg->find("url");
        if (url == msg->end() || !url->is_string()) return std::nullopt;
        return ShellCommand{ShellCommand::Kind::OpenURL, url->get<std::string>()};
    }
    return std::nullopt;
}

Bridge::Bridge() : state_(std::make_shared<State>()) {}

Bridge::~Bridge() = default;

void Bridge::Bind(std::string name, size_t arity, Handler handler) {
    state_->bindings.insert_or_assign(std::move(name), Binding{arity, std::move(handler)});
}

void Bridge::SetEventSender(Sender send) {
    std::lock_guard lock(state_->eventMutex);
    state_->events = std::move(send);
}

void Bridge::Emit(std::string_view name, const nlohmann::json& data) {
    Json msg = {{"event", std::string(name)}, {"data", data}};
    std::string text = msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(state_->eventMutex);
    if (state_->events) state_->events(std::move(text));
}

void Bridge::HandleMessage(std::string_view text, Sender reply) {
    if (text.size() > kMaxMessageBytes) {
        LogDropped(Sprintf("%d bytes is over the limit", text.size()));
        return;
    }
    std::optional<Json> parsed = ParseMessage(text);
    if (!parsed) return LogDropped("not JSON, or nested too deep");
    Json& msg = *parsed;
    if (!msg.is_object()) return LogDropped("not an object");
    const auto id = msg.find("id");
    if (id == msg.end() || !(id->is_number() || id->is_string())) return LogDropped("a call without an id");

    // The id is a number or a string: copying it is cheap and shallow.
    auto answer = [reply = std::move(reply), id = *id](Result<Json> result) {
        Json out = {{"id", id}};
        if (result)
            out["result"] = std::move(*result);
        else
            out["error"] = result.error().Message();
        reply(out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    };

    const auto method = msg.find("method");
    if (method == msg.end() || !method->is_string()) return answer(Fail("call names no method"));
    const std::string& name = method->get_ref<const std::string&>();
    const auto found = state_->bindings.find(name);
    if (found == state_->bindings.end()) return answer(Fail(Sprintf("no method named %s", name)));
    const Binding& binding = found->second;

    Json args = Json::array();
    if (const auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
        if (!a->is_array()) return answer(Fail(Sprintf("arguments of %s are not a list", name)));
        // Moved out of the message, never copied.
        args = std::move(*a);
    }
    if (args.size() != binding.arity)
        return answer(Fail(Sprintf("%s takes %d argument(s), got %d", name, binding.arity, args.size())));

    // Each call runs on a task of its own; the main thread is never held up.
    std::thread([state = state_, handler = binding.handler, args = std::move(args),
                 answer = std::move(answer)]() mutable {
        Result<Json> result = Fail("internal error");
        try {
            result = handler(args);
        } catch (const std::exception& e) {
            result = Fail(Sprintf("internal error: %s", e.what()));
        } catch (...) {
        }
        answer(std::move(result));
    }).detach();
}

}  // namespace lumora::shell
