/*
 * Opens TCP channels to a host and port through an SSH server and hands each one back as the
 * caller's end of a local socket pair, read and written like a plain socket. A registry keeps one
 * Session per server, user and credential digest; each runs on its own detached thread that
 * connects, checks the host key against the file at known_hosts_path, authenticates, and then
 * loops in serve, opening the channels of queued ChannelRequests and pumping bytes between each
 * channel and its socket pair. A caller submits a ChannelRequest and sleeps on its condition
 * variable until the thread settles it or the deadline passes. set_up refuses an unknown or
 * changed host key; only trust_ssh_host records one, and only when its fingerprint matches the one
 * given.
 */
#include "rdb/ssh_tunnel.hpp"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/wipe.hpp"
#include "base/write_all.hpp"
#include "base/xdg_paths.hpp"

namespace rdb {

namespace {

using namespace std::chrono_literals;

// How long a session with no channels or openings stays up before its thread ends it; serve reads
// it every turn, so set_ssh_idle_limit also changes sessions already running. The default is three
// minutes.
std::atomic<long long> g_idle_limit_ms{3 * 60 * 1000};

// call_once makes concurrent first connections initialise libssh exactly once.
void init_libssh() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

std::string hop_text(const std::string& host, std::uint16_t port) { return "ssh " + host_port_text(host, port); }

// strerror's text with a small first letter, as it reads after a colon.
std::string lower_first(std::string text) {
    // Only an ASCII capital is changed: "Connection refused" becomes "connection refused".
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

struct SessionFree {
    void operator()(ssh_session s) const { ssh_free(s); }
};
using OwnedSession = std::unique_ptr<ssh_session_struct, SessionFree>;

struct KeyFree {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
using OwnedKey = std::unique_ptr<ssh_key_struct, KeyFree>;

// --- host keys -------------------------------------------------------------------

std::mutex& known_hosts_mu() {
    // Allocated once and never destroyed; it serialises reading and appending the known-hosts file
    // between session threads and trust_ssh_host.
    static auto* mu = new std::mutex;
    return *mu;
}

// How the file names a host: "host" on port 22, else "[host]:port".
std::string known_hosts_name(const std::string& host, std::uint16_t port) {
    // Port 22 gives "host"; port 2222 gives "[host]:2222".
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

// "ssh-ed25519 SHA256:…", as ssh-keygen -l shows a key.
std::string key_text(ssh_key key) {
    // A key type libssh cannot name reads "unknown"; if hashing fails the text is the type alone,
    // with no fingerprint.
    std::string text = ssh_key_type_to_char(ssh_key_type(key)) ? ssh_key_type_to_char(ssh_key_type(key)) : "unknown";
    unsigned char* hash = nullptr;
    size_t size = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &size) == 0) {
        if (char* fp = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, size)) {
            text += " ";
            text += fp;
            ssh_string_free_char(fp);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    return text;
}

// The text after the first space: "ssh-ed25519 SHA256:x" gives "SHA256:x". Without a space find
// gives npos, npos + 1 wraps to 0, and the whole text is returned.
std::string fingerprint_of(const std::string& key_text) { return key_text.substr(key_text.find(' ') + 1); }

struct KnownKey {
    enum State { Unknown, Same, Changed } state = Unknown;
    std::string recorded;  // key_text of a recorded key that differs
};

// Looks the host up in the known-hosts file. The caller holds known_hosts_mu.
KnownKey look_up_host_key(const std::string& name, ssh_key shown) {
    // A line whose key equals the shown one returns Same at once, even after lines with other
    // keys; otherwise the first other key for this name makes Changed. A missing file reads as no
    // lines, so Unknown.
    KnownKey known;
    std::ifstream file(known_hosts_path());
    std::string line;
    while (std::getline(file, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        ssh_knownhosts_entry* entry = nullptr;
        if (ssh_known_hosts_parse_line(name.c_str(), line.c_str(), &entry) == SSH_OK && entry) {
            if (ssh_key_cmp(shown, entry->publickey, SSH_KEY_CMP_PUBLIC) == 0) {
                ssh_knownhosts_entry_free(entry);
                return KnownKey{KnownKey::Same, {}};
            }
            // Only the first differing key is kept for the message; later ones leave known as it
            // is.
            if (known.state == KnownKey::Unknown) known = KnownKey{KnownKey::Changed, key_text(entry->publickey)};
        }
        if (entry) ssh_knownhosts_entry_free(entry);
    }
    return known;
}

// Appends "name type base64" to the file. The caller holds known_hosts_mu.
Status record_host_key(const std::string& name, ssh_key key, const std::string& hop) {
    char* b64 = nullptr;
    // The line is "name type base64" followed by a newline, the form look_up_host_key parses back.
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64)
        return refusal(hop + ": the host key could not be written out");
    std::string line = name + " " + ssh_key_type_to_char(ssh_key_type(key)) + " " + b64 + "\n";
    ssh_string_free_char(b64);
    const auto path = known_hosts_path();
    std::error_code ec;
    // A failure here lands in ec and is not reported; if the folder is really missing, open below
    // fails and that error is returned.
    std::filesystem::create_directories(path.parent_path(), ec);
    ::chmod(path.parent_path().c_str(), 0700);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0 || !base::write_all(fd.get(), line)) {
        int err = errno;
        return refusal(hop + ": could not record the host key in " + path.string() + ": " + errno_text(err));
    }
    return base::Unit{};
}

// --- a libssh session driven to a deadline ---------------------------------------------

// Runs a non-blocking libssh step until it answers something other than
// `again`, waiting for the socket in between; `timed_out` when the deadline
// passed first.
template <typename Step>
int drive(ssh_session session, int fd, Clock::time_point deadline, int again, bool& timed_out, Step step) {
    // POLLIN is always awaited, since libssh needs the server's next packet; POLLOUT only while
    // libssh holds output it could not send. On timeout the step's last code is returned with
    // timed_out set, so callers check timed_out before rc.
    timed_out = false;
    for (;;) {
        int rc = step();
        if (rc != again) return rc;
        short events = POLLIN;
        if (ssh_get_poll_flags(session) & SSH_WRITE_PENDING) events |= POLLOUT;
        int err = wait_for(fd, events, deadline);
        if (err == ETIMEDOUT) {
            timed_out = true;
            return rc;
        }
        // Any other poll failure is reported as SSH_ERROR, like a failed step.
        if (err != 0) return SSH_ERROR;
    }
}

std::string libssh_error(ssh_session session) {
    const char* text = ssh_get_error(session);
    // An empty or null text becomes "unknown error", so messages never end in a bare colon.
    return text && *text ? text : "unknown error";
}

// A connected, key-exchanged session whose host key has not been judged yet.
struct Contact {
    // The fields hold the socket, the libssh session that uses it, and the server's host key,
    // which make_contact leaves for its caller to judge.
    UniqueFd fd;
    OwnedSession session;
    OwnedKey host_key;
};

Result<Contact> make_contact(const std::string& host, std::uint16_t port, const std::string& username,
                             std::chrono::milliseconds connect_limit, Clock::time_point deadline) {
    // The path is: TCP connection, a new session bound to that socket, the handshake driven to the
    // deadline, then the server's host key. Each step's failure becomes an error prefixed with
    // "ssh host:port".
    init_libssh();
    const std::string hop = hop_text(host, port);
    auto tcp = connect_tcp(host, port, connect_limit, deadline);
    if (!tcp) {
        const TcpFailure& f = tcp.error();
        // A nonzero err means a connection was tried: its errno text is reworded after the hop, as
        // in "ssh h:22: connection refused". Zero means resolution failed, and the resolver's
        // description is kept.
        if (f.err != 0) return network_error(hop + ": " + lower_first(errno_text(f.err)));
        return network_error(hop + ": " + f.error.description);
    }
    Contact c;
    c.fd = std::move(tcp->fd);
    c.session.reset(ssh_new());
    if (!c.session) return refusal(hop + ": libssh could not make a session");
    ssh_session s = c.session.get();
    int fd = c.fd.get();
    // libssh reads the port through an int pointer, so the 16-bit value is widened first.
    int port_number = port;
    int no = 0;
    int quiet = SSH_LOG_NOLOG;
    const std::string known = known_hosts_path().string();
    const std::string folder = known_hosts_path().parent_path().string();
    // Only what is given here counts: no ~/.ssh/config, no agent, no default keys.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &quiet);
    ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port_number);
    if (!username.empty()) ssh_options_set(s, SSH_OPTIONS_USER, username.c_str());
    // Both the user and the global known-hosts options name this program's own file.
    ssh_options_set(s, SSH_OPTIONS_SSH_DIR, folder.c_str());
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known.c_str());
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known.c_str());
    // libssh works on the socket connect_tcp already opened, and non-blocking mode lets drive
    // enforce the deadline.
    ssh_options_set(s, SSH_OPTIONS_FD, &fd);
    ssh_set_blocking(s, 0);

