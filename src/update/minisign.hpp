#pragma once
// Verification of minisign signatures (Ed25519), the form releases are signed
// in. A public key is the 42 bytes "Ed" | key id (8) | Ed25519 key (32); a
// signature file has four lines:
//
//   untrusted comment: <anything, not covered by any signature>
//   base64("Ed" or "ED" | key id (8) | signature (64))
//   trusted comment: <text>
//   base64(global signature (64))
//
// "Ed" signs the file's bytes themselves; "ED" signs their BLAKE2b-512 hash,
// so large files can be signed in a stream. The global signature covers the
// file signature followed by the trusted comment's text, which binds the
// comment (usually a time stamp and file name) to the file.
//
// Key and signature are accepted as their files' text, or as that text in
// Base64 on one line (how a manifest or a build setting carries them); a key
// may also be given as its key line alone.
#include <array>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace update {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

base::Result<PublicKey> parse_public_key(std::string_view text);

// How minisign shows a key id: the 8 bytes as a little-endian number in hex.
std::string key_id_text(const std::array<unsigned char, 8>& key_id);

// Succeeds only when `signature` is a well-formed signature made by `key`
// over exactly `data`, with an intact trusted comment, and gives that
// comment's text (what follows "trusted comment: "): what the signer said the
// file is, as verified as the file itself. Each refusal says which of these
// failed.
base::Result<std::string> verify_signature(const PublicKey& key, std::string_view signature, std::string_view data);

}  // namespace update
