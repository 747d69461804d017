#pragma once
// Command-line options of the browser mode (`keyvale --serve …`).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace shell::web {

// The origin keys the page's localStorage and saved hosts, so the default
// port never changes between launches.
inline constexpr std::uint16_t kDefaultPort = 7373;

struct ServeOptions {
    std::uint16_t port = kDefaultPort;  // 0: any free port
    std::string token;                  // empty until parsed: a fresh random one
    bool open = false;                  // open the address with xdg-open
    bool help = false;
};

// Reads --serve, --port N (or --port=N), --token T (or --token=T), --open and
// --help. An unknown argument, a missing value, a port outside 0–65535 or a
// token that can't travel in an address unescaped is a failure whose text
// names the argument. Without --token the result carries a fresh random one.
base::Result<ServeOptions> parse_serve_options(int argc, char** argv);

// 128 random bits from the kernel, as 32 lowercase hex digits.
std::string random_token();

// 1 to 256 characters out of A–Z a–z 0–9 - . _ ~ (no escaping needed in a URL).
bool is_valid_token(std::string_view token);

std::string_view serve_usage();

}  // namespace shell::web