    bool timed_out = false;
    int rc = drive(s, fd, deadline, SSH_AGAIN, timed_out, [&] { return ssh_connect(s); });
    if (timed_out) return network_error(hop + ": no SSH handshake within the time limit");
    if (rc != SSH_OK) return network_error(hop + ": the SSH handshake failed: " + libssh_error(s));
    ssh_key key = nullptr;
    // The key is only fetched here; set_up and trust_ssh_host each compare it with the file.
    if (ssh_get_server_publickey(s, &key) != SSH_OK || !key)
        return network_error(hop + ": the server showed no host key");
    c.host_key.reset(key);
    return c;
}

// PUBLICKEY and PASSWORD together give "publickey, password"; zero, or only bits other than these
// five, give "none of ours".
std::string methods_text(int methods) {
    std::string out;
    auto add = [&](int bit, const char* name) {
        if (!(methods & bit)) return;
        if (!out.empty()) out += ", ";
        out += name;
    };
    add(SSH_AUTH_METHOD_PUBLICKEY, "publickey");
    add(SSH_AUTH_METHOD_PASSWORD, "password");
    add(SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive");
    add(SSH_AUTH_METHOD_GSSAPI_MIC, "gssapi-with-mic");
    add(SSH_AUTH_METHOD_HOSTBASED, "hostbased");
    return out.empty() ? "none of ours" : out;
}

struct Asked {
    bool asked = false;
};

// Called by libssh when it needs a passphrase: it notes the request and returns -1, so nothing
// prompts and the import fails.
int no_passphrase(const char*, char*, size_t, int, int, void* user) {
    static_cast<Asked*>(user)->asked = true;
    return -1;
}

Result<OwnedKey> read_private_key(const SshTarget& t, const std::string& hop) {
    Asked asked;
    ssh_key key = nullptr;
    // An empty passphrase is passed as null, so an encrypted key makes libssh call no_passphrase.
    int rc = ssh_pki_import_privkey_base64(t.key.c_str(), t.passphrase.empty() ? nullptr : t.passphrase.c_str(),
                                           no_passphrase, &asked, &key);
    if (rc == SSH_OK && key) return OwnedKey(key);
    if (key) ssh_key_free(key);
    // The "ENCRYPTED" text also catches an encrypted key whose import failed without calling the
    // callback, so the message asks for a passphrase rather than calling the key unreadable.
    if (t.passphrase.empty() && (asked.asked || t.key.find("ENCRYPTED") != std::string::npos))
        return refusal(hop + ": the private key is encrypted: give its passphrase");
    if (!t.passphrase.empty())
        return refusal(hop + ": the private key could not be read: a wrong passphrase, or not an OpenSSH or PEM key");
    return refusal(hop + ": the private key is not an OpenSSH or PEM private key");
}

// Authenticates with the key, then the password (also as the answer to a
// keyboard-interactive prompt, which many servers use for passwords).
Status authenticate(ssh_session s, int fd, const SshTarget& t, const OwnedKey& key, Clock::time_point deadline,
                    const std::string& hop) {
    // Denied or partial public-key results fall through to the password; only success, an error or
    // the deadline end the method early.
    bool timed_out = false;
    int rc = SSH_AUTH_DENIED;
    if (key) {
        rc = drive(s, fd, deadline, SSH_AUTH_AGAIN, timed_out,
                   [&] { return ssh_userauth_publickey(s, nullptr, key.get()); });
        if (timed_out) return network_error(hop + ": no answer to the authentication within the time limit");
        if (rc == SSH_AUTH_SUCCESS) return base::Unit{};
        if (rc == SSH_AUTH_ERROR) return network_error(hop + ": authentication failed: " + libssh_error(s));
    }
    if (!t.password.empty()) {
        int methods = ssh_userauth_list(s, nullptr);
        // A zero list is taken as unknown, so the password is tried anyway.
        if (methods == 0 || (methods & SSH_AUTH_METHOD_PASSWORD)) {
            rc = drive(s, fd, deadline, SSH_AUTH_AGAIN, timed_out,
                       [&] { return ssh_userauth_password(s, nullptr, t.password.c_str()); });
            if (timed_out) return network_error(hop + ": no answer to the authentication within the time limit");
            if (rc == SSH_AUTH_SUCCESS) return base::Unit{};
            if (rc == SSH_AUTH_ERROR) return network_error(hop + ": authentication failed: " + libssh_error(s));
        }
        // The list is asked again after the password attempt, since the server may answer with a
        // different set.
        methods = ssh_userauth_list(s, nullptr);
        if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
            // Every prompt of a round is answered with the password; at most four rounds run, and
            // the loop stops at the first result other than SSH_AUTH_INFO.
            for (int round = 0; round < 4; ++round) {
                rc = drive(s, fd, deadline, SSH_AUTH_AGAIN, timed_out,
                           [&] { return ssh_userauth_kbdint(s, nullptr, nullptr); });
                if (timed_out) return network_error(hop + ": no answer to the authentication within the time limit");
                if (rc != SSH_AUTH_INFO) break;
                int prompts = ssh_userauth_kbdint_getnprompts(s);
                for (int i = 0; i < prompts; ++i) ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), t.password.c_str());
            }
            if (rc == SSH_AUTH_SUCCESS) return base::Unit{};
        }
    }
    // Reached after every method failed or was not offered; the message lists what the server
    // still accepts.
    return refusal(hop + ": authentication failed (the server accepts: " + methods_text(ssh_userauth_list(s, nullptr)) +
                   ")");
}

