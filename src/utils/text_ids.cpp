/*
 * Turns arbitrary bytes into valid UTF-8 for display and makes random version-4 UUIDs. lossy_utf8
 * walks the text with the shared decoder, copying each well-formed sequence whole, and
 * display_path runs a path's native bytes through it.
 */
#include "utils/text_ids.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "utils/utf8.hpp"

namespace norvex {

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = formats::utf8_decode(text, i, cp);
        if (len == 0) {
            // Each rejected byte gets its own U+FFFD, and decoding resumes at the very next byte.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string new_uuid_v4() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        // The system's random source failed; fall back to the kernel directly rather than reuse a value.
        FILE* f = std::fopen("/dev/urandom", "rb");
        if (!f || std::fread(b, 1, sizeof b, f) != sizeof b) std::abort();
        std::fclose(f);
    }
    // Sets the version nibble to 4 and the two variant bits to 10, as RFC 4122 requires for random
    // UUIDs.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

}  // namespace norvex
