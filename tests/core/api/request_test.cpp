// The `request` command end to end: arguments, routes, envelopes, against a
// real redis-server (and a fake one for a server that never answers).
#include "api/request.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/base64.hpp"
#include "support/fake_server.hpp"
#include "support/redis_server.hpp"

namespace {

using base::Json;
using namespace std::chrono_literals;
using test_support::FakeServer;
using test_support::RedisServer;

// Every node field is written as a string, the port included, because an integer port is refused
// as an argument (see the node[0].port case below).
Json node(std::uint16_t port, const std::string& db = "0", const std::string& password = "",
          const std::string& username = "") {
    return Json{{"host", "127.0.0.1"}, {"port", std::to_string(port)}, {"db", db},
                {"username", username}, {"password", password}};
}

// Wraps one node in the node array; tests that need more nodes push them onto conn["node"]
// afterwards.
Json connection(Json first_node, bool cluster = false) {
    return Json{{"id", 1}, {"name", "test"}, {"node", Json::array({std::move(first_node)})}, {"cluster", cluster}};
}

// The envelope's JSON text, as the command returns it.
std::string request(const std::string& path, const Json& conn, const std::string& data) {
    // The command returns either an argument error or the envelope as a JSON string. An error is
    // turned into text prefixed "call failed: " so that a comparison shows it instead of aborting.
    auto r = api::request_command(Json{{"path", path}, {"connectionInfo", conn}, {"data", data}});
    if (!r) return "call failed: " + r.error();
    EXPECT_TRUE(r->is_string());
    return r->get<std::string>();
}

// The data of "/cmd" is the argument list written as a JSON array.
std::string cmd(const Json& conn, const std::vector<std::string>& args) {
    return request("/cmd", conn, Json(args).dump());
}

// The `data` of a successful envelope; "code N: msg" otherwise.
std::string data_of(const std::string& envelope) {
    auto j = Json::parse(envelope);
    if (j["code"] != 0) return "code " + j["code"].dump() + ": " + j["msg"].get<std::string>();
    return j["data"].is_null() ? "<null>" : j["data"].get<std::string>();
}

// The fields are checked in the order path, connectionInfo, data, so a bare array fails on path
// first. connectionInfo is read before the path is routed: "/nowhere" reports the missing `node`
// rather than a 404. A bad port is reported by its place, node[0].port, without the node's other
// values.
TEST(RequestArguments, UnreadableArgumentsFailTheCallItself) {
    const Json good = connection(node(6379));
    struct Case {
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {Json{{"connectionInfo", good}, {"data", ""}}, "invalid args `path` for command `request`: expected a string"},
        {Json{{"path", 1}, {"connectionInfo", good}, {"data", ""}},
         "invalid args `path` for command `request`: expected a string"},
        {Json{{"path", "/cmd"}, {"data", ""}}, "invalid args `connectionInfo` for command `request`: expected an object"},
        {Json{{"path", "/cmd"}, {"connectionInfo", "x"}, {"data", ""}},
         "invalid args `connectionInfo` for command `request`: expected an object"},
        {Json{{"path", "/cmd"}, {"connectionInfo", good}}, "invalid args `data` for command `request`: expected a string"},
        {Json{{"path", "/cmd"}, {"connectionInfo", good}, {"data", Json::array({"ping"})}},
         "invalid args `data` for command `request`: expected a string"},
        {Json{{"path", "/nowhere"}, {"connectionInfo", Json{{"name", "x"}}}, {"data", ""}},
         "invalid args `connectionInfo` for command `request`: missing field `node`"},
        {Json{{"path", "/status"},
              {"connectionInfo", connection(Json{{"host", "h"}, {"port", 6379}, {"password", "hunter2"}})},
              {"data", ""}},
         "invalid args `connectionInfo` for command `request`: node[0].port: invalid type: integer, expected a "
         "string or null"},
        {Json::array(), "invalid args `path` for command `request`: expected a string"},
    };
    // ASSERT_FALSE stops the test at a call that unexpectedly succeeds, before r.error() is read.
    for (const auto& c : cases) {
        auto r = api::request_command(c.args);
        ASSERT_FALSE(r) << c.args.dump();
        EXPECT_EQ(r.error(), c.error);
    }
}

// Routes match exactly: case, blanks, a trailing slash or a query string all miss. The path is
// sent back as data. Neither "not json" nor the node with an empty host is read.
TEST(RequestRoutes, UnknownPathsAnswer404WithoutLookingFurther) {
    // The cluster flag and an unusable node are never looked at.
    const Json conn = connection(Json{{"host", ""}}, true);
    for (const std::string path : {"/cmd/", "/CMD", " /cmd", "", "/cmd?x=1", "/status ", "cmd", "/info/"}) {
        EXPECT_EQ(request(path, conn, "not json"),
                  R"({"code":4,"data":")" + path + R"(","msg":"404 route not found."})");
    }
    // A path with a quote and a line break is escaped inside the envelope's data like any other
    // string.
    EXPECT_EQ(request("/a\"b\n", conn, ""), R"J({"code":4,"data":"/a\"b\n","msg":"404 route not found."})J");
}

