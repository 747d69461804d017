// The core under load and under faults, driven the way a backend drives it:
// many requests leave no descriptors or memory behind, blocked requests do
// not slow the others, a reply cut mid-stream fails only its own request,
// and a peer that never answers holds nothing but its own opening.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "support/fake_server.hpp"
#include "support/fake_shell.hpp"
#include "support/redis_server.hpp"

using base::Json;
using namespace std::chrono_literals;
using testing_support::FakeShell;
using test_support::FakeServer;
using test_support::RedisServer;

namespace {

using Clock = std::chrono::steady_clock;
using Done = std::function<void(base::Result<Json>)>;

void send(app::App& core, std::uint16_t port, const std::vector<std::string>& command, Done done,
          const std::string& password = "") {
    Json node = {{"host", "127.0.0.1"}, {"port", std::to_string(port)}, {"password", password}};
    Json conn = {{"id", 1}, {"name", "t"}, {"node", Json::array({node})}, {"cluster", false}};
    core.invoke("main", "request", Json{{"path", "/cmd"}, {"connectionInfo", conn}, {"data", Json(command).dump()}},
                std::move(done));
}

// The envelope's code and then its `msg`, or its `data` when there is none.
std::string outcome_of(const base::Result<Json>& r) {
    if (!r) return "call failed: " + r.error();
    auto envelope = Json::parse(r->get<std::string>());
    return envelope["code"].dump() + " " +
           (envelope["msg"].is_null() ? envelope["data"].dump() : envelope["msg"].get<std::string>());
}

std::future<base::Result<Json>> send(app::App& core, std::uint16_t port, const std::vector<std::string>& command,
                                     const std::string& password = "") {
    auto settled = std::make_shared<std::promise<base::Result<Json>>>();
    auto future = settled->get_future();
    send(core, port, command, [settled](base::Result<Json> r) { settled->set_value(std::move(r)); }, password);
    return future;
}

std::string outcome(std::future<base::Result<Json>>& f, std::chrono::seconds limit = 15s) {
    if (f.wait_for(limit) != std::future_status::ready) return "still waiting";
    return outcome_of(f.get());
}

// One request, waited for; how long it took goes to `took`.
std::string run(app::App& core, std::uint16_t port, const std::vector<std::string>& command,
                Clock::duration* took = nullptr) {
    auto start = Clock::now();
    auto f = send(core, port, command);
    std::string text = outcome(f);
    if (took) *took = Clock::now() - start;
    return text;
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

long resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

long long millis(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Sends `total` PINGs, `at_once` at a time, each batch waited for before the
// next; returns the first answer that was not PONG, or "" when all were.
std::string ping_rounds(app::App& core, std::uint16_t port, int total, int at_once) {
    // Shared with the callbacks, so a batch that never settles cannot leave
    // them writing into a finished call.
    struct Tally {
        std::mutex mu;
        std::condition_variable cv;
        int settled = 0;
        std::string first_wrong;
    };
    auto tally = std::make_shared<Tally>();
    for (int sent = 0; sent < total; sent += at_once) {
        for (int i = 0; i < at_once; ++i)
            send(core, port, {"PING"}, [tally](base::Result<Json> r) {
                std::string text = outcome_of(r);
                std::lock_guard lock(tally->mu);
                if (text != "0 \"PONG\"" && tally->first_wrong.empty()) tally->first_wrong = text;
                ++tally->settled;
                tally->cv.notify_all();
            });
        std::unique_lock lock(tally->mu);
        if (!tally->cv.wait_for(lock, 30s, [&] { return tally->settled == sent + at_once; }))
            return "a batch never settled";
    }
    std::lock_guard lock(tally->mu);
    return tally->first_wrong;
}

int blocked_clients(app::App& core, std::uint16_t port) {
    std::string text = run(core, port, {"INFO", "clients"});
    auto at = text.find("blocked_clients:");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + 16));
}

}  // namespace

// Each request opens and closes its own connection and lives on a worker for
// a moment; none of that may stay behind. A warm-up round first brings the
// worker threads, their stacks and the allocator's arenas to their working
// size, so the measured round starts from a settled process.
//
// The memory margin is 2 MiB: a leak of 1 KB per request would add about
// 5 MB over 5,000 requests, while what is left of the allocator's noise
// after the warm-up (free lists and arenas of a few dozen threads) stays well
// below a megabyte.
TEST(Reliability, ThousandsOfRequestsLeaveNoDescriptorsOrMemoryBehind) {
    RedisServer redis;
    FakeShell shell;
    app::App core(shell);
    constexpr int kRequests = 5000, kAtOnce = 50;
    constexpr long kMemoryMargin = 2L << 20;

    const std::size_t descriptors_before = open_descriptors();
    ASSERT_EQ(ping_rounds(core, redis.port(), 1000, kAtOnce), "");
    const long resident_before = resident_bytes();

    ASSERT_EQ(ping_rounds(core, redis.port(), kRequests, kAtOnce), "");

    // A connection is closed before its request answers, so nothing is left
    // to wait for.
    EXPECT_EQ(open_descriptors(), descriptors_before);
    const long grown = resident_bytes() - resident_before;
    RecordProperty("resident_growth_bytes", std::to_string(grown));
    EXPECT_LT(grown, kMemoryMargin) << "resident memory grew by " << grown << " bytes over " << kRequests
                                    << " requests";
}

