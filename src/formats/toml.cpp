/*
 * Parses TOML into a tree of Items while recording, in a Layout, the byte spans of every key line
 * and every table section, and edits a document by rewriting its text. Parser reads the text once,
 * building Items through find and add and appending Entry and Section records in text order. Each
 * value keeps its own text span and the index of its entry line. Document edits compute new text
 * from those spans, then replace_text parses it again from scratch, so an edit either gives valid
 * TOML with a fresh tree and layout or leaves the document as it was. Tables asked for without
 * text wait in pending_ and are grafted onto each new tree as implicit tables, and Items come from
 * per-thread and shared free lists.
 */
#include "formats/toml.hpp"
#include "utils/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <locale>
#include <mutex>
#include <sstream>

namespace norvex::toml {

// One key line, as offsets into the document text. The line runs line_begin..line_end with its
// newline, the key runs key_begin..key_end, eq_end is just past the `=`, and the value runs
// value_begin..value_end. content_end is where the newline starts, after any trailing comment.
// section indexes Layout::sections.
struct Entry {
    std::size_t section = 0;
    std::size_t line_begin = 0, key_begin = 0, key_end = 0, eq_end = 0;
    std::size_t value_begin = 0, value_end = 0, content_end = 0, line_end = 0;
    // The key path relative to the table of its section is the text from key_begin to key_end (see key_of).
};

// One header with the lines under it, or, at index 0, the lines before any header.
// header_begin..header_end is the header line with its newline. body_end is just past the last key
// line, or past the header when there is none. entry_begin..entry_end indexes its Entry records.
struct Section {
    Path path;
    bool array = false;
    std::size_t blank_begin = 0;   // start of the blank lines right above the header line
    std::size_t attach_begin = 0;  // start of the comment lines that sit directly on the header line
    std::size_t header_begin = 0, header_end = 0, body_end = 0;
    std::size_t entry_begin = 0, entry_end = 0;
};

// bom is 3 when the text opens with a UTF-8 byte order mark and 0 otherwise. Insertions compare
// their position with it so that nothing is put in front of the mark.
struct Layout {
    std::vector<Entry> entries;
    std::vector<Section> sections;
    std::size_t bom = 0;
};

namespace {

// True when prefix names path itself or a table above it. An empty prefix matches every path.
bool starts_with(const Path& path, const Path& prefix) {
    return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}


// Bare key characters. number() also uses this set to collect its whole token.
bool is_bare(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }


// Position of the first byte that is not part of well-formed UTF-8, or npos.
std::size_t invalid_utf8_at(std::string_view s) {
    // The code point is decoded before it is judged, so overlong forms, surrogates and values past
    // U+10FFFF are refused. For example, E0 80 80 decodes to 0 in three bytes and fails at its
    // first byte.
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return i;
        }
        if (i + len > s.size()) return i;
        for (std::size_t k = 1; k < len; ++k) {
            unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80) return i;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += len;
    }
    return std::string_view::npos;
}

// Digits of one base, with single underscores only between digits: `1_000` passes, while `_1`,
// `1_` and `1__0` fail. Because the first and last bytes must be digits, d[i - 1] and d[i + 1] are
// always in range for an underscore.
bool digits_ok(std::string_view d, int base) {
    auto digit = [base](char c) {
        if (base == 16) return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (base == 8) return c >= '0' && c <= '7';
        if (base == 2) return c == '0' || c == '1';
        return is_digit(c);
    };
    if (d.empty() || !digit(d.front()) || !digit(d.back())) return false;
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (d[i] == '_') {
            if (!digit(d[i + 1]) || !digit(d[i - 1])) return false;
        } else if (!digit(d[i])) {
            return false;
        }
    }
    return true;
}

std::string strip_underscores(std::string_view d) {
    std::string out;
    for (char c : d)
        if (c != '_') out += c;
    return out;
}

// The whole text must convert. An out-of-range result is an error here, which number() reports as
// a float out of range.
bool to_double(const std::string& text, double& out) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
#else
    // Not strtod: the stream reader ignores the process locale's decimal separator.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    in >> out;
    return !in.fail() && in.peek() == std::char_traits<char>::eof();
#endif
}

// February gains a day in years divisible by 4, except years divisible by 100 but not by 400.
// month must be 1..12, which datetime() checks before calling.
int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return 29;
    return days[month - 1];
}

std::string basic_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    static const char* hex = "0123456789ABCDEF";
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// A key spelled for a file: bare when it can be, else a basic string.
std::string format_key(std::string_view key) {
    bool bare = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return is_bare(static_cast<unsigned char>(c));
    });
    return bare ? std::string(key) : basic_string(key);
}

