#include "formats/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace norvex::formats {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the digits `d` (no dot) scaled by 10^exponent the way nlohmann's printer lays them out.
void lay_out(std::string& out, std::string_view d, int exponent) {
    constexpr int kMinExp = -4;
    constexpr int kMaxExp = 15;
    const int k = static_cast<int>(d.size());
    const int n = k + exponent;  // where the decimal point falls
    if (k <= n && n <= kMaxExp) {
        out.append(d);
        out.append(static_cast<std::size_t>(n - k), '0');
        out += ".0";
    } else if (0 < n && n <= kMaxExp) {
        out.append(d.substr(0, static_cast<std::size_t>(n)));
        out += '.';
        out.append(d.substr(static_cast<std::size_t>(n)));
    } else if (kMinExp < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out.append(d);
    } else {
        out += d[0];
        if (k > 1) {
            out += '.';
            out.append(d.substr(1));
        }
        int e = n - 1;
        out += 'e';
        out += e < 0 ? '-' : '+';
        if (e < 0) e = -e;
        if (e >= 100) out += static_cast<char>('0' + e / 100);
        out += static_cast<char>('0' + e / 10 % 10);
        out += static_cast<char>('0' + e % 10);
    }
}

// Length of the well-formed UTF-8 sequence at `pos`, or, negated, the length of its longest well-formed
// prefix (at least one byte): the unit that one U+FFFD replaces.
int utf8_unit(std::string_view s, std::size_t pos, char32_t& cp) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = b(pos);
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
        const unsigned char c = b(pos + i);
        if (c < lo || c > hi) return -i;
        lo = 0x80, hi = 0xBF;
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

void unicode_escape(std::string& out, unsigned value) {
    out += "\\u";
    out += kHex[(value >> 12) & 0xF];
    out += kHex[(value >> 8) & 0xF];
    out += kHex[(value >> 4) & 0xF];
    out += kHex[value & 0xF];
}

// True when any of the eight bytes needs a look: below 0x20, a quote, a backslash, or 0x7F and up.
inline bool word_needs_care(std::uint64_t w) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    const std::uint64_t quote = w ^ (ones * '"');
    const std::uint64_t slash = w ^ (ones * '\\');
    const std::uint64_t low = w - ones * 0x20;                  // high bit set where byte < 0x20 (or >= 0xA0)
    const std::uint64_t zero_q = (quote - ones) & ~quote;      // high bit set where byte == '"'
    const std::uint64_t zero_s = (slash - ones) & ~slash;      // high bit set where byte == '\\'
    const std::uint64_t del = (w + ones) & highs;              // high bit set where byte >= 0x7F
    return ((low | zero_q | zero_s | del | w) & highs) != 0;
}

template <class J>
class Writer {
public:
    Writer(std::string& out, const JsonTextOptions& options) : out_(out), options_(options) {}

    void value(const J& v, int depth) {
        switch (v.type()) {
            case nlohmann::json::value_t::null: out_ += "null"; return;
            case nlohmann::json::value_t::boolean: out_ += v.template get<bool>() ? "true" : "false"; return;
            case nlohmann::json::value_t::number_integer: integer(v.template get<std::int64_t>()); return;
            case nlohmann::json::value_t::number_unsigned: integer(v.template get<std::uint64_t>()); return;
            case nlohmann::json::value_t::number_float: append_json_number(out_, v.template get<double>()); return;
            case nlohmann::json::value_t::string:
                append_json_string(out_, v.template get_ref<const std::string&>(), options_);
                return;
            case nlohmann::json::value_t::array: array(v, depth); return;
            case nlohmann::json::value_t::object: object(v, depth); return;
            default: out_ += v.dump(options_.indent, ' ', options_.ensure_ascii, handler()); return;
        }
    }

private:
    nlohmann::json::error_handler_t handler() const {
        return options_.invalid == InvalidUtf8::Replace ? nlohmann::json::error_handler_t::replace
                                                        : nlohmann::json::error_handler_t::strict;
    }

