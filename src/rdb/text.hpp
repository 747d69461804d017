#pragma once
// Text helpers shared by rendering and by the reply envelope: UTF-8 with
// U+FFFD for ill-formed bytes, and JSON string escaping.
//
// Both scan sixteen bytes at a time (SSE2; eight where it is missing) while
// the text needs no care, and copy runs of such bytes in one append: large
// replies are mostly such runs.
//
// Every writer here (and the renderers built on them) writes to any `Out`
// that has append(p, n), append(n, c) and += of a character or a text: a
// std::string, or a ByteCount, which only adds up the sizes. Running the
// same writer into a ByteCount first gives the exact size of its text, so a
// caller can refuse an oversized text before any of it exists, or reserve
// exactly once; the count and the text come from the same code and cannot
// disagree.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rdb {

// An output that keeps nothing and counts the bytes written to it.
class ByteCount {
public:
    std::size_t size() const { return size_; }
    void append(const char*, std::size_t n) { size_ += n; }
    void append(std::size_t n, char) { size_ += n; }
    ByteCount& operator+=(char) {
        ++size_;
        return *this;
    }
    ByteCount& operator+=(std::string_view s) {
        size_ += s.size();
        return *this;
    }

private:
    std::size_t size_ = 0;
};

// Length of the well-formed UTF-8 sequence starting at bytes[i], or 0 when
// the sequence there is ill-formed. `subpart` receives the length of the
// maximal ill-formed subpart in that case.
std::size_t utf8_sequence(std::string_view bytes, std::size_t i, std::size_t& subpart);

// nullopt for valid UTF-8; otherwise where and how it fails, e.g.
// "invalid utf-8 sequence of 1 bytes from index 1".
std::optional<std::string> utf8_problem(std::string_view bytes);

namespace detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

inline std::uint64_t has_zero_byte(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// Non-zero when any of the eight bytes is not plain ASCII or, for JSON, is
// a control character, a double quote or a backslash.
template <bool Json>
inline std::uint64_t needs_care(std::uint64_t w) {
    std::uint64_t care = w & kHighs;
    if constexpr (Json)
        care |= ((w - kOnes * 0x20) & ~w & kHighs) | has_zero_byte(w ^ (kOnes * '"')) |
                has_zero_byte(w ^ (kOnes * '\\'));
    return care;
}

#if defined(__SSE2__)
// How much longer sixteen ASCII bytes get as the inside of a JSON string:
// one byte for each short escape (\" \\ \b \t \n \f \r), five for each
// other control character (\u00xx).
inline std::size_t escape_growth(__m128i v) {
    auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    const __m128i short_escape =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(is('"'), is('\\')), _mm_or_si128(is('\b'), is('\t'))),
                     _mm_or_si128(_mm_or_si128(is('\n'), is('\f')), is('\r')));
    const unsigned shorts = static_cast<unsigned>(_mm_movemask_epi8(short_escape));
    const unsigned controls =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)))) & ~shorts;
    return static_cast<std::size_t>(std::popcount(shorts)) + 5 * static_cast<std::size_t>(std::popcount(controls));
}

// One bit for each of the sixteen bytes at p that needs care: a signed
// compare with 0x20 catches control characters and every byte of 0x80 and
// above in one step.
template <bool Json>
inline int care_mask(const char* p, __m128i& v) {
    v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if constexpr (!Json) return _mm_movemask_epi8(v);
    const __m128i care = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    return _mm_movemask_epi8(care);
}
#endif

template <typename Out>
inline void append_json_escape(Out& out, unsigned char c) {
    static const char* hex = "0123456789abcdef";
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(esc, 6);
        }
    }
}

// Appends `bytes`; ill-formed UTF-8 becomes U+FFFD (Lossy) or stops the
// scan with false (!Lossy); with Json, escaped as inside a JSON string.
template <bool Json, bool Lossy, typename Out>
inline bool append_text(Out& out, std::string_view bytes) {
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t run = 0, i = 0;
    while (i < n) {
#if defined(__SSE2__)
        __m128i v;
        // Sixteen bytes at a time.
        while (i + 16 <= n) {
            if (care_mask<Json>(p + i, v)) {
                // A count needs no bytes moved: sixteen ASCII bytes are sized
                // at once however many escapes they hold, so an escape-heavy
                // text (a value of NUL bytes) is measured as fast as plain text.
                if constexpr (Json && std::is_same_v<Out, ByteCount>) {
                    if (!_mm_movemask_epi8(v)) {
                        out.append(p + run, i + 16 - run + escape_growth(v));
                        i += 16;
                        run = i;
                        continue;
                    }
                }
                break;
            }
            i += 16;
        }
        // Fewer than sixteen bytes left of a longer text: its last sixteen
        // (some of them read again) end a clean text in one step rather than
        // byte by byte, which for values of a few dozen bytes is most of the
        // scan. i stays short of n: the last run takes the rest.
        if (i < n && i + 16 > n && n >= 16 && !care_mask<Json>(p + n - 16, v)) break;
#endif
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (needs_care<Json>(w)) break;
            i += 8;
        }
        // The same for the last eight bytes of a text of eight or more.
        if (i < n && i + 8 > n && n >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p + n - 8, 8);
            if (!needs_care<Json>(w)) break;
        }
        if (i >= n) break;
        const unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 0x80) {
            std::size_t sub = 0;
            if (std::size_t len = utf8_sequence(bytes, i, sub)) {
                i += len;
                continue;
            }
            if constexpr (!Lossy) return false;
            out.append(p + run, i - run);
            out.append("\xEF\xBF\xBD", 3);
            i += sub;
            run = i;
            continue;
        }
        if (!Json || (c >= 0x20 && c != '"' && c != '\\')) {
            ++i;
            continue;
        }
        out.append(p + run, i - run);
        append_json_escape(out, c);
        run = ++i;
    }
    out.append(p + run, n - run);
    return true;
}

}  // namespace detail

// Appends `bytes` read as UTF-8. Every ill-formed sequence becomes U+FFFD,
// one replacement for each maximal ill-formed subpart (the Unicode
// substitution practice): "f\xFFo" gives "f\uFFFDo", and the truncated
// sequence "\xE2\x82" gives a single U+FFFD.
template <typename Out>
inline void append_utf8_lossy(Out& out, std::string_view bytes) {
    detail::append_text<false, true>(out, bytes);
}

// The same, written as the inside of a JSON string (no quotes around it):
// \" \\ \b \t \n \f \r, other control characters as \u00xx, everything else
// unchanged.
template <typename Out>
inline void append_json_lossy(Out& out, std::string_view bytes) {
    detail::append_text<true, true>(out, bytes);
}

// `bytes` as the inside of a JSON string; false, with `out` partly written,
// when they are not valid UTF-8 and so have no JSON form.
template <typename Out>
inline bool append_json_strict(Out& out, std::string_view bytes) {
    return detail::append_text<true, false>(out, bytes);
}

}  // namespace rdb
