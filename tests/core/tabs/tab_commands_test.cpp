// The tab commands against a recording Shell: every rule of the tab list as
// one table of cases (calls made first, the call under test, what the list,
// the web views and the broadcasts look like afterwards), plus the size of a
// new view, the broadcast ordering and two racing `tab_change` calls.
#include "tabs/tab_commands.hpp"

#include "app/tab_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <optional>
#include <thread>

#include "app/worker_pool.hpp"
#include "support/fake_shell.hpp"

namespace {

using base::Json;
using testing_support::FakeShell;

// Builds the `tab` argument. The name defaults to "host" and may be null or a non-string for the
// validation cases. The url member is added only when one is given, so the default-address case
// sends none.
Json tab(const std::string& id, Json name = "host", Json url = nullptr) {
    Json t = Json::object();
    t["id"] = id;
    t["name"] = std::move(name);
    if (!url.is_null()) t["url"] = std::move(url);
    return Json{{"tab", t}};
}

// One expected tab_list element. The url member is always present, as null when no url was given,
// matching the listed shape checked in the command-table test.
Json entry(const std::string& id, const std::string& name, bool active, Json url = nullptr) {
    return Json{{"id", id}, {"name", name}, {"active", active}, {"url", std::move(url)}};
}

// Reply envelopes: successful tab_change calls reply with null data, and successful tab_close
// calls reply with true.
const Json kNull = Json{{"code", 0}, {"data", nullptr}, {"msg", nullptr}};
const Json kTrue = Json{{"code", 0}, {"data", true}, {"msg", nullptr}};

struct Step {
    std::string cmd;
    Json args;
};

// An empty address skips the address check. views always starts with "main", the home view the
// shell has from the start.
struct Case {
    std::string name;
    std::vector<Step> before;            // run first; each must succeed
    std::set<std::string> fail_ops;      // refusals of the shell during the call
    Step call;
    std::optional<Json> reply;           // expected reply, or
    std::string error;                   // a text the failure must contain
    Json list;                           // `tab_list` data afterwards
    std::vector<std::string> views;      // web views afterwards, window order
    std::vector<std::string> visible;    // shown web views afterwards
    int updates = 0;                     // `update-tabs` broadcasts by the call
    std::string address;                 // if set: the address of the last view
};

// Any command other than the two mutating ones falls through to tab_list and ignores its
// arguments, which the "tab_list" row relies on.
base::Result<base::Json> run(FakeShell& shell, tabs::TabList& list, const Step& step) {
    if (step.cmd == "tab_change") return tabs::tab_change(shell, list, step.args);
    if (step.cmd == "tab_close") return tabs::tab_close(shell, list, step.args);
    return tabs::tab_list(list);
}

Step change(Json args) { return {"tab_change", std::move(args)}; }
Step close(Json args) { return {"tab_close", std::move(args)}; }

std::vector<Case> cases() {
    // The extra host, port, password and node members must not reach the list: the first row
    // expects an entry with only id, name, active and url.
    Json with_secrets = tab("7", "local");
    with_secrets["tab"]["host"] = "10.0.0.1";
    with_secrets["tab"]["port"] = "6379";
    with_secrets["tab"]["password"] = "s3cret";
    with_secrets["tab"]["node"] = Json::array({Json{{"host", "10.0.0.1"}}});
    // The table shows that a missing or null name is silently ignored, while a numeric id fails
    // with text naming `tab` and a numeric name fails with text naming `tab_change`.
    Json nameless = Json{{"tab", Json{{"id", "7"}}}};
    Json numeric_id = Json{{"tab", Json{{"id", 7}, {"name", "local"}}}};
    Json numeric_name = Json{{"tab", Json{{"id", "7"}, {"name", 3}}}};

    // Fields in order: name, setup steps, refused shell operations, call, reply (or nullopt plus
    // error text), list, views, visible views, update count and address. "settings" gets a view
    // but never an entry, and "main" hides every tab. The refusal rows show that the list's flags
    // change before the shell is asked. A refused hide therefore still leaves "a" inactive, and a
    // refused close still removes the entry and broadcasts.
    return {
        {"new host gets a view at the default address and an entry", {}, {}, change(with_secrets), kNull, "",
         Json::array({entry("7", "local", true)}), {"main", "7"}, {"7"}, 1, "/#/tab/7/main/info"},
        {"same host again only brings its view forward",
         {change(tab("7", "local")), change(tab("main", "home"))}, {}, change(tab("7", "local")), kNull, "",
         Json::array({entry("7", "local", true)}), {"main", "7"}, {"7"}, 0, ""},
        {"a given url is loaded and kept", {}, {}, change(tab("9", "n", "/#/tab/9/main/database")), kNull, "",
         Json::array({entry("9", "n", true, "/#/tab/9/main/database")}), {"main", "9"}, {"9"}, 1,
         "/#/tab/9/main/database"},
        {"settings gets a view but no entry", {}, {}, change(tab("settings", "settings", "/#/settings")), kNull, "",
         Json::array(), {"main", "settings"}, {"settings"}, 0, "/#/settings"},
        {"main hides the tabs and leaves no entry active", {change(tab("a")), change(tab("b"))}, {},
         change(tab("main", "home")), kNull, "", Json::array({entry("a", "host", false), entry("b", "host", false)}),
         {"main", "a", "b"}, {"main"}, 0, ""},
        {"list keeps the order of first opening", {change(tab("a")), change(tab("b")), change(tab("c"))}, {},
         change(tab("a")), kNull, "",
         Json::array({entry("a", "host", true), entry("b", "host", false), entry("c", "host", false)}),
         {"main", "a", "b", "c"}, {"a"}, 0, ""},
        {"a tab without a name is ignored", {}, {}, change(nameless), kNull, "", Json::array(), {"main"}, {"main"}, 0,
         ""},
        {"a tab with a null name is ignored", {}, {}, change(tab("7", nullptr)), kNull, "", Json::array(), {"main"},
         {"main"}, 0, ""},
        {"a numeric id fails the call", {}, {}, change(numeric_id), std::nullopt, "`tab`", Json::array(), {"main"},
         {"main"}, 0, ""},
        {"a numeric name fails the call", {}, {}, change(numeric_name), std::nullopt, "`tab_change`", Json::array(),
         {"main"}, {"main"}, 0, ""},
        {"a missing tab fails the call", {}, {}, change(Json::object()), std::nullopt, "`tab`", Json::array(),
         {"main"}, {"main"}, 0, ""},
        {"a tab that is not an object fails the close", {change(tab("a"))}, {}, close(Json{{"tab", "a"}}),
         std::nullopt, "`tab_close`", Json::array({entry("a", "host", true)}), {"main", "a"}, {"a"}, 0, ""},
        {"closing the active tab brings the first remaining one forward",
         {change(tab("a")), change(tab("b")), change(tab("c"))}, {}, close(tab("c")), kTrue, "",
         Json::array({entry("a", "host", true), entry("b", "host", false)}), {"main", "a", "b"}, {"a"}, 1, ""},
        {"closing an inactive tab keeps the active one",
         {change(tab("a")), change(tab("b")), change(tab("c"))}, {}, close(tab("a")), kTrue, "",
         Json::array({entry("b", "host", false), entry("c", "host", true)}), {"main", "b", "c"}, {"c"}, 1, ""},
        {"closing with the home view on screen brings the first tab forward",
         {change(tab("a")), change(tab("b")), change(tab("main", "home"))}, {}, close(tab("b")), kTrue, "",
         Json::array({entry("a", "host", true)}), {"main", "a"}, {"main", "a"}, 1, ""},
        {"closing the last tab brings the home view forward", {change(tab("a"))}, {}, close(tab("a")), kTrue, "",
         Json::array(), {"main"}, {"main"}, 1, ""},
        {"closing settings sends no update", {change(tab("settings", "settings", "/#/settings"))}, {},
         close(tab("settings")), kTrue, "", Json::array(), {"main"}, {"main"}, 0, ""},
        {"closing an id without view or entry only shows the next tab", {change(tab("a"))}, {},
         close(tab("zz")), kTrue, "", Json::array({entry("a", "host", true)}), {"main", "a"}, {"a"}, 0, ""},
        {"closing needs no name", {change(tab("a"))}, {}, close(Json{{"tab", Json{{"id", "a"}}}}), kTrue, "",
         Json::array(), {"main"}, {"main"}, 1, ""},
        {"a refused hide ends the activation after the flags changed", {change(tab("a"))}, {"hide"},
         change(tab("b")), std::nullopt, "hide refused", Json::array({entry("a", "host", false)}), {"main", "a"},
         {"a"}, 0, ""},
        {"a refused creation leaves every view hidden", {change(tab("a"))}, {"create"}, change(tab("b")),
         std::nullopt, "create refused", Json::array({entry("a", "host", false)}), {"main", "a"}, {}, 0, ""},
        {"a refused show of an existing view fails", {change(tab("a")), change(tab("main"))}, {"show"},
         change(tab("a")), std::nullopt, "show refused", Json::array({entry("a", "host", true)}), {"main", "a"}, {},
         0, ""},
        {"a refused broadcast still opens the tab", {}, {"emit"}, change(tab("a")), kNull, "",
         Json::array({entry("a", "host", true)}), {"main", "a"}, {"a"}, 0, ""},
        {"a refused close keeps the list change", {change(tab("a")), change(tab("b"))}, {"close"}, close(tab("a")),
         std::nullopt, "close refused", Json::array({entry("b", "host", true)}), {"main", "a", "b"}, {"b"}, 1, ""},
        {"a refused show of the next tab fails after the close", {change(tab("a"))}, {"show"}, close(tab("a")),
         std::nullopt, "show refused", Json::array(), {"main"}, {}, 1, ""},
        {"tab_list right after start is empty", {}, {}, {"tab_list", Json::object()},
         Json{{"code", 0}, {"data", Json::array()}, {"msg", nullptr}}, "", Json::array(), {"main"}, {"main"}, 0, ""},
    };
}

// Reduces views to their labels in window order, for comparison with Case::views.
std::vector<std::string> labels(const std::vector<FakeShell::View>& views) {
    std::vector<std::string> out;
    for (auto& v : views) out.push_back(v.label);
    return out;
}

// Also checks that every update-tabs broadcast carries a null payload; one with data still counts
// but fails the test.
int count_updates(const FakeShell& shell) {
    int n = 0;
    for (auto& e : shell.events()) {
        if (e.name != "update-tabs") continue;
        EXPECT_TRUE(e.payload.is_null());
        ++n;
    }
    return n;
}

TEST(TabCommands, FollowTheRulesOfTheTabList) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        FakeShell shell;
        tabs::TabList list;
        // ASSERT inside the loop returns from the whole test, so a failing setup step also skips
        // every later case.
        for (const Step& step : c.before) ASSERT_TRUE(run(shell, list, step)) << step.cmd << " " << step.args;
        // Setup steps broadcast too, so their recorded calls are dropped here; otherwise rows such
        // as "same host again" could not expect zero updates.
        shell.clear_calls();
        // Refusals apply only to the call under test. They are cleared again before the checks so
        // tab_list and the view queries run normally.
        shell.fail_ops = c.fail_ops;

