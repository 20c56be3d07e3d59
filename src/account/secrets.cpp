/*
 * Validates secret text by walking it one UTF-8 scalar at a time, and produces URL-safe Base64
 * text. secret_valid decodes with next_scalar and rejects malformed bytes, control characters and
 * Unicode white space. random_secret and sha256_base64url both encode 32 bytes with base64url,
 * giving 43 characters each.
 */
#include "account/secrets.hpp"

#include <openssl/sha.h>
#include <unistd.h>

namespace norvex::account {

// The lead byte gives the number of continuation bytes: 110xxxxx needs 1, 1110xxxx needs 2,
// 11110xxx needs 3. A stray continuation byte, a truncated sequence or a bad continuation byte
// returns -1 and leaves i unchanged. For example, C3 A9 decodes to 0xE9.
long next_scalar(std::string_view s, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 6 ? 1 : (b0 >> 4) == 14 ? 2 : (b0 >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= s.size()) return -1;
    long c = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1F) : extra == 2 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k <= extra; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return -1;
        c = (c << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values above 0x10FFFF and surrogate
    // code points.
    static const long min_for[] = {0, 0x80, 0x800, 0x10000};
    if (c < min_for[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    i += extra + 1;
    return c;
}

bool is_control(long c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_white_space(long c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The size limits count bytes, not characters. An ordinary space (0x20) fails the white-space
// test.
bool secret_valid(std::string_view text) {
    if (text.size() < 16 || text.size() > 8192) return false;
    for (std::size_t i = 0; i < text.size();) {
        long c = next_scalar(text, i);
        if (c < 0 || is_control(c) || is_white_space(c)) return false;
    }
    return true;
}

// Each 3 bytes become 4 characters ("abc" becomes "YWJj"); a remainder of 1 or 2 bytes becomes 2
// or 3 characters, with no padding.
std::string base64url(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
    }
    if (bytes.size() - i == 1) {
        unsigned v = at(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (bytes.size() - i == 2) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::string sha256_base64url(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::expected<std::string, std::string> random_secret() {
    unsigned char bytes[32];
    if (::getentropy(bytes, sizeof bytes) != 0) return std::unexpected(std::string("安全随机数生成失败。"));
    return base64url(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

}  // namespace norvex::account
