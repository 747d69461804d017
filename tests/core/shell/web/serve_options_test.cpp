// Command-line options of the browser mode.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "shell/web/serve_options.hpp"

using shell::web::parse_serve_options;

namespace {

// Puts a program name in argv[0], as parse_serve_options takes argc and argv. The char pointers
// point into the strings of args, which lives until the call returns.
base::Result<shell::web::ServeOptions> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "keyvale");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return parse_serve_options(static_cast<int>(argv.size()), argv.data());
}

}  // namespace

// Without options the port is 7373 and opening is off. The token is 32 lowercase hex characters
// and differs between two parses, so each parse makes a new one.
TEST(ServeOptions, DefaultsToTheFixedPortAndAFreshRandomToken) {
    auto a = parse({"--serve"});
    auto b = parse({"--serve"});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->port, 7373);
    EXPECT_FALSE(a->open);
    EXPECT_TRUE(std::regex_match(a->token, std::regex("[0-9a-f]{32}"))) << a->token;
    EXPECT_NE(a->token, b->token);
}

// Both "--opt value" and "--opt=value" are read, in any order, and port 0 is accepted.
TEST(ServeOptions, ReadsEachOptionInBothSpellings) {
    auto o = parse({"--serve", "--port", "8080", "--token=s3cr-et_.~", "--open"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->port, 8080);
    EXPECT_EQ(o->token, "s3cr-et_.~");
    EXPECT_TRUE(o->open);
    auto p = parse({"--port=0", "--token", "t", "--serve"});
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->port, 0);
    EXPECT_EQ(p->token, "t");
}

// Each bad argument fails the whole parse, and the error text names the option: a port outside 0
// to 65535 or not all digits, a missing or empty value, a token with a space or '&', a
// 257-character token, an unknown option, or a value given to --serve.
TEST(ServeOptions, RefusesBadArgumentsNamingThem) {
    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    };
    const Case cases[] = {
        {{"--serve", "--port", "65536"}, "--port"},
        {{"--serve", "--port", "80a"}, "--port"},
        {{"--serve", "--port", "-1"}, "--port"},
        {{"--serve", "--port"}, "--port"},
        {{"--serve", "--token"}, "--token"},
        {{"--serve", "--token", ""}, "--token"},
        {{"--serve", "--token", "a b"}, "--token"},
        {{"--serve", "--token", "a&label=x"}, "--token"},
        {{"--serve", "--token", std::string(257, 'a')}, "--token"},
        {{"--serve", "--bogus"}, "--bogus"},
        {{"--serve=1"}, "--serve=1"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.args);
        ASSERT_FALSE(r) << c.args.back();
        EXPECT_NE(r.error().find(c.mentions), std::string::npos) << r.error();
    }
}