// --- kept sessions ------------------------------------------------------------------------

// One request for a channel, shared by the request (which may give up
// waiting) and the session thread.
struct ChannelRequest {
    std::string host;
    std::uint16_t port = 0;
    Clock::time_point deadline;

    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    // Set by the caller, under mu, when its wait times out; from then on settle refuses.
    bool abandoned = false;
    bool stale = false;  // failed because a session that had worked ended: worth one more try
    std::optional<Error> error;
    // The caller's end of the socket pair, valid only when done is set without an error.
    UniqueFd near;

    // Hands the outcome over; false when nobody waits for it any more.
    bool settle(std::optional<Error> failure, UniqueFd fd, bool was_stale = false) {
        // Under the same lock as the caller's check of done and its setting of abandoned: either
        // the caller sees the outcome or the thread sees the abandon. When false is returned, fd
        // is destroyed here and its descriptor closed.
        std::lock_guard lock(mu);
        if (abandoned) return false;
        error = std::move(failure);
        near = std::move(fd);
        stale = was_stale;
        done = true;
        cv.notify_one();
        return true;
    }
};

class Registry;

// One SSH connection and its channels. mu_ guards queued_, ended_, stopping_ and ready_, the state
// other threads touch through submit, stop and ended; the remaining fields are used only by the
// session thread in run, serve and end.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Registry& registry, std::string key, SshTarget target, std::chrono::milliseconds connect_limit,
            Clock::time_point deadline)
        : registry_(registry), key_(std::move(key)), target_(std::move(target)), hop_(hop_text(target_.host, target_.port)),
          connect_limit_(connect_limit), setup_deadline_(deadline) {
        // submit and stop write to this counter so that serve's poll returns and looks at the
        // queue or the stop flag.
        wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        // Packets for one channel are often read while another is served:
        // these only note that something came, and the loop looks again.
        ssh_callbacks_init(&callbacks_);
        callbacks_.userdata = this;
        callbacks_.channel_data_function = [](ssh_session, ssh_channel, void*, uint32_t, int, void* self) {
            // serve compares activity_ before and after a pass, and another pass runs when any of
            // these was called.
            ++static_cast<Session*>(self)->activity_;
            return 0;  // left in the channel's buffer, read from there
        };
        callbacks_.channel_eof_function = [](ssh_session, ssh_channel, void* self) {
            ++static_cast<Session*>(self)->activity_;
        };
        callbacks_.channel_close_function = [](ssh_session, ssh_channel, void* self) {
            ++static_cast<Session*>(self)->activity_;
        };
        callbacks_.channel_write_wontblock_function = [](ssh_session, ssh_channel, uint32_t, void* self) {
            ++static_cast<Session*>(self)->activity_;
            return 0;
        };
    }
    // set_up wipes the credentials after authenticating, but returns before that on a bad key, a
    // failed contact or a refused host key; the destructor covers those paths.
    ~Session() { wipe_credentials(); }

    void start();
    // Queues a request; false once the session has ended.
    bool submit(std::shared_ptr<ChannelRequest> request);
    void stop();
    bool ended() const {
        std::lock_guard lock(mu_);
        return ended_;
    }
    const std::string& key() const { return key_; }

