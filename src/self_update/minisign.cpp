/*
 * Checks a minisign signature given as the Base64 of whole minisign files. Both files are decoded
 * to UTF-8 text and split into lines, and each Base64 payload must have an exact size. The key id
 * in the signature must match the key's. The data signature is then checked over the raw data or
 * over its BLAKE2b-512 digest, and last the global signature over the signature bytes plus the
 * trusted comment. Only a comment that passes both checks is returned.
 */
#include "self_update/minisign.hpp"

#include <sodium.h>

#include <array>
#include <vector>

#include "utils/utf8.hpp"

namespace norvex::self_update {

namespace {

constexpr std::size_t kKeyIdBytes = 8;

// The buffer allows 3 bytes per 4 characters plus slack, e.g. 44 characters give 36 bytes for a
// 32-byte result; no characters are ignored, and the end check rejects input with anything left
// after the decoded part.
std::expected<std::string, std::string> base64_decode(std::string_view text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::unexpected("not valid Base64");
    out.resize(length);
    return out;
}

// The lines of a minisign file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
    // A "\r\n" ending counts as "\n", and a final line end adds no empty line, so "a\r\nb\n" gives
    // two lines; empty lines in between are kept.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

// Outer Base64 → UTF-8 text of a minisign file.
std::expected<std::string, std::string> file_text(std::string_view b64, std::string_view what) {
    auto text = base64_decode(b64);
    if (!text) return std::unexpected(std::string(what) + " is not valid Base64");
    if (!formats::utf8_valid(*text)) return std::unexpected(std::string(what) + " is not UTF-8 text");
    return text;
}

}  // namespace

std::expected<VerifiedSignature, std::string> verify_minisign(std::string_view pubkey_b64,
                                                              std::string_view signature_b64, std::string_view data) {
    if (sodium_init() < 0) return std::unexpected("libsodium unavailable");
    auto key_file = file_text(pubkey_b64, "public key");
    if (!key_file) return std::unexpected(key_file.error());
    auto sig_file = file_text(signature_b64, "signature");
    if (!sig_file) return std::unexpected(sig_file.error());

    // Public key: an untrusted comment, then "Ed" + key id + 32-byte key in Base64.
    auto key_lines = lines_of(*key_file);
    if (key_lines.size() < 2 || !key_lines[0].starts_with("untrusted comment:"))
        return std::unexpected("public key is not a minisign key");
    auto key = base64_decode(key_lines[1]);
    // The decoded line must be 2 + 8 + 32 = 42 bytes: the "Ed" tag, the key id, then the key,
    // which is addressed by offset.
    if (!key || key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || key->substr(0, 2) != "Ed")
        return std::unexpected("public key is not a minisign key");
    const auto* public_key = reinterpret_cast<const unsigned char*>(key->data() + 2 + kKeyIdBytes);

    // Signature: untrusted comment, algorithm + key id + signature, trusted comment, global signature.
    auto sig_lines = lines_of(*sig_file);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (sig_lines.size() < 4 || !sig_lines[0].starts_with("untrusted comment:") || !sig_lines[2].starts_with(kTrusted))
        return std::unexpected("signature is not a minisign signature");
    auto sig = base64_decode(sig_lines[1]);
    auto global = base64_decode(sig_lines[3]);
    // The signature blob is a two-byte tag, the 8-byte key id and the 64-byte signature, 74 bytes
    // in all; the global signature is a bare 64 bytes.
    if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
        return std::unexpected("signature is not a minisign signature");
    const std::string algorithm = sig->substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return std::unexpected("signature algorithm is not supported");
    // Compares bytes 2 to 9 of both blobs, the key ids, so a signature for another key fails here
    // with its own message before any cryptographic check.
    if (sig->compare(2, kKeyIdBytes, *key, 2, kKeyIdBytes) != 0)
        return std::unexpected("signature was made with another key");
    const auto* signature = reinterpret_cast<const unsigned char*>(sig->data() + 2 + kKeyIdBytes);

    int verified;
    // "ED" signs the unkeyed 64-byte BLAKE2b digest of the data; "Ed" signs the raw data itself.
    if (algorithm == "ED") {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature, digest.data(), digest.size(), public_key);
    } else {
        verified = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(data.data()),
                                               data.size(), public_key);
    }
    if (verified != 0) return std::unexpected("signature does not match the data");

    const std::string_view comment = sig_lines[2].substr(kTrusted.size());
    // The global signature covers the 64 signature bytes followed by the comment without its
    // "trusted comment: " prefix, which ties the comment to this data signature.
    std::string signed_part(sig->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
    signed_part += comment;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                    public_key) != 0)
        return std::unexpected("trusted comment signature does not match");
    return VerifiedSignature{std::string(comment)};
}

std::string trusted_comment_version(std::string_view comment) {
    constexpr std::string_view kField = "version:";
    // Returns the value of the first field that starts exactly with "version:", e.g.
    // "timestamp:1\tversion:1.4.0\tfile:x" gives "1.4.0"; an empty comment yields an empty string.
    while (true) {
        auto tab = comment.find('\t');
        std::string_view field = comment.substr(0, tab);
        if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
        if (tab == std::string_view::npos) return {};
        comment.remove_prefix(tab + 1);
    }
}

}  // namespace norvex::self_update
