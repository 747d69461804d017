/*
 * Wraps libsodium for key generation, sealing and unsealing. seal lays out one buffer as the nonce
 * followed by the MAC and ciphertext that crypto_secretbox_easy writes, then base64-encodes it.
 * unseal decodes the text, checks its length and opens the same layout. Key::random and seal call
 * init_sodium before using libsodium.
 */
#include "secret/secretbox.hpp"

#include <stdexcept>

#include <sodium.h>

#include "base/base64.hpp"

namespace secret {

void init_sodium() {
    // sodium_init is thread-safe and returns 1 when it already ran.
    if (sodium_init() < 0) throw std::runtime_error("the cryptography library could not be initialised");
}

void wipe(std::string& text) {
    if (!text.empty()) sodium_memzero(text.data(), text.size());
}

// sodium_memzero is not dropped by the compiler as a dead store, so copies of a key are cleared
// when they are destroyed.
Key::~Key() { sodium_memzero(bytes_.data(), bytes_.size()); }

Key Key::random() {
    init_sodium();
    Key k;
    randombytes_buf(k.data(), k.size());
    return k;
}

std::string seal(const Key& key, std::string_view clear) {
    init_sodium();
    // For a 6-byte text the box is 24 nonce + 16 MAC + 6 = 46 bytes, which is 64 base64
    // characters.
    std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(box.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(clear.data()),
                          clear.size(), nonce, key.data());
    return base::to_base64(box);
}

base::Result<std::string> unseal(const Key& key, std::string_view sealed) {
    auto box = base::from_base64(sealed);
    if (!box) return base::fail("not valid base64");
    // The smallest valid box is 40 bytes, which is what an empty text seals to; it unseals to "".
    if (box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return base::fail("too short");
    const auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
    const auto* cipher = nonce + crypto_secretbox_NONCEBYTES;
    const std::size_t cipher_len = box->size() - crypto_secretbox_NONCEBYTES;
    // For a 46-byte box, cipher_len is 22 and the clear text is 6 bytes.
    std::string clear(cipher_len - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()), cipher, cipher_len, nonce,
                                   key.data()) != 0)
        return base::fail("it was changed, or protected with another key");
    return clear;
}

}  // namespace secret
