// The reader on its own: wire bytes → reply (shown in pre-order as a compact
// list of nodes), need-more, or a protocol error.
#include "rdb/resp_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rdb/render.hpp"

namespace {

using resp::Kind;
using resp::ReadStatus;

// Nodes in pre-order, each as its type byte and its value or child count:
// "*2 $a :7" is an array of the bulk string "a" and the integer 7.
std::string describe(const resp::Reply& r) {
    // A Reply's nodes are flat in pre-order, so one loop walks the whole tree and aggregate nodes
    // carry a child count. Maps and attributes count keys and values separately, hence the
    // halving: in "%2 +a :1 +b :2" the map node has children() of 4. Text kinds read their bytes
    // through r.text(n). Doubles go through append_double, so ",1e3" shows as ",1000". Blob errors
    // share Kind::Error and print with "-".
    std::string out;
    for (const resp::Node& n : r.nodes()) {
        if (!out.empty()) out += ' ';
        switch (n.kind) {
            case Kind::Nil: out += "nil"; break;
            case Kind::SimpleString: out += "+" + std::string(r.text(n)); break;
            case Kind::Error: out += "-" + std::string(r.text(n)); break;
            case Kind::Integer: out += ":" + std::to_string(n.integer()); break;
            case Kind::BulkString: out += "$" + std::string(r.text(n)); break;
            case Kind::Double: out += ","; rdb::append_double(out, n.number()); break;
            case Kind::Boolean: out += n.boolean() ? "#t" : "#f"; break;
            case Kind::Verbatim: out += "=" + std::string(r.text(n)); break;
            case Kind::BigNumber: out += "(" + std::string(r.text(n)); break;
            case Kind::Array: out += "*" + std::to_string(n.children()); break;
            case Kind::Map: out += "%" + std::to_string(n.children() / 2); break;
            case Kind::Set: out += "~" + std::to_string(n.children()); break;
            case Kind::Push: out += ">" + std::to_string(n.children()); break;
            case Kind::Attribute: out += "|" + std::to_string(n.children() / 2); break;
        }
    }
    return out;
}

struct Case {
    std::string wire;
    std::string expected;  // describe() of the reply, or "error: <message>"
};

// Makes a single next() call. Bytes still buffered after a reply are reported as "left over", so
// every row must hold exactly one reply and nothing more.
std::string read_whole(const std::string& wire, resp::Limits limits = {}) {
    resp::Reader reader(limits);
    reader.feed(wire);
    resp::Reply reply;
    switch (reader.next(reply)) {
        case ReadStatus::Reply:
            if (reader.buffered() != 0) return "left over: " + std::to_string(reader.buffered());
            return describe(reply);
        case ReadStatus::NeedMore: return "need more";
        case ReadStatus::Error: return "error: " + reader.error();
    }
    return "?";
}

// The same bytes fed one at a time must give the same answer.
std::string read_bytewise(const std::string& wire) {
    resp::Reader reader;
    resp::Reply reply;
    for (char c : wire) {
        reader.feed(std::string_view(&c, 1));
        switch (reader.next(reply)) {
            case ReadStatus::Reply: return describe(reply);
            case ReadStatus::Error: return "error: " + reader.error();
            case ReadStatus::NeedMore: break;
        }
    }
    return "need more";
}

// Integers must fit int64, so the 20-digit value is refused. A bulk length of -1 is nil but -2 is
// invalid. ",1e400" overflows to inf, while the word "infinity" is refused. A verbatim string
// needs its format prefix, and "=4 txt:" leaves empty text. "+OK\rX" fails because the CR is not
// followed by LF. A "?" length is refused for strings and aggregates alike.
const std::vector<Case> kCases = {
    // RESP2
    {"+OK\r\n", "+OK"},
    {"+\r\n", "+"},
    {"-ERR unknown command\r\n", "-ERR unknown command"},
    {":0\r\n", ":0"},
    {":-42\r\n", ":-42"},
    {":9223372036854775807\r\n", ":9223372036854775807"},
    {":-9223372036854775808\r\n", ":-9223372036854775808"},
    {"$5\r\nhello\r\n", "$hello"},
    {"$0\r\n\r\n", "$"},
    {"$4\r\na\r\nb\r\n", "$a\r\nb"},  // the length decides, not the bytes
    {"$-1\r\n", "nil"},
    {"*-1\r\n", "nil"},
    {"*0\r\n", "*0"},
    {"*3\r\n$1\r\na\r\n$-1\r\n$1\r\nc\r\n", "*3 $a nil $c"},
    {"*2\r\n:1\r\n*2\r\n$1\r\na\r\n$1\r\nb\r\n", "*2 :1 *2 $a $b"},
    {"*2\r\n*0\r\n*1\r\n*0\r\n", "*2 *0 *1 *0"},
    // RESP3
    {"_\r\n", "nil"},
    {",1.5\r\n", ",1.5"},
    {",-0.25\r\n", ",-0.25"},
    {",10\r\n", ",10"},
    {",1e3\r\n", ",1000"},
    {",inf\r\n", ",inf"},
    {",-inf\r\n", ",-inf"},
    {",nan\r\n", ",NaN"},
    {",1e400\r\n", ",inf"},
    {"#t\r\n", "#t"},
    {"#f\r\n", "#f"},
    {"=15\r\ntxt:Some string\r\n", "=Some string"},
    {"=4\r\ntxt:\r\n", "="},
    {"(3492890328409238509324850943850943825024385\r\n", "(3492890328409238509324850943850943825024385"},
    {"(-12\r\n", "(-12"},
    {"(+12\r\n", "(12"},
    {"!21\r\nSYNTAX invalid syntax\r\n", "-SYNTAX invalid syntax"},
    {"%2\r\n+a\r\n:1\r\n+b\r\n:2\r\n", "%2 +a :1 +b :2"},
    {"%0\r\n", "%0"},
    {"~2\r\n$1\r\nx\r\n:3\r\n", "~2 $x :3"},
    {">2\r\n+message\r\n$2\r\nhi\r\n", ">2 +message $hi"},
    {"|1\r\n+ttl\r\n:3600\r\n$5\r\nvalue\r\n", "|1 +ttl :3600 $value"},
    {"*2\r\n|1\r\n+k\r\n+v\r\n:1\r\n:2\r\n", "*2 |1 +k +v :1 :2"},
    // Protocol errors name the problem.
    {"@\r\n", "error: protocol error: got \"@\" as reply type byte"},
    {"\x01", "error: protocol error: got \"\\x01\" as reply type byte"},
    {"hello\r\n", "error: protocol error: got \"h\" as reply type byte"},
    {":12a\r\n", "error: protocol error: invalid integer \"12a\""},
    {":\r\n", "error: protocol error: invalid integer \"\""},
    {":99999999999999999999\r\n", "error: protocol error: invalid integer \"99999999999999999999\""},
    {"$x\r\n", "error: protocol error: invalid bulk length \"x\""},
    {"$-2\r\n", "error: protocol error: invalid bulk length \"-2\""},
    {"$3\r\nabcde\r\n", "error: protocol error: bulk string not terminated by CRLF"},
    {"*1x\r\n", "error: protocol error: invalid element count \"1x\""},
    {"%-1\r\n", "error: protocol error: invalid element count \"-1\""},
    {"+OK\rX", "error: protocol error: line not terminated by CRLF"},
    {",1.5x\r\n", "error: protocol error: invalid double \"1.5x\""},
    {",infinity\r\n", "error: protocol error: invalid double \"infinity\""},
    {"#x\r\n", "error: protocol error: invalid boolean \"x\""},
    {"_x\r\n", "error: protocol error: invalid null \"x\""},
    {"(12a\r\n", "error: protocol error: invalid big number \"12a\""},
    {"=2\r\nab\r\n", "error: protocol error: verbatim string without its format prefix"},
    {"$?\r\n", "error: protocol error: streamed strings are not supported"},
    {"*?\r\n", "error: protocol error: streamed aggregates are not supported"},
    // Incomplete input is not an error.
    {"", "need more"},
    {"+OK", "need more"},
    {"+OK\r", "need more"},
    {"$5\r\nhel", "need more"},
    {"$5\r\nhello\r", "need more"},
    {"*2\r\n:1\r\n", "need more"},
    {"%1\r\n+a\r\n", "need more"},
    {"|1\r\n+a\r\n+b\r\n", "need more"},  // attributes wait for their value
};

// Both feeding styles must give the same answer on every row, so no parse step may depend on where
// a read boundary falls.
TEST(RespReader, TableOfWireBytes) {
    for (const auto& c : kCases) {
        EXPECT_EQ(read_whole(c.wire), c.expected) << "wire: " << testing::PrintToString(c.wire);
        EXPECT_EQ(read_bytewise(c.wire), c.expected)
            << "byte by byte, wire: " << testing::PrintToString(c.wire);
    }
}

// One feed holds two whole replies and the start of a third. next() returns the first two in order
// and answers NeedMore for the third until its remaining bytes arrive, after which nothing stays
// buffered.
TEST(RespReader, KeepsBytesOfTheNextReplyAndReadsABatch) {
    resp::Reader reader;
    reader.feed("+OK\r\n-ERR bad db\r\n$3\r\nfo");
    resp::Reply a, b, c;
    ASSERT_EQ(reader.next(a), ReadStatus::Reply);
    EXPECT_EQ(describe(a), "+OK");
    ASSERT_EQ(reader.next(b), ReadStatus::Reply);
    EXPECT_EQ(describe(b), "-ERR bad db");
    EXPECT_EQ(reader.next(c), ReadStatus::NeedMore);
    reader.feed("o\r\n");
    ASSERT_EQ(reader.next(c), ReadStatus::Reply);
    EXPECT_EQ(describe(c), "$foo");
    // Earlier replies own their bytes: reading on does not disturb them.
    EXPECT_EQ(describe(a), "+OK");
    EXPECT_EQ(reader.buffered(), 0u);
}

TEST(RespReader, ReadsIntoPreparedSpace) {
    resp::Reader reader;
    const std::string wire = "*2\r\n$3\r\nabc\r\n:5\r\n";
    for (char c : wire) {
        // prepare(n) hands out writable room of at least n bytes, and commit(n) makes that many of
        // them part of the input.
        auto room = reader.prepare(1);
        ASSERT_GE(room.size(), 1u);
        room[0] = c;
        reader.commit(1);
    }
    resp::Reply r;
    ASSERT_EQ(reader.next(r), ReadStatus::Reply);
    EXPECT_EQ(describe(r), "*2 $abc :5");
}

// A reply of tens of megabytes leaves the heap for a region of its own and
// moves as that region grows: every byte arrives where its node says, and
// the bytes of the next reply move on with the reader.
TEST(RespReader, BigRepliesKeepEveryByteAsTheirBufferGrows) {
    std::vector<std::string> values;
    std::string wire = "*3\r\n";
    // Sizes are 3, 9 and 21 MiB (n << 20). Each byte is computed from its index, so the values are
    // not uniform and a misplaced byte shows up in the comparison.
    for (std::size_t size : {std::size_t{3} << 20, std::size_t{9} << 20, std::size_t{21} << 20}) {
        std::string v(size, '\0');
        for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<char>((i * 2654435761u) >> 13);
        wire += "$" + std::to_string(size) + "\r\n" + v + "\r\n";
        values.push_back(std::move(v));
    }
    wire += "+next\r\n";
    resp::Reader reader;
    // Pieces of an odd size, as a socket hands them over.
    for (std::size_t at = 0; at < wire.size();) {
        // The room asked for is at least 16 KiB or the amount already buffered. Each copy is
        // capped at 1,000,003 bytes, so piece boundaries fall at uneven places inside the values.
        auto room = reader.prepare(std::max<std::size_t>(16 * 1024, reader.buffered()));
        const std::size_t n = std::min({room.size(), wire.size() - at, std::size_t{1'000'003}});
        std::copy_n(wire.data() + at, n, room.data());
        reader.commit(n);
        at += n;
    }
    resp::Reply big, next;
    ASSERT_EQ(reader.next(big), ReadStatus::Reply);
    ASSERT_EQ(big.nodes().size(), 4u);
    // Node 0 is the array, so value i lives at node i + 1.
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(big.text(big[i + 1]) == values[i]) << "value " << i;
    ASSERT_EQ(reader.next(next), ReadStatus::Reply);
    EXPECT_EQ(describe(next), "+next");
    // A moved-to reply must still read the same bytes at the same node.
    resp::Reply moved = std::move(big);
    EXPECT_TRUE(moved.text(moved[3]) == values[2]);
}

TEST(RespReader, AnnouncedSizesAllocateNothing) {
    // A hostile length or count only makes the reader wait for bytes.
    for (std::string wire : {"$4294967295\r\nabc", "*4294967296\r\n:1\r\n", "%2147483648\r\n"}) {
        resp::Reader reader;
        reader.feed(wire);
        resp::Reply r;
        EXPECT_EQ(reader.next(r), ReadStatus::NeedMore) << wire;
        EXPECT_LT(reader.prepare(1).size(), 1u << 20) << wire;
    }
}

TEST(RespReader, LimitsFailWithTheirNames) {
    resp::Limits small;
    small.max_depth = 3;
    small.max_elements = 10;
    small.max_bulk_length = 16;
    small.max_line_length = 24;
    struct LimitCase {
        std::string wire, expected;
    };
    // Three nested arrays pass, but a fourth level fails. An announced count of 10 only waits for
    // elements, while 11 fails at once, for a map too, where the count is of entries. A bulk
    // length of 17 fails from its header alone. The line bound counts the bytes after the type
    // byte without CRLF, so 24 digits pass and 25 fail before any CR arrives.
    const std::vector<LimitCase> cases = {
        {"*1\r\n*1\r\n*1\r\n:1\r\n", "*1 *1 *1 :1"},
        {"*1\r\n*1\r\n*1\r\n*1\r\n:1\r\n", "error: protocol error: replies nested deeper than 3 levels"},
        {"*10\r\n", "need more"},
        {"*11\r\n", "error: protocol error: aggregate of 11 elements exceeds the limit of 10"},
        {"%11\r\n", "error: protocol error: aggregate of 11 elements exceeds the limit of 10"},
        {"$17\r\n", "error: protocol error: bulk length 17 exceeds the limit of 16 bytes"},
        {"$4611686018427387904\r\n",
         "error: protocol error: bulk length 4611686018427387904 exceeds the limit of 16 bytes"},
        {"+1234567890123456789012345", "error: protocol error: line longer than 24 bytes"},
        {"+123456789012345678901234\r\n", "+123456789012345678901234"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_whole(c.wire, small), c.expected) << c.wire;
}

TEST(RespReader, DefaultBulkLimitRefusesTwoToTheSixtySecond) {
    // Without set limits the bulk bound is 4294967296 bytes, so a length of 2^62 fails from its
    // header.
    EXPECT_EQ(read_whole("$4611686018427387904\r\n"),
              "error: protocol error: bulk length 4611686018427387904 exceeds the limit of 4294967296 bytes");
}

TEST(RespReader, AMillionNestedArraysReadRenderAndFreeWithoutRecursion) {
    constexpr int kDepth = 1'000'000;
    std::string wire;
    // Each "*1\r\n" and the final ":7\r\n" are 4 bytes, so kDepth * 4 + 8 covers the whole wire
    // with room to spare.
    wire.reserve(kDepth * 4 + 8);
    for (int i = 0; i < kDepth; ++i) wire += "*1\r\n";
    wire += ":7\r\n";
    resp::Reader reader;
    reader.feed(wire);
    {
        resp::Reply r;
        ASSERT_EQ(reader.next(r), ReadStatus::Reply);
        // There is one node per array plus the integer. end(0), the index past the root's subtree,
        // equals the node count because the root spans everything.
        ASSERT_EQ(r.nodes().size(), static_cast<std::size_t>(kDepth) + 1);
        EXPECT_EQ(r.end(0), r.nodes().size());
        EXPECT_EQ(rdb::render_reply(r), "7");
        // Rendering, moving and the destruction at the closing brace must all cope with this
        // depth.
        resp::Reply moved = std::move(r);
        EXPECT_EQ(rdb::render_reply(moved), "7");
    }  // destroyed here
    // Unfinished deep nesting is just as harmless.
    resp::Reader partial;
    // The first kDepth * 4 bytes are all array headers with no leaf, so the reply is unfinished
    // and the answer is NeedMore.
    partial.feed(std::string_view(wire).substr(0, kDepth * 4));
    resp::Reply r;
    EXPECT_EQ(partial.next(r), ReadStatus::NeedMore);
}

// Once next() has returned Error, the reader stays failed, and later valid input is not read.
TEST(RespReader, ErrorIsFinal) {
    resp::Reader reader;
    reader.feed("?");
    resp::Reply r;
    ASSERT_EQ(reader.next(r), ReadStatus::Error);
    reader.feed("+OK\r\n");
    EXPECT_EQ(reader.next(r), ReadStatus::Error);
}

}  // namespace