// The listener counts its connections. Each case fails before connecting, and the final check for
// zero connections proves it. The cases also fix an order: "/cmd" parses and type-checks its data
// before it refuses the cluster flag, while "/status" and "/info" refuse the flag first. Node
// checks follow: an empty node list, a non-numeric db, a wildcard host.
TEST(RequestRoutes, StepsFailInTheirOrderWithoutTouchingTheNetwork) {
    FakeServer watcher([](FakeServer::Peer&) {});
    const Json cluster = connection(node(watcher.port()), true);
    struct Case {
        std::string path, data;
        Json conn;
        std::string envelope;
    };
    const std::vector<Case> cases = {
        {"/status", "", cluster, R"J({"code":5,"data":null,"msg":"Error(cluster mode not support yet)"})J"},
        {"/info", "memory", cluster, R"J({"code":5,"data":null,"msg":"Error(cluster mode not support yet)"})J"},
        {"/cmd", R"(["ping"])", cluster, R"J({"code":5,"data":null,"msg":"Error(cluster mode not support yet)"})J"},
        // "/cmd" reads its data first: a JSON failure wins over the cluster flag
        {"/cmd", "", cluster,
         R"J({"code":5,"data":null,"msg":"Error(parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal)"})J"},
        {"/cmd", R"(["get", secret])", cluster,
         R"J({"code":5,"data":null,"msg":"Error(parse error at line 1, column 9: syntax error while parsing value - invalid literal)"})J"},
        {"/cmd", R"(["ping"] x)", cluster,
         R"J({"code":5,"data":null,"msg":"Error(parse error at line 1, column 10: syntax error while parsing value - invalid literal; expected end of input)"})J"},
        {"/cmd", R"J({"a":1})J", cluster,
         R"J({"code":5,"data":null,"msg":"Error(invalid type: object, expected a sequence of strings)"})J"},
        {"/cmd", R"(["set","k",1])", cluster,
         R"J({"code":5,"data":null,"msg":"Error(invalid type: number at index 2, expected a string)"})J"},
        {"/cmd", "[]", connection(node(watcher.port())),
         R"J({"code":5,"data":null,"msg":"Error(empty command: the array names no command)"})J"},
        {"/status", "", Json{{"name", "n"}, {"node", Json::array()}},
         R"J({"code":5,"data":null,"msg":"Error(the connection has no node to connect to)"})J"},
        {"/status", "", connection(node(watcher.port(), "a")),
         R"J({"code":5,"data":null,"msg":"Error(Invalid database number)"})J"},
        {"/status", "", connection(Json{{"host", "0.0.0.0"}}),
         R"J({"code":5,"data":null,"msg":"Error(Cannot connect to a wildcard address (0.0.0.0 or ::))"})J"},
        // "/exact" serves a cluster, but not one said to be behind sentinels too
        {"/exact", R"(["get","k"])",
         [&] {
             // A connection that has the cluster flag and a sentinel master together is refused by
             // "/exact", even though "/exact" serves clusters.
             Json both = cluster;
             both["sentinel"] = Json{{"master", "m"}};
             return both;
         }(),
         R"J({"code":5,"data":null,"msg":"Error(a host is either a cluster or a master watched by sentinels, not both: turn one of them off)"})J"},
    };
    for (const auto& c : cases) EXPECT_EQ(request(c.path, c.conn, c.data), c.envelope) << c.path << " " << c.data;
    EXPECT_EQ(watcher.connections(), 0);
}

