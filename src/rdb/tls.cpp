/*
 * Carries a Stream over TLS with OpenSSL. prepare_tls takes a shared SSL_CTX from a process-wide
 * cache, keyed by the authorities' digest and the verify setting, and parses the client
 * certificate, chain and key once. start_tls consumes that setup: it builds a TlsStream on a
 * connected socket, sets the name to verify and to send, offers a kept session from a second
 * process-wide cache, and runs the handshake until the deadline. The SSL moves its bytes through a
 * custom BIO whose SocketIo, inside each stream's ConnState, records the end of the stream and the
 * last errno. OpenSSL callbacks reach that ConnState through ex_data to record verify errors,
 * certificate requests and new sessions, and the failure messages are built from what they record.
 */
#include "rdb/tls.hpp"

#include "rdb/connection_url.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace rdb {

namespace {

// --- owned OpenSSL objects ---------------------------------------------------

struct SslFree {
    // Overloading lets one deleter serve every Owned<T>, picking the OpenSSL free function that
    // matches T.
    void operator()(SSL* p) const { SSL_free(p); }
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(SSL_SESSION* p) const { SSL_SESSION_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, SslFree>;

// Lowercase hex of the SHA-256 digest, 64 characters for 32 bytes. It stands for a whole PEM text
// inside cache keys, so the text itself is never part of a key.
std::string sha256_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// buf is sized for an IPv6 address, the larger of the two. The name counts as a literal if either
// family parses it.
bool is_ip_literal(const std::string& name) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// --- a socket BIO that never raises SIGPIPE ------------------------------------
// OpenSSL's own socket BIO writes with write(2): a server gone away would
// end the whole program with SIGPIPE. This one sends with MSG_NOSIGNAL and
// remembers the end of the stream and the last errno for the messages.

struct SocketIo {
    int fd = -1;
    bool eof = false;
    int last_errno = 0;
};

// Returns the count sent. On EAGAIN, EWOULDBLOCK or EINTR it sets the retry flag, so SSL_get_error
// reports WANT_WRITE and TlsStream::wait polls. Any other errno is kept in last_errno for
// ssl_failure.
int bio_write(BIO* b, const char* data, int len) {
    auto* io = static_cast<SocketIo*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    ssize_t n = ::send(io->fd, data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
        BIO_set_retry_write(b);
    } else {
        io->last_errno = err;
    }
    return -1;
}

// A zero-length recv sets eof. read_some and ssl_failure check it to tell a peer that has closed
// from other failures. Retry and errno handling mirror bio_write.
int bio_read(BIO* b, char* data, int len) {
    auto* io = static_cast<SocketIo*>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    ssize_t n = ::recv(io->fd, data, static_cast<std::size_t>(len), 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0) {
        io->eof = true;
        return 0;
    }
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
        BIO_set_retry_read(b);
    } else {
        io->last_errno = err;
    }
    return -1;
}

// Only flush and end-of-file are answered. Every other control returns 0, which OpenSSL reads as
// unsupported.
long bio_ctrl(BIO* b, int cmd, long, void*) {
    switch (cmd) {
        case BIO_CTRL_FLUSH: return 1;
        case BIO_CTRL_EOF: return static_cast<SocketIo*>(BIO_get_data(b))->eof ? 1 : 0;
        default: return 0;
    }
}

// Built once, in a static initializer that runs once even with many threads, and shared by every
// stream. The create hook marks each new BIO as initialized so OpenSSL will use it.
BIO_METHOD* socket_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "keyvale socket");
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, [](BIO* b) {
            BIO_set_init(b, 1);
            return 1;
        });
        return m;
    }();
    return method;
}

// --- what each connection keeps beside its SSL -----------------------------------

struct ConnState {
    // Empty means on_new_session keeps nothing for this connection.
    std::string session_key;   // where the server's new sessions are kept
    int verify_error = 0;      // the first error of the chain check
    Owned<X509> failed_cert;   // the certificate it was about
    Owned<X509> leaf;          // the server's own certificate
    bool certificate_asked = false;  // the server asked for a client certificate we don't have
    SocketIo io;
};

