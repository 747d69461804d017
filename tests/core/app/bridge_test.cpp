// The command table and the program's own commands, driven through a fake
// Shell: dispatch onto workers, argument errors, unknown names, events.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "app/app.hpp"
#include "support/fake_shell.hpp"

using base::Json;
using testing_support::FakeShell;

namespace {

// Invokes through the asynchronous path, as a backend does, and waits.
base::Result<base::Json> invoke(app::App& core, const std::string& cmd, Json args, std::string label = "main") {
    // Turns the callback into a future so the test can wait on it; waits up to 10 s, then takes
    // the result.
    std::promise<base::Result<base::Json>> done;
    auto fut = done.get_future();
    core.commands().invoke(app::CallContext{std::move(label)}, cmd, std::move(args),
                           [&done](base::Result<base::Json> r) { done.set_value(std::move(r)); });
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return fut.get();
}

}  // namespace

// The extra member is dropped, the payload carries only evt then data, in that order, and the
// label "7" does not appear in it.
TEST(Bridge, EmitEventBroadcastsExactlyEvtAndData) {
    FakeShell shell;
    app::App core(shell);
    auto r = invoke(core, "emit_event", Json{{"data", "dark"}, {"evt", "change_theme"}, {"extra", 1}}, "7");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"({"code":0,"data":null,"msg":null})");
    auto events = shell.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "emit-event");
    EXPECT_EQ(events[0].payload.dump(), R"({"evt":"change_theme","data":"dark"})");
}

// Each case runs on a fresh shell and core, so a shell call left behind by one case cannot hide
// behind another. The error must name both the command and the argument, and the shell must
// receive no call at all.
TEST(Bridge, UnreadableArgumentsFailNamingArgumentAndCommandAndDoNothing) {
    struct Case {
        const char* cmd;
        Json args;
        const char* names;
    };
    // Covers a wrong type (data 5), a missing member, an array in place of an object, a null, and
    // an empty object.
    const Case cases[] = {
        {"emit_event", Json{{"evt", "change_theme"}, {"data", 5}}, "data"},
        {"emit_event", Json{{"data", "dark"}}, "evt"},
        {"emit_event", Json::array(), "evt"},
        {"init_tray", Json{{"text", nullptr}}, "text"},
        {"open_external", Json::object(), "url"},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        app::App core(shell);
        auto r = invoke(core, c.cmd, c.args);
        ASSERT_FALSE(r) << c.cmd;
        EXPECT_NE(r.error().find(c.cmd), std::string::npos) << r.error();
        EXPECT_NE(r.error().find(c.names), std::string::npos) << r.error();
        EXPECT_TRUE(shell.calls().empty()) << c.cmd;
    }
}

// An unregistered name yields exactly this message and never touches the shell.
TEST(Bridge, UnknownCommandFailsWithoutStartingWork) {
    FakeShell shell;
    app::App core(shell);
    auto r = invoke(core, "tab_open", Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "command tab_open not found");
    EXPECT_TRUE(shell.calls().empty());
}