TEST(RequestRoutes, NetworkFailuresRepeatTheirCause) {
    // A loopback port the test expects to have no listener, so connecting to it is refused.
    const std::uint16_t closed = test_support::free_loopback_port();
    const std::string refused = "connect 127.0.0.1:" + std::to_string(closed) + ": Connection refused";
    // Only node 0 counts, even when it is unreachable and node 1 is not.
    FakeServer second([](FakeServer::Peer& peer) { peer.send("+PONG\r\n"); });
    // Node 0 is the closed port and node 1 answers PONG. Only node 0 is tried, so the reply is a
    // refusal, and the second server sees no connection.
    Json conn = connection(node(closed));
    conn["node"].push_back(node(second.port()));
    EXPECT_EQ(request("/status", conn, ""),
              "{\"code\":5,\"data\":null,\"msg\":\"Error(" + refused + "\\n\\nCaused by:\\n    " + refused + ")\"}");
    EXPECT_EQ(second.connections(), 0);
}

// One redis-server runs for the whole suite, started before the first test and deleted after the
// last. Tests pass database numbers through conn(db), mostly distinct ones, to keep their keys
// apart.
class RequestWithRedis : public testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new RedisServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static Json conn(const std::string& db = "0") { return connection(node(server_->port(), db)); }
    static RedisServer* server_;
};
RedisServer* RequestWithRedis::server_ = nullptr;

