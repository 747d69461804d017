#pragma once
// UTF-8 checks shared by rendering and by the reply envelope.
//
// Both scan eight bytes at a time while the text is plain ASCII, and copy
// runs of acceptable bytes in one append: large replies are mostly such runs.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rdb {

// Appends `bytes` read as UTF-8. Every ill-formed sequence becomes U+FFFD,
// one replacement for each maximal ill-formed subpart (the Unicode
// substitution practice): "f\xFFo" gives "f\uFFFDo", and the truncated
// sequence "\xE2\x82" gives a single U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// Length of the well-formed UTF-8 sequence starting at bytes[i], or 0 when
// the sequence there is ill-formed. `subpart` receives the length of the
// maximal ill-formed subpart in that case.
std::size_t utf8_sequence(std::string_view bytes, std::size_t i, std::size_t& subpart);

// nullopt for valid UTF-8; otherwise where and how it fails, e.g.
// "invalid utf-8 sequence of 1 bytes from index 1".
std::optional<std::string> utf8_problem(std::string_view bytes);

}  // namespace rdb