// fail_ops makes the fake shell refuse "emit"; its refusal text reaches the caller unchanged as
// the error.
TEST(Bridge, ShellFailureReachesTheCallerAsItsText) {
    FakeShell shell;
    shell.fail_ops = {"emit"};
    app::App core(shell);
    auto r = invoke(core, "emit_event", Json{{"evt", "a"}, {"data", "b"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "emit refused");
}

// Built from a bare pool and table, without App: a throwing handler still settles the call, with
// the exception's message as the error.
TEST(Bridge, ThrownExceptionSettlesTheCall) {
    app::WorkerPool pool;
    app::CommandTable table(pool);
    table.add("boom", [](const app::CallContext&, const Json&) -> base::Result<base::Json> {
        throw std::runtime_error("broken");
    });
    std::promise<base::Result<base::Json>> done;
    table.invoke({"main"}, "boom", Json::object(), [&](base::Result<base::Json> r) { done.set_value(std::move(r)); });
    auto r = done.get_future().get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "broken");
}

// Forty calls park their handlers on the condition variable; a later call must still run on some
// other thread, with its context label passed through.
TEST(Bridge, CommandsRunOnWorkersAndBlockedOnesDoNotStarveOthers) {
    app::WorkerPool pool;
    app::CommandTable table(pool);
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    table.add("block", [&](const app::CallContext&, const Json&) -> base::Result<base::Json> {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return release; });
        return Json("released");
    });
    table.add("thread", [](const app::CallContext& ctx, const Json&) -> base::Result<base::Json> {
        std::ostringstream id;
        id << std::this_thread::get_id();
        return Json(ctx.label + " " + id.str());
    });

    constexpr int kBlocked = 40;
    std::atomic<int> released{0};
    for (int i = 0; i < kBlocked; ++i)
        table.invoke({"main"}, "block", Json::object(), [&](base::Result<base::Json> r) {
            if (r && *r == "released") ++released;
        });

    // With every earlier call blocked, a new one still runs, on a worker.
    std::promise<base::Result<base::Json>> done;
    // The label "7" travels in the context and comes back at the start of the reply.
    table.invoke({"7"}, "thread", Json::object(), [&](base::Result<base::Json> r) { done.set_value(std::move(r)); });
    auto fut = done.get_future();
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = fut.get();
    ASSERT_TRUE(r);
    std::ostringstream me;
    me << std::this_thread::get_id();
    // rfind("7 ", 0) == 0 means the reply starts with "7 ", and the next check means the thread id
    // is not the test's own.
    EXPECT_EQ(r->get<std::string>().rfind("7 ", 0), 0u);
    EXPECT_EQ(r->get<std::string>().find(me.str()), std::string::npos);

    {
        // release is set under the lock before notify_all, so no waiter can miss it; the poll that
        // follows allows about 2 s for all 40 to settle.
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    for (int i = 0; i < 100 && released < kBlocked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(released.load(), kBlocked);
}

// Eight 20 ms tasks posted together must be spread over at least two threads. Once all eight have
// run and the pool idles past the 50 ms given here, the thread count must fall to zero within the
// 2 s poll.
TEST(WorkerPool, RetiresIdleThreads) {
    app::WorkerPool pool(64, std::chrono::milliseconds(50));
    std::atomic<int> ran{0};
    for (int i = 0; i < 8; ++i)
        pool.post([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++ran;
        });
    EXPECT_GE(pool.thread_count(), 2u);
    for (int i = 0; i < 100 && (ran < 8 || pool.thread_count() > 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran.load(), 8);
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(Bridge, PageWindowOperationsReachTheShell) {
    FakeShell shell;
    app::App core(shell);
    // window_label answers with the calling context's label. Only the three window operations
    // reach the shell, and drag records the label as window_begin_drag:7.
    EXPECT_EQ(*invoke(core, "window_label", Json::object(), "settings"), "settings");
    EXPECT_EQ(*invoke(core, "app_version", Json::object()), "2.0.0-2");
    ASSERT_TRUE(invoke(core, "window_minimize", Json::object()));
    ASSERT_TRUE(invoke(core, "window_toggle_maximize", Json::object()));
    ASSERT_TRUE(invoke(core, "window_start_drag", Json::object(), "7"));
    EXPECT_EQ(shell.calls(),
              (std::vector<std::string>{"window_minimize", "window_toggle_maximize", "window_begin_drag:7"}));
}

TEST(Bridge, ExternalLinksFollowThePolicy) {
    struct Case {
        const char* url;
        bool opened;
    };
    // Allowed: http and https with a host, mailto and tel. Refused: file, javascript, https with
    // no host, ftp and the keyvale scheme.
    const Case cases[] = {
        {"https://example.org/x", true}, {"http://a.b", true},          {"mailto:someone@example.org", true},
        {"tel:12345", true},             {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"https://", false},             {"ftp://example.org", false},  {"keyvale://localhost/", false},
    };
    for (const auto& c : cases) {
        FakeShell shell;
        app::App core(shell);
        auto r = invoke(core, "open_external", Json{{"url", c.url}});
        EXPECT_EQ(bool(r), c.opened) << c.url;
        // An opened link makes exactly one shell call; a refused one makes none.
        EXPECT_EQ(shell.calls().size(), c.opened ? 1u : 0u) << c.url;
    }
}

TEST(Bridge, QuitAsksTheEventLoopToEndWithZero) {
    FakeShell shell;
    app::App core(shell);
    auto r = invoke(core, "quit", Json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), R"({"code":0,"data":null,"msg":null})");
    // quit answers with an empty success envelope and asks the shell to exit with 0.
    EXPECT_EQ(shell.calls(), std::vector<std::string>{"exit:0"});
}
