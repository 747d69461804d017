// Reply → text, in both forms: the "/cmd" rendering and the "/info" and
// "/status" reading as text; and the error a reply carries.
#include "rdb/render.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "rdb/resp_reader.hpp"

namespace {

// Expects one complete reply from the whole wire; otherwise it marks a non-fatal failure and
// returns the default Reply.
resp::Reply read(const std::string& wire) {
    resp::Reader reader;
    reader.feed(wire);
    resp::Reply r;
    if (reader.next(r) != resp::ReadStatus::Reply) ADD_FAILURE() << "unreadable: " << wire;
    return r;
}

struct Case {
    std::string wire, text;
};

TEST(RenderReply, TableOfReplies) {
    // Every nil kind renders as empty text, and a byte that isn't UTF-8 is replaced rather than
    // kept. Array elements join with newlines, so a nil or empty array leaves an empty line, as
    // the SCAN row "0\n" shows. Maps render as "key: value" pairs joined by ", ", and sets and
    // pushes as items joined by ", ". Attributes are skipped, even around map keys and values. A
    // leading + is dropped from integers and big numbers, and nan renders as NaN.
    const std::vector<Case> cases = {
        {"+OK\r\n", "OK"},
        {"+PONG\r\n", "PONG"},
        {":0\r\n", "0"},
        {":-17\r\n", "-17"},
        {":+5\r\n", "5"},
        {"$-1\r\n", ""},
        {"*-1\r\n", ""},
        {"_\r\n", ""},
        {"$5\r\nhello\r\n", "hello"},
        {"$3\r\nf\xFFo\r\n", "f\xEF\xBF\xBDo"},
        {"$5\r\na\"b\\\n\r\n", "a\"b\\\n"},
        {"$6\r\n\xE6\x97\xA5\xE6\x9C\xAC\r\n", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"*3\r\n$1\r\na\r\n$-1\r\n$1\r\nc\r\n", "a\n\nc"},
        {"*2\r\n$1\r\n0\r\n*0\r\n", "0\n"},  // SCAN: cursor 0, no keys
        {"*0\r\n", ""},
        {"*2\r\n$1\r\n1\r\n*2\r\n$1\r\na\r\n$1\r\nb\r\n", "1\na\nb"},
        {"*3\r\n*0\r\n*1\r\n*0\r\n:1\r\n", "\n\n1"},
        {"*2\r\n$3\r\na\nb\r\n$1\r\nc\r\n", "a\nb\nc"},  // texts are never escaped
        {"*2\r\n:1\r\n+x\r\n", "1\nx"},
        // RESP3
        {"%2\r\n+server\r\n+redis\r\n+proto\r\n:3\r\n", "server: redis, proto: 3"},
        {"%0\r\n", ""},
        {"~3\r\n$1\r\na\r\n$1\r\nb\r\n:1\r\n", "a, b, 1"},
        {">3\r\n+message\r\n$2\r\nch\r\n$2\r\nhi\r\n", "message, ch, hi"},
        {"|1\r\n+ttl\r\n:3600\r\n$5\r\nvalue\r\n", "value"},
        {"*2\r\n|1\r\n+k\r\n+v\r\n$1\r\na\r\n$1\r\nb\r\n", "a\nb"},
        {"%1\r\n|1\r\n+k\r\n+v\r\n+key\r\n|1\r\n+k\r\n+v\r\n+val\r\n", "key: val"},
        {"%1\r\n+modules\r\n*2\r\n+a\r\n+b\r\n", "modules: a\nb"},
        {"*2\r\n%1\r\n+a\r\n:1\r\n~1\r\n:2\r\n", "a: 1\n2"},
        {"%1\r\n+k\r\n_\r\n", "k: "},
        {",3\r\n", "3"},
        {",0.5\r\n", "0.5"},
        {",-2.5\r\n", "-2.5"},
        {",0.1\r\n", "0.1"},
        {",1e21\r\n", "1000000000000000000000"},
        {",1.5e-7\r\n", "0.00000015"},
        {",inf\r\n", "inf"},
        {",-inf\r\n", "-inf"},
        {",nan\r\n", "NaN"},
        {"#t\r\n", "true"},
        {"#f\r\n", "false"},
        {"=15\r\ntxt:Some string\r\n", "Some string"},
        {"(-3492890328409238509324850943850943825024385\r\n", "-3492890328409238509324850943850943825024385"},
        {"(+7\r\n", "7"},
    };
    for (const auto& c : cases) {
        const resp::Reply reply = read(c.wire);
        EXPECT_EQ(rdb::render_reply(reply), c.text) << testing::PrintToString(c.wire);
        // The JSON form's size is counted by the same code that writes it.
        rdb::ByteCount counted;
        rdb::append_rendered_json(counted, reply);
        std::string written;
        rdb::append_rendered_json(written, reply);
        EXPECT_EQ(counted.size(), written.size()) << testing::PrintToString(c.wire);
    }
}

// Plain notation means no exponent appears, so every zero is spelled out. 5e-324 becomes "0." plus
// 323 zeros and a 5. The double maximum becomes its 17 significant digits followed by 292 zeros,
// 309 digits in all.
TEST(RenderReply, DoublesAreShortestRoundTripInPlainNotation) {
    const std::vector<std::pair<double, std::string>> cases = {
        {3.0, "3"},
        {0.5, "0.5"},
        {-0.0, "-0"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e100, "1" + std::string(100, '0')},
        {123456.789, "123456.789"},
        {-1e-5, "-0.00001"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
    };
    for (const auto& [v, text] : cases) {
        std::string out;
        // -0.0 keeps its sign. strtod reading the text back to the identical value confirms the
        // round trip, and ByteCount must count the same length.
        rdb::append_double(out, v);
        EXPECT_EQ(out, text);
        EXPECT_EQ(std::strtod(out.c_str(), nullptr), v);
        rdb::ByteCount counted;
        rdb::append_double(counted, v);
        EXPECT_EQ(counted.size(), text.size()) << text;
    }
}

// The search runs in pre-order, so an error nested deeper but earlier wins over a later one at the
// top. The text splits at its first space into "CODE: rest", and an error with no space, like
// NOAUTH, stays whole. Blob errors count too, with their invalid byte replaced, and errors inside
// map values, sets, pushes and attributes are found.
TEST(FirstError, FindsTheFirstErrorAtAnyDepth) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"-ERR unknown command 'foo'\r\n", "ERR: unknown command 'foo'"},
        {"-WRONGTYPE Operation against a key holding the wrong kind of value\r\n",
         "WRONGTYPE: Operation against a key holding the wrong kind of value"},
        {"-NOAUTH\r\n", "NOAUTH"},
        {"*3\r\n:1\r\n-ERR first\r\n-ERR second\r\n", "ERR: first"},
        {"*2\r\n*1\r\n*1\r\n-DEEP down here\r\n-ERR later\r\n", "DEEP: down here"},
        {"%1\r\n+k\r\n-ERR in a map\r\n", "ERR: in a map"},
        {"~1\r\n-ERR in a set\r\n", "ERR: in a set"},
        {">1\r\n-ERR in a push\r\n", "ERR: in a push"},
        {"|1\r\n+k\r\n-ERR in an attribute\r\n+OK\r\n", "ERR: in an attribute"},
        {"!11\r\nBAD blob \xFF!\r\n", "BAD: blob \xEF\xBF\xBD!"},
    };
    for (const auto& [wire, text] : cases) {
        auto e = rdb::first_error(read(wire));
        ASSERT_TRUE(e) << wire;
        EXPECT_EQ(*e, text);
    }
    // A simple string that begins with ERR and a bulk string that begins with "-" are not errors,
    // so nothing is found.
    EXPECT_FALSE(rdb::first_error(read("*2\r\n+ERR not an error\r\n$3\r\n-no\r\n")));
}

