#pragma once
// Ending a request from another thread. A request blocked on the server (a
// BLPOP without a time-out) holds a thread and a connection until the server
// answers, which may be never; when nobody waits for the answer any more (its
// page was reloaded or closed), `cancel` shuts its socket down, so the
// blocked read returns at once and the connection closes.
//
// The same signal stops a request the user no longer wants (a Stop button):
// the request then fails with the reason given to `cancel`.
//
// Safe to use from several threads. A signal cancelled before its request
// connects stops the request before it sends anything.
#include <mutex>

namespace rdb {

inline constexpr const char* kCancelledText = "the request was cancelled: the page that sent it is gone";
inline constexpr const char* kStoppedText = "the request was stopped before its reply came";

class CancelSignal {
public:
    // `reason` must outlive the signal (one of the texts above); the first
    // cancellation's reason is kept.
    void cancel(const char* reason = kCancelledText);
    bool cancelled() const;
    const char* reason() const;

    // The socket a request waits on: cancel() shuts it down while attached.
    // attach() answers false, and attaches nothing, once cancelled.
    bool attach(int fd);
    void detach();

private:
    mutable std::mutex mu_;
    int fd_ = -1;
    const char* reason_ = nullptr;  // set once cancelled
};

}  // namespace rdb
