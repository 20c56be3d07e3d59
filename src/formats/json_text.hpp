#pragma once
// The one JSON writer of the program: the layout of nlohmann's dump, but every float in the shortest form
// that reads back to the same double.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace norvex::formats {

enum class InvalidUtf8 {
    Throw,    // nlohmann::json::type_error (316), as dump() does by default
    Replace,  // each ill-formed sequence becomes U+FFFD
};

struct JsonTextOptions {
    int indent = -1;            // below zero: compact; otherwise that many spaces per level, ": " after keys
    bool ensure_ascii = false;  // escape everything from U+007F up as \uXXXX
    InvalidUtf8 invalid = InvalidUtf8::Throw;
};

// A finite double as JSON: shortest round-trip digits, fixed notation from 1e-4 up to below 1e15 with a ".0"
// kept on whole numbers, otherwise d.ddde±XX. A non-finite value is `null`.
std::string json_number_text(double value);
void append_json_number(std::string& out, double value);

// A JSON string literal (quotes included) escaped as the writer escapes strings.
void append_json_string(std::string& out, std::string_view text, const JsonTextOptions& options = {});

// The same literal handed to `emit` in pieces: plain runs are views of `text` itself, so a large text can be
// measured or written out without a copy. Answers npos, or under InvalidUtf8::Throw the offset of the first
// byte that is not UTF-8 (the pieces stop there).
template <class Emit>
std::size_t json_string_pieces(std::string_view text, const JsonTextOptions& options, Emit&& emit);

std::string json_text(const nlohmann::json& value, const JsonTextOptions& options = {});
std::string json_text(const nlohmann::ordered_json& value, const JsonTextOptions& options = {});

namespace detail {

// Length of the well-formed UTF-8 sequence at `pos`, or, negated, the length of its longest well-formed
// prefix (at least one byte): the unit that one U+FFFD replaces.
inline int utf8_unit(std::string_view s, std::size_t pos, char32_t& cp) {
    const unsigned char b0 = static_cast<unsigned char>(s[pos]);
    int len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < len; ++i) {
        if (pos + i >= s.size()) return -i;
        const unsigned char c = static_cast<unsigned char>(s[pos + i]);
        if (c < lo || c > hi) return -i;
        lo = 0x80, hi = 0xBF;
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

// True when any of the eight bytes needs a look: below 0x20, a quote, a backslash, or 0x7F and up.
inline bool word_needs_care(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t slash = w ^ (ones * '\\');
    const std::uint64_t low = w - ones * 0x20;             // high bit where a byte is below 0x20 (or high)
    const std::uint64_t zero_q = (quote - ones) & ~quote;  // high bit where a byte is '"'
    const std::uint64_t zero_s = (slash - ones) & ~slash;  // high bit where a byte is '\\'
    const std::uint64_t del = (w + ones) & highs;          // high bit where a byte is 0x7F or more
    return ((low | zero_q | zero_s | del | w) & highs) != 0;
}

// Steps over bytes that go out unescaped in any mode, sixteen (or eight) at a time; stops at or a little before
// the first that needs a look.
inline std::size_t skip_plain(std::string_view text, std::size_t i) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i slash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i del = _mm_set1_epi8(0x7F);
    while (i + 16 <= text.size()) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        // Signed: bytes from 0x80 up count as below the space and are looked at too.
        const __m128i care = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                          _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)));
        if (_mm_movemask_epi8(care) != 0) break;
        i += 16;
    }
#endif
    while (i + 8 <= text.size()) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        if (word_needs_care(w)) break;
        i += 8;
    }
    return i;
}

inline void unicode_escape(char* out, unsigned value) {
    constexpr char kHex[] = "0123456789abcdef";
    out[0] = '\\';
    out[1] = 'u';
    out[2] = kHex[(value >> 12) & 0xF];
    out[3] = kHex[(value >> 8) & 0xF];
    out[4] = kHex[(value >> 4) & 0xF];
    out[5] = kHex[value & 0xF];
}

}  // namespace detail

template <class Emit>
std::size_t json_string_pieces(std::string_view text, const JsonTextOptions& options, Emit&& emit) {
    emit(std::string_view("\"", 1));
    std::size_t run = 0;  // start of the bytes not yet handed out
    std::size_t i = 0;
    const std::size_t n = text.size();
    const auto flush = [&] {
        if (i > run) emit(text.substr(run, i - run));
    };
    char escape[12];
    while (i < n) {
        i = detail::skip_plain(text, i);
        if (i >= n) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c < 0x7F && c != '"' && c != '\\') || (c == 0x7F && !options.ensure_ascii)) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            char32_t cp = 0;
            const int len = detail::utf8_unit(text, i, cp);
            if (len > 0 && !options.ensure_ascii) {
                i += static_cast<std::size_t>(len);
                continue;
            }
            if (len < 0 && options.invalid == InvalidUtf8::Throw) {
                flush();
                return i;
            }
            flush();
            if (len > 0) {
                if (cp > 0xFFFF) {
                    detail::unicode_escape(escape, 0xD7C0u + static_cast<unsigned>(cp >> 10));
                    detail::unicode_escape(escape + 6, 0xDC00u + static_cast<unsigned>(cp & 0x3FF));
                    emit(std::string_view(escape, 12));
                } else {
                    detail::unicode_escape(escape, static_cast<unsigned>(cp));
                    emit(std::string_view(escape, 6));
                }
                i += static_cast<std::size_t>(len);
            } else {
                emit(options.ensure_ascii ? std::string_view("\\ufffd") : std::string_view("\xEF\xBF\xBD"));
                i += static_cast<std::size_t>(-len);
            }
            run = i;
            continue;
        }
        flush();
        switch (c) {
            case '"': emit(std::string_view("\\\"")); break;
            case '\\': emit(std::string_view("\\\\")); break;
            case '\b': emit(std::string_view("\\b")); break;
            case '\f': emit(std::string_view("\\f")); break;
            case '\n': emit(std::string_view("\\n")); break;
            case '\r': emit(std::string_view("\\r")); break;
            case '\t': emit(std::string_view("\\t")); break;
            default:
                detail::unicode_escape(escape, c);
                emit(std::string_view(escape, 6));
        }
        run = ++i;
    }
    flush();
    emit(std::string_view("\"", 1));
    return std::string_view::npos;
}

}  // namespace norvex::formats
