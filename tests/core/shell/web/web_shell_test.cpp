// The browser mode's server, run in-process with the real core and spoken to
// over real sockets: who may connect, the bridge's messages and their faults,
// events to every page, view operations reaching the host document, quit.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "shell/assets.hpp"
#include "base/identity.hpp"
#include "shell/web/web_shell.hpp"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using base::Json;

namespace {

// The token every client presents in its query string; Server gives the same value to the shell,
// so only requests that copy it match.
constexpr const char* kToken = "t0ken";

// A running server with the real core behind it.
class Server {
public:
    // Defaults are 64 MiB per incoming message (64 << 20) and 512 MiB of queued outgoing bytes per
    // connection; tests pass smaller values to reach those limits quickly.
    explicit Server(std::size_t max_message = std::size_t{64} << 20,
                    std::size_t max_outgoing = std::size_t{512} << 20) {
        shell::web::WebOptions options;
        options.token = kToken;
        options.max_message_bytes = max_message;
        options.max_outgoing_bytes = max_outgoing;
        shell_ = std::make_unique<shell::web::WebShell>(options);
        // listen() binds the port here, so port() is usable as soon as the constructor returns; a
        // failure is reported, but construction carries on.
        auto listening = shell_->listen();
        EXPECT_TRUE(listening) << listening.error();
        core_ = std::make_unique<app::App>(*shell_);
        shell_->attach(*core_);
        // run() blocks until an exit is requested; its status goes into the promise so
        // wait_for_exit can read it from the test thread.
        loop_ = std::thread([this] { exited_.set_value(shell_->run()); });
    }
    // If wait_for_exit has already joined the loop, the thread is no longer joinable and no second
    // exit is requested. The core is destroyed before the shell it was built on.
    ~Server() {
        if (loop_.joinable()) {
            shell_->request_exit(0);
            loop_.join();
        }
        core_.reset();
        shell_.reset();
    }
    // Waits for the loop to end by itself (after `quit`); its exit status.
    std::optional<int> wait_for_exit(std::chrono::seconds limit = std::chrono::seconds(10)) {
        // Returns nothing while the loop is still running after `limit`; the thread then stays
        // joinable and the destructor stops it.
        if (exit_status_.wait_for(limit) != std::future_status::ready) return std::nullopt;
        loop_.join();
        return exit_status_.get();
    }
    std::uint16_t port() const { return shell_->port(); }
    shell::web::WebShell& shell() { return *shell_; }

private:
    std::unique_ptr<shell::web::WebShell> shell_;
    std::unique_ptr<app::App> core_;
    std::promise<int> exited_;
    // Initialised from exited_, which is declared just above and so is constructed first.
    std::future<int> exit_status_ = exited_.get_future();
    std::thread loop_;
};

std::string own_origin(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }
std::string own_host(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// One WebSocket client with time limits on every wait.
class Client {
public:
    // `connected` stays false when the TCP connect or the handshake fails, for example on a 403;
    // an empty origin sends no Origin header at all.
    Client(std::uint16_t port, const std::string& target, std::string origin, std::string host) {
        auto& sock = beast::get_lowest_layer(ws_);
        beast::error_code ec;
        sock.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port), ec);
        if (ec) return;
        sock.set_option(tcp::no_delay(true), ec);
        if (!origin.empty())
            ws_.set_option(websocket::stream_base::decorator(
                [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
        // `host` becomes the Host header, so tests can present a foreign host together with a
        // correct origin.
        ws_.handshake(host, target, ec);
        connected = !ec;
    }
    // A page's bridge connection with everything right.
    static std::unique_ptr<Client> bridge(std::uint16_t port, const std::string& label_escaped) {
        auto c = std::make_unique<Client>(port, "/bridge?label=" + label_escaped + "&token=" + kToken,
                                          own_origin(port), own_host(port));
        EXPECT_TRUE(c->connected) << "bridge connection for " << label_escaped << " refused";
        return c;
    }

    // A write the server cuts short (it refused the message) is not an error here.
    void send(const std::string& text) {
        // Always a text frame, as a page's bridge sends, so the server's UTF-8 rule applies.
        ws_.text(true);
        beast::error_code ec;
        // The error is dropped; a message the server refused shows up as a failed read afterwards.
        ws_.write(net::buffer(text), ec);
    }

    // The next message, or nothing after `limit` or when the server closed.
    std::optional<std::string> read(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::optional<std::string> out;
        if (!connected) return out;
        bool finished = false;
        buffer_.clear();
        // The handler captures locals by reference, so it must have run before read returns; both
        // paths below ensure that.
        ws_.async_read(buffer_, [&](beast::error_code ec, std::size_t) {
            finished = true;
            last_error = ec;
            if (!ec) out = beast::buffers_to_string(buffer_.data());
        });
        // The previous run_for left the context stopped; without restart it would return at once.
        ioc_.restart();
        ioc_.run_for(limit);
        if (!finished) {
            // Given up: the stream can't be used after an abandoned read.
            beast::error_code ignored;
            // Closing the socket cancels the pending read, and run() lets its handler finish with
            // an error while `finished` and `out` still exist.
            beast::get_lowest_layer(ws_).close(ignored);
            ioc_.restart();
            ioc_.run();
        }
        // A failed or abandoned read marks the client disconnected, so every later read returns
        // nothing at once.
        if (!out) connected = false;
        return out;
    }
    Json read_json() {
        auto text = read();
        EXPECT_TRUE(text.has_value()) << "no message: " << last_error.message();
        // With no message the result is a null Json, which call() takes as the end.
        return text ? Json::parse(*text) : Json();
    }
    // Sends one call and waits for its reply, skipping events.
    Json call(int id, const std::string& cmd, Json args = Json::object()) {
        send(Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        // Events broadcast to this page can arrive before the reply; at most 100 messages are
        // skipped, then a null Json is returned.
        for (int i = 0; i < 100; ++i) {
            Json msg = read_json();
            if (msg.is_null() || (msg.contains("id") && msg["id"] == id)) return msg;
        }
        return Json();
    }

    bool connected = false;
    beast::error_code last_error;

private:
    net::io_context ioc_;
    websocket::stream<tcp::socket> ws_{ioc_};
    beast::flat_buffer buffer_;
};

http::response<http::string_body> http_request(std::uint16_t port, http::verb verb, const std::string& target) {
    net::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, own_host(port));
    http::write(sock, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    // Raised well above the parser's default body limit so large asset files are read whole.
    parser.body_limit(std::size_t{64} << 20);
    // A HEAD reply announces a Content-Length but has no body; without skip the parser would wait
    // for that many bytes.
    if (verb == http::verb::head) parser.skip(true);
    http::read(sock, buf, parser);
    return parser.release();
}

// The status a WebSocket upgrade request gets (101 when it is accepted).
unsigned upgrade_status(std::uint16_t port, const std::string& target, const std::string& origin,
                        const std::string& host) {
    // A hand-built upgrade request rather than Beast's handshake, so a refusal yields its status
    // code instead of just an error.
    net::io_context ioc;
    tcp::socket sock(ioc);
    sock.connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host);
    if (!origin.empty()) req.set(http::field::origin, origin);
    req.set(http::field::connection, "Upgrade");
    req.set(http::field::upgrade, "websocket");
    req.set(http::field::sec_websocket_version, "13");
    req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    http::write(sock, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    return res.result_int();
}

}  // namespace

TEST(WebShell, RefusesBridgeAndHostWithoutTokenOrWithForeignOriginOrHost) {
    Server server;
    const auto port = server.port();
    const std::string p = std::to_string(port);
    struct Case {
        std::string target, origin, host;
        unsigned status;
    };
    const Case cases[] = {
        {"/bridge?label=main&token=t0ken", own_origin(port), own_host(port), 101},
        {"/bridge?label=main&token=t0ken", "http://localhost:" + p, "localhost:" + p, 101},
        {"/host?token=t0ken", own_origin(port), own_host(port), 101},
        {"/bridge?label=main&token=wrong", own_origin(port), own_host(port), 403},
        {"/bridge?label=main&token=t0ke", own_origin(port), own_host(port), 403},
        {"/bridge?label=main", own_origin(port), own_host(port), 403},
        {"/bridge?label=main&token=", own_origin(port), own_host(port), 403},
        {"/bridge?label=main&token=t0ken", "http://evil.example", own_host(port), 403},
        {"/bridge?label=main&token=t0ken", "http://127.0.0.1:1", own_host(port), 403},
        {"/bridge?label=main&token=t0ken", "https://127.0.0.1:" + p, own_host(port), 403},
        {"/bridge?label=main&token=t0ken", "null", own_host(port), 403},
        {"/bridge?label=main&token=t0ken", "", own_host(port), 403},
        {"/bridge?label=main&token=t0ken", own_origin(port), "evil.example:" + p, 403},
        {"/bridge?label=main&token=t0ken", own_origin(port), "127.0.0.1", 403},
        {"/host?token=nope", own_origin(port), own_host(port), 403},
        {"/host?token=t0ken", "http://evil.example", own_host(port), 403},
        {"/bridge?token=t0ken", own_origin(port), own_host(port), 400},
        {"/elsewhere?token=t0ken", own_origin(port), own_host(port), 404},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upgrade_status(port, c.target, c.origin, c.host), c.status)
            << c.target << " origin=" << c.origin << " host=" << c.host;
    }
}

TEST(WebShell, RoundTripsCommandsUnderTheConnectionsLabel) {
    Server server;
    // The label given in the query is what window_label reports for this connection.
    auto main = Client::bridge(server.port(), "main");
    EXPECT_EQ(main->call(1, "app_version").dump(),
              Json({{"id", 1}, {"ok", true}, {"value", base::kVersion}}).dump());
    // The label arrives percent-decoded, as the page's URLSearchParams wrote it.
    auto odd = Client::bridge(server.port(), "a%20b%2F%C3%A7%26x");
    EXPECT_EQ(odd->call(2, "window_label")["value"], "a b/\xC3\xA7&x");
    // Window operations do nothing here and succeed.
    for (const char* cmd : {"window_minimize", "window_toggle_maximize", "window_start_drag"})
        EXPECT_EQ(main->call(3, cmd)["value"].dump(), R"({"code":0,"data":null,"msg":null})") << cmd;
    // Core replies use a {code, data, msg} envelope; success is code 0, with null data for these
    // commands.
    EXPECT_EQ(main->call(4, "init_tray", {{"text", "Quit"}})["value"].dump(), R"({"code":0,"data":null,"msg":null})");
    // No tab has been opened, so the tab list is empty.
    EXPECT_EQ(main->call(5, "tab_list")["value"].dump(), R"({"code":0,"data":[],"msg":null})");
}

TEST(WebShell, MalformedMessagesAreAnsweredAndTheConnectionGoesOn) {
    Server server;
    auto c = Client::bridge(server.port(), "main");
    struct Case {
        std::string text;
        const char* id;
        const char* error;
    };
    // The reply's id is the request's id when one could be read, otherwise null. For example, "42"
    // parses but is not an object, so its id is null. {"id":7,...} lacking cmd keeps id 7, and a
    // number as emit_event data is refused for `data`. Five thousand nested brackets are refused
    // for depth.
    const Case cases[] = {
        {"{not json", "null", "not JSON"},
        {"42", "null", "expected an object"},
        {R"({"cmd":"app_version","args":{}})", "null", "`id`"},
        {R"({"id":7,"args":{}})", "7", "`cmd`"},
        {R"({"id":8,"cmd":"no_such_command","args":{}})", "8", "command no_such_command not found"},
        {R"({"id":9,"cmd":"emit_event","args":{"evt":"change_theme","data":5}})", "9", "`data`"},
        {std::string(5000, '[') + std::string(5000, ']'), "null", "nested deeper"},
    };
    // All cases share one connection, so each reply also shows that the connection survived the
    // previous fault.
    for (const auto& k : cases) {
        c->send(k.text);
        Json reply = c->read_json();
        EXPECT_EQ(reply["id"].dump(), k.id) << k.text.substr(0, 40);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_NE(reply.value("error", "").find(k.error), std::string::npos) << reply.dump();
    }
    // Members the bridge doesn't know are ignored, at the top and in args.
    c->send(R"({"jsonrpc":"2.0","id":10,"cmd":"window_label","args":{"unused":[1,{"a":null}]},"meta":{}})");
    // Extra top-level and argument members don't change the answer: the label is still main.
    EXPECT_EQ(c->read_json().dump(), R"({"id":10,"ok":true,"value":"main"})");
}

TEST(WebShell, ProtocolFaultsCloseOnlyTheirOwnConnection) {
    // Incoming messages are limited to 1 MiB here.
    Server server(1 << 20);
    auto big = Client::bridge(server.port(), "main");
    // The padding alone is 2 MiB (2 << 20), twice the limit, so the server closes this connection
    // instead of replying.
    big->send(R"({"id":1,"cmd":"window_label","args":{"pad":")" + std::string(2 << 20, 'x') + "\"}}");
    EXPECT_FALSE(big->read().has_value());

    auto broken = Client::bridge(server.port(), "main");
    broken->send("{\"id\":1,\"cmd\":\"app_version\",\"args\":{\"s\":\"\xC3\x28\"}}");  // not UTF-8
    // A text frame whose payload is not valid UTF-8 also ends its connection without a reply.
    EXPECT_FALSE(broken->read().has_value());

    auto fine = Client::bridge(server.port(), "main");
    // A connection opened after both faults is still served, so only the offending connections
    // were closed.
    EXPECT_EQ(fine->call(2, "window_label")["value"], "main");
}

TEST(WebShell, APageThatStopsReadingIsDroppedAndTheOthersCarryOn) {
    // Each connection may queue at most 1 MiB (1 << 20) of outgoing bytes.
    Server server(std::size_t{64} << 20, std::size_t{1} << 20);
    auto stalled = Client::bridge(server.port(), "stalled");
    auto sender = Client::bridge(server.port(), "main");
    // One answered call each registers both connections before any event is sent.
    for (auto* c : {stalled.get(), sender.get()}) c->call(1, "window_label");
    // Events pile up for the page that reads nothing until its share is
    // full (past what the kernel's socket buffers take in); the sender reads
    // each event as it goes, so its own share stays small.
    const std::string data(200 << 10, 'e');
    // 150 events of 200 KiB each total about 29 MiB, far past the stalled page's 1 MiB share.
    const int count = 150;
    for (int id = 2; id < 2 + count; ++id) {
        // call() reads and discards the sender's own copy of each event while it waits for the
        // reply.
        Json r = sender->call(id, "emit_event", {{"evt", "change_theme"}, {"data", data}});
        ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 200);
    }
    // The sender is still answered after the stalled page has been dropped.
    EXPECT_EQ(sender->call(99, "window_label")["value"], "main");
    // What reached the stalled page before it was dropped, then the end.
    int events = 0;
    while (stalled->read(std::chrono::seconds(5))) ++events;
    // Reads yield what was queued before the drop and then fail; a page that was never dropped
    // would receive all 150.
    EXPECT_LT(events, count) << "events read: " << events;
}

