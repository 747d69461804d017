/*
 * TestAuthority makes a P-256 certificate authority and a leaf certificate it signs, and writes
 * only the authority's certificate, as PEM, to a file that a client can be told to trust.
 * HttpsServer loads that leaf and its key into a TLS context and listens on a loopback port the
 * kernel picks. A single background thread takes connections one after another: it completes the
 * handshake, reads the request head, and answers from a table of routes keyed by path. It counts
 * every request by path, including paths it has no route for. The test thread and the server
 * thread share the routes and the counts under one mutex, so a test may change a route while the
 * server runs.
 */
#pragma once
// A loopback HTTPS server for the updater's tests, with a certificate
// authority made for the run. The authority is trusted only by whoever is
// handed `ca_file()`; the server's certificate names 127.0.0.1.
//
// Routes answer GET by path. A route may send its body in pieces with a
// pause between them, so that a client sees each piece arrive on its own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace update_testing {

// A canned answer. The default arguments make `Route{204}` or `Route{200, body}` enough, and they
// let answer() default-construct a Route before filling it from the table.
struct Route {
    Route(int status = 200, std::string body = {}, std::size_t chunk = 0, std::string location = {})
        : status(status), body(std::move(body)), chunk(chunk), location(std::move(location)) {}
    int status;
    std::string body;
    std::size_t chunk;     // 0: all at once
    std::string location;  // for a redirect
};

class TestAuthority {
public:
    // Both keys are made first. The authority signs itself, and then signs the leaf, which is made
    // after it because the leaf's authority key identifier is read from the authority's subject
    // key identifier. A failure to open or write the PEM file throws.
    explicit TestAuthority(const std::filesystem::path& folder) : ca_file_(folder / "test-ca.pem") {
        ca_key_ = EVP_EC_gen("P-256");
        ca_ = make_cert(ca_key_, "Keyvale Test Authority", nullptr, nullptr, true);
        leaf_key_ = EVP_EC_gen("P-256");
        leaf_ = make_cert(leaf_key_, "127.0.0.1", ca_, ca_key_, false);
        FILE* f = std::fopen(ca_file_.c_str(), "w");
        if (!f || !PEM_write_X509(f, ca_)) throw std::runtime_error("can't write the test authority");
        std::fclose(f);
    }
    ~TestAuthority() {
        X509_free(leaf_);
        X509_free(ca_);
        EVP_PKEY_free(leaf_key_);
        EVP_PKEY_free(ca_key_);
    }
    // The object owns raw OpenSSL pointers that the destructor frees, so a copy would free them
    // twice.
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    const std::filesystem::path& ca_file() const { return ca_file_; }
    X509* leaf() const { return leaf_; }
    EVP_PKEY* leaf_key() const { return leaf_key_; }

private:
    // The context's issuer is `issuer`, or the certificate itself when it signs itself.
    // `keyid:always` fails unless that issuer carries a subject key identifier. X509_add_ext
    // stores a copy, so the extension built here is freed here.
    static void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) throw std::runtime_error("bad certificate extension");
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }

    // The static atomic counter gives each certificate made in the process its own serial: the
    // first authority gets 1 and its leaf gets 2. Version value 2 is X.509 v3, which extensions
    // need.
    static X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
        static std::atomic<long> serial{1};
        X509* cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
        // The certificate is valid from an hour in the past to a day ahead, so a check made right
        // away falls inside that window.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
        X509_set_pubkey(cert, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
        // A self-signed certificate names itself as its issuer.
        X509_set_issuer_name(cert, X509_get_subject_name(issuer ? issuer : cert));
        if (ca) {
            add_ext(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
            add_ext(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
            add_ext(cert, issuer, NID_subject_key_identifier, "hash");
        } else {
            add_ext(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
            add_ext(cert, issuer, NID_ext_key_usage, "serverAuth");
            add_ext(cert, issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
            add_ext(cert, issuer, NID_authority_key_identifier, "keyid:always");
        }
        // The leaf is signed with the authority's key and the authority with its own, both with
        // SHA-256.
        if (!X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256())) throw std::runtime_error("can't sign");
        return cert;
    }

    std::filesystem::path ca_file_;
    EVP_PKEY* ca_key_ = nullptr;
    X509* ca_ = nullptr;
    EVP_PKEY* leaf_key_ = nullptr;
    X509* leaf_ = nullptr;
};

class HttpsServer {
public:
    explicit HttpsServer(const TestAuthority& authority) {
        ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, authority.leaf());
        SSL_CTX_use_PrivateKey(ctx_, authority.leaf_key());
        // The address stays zeroed apart from family and host, so it binds port 0 and getsockname
        // reads back the port the kernel chose.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("can't listen on loopback");
        port_ = ntohs(addr.sin_port);
        // The thread starts last, once the listener and port_ are ready.
        thread_ = std::thread([this] { serve(); });
    }
    // serve() polls with a 50 ms timeout, so it notices stop_ within that time, unless it is
    // inside a connection; join waits for that connection to finish.
    ~HttpsServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
    }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }

    void route(const std::string& path, Route r) {
        std::lock_guard lock(mu_);
        routes_[path] = std::move(r);
    }
    // operator[] answers 0 for a path never requested, and inserts it.
    int hits(const std::string& path) {
        std::lock_guard lock(mu_);
        return hits_[path];
    }

private:
    // Connections are served one at a time on this thread. A client whose handshake fails is shut
    // down and closed without an answer.
    void serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) answer(ssl);
            SSL_shutdown(ssl);
            SSL_free(ssl);
            ::close(fd);
        }
    }

    // Only the request head is read: reading stops at the first blank line, and any body is never
    // read. The path is the text between the first two spaces, so "GET /latest.json HTTP/1.1"
    // gives "/latest.json".
    void answer(SSL* ssl) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) return;
            request.append(buf, static_cast<std::size_t>(n));
        }
        auto start = request.find(' ') + 1;
        std::string path = request.substr(start, request.find(' ', start) - start);
        Route r;
        {
            std::lock_guard lock(mu_);
            ++hits_[path];
            auto it = routes_.find(path);
            // An unknown path gets 404 "not found", and it is still counted in hits_.
            r = it == routes_.end() ? Route{404, "not found"} : it->second;
        }
        // The reason phrase is always "X". `Connection: close` matches serving one request per
        // connection.
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
        if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
        // A 204 answer carries neither a Content-Length nor a body.
        if (r.status != 204) head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
        head += "\r\n";
        SSL_write(ssl, head.data(), static_cast<int>(head.size()));
        if (r.status == 204) return;
        // With a chunk of 250 and a body of 1000 bytes, there are four writes of 250, each after a
        // 40 ms pause. An empty body writes nothing after the head.
        std::size_t step = r.chunk ? r.chunk : r.body.size();
        for (std::size_t at = 0; at < r.body.size(); at += step) {
            if (r.chunk) std::this_thread::sleep_for(std::chrono::milliseconds(40));
            std::size_t n = std::min(step, r.body.size() - at);
            SSL_write(ssl, r.body.data() + at, static_cast<int>(n));
        }
    }

    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    // The destructor's thread writes it and the serve loop reads it.
    std::atomic<bool> stop_ = false;
    std::thread thread_;
    // Guards routes_ and hits_ against the test thread and the server thread.
    std::mutex mu_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> hits_;
};

}  // namespace update_testing
