#include "discovery/plist_bytes.hpp"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "discovery/binary_plist.hpp"
#include "formats/json_text.hpp"
#include "utils/utf8.hpp"

namespace norvex::discovery {

namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

struct MallocFree {
    void operator()(char* p) const { std::free(p); }
};
using MallocText = std::unique_ptr<char, MallocFree>;

// libplist frees a tree, and a tree it gave up on halfway, by recursion: a megabyte of nested arrays
// exhausts a thread's stack. Nesting past the conversion's limit is refused before libplist sees the text.
// The count errs on the deep side: it skips no more than libplist does, and a closing tag lowers it only
// while something is open.
bool nesting_within_limit(std::string_view text) {
    std::size_t depth = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        std::string_view rest = text.substr(at + 1);
        if (rest.starts_with("!--") || rest.starts_with("![CDATA[")) {
            const bool comment = rest[1] == '-';
            const std::size_t end = text.find(comment ? "-->" : "]]>", at + (comment ? 2 : 9));
            if (end == std::string_view::npos) return true;  // libplist stops here
            at = end;
            continue;
        }
        const bool closing = rest.starts_with('/');
        if (closing) rest.remove_prefix(1);
        const std::size_t name = rest.starts_with("array") ? 5 : rest.starts_with("dict") ? 4 : 0;
        if (name == 0 || rest.size() <= name) continue;
        const char next = rest[name];
        if (next != '>' && next != '/' && next != ' ' && next != '\t' && next != '\n' && next != '\r') continue;
        if (closing) {
            if (depth > 0) --depth;
            continue;
        }
        // Up to the next bracket only, so a run of unfinished tags is read once.
        const std::size_t end = rest.find_first_of("<>");
        if (end != std::string_view::npos && rest[end] == '>' && rest[end - 1] == '/') continue;  // <array/>
        if (++depth > PLIST_DEPTH_LIMIT + 1) return false;
    }
    return true;
}

// libplist's getters assert that a string has no NUL inside, and an assert ends the process. XML cannot
// carry U+0000 at all, so a text holding one is refused before libplist sees it; the parser itself refuses
// `&#0;`. The copy is NUL-terminated for the C parser.
PlistPtr parse_xml(std::string_view data) {
    if (data.empty() || data.size() > INFO_PLIST_SIZE_LIMIT || data.find('\0') != std::string_view::npos ||
        !nesting_within_limit(data)) {
        return PlistPtr(nullptr);
    }
    const std::string text(data);
    plist_t root = nullptr;
    plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &root);
    return PlistPtr(root);
}

std::optional<std::string> string_value(plist_t node) {
    uint64_t length = 0;
    const char* raw = plist_get_string_ptr(node, &length);
    if (!raw) return std::nullopt;
    const std::string_view text(raw, static_cast<std::size_t>(length));
    if (text.find('\0') != std::string_view::npos || !formats::utf8_valid(text)) return std::nullopt;
    return std::string(text);
}

// A string, boolean or number node as JSON.
std::optional<nlohmann::json> scalar_json(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            auto text = string_value(node);
            if (!text) return std::nullopt;
            return nlohmann::json(std::move(*text));
        }
        case PLIST_BOOLEAN: {
            uint8_t value = 0;
            plist_get_bool_val(node, &value);
            return nlohmann::json(value != 0);
        }
        case PLIST_UINT: {
            uint64_t value = 0;
            plist_get_uint_val(node, &value);
            return nlohmann::json(value);
        }
        case PLIST_REAL: {
            double value = 0;
            plist_get_real_val(node, &value);
            if (!std::isfinite(value)) return std::nullopt;
            return nlohmann::json(value);
        }
        default:
            // Dates, data and keyed archiver ids have no JSON form.
            return std::nullopt;
    }
}

