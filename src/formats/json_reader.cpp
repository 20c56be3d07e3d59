#include "formats/json_reader.hpp"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "utils/utf8.hpp"

namespace norvex::formats {
namespace {

using nlohmann::json;

}  // namespace

double decimal_to_double(std::string_view digits) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    double value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value untouched on overflow; tell huge from tiny by the exponent sign.
        const auto e = digits.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-';
        return tiny ? 0.0 : HUGE_VAL;
    }
    (void)ptr;
    return value;
#else
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    std::string copy(digits);
    return strtod_l(copy.c_str(), nullptr, c_locale);
#endif
}

namespace {

bool is_json5_space(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_ident_start(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
    // Without Unicode category tables every non-space, non-control code point counts as a letter.
    return c >= 0xA0 && !is_json5_space(c);
}

bool is_ident_part(char32_t c) { return is_ident_start(c) || (c >= '0' && c <= '9') || c == 0x200C || c == 0x200D; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class Reader {
public:
    Reader(std::string_view text, JsonSyntax syntax, DuplicateKeys keys, BigIntegers big)
        : s_(text),
          json5_(syntax == JsonSyntax::Json5),
          unique_(keys == DuplicateKeys::Reject),
          repeats_only_(keys == DuplicateKeys::RejectRepeats),
          refuse_big_(big == BigIntegers::Refuse) {}

    Parsed<json> run() {
        if (!utf8_valid(s_)) return std::unexpected(std::string("invalid UTF-8 in text"));
        json out;
        if (!skip_space() || !value(out, 0) || !skip_space()) return std::unexpected(error_);
        if (pos_ != s_.size()) {
            syntax_error("trailing characters after the document");
            return std::unexpected(error_);
        }
        return out;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
    bool json5_;
    bool unique_;
    bool repeats_only_;
    bool refuse_big_;
    std::string error_;

    bool plain_error(std::string_view text) {
        error_ = text;
        return false;
    }

    bool syntax_error(std::string_view what) {
        std::size_t line = 1, col = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                col = 1;
            } else if ((static_cast<unsigned char>(s_[i]) & 0xC0) != 0x80) {
                ++col;
            }
        }
        error_ = std::string(what) + " at line " + std::to_string(line) + " column " + std::to_string(col);
        return false;
    }

    bool at_end() const { return pos_ >= s_.size(); }
    char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

    bool skip_space() {
        while (!at_end()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++pos_;
                continue;
            }
            if (!json5_) return true;
            if (c == '/' && peek(1) == '/') {
                pos_ += 2;
                while (!at_end() && s_[pos_] != '\n' && s_[pos_] != '\r' && !at_line_separator()) ++pos_;
                continue;
            }
            if (c == '/' && peek(1) == '*') {
                const auto end = s_.find("*/", pos_ + 2);
                if (end == std::string_view::npos) return syntax_error("unterminated block comment");
                pos_ = end + 2;
                continue;
            }
            char32_t cp = 0;
            const std::size_t n = utf8_decode(s_, pos_, cp);
            if (n && is_json5_space(cp)) {
                pos_ += n;
                continue;
            }
            return true;
        }
        return true;
    }

    bool at_line_separator() const {
        return pos_ + 2 < s_.size() && s_[pos_] == '\xE2' && s_[pos_ + 1] == '\x80' &&
               (s_[pos_ + 2] == '\xA8' || s_[pos_ + 2] == '\xA9');
    }

    bool value(json& out, std::size_t depth) {
        if (at_end()) return syntax_error("unexpected end of text");
        const char c = s_[pos_];
        if (c == '{' || c == '[') {
            if (depth >= kMaxNestingDepth) return syntax_error("nesting too deep");
            return c == '{' ? object(out, depth + 1) : array(out, depth + 1);
        }
        if (c == '"' || (json5_ && c == '\'')) {
            std::string text;
            if (!string(text)) return false;
            out = std::move(text);
            return true;
        }
        if (c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9') || (json5_ && (c == 'I' || c == 'N')))
            return number(out);
        if (word("true")) return out = true, true;
        if (word("false")) return out = false, true;
        if (word("null")) return out = nullptr, true;
        return syntax_error("unexpected character");
    }

    bool word(std::string_view w) {
        if (s_.substr(pos_, w.size()) != w) return false;
        if (json5_) {
            // `nullx` is one identifier, not `null` followed by junk.
            char32_t cp = 0;
            const std::size_t after = pos_ + w.size();
            if (after < s_.size() && utf8_decode(s_, after, cp) && is_ident_part(cp)) return false;
        }
        pos_ += w.size();
        return true;
    }

    bool object(json& out, std::size_t depth) {
        ++pos_;
        out = json::object();
        if (!skip_space()) return false;
        if (peek() == '}' && !at_end()) {
            ++pos_;
            return true;
        }
        while (true) {
            std::string key;
            if (at_end()) return syntax_error("unterminated object");
            const char c = s_[pos_];
            if (c == '"' || (json5_ && c == '\'')) {
                if (!string(key)) return false;
            } else if (json5_) {
                if (!identifier(key)) return false;
            } else {
                return syntax_error("expected a string key");
            }
            if (!skip_space()) return false;
            if (peek() != ':' || at_end()) return syntax_error("expected ':'");
            ++pos_;
            if (!skip_space()) return false;
            json member;
            if (!value(member, depth)) return false;
            if (unique_ || repeats_only_) {
                if (unique_ && key == "<<") return plain_error(kDuplicateOrMergeKey);
                auto [it, inserted] = out.get_ref<json::object_t&>().emplace(std::move(key), std::move(member));
                (void)it;
                if (!inserted) return plain_error(kDuplicateOrMergeKey);
            } else {
                out[std::move(key)] = std::move(member);
            }
            if (!skip_space()) return false;
            if (at_end()) return syntax_error("unterminated object");
            if (s_[pos_] == ',') {
                ++pos_;
                if (!skip_space()) return false;
                if (json5_ && peek() == '}' && !at_end()) {
                    ++pos_;
                    return true;
                }
                continue;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return syntax_error("expected ',' or '}'");
        }
    }

    bool array(json& out, std::size_t depth) {
        ++pos_;
        out = json::array();
        if (!skip_space()) return false;
        if (peek() == ']' && !at_end()) {
            ++pos_;
            return true;
        }
        while (true) {
            json element;
            if (!value(element, depth)) return false;
            out.get_ref<json::array_t&>().push_back(std::move(element));
            if (!skip_space()) return false;
            if (at_end()) return syntax_error("unterminated array");
            if (s_[pos_] == ',') {
                ++pos_;
                if (!skip_space()) return false;
                if (json5_ && peek() == ']' && !at_end()) {
                    ++pos_;
                    return true;
                }
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return syntax_error("expected ',' or ']'");
        }
    }

    bool identifier(std::string& out) {
        bool first = true;
        while (!at_end()) {
            char32_t cp = 0;
            if (s_[pos_] == '\\') {
                if (peek(1) != 'u') return syntax_error("invalid identifier escape");
                pos_ += 2;
                if (!hex4(cp)) return false;
                if (cp >= 0xD800 && cp <= 0xDFFF) return syntax_error("surrogate in identifier");
            } else {
                const std::size_t n = utf8_decode(s_, pos_, cp);
                if (!(first ? is_ident_start(cp) : is_ident_part(cp))) break;
                pos_ += n;
            }
            if (!(first ? is_ident_start(cp) : is_ident_part(cp))) return syntax_error("invalid identifier");
            utf8_append(out, cp);
            first = false;
        }
        if (first) return syntax_error("expected a key");
        return true;
    }

    bool hex4(char32_t& out) {
        if (pos_ + 4 > s_.size()) return syntax_error("invalid \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex_value(s_[pos_ + i]);
            if (h < 0) return syntax_error("invalid \\u escape");
            out = out * 16 + static_cast<char32_t>(h);
        }
        pos_ += 4;
        return true;
    }

    // A \u escape, joined with a following low surrogate escape when it is a high surrogate.
    bool unicode_escape(std::string& out) {
        char32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = 0;
            if (peek() != '\\' || peek(1) != 'u') return syntax_error("lone surrogate in \\u escape");
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return syntax_error("lone surrogate in \\u escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return syntax_error("lone surrogate in \\u escape");
        }
        utf8_append(out, cp);
        return true;
    }

    bool string(std::string& out) {
        const char quote = s_[pos_++];
        while (true) {
            const std::size_t start = pos_;
            while (pos_ < s_.size()) {
                const unsigned char c = static_cast<unsigned char>(s_[pos_]);
                if (c == static_cast<unsigned char>(quote) || c == '\\' || c < 0x20) break;
                ++pos_;
            }
            out.append(s_.substr(start, pos_ - start));
            if (at_end()) return syntax_error("unterminated string");
            const char c = s_[pos_];
            if (c == quote) {
                ++pos_;
                return true;
            }
            if (c != '\\') {
                // JSON5 allows a raw tab and other controls except line terminators.
                if (json5_ && c != '\n' && c != '\r') {
                    out += c;
                    ++pos_;
                    continue;
                }
                return syntax_error("control character in string");
            }
            ++pos_;
            if (at_end()) return syntax_error("unterminated string");
            const char e = s_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                    if (!unicode_escape(out)) return false;
                    break;
                default:
                    if (!json5_) return syntax_error("invalid escape");
                    if (!json5_escape(e, out)) return false;
            }
        }
    }

    bool json5_escape(char e, std::string& out) {
        switch (e) {
            case '\'': out += '\''; return true;
            case 'v': out += '\v'; return true;
            case '\n': return true;
            case '\r':
                if (peek() == '\n') ++pos_;
                return true;
            case '0':
                if (peek() >= '0' && peek() <= '9') return syntax_error("octal escape");
                out += '\0';
                return true;
            case 'x': {
                const int h1 = hex_value(peek()), h2 = hex_value(peek(1));
                if (h1 < 0 || h2 < 0) return syntax_error("invalid \\x escape");
                pos_ += 2;
                utf8_append(out, static_cast<char32_t>(h1 * 16 + h2));
                return true;
            }
            default:
                if (e >= '1' && e <= '9') return syntax_error("invalid escape");
                // Any other character stands for itself; step back to copy a whole UTF-8 sequence.
                --pos_;
                if (at_line_separator()) {
                    pos_ += 3;
                    return true;
                }
                char32_t cp = 0;
                const std::size_t n = utf8_decode(s_, pos_, cp);
                out.append(s_.substr(pos_, n));
                pos_ += n;
                return true;
        }
    }

    bool non_finite() {
        if (unique_) return plain_error(kNonFiniteNumber);
        return syntax_error("number out of range");
    }

    bool number(json& out) {
        const std::size_t start = pos_;
        bool negative = false;
        if (peek() == '-' || (json5_ && peek() == '+')) {
            negative = peek() == '-';
            ++pos_;
        }
        if (json5_) {
            if (word("Infinity") || word("NaN")) return non_finite();
            if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) return hex_number(out, negative, start);
        }
        const std::size_t digits_start = pos_;
        bool is_integer = true;
        if (peek() == '0') {
            ++pos_;
            if (peek() >= '0' && peek() <= '9') return syntax_error("leading zero in number");
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9') ++pos_;
        } else if (!(json5_ && peek() == '.')) {
            return syntax_error("invalid number");
        }
        const bool had_int = pos_ > digits_start;
        if (peek() == '.') {
            is_integer = false;
            ++pos_;
            const std::size_t frac = pos_;
            while (peek() >= '0' && peek() <= '9') ++pos_;
            if (pos_ == frac && (!json5_ || !had_int)) return syntax_error("invalid number");
        }
        if (peek() == 'e' || peek() == 'E') {
            is_integer = false;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            const std::size_t exp = pos_;
            while (peek() >= '0' && peek() <= '9') ++pos_;
            if (pos_ == exp) return syntax_error("invalid number exponent");
        }
        if (json5_) {
            char32_t cp = 0;
            if (!at_end() && utf8_decode(s_, pos_, cp) && is_ident_part(cp)) return syntax_error("invalid number");
        }
        const std::string_view digits = s_.substr(digits_start, pos_ - digits_start);
        if (is_integer) {
            std::uint64_t magnitude = 0;
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            (void)p;
            if (ec == std::errc()) {
                // `-0` is zero, not a negative integer.
                if (!negative || magnitude == 0) return out = magnitude, true;
                if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1)
                    return out = static_cast<std::int64_t>(0 - magnitude), true;
            }
            if (refuse_big_) return big_integer(start);
        }
        // strtod-style readers want a leading digit or dot; keep the sign, drop a JSON5 `+`.
        std::string text;
        if (negative) text += '-';
        text.append(digits);
        if (!text.empty() && text.back() == '.') text += '0';
        const double d = decimal_to_double(text);
        if (!std::isfinite(d) && !repeats_only_) return non_finite();
        return out = d, true;
    }

    bool big_integer(std::size_t start) {
        pos_ = start;
        return syntax_error("integer beyond 64 bits");
    }

    bool hex_number(json& out, bool negative, std::size_t start) {
        pos_ += 2;
        std::uint64_t magnitude = 0;
        bool overflow = false;
        double approx = 0;
        const std::size_t first = pos_;
        while (!at_end() && hex_value(s_[pos_]) >= 0) {
            const auto h = static_cast<std::uint64_t>(hex_value(s_[pos_]));
            if (magnitude > (UINT64_MAX >> 4)) overflow = true;
            magnitude = (magnitude << 4) | h;
            approx = approx * 16 + static_cast<double>(h);
            ++pos_;
        }
        if (pos_ == first) return syntax_error("invalid hexadecimal number");
        char32_t cp = 0;
        if (!at_end() && utf8_decode(s_, pos_, cp) && is_ident_part(cp)) return syntax_error("invalid number");
        if (!overflow) {
            if (!negative || magnitude == 0) return out = magnitude, true;
            if (magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1)
                return out = static_cast<std::int64_t>(0 - magnitude), true;
        }
        if (refuse_big_) return big_integer(start);
        if (!std::isfinite(approx) && !repeats_only_) return non_finite();
        return out = negative ? -approx : approx, true;
    }
};

}  // namespace

Parsed<nlohmann::json> read_json(std::string_view text, JsonSyntax syntax, DuplicateKeys keys, BigIntegers big) {
    return Reader(text, syntax, keys, big).run();
}

}  // namespace norvex::formats
