#pragma once
// Who may open the bridge. The browser mode listens on loopback, but every
// page the user's browser shows can reach loopback too; so a bridge
// connection must carry the per-launch token, and its Origin and Host must be
// this server's own (another site's page sends its own Origin; a DNS-rebound
// name arrives as a foreign Host). Pure: the server hands the header values in.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace shell::web {

struct RequestTarget {
    std::string path;                          // percent-decoded, without the query
    std::map<std::string, std::string> query;  // decoded; the first of repeated names wins
};

RequestTarget parse_target(std::string_view target);

// Decodes %XX escapes and '+' (as a space, like URLSearchParams); a broken
// escape is kept as it stands.
std::string percent_decode(std::string_view text);

// "127.0.0.1:PORT" or "localhost:PORT" (the port may be left out for 80).
bool is_own_host(std::string_view host, std::uint16_t port);
// "http://127.0.0.1:PORT" or "http://localhost:PORT".
bool is_own_origin(std::string_view origin, std::uint16_t port);

// Compares in time that doesn't depend on where the texts differ.
bool same_secret(std::string_view a, std::string_view b);

// Why a WebSocket upgrade is refused (the text of the 403 answer), or nothing
// when it may go ahead. An absent Origin is refused too: browsers always send
// one, so only a program outside the browser omits it, and such a program
// can send the right one.
std::optional<std::string> refuse_reason(const RequestTarget& target, std::string_view origin, std::string_view host,
                                         std::uint16_t port, std::string_view token);

}  // namespace shell::web