TEST_F(RequestWithRedis, RepliesRenderAsTheViewsReadThem) {
    // "/status" ignores its data and answers with the server's PONG.
    EXPECT_EQ(request("/status", conn(), "ignored"), R"J({"code":0,"data":"PONG","msg":null})J");
    EXPECT_EQ(cmd(conn(), {"ping"}), R"J({"code":0,"data":"PONG","msg":null})J");
    // Empties database 5 so that "missing" and "empty" below really do not exist.
    ASSERT_EQ(data_of(cmd(conn("5"), {"FLUSHDB"})), "OK");
    struct Case {
        std::vector<std::string> args;
        std::string data;
    };
    // These cases show how "/cmd" flattens replies into text. A nil reply and an empty array
    // become "", and array elements, nested ones included, are joined by "\n". Integers and scores
    // become decimal text. The byte \255 written by the script is not UTF-8 and comes back as
    // U+FFFD (EF BF BD). SCAN's cursor "0" with no keys gives "0\n".
    const std::vector<Case> cases = {
        {{"GET", "missing"}, ""},
        {{"SET", "q", "a\"b\\c\nd/é"}, "OK"},
        {{"GET", "q"}, "a\"b\\c\nd/é"},
        {{"EVAL", "return redis.call('SET', KEYS[1], 'f\\255o')", "1", "bin"}, "OK"},
        {{"GET", "bin"}, "f\xEF\xBF\xBDo"},
        {{"RPUSH", "l", "a", "", "c"}, "3"},
        {{"LRANGE", "l", "0", "-1"}, "a\n\nc"},
        {{"MGET", "q", "missing", "bin"}, "a\"b\\c\nd/é\n\nf\xEF\xBF\xBDo"},
        {{"LRANGE", "empty", "0", "-1"}, ""},
        {{"LLEN", "l"}, "3"},
        {{"TYPE", "l"}, "list"},
        {{"EXISTS", "l"}, "1"},
        {{"PTTL", "l"}, "-1"},
        {{"HSET", "h", "field", "value"}, "1"},
        {{"HSCAN", "h", "0"}, "0\nfield\nvalue"},
        {{"ZADD", "z", "1.5", "m"}, "1"},
        {{"ZSCAN", "z", "0"}, "0\nm\n1.5"},
        {{"EVAL", "return {'1', {'a', 'b'}}", "0"}, "1\na\nb"},
        {{"CONFIG", "GET", "databases"}, "databases\n16"},
        {{"FLUSHDB"}, "OK"},
        {{"SCAN", "0", "MATCH", "*", "COUNT", "5000"}, "0\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(data_of(cmd(conn("5"), c.args)), c.data) << Json(c.args).dump();
    // The escaped text comes through the envelope exactly.
    EXPECT_EQ(cmd(conn("5"), {"ECHO", "a\"b\\c\nd/é\x01"}),
              "{\"code\":0,\"data\":\"a\\\"b\\\\c\\nd/é\\u0001\",\"msg\":null}");
}

// "/exact" carries keys and elements as their bytes both ways: an empty key,
// one with a line break, one that is not UTF-8 are written, listed, read and
// deleted exactly, and an error anywhere fails as "/cmd" fails.
TEST_F(RequestWithRedis, ExactRouteKeepsEveryByte) {
    // "/exact" takes the argument array as JSON, where any element may be a {"b64": ...} object
    // holding raw bytes. data returns the envelope's data as JSON text so that strings, null,
    // numbers and b64 objects can be compared exactly.
    auto exact = [](const std::string& db, const Json& args) { return request("/exact", conn(db), args.dump()); };
    auto data = [&](const std::string& db, const Json& args) {
        auto j = Json::parse(exact(db, args));
        EXPECT_EQ(j["code"], 0) << j.dump();
        return j["data"].dump();
    };
    const Json ff = {{"b64", "/w=="}};          // "\xff"
    const Json all = {{"b64", "AAECAw0KgP8="}};  // 00 01 02 03 CR LF 80 FF
    ASSERT_EQ(data("6", {"FLUSHDB"}), R"("OK")");
    EXPECT_EQ(data("6", {"SET", "", "empty"}), R"("OK")");
    EXPECT_EQ(data("6", {"SET", "a\nb", ""}), R"("OK")");
    EXPECT_EQ(data("6", {"SET", ff, all}), R"("OK")");
    EXPECT_EQ(data("6", {"GET", ff}), R"({"b64":"AAECAw0KgP8="})");
    EXPECT_EQ(data("6", {"GET", "a\nb"}), R"("")");
    // A missing key is JSON null here, where "/cmd" shows "".
    EXPECT_EQ(data("6", {"GET", "missing"}), "null");
    EXPECT_EQ(data("6", {"TYPE", ""}), R"("string")");

    // A COUNT far above the number of keys lets one SCAN call finish with cursor "0". The keys are
    // sorted because SCAN gives no fixed order. Keys that are valid UTF-8 come back as plain
    // strings, the 0xFF key in its b64 form.
    auto scanned = Json::parse(data("6", {"SCAN", "0", "MATCH", "*", "COUNT", "5000"}));
    ASSERT_EQ(scanned[0], "0");
    std::vector<std::string> keys;
    for (auto& k : scanned[1]) keys.push_back(k.dump());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{R"("")", R"("a\nb")", R"({"b64":"/w=="})"}));

    EXPECT_EQ(data("6", {"HSET", "h", "", "v", "x\ny", ""}), "2");
    EXPECT_EQ(data("6", {"HGETALL", "h"}), R"(["","v","x\ny",""])");
    EXPECT_EQ(data("6", {"DEL", ff, "", "a\nb"}), "3");
    // Small integer replies such as 2 and 3 are JSON numbers, but the INCR result one above 2^53
    // arrives as a string, so its last digit survives a reader that keeps numbers as doubles.
    EXPECT_EQ(data("6", {"SET", "n", "9007199254740992"}), R"("OK")");
    EXPECT_EQ(data("6", {"INCR", "n"}), R"("9007199254740993")");

    // An unknown command fails with the same envelope on both routes.
    EXPECT_EQ(exact("6", {"NOSUCHCOMMAND"}), cmd(conn("6"), {"NOSUCHCOMMAND"}));
    // "!" is not base64, so the argument cannot be decoded and the request fails with code 5.
    EXPECT_EQ(Json::parse(exact("6", {"GET", {{"b64", "!"}}}))["code"], 5);
}

