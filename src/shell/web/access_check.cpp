#include "shell/web/access_check.hpp"

#include <algorithm>
#include <cctype>

namespace shell::web {

namespace {

// -1 marks a character that can't be part of a %XX escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The unsigned char cast keeps tolower defined for bytes above 127.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// "NAME:PORT" for one of the server's own names.
bool is_own_authority(std::string_view authority, std::uint16_t port) {
    std::string_view name = authority;
    std::string_view port_text;
    // The split is at the last colon, and a name without one has no port text.
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        name = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
    }
    // The port may be left out only when the server's port is 80; otherwise the text must equal
    // the decimal port, so "localhost:080" is refused.
    if (port_text.empty()) {
        if (port != 80) return false;
    } else if (port_text != std::to_string(port)) {
        return false;
    }
    return name == "127.0.0.1" || equals_ignoring_case(name, "localhost");
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

RequestTarget parse_target(std::string_view target) {
    RequestTarget out;
    // The fragment is dropped before the query is split off.
    if (auto hash = target.find('#'); hash != std::string_view::npos) target = target.substr(0, hash);
    std::string_view query;
    if (auto q = target.find('?'); q != std::string_view::npos) {
        query = target.substr(q + 1);
        target = target.substr(0, q);
    }
    out.path = percent_decode(target);
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pairs, such as those from "a=1&&b=2", are skipped.
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        std::string name = percent_decode(pair.substr(0, eq));
        // A name with no '=' gets an empty value.
        std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        // emplace keeps an existing key, so "a=1&a=2" yields a=1.
        out.query.emplace(std::move(name), std::move(value));
    }
    return out;
}

bool is_own_host(std::string_view host, std::uint16_t port) { return is_own_authority(host, port); }

bool is_own_origin(std::string_view origin, std::uint16_t port) {
    constexpr std::string_view kScheme = "http://";
    if (origin.size() <= kScheme.size() || !equals_ignoring_case(origin.substr(0, kScheme.size()), kScheme))
        return false;
    return is_own_authority(origin.substr(kScheme.size()), port);
}

bool same_secret(std::string_view a, std::string_view b) {
    // An empty expected token refuses every request.
    if (b.empty()) return false;
    // A length mismatch already fails, but the loop still runs over all of `a`; indexing `b`
    // modulo its size keeps reads within it.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i % b.size()]);
    return diff == 0;
}

std::optional<std::string> refuse_reason(const RequestTarget& target, std::string_view origin, std::string_view host,
                                         std::uint16_t port, std::string_view token) {
    // The checks run in order and report the first one that fails.
    if (!is_own_host(host, port)) return "refused: the Host header is not this server's own";
    if (origin.empty()) return "refused: the request carries no Origin";
    if (!is_own_origin(origin, port)) return "refused: the page's origin is not this server's own";
    auto given = target.query.find("token");
    if (given == target.query.end() || !same_secret(given->second, token))
        return "refused: the token is missing or wrong";
    return std::nullopt;
}

}  // namespace shell::web
