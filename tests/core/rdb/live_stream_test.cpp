// Live streams below the page: which commands open one, the bounded
// backlog, and opening against a real redis-server.
#include "rdb/live_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rdb/commands.hpp"
#include "rdb/exact.hpp"
#include "support/redis_server.hpp"

namespace {

using test_support::RedisServer;

// Only host and port are set, taken from the server the test started; every other field keeps its
// default.
rdb::ConnectionParams params_for(const RedisServer& server) {
    rdb::ConnectionParams p;
    p.host = server.host();
    p.port = server.port();
    return p;
}

std::string console_text(const resp::Reply& reply) {
    std::string out;
    rdb::append_console_json(out, reply);
    return out;
}

// Matching ignores case, as the mixed-case rows show. The subscribe forms need at least one
// channel after the name, MONITOR accepts extra arguments, and anything else, an empty list
// included, gives nullopt.
TEST(LiveStreamKind, OnlyTheCommandsThatKeepTheirConnection) {
    using K = rdb::LiveStreamKind;
    struct Case {
        std::vector<std::string> args;
        std::optional<K> kind;
    };
    const std::vector<Case> cases = {
        {{"SUBSCRIBE", "a", "b"}, K::Subscribe},
        {{"subscribe", "a"}, K::Subscribe},
        {{"PSubscribe", "news.*"}, K::PatternSubscribe},
        {{"ssubscribe", "s"}, K::ShardSubscribe},
        {{"MONITOR"}, K::Monitor},
        {{"monitor", "extra"}, K::Monitor},
        {{"SUBSCRIBE"}, std::nullopt},  // names no channel
        {{"PUBLISH", "a", "b"}, std::nullopt},
        {{"GET", "k"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rdb::live_stream_kind(c.args), c.kind) << testing::PrintToString(c.args);
}

TEST(LiveStreamBacklog, DropsTheOldestPastItsBoundAndCountsThem) {
    // The first bound is a message count and the second a byte total. Pushing m1 to m5 into room
    // for three drops m1 and m2, so the batch holds m3 to m5 with dropped 2. Taking everything
    // empties both the backlog and its byte count.
    rdb::LiveStreamBacklog backlog(3, 1000);
    for (int i = 1; i <= 5; ++i) backlog.push("m" + std::to_string(i));
    EXPECT_EQ(backlog.size(), 3u);
    auto batch = backlog.take(10, 1000);
    EXPECT_EQ(batch.messages, (std::vector<std::string>{"m3", "m4", "m5"}));
    EXPECT_EQ(batch.dropped, 2u);
    EXPECT_TRUE(backlog.empty());
    EXPECT_EQ(backlog.bytes(), 0u);

    // The count starts again after each batch.
    backlog.push("a");
    batch = backlog.take(10, 1000);
    EXPECT_EQ(batch.dropped, 0u);

    // By bytes too; a message larger than the bound is still kept alone.
    rdb::LiveStreamBacklog small(100, 10);
    // With a 10-byte bound, "12345" and "67890" fill it exactly. Adding "x" would make 11, so
    // "12345" goes, leaving 2 messages and 6 bytes. The 50-byte message then pushes out both
    // remaining ones yet stays itself, so dropped totals 3.
    small.push("12345");
    small.push("67890");
    small.push("x");
    EXPECT_EQ(small.size(), 2u);
    EXPECT_EQ(small.bytes(), 6u);
    small.push(std::string(50, 'y'));
    EXPECT_EQ(small.size(), 1u);
    EXPECT_EQ(small.take(10, 10).dropped, 3u);
}

TEST(LiveStreamBacklog, BatchesTakeAtMostTheirBoundsAndAtLeastOne) {
    rdb::LiveStreamBacklog backlog(100, 1000);
    for (const char* m : {"aaaa", "bbbb", "cccc", "dddd", "eeeeeeeeeeee"}) backlog.push(m);
    // take(2, 1000) stops at the count. take(10, 9) takes cccc and dddd for 8 bytes and stops
    // before the 12-byte message. The next take(10, 9) still returns that message, because a batch
    // takes at least one message even past its byte bound.
    EXPECT_EQ(backlog.take(2, 1000).messages, (std::vector<std::string>{"aaaa", "bbbb"}));
    EXPECT_EQ(backlog.take(10, 9).messages, (std::vector<std::string>{"cccc", "dddd"}));
    EXPECT_EQ(backlog.take(10, 9).messages, (std::vector<std::string>{"eeeeeeeeeeee"}));
}

TEST(StreamMessage, TimeAndTheReplyInTheConsolesForm) {
    resp::Reader reader;
    reader.feed("*3\r\n$7\r\nmessage\r\n$2\r\nch\r\n$1\r\n\xff\r\n");
    resp::Reply reply;
    ASSERT_EQ(reader.next(reply), resp::ReadStatus::Reply);
    // The time appears as milliseconds since the epoch in "at". "data" is the reply in the
    // console's form, where the 0xFF byte becomes a b64 object.
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    EXPECT_EQ(rdb::live_stream_message_json(reply, at), R"({"at":1700000000123,"data":["message","ch",{"b64":"/w=="}]})");
}

TEST(OpenStream, SubscribesAndReadsWhatIsPublished) {
    RedisServer server;
    rdb::CancelSignal cancel;
    const std::vector<std::string> sub{"SUBSCRIBE", "news", "more"};
    // The opened result carries the first reply read, the confirmation for "news". The
    // confirmation for "more" is read from the connection, which stays open. The numbers 1 and 2
    // are the server's counts of this connection's subscriptions.
    auto opened = rdb::open_live_stream(params_for(server), sub, {}, &cancel);
    ASSERT_TRUE(opened) << opened.error().description;
    EXPECT_EQ(console_text(opened->first), R"(["subscribe","news",1])");
    auto second = opened->connection.read_next();
    ASSERT_TRUE(second);
    EXPECT_EQ(console_text(*second), R"(["subscribe","more",2])");

    const std::vector<std::string> publish{"PUBLISH", "news", std::string("a\0b", 3)};
    auto published = rdb::run_command(params_for(server), publish);
    ASSERT_TRUE(published);
    auto message = opened->connection.read_next();
    ASSERT_TRUE(message);
    EXPECT_EQ(console_text(*message), R"(["message","news","a\u0000b"])");

    // Cancelling ends the wait at once.
    cancel.cancel(rdb::kStoppedText);
    EXPECT_FALSE(opened->connection.read_next());
    cancel.detach();
}

TEST(OpenStream, AnErrorReplyFailsTheOpening) {
    // The server starts with a user line that denies MONITOR, so the opening reply is an error.
    // The failure is of kind Server and keeps the server's NOPERM text.
    RedisServer server({"user default on nopass ~* &* +@all -monitor"});
    const std::vector<std::string> monitor{"MONITOR"};
    auto opened = rdb::open_live_stream(params_for(server), monitor);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, rdb::ErrorKind::Server);
    EXPECT_NE(opened.error().description.find("NOPERM"), std::string::npos) << opened.error().description;

    rdb::CancelSignal cancelled;
    cancelled.cancel(rdb::kStoppedText);
    const std::vector<std::string> sub{"SUBSCRIBE", "x"};
    // A signal that is already cancelled refuses the opening and reports the text it was cancelled
    // with.
    auto refused = rdb::open_live_stream(params_for(server), sub, {}, &cancelled);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description, rdb::kStoppedText);
}

}  // namespace
