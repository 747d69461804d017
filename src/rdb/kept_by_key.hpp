#pragma once
// What a request may learn and the next one reuse (a cluster's slot map, the
// master the sentinels name), kept in memory by key for every thread.
// Bounded: a program that somehow sees many more keys than a session has
// hosts starts over rather than grow without bound.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace rdb {

template <class Value>
class KeptByKey {
public:
    static constexpr std::size_t kMostKeys = 64;

    std::optional<Value> get(const std::string& key) {
        std::lock_guard lock(mu_);
        auto it = kept_.find(key);
        if (it == kept_.end()) return std::nullopt;
        return it->second;
    }
    void put(const std::string& key, Value value) {
        std::lock_guard lock(mu_);
        if (kept_.size() >= kMostKeys && !kept_.count(key)) kept_.clear();
        kept_[key] = std::move(value);
    }
    void clear() {
        std::lock_guard lock(mu_);
        kept_.clear();
    }

private:
    std::mutex mu_;
    std::unordered_map<std::string, Value> kept_;
};

}  // namespace rdb
