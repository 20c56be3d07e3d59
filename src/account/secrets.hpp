#pragma once
// Secret shapes and one-time values of the sign-in flows: the token shape check, random secrets, and
// the SHA-256 / URL-safe Base64 forms used for challenges, keychain accounts and owner ids.
#include <expected>
#include <string>
#include <string_view>

namespace norvex::account {

// 16..8192 bytes of UTF-8 without control or Unicode white-space characters.
bool secret_valid(std::string_view text);

// 32 random bytes as 43 characters of URL-safe Base64 without padding.
std::expected<std::string, std::string> random_secret();

std::string base64url(std::string_view bytes);
std::string sha256_base64url(std::string_view bytes);

// Decodes one UTF-8 scalar at `i` (advancing it); -1 on malformed input.
long next_scalar(std::string_view text, std::size_t& i);
bool is_control(long c);
bool is_white_space(long c);

}  // namespace norvex::account
