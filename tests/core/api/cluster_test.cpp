// The exact route against a real three-master Redis Cluster: keys on every
// master, slots that move while the map is warm (MOVED, and ASK during the
// move), CROSSSLOT, and the routes that still refuse the cluster flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/request.hpp"
#include "rdb/cluster.hpp"
#include "support/redis_cluster.hpp"

namespace {

using base::Json;
using test_support::RedisCluster;

Json node(std::uint16_t port) {
    return Json{{"host", "127.0.0.1"}, {"port", std::to_string(port)}, {"db", ""}, {"username", ""},
                {"password", ""}};
}

Json described(std::vector<std::uint16_t> ports, bool cluster) {
    Json nodes = Json::array();
    for (auto p : ports) nodes.push_back(node(p));
    return Json{{"id", 1}, {"name", "c"}, {"node", nodes}, {"cluster", cluster}};
}

Json envelope(const std::string& path, const Json& conn, const std::string& data) {
    auto r = api::request_command(Json{{"path", path}, {"connectionInfo", conn}, {"data", data}});
    EXPECT_TRUE(r && r->is_string());
    return r ? Json::parse(r->get<std::string>()) : Json();
}

// The first key "<prefix>N" whose slot the master at `index` owned when
// the cluster was made.
std::string key_on(std::size_t index, const std::string& prefix) {
    for (int n = 0;; ++n) {
        std::string key = prefix + std::to_string(n);
        if (RedisCluster::first_owner(rdb::key_slot(key)) == index) return key;
    }
}

class ClusterRoutes : public testing::Test {
protected:
    static void SetUpTestSuite() { cluster_ = new RedisCluster(); }
    static void TearDownTestSuite() {
        delete cluster_;
        cluster_ = nullptr;
    }
    void SetUp() override { rdb::forget_cluster_maps(); }

    static std::uint16_t port(std::size_t i) { return cluster_->masters()[i]->port(); }
    static Json seeds() { return described({port(0), port(1), port(2)}, true); }
    static Json alone(std::size_t i) { return described({port(i)}, false); }
    // The reply of a successful exact request.
    static Json exact(const Json& conn, const Json& command) {
        Json j = envelope("/exact", conn, command.dump());
        EXPECT_EQ(j["code"], 0) << command.dump() << " " << j.dump();
        return j["data"];
    }
    static long long calls(std::size_t i, const std::string& command) {
        std::string info = exact(alone(i), {"INFO", "commandstats"}).get<std::string>();
        std::string tag = "cmdstat_" + command + ":calls=";
        auto at = info.find(tag);
        return at == std::string::npos ? 0 : std::stoll(info.substr(at + tag.size()));
    }
    static RedisCluster* cluster_;
};
RedisCluster* ClusterRoutes::cluster_ = nullptr;

TEST_F(ClusterRoutes, KeysOnEveryMasterAreWrittenReadAndDeleted) {
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string s = key_on(i, "s"), h = key_on(i, "h");
        EXPECT_EQ(exact(seeds(), {"SET", s, "v" + std::to_string(i)}), "OK");
        EXPECT_EQ(exact(seeds(), {"HSET", h, "f", "x"}), 1);
        EXPECT_EQ(exact(seeds(), {"GET", s}), "v" + std::to_string(i));
        EXPECT_EQ(exact(seeds(), {"HGETALL", h}), Json::parse(R"(["f","x"])"));
        EXPECT_EQ(exact(seeds(), {"OBJECT", "ENCODING", h}), "listpack");
        // It went to the master that owns its slot, and nowhere else.
        EXPECT_EQ(exact(alone(i), {"GET", s}), "v" + std::to_string(i));
        EXPECT_EQ(exact(alone(i), {"DBSIZE"}), 2);
        EXPECT_EQ(exact(seeds(), {"UNLINK", s}), 1);
        EXPECT_EQ(exact(seeds(), {"DEL", h}), 1);
        EXPECT_EQ(exact(alone(i), {"DBSIZE"}), 0);
    }
}

TEST_F(ClusterRoutes, KeysInDifferentSlotsAreRefusedWithTheServersText) {
    const std::string a = key_on(0, "a"), b = key_on(1, "b");
    for (const Json& command : {Json{"DEL", a, b}, Json{"MGET", a, b}, Json{"LCS", a, b}}) {
        Json j = envelope("/exact", seeds(), command.dump());
        EXPECT_EQ(j["code"], 5) << command.dump();
        EXPECT_EQ(j["msg"], "Error(CROSSSLOT Keys in request don't hash to the same slot\n\nCaused by:\n"
                            "    CROSSSLOT Keys in request don't hash to the same slot)")
            << j.dump();
    }
    // A hash tag puts keys in one slot; LCS (not in the table) is asked about.
    EXPECT_EQ(exact(seeds(), {"MSET", "{u}a", "abcd", "{u}b", "xbcy"}), "OK");
    EXPECT_EQ(exact(seeds(), {"LCS", "{u}a", "{u}b"}), "bc");
    EXPECT_EQ(exact(seeds(), {"DEL", "{u}a", "{u}b"}), 2);
    // A keyless command goes to a master.
    EXPECT_EQ(exact(seeds(), {"PING"}), "PONG");
}