// One ex_data slot for the whole process, reserved on first use. Each SSL stores its ConnState
// pointer there so the callbacks can find it.
int conn_state_index() {
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

ConnState* state_of(SSL* ssl) { return static_cast<ConnState*>(SSL_get_ex_data(ssl, conn_state_index())); }

// Called only when the server asks for a client certificate and the
// connection has none to give.
int on_certificate_asked(SSL* ssl, X509**, EVP_PKEY**) {
    // Returning 0 lets the handshake go on without a client certificate. The flag is set so that a
    // later reset can be explained as the server wanting one.
    if (ConnState* state = state_of(ssl)) state->certificate_asked = true;
    return 0;
}

// Leaves OpenSSL's verdict unchanged. On the first failure only, it records the error code, the
// certificate at fault and the server's leaf, each with an added reference that ConnState then
// owns, for verify_failure.
int on_verify(int ok, X509_STORE_CTX* ctx) {
    if (ok) return ok;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    ConnState* state = ssl ? state_of(ssl) : nullptr;
    if (state && state->verify_error == 0) {
        state->verify_error = X509_STORE_CTX_get_error(ctx);
        if (X509* cert = X509_STORE_CTX_get_current_cert(ctx)) {
            X509_up_ref(cert);
            state->failed_cert.reset(cert);
        }
        if (X509* leaf = X509_STORE_CTX_get0_cert(ctx)) {
            X509_up_ref(leaf);
            state->leaf.reset(leaf);
        }
    }
    return ok;
}

// --- kept sessions ----------------------------------------------------------------

class SessionCache {
public:
    // At most this many keys are kept. Past that, the key inserted first is dropped first.
    static constexpr std::size_t kMax = 256;

    // Takes over the caller's reference to session, and the Owned freeing any older session under
    // the same key. Only a new key enters order_, so a replaced key keeps its original place in
    // line for eviction.
    void put(const std::string& key, SSL_SESSION* session) {
        std::lock_guard lock(mu_);
        auto [it, fresh] = sessions_.try_emplace(key);
        it->second.reset(session);
        if (fresh) order_.push_back(key);
        while (order_.size() > kMax) {
            sessions_.erase(order_.front());
            order_.pop_front();
        }
    }

    // The kept session, referenced anew; nullptr when there is none.
    SSL_SESSION* get(const std::string& key) {
        std::lock_guard lock(mu_);
        auto it = sessions_.find(key);
        // A session that can no longer be resumed stays stored but is not offered.
        if (it == sessions_.end() || !SSL_SESSION_is_resumable(it->second.get())) return nullptr;
        // The extra reference belongs to the caller, who must free it. start_tls frees it once
        // SSL_set_session has taken its own.
        SSL_SESSION_up_ref(it->second.get());
        return it->second.get();
    }

    void clear() {
        std::lock_guard lock(mu_);
        sessions_.clear();
        order_.clear();
    }

private:
    std::mutex mu_;
    std::map<std::string, Owned<SSL_SESSION>> sessions_;
    std::deque<std::string> order_;
};

// Process-wide and never destroyed: a request may still run while the
// process ends.
SessionCache& kept_sessions() {
    static auto* cache = new SessionCache;
    return *cache;
}

// Without a ConnState or a session key it returns 0, which leaves the session to OpenSSL to free.
int on_new_session(SSL* ssl, SSL_SESSION* session) {
    ConnState* state = state_of(ssl);
    if (!state || state->session_key.empty()) return 0;
    kept_sessions().put(state->session_key, session);
    return 1;  // the cache holds the reference now
}

// --- contexts, one per set of authorities and verify setting -------------------------

using SharedCtx = std::shared_ptr<SSL_CTX>;

class ContextCache {
public:
    static constexpr std::size_t kMax = 16;

    // key_out is filled before the lookup. Without verify, every option set shares "no-verify" and
    // ca plays no part. With verify and no ca, the key is "verify:" plus the digest of the empty
    // text.
    Result<SharedCtx> get(const TlsOptions& options, std::string& key_out) {
        std::string key = (options.verify ? "verify:" + sha256_hex(options.ca) : std::string("no-verify"));
        key_out = key;
        {
            std::lock_guard lock(mu_);
            for (auto& [k, ctx] : contexts_)
                if (k == key) return ctx;
        }
        auto made = make(options);
        if (!made) return made;
        std::lock_guard lock(mu_);
        contexts_.emplace_back(key, *made);
        // Beyond sixteen the oldest entry is dropped. Setups and streams still holding that
        // context keep it alive through the shared_ptr.
        if (contexts_.size() > kMax) contexts_.pop_front();
        return made;
    }

private:
    static Result<SharedCtx> make(const TlsOptions& options) {
        // SslFree is the shared_ptr's deleter, so the context is freed when the cache and every
        // setup using it have let go.
        SharedCtx ctx(SSL_CTX_new(TLS_client_method()), SslFree{});
        if (!ctx) return refusal("tls: OpenSSL could not make a context");
        SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
        // Client caching with no internal store: new sessions reach only on_new_session, which
        // files them in kept_sessions.
        SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(ctx.get(), on_new_session);
        SSL_CTX_set_client_cert_cb(ctx.get(), on_certificate_asked);
        if (!options.verify) {
            SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
            return ctx;
        }
        // SSL_VERIFY_PEER makes the handshake fail on a bad chain. on_verify only records why.
        SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, on_verify);
        if (options.ca.empty()) {
            if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1)
                return refusal("tls: the system's certificate authorities could not be loaded");
            return ctx;
        }
        Owned<BIO> bio(BIO_new_mem_buf(options.ca.data(), static_cast<int>(options.ca.size())));
        X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
        int added = 0;
        // Reads certificates until PEM_read_bio_X509 fails. At the end of the text that leaves an
        // error queued, which the clear keeps out of later messages. Certificates the store
        // rejects are not counted, so text with no usable certificate is refused.
        while (Owned<X509> cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
            if (X509_STORE_add_cert(store, cert.get()) == 1) ++added;
        }
        ERR_clear_error();
        if (added == 0) return refusal("tls: the certificate authorities are not PEM certificates");
        return ctx;
    }

    std::mutex mu_;
    std::deque<std::pair<std::string, SharedCtx>> contexts_;
};

