#pragma once
// The page-backend bridge, independent of any transport. A transport hands
// it each message text from the page together with a way to answer; the
// bridge serves calls on worker threads and sends events through the
// transport's event sender. The messages are described in
// shell/bridge_protocol.md.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace lumora {
class InstallerService;
}

namespace lumora::shell {

// Sends one message text to the page. Called from any thread; a transport
// delivers the texts in the order of the calls.
using Sender = std::function<void(std::string text)>;

// A shell command from the page ({"shell": ...}), which the transport
// carries out itself.
struct ShellCommand {
    enum class Kind { Quit, OpenURL, Drag } kind;
    std::string url;  // for OpenURL
};
// The shell command in a message text, or nothing when the text is not one.
std::optional<ShellCommand> ParseShellCommand(std::string_view text);

class Bridge {
public:
    explicit Bridge(InstallerService& service);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Where events go. Events emitted while no sender is set are dropped.
    void SetEventSender(Sender send);

    // Serves one message from the page. Returns at once: a call runs on a
    // task of its own and its one reply goes to `reply`. Malformed messages
    // are answered with a failure when they carry an id, else logged and
    // dropped.
    void HandleMessage(std::string_view text, Sender reply);

    // Sends an event to the page without waiting.
    void Emit(std::string_view name, const nlohmann::json& data);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumora::shell
