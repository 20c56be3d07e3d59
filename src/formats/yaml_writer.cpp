/*
 * Turns a JSON value into block-style YAML text. Writer::run sends a non-empty object or array to
 * block, which recurses two spaces deeper per level and counts depth; any other value goes through
 * scalar and gets a closing line feed. A string is written bare only when plain_safe finds that no
 * YAML reader would resolve it to another type; otherwise string double-quotes and escapes it. The
 * first failure stores its message in error_, and each caller returns false up the chain until run
 * turns it into an error result.
 */
#include "formats/yaml_writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "formats/json_text.hpp"
#include "utils/utf8.hpp"
#include "formats/unique.hpp"

namespace norvex::formats {
namespace {

using nlohmann::json;

// libyaml refuses implicit keys longer than 1024 characters; longer ones are written explicitly.
constexpr std::size_t kMaxImplicitKey = 1000;

// Words some YAML reader (1.1 booleans and nulls, common float spellings) takes for a non-string.
bool lookalike_word(std::string_view s) {
    // The list is matched against a lowercased copy, so "Yes", "TRUE" and "NaN" all count as
    // lookalikes.
    static constexpr std::array<std::string_view, 12> words = {"y",    "n",     "yes",  "no",  "on",  "off",
                                                                "true", "false", "null", "nan", "inf", "infinity"};
    std::string lower(s);
    // Only ASCII capitals are lowered, byte by byte; bytes of multibyte UTF-8 sequences pass
    // through unchanged.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return std::find(words.begin(), words.end(), lower) != words.end();
}

// A string may go out unquoted only if it starts with a letter or underscore, has no trailing
// space, uses only the listed characters and resolves as a string. For example, "Yes" fails the
// word list, "1.5" fails the first character and "a: b" fails on the colon.
bool plain_safe(std::string_view s) {
    if (s.empty()) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // A leading digit, sign, dot or indicator character could start a number or YAML syntax, so
    // anything else is quoted.
    if (!letter(s.front()) && s.front() != '_') return false;
    // A reader drops trailing spaces from a plain scalar, so such a string could not survive the
    // round trip unquoted.
    if (s.back() == ' ') return false;
    for (const char c : s) {
        const bool ok = letter(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == '/' ||
                        c == ' ' || c == '@' || c == '+' || c == '(' || c == ')';
        if (!ok) return false;
    }
    // resolve_plain makes the final check, so any spelling it resolves to another kind is quoted.
    return !lookalike_word(s) && resolve_plain(s) == PlainKind::String;
}

// YAML's printable set: line feed, ASCII graphic characters and space, NEL, and the listed Unicode
// ranges without the byte order mark. Anything outside it must be escaped inside double quotes.
bool printable(char32_t c) {
    return c == 0x0A || (c >= 0x20 && c <= 0x7E) || c == 0x85 || (c >= 0xA0 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Writes a backslash, the prefix and then the given count of hex digits, most significant first.
// For example, c = 0x7F with 'x' and 2 digits gives "\x7F".
void hex_escape(std::string& out, char prefix, char32_t c, int digits) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
}

class Writer {
public:
    // On success the whole text is moved out; error_ holds a message only after a failure.
    Parsed<std::string> run(const json& value) {
        if (collection(value)) {
            if (!block(value, 0, false, 0)) return std::unexpected(error_);
        } else {
            if (!scalar(value)) return std::unexpected(error_);
            // block ends each of its own lines, so only a lone scalar document needs its final
            // line feed added here.
            out_ += '\n';
        }
        return std::move(out_);
    }

private:
    std::string out_;
    std::string error_;

    // Empty collections are not treated as collections, so scalar writes them inline as {} or [].
    static bool collection(const json& v) { return (v.is_object() || v.is_array()) && !v.empty(); }

    bool fail(std::string_view why) {
        error_ = "Cannot encode YAML: " + std::string(why);
        return false;
    }

    bool string(std::string_view s) {
        if (plain_safe(s)) {
            out_.append(s);
            return true;
        }
        out_ += '"';
        std::size_t i = 0;
        while (i < s.size()) {
            char32_t c;
            // utf8_decode reports how many bytes it consumed, or zero for a bad sequence; i
            // advances by that count below.
            const std::size_t n = utf8_decode(s, i, c);
            if (n == 0) return fail("invalid UTF-8 in a string");
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\n': out_ += "\\n"; break;
                case '\t': out_ += "\\t"; break;
                case '\r': out_ += "\\r"; break;
                case 0: out_ += "\\0"; break;
                default:
                    // Printable ASCII except DEL is copied as it is.
                    if (c < 0x80 && c != 0x7F && c >= 0x20) {
                        out_ += static_cast<char>(c);
                    } else if (c < 0x100 && !printable(c)) {
                        hex_escape(out_, 'x', c, 2);
                    } else if (c == 0x85 || !printable(c) || c == 0x2028 || c == 0x2029) {
                        if (c > 0xFFFF)
                            hex_escape(out_, 'U', c, 8);
                        else
                            hex_escape(out_, 'u', c, 4);
                    } else {
                        // Other printable characters keep their original UTF-8 bytes rather than
                        // being re-encoded.
                        out_.append(s.substr(i, n));
                    }
            }
            i += n;
        }
        out_ += '"';
        return true;
    }

    bool scalar(const json& v) {
        switch (v.type()) {
            case json::value_t::null: out_ += "null"; return true;
            case json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; return true;
            // Signed and unsigned integers are separate cases, so the full unsigned 64-bit range
            // prints exactly.
            case json::value_t::number_integer: out_ += std::to_string(v.get<std::int64_t>()); return true;
            case json::value_t::number_unsigned: out_ += std::to_string(v.get<std::uint64_t>()); return true;
            case json::value_t::number_float: {
                const double d = v.get<double>();
                // Infinities and NaN make the whole call fail rather than produce a YAML-only
                // spelling.
                if (!std::isfinite(d)) return fail("non-finite number");
                std::string text = json_number_text(d);
                // Always a dot, so no reader takes it for an integer or (YAML 1.1) a string.
                if (text.find('.') == std::string::npos) {
                    const auto e = text.find_first_of("eE");
                    // ".0" goes before any exponent, or at the end: a text such as "3" becomes
                    // "3.0" and "1e+20" becomes "1.0e+20".
                    text.insert(e == std::string::npos ? text.size() : e, ".0");
                }
                out_ += text;
                return true;
            }
            case json::value_t::string: return string(v.get_ref<const std::string&>());
            // Only empty collections get here, since collection() sends the non-empty ones to
            // block.
            case json::value_t::object: out_ += "{}"; return true;
            case json::value_t::array: out_ += "[]"; return true;
            default: return fail("unsupported value");
        }
    }

    // Writes a non-empty collection whose first line may continue a "- " already written.
    bool block(const json& v, std::size_t indent, bool inline_first, std::size_t depth) {
        // depth grows by one per nested collection, which bounds the recursion.
        if (depth >= kMaxNestingDepth) return fail("nesting too deep");
        bool first = true;
        const std::string pad(indent, ' ');
        if (v.is_array()) {
            for (const auto& item : v) {
                // With inline_first the first entry continues the parent's "- " line, so it gets
                // no pad. For example, [[1,2]] becomes "- - 1\n  - 2\n".
                if (!(first && inline_first)) out_ += pad;
                first = false;
                out_ += "- ";
                if (collection(item)) {
                    if (!block(item, indent + 2, true, depth + 1)) return false;
                } else {
                    if (!scalar(item)) return false;
                    out_ += '\n';
                }
            }
            return true;
        }
        for (const auto& [key, item] : v.items()) {
            if (!(first && inline_first)) out_ += pad;
            first = false;
            // The key's start is kept so its length can be measured after quoting and escaping.
            const std::size_t key_start = out_.size();
            if (!string(key)) return false;
            if (out_.size() - key_start > kMaxImplicitKey) {
                // An over-long key becomes an explicit key: "? key", a line feed, then the pad
                // before the colon.
                out_.insert(key_start, "? ");
                out_ += '\n';
                out_ += pad;
            }
            out_ += ':';
            if (collection(item)) {
                // A nested collection under a key starts on the next line two spaces deeper,
                // including a nested list's "- " entries.
                out_ += '\n';
                if (!block(item, indent + 2, false, depth + 1)) return false;
            } else {
                out_ += ' ';
                if (!scalar(item)) return false;
                out_ += '\n';
            }
        }
        return true;
    }
};

}  // namespace

// Each call uses a fresh Writer, so no output or error carries over between calls.
Parsed<std::string> write_yaml(const nlohmann::json& value) { return Writer().run(value); }

}  // namespace norvex::formats
