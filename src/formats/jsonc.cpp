/*
 * Reads JSON with comments, and edits one member of a top-level object by cutting and joining the
 * original text. clean_jsonc_options blanks comments, and optionally trailing commas, to spaces
 * without moving any offset. As a result, positions found in the cleaned copy also cut the
 * original text with its comments and layout intact. set_jsonc scans the top-level members of the
 * cleaned text and either replaces the matching member's value, recurses into it for a deeper
 * path, or appends a new member before the closing brace. It then parses the result again before
 * answering. pretty, object and text are small helpers for whole configuration objects.
 */
#include "formats/jsonc.hpp"

#include <cmath>
#include <set>

#include "formats/json_text.hpp"
#include "utils/utf8.hpp"

namespace norvex::formats {
namespace {

using nlohmann::json;

constexpr std::string_view kUnterminatedString = "Unterminated JSON string";
constexpr std::string_view kUnterminatedComment = "Unterminated JSONC comment";
constexpr std::string_view kInvalidJsonc = "Invalid JSON/JSONC; original preserved";
constexpr std::string_view kMustBeObject = "JSONC config member must be an object";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Offset just after the closing quote of the string opening at `open`, or npos when it never closes.
std::size_t skip_string(std::string_view s, std::size_t open) {
    // A backslash skips the byte after it, so an escaped quote does not close the string.
    for (std::size_t i = open + 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// JSON has no infinity or NaN; the writer would print them as null, so they cannot be encoded.
bool non_finite(const json& value) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const auto& item : value)
            if (non_finite(item)) return true;
    return false;
}

// Non-finite floats are refused up front. Writer exceptions, such as invalid UTF-8 in a string
// under the default Throw mode, become nullopt. An indent of -1 writes compact text.
std::optional<std::string> encode(const json& value, int indent = -1) {
    if (non_finite(value)) return std::nullopt;
    try {
        return json_text(value, {.indent = indent});
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// One top-level member found by set_jsonc: its decoded name and the span of its value text, with
// trailing blanks excluded.
struct Member {
    std::string key;
    std::size_t start;
    std::size_t end;
};

}  // namespace

Parsed<std::string> clean_jsonc_options(std::string_view text, bool remove_trailing_commas) {
    std::string copy(text);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t after = skip_string(text, i);
            if (after == std::string_view::npos) return fail(kUnterminatedString);
            i = after;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            if (text.size() - i < 4) return fail(kUnterminatedComment);
            const std::size_t close = text.find("*/", i + 2);
            if (close == std::string_view::npos) return fail(kUnterminatedComment);
            for (std::size_t k = i; k < close + 2; ++k)
                if (copy[k] != '\n') copy[k] = ' ';
            i = close + 2;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') copy[i++] = ' ';
        } else {
            ++i;
        }
    }
    i = 0;
    while (i < copy.size()) {
        const char c = copy[i];
        if (c == '"') {
            const std::size_t after = skip_string(copy, i);
            if (after == std::string_view::npos) return fail(kUnterminatedString);
            i = after;
            continue;
        }
        if (c == ',' && remove_trailing_commas) {
            std::size_t k = i + 1;
            while (k < copy.size() && is_space(copy[k])) ++k;
            if (k < copy.size() && (copy[k] == ']' || copy[k] == '}')) copy[i] = ' ';
        }
        ++i;
    }
    return copy;
}

Parsed<nlohmann::json> parse_jsonc(std::string_view text) {
    // Trailing commas are removed so that strict JSON reading accepts them. Any reading error
    // after cleaning becomes the one generic kInvalidJsonc message.
    auto cleaned = clean_jsonc_options(text, true);
    if (!cleaned) return std::unexpected(std::move(cleaned.error()));
    auto value = read_json(*cleaned, JsonSyntax::Json, DuplicateKeys::LastWins);
    if (!value) return fail(kInvalidJsonc);
    return std::move(*value);
}

// The whole text is parsed first, so only a valid object gets edited. The member scan then uses a
// cleaned copy that keeps trailing commas, so every offset it finds is also an offset in `text`.
Parsed<std::string> set_jsonc(std::string_view text, const std::vector<std::string>& path, const json& value) {
    if (path.empty()) return fail("Empty JSONC key path");
    auto parsed = parse_jsonc(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (!parsed->is_object()) return fail(kMustBeObject);
    auto cleaned_or = clean_jsonc_options(text, false);
    if (!cleaned_or) return std::unexpected(std::move(cleaned_or.error()));
    const std::string& s = *cleaned_or;

    // Comments are blanked and the parse above showed an object, so the first `{` left in the
    // cleaned text opens the top-level object.
    std::size_t i = s.find('{');
    if (i == std::string::npos) return fail("Expected object");
    ++i;
    std::vector<Member> members;
    // Ordered: the names come from the file, and a hash set of them could be made to degrade to one chain.
    std::set<std::string, std::less<>> seen;
    std::size_t closing = std::string::npos;
    while (closing == std::string::npos) {
        while (i < s.size() && (is_space(s[i]) || s[i] == ',')) ++i;
        if (i >= s.size()) return fail("Invalid JSONC object key");
        if (s[i] == '}') {
            closing = i;
            break;
        }
        if (s[i] != '"') return fail("Invalid JSONC object key");
        const std::size_t key_end = skip_string(s, i);
        if (key_end == std::string::npos) return fail(kUnterminatedString);
        auto key = read_json(std::string_view(s).substr(i, key_end - i), JsonSyntax::Json, DuplicateKeys::LastWins);
        if (!key || !key->is_string()) return fail("Invalid object key");
        std::string name = key->get<std::string>();
        // parse_jsonc keeps the last of repeated names, but the edit still fails, because the
        // member to change would be ambiguous.
        if (!seen.insert(name).second) return fail("Duplicate JSONC keys cannot be safely edited");
        i = key_end;
        while (i < s.size() && is_space(s[i])) ++i;
        if (i >= s.size() || s[i] != ':') return fail("Invalid JSONC member");
        ++i;
        while (i < s.size() && is_space(s[i])) ++i;
        const std::size_t start = i;
        // depth counts brackets opened inside the value, and strings are skipped whole. The value
        // ends at a comma or a `}` met at depth 0.
        std::size_t depth = 0;
        while (i < s.size()) {
            const char c = s[i];
            if (c == '"') {
                const std::size_t after = skip_string(s, i);
                if (after == std::string::npos) return fail(kUnterminatedString);
                i = after;
                continue;
            }
            if (c == '[' || c == '{') {
                ++depth;
            } else if (c == ']') {
                if (depth > 0) --depth;
            } else if (c == '}') {
                if (depth == 0) break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
            ++i;
        }
        std::size_t end = i;
        while (end > start && is_space(s[end - 1])) --end;
        members.push_back(Member{std::move(name), start, end});
    }

    const Member* target = nullptr;
    for (const auto& m : members)
        if (m.key == path.front()) target = &m;

    std::string result;
    if (target) {
        std::string replacement;
        // A one-name path replaces the member's value text. A longer path edits inside it.
        if (path.size() == 1) {
            auto encoded = encode(value);
            if (!encoded) return fail("Cannot encode JSON");
            replacement = std::move(*encoded);
        } else {
            const std::vector<std::string> rest(path.begin() + 1, path.end());
            // Only this member's value text is edited, as a document of its own that must itself
            // be an object. The edited text then replaces the member's value.
            auto inner = set_jsonc(text.substr(target->start, target->end - target->start), rest, value);
            if (!inner) return inner;
            replacement = std::move(*inner);
        }
        result.reserve(text.size() + replacement.size());
        result.append(text.substr(0, target->start));
        result.append(replacement);
        result.append(text.substr(target->end));
    } else {
        json built = value;
        // Missing levels are built from the tail: path {a, b, c} with value 1 gives {"b":{"c":1}}
        // under the key `a`.
        for (std::size_t k = path.size(); k-- > 1;) built = json::object({{path[k], std::move(built)}});
        auto key = encode(json(path.front()));
        if (!key) return fail("Cannot encode key");
        auto encoded = encode(built);
        if (!encoded) return fail("Cannot encode value");
        std::size_t comma_at = std::string::npos;
        if (!members.empty()) {
            const std::size_t last_end = members.back().end;
            // A comma is added only when none follows the last member before `}`, so an existing
            // trailing comma is reused. The added comma goes right after the member's value, ahead
            // of any blanks or comments.
            if (s.find(',', last_end) >= closing) comma_at = last_end;
        }
        if (comma_at == std::string::npos) {
            result.append(text.substr(0, closing));
        } else {
            result.append(text.substr(0, comma_at));
            result += ',';
            result.append(text.substr(comma_at, closing - comma_at));
        }
        // The new member gets its own line just before the closing brace. Everything else in the
        // text stays byte for byte.
        result += '\n';
        result += *key;
        result += ':';
        result += *encoded;
        result += '\n';
        result.append(text.substr(closing));
    }
    // The edited text is parsed once more, and a failure there is answered instead of the text.
    auto check = parse_jsonc(result);
    if (!check) return std::unexpected(std::move(check.error()));
    return result;
}

Parsed<std::string> pretty(const json& value) {
    auto encoded = encode(value, 2);
    if (!encoded) return fail("Cannot encode configuration");
    return std::move(*encoded);
}

Parsed<nlohmann::json> object(std::optional<std::string_view> text) {
    auto value = read_json(text.value_or("{}"), JsonSyntax::Json, DuplicateKeys::LastWins, BigIntegers::Refuse);
    if (!value) return fail("Invalid JSON configuration; original preserved");
    if (!value->is_object()) return fail("Configuration must be a JSON object");
    return std::move(*value);
}

std::optional<std::string> text(const json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    const auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    // A string that trim_unicode reduces to nothing counts as absent.
    if (trim_unicode(s).empty()) return std::nullopt;
    return s;
}

}  // namespace norvex::formats
