#pragma once
// One running copy per user: the first launch holds an exclusive lock on
// "<runtime>/<identifier>.lock" for its whole life and listens on the Unix
// socket "<runtime>/<identifier>.sock". A later launch finds the lock taken,
// connects, sends its arguments and working folder as one JSON line, waits
// for "ok" and ends with status 0 without opening a window. No D-Bus needed;
// after a crash the kernel drops the lock and the next launch takes over
// (removing the stale socket).
//
// The running copy accepts hand-overs only from its own user (checked from
// the socket's peer credentials) and calls its launch handler on the main
// loop; hand-overs that arrive before a handler is set wait for it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace shell::gtk {

class SingleInstance {
public:
    ~SingleInstance();

    // Called once per later launch, on the main loop.
    void set_launch_handler(std::function<void()> handler);

    struct Impl;

private:
    friend struct SingleInstanceClaim;
    explicit SingleInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct SingleInstanceClaim {
    std::unique_ptr<SingleInstance> primary;  // set when this process is the running copy
    bool handed_over = false;                 // set when another copy took this launch

    // Becomes the running copy, or hands this launch over to it. Fails when
    // the folder, the lock or the socket cannot be used, or when the running
    // copy does not answer within `wait`.
    static base::Result<SingleInstanceClaim> claim(const std::filesystem::path& folder, const std::string& identifier,
                                                  const std::vector<std::string>& args,
                                                  std::chrono::milliseconds wait = std::chrono::seconds(5));
};

}  // namespace shell::gtk
