// Every route against a master watched by three real sentinels, across a
// failover: the next request reaches the new master.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/request.hpp"
#include "rdb/sentinel.hpp"
#include "support/redis_server.hpp"

namespace {

using base::Json;
using test_support::RedisServer;
using namespace std::chrono_literals;

constexpr const char* kMasterPassword = "m@ster:pw";
constexpr const char* kSentinelPassword = "sentinel-pw";

Json node(std::uint16_t port, const std::string& password = "") {
    return Json{{"host", "127.0.0.1"}, {"port", std::to_string(port)}, {"db", "2"}, {"password", password}};
}

Json envelope(const std::string& path, const Json& conn, const std::string& data) {
    auto r = api::request_command(Json{{"path", path}, {"connectionInfo", conn}, {"data", data}});
    EXPECT_TRUE(r && r->is_string());
    return r ? Json::parse(r->get<std::string>()) : Json();
}

// Polls until `done` holds, for at most 20 seconds.
template <typename Done>
bool eventually(Done done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class SentinelRoutes : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string pw = test_support::quote_config_arg(kMasterPassword);
        master_ = new RedisServer({"requirepass " + pw, "masterauth " + pw, "repl-diskless-sync-delay 0"});
        replica_ = new RedisServer({"requirepass " + pw, "masterauth " + pw, "repl-diskless-sync-delay 0",
                                    "replicaof 127.0.0.1 " + std::to_string(master_->port())});
        for (int i = 0; i < 3; ++i)
            sentinels_.push_back(new RedisServer(
                RedisServer::Sentinel{},
                {"sentinel monitor mymaster 127.0.0.1 " + std::to_string(master_->port()) + " 2",
                 "sentinel auth-pass mymaster " + pw, "sentinel down-after-milliseconds mymaster 1000",
                 "sentinel failover-timeout mymaster 5000", "requirepass " + std::string(kSentinelPassword)}));
    }
    static void TearDownTestSuite() {
        for (auto* s : sentinels_) delete s;
        sentinels_.clear();
        delete replica_;
        delete master_;
    }
    void SetUp() override { rdb::forget_sentinel_answers(); }

    // The watched master: the sentinels as nodes, node 0 with the master's
    // password and database.
    static Json watched(std::vector<std::uint16_t> extra_first = {}, const std::string& name = "mymaster") {
        Json nodes = Json::array();
        for (auto p : extra_first) nodes.push_back(node(p, kMasterPassword));
        for (auto* s : sentinels_) nodes.push_back(node(s->port(), nodes.empty() ? kMasterPassword : ""));
        return Json{{"name", "s"},
                    {"node", nodes},
                    {"sentinel", {{"master", name}, {"password", kSentinelPassword}}}};
    }
    static Json alone(std::uint16_t port) {
        return Json{{"name", "one"}, {"node", Json::array({node(port, kMasterPassword)})}};
    }
    static std::string cmd(const Json& conn, const Json& args) {
        Json j = envelope("/cmd", conn, args.dump());
        EXPECT_EQ(j["code"], 0) << args.dump() << " " << j.dump();
        return j["data"].is_string() ? j["data"].get<std::string>() : "";
    }
    static std::string sentinel_says(std::size_t i, const Json& args) {
        Json conn{{"name", "sentinel"},
                  {"node", Json::array({Json{{"host", "127.0.0.1"},
                                             {"port", std::to_string(sentinels_[i]->port())},
                                             {"password", kSentinelPassword}}})}};
        return envelope("/cmd", conn, args.dump())["data"].dump();
    }

    static RedisServer* master_;
    static RedisServer* replica_;
    static std::vector<RedisServer*> sentinels_;
};
RedisServer* SentinelRoutes::master_ = nullptr;
RedisServer* SentinelRoutes::replica_ = nullptr;
std::vector<RedisServer*> SentinelRoutes::sentinels_;

