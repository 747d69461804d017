/*
 * Starts and stops a redis-server (or sentinel) child process for tests. Each constructor makes a
 * temporary folder and calls start up to five times. start picks a fresh port, rewrites
 * redis.conf, forks and execs the program, then waits for the log's ready line plus a successful
 * connect. stop sends SIGTERM and escalates to SIGKILL after five seconds. The destructor stops
 * the server and removes the folder.
 */
#include "support/redis_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

bool can_connect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Rescans the whole log on each call; a missing log reads as not ready.
bool log_says_ready(const std::string& path, bool sentinel) {
    std::ifstream f(path);
    std::string line;
    const char* ready = sentinel ? "Sentinel ID is" : "Ready to accept connections";
    while (std::getline(f, line))
        if (line.find(ready) != std::string::npos) return true;
    return false;
}

}  // namespace

// Binding port 0 lets the kernel choose; the port is released on close, so another process can
// take it before the caller binds it.
std::uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// Example: a"b\c becomes "a\"b\\c".
std::string quote_config_arg(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

RedisServer::RedisServer(Sentinel, std::vector<std::string> config_lines) : sentinel_(true) {
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the created path.
    char tmpl[] = "/tmp/keyvale-sentinel-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    for (int attempt = 0; attempt < 5; ++attempt)
        if (start(config_lines)) return;
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("redis-server --sentinel did not start; see its log in " + dir_);
}

RedisServer::RedisServer(std::vector<std::string> config_lines) {
    char tmpl[] = "/tmp/keyvale-redis-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    // Another process may take the port between our probe and the server's
    // bind: try a few ports before giving up.
    for (int attempt = 0; attempt < 5; ++attempt)
        if (start(config_lines)) return;
    std::filesystem::remove_all(dir_);
    throw std::runtime_error("redis-server did not start; see its log in " + dir_);
}

bool RedisServer::start(const std::vector<std::string>& config_lines) {
    port_ = free_loopback_port();
    const std::string conf = dir_ + "/redis.conf";
    // Removing the previous attempt's log keeps its ready line from being mistaken for this
    // attempt's.
    std::filesystem::remove(dir_ + "/redis.log");
    {
        // Rewritten on each attempt because the port changes.
        std::ofstream f(conf, std::ios::trunc);
        f << "port " << port_ << "\n"
          << "bind 127.0.0.1\n"
          << "dir " << quote_config_arg(dir_) << "\n"
          << "logfile " << quote_config_arg(dir_ + "/redis.log") << "\n"
          << "save \"\"\n"
          << "appendonly no\n"
          << "daemonize no\n";
        // Caller lines come after the defaults, written verbatim.
        for (const auto& line : config_lines) f << line << "\n";
    }
    const char* program = std::getenv("KEYVALE_REDIS_SERVER");
    // An unset or empty variable falls back to redis-server found on PATH.
    if (!program || !*program) program = "redis-server";
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // If exec fails the child exits with 127, which the waitpid below sees as an early exit.
        if (sentinel_) ::execlp(program, program, conf.c_str(), "--sentinel", static_cast<char*>(nullptr));
        else ::execlp(program, program, conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The server's own log says when it listens: a bare connect could reach
    // another process that took the port first.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        // Both are required: the log line proves this server is ready, and the connect proves the
        // port is reachable.
        if (log_says_ready(dir_ + "/redis.log", sentinel_) && can_connect(port_)) return true;
        int status = 0;
        // The child exited early; returning false lets the constructor retry on a new port.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // On timeout the child is stopped so the next attempt starts clean.
    stop();
    return false;
}

void RedisServer::stop() {
    // A pid of -1 means nothing is running, so repeated calls do nothing.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // With WNOHANG, waitpid returns 0 while the child is still running.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

RedisServer::~RedisServer() {
    stop();
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(dir_, ec);
}

}  // namespace test_support
