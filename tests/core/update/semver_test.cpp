// Version precedence as releases are ordered, and what is not a version.
#include "update/semver.hpp"

#include <gtest/gtest.h>

namespace {

using update::compare_versions;
using update::parse_version;

TEST(Semver, OrdersAsReleasesAre) {
    // Each row: a < b.
    const char* table[][2] = {
        {"1.0.0", "2.0.0"},
        {"2.0.0", "2.1.0"},
        {"2.1.0", "2.1.1"},
        {"2.0.0-2", "2.0.0"},        // a pre-release comes before its release
        {"2.0.0-2", "2.0.0-3"},
        {"2.0.0-2", "2.0.0-10"},     // numbers by value, not by text
        {"2.0.0-2", "2.0.0-2.1"},    // more identifiers come later
        {"2.0.0-9", "2.0.0-alpha"},  // a number before a word
        {"1.0.0-alpha", "1.0.0-alpha.1"},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        {"1.0.0-alpha.beta", "1.0.0-beta"},
        {"1.0.0-beta", "1.0.0-beta.2"},
        {"1.0.0-beta.2", "1.0.0-beta.11"},
        {"1.0.0-beta.11", "1.0.0-rc.1"},
        {"1.0.0-rc.1", "1.0.0"},
        {"1.0.0-Z", "1.0.0-a"},  // ASCII order
        {"1.9.9", "1.10.0"},
        {"2.0.0-2", "2.0.1-0"},
        {"99999999999.0.0", "100000000000.0.0"},
    };
    for (auto& [a, b] : table) {
        SCOPED_TRACE(std::string(a) + " < " + b);
        auto va = parse_version(a), vb = parse_version(b);
        ASSERT_TRUE(va && vb);
        EXPECT_TRUE(compare_versions(*va, *vb) < 0);
        EXPECT_TRUE(compare_versions(*vb, *va) > 0);
    }
}

TEST(Semver, BuildMetadataIsIgnored) {
    auto a = parse_version("2.0.0+build.5"), b = parse_version("2.0.0"), c = parse_version("2.0.0-2+x");
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(compare_versions(*a, *b) == 0);
    EXPECT_TRUE(compare_versions(*c, *parse_version("2.0.0-2")) == 0);
    EXPECT_EQ(a->build, "build.5");
}

TEST(Semver, RefusesWhatIsNotAVersion) {
    for (const char* text : {"", "2", "2.0", "v2.0.0", "2.0.0.0", "02.0.0", "2.00.0", "2.0.0-", "2.0.0-01",
                             "2.0.0-a..b", "2.0.0+", "2.0.0-a_b", " 2.0.0", "2.0.0 ", "-1.0.0",
                             "99999999999999999999.0.0"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_version(text));
    }
    EXPECT_TRUE(parse_version("0.0.0-0a.00a+01"));  // leading zeros are fine in words and build data
}

}  // namespace
