/*
 * Recognizes the commands that turn a connection into a live stream, opens such a stream and reads
 * its first reply, wraps each later message as the JSON object the page receives, and buffers
 * those messages in a bounded queue. open_live_stream leaves the CancelSignal attached to the
 * connection it returns. LiveStreamBacklog::push and take share the byte total and the drop count,
 * so each take reports the drops that push made since the previous take.
 */
#include "rdb/live_stream.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "rdb/exact.hpp"
#include "rdb/render.hpp"

namespace rdb {

namespace {

// Compares ASCII letters without regard to case, and only texts of equal length: "SUBSCRIBE"
// matches "subscribe" but not "subscribes".
bool same_word(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::optional<LiveStreamKind> live_stream_kind(std::span<const std::string> args) {
    if (args.empty()) return std::nullopt;
    const std::string& name = args[0];
    // MONITOR needs no argument, so it is matched before the count check; extra arguments still
    // yield Monitor.
    if (same_word(name, "monitor")) return LiveStreamKind::Monitor;
    // A subscription names at least one channel or pattern.
    if (args.size() < 2) return std::nullopt;
    if (same_word(name, "subscribe")) return LiveStreamKind::Subscribe;
    if (same_word(name, "psubscribe")) return LiveStreamKind::PatternSubscribe;
    if (same_word(name, "ssubscribe")) return LiveStreamKind::ShardSubscribe;
    return std::nullopt;
}

Result<OpenedLiveStream> open_live_stream(const ConnectionParams& params, std::span<const std::string> args,
                                 OpenLimits limits, CancelSignal* cancel) {
    // A signal that is already cancelled stops the call before any connection is made.
    if (cancel && cancel->cancelled()) return refusal(cancel->reason());
    auto conn = Connection::open(params, limits, cancel);
    if (!conn) return conn.error();
    // Attached for the stream's whole life: the owner detaches it before the
    // connection closes.
    if (cancel && !cancel->attach(conn->native_handle())) return refusal(cancel->reason());
    auto first = conn->run(args);
    if (!first) {
        // A cancel that fires during the command shuts the socket down, so the failed run is
        // reported with the cancel's reason rather than as a transport error.
        if (cancel) cancel->detach();
        if (cancel && cancel->cancelled()) return refusal(cancel->reason());
        return first.error();
    }
    if (auto error = first_error(*first)) {
        if (cancel) cancel->detach();
        return Error{ErrorKind::Server, std::move(*error)};
    }
    return OpenedLiveStream{std::move(*conn), std::move(*first)};
}

std::string live_stream_message_json(const resp::Reply& reply, std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    char digits[24];
    // Twenty-four chars hold any 64-bit count, which is at most 20 chars with its sign.
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, ms);
    std::string out;
    ByteCount size;
    // Measuring first lets out grow only once. The extra 40 covers the wrapper: 6 for {"at":, up
    // to 20 digits, 8 for ,"data": and 1 for the closing brace.
    append_console_json(size, reply);
    out.reserve(size.size() + 40);
    out += R"({"at":)";
    out.append(digits, static_cast<std::size_t>(end - digits));
    out += R"(,"data":)";
    append_console_json(out, reply);
    out += '}';
    return out;
}

void LiveStreamBacklog::push(std::string message) {
    bytes_ += message.size();
    queue_.push_back(std::move(message));
    // The newest message is never dropped. With max_bytes 100 and 60 bytes queued, pushing 50
    // makes 110, so the 60-byte message goes and dropped_ becomes 1.
    while (queue_.size() > 1 && (queue_.size() > max_messages_ || bytes_ > max_bytes_)) {
        bytes_ -= queue_.front().size();
        queue_.pop_front();
        ++dropped_;
    }
}

LiveStreamBacklog::Batch LiveStreamBacklog::take(std::size_t max_messages, std::size_t max_bytes) {
    Batch batch;
    std::size_t taken_bytes = 0;
    while (!queue_.empty() && batch.messages.size() < max_messages) {
        const std::size_t next = queue_.front().size();
        // The first message is taken whatever its size. With max_bytes 70 and messages of 30, 30
        // and 50 bytes, the batch holds the two 30s.
        if (!batch.messages.empty() && taken_bytes + next > max_bytes) break;
        taken_bytes += next;
        bytes_ -= next;
        batch.messages.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    // The count is handed over and reset even when no message was taken.
    batch.dropped = dropped_;
    dropped_ = 0;
    return batch;
}

}  // namespace rdb
