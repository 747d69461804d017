#pragma once
// Events for a web view whose page isn't connected (still loading, or
// reloading) wait here until it connects, then go out in order. Pure and
// single-threaded: the server touches it from its loop only.
#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "shell/web/message_text.hpp"

namespace shell::web {

// Per web view, the newest this many events wait; an older one is dropped
// when a new one arrives. A page that connects late then still sees the
// events that describe the current state (they are sent when state changes,
// so the latest win), while a view whose page never comes holds a bounded
// share of memory rather than every event of the session. (A queued event
// is the same text the connected pages were sent, not a copy.)
inline constexpr std::size_t kMaxPendingEvents = 1000;

class EventBacklog {
public:
    // Queues `text` for `label`, dropping that view's oldest event when it
    // already holds kMaxPendingEvents.
    void push(const std::string& label, Text text);
    // Everything waiting for `label`, oldest first; the queue is emptied.
    std::deque<Text> take(const std::string& label);
    // The view is gone: what waited for it is dropped.
    void forget(const std::string& label);

    std::size_t waiting(const std::string& label) const;

private:
    std::map<std::string, std::deque<Text>> queues_;
};

}  // namespace shell::web
