// The exact form: command items as bytes, and every kind of reply → its
// JSON form.
#include "rdb/exact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.hpp"
#include "rdb/resp_reader.hpp"

namespace {

// Feeds the whole wire into a fresh Reader and expects one complete reply from the first next()
// call. ADD_FAILURE is non-fatal, so on NeedMore or Error the row is marked failed and the
// default-constructed Reply is still returned.
resp::Reply read(const std::string& wire) {
    resp::Reader reader;
    reader.feed(wire);
    resp::Reply r;
    if (reader.next(r) != resp::ReadStatus::Reply) ADD_FAILURE() << "unreadable: " << wire;
    return r;
}

// The exact form, checked against the size the same writer counts for it.
std::string exact(const std::string& wire) {
    const resp::Reply reply = read(wire);
    std::string out;
    rdb::append_exact_json(out, reply);
    // The same writing call also goes into a ByteCount. Its size must equal the bytes actually
    // appended, so a size counted ahead of writing cannot drift from the output. Every row that
    // passes through exact() gets this check.
    rdb::ByteCount counted;
    rdb::append_exact_json(counted, reply);
    EXPECT_EQ(counted.size(), out.size()) << testing::PrintToString(wire);
    return out;
}

TEST(ExactReply, TableOfReplies) {
    struct Case {
        std::string wire, json;
    };
    // Valid UTF-8 stays a JSON string with escapes, and any bytes that are not valid UTF-8, a cut
    // multi-byte sequence included, become a {"b64":...} object. Bulk nil, array nil and RESP3
    // null all give null. 9007199254740992 stays a number, but the next integer up, its negative
    // and the int64 maximum are quoted. Attributes vanish and only the value after them remains.
    // Sets and pushes become plain arrays. Verbatim strings lose their format prefix.
    const std::vector<Case> cases = {
        {"+OK\r\n", R"("OK")"},
        {"$0\r\n\r\n", R"("")"},
        {"$-1\r\n", "null"},
        {"*-1\r\n", "null"},
        {"_\r\n", "null"},
        {"$4\r\na\r\nb\r\n", R"("a\r\nb")"},
        {"$3\r\nf\xFFo\r\n", R"({"b64":"Zv9v"})"},
        {std::string("$1\r\n\0\r\n", 7), R"("\u0000")"},
        {"$6\r\n\xE6\x97\xA5\xE6\x9C\xAC\r\n", "\"\xE6\x97\xA5\xE6\x9C\xAC\""},
        {"$2\r\n\xE6\x97\r\n", R"({"b64":"5pc="})"},  // a cut UTF-8 sequence
        {":0\r\n", "0"},
        {":-17\r\n", "-17"},
        {":9007199254740992\r\n", "9007199254740992"},
        {":9007199254740993\r\n", R"("9007199254740993")"},
        {":-9007199254740993\r\n", R"("-9007199254740993")"},
        {":9223372036854775807\r\n", R"("9223372036854775807")"},
        // SCAN: the cursor and the keys, an empty key among them.
        {"*2\r\n$1\r\n0\r\n*0\r\n", R"(["0",[]])"},
        {"*2\r\n$2\r\n17\r\n*3\r\n$0\r\n\r\n$3\r\na\nb\r\n$1\r\n\xFF\r\n", R"(["17",["","a\nb",{"b64":"/w=="}]])"},
        {"*3\r\n*0\r\n*1\r\n*0\r\n:1\r\n", "[[],[[]],1]"},
        {"*3\r\n$1\r\na\r\n$-1\r\n$0\r\n\r\n", R"(["a",null,""])"},
        // RESP3
        {"%2\r\n+server\r\n+redis\r\n+proto\r\n:3\r\n", R"({"map":["server","redis","proto",3]})"},
        {"%0\r\n", R"({"map":[]})"},
        {"*2\r\n%1\r\n+a\r\n:1\r\n~1\r\n:2\r\n", R"([{"map":["a",1]},[2]])"},
        {">2\r\n+message\r\n$2\r\nhi\r\n", R"(["message","hi"])"},
        {"|1\r\n+ttl\r\n:3600\r\n$5\r\nvalue\r\n", R"("value")"},
        {"*2\r\n|1\r\n+k\r\n+v\r\n$1\r\na\r\n$1\r\nb\r\n", R"(["a","b"])"},
        {"#t\r\n", "true"},
        {"#f\r\n", "false"},
        {",1.5\r\n", R"({"double":"1.5"})"},
        {",-inf\r\n", R"({"double":"-inf"})"},
        {"(-3492890328409238509324850943850943825024385\r\n", R"({"big":"-3492890328409238509324850943850943825024385"})"},
        {"=15\r\ntxt:Some string\r\n", R"("Some string")"},
    };
    for (const auto& c : cases) EXPECT_EQ(exact(c.wire), c.json) << testing::PrintToString(c.wire);
}

// Works like exact() but writes the console's form, with the same counted-size check on every row.
std::string console(const std::string& wire) {
    const resp::Reply reply = read(wire);
    std::string out;
    rdb::append_console_json(out, reply);
    rdb::ByteCount counted;
    rdb::append_console_json(counted, reply);
    EXPECT_EQ(counted.size(), out.size()) << testing::PrintToString(wire);
    return out;
}

// The console's form keeps what a terminal shows differently: simple against
// bulk strings, errors at any depth, sets, pushes, verbatim strings and
// integers a page's numbers would round. The rest is the exact form.
TEST(ConsoleReply, TableOfReplies) {
    struct Case {
        std::string wire, json;
    };
    // Simple strings are wrapped as {"simple":...} while bulk strings stay plain. An error text
    // that isn't UTF-8 nests the b64 object inside "error". Only the integer past the rounding
    // bound gets {"integer":"..."}; small ones stay bare. An attribute is dropped, but the value
    // after it keeps its own wrapping.
    const std::vector<Case> cases = {
        {"+OK\r\n", R"({"simple":"OK"})"},
        {"$2\r\nOK\r\n", R"("OK")"},
        {"-ERR unknown command 'x'\r\n", R"({"error":"ERR unknown command 'x'"})"},
        {"-ERR \xFF\r\n", R"({"error":{"b64":"RVJSIP8="}})"},
        {"*3\r\n:1\r\n-ERR boom\r\n+fine\r\n", R"([1,{"error":"ERR boom"},{"simple":"fine"}])"},
        {"$-1\r\n", "null"},
        {":9007199254740993\r\n", R"({"integer":"9007199254740993"})"},
        {":-5\r\n", "-5"},
        {"~2\r\n:1\r\n$1\r\na\r\n", R"({"set":[1,"a"]})"},
        {"~0\r\n", R"({"set":[]})"},
        {">3\r\n$7\r\nmessage\r\n$2\r\nch\r\n$2\r\nhi\r\n", R"({"push":["message","ch","hi"]})"},
        {"%1\r\n+a\r\n~1\r\n:2\r\n", R"({"map":[{"simple":"a"},{"set":[2]}]})"},
        {"=15\r\ntxt:Some string\r\n", R"({"verbatim":"Some string"})"},
        {"|1\r\n+ttl\r\n:3600\r\n+v\r\n", R"({"simple":"v"})"},
        {",3.141\r\n", R"({"double":"3.141"})"},
        {"(123\r\n", R"({"big":"123"})"},
        {"#t\r\n", "true"},
        {"*0\r\n", "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(console(c.wire), c.json) << testing::PrintToString(c.wire);
}

TEST(ConsoleCommand, CommandAndProtocol) {
    // The request is an object whose "command" array holds text or {"b64":...} items. Without
    // "protocol" the result is 2, and 3 is accepted.
    auto plain = rdb::parse_console_command(R"({"command": ["GET", {"b64": "/w=="}]})");
    ASSERT_TRUE(plain) << plain.error().description;
    EXPECT_EQ(plain->args, (std::vector<std::string>{"GET", "\xff"}));
    EXPECT_EQ(plain->protocol, 2);
    auto three = rdb::parse_console_command(R"({"command": ["PING"], "protocol": 3})");
    ASSERT_TRUE(three);
    EXPECT_EQ(three->protocol, 3);
    // Refused: empty text, a bare array, an object without "command", an empty command, protocol
    // 4, and a protocol given as a string.
    for (const char* bad : {"", R"(["PING"])", R"({})", R"({"command": []})", R"({"command": ["PING"], "protocol": 4})",
                            R"({"command": ["PING"], "protocol": "3"})"})
        EXPECT_FALSE(rdb::parse_console_command(bad)) << bad;
}

// Bytes 0 through 255 include ones that can't be UTF-8, so the whole value must come out as one
// b64 object and decode back unchanged.
TEST(ExactReply, EveryByteValueComesBackExactly) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string json = exact("$256\r\n" + all + "\r\n");
    ASSERT_EQ(json.rfind(R"({"b64":")", 0), 0u) << json;
    // substr(8, size - 10) cuts the 8-character prefix {"b64":" and the 2-character suffix "},
    // leaving only the base64 text.
    EXPECT_EQ(base::from_base64(json.substr(8, json.size() - 10)), all);
}

// Each "*1\r\n" opens one more array around the next, so 200000 levels wrap the single integer. A
// writer that recursed once per level would need that many stack frames.
TEST(ExactReply, DeepNestingNeedsNoRecursion) {
    const int depth = 200000;
    std::string wire;
    for (int i = 0; i < depth; ++i) wire += "*1\r\n";
    wire += ":1\r\n";
    EXPECT_EQ(exact(wire), std::string(depth, '[') + "1" + std::string(depth, ']'));
}

TEST(ExactCommand, ItemsAreTextOrExactBytes) {
    // Items are UTF-8 text taken byte for byte, an empty string included, or {"b64":...} for
    // arbitrary bytes such as NUL and 0xFF.
    auto args = rdb::parse_exact_command(R"(["SET", {"b64": "AP8K"}, "é", ""])");
    ASSERT_TRUE(args) << args.error().description;
    EXPECT_EQ(*args, (std::vector<std::string>{"SET", std::string("\0\xff\n", 3), "é", ""}));

    // Refused: empty or non-JSON input, an object, an empty array, a number or null item, a b64
    // value whose length is not a multiple of four, a non-string b64 value, and a b64 object with
    // an extra key.
    for (const char* bad : {"", "nope", "{}", "[]", R"(["GET", 1])", R"(["GET", {"b64": "Zm8"}])",
                            R"(["GET", {"b64": 5}])", R"(["GET", {"b64": "Zg==", "x": 1}])", R"(["GET", null])"}) {
        auto r = rdb::parse_exact_command(bad);
        EXPECT_FALSE(r) << bad;
    }
    auto wrong = rdb::parse_exact_command(R"(["GET", {"b64": "!!"}])");
    ASSERT_FALSE(wrong);
    // A b64 value with characters outside the alphabet fails with a description naming the item's
    // position. "!!" sits at index 1, after "GET".
    EXPECT_NE(wrong.error().description.find("index 1"), std::string::npos) << wrong.error().description;
}

}  // namespace
