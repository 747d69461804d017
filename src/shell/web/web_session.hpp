#pragma once
// The browser mode's connections, on the server's loop thread: an HTTP
// session answers requests for the page's files until it turns into a
// WebSocket (a page's bridge or the host document's channel) or ends. The
// server behind them is reached only through `SessionOwner`; what the
// messages mean is its business.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "shell/web/message_text.hpp"

namespace shell::web {

enum class Channel { bridge, host };

class Connection;

// What the sessions ask of the server and report to it. Loop thread only.
class SessionOwner {
public:
    virtual ~SessionOwner() = default;

    virtual std::uint16_t port() const = 0;
    virtual const std::string& token() const = 0;
    virtual std::size_t max_message_bytes() const = 0;
    virtual std::size_t max_outgoing_bytes() const = 0;
    // New WebSockets are turned away once the server is stopping.
    virtual bool stopping() const = 0;

    virtual void on_open(const std::shared_ptr<Connection>& c) = 0;
    // Once per connection that opened, however it ended.
    virtual void on_close(Connection* c) = 0;
    virtual void on_message(const std::shared_ptr<Connection>& c, std::string text) = 0;
};

// Serves one accepted socket until it ends.
void start_session(boost::asio::ip::tcp::socket socket, SessionOwner& owner);

// One WebSocket: a page's bridge or the host document's channel. Writes go
// out one at a time from a queue.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(boost::beast::tcp_stream&& stream, SessionOwner& owner, Channel channel, std::string label);

    const Channel channel;
    const std::string label;  // the web view's, for a bridge; empty for the host

    // Answers the upgrade request `req`; on success the owner hears `on_open`.
    void start(boost::beast::http::request<boost::beast::http::string_body> req);
    // Queues a message. A page that stops reading is dropped once more than
    // the owner's max_outgoing_bytes wait for it.
    void send(Text text);
    // Ends the connection with a close frame ("going away").
    void close();
    // Ends the connection at once.
    void drop();

private:
    void read();
    void write_next();
    void finish();

    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    SessionOwner& owner_;
    boost::beast::http::request<boost::beast::http::string_body> req_;
    boost::beast::flat_buffer buffer_;
    std::deque<Text> out_;
    std::size_t out_bytes_ = 0;
    bool open_ = false;
};

}  // namespace shell::web
