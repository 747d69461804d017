// Who may open the bridge, decided from the request's target, Origin and
// Host alone: tables of cases, no sockets.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shell/web/access_check.hpp"

using shell::web::parse_target;
using shell::web::percent_decode;

// Each row gives a raw request target, the path expected after percent-decoding, and the decoded
// query. A '#' fragment is cut off with everything after it, so the second token in the third row
// never reaches the query. An encoded slash in the path becomes '/' and dot segments are left as
// written.
TEST(AccessCheck, TargetsSplitIntoADecodedPathAndQuery) {
    // The query is a std::map, so rows compare by name and value, not by the order pairs appear in
    // the target.
    struct Case {
        const char* target;
        const char* path;
        std::map<std::string, std::string> query;
    };
    // The last row shows that names are decoded as well as values, so "t%6Fken" counts as the
    // plain name token. '+' in a value reads as a space.
    const Case cases[] = {
        {"/bridge?label=main&token=t0ken", "/bridge", {{"label", "main"}, {"token", "t0ken"}}},
        {"/bridge?label=a%20b%2F%C3%A7%26x&token=t", "/bridge", {{"label", "a b/\xC3\xA7&x"}, {"token", "t"}}},
        {"/index.html?label=main&token=x#/tab/7?token=y", "/index.html", {{"label", "main"}, {"token", "x"}}},
        {"/a%2Fb/../c", "/a/b/../c", {}},
        {"/", "/", {}},
        {"", "", {}},
        // The first of a repeated name wins; empty pairs are skipped.
        {"/host?token=one&token=two", "/host", {{"token", "one"}}},
        {"/host?&&flag&=v&x=&y=1+2", "/host", {{"flag", ""}, {"", "v"}, {"x", ""}, {"y", "1 2"}}},
        {"/host?t%6Fken=%74", "/host", {{"token", "t"}}},
    };
    // Streaming the target into each expectation names the failing row.
    for (const auto& c : cases) {
        auto t = parse_target(c.target);
        EXPECT_EQ(t.path, c.path) << c.target;
        EXPECT_EQ(t.query, c.query) << c.target;
    }
}

// Only '%' followed by two hex digits, in either case, is decoded. A short or non-hex escape is
// kept as written, and "%%41" shows that a lone '%' stays while the escape after it still decodes.
// '+' becomes a space, but "%2B" gives a literal plus.
TEST(AccessCheck, PercentDecodingKeepsBrokenEscapes) {
    const std::pair<const char*, const char*> cases[] = {
        {"%41%42c", "ABc"},  {"%c3%a7", "\xC3\xA7"}, {"a+b", "a b"}, {"%2B", "+"},     {"%25", "%"},
        {"100%", "100%"},    {"%4", "%4"},           {"%zz1", "%zz1"}, {"%%41", "%A"}, {"", ""},
    };
    for (const auto& [text, decoded] : cases) EXPECT_EQ(percent_decode(text), decoded) << text;
}

TEST(AccessCheck, OwnHostAndOriginAreLoopbackNamesWithThisPort) {
    struct Case {
        const char* text;
        std::uint16_t port;
        bool host, origin;  // as a Host header; as an Origin with "http://" in front
    };
    const Case cases[] = {
        {"127.0.0.1:8123", 8123, true, true},
        {"localhost:8123", 8123, true, true},
        {"LocalHost:8123", 8123, true, true},
        {"127.0.0.1", 8123, false, false},
        {"127.0.0.1:80", 8123, false, false},
        {"127.0.0.1:08123", 8123, false, false},
        {"127.0.0.1:1", 8123, false, false},
        {"127.0.0.1:8123/", 8123, false, false},
        {"evil.example:8123", 8123, false, false},
        {"127.0.0.1.evil.example:8123", 8123, false, false},
        {"localhost.:8123", 8123, false, false},
        {"[::1]:8123", 8123, false, false},
        {"0.0.0.0:8123", 8123, false, false},
        {"user@127.0.0.1:8123", 8123, false, false},
        {"", 8123, false, false},
        // Port 80 may go unsaid.
        {"127.0.0.1", 80, true, true},
        {"localhost", 80, true, true},
        {"127.0.0.1:80", 80, true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::web::is_own_host(c.text, c.port), c.host) << c.text << " port " << c.port;
        EXPECT_EQ(shell::web::is_own_origin(std::string("http://") + c.text, c.port), c.origin)
            << c.text << " port " << c.port;
    }
    // Only plain http (any case) is the server's scheme.
    EXPECT_TRUE(shell::web::is_own_origin("HTTP://127.0.0.1:8123", 8123));
    // Other schemes, a missing scheme, the literal "null" origin and an http origin with no host
    // are all refused.
    for (const char* origin : {"https://127.0.0.1:8123", "ws://127.0.0.1:8123", "127.0.0.1:8123", "null", "http://", ""})
        EXPECT_FALSE(shell::web::is_own_origin(origin, 8123)) << origin;
}

