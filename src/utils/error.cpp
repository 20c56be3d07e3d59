#include "utils/error.hpp"

#include <cstdio>

namespace norvex {


AppError AppError::database(std::string text, std::string debug) { return {Kind::Database, std::move(text), std::move(debug)}; }
AppError AppError::io(std::string text, std::string debug) { return {Kind::Io, std::move(text), std::move(debug)}; }
AppError AppError::json(std::string text, std::string debug) { return {Kind::Json, std::move(text), std::move(debug)}; }
AppError AppError::http(std::string text, std::string debug) { return {Kind::Http, std::move(text), std::move(debug)}; }

AppError AppError::io(const std::error_code& ec) {
    std::string text = ec.message() + " (os error " + std::to_string(ec.value()) + ")";
    std::string debug = "Os { code: " + std::to_string(ec.value()) + ", message: " + debug_quote(ec.message()) + " }";
    return {Kind::Io, std::move(text), std::move(debug)};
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
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace norvex