TEST(Reliability, BlockedRequestsLeaveOthersPromptAndSettleWhenTheirKeysArrive) {
    RedisServer redis;
    FakeShell shell;
    app::App core(shell);
    constexpr int kBlocked = 24, kPings = 200;

    std::vector<std::future<base::Result<Json>>> blocked;
    for (int i = 0; i < kBlocked; ++i) blocked.push_back(send(core, redis.port(), {"BLPOP", "wait:" + std::to_string(i), "0"}));
    // Every one of them is waiting on the server before the others are timed.
    for (int i = 0; i < 500 && blocked_clients(core, redis.port()) < kBlocked; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(blocked_clients(core, redis.port()), kBlocked);

    Clock::duration slowest{};
    for (int i = 0; i < kPings; ++i) {
        Clock::duration took{};
        ASSERT_EQ(run(core, redis.port(), {"PING"}, &took), "0 \"PONG\"");
        slowest = std::max(slowest, took);
    }
    RecordProperty("slowest_ping_ms", std::to_string(millis(slowest)));
    EXPECT_LT(slowest, 1s) << "slowest PING took " << millis(slowest) << " ms";

    for (auto& f : blocked) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);
    for (int i = 0; i < kBlocked; ++i)
        EXPECT_EQ(run(core, redis.port(), {"RPUSH", "wait:" + std::to_string(i), "value " + std::to_string(i)}),
                  "0 \"1\"");
    for (int i = 0; i < kBlocked; ++i)
        EXPECT_EQ(outcome(blocked[i]), "0 \"wait:" + std::to_string(i) + "\\nvalue " + std::to_string(i) + "\"");
}

// A real server cannot be made to die at a chosen point of a reply, so a
// fake one starts a list reply of 200,000 elements, sends about 2 MB of it
// and closes.
TEST(Reliability, ReplyCutMidStreamFailsThatRequestAndTheNextOneWorks) {
    FakeServer cut([](FakeServer::Peer& peer) {
        if (!peer.read_until("$2\r\n-1\r\n")) return;
        std::string chunk;
        for (int i = 0; i < 1000; ++i) chunk += "$100\r\n" + std::string(100, 'v') + "\r\n";
        peer.send("*200000\r\n");
        for (int i = 0; i < 20; ++i) peer.send(chunk);
    });
    RedisServer redis;
    FakeShell shell;
    app::App core(shell);
    const std::size_t descriptors_before = open_descriptors();

    auto f = send(core, cut.port(), {"LRANGE", "big", "0", "-1"});
    const std::string why = "read 127.0.0.1:" + std::to_string(cut.port()) + ": connection closed by the server";
    EXPECT_EQ(outcome(f), "5 Error(" + why + "\n\nCaused by:\n    " + why + ")");
    EXPECT_EQ(open_descriptors(), descriptors_before);

    EXPECT_EQ(run(core, redis.port(), {"PING"}), "0 \"PONG\"");
}

// With a password set the opening waits for AUTH's answer, which never
// comes: the handshake's limit ends it about 5 s after it began. Three such
// openings run side by side and PINGs to a live server go on meanwhile.
TEST(Reliability, SilentPeerEndsItsOpeningInFiveSecondsAndHoldsNothingElse) {
    FakeServer silent([](FakeServer::Peer& peer) { peer.hold(); });
    RedisServer redis;
    FakeShell shell;
    app::App core(shell);
    constexpr int kSilent = 3;

    const auto start = Clock::now();
    std::vector<std::future<base::Result<Json>>> opening;
    for (int i = 0; i < kSilent; ++i) opening.push_back(send(core, silent.port(), {"PING"}, "secret"));

    Clock::duration slowest{};
    for (int i = 0; i < 20; ++i) {
        Clock::duration took{};
        ASSERT_EQ(run(core, redis.port(), {"PING"}, &took), "0 \"PONG\"");
        slowest = std::max(slowest, took);
    }
    RecordProperty("slowest_ping_ms", std::to_string(millis(slowest)));
    EXPECT_LT(slowest, 1s) << "slowest PING took " << millis(slowest) << " ms";
    for (auto& f : opening) EXPECT_EQ(f.wait_for(0s), std::future_status::timeout);

    const std::string why = "read 127.0.0.1:" + std::to_string(silent.port()) + ": Connection timed out";
    for (auto& f : opening) EXPECT_EQ(outcome(f), "5 Error(" + why + "\n\nCaused by:\n    " + why + ")");
    const auto elapsed = Clock::now() - start;
    RecordProperty("silent_openings_ended_ms", std::to_string(millis(elapsed)));
    EXPECT_GE(elapsed, 4900ms);
    EXPECT_LT(elapsed, 8s) << millis(elapsed) << " ms";
}