ContextCache& contexts() {
    static auto* cache = new ContextCache;
    return *cache;
}

// --- reading the client certificate and key -----------------------------------------

struct Passphrase {
    const std::string* text;
    bool asked = false;
};

// Password callback for PEM reading. It returns the passphrase length, or -1 (failing the read)
// when no passphrase was given or it is longer than size. asked records that the key was encrypted
// at all.
int give_passphrase(char* buf, int size, int, void* user) {
    auto* pass = static_cast<Passphrase*>(user);
    pass->asked = true;
    if (pass->text->empty() || static_cast<int>(pass->text->size()) > size) return -1;
    std::memcpy(buf, pass->text->data(), pass->text->size());
    return static_cast<int>(pass->text->size());
}

// --- messages ------------------------------------------------------------------------

std::string name_text(const X509_NAME* name) {
    Owned<BIO> out(BIO_new(BIO_s_mem()));
    // RFC 2253 form, but with bytes above 0x7F left unescaped, so UTF-8 in names prints as text.
    X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string time_text(const ASN1_TIME* t) {
    std::tm tm{};
    // "?" when the time is absent or cannot be converted.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return "?";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

// "DNS:localhost, IP:127.0.0.1", or the subject when the certificate names no one else.
std::string names_text(X509* cert) {
    std::string out;
    // Only DNS and IP entries are listed; other kinds are skipped. An IP entry whose length is
    // neither 4 nor 16 shows as "IP:?". When there is no extension, names is null and the loop
    // does not run.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        std::string one;
        if (name->type == GEN_DNS) {
            one = "DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                       static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
        } else if (name->type == GEN_IPADD) {
            char text[INET6_ADDRSTRLEN] = "?";
            int len = ASN1_STRING_length(name->d.iPAddress);
            const unsigned char* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
            if (len == 4) inet_ntop(AF_INET, bytes, text, sizeof text);
            if (len == 16) inet_ntop(AF_INET6, bytes, text, sizeof text);
            one = std::string("IP:") + text;
        } else {
            continue;
        }
        if (!out.empty()) out += ", ";
        out += one;
    }
    GENERAL_NAMES_free(names);
    return out.empty() ? name_text(X509_get_subject_name(cert)) : out;
}

std::string subject_and_issuer(X509* cert) {
    return "subject " + name_text(X509_get_subject_name(cert)) + ", issuer " + name_text(X509_get_issuer_name(cert));
}

// Why the chain check failed, as the user can act on it.
std::string verify_failure(const ConnState& state, SSL* ssl, const std::string& name) {
    // When on_verify recorded no leaf, the first certificate the server sent stands in for it.
    X509* leaf = state.leaf.get();
    if (!leaf) {
        if (STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl); chain && sk_X509_num(chain) > 0)
            leaf = sk_X509_value(chain, 0);
    }
    // Dates are about the certificate that is out of them (an authority's,
    // maybe); trust is told by the server's own certificate, the one a user
    // recognises.
    X509* cert = state.failed_cert ? state.failed_cert.get() : leaf;
    // Falls back to the verify result kept on the SSL when on_verify recorded no error.
    const int code = state.verify_error ? state.verify_error : static_cast<int>(SSL_get_verify_result(ssl));
    const std::string about = leaf ? " (" + subject_and_issuer(leaf) + ")" : "";
    switch (code) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "the certificate does not name " + name + (cert ? " (it names " + names_text(cert) + ")" : "");
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "the certificate has expired" +
                   (cert ? " (subject " + name_text(X509_get_subject_name(cert)) + ", not valid after " +
                               time_text(X509_get0_notAfter(cert)) + ")"
                         : "");
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "the certificate is not valid yet" +
                   (cert ? " (subject " + name_text(X509_get_subject_name(cert)) + ", not valid before " +
                               time_text(X509_get0_notBefore(cert)) + ")"
                         : "");
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return "certificate not trusted" + about;
        default:
            return std::string("certificate verification failed: ") +
                   X509_verify_cert_error_string(code) + about;
    }
}

