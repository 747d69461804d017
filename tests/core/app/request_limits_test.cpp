// Requests that wait on Redis for ever must not take the program with them:
// past a limit they are refused at once, the other commands still answer,
// and the requests of a page that is gone end and close their connections.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "support/fake_shell.hpp"
#include "support/redis_server.hpp"

using base::Json;
using namespace std::chrono_literals;
using testing_support::FakeShell;
using test_support::RedisServer;

namespace {

using Settled = std::shared_ptr<std::promise<base::Result<Json>>>;

// Sends a request through the backend's door, as a page's call arrives.
std::future<base::Result<Json>> send(app::App& core, const std::string& label, std::uint16_t port,
                                     const std::vector<std::string>& command, const std::string& cancel_id = "") {
    auto settled = std::make_shared<std::promise<base::Result<Json>>>();
    auto future = settled->get_future();
    Json conn = {{"id", 1}, {"name", "t"}, {"node", Json::array({{{"host", "127.0.0.1"}, {"port", std::to_string(port)}}})},
                 {"cluster", false}};
    Json args{{"path", "/cmd"}, {"connectionInfo", conn}, {"data", Json(command).dump()}};
    if (!cancel_id.empty()) args["cancelId"] = cancel_id;
    core.invoke(label, "request", std::move(args), [settled](base::Result<Json> r) { settled->set_value(std::move(r)); });
    return future;
}

// Calls a command other than `request` and waits for its result.
base::Result<Json> call(app::App& core, const std::string& label, const std::string& name, Json args) {
    std::promise<base::Result<Json>> settled;
    auto future = settled.get_future();
    core.invoke(label, name, std::move(args), [&](base::Result<Json> r) { settled.set_value(std::move(r)); });
    if (future.wait_for(10s) != std::future_status::ready) return base::fail("still waiting");
    return future.get();
}

// The envelope's code and message, or the call's failure.
std::string outcome(std::future<base::Result<Json>>& f) {
    if (f.wait_for(10s) != std::future_status::ready) return "still waiting";
    auto r = f.get();
    if (!r) return "call failed: " + r.error();
    auto envelope = Json::parse(r->get<std::string>());
    return envelope["code"].dump() + " " + (envelope["msg"].is_null() ? envelope["data"].dump() : envelope["msg"].get<std::string>());
}

int clients_field(std::uint16_t port, app::App& core, const std::string& field) {
    auto f = send(core, "probe", port, {"INFO", "clients"});
    std::string text = outcome(f);
    auto at = text.find(field + ":");
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + field.size() + 1));
}

int connected_clients(std::uint16_t port, app::App& core) { return clients_field(port, core, "connected_clients"); }

}  // namespace

TEST(RequestLimits, BlockedRequestsNeverStarveTheRestAndEndWithTheirPage) {
    RedisServer redis;
    FakeShell shell;
    app::App core(shell);

    std::vector<std::future<base::Result<Json>>> gone, kept;
    for (std::size_t i = 0; i + 2 < app::kMaxRunningRequests; ++i)
        gone.push_back(send(core, "7", redis.port(), {"BLPOP", "never", "0"}));
    kept.push_back(send(core, "8", redis.port(), {"BLPOP", "later", "0"}));
    // Those requests hold their connections on the server (the probe, one
    // request more, counts itself) before the last free place is taken.
    for (int i = 0; i < 500 && connected_clients(redis.port(), core) < int(app::kMaxRunningRequests); ++i)
        std::this_thread::sleep_for(20ms);
    gone.push_back(send(core, "7", redis.port(), {"BLPOP", "never", "0"}));

    // One more is refused at once, with a message that says why.
    auto refused = send(core, "7", redis.port(), {"PING"});
    std::string text = outcome(refused);
    EXPECT_EQ(text.rfind("5 Error(too many requests are running at once (256)", 0), 0u) << text;

    // The commands that are not requests still answer.
    std::promise<base::Result<Json>> listed;
    auto listed_future = listed.get_future();
    core.invoke("main", "tab_list", Json::object(), [&](base::Result<Json> r) { listed.set_value(std::move(r)); });
    ASSERT_EQ(listed_future.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(listed_future.get());

    // The page "7" is gone: its requests end and their connections close;
    // page "8"'s request waits on.
    core.page_gone("7");
    for (auto& f : gone) EXPECT_EQ(outcome(f), "5 Error(the request was cancelled: the page that sent it is gone)");
    EXPECT_EQ(kept[0].wait_for(200ms), std::future_status::timeout);
    for (int i = 0; i < 250 && connected_clients(redis.port(), core) > 2; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(connected_clients(redis.port(), core), 2);  // page 8's BLPOP and this probe

    auto push = send(core, "9", redis.port(), {"RPUSH", "later", "x"});
    EXPECT_EQ(outcome(push), "0 \"1\"");
    EXPECT_EQ(outcome(kept[0]), "0 \"later\\nx\"");
}

TEST(RequestLimits, StopEndsOnlyThePagesOwnRequestsOfThatIdAndFreesTheServer) {
    RedisServer redis;
    FakeShell shell;
    app::App core(shell);

    auto stopped = send(core, "7", redis.port(), {"BLPOP", "never", "0"}, "load-1");
    auto other_id = send(core, "7", redis.port(), {"BLPOP", "never", "0"}, "load-2");
    auto other_page = send(core, "8", redis.port(), {"BLPOP", "never", "0"}, "load-1");
    for (int i = 0; i < 250 && clients_field(redis.port(), core, "blocked_clients") < 3; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(clients_field(redis.port(), core, "blocked_clients"), 3);

    // Another page can't stop it, and an unknown id stops nothing.
    auto none = call(core, "9", "request_cancel", Json{{"cancelId", "load-1"}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ((*none)["data"], 0);
    EXPECT_EQ(call(core, "7", "request_cancel", Json{{"cancelId", "nothing"}}).value()["data"], 0);
    EXPECT_FALSE(call(core, "7", "request_cancel", Json{{"cancelId", 3}}));

    auto one = call(core, "7", "request_cancel", Json{{"cancelId", "load-1"}});
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ((*one)["code"], 0);
    EXPECT_EQ((*one)["data"], 1);
    EXPECT_EQ(outcome(stopped), "5 Error(the request was stopped before its reply came)");
    EXPECT_EQ(other_id.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(other_page.wait_for(0ms), std::future_status::timeout);
    for (int i = 0; i < 250 && clients_field(redis.port(), core, "blocked_clients") > 2; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(clients_field(redis.port(), core, "blocked_clients"), 2);

    core.page_gone("7");
    core.page_gone("8");
    EXPECT_EQ(outcome(other_id), "5 Error(the request was cancelled: the page that sent it is gone)");
    EXPECT_EQ(outcome(other_page), "5 Error(the request was cancelled: the page that sent it is gone)");
}
