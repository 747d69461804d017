#pragma once
// A tiny TCP server on a loopback port, for faults a real Redis server does
// not produce: never answering, cutting a reply short, sending garbage.
//
//   FakeServer server([](FakeServer::Peer& peer) {
//       peer.read_some();                  // the client's request
//       peer.send("*1\r\n$5\r\nhel");      // half a reply
//   });                                    // returning closes the connection
//
// Each accepted connection is served on the server's thread, one at a time.
// The destructor stops the server and closes any connection being held.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace test_support {

class FakeServer {
public:
    class Peer {
    public:
        // Bytes the client sent so far (waits up to 5 s for the first ones).
        std::string read_some();
        // Reads until `bytes_read` holds `needle` or the client goes away.
        bool read_until(std::string_view needle);
        void send(std::string_view bytes);
        // Keeps the connection open, silent, until the client closes it or
        // the server stops.
        void hold();

        std::string bytes_read;

    private:
        friend class FakeServer;
        Peer(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
        int fd_;
        int stop_fd_;
    };

    // `address` is "127.0.0.1" or "::1".
    explicit FakeServer(std::function<void(Peer&)> serve, const std::string& address = "127.0.0.1");
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    void loop();

    std::function<void(Peer&)> serve_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace test_support