private:
    // A channel made and asked for, whose forward is not yet open; the request is settled once it
    // opens or fails.
    struct Opening {
        ssh_channel channel;
        std::shared_ptr<ChannelRequest> request;
    };
    // Each direction holds one chunk and the offset written so far; a new chunk is read only after
    // the last one is fully passed on.
    struct Bridge {
        ssh_channel channel = nullptr;
        UniqueFd near;          // our end of the request's socket pair
        std::string to_remote;  // read from the request, not yet in the channel
        std::size_t to_remote_at = 0;
        std::string to_local;  // read from the channel, not yet given to the request
        std::size_t to_local_at = 0;
        bool remote_eof = false;
        bool near_shut = false;
    };

    void run();
    Status set_up();
    void serve();
    void wake();
    void end(const std::string& reason);
    void wipe_credentials();
    void begin_openings();
    void advance_openings();
    // Moves what can move; false when the bridge is over.
    bool pump(Bridge& b);
    static void close_channel(ssh_channel channel);

    Registry& registry_;
    const std::string key_;
    SshTarget target_;
    const std::string hop_;
    const std::chrono::milliseconds connect_limit_;
    // The deadline of the request that created the session; it bounds setup alone, not later
    // requests.
    const Clock::time_point setup_deadline_;

    mutable std::mutex mu_;
    std::deque<std::shared_ptr<ChannelRequest>> queued_;
    bool ended_ = false;
    bool stopping_ = false;
    bool ready_ = false;  // set up once; a later failure of its requests is stale

    UniqueFd wake_;
    UniqueFd tcp_;
    OwnedSession session_;
    std::vector<Opening> openings_;
    std::list<Bridge> bridges_;
    ssh_event event_ = nullptr;  // takes in the session's input when no channel does
    ssh_channel_callbacks_struct callbacks_{};
    // Touched only inside libssh calls the session thread makes, so it needs no lock.
    unsigned long activity_ = 0;  // bumped by the callbacks
    // One 64 KiB scratch area for every bridge: pump copies each read into the bridge's own string
    // before the area is used again.
    std::string buffer_ = std::string(64 * 1024, '\0');
};

