#pragma once
// Sealing short texts (saved passwords) with a 32-byte key.
//
// `seal` returns standard base64 of nonce || ciphertext, where the ciphertext
// comes from XSalsa20-Poly1305 (libsodium's secretbox) under a fresh random
// nonce, so sealing the same text twice gives two different results. `unseal`
// is the reverse and fails, without saying anything about the content, when
// the text was changed or sealed under another key.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace secret {

inline constexpr std::size_t kKeySize = 32;

// A key that wipes itself when it goes away.
class Key {
public:
    Key() { bytes_.fill(0); }
    Key(const Key&) = default;
    Key& operator=(const Key&) = default;
    ~Key();

    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return kKeySize; }

    // A new key from the system's random source.
    static Key random();

private:
    std::array<unsigned char, kKeySize> bytes_;
};

std::string seal(const Key& key, std::string_view clear);
base::Result<std::string> unseal(const Key& key, std::string_view sealed);

// Overwrites a text that held a secret before it is freed.
void wipe(std::string& text);

// libsodium must be set up once before any of the above; safe to call again.
void init_sodium();

}  // namespace secret