// Whether the failure of an SSL call is our own refusal of the server's
// certificate (the rest come from the network or the server).
bool refused_certificate(SSL* ssl) {
    // Must run before ssl_failure, which clears the error queue this peeks at.
    ConnState* state = state_of(ssl);
    return ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_CERTIFICATE_VERIFY_FAILED ||
           (state && state->verify_error != 0);
}

// The failure of an SSL call that returned `ret`, without the hop.
std::string ssl_failure(SSL* ssl, int ret, const std::string& name, bool handshake) {
    // The kind and the last queued reason are read before the queue is cleared, so the next SSL
    // call starts with an empty queue.
    const int kind = SSL_get_error(ssl, ret);
    const unsigned long code = ERR_peek_last_error();
    const int reason = ERR_GET_REASON(code);
    ConnState* state = state_of(ssl);
    ERR_clear_error();
    if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED || (state && state->verify_error != 0))
        return verify_failure(*state, ssl, name);
    switch (reason) {
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
        case SSL_R_UNKNOWN_PROTOCOL:
        case SSL_R_HTTP_REQUEST:
        case SSL_R_RECORD_LENGTH_MISMATCH:
            return "the server does not answer in TLS (is it a plain TCP port?)";
        case SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED:
            return "the server asks for a client certificate";
        case SSL_R_SSLV3_ALERT_BAD_CERTIFICATE:
        case SSL_R_TLSV1_ALERT_UNKNOWN_CA:
        case SSL_R_SSLV3_ALERT_CERTIFICATE_UNKNOWN:
            return std::string("the server refused the client certificate (") + ERR_reason_error_string(code) + ")";
        default: break;
    }
    // Checked after the reason-specific cases, so an alert that arrived before the close is
    // reported rather than the close itself.
    if (reason == SSL_R_UNEXPECTED_EOF_WHILE_READING || (kind == SSL_ERROR_SYSCALL && state && state->io.eof))
        return handshake ? "the server closed the connection during the TLS handshake"
                         : "the server closed the connection";
    // A socket error the BIO recorded is named by its errno.
    if (kind == SSL_ERROR_SYSCALL && state && state->io.last_errno != 0) return errno_text(state->io.last_errno);
    if (code != 0) {
        const char* why = ERR_reason_error_string(code);
        return std::string(handshake ? "the TLS handshake failed: " : "TLS failed: ") + (why ? why : "unknown error");
    }
    return handshake ? "the TLS handshake failed" : "TLS failed";
}

