// The one string a command's value becomes on its way through the WebKit
// bridge. Pure: runs without a display.
#include <gtest/gtest.h>

#include <string>

#include "shell/gtk/reply_tag.hpp"

namespace {

using base::Json;

// Builds an object by setting members one at a time, so the cases below can expect output in the
// order the members were set (z before a), not sorted.
Json ordered(std::initializer_list<std::pair<const char*, Json>> members) {
    Json j = Json::object();
    for (auto& [k, v] : members) j[k] = v;
    return j;
}

// A string becomes "s" followed by its raw bytes, unescaped; any other value becomes "j" followed
// by its JSON text, so -42 gives "j-42".
TEST(ReplyTag, StringsPassAsTheyAreAndEverythingElseAsJsonText) {
    const struct {
        const char* name;
        Json value;
        std::string tagged;
    } cases[] = {
        {"plain string", "PONG", "sPONG"},
        {"empty string", "", "s"},
        {"string that looks tagged", "j{\"a\":1}", "sj{\"a\":1}"},
        {"quotes, backslashes and line breaks are not escaped", "a \"b\"\\\n\tc", "sa \"b\"\\\n\tc"},
        {"bytes that are not UTF-8 pass untouched", std::string("\xff\xfe", 2), std::string("s\xff\xfe", 3)},
        {"string of only a NUL", std::string(1, '\0'), std::string("s\0", 2)},
        {"null", nullptr, "jnull"},
        {"true", true, "jtrue"},
        {"integer", -42, "j-42"},
        {"fraction", 1.5, "j1.5"},
        {"array", Json::array({"a", 1, nullptr}), "j[\"a\",1,null]"},
        {"envelope keeps its member order", ordered({{"code", 0}, {"data", nullptr}, {"msg", nullptr}}),
         "j{\"code\":0,\"data\":null,\"msg\":null}"},
        {"members in the order they were set, not sorted", ordered({{"z", 1}, {"a", 2}}), "j{\"z\":1,\"a\":2}"},
        {"non-ASCII stays UTF-8, control characters escaped",
         ordered({{"v", "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\x01"}}),
         "j{\"v\":\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\\u0001\"}"},
        {"bytes that are not UTF-8 inside JSON become U+FFFD", ordered({{"v", std::string("a\xff", 2)}}),
         "j{\"v\":\"a\xEF\xBF\xBD\"}"},
    };
    // Streaming the case name labels which row failed, since all rows share one test.
    for (const auto& c : cases) EXPECT_EQ(shell::gtk::tag_reply(c.value), c.tagged) << c.name;
}

// A large string is tagged in place when it has a byte of room, else copied
// once: the text is the same either way.
TEST(ReplyTag, LargeStringsWithAndWithoutRoomForTheTag) {
    // The tail of NUL, quote, backslash and a non-UTF-8 byte checks that the large path also
    // copies such bytes raw; the length argument keeps the NUL.
    const std::string text = std::string(100000, 'a') + std::string("\0\"\\\xff", 4);
    std::string roomy;
    // Reserving before assigning leaves roomy spare capacity for the tag byte.
    roomy.reserve(text.size() + 16);
    roomy = text;
    std::string exact;
    // Here capacity is only asked to match the text, so there may be no byte to spare.
    exact.reserve(text.size());
    exact = text;
    EXPECT_EQ(shell::gtk::tag_reply(Json(std::move(roomy))), "s" + text);
    EXPECT_EQ(shell::gtk::tag_reply(Json(std::move(exact))), "s" + text);
}

}  // namespace
