// lumora-devhost: the installer's page and bridge over HTTP on the loopback
// interface, for end-to-end tests and page work in an ordinary browser.
//
// It serves the same embedded page tree and the same backend as the
// installer. Like the installer it can change the machine, so it listens on
// 127.0.0.1 only and every request to the bridge or the events must carry
// the secret token of this run (printed in the URL on the first line of
// standard output): as the query parameter "token" or the header
// "X-Lumora-Token". The page's own files hold no secret and need no token;
// no cookie is ever set, since a browser would send it to every server on
// 127.0.0.1 whatever its port. Requests naming a foreign Host or Origin are
// refused.
//
//   POST /bridge        one bridge message as the body; a call's reply is the
//                       response body, shell commands answer 204
//   GET  /events        the events, as a server-sent event stream
//   GET  <anything>     the page's files
//
// Shell commands: "quit" ends the process with status 0, "openURL" is only
// logged, "drag" is ignored. The folder picker answers the value of
// LUMORA_DEVHOST_FOLDER, or "cancelled by user" when it is unset.
//
// Options:
//   --port N         listen on this port (default: one the system picks)
//   --payload FILE   install from this ZIP file instead of the embedded
//                    archive (a test's own payload, a damaged one for
//                    instance); read whole at start and kept for the run

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/format.h"
#include "app/service_binding.h"
#include "platform/env.h"
#include "resources.h"
#include "shell/bridge.h"
#include "shell/exit.h"
#include "shell/page_server.h"

namespace lumora::devhost {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr size_t kMaxBody = 1 << 20;
constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kEventPing = std::chrono::seconds(15);

void Log(const std::string& line) {
    std::fprintf(stderr, "devhost: %s\n", line.c_str());
    std::fflush(stderr);
}

std::string NewToken() {
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 8; ++i) {
        const uint32_t word = random();
        for (int shift = 0; shift < 32; shift += 4) token.push_back(kHex[(word >> shift) & 0xF]);
    }
    return token;
}

// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The value of a query parameter of a request target, if present.
std::optional<std::string_view> QueryParameter(std::string_view target, std::string_view name) {
    const size_t q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        if (pair.substr(0, eq) == name) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return std::nullopt;
}

class Server;

// This host's folder picker: the folder named by LUMORA_DEVHOST_FOLDER.
Result<std::string> PickFolder(std::string_view) {
    if (auto folder = platform::GetEnv("LUMORA_DEVHOST_FOLDER"); folder && !folder->empty()) return *folder;
    return Fail("cancelled by user");
}

// One open event stream: texts written in order, a comment now and then so
// that a vanished client is noticed.
class EventStream : public std::enable_shared_from_this<EventStream> {
public:
    explicit EventStream(beast::tcp_stream stream) : stream_(std::move(stream)), ping_(stream_.get_executor()) {}

    void Start(std::string head) {
        Send(std::move(head));
        Ping();
    }

    void SendEvent(std::string_view text) {
        std::string frame;
        size_t start = 0;
        while (start <= text.size()) {
            const size_t end = std::min(text.find('\n', start), text.size());
            frame += "data: ";
            frame.append(text.substr(start, end - start));
            frame += "\n";
            start = end + 1;
        }
        frame += "\n";
        Send(std::move(frame));
    }

    bool Open() const { return open_; }

private:
    void Send(std::string text) {
        if (!open_) return;
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) WriteNext();
    }

    void WriteNext() {
        stream_.expires_never();
        asio::async_write(stream_, asio::buffer(queue_.front()),
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) return self->Close();
                              self->queue_.pop_front();
                              if (!self->queue_.empty()) self->WriteNext();
                          });
    }

    void Ping() {
        ping_.expires_after(kEventPing);
        ping_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (ec || !self || !self->open_) return;
            self->Send(":\n\n");
            self->Ping();
        });
    }

    void Close() {
        open_ = false;
        queue_.clear();
        ping_.cancel();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    asio::steady_timer ping_;
    std::deque<std::string> queue_;
    bool open_ = true;
};

