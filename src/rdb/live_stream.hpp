#pragma once
// Live streams: the one kind of connection that outlives its command.
//
// SUBSCRIBE, PSUBSCRIBE, SSUBSCRIBE and MONITOR turn a connection into a
// channel on which the server keeps sending: messages published to the
// channels, or a line for every command the server runs. Such a connection
// is opened here, its command sent and its first reply read; after that the
// caller reads one message at a time (`Connection::read_next`) until the
// stream is stopped (a CancelSignal shuts the socket down) or the server
// ends it. See live_streams.md beside this file.
//
// `LiveStreamBacklog` is the bounded queue between the reading thread and a
// page that takes messages at its own pace: past its bound the oldest
// messages are dropped and counted, so a server that sends faster than the
// page reads costs a fixed amount of memory, and the page can say how much
// it missed.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rdb/cancel.hpp"
#include "rdb/connection.hpp"
#include "rdb/error.hpp"
#include "rdb/resp_reply.hpp"

namespace rdb {

enum class LiveStreamKind { Subscribe, PatternSubscribe, ShardSubscribe, Monitor };

// The stream a command opens, compared without regard to case; nullopt for
// every other command (and for SUBSCRIBE with no channel).
std::optional<LiveStreamKind> live_stream_kind(std::span<const std::string> args);

struct OpenedLiveStream {
    Connection connection;
    resp::Reply first;  // the server's answer to the command: the first subscription, or OK
};

// Opens a connection, sends the stream's command and reads its first reply;
// an error reply (a refused subscription, MONITOR denied by an ACL) fails
// with the server's text. `cancel`, when given, is attached to the
// connection and stays attached: cancelling it later ends the stream.
Result<OpenedLiveStream> open_live_stream(const ConnectionParams& params, std::span<const std::string> args,
                                 OpenLimits limits = {}, CancelSignal* cancel = nullptr);

// One message as the page receives it: {"at": <ms since the epoch>,
// "data": <the reply in the console's form>}.
std::string live_stream_message_json(const resp::Reply& reply, std::chrono::system_clock::time_point at);

class LiveStreamBacklog {
public:
    LiveStreamBacklog(std::size_t max_messages, std::size_t max_bytes)
        : max_messages_(max_messages), max_bytes_(max_bytes) {}

    // Queues a message; drops the oldest ones while the bound is passed
    // (a single message larger than the byte bound is kept alone).
    void push(std::string message);

    struct Batch {
        std::vector<std::string> messages;  // oldest first
        std::uint64_t dropped = 0;          // dropped since the previous batch
    };
    // Takes the oldest messages, at most `max_messages` of them and as many
    // as fit in `max_bytes` (at least one), with the drop count so far.
    Batch take(std::size_t max_messages, std::size_t max_bytes);

    bool empty() const { return queue_.empty(); }
    std::size_t size() const { return queue_.size(); }
    std::size_t bytes() const { return bytes_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    std::size_t max_messages_;
    std::size_t max_bytes_;
    std::deque<std::string> queue_;
    std::size_t bytes_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace rdb
