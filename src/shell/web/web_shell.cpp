#include "shell/web/web_shell.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "shell/assets.hpp"
#include "shell/web/access_check.hpp"
#include "shell/web/bridge_wire.hpp"

namespace shell::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Events for a view whose page isn't connected (still loading, or reloading)
// wait for it, like the desktop window's queue; a page that never comes can
// hold only this many.
constexpr std::size_t kMaxPendingEvents = 1000;
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// On exit: time for replies already under way (the one to `quit` among them),
// then for the close frames.
constexpr auto kReplyGrace = std::chrono::milliseconds(100);
constexpr auto kCloseGrace = std::chrono::milliseconds(200);

enum class Channel { bridge, host };

struct ViewRecord {
    std::string label;
    std::string address;
    bool visible = true;
    std::uint64_t raised = 0;  // order of the last show or creation
};

using Text = std::shared_ptr<const std::string>;

Text make_text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

std::string_view to_std(beast::string_view s) { return {s.data(), s.size()}; }

class Connection;

}  // namespace

struct WebShell::Impl {
    explicit Impl(WebOptions o) : options(std::move(o)) {}

    WebOptions options;
    net::io_context ioc{1};  // before everything that uses it, so it goes last
    tcp::acceptor acceptor{ioc};
    net::steady_timer accept_retry{ioc};
    net::signal_set signals{ioc};
    net::steady_timer stop_timer{ioc};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work{net::make_work_guard(ioc)};
    std::uint16_t port = 0;
    Core* app = nullptr;

    // Loop thread only.
    std::map<Connection*, std::weak_ptr<Connection>> connections;
    std::map<std::string, std::deque<Text>> pending_events;
    bool stopping = false;
    int exit_status = 0;
    std::atomic<int> host_count{0};

    // The window as the core sees it; any thread.
    std::mutex views_mu;
    std::vector<ViewRecord> views{{"main", "/#/", true, 1}};
    std::uint64_t raise_seq = 1;
    Size client{860, 600};

    void accept();
    http::response<http::string_body> answer(const http::request<http::string_body>& req) const;
    void on_open(const std::shared_ptr<Connection>& c);
    void on_close(Connection* c);
    void on_message(const std::shared_ptr<Connection>& c, std::string text);
    void run_call(const std::shared_ptr<Connection>& c, std::string_view text);
    void on_host_message(std::string_view text);
    std::vector<std::shared_ptr<Connection>> open_connections(Channel channel);
    void deliver_event(const Text& text);
    void send_to_hosts(const Text& text);
    std::string views_message();
    void views_changed();
    void begin_stop(int status);
    ViewRecord* find_view(const std::string& label);
};

namespace {

void set_common_headers(http::response<http::string_body>& res) {
    res.set(http::field::server, "Keyvale");
    res.set(http::field::cache_control, "no-cache");
    res.set("Content-Security-Policy", std::string(shell::content_security_policy()));
    res.set("X-Content-Type-Options", "nosniff");
    res.set("X-Frame-Options", "SAMEORIGIN");
    // Addresses carry the token: never pass them on to another site.
    res.set("Referrer-Policy", "no-referrer");
}

http::response<http::string_body> plain_answer(http::status status, unsigned version, std::string text) {
    http::response<http::string_body> res{status, version};
    set_common_headers(res);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(false);
    res.body() = std::move(text) + "\n";
    res.prepare_payload();
    return res;
}

// One WebSocket: a page's bridge or the host document's channel. Lives on
// the loop thread; writes go out one at a time from a queue.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(beast::tcp_stream&& stream, WebShell::Impl& impl, Channel channel, std::string label)
        : channel(channel), label(std::move(label)), ws_(std::move(stream)), impl_(impl) {}

    const Channel channel;
    const std::string label;