class Registry {
public:
    std::shared_ptr<Session> session_for(const SshTarget& target, std::chrono::milliseconds connect_limit,
                                         Clock::time_point deadline) {
        std::string key = key_of(target);
        std::lock_guard lock(mu_);
        // An ended session stays in the map until it calls ended(); it is skipped and replaced
        // under the same key.
        if (auto it = sessions_.find(key); it != sessions_.end() && !it->second->ended()) return it->second;
        auto session = std::make_shared<Session>(*this, key, target, connect_limit, deadline);
        sessions_[key] = session;
        // running_ counts threads that have not yet called thread_done, which stop_all waits on.
        ++running_;
        session->start();
        return session;
    }

    // A session thread that has ended says so.
    void ended(Session* session) {
        std::lock_guard lock(mu_);
        // The entry is erased only if it is still this session, so a replacement made under the
        // same key is kept.
        if (auto it = sessions_.find(session->key()); it != sessions_.end() && it->second.get() == session)
            sessions_.erase(it);
    }
    void thread_done() {
        std::lock_guard lock(mu_);
        --running_;
        done_cv_.notify_all();
    }

    void stop_all() {
        std::vector<std::shared_ptr<Session>> all;
        {
            std::lock_guard lock(mu_);
            // Sessions are gathered under the lock and stopped after it is released.
            for (auto& [key, s] : sessions_) all.push_back(s);
        }
        for (auto& s : all) s->stop();
        // The threads only send their goodbye: never hold the exit for long.
        std::unique_lock lock(mu_);
        // Waits at most two seconds for running_ to reach zero, then returns whether or not every
        // thread has finished.
        done_cv_.wait_for(lock, 2s, [&] { return running_ == 0; });
    }

