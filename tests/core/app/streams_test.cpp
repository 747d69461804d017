// Live streams through the core's door, as a page opens them: messages reach
// only the page that opened the stream, in order, one event at a time; the
// stream ends on stop, when its page goes, when the server ends it, and when
// the program ends, each leaving no connection on the server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/request.hpp"
#include "app/app.hpp"
#include "app/streams.hpp"
#include "support/fake_shell.hpp"
#include "support/redis_server.hpp"

using base::Json;
using namespace std::chrono_literals;
using testing_support::FakeShell;
using test_support::RedisServer;

namespace {

Json connection_info(std::uint16_t port) {
    return Json{{"id", 1},
                {"name", "t"},
                {"node", Json::array({{{"host", "127.0.0.1"}, {"port", std::to_string(port)}, {"db", "0"}}})},
                {"cluster", false}};
}

// A command of the table, called as a page's call arrives, waited for.
base::Result<Json> call(app::App& core, const std::string& label, const std::string& name, Json args) {
    std::promise<base::Result<Json>> settled;
    auto future = settled.get_future();
    core.invoke(label, name, std::move(args), [&](base::Result<Json> r) { settled.set_value(std::move(r)); });
    if (future.wait_for(10s) != std::future_status::ready) return base::fail("still waiting");
    return future.get();
}

base::Result<Json> open(app::App& core, const std::string& label, std::uint16_t port,
                        const std::vector<std::string>& command, const std::string& id) {
    return call(core, label, "stream_open",
                Json{{"connectionInfo", connection_info(port)}, {"data", Json(command).dump()}, {"streamId", id}});
}

// One command on a connection of its own; the reply as the "/cmd" text.
std::string redis(std::uint16_t port, const std::vector<std::string>& command) {
    std::string envelope = api::serve_request("/cmd", *rdb::read_connection_impl(connection_info(port)), Json(command).dump());
    auto j = Json::parse(envelope);
    return j["data"].is_string() ? j["data"].get<std::string>() : j["msg"].get<std::string>();
}

// Clients of the server whose CLIENT LIST line holds `what`.
int clients_with(std::uint16_t port, const std::string& what) {
    std::string list = redis(port, {"CLIENT", "LIST"});
    int n = 0;
    for (std::size_t at = list.find(what); at != std::string::npos; at = list.find(what, at + 1)) ++n;
    return n;
}

bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

std::vector<FakeShell::Event> stream_events(const FakeShell& shell) {
    std::vector<FakeShell::Event> out;
    for (auto& e : shell.events())
        if (e.name == "stream-message") out.push_back(e);
    return out;
}

// Every message payload the page has received so far, in order.
std::vector<Json> messages_of(const std::vector<FakeShell::Event>& events) {
    std::vector<Json> out;
    for (auto& e : events)
        for (auto& m : e.payload["messages"]) out.push_back(m["data"]);
    return out;
}

}  // namespace

TEST(Streams, MessagesReachTheOpeningPageInOrderOneEventAtATime) {
    RedisServer server;
    FakeShell shell;
    app::App core(shell);

    auto opened = open(core, "7", server.port(), {"SUBSCRIBE", "news"}, "s1");
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(until([&] { return stream_events(shell).size() == 1; }));
    auto first = stream_events(shell)[0];
    EXPECT_EQ(first.label, "7");
    EXPECT_EQ(first.payload["streamId"], "s1");
    EXPECT_EQ(first.payload["messages"][0]["data"], Json::parse(R"(["subscribe","news",1])"));
    EXPECT_TRUE(first.payload["messages"][0]["at"].is_number_integer());

    for (int i = 0; i < 3; ++i) EXPECT_EQ(redis(server.port(), {"PUBLISH", "news", "m" + std::to_string(i)}), "1");
    // Nothing more goes out until the page has taken the first event.
    EXPECT_EQ(stream_events(shell).size(), 1u);
    auto acked = call(core, "7", "stream_ack", Json{{"streamId", "s1"}});
    ASSERT_TRUE(acked);
    EXPECT_EQ((*acked)["data"], true);
    ASSERT_TRUE(until([&] {
        if (messages_of(stream_events(shell)).size() < 4) call(core, "7", "stream_ack", Json{{"streamId", "s1"}});
        return messages_of(stream_events(shell)).size() == 4;
    }));
    auto all = messages_of(stream_events(shell));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(all[i + 1], Json::parse(R"(["message","news","m)" + std::to_string(i) + R"("])"));
    for (auto& e : stream_events(shell)) EXPECT_EQ(e.label, "7");

    // An id another page uses is not this page's to acknowledge or stop.
    EXPECT_EQ((*call(core, "8", "stream_stop", Json{{"streamId", "s1"}}))["data"], false);
    EXPECT_EQ(clients_with(server.port(), "cmd=subscribe"), 1);

    EXPECT_EQ((*call(core, "7", "stream_stop", Json{{"streamId", "s1"}}))["data"], true);
    EXPECT_TRUE(until([&] { return clients_with(server.port(), "cmd=subscribe") == 0; }));
}

