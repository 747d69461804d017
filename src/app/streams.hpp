#pragma once
// Live streams (SUBSCRIBE, PSUBSCRIBE, SSUBSCRIBE, MONITOR) for the pages:
// the commands `stream_open`, `stream_ack` and `stream_stop`, and the event
// `stream-message` that carries a stream's messages to the one page that
// opened it. Every other Redis request lives for one command; a stream keeps
// its connection until it is stopped, its page goes away (reload, close, its
// tab closed) or the program ends. src/rdb/live_streams.md tells the design.
//
//   stream_open  {connectionInfo, data, streamId}  data: the command in the
//                exact form (["SUBSCRIBE", "news"]); answers once the server
//                has accepted it; the call fails with the reason otherwise.
//   stream_ack   {streamId}  the page has taken the last event: the next may come.
//   stream_stop  {streamId}  ends the stream; `data` true when there was one.
//
//   stream-message  {"streamId": "…", "messages": [{"at": ms, "data": …}, …],
//                    "dropped": N, "end": "why"}
//     `messages` in the order the server sent them; `dropped` how many were
//     dropped since the previous event because the page did not keep up;
//     `end` only in the last event of a stream the server (or the network)
//     ended.
//
// One event per stream is on its way at a time: the next goes out once the
// page has acknowledged the last, carrying everything that arrived
// meanwhile, up to a bound past which the oldest messages are dropped. A
// page that keeps up sees every message at once; one that does not costs a
// bounded amount of memory and learns how much it missed.
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/commands.hpp"
#include "shell/shell.hpp"

namespace rdb {
class Connection;
}

namespace app {

struct StreamLimits {
    std::size_t per_page = 16;                      // streams one page may hold open
    std::size_t in_all = 64;                        // streams of all pages together
    std::size_t backlog_messages = 100000;          // waiting for the page, per stream
    std::size_t backlog_bytes = std::size_t{64} << 20;
    std::size_t batch_messages = 10000;             // in one event
    std::size_t batch_bytes = std::size_t{8} << 20;
};

class StreamHub {
public:
    explicit StreamHub(shell::Shell& shell, StreamLimits limits = {});
    // Stops every stream and waits until their threads have ended.
    ~StreamHub();
    StreamHub(const StreamHub&) = delete;
    StreamHub& operator=(const StreamHub&) = delete;

    // The command bodies; `ctx.label` names the calling page.
    CommandResult open(const CallContext& ctx, const Json& args);
    CommandResult ack(const CallContext& ctx, const Json& args);
    CommandResult stop(const CallContext& ctx, const Json& args);

    // The page of `label` is gone: its streams end.
    void page_gone(const std::string& label);
    // Ends every stream (at exit).
    void stop_all();

    // Streams open (or opening) now.
    std::size_t count() const;

    struct Stream;

private:
    void pump(const std::shared_ptr<Stream>& stream);
    void read_loop(const std::shared_ptr<Stream>& stream, rdb::Connection& conn);
    void forget(const std::shared_ptr<Stream>& stream);

    shell::Shell& shell_;
    StreamLimits limits_;
    mutable std::mutex mu_;
    std::condition_variable threads_done_;
    // By page label, then by the page's stream id.
    std::map<std::string, std::map<std::string, std::shared_ptr<Stream>>> streams_;
    std::size_t open_ = 0;     // entries of streams_
    std::size_t threads_ = 0;  // reading threads still running
    bool closing_ = false;
};

void add_stream_commands(CommandTable& table, StreamHub& hub);

}  // namespace app
