#include "rdb/cancel.hpp"

#include <sys/socket.h>

namespace rdb {

void CancelSignal::cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    // Under the lock: the request cannot close this descriptor (and the
    // number be reused) before it has detached.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool CancelSignal::cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
}

bool CancelSignal::attach(int fd) {
    std::lock_guard lock(mu_);
    if (cancelled_) return false;
    fd_ = fd;
    return true;
}

void CancelSignal::detach() {
    std::lock_guard lock(mu_);
    fd_ = -1;
}

}  // namespace rdb