        auto result = run(shell, list, c.call);
        if (c.reply) {
            ASSERT_TRUE(result) << result.error();
            // Comparing dumps makes member order and null-versus-missing members count.
            EXPECT_EQ(result->dump(), c.reply->dump());
        } else {
            ASSERT_FALSE(result);
            EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
        }
        shell.fail_ops.clear();
        EXPECT_EQ(tabs::tab_list(list)->at("data").dump(), c.list.dump());
        EXPECT_EQ(labels(shell.views()), c.views);
        EXPECT_EQ(shell.visible_labels(), c.visible);
        EXPECT_EQ(count_updates(shell), c.updates);
        // back() is the most recently created view, because views are kept in window order.
        if (!c.address.empty()) {
            EXPECT_EQ(shell.views().back().address, c.address);
        }
    }
}

// The width and height are the client area divided by the scale, e.g. 1720x1200 at 2.0 gives
// 860x600, and 1291 at 1.5 gives about 860.67. A scale of 0 is treated as 1.
TEST(TabCommands, NewViewCoversTheClientAreaInLogicalPixels) {
    struct SizeCase {
        double scale;
        shell::Size client;
        double width, height;
    } table[] = {
        {1.0, {860, 600}, 860, 600},
        {2.0, {1720, 1200}, 860, 600},
        {1.5, {1291, 900}, 1291 / 1.5, 600},
        {0.0, {1000, 700}, 1000, 700},  // on no monitor: a factor of 1
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.scale);
        FakeShell shell;
        shell.scale = c.scale;
        shell.client = c.client;
        tabs::TabList list;
        ASSERT_TRUE(tabs::tab_change(shell, list, tab("7")));
        EXPECT_DOUBLE_EQ(shell.views().back().size.width, c.width);
        EXPECT_DOUBLE_EQ(shell.views().back().size.height, c.height);
    }
}