class TlsStream final : public Stream {
public:
    // The BIO reads and writes the socket through state_.io.fd, so it is set from the owned
    // descriptor here.
    TlsStream(UniqueFd fd, std::string hop, std::string name) : fd_(std::move(fd)), hop_(std::move(hop)),
                                                                 name_(std::move(name)) {
        state_.io.fd = fd_.get();
    }
    ~TlsStream() override { close(); }

    // Builds the SSL; false when OpenSSL can't.
    bool init(SSL_CTX* ctx) {
        // SSL_set_bio hands the one BIO to the SSL for both directions, so it is freed with ssl_.
        // ex_data holds the address of state_, which therefore must not move while ssl_ lives.
        ssl_.reset(SSL_new(ctx));
        if (!ssl_) return false;
        BIO* bio = BIO_new(socket_method());
        if (!bio) return false;
        BIO_set_data(bio, &state_.io);
        SSL_set_bio(ssl_.get(), bio, bio);
        SSL_set_ex_data(ssl_.get(), conn_state_index(), &state_);
        return true;
    }

    SSL* ssl() { return ssl_.get(); }
    ConnState& state() { return state_; }

    // Repeats SSL_connect. Each time OpenSSL wants to read or write, wait polls the socket until
    // the deadline; any other result ends with the reason wait gives.
    Status handshake(Clock::time_point deadline) {
        ERR_clear_error();
        for (;;) {
            int r = SSL_connect(ssl_.get());
            if (r == 1) return base::Unit{};
            if (auto waited = wait(r, deadline, true); !waited) return waited;
        }
    }

    Result<std::size_t> read_some(std::span<char> room, const Clock::time_point* deadline) override {
        ERR_clear_error();
        for (;;) {
            std::size_t n = 0;
            int r = SSL_read_ex(ssl_.get(), room.data(), room.size(), &n);
            if (r == 1) {
                // Once application data has come, a later failure is no longer blamed on a request
                // for a client certificate.
                received_ = true;
                return n;
            }
            const int kind = SSL_get_error(ssl_.get(), r);
            // In TLS 1.3 a server that wants a client certificate says so
            // after the handshake, and its alert may be lost to the reset
            // that follows it: the request it asked at all is the reason.
            if (state_.certificate_asked && !received_ && kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                broken_ = true;
                return network_error("tls " + hop_ + ": the server asks for a client certificate");
            }
            // SSL_ERROR_ZERO_RETURN is the server's close_notify, reported as 0: the end of the
            // stream.
            if (kind == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
            // A peer gone without close_notify (or a socket shut down to
            // cancel) is an end of the stream like any other.
            if (state_.io.eof && (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_SSL)) {
                ERR_clear_error();
                broken_ = true;
                return std::size_t{0};
            }
            // A null deadline waits without limit through time_point::max().
            if (auto waited = wait(r, deadline ? *deadline : Clock::time_point::max(), false); !waited)
                return waited.error();
        }
    }

    Status write_all(std::string_view bytes, const Clock::time_point* deadline) override {
        ERR_clear_error();
        while (!bytes.empty()) {
            std::size_t n = 0;
            int r = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &n);
            if (r == 1) {
                // Advancing by n keeps bytes already written from being sent again.
                bytes.remove_prefix(n);
                continue;
            }
            if (auto waited = wait(r, deadline ? *deadline : Clock::time_point::max(), false); !waited)
                return waited;
        }
        return base::Unit{};
    }

    Status make_blocking() override {
        // Clears every file status flag, O_NONBLOCK among them, so recv and send then block
        // instead of asking for a poll.
        if (::fcntl(fd_.get(), F_SETFL, 0) != 0) {
            int err = errno;
            return network_error("tls " + hop_ + ": fcntl: " + errno_text(err));
        }
        return base::Unit{};
    }

