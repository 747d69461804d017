/*
 * Serves one accepted socket. HttpSession reads each request under size limits and a timeout,
 * answers files or refusals while keep-alive holds, and on a WebSocket upgrade checks the path,
 * the access check, a bridge's label and whether the owner is stopping before moving the stream
 * into a Connection. A Connection completes the handshake, then loops reading whole messages into
 * the owner's on_message and writes queued texts one at a time. Both stay alive through
 * shared_from_this captured in every pending handler. The open_ flag gates finish, so on_close
 * reaches the owner at most once and only after on_open.
 */
#include "shell/web/web_session.hpp"

#include <boost/asio.hpp>

#include <chrono>
#include <optional>

#include "shell/assets.hpp"
#include "shell/web/access_check.hpp"

namespace shell::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Applies to each single request read, from its first byte to its last.
constexpr auto kRequestTimeout = std::chrono::seconds(30);

std::string_view to_std(beast::string_view s) { return {s.data(), s.size()}; }

void set_common_headers(http::response<http::string_body>& res) {
    res.set(http::field::server, "Keyvale");
    for (const auto& [name, value] : shell::page_response_headers())
        res.set(beast::string_view(name.data(), name.size()), beast::string_view(value.data(), value.size()));
    // Only a browser holds other sites that could frame the page.
    res.set("X-Frame-Options", "SAMEORIGIN");
    // Addresses carry the token: never pass them on to another site.
    res.set("Referrer-Policy", "no-referrer");
}

// keep_alive(false) makes the write handler shut the socket once the refusal is sent.
http::response<http::string_body> plain_answer(http::status status, unsigned version, std::string text) {
    http::response<http::string_body> res{status, version};
    set_common_headers(res);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(false);
    res.body() = std::move(text) + "\n";
    res.prepare_payload();
    return res;
}

// The answer to a plain HTTP request: the page's files, the host document at
// "/", and refusals.
http::response<http::string_body> answer(const http::request<http::string_body>& req) {
    // Parsed before the method check, since both later branches need the path.
    RequestTarget target = parse_target(to_std(req.target()));
    // An upgrade arrives as GET, so WebSocket requests have already been diverted by on_read
    // before this.
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
        auto res = plain_answer(http::status::method_not_allowed, req.version(), "only GET and HEAD are served");
        res.set(http::field::allow, "GET, HEAD");
        return res;
    }
    // A plain GET on a WebSocket address ends here instead of being looked up as a file.
    if (target.path == "/bridge" || target.path == "/host")
        return plain_answer(http::status::upgrade_required, req.version(), "this address takes WebSocket connections");

    // "/" is the host document; the page itself lives at "/index.html".
    shell::ServedAsset asset = shell::serve_asset(target.path == "/" ? "/host.html" : target.path);
    // The asset's numeric status becomes the HTTP status as is.
    http::response<http::string_body> res{static_cast<http::status>(asset.status), req.version()};
    set_common_headers(res);
    res.set(http::field::content_type, asset.mime);
    res.keep_alive(req.keep_alive());
    // prepare_payload would set Content-Length from the empty body, so HEAD states the real file
    // size by hand.
    if (req.method() == http::verb::head) {
        res.content_length(asset.body.size());
    } else {
        res.body() = std::move(asset.body);
        res.prepare_payload();
    }
    return res;
}

// One HTTP connection: answers asset requests (keep-alive) until it turns
// into a WebSocket or ends.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket socket, SessionOwner& owner) : stream_(std::move(socket)), owner_(owner) {}

    void start() { read(); }

