#include "rdb/cancel.hpp"

#include <sys/socket.h>

namespace rdb {

void CancelSignal::cancel(const char* reason) {
    std::lock_guard lock(mu_);
    if (!reason_) reason_ = reason;
    // Under the lock: the request cannot close this descriptor (and the
    // number be reused) before it has detached.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool CancelSignal::cancelled() const {
    std::lock_guard lock(mu_);
    return reason_ != nullptr;
}

const char* CancelSignal::reason() const {
    std::lock_guard lock(mu_);
    return reason_ ? reason_ : "";
}

bool CancelSignal::attach(int fd) {
    std::lock_guard lock(mu_);
    if (reason_) return false;
    fd_ = fd;
    return true;
}

void CancelSignal::detach() {
    std::lock_guard lock(mu_);
    fd_ = -1;
}

}  // namespace rdb
