/*
 * Checks bytes for well-formed UTF-8. utf8_sequence measures one sequence at a given index. It
 * checks the lead byte, then narrows the allowed range of the second byte to reject overlong
 * forms, surrogates and code points above U+10FFFF. utf8_problem skips runs of ASCII and calls
 * utf8_sequence at each other byte, turning the first failure into a message.
 */
#include "rdb/text.hpp"

#include <cstdint>
#include <cstring>

namespace rdb {

namespace {

// Index of the first byte at or after i that is not ASCII.
inline std::size_t skip_ascii(const char* p, std::size_t i, std::size_t n) {
    // Eight bytes are tested at once: a set high bit in any of them marks a non-ASCII byte. memcpy
    // avoids an unaligned load.
    while (i + 8 <= n) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ull) break;
        i += 8;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    return i;
}

}  // namespace

std::size_t utf8_sequence(std::string_view bytes, std::size_t i, std::size_t& subpart) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    unsigned char c = s[i];
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;       // no overlong forms
        else if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;       // no overlong forms
        else if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // Lead bytes 0x80–0xC1 and 0xF5–0xFF never start a sequence, so the ill-formed subpart is
        // that one byte.
        subpart = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k < need; ++k) {
        if (i + k >= n) break;
        unsigned char b = s[i + k];
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
    }
    if (k == need) return need;
    // k counts the lead byte plus the continuation bytes that fit their ranges. For example, E2 82
    // 41 stops at k = 2, so the subpart is two bytes.
    subpart = k;
    return 0;
}

std::optional<std::string> utf8_problem(std::string_view bytes) {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        i = skip_ascii(bytes.data(), i, n);
        if (i >= n) break;
        std::size_t sub = 0;
        std::size_t len = utf8_sequence(bytes, i, sub);
        if (len) {
            i += len;
            continue;
        }
        // A sequence counts as incomplete only when it stopped at the end of the text after a
        // valid lead byte. "\xE2\x82" gives sub = 2 at index 0, and 0 + 2 >= 2, so it is
        // incomplete. "\xE2\x41" gives sub = 1 and 1 < 2, so it is invalid.
        if (i + sub >= n && sub > 0 && static_cast<unsigned char>(bytes[i]) >= 0xC2 &&
            static_cast<unsigned char>(bytes[i]) <= 0xF4)
            return "incomplete utf-8 byte sequence from index " + std::to_string(i);
        return "invalid utf-8 sequence of " + std::to_string(sub) + " bytes from index " +
               std::to_string(i);
    }
    return std::nullopt;
}

}  // namespace rdb
