#include "shell/web/web_shell.hpp"

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <variant>

#include "shell/web/bridge_wire.hpp"
#include "shell/web/event_backlog.hpp"
#include "shell/web/host_wire.hpp"
#include "shell/web/view_list.hpp"
#include "shell/web/web_session.hpp"

namespace shell::web {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// On exit: time for replies already under way (the one to `quit` among them),
// then for the close frames.
constexpr auto kReplyGrace = std::chrono::milliseconds(100);
constexpr auto kCloseGrace = std::chrono::milliseconds(200);

}  // namespace

struct WebShell::Impl final : SessionOwner {
    explicit Impl(WebOptions o) : options(std::move(o)) {}

    WebOptions options;
    net::io_context ioc{1};  // before everything that uses it, so it goes last
    tcp::acceptor acceptor{ioc};
    net::steady_timer accept_retry{ioc};
    net::signal_set signals{ioc};
    net::steady_timer stop_timer{ioc};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work{net::make_work_guard(ioc)};
    std::uint16_t bound_port = 0;
    Core* app = nullptr;

    // Loop thread only.
    std::map<Connection*, std::weak_ptr<Connection>> connections;
    EventBacklog pending_events;
    bool is_stopping = false;
    int exit_status = 0;
    std::atomic<int> host_count{0};

    // The window as the core sees it; any thread.
    std::mutex views_mu;
    ViewList views;
    Size client{860, 600};

    // SessionOwner
    std::uint16_t port() const override { return bound_port; }
    const std::string& token() const override { return options.token; }
    std::size_t max_message_bytes() const override { return options.max_message_bytes; }
    std::size_t max_outgoing_bytes() const override { return options.max_outgoing_bytes; }
    bool stopping() const override { return is_stopping; }
    void on_open(const std::shared_ptr<Connection>& c) override;
    void on_close(Connection* c) override;
    void on_message(const std::shared_ptr<Connection>& c, std::string text) override;

    void accept();
    void run_call(const std::shared_ptr<Connection>& c, std::string_view text);
    void on_host_message(std::string_view text);
    std::vector<std::shared_ptr<Connection>> open_connections(Channel channel);
    void deliver_event(const Text& text);
    void deliver_event_to(const std::string& label, const Text& text);
    void send_to_hosts(const Text& text);
    std::string views_message();
    void views_changed();
    // Runs a change of the view list under its lock; the host documents hear
    // of it when it succeeded.
    template <typename Change>
    Status change_views(Change change);
    void begin_stop(int status);
};

// --- the loop side -----------------------------------------------------------

void WebShell::Impl::accept() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
        if (!acceptor.is_open()) return;
        if (ec) {
            // Out of descriptors and the like: try again shortly rather than spin.
            accept_retry.expires_after(std::chrono::milliseconds(100));
            accept_retry.async_wait([this](error_code e) {
                if (!e) accept();
            });
            return;
        }
        // Replies are small messages that often follow larger ones: without
        // this, Nagle's algorithm holds them until the page's delayed ACK.
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        start_session(std::move(socket), *this);
        accept();
    });
}

void WebShell::Impl::on_open(const std::shared_ptr<Connection>& c) {
    connections[c.get()] = c;
    if (c->channel == Channel::host) {
        ++host_count;
        c->send(make_text(views_message()));
        return;
    }
    for (auto& text : pending_events.take(c->label)) c->send(text);
}

void WebShell::Impl::on_close(Connection* c) {
    if (c->channel == Channel::host) --host_count;
    connections.erase(c);
    // The page behind a closed bridge is gone (reloaded, or its frame
    // removed), unless another page of that label is already connected.
    if (c->channel != Channel::bridge || !app) return;
    for (const auto& other : open_connections(Channel::bridge))
        if (other->label == c->label) return;
    app->page_gone(c->label);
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
                    // The value moves in and is gone once its message is written.
                    Text reply = make_text(encode_result(id, std::move(result)));
                    net::post(ioc, [weak, reply] {
                        if (auto conn = weak.lock()) conn->send(reply);
                    });
                });
}

