/*
 * Keeps one bounded first-in-first-out queue of texts per view label in a map; a label's entry
 * exists only between its first push and the take or forget that removes it.
 */
#include "shell/web/event_backlog.hpp"

namespace shell::web {

void EventBacklog::push(const std::string& label, Text text) {
    auto& queue = queues_[label];
    queue.push_back(std::move(text));
    // One push adds one text, so one pop keeps the cap: with a cap of 3 holding a,b,c, pushing d
    // leaves b,c,d.
    if (queue.size() > kMaxPendingEvents) queue.pop_front();
}

std::deque<Text> EventBacklog::take(const std::string& label) {
    auto it = queues_.find(label);
    if (it == queues_.end()) return {};
    auto queued = std::move(it->second);
    queues_.erase(it);
    return queued;
}

void EventBacklog::forget(const std::string& label) { queues_.erase(label); }

std::size_t EventBacklog::waiting(const std::string& label) const {
    auto it = queues_.find(label);
    return it == queues_.end() ? 0 : it->second.size();
}

}  // namespace shell::web
