#include "support/password_ssh_server.hpp"

#include <arpa/inet.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/redis_server.hpp"

namespace test_support {

namespace {

// Builds "<type> SHA256:<fingerprint>" from libssh's key type name and SHA256 hash, freeing both
// libssh buffers with libssh's own release calls.
std::string key_text(ssh_key key) {
    std::string text = ssh_key_type_to_char(ssh_key_type(key));
    unsigned char* hash = nullptr;
    size_t size = 0;
    ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &size);
    char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, size);
    text += std::string(" ") + fp;
    ssh_string_free_char(fp);
    ssh_clean_pubkey_hash(&hash);
    return text;
}

// Host must be a numeric IPv4 address; a parse failure, a socket failure (fd -1 passes through) or
// a refused connect all give -1.
int connect_loopback(const char* host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host, &a.sin_addr) != 1) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Moves bytes both ways until either side closes.
void forward(ssh_session session, ssh_channel channel, int tcp) {
    // One buffer serves both directions because each pass handles the SSH side fully before the
    // TCP side.
    char buf[16 * 1024];
    for (;;) {
        pollfd fds[2] = {{ssh_get_fd(session), POLLIN, 0}, {tcp, POLLIN, 0}};
        ::poll(fds, 2, 20);
        int n = ssh_channel_read_nonblocking(channel, buf, sizeof buf, 0);
        // Stops when the SSH side errors, ends, or has sent EOF with nothing left to read.
        if (n == SSH_ERROR || n == SSH_EOF || (n == 0 && ssh_channel_is_eof(channel))) break;
        // MSG_NOSIGNAL turns a closed TCP peer into an error instead of SIGPIPE; any short send
        // ends forwarding.
        if (n > 0 && ::send(tcp, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
        // POLLHUP is included so a hung-up peer reaches recv, which then returns 0 and ends the
        // loop.
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            ssize_t r = ::recv(tcp, buf, sizeof buf, 0);
            if (r <= 0) break;
            if (ssh_channel_write(channel, buf, static_cast<std::uint32_t>(r)) != r) break;
        }
    }
    // The channel and TCP socket are released here; the session itself stays open for serve to
    // continue with.
    ssh_channel_send_eof(channel);
    ssh_channel_close(channel);
    ssh_channel_free(channel);
    ::close(tcp);
}

}  // namespace

PasswordSshServer::PasswordSshServer(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
    ssh_init();
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) throw std::runtime_error("no host key");
    host_key_text_ = key_text(key);
    // Up to five tries, because the port from free_loopback_port can be taken before
    // ssh_bind_listen binds it.
    for (int attempt = 0; attempt < 5 && !bind_; ++attempt) {
        ssh_bind bind = ssh_bind_new();
        port_ = free_loopback_port();
        unsigned port = port_;
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port);
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key);
        if (ssh_bind_listen(bind) == SSH_OK) {
            bind_ = bind;
        } else {
            ssh_bind_free(bind);
            // After a failed listen a new key is generated for the next attempt, so host_key_text_
            // is recomputed to match the key actually served.
            if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) throw std::runtime_error("no host key");
            host_key_text_ = key_text(key);
        }
    }
    if (!bind_) throw std::runtime_error("the password SSH server could not listen");
    if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The thread starts last so loop sees bind_ and stop_pipe_ already set.
    thread_ = std::thread([this] { loop(); });
}

PasswordSshServer::~PasswordSshServer() {
    // The byte makes the pipe readable; if loop is inside serve it only notices once that session
    // ends.
    [[maybe_unused]] auto n = ::write(stop_pipe_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    ssh_bind_free(static_cast<ssh_bind>(bind_));
    ::close(stop_pipe_[0]);
    ::close(stop_pipe_[1]);
}

void PasswordSshServer::loop() {
    auto bind = static_cast<ssh_bind>(bind_);
    for (;;) {
        pollfd fds[2] = {{ssh_bind_get_fd(bind), POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(fds, 2, -1) < 0) continue;
        // The stop pipe is checked before accepting, so no new connection is taken once stopping
        // has begun.
        if (fds[1].revents) return;
        ssh_session session = ssh_new();
        if (ssh_bind_accept(bind, session) == SSH_OK) {
            // Counts accepted connections, before key exchange or authentication.
            ++sessions_;
            serve(session);
        }
        // Every session object is disconnected and freed, whether or not accept succeeded.
        ssh_disconnect(session);
        ssh_free(session);
    }
}

void PasswordSshServer::serve(void* s) {
    auto session = static_cast<ssh_session>(s);
    // Only password authentication is advertised to clients.
    ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);
    if (ssh_handle_key_exchange(session) != SSH_OK) return;
    bool authenticated = false;
    // ssh_message_get returns null once the session ends, which ends serve.
    while (ssh_message message = ssh_message_get(session)) {
        const int type = ssh_message_type(message);
        const int subtype = ssh_message_subtype(message);
        if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            const char* password = ssh_message_auth_password(message);
#pragma GCC diagnostic pop
            // Both user and password must match; a missing password fails.
            if (user_ == ssh_message_auth_user(message) && password && password_ == password) {
                authenticated = true;
                ssh_message_auth_reply_success(message, 0);
            } else {
                // A rejected attempt re-advertises password as the only method and sends the
                // default (failure) reply.
                ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
                ssh_message_reply_default(message);
            }
        } else if (type == SSH_REQUEST_AUTH) {
            ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
            ssh_message_reply_default(message);
        } else if (authenticated && type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_DIRECT_TCPIP) {
            int tcp = connect_loopback(ssh_message_channel_request_open_destination(message),
                                       ssh_message_channel_request_open_destination_port(message));
            if (tcp < 0) {
                ssh_message_reply_default(message);
            } else if (ssh_channel channel = ssh_message_channel_request_open_reply_accept(message)) {
                ssh_message_free(message);
                forward(session, channel, tcp);
                continue;
            } else {
                ::close(tcp);
            }
        } else {
            ssh_message_reply_default(message);
        }
        ssh_message_free(message);
    }
}

}  // namespace test_support