// A page that answers `update-tabs` with `tab_list` must see the changed list,
// however fast it asks.
TEST(TabCommands, PagesReactingToTheBroadcastSeeTheChangedList) {
    FakeShell shell;
    tabs::TabList list;
    std::vector<std::future<base::Result<base::Json>>> reactions;
    // At each broadcast, a tab_list runs on another thread, as a reacting page would. The sizes
    // checked below show the list had already changed when the broadcast went out.
    shell.after_emit = [&](const std::string&) {
        reactions.push_back(std::async(std::launch::async, [&list] { return tabs::tab_list(list); }));
    };
    // Expects exactly one broadcast per call and waits for that thread's answer. It returns null
    // when there was none, so the size checks then fail instead of crashing.
    auto reaction = [&]() -> Json {
        EXPECT_EQ(reactions.size(), 1u);
        if (reactions.empty()) return nullptr;
        auto r = reactions.back().get();
        reactions.clear();
        return r->at("data");
    };
    ASSERT_TRUE(tabs::tab_change(shell, list, tab("a")));
    EXPECT_EQ(reaction().size(), 1u);
    ASSERT_TRUE(tabs::tab_change(shell, list, tab("b")));
    EXPECT_EQ(reaction().size(), 2u);
    ASSERT_TRUE(tabs::tab_close(shell, list, tab("a")));
    auto last = reaction();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0]["id"], "b");
}

