#pragma once
// Reading the text a page call arrives as: {"token": …, "cmd": …, "args": {…}}, written by JSON.stringify.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/command_result.hpp"

namespace norvex::shell {

struct PageCall {
    std::string token;
    std::string cmd;
    Json args;  // an object, or whatever the page sent under "args"
};

namespace page_call_detail {

// Stands for a lone surrogate while the text is read again; a noncharacter, so no page text needs it.
inline constexpr std::string_view kMark = "\xEF\xBF\xBF";  // U+FFFF
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

inline std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
        else return std::nullopt;
    }
    return value;
}

// `text` with each escaped surrogate that has no partner written as "\uffff"; none when there was none.
inline std::optional<std::string> mark_lone_surrogates(std::string_view text) {
    std::string out;
    bool in_string = false;
    bool marked = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            out += c;
            continue;
        }
        if (c == '"') in_string = false;
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const auto unit = text[i + 1] == 'u' ? hex4(text, i + 2) : std::nullopt;
        if (!unit) {
            out.append(text.substr(i, 2));
            ++i;
            continue;
        }
        const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
        const bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
        if (high && text.substr(i + 6, 2) == "\\u") {
            const auto next = hex4(text, i + 8);
            if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
                out.append(text.substr(i, 12));
                i += 11;
                continue;
            }
        }
        if (high || low) {
            out += "\\uffff";
            marked = true;
        } else {
            out.append(text.substr(i, 6));
        }
        i += 5;
    }
    if (!marked) return std::nullopt;
    return out;
}

inline bool holds_mark(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().find(kMark) != std::string::npos;
    if (value.is_array()) {
        for (const auto& item : value)
            if (holds_mark(item)) return true;
    }
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (it.key().find(kMark) != std::string::npos || holds_mark(it.value())) return true;
    }
    return false;
}

inline std::string replaced(std::string text) {
    for (auto at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at + kReplacement.size()))
        text.replace(at, kMark.size(), kReplacement);
    return text;
}

}  // namespace page_call_detail

// None when the text is not a call at all. A lone UTF-16 surrogate, which the page's JSON.stringify writes as
// an escape that strict JSON refuses, does not lose the call: in the name (and token) it reads as U+FFFD, and an
// argument that holds one anywhere becomes an unreadable value, which every argument reader refuses by name.
inline std::optional<PageCall> read_page_call(std::string_view text) {
    using namespace page_call_detail;
    Json call = Json::parse(text, nullptr, false);
    const bool strict = !call.is_discarded();
    if (!strict) {
        auto marked = mark_lone_surrogates(text);
        if (!marked) return std::nullopt;
        call = Json::parse(*marked, nullptr, false);
        if (call.is_discarded()) return std::nullopt;
    }
    if (!call.is_object()) return std::nullopt;
    auto token = call.find("token");
    auto cmd = call.find("cmd");
    if (token == call.end() || !token->is_string() || cmd == call.end() || !cmd->is_string()) return std::nullopt;
    PageCall out{token->get<std::string>(), cmd->get<std::string>(), Json::object()};
    if (auto args = call.find("args"); args != call.end()) out.args = std::move(*args);
    if (strict) return out;

    out.token = replaced(std::move(out.token));
    out.cmd = replaced(std::move(out.cmd));
    if (out.args.is_object()) {
        Json args = Json::object();
        for (auto it = out.args.begin(); it != out.args.end(); ++it) {
            args[replaced(it.key())] = holds_mark(it.value()) ? Json(Json::value_t::discarded) : std::move(it.value());
        }
        out.args = std::move(args);
    } else if (holds_mark(out.args)) {
        out.args = Json(Json::value_t::discarded);
    }
    return out;
}

}  // namespace norvex::shell
