#pragma once
// A small SSH server that lets one user in with a password, made with
// libssh's server half, for what the machine's sshd can't be given in a
// test: a password user (sshd would check it against the system's accounts).
// It forwards direct-tcpip channels to loopback, one at a time, and serves
// one session at a time.
//
//   test_support::PasswordSshServer ssh("tester", "s3cret");
//   ssh to 127.0.0.1:ssh.port() with that user and password
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace test_support {

class PasswordSshServer {
public:
    PasswordSshServer(std::string user, std::string password);
    ~PasswordSshServer();
    PasswordSshServer(const PasswordSshServer&) = delete;
    PasswordSshServer& operator=(const PasswordSshServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& host_key_text() const { return host_key_text_; }  // "ssh-ed25519 SHA256:…"
    int sessions() const { return sessions_.load(); }

private:
    void loop();
    void serve(void* session);

    std::string user_, password_;
    void* bind_ = nullptr;
    std::string host_key_text_;
    std::uint16_t port_ = 0;
    int stop_pipe_[2] = {-1, -1};
    std::atomic<int> sessions_{0};
    std::thread thread_;
};

}  // namespace test_support