    template <class T>
    void integer(T number) {
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, number).ptr;
        out_.append(buf, end);
    }

    void newline(int depth) {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * static_cast<std::size_t>(options_.indent), ' ');
    }

    void array(const J& v, int depth) {
        if (v.empty()) {
            out_ += "[]";
            return;
        }
        const bool pretty = options_.indent >= 0;
        out_ += '[';
        bool first = true;
        for (const auto& item : v) {
            if (!first) out_ += ',';
            first = false;
            if (pretty) newline(depth + 1);
            value(item, depth + 1);
        }
        if (pretty) newline(depth);
        out_ += ']';
    }

    void object(const J& v, int depth) {
        if (v.empty()) {
            out_ += "{}";
            return;
        }
        const bool pretty = options_.indent >= 0;
        out_ += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out_ += ',';
            first = false;
            if (pretty) newline(depth + 1);
            append_json_string(out_, it.key(), options_);
            out_ += pretty ? ": " : ":";
            value(it.value(), depth + 1);
        }
        if (pretty) newline(depth);
        out_ += '}';
    }

    std::string& out_;
    const JsonTextOptions& options_;
};

}  // namespace

void append_json_number(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) {
        out += "0.0";
        return;
    }
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
    // d[.ddd]e±XX: gather the digits and turn the exponent into one for the last digit.
    char digits[20];
    int k = 0;
    const char* p = buf;
    for (; p != end && *p != 'e'; ++p)
        if (*p != '.') digits[k++] = *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    lay_out(out, std::string_view(digits, static_cast<std::size_t>(k)), exponent - (k - 1));
}

std::string json_number_text(double value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

void append_json_string(std::string& out, std::string_view text, const JsonTextOptions& options) {
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Plain stretches go eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, text.data() + i, 8);
            if (word_needs_care(w)) break;
            i += 8;
        }
        if (i >= n) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        if (c == 0x7F && !options.ensure_ascii) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            char32_t cp = 0;
            const int len = utf8_unit(text, i, cp);
            if (len > 0 && !options.ensure_ascii) {
                i += static_cast<std::size_t>(len);
                continue;
            }
            out.append(text.substr(run, i - run));
            if (len > 0) {
                if (cp > 0xFFFF) {
                    unicode_escape(out, 0xD7C0u + static_cast<unsigned>(cp >> 10));
                    unicode_escape(out, 0xDC00u + static_cast<unsigned>(cp & 0x3FF));
                } else {
                    unicode_escape(out, static_cast<unsigned>(cp));
                }
                i += static_cast<std::size_t>(len);
            } else {
                if (options.invalid == InvalidUtf8::Throw) {
                    constexpr char kUpper[] = "0123456789ABCDEF";
                    const char hex[3] = {kUpper[c >> 4], kUpper[c & 0xF], 0};
                    throw nlohmann::json::type_error::create(
                        316, "invalid UTF-8 byte at index " + std::to_string(i) + ": 0x" + hex, nullptr);
                }
                if (options.ensure_ascii)
                    out += "\\ufffd";
                else
                    out += "\xEF\xBF\xBD";
                i += static_cast<std::size_t>(-len);
            }
            run = i;
            continue;
        }
        out.append(text.substr(run, i - run));
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: unicode_escape(out, c);
        }
        run = ++i;
    }
    out.append(text.substr(run));
    out += '"';
}

std::string json_text(const nlohmann::json& value, const JsonTextOptions& options) {
    std::string out;
    Writer<nlohmann::json>(out, options).value(value, 0);
    return out;
}

std::string json_text(const nlohmann::ordered_json& value, const JsonTextOptions& options) {
    std::string out;
    Writer<nlohmann::ordered_json>(out, options).value(value, 0);
    return out;
}

}  // namespace norvex::formats
