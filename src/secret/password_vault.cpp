/*
 * Chooses which key seals and opens saved passwords, and caches each key after it is first
 * fetched. protect and unprotect hold mu_ for their whole run, so keyring_key and file_key, which
 * fill keyring_, keyring_failure_ and file_, run one at a time. protect prefers the keyring key
 * and falls back to the key file. unprotect reads the source letter after the prefix and asks only
 * for that key.
 */
#include "secret/password_vault.hpp"

#include "secret/key_file.hpp"
#include "secret/keyring.hpp"

namespace secret {

base::Result<Key> PasswordVault::keyring_key() {
    if (keyring_) return *keyring_;
    // A keyring failure is remembered, so later calls fail at once instead of waiting out the
    // time-out again. A key file failure is not cached, and file_key tries again next time.
    if (keyring_failure_) return base::fail(*keyring_failure_);
    if (!options_.use_keyring) {
        keyring_failure_ = "the keyring is not used";
        return base::fail(*keyring_failure_);
    }
    auto key = load_or_create_keyring_key(options_.keyring_timeout);
    if (!key) {
        keyring_failure_ = key.error();
        return key;
    }
    keyring_ = *key;
    return key;
}

base::Result<Key> PasswordVault::file_key() {
    if (file_) return *file_;
    auto key = load_or_create_key_file(options_.key_dir.empty() ? default_key_dir() : options_.key_dir);
    if (key) file_ = *key;
    return key;
}

base::Result<std::string> PasswordVault::protect(std::string_view clear) {
    std::lock_guard lock(mu_);
    // For example "kv1:k:" followed by the base64 box.
    if (auto key = keyring_key()) return std::string(kStoredPrefix) + "k:" + seal(*key, clear);
    auto key = file_key();
    if (!key) return base::fail("cannot protect the password: " + key.error());
    return std::string(kStoredPrefix) + "f:" + seal(*key, clear);
}

base::Result<std::string> PasswordVault::unprotect(std::string_view stored) {
    // At least the prefix, one letter and a colon are needed: "kv1:k:" (6 characters) passes,
    // while "kv1:k" and "kv1:kx…" are refused.
    if (!stored.starts_with(kStoredPrefix) || stored.size() < kStoredPrefix.size() + 2 ||
        stored[kStoredPrefix.size() + 1] != ':')
        return base::fail("cannot read the saved password: it is not in a protected form");
    const char source = stored[kStoredPrefix.size()];
    const std::string_view sealed = stored.substr(kStoredPrefix.size() + 2);

    std::lock_guard lock(mu_);
    // A placeholder failure that each branch below overwrites or returns past before `key` is
    // used.
    base::Result<Key> key = base::fail("");
    if (source == 'k') {
        key = keyring_key();
        if (!key) return base::fail("cannot read the saved password: its key is in the keyring, which is not available (" +
                                   key.error() + ")");
    } else if (source == 'f') {
        key = file_key();
        if (!key) return base::fail("cannot read the saved password: " + key.error());
    } else {
        return base::fail("cannot read the saved password: it names a key this program does not know");
    }
    auto clear = unseal(*key, sealed);
    if (!clear) return base::fail("cannot read the saved password: " + clear.error());
    return clear;
}

}  // namespace secret
