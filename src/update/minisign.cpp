/*
 * Parses minisign public keys and checks minisign signature files with libsodium. Both kinds of
 * input pass through file_text, which accepts the file's text or that text in Base64, and
 * lines_of, which keeps the non-blank lines. verify_signature checks the layout, then the key id,
 * then the file signature, and only then the global signature over the trusted comment. Each
 * refusal therefore names the first check that failed.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "base/base64.hpp"

namespace update {

namespace {

using base::fail;

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
    // sodium_init runs once per process, on first use, and every later call reuses its result.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Blank and whitespace-only lines are dropped, so a trailing newline or an empty line between
// entries does not change the line counts that callers check.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        // Only the line end is cut: a trusted comment is signed byte for byte.
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!trim(line).empty()) out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// The text of a key or signature file: given as is, or in Base64.
std::optional<std::string> file_text(std::string_view text) {
    text = trim(text);
    // Text that already starts with the untrusted comment is the file itself. Anything else must
    // decode from Base64 to such a file.
    if (text.starts_with(kUntrusted)) return std::string(text);
    auto decoded = base::from_base64(text);
    if (!decoded || !trim(*decoded).starts_with(kUntrusted)) return std::nullopt;
    return decoded;
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& key_id) {
    std::string out;
    char hex[3];
    // The bytes are printed from last to first: key id 01 02 03 04 05 06 07 08 shows as
    // 0807060504030201.
    for (int i = 7; i >= 0; --i) {
        std::snprintf(hex, sizeof hex, "%02X", key_id[i]);
        out += hex;
    }
    return out;
}

base::Result<PublicKey> parse_public_key(std::string_view text) {
    const auto bad = fail("the update public key is not a minisign public key");
    if (!sodium_ready()) return fail("the signature library could not start");
    std::string_view line = trim(text);
    std::string owned;
    // Not the key line alone: the key file, as is or in Base64.
    if (auto bytes = base::from_base64(line); !bytes || bytes->size() != 42) {
        auto file = file_text(text);
        if (!file) return bad;
        owned = std::move(*file);
        auto lines = lines_of(owned);
        if (lines.size() != 2) return bad;
        line = lines[1];
    }
    auto bytes = base::from_base64(line);
    if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return bad;
    PublicKey key;
    // Bytes 2 to 9 are the key id and bytes 10 to 41 are the 32-byte Ed25519 key.
    std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
    std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
    return key;
}

base::Result<std::string> verify_signature(const PublicKey& key, std::string_view signature, std::string_view data) {
    if (!sodium_ready()) return fail("the signature library could not start");
    const auto unreadable = fail("the release signature can't be read: it is not a minisign signature");
    auto file = file_text(signature);
    if (!file) return unreadable;
    auto lines = lines_of(*file);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return unreadable;

    auto sig = base::from_base64(lines[1]);
    // The 74 bytes are 2 algorithm bytes, 8 bytes of key id and 64 bytes of signature.
    if (!sig || sig->size() != 74) return unreadable;
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) return fail("the release signature uses an algorithm this program does not know");
    std::array<unsigned char, 8> key_id;
    std::copy(sig->begin() + 2, sig->begin() + 10, key_id.begin());
    // The key id is compared before any signature check, so a release signed with another key is
    // reported as such rather than as a mismatch.
    if (key_id != key.key_id)
        return fail("the release is signed with key " + key_id_text(key_id) + ", but this program trusts key " +
                    key_id_text(key.key_id));
    const auto* file_sig = reinterpret_cast<const unsigned char*>(sig->data()) + 10;

    int verified;
    if (prehashed) {
        // crypto_generichash_BYTES_MAX is 64, so this is the unkeyed BLAKE2b-512 hash that "ED"
        // signatures cover.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        verified = crypto_sign_verify_detached(file_sig, hash, sizeof hash, key.key.data());
    } else {
        verified = crypto_sign_verify_detached(file_sig, reinterpret_cast<const unsigned char*>(data.data()),
                                               data.size(), key.key.data());
    }
    if (verified != 0) return fail("the signature does not match the downloaded release");

    auto global = base::from_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return unreadable;
    std::string_view comment = lines[2].substr(kTrusted.size());
    // The global signature covers the 64 file-signature bytes followed directly by the comment's
    // bytes.
    std::vector<unsigned char> signed_text(file_sig, file_sig + crypto_sign_BYTES);
    signed_text.insert(signed_text.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()), signed_text.data(), signed_text.size(), key.key.data()) != 0)
        return fail("the release signature's trusted comment does not verify: it was altered");
    return std::string(comment);
}

}  // namespace update