TEST(Streams, AStreamThatFallsBehindDropsItsOldestAndCountsThem) {
    RedisServer server;
    FakeShell shell;
    app::StreamLimits limits;
    limits.backlog_messages = 5;
    limits.batch_messages = 3;
    app::StreamHub hub(shell, limits);
    app::CallContext page{"7"};

    auto opened = hub.open(page, Json{{"connectionInfo", connection_info(server.port())},
                                      {"data", R"(["PSUBSCRIBE","n*"])"},
                                      {"streamId", "p"}});
    ASSERT_TRUE(opened) << opened.error();
    const int published = 50;
    for (int i = 0; i < published; ++i) redis(server.port(), {"PUBLISH", "news", std::to_string(i)});

    // Acknowledge until the last message is in: every message is either
    // received or counted as dropped, and the received ones keep their order.
    std::uint64_t dropped = 0;
    ASSERT_TRUE(until([&] {
        auto events = stream_events(shell);
        auto all = messages_of(events);
        if (!all.empty() && all.back().dump() == Json::parse(R"(["pmessage","n*","news","49"])").dump()) return true;
        hub.ack(page, Json{{"streamId", "p"}});
        return false;
    }));
    auto events = stream_events(shell);
    for (auto& e : events) {
        dropped += e.payload["dropped"].get<std::uint64_t>();
        EXPECT_LE(e.payload["messages"].size(), 3u);
    }
    auto all = messages_of(events);
    EXPECT_EQ(all.size() + dropped, std::size_t(published) + 1);  // and the subscription's own reply
    int last = -1;
    for (std::size_t i = 1; i < all.size(); ++i) {
        int n = std::stoi(all[i][3].get<std::string>());
        EXPECT_GT(n, last);
        last = n;
    }
}

TEST(Streams, EndWhenThePageGoesWhenTheServerEndsThemAndWithTheProgram) {
    RedisServer server;
    FakeShell shell;
    {
        app::App core(shell);
        ASSERT_TRUE(open(core, "7", server.port(), {"MONITOR"}, "m"));
        ASSERT_TRUE(open(core, "7", server.port(), {"SUBSCRIBE", "a"}, "s"));
        ASSERT_TRUE(open(core, "8", server.port(), {"MONITOR"}, "m"));
        EXPECT_EQ(clients_with(server.port(), "cmd=monitor"), 2);

        // The page of tab 7 reloads or closes: its two streams end, tab 8's stays.
        core.page_gone("7");
        EXPECT_TRUE(until([&] { return clients_with(server.port(), "cmd=monitor") == 1; }));
        EXPECT_TRUE(until([&] { return clients_with(server.port(), "cmd=subscribe") == 0; }));

        // The server drops a subscriber: its page hears why in a last event.
        ASSERT_TRUE(open(core, "8", server.port(), {"SSUBSCRIBE", "b"}, "gone"));
        redis(server.port(), {"CLIENT", "KILL", "TYPE", "pubsub"});
        ASSERT_TRUE(until([&] {
            for (auto& e : stream_events(shell))
                if (e.payload["streamId"] == "gone" && e.payload.contains("end")) return true;
            call(core, "8", "stream_ack", Json{{"streamId", "gone"}});
            return false;
        }));
        for (auto& e : stream_events(shell))
            if (e.payload.contains("end"))
                EXPECT_NE(e.payload["end"].get<std::string>().find("connection closed by the server"), std::string::npos);
        // Its id is free again.
        EXPECT_TRUE(until([&] { return (*call(core, "8", "stream_stop", Json{{"streamId", "gone"}}))["data"] == false; }));
    }
    // The program ended: tab 8's MONITOR with it.
    EXPECT_TRUE(until([&] { return clients_with(server.port(), "cmd=monitor") == 0; }));
}

