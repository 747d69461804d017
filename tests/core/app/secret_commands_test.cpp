// The two page commands, called through the command table.
#include "app/secret_commands.hpp"

#include <gtest/gtest.h>

#include "app/worker_pool.hpp"
#include "secret/secret_env.hpp"

using base::Json;
using secret_test::ScopedEnv;
using secret_test::TempDir;

namespace {

// Runs the secret commands through a real command table backed by a worker pool, with the session
// bus and config home redirected into temporary directories before the commands are added.
class SecretCommandsTest : public ::testing::Test {
protected:
    // The environment is set up before add_secret_commands, so the commands are registered only
    // once the redirected directories are in place.
    void SetUp() override {
        secret_test::drop_session_bus(env_, runtime_.path());
        env_.set("XDG_CONFIG_HOME", config_.path().string());
        app::add_secret_commands(table_);
    }

    // Calls a command under the page label "main" and returns its result directly, success or
    // failure.
    base::Result<base::Json> call(const std::string& name, Json args) { return table_.call({"main"}, name, args); }

    ScopedEnv env_;
    TempDir runtime_;
    TempDir config_;
    // Declared before table_ because members initialise in declaration order and table_ is built
    // from pool_.
    app::WorkerPool pool_;
    app::CommandTable table_{pool_};
};

// Protecting gives a string that starts with "kv1:", and feeding that exact string back returns
// the original password.
TEST_F(SecretCommandsTest, ProtectThenUnprotectGivesThePasswordBack) {
    auto stored = call("password_protect", {{"password", "p@ss"}});
    ASSERT_TRUE(stored) << stored.error();
    ASSERT_TRUE(stored->is_string());
    EXPECT_TRUE(stored->get<std::string>().starts_with("kv1:"));

    auto clear = call("password_unprotect", {{"stored", *stored}});
    ASSERT_TRUE(clear) << clear.error();
    EXPECT_EQ(*clear, Json("p@ss"));
}

TEST_F(SecretCommandsTest, FailuresNameTheArgumentButNeverItsValue) {
    struct Case {
        const char* command;
        Json args;
        const char* says;
    };
    // One case for each failure: a missing or non-string argument, a stored text with the right
    // prefix that still cannot be read, and a text without the protected prefix.
    const Case cases[] = {
        {"password_protect", Json::object(), "invalid args `password` for command `password_protect`"},
        {"password_protect", {{"password", 42}}, "invalid args `password`"},
        {"password_unprotect", Json::object(), "invalid args `stored` for command `password_unprotect`"},
        {"password_unprotect", {{"stored", "kv1:f:c2VjcmV0LXRleHQtaW4tY2xlYXI="}}, "cannot read the saved password"},
        {"password_unprotect", {{"stored", "plain-secret-text"}}, "not in a protected form"},
    };
    for (const auto& c : cases) {
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r) << c.command << " " << c.args.dump();
        EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
        // The error must not echo the plain text that was passed in.
        EXPECT_EQ(r.error().find("secret-text"), std::string::npos) << r.error();
        // The error must not echo the encoded part of the stored text either.
        EXPECT_EQ(r.error().find("c2VjcmV0"), std::string::npos) << r.error();
    }
}

}  // namespace
