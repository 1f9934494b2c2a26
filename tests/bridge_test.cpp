// The generic bridge: names bound to handlers, argument counts checked
// before anything runs, hostile message texts refused without harm.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/bridge.h"

namespace lumora::shell {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// A bridge with a transcript of every text it sends back.
class BridgeTest : public ::testing::Test {
protected:
    // Binds a handler for each outcome: a result from one argument, a result from two, an error
    // value and a thrown exception. Echo and Two count their runs in `ran`; Fails and Throws do
    // not, so a test that checks `ran` must send its calls to the first two.
    void SetUp() override {
        bridge.Bind("Echo", 1, [this](const Json& args) -> Result<Json> {
            ++ran;
            return args[0];
        });
        // dump() gives JSON text, so a string argument keeps its quotes: the arguments 1 and "x"
        // join to 1"x", which also shows that they arrive in order.
        bridge.Bind("Two", 2, [this](const Json& args) -> Result<Json> {
            ++ran;
            return Json(args[0].dump() + args[1].dump());
        });
        bridge.Bind("Fails", 0, [](const Json&) -> Result<Json> { return Fail("cancelled by user"); });
        bridge.Bind("Throws", 0, [](const Json&) -> Result<Json> { throw std::runtime_error("boom"); });
    }

    // The reply callback takes the lock and signals, so it may run on any thread and after
    // HandleMessage has returned. Read `replies` under `mu`, or through Reply.
    void Send(std::string_view text) {
        bridge.HandleMessage(text, [this](std::string reply) {
            std::lock_guard lock(mu);
            replies.push_back(json::parse(reply));
            cv.notify_all();
        });
    }

    // The reply to call `id`, waiting for it.
    json Reply(const json& id) {
        // wait_for tests the condition before it sleeps, so a reply that came earlier is found at
        // once. The comma expression stores the match and then yields true. After ten seconds
        // without a match `found` is still null, so a lost reply fails the comparison instead of
        // hanging the test.
        std::unique_lock lock(mu);
        json found;
        cv.wait_for(lock, 10s, [&] {
            for (const json& r : replies)
                if (r["id"] == id) return found = r, true;
            return false;
        });
        return found;
    }

    Bridge bridge;
    std::atomic<int> ran{0};
    std::mutex mu;
    std::condition_variable cv;
    std::vector<json> replies;
};

TEST_F(BridgeTest, AnswersEachCallWithItsHandlersResultOrError) {
    struct Case {
        const char* message;
        json id;
        json expected;
    };
    const Case cases[] = {
        {R"({"id":1,"method":"Echo","args":[{"a":[1,2]}]})", 1, {{"id", 1}, {"result", {{"a", {1, 2}}}}}},
        {R"({"id":"s","method":"Two","args":[1,"x"]})", "s", {{"id", "s"}, {"result", "1\"x\""}}},
        {R"({"id":3,"method":"Fails"})", 3, {{"id", 3}, {"error", "cancelled by user"}}},
        {R"({"id":4,"method":"Fails","args":null})", 4, {{"id", 4}, {"error", "cancelled by user"}}},
        {R"({"id":5,"method":"Throws","args":[]})", 5, {{"id", 5}, {"error", "internal error: boom"}}},
    };
    // All calls go out before a reply is looked at, and replies are matched by id, so the test
    // does not depend on the order in which the handlers finish.
    for (const Case& c : cases) Send(c.message);
    for (const Case& c : cases) EXPECT_EQ(Reply(c.id), c.expected) << c.message;
}

TEST_F(BridgeTest, RefusesBadCallsWithoutRunningAHandler) {
    struct Case {
        const char* message;
        const char* error;
    };
    // A call without "args" counts as one with an empty list, hence "got 0" for id 3. An object in
    // place of the list is refused for its type, before its members are counted.
    const Case cases[] = {
        {R"({"id":1,"method":"Nope","args":[]})", "no method named Nope"},
        {R"({"id":2,"method":"Echo","args":[]})", "Echo takes 1 argument(s), got 0"},
        {R"({"id":3,"method":"Echo"})", "Echo takes 1 argument(s), got 0"},
        {R"({"id":4,"method":"Two","args":[1]})", "Two takes 2 argument(s), got 1"},
        {R"({"id":5,"method":"Echo","args":[1,2]})", "Echo takes 1 argument(s), got 2"},
        {R"({"id":6,"method":"Echo","args":{"0":1}})", "arguments of Echo are not a list"},
        {R"({"id":7,"args":[]})", "call names no method"},
        {R"({"id":8,"method":7})", "call names no method"},
    };
    for (const Case& c : cases) Send(c.message);
    // The ids run from 1 to 8 in table order, so id n belongs to cases[n - 1]. A reply that
    // carries a result has no "error" key and reads as "", which matches none of the expected
    // texts.
    for (int id = 1; id <= 8; ++id) EXPECT_EQ(Reply(id).value("error", ""), cases[id - 1].error) << cases[id - 1].message;
    // The calls above that name a bound method go to Echo or Two, the two handlers that count, so
    // zero shows that the argument check came first.
    EXPECT_EQ(ran, 0);
}

TEST_F(BridgeTest, DropsMalformedAndHostileTextsAndServesOn) {
    const std::string deepArgs = std::string(60000, '[') + std::string(60000, ']');
    const std::string texts[] = {
        "not json",
        "[1,2]",
        R"({"method":"Echo","args":[1]})",                 // no id: nobody to answer
        R"({"id":{},"method":"Echo","args":[1]})",          // an id must be a number or text
        R"({"id":9,"method":"Echo","args":[)" + deepArgs + "]}",  // nested 60,000 deep
        std::string(60000, '{'),
        R"({"id":10,"method":"Echo","args":[")" + std::string(2 << 20, 'x') + "\"]}",  // over the size limit
    };
    for (const std::string& text : texts) Send(text);
    // A good call after the bad ones: its answer shows that the bridge still serves after the deep
    // nesting and the text with 2 MiB of argument.
    Send(R"({"id":11,"method":"Echo","args":["still here"]})");
    EXPECT_EQ(Reply(11)["result"], "still here");
    // Reply has released the lock by now, so it is taken again for reading the shared list
    // directly.
    std::lock_guard lock(mu);
    EXPECT_EQ(replies.size(), 1u) << "no dropped message was answered";
    EXPECT_EQ(ran, 1);
}

