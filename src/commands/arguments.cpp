/*
 * Reads one command's JSON arguments strictly and turns each failure into the text the shell
 * rejects the call with. Every typed reader starts from find, which gives nullptr when the key is
 * absent or args is not an object. Required readers pass through required, which turns that
 * absence into the missing-key text, while the optional readers treat absence and JSON null alike
 * as an empty optional. Type and range failures go through invalid, which joins describe's name
 * for the offending value with the expected phrase. Arguments keeps only a reference to args, so
 * that JSON must outlive it.
 */
#include "commands/arguments.hpp"

#include <limits>

#include "formats/json_text.hpp"

namespace norvex {

namespace {

// Names the JSON kind of a rejected value. String contents are never echoed: they may be secrets.
std::string describe(const Json& value) {
    // Booleans and numbers show their value, but strings, sequences and maps show only their kind,
    // so -3 gives "integer `-3`" and "abc" gives "a string".
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        // Both integer kinds are handled, so an integer prints with its value whichever kind the
        // parser stored it as.
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + formats::json_number_text(value.get<double>()) + "`";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "a sequence";
        case Json::value_t::object: return "a map";
        default: return "an unreadable value";
    }
}

// A non-negative JSON integer, whichever of the two integer kinds holds it.
std::optional<std::uint64_t> non_negative(const Json& value) {
    // 7 passes whether it is stored as unsigned or signed. -1 gives no value, and so does 2.0,
    // because a float is neither integer kind.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// The order must match the WebsitePage enumerators, because both website_page_name and
// website_page index this array by enumerator value.
constexpr std::string_view kPageNames[] = {"console", "billing", "models", "keys"};

}  // namespace

// Indexes by the enumerator's value, so Keys (3) gives "keys".
std::string_view website_page_name(WebsitePage page) { return kPageNames[static_cast<int>(page)]; }

void Channel::send(Json message) const {
    // A Channel built from an Arguments constructed without a sink drops every message without
    // reporting it.
    if (sink_) sink_(id_, std::move(message));
}

// For example, command "x" and key "clientId" give "command x missing required key clientId".
std::string missing_key_text(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(detail);
}

// When args is an array, null or any other non-object, every key reads as absent.
const Json* Arguments::find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

ArgResult<const Json*> Arguments::required(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::unexpected(missing_key_text(command_, key));
    return value;
}

std::unexpected<std::string> Arguments::invalid(std::string_view key, const Json& value,
                                                std::string_view expected) const {
    return std::unexpected(
        invalid_argument_text(command_, key, "invalid type: " + describe(value) + ", expected " + std::string(expected)));
}

// A key that is present but null is a type error here, unlike in optional_text.
ArgResult<std::string> Arguments::text(std::string_view key) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) return invalid(key, **value, "a string");
    return (*value)->get<std::string>();
}

ArgResult<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
    const Json* value = find(key);
    // A missing key and an explicit null both give an empty optional, and only a present
    // non-string is rejected.
    if (!value || value->is_null()) return std::optional<std::string>{};
    if (!value->is_string()) return invalid(key, *value, "a string");
    return value->get<std::string>();
}

ArgResult<bool> Arguments::boolean(std::string_view key) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_boolean()) return invalid(key, **value, "a boolean");
    return (*value)->get<bool>();
}

ArgResult<std::optional<bool>> Arguments::optional_boolean(std::string_view key) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::optional<bool>{};
    if (!value->is_boolean()) return invalid(key, *value, "a boolean");
    return value->get<bool>();
}

ArgResult<std::uint32_t> Arguments::u32(std::string_view key) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    const Json& v = **value;
    constexpr std::string_view expected = "an unsigned 32-bit integer";
    auto n = non_negative(v);
    // 4294967296 is one past the 32-bit maximum and is rejected, as are -1 and 3.0, each with the
    // same expected phrase.
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return invalid(key, v, expected);
    return static_cast<std::uint32_t>(*n);
}

ArgResult<std::int64_t> Arguments::i64(std::string_view key) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    const Json& v = **value;
    constexpr std::string_view expected = "a signed 64-bit integer";
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // An unsigned value above the int64 maximum, such as 9223372036854775808, cannot be
        // represented and is rejected.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid(key, v, expected);
        return static_cast<std::int64_t>(n);
    }
    // A signed integer always fits, including negative values.
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return invalid(key, v, expected);
}

ArgResult<std::vector<std::string>> Arguments::text_list(std::string_view key) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    const Json& v = **value;
    // An empty sequence gives an empty vector.
    if (!v.is_array()) return invalid(key, v, "a sequence of strings");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const Json& item : v) {
        // The first non-string element fails the whole list, and the error describes that element,
        // not the list, with "a string" as the expected phrase.
        if (!item.is_string()) return invalid(key, item, "a string");
        out.push_back(item.get<std::string>());
    }
    return out;
}

ArgResult<WebsitePage> Arguments::website_page(std::string_view key) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    const Json& v = **value;
    constexpr std::string_view expected = "one of `console`, `billing`, `models`, `keys`";
    if (!v.is_string()) return invalid(key, v, expected);
    const auto& name = v.get_ref<const std::string&>();
    // The bound 4 is the size of kPageNames. The match is exact and case-sensitive, so "Console"
    // is rejected.
    for (int i = 0; i < 4; ++i) {
        if (name == kPageNames[i]) return static_cast<WebsitePage>(i);
    }
    // A string that names no page gets "unknown variant" instead of "invalid type", so the two
    // failures can be told apart.
    return std::unexpected(invalid_argument_text(command_, key, "unknown variant, expected " + std::string(expected)));
}

ArgResult<Channel> Arguments::channel(std::string_view key) const {
    auto value = required(key);
    if (!value) return std::unexpected(value.error());
    const Json& v = **value;
    constexpr std::string_view expected = "a channel";
    // The object must hold exactly the one key "__channel__", so {"__channel__": 5, "x": 1} is
    // rejected.
    if (!v.is_object() || v.size() != 1 || !v.contains("__channel__")) return invalid(key, v, expected);
    auto id = non_negative(v["__channel__"]);
    // The id must be a non-negative integer that fits in 32 bits. The new Channel gets its own
    // copy of the sink passed in at construction.
    if (!id || *id > std::numeric_limits<std::uint32_t>::max()) return invalid(key, v, expected);
    return Channel(static_cast<std::uint32_t>(*id), channels_);
}

}  // namespace norvex
