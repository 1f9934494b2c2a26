#pragma once
// The shell as the install service sees it, for tests that drive the service
// through the bridge core the way the page does: JSON calls in, every
// message the page would receive recorded in order.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/service_binding.h"
#include "installer/service.h"
#include "platform/registry.h"
#include "shell/bridge.h"
#include "tests/support/testing.h"

namespace lumora::testing {

using json = nlohmann::json;
using namespace std::chrono_literals;


// The service bound on the bridge as the installer binds it; everything the
// bridge sends goes to the transcript, exactly as a web-view transport would
// carry it.
class FakeShell {
public:
    explicit FakeShell(std::span<const std::byte> payload)
        : binding_(bridge_, [this](std::string_view title) { return SelectFolder(title); }, payload,
                   InstallerService::Pauses{0ms, 0ms}) {
        bridge_.SetEventSender([this](std::string text) { Record(std::move(text)); });
    }

    Result<std::string> SelectFolder(std::string_view title) {
        if (onSelectFolder) return onSelectFolder(title);
        return Fail("cancelled by user");
    }
    // Stands in for the folder picker when set (called on the call's task).
    std::function<Result<std::string>(std::string_view title)> onSelectFolder;
    // Sees each event as it is sent, on the sending task, when set.
    std::function<void(const json& event)> onEvent;

    // Hands the bridge one raw message text, as a transport would.
    void SendRaw(std::string_view text) {
        bridge_.HandleMessage(text, [this](std::string reply) { Record(std::move(reply)); });
    }

    // Sends one call without waiting; returns its id.
    int Send(const std::string& method, const std::string& argsJson) {
        const int id = ++nextId_;
        SendRaw(R"({"id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","args":)" + argsJson + "}");
        return id;
    }

    // Waits for the reply to call `id`. Returns the reply and every message
    // the page received up to and including it (taken out of the record).
    struct Exchange {
        json reply;
        std::vector<json> received;
    };
    Exchange Wait(int id, std::chrono::milliseconds timeout = 120s) {
        std::unique_lock lock(mu_);
        auto at = [&] {
            for (size_t i = 0; i < transcript_.size(); ++i)
                if (transcript_[i].contains("id") && transcript_[i]["id"] == id) return i;
            return transcript_.size();
        };
        const bool answered = cv_.wait_for(lock, timeout, [&] { return at() < transcript_.size(); });
        Exchange out;
        if (!answered) {
            ADD_FAILURE() << "call " << id << " got no reply";
            return out;
        }
        const size_t end = at() + 1;
        out.received.assign(transcript_.begin(), transcript_.begin() + static_cast<std::ptrdiff_t>(end));
        out.reply = out.received.back();
        transcript_.erase(transcript_.begin(), transcript_.begin() + static_cast<std::ptrdiff_t>(end));
        return out;
    }

    Exchange Call(const std::string& method, const std::string& argsJson) { return Wait(Send(method, argsJson)); }

    // Everything received and not yet taken.
    std::vector<json> Pending() {
        std::lock_guard lock(mu_);
        return transcript_;
    }

private:
    void Record(std::string text) {
        json message = json::parse(text);
        if (onEvent && message.contains("event")) onEvent(message);
        {
            std::lock_guard lock(mu_);
            transcript_.push_back(std::move(message));
        }
        cv_.notify_all();
    }

    shell::Bridge bridge_;
    app::ServiceBinding binding_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<json> transcript_;
    int nextId_ = 0;
};

// The progress events of an exchange as "10", "30", ... and "0:error"; a
// wait (an event with "waiting", and the one at the same value that ends
// it) is left out: Waits has it.
inline std::vector<std::string> Progress(const FakeShell::Exchange& x) {
    std::vector<std::string> out;
    bool waiting = false;
    int waitedAt = -1;
    for (const json& m : x.received) {
        if (!m.contains("event")) continue;
        EXPECT_EQ(m["event"], "install:progress");
        const json& d = m["data"];
        // A failure (progress 0) says why in a third member, a wait what it
        // waits for.
        EXPECT_EQ(d.size(), d.contains("failure") || d.contains("waiting") ? 3u : 2u) << d.dump();
        const bool ends = std::exchange(waiting, d.contains("waiting")) && !waiting &&
                          d["progress"] == waitedAt && d["err"] == "";
        if (waiting) waitedAt = d["progress"].get<int>();
        if (waiting || ends) continue;
        std::string v = std::to_string(d["progress"].get<int>());
        if (!d["err"].get<std::string>().empty()) v += ":" + d["err"].get<std::string>();
        out.push_back(v);
    }
    return out;
}

// The waits of an exchange: "40 filesInUse <file> <program>" as each
// begins (the names that are known), "40 over" as it ends.
inline std::vector<std::string> Waits(const FakeShell::Exchange& x) {
    std::vector<std::string> out;
    bool waiting = false;
    for (const json& m : x.received) {
        if (!m.contains("event")) continue;
        const json& d = m["data"];
        std::string v = std::to_string(d["progress"].get<int>());
        if (d.contains("waiting")) {
            const json& w = d["waiting"];
            v += " " + w["kind"].get<std::string>();
            for (const char* name : {"file", "program"})
                if (w.contains(name)) v += " " + w[name].get<std::string>();
            waiting = true;
        } else if (std::exchange(waiting, false)) {
            v += " over";  // the next event, whatever its value
        } else {
            continue;
        }
        out.push_back(v);
    }
    return out;
}

inline std::string RegString(std::string_view key, std::string_view name, platform::RegRoot root = platform::RegRoot::LocalMachine) {
    auto k = platform::RegKey::Open(root, key, platform::kKeyQueryValue);
    if (!k) return "<no key>";
    auto v = k->QueryValue(name);
    if (!v) return "<no value>";
    if (v->type == platform::kRegDword) {
        uint32_t n = 0;
        std::memcpy(&n, v->data.data(), 4);
        return "dword:" + std::to_string(n);
    }
    return platform::DecodeRegString(v->data);
}

}  // namespace lumora::testing