    std::size_t count() {
        std::lock_guard lock(mu_);
        return sessions_.size();
    }

private:
    // The server, the user and a keyed digest of the credentials: a request
    // with another password never rides on a session the right one opened,
    // and the map holds nothing a secret could be guessed back from.
    std::string key_of(const SshTarget& t) {
        // A random secret made once per process, so the same credentials give a different key in
        // each run.
        static unsigned char secret[32];
        static std::once_flag once;
        std::call_once(once, [] { RAND_bytes(secret, sizeof secret); });
        // Password, key and passphrase are joined with NUL bytes, digested with HMAC-SHA256, and
        // the joined copy is wiped.
        std::string material = t.password + '\0' + t.key + '\0' + t.passphrase;
        unsigned char mac[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        HMAC(EVP_sha256(), secret, sizeof secret, reinterpret_cast<const unsigned char*>(material.data()),
             material.size(), mac, &size);
        base::wipe(material);
        // The key is username, '@', host_port_text of host and port, '#', then the 32 raw digest
        // bytes.
        return t.username + "@" + host_port_text(t.host, t.port) + "#" + std::string(reinterpret_cast<char*>(mac), size);
    }

    std::mutex mu_;
    std::condition_variable done_cv_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
    std::size_t running_ = 0;
};

Registry& registry() {
    // Allocated once and never destroyed, shared by every caller.
    static auto* r = new Registry;
    return *r;
}

void Session::start() {
    // The thread keeps the session alive until it ends.
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

bool Session::submit(std::shared_ptr<ChannelRequest> request) {
    {
        std::lock_guard lock(mu_);
        // Checked and pushed under mu_, so a request either lands before end() swaps the queue
        // out, and is settled by it, or is refused here.
        if (ended_) return false;
        queued_.push_back(std::move(request));
    }
    wake();
    return true;
}

void Session::stop() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    wake();
}

void Session::wake() {
    std::uint64_t one = 1;
    // Adds 1 to the eventfd counter; the result is ignored.
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
}

void Session::wipe_credentials() {
    base::wipe(target_.password);
    base::wipe(target_.key);
    base::wipe(target_.passphrase);
}

void Session::run() {
    // A setup failure fails the queued requests without the stale mark, because ready_ is still
    // false.
    if (auto ready = set_up(); !ready) {
        end(ready.error().description);
    } else {
        {
            std::lock_guard lock(mu_);
            // Set before serve, so any failure end() reports from now on is marked stale and
            // open_ssh_channel tries once more.
            ready_ = true;
        }
        serve();
    }
    // Called last, after end() has run on every path through run.
    registry_.thread_done();
}

Status Session::set_up() {
    OwnedKey key;
    // The private key is read before any connection, so a bad key or a missing passphrase fails
    // without network traffic.
    if (!target_.key.empty()) {
        auto read = read_private_key(target_, hop_);
        if (!read) return read.error();
        key = std::move(*read);
    }
    auto contact = make_contact(target_.host, target_.port, target_.username, connect_limit_, setup_deadline_);
    if (!contact) return contact.error();
    tcp_ = std::move(contact->fd);
    session_ = std::move(contact->session);

    const std::string shown = key_text(contact->host_key.get());
    KnownKey known;
    {
        std::lock_guard lock(known_hosts_mu());
        known = look_up_host_key(known_hosts_name(target_.host, target_.port), contact->host_key.get());
    }
    // The host key is judged before authenticate runs, so no credential is sent to an unknown or
    // changed server.
    if (known.state == KnownKey::Unknown)
        return refusal(hop_ + ": the host key is not known yet (" + shown + "); trust it to connect");
    if (known.state == KnownKey::Changed)
        return refusal(hop_ + ": the host key has changed: known " + known.recorded + ", the server now shows " + shown +
                       "; not connecting");

    auto authenticated = authenticate(session_.get(), tcp_.get(), target_, key, setup_deadline_, hop_);
    // The key is freed and the credentials wiped whatever authentication answered.
    key.reset();
    wipe_credentials();
    return authenticated;
}

void Session::close_channel(ssh_channel channel) {
    if (ssh_channel_is_open(channel)) ssh_channel_close(channel);
    // Freed for good once the server's close arrives (or with the session).
    ssh_channel_free(channel);
}

void Session::end(const std::string& reason) {
    std::deque<std::shared_ptr<ChannelRequest>> queued;
    bool stale;
    {
        std::lock_guard lock(mu_);
        // From here submit refuses, and the swapped-out queue cannot gain new requests.
        ended_ = true;
        queued.swap(queued_);
        stale = ready_;
    }
    // Taken out of the registry first, so the next session_for starts a new session.
    registry_.ended(this);
    const Error error = network_error(reason);
    // Requests that were abandoned refuse the outcome, and settle just returns false for them.
    for (auto& r : queued) r->settle(error, {}, stale);
    for (auto& o : openings_) o.request->settle(error, {}, stale);
    openings_.clear();
    // Closing the near ends tells the requests reading them that the stream is over.
    bridges_.clear();
    // The event stops watching the session before the session is freed.
    if (event_) {
        ssh_event_remove_session(event_, session_.get());
        ssh_event_free(event_);
        event_ = nullptr;
    }
    if (session_) {
        if (ssh_is_connected(session_.get())) ssh_disconnect(session_.get());
        session_.reset();  // frees the channels with it
    }
    tcp_.reset();
}

// Drains the whole queue into openings_; the forward is only asked for later, by advance_openings.
void Session::begin_openings() {
    std::deque<std::shared_ptr<ChannelRequest>> queued;
    {
        std::lock_guard lock(mu_);
        queued.swap(queued_);
    }
    for (auto& r : queued) {
        {
            std::lock_guard lock(r->mu);
            // A caller that already gave up gets no channel.
            if (r->abandoned) continue;
        }
        ssh_channel channel = ssh_channel_new(session_.get());
        if (!channel) {
            r->settle(network_error(hop_ + ": libssh could not make a channel"), {});
            continue;
        }
        openings_.push_back({channel, std::move(r)});
    }
}

void Session::advance_openings() {
    // i advances only past openings still in progress; a finished one is erased at i, so with [A,
    // B, C] and B done, C moves into slot 1 and is looked at next.
    for (std::size_t i = 0; i < openings_.size();) {
        Opening& o = openings_[i];
        int rc = ssh_channel_open_forward(o.channel, o.request->host.c_str(), o.request->port, "127.0.0.1", 0);
        if (rc == SSH_AGAIN) {
            ++i;
            continue;
        }
        if (rc == SSH_OK) {
            int pair[2];
            // pair[0] goes to the request as its socket; pair[1] stays in the bridge as near.
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
                int err = errno;
                o.request->settle(network_error(hop_ + ": socketpair: " + errno_text(err)), {});
                close_channel(o.channel);
            } else if (o.request->settle(std::nullopt, UniqueFd(pair[0]))) {
                // The callbacks are attached only once a bridge exists to serve the channel.
                ssh_set_channel_callbacks(o.channel, &callbacks_);
                Bridge& b = bridges_.emplace_back();
                b.channel = o.channel;
                b.near.reset(pair[1]);
            } else {
                ::close(pair[1]);  // the request gave up: its end closed with it
                close_channel(o.channel);
            }
        } else {
            // A session that died fails its openings as stale (end() does it).
            if (!ssh_is_connected(session_.get())) return;
            // "Channel opening failure: channel 43 error (2) Connection refused"
            std::string why = libssh_error(session_.get());
            if (auto at = why.find(") "); why.starts_with("Channel opening failure") && at != std::string::npos)
                why = why.substr(at + 2);
            // With libssh's text from the comment above, the message ends "(Connection refused)".
            o.request->settle(network_error(hop_ + ": the SSH server refused a channel to " +
                                            host_port_text(o.request->host, o.request->port) + " (" + why + ")"),
                              {});
            // This channel never opened, so it is freed without a close.
            ssh_channel_free(o.channel);
        }
        openings_.erase(openings_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Each direction runs at most 16 rounds of one 64 KiB chunk, which bounds how long one busy bridge
// holds the thread in a single pass.
bool Session::pump(Bridge& b) {
    // Request → channel.
    for (int rounds = 0; rounds < 16; ++rounds) {
        if (b.to_remote_at == b.to_remote.size()) {
            ssize_t n = ::recv(b.near.get(), buffer_.data(), buffer_.size(), 0);
            // false makes serve close the channel and erase the bridge, which closes near.
            if (n == 0) return false;  // the request is done (or was cancelled)
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                return false;
            }
            b.to_remote.assign(buffer_.data(), static_cast<std::size_t>(n));
            b.to_remote_at = 0;
        }
        std::uint32_t window = ssh_channel_window_size(b.channel);
        if (window == 0) break;  // the server's window update comes with a later packet
        std::size_t left = b.to_remote.size() - b.to_remote_at;
        // At most the open window is written: with 64 KiB left and a 32 KiB window, 32 KiB goes
        // out and the loop breaks until the window grows.
        int n = ssh_channel_write(b.channel, b.to_remote.data() + b.to_remote_at,
                                  static_cast<std::uint32_t>(std::min<std::size_t>(left, window)));
        if (n < 0) return false;
        b.to_remote_at += static_cast<std::size_t>(n);
        if (b.to_remote_at < b.to_remote.size()) break;
    }
    // Channel → request.
    for (int rounds = 0; rounds < 16; ++rounds) {
        if (b.to_local_at == b.to_local.size() && !b.remote_eof) {
            int n = ssh_channel_read_nonblocking(b.channel, buffer_.data(), static_cast<std::uint32_t>(buffer_.size()), 0);
            if (n > 0) {
                b.to_local.assign(buffer_.data(), static_cast<std::size_t>(n));
                b.to_local_at = 0;
            } else if (n == SSH_EOF || n == SSH_ERROR || (n == 0 && ssh_channel_is_eof(b.channel))) {
                b.remote_eof = true;
            } else {
                break;
            }
        }
        if (b.to_local_at < b.to_local.size()) {
            // MSG_NOSIGNAL makes a request that closed its end give EPIPE, which ends the bridge,
            // rather than raising SIGPIPE.
            ssize_t n = ::send(b.near.get(), b.to_local.data() + b.to_local_at, b.to_local.size() - b.to_local_at,
                               MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
                return false;
            }
            b.to_local_at += static_cast<std::size_t>(n);
            if (b.to_local_at < b.to_local.size()) break;
        }
        if (b.remote_eof) break;
    }
    // Done once, after every byte from the server has been passed on; the bridge remains until the
    // request closes its end and recv returns 0.
    if (b.remote_eof && b.to_local_at == b.to_local.size() && !b.near_shut) {
        // The server side has closed: the request reads the end of the stream.
        ::shutdown(b.near.get(), SHUT_WR);
        b.near_shut = true;
    }
    return true;
}

void Session::serve() {
    // Watches the session for input no channel asks for; without it serve ends the session at
    // once.
    event_ = ssh_event_new();
    if (!event_ || ssh_event_add_session(event_, session_.get()) != SSH_OK) {
        end(hop_ + ": libssh could not watch the session");
        return;
    }
    auto idle_since = Clock::now();
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (stopping_) break;
        }
        begin_openings();
        // Until nothing more arrives: what one channel's read brought in for
        // another is served in the same turn.
        for (int pass = 0; pass < 64; ++pass) {
            const unsigned long before = activity_;
            advance_openings();
            for (auto it = bridges_.begin(); it != bridges_.end();) {
                if (pump(*it)) {
                    ++it;
                    continue;
                }
                close_channel(it->channel);
                it = bridges_.erase(it);
            }
            if (activity_ == before) break;
        }
        if (ssh_get_status(session_.get()) & (SSH_CLOSED | SSH_CLOSED_ERROR) || !ssh_is_connected(session_.get())) {
            end(hop_ + ": the SSH session ended");
            return;
        }

        // idle_since moves forward on every busy turn, so the idle limit counts from the moment
        // the last bridge or opening went away.
        const bool busy = !bridges_.empty() || !openings_.empty();
        const auto now = Clock::now();
        if (busy) idle_since = now;
        const auto idle_limit = std::chrono::milliseconds(g_idle_limit_ms.load());
        if (!busy && now - idle_since >= idle_limit) {
            bool queued;
            {
                std::lock_guard lock(mu_);
                queued = !queued_.empty();
            }
            // A queued request keeps the session alive; begin_openings takes it on the next turn.
            if (!queued) break;
        }

        fds.clear();
        // fds[0] is the wake eventfd, fds[1] the SSH socket, and from fds[2] one entry per bridge
        // in bridges_ order.
        fds.push_back({wake_.get(), POLLIN, 0});
        short session_events = POLLIN;
        if (ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) session_events |= POLLOUT;
        fds.push_back({tcp_.get(), session_events, 0});
        for (const Bridge& b : bridges_) {
            short events = 0;
            // A bridge with events 0 still has POLLHUP and POLLERR reported, which wakes the loop
            // so pump sees the closed end.
            if (b.to_remote_at == b.to_remote.size()) events |= POLLIN;
            if (b.to_local_at < b.to_local.size()) events |= POLLOUT;
            fds.push_back({b.near.get(), events, 0});
        }
        auto until = busy ? Clock::time_point::max() : idle_since + idle_limit;
        // An answer to an opening can be read while a channel is served, and
        // nothing calls it back: openings are looked at again soon.
        if (!openings_.empty()) until = std::min(until, now + 5ms);
        for (const Opening& o : openings_)
            if (ssh_channel_is_open(o.channel)) until = now;
        int timeout = -1;
        if (until != Clock::time_point::max()) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            // Rounded up by one millisecond and kept between zero and one hour: 2.4 ms left gives
            // 2, then 3.
            timeout = static_cast<int>(std::clamp<long long>(ms + 1, 0, 60 * 60 * 1000));
        }
        int r = ::poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno != EINTR) {
            int err = errno;
            end(hop_ + ": poll: " + errno_text(err));
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            // Reading resets the eventfd counter, so it stops being readable until the next write.
            [[maybe_unused]] auto n = ::read(wake_.get(), &count, sizeof count);
        }
        // Input no channel asked for (a server's goodbye, its keep-alive, the
        // end of the connection) is taken in here.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ssh_event_dopoll(event_, 0);
        // Sends output libssh holds back; the 0 timeout keeps the flush from waiting.
        if (fds[1].revents & POLLOUT) ssh_blocking_flush(session_.get(), 0);
    }
    // Reached through a stop, or after the idle limit passed with nothing queued.
    end(hop_ + ": the SSH session was closed");
}

}  // namespace