TEST(BridgeMessages, NestingIsLimitedAtParseTime) {
    // nested(2) gives "[[]]": the depth is the number of arrays open at once, and the text is
    // twice as long as the depth.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(ParseMessage(R"({"id":1,"method":"Echo","args":[{"InstallPath":"C:\\x","AutoStart":false}]})"));
    // The edge of the limit: 32 levels pass and 33 fail. An ordinary call with an object argument
    // needs three levels: the message, its list and the object.
    EXPECT_TRUE(ParseMessage(nested(32)));
    EXPECT_FALSE(ParseMessage(nested(33)));
    EXPECT_FALSE(ParseMessage(nested(100000)));
    EXPECT_FALSE(ParseMessage("{\"a\":" + nested(40) + "}"));
}

TEST(BridgeMessages, ShellCommands) {
    struct Case {
        const char* text;
        std::optional<ShellCommand::Kind> kind;
        const char* url;
    };
    // An empty kind means that the text is not a shell command. That covers broken JSON, an
    // unknown command, openURL without a text url, and also an ordinary method call, so a caller
    // can tell the two sorts of message apart.
    const Case cases[] = {
        {R"({"shell":"quit"})", ShellCommand::Kind::Quit, ""},
        {R"({"shell":"drag"})", ShellCommand::Kind::Drag, ""},
        {R"({"shell":"openURL","url":"https://example.com/agree/user.html"})", ShellCommand::Kind::OpenURL,
         "https://example.com/agree/user.html"},
        {R"({"shell":"openURL"})", std::nullopt, ""},
        {R"({"shell":"openURL","url":5})", std::nullopt, ""},
        {R"({"shell":"format"})", std::nullopt, ""},
        {R"({"id":1,"method":"Echo"})", std::nullopt, ""},
        {"[[[[", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto command = ParseShellCommand(c.text);
        // Compares presence first and stops on a difference, since both optionals are dereferenced
        // below.
        ASSERT_EQ(command.has_value(), c.kind.has_value()) << c.text;
        if (!command) continue;
        EXPECT_EQ(command->kind, *c.kind) << c.text;
        EXPECT_EQ(command->url, c.url) << c.text;
    }
}

TEST(BridgeEvents, ReachTheSenderInOrderAndAreDroppedWithoutOne) {
    Bridge bridge;
    // An event without a sender is dropped, not queued: were it kept, the first text seen after
    // SetEventSender would carry progress 5 instead of 10.
    bridge.Emit("install:progress", {{"progress", 5}});  // no sender yet
    std::vector<std::string> sent;
    bridge.SetEventSender([&](std::string text) { sent.push_back(std::move(text)); });
    // The texts are counted below without waiting, so the test relies on Emit calling the sender
    // before it returns.
    for (int p : {10, 30, 40}) bridge.Emit("install:progress", {{"progress", p}, {"err", ""}});
    bridge.SetEventSender(nullptr);
    bridge.Emit("install:progress", {{"progress", 60}});
    // Must stop the test on a mismatch, because sent[0] and sent[2] are read next. Five events
    // were emitted; the first and the last had no sender, which leaves three.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(json::parse(sent[0]), (json{{"event", "install:progress"}, {"data", {{"progress", 10}, {"err", ""}}}}));
    EXPECT_EQ(json::parse(sent[2])["data"]["progress"], 40);
}

}  // namespace
}  // namespace lumora::shell