    void start(http::request<http::string_body> req) {
        req_ = std::move(req);
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, "Keyvale"); }));
        ws_.read_message_max(impl_.options.max_message_bytes);
        ws_.async_accept(req_, [self = shared_from_this()](beast::error_code ec) {
            self->req_ = {};
            if (ec) return;
            self->open_ = true;
            self->impl_.on_open(self);
            self->read();
        });
    }

    void send(Text text) {
        if (!open_) return;
        out_bytes_ += text->size();
        out_.push_back(std::move(text));
        if (out_bytes_ > impl_.options.max_outgoing_bytes && out_.size() > 1) {
            drop();
            return;
        }
        if (out_.size() == 1) write_next();
    }

    // Ends the connection with a close frame ("going away").
    void close() {
        if (!open_) return;
        finish();
        ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
    }

    // Ends the connection at once.
    void drop() {
        finish();
        beast::error_code ec;
        beast::get_lowest_layer(ws_).socket().close(ec);
    }

private:
    void read() {
        ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                // Closed, broken, or a protocol fault (an oversized message,
                // invalid UTF-8 in a text frame): Beast has answered with the
                // matching close frame where one was due.
                self->finish();
                return;
            }
            std::string text = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(self->buffer_.size());
            if (!self->open_) return;
            self->impl_.on_message(self, std::move(text));
            self->read();
        });
    }

    void write_next() {
        ws_.text(true);
        ws_.async_write(net::buffer(*out_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->drop();
                return;
            }
            self->out_bytes_ -= self->out_.front()->size();
            self->out_.pop_front();
            if (!self->out_.empty() && self->open_) self->write_next();
        });
    }

    void finish() {
        if (!open_) return;
        open_ = false;
        impl_.on_close(this);
    }

    websocket::stream<beast::tcp_stream> ws_;
    WebShell::Impl& impl_;
    http::request<http::string_body> req_;
    beast::flat_buffer buffer_;
    std::deque<Text> out_;
    std::size_t out_bytes_ = 0;
    bool open_ = false;
};

// One HTTP connection: answers asset requests (keep-alive) until it turns
// into a WebSocket or ends.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, WebShell::Impl& impl) : stream_(std::move(socket)), impl_(impl) {}

    void start() { read(); }

private:
    void read() {
        parser_.emplace();
        parser_->header_limit(16 * 1024);
        parser_->body_limit(64 * 1024);
        stream_.expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec) {
            // End of stream, a time-out or a request we can't read: close.
            stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
            return;
        }
        http::request<http::string_body> req = parser_->release();
        if (websocket::is_upgrade(req)) {
            upgrade(std::move(req));
            return;
        }
        write(impl_.answer(req));
    }

    void write(http::response<http::string_body> res) {
        res_ = std::make_shared<http::response<http::string_body>>(std::move(res));
        http::async_write(stream_, *res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || !self->res_->keep_alive()) {
                self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
                return;
            }
            self->read();
        });
    }

    void upgrade(http::request<http::string_body> req) {
        RequestTarget target = parse_target(to_std(req.target()));
        std::optional<Channel> channel;
        if (target.path == "/bridge") channel = Channel::bridge;
        if (target.path == "/host") channel = Channel::host;
        if (!channel) {
            write(plain_answer(http::status::not_found, req.version(), "no WebSocket at this address"));
            return;
        }
        auto refused = refuse_reason(target, to_std(req[http::field::origin]), to_std(req[http::field::host]), impl_.port,
                                     impl_.options.token);
        if (refused) {
            write(plain_answer(http::status::forbidden, req.version(), *refused));
            return;
        }
        std::string label;
        if (*channel == Channel::bridge) {
            auto it = target.query.find("label");
            if (it == target.query.end() || it->second.empty()) {
                write(plain_answer(http::status::bad_request, req.version(),
                                   "a bridge connection needs the label of its web view"));
                return;
            }
            label = it->second;
        }
        if (impl_.stopping) {
            write(plain_answer(http::status::service_unavailable, req.version(), "Keyvale is stopping"));
            return;
        }
        stream_.expires_never();
        std::make_shared<Connection>(std::move(stream_), impl_, *channel, std::move(label))->start(std::move(req));
    }

    beast::tcp_stream stream_;
    WebShell::Impl& impl_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> res_;
};

}  // namespace