// A reply whose envelope would be larger than a page can take is refused
// with a text that says what to do and names the envelope's exact size: a
// limit of exactly that size lets the envelope through byte for byte, one
// byte less refuses it. The values are escape-heavy, so their text is far
// longer than their bytes (NULs take six), or, not being UTF-8, shorter
// ("/cmd" writes U+FFFD) or longer (base64 in "/exact"); INFO's line ends
// take two bytes each.
TEST_F(RequestWithRedis, TheLimitIsTheEnvelopesExactSize) {
    const std::string escapes = std::string("\0\0\"\\\n\r\t\x01\x7f/", 10) + "\xC3\xA9" + std::string(40, '\0');
    // broken adds a lone 0xFF and the unfinished sequence E2 82 before 'x'. "/cmd" shows these as
    // two U+FFFD characters, which is R below.
    const std::string broken = escapes + "\xFF\xE2\x82x";
    const std::string R = "\xEF\xBF\xBD";
    auto bytes = [](const std::string& s) { return Json{{"b64", base::to_base64(s)}}; };
    auto exact = [](const Json& args) { return request("/exact", conn("8"), args.dump()); };
    ASSERT_EQ(data_of(cmd(conn("8"), {"FLUSHDB"})), "OK");
    ASSERT_EQ(Json::parse(exact({"SET", "escapes", bytes(escapes)}))["code"], 0);
    ASSERT_EQ(Json::parse(exact({"SET", "broken", bytes(broken)}))["code"], 0);
    ASSERT_EQ(Json::parse(exact({"RPUSH", "list", bytes(escapes), "", bytes(broken)}))["code"], 0);

    struct Case {
        const char* path;
        std::string data;  // the request's
        Json expected;     // the envelope's `data`
    };
    const std::vector<Case> cases = {
        {"/cmd", Json{"GET", "escapes"}.dump(), escapes},
        {"/cmd", Json{"GET", "broken"}.dump(), escapes + R + R + "x"},
        {"/cmd", Json{"LRANGE", "list", "0", "-1"}.dump(), escapes + "\n\n" + escapes + R + R + "x"},
        {"/exact", Json{"GET", "escapes"}.dump(), escapes},
        {"/exact", Json{"GET", "broken"}.dump(), bytes(broken)},
        {"/exact", Json{"LRANGE", "list", "0", "-1"}.dump(), Json::array({escapes, "", bytes(broken)})},
        {"/info", "keyspace", "# Keyspace\r\ndb8:keys=3,expires=0,avg_ttl=0\r\n"},
        {"/status", "", "PONG"},
    };
    // The connection is read once, and serve_request is called directly, because only
    // serve_request takes the size limit as its sixth argument.
    auto impl = rdb::read_connection_impl(conn("8"));
    ASSERT_TRUE(impl);
    for (const auto& c : cases) {
        const std::string& data = c.data;
        // Without a limit argument the full envelope comes back; its length is the size every
        // check below uses.
        const std::string whole = api::serve_request(c.path, *impl, data);
        ASSERT_EQ(Json::parse(whole)["code"], 0) << c.path << " " << data << ": " << whole;
        EXPECT_EQ(Json::parse(whole)["data"], c.expected) << c.path << " " << data;
        // A limit equal to the envelope's length lets the identical text through.
        EXPECT_EQ(api::serve_request(c.path, *impl, data, {}, nullptr, whole.size()), whole) << c.path << " " << data;
        const std::string size = std::to_string(whole.size()), less = std::to_string(whole.size() - 1);
        // One byte less refuses it, naming both numbers. For a 200-byte envelope the text says it
        // takes 200 bytes, more than the 199 a page can receive.
        EXPECT_EQ(api::serve_request(c.path, *impl, data, {}, nullptr, whole.size() - 1),
                  R"J({"code":5,"data":null,"msg":"Error(the reply is too large for the page: its text takes )J" +
                      size + " bytes, more than the " + less +
                      R"J( a page can receive; read it in parts (GETRANGE, LRANGE, HSCAN, …))"})J")
            << c.path << " " << data;
    }
}

// A server error fails the whole envelope. Its first word is split from the rest by a colon ("ERR:
// unknown command"), and the trailing blank comes from the server's own text.
TEST_F(RequestWithRedis, AnErrorAnywhereFailsTheWholeReply) {
    EXPECT_EQ(cmd(conn(), {"NOSUCHCOMMAND", "x"}),
              R"J({"code":5,"data":null,"msg":"Error(ERR: unknown command 'NOSUCHCOMMAND', with args beginning with: 'x' \n\nCaused by:\n    ERR: unknown command 'NOSUCHCOMMAND', with args beginning with: 'x' )"})J");
    // An error nested in an array fails the whole reply, and the element "kept" is lost; "BOOM
    // deep inside" is shown as "BOOM: deep inside".
    EXPECT_EQ(cmd(conn(), {"EVAL", "return {'kept', {1, redis.error_reply('BOOM deep inside')}}", "0"}),
              R"J({"code":5,"data":null,"msg":"Error(BOOM: deep inside\n\nCaused by:\n    BOOM: deep inside)"})J");
}

