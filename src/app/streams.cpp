/*
 * Keeps live Redis streams for pages. open checks its arguments, reserves a slot under the hub
 * lock, connects (through sentinels when configured), queues the server's first reply and starts a
 * detached reader thread. The reader pushes each reply into the stream's bounded backlog and calls
 * pump, which sends at most one event per stream until ack clears in_flight. stop, page_gone and
 * stop_all take streams out of the map and cancel them without waiting. The destructor waits for
 * threads_ to reach zero, so the hub outlives every reader; the hub's mu_ and a stream's mu are
 * never held at the same time.
 */
#include "app/streams.hpp"

#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "rdb/cancel.hpp"
#include "rdb/connection_info.hpp"
#include "rdb/connection_url.hpp"
#include "rdb/exact.hpp"
#include "rdb/live_stream.hpp"
#include "rdb/sentinel.hpp"

namespace app {

namespace {

constexpr const char* kEvent = "stream-message";

std::string json_text(const std::string& s) {
    // Writes a string as a JSON literal and replaces invalid UTF-8 instead of throwing, because
    // ids and end texts are placed into hand-built payloads.
    return Json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Shared by the hub's map, the reader thread and any call in progress, so it outlives its removal
// from the map.
struct StreamHub::Stream {
    Stream(std::string l, std::string i, const StreamLimits& limits)
        : label(std::move(l)), id(std::move(i)), backlog(limits.backlog_messages, limits.backlog_bytes) {}

    const std::string label;
    const std::string id;
    rdb::CancelSignal cancel;  // shuts the connection down: stop, page gone, exit

    std::mutex mu;  // guards what follows
    rdb::LiveStreamBacklog backlog;
    bool in_flight = false;  // an event is on its way and not yet acknowledged
    bool ended = false;      // the server or the network ended it
    std::string end_text;
    bool finished = false;   // stopped, or its last event sent: nothing more goes out
};

StreamHub::StreamHub(shell::Shell& shell, StreamLimits limits) : shell_(shell), limits_(limits) {}

// stop_all sets closing_ so that no new reader starts; the wait then blocks until every reader has
// decremented threads_.
StreamHub::~StreamHub() {
    stop_all();
    std::unique_lock lock(mu_);
    threads_done_.wait(lock, [this] { return threads_ == 0; });
}

std::size_t StreamHub::count() const {
    std::lock_guard lock(mu_);
    return open_;
}

CommandResult StreamHub::open(const CallContext& ctx, const Json& args) {
    constexpr std::string_view kCommand = "stream_open";
    const Json* info = find_member(args, "connectionInfo");
    if (!info || !(info->is_object() || info->is_array()))
        return argument_error(kCommand, "connectionInfo", "an object");
    auto connection = rdb::read_connection_impl(*info);
    if (!connection) return fail("invalid args `connectionInfo` for command `stream_open`: " + connection.error());
    auto data = arg_string(args, kCommand, "data");
    if (!data) return fail(data.error());
    auto id = arg_string(args, kCommand, "streamId");
    if (!id) return fail(id.error());
    if (id->empty()) return fail("invalid args `streamId` for command `stream_open`: an empty id names no stream");

    auto command = rdb::parse_exact_command(*data);
    if (!command) return fail(command.error().description);
    if (!rdb::live_stream_kind(*command))
        return fail("`" + (*command)[0] +
                    "` does not open a stream: streams are SUBSCRIBE, PSUBSCRIBE or SSUBSCRIBE with a channel, "
                    "and MONITOR");
    auto params = rdb::connection_params(*connection);
    if (!params) return fail(params.error().description);

    auto stream = std::make_shared<Stream>(ctx.label, *id, limits_);
    {
        std::lock_guard lock(mu_);
        // closing_ is read under the same lock that stop_all sets it under, so no stream is
        // registered after stop_all has swept the map.
        if (closing_) return fail("the program is ending: no stream is opened");
        auto& page = streams_[ctx.label];
        if (page.count(*id)) return fail("a stream named `" + *id + "` is open already");
        // The slot is reserved before connecting, so count() includes streams still opening. A
        // page map created only by the lookup above is erased again when the open is refused; with
        // per_page 16, the 17th open on one page fails.
        if (page.size() >= limits_.per_page || open_ >= limits_.in_all) {
            if (page.empty()) streams_.erase(ctx.label);
            return fail("too many live streams are open (" + std::to_string(limits_.per_page) + " per tab, " +
                        std::to_string(limits_.in_all) + " in all): stop one first");
        }
        page.emplace(*id, stream);
        ++open_;
    }

    // A watched master is asked for first; a stream that cannot open on the
    // kept answer asks the sentinels again, once.
    auto open_stream = [&]() -> rdb::Result<rdb::OpenedLiveStream> {
        // With sentinels, attempt 0 uses the kept master and attempt 1 asks the sentinels again;
        // the loop returns on success, after the second try, or once cancelled.
        if (!connection->sentinel) return rdb::open_live_stream(*params, *command, {}, &stream->cancel);
        for (int attempt = 0;; ++attempt) {
            auto master = rdb::sentinel_master(*connection, *params, {}, &stream->cancel, attempt > 0);
            if (!master) return master.error();
            auto opened = rdb::open_live_stream(*master, *command, {}, &stream->cancel);
            if (opened || attempt > 0 || stream->cancel.cancelled()) return opened;
        }
    };
    auto opened = open_stream();
    if (!opened) {
        // forget removes the entry only if it still points at this stream, so a stop or page_gone
        // that already removed it, or a newer stream with the same id, is left alone.
        forget(stream);
        return fail(opened.error().description);
    }
    {
        std::lock_guard lock(stream->mu);
        // The server's answer to the command goes into the backlog as the first message.
        stream->backlog.push(rdb::live_stream_message_json(opened->first, std::chrono::system_clock::now()));
    }
    {
        std::lock_guard lock(mu_);
        if (closing_) {
            // If closing_ was set meanwhile, stop_all has already emptied the map and cancelled
            // this stream, so the signal is detached and the connection goes out of scope with no
            // reader.
            stream->cancel.detach();  // before the connection closes
            return fail("the program is ending: no stream is opened");
        }
        try {
            // The thread takes the connection. threads_ is counted under the same lock that
            // closing_ is read under, so the destructor's wait cannot miss this reader.
            std::thread([this, stream, conn = std::move(opened->connection)]() mutable {
                read_loop(stream, conn);
            }).detach();
        } catch (const std::system_error& e) {
            stream->cancel.detach();
            streams_[ctx.label].erase(*id);
            --open_;
            return fail(std::string("could not start the stream's reader: ") + e.what());
        }
        ++threads_;
    }
    // Sends the queued first message, unless the reader has already done so.
    pump(stream);
    return envelope(nullptr);
}

void StreamHub::read_loop(const std::shared_ptr<Stream>& stream, rdb::Connection& conn) {
    std::string why;
    for (;;) {
        // Blocks until a reply arrives, an error occurs, or the cancel signal shuts the connection
        // down.
        auto reply = conn.read_next();
        if (!reply) {
            why = reply.error().description;
            break;
        }
        std::string message = rdb::live_stream_message_json(*reply, std::chrono::system_clock::now());
        {
            std::lock_guard lock(stream->mu);
            // A stopped stream leaves the loop without queueing more.
            if (stream->finished) break;
            stream->backlog.push(std::move(message));
        }
        pump(stream);
    }
    stream->cancel.detach();  // before the connection closes its socket
    conn.close();
    {
        std::lock_guard lock(stream->mu);
        // Only an end the page didn't ask for is reported: after a stop or cancel, ended stays
        // false and no last event goes out.
        if (!stream->finished && !stream->cancel.cancelled()) {
            stream->ended = true;
            stream->end_text = why;
        }
    }
    // Sends the final event, with its end text, once the backlog is drained; batches still waiting
    // go out as the page acknowledges each one.
    pump(stream);
    // The last touch of the hub: once the count is down, it may be gone.
    std::lock_guard lock(mu_);
    --threads_;
    threads_done_.notify_all();
}

void StreamHub::pump(const std::shared_ptr<Stream>& stream) {
    std::string payload;
    bool last = false;
    {
        std::lock_guard lock(stream->mu);
        // Allows at most one event in flight: pump returns here until ack clears in_flight.
        if (stream->finished || stream->in_flight) return;
        // There is nothing to send unless messages are waiting or the end still has to be
        // announced; the end can go out with an empty batch.
        if (stream->backlog.empty() && !stream->ended) return;
        auto batch = stream->backlog.take(limits_.batch_messages, limits_.batch_bytes);
        // last is true only when the end is known and this batch empties the backlog, so a full
        // backlog at the end needs several acknowledged events first.
        last = stream->ended && stream->backlog.empty();
        // The reserve estimate allows 64 bytes for the fixed keys and the dropped count, plus each
        // message and its comma.
        std::size_t size = 64;
        for (auto& m : batch.messages) size += m.size() + 1;
        payload.reserve(size + stream->id.size() + stream->end_text.size());
        payload += R"({"streamId":)";
        payload += json_text(stream->id);
        payload += R"(,"messages":[)";
        for (std::size_t i = 0; i < batch.messages.size(); ++i) {
            if (i) payload += ',';
            // The messages are already JSON text and are spliced in unescaped.
            payload += batch.messages[i];
        }
        payload += R"(],"dropped":)";
        payload += std::to_string(batch.dropped);
        if (last) {
            payload += R"(,"end":)";
            payload += json_text(stream->end_text);
        }
        payload += '}';
        // finished after the last event stops every later pump; otherwise in_flight holds further
        // events until the page acknowledges this one.
        if (last) stream->finished = true;
        else stream->in_flight = true;
    }
    shell_.emit_to(stream->label, kEvent, std::move(payload));
    // Runs after the emit, so the stream leaves the map only once its end has gone out.
    if (last) forget(stream);
}

void StreamHub::forget(const std::shared_ptr<Stream>& stream) {
    std::lock_guard lock(mu_);
    auto page = streams_.find(stream->label);
    if (page == streams_.end()) return;
    auto it = page->second.find(stream->id);
    if (it == page->second.end() || it->second != stream) return;
    page->second.erase(it);
    --open_;
    if (page->second.empty()) streams_.erase(page);
}

namespace {

// Marks a stream as done and shuts its connection down; its thread ends by
// itself. Never waits, so a page's end (on the UI thread) costs nothing.
void end_stream(StreamHub::Stream& stream) {
    {
        std::lock_guard lock(stream.mu);
        stream.finished = true;
    }
    stream.cancel.cancel(rdb::kStoppedText);
}

}  // namespace

CommandResult StreamHub::ack(const CallContext& ctx, const Json& args) {
    auto id = arg_string(args, "stream_ack", "streamId");
    if (!id) return fail(id.error());
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(mu_);
        auto page = streams_.find(ctx.label);
        if (page != streams_.end())
            if (auto it = page->second.find(*id); it != page->second.end()) stream = it->second;
    }
    // An unknown id answers false rather than an error, for example an ack that arrives after the
    // stream's last event.
    if (!stream) return envelope(false);
    {
        std::lock_guard lock(stream->mu);
        stream->in_flight = false;
    }
    pump(stream);
    return envelope(true);
}

CommandResult StreamHub::stop(const CallContext& ctx, const Json& args) {
    auto id = arg_string(args, "stream_stop", "streamId");
    if (!id) return fail(id.error());
    std::shared_ptr<Stream> stream;
    {
        std::lock_guard lock(mu_);
        auto page = streams_.find(ctx.label);
        if (page != streams_.end()) {
            if (auto it = page->second.find(*id); it != page->second.end()) {
                // Because the entry is removed here, a later forget from the reader finds nothing
                // and leaves open_ unchanged.
                stream = std::move(it->second);
                page->second.erase(it);
                --open_;
                if (page->second.empty()) streams_.erase(page);
            }
        }
    }
    if (!stream) return envelope(false);
    end_stream(*stream);
    return envelope(true);
}

void StreamHub::page_gone(const std::string& label) {
    std::map<std::string, std::shared_ptr<Stream>> gone;
    {
        std::lock_guard lock(mu_);
        auto page = streams_.find(label);
        if (page == streams_.end()) return;
        gone = std::move(page->second);
        open_ -= gone.size();
        streams_.erase(page);
    }
    // The streams are ended outside the lock; their readers finish on their own and decrement
    // threads_.
    for (auto& [id, stream] : gone) end_stream(*stream);
}

void StreamHub::stop_all() {
    decltype(streams_) all;
    {
        std::lock_guard lock(mu_);
        closing_ = true;
        all = std::move(streams_);
        streams_.clear();
        open_ = 0;
    }
    for (auto& [label, page] : all)
        for (auto& [id, stream] : page) end_stream(*stream);
}

void add_stream_commands(CommandTable& table, StreamHub& hub) {
    // The hub is captured by reference, so it must outlive the table.
    table.add("stream_open", [&hub](const CallContext& ctx, const Json& args) { return hub.open(ctx, args); });
    table.add("stream_ack", [&hub](const CallContext& ctx, const Json& args) { return hub.ack(ctx, args); });
    table.add("stream_stop", [&hub](const CallContext& ctx, const Json& args) { return hub.stop(ctx, args); });
}

}  // namespace app
