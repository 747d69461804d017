/*
 * Encodes three bytes at a time into four alphabet characters, padding a last partial group with
 * '='. Decoding reverses this four characters at a time and returns nothing at the first departure
 * from strict form. Both sides rely on the alphabet's order, since sextet undoes indexing into
 * kAlphabet.
 */
#include "base/base64.hpp"

#include <cstdint>

namespace base {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // '=' lands here too, so padding anywhere but the end of the last group is refused.
    return -1;
}

}  // namespace

void append_base64(std::string& out, std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const std::size_t start = out.size();
    // The output is sized once, so the loops write through a pointer without growing the string
    // again.
    out.resize(start + base64_length(n));
    char* w = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        *w++ = kAlphabet[v >> 18];
        *w++ = kAlphabet[(v >> 12) & 63];
        *w++ = kAlphabet[(v >> 6) & 63];
        *w++ = kAlphabet[v & 63];
    }
    if (n - i == 1) {
        std::uint32_t v = std::uint32_t{p[i]} << 16;
        *w++ = kAlphabet[v >> 18];
        *w++ = kAlphabet[(v >> 12) & 63];
        *w++ = '=';
        *w++ = '=';
    } else if (n - i == 2) {
        // With two bytes left, as in "fo", v = 0x666f00 gives sextets 25, 38 and 60, so the text
        // is "Zm8=".
        std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8);
        *w++ = kAlphabet[v >> 18];
        *w++ = kAlphabet[(v >> 12) & 63];
        *w++ = kAlphabet[(v >> 6) & 63];
        *w++ = '=';
    }
}

std::string to_base64(std::string_view bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

std::optional<std::string> from_base64(std::string_view text) {
    // A length that is not a multiple of four, missing padding included, is refused; empty text
    // decodes to empty bytes.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int a = sextet(text[i]), b = sextet(text[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        out += static_cast<char>((a << 2) | (b >> 4));
        if (last && text[i + 2] == '=') {
            // One byte: "xx==", and the unused bits of the second sextet are zero.
            if (text[i + 3] != '=' || (b & 15) != 0) return std::nullopt;
            return out;
        }
        int c = sextet(text[i + 2]);
        if (c < 0) return std::nullopt;
        out += static_cast<char>(((b & 15) << 4) | (c >> 2));
        if (last && text[i + 3] == '=') {
            // In "Zm9=", c is 61 and its low two bits are 1, so the text is refused.
            if ((c & 3) != 0) return std::nullopt;
            return out;
        }
        int d = sextet(text[i + 3]);
        if (d < 0) return std::nullopt;
        out += static_cast<char>(((c & 3) << 6) | d);
    }
    return out;
}

}  // namespace base
