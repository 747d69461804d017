#pragma once
// The release manifest, published with each release:
//
//   {"version": "2.0.1", "notes": "…", "pub_date": "2026-03-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/keyvale", "signature": "…"}}}
//
// `signature` is the release file's minisign signature (the signature file,
// usually in Base64 on one line). `notes` and `pub_date` may be missing and
// then read as empty; `version` must be a semantic version.
#include <map>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "update/semver.hpp"

namespace update {

struct PlatformRelease {
    std::string url;
    std::string signature;
};

struct Manifest {
    std::string version_text;
    Version version;
    std::string notes;
    std::string pub_date;
    std::map<std::string, PlatformRelease> platforms;
};

// Fails with a text that says what is wrong with the document.
base::Result<Manifest> parse_manifest(std::string_view body);

}  // namespace update
