/*
 * Writes nlohmann values as JSON text in the library's dump layout, but with floats in shortest
 * round-trip form. append_json_number gets the shortest digits from std::to_chars in scientific
 * form, and lay_out then places the decimal point or the exponent. Writer walks arrays and objects
 * recursively, writing integers with to_chars and strings through append_json_string.
 * append_json_string escapes through json_string_pieces and throws type_error 316 on invalid UTF-8
 * under InvalidUtf8::Throw. The two json_text overloads serve json and ordered_json, whose objects
 * iterate in their own key order.
 */
#include "formats/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace norvex::formats {

namespace {

// Writes the digits `d` (no dot) scaled by 10^exponent the way nlohmann's printer lays them out.
void lay_out(std::string& out, std::string_view d, int exponent) {
    // Fixed notation is used when the point position n lies in -4 < n <= 15. For example 1e-4 has
    // n -3 and gives `0.0001`, while 1e15 has n 16 and gives `1e+15`.
    constexpr int kMinExp = -4;
    constexpr int kMaxExp = 15;
    const int k = static_cast<int>(d.size());
    const int n = k + exponent;  // where the decimal point falls
    // Whole number: the digits, then zeros, then `.0`. For 1e2, d is "1", exponent 2 and n 3,
    // giving `100.0`.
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

template <class J>
class Writer {
public:
    Writer(std::string& out, const JsonTextOptions& options) : out_(out), options_(options) {}

    // depth is the nesting level of v and is used only to indent pretty output.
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
            // Any other kind falls back to the library's own dump with the same indent, ASCII and
            // UTF-8 options.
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
        // 24 bytes hold any 64-bit integer, which needs at most 20 characters with its sign.
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, number).ptr;
        out_.append(buf, end);
    }

    void newline(int depth) {
        out_ += '\n';
        out_.append(static_cast<std::size_t>(depth) * static_cast<std::size_t>(options_.indent), ' ');
    }

    // An array or object: `each` writes one member or element.
    template <class Each>
    void container(const J& v, char open, char close, int depth, Each&& each) {
        out_ += open;
        // An empty container stays `[]` or `{}` on one line, as dump writes it, even when pretty.
        if (v.empty()) {
            out_ += close;
            return;
        }
        // With indent >= 0, each element goes on its own line one level deeper, and the closing
        // bracket goes on a line at this level.
        const bool pretty = options_.indent >= 0;
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out_ += ',';
            first = false;
            if (pretty) newline(depth + 1);
            each(it);
        }
        if (pretty) newline(depth);
        out_ += close;
    }

    void array(const J& v, int depth) {
        container(v, '[', ']', depth, [&](auto it) { value(*it, depth + 1); });
    }

    void object(const J& v, int depth) {
        container(v, '{', '}', depth, [&](auto it) {
            append_json_string(out_, it.key(), options_);
            out_ += options_.indent >= 0 ? ": " : ":";
            value(it.value(), depth + 1);
        });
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
    // The sign is written first and the digits come from the magnitude, so -0.0 gives `-0.0`.
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) {
        out += "0.0";
        return;
    }
    char buf[32];
    // Scientific to_chars without a precision gives the shortest digits that read back to the same
    // double.
    const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
    // d[.ddd]e±XX: gather the digits and turn the exponent into one for the last digit.
    char digits[20];
    int k = 0;
    const char* p = buf;
    for (; p != end && *p != 'e'; ++p)
        if (*p != '.') digits[k++] = *p;
    int exponent = 0;
    // from_chars does not accept a leading `+`, so a `+` after the `e` is stepped over.
    std::from_chars(p + 1 + (p[1] == '+'), end, exponent);
    // The value is rewritten as integer digits times 10^exponent: 1.2345e+03 becomes "12345" with
    // exponent 3 - 4 = -1.
    lay_out(out, std::string_view(digits, static_cast<std::size_t>(k)), exponent - (k - 1));
}

std::string json_number_text(double value) {
    std::string out;
    append_json_number(out, value);
    return out;
}

void append_json_string(std::string& out, std::string_view text, const JsonTextOptions& options) {
    const auto bad = json_string_pieces(text, options, [&](std::string_view piece) { out.append(piece); });
    // Under InvalidUtf8::Throw the pieces stop at the bad byte, and the message names its offset
    // and hex value, as in `index 3: 0xFF`.
    if (bad != std::string_view::npos) {
        constexpr char kUpper[] = "0123456789ABCDEF";
        const auto c = static_cast<unsigned char>(text[bad]);
        const char hex[3] = {kUpper[c >> 4], kUpper[c & 0xF], 0};
        throw nlohmann::json::type_error::create(316, "invalid UTF-8 byte at index " + std::to_string(bad) + ": 0x" + hex,
                                                 nullptr);
    }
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