// The console's route: the reply as a terminal tells it apart, errors
// included; with protocol 3 the same connection speaks RESP3 first.
TEST_F(RequestWithRedis, ConsoleRouteKeepsWhatATerminalShows) {
    // Returns the envelope's data as JSON text on success, or "code N: msg" on failure.
    auto console = [&](const std::string& data) {
        auto j = Json::parse(request("/console", conn("6"), data));
        if (j["code"] != 0) return "code " + j["code"].dump() + ": " + j["msg"].get<std::string>();
        return j["data"].dump();
    };
    // Status replies are tagged {"simple": ...} and bulk strings are plain strings, so SET's OK
    // and a stored "OK" read differently.
    EXPECT_EQ(console(R"({"command": ["SET", "k", "OK"]})"), R"({"simple":"OK"})");
    EXPECT_EQ(console(R"({"command": ["GET", "k"]})"), R"("OK")");
    // Errors stay inside data with code 0, in the server's own text and without the colon that
    // "/cmd" inserts.
    EXPECT_EQ(console(R"({"command": ["NOSUCH"]})"),
              R"({"error":"ERR unknown command 'NOSUCH', with args beginning with: "})");
    EXPECT_EQ(console(R"({"command": ["EVAL", "return {1, redis.error_reply('BOOM x')}", "0"]})"),
              R"([1,{"error":"BOOM x"}])");
    // With protocol 3, RESP3 types keep their tag: a set becomes {"set": [...]} and a double
    // becomes {"double": "2.5"}. Without it, the same SMEMBERS gives a plain array. INCRBYFLOAT
    // replies with a bulk string in both cases.
    EXPECT_EQ(console(R"({"command": ["SADD", "s", "a"], "protocol": 3})"), "1");
    EXPECT_EQ(console(R"({"command": ["SMEMBERS", "s"], "protocol": 3})"), R"({"set":["a"]})");
    EXPECT_EQ(console(R"({"command": ["SMEMBERS", "s"]})"), R"(["a"])");
    EXPECT_EQ(console(R"({"command": ["INCRBYFLOAT", "f", "1.5"], "protocol": 3})"), R"("1.5")");
    EXPECT_EQ(console(R"({"command": ["ZADD", "z", "2.5", "m"]})"), "1");
    EXPECT_EQ(console(R"({"command": ["ZSCORE", "z", "m"], "protocol": 3})"), R"({"double":"2.5"})");
    EXPECT_EQ(console(R"({"command": ["FLUSHDB"]})"), R"({"simple":"OK"})");
    // The console's data must be an object with a command; a bare array fails with code 5.
    EXPECT_EQ(console(R"(["PING"])").rfind("code 5: ", 0), 0u);
}

TEST_F(RequestWithRedis, Hello3RendersItsMap) {
    // The RESP3 map from HELLO 3 is rendered as "key: value" pairs joined by ", ", and only those
    // pairs are checked here.
    std::string data = data_of(cmd(conn(), {"HELLO", "3"}));
    EXPECT_EQ(data.rfind("server: redis, version: ", 0), 0u) << data;
    EXPECT_NE(data.find(", proto: 3, "), std::string::npos) << data;
    EXPECT_NE(data.find(", modules: "), std::string::npos) << data;
}

TEST_F(RequestWithRedis, InfoWithAndWithoutSection) {
    // Empty data asks for every section, starting with "# Server" and including "# Keyspace"; a
    // section name limits the reply to that section.
    std::string all = data_of(request("/info", conn(), ""));
    EXPECT_EQ(all.rfind("# Server\r\n", 0), 0u);
    EXPECT_NE(all.find("\r\n# Keyspace\r\n"), std::string::npos);
    std::string memory = data_of(request("/info", conn(), "memory"));
    EXPECT_EQ(memory.rfind("# Memory\r\n", 0), 0u);
    EXPECT_EQ(memory.find("# Server"), std::string::npos);
    // A section name with a blank stays one argument: the server knows no such section.
    EXPECT_EQ(data_of(request("/info", conn(), "memory server")), "");
}