std::filesystem::path known_hosts_path() { return base::config_folder() / "known_hosts"; }

Result<UniqueFd> open_ssh_channel(const SshTarget& ssh, const std::string& host, std::uint16_t port,
                                  std::chrono::milliseconds connect_limit, Clock::time_point deadline) {
    const std::string hop = hop_text(ssh.host, ssh.port);
    // A kept session may turn out to have died (the server restarted): a
    // request that failed on it gets one more try on a fresh one.
    for (int attempt = 0;; ++attempt) {
        auto session = registry().session_for(ssh, connect_limit, deadline);
        auto request = std::make_shared<ChannelRequest>();
        request->host = host;
        request->port = port;
        request->deadline = deadline;
        if (!session->submit(request)) {
            // The session ended between session_for and submit; session_for skips ended sessions,
            // so the retry starts a fresh one.
            if (attempt == 0) continue;
            return network_error(hop + ": the SSH session ended");
        }
        std::unique_lock lock(request->mu);
        if (!request->cv.wait_until(lock, deadline, [&] { return request->done; })) {
            // Still under request->mu: a later settle sees abandoned and closes its socket rather
            // than handing it over.
            request->abandoned = true;
            return network_error(hop + ": Connection timed out");
        }
        if (!request->error) return std::move(request->near);
        if (request->stale && attempt == 0 && Clock::now() < deadline) continue;
        return *request->error;
    }
}

