#include "utils/error.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "formats/json_utf8.hpp"

namespace norvex {

namespace {

struct Range {
    char32_t lo, hi;
};

// Combining marks and other extending characters, which a debug string escapes so they cannot merge with the
// quote before them.
constexpr Range kExtending[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0902},
    {0x093A, 0x093A}, {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200C, 0x200C}, {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};

// Characters with no visible form: controls, format characters, separators other than the blank, private use.
constexpr Range kUnprintable[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E},
    {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0xD800, 0xDFFF}, {0xE000, 0xF8FF},
    {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xF0000, 0x10FFFF},
};

template <std::size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t cp) {
    return std::any_of(std::begin(ranges), std::end(ranges), [cp](const Range& r) { return cp >= r.lo && cp <= r.hi; });
}

}  // namespace


AppError AppError::database(std::string text, std::string debug) { return {Kind::Database, std::move(text), std::move(debug)}; }
AppError AppError::io(std::string text, std::string debug) { return {Kind::Io, std::move(text), std::move(debug)}; }
AppError AppError::json(std::string text, std::string debug) { return {Kind::Json, std::move(text), std::move(debug)}; }
AppError AppError::http(std::string text, std::string debug) { return {Kind::Http, std::move(text), std::move(debug)}; }

AppError AppError::io(const std::error_code& ec) {
    std::string text = ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    return {Kind::Io, std::move(text), io_error_debug(ec)};
}

std::string io_error_debug(const std::error_code& ec) {
    return "Os { code: " + std::to_string(ec.value()) + ", message: " + debug_quote(ec.message()) + " }";
}

std::string_view AppError::kind_name(Kind kind) {
    switch (kind) {
        case Kind::Database: return "Database";
        case Kind::Io: return "Io";
        case Kind::Json: return "Json";
        case Kind::Http: return "Http";
        case Kind::Keychain: return "Keychain";
        case Kind::Provider: return "Provider";
        case Kind::Model: return "Model";
        case Kind::Client: return "Client";
        case Kind::Config: return "Config";
        case Kind::NotFound: return "NotFound";
        case Kind::InvalidInput: return "InvalidInput";
        case Kind::Other: return "Other";
    }
    return "Other";
}

std::string_view AppError::prefix(Kind kind) {
    switch (kind) {
        case Kind::Database: return "Database error: ";
        case Kind::Io: return "IO error: ";
        case Kind::Json: return "JSON error: ";
        case Kind::Http: return "HTTP error: ";
        case Kind::Keychain: return "Keychain error: ";
        case Kind::Provider: return "Provider error: ";
        case Kind::Model: return "Model error: ";
        case Kind::Client: return "Client error: ";
        case Kind::Config: return "Config error: ";
        case Kind::NotFound: return "Not found: ";
        case Kind::InvalidInput: return "Invalid input: ";
        case Kind::Other: return "";
    }
    return "";
}

std::string AppError::display() const { return std::string(prefix(kind_)) + text_; }

std::string AppError::debug() const {
    std::string out(kind_name(kind_));
    out += '(';
    out += debug_.empty() ? debug_quote(text_) : debug_;
    out += ')';
    return out;
}


std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = formats::utf8_decode(text, i, cp);
        if (len == 0) cp = 0xFFFD, len = 1;
        i += len;
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (in_ranges(kExtending, cp) || in_ranges(kUnprintable, cp)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
            out += buf;
        } else {
            formats::utf8_append(out, cp);
        }
    }
    out += '"';
    return out;
}

}  // namespace norvex