    void close() override {
        // Skipped after a failure, before the handshake has finished, or once already closed. The
        // destructor calls close again; by then ssl_ is null and the descriptor is -1, so only the
        // resets run.
        if (ssl_ && fd_.get() >= 0 && !broken_ && SSL_is_init_finished(ssl_.get())) {
            // close_notify, without waiting for the server's: a full send
            // buffer must not hold the request.
            ::fcntl(fd_.get(), F_SETFL, O_NONBLOCK);
            SSL_shutdown(ssl_.get());
            ERR_clear_error();
        }
        ssl_.reset();
        fd_.reset();
        // Marks the SocketIo as closed alongside the reset descriptor.
        state_.io.fd = -1;
    }

    int fd() const override { return fd_.get(); }
    bool resumed() const override { return ssl_ && SSL_session_reused(ssl_.get()) == 1; }

private:
    // After an SSL call returned `r`: waits for the socket when OpenSSL asks
    // to, or fails with the reason.
    Status wait(int r, Clock::time_point deadline, bool handshake) {
        // WANT_READ polls for input and WANT_WRITE for output. Any other kind is a failure.
        const int kind = SSL_get_error(ssl_.get(), r);
        short events = kind == SSL_ERROR_WANT_READ ? POLLIN : kind == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events == 0) {
            broken_ = true;
            // Asked before ssl_failure, which clears the error queue that refused_certificate
            // reads.
            const bool refused = refused_certificate(ssl_.get());
            // The reset that follows a TLS 1.3 server's certificate alert
            // can reach a write of the first command as well as a read.
            if (!refused && state_.certificate_asked && !received_) {
                ERR_clear_error();
                return network_error("tls " + hop_ + ": the server asks for a client certificate");
            }
            std::string text = "tls " + hop_ + ": " + ssl_failure(ssl_.get(), r, name_, handshake);
            // A refused certificate becomes a refusal; every other failure becomes a network
            // error.
            return refused ? refusal(std::move(text)) : network_error(std::move(text));
        }
        if (int err = wait_for(fd_.get(), events, deadline); err != 0) {
            broken_ = true;
            // A plain Redis port reads the hello as an inline command and
            // waits for its end of line.
            if (err == ETIMEDOUT && handshake)
                return network_error("tls " + hop_ + ": no TLS answer within the time limit (is it a plain TCP port?)");
            return network_error("tls " + hop_ + ": " + errno_text(err));
        }
        return base::Unit{};
    }

    UniqueFd fd_;
    std::string hop_;
    std::string name_;
    ConnState state_;
    Owned<SSL> ssl_;
    bool broken_ = false;
    bool received_ = false;  // application data has come
};

}  // namespace

// ctx keeps the context alive. ctx_key and cert_digest go into session keys, and servername, when
// not empty, replaces the host as the name to verify and send.
struct TlsSetup::State {
    SharedCtx ctx;
    std::string ctx_key;
    Owned<X509> cert;
    std::vector<Owned<X509>> chain;
    std::string cert_digest;
    Owned<EVP_PKEY> key;
    std::string servername;
};

TlsSetup::TlsSetup(std::unique_ptr<State> s) : state(std::move(s)) {}
TlsSetup::TlsSetup(TlsSetup&&) noexcept = default;
TlsSetup& TlsSetup::operator=(TlsSetup&&) noexcept = default;
TlsSetup::~TlsSetup() = default;