// same_secret matches whole strings only, and case counts. Prefixes, extensions and repeats of the
// expected token fail. An empty expected token matches no given text, the empty one included.
TEST(AccessCheck, TokensMatchOnlyWhole) {
    struct Case {
        const char* given;
        const char* expected;
        bool same;
    };
    const Case cases[] = {
        {"t0ken", "t0ken", true},  {"t0ke", "t0ken", false}, {"t0kenx", "t0ken", false},
        {"T0ken", "t0ken", false}, {"", "t0ken", false},     {"t0kent0ken", "t0ken", false},
        // No token set matches nothing, the empty one included.
        {"", "", false},           {"x", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::web::same_secret(c.given, c.expected), c.same) << c.given << " vs " << c.expected;
}

// refuse_reason returns nothing when the request is allowed, and otherwise a message naming one
// broken rule. The last two rows show that the Host is checked before the Origin, and the Origin
// before the token.
TEST(AccessCheck, RefusalsNameTheFirstRuleBroken) {
    constexpr std::uint16_t kPort = 8123;
    const std::string own = "127.0.0.1:8123";
    const std::string origin = "http://127.0.0.1:8123";
    struct Case {
        std::string target, origin, host;
        const char* refused;  // the text, or nullptr when allowed
    };
    const Case cases[] = {
        {"/bridge?label=main&token=t0ken", origin, own, nullptr},
        {"/host?token=t0ken", "http://localhost:8123", "localhost:8123", nullptr},
        {"/bridge?token=t%30ken", origin, own, nullptr},
        {"/bridge?label=main&token=t0ken", origin, "evil.example:8123", "refused: the Host header is not this server's own"},
        {"/bridge?label=main&token=t0ken", origin, "", "refused: the Host header is not this server's own"},
        {"/bridge?label=main&token=t0ken", "", own, "refused: the request carries no Origin"},
        {"/bridge?label=main&token=t0ken", "http://evil.example", own,
         "refused: the page's origin is not this server's own"},
        {"/bridge?label=main&token=t0ken", "null", own, "refused: the page's origin is not this server's own"},
        {"/bridge?label=main&token=wrong", origin, own, "refused: the token is missing or wrong"},
        {"/bridge?label=main", origin, own, "refused: the token is missing or wrong"},
        {"/bridge?label=main&token=", origin, own, "refused: the token is missing or wrong"},
        // With everything wrong, the Host is named first.
        {"/bridge", "http://evil.example", "evil.example", "refused: the Host header is not this server's own"},
        {"/bridge", "http://evil.example", own, "refused: the page's origin is not this server's own"},
    };
    for (const auto& c : cases) {
        // The target goes through parse_target first, so the token is compared after decoding:
        // "t%30ken" matches t0ken.
        auto refused = shell::web::refuse_reason(parse_target(c.target), c.origin, c.host, kPort, "t0ken");
        // value_or maps "allowed" to a fixed word, so both outcomes compare as one string.
        EXPECT_EQ(refused.value_or("allowed"), c.refused ? c.refused : "allowed")
            << c.target << " origin=" << c.origin << " host=" << c.host;
    }
}
