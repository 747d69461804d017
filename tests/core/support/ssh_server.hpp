#pragma once
// Debian's OpenSSH server for tests: sshd started on a free loopback port
// with its own config, host key and authorized keys in a temporary folder,
// letting the user running the tests in with a key, and stopped (with every
// connection it serves) by the destructor.
//
//   test_support::SshServer sshd;
//   if (!sshd.started()) GTEST_SKIP() << sshd.why_not();
//   ssh to 127.0.0.1:sshd.port() as sshd.user() with sshd.user_key()
//
// sshd checks keys for users it can switch to, so the tests need root; the
// privilege separation folder /run/sshd is made when it is missing.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class SshServer {
public:
    struct Options {
        bool forwarding = true;        // AllowTcpForwarding
        std::vector<std::string> extra;  // more sshd_config lines
    };
    SshServer() : SshServer(Options{}) {}
    explicit SshServer(Options options);
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& why_not() const { return why_not_; }

    std::uint16_t port() const { return port_; }
    const std::string& user() const { return user_; }
    // The private key (OpenSSH form) the server lets the user in with, and
    // the same key's twin under a passphrase.
    const std::string& user_key() const { return user_key_; }
    const std::string& encrypted_user_key() const { return encrypted_user_key_; }
    static constexpr const char* kKeyPassphrase = "correct horse";
    // "ssh-ed25519 SHA256:…", as the client must show it.
    std::string host_key_text() const;

    // The server and every connection it holds end at once, as in a crash.
    void kill_all();
    // Starts it again on the same port; `new_host_key` first replaces its key.
    bool restart(bool new_host_key = false);

private:
    bool start();
    void make_host_key();

    Options options_;
    std::string dir_;
    std::string user_;
    std::string user_key_, encrypted_user_key_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::string why_not_;
};

// The key text of `pub_file` ("ssh-ed25519 SHA256:…") as ssh-keygen -l shows it.
std::string ssh_key_text(const std::string& pub_file);

}  // namespace test_support
