// Slots of keys and the key positions of commands, as a cluster routes them.
#include "rdb/cluster.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ClusterSlots, KeysHashAsRedisHashesThem) {
    struct Case {
        std::string key;
        std::uint16_t slot;
    };
    const std::vector<Case> cases = {
        {"123456789", 12739},  // the CRC16 (XMODEM) check value, 0x31C3
        {"", 0},
        {"foo", 12182},
        {"{user1000}.following", 3443},
        {"{user1000}.followers", 3443},
        {"user1000", 3443},
        {"foo{}{bar}", rdb::key_slot("foo{}{bar}")},  // an empty tag: the whole key
        {"foo{{bar}}zap", rdb::key_slot("{bar")},
        {"foo{bar}{zap}", rdb::key_slot("bar")},
        {"no{close", rdb::key_slot("no{close")},
    };
    for (const auto& c : cases) EXPECT_EQ(rdb::key_slot(c.key), c.slot) << c.key;
    EXPECT_NE(rdb::key_slot("foo{}{bar}"), rdb::key_slot("bar"));
    EXPECT_NE(rdb::key_slot("no{close"), rdb::key_slot("close"));
}

TEST(ClusterSlots, KeyPositionsOfTheCommandsThePageSends) {
    using Positions = std::vector<std::size_t>;
    struct Case {
        std::vector<std::string> args;
        std::optional<Positions> keys;
    };
    const std::vector<Case> cases = {
        {{"get", "k"}, Positions{1}},
        {{"DEL", "a", "b", "c"}, Positions{1, 2, 3}},
        {{"RENAME", "a", "b"}, Positions{1, 2}},
        {{"MSET", "a", "1", "b", "2"}, Positions{1, 3}},
        {{"HSET", "h", "f", "v"}, Positions{1}},
        {{"XINFO", "STREAM", "s"}, Positions{2}},
        {{"xinfo", "help"}, Positions{}},
        {{"MEMORY", "USAGE", "k", "SAMPLES", "0"}, Positions{2}},
        {{"OBJECT", "ENCODING", "k"}, Positions{2}},
        {{"EVAL", "return 1", "2", "a", "b", "x"}, Positions{3, 4}},
        {{"EVALSHA", "abc", "0", "x"}, Positions{}},
        {{"EVAL", "s", "two", "a"}, Positions{}},  // the server answers its own error
        {{"BLPOP", "a", "b", "0"}, Positions{1, 2}},
        {{"XREAD", "COUNT", "2", "STREAMS", "s1", "s2", "0", "0"}, Positions{4, 5}},
        {{"SCAN", "0", "MATCH", "*"}, Positions{}},
        {{"PING"}, Positions{}},
        {{"LCS", "a", "b"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rdb::known_key_positions(c.args), c.keys) << c.args[0];
}

}  // namespace