// --- the loop side -----------------------------------------------------------

void WebShell::Impl::accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors and the like: try again shortly rather than spin.
            accept_retry.expires_after(std::chrono::milliseconds(100));
            accept_retry.async_wait([this](beast::error_code e) {
                if (!e) accept();
            });
            return;
        }
        // Replies are small messages that often follow larger ones: without
        // this, Nagle's algorithm holds them until the page's delayed ACK.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(std::move(socket), *this)->start();
        accept();
    });
}

http::response<http::string_body> WebShell::Impl::answer(const http::request<http::string_body>& req) const {
    RequestTarget target = parse_target(to_std(req.target()));
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
        auto res = plain_answer(http::status::method_not_allowed, req.version(), "only GET and HEAD are served");
        res.set(http::field::allow, "GET, HEAD");
        return res;
    }
    if (target.path == "/bridge" || target.path == "/host")
        return plain_answer(http::status::upgrade_required, req.version(), "this address takes WebSocket connections");

    // "/" is the host document; the page itself lives at "/index.html".
    shell::ServedAsset asset = shell::serve_asset(target.path == "/" ? "/host.html" : target.path);
    http::response<http::string_body> res{static_cast<http::status>(asset.status), req.version()};
    set_common_headers(res);
    res.set(http::field::content_type, asset.mime);
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
        res.content_length(asset.body.size());
    } else {
        res.body() = std::move(asset.body);
        res.prepare_payload();
    }
    return res;
}

void WebShell::Impl::on_open(const std::shared_ptr<Connection>& c) {
    connections[c.get()] = c;
    if (c->channel == Channel::host) {
        ++host_count;
        c->send(make_text(views_message()));
        return;
    }
    auto it = pending_events.find(c->label);
    if (it != pending_events.end()) {
        auto queued = std::move(it->second);
        pending_events.erase(it);
        for (auto& text : queued) c->send(text);
    }
}

void WebShell::Impl::on_close(Connection* c) {
    if (c->channel == Channel::host) --host_count;
    connections.erase(c);
}

void WebShell::Impl::on_message(const std::shared_ptr<Connection>& c, std::string text) {
    if (c->channel == Channel::bridge)
        run_call(c, text);
    else
        on_host_message(text);
}

void WebShell::Impl::run_call(const std::shared_ptr<Connection>& c, std::string_view text) {
    BridgeCall call = decode_call(text);
    if (call.error) {
        c->send(make_text(encode_failure(call.id, *call.error)));
        return;
    }
    if (!app) {
        c->send(make_text(encode_failure(call.id, "the core is not attached")));
        return;
    }
    std::weak_ptr<Connection> weak = c;
    app->invoke(c->label, call.cmd, std::move(call.args),
                           [this, weak, id = call.id](base::Result<base::Json> result) {
                               // Encoded on the worker: a large reply costs the loop nothing.
                               Text reply = make_text(encode_result(id, result));
                               net::post(ioc, [weak, reply] {
                                   if (auto conn = weak.lock()) conn->send(reply);
                               });
                           });
}

// The host document reports page loads and its size; anything else is ignored.
void WebShell::Impl::on_host_message(std::string_view text) {
    Json msg = Json::parse(text, nullptr, false);
    if (!msg.is_object()) return;
    auto kind = msg.find("kind");
    if (kind == msg.end() || !kind->is_string()) return;
    if (*kind == "loaded") {
        auto label = msg.find("label");
        if (label != msg.end() && *label == "main" && app) app->main_view_loaded();
    } else if (*kind == "size") {
        auto w = msg.find("width");
        auto h = msg.find("height");
        if (w == msg.end() || h == msg.end() || !w->is_number() || !h->is_number()) return;
        double width = w->get<double>();
        double height = h->get<double>();
        if (!(width > 0 && width < 1e5 && height > 0 && height < 1e5)) return;
        std::lock_guard lock(views_mu);
        client = Size{width, height};
    }
}

