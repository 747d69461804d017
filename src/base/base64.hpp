#pragma once
// Standard base64 (the "+/" alphabet) with padding: four characters for every
// three bytes or part of three.
//
//   to_base64("fo")      →  "Zm8="
//   from_base64("Zm8=")  →  "fo"
//
// Decoding is strict, so every byte string has exactly one accepted text:
// padding is required, no blanks or other alphabets, and the bits the last
// character carries beyond the data must be zero ("Zm9=" is refused).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The length of the text for `bytes` bytes.
constexpr std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

void append_base64(std::string& out, std::string_view bytes);
std::string to_base64(std::string_view bytes);

// The bytes, or nothing when the text is not strict base64.
std::optional<std::string> from_base64(std::string_view text);

}  // namespace base
