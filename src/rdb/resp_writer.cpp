/*
 * Encodes commands as RESP arrays of bulk strings, appended to a caller's string so several
 * commands can share one write. Both public overloads forward to one template that sizes the
 * string once and then writes each argument's header, bytes and CRLF.
 */
#include "rdb/resp_writer.hpp"

#include <charconv>

namespace resp {

namespace {

void append_header(std::string& out, char type, std::size_t n) {
    char tmp[24];
    tmp[0] = type;
    // tmp holds the type byte, at most 20 digits of a 64-bit count and CRLF; the end given to
    // to_chars keeps the last two bytes free for them. For '*' and 3 the output is "*3\r\n".
    auto [p, ec] = std::to_chars(tmp + 1, tmp + sizeof tmp - 2, n);
    *p++ = '\r';
    *p++ = '\n';
    out.append(tmp, static_cast<std::size_t>(p - tmp));
}

template <typename S>
void append_any(std::string& out, std::span<const S> args) {
    // A size estimate only, 16 bytes per header and CRLF; if it falls short, append still grows
    // the string.
    std::size_t total = 16;
    for (const auto& a : args) total += a.size() + 16;
    out.reserve(out.size() + total);
    append_header(out, '*', args.size());
    for (const auto& a : args) {
        append_header(out, '$', a.size());
        out.append(a.data(), a.size());
        out.append("\r\n", 2);
    }
}

}  // namespace

void append_command(std::string& out, std::span<const std::string> args) { append_any(out, args); }
void append_command(std::string& out, std::span<const std::string_view> args) {
    append_any(out, args);
}

}  // namespace resp