// The open connections of one kind. Sending may drop a connection (one that
// stopped reading), which takes it out of `connections`: never send while
// walking that map.
std::vector<std::shared_ptr<Connection>> WebShell::Impl::open_connections(Channel channel) {
    std::vector<std::shared_ptr<Connection>> out;
    for (auto& [raw, weak] : connections)
        if (auto c = weak.lock(); c && c->channel == channel) out.push_back(std::move(c));
    return out;
}

void WebShell::Impl::deliver_event(const Text& text) {
    std::set<std::string> reached;
    for (auto& c : open_connections(Channel::bridge)) {
        c->send(text);
        reached.insert(c->label);
    }
    std::lock_guard lock(views_mu);
    for (auto& v : views) {
        if (reached.count(v.label)) continue;
        auto& queue = pending_events[v.label];
        queue.push_back(text);
        if (queue.size() > kMaxPendingEvents) queue.pop_front();
    }
}

void WebShell::Impl::send_to_hosts(const Text& text) {
    for (auto& c : open_connections(Channel::host)) c->send(text);
}

// {"kind":"views","views":[{"label","address","visible"}…],"front":L|null,"raised":N}
// `front` is the one view the host document shows; `raised` grows with every
// show or creation, which is when the front view takes the focus.
std::string WebShell::Impl::views_message() {
    std::lock_guard lock(views_mu);
    Json list = Json::array();
    const ViewRecord* front = nullptr;
    for (auto& v : views) {
        list.push_back(Json{{"label", v.label}, {"address", v.address}, {"visible", v.visible}});
        if (v.visible && (!front || v.raised > front->raised)) front = &v;
    }
    Json msg = Json::object();
    msg["kind"] = "views";
    msg["views"] = std::move(list);
    msg["front"] = front ? Json(front->label) : Json(nullptr);
    msg["raised"] = raise_seq;
    return dump_json(msg);
}

void WebShell::Impl::views_changed() {
    net::post(ioc, [this] {
        if (host_count > 0) send_to_hosts(make_text(views_message()));
    });
}

void WebShell::Impl::begin_stop(int status) {
    if (stopping) return;
    stopping = true;
    exit_status = status;
    beast::error_code ec;
    acceptor.close(ec);
    accept_retry.cancel();
    signals.cancel(ec);
    stop_timer.expires_after(kReplyGrace);
    stop_timer.async_wait([this](beast::error_code) {
        for (Channel channel : {Channel::bridge, Channel::host})
            for (auto& c : open_connections(channel)) c->close();
        stop_timer.expires_after(kCloseGrace);
        stop_timer.async_wait([this](beast::error_code) {
            work.reset();
            ioc.stop();
        });
    });
}

ViewRecord* WebShell::Impl::find_view(const std::string& label) {
    for (auto& v : views)
        if (v.label == label) return &v;
    return nullptr;
}

// --- WebShell ----------------------------------------------------------------

WebShell::WebShell(WebOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WebShell::~WebShell() = default;

Status WebShell::listen() {
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), impl_->options.port);
    std::string where = "127.0.0.1:" + std::to_string(impl_->options.port);
    beast::error_code ec;
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (ec == net::error::address_in_use)
        return base::fail("cannot serve on " + where +
                         ": the port is already in use (is another Keyvale serving there?); choose another with --port N");
    if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return base::fail("cannot serve on " + where + ": " + ec.message());
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    return base::ok();
}

std::uint16_t WebShell::port() const { return impl_->port; }

std::string WebShell::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->options.token;
}

void WebShell::attach(Core& app) { impl_->app = &app; }

void WebShell::stop_on_signals() {
    impl_->signals.add(SIGINT);
    impl_->signals.add(SIGTERM);
    impl_->signals.async_wait([impl = impl_.get()](beast::error_code ec, int) {
        if (!ec) impl->begin_stop(0);
    });
}