Result<TlsSetup> prepare_tls(const TlsOptions& options) {
    auto state = std::make_unique<TlsSetup::State>();
    // The context comes first and fills ctx_key. Its failure returns before the client certificate
    // is read.
    auto ctx = contexts().get(options, state->ctx_key);
    if (!ctx) return ctx.error();
    state->ctx = std::move(*ctx);
    state->servername = options.servername;

    // Certificate and key must come together or not at all.
    if (options.cert.empty() != options.key.empty())
        return refusal(options.cert.empty() ? "tls: a client key needs its client certificate"
                                            : "tls: a client certificate needs its key");
    if (!options.cert.empty()) {
        Owned<BIO> bio(BIO_new_mem_buf(options.cert.data(), static_cast<int>(options.cert.size())));
        state->cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
        if (!state->cert) {
            ERR_clear_error();
            return refusal("tls: the client certificate is not a PEM certificate");
        }
        // Any further certificates in the text are its chain.
        while (Owned<X509> more{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)})
            state->chain.push_back(std::move(more));
        ERR_clear_error();
        // The digest covers the whole PEM text, chain included, so sessions made with one client
        // identity are not offered for another.
        state->cert_digest = sha256_hex(options.cert);

        Owned<BIO> key_bio(BIO_new_mem_buf(options.key.data(), static_cast<int>(options.key.size())));
        Passphrase pass{&options.passphrase};
        // give_passphrase runs only for an encrypted key. pass.asked and whether a passphrase was
        // given then choose among three messages.
        state->key.reset(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, give_passphrase, &pass));
        ERR_clear_error();
        if (!state->key) {
            if (pass.asked && options.passphrase.empty())
                return refusal("tls: the client key is encrypted: give its passphrase");
            return refusal(pass.asked ? "tls: the client key could not be read: the passphrase is wrong"
                                      : "tls: the client key is not a PEM private key");
        }
        // A key that does not match the certificate's public key is refused here, before any
        // connection is tried.
        if (X509_check_private_key(state->cert.get(), state->key.get()) != 1) {
            ERR_clear_error();
            return refusal("tls: the client key does not belong to the client certificate");
        }
    }
    return TlsSetup(std::move(state));
}

Result<std::unique_ptr<Stream>> start_tls(TlsSetup setup, UniqueFd fd, const std::string& hop, const std::string& host,
                                          std::uint16_t port, const std::string& route, Clock::time_point deadline) {
    TlsSetup::State& s = *setup.state;
    // host, not name, goes into the session key's address part. A servername therefore changes
    // only what is verified and sent.
    const std::string name = s.servername.empty() ? host : s.servername;
    auto stream = std::make_unique<TlsStream>(std::move(fd), hop, name);
    if (!stream->init(s.ctx.get())) {
        ERR_clear_error();
        return network_error("tls " + hop + ": OpenSSL could not start a connection");
    }
    SSL* ssl = stream->ssl();
    // The setup is taken by value and consumed here, so releasing the key affects no other stream.
    if (s.cert) {
        SSL_use_certificate(ssl, s.cert.get());
        for (auto& c : s.chain) SSL_add1_chain_cert(ssl, c.get());
        SSL_use_PrivateKey(ssl, s.key.get());
        s.key.reset();  // the SSL holds its own reference, freed with it
    }
    const bool ip = is_ip_literal(name);
    if (SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE) {
        // An address literal is matched against the certificate's IP entries, any other name as a
        // host name. A mismatch fails the handshake through the verify callback.
        int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str())
                    : SSL_set1_host(ssl, name.c_str());
        if (ok != 1) {
            ERR_clear_error();
            return refusal("tls " + hop + ": the name to verify is not a host name or address");
        }
    }
    // A name is sent for the server to pick its certificate; an address is not (RFC 6066).
    if (!ip) SSL_set_tlsext_host_name(ssl, name.c_str());

    // Changing the authorities, the route, the address, the verified name or the client
    // certificate gives a different key. A session is offered back only on the same path with the
    // same identity.
    stream->state().session_key = s.ctx_key + "|" + route + "|" + host_port_text(host, port) + "|" + name + "|" +
                                  s.cert_digest;
    // get returned an extra reference. SSL_set_session takes its own, so this one is freed
    // straight away.
    if (SSL_SESSION* kept = kept_sessions().get(stream->state().session_key)) {
        SSL_set_session(ssl, kept);
        SSL_SESSION_free(kept);
    }
    // On failure the stream is destroyed. Its close sends no close_notify, because the handshake
    // is unfinished or the stream is marked broken.
    if (auto done = stream->handshake(deadline); !done) return done.error();
    return std::unique_ptr<Stream>(std::move(stream));
}

// Later connections make full handshakes. The cached contexts stay.
void forget_tls_sessions() { kept_sessions().clear(); }

}  // namespace rdb