std::string format_path(const Path& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out += '.';
        out += format_key(path[i]);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Parser

struct Parser {
    // The text being read and the read position in it. layout receives the entries and sections in
    // text order, and root is the table that keys before any header go into.
    std::string_view s;
    std::size_t p = 0;
    Layout& layout;
    Item* root;
    // Only the first failure is kept, so callers that fail again while returning cannot overwrite
    // the message and offset of the real cause.
    std::string error;
    std::size_t error_at = 0;

    // Every parsed item records its nesting depth, so depth_ok can bound its children by the
    // parent's depth plus one.
    static std::unique_ptr<Item> make(Kind kind, std::size_t depth) {
        auto item = std::unique_ptr<Item>(new Item(kind));
        item->depth_ = static_cast<std::uint32_t>(depth);
        return item;
    }

    // Returns false so callers can write `return fail(...)`. Parsers that return items use
    // `fail(...), nullptr`.
    bool fail(std::size_t at, std::string message) {
        if (error.empty()) {
            error = std::move(message);
            error_at = at;
        }
        return false;
    }
    bool eof() const { return p >= s.size(); }
    // Reading past the end gives '\0', which matches no token, so look-ahead needs no bounds
    // checks.
    char peek(std::size_t k = 0) const { return p + k < s.size() ? s[p + k] : '\0'; }
    void skip_ws() {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
    }
    // Accepts LF or CRLF only. A lone CR is left in place for the caller, which reports it.
    bool newline() {
        if (peek() == '\n') {
            ++p;
            return true;
        }
        if (peek() == '\r' && peek(1) == '\n') {
            p += 2;
            return true;
        }
        return false;
    }
    // The limit counts tables made by headers and dotted keys as well as arrays and inline tables.
    bool depth_ok(std::size_t depth) {
        if (depth > kMaxNestingDepth)
            return fail(p, "nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels");
        return true;
    }

    // Called on the `#`. It stops at the newline without consuming it. Tab is the only control
    // character allowed, and CR is allowed only as part of CRLF.
    bool comment() {
        ++p;
        while (p < s.size()) {
            unsigned char c = s[p];
            if (c == '\n') break;
            if (c == '\r') {
                if (peek(1) == '\n') break;
                return fail(p, "carriage return without a line feed");
            }
            if ((c < 0x20 && c != '\t') || c == 0x7F) return fail(p, "control character in a comment");
            ++p;
        }
        return true;
    }

    // Trailing blanks and comment of a line; `content_end` is where the newline starts.
    bool line_tail(std::size_t& content_end) {
        skip_ws();
        if (peek() == '#' && !comment()) return false;
        content_end = p;
        // A last line at the end of the text needs no newline.
        if (eof() || newline()) return true;
        if (peek() == '\r') return fail(p, "carriage return without a line feed");
        return fail(p, "expected the end of the line");
    }

    // Blank lines, comments and newlines between array elements.
    bool array_space() {
        // Newlines and comments may appear anywhere between array elements and commas, unlike in
        // inline tables, where skip_ws passes only spaces and tabs.
        for (;;) {
            skip_ws();
            if (peek() == '#') {
                if (!comment()) return false;
            } else if (!newline()) {
                if (peek() == '\r') return fail(p, "carriage return without a line feed");
                return true;
            }
        }
    }

    bool hex_escape(int count, std::string& out) {
        std::uint32_t cp = 0;
        // p is just past the `u` or `U`, so `at` points back at the backslash and range errors
        // name the start of the escape.
        std::size_t at = p - 2;
        for (int i = 0; i < count; ++i) {
            char c = peek();
            int v;
            if (is_digit(c)) v = c - '0';
            else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
            else return fail(p, "invalid unicode escape");
            cp = cp * 16 + static_cast<std::uint32_t>(v);
            ++p;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return fail(at, "unicode escape is not a scalar value");
        formats::utf8_append(out, static_cast<char32_t>(cp));
        return true;
    }

    bool escape(std::string& out, bool multiline) {
        ++p;  // backslash
        char c = peek();
        switch (c) {
            case 'b': out += '\b'; ++p; return true;
            case 't': out += '\t'; ++p; return true;
            case 'n': out += '\n'; ++p; return true;
            case 'f': out += '\f'; ++p; return true;
            case 'r': out += '\r'; ++p; return true;
            case '"': out += '"'; ++p; return true;
            case '\\': out += '\\'; ++p; return true;
            case 'u': ++p; return hex_escape(4, out);
            case 'U': ++p; return hex_escape(8, out);
            default: break;
        }
        // A line-ending backslash in a multi-line basic string. Blanks after the backslash must
        // reach a newline, and then every following space, tab and newline is dropped, so a
        // backslash at a line end followed by `   b` on the next line joins straight onto `b`.
        if (multiline && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            std::size_t at = p;
            skip_ws();
            if (!newline()) return fail(at, "invalid escape sequence");
            for (;;) {
                skip_ws();
                if (!newline()) break;
            }
            return true;
        }
        return fail(p - 1, "invalid escape sequence");
    }

    // One raw character of a string body. Multi-line strings store CRLF as a single LF. In a
    // single-line string any line break is an unterminated string.
    bool string_char(std::string& out, bool multiline) {
        unsigned char c = s[p];
        if (c == '\n' && multiline) {
            out += '\n';
            ++p;
            return true;
        }
        if (c == '\r' && multiline && peek(1) == '\n') {
            out += '\n';
            p += 2;
            return true;
        }
        if (c == '\n' || c == '\r') return fail(p, "unterminated string");
        if ((c < 0x20 && c != '\t') || c == 0x7F) return fail(p, "control character in a string");
        out += static_cast<char>(c);
        ++p;
        return true;
    }

    bool quoted(std::string& out, char quote) {
        bool literal = quote == '\'';
        std::size_t start = p;
        // Three opening quotes start a multi-line string. A newline directly after them is dropped
        // and is not part of the value.
        if (peek(1) == quote && peek(2) == quote) {
            p += 3;
            newline();
            for (;;) {
                if (eof()) return fail(start, "unterminated multi-line string");
                if (peek() == quote) {
                    std::size_t n = 0;
                    while (peek(n) == quote) ++n;
                    // A run of three to five quotes closes the string, and the extra quotes belong
                    // to the content: `a` followed by five quotes gives `a""`. Six or more cannot
                    // be split that way, and shorter runs are content.
                    if (n >= 3) {
                        if (n > 5) return fail(p, "too many quotes at the end of a multi-line string");
                        out.append(n - 3, quote);
                        p += n;
                        return true;
                    }
                    out.append(n, quote);
                    p += n;
                } else if (!literal && peek() == '\\') {
                    if (!escape(out, true)) return false;
                } else if (!string_char(out, true)) {
                    return false;
                }
            }
        }
        ++p;
        for (;;) {
            if (eof()) return fail(start, "unterminated string");
            char c = peek();
            if (c == quote) {
                ++p;
                return true;
            }
            if (!literal && c == '\\') {
                if (!escape(out, false)) return false;
            } else if (!string_char(out, false)) {
                return false;
            }
        }
    }

    // A bare key is a non-empty run of A-Z, a-z, 0-9, `_` and `-`, so `1234` is a valid key.
    // Quoted keys go through quoted() with the usual escapes.
    bool simple_key(std::string& out) {
        char c = peek();
        if (c == '"' || c == '\'') {
            if (peek(1) == c && peek(2) == c) return fail(p, "a multi-line string cannot be a key");
            return quoted(out, c);
        }
        std::size_t b = p;
        while (p < s.size() && is_bare(static_cast<unsigned char>(s[p]))) ++p;
        if (p == b) return fail(p, "expected a key");
        out.assign(s.substr(b, p - b));
        return true;
    }

    // A dotted key, with spaces or tabs allowed around each dot: `a . "b c".d` gives {a, b c, d}.
    bool key_path(Path& out) {
        out.reserve(4);
        out.emplace_back();
        if (!simple_key(out.back())) return false;
        for (;;) {
            std::size_t save = p;
            skip_ws();
            if (peek() != '.') {
                // Without a dot, the blanks just skipped are given back, so the key ends at its
                // last character and Entry::key_end excludes them.
                p = save;
                return true;
            }
            ++p;
            skip_ws();
            out.emplace_back();
            if (!simple_key(out.back())) return false;
        }
    }

    bool two_digits(int& out) {
        if (!is_digit(peek()) || !is_digit(peek(1))) return fail(p, "expected two digits");
        out = (peek() - '0') * 10 + (peek(1) - '0');
        p += 2;
        return true;
    }

    // HH:MM:SS with an optional fraction, which is kept as its digit text rather than a number.
    // Seconds up to 60 pass, to allow a leap second.
    bool time_part(DateTime& dt) {
        std::size_t at = p;
        if (!two_digits(dt.hour)) return false;
        if (peek() != ':') return fail(p, "expected `:` in the time");
        ++p;
        if (!two_digits(dt.minute)) return false;
        if (peek() != ':') return fail(p, "expected `:` before the seconds");
        ++p;
        if (!two_digits(dt.second)) return false;
        if (peek() == '.') {
            ++p;
            std::size_t b = p;
            while (is_digit(peek())) ++p;
            if (p == b) return fail(p, "expected digits after the decimal point of the seconds");
            dt.fraction.assign(s.substr(b, p - b));
        }
        if (dt.hour > 23 || dt.minute > 59 || dt.second > 60) return fail(at, "time out of range");
        dt.has_time = true;
        return true;
    }

    // value() chooses this after a digit look-ahead. A `:` as third character means a local time.
    // Otherwise it reads YYYY-MM-DD, then optionally a `T`, `t` or space with a time, then `Z` or
    // ±HH:MM, which decides the kind.
    std::unique_ptr<Item> datetime(std::size_t depth) {
        DateTime dt;
        std::size_t at = p;
        if (peek(2) == ':') {
            if (!time_part(dt)) return nullptr;
            auto item = make(Kind::LocalTime, depth);
            item->datetime_ = std::make_unique<DateTime>(dt);
            return item;
        }
        int hi, lo;
        if (!two_digits(hi) || !two_digits(lo)) return nullptr;
        dt.year = hi * 100 + lo;
        if (peek() != '-') return fail(p, "expected `-` in the date"), nullptr;
        ++p;
        if (!two_digits(dt.month)) return nullptr;
        if (peek() != '-') return fail(p, "expected `-` in the date"), nullptr;
        ++p;
        if (!two_digits(dt.day)) return nullptr;
        if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > days_in_month(dt.year, dt.month))
            return fail(at, "date out of range"), nullptr;
        dt.has_date = true;
        char c = peek();
        // A space separates date and time only when two digits and a `:` follow, so a date
        // followed by a comment stays a local date.
        bool time = c == 'T' || c == 't' ||
                    (c == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':');
        if (!time) {
            auto item = make(Kind::LocalDate, depth);
            item->datetime_ = std::make_unique<DateTime>(dt);
            return item;
        }
        ++p;
        if (!time_part(dt)) return nullptr;
        c = peek();
        if (c == 'Z' || c == 'z') {
            ++p;
            dt.has_offset = true;
        } else if (c == '+' || c == '-') {
            ++p;
            int h, m;
            std::size_t oat = p;
            if (!two_digits(h)) return nullptr;
            if (peek() != ':') return fail(p, "expected `:` in the offset"), nullptr;
            ++p;
            if (!two_digits(m)) return nullptr;
            if (h > 23 || m > 59) return fail(oat, "offset out of range"), nullptr;
            dt.has_offset = true;
            // Offsets are kept in minutes: `-05:30` gives -330.
            dt.offset_minutes = (c == '-' ? -1 : 1) * (h * 60 + m);
        }
        auto item = make(dt.has_offset ? Kind::OffsetDateTime : Kind::LocalDateTime, depth);
        item->datetime_ = std::make_unique<DateTime>(dt);
        return item;
    }

    // The whole bare-looking token (letters, digits, `_`, `-`, `.`, `+`) is taken first and
    // checked afterwards, so `1.2.3` fails as a whole instead of stopping partway through.
    std::unique_ptr<Item> number(std::size_t depth) {
        std::size_t at = p;
        while (p < s.size() && (is_bare(static_cast<unsigned char>(s[p])) || s[p] == '.' || s[p] == '+')) ++p;
        std::string_view token = s.substr(at, p - at);
        if (token.empty()) return fail(at, "expected a value"), nullptr;
        bool negative = false, sign = false;
        std::string_view rest = token;
        if (rest.front() == '+' || rest.front() == '-') {
            sign = true;
            negative = rest.front() == '-';
            rest.remove_prefix(1);
        }
        // inf and nan take an optional sign, and a `-` simply negates the stored value.
        if (rest == "inf" || rest == "nan") {
            auto item = make(Kind::Float, depth);
            item->float_ = rest == "inf" ? HUGE_VAL : std::nan("");
            if (negative) item->float_ = -item->float_;
            return item;
        }
        // 0x, 0o and 0b integers take no sign, allow underscores between digits, and must fit a
        // signed 64-bit integer: `0xFFFFFFFFFFFFFFFF` reads as unsigned but is refused.
        if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'o' || rest[1] == 'b')) {
            int base = rest[1] == 'x' ? 16 : rest[1] == 'o' ? 8 : 2;
            if (sign) return fail(at, "a prefixed integer cannot have a sign"), nullptr;
            if (!digits_ok(rest.substr(2), base)) return fail(at, "invalid integer"), nullptr;
            std::string digits = strip_underscores(rest.substr(2));
            std::uint64_t v = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
            if (r.ec != std::errc() || v > static_cast<std::uint64_t>(INT64_MAX))
                return fail(at, "integer out of range"), nullptr;
            auto item = make(Kind::Integer, depth);
            item->integer_ = static_cast<std::int64_t>(v);
            return item;
        }
        std::size_t i = 0;
        while (i < rest.size() && (is_digit(rest[i]) || rest[i] == '_')) ++i;
        std::string_view int_part = rest.substr(0, i);
        if (!digits_ok(int_part, 10)) return fail(at, "invalid number"), nullptr;
        std::string int_digits = strip_underscores(int_part);
        // `0`, `-0` and `0.5` pass, while `01` and `00.5` fail.
        if (int_digits.size() > 1 && int_digits[0] == '0') return fail(at, "leading zeros are not allowed"), nullptr;
        std::string text = negative ? "-" + int_digits : int_digits;
        // With no fraction or exponent the token is an integer. It is parsed with its sign, so the
        // minimum, -9223372036854775808, still fits.
        if (i == rest.size()) {
            std::int64_t v = 0;
            auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            if (r.ec != std::errc()) return fail(at, "integer out of range"), nullptr;
            auto item = make(Kind::Integer, depth);
            item->integer_ = v;
            return item;
        }
        if (rest[i] == '.') {
            std::size_t j = ++i;
            while (i < rest.size() && (is_digit(rest[i]) || rest[i] == '_')) ++i;
            if (!digits_ok(rest.substr(j, i - j), 10)) return fail(at, "invalid float"), nullptr;
            text += "." + strip_underscores(rest.substr(j, i - j));
        }
        // The exponent sign is copied over, and the exponent needs digits: `1e` and `1e+` fail.
        if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
            ++i;
            text += 'e';
            if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) text += rest[i++];
            if (!digits_ok(rest.substr(i), 10)) return fail(at, "invalid float exponent"), nullptr;
            text += strip_underscores(rest.substr(i));
            i = rest.size();
        }
        if (i != rest.size()) return fail(at, "invalid number"), nullptr;
        double v;
        // Rebuilt text such as `-1.5e3` goes through to_double. A value too large for a double,
        // such as `1e400`, is refused, unlike a spelled-out `inf`.
        if (!to_double(text, v) || !std::isfinite(v)) return fail(at, "float out of range"), nullptr;
        auto item = make(Kind::Float, depth);
        item->float_ = v;
        return item;
    }

    // Elements may be of mixed kinds. A comma followed by `]` is accepted, because after each
    // comma the loop checks for `]` again.
    std::unique_ptr<Item> array(std::size_t depth) {
        auto item = make(Kind::Array, depth);
        std::size_t at = p;
        ++p;
        for (;;) {
            if (!array_space()) return nullptr;
            if (eof()) return fail(at, "unterminated array"), nullptr;
            if (peek() == ']') {
                ++p;
                return item;
            }
            auto element = value(depth + 1);
            if (!element) return nullptr;
            if (item->elements_.empty()) item->elements_.reserve(4);
            item->elements_.push_back(std::move(element));
            if (!array_space()) return nullptr;
            if (peek() == ',') {
                ++p;
                continue;
            }
            if (peek() == ']') {
                ++p;
                return item;
            }
            // When the text ends inside the array, the error points at the opening bracket;
            // otherwise it points at the unexpected character.
            return fail(eof() ? at : p, eof() ? "unterminated array" : "expected `,` or `]` in the array"), nullptr;
        }
    }

    // One line only, with no trailing comma. A dotted key makes intermediate inline tables marked
    // extendable_ so that later keys of the same table can add to them, while a table written as
    // `{...}` is closed: `{a.b = 1, a.c = 2}` works but `{a = {b = 1}, a.c = 2}` fails.
    std::unique_ptr<Item> inline_table(std::size_t depth) {
        auto item = make(Kind::InlineTable, depth);
        ++p;
        skip_ws();
        if (peek() == '}') {
            ++p;
            return item;
        }
        Path path;  // one buffer for every key of this table
        for (;;) {
            skip_ws();
            std::size_t kb = p;
            path.clear();
            if (!key_path(path)) return nullptr;
            skip_ws();
            if (peek() != '=') return fail(p, "expected `=` after the key"), nullptr;
            ++p;
            skip_ws();
            Item* t = item.get();
            for (std::size_t i = 0; i + 1 < path.size(); ++i) {
                Item* child = t->find(path[i]);
                if (!child) {
                    if (!depth_ok(t->depth_ + 1)) return nullptr;
                    auto sub = make(Kind::InlineTable, t->depth_ + 1);
                    sub->extendable_ = true;
                    child = t->add(path[i], std::move(sub));
                } else if (!(child->kind_ == Kind::InlineTable && child->extendable_)) {
                    return fail(kb, "cannot add keys to `" + path[i] + "`: it is already defined"), nullptr;
                }
                t = child;
            }
            if (t->find(path.back())) return fail(kb, "duplicate key `" + path.back() + "`"), nullptr;
            auto v = value(t->depth_ + 1);
            if (!v) return nullptr;
            t->add(path.back(), std::move(v));
            skip_ws();
            if (peek() == ',') {
                ++p;
                skip_ws();
                if (peek() == '}') return fail(p, "trailing comma in an inline table"), nullptr;
                continue;
            }
            if (peek() == '}') {
                ++p;
                return item;
            }
            return fail(p, "expected `,` or `}` in the inline table"), nullptr;
        }
    }

    // Chooses by the first characters and stamps every item with its text span, which set() later
    // replaces directly.
    std::unique_ptr<Item> value(std::size_t depth) {
        if (!depth_ok(depth)) return nullptr;
        std::size_t b = p;
        std::unique_ptr<Item> item;
        char c = peek();
        if (c == '"' || c == '\'') {
            std::string text;
            if (!quoted(text, c)) return nullptr;
            item = make(Kind::String, depth);
            item->string_ = std::move(text);
        } else if (s.substr(p, 4) == "true" || s.substr(p, 5) == "false") {
            bool flag = c == 't';
            p += flag ? 4 : 5;
            if (p < s.size() && is_bare(static_cast<unsigned char>(s[p]))) return fail(b, "invalid value"), nullptr;
            item = make(Kind::Boolean, depth);
            item->bool_ = flag;
        } else if (c == '[') {
            item = array(depth);
        } else if (c == '{') {
            item = inline_table(depth);
        } else if (is_digit(c) && is_digit(peek(1)) &&
                   (peek(2) == ':' || (is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-'))) {
            item = datetime(depth);
        } else {
            item = number(depth);
        }
        if (!item) return nullptr;
        item->value_begin_ = b;
        item->value_end_ = p;
        return item;
    }

    // Marks where the current section's entries stop. It runs before each new header and once at
    // the end of the text.
    void close_section() {
        Section& sec = layout.sections.back();
        sec.entry_end = layout.entries.size();
    }

    // Start of the comment lines directly above `line` (no blank line between), and of the blank lines
    // directly above those.
    void lead_of(std::size_t line, std::size_t floor, std::size_t& attach, std::size_t& blank) {
        auto previous_line = [&](std::size_t at) {
            std::size_t b = at - 1;  // the newline ending the previous line
            while (b > floor && s[b - 1] != '\n') --b;
            return b;
        };
        // Classifies the line b..e: 1 for a comment line, 0 for a blank line, 2 for anything else.
        auto kind_of = [&](std::size_t b, std::size_t e) {
            std::size_t i = b;
            while (i < e && (s[i] == ' ' || s[i] == '\t')) ++i;
            if (i < e && s[i] == '#') return 1;
            if (i == e || s[i] == '\n' || s[i] == '\r') return 0;
            return 2;
        };
        // Both walks stop at floor, so they never reach back over the previous key line or header.
        attach = line;
        while (attach > floor) {
            std::size_t b = previous_line(attach);
            if (kind_of(b, attach) != 1) break;
            attach = b;
        }
        blank = line;
        while (blank > floor) {
            std::size_t b = previous_line(blank);
            if (kind_of(b, blank) != 0) break;
            blank = b;
        }
    }

    // Reads `[a.b]` or `[[a.b]]` and finds or makes its table. Missing intermediate tables are
    // made Implicit, and an intermediate array of tables resolves to its last element, so `[[x]]`
    // followed by `[x.y]` fills the latest x.
    bool header(std::size_t line_begin) {
        std::size_t at = p;
        bool is_array = peek(1) == '[';
        p += is_array ? 2 : 1;
        skip_ws();
        Path path;
        if (!key_path(path)) return false;
        skip_ws();
        if (is_array) {
            if (peek() != ']' || peek(1) != ']') return fail(p, "expected `]]` to close the header");
            p += 2;
        } else {
            if (peek() != ']') return fail(p, "expected `]` to close the header");
            ++p;
        }
        std::size_t content_end;
        if (!line_tail(content_end)) return false;

        Item* t = root;
        for (std::size_t i = 0; i + 1 < path.size(); ++i) {
            Item* child = t->find(path[i]);
            if (!child) {
                if (!depth_ok(t->depth_ + 1)) return false;
                auto sub = make(Kind::Table, t->depth_ + 1);
                sub->form_ = TableForm::Implicit;
                child = t->add(path[i], std::move(sub));
            } else if (child->kind_ == Kind::ArrayOfTables) {
                child = child->elements_.back().get();
            } else if (child->kind_ != Kind::Table) {
                return fail(at, "`" + format_path(Path(path.begin(), path.begin() + i + 1)) + "` is not a table");
            }
            t = child;
        }
        Item* existing = t->find(path.back());
        Item* table = nullptr;
        // The deepest new item can be a table inside an array of tables, two levels below t, so
        // the limit is checked before either is added.
        if (!depth_ok(t->depth_ + 2)) return false;
        if (is_array) {
            if (!existing) {
                existing = t->add(path.back(), make(Kind::ArrayOfTables, t->depth_ + 1));
            } else if (existing->kind_ != Kind::ArrayOfTables) {
                return fail(at, "`" + format_path(path) + "` is already defined and is not an array of tables");
            }
            auto element = make(Kind::Table, existing->depth_ + 1);
            element->form_ = TableForm::Header;
            table = element.get();
            existing->elements_.push_back(std::move(element));
        } else if (!existing) {
            auto sub = make(Kind::Table, t->depth_ + 1);
            sub->form_ = TableForm::Header;
            table = t->add(path.back(), std::move(sub));
        } else if (existing->kind_ == Kind::Table && existing->form_ == TableForm::Implicit) {
            existing->form_ = TableForm::Header;
            table = existing;
        } else {
            return fail(at, "table `" + format_path(path) + "` is already defined");
        }
        // The previous section ends here. The new one starts with no entries and a body that ends
        // at its own header.
        close_section();
        Section sec;
        sec.path = std::move(path);
        sec.array = is_array;
        sec.header_begin = line_begin;
        sec.header_end = p;
        sec.body_end = p;
        sec.entry_begin = layout.entries.size();
        // Lines above the header are looked at only back to the previous key or header, never into a
        // multi-line value.
        lead_of(line_begin, layout.sections.back().body_end, sec.attach_begin, sec.blank_begin);
        // The table points back at its section by index, which edits use to find where its lines
        // are.
        table->section_ = static_cast<long>(layout.sections.size());
        layout.sections.push_back(std::move(sec));
        current = table;
        return true;
    }

    Path rel_;  // the key of the entry being read; one buffer for them all

    // Reads one `key = value` line into the current header's table. Dotted keys make Dotted tables
    // owned by the current section, and those can be extended only by more dotted keys. A table
    // made by a header or written inline cannot be added to this way, and a header cannot later
    // open a dotted table.
    bool entry(std::size_t line_begin) {
        Entry e;
        e.section = layout.sections.size() - 1;
        e.line_begin = line_begin;
        e.key_begin = p;
        Path& rel = rel_;
        rel.clear();
        if (!key_path(rel)) return false;
        e.key_end = p;
        skip_ws();
        if (peek() != '=') return fail(p, "expected `=` after the key");
        ++p;
        e.eq_end = p;
        skip_ws();
        Item* t = current;
        for (std::size_t i = 0; i + 1 < rel.size(); ++i) {
            Item* child = t->find(rel[i]);
            if (!child) {
                if (!depth_ok(t->depth_ + 1)) return false;
                auto sub = make(Kind::Table, t->depth_ + 1);
                sub->form_ = TableForm::Dotted;
                sub->section_ = static_cast<long>(e.section);
                child = t->add(rel[i], std::move(sub));
            } else if (!(child->kind_ == Kind::Table && child->form_ == TableForm::Dotted)) {
                return fail(e.key_begin, "cannot add keys to `" + rel[i] + "`: it is already defined");
            }
            t = child;
        }
        if (t->find(rel.back())) return fail(e.key_begin, "duplicate key `" + rel.back() + "`");
        e.value_begin = p;
        auto v = value(t->depth_ + 1);
        if (!v) return false;
        e.value_end = p;
        if (!line_tail(e.content_end)) return false;
        e.line_end = p;
        // The value learns its entry index, and the section body now ends after this line.
        v->entry_ = static_cast<long>(layout.entries.size());
        layout.sections.back().body_end = p;
        t->add(rel.back(), std::move(v));
        layout.entries.push_back(std::move(e));
        return true;
    }

    Item* current = nullptr;

    // Checks UTF-8 over the whole text first, then reads line by line: blank lines, comment lines,
    // headers and key lines.
    bool run() {
        if (std::size_t bad = invalid_utf8_at(s); bad != std::string_view::npos)
            return fail(bad, "invalid UTF-8");
        // A UTF-8 byte order mark is stepped over, and its length is kept in layout.bom.
        if (s.substr(0, 3) == "\xEF\xBB\xBF") p = 3;
        layout.bom = p;
        // At most one key line per line of text: room for them all up front, so the list never moves.
        layout.entries.reserve(static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) + 1);
        Section top;
        // Section 0 has no header, so all its offsets start at the first byte after any byte order
        // mark.
        top.blank_begin = top.attach_begin = top.header_begin = top.header_end = top.body_end = p;
        layout.sections.push_back(top);
        current = root;
        while (!eof()) {
            std::size_t line_begin = p;
            skip_ws();
            if (eof()) break;
            if (newline()) continue;
            char c = peek();
            if (c == '#') {
                if (!comment()) return false;
                // A comment line must end in a newline or at the end of the text.
                if (!eof() && !newline()) return fail(p, "carriage return without a line feed");
            } else if (c == '[') {
                if (!header(line_begin)) return false;
            } else if (c == '\r') {
                return fail(p, "carriage return without a line feed");
            } else {
                if (!entry(line_begin)) return false;
            }
        }
        close_section();
        return true;
    }

    // Line and column are 1-based. Columns count code points, because UTF-8 continuation bytes do
    // not advance them.
    std::string message() const {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < error_at && i < s.size(); ++i) {
            unsigned char c = s[i];
            if (c == '\n') {
                ++line;
                column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++column;
            }
        }
        return "TOML parse error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
               error;
    }
};

