#pragma once
// Minisign signatures made in the test, with a key made for the run: the
// signer side of the format, written from the format itself and kept apart
// from the verifier under test (the minisign tool, where installed, checks
// both against each other).
#include <sodium.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace update_testing {

inline std::string to_base64(const unsigned char* data, std::size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}
inline std::string to_base64(std::string_view s) {
    return to_base64(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

struct SignOptions {
    bool prehashed = true;
    std::string trusted_comment = "timestamp:1767225600\tfile:keyvale\thashed";
    const std::array<unsigned char, 8>* key_id = nullptr;  // claim another key's id
};

class TestKey {
public:
    TestKey() {
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        crypto_sign_keypair(pk_.data(), sk_.data());
        randombytes_buf(id_.data(), id_.size());
    }

    const std::array<unsigned char, 8>& id() const { return id_; }

    std::string public_key_file() const {
        std::string line = "Ed";
        line.append(reinterpret_cast<const char*>(id_.data()), id_.size());
        line.append(reinterpret_cast<const char*>(pk_.data()), pk_.size());
        return "untrusted comment: minisign public key\n" + to_base64(line) + "\n";
    }
    // The form a build setting carries: the key file in Base64 on one line.
    std::string public_key_setting() const { return to_base64(public_key_file()); }

    // The signature file's text.
    std::string sign(std::string_view data, const SignOptions& o = {}) const {
        std::vector<unsigned char> message(data.begin(), data.end());
        if (o.prehashed) {
            message.resize(crypto_generichash_BYTES_MAX);
            crypto_generichash(message.data(), message.size(), reinterpret_cast<const unsigned char*>(data.data()),
                               data.size(), nullptr, 0);
        }
        std::array<unsigned char, 64> sig{};
        crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk_.data());

        std::string sig_line = o.prehashed ? "ED" : "Ed";
        const auto& id = o.key_id ? *o.key_id : id_;
        sig_line.append(reinterpret_cast<const char*>(id.data()), id.size());
        sig_line.append(reinterpret_cast<const char*>(sig.data()), sig.size());

        std::vector<unsigned char> global_message(sig.begin(), sig.end());
        global_message.insert(global_message.end(), o.trusted_comment.begin(), o.trusted_comment.end());
        std::array<unsigned char, 64> global{};
        crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(), sk_.data());

        return "untrusted comment: signature from the test key\n" + to_base64(sig_line) + "\ntrusted comment: " +
               o.trusted_comment + "\n" + to_base64(global.data(), global.size()) + "\n";
    }

private:
    std::array<unsigned char, 8> id_{};
    std::array<unsigned char, 32> pk_{};
    std::array<unsigned char, 64> sk_{};
};

}  // namespace update_testing