class Server {
public:
    Server(asio::io_context& io, tcp::acceptor acceptor, std::string token, shell::Bridge& bridge)
        : io_(io), acceptor_(std::move(acceptor)), token_(std::move(token)), bridge_(bridge),
          port_(acceptor_.local_endpoint().port()) {}

    unsigned short Port() const { return port_; }
    const std::string& Token() const { return token_; }
    asio::io_context& Io() { return io_; }
    shell::Bridge& Bridge() { return bridge_; }

    void Accept();

    // On the I/O thread.
    void Broadcast(const std::string& text) {
        std::erase_if(streams_, [](const std::shared_ptr<EventStream>& s) { return !s->Open(); });
        for (const auto& stream : streams_) stream->SendEvent(text);
    }

    void AddStream(const std::shared_ptr<EventStream>& stream) { streams_.push_back(stream); }

    void Quit() {
        quit_ = true;
        io_.stop();
    }
    bool QuitRequested() const { return quit_; }

    // Whether a Host or Origin value names this server.
    bool IsOwnHost(std::string_view host) const {
        const std::string port = ":" + std::to_string(port_);
        for (std::string_view name : {"127.0.0.1", "localhost"}) {
            if (EqualsIgnoringCase(host, std::string(name) + port)) return true;
            if (port_ == 80 && EqualsIgnoringCase(host, name)) return true;
        }
        return false;
    }
    bool IsOwnOrigin(std::string_view origin) const {
        constexpr std::string_view scheme = "http://";
        return origin.size() > scheme.size() && EqualsIgnoringCase(origin.substr(0, scheme.size()), scheme) &&
               IsOwnHost(origin.substr(scheme.size()));
    }

private:
    asio::io_context& io_;
    tcp::acceptor acceptor_;
    std::string token_;
    shell::Bridge& bridge_;
    unsigned short port_;
    std::vector<std::shared_ptr<EventStream>> streams_;  // open until a write fails
    bool quit_ = false;
};

// One HTTP connection: requests read and answered one after another.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}

    void Read() {
        parser_.emplace();
        parser_->body_limit(kMaxBody);
        stream_.expires_after(kIdleTimeout);
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->Close();
            self->Handle(self->parser_->release());
        });
    }