private:
    void read() {
        // A parser reads a single message, so each request gets a fresh one; crossing the 16 KiB
        // header or 64 KiB body limit fails the read and closes the socket.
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
        // The request was only read, so answer can inspect it directly.
        write(answer(req));
    }

    void write(http::response<http::string_body> res) {
        // Held in a member so the response outlives the asynchronous write that refers to it.
        res_ = std::make_shared<http::response<http::string_body>>(std::move(res));
        http::async_write(stream_, *res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec || !self->res_->keep_alive()) {
                self->stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
                return;
            }
            // Keep-alive: the next request is read on the same stream with a fresh timeout.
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
        // Any returned reason refuses with 403 and that reason as the body.
        auto refused = refuse_reason(target, to_std(req[http::field::origin]), to_std(req[http::field::host]),
                                     owner_.port(), owner_.token());
        if (refused) {
            write(plain_answer(http::status::forbidden, req.version(), *refused));
            return;
        }
        // Stays empty for the host channel.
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
        // Checked last, so a stopping server still refuses bad requests with their own reasons
        // first.
        if (owner_.stopping()) {
            write(plain_answer(http::status::service_unavailable, req.version(), "Keyvale is stopping"));
            return;
        }
        // From here the WebSocket's own timeouts, set in Connection::start, take over.
        stream_.expires_never();
        // The stream moves into the Connection, and this session ends when its last handler
        // returns.
        std::make_shared<Connection>(std::move(stream_), owner_, *channel, std::move(label))->start(std::move(req));
    }

    beast::tcp_stream stream_;
    SessionOwner& owner_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> res_;
};

}  // namespace

void start_session(tcp::socket socket, SessionOwner& owner) {
    std::make_shared<HttpSession>(std::move(socket), owner)->start();
}

// --- Connection ----------------------------------------------------------------

Connection::Connection(beast::tcp_stream&& stream, SessionOwner& owner, Channel channel, std::string label)
    : channel(channel), label(std::move(label)), ws_(std::move(stream)), owner_(owner) {}

// Kept as a member because async_accept reads the request until it completes; it is cleared
// afterwards either way.
void Connection::start(http::request<http::string_body> req) {
    req_ = std::move(req);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "Keyvale"); }));
    ws_.read_message_max(owner_.max_message_bytes());
    ws_.async_accept(req_, [self = shared_from_this()](beast::error_code ec) {
        self->req_ = {};
        if (ec) return;
        // Set only after a successful handshake, so a failed accept never reaches the owner's
        // on_open or on_close.
        self->open_ = true;
        self->owner_.on_open(self);
        self->read();
    });
}

// out_bytes_ counts everything queued, the text in flight included. With a limit of 1000 and 600
// bytes in flight, adding 500 makes 1100 with two queued and the connection is dropped; a single
// text larger than the limit is still sent.
void Connection::send(Text text) {
    if (!open_) return;
    out_bytes_ += text->size();
    out_.push_back(std::move(text));
    if (out_bytes_ > owner_.max_outgoing_bytes() && out_.size() > 1) {
        drop();
        return;
    }
    // Starting a write only when the queue was empty keeps one async_write at a time; later texts
    // go out through the completion handler.
    if (out_.size() == 1) write_next();
}

void Connection::close() {
    if (!open_) return;
    // finish runs first, so the owner forgets the connection before the close frame is even sent
    // and later sends are ignored.
    finish();
    ws_.async_close(websocket::close_code::going_away, [self = shared_from_this()](beast::error_code) {});
}

void Connection::drop() {
    finish();
    beast::error_code ec;
    // Closing the socket makes pending reads and writes complete with errors, which end in finish
    // or drop again; both tolerate repeats.
    beast::get_lowest_layer(ws_).socket().close(ec);
}

void Connection::read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
            // Closed, broken, or a protocol fault (an oversized message,
            // invalid UTF-8 in a text frame): Beast has answered with the
            // matching close frame where one was due.
            self->finish();
            return;
        }
        // Copied out and the buffer emptied, so the next read starts clean.
        std::string text = beast::buffers_to_string(self->buffer_.data());
        self->buffer_.consume(self->buffer_.size());
        // A close or drop may have happened while this read was pending; its text is not
        // delivered.
        if (!self->open_) return;
        self->owner_.on_message(self, std::move(text));
        self->read();
    });
}

void Connection::write_next() {
    // Every outgoing message goes as a text frame.
    ws_.text(true);
    ws_.async_write(net::buffer(*out_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
            self->drop();
            return;
        }
        // The front stays queued until its write completes, which is why send counts it.
        self->out_bytes_ -= self->out_.front()->size();
        self->out_.pop_front();
        // Chains the next write only while open; after a close or drop the rest stays queued
        // unsent.
        if (!self->out_.empty() && self->open_) self->write_next();
    });
}

void Connection::finish() {
    // Guards the single on_close per opened connection, whichever of read failure, write failure,
    // close or drop comes first.
    if (!open_) return;
    open_ = false;
    owner_.on_close(this);
}

}  // namespace shell::web