// Two calls for one new id that both get past the existence check: the shell
// refuses the second creation, that call fails, and the tab exists once.
TEST(TabCommands, ConcurrentChangeOfOneNewIdCreatesOneTab) {
    FakeShell shell;
    tabs::TabList list;
    // Each call waits at creation until the other arrives, so both have passed the existence check
    // before either creates. A call that stopped before creation would leave the other waiting
    // here.
    std::latch both_at_creation(2);
    shell.before_create = [&](const std::string&) { both_at_creation.arrive_and_wait(); };
    auto call = [&] { return tabs::tab_change(shell, list, tab("7", "local")); };
    auto first = std::async(std::launch::async, call);
    auto second = std::async(std::launch::async, call);
    auto r1 = first.get();
    auto r2 = second.get();

    // Exactly one of the two calls succeeds.
    ASSERT_NE(r1.ok(), r2.ok());
    const auto& failed = r1 ? r2 : r1;
    EXPECT_NE(failed.error().find("already exists"), std::string::npos) << failed.error();
    EXPECT_EQ(tabs::tab_list(list)->at("data").dump(), Json::array({entry("7", "local", true)}).dump());
    EXPECT_EQ(labels(shell.views()), (std::vector<std::string>{"main", "7"}));
    // Only the call that created the view broadcasts.
    EXPECT_EQ(count_updates(shell), 1);
}

// Through the command table, as the pages call it.
TEST(TabCommands, AreRegisteredInTheCommandTable) {
    FakeShell shell;
    tabs::TabList list;
    app::WorkerPool pool;
    app::CommandTable table(pool);
    app::add_tab_commands(table, shell, list);
    // The calls are made as if from the view labelled "main".
    app::CallContext ctx{"main"};
    ASSERT_TRUE(table.call(ctx, "tab_change", tab("7", "local")));
    auto listed = table.call(ctx, "tab_list", Json::object());
    ASSERT_TRUE(listed);
    // The literal pins the envelope and the member order id, name, active, url, with a null url
    // when none was given.
    EXPECT_EQ(listed->dump(), R"({"code":0,"data":[{"id":"7","name":"local","active":true,"url":null}],"msg":null})");
    auto closed = table.call(ctx, "tab_close", tab("7"));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->dump(), kTrue.dump());
}

}  // namespace
