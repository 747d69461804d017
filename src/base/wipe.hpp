#pragma once
// Overwriting a secret before its memory goes back to the allocator, so a
// password or a private key does not linger in freed heap pages.
#include <string.h>

#include <string>

namespace base {

// Zeroes every byte of `text` (a store the compiler may not drop) and empties it.
inline void wipe(std::string& text) {
    if (!text.empty()) ::explicit_bzero(text.data(), text.size());
    text.clear();
}

// A text that wipes itself when it goes away: for copies of secrets made
// only to hand them to a library.
class WipedText {
public:
    WipedText() = default;
    explicit WipedText(std::string text) : text_(std::move(text)) {}
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { wipe(text_); }

    const std::string& text() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

}  // namespace base