// The host document reports page loads and its size.
void WebShell::Impl::on_host_message(std::string_view text) {
    HostMessage msg = decode_host_message(text);
    if (auto* loaded = std::get_if<HostLoaded>(&msg)) {
        if (loaded->label == "main" && app) app->main_view_loaded();
    } else if (auto* size = std::get_if<HostSize>(&msg)) {
        std::lock_guard lock(views_mu);
        client = Size{size->width, size->height};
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

// To every connected page; views without one keep the event for later.
void WebShell::Impl::deliver_event(const Text& text) {
    std::set<std::string> reached;
    for (auto& c : open_connections(Channel::bridge)) {
        c->send(text);
        reached.insert(c->label);
    }
    std::lock_guard lock(views_mu);
    for (auto& v : views.views())
        if (!reached.count(v.label)) pending_events.push(v.label, text);
}

// To the pages of one view; a view whose page isn't connected keeps it.
void WebShell::Impl::deliver_event_to(const std::string& label, const Text& text) {
    bool reached = false;
    for (auto& c : open_connections(Channel::bridge)) {
        if (c->label != label) continue;
        c->send(text);
        reached = true;
    }
    if (reached) return;
    std::lock_guard lock(views_mu);
    for (auto& v : views.views())
        if (v.label == label) pending_events.push(v.label, text);
}

void WebShell::Impl::send_to_hosts(const Text& text) {
    for (auto& c : open_connections(Channel::host)) c->send(text);
}

std::string WebShell::Impl::views_message() {
    std::lock_guard lock(views_mu);
    return encode_views(views);
}

void WebShell::Impl::views_changed() {
    net::post(ioc, [this] {
        if (host_count > 0) send_to_hosts(make_text(views_message()));
    });
}

template <typename Change>
Status WebShell::Impl::change_views(Change change) {
    {
        std::lock_guard lock(views_mu);
        Status done = change(views);
        if (!done) return done;
    }
    views_changed();
    return base::ok();
}

void WebShell::Impl::begin_stop(int status) {
    if (is_stopping) return;
    is_stopping = true;
    exit_status = status;
    error_code ec;
    acceptor.close(ec);
    accept_retry.cancel();
    signals.cancel(ec);
    stop_timer.expires_after(kReplyGrace);
    stop_timer.async_wait([this](error_code) {
        for (Channel channel : {Channel::bridge, Channel::host})
            for (auto& c : open_connections(channel)) c->close();
        stop_timer.expires_after(kCloseGrace);
        stop_timer.async_wait([this](error_code) {
            work.reset();
            ioc.stop();
        });
    });
}

// --- WebShell ----------------------------------------------------------------

WebShell::WebShell(WebOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WebShell::~WebShell() = default;

Status WebShell::listen() {
    tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), impl_->options.port);
    std::string where = "127.0.0.1:" + std::to_string(impl_->options.port);
    error_code ec;
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (ec == net::error::address_in_use)
        return base::fail("cannot serve on " + where +
                         ": the port is already in use (is another Keyvale serving there?); choose another with --port N");
    if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return base::fail("cannot serve on " + where + ": " + ec.message());
    impl_->bound_port = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    return base::ok();
}

std::uint16_t WebShell::port() const { return impl_->bound_port; }

std::string WebShell::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->bound_port) + "/?token=" + impl_->options.token;
}

void WebShell::attach(Core& app) { impl_->app = &app; }

void WebShell::stop_on_signals() {
    impl_->signals.add(SIGINT);
    impl_->signals.add(SIGTERM);
    impl_->signals.async_wait([impl = impl_.get()](error_code ec, int) {
        if (!ec) impl->begin_stop(0);
    });
}

int WebShell::run() {
    impl_->ioc.run();
    return impl_->exit_status;
}

void WebShell::dispatch(std::function<void()> fn) { net::post(impl_->ioc, std::move(fn)); }

Status WebShell::create_view(const std::string& label, const std::string& address, Size) {
    return impl_->change_views([&](ViewList& views) { return views.create(label, address); });
}

Status WebShell::show_view(const std::string& label) {
    return impl_->change_views([&](ViewList& views) { return views.show(label); });
}

Status WebShell::hide_view(const std::string& label) {
    return impl_->change_views([&](ViewList& views) { return views.hide(label); });
}

Status WebShell::close_view(const std::string& label) {
    {
        std::lock_guard lock(impl_->views_mu);
        Status closed = impl_->views.close(label);
        if (!closed) return closed;
    }
    net::post(impl_->ioc, [impl = impl_.get(), label] { impl->pending_events.forget(label); });
    impl_->views_changed();
    return base::ok();
}

std::vector<std::string> WebShell::view_labels() {
    std::lock_guard lock(impl_->views_mu);
    return impl_->views.labels();
}

Status WebShell::emit(const std::string& event, const Json& payload) {
    Text text = make_text(encode_event(event, payload));
    net::post(impl_->ioc, [impl = impl_.get(), text] { impl->deliver_event(text); });
    return base::ok();
}

Status WebShell::emit_to(const std::string& label, const std::string& event, std::string payload_json) {
    Text text = make_text(encode_event_text(event, payload_json));
    net::post(impl_->ioc, [impl = impl_.get(), label, text] { impl->deliver_event_to(label, text); });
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
    Text text = make_text(encode_open(address));
    net::post(impl_->ioc, [impl = impl_.get(), text] { impl->send_to_hosts(text); });
    return base::ok();
}

void WebShell::request_exit(int status) {
    net::post(impl_->ioc, [impl = impl_.get(), status] { impl->begin_stop(status); });
}

}  // namespace shell::web
