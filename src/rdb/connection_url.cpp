#include "rdb/connection_url.hpp"

#include <arpa/inet.h>

#include <charconv>

namespace rdb {

namespace {

constexpr std::string_view kUrlDidNotParse = "Redis URL did not parse";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) return std::nullopt;
        int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Characters that cannot stand in a host name of a URL.
bool is_forbidden_in_host(unsigned char c) {
    if (c <= 0x20 || c == 0x7f) return true;
    switch (c) {
        case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
        case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

bool contains_any(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
}

}  // namespace

Result<SshTarget> ssh_host_and_port(std::string_view host, std::string_view port) {
    SshTarget t;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) return refusal("ssh: the SSH host is empty");
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7f || std::string_view("/?#@[]\\").find(static_cast<char>(c)) != std::string_view::npos)
            return refusal("ssh: the SSH host is not a host name or address");
    t.host = host;
    if (!port.empty()) {
        unsigned value = 0;
        auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (ec != std::errc() || ptr != port.data() + port.size() || value == 0 || value > 65535 ||
            port.find_first_not_of("0123456789") != std::string_view::npos)
            return refusal("ssh: the SSH port is not a port number");
        t.port = static_cast<std::uint16_t>(value);
    }
    return t;
}

namespace {

// The SSH options, checked before anything is sent. Messages name the
// field, never its value.
Result<SshTarget> ssh_target(const SshOptions& ssh) {
    auto t = ssh_host_and_port(ssh.host, ssh.port.value_or(""));
    if (!t) return t;
    const std::string hop = "ssh " + host_port_text(t->host, t->port);
    if (ssh.username.empty()) return refusal(hop + ": the SSH user name is empty");
    if (ssh.password.empty() && ssh.key.empty()) return refusal(hop + ": give the SSH password or a private key");
    t->username = ssh.username;
    t->password = ssh.password;
    t->key = ssh.key;
    t->passphrase = ssh.passphrase;
    return t;
}

}  // namespace

std::string percent_encode_userinfo(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (is_unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string host_port_text(std::string_view host, std::uint16_t port) {
    std::string text;
    const bool ipv6 = host.find(':') != std::string_view::npos;
    if (ipv6) text += '[';
    text += host;
    if (ipv6) text += ']';
    return text + ":" + std::to_string(port);
}

std::string build_connection_url(const ConnectionInfo& node) {
    std::string url = node.tls ? "rediss://" : "redis://";
    url += percent_encode_userinfo(node.username.value_or(""));
    url += ':';
    url += percent_encode_userinfo(node.password.value_or(""));
    url += '@';
    // An IPv6 address typed without brackets is still a host: the URL needs
    // them, or its colons would read as the port.
    const bool bare_ipv6 = node.host.find(':') != std::string::npos && !node.host.starts_with('[');
    if (bare_ipv6) url += '[';
    url += node.host;
    if (bare_ipv6) url += ']';
    url += ':';
    url += node.port.value_or("6379");
    url += '/';
    url += node.db.value_or("0");
    url += "?timeout=3s";
    return url;
}

Result<ConnectionParams> parse_connection_url(std::string_view url) {
    constexpr std::string_view plain = "redis://", tls = "rediss://";
    const bool secure = url.substr(0, tls.size()) == tls;
    if (!secure && url.substr(0, plain.size()) != plain) return refusal(std::string(kUrlDidNotParse));
    std::string_view rest = url.substr(secure ? tls.size() : plain.size());
    std::size_t authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view tail = authority_end == std::string_view::npos ? std::string_view()
                                                                     : rest.substr(authority_end);
    ConnectionParams p;
    if (secure) p.tls = TlsOptions{};

    // User information ends at the first "@": encoded user names and passwords hold none.
    std::string_view hostport = authority;
    if (std::size_t at = authority.find('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        hostport = authority.substr(at + 1);
        std::size_t colon = userinfo.find(':');
        auto user = percent_decode(userinfo.substr(0, colon));
        auto pass = colon == std::string_view::npos ? std::optional<std::string>(std::string())
                                                    : percent_decode(userinfo.substr(colon + 1));
        if (!user || !pass) return refusal(std::string(kUrlDidNotParse));
        if (!user->empty()) p.username = std::move(*user);
        if (!pass->empty()) p.password = std::move(*pass);
    }

    std::string_view host, port_text;
    if (!hostport.empty() && hostport[0] == '[') {
        std::size_t close = hostport.find(']');
        if (close == std::string_view::npos) return refusal(std::string(kUrlDidNotParse));
        host = hostport.substr(1, close - 1);
        std::string literal(host);
        in6_addr a6;
        if (inet_pton(AF_INET6, literal.c_str(), &a6) != 1) return refusal(std::string(kUrlDidNotParse));
        std::string_view after = hostport.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return refusal(std::string(kUrlDidNotParse));
            port_text = after.substr(1);
        }
    } else {
        std::size_t colon = hostport.find(':');
        host = hostport.substr(0, colon);
        if (colon != std::string_view::npos) port_text = hostport.substr(colon + 1);
        for (unsigned char c : host)
            if (is_forbidden_in_host(c)) return refusal(std::string(kUrlDidNotParse));
    }
    if (host.empty()) return refusal(std::string(kUrlDidNotParse));
    p.host = host;

    if (!port_text.empty()) {
        unsigned value = 0;
        for (char c : port_text)
            if (c < '0' || c > '9') return refusal(std::string(kUrlDidNotParse));
        auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
        if (ec != std::errc() || value > 65535) return refusal(std::string(kUrlDidNotParse));
        p.port = static_cast<std::uint16_t>(value);
    }

    std::string_view path = tail.substr(0, tail.find_first_of("?#"));
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (!path.empty()) {
        std::string_view digits = path;
        if (digits[0] == '+') digits.remove_prefix(1);
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p.db);
        if (digits.empty() || digits[0] == '+' || ec != std::errc() ||
            ptr != digits.data() + digits.size())
            return refusal("Invalid database number");
    }
    // The query ("?timeout=3s") names nothing this client reads.
    return p;
}

Result<ConnectionParams> node_params(const ConnectionInfo& node) {
    // Text that would move into another part of the URL (a "?" in the host
    // starting the query, say) would connect somewhere the user did not name:
    // such a node does not parse.
    if (contains_any(node.host, "/?#@") || contains_any(node.port.value_or(""), "/?#@") ||
        contains_any(node.db.value_or(""), "?#"))
        return refusal(std::string(kUrlDidNotParse));
    auto params = parse_connection_url(build_connection_url(node));
    if (!params) return params;
    if (node.tls) params->tls = *node.tls;
    if (node.ssh) {
        auto target = ssh_target(*node.ssh);
        if (!target) return target.error();
        params->ssh = std::move(*target);
    }
    return params;
}

Result<ConnectionParams> connection_params(const ConnectionImpl& impl) {
    if (impl.cluster.value_or(false)) return refusal("cluster mode not support yet");
    if (impl.node.empty()) return refusal("the connection has no node to connect to");
    return node_params(impl.node.front());
}

Result<ConnectionParams> member_params(const ConnectionImpl& impl, std::size_t index,
                                       std::optional<std::string> default_port) {
    if (index >= impl.node.size()) return refusal("the connection has no node to connect to");
    ConnectionInfo node = impl.node.front();
    node.host = impl.node[index].host;
    node.port = impl.node[index].port;
    if (node.port.value_or("").empty() && default_port) node.port = default_port;
    auto params = node_params(node);
    if (!params) return refusal("node[" + std::to_string(index) + "]: " + params.error().description);
    return params;
}

}  // namespace rdb
