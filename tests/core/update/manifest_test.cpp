// The release manifest's reader: the document's text → the manifest, or the
// reason it can't be read.
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "version | notes | pub_date | key=url,signature; …", or "error: …".
std::string describe(std::string_view text) {
    // Turns either outcome into one comparable string, with a failure's reason prefixed by "error:
    // ".
    auto m = update::parse_manifest(text);
    if (!m) return "error: " + m.error();
    // Missing or null notes and dates render as empty fields, giving "2.0.1 |  |  |".
    std::string out = m->version_text + " | " + m->notes + " | " + m->pub_date + " |";
    // Platforms are listed by key order: the first case expects linux-aarch64 before linux-x86_64,
    // although the document gives it second.
    for (const auto& [key, release] : m->platforms) out += " " + key + "=" + release.url + "," + release.signature + ";";
    return out;
}

TEST(Manifest, TableOfDocuments) {
    // Every refusal message starts with this prefix, followed by the specific reason.
    const std::string unreadable = "error: the update manifest can't be read: ";
    struct Case {
        std::string text, expected;
    };
    // The rows show that text after the object counts as not JSON, and that a version needs three
    // numeric parts with no leading "v". Pre-release and build suffixes are accepted. Empty url
    // and signature strings pass, and unknown members, such as an entry's "size", are ignored.
    const std::vector<Case> cases = {
        {R"({"version":"2.0.1","notes":"Fixes","pub_date":"2026-03-01T12:00:00Z",
             "platforms":{"linux-x86_64":{"url":"https://e.org/a","signature":"c2ln"},
                          "linux-aarch64":{"url":"https://e.org/b","signature":"c2lo"}}})",
         "2.0.1 | Fixes | 2026-03-01T12:00:00Z | linux-aarch64=https://e.org/b,c2lo; linux-x86_64=https://e.org/a,c2ln;"},
        // Notes and date may be missing or null; members it doesn't know are ignored.
        {R"({"version":"2.0.1","platforms":{}})", "2.0.1 |  |  |"},
        {R"({"version":"2.0.1","notes":null,"pub_date":null,"platforms":{},"extra":[1]})", "2.0.1 |  |  |"},
        {R"({"version":"3.0.0-rc.1+build.7","notes":"é\n\"x\"","platforms":{"p":{"url":"","signature":"","size":5}}})",
         "3.0.0-rc.1+build.7 | é\n\"x\" |  | p=,;"},
        {"", unreadable + "it is not JSON"},
        {"<html>", unreadable + "it is not JSON"},
        {R"({"version":"2.0.1","platforms":{}} {})", unreadable + "it is not JSON"},
        {R"(["2.0.1"])", unreadable + "it is not a JSON object"},
        {R"({"platforms":{}})", unreadable + "`version` is missing or not a string"},
        {R"({"version":201,"platforms":{}})", unreadable + "`version` is missing or not a string"},
        {R"({"version":"v2.0.1","platforms":{}})", unreadable + "`version` \"v2.0.1\" is not a semantic version"},
        {R"({"version":"2.0","platforms":{}})", unreadable + "`version` \"2.0\" is not a semantic version"},
        {R"({"version":"2.0.1","notes":["a"],"platforms":{}})", unreadable + "`notes` is not a string"},
        {R"({"version":"2.0.1","pub_date":20260301,"platforms":{}})", unreadable + "`pub_date` is not a string"},
        {R"({"version":"2.0.1"})", unreadable + "`platforms` is missing or not an object"},
        {R"({"version":"2.0.1","platforms":[]})", unreadable + "`platforms` is missing or not an object"},
        {R"({"version":"2.0.1","platforms":{"linux-x86_64":"https://e.org/a"}})",
         unreadable + "the entry for linux-x86_64 is not an object"},
        {R"({"version":"2.0.1","platforms":{"linux-x86_64":{"url":"https://e.org/a"}}})",
         unreadable + "the entry for linux-x86_64 needs `url` and `signature` as strings"},
        {R"({"version":"2.0.1","platforms":{"linux-x86_64":{"url":null,"signature":"c2ln"}}})",
         unreadable + "the entry for linux-x86_64 needs `url` and `signature` as strings"},
    };
    // Streaming the text prints the failing document alongside the mismatch.
    for (const auto& c : cases) EXPECT_EQ(describe(c.text), c.expected) << c.text;
}

}  // namespace