TEST(Streams, OnlyStreamCommandsOpenAndFailuresSayWhy) {
    RedisServer server;
    FakeShell shell;
    app::StreamLimits limits;
    limits.per_page = 2;
    app::StreamHub hub(shell, limits);
    app::CallContext page{"7"};
    auto open_with = [&](const std::string& data, const std::string& id, std::uint16_t port) {
        return hub.open(page, Json{{"connectionInfo", connection_info(port)}, {"data", data}, {"streamId", id}});
    };
    struct Case {
        std::string data, id;
        std::string error;  // a part of the failure text
    };
    const std::vector<Case> cases = {
        {R"(["GET","k"])", "a", "`GET` does not open a stream"},
        {R"(["SUBSCRIBE"])", "a", "`SUBSCRIBE` does not open a stream"},
        {R"(["SUBSCRIBE","x"])", "", "an empty id"},
        {R"(nope)", "a", "not JSON"},
    };
    for (const auto& c : cases) {
        auto r = open_with(c.data, c.id, server.port());
        ASSERT_FALSE(r) << c.data;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
    auto refused = open_with(R"(["MONITOR"])", "a", test_support::free_loopback_port());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Connection refused"), std::string::npos) << refused.error();
    EXPECT_FALSE(hub.open(page, Json{{"data", R"(["MONITOR"])"}, {"streamId", "a"}}));

    ASSERT_TRUE(open_with(R"(["SUBSCRIBE","x"])", "a", server.port()));
    auto twice = open_with(R"(["SUBSCRIBE","y"])", "a", server.port());
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().find("open already"), std::string::npos);
    ASSERT_TRUE(open_with(R"(["SUBSCRIBE","y"])", "b", server.port()));
    auto third = open_with(R"(["SUBSCRIBE","z"])", "c", server.port());
    ASSERT_FALSE(third);
    EXPECT_NE(third.error().find("too many live streams"), std::string::npos);
    EXPECT_EQ(hub.count(), 2u);
    EXPECT_EQ(shell.events().size() > 0, true);
    for (auto& e : stream_events(shell)) EXPECT_EQ(e.label, "7");
}

// A stream on a master watched by a sentinel opens on the master the
// sentinel names (a sentinel that is not there is passed over).
TEST(Streams, AWatchedMastersStreamOpensOnTheMasterTheSentinelsName) {
    RedisServer master;
    RedisServer sentinel(RedisServer::Sentinel{},
                         {"sentinel monitor mymaster 127.0.0.1 " + std::to_string(master.port()) + " 1"});
    FakeShell shell;
    app::App core(shell);
    Json watched{{"name", "w"},
                 {"node", Json::array({Json{{"host", "127.0.0.1"},
                                            {"port", std::to_string(test_support::free_loopback_port())}},
                                       Json{{"host", "127.0.0.1"}, {"port", std::to_string(sentinel.port())}}})},
                 {"sentinel", {{"master", "mymaster"}}}};
    auto opened = call(core, "7", "stream_open",
                       Json{{"connectionInfo", watched}, {"data", R"(["SUBSCRIBE","news"])"}, {"streamId", "w1"}});
    ASSERT_TRUE(opened) << opened.error();
    // (The sentinel has a subscription of its own on the master: count the channel's.)
    EXPECT_EQ(redis(master.port(), {"PUBSUB", "NUMSUB", "news"}), "news\n1");
    EXPECT_EQ(redis(master.port(), {"PUBLISH", "news", "hello"}), "1");
    auto stopped = call(core, "7", "stream_stop", Json{{"streamId", "w1"}});
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(until([&] { return redis(master.port(), {"PUBSUB", "NUMSUB", "news"}) == "news\n0"; }));
}
