// Connection description → parameters: reading the JSON, building the URL,
// reading the URL back. No network.
#include "rdb/connection_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rdb/connection_info.hpp"

namespace {

using base::Json;

// "host:port/db user=… password=…" or "error: …", from a ConnectionImpl in JSON.
std::string params_of(const std::string& json_text) {
    auto impl = rdb::read_connection_impl(Json::parse(json_text));
    if (!impl) return "invalid: " + impl.error();
    auto p = rdb::connection_params(*impl);
    if (!p) return "error: " + p.error().description;
    std::string out = p->host + ":" + std::to_string(p->port) + "/" + std::to_string(p->db);
    if (p->username) out += " user=" + *p->username;
    if (p->password) out += " password=" + *p->password;
    if (p->tls) {
        out += " tls(";
        out += p->tls->verify ? "verify" : "no verify";
        if (!p->tls->ca.empty()) out += " ca=" + p->tls->ca;
        if (!p->tls->cert.empty()) out += " cert=" + p->tls->cert;
        if (!p->tls->key.empty()) out += " key=" + p->tls->key;
        if (!p->tls->passphrase.empty()) out += " passphrase=" + p->tls->passphrase;
        if (!p->tls->servername.empty()) out += " name=" + p->tls->servername;
        out += ")";
    }
    if (p->ssh) {
        out += " ssh(" + p->ssh->username + "@" + p->ssh->host + ":" + std::to_string(p->ssh->port);
        if (!p->ssh->password.empty()) out += " password=" + p->ssh->password;
        if (!p->ssh->key.empty()) out += " key=" + p->ssh->key;
        if (!p->ssh->passphrase.empty()) out += " passphrase=" + p->ssh->passphrase;
        out += ")";
    }
    return out;
}

std::string node(const std::string& members) {
    return R"({"id":1,"name":"local","node":[{)" + members + R"(}],"cluster":false})";
}

TEST(ConnectionParams, FromConnectionImpl) {
    struct Case {
        std::string json, expected;
    };
    const std::vector<Case> cases = {
        {node(R"("host":"127.0.0.1","port":"6380","db":"3","username":"","password":"")"), "127.0.0.1:6380/3"},
        // empty and absent members mean the defaults
        {node(R"("host":"h","port":"","db":"","username":"","password":"")"), "h:6379/0"},
        {node(R"("host":"h")"), "h:6379/0"},
        {node(R"("host":"h","port":null,"db":null,"username":null,"password":null)"), "h:6379/0"},
        {node(R"("host":"h","username":"alice","password":"p@ss:w/rd%#?x y")"),
         "h:6379/0 user=alice password=p@ss:w/rd%#?x y"},
        {node(R"("host":"h","password":"пароль")"), "h:6379/0 password=пароль"},
        {node(R"("host":"h","username":"bob","password":"")"), "h:6379/0 user=bob"},
        {node(R"("host":"[::1]","port":"7000")"), "::1:7000/0"},
        {node(R"("host":"h","db":"+3")"), "h:6379/3"},
        {node(R"("host":"h","db":"-1")"), "h:6379/-1"},
        {node(R"("host":"h","db":"/4/")"), "h:6379/4"},  // slashes are stripped from the path
        {node(R"("host":"h","port":"0")"), "h:0/0"},
        {node(R"("host":"h","port":"65535")"), "h:65535/0"},
        // refusals
        {node(R"("host":"")"), "error: Redis URL did not parse"},
        {node(R"("host":"h","port":"65536")"), "error: Redis URL did not parse"},
        {node(R"("host":"h","port":"63a")"), "error: Redis URL did not parse"},
        {node(R"("host":"h","port":"-1")"), "error: Redis URL did not parse"},
        {node(R"("host":"h","port":" 6379")"), "error: Redis URL did not parse"},
        {node(R"("host":"a b")"), "error: Redis URL did not parse"},
        {node(R"("host":"::1")"), "::1:6379/0"},
        {node(R"("host":"fe80::1:2","port":"7000")"), "fe80::1:2:7000/0"},
        {node(R"("host":"::g")"), "error: Redis URL did not parse"},
        {node(R"("host":"[::g]")"), "error: Redis URL did not parse"},
        {node(R"("host":"h","db":"a")"), "error: Invalid database number"},
        {node(R"("host":"h","db":"1.5")"), "error: Invalid database number"},
        {node(R"("host":"h","db":"99999999999999999999")"), "error: Invalid database number"},
        // text that would slip into another part of the URL does not parse,
        // rather than connect somewhere else
        {node(R"("host":"h?x")"), "error: Redis URL did not parse"},
        {node(R"("host":"h#x")"), "error: Redis URL did not parse"},
        {node(R"("host":"evil@127.0.0.1")"), "error: Redis URL did not parse"},
        {node(R"("host":"h/2")"), "error: Redis URL did not parse"},
        {node(R"("host":"h","port":"6379/2")"), "error: Redis URL did not parse"},
        {node(R"("host":"h","db":"2?x")"), "error: Redis URL did not parse"},
        // cluster first, before the nodes are looked at
        {R"({"id":1,"name":"c","node":[{"host":""}],"cluster":true})", "error: cluster mode not support yet"},
        {R"({"id":1,"name":"c","node":[],"cluster":true})", "error: cluster mode not support yet"},
        {R"({"id":1,"name":"c","node":[{"host":"h"}],"cluster":null})", "h:6379/0"},
        {R"({"name":"c","node":[{"host":"h"}]})", "h:6379/0"},
        {R"({"id":null,"name":"c","node":[]})", "error: the connection has no node to connect to"},
        // only node 0 counts
        {R"({"name":"c","node":[{"host":"a"},{"host":"b","port":"1"}]})", "a:6379/0"},
        // array forms
        {R"([7,"c",[["h","6380","2",null,"pw"]],false])", "h:6380/2 password=pw"},
        {R"([null,"c",[{"host":"h"}],null])", "h:6379/0"},
    };
    for (const auto& c : cases) EXPECT_EQ(params_of(c.json), c.expected) << c.json;
}

TEST(ConnectionParams, TlsAndSshOptions) {
    struct Case {
        std::string json, expected;
    };
    const std::vector<Case> cases = {
        {node(R"("host":"h","tls":{})"), "h:6379/0 tls(verify)"},
        {node(R"("host":"h","tls":{"ca":"A","cert":"C","key":"K","passphrase":"P","servername":"n","verify":false})"),
         "h:6379/0 tls(no verify ca=A cert=C key=K passphrase=P name=n)"},
        {node(R"("host":"h","tls":{"ca":null,"verify":null,"other":1})"), "h:6379/0 tls(verify)"},
        {node(R"("host":"h","tls":null,"ssh":null)"), "h:6379/0"},
        {node(R"("host":"10.0.0.5","ssh":{"host":"bastion","username":"u","key":"K"})"),
         "10.0.0.5:6379/0 ssh(u@bastion:22 key=K)"},
        {node(R"("host":"h","ssh":{"host":"[::1]","port":"2222","username":"u","password":"pw","passphrase":"x"})"),
         "h:6379/0 ssh(u@::1:2222 password=pw passphrase=x)"},
        {node(R"("host":"h","ssh":{"host":"b","port":"","username":"u","password":"pw"},"tls":{})"),
         "h:6379/0 tls(verify) ssh(u@b:22 password=pw)"},
        // SSH options are checked without network, after the URL; their
        // messages name the field, never its value
        {node(R"("host":"h","ssh":{"host":"","username":"u","password":"pw"})"), "error: ssh: the SSH host is empty"},
        {node(R"("host":"h","ssh":{"username":"u","password":"pw"})"), "error: ssh: the SSH host is empty"},
        {node(R"("host":"h","ssh":{"host":"a b","username":"u","password":"pw"})"),
         "error: ssh: the SSH host is not a host name or address"},
        {node(R"("host":"h","ssh":{"host":"b","port":"0","username":"u","password":"pw"})"),
         "error: ssh: the SSH port is not a port number"},
        {node(R"("host":"h","ssh":{"host":"b","port":"22x","username":"u","password":"pw"})"),
         "error: ssh: the SSH port is not a port number"},
        {node(R"("host":"h","ssh":{"host":"b","password":"pw"})"), "error: ssh b:22: the SSH user name is empty"},
        {node(R"("host":"h","ssh":{"host":"b","username":"u"})"),
         "error: ssh b:22: give the SSH password or a private key"},
        {node(R"("host":"","ssh":{"host":"b","username":"u"})"), "error: Redis URL did not parse"},
        // the cluster refusal still comes first
        {R"({"name":"c","node":[{"host":"h","ssh":{"host":""},"tls":{}}],"cluster":true})",
         "error: cluster mode not support yet"},
        // the array form has no room for them, and stays as it was
        {R"([7,"c",[["h","6380","2",null,"pw"]],false])", "h:6380/2 password=pw"},
    };
    for (const auto& c : cases) EXPECT_EQ(params_of(c.json), c.expected) << c.json;

    rdb::ConnectionInfo info;
    info.host = "h";
    info.tls = rdb::TlsOptions{};
    EXPECT_EQ(rdb::build_connection_url(info), "rediss://:@h:6379/0?timeout=3s");
    auto back = rdb::parse_connection_url("rediss://:@h:6380/1");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->tls.has_value());
    EXPECT_FALSE(rdb::parse_connection_url("redis://:@h:6380/1")->tls.has_value());
}

TEST(ConnectionImplReading, RefusalsNameTheProblemAndNeverAValue) {
    struct Case {
        std::string json, expected;
    };
    const std::vector<Case> cases = {
        {R"({"node":[{"host":"h"}]})", "missing field `name`"},
        {R"({"name":"n"})", "missing field `node`"},
        {R"({"name":"n","node":[{"port":"1"}]})", "node[0]: missing field `host`"},
        {R"({"name":"n","node":[{"host":"h"},{}]})", "node[1]: missing field `host`"},
        {R"({"name":"n","node":[{"host":"h","port":6379}]})",
         "node[0].port: invalid type: integer, expected a string or null"},
        {R"({"name":"n","node":[{"host":"h","db":0}]})",
         "node[0].db: invalid type: integer, expected a string or null"},
        {R"({"name":"n","node":[{"host":"h","password":123456}]})",
         "node[0].password: invalid type: integer, expected a string or null"},
        {R"({"name":"n","node":[{"host":7}]})", "node[0].host: invalid type: integer, expected a string"},
        {R"({"name":"n","node":[{"host":null}]})", "node[0].host: invalid type: null, expected a string"},
        {R"({"name":null,"node":[]})", "name: invalid type: null, expected a string"},
        {R"({"name":"n","node":{}})", "node: invalid type: object, expected a sequence"},
        {R"({"name":"n","node":["h"]})", "node[0]: invalid type: string, expected struct ConnectionInfo"},
        {R"({"id":-1,"name":"n","node":[]})", "id: invalid type: integer, expected a non-negative integer or null"},
        {R"({"id":1.5,"name":"n","node":[]})",
         "id: invalid type: floating point number, expected a non-negative integer or null"},
        {R"({"id":"1","name":"n","node":[]})", "id: invalid type: string, expected a non-negative integer or null"},
        {R"({"name":"n","node":[],"cluster":"true"})", "cluster: invalid type: string, expected a boolean or null"},
        {R"(["n",[],false])", "invalid length 3, expected struct ConnectionImpl with 4 elements"},
        {R"([1,"n",[],false,5])", "invalid length 5, expected struct ConnectionImpl with 4 elements"},
        {R"([1,"n",[["h","1","2","u"]],false])",
         "node[0]: invalid length 4, expected struct ConnectionInfo with 5 elements"},
        {R"([1,null,[],false])", "name: invalid type: null, expected a string"},
        {R"("text")", "invalid type: string, expected struct ConnectionImpl"},
        {R"({"name":"n","node":[{"host":"h","tls":true}]})", "node[0].tls: invalid type: boolean, expected an object or null"},
        {R"({"name":"n","node":[{"host":"h","tls":{"key":123456}}]})",
         "node[0].tls.key: invalid type: integer, expected a string or null"},
        {R"({"name":"n","node":[{"host":"h","tls":{"verify":"yes"}}]})",
         "node[0].tls.verify: invalid type: string, expected a boolean or null"},
        {R"({"name":"n","node":[{"host":"h","ssh":"bastion"}]})",
         "node[0].ssh: invalid type: string, expected an object or null"},
        {R"({"name":"n","node":[{"host":"h","ssh":{"host":"b","port":22}}]})",
         "node[0].ssh.port: invalid type: integer, expected a string or null"},
        {R"({"name":"n","node":[{"host":"h","ssh":{"password":123456}}]})",
         "node[0].ssh.password: invalid type: integer, expected a string or null"},
        {R"({"name":"n","node":[{"host":"h"},{"host":"h2","ssh":[]}]})",
         "node[1].ssh: invalid type: array, expected an object or null"},
        {R"({"name":"n","node":[{"host":"h"}],"sentinel":"mymaster"})",
         "sentinel: invalid type: string, expected an object or null"},
        {R"({"name":"n","node":[{"host":"h"}],"sentinel":{}})", "sentinel: missing field `master`"},
        {R"({"name":"n","node":[{"host":"h"}],"sentinel":{"master":7}})",
         "sentinel.master: invalid type: integer, expected a string"},
        {R"({"name":"n","node":[{"host":"h"}],"sentinel":{"master":""}})",
         "sentinel.master: the master's name is empty"},
        {R"({"name":"n","node":[{"host":"h"}],"sentinel":{"master":"m","password":123456}})",
         "sentinel.password: invalid type: integer, expected a string or null"},
    };
    for (const auto& c : cases) {
        auto impl = rdb::read_connection_impl(Json::parse(c.json));
        ASSERT_FALSE(impl) << c.json;
        EXPECT_EQ(impl.error(), c.expected) << c.json;
        EXPECT_EQ(impl.error().find("123456"), std::string::npos);
    }
}

TEST(ConnectionUrl, UserInformationIsPercentEncoded) {
    rdb::ConnectionInfo info;
    info.host = "127.0.0.1";
    info.username = "al ice";
    info.password = "p@ss:w/rd%#~._-é";
    EXPECT_EQ(rdb::build_connection_url(info),
              "redis://al%20ice:p%40ss%3Aw%2Frd%25%23~._-%C3%A9@127.0.0.1:6379/0?timeout=3s");
    info.username.reset();
    info.password.reset();
    info.port = "";
    info.db = "";
    EXPECT_EQ(rdb::build_connection_url(info), "redis://:@127.0.0.1:/?timeout=3s");
}

TEST(ConnectionUrl, ParsingRefusesBrokenUrls) {
    for (const char* url : {"http://h:1/0", "redis://:%4@h:1/0", "redis://:%zz@h:1/0", "redis://[::1:1/0",
                            "redis://[::1]x/0", "redis://:pw@:1/0"}) {
        auto p = rdb::parse_connection_url(url);
        ASSERT_FALSE(p) << url;
        EXPECT_EQ(p.error().description, "Redis URL did not parse") << url;
        EXPECT_FALSE(p.error().has_cause());
    }
    auto p = rdb::parse_connection_url("redis://u%3A1:p%3a2@h:12/5?timeout=3s#frag");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p->username, "u:1");
    EXPECT_EQ(*p->password, "p:2");
    EXPECT_EQ(p->db, 5);
}

}  // namespace
