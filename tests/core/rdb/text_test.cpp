// U+FFFD substitution: one replacement per maximal ill-formed subpart.
#include "rdb/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string R = "\xEF\xBF\xBD";

TEST(Utf8Lossy, MaximalSubparts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain ascii text, longer than eight bytes", "plain ascii text, longer than eight bytes"},
        {"f\xFFo", "f" + R + "o"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xE2\x82", R},                       // truncated 3-byte sequence: one subpart
        {"\xE2\x82x", R + "x"},
        {"\xF0\x9F\x98", R},                   // truncated 4-byte sequence
        {"\x80\x80", R + R},                   // lone continuation bytes: one each
        {"\xC0\xAF", R + R},                   // overlong lead is never valid
        {"\xE0\x80\xAF", R + R + R},           // E0 needs A0..BF next
        {"\xED\xA0\x80", R + R + R},           // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},   // above U+10FFFF
        {"\xF5\x80", R + R},
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",  // the Unicode standard's example
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    // Padded too, so the sixteen- and eight-byte scans run into each case.
    for (const std::string pad : {"", "0123456789", "0123456789abcdefghijklmnopqrstuvwxyz"}) {
        for (const auto& [bare_in, bare_out] : cases) {
            const std::string in = pad + bare_in + pad, out = pad + bare_out + pad;
            std::string got;
            rdb::append_utf8_lossy(got, in);
            EXPECT_EQ(got, out) << testing::PrintToString(in);
            EXPECT_EQ(rdb::utf8_problem(in).has_value(), in != out) << testing::PrintToString(in);
        }
    }
}

// The size a ByteCount gets is the size of the text written, for every byte
// value alone and in runs (sixteen ASCII bytes are counted as a block), next
// to text that is not UTF-8 or not ASCII.
TEST(JsonText, CountedSizeIsWrittenSize) {
    std::vector<std::string> inputs = {"", std::string(100, '\0'), std::string(33, '"') + std::string(33, '\\'),
                                       "\xC3\xA9\x01\xFF\xE2\x82" + std::string(20, '\n')};
    for (int b = 0; b < 256; ++b) {
        inputs.push_back(std::string(1, static_cast<char>(b)));
        inputs.push_back(std::string(37, static_cast<char>(b)));
        inputs.push_back("0123456789abcdef" + std::string(3, static_cast<char>(b)) + "\xC3\xA9" + std::string(17, 'x'));
    }
    for (const auto& in : inputs) {
        std::string lossy;
        rdb::ByteCount lossy_count;
        rdb::append_json_lossy(lossy, in);
        rdb::append_json_lossy(lossy_count, in);
        EXPECT_EQ(lossy_count.size(), lossy.size()) << testing::PrintToString(in);
        std::string strict;
        rdb::ByteCount strict_count;
        EXPECT_EQ(rdb::append_json_strict(strict, in), rdb::append_json_strict(strict_count, in));
        if (!rdb::utf8_problem(in)) {
            EXPECT_EQ(strict_count.size(), strict.size()) << testing::PrintToString(in);
        }
    }
}

// The scan takes the last sixteen (or eight) bytes of a text in one step,
// reading some bytes again: one byte that needs care, at every place in
// texts of every length around those block sizes, comes out as a plain
// byte-by-byte escaper writes it, in both writers and in the count.
TEST(JsonText, OneSpecialByteAnywhere) {
    auto reference = [](std::string_view s, bool json) {
        std::string out;
        for (std::size_t i = 0; i < s.size();) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                std::size_t sub = 0;
                if (std::size_t len = rdb::utf8_sequence(s, i, sub)) {
                    out.append(s.substr(i, len));
                    i += len;
                } else {
                    out += R;
                    i += sub;
                }
                continue;
            }
            static const char* hex = "0123456789abcdef";
            if (!json || (c >= 0x20 && c != '"' && c != '\\')) out += static_cast<char>(c);
            else if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c == '\r') out += "\\r";
            else if (c == '\b') out += "\\b";
            else if (c == '\f') out += "\\f";
            else out += std::string("\\u00") + hex[c >> 4] + hex[c & 15];
            ++i;
        }
        return out;
    };
    const std::string specials("\x00\x01\n\x1f\"\\\x7f\x80\xC3\xFF", 10);
    for (std::size_t len = 1; len <= 40; ++len) {
        for (std::size_t at = 0; at < len; ++at) {
            for (char b : specials) {
                std::string in(len, 'x');
                in[at] = b;
                std::string json, text;
                rdb::ByteCount count;
                rdb::append_json_lossy(json, in);
                rdb::append_json_lossy(count, in);
                rdb::append_utf8_lossy(text, in);
                ASSERT_EQ(json, reference(in, true)) << testing::PrintToString(in);
                ASSERT_EQ(count.size(), json.size()) << testing::PrintToString(in);
                ASSERT_EQ(text, reference(in, false)) << testing::PrintToString(in);
            }
        }
    }
}

}  // namespace
