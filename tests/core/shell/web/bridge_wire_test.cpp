// The bridge's message texts: what a page's message decodes to, and the
// exact text of replies and events.
#include <gtest/gtest.h>

#include <string>

#include "shell/web/bridge_wire.hpp"

using base::Json;
using shell::web::decode_call;

TEST(BridgeWire, DecodesCallsAndNamesWhatIsWrong) {
    struct Case {
        std::string text;
        const char* id;     // the id echoed in the answer, as JSON
        const char* cmd;    // when the call is good
        const char* args;   // when the call is good
        const char* error;  // part of the failure text otherwise
    };
    const Case cases[] = {
        {R"({"id":1,"cmd":"tab_list","args":{}})", "1", "tab_list", "{}", nullptr},
        {R"({"args":{"b":1,"a":2},"cmd":"x","id":7.5,"extra":[1]})", "7.5", "x", R"({"b":1,"a":2})", nullptr},
        {R"({"id":2,"cmd":"app_version"})", "2", "app_version", "{}", nullptr},
        {R"({"id":3,"cmd":"app_version","args":null})", "3", "app_version", "{}", nullptr},
        {R"({"id":4,"cmd":"quit","args":[1]})", "4", "quit", "[1]", nullptr},
        {"{nope", "null", nullptr, nullptr, "not JSON"},
        {"", "null", nullptr, nullptr, "not JSON"},
        {R"([1,2])", "null", nullptr, nullptr, "expected an object"},
        {R"({"cmd":"app_version","args":{}})", "null", nullptr, nullptr, "`id`"},
        {R"({"id":"1","cmd":"app_version"})", "null", nullptr, nullptr, "`id`"},
        {R"({"id":5,"args":{}})", "5", nullptr, nullptr, "`cmd`"},
        {R"({"id":6,"cmd":""})", "6", nullptr, nullptr, "`cmd`"},
        {R"({"id":7,"cmd":42})", "7", nullptr, nullptr, "`cmd`"},
        {std::string(300, '[') + std::string(300, ']'), "null", nullptr, nullptr, "nested deeper"},
        // A member given twice, at any depth, is refused rather than guessed at.
        {R"({"id":8,"cmd":"request","args":{"connectionInfo":{"node":[{"host":"a","host":"b"}]}}})", "8", nullptr,
         nullptr, "`host` is given twice"},
        {R"({"id":9,"cmd":"x","args":{"a":1,"a":2}})", "9", nullptr, nullptr, "`a` is given twice"},
        {R"({"id":10,"cmd":"x","args":[{"a":1},{"a":2}]})", "10", "x", R"([{"a":1},{"a":2}])", nullptr},
    };
    for (const auto& c : cases) {
        auto call = decode_call(c.text);
        EXPECT_EQ(call.id.dump(), c.id) << c.text;
        if (c.error) {
            ASSERT_TRUE(call.error.has_value()) << c.text;
            EXPECT_NE(call.error->find(c.error), std::string::npos) << *call.error;
        } else {
            ASSERT_FALSE(call.error.has_value()) << *call.error;
            EXPECT_EQ(call.cmd, c.cmd);
            EXPECT_EQ(call.args.dump(), c.args);
        }
    }
}

TEST(BridgeWire, ShapeLimitsCountOnlyStructureOutsideStrings) {
    // Brackets and commas inside strings are text, not structure.
    std::string brackets(100000, '[');
    auto ok = decode_call(R"({"id":1,"cmd":"x","args":{"s":")" + brackets + R"(,,,"}})");
    EXPECT_FALSE(ok.error.has_value());
    auto escaped = decode_call(R"({"id":1,"cmd":"x","args":{"s":"\"[[[\\"}})");
    EXPECT_FALSE(escaped.error.has_value()) << *escaped.error;

    std::string wide = R"({"id":1,"cmd":"x","args":{)";
    for (int i = 0; i < 10001; ++i) wide += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":0";
    wide += "}}";
    auto refused = decode_call(wide);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_NE(refused.error->find("members"), std::string::npos);
    // A long array is fine: only objects cost more than linear time.
    std::string list = R"({"id":1,"cmd":"x","args":{"a":[)";
    for (int i = 0; i < 20000; ++i) list += i ? ",0" : "0";
    EXPECT_FALSE(decode_call(list + "]}}").error.has_value());
}

TEST(BridgeWire, EncodesRepliesAndEventsExactly) {
    EXPECT_EQ(shell::web::encode_result(Json(3), base::Result<base::Json>(Json{{"code", 0}, {"data", nullptr}})),
              R"({"id":3,"ok":true,"value":{"code":0,"data":null}})");
    EXPECT_EQ(shell::web::encode_result(Json(4), base::fail("command nope not found")),
              R"({"id":4,"ok":false,"error":"command nope not found"})");
    EXPECT_EQ(shell::web::encode_failure(nullptr, "bad"), R"({"id":null,"ok":false,"error":"bad"})");
    EXPECT_EQ(shell::web::encode_event("emit-event", Json{{"evt", "change_theme"}, {"data", "dark"}}),
              R"({"event":"emit-event","payload":{"evt":"change_theme","data":"dark"}})");
    EXPECT_EQ(shell::web::encode_event("update-tabs", nullptr), R"({"event":"update-tabs","payload":null})");
    // Bytes that aren't UTF-8 (a binary Redis value) can't stop a reply.
    EXPECT_EQ(shell::web::encode_result(Json(5), base::Result<base::Json>(Json(std::string("a\xff" "b")))),
              "{\"id\":5,\"ok\":true,\"value\":\"a\xEF\xBF\xBD" "b\"}");
}