TEST(ReplyText, StringLikeRepliesOnly) {
    struct TextCase {
        std::string wire;
        std::optional<std::string> text;  // nullopt: nil
        std::string error;                // non-empty: the failure
    };
    // Simple, bulk and verbatim strings give their text, verbatim without its prefix. Integers and
    // doubles give their digits, and every nil kind gives nullopt. Invalid or cut UTF-8 fails,
    // naming the index where the bad sequence starts. Aggregates, booleans and big numbers fail
    // with a description of the value, with maps and attributes counted in entries.
    const std::vector<TextCase> cases = {
        {"+PONG\r\n", "PONG", ""},
        {"$-1\r\n", std::nullopt, ""},
        {"_\r\n", std::nullopt, ""},
        {"*-1\r\n", std::nullopt, ""},
        {"$13\r\n# Server\r\na:1\r\n", "# Server\r\na:1", ""},
        {":42\r\n", "42", ""},
        {",2.5\r\n", "2.5", ""},
        {"=7\r\ntxt:abc\r\n", "abc", ""},
        {"$6\r\na\"\\\x01\xC3\xA9\r\n", "a\"\\\x01\xC3\xA9", ""},
        {"$3\r\nf\xFFo\r\n", std::nullopt,
         "Incompatible type - Cannot convert from UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
        {"$2\r\na\xE2\r\n", std::nullopt,
         "Incompatible type - Cannot convert from UTF-8: incomplete utf-8 byte sequence from index 1"},
        {"*2\r\n:1\r\n:2\r\n", std::nullopt,
         "Incompatible type - Response type not string compatible. (value was array of 2 elements)"},
        {"%1\r\n+a\r\n+b\r\n", std::nullopt,
         "Incompatible type - Response type not string compatible. (value was map of 1 entries)"},
        {"~0\r\n", std::nullopt,
         "Incompatible type - Response type not string compatible. (value was set of 0 elements)"},
        {">1\r\n+a\r\n", std::nullopt,
         "Incompatible type - Response type not string compatible. (value was push of 1 elements)"},
        {"|1\r\n+a\r\n+b\r\n+c\r\n", std::nullopt,
         "Incompatible type - Response type not string compatible. (value was attribute of 1 entries)"},
        {"#t\r\n", std::nullopt,
         "Incompatible type - Response type not string compatible. (value was boolean true)"},
        {"(123\r\n", std::nullopt,
         "Incompatible type - Response type not string compatible. (value was big number 123)"},
    };
    for (const auto& c : cases) {
        const resp::Reply reply = read(c.wire);
        auto r = rdb::reply_text(reply);
        // check_reply_text must succeed exactly when reply_text does, on every row.
        EXPECT_EQ(rdb::check_reply_text(reply).ok(), c.error.empty()) << c.wire;
        if (c.error.empty()) {
            ASSERT_TRUE(r) << c.wire << ": " << r.error().description;
            EXPECT_EQ(*r, c.text) << c.wire;
            // Its JSON value, written without the copy, and the size counted for it.
            std::string json = "null";
            if (c.text) {
                json = "\"";
                ASSERT_TRUE(rdb::append_json_strict(json, *c.text));
                json += '"';
            }
            std::string written;
            rdb::append_text_json(written, reply);
            EXPECT_EQ(written, json) << c.wire;
            rdb::ByteCount counted;
            rdb::append_text_json(counted, reply);
            EXPECT_EQ(counted.size(), json.size()) << c.wire;
        } else {
            ASSERT_FALSE(r) << c.wire;
            EXPECT_EQ(r.error().description, c.error);
            // Every conversion failure here carries ErrorKind::Conversion.
            EXPECT_EQ(r.error().kind, rdb::ErrorKind::Conversion);
        }
    }
}

}  // namespace