private:
    using Request = http::request<http::string_body>;

    // Whether the request carries this run's token, in its query or its header.
    bool HasToken(const Request& req) const {
        const std::string_view target(req.target().data(), req.target().size());
        if (auto t = QueryParameter(target, "token"); t && SameSecret(*t, server_.Token())) return true;
        const auto it = req.find("X-Lumora-Token");
        return it != req.end() && SameSecret({it->value().data(), it->value().size()}, server_.Token());
    }

    void Handle(Request req) {
        keepAlive_ = req.keep_alive();
        const auto host = req.find(http::field::host);
        if (host == req.end() || !server_.IsOwnHost({host->value().data(), host->value().size()}))
            return Reply(req, http::status::forbidden, "text/plain; charset=utf-8", "foreign host\n");
        if (const auto origin = req.find(http::field::origin);
            origin != req.end() && !server_.IsOwnOrigin({origin->value().data(), origin->value().size()}))
            return Reply(req, http::status::forbidden, "text/plain; charset=utf-8", "foreign origin\n");

        const std::string_view target(req.target().data(), req.target().size());
        const std::string_view path = target.substr(0, target.find_first_of("?#"));
        const bool backend = path == "/bridge" || path == "/events";
        if (backend && !HasToken(req))
            return Reply(req, http::status::unauthorized, "text/plain; charset=utf-8", "missing or wrong token\n");

        if (path == "/bridge") {
            if (req.method() != http::verb::post) return Reply(req, http::status::method_not_allowed, "text/plain; charset=utf-8", "use POST\n");
            return Bridge(req);
        }
        if (path == "/events") {
            if (req.method() != http::verb::get) return Reply(req, http::status::method_not_allowed, "text/plain; charset=utf-8", "use GET\n");
            return Events(req);
        }
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return Reply(req, http::status::method_not_allowed, "text/plain; charset=utf-8", "use GET\n");
        return Page(req);
    }

    void Bridge(const Request& req) {
        const std::string& text = req.body();
        if (auto command = shell::ParseShellCommand(text)) {
            switch (command->kind) {
                case shell::ShellCommand::Kind::Quit:
                    quitAfterReply_ = true;
                    break;
                case shell::ShellCommand::Kind::OpenURL:
                    Log("openURL " + command->url);
                    break;
                case shell::ShellCommand::Kind::Drag:
                    break;
            }
            return Reply(req, http::status::no_content, "", "");
        }
        // The bridge answers only calls (objects whose id is a number or a
        // text); anything else would leave this request waiting forever.
        const std::optional<shell::Json> message = shell::ParseMessage(text);
        bool call = false;
        if (message && message->is_object()) {
            const auto id = message->find("id");
            call = id != message->end() && (id->is_number() || id->is_string());
        }
        if (!call) return Reply(req, http::status::bad_request, "text/plain; charset=utf-8", "not a call\n");
        const unsigned version = req.version();
        server_.Bridge().HandleMessage(text, [self = shared_from_this(), version](std::string reply) {
            asio::post(self->server_.Io(), [self, version, reply = std::move(reply)]() mutable {
                Request head;
                head.version(version);
                self->Reply(head, http::status::ok, "application/json; charset=utf-8", std::move(reply));
            });
        });
    }

    void Events(const Request& req) {
        http::response<http::empty_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, "text/event-stream");
        res.set(http::field::cache_control, "no-store");
        res.keep_alive(false);
        std::ostringstream head;
        head << res.base();  // the status line and header fields, without a body length:
                             // the stream ends when the connection does
        auto stream = std::make_shared<EventStream>(std::move(stream_));
        server_.AddStream(stream);
        stream->Start(head.str());
    }

    void Page(const Request& req) {
        const shell::PageResponse page = shell::ServePage({req.target().data(), req.target().size()});
        std::string_view body = page.status == 200
                                    ? std::string_view(reinterpret_cast<const char*>(page.body.data()), page.body.size())
                                    : std::string_view("404 page not found\n");
        auto res = std::make_shared<http::response<http::span_body<const char>>>(
            page.status == 200 ? http::status::ok : http::status::not_found, req.version());
        res->set(http::field::content_type, page.status == 200 ? page.contentType : "text/plain; charset=utf-8");
        res->set(http::field::cache_control, "no-store");
        res->set("Referrer-Policy", "no-referrer");
        res->set("X-Content-Type-Options", "nosniff");
        res->set("Content-Security-Policy", shell::kContentSecurityPolicy);
        res->keep_alive(keepAlive_);
        if (req.method() == http::verb::head) {
            // The header of the GET answer, without its body.
            res->content_length(body.size());
            return Write(std::make_shared<http::response<http::empty_body>>(std::move(res->base())));
        }
        res->body() = {body.data(), body.size()};
        res->prepare_payload();
        Write(res);
    }

    void Reply(const Request& req, http::status status, std::string_view type, std::string body) {
        auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
        if (!type.empty()) res->set(http::field::content_type, type);
        res->set(http::field::cache_control, "no-store");
        res->keep_alive(keepAlive_ && !quitAfterReply_);
        res->body() = std::move(body);
        res->prepare_payload();
        Write(res);
    }

    template <class Response>
    void Write(std::shared_ptr<Response> res) {
        stream_.expires_after(kIdleTimeout);
        http::async_write(stream_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
            if (self->quitAfterReply_) return self->server_.Quit();
            if (ec || !res->keep_alive()) return self->Close();
            self->Read();
        });
    }

    void Close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    beast::tcp_stream stream_;
    Server& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keepAlive_ = false;
    bool quitAfterReply_ = false;
};