TEST_F(SentinelRoutes, EveryRouteReachesTheMasterAndFollowsAFailover) {
    // Node 0 is a sentinel that is not there: the next one is asked.
    const Json conn = watched({test_support::free_loopback_port()});
    EXPECT_EQ(envelope("/status", conn, "").dump(), R"({"code":0,"data":"PONG","msg":null})");
    EXPECT_EQ(cmd(conn, {"SET", "k", "before"}), "OK");
    EXPECT_EQ(envelope("/exact", conn, R"(["GET","k"])")["data"], "before");
    EXPECT_NE(envelope("/info", conn, "replication")["data"].get<std::string>().find("role:master"),
              std::string::npos);
    Json console = envelope("/console", conn, R"({"command":["CLIENT","INFO"],"protocol":3})");
    EXPECT_NE(console["data"].dump().find("db=2"), std::string::npos) << console.dump();
    EXPECT_EQ(cmd(alone(master_->port()), {"GET", "k"}), "before");

    // The replica must be known to the sentinels and in sync before it can
    // be promoted.
    ASSERT_TRUE(eventually([&] {
        return cmd(alone(replica_->port()), {"INFO", "replication"}).find("master_link_status:up") !=
                   std::string::npos &&
               sentinel_says(0, {"SENTINEL", "REPLICAS", "mymaster"}).find(std::to_string(replica_->port())) !=
                   std::string::npos;
    }));
    // A request just before the failover leaves the old master's address kept.
    EXPECT_EQ(cmd(conn, {"GET", "k"}), "before");
    // Refused (NOGOODSLAVE) until the sentinel has seen the replica in sync.
    ASSERT_TRUE(eventually([&] {
        return sentinel_says(0, {"SENTINEL", "FAILOVER", "mymaster"}).find("OK") != std::string::npos;
    }));
    ASSERT_TRUE(eventually([&] {
        return cmd(alone(replica_->port()), {"INFO", "replication"}).find("role:master") != std::string::npos &&
               sentinel_says(1, {"SENTINEL", "GET-MASTER-ADDR-BY-NAME", "mymaster"})
                       .find(std::to_string(replica_->port())) != std::string::npos;
    }));
    // The sentinels turn the old master into a replica of the new one once
    // they next look at it (up to ten seconds on); done here at once. Until
    // then the old master still takes writes: Sentinel's own window, the
    // same for every client.
    EXPECT_EQ(cmd(alone(master_->port()), {"REPLICAOF", "127.0.0.1", std::to_string(replica_->port())}), "OK");

    // The next request reaches the new master: the kept answer names the old
    // one, which answers READONLY, and the sentinels are asked anew.
    EXPECT_EQ(cmd(conn, {"SET", "k", "after"}), "OK");
    EXPECT_EQ(cmd(alone(replica_->port()), {"GET", "k"}), "after");
    EXPECT_EQ(envelope("/exact", conn, R"(["GET","k"])")["data"], "after");
}

TEST_F(SentinelRoutes, AMasterNoSentinelKnowsFailsWithEachSentinelsAnswer) {
    Json j = envelope("/status", watched({}, "nosuch"), "");
    EXPECT_EQ(j["code"], 5);
    const std::string msg = j["msg"].get<std::string>();
    EXPECT_NE(msg.find("no sentinel named the address of the master `nosuch`"), std::string::npos) << msg;
    EXPECT_NE(msg.find("it knows no master of that name"), std::string::npos) << msg;
    EXPECT_EQ(msg.find(kSentinelPassword), std::string::npos);
    // A wrong sentinel password is the sentinels' refusal, never the password.
    Json wrong = watched();
    wrong["sentinel"]["password"] = "not-it";
    Json refused = envelope("/status", wrong, "");
    EXPECT_EQ(refused["code"], 5);
    EXPECT_NE(refused["msg"].get<std::string>().find("Password authentication failed"), std::string::npos)
        << refused.dump();
    EXPECT_EQ(refused["msg"].get<std::string>().find("not-it"), std::string::npos);
}

}  // namespace