Status trust_ssh_host(const std::string& host, const std::string& port, const std::string& fingerprint,
                      std::chrono::milliseconds limit) {
    auto target = ssh_host_and_port(host, port);
    if (!target) return target.error();
    const std::string hop = hop_text(target->host, target->port);
    // The fingerprint must be "SHA256:" followed by at least one character.
    if (!fingerprint.starts_with("SHA256:") || fingerprint.size() <= 7)
        return refusal(hop + ": the fingerprint to trust must be a SHA256: fingerprint");
    const auto deadline = Clock::now() + limit;
    // An empty username and no authentication: only the handshake and the server's host key are
    // needed.
    auto contact = make_contact(target->host, target->port, "", limit, deadline);
    if (!contact) return contact.error();
    const std::string shown = key_text(contact->host_key.get());
    Status result = base::Unit{};
    {
        std::lock_guard lock(known_hosts_mu());
        const std::string name = known_hosts_name(target->host, target->port);
        KnownKey known = look_up_host_key(name, contact->host_key.get());
        // A key already recorded as Same leaves result as success and writes nothing.
        if (known.state == KnownKey::Changed) {
            result = refusal(hop + ": another host key is recorded for this server (" + known.recorded +
                             "); remove its line from " + known_hosts_path().string() + " to trust a new one");
        } else if (known.state == KnownKey::Unknown) {
            if (fingerprint_of(shown) != fingerprint)
                result = refusal(hop + ": the server now shows " + shown + ", not " + fingerprint +
                                 "; nothing was trusted");
            else
                result = record_host_key(name, contact->host_key.get(), hop);
        }
    }
    // Disconnects only; the session, key and socket are freed when contact goes out of scope.
    ssh_disconnect(contact->session.get());
    return result;
}

// Stops every session and waits up to two seconds for their threads.
void close_ssh_sessions() { registry().stop_all(); }

std::size_t ssh_session_count() { return registry().count(); }

// Takes effect on the next turn of every serve loop, running sessions included.
void set_ssh_idle_limit(std::chrono::milliseconds limit) { g_idle_limit_ms = limit.count(); }

}  // namespace rdb