int WebShell::run() {
    impl_->ioc.run();
    return impl_->exit_status;
}

void WebShell::dispatch(std::function<void()> fn) { net::post(impl_->ioc, std::move(fn)); }

Status WebShell::create_view(const std::string& label, const std::string& address, Size) {
    {
        std::lock_guard lock(impl_->views_mu);
        if (label.empty()) return base::fail("a webview needs a label");
        if (impl_->find_view(label)) return base::fail("a webview with label `" + label + "` already exists");
        impl_->views.push_back({label, address, true, ++impl_->raise_seq});
    }
    impl_->views_changed();
    return base::ok();
}

Status WebShell::show_view(const std::string& label) {
    {
        std::lock_guard lock(impl_->views_mu);
        ViewRecord* v = impl_->find_view(label);
        if (!v) return base::fail("webview not found: " + label);
        v->visible = true;
        v->raised = ++impl_->raise_seq;
    }
    impl_->views_changed();
    return base::ok();
}

Status WebShell::hide_view(const std::string& label) {
    {
        std::lock_guard lock(impl_->views_mu);
        ViewRecord* v = impl_->find_view(label);
        if (!v) return base::fail("webview not found: " + label);
        v->visible = false;
    }
    impl_->views_changed();
    return base::ok();
}

Status WebShell::close_view(const std::string& label) {
    {
        std::lock_guard lock(impl_->views_mu);
        ViewRecord* v = impl_->find_view(label);
        if (!v) return base::fail("webview not found: " + label);
        if (label == "main") return base::fail("the main webview cannot be closed");
        impl_->views.erase(impl_->views.begin() + (v - impl_->views.data()));
    }
    net::post(impl_->ioc, [impl = impl_.get(), label] { impl->pending_events.erase(label); });
    impl_->views_changed();
    return base::ok();
}

std::vector<std::string> WebShell::view_labels() {
    std::lock_guard lock(impl_->views_mu);
    std::vector<std::string> labels;
    for (auto& v : impl_->views) labels.push_back(v.label);
    return labels;
}

Status WebShell::emit(const std::string& event, const Json& payload) {
    Text text = make_text(encode_event(event, payload));
    net::post(impl_->ioc, [impl = impl_.get(), text] { impl->deliver_event(text); });
    return base::ok();
}

// The browser owns its window: these have nothing to do here.
Status WebShell::window_show() { return base::ok(); }
Status WebShell::window_hide() { return base::ok(); }
Status WebShell::window_focus() { return base::ok(); }
Status WebShell::window_unminimize() { return base::ok(); }
Status WebShell::window_minimize() { return base::ok(); }
Status WebShell::window_toggle_maximize() { return base::ok(); }
Status WebShell::window_begin_drag(const std::string&) { return base::ok(); }

double WebShell::scale_factor() { return 1.0; }

// The host document reports its viewport in CSS pixels; with a scale factor
// of 1 those are the sizes the core computes with.
Size WebShell::client_size() {
    std::lock_guard lock(impl_->views_mu);
    return impl_->client;
}

// No notification area here; quitting goes through the page's own button.
Status WebShell::set_tray(const std::string&, std::function<void()>) { return base::ok(); }

// Opened by the host document in the user's browser, which may be on another
// machine than this process (a server reached over SSH).
Status WebShell::open_external(const std::string& address) {
    if (impl_->host_count == 0) return base::fail("no browser page is open to show " + address);
    Json msg = Json::object();
    msg["kind"] = "open";
    msg["address"] = address;
    Text text = make_text(dump_json(msg));
    net::post(impl_->ioc, [impl = impl_.get(), text] { impl->send_to_hosts(text); });
    return base::ok();
}

void WebShell::request_exit(int status) {
    net::post(impl_->ioc, [impl = impl_.get(), status] { impl->begin_stop(status); });
}

}  // namespace shell::web
