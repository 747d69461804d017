#pragma once
// Turns a clear password into the form kept at rest, and back.
//
// Stored form: "kv1:" + source + ":" + base64(nonce || secretbox), where the
// source names the key it was sealed with: "k" for the key in the keyring,
// "f" for the key file. Naming the source keeps every saved password readable
// when the keyring comes or goes between runs: new passwords are sealed with
// the keyring's key when a keyring answers, and each stored one is opened with
// the key it names.
//
//   protect("s3cret")            -> "kv1:f:3q2+7w…"   (different every time)
//   unprotect("kv1:f:3q2+7w…")   -> "s3cret"
//
// Keys are fetched once and kept for the life of the vault; whether the
// keyring answers is also decided once, so a missing keyring costs its
// time-out at most once per run. Failure texts never contain the password or
// the stored form. Safe to use from several threads.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "secret/secretbox.hpp"

namespace secret {

struct VaultOptions {
    // Folder of the key file; empty means default_key_dir() at first use.
    std::filesystem::path key_dir;
    bool use_keyring = true;
    std::chrono::milliseconds keyring_timeout{5000};
};

inline constexpr std::string_view kStoredPrefix = "kv1:";

class PasswordVault {
public:
    explicit PasswordVault(VaultOptions options = {}) : options_(std::move(options)) {}

    base::Result<std::string> protect(std::string_view clear);
    base::Result<std::string> unprotect(std::string_view stored);

private:
    base::Result<Key> keyring_key();
    base::Result<Key> file_key();

    VaultOptions options_;
    std::mutex mu_;
    std::optional<Key> keyring_;
    std::optional<std::string> keyring_failure_;
    std::optional<Key> file_;
};

}  // namespace secret
