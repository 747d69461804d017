/*
 * Reads a release manifest from JSON into a Manifest, checking each field's presence and type. It
 * stops at the first problem, which unreadable reports with a shared prefix.
 */
#include "update/manifest.hpp"

#include <nlohmann/json.hpp>

namespace update {

namespace {

base::Failure<std::string> unreadable(const std::string& why) {
    return base::fail("the update manifest can't be read: " + why);
}

}  // namespace

base::Result<Manifest> parse_manifest(std::string_view body) {
    // With exceptions turned off, a syntax error gives a discarded value instead of throwing.
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded()) return unreadable("it is not JSON");
    if (!doc.is_object()) return unreadable("it is not a JSON object");

    Manifest m;
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string()) return unreadable("`version` is missing or not a string");
    m.version_text = version->get<std::string>();
    // The text is kept as written, because it goes into the expected trusted comment; the parsed
    // form is used for ordering.
    auto parsed = parse_version(m.version_text);
    if (!parsed) return unreadable("`version` \"" + m.version_text + "\" is not a semantic version");
    m.version = std::move(*parsed);

    // A missing or null `notes` or `pub_date` leaves that field empty. Any other value that is not
    // a string fails the whole manifest.
    for (auto [key, out] : {std::pair{"notes", &m.notes}, std::pair{"pub_date", &m.pub_date}}) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null()) continue;
        if (!it->is_string()) return unreadable("`" + std::string(key) + "` is not a string");
        *out = it->get<std::string>();
    }

    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return unreadable("`platforms` is missing or not an object");
    // Each entry needs a string `url` and a string `signature`; other keys are ignored, and an
    // empty `platforms` object is accepted.
    for (auto& [name, entry] : platforms->items()) {
        if (!entry.is_object()) return unreadable("the entry for " + name + " is not an object");
        auto url = entry.find("url");
        auto signature = entry.find("signature");
        if (url == entry.end() || !url->is_string() || signature == entry.end() || !signature->is_string())
            return unreadable("the entry for " + name + " needs `url` and `signature` as strings");
        m.platforms[name] = {url->get<std::string>(), signature->get<std::string>()};
    }
    return m;
}

}  // namespace update
