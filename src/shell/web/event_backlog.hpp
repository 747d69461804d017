#pragma once
// Events for a web view whose page isn't connected (still loading, or
// reloading) wait here until it connects, then go out in order. Pure and
// single-threaded: the server touches it from its loop only.
#include <cstddef>
#include <deque>
#include <map>
#include <string>

#include "shell/shell.hpp"
#include "shell/web/message_text.hpp"

namespace shell::web {

// Per web view, at most shell::kMaxPendingEvents wait (see shell.hpp).
using shell::kMaxPendingEvents;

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