TEST_F(RequestWithRedis, SelectsTheDatabaseOfTheNode) {
    ASSERT_EQ(data_of(cmd(conn("3"), {"SET", "where", "three"})), "OK");
    EXPECT_EQ(data_of(cmd(conn("0"), {"EXISTS", "where"})), "0");
    EXPECT_EQ(data_of(cmd(conn("3"), {"GET", "where"})), "three");
    // Database 99 is past the 16 that CONFIG GET reported for this server, so selecting it fails
    // with the server's refusal.
    EXPECT_EQ(data_of(cmd(conn("99"), {"PING"})),
              "code 5: Error(Redis server refused to switch database: ERR: DB index is out of range)");
}

TEST_F(RequestWithRedis, AMillionElementReplyArrivesWhole) {
    // Builds the list 1..1000000 in one EVAL, pushing 1000 values per RPUSH so that unpack gets a
    // bounded number of arguments.
    ASSERT_EQ(data_of(cmd(conn("7"), {"EVAL",
                                      "redis.call('DEL', KEYS[1]) "
                                      "for i = 1, 1000000, 1000 do local t = {} "
                                      "for j = i, i + 999 do t[#t + 1] = j end "
                                      "redis.call('RPUSH', KEYS[1], unpack(t)) end "
                                      "return redis.call('LLEN', KEYS[1])",
                                      "1", "big"})),
              "1000000");
    std::string data = data_of(cmd(conn("7"), {"LRANGE", "big", "0", "-1"}));
    // A joined list with n elements has n - 1 line breaks, so the count starts at one.
    std::size_t lines = 1;
    for (char c : data) lines += c == '\n';
    EXPECT_EQ(lines, 1'000'000u);
    EXPECT_EQ(data.substr(0, 6), "1\n2\n3\n");
    // "\n999999\n1000000" is 1 + 6 + 1 + 7 = 15 characters, hence the offset of 15.
    EXPECT_EQ(data.substr(data.size() - 15), "\n999999\n1000000");
}

TEST_F(RequestWithRedis, BlockingCommandWaitsForAPush) {
    // BLPOP with timeout 0 blocks on its own thread and connection. The 300 ms check shows that it
    // waits, and the push from another request releases it with the key and value joined by "\n".
    auto pending = std::async(std::launch::async, [] { return data_of(cmd(conn("9"), {"BLPOP", "queue", "0"})); });
    EXPECT_EQ(pending.wait_for(300ms), std::future_status::timeout);
    EXPECT_EQ(data_of(cmd(conn("9"), {"RPUSH", "queue", "job"})), "1");
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(pending.get(), "queue\njob");
}

TEST(RequestWithPassword, AuthenticatesAndNeverShowsThePassword) {
    // The password contains ':', '/', '%', '#', '?', '&' and '=', to show it reaches AUTH
    // unaltered. quote_config_arg escapes it for the server's requirepass line.
    const std::string password = "p@ss:w/rd%#?&=";
    RedisServer server({"requirepass " + test_support::quote_config_arg(password)});
    EXPECT_EQ(data_of(request("/status", connection(node(server.port(), "3", password)), "")), "PONG");
    // The second wrong password is the right one without its last character, so a prefix does not
    // pass. Neither wrong value may appear in the envelope.
    for (const std::string wrong : {"wrong-secret", "p@ss:w/rd%#?&"}) {
        std::string envelope = request("/status", connection(node(server.port(), "3", wrong)), "");
        EXPECT_EQ(data_of(envelope).rfind("code 5: Error(Password authentication failed", 0), 0u) << envelope;
        EXPECT_EQ(envelope.find(wrong), std::string::npos) << envelope;
    }
}

TEST(RequestWithFakeServer, SilentServerFailsAfterAboutFiveSeconds) {
    // The peer accepts and never answers, so the PING of "/status" waits until the read times out.
    FakeServer silent([](FakeServer::Peer& peer) { peer.hold(); });
    const auto start = std::chrono::steady_clock::now();
    std::string envelope = request("/status", connection(node(silent.port(), "1")), "");
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string why = "read 127.0.0.1:" + std::to_string(silent.port()) + ": Connection timed out";
    EXPECT_EQ(envelope, "{\"code\":5,\"data\":null,\"msg\":\"Error(" + why + "\\n\\nCaused by:\\n    " + why + ")\"}");
    // The bounds allow for scheduling around a timeout of about five seconds: no sooner than 4.9
    // s, and under 7 s.
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 7s);
}

}  // namespace