void Server::Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!ec) std::make_shared<Session>(std::move(socket), *this)->Read();
        if (acceptor_.is_open()) Accept();
    });
}

struct Options {
    unsigned short port = 0;
    std::string payloadFile;  // empty: the embedded archive
};

constexpr char kUsage[] =
    "usage: lumora-devhost [--port N] [--payload FILE]\n"
    "  --port N         listen on 127.0.0.1:N (default: a free port)\n"
    "  --payload FILE   install from this ZIP file instead of the embedded\n"
    "                   product archive (for tests)\n";

// The value of "--name VALUE" or "--name=VALUE" at argv[i], moving i past it.
std::optional<std::string_view> OptionValue(int argc, char** argv, int& i, std::string_view name) {
    const std::string_view arg = argv[i];
    if (arg == name && i + 1 < argc) return std::string_view(argv[++i]);
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') return arg.substr(name.size() + 1);
    return std::nullopt;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (auto file = OptionValue(argc, argv, i, "--payload")) {
            if (file->empty()) return std::nullopt;
            options.payloadFile = std::string(*file);
            continue;
        }
        const auto value = OptionValue(argc, argv, i, "--port");
        if (!value) return std::nullopt;
        char* end = nullptr;
        const std::string text(*value);
        const long port = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end || port < 0 || port > 65535) return std::nullopt;
        options.port = static_cast<unsigned short>(port);
    }
    return options;
}

}  // namespace

int Main(int argc, char** argv) {
    const auto options = ParseOptions(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    std::span<const std::byte> payload = EmbeddedPayload();
    if (!options->payloadFile.empty()) {
        // Read before anything listens; the service reads it in place for the
        // whole run, like the embedded archive, so it is never freed.
        const std::filesystem::path file(options->payloadFile);
        std::error_code ec;
        std::ifstream in;
        if (std::filesystem::is_regular_file(file, ec)) in.open(file, std::ios::binary);
        std::ostringstream content;
        if (in.is_open()) content << in.rdbuf();
        if (!in.is_open() || in.bad()) {
            shell::ReportFailure(Sprintf("failed to read payload file %s", options->payloadFile));
            return 1;
        }
        payload = std::as_bytes(std::span(*new std::string(std::move(content).str())));
    }

    asio::io_context io;
    tcp::acceptor acceptor(io);
    try {
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options->port);
        acceptor.open(endpoint.protocol());
        acceptor.bind(endpoint);
        acceptor.listen();
    } catch (const boost::system::system_error& e) {
        shell::ReportFailure(Sprintf("failed to listen on 127.0.0.1:%d: %s", int(options->port), e.code().message()));
        return 1;
    }

    // Like the installer's objects, these live as long as the process: calls
    // may still run on their own threads when it ends.
    auto* bridge = new shell::Bridge;
    new app::ServiceBinding(*bridge, PickFolder, payload);
    auto* server = new Server(io, std::move(acceptor), NewToken(), *bridge);
    bridge->SetEventSender([server](std::string text) {
        asio::post(server->Io(), [server, text = std::move(text)] { server->Broadcast(text); });
    });

    std::printf("http://127.0.0.1:%u/?token=%s\n", unsigned(server->Port()), server->Token().c_str());
    std::fflush(stdout);

    server->Accept();
    try {
        io.run();
    } catch (const std::exception& e) {
        shell::ReportFailure(Sprintf("the server failed: %s", e.what()));
        return 1;
    }
    return server->QuitRequested() ? 0 : 1;
}

}  // namespace lumora::devhost

int main(int argc, char** argv) {
    const int status = lumora::devhost::Main(argc, argv);
    lumora::shell::EndProcess(status);
}