namespace {

// An entry's key path, read again from the document text it was parsed from.
Path key_of(std::string_view text, const Entry& e) {
    // A parser limited to text up to key_end starts at key_begin. Only key_path runs and no tree
    // is built, so root can be null.
    Layout scratch;
    Parser parser{text.substr(0, e.key_end), e.key_begin, scratch, nullptr, {}, 0};
    Path out;
    parser.key_path(out);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Item

namespace {

// Freed items wait here for the next parse instead of going back to the heap, which would hand their pages
// back to the system and fault them in again. Each thread keeps a small batch; whole batches move to and
// from one shared store, so the lock is taken once per batch and what is kept stays bounded.
constexpr std::size_t kBatch = 256;
constexpr std::size_t kSharedBatches = 256;  // at most 65,536 items kept across all threads

// Full batches of free blocks that any thread can take or give back, guarded by lock.
struct SharedItems {
    std::mutex lock;
    std::vector<std::vector<void*>> batches;
    ~SharedItems() {
        for (auto& batch : batches)
            for (void* block : batch) ::operator delete(block);
    }
};

SharedItems& shared_items() {
    static SharedItems* shared = new SharedItems;  // never destroyed: threads may free items during exit
    return *shared;
}

// Set once this thread's batch is gone (thread exit), so items freed later go straight to the heap.
thread_local bool local_items_gone = false;

// This thread's free blocks. At thread exit its destructor sets local_items_gone before freeing
// them, so deletes during or after that skip the pool.
struct LocalItems {
    std::vector<void*> blocks;
    ~LocalItems() {
        local_items_gone = true;
        for (void* block : blocks) ::operator delete(block);
    }
};
thread_local LocalItems local_items;

// Hands a full batch to the shared store, or back to the heap when the store is full.
void give_back(std::vector<void*>& blocks) noexcept {
    // The full batch is swapped out for an empty vector already sized for kBatch, so the thread
    // keeps a ready buffer and the lock covers only the push.
    try {
        std::vector<void*> full;
        full.reserve(kBatch);
        full.swap(blocks);
        auto& shared = shared_items();
        {
            std::lock_guard guard(shared.lock);
            if (shared.batches.size() < kSharedBatches) {
                shared.batches.push_back(std::move(full));
                return;
            }
        }
        for (void* block : full) ::operator delete(block);
    } catch (...) {
        for (void* block : blocks) ::operator delete(block);
        blocks.clear();
    }
}

}  // namespace

void* Item::operator new(std::size_t size) {
    // Only blocks of exactly sizeof(Item) are pooled, and other sizes go to the heap. An empty
    // local batch first takes a whole batch from the shared store.
    if (size != sizeof(Item) || local_items_gone) return ::operator new(size);
    auto& blocks = local_items.blocks;
    if (blocks.empty()) {
        auto& shared = shared_items();
        std::lock_guard guard(shared.lock);
        if (!shared.batches.empty()) {
            blocks.swap(shared.batches.back());
            shared.batches.pop_back();
        }
    }
    if (blocks.empty()) return ::operator new(size);
    void* block = blocks.back();
    blocks.pop_back();
    return block;
}

void Item::operator delete(void* item, std::size_t size) noexcept {
    if (size != sizeof(Item) || local_items_gone) {
        ::operator delete(item);
        return;
    }
    auto& blocks = local_items.blocks;
    // Mirrors operator new: a full local batch (kBatch blocks) moves to the shared store before
    // this block is kept. If the local list cannot grow, the block goes to the heap.
    if (blocks.size() >= kBatch) give_back(blocks);
    try {
        if (blocks.capacity() < kBatch) blocks.reserve(kBatch);
        blocks.push_back(item);
    } catch (...) {
        ::operator delete(item);
    }
}

// Scans members in insertion order until the table has its index, then looks the key up in the
// map.
Item* Item::find(std::string_view key) const {
    if (index_) {
        auto it = index_->find(key);
        return it == index_->end() ? nullptr : members_[it->second].second.get();
    }
    for (const auto& [name, child] : members_)
        if (name == key) return child.get();
    return nullptr;
}

// No duplicate check is made here, because the parser calls find first. The 17th member builds the
// index over all members, and later members extend it.
Item* Item::add(std::string key, std::unique_ptr<Item> child) {
    constexpr std::size_t kIndexFrom = 16;
    if (members_.empty()) members_.reserve(4);
    members_.emplace_back(std::move(key), std::move(child));
    if (index_) {
        index_->emplace(members_.back().first, members_.size() - 1);
    } else if (members_.size() > kIndexFrom) {
        index_ = std::make_unique<std::map<std::string, std::size_t, std::less<>>>();
        for (std::size_t i = 0; i < members_.size(); ++i) index_->emplace(members_[i].first, i);
    }
    return members_.back().second.get();
}

// Each accessor gives nothing when the kind differs, and there is no conversion between integer
// and float.
std::optional<std::int64_t> Item::as_integer() const {
    if (kind_ != Kind::Integer) return std::nullopt;
    return integer_;
}
std::optional<double> Item::as_float() const {
    if (kind_ != Kind::Float) return std::nullopt;
    return float_;
}
std::optional<bool> Item::as_bool() const {
    if (kind_ != Kind::Boolean) return std::nullopt;
    return bool_;
}
const DateTime* Item::as_datetime() const {
    switch (kind_) {
        case Kind::OffsetDateTime:
        case Kind::LocalDateTime:
        case Kind::LocalDate:
        case Kind::LocalTime: return datetime_.get();
        default: return nullptr;
    }
}
std::size_t Item::size() const {
    if (is_table_like()) return members_.size();
    if (kind_ == Kind::Array || kind_ == Kind::ArrayOfTables) return elements_.size();
    return 0;
}
const Item* Item::get(std::string_view key) const { return is_table_like() ? find(key) : nullptr; }

// ---------------------------------------------------------------------------------------------------------
// Value

Value Value::string(std::string_view text) { return Value(basic_string(text)); }
// A Value holds its TOML spelling, ready to splice in: array joins the element texts as `[1,
// "a"]`.
Value Value::integer(std::int64_t number) { return Value(std::to_string(number)); }
Value Value::boolean(bool flag) { return Value(flag ? "true" : "false"); }
Value Value::array(const std::vector<Value>& elements) {
    std::string text = "[";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i) text += ", ";
        text += elements[i].repr_;
    }
    return Value(text + "]");
}

