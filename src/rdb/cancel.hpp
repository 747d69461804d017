#pragma once
// Ending a request from another thread. A request blocked on the server (a
// BLPOP without a time-out) holds a thread and a connection until the server
// answers, which may be never; when nobody waits for the answer any more (its
// page was reloaded or closed), `cancel` shuts its socket down, so the
// blocked read returns at once and the connection closes.
//
// Safe to use from several threads. A signal cancelled before its request
// connects stops the request before it sends anything.
#include <mutex>

namespace rdb {

class CancelSignal {
public:
    void cancel();
    bool cancelled() const;

    // The socket a request waits on: cancel() shuts it down while attached.
    // attach() answers false, and attaches nothing, once cancelled.
    bool attach(int fd);
    void detach();

private:
    mutable std::mutex mu_;
    int fd_ = -1;
    bool cancelled_ = false;
};

inline constexpr const char* kCancelledText = "the request was cancelled: the page that sent it is gone";

}  // namespace rdb
