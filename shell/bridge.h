#pragma once
// The page-backend bridge, independent of any transport and of what the
// backend is. The application binds names to handlers; a transport hands the
// bridge each message text from the page together with a way to answer; the
// bridge checks the call, runs its handler on a task of its own and sends
// events through the transport's event sender. The messages are described
// in shell/bridge_protocol.md.

#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace lumora::shell {

// Sends one message text to the page. Called from any thread; a transport
// delivers the texts in the order of the calls.
using Sender = std::function<void(std::string text)>;

// A call's arguments (a JSON array, checked to hold as many values as the
// handler takes) and its result ({} for none).
using Json = nlohmann::ordered_json;
using Handler = std::function<Result<Json>(const Json& args)>;

// A shell command from the page ({"shell": ...}), which the transport
// carries out itself.
struct ShellCommand {
    enum class Kind { Quit, OpenURL, Drag } kind;
    std::string url;  // for OpenURL
};
// The shell command in a message text, or nothing when the text is not one.
std::optional<ShellCommand> ParseShellCommand(std::string_view text);

// Parses one message text from the page: nothing when it is over the size
// limit, not JSON, or nested deeper than the page ever nests (so that no
// recursive step later can run out of stack).
std::optional<Json> ParseMessage(std::string_view text);

class Bridge {
public:
    Bridge();
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Makes `name` callable from the page with exactly `arity` arguments.
    // A later Bind of the same name replaces the handler. Bind before the
    // transport starts handing messages over.
    void Bind(std::string name, size_t arity, Handler handler);

    // Where events go. Events emitted while no sender is set are dropped.
    void SetEventSender(Sender send);

    // Serves one message from the page. Returns at once: a call runs on a
    // task of its own and its one reply goes to `reply`. Malformed messages
    // are answered with a failure when they carry an id, else logged and
    // dropped.
    void HandleMessage(std::string_view text, Sender reply);

    // Sends an event to the page without waiting. Safe from any thread.
    void Emit(std::string_view name, const nlohmann::json& data);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumora::shell