TEST(WebShell, TenMegabyteMessageGoesThroughAndItsEventReachesThePage) {
    Server server;
    auto c = Client::bridge(server.port(), "main");
    // 10 MiB (10 << 20) is below the default 64 MiB message limit.
    const std::string data(10 << 20, 'v');
    c->send(Json{{"id", 1}, {"cmd", "emit_event"}, {"args", {{"evt", "change_theme"}, {"data", data}}}}.dump());
    bool replied = false, heard = false;
    // The sender gets both its reply and its own event, in either order; the `event` member tells
    // them apart.
    for (int i = 0; i < 2; ++i) {
        Json msg = c->read_json();
        if (msg.contains("event")) {
            // The payload is compared whole, so the 10 MiB string must come back unchanged.
            heard = msg["payload"]["data"].get_ref<const std::string&>() == data;
        } else {
            replied = msg["ok"] == true && msg["id"] == 1;
        }
    }
    EXPECT_TRUE(replied);
    EXPECT_TRUE(heard);
}

TEST(WebShell, TwoHundredConcurrentInvokesAllSettle) {
    Server server;
    std::vector<std::unique_ptr<Client>> clients;
    const std::vector<std::string> labels = {"main", "a", "b", "c"};
    // Four pages with 50 calls each make 200 calls in flight.
    for (auto& l : labels) clients.push_back(Client::bridge(server.port(), l));
    // Everything is sent before anything is read, so the calls overlap.
    for (std::size_t k = 0; k < clients.size(); ++k)
        for (int id = 1; id <= 50; ++id) {
            // Worked examples: id 15 is a multiple of 5 and calls no_such, which fails. Id 7 is
            // odd and gets the page's label. Id 4 gets the version. Each page thus expects 10
            // failures.
            const char* cmd = id % 5 == 0 ? "no_such" : (id % 2 ? "window_label" : "app_version");
            clients[k]->send(Json{{"id", id}, {"cmd", cmd}, {"args", Json::object()}}.dump());
        }
    for (std::size_t k = 0; k < clients.size(); ++k) {
        std::set<int> settled;
        for (int n = 0; n < 50; ++n) {
            Json r = clients[k]->read_json();
            ASSERT_TRUE(r.contains("id")) << r.dump();
            int id = r["id"];
            // Inserting a repeated id fails; with 50 reads and a final size of 50, each call is
            // answered once.
            EXPECT_TRUE(settled.insert(id).second) << "answered twice: " << id;
            if (id % 5 == 0)
                EXPECT_EQ(r["ok"], false);
            else
                EXPECT_EQ(r["value"], id % 2 ? labels[k] : std::string(base::kVersion)) << r.dump();
        }
        EXPECT_EQ(settled.size(), 50u);
    }
}

