/*
 * Reads the browser mode's command line into ServeOptions, checking the port and token as they
 * arrive and drawing a random token from the kernel when none was given. Each argument is either a
 * bare flag or a name with a value given inline after "=" or as the next argument. Any failure
 * returns at once with text naming the argument.
 */
#include "shell/web/serve_options.hpp"

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace shell::web {

namespace {

// The whole text must be consumed: "80x" stops early and fails the end check, "" fails as empty,
// "70000" parses but exceeds 65535, and a leading "-" is rejected by from_chars for an unsigned
// value.
base::Result<std::uint16_t> read_port(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535)
        return base::fail("--port needs a number from 0 to 65535, not `" + std::string(text) + "`");
    return static_cast<std::uint16_t>(value);
}

}  // namespace

bool is_valid_token(std::string_view token) {
    // The 256 limit matches the message given by parse_serve_options.
    if (token.empty() || token.size() > 256) return false;
    for (char c : token) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (!plain) return false;
    }
    return true;
}

std::string random_token() {
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may fill fewer bytes than asked or be interrupted by a signal, so it is called
    // until all 16 bytes are in.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // getrandom only fails before the kernel's pool is ready on very
            // old kernels; there is no safe fallback for a secret.
            throw std::runtime_error(std::string("getrandom: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High nibble first, two digits per byte: 16 bytes give 32 characters, and byte 0x3c
        // becomes "3c".
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

std::string_view serve_usage() {
    return "usage: keyvale --serve [--port N] [--token T] [--open]\n"
           "  --port N   serve on 127.0.0.1:N (default 7373; 0 picks a free port)\n"
           "  --token T  the secret the address carries (default: a new random one each launch)\n"
           "  --open     open the address in the default browser\n";
}

base::Result<ServeOptions> parse_serve_options(int argc, char** argv) {
    ServeOptions options;
    bool token_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view name = arg;
        std::string_view value;
        bool has_value = false;
        // Only arguments starting with "--" are split, at the first "=", so "--token=a=b" has the
        // value "a=b".
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            has_value = true;
        }
        // Uses the inline value if there is one, otherwise consumes the next argument and advances
        // i past it; "--port --open" therefore reads "--open" as the port and fails in read_port.
        auto take_value = [&]() -> bool {
            if (has_value) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        // Flags refuse an inline value: "--open=1" falls through to the unknown-argument failure.
        if (name == "--serve" && !has_value) {
            continue;
        } else if (name == "--open" && !has_value) {
            options.open = true;
        } else if ((name == "--help" || name == "-h") && !has_value) {
            options.help = true;
        } else if (name == "--port") {
            if (!take_value()) return base::fail("--port needs a value");
            auto port = read_port(value);
            if (!port) return base::fail(port.error());
            options.port = *port;
        } else if (name == "--token") {
            if (!take_value()) return base::fail("--token needs a value");
            if (!is_valid_token(value))
                return base::fail("--token needs 1 to 256 letters, digits or - . _ ~ (it travels in the address)");
            options.token = std::string(value);
            token_given = true;
        } else {
            return base::fail("unknown argument `" + std::string(arg) + "`");
        }
    }
    // Drawn only after every argument parsed, so a failing command line never reaches getrandom; a
    // --help run still gets a token.
    if (!token_given) options.token = random_token();
    return options;
}

}  // namespace shell::web
