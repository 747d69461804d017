// Envelope → JSON text, and the failure text inside it.
#include "api/reply_envelope.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using api::ApiReply;

// Each case pairs an envelope with the exact text reply_json_text must give. Keys come in the
// order code, data, msg, with no spaces, and an empty optional is written as null. Only the quote,
// the backslash and control bytes are escaped, so '/', 0x7f, "</script>" and UTF-8 text such as é
// or an emoji pass through unchanged.
TEST(ReplyEnvelope, JsonTextIsCompactOrderedAndMinimallyEscaped) {
    struct Case {
        ApiReply reply;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{0, "PONG", std::nullopt}, R"J({"code":0,"data":"PONG","msg":null})J"},
        {{0, "", std::nullopt}, R"J({"code":0,"data":"","msg":null})J"},
        {{0, std::nullopt, std::nullopt}, R"J({"code":0,"data":null,"msg":null})J"},
        {{4, "/cmd/", "404 route not found."}, R"J({"code":4,"data":"/cmd/","msg":"404 route not found."})J"},
        {{5, std::nullopt, "Error(x)"}, R"J({"code":5,"data":null,"msg":"Error(x)"})J"},
        {{-1, "", ""}, R"J({"code":-1,"data":"","msg":""})J"},
        {{0, "a\"b\\c\nd\re\tf\bg\fh", std::nullopt},
         R"J({"code":0,"data":"a\"b\\c\nd\re\tf\bg\fh","msg":null})J"},
        {{0, std::string("\x00\x01\x1f\x7f", 4), std::nullopt}, "{\"code\":0,\"data\":\"\\u0000\\u0001\\u001f\x7f\",\"msg\":null}"},
        {{0, "a/b </script> é 日本 😀 \xEF\xBF\xBD", std::nullopt},
         "{\"code\":0,\"data\":\"a/b </script> é 日本 😀 \xEF\xBF\xBD\",\"msg\":null}"},
        // runs longer than one sixteen-byte scan
        {{0, "0123456789abcdef\"0123456789abcdef\x1b", std::nullopt},
         R"J({"code":0,"data":"0123456789abcdef\"0123456789abcdef\u001b","msg":null})J"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(api::reply_json_text(c.reply), c.text);
        // Whatever we write, a JSON reader gets the exact text back.
        auto parsed = nlohmann::json::parse(api::reply_json_text(c.reply));
        if (c.reply.data) {
            EXPECT_EQ(parsed["data"].get<std::string>(), *c.reply.data);
        }
    }
}

TEST(ReplyEnvelope, EveryAsciiByteEscapesAsJsonRequires) {
    const std::string shorts[][2] = {{"\"", "\\\""}, {"\\", "\\\\"}, {"\b", "\\b"}, {"\t", "\\t"},
                                     {"\n", "\\n"},   {"\f", "\\f"},     {"\r", "\\r"}};
    for (int c = 0; c < 0x80; ++c) {
        const std::string byte(1, static_cast<char>(c));
        std::string expected = byte;
        for (const auto& s : shorts)
            if (s[0] == byte) expected = s[1];
        if (c < 0x20 && expected == byte) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            expected = u;
        }
        // At every offset, so the sixteen-byte, eight-byte and byte-by-byte
        // scans all meet it.
        for (std::size_t at = 0; at < 40; ++at) {
            // The string is always 41 bytes, and the byte under test sits at offset `at`, which
            // runs from 0 to 39.
            const std::string before(at, 'p'), after(40 - at, 'q');
            EXPECT_EQ(api::reply_json_text({0, before + byte + after, std::nullopt}),
                      "{\"code\":0,\"data\":\"" + before + expected + after + "\",\"msg\":null}")
                << c << " at " << at;
        }
    }
}

// Bytes that are not valid UTF-8 in either data (a lone 0xFF) or msg (a cut-off 0xC3) replace the
// whole envelope with one fixed text. That text has code 5, an empty data, and its keys in the
// order code, msg, data.
TEST(ReplyEnvelope, TextThatIsNotUtf8GivesTheFallback) {
    EXPECT_EQ(api::reply_json_text({4, "/cmd\xFF", "404 route not found."}),
              R"J({"code":5,"msg":"serialize error","data":""})J");
    EXPECT_EQ(api::reply_json_text({5, std::nullopt, "bad \xC3"}), R"J({"code":5,"msg":"serialize error","data":""})J");
}

// failure_text wraps the message in "Error(...)". For network, server and conversion failures it
// adds a blank line, "Caused by:" and the same message indented by four spaces. A refusal gets no
// cause.
TEST(FailureText, CauseIsRepeatedOnlyForNetworkServerAndConversionFailures) {
    EXPECT_EQ(api::failure_text(rdb::refusal("cluster mode not support yet")), "Error(cluster mode not support yet)");
    EXPECT_EQ(api::failure_text(rdb::network_error("connect 127.0.0.1:1: Connection refused")),
              "Error(connect 127.0.0.1:1: Connection refused\n\nCaused by:\n    connect 127.0.0.1:1: Connection refused)");
    EXPECT_EQ(api::failure_text({rdb::ErrorKind::Server, "ERR: boom"}), "Error(ERR: boom\n\nCaused by:\n    ERR: boom)");
    EXPECT_EQ(api::failure_text({rdb::ErrorKind::Conversion, "Incompatible type - x"}),
              "Error(Incompatible type - x\n\nCaused by:\n    Incompatible type - x)");
}

}  // namespace