TEST(WebShell, EventsReachEveryConnectedPageTheSenderIncluded) {
    Server server;
    auto main1 = Client::bridge(server.port(), "main");
    // Two connections share the label main; both must receive the event.
    auto main2 = Client::bridge(server.port(), "main");
    auto tab = Client::bridge(server.port(), "7");
    auto settings = Client::bridge(server.port(), "settings");
    // Every connection is registered once it has had an answer.
    for (auto* c : {main1.get(), main2.get(), settings.get()}) c->call(1, "window_label");
    tab->send(R"({"id":2,"cmd":"emit_event","args":{"evt":"change_theme","data":"dark"}})");
    const std::string expected = R"({"event":"emit-event","payload":{"evt":"change_theme","data":"dark"}})";
    // value_or("") turns a timeout into a mismatch instead of an exception from an empty optional.
    for (auto* c : {main1.get(), main2.get(), settings.get()}) EXPECT_EQ(c->read().value_or(""), expected);
    // The sender sees its event and its reply, in either order.
    std::set<std::string> got{tab->read().value_or(""), tab->read().value_or("")};
    EXPECT_EQ(got, (std::set<std::string>{expected, R"({"id":2,"ok":true,"value":{"code":0,"data":null,"msg":null}})"}));
}

// An event for one view reaches that view's pages only; a view whose page is
// not connected keeps it until it comes.
TEST(WebShell, TargetedEventsReachOnlyTheirView) {
    Server server;
    auto seven = Client::bridge(server.port(), "7");
    auto eight = Client::bridge(server.port(), "8");
    for (auto* c : {seven.get(), eight.get()}) c->call(1, "window_label");
    // The payload is passed as JSON text and arrives embedded as it is.
    ASSERT_TRUE(server.shell().emit_to("7", "stream-message", R"({"streamId":"s","messages":[],"dropped":0})"));
    EXPECT_EQ(seven->read().value_or(""), R"({"event":"stream-message","payload":{"streamId":"s","messages":[],"dropped":0}})");
    ASSERT_TRUE(server.shell().emit("emit-event", Json{{"evt", "x"}, {"data", "y"}}));
    // eight's first message is the broadcast, so the event meant for 7 never reached it.
    EXPECT_EQ(eight->read().value_or(""), R"({"event":"emit-event","payload":{"evt":"x","data":"y"}})");

    // A view without a connected page: the event waits for it.
    auto main = Client::bridge(server.port(), "main");
    // Opening tab 9 creates a view labelled "9" whose page has not connected yet.
    auto r = main->call(2, "tab_change", {{"tab", {{"id", "9"}, {"name", "nine"}}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    ASSERT_TRUE(server.shell().emit_to("9", "stream-message", R"({"late":true})"));
    // An unknown label is still accepted by emit_to; that event is not among what view 9's page
    // receives.
    ASSERT_TRUE(server.shell().emit_to("nobody", "stream-message", R"({"lost":true})"));
    auto nine = Client::bridge(server.port(), "9");
    std::vector<std::string> got;
    for (int i = 0; i < 2; ++i) got.push_back(nine->read().value_or(""));
    // Held events come in the order they were emitted: update-tabs from tab_change first, then the
    // targeted one.
    EXPECT_EQ(got, (std::vector<std::string>{R"({"event":"update-tabs","payload":null})",
                                             R"({"event":"stream-message","payload":{"late":true}})"}));
}

TEST(WebShell, HostDocumentFollowsTheViewsAndTheirEventsWaitForThem) {
    Server server;
    const auto port = server.port();
    Client host(port, std::string("/host?token=") + kToken, own_origin(port), own_host(port));
    ASSERT_TRUE(host.connected);
    // Right after connecting, the host receives the current views unasked: at start, only main,
    // visible and in front.
    Json first = host.read_json();
    EXPECT_EQ(first["views"].dump(), R"([{"label":"main","address":"/#/","visible":true}])");
    EXPECT_EQ(first["front"], "main");

    auto main = Client::bridge(port, "main");
    // The tab's "host" member does not appear in the view's address.
    auto r = main->call(1, "tab_change", {{"tab", {{"id", "7"}, {"name", "local"}, {"host", "ignored"}}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // The host learns the new state; earlier intermediate lists may come first.
    Json views = Json::object();
    // Starts from an empty object whose front is null, and reads at most 10 lists until 7 is in
    // front.
    for (int i = 0; i < 10 && views.value("front", Json()) != "7"; ++i) views = host.read_json();
    EXPECT_EQ(views["front"], "7");
    // Opening tab 7 hides main and shows the tab's page at /#/tab/7/main/info.
    EXPECT_EQ(views["views"].dump(),
              R"([{"label":"main","address":"/#/","visible":false},)"
              R"({"label":"7","address":"/#/tab/7/main/info","visible":true}])");

    // The tab's page wasn't connected when update-tabs went out: it gets it on arrival.
    auto tab = Client::bridge(port, "7");
    EXPECT_EQ(tab->read().value_or(""), R"({"event":"update-tabs","payload":null})");

    r = main->call(2, "tab_close", {{"tab", {{"id", "7"}}}});
    ASSERT_EQ(r["ok"], true) << r.dump();
    // As on opening, a list between the two steps (the tab gone, main not yet
    // in front) may come first.
    for (int i = 0; i < 10 && (views["views"].size() != 1 || views.value("front", Json()) != "main"); ++i)
        views = host.read_json();
    // After tab_close, main is again the only view, visible and in front.
    EXPECT_EQ(views["views"].dump(), R"([{"label":"main","address":"/#/","visible":true}])");
    EXPECT_EQ(views["front"], "main");
    // close_view returns false for the main view.
    EXPECT_FALSE(server.shell().close_view("main"));

    // External links open in the browser that shows the host document.
    r = main->call(3, "open_external", {{"url", "https://example.org/docs"}});
    EXPECT_EQ(r["ok"], true) << r.dump();
    Json open = host.read_json();
    // View lists still queued from the tab changes are skipped until a message of another kind
    // comes.
    for (int i = 0; i < 10 && open.value("kind", "") == "views"; ++i) open = host.read_json();
    EXPECT_EQ(open.dump(), R"({"kind":"open","address":"https://example.org/docs"})");
}

TEST(WebShell, ServesAssetsWithTheirTypeAndThePolicyAndNothingElse) {
    Server server;
    const auto port = server.port();
    auto expected = shell::serve_asset("/host.html");
    // The root serves host.html's content even with a wrong token in the query.
    auto root = http_request(port, http::verb::get, "/?token=x");
    EXPECT_EQ(root.result_int(), static_cast<unsigned>(expected.status));
    EXPECT_EQ(root.body(), expected.body);
    EXPECT_EQ(std::string(root[http::field::content_type]), expected.mime);
    EXPECT_EQ(std::string(root["Content-Security-Policy"]), shell::content_security_policy());
    EXPECT_EQ(std::string(root["Referrer-Policy"]), "no-referrer");
    // The headers every page file carries in both backends, and the ones only
    // a browser needs.
    for (const auto& [name, value] : shell::page_response_headers())
        EXPECT_EQ(std::string(root[std::string(name)]), value) << name;
    // Only the browser backend adds this header, on top of those shared by both backends.
    EXPECT_EQ(std::string(root["X-Frame-Options"]), "SAMEORIGIN");

    auto page = shell::serve_asset("/index.html");
    auto index = http_request(port, http::verb::get, "/index.html?label=main&token=x");
    EXPECT_EQ(index.result_int(), static_cast<unsigned>(page.status));
    EXPECT_EQ(index.body(), page.body);
    auto head = http_request(port, http::verb::head, "/index.html");
    // HEAD announces the GET body's length but sends no body.
    EXPECT_EQ(std::string(head[http::field::content_length]), std::to_string(page.body.size()));
    EXPECT_TRUE(head.body().empty());

    EXPECT_EQ(http_request(port, http::verb::get, "/no/such/file.js").result_int(), 404u);
    // A path climbing out of the assets is treated as an unknown file.
    EXPECT_EQ(http_request(port, http::verb::get, "/../../etc/passwd").result_int(), 404u);
    EXPECT_EQ(http_request(port, http::verb::post, "/index.html").result_int(), 405u);
    // A plain GET on the bridge path, without upgrade headers, gets 426.
    EXPECT_EQ(http_request(port, http::verb::get, "/bridge?label=main&token=t0ken").result_int(), 426u);
}

TEST(WebShell, QuitEndsTheServerWithStatusZero) {
    Server server;
    auto main = Client::bridge(server.port(), "main");
    main->send(R"({"id":1,"cmd":"quit","args":{}})");
    // quit makes run() return 0, and wait_for_exit joins the loop thread.
    EXPECT_EQ(server.wait_for_exit(), std::optional<int>(0));
    // The page's connection is closed, and nobody is accepted any more.
    for (int i = 0; i < 3 && main->read(std::chrono::seconds(2)); ++i) {
    }
    // The loop above drains up to three messages still in flight, such as the reply; after that,
    // reads fail because the server closed the connection.
    EXPECT_FALSE(main->read(std::chrono::seconds(2)).has_value());
    Client late(server.port(), "/bridge?label=main&token=t0ken", own_origin(server.port()), own_host(server.port()));
    // Once run() has ended, no handshake succeeds, so the new client stays unconnected.
    EXPECT_FALSE(late.connected);
}

TEST(WebShell, ATakenPortIsRefusedWithAClearText) {
    Server server;
    shell::web::WebOptions options;
    options.port = server.port();
    options.token = kToken;
    // A second shell on the port the first one already holds; its listen fails with text naming
    // the cause.
    shell::web::WebShell second(options);
    auto listening = second.listen();
    ASSERT_FALSE(listening);
    EXPECT_NE(listening.error().find("already in use"), std::string::npos) << listening.error();
}