// A seed that does not answer is passed over for the next one.
TEST_F(ClusterRoutes, AnyReachableSeedGivesTheMap) {
    const std::uint16_t dead = test_support::free_loopback_port();
    const Json conn = described({dead, port(2)}, true);
    const std::string k = key_on(1, "seed");
    EXPECT_EQ(exact(conn, {"SET", k, "1"}), "OK");
    EXPECT_EQ(exact(alone(1), {"GET", k}), "1");
    EXPECT_EQ(exact(conn, {"DEL", k}), 1);
    const Json none = envelope("/exact", described({dead}, true), R"(["GET","k"])");
    EXPECT_EQ(none["code"], 5);
    EXPECT_NE(none["msg"].get<std::string>().find("Connection refused"), std::string::npos) << none.dump();
}

// A warm map sends a request straight to its master; a slot moved from
// master 0 to master 1 is followed: during the move by ASK (ASKING on the
// importing node), after it by MOVED, and the next request needs no redirect.
TEST_F(ClusterRoutes, ASlotMovedWhileWarmIsFollowed) {
    const std::string key = key_on(0, "moving"), fresh = "{" + key + "}new";
    const std::string slot = std::to_string(rdb::key_slot(key));
    EXPECT_EQ(exact(seeds(), {"SET", key, "before"}), "OK");
    const long long gets = calls(0, "get");
    EXPECT_EQ(exact(seeds(), {"GET", key}), "before");
    EXPECT_EQ(calls(0, "get"), gets + 1);

    const std::string from = exact(alone(0), {"CLUSTER", "MYID"}), to = exact(alone(1), {"CLUSTER", "MYID"});
    EXPECT_EQ(exact(alone(1), {"CLUSTER", "SETSLOT", slot, "IMPORTING", from}), "OK");
    EXPECT_EQ(exact(alone(0), {"CLUSTER", "SETSLOT", slot, "MIGRATING", to}), "OK");
    // Migrating: a key not on the old master yet is asked for on the new one.
    EXPECT_EQ(exact(seeds(), {"SET", fresh, "asked"}), "OK");
    EXPECT_EQ(exact(alone(1), {"CLUSTER", "COUNTKEYSINSLOT", slot}), 1);
    EXPECT_EQ(exact(alone(0), {"MIGRATE", "127.0.0.1", std::to_string(port(1)), "", "0", "5000", "KEYS", key}),
              "OK");
    EXPECT_EQ(exact(seeds(), {"GET", key}), "before");
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(exact(alone(i), {"CLUSTER", "SETSLOT", slot, "NODE", to}), "OK");

    // Moved: followed, and the map learns it.
    EXPECT_EQ(exact(seeds(), {"GET", key}), "before");
    const long long old_gets = calls(0, "get"), new_gets = calls(1, "get");
    EXPECT_EQ(exact(seeds(), {"GET", fresh}), "asked");
    EXPECT_EQ(exact(seeds(), {"DEL", key}), 1);
    EXPECT_EQ(calls(0, "get"), old_gets);
    EXPECT_EQ(calls(1, "get"), new_gets + 1);
    EXPECT_EQ(exact(seeds(), {"DEL", fresh}), 1);
}

// The console route shares the routing and keeps its errors in the reply.
TEST_F(ClusterRoutes, ConsoleRouteIsRoutedToo) {
    const std::string k = key_on(2, "console");
    Json set = envelope("/console", seeds(), Json{{"command", {"SET", k, "1"}}, {"protocol", 3}}.dump());
    EXPECT_EQ(set["code"], 0) << set.dump();
    EXPECT_EQ(exact(alone(2), {"GET", k}), "1");
    Json wrong = envelope("/console", seeds(), Json{{"command", {"LPUSH", k, "x"}}}.dump());
    EXPECT_EQ(wrong["code"], 0);
    EXPECT_NE(wrong["data"].dump().find("WRONGTYPE"), std::string::npos) << wrong.dump();
    EXPECT_EQ(exact(seeds(), {"DEL", k}), 1);
}

// The other routes refuse the flag exactly as before, even with a live cluster.
TEST_F(ClusterRoutes, SeedRoutesStillRefuseTheFlag) {
    const std::string refused = R"J({"code":5,"data":null,"msg":"Error(cluster mode not support yet)"})J";
    for (const auto& [path, data] : std::vector<std::pair<std::string, std::string>>{
             {"/cmd", R"(["ping"])"}, {"/info", ""}, {"/status", ""}})
        EXPECT_EQ(envelope(path, seeds(), data).dump(), Json::parse(refused).dump()) << path;
}

}  // namespace
