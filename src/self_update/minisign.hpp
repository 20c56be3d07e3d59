#pragma once
// Minisign signatures (Ed25519, legacy or BLAKE2b-512 prehashed) as the release manifest carries them:
// the public key and the signature are each the Base64 text of a whole minisign file.
#include <expected>
#include <string>
#include <string_view>

namespace norvex::self_update {

// What the signature vouches for: the trusted comment, already checked against the global signature.
struct VerifiedSignature {
    std::string trusted_comment;
};

// Verifies `data` against `signature_b64` with `pubkey_b64`. The error says what failed (never a key).
std::expected<VerifiedSignature, std::string> verify_minisign(std::string_view pubkey_b64,
                                                              std::string_view signature_b64, std::string_view data);

// The version a trusted comment names: the tab-separated field `version:…`; empty when there is none.
std::string trusted_comment_version(std::string_view trusted_comment);

}  // namespace norvex::self_update