// ---------------------------------------------------------------------------------------------------------
// Document

namespace {

// Every edit error starts with `TOML: ` and is an invalid-input error.
AppError edit_error(std::string text) { return AppError::invalid_input("TOML: " + std::move(text)); }

// The path must not be empty. The callers here check that first.
Path parent_of(const Path& path) { return Path(path.begin(), path.end() - 1); }

}  // namespace

// An empty document: a root table and a Layout whose only section starts at offset 0.
Document::Document() : root_(new Item(Kind::Table)), layout_(std::make_unique<Layout>()) {
    layout_->sections.emplace_back();
}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
// Copies by parsing the other document's text again and carrying its pending implicit tables over.
// If that parse fails, the target keeps what it had.
Document::Document(const Document& other) : Document() { *this = other; }
Document& Document::operator=(const Document& other) {
    if (this == &other) return *this;
    auto copy = parse(other.text_);
    if (copy) {
        copy->pending_ = other.pending_;
        copy->graft_pending();
        *this = std::move(*copy);
    }
    return *this;
}

// A fresh Layout replaces the default one, and the text is kept only after a successful parse. New
// lines follow the first line's ending: CRLF there makes newline_ "\r\n".
Result<Document> Document::parse(std::string_view text) {
    Document doc;
    doc.layout_ = std::make_unique<Layout>();
    Parser parser{text, 0, *doc.layout_, doc.root_.get(), {}, 0};
    if (!parser.run()) return fail(AppError::invalid_input(parser.message()));
    doc.text_.assign(text);
    if (auto nl = text.find('\n'); nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') doc.newline_ = "\r\n";
    return doc;
}

// Walks down from the root by member names. An empty path gives the root itself.
const Item* Document::get(const Path& path) const {
    const Item* item = root_.get();
    for (const auto& key : path) {
        item = item->get(key);
        if (!item) return nullptr;
    }
    return item;
}

// Adds each pending path to the current tree as implicit tables. A path that runs into a value, an
// inline table, an array of tables or the depth limit is dropped. A path already present in the
// text stays pending and adds nothing.
void Document::graft_pending() {
    std::vector<Path> kept;
    for (const auto& path : pending_) {
        Item* t = root_.get();
        bool ok = true;
        for (const auto& key : path) {
            Item* child = t->find(key);
            if (!child) {
                if (t->depth_ + 1 > kMaxNestingDepth) {
                    ok = false;
                    break;
                }
                auto sub = std::unique_ptr<Item>(new Item(Kind::Table));
                sub->form_ = TableForm::Implicit;
                sub->depth_ = t->depth_ + 1;
                child = t->add(key, std::move(sub));
            } else if (child->kind_ != Kind::Table) {
                ok = false;
                break;
            }
            t = child;
        }
        if (ok) kept.push_back(path);
    }
    pending_ = std::move(kept);
}

// Every edit ends here. The new text is parsed in full, and only on success do text, tree and
// layout move over, so a failed edit leaves the document as it was. Item pointers taken before an
// edit do not survive it.
Result<void> Document::replace_text(std::string text) {
    auto next = parse(text);
    if (!next) return fail(edit_error("the edit would leave invalid TOML (" + next.error().text() + ")"));
    text_ = std::move(next->text_);
    root_ = std::move(next->root_);
    layout_ = std::move(next->layout_);
    graft_pending();
    return {};
}

// Replaces text_[begin, end) with `with`. With begin equal to end, this inserts.
Result<void> Document::splice(std::size_t begin, std::size_t end, std::string_view with) {
    std::string text = text_.substr(0, begin);
    text += with;
    text += std::string_view(text_).substr(end);
    return replace_text(std::move(text));
}

namespace {

// True when the line starting at pos holds only spaces and tabs before its newline. The end of the
// text does not count as blank.
bool blank_line_at(std::string_view s, std::size_t pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    return pos < s.size() && (s[pos] == '\n' || s[pos] == '\r');
}

// True when pos starts a line and the line above is empty or blank, looking no further back than
// floor.
bool blank_line_before(std::string_view s, std::size_t pos, std::size_t floor) {
    if (pos <= floor || s[pos - 1] != '\n') return false;
    std::size_t b = pos - 1;
    while (b > floor && s[b - 1] != '\n') --b;
    return blank_line_at(s, b) || b == pos - 1;
}

}  // namespace

// Text for a new section inserted at `begin`: separated from what comes before and after by a blank line.
std::string Document::section_block(std::size_t begin, const std::string& lines) const {
    std::string block;
    bool before = begin > layout_->bom;
    if (before && text_[begin - 1] != '\n') block += newline_;
    if (before && !blank_line_before(text_, begin, layout_->bom)) block += newline_;
    block += lines;
    if (begin < text_.size() && !blank_line_at(text_, begin)) block += newline_;
    return block;
}

// Where a new table below `parent` gets its header: after the last section of the parent's subtree.
std::size_t Document::new_table_point(const Path& parent) const {
    if (parent.empty()) return text_.size();
    const auto& sections = layout_->sections;
    long last = -1;
    const Item* item = get(parent);
    if (item && item->kind_ == Kind::Table && item->form_ == TableForm::Dotted) last = item->section_;
    for (std::size_t i = 1; i < sections.size(); ++i)
        if (starts_with(sections[i].path, parent)) last = static_cast<long>(i);
    if (last < 0) return new_table_point(parent_of(parent));
    if (static_cast<std::size_t>(last) + 1 < sections.size()) return sections[last + 1].attach_begin;
    return text_.size();
}

// Adds one key line to a parent table. Where the line goes depends on how the parent is written.
Result<void> Document::insert_key(const Path& parent_path, const Item& parent, const std::string& key,
                                  const std::string& after_key) {
    const auto& sections = layout_->sections;
    const auto& entries = layout_->entries;
    std::string line = key + after_key + newline_;
    auto plain_insert = [&](std::size_t pos, bool separate) {
        std::string text;
        if (pos > layout_->bom && text_[pos - 1] != '\n') text += newline_;
        text += line;
        if (separate && pos < text_.size() && !blank_line_at(text_, pos)) text += newline_;
        return splice(pos, pos, text);
    };
    switch (parent.form_) {
        // Top-level keys go after the last top-level key, otherwise just above the first header
        // with a blank line kept between, otherwise at the end.
        case TableForm::Root: {
            const Section& top = sections[0];
            if (top.entry_end > top.entry_begin) return plain_insert(top.body_end, false);
            if (sections.size() > 1) return plain_insert(sections[1].attach_begin, true);
            return plain_insert(text_.size(), false);
        }
        case TableForm::Header: return plain_insert(sections[parent.section_].body_end, false);
        // The line goes after the last line whose key starts with the table's relative path, and
        // is spelled with that path: adding `c` to dotted table `a.b` under `[x]` writes `a.b.c =
        // ...`.
        case TableForm::Dotted: {
            const Section& sec = sections[parent.section_];
            Path rel(parent_path.begin() + static_cast<long>(sec.path.size()), parent_path.end());
            std::size_t pos = sec.body_end;
            for (std::size_t i = sec.entry_begin; i < sec.entry_end; ++i)
                if (starts_with(key_of(text_, entries[i]), rel)) pos = entries[i].line_end;
            line = format_path(rel) + "." + line;
            return plain_insert(pos, false);
        }
        // An implicit table has no text, so it gets a header. The header goes before the first
        // section beneath it, which puts `[a.b]` in front of an existing `[a.b.c]`.
        case TableForm::Implicit: {
            std::size_t pos = std::string::npos;
            for (std::size_t i = 1; i < sections.size() && pos == std::string::npos; ++i)
                if (starts_with(sections[i].path, parent_path)) pos = sections[i].attach_begin;
            if (pos == std::string::npos) pos = new_table_point(parent_of(parent_path));
            return splice(pos, pos, section_block(pos, "[" + format_path(parent_path) + "]" + newline_ + line));
        }
    }
    return {};
}

// A value's own text; a table made by dotted keys inside an inline table is spelled as an inline table.
std::string Document::value_text(const Item& item) const {
    if (!item.extendable_) return text_.substr(item.value_begin_, item.value_end_ - item.value_begin_);
    std::string out = "{";
    for (const auto& [key, child] : item.members_)
        out += (out.size() > 1 ? ", " : " ") + format_key(key) + " = " + value_text(*child);
    return out + " }";
}

// Such a table has no text span of its own to replace or copy, so edits addressed to it fail.
Result<void> Document::has_own_text(const Path& path, const Item* item) const {
    if (item && item->extendable_)
        return fail(edit_error("`" + format_path(path) + "` is made by dotted keys inside an inline table"));
    return {};
}

// For an existing value, only the value text is replaced, so the key spelling, spacing and
// trailing comment stay. An existing table is removed and the key written fresh. Inline tables let
// a value be replaced but take no new keys.
Result<void> Document::set(const Path& path, const Value& value) {
    if (path.empty()) return fail(edit_error("an empty key path cannot be set"));
    Path parent_path = parent_of(path);
    const Item* parent = get(parent_path);
    if (!parent || !parent->is_table_like())
        return fail(edit_error("no table `" + format_path(parent_path) + "` to hold `" + path.back() + "`"));
    const Item* existing = parent->get(path.back());
    if (auto own = has_own_text(path, existing); !own) return own;
    if (existing && existing->is_value())
        return splice(existing->value_begin_, existing->value_end_, value.repr());
    if (parent->is_inline_table())
        return fail(edit_error("keys cannot be added to the inline table `" + format_path(parent_path) + "`"));
    if (existing) {
        if (auto removed = remove(path); !removed) return fail(removed.error());
        // remove() parsed the text again, so the old parent pointer is stale and is looked up
        // anew.
        parent = get(parent_path);
    }
    return insert_key(parent_path, *parent, format_key(path.back()), " = " + value.repr());
}

Result<void> Document::create_table(const Path& path, TableStyle style) {
    if (path.empty()) return fail(edit_error("the top level already exists"));
    if (get(path)) return fail(edit_error("`" + format_path(path) + "` already exists"));
    Path parent_path = parent_of(path);
    const Item* parent = get(parent_path);
    if (!parent || !parent->is_table())
        return fail(edit_error("no table `" + format_path(parent_path) + "` to hold `" + path.back() + "`"));
    // Implicit style writes no text. The path is kept pending and grafted after every reparse.
    if (style == TableStyle::Implicit) {
        pending_.push_back(path);
        graft_pending();
        return {};
    }
    // Header style writes an empty `[path]` section after the parent's subtree.
    std::size_t pos = new_table_point(parent_path);
    return splice(pos, pos, section_block(pos, "[" + format_path(path) + "]" + newline_));
}

// The text spans that make up a table: for a dotted table, its key lines within its section, then
// every section at or under the path, each together with the blank lines above its header.
std::vector<std::pair<std::size_t, std::size_t>> Document::table_spans(const Path& path, const Item& table) const {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    const auto& sections = layout_->sections;
    if (table.kind_ == Kind::Table && table.form_ == TableForm::Dotted) {
        const Section& sec = sections[table.section_];
        Path rel(path.begin() + static_cast<long>(sec.path.size()), path.end());
        for (std::size_t i = sec.entry_begin; i < sec.entry_end; ++i) {
            const Entry& e = layout_->entries[i];
            if (starts_with(key_of(text_, e), rel)) spans.emplace_back(e.line_begin, e.line_end);
        }
    }
    for (std::size_t i = 1; i < sections.size(); ++i)
        if (starts_with(sections[i].path, path)) spans.emplace_back(sections[i].blank_begin, sections[i].body_end);
    return spans;
}

namespace {

// Cuts the spans, sorted with overlaps merged, and can insert text at `at`. For example,
// `abcdefgh` with spans (2,4) and (3,6) gives `abgh`; with at 6 and insert `X` it gives `abXgh`.
std::string apply_spans(std::string_view text, std::vector<std::pair<std::size_t, std::size_t>> spans,
                        std::size_t at = std::string::npos, std::string_view insert = {}) {
    std::sort(spans.begin(), spans.end());
    std::string out;
    std::size_t pos = 0;
    bool inserted = at == std::string::npos;
    for (const auto& [b, e] : spans) {
        std::size_t begin = std::max(b, pos);
        if (!inserted && at <= begin) {
            out += text.substr(pos, at - pos);
            out += insert;
            pos = at;
            inserted = true;
        }
        if (begin > pos) out += text.substr(pos, begin - pos);
        pos = std::max(pos, e);
    }
    if (!inserted && at >= pos) {
        out += text.substr(pos, at - pos);
        out += insert;
        pos = at;
    }
    out += text.substr(pos);
    return out;
}

}  // namespace

Result<bool> Document::remove(const Path& path) {
    if (path.empty()) return fail(edit_error("the top level cannot be removed"));
    const Item* item = get(path);
    std::size_t before = pending_.size();
    // Pending paths at or under the path go first. When nothing is there in the text, the answer
    // says whether any pending path was dropped.
    std::erase_if(pending_, [&](const Path& p) { return starts_with(p, path); });
    if (!item) return before != pending_.size();
    const Item* parent = get(parent_of(path));
    if (parent->is_inline_table())
        return fail(edit_error("keys cannot be removed from the inline table `" + format_path(parent_of(path)) + "`"));
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    // A value loses its whole line, trailing comment included. A table loses all of its spans.
    if (item->is_value()) {
        const Entry& e = layout_->entries[item->entry_];
        spans.emplace_back(e.line_begin, e.line_end);
    } else {
        spans = table_spans(path, *item);
    }
    if (auto r = replace_text(apply_spans(text_, spans)); !r) return fail(r.error());
    // A table that existed only through the removed item stays, empty, as a tree of tables would keep it.
    if (!get(parent_of(path))) {
        pending_.push_back(parent_of(path));
        graft_pending();
    }
    return true;
}

// Replaces a table's contents with these key lines. A header table keeps its header line and
// whatever sits above it, but loses its body and every section beneath it, with the new lines
// placed right after the header. Any other existing item is removed and a new section is written.
// Pending tables below the path are dropped, while the path itself stays pending.
Result<void> Document::set_table(const Path& path, const std::vector<std::pair<std::string, Value>>& entries) {
    if (path.empty()) return fail(edit_error("the top level cannot be replaced"));
    std::string lines;
    for (const auto& [key, value] : entries) lines += format_key(key) + " = " + value.repr() + newline_;
    const Item* existing = get(path);
    std::erase_if(pending_, [&](const Path& p) { return starts_with(p, path) && p != path; });
    if (existing && existing->is_table() && existing->form_ == TableForm::Header) {
        const Section& own = layout_->sections[existing->section_];
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        for (std::size_t i = 1; i < layout_->sections.size(); ++i) {
            const Section& sec = layout_->sections[i];
            if (&sec != &own && starts_with(sec.path, path)) spans.emplace_back(sec.blank_begin, sec.body_end);
        }
        spans.emplace_back(own.header_end, own.body_end);
        // When the header line ends the text without a newline, one is put before the first key.
        if (own.header_end == text_.size() || text_[own.header_end - 1] != '\n') lines = newline_ + lines;
        return replace_text(apply_spans(text_, spans, own.header_end, lines));
    }
    Path parent_path = parent_of(path);
    if (existing) {
        const Item* parent = get(parent_path);
        if (parent->is_inline_table())
            return fail(edit_error("the inline table `" + format_path(parent_path) + "` cannot hold a table"));
        if (auto removed = remove(path); !removed) return fail(removed.error());
    }
    const Item* parent = get(parent_path);
    if (!parent || !parent->is_table())
        return fail(edit_error("no table `" + format_path(parent_path) + "` to hold `" + path.back() + "`"));
    std::size_t pos = new_table_point(parent_path);
    return splice(pos, pos, section_block(pos, "[" + format_path(path) + "]" + newline_ + lines));
}

// Clears the path for a new item: removes what is there and makes sure a table holds it.
Result<const Item*> Document::make_room(const Path& path) {
    if (get(path)) {
        if (auto removed = remove(path); !removed) return fail(removed.error());
    }
    Path parent_path = parent_of(path);
    // A missing parent becomes a pending implicit table. Copying `a.b.c` into a document without
    // `a.b` therefore still finds a table to hold it.
    if (!get(parent_path)) {
        pending_.push_back(parent_path);
        graft_pending();
    }
    const Item* parent = get(parent_path);
    if (!parent || !parent->is_table())
        return fail(edit_error("no table `" + format_path(parent_path) + "` to hold `" + path.back() + "`"));
    return parent;
}

// Copies one item from another document, reusing its text where it has text. Value lines keep
// their `= value # comment` tail, header tables and arrays of tables bring their sections whole,
// and dotted or implicit tables are rebuilt as headers and pending paths.
Result<void> Document::copy_from(const Document& source, const Path& path) {
    if (path.empty()) return fail(edit_error("the top level cannot be copied"));
    if (&source == this) {
        // The copy reads the source after the target has been cut; a document copying onto itself needs a copy.
        const Document own = source;
        return copy_from(own, path);
    }
    const Item* src = source.get(path);
    if (!src) return fail(edit_error("`" + format_path(path) + "` is not in the source document"));
    Path parent_path = parent_of(path);
    const Item* existing = get(path);

    if (src->is_value() && src->entry_ >= 0) {
        const Entry& se = source.layout_->entries[src->entry_];
        std::string_view st = source.text_;
        std::string after(st.substr(se.key_end, se.content_end - se.key_end));
        if (auto own = has_own_text(path, existing); !own) return own;
        if (existing && existing->is_value() && existing->entry_ >= 0) {
            const Entry& e = layout_->entries[existing->entry_];
            // Replacing a value that has its own key line takes everything after the `=`, comment
            // included.
            return splice(e.eq_end, e.content_end, st.substr(se.eq_end, se.content_end - se.eq_end));
        }
        // The target value has no key line of its own, so only its value text is swapped.
        if (existing && existing->is_value())
            return splice(existing->value_begin_, existing->value_end_,
                          st.substr(src->value_begin_, src->value_end_ - src->value_begin_));
        auto parent = make_room(path);
        if (!parent) return fail(parent.error());
        // A one-part key keeps its source spelling, indentation included, unless the target is a
        // dotted table, where insert_key adds the relative path in front. Other keys are formatted
        // anew.
        std::string key = key_of(st, se).size() == 1 && (*parent)->form_ != TableForm::Dotted
                              ? std::string(st.substr(se.line_begin, se.key_end - se.line_begin))
                              : format_key(path.back());
        return insert_key(parent_path, **parent, key, after);
    }
    // A value without a key line of its own, from inside an inline table, is copied by its value
    // text.
    if (src->is_value()) {
        std::string repr = source.value_text(*src);
        if (auto own = has_own_text(path, existing); !own) return own;
        if (existing && existing->is_value()) return splice(existing->value_begin_, existing->value_end_, repr);
        auto parent = make_room(path);
        if (!parent) return fail(parent.error());
        return insert_key(parent_path, **parent, format_key(path.back()), " = " + repr);
    }

    // Header tables and arrays of tables come with the text of all their sections.
    auto copied_whole = [](const Item& item) {
        return item.kind_ == Kind::ArrayOfTables || (item.kind_ == Kind::Table && item.form_ == TableForm::Header);
    };
    // Every source section at or under the path is copied, in order, to just after the parent's
    // subtree in this document.
    if (copied_whole(*src)) {
        std::vector<std::size_t> own;
        for (std::size_t i = 1; i < source.layout_->sections.size(); ++i)
            if (starts_with(source.layout_->sections[i].path, path)) own.push_back(i);
        if (auto parent = make_room(path); !parent) return fail(parent.error());
        std::size_t pos = new_table_point(parent_path);
        return splice(pos, pos, section_block(pos, source.section_text(own, newline_)));
    }

    // A table made by dotted keys gets a header of its own, and so does each dotted table below it; an implicit
    // table stays without one. Everything copied lands in one run of text after the parent's subtree, so the
    // run is built first and spliced in once.
    struct Block {
        std::string lines;  // header line, or the whole text of copied sections
        std::string keys;   // key lines of a header made here, in the order they are copied
    };
    std::vector<Block> blocks;
    std::vector<Path> implicit;

    // Source sections below the path, filed under the header table or array of tables they belong to.
    std::map<const Item*, std::vector<std::size_t>> owned;
    for (std::size_t i = 1; i < source.layout_->sections.size(); ++i) {
        const Path& sp = source.layout_->sections[i].path;
        if (!starts_with(sp, path)) continue;
        const Item* node = src;
        // Walks down from src along the section's path to the first whole-copied table. Sections
        // `[t.a]` and `[t.a.x]` both file under `t.a` when that is a header table.
        for (std::size_t k = path.size(); k < sp.size() && node; ++k) {
            node = node->find(sp[k]);
            if (node && copied_whole(*node)) {
                owned[node].push_back(i);
                break;
            }
        }
    }

    Path at = path;
    // Goes depth first through dotted and implicit tables, with at tracking the current path. A
    // dotted table opens a block with its own header and gathers its values' lines as keys. An
    // implicit table only records its path, and a whole-copied child adds its section text as a
    // block of its own.
    auto walk = [&](auto& self, const Item& table) -> Result<void> {
        std::size_t own = blocks.size();
        if (table.form_ == TableForm::Dotted) blocks.push_back({"[" + format_path(at) + "]" + newline_, {}});
        else implicit.push_back(at);
        for (const auto& [key, child] : table.members_) {
            at.push_back(key);
            if (child->is_value()) {
                // Values below a table being copied come only from dotted key lines.
                if (table.form_ != TableForm::Dotted || child->entry_ < 0)
                    return fail(edit_error("`" + format_path(at) + "` cannot be copied"));
                const Entry& se = source.layout_->entries[child->entry_];
                blocks[own].keys += format_key(key);
                blocks[own].keys += std::string_view(source.text_).substr(se.key_end, se.content_end - se.key_end);
                blocks[own].keys += newline_;
            } else if (copied_whole(*child)) {
                blocks.push_back({source.section_text(owned[child.get()], newline_), {}});
            } else if (auto r = self(self, *child); !r) {
                return r;
            }
            at.pop_back();
        }
        return {};
    };
    // walk only builds strings, so a failure here stops the copy before this document changes.
    if (auto r = walk(walk, *src); !r) return r;

    // make_room may parse the text again, so the insertion point is taken after it.
    if (auto parent = make_room(path); !parent) return fail(parent.error());
    if (!blocks.empty()) {
        std::size_t pos = new_table_point(parent_path);
        // The later blocks go where section_block would put them at the end of the run: when text follows the
        // run, each block ends with a blank line of its own; otherwise each starts with one.
        bool follows = pos < text_.size() && !blank_line_at(text_, pos);
        std::string run = section_block(pos, blocks[0].lines + blocks[0].keys);
        for (std::size_t i = 1; i < blocks.size(); ++i) {
            if (!follows) run += newline_;
            run += blocks[i].lines;
            run += blocks[i].keys;
            if (follows) run += newline_;
        }
        if (auto r = splice(pos, pos, run); !r) return r;
    }
    // Implicit tables have no text. They become pending, so they exist as empty tables.
    pending_.insert(pending_.end(), implicit.begin(), implicit.end());
    graft_pending();
    return {};
}

// The text of these sections, in order, as one block: the first from its header line, the others with the blank
// lines above them.
std::string Document::section_text(const std::vector<std::size_t>& indices, const std::string& newline) const {
    std::string out;
    std::string_view st = text_;
    for (std::size_t i : indices) {
        const Section& sec = layout_->sections[i];
        std::size_t b = out.empty() ? sec.header_begin : sec.blank_begin;
        out += st.substr(b, sec.body_end - b);
        // A section that ends the text without a newline gets one, so the next section starts on a
        // new line.
        if (out.back() != '\n') out += newline;
    }
    return out;
}

// An item's text as written. For a value with a key line, that is everything after `=`, comment
// included. For another value it is its value text, and for the root the whole text. For a table
// it is its dotted key lines and each section from its header, every piece ending in one LF
// whatever the file uses.
std::optional<std::string> Document::print(const Path& path) const {
    const Item* item = get(path);
    if (!item) return std::nullopt;
    std::string_view t = text_;
    if (item->is_value()) {
        if (item->entry_ >= 0) {
            const Entry& e = layout_->entries[item->entry_];
            return std::string(t.substr(e.eq_end, e.content_end - e.eq_end));
        }
        return value_text(*item);
    }
    if (path.empty()) return text_;
    std::string out;
    auto add = [&](std::size_t b, std::size_t e) {
        std::string_view piece = t.substr(b, e - b);
        while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.remove_suffix(1);
        out += piece;
        out += '\n';
    };
    const auto& sections = layout_->sections;
    if (item->kind_ == Kind::Table && item->form_ == TableForm::Dotted) {
        const Section& sec = sections[item->section_];
        Path rel(path.begin() + static_cast<long>(sec.path.size()), path.end());
        for (std::size_t i = sec.entry_begin; i < sec.entry_end; ++i) {
            const Entry& e = layout_->entries[i];
            if (starts_with(key_of(text_, e), rel)) add(e.line_begin, e.content_end);
        }
    }
    for (std::size_t i = 1; i < sections.size(); ++i)
        if (starts_with(sections[i].path, path)) add(sections[i].header_begin, sections[i].body_end);
    return out;
}

}  // namespace norvex::toml
