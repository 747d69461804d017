// Base64: the text of every length of tail, and the texts a strict reader
// refuses.
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, EncodesEveryTailLengthAndReadsItBack) {
    struct Case {
        std::string bytes, text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\xff\x80", 3), "AP+A"},
        {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::to_base64(c.bytes), c.text) << testing::PrintToString(c.bytes);
        EXPECT_EQ(base::base64_length(c.bytes.size()), c.text.size());
        EXPECT_EQ(base::from_base64(c.text), c.bytes) << c.text;
    }
    std::string out = "kept:";
    base::append_base64(out, "fo");
    EXPECT_EQ(out, "kept:Zm8=");
}

TEST(Base64, RefusesWhatIsNotStrict) {
    const char* refused[] = {
        "Zm8",        // not a whole group
        "Zm8=x",      // past the padding
        "Zg==Zg==",   // padding inside the text
        "Zm9=",       // bits beyond the data are set
        "Zg=a",       // one padding character where two belong
        "Z===",       // too much padding
        "Zm-v",       // the URL-safe alphabet
        "Zm_v",
        " Zm8=",      // blanks
        "Zm8=\n",
    };
    for (const char* text : refused) EXPECT_EQ(base::from_base64(text), std::nullopt) << text;
}

}  // namespace