std::optional<nlohmann::json> to_json(plist_t node, std::size_t depth, ConversionBudget& budget) {
    if (depth > PLIST_DEPTH_LIMIT) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_DICT: {
            if (!budget.spend(2)) return std::nullopt;
            nlohmann::json out = nlohmann::json::object();
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            if (!iter) return std::nullopt;
            std::unique_ptr<void, decltype(&std::free)> iter_owner(iter, &std::free);
            for (bool first = true;; first = false) {
                // Keys come from a NUL-free text (parse_xml), so the key getter's assert holds.
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iter, &key, &value);
                MallocText key_owner(key);
                if (!value) break;
                if (!key || !formats::utf8_valid(key)) return std::nullopt;
                if (!budget.spend(first ? 1 : 2) || !budget.spend_string(key)) return std::nullopt;
                auto converted = to_json(value, depth + 1, budget);
                if (!converted) return std::nullopt;
                out[std::string(key)] = std::move(*converted);
            }
            return out;
        }
        case PLIST_ARRAY: {
            const uint32_t size = plist_array_get_size(node);
            if (!budget.spend(2 + (size ? size - 1 : 0))) return std::nullopt;
            nlohmann::json out = nlohmann::json::array();
            for (uint32_t i = 0; i < size; ++i) {
                auto converted = to_json(plist_array_get_item(node, i), depth + 1, budget);
                if (!converted) return std::nullopt;
                out.push_back(std::move(*converted));
            }
            return out;
        }
        default: {
            auto value = scalar_json(node);
            if (!value || !budget.spend_scalar(*value)) return std::nullopt;
            return value;
        }
    }
}

// The text `plutil -extract KEY raw` prints for a scalar value.
std::string raw_text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>() + "\n";
    if (value.is_boolean()) return value.get<bool>() ? "true\n" : "false\n";
    if (value.is_number_float()) return formats::json_number_text(value.get<double>()) + "\n";
    return value.dump() + "\n";
}

ConversionBudget budget_for(std::chrono::milliseconds deadline) {
    return ConversionBudget(INFO_PLIST_JSON_LIMIT, std::chrono::steady_clock::now() + deadline);
}

}  // namespace

std::optional<std::string> plist_field_text(std::string_view output) {
    if (!formats::utf8_valid(output)) return std::nullopt;
    const std::string_view trimmed = formats::trim_unicode(output);
    if (trimmed.empty() || formats::has_control_character(trimmed)) return std::nullopt;
    return std::string(trimmed);
}

std::optional<nlohmann::json> info_plist_json_from_bytes(std::string_view data, std::chrono::milliseconds deadline) {
    if (data.empty() || data.size() > INFO_PLIST_SIZE_LIMIT) return std::nullopt;
    // The limits of the program form: output counted while it is made, never expanded first, and time.
    ConversionBudget budget = budget_for(deadline);
    if (BinaryPlist::is_binary(data)) {
        auto plist = BinaryPlist::open(data);
        if (!plist) return std::nullopt;
        return plist->to_json(budget);
    }
    // Text forms hold every value once, so the parsed tree is bounded by the text's size.
    PlistPtr root = parse_xml(data);
    if (!root) return std::nullopt;
    return to_json(root.get(), 0, budget);
}

std::optional<std::string> plist_field_from_bytes(std::string_view data, std::string_view key,
                                                  std::chrono::milliseconds deadline) {
    if (data.empty() || data.size() > PLIST_FIELD_FILE_LIMIT) return std::nullopt;
    if (key.find('\0') != std::string_view::npos) return std::nullopt;
    ConversionBudget budget = budget_for(deadline);
    std::optional<nlohmann::json> value;
    if (BinaryPlist::is_binary(data)) {
        // Only the one value is decoded, so shared references cost nothing.
        auto plist = BinaryPlist::open(data);
        if (plist) value = plist->top_level_scalar(key, budget);
    } else {
        PlistPtr root = parse_xml(data);
        if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
        plist_t item = plist_dict_get_item(root.get(), std::string(key).c_str());
        if (item) value = scalar_json(item);
        if (value && !budget.spend_scalar(*value)) return std::nullopt;
    }
    if (!value) return std::nullopt;
    const std::string output = raw_text(*value);
    if (output.size() > PLIST_FIELD_OUTPUT_LIMIT) return std::nullopt;
    return plist_field_text(output);
}

}  // namespace norvex::discovery
