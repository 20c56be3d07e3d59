#include "utils/error.hpp"

#include <unicode/uchar.h>

#include <cstdio>

#include "utils/utf8.hpp"

namespace norvex {

namespace {

// Characters a debug string writes as \u{..}: those that extend the grapheme before them (they would merge
// with the quote or an escape), and those with no visible form of their own (controls, format characters,
// unassigned or private code points, separators other than the blank).
bool needs_unicode_escape(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    // Grapheme extenders are tested before the category, since combining marks such as U+0301 are
    // not in the list below.
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
            return true;
        case U_SPACE_SEPARATOR:
            return cp != U' ';
        default:
            return false;
    }
}

}  // namespace

AppError AppError::database(std::string text, std::string debug) { return {Kind::Database, std::move(text), std::move(debug)}; }
AppError AppError::io(std::string text, std::string debug) { return {Kind::Io, std::move(text), std::move(debug)}; }
AppError AppError::json(std::string text, std::string debug) { return {Kind::Json, std::move(text), std::move(debug)}; }
AppError AppError::http(std::string text, std::string debug) { return {Kind::Http, std::move(text), std::move(debug)}; }

AppError AppError::io(const std::error_code& ec) {
    // For example, code 2 gives the system message followed by " (os error 2)".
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
    // Reached only for a value outside the listed kinds.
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
        // Other has no prefix, so its display is the bare text.
        case Kind::Other: return "";
    }
    return "";
}

std::string AppError::display() const { return std::string(prefix(kind_)) + text_; }

std::string AppError::debug() const {
    std::string out(kind_name(kind_));
    out += '(';
    // Without a debug string the quoted text stands in; for example, an Io error with text x and
    // no debug string gives Io("x").
    out += debug_.empty() ? debug_quote(text_) : debug_;
    out += ')';
    return out;
}


std::string debug_quote(std::string_view text) {
    std::string out = "\"";
    char32_t cp;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = formats::utf8_decode(text, i, cp);
        // A byte that does not decode becomes one U+FFFD and advances one byte, so the loop always
        // moves forward.
        if (len == 0) cp = 0xFFFD, len = 1;
        i += len;
        // The common escapes come first, and `continue` skips the generic test for them.
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (needs_unicode_escape(cp)) {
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
