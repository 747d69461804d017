// The host document's message texts: what it says decodes to, and the exact
// text of what it is sent.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>

#include "shell/web/host_wire.hpp"

using shell::web::HostLoaded;
using shell::web::HostMessage;
using shell::web::HostSize;
using shell::web::ViewList;

namespace {

// Turns a decoded message into a short line so the table can state expectations as text. Every
// alternative other than HostLoaded or HostSize reads "ignored".
std::string describe(const HostMessage& msg) {
    if (auto* loaded = std::get_if<HostLoaded>(&msg)) return "loaded " + loaded->label;
    if (auto* size = std::get_if<HostSize>(&msg)) {
        std::ostringstream out;
        out << "size " << size->width << "x" << size->height;
        return out.str();
    }
    return "ignored";
}

}  // namespace

// "loaded" needs a string label. "size" needs numeric width and height above zero: a width of
// 99999 and a height of 0.5 pass, while 0, -5, a width of 100000 and a height of 1e9 fail. Member
// order and extra members don't matter. Kinds only the core sends, a non-string kind, a missing
// kind, arrays and broken JSON all decode to the ignored case.
TEST(HostWire, DecodesLoadsAndSizesAndIgnoresTheRest) {
    const std::pair<std::string, const char*> cases[] = {
        {R"({"kind":"loaded","label":"main"})", "loaded main"},
        {R"({"kind":"loaded","label":"7","extra":[1]})", "loaded 7"},
        {R"({"label":"main","kind":"loaded"})", "loaded main"},
        {R"({"kind":"loaded","label":7})", "ignored"},
        {R"({"kind":"loaded"})", "ignored"},
        {R"({"kind":"size","width":1280,"height":720.5})", "size 1280x720.5"},
        {R"({"kind":"size","width":99999,"height":0.5})", "size 99999x0.5"},
        {R"({"kind":"size","width":0,"height":720})", "ignored"},
        {R"({"kind":"size","width":-5,"height":720})", "ignored"},
        {R"({"kind":"size","width":100000,"height":720})", "ignored"},
        {R"({"kind":"size","width":800,"height":1e9})", "ignored"},
        {R"({"kind":"size","width":"800","height":600})", "ignored"},
        {R"({"kind":"size","width":800})", "ignored"},
        // Only the core sends these kinds.
        {R"({"kind":"views","views":[]})", "ignored"},
        {R"({"kind":"open","address":"https://example.org"})", "ignored"},
        {R"({"kind":5})", "ignored"},
        {R"({"label":"main"})", "ignored"},
        {R"(["loaded","main"])", "ignored"},
        {"{not json", "ignored"},
        {"", "ignored"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(describe(shell::web::decode_host_message(text)), expected) << text;
}

// A fresh list holds only "main" at "/#/", visible and in front, with raised at 1. Creating "7"
// raises it to 2 and puts it in front. Hiding "main" leaves the count unchanged.
TEST(HostWire, EncodesTheViewListAndLinksExactly) {
    ViewList list;
    EXPECT_EQ(shell::web::encode_views(list),
              R"({"kind":"views","views":[{"label":"main","address":"/#/","visible":true}],"front":"main","raised":1})");
    ASSERT_TRUE(list.create("7", "/#/tab/7/main/info"));
    ASSERT_TRUE(list.hide("main"));
    EXPECT_EQ(shell::web::encode_views(list),
              R"({"kind":"views","views":[{"label":"main","address":"/#/","visible":false},)"
              R"({"label":"7","address":"/#/tab/7/main/info","visible":true}],"front":"7","raised":2})");
    // Every view hidden: nothing in front. Labels are text like any other.
    ASSERT_TRUE(list.create("a\"b\xff", "/#/"));
    // Hiding never raises the count, so it stays at 3 after the third create, and "front" becomes
    // null. The label's quote is escaped and its stray 0xFF byte comes out as U+FFFD.
    for (const char* label : {"7", "a\"b\xff"}) ASSERT_TRUE(list.hide(label));
    EXPECT_EQ(shell::web::encode_views(list),
              "{\"kind\":\"views\",\"views\":[{\"label\":\"main\",\"address\":\"/#/\",\"visible\":false},"
              "{\"label\":\"7\",\"address\":\"/#/tab/7/main/info\",\"visible\":false},"
              "{\"label\":\"a\\\"b\xEF\xBF\xBD\",\"address\":\"/#/\",\"visible\":false}],\"front\":null,\"raised\":3}");

    // The address is written as a JSON string: quotes are escaped, while '/', '?' and '&' stay as
    // they are.
    EXPECT_EQ(shell::web::encode_open("https://example.org/docs?a=1&b=\"2\""),
              R"({"kind":"open","address":"https://example.org/docs?a=1&b=\"2\""})");
}
