#pragma once
// Semantic versions and their precedence, as releases are ordered:
//
//   1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta.2 < 1.0.0-beta.11 < 1.0.0-rc.1 < 1.0.0
//   2.0.0-2 < 2.0.0 < 2.0.1
//
// A version with a pre-release part comes before the same version without
// one. Pre-release identifiers are compared one by one: numbers by value,
// other identifiers by their ASCII bytes, a number before a word; when all
// shared identifiers are equal the longer list comes later. Build metadata
// ("+sha.5114f85") is read and ignored by the ordering.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers, empty for a release
    std::string build;             // build metadata, not part of the ordering
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly: no "v" prefix, no leading
// zeros in numbers, no empty identifiers. Nothing when `text` is not one.
std::optional<Version> parse_version(std::string_view text);

// Precedence: negative, zero or positive as `a` comes before, with, or after `b`.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace update
