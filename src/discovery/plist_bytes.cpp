#include "discovery/plist_bytes.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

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

// libplist 2.2 reads XML in a way that a hostile Info.plist can turn against the program: it frees a tree,
// and a tree it gave up on halfway, by recursion (a megabyte of nested arrays exhausts a thread's stack); it
// decodes each entity reference by moving the rest of its text; and a dictionary of crafted keys costs it
// time quadratic in its size (a weak hash, and a list walk for each repeated key). XmlPlistGuard replays
// libplist's reading step by step, building nothing, and refuses such a text before libplist sees it. It
// skips exactly what libplist skips (processing instructions and DOCTYPEs with their quoted runs, comments,
// CDATA), so no construct hides a tag from the count; anything libplist would refuse is refused here too.
class XmlPlistGuard {
public:
    // More than a hand-written or generated Info.plist holds; the cost of the largest dictionary libplist
    // builds grows with its square.
    static constexpr std::size_t kMaxDictionaryKeys = 1024;
    // Bytes that decoding entity references may move: references times the length of their text run.
    static constexpr std::uint64_t kMaxReferenceMoves = std::uint64_t{1} << 28;

    explicit XmlPlistGuard(std::string_view text) : t_(text) {}

    bool accepts() {
        while (pos_ < t_.size()) {
            skip_ws();
            if (pos_ >= t_.size()) break;
            if (t_[pos_] != '<' || ++pos_ >= t_.size()) return false;
            if (t_[pos_] == '?') {
                find_str("?>", true);
                if (!at("?>")) return false;
                pos_ += 2;
            } else if (t_[pos_] == '!') {
                if (!special_tag()) return false;
            } else {
                const Step step = tag();
                if (step != Step::Go) return step == Step::Done;
            }
        }
        return node_path_.empty();
    }

private:
    enum class Step { Go, Done, Refuse };
    struct Container {
        char type;  // 'a' or 'd'
        std::size_t keys = 0;
    };

    static bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    bool at(std::string_view s) const {
        return t_.size() - std::min(pos_, t_.size()) >= s.size() && t_.substr(pos_, s.size()) == s;
    }
    void skip_ws() {
        while (pos_ < t_.size() && is_ws(t_[pos_])) ++pos_;
    }
    void find_char(char c) {
        const std::size_t found = t_.find(c, pos_);
        pos_ = found == std::string_view::npos ? t_.size() : found;
    }
    // Stops on the first place `s` starts, a double-quoted run skipped when `quotes`; at the last place it
    // could start when it never does, or past the end on an open quote.
    void find_str(std::string_view s, bool quotes) {
        while (pos_ + s.size() < t_.size()) {
            if (t_.substr(pos_, s.size()) == s) return;
            if (quotes && t_[pos_] == '"') {
                ++pos_;
                find_char('"');
                if (pos_ >= t_.size()) return;
            }
            ++pos_;
        }
    }
    void find_next(std::string_view stops, bool quotes) {
        while (pos_ < t_.size()) {
            if (quotes && t_[pos_] == '"') {
                ++pos_;
                find_char('"');
                if (pos_ >= t_.size()) return;
            }
            if (stops.find(t_[pos_]) != std::string_view::npos) return;
            ++pos_;
        }
    }

    // After "<!": a comment or a DOCTYPE with its internal subset.
    bool special_tag() {
        if (t_.size() - pos_ > 3 && at("!--")) {
            pos_ += 3;
            find_str("-->", false);
            if (!at("-->")) return false;
            pos_ += 3;
            return true;
        }
        if (t_.size() - pos_ > 8 && at("!DOCTYPE")) {
            pos_ += 8;
            while (pos_ < t_.size()) {
                find_next(" \t\r\n[>", true);
                if (pos_ >= t_.size()) return false;
                if (t_[pos_] == '[') {
                    find_str("]>", true);
                    if (!at("]>")) return false;
                    pos_ += 2;
                    return true;
                }
                if (t_[pos_] == '>') {
                    ++pos_;
                    return true;
                }
                skip_ws();
            }
            return true;
        }
        return false;
    }

    // The text of a value element up to its closing tag: comments and CDATA inside are skipped; entity
    // references in the runs between them are counted when `decoded`.
    bool text_content(std::string_view name, bool decoded) {
        for (;;) {
            const std::size_t run = pos_;
            find_char('<');
            if (pos_ >= t_.size()) return false;
            if (decoded && !count_references(t_.substr(run, pos_ - run))) return false;
            if (++pos_ >= t_.size()) return false;
            if (t_[pos_] == '/') break;
            if (t_[pos_] != '!' || ++pos_ + 1 >= t_.size()) return false;
            if (t_[pos_] == '-' && t_[pos_ + 1] == '-') {
                pos_ += 2;
                find_str("-->", false);
                if (!at("-->")) return false;
                pos_ += 3;
            } else if (t_[pos_] == '[' && ++pos_ + 8 < t_.size() && at("CDATA[")) {
                pos_ += 6;
                find_str("]]>", false);
                if (!at("]]>")) return false;
                pos_ += 3;
            } else {
                return false;
            }
        }
        ++pos_;
        if (pos_ + name.size() >= t_.size() || !at(name)) return false;
        pos_ += name.size();
        skip_ws();
        if (pos_ >= t_.size() || t_[pos_] != '>') return false;
        ++pos_;
        return true;
    }

    bool count_references(std::string_view run) {
        const auto references = static_cast<std::uint64_t>(std::count(run.begin(), run.end(), '&'));
        reference_moves_ += references * run.size();
        return reference_moves_ <= kMaxReferenceMoves;
    }

    // One element tag, after its "<".
    Step tag() {
        const std::size_t begin = pos_;
        find_next(" \r\n\t<>", false);
        if (pos_ >= t_.size()) return Step::Refuse;
        std::string_view name = t_.substr(begin, pos_ - begin);
        if (t_[pos_] != '>') find_next("<>", true);
        if (pos_ >= t_.size() || t_[pos_] != '>') return Step::Refuse;
        bool empty = false;
        if (t_[pos_ - 1] == '/') {
            empty = true;
            const std::size_t cut = pos_ - begin - 1;
            if (cut < name.size()) name = name.substr(0, cut);
        }
        ++pos_;

        if (name == "plist") {
            has_content_ = false;
            if (node_path_.empty() && !chain_.empty()) return Step::Done;  // a second document is not read
            if (empty) return Step::Refuse;
            node_path_.push_back('p');
            return Step::Go;
        }
        if (name == "/plist") {
            if (!has_content_ || node_path_.empty() || node_path_.back() != 'p') return Step::Refuse;
            node_path_.pop_back();
            return Step::Go;
        }
        has_content_ = true;

        char container = 0;
        if (name == "dict") {
            container = 'd';
        } else if (name == "array") {
            container = 'a';
        } else if (name == "integer" || name == "real" || name == "data" || name == "date" || name == "true" ||
                   name == "false") {
            if (!empty && !text_content(name, false)) return Step::Refuse;
        } else if (name == "string" || name == "key") {
            if (!empty && !text_content(name, true)) return Step::Refuse;
            if (!empty && name == "key" && !has_key_ && !chain_.empty() && chain_.back().type == 'd') {
                has_key_ = true;
                return ++chain_.back().keys > kMaxDictionaryKeys ? Step::Refuse : Step::Go;
            }
        } else if (name.starts_with('/')) {
            name.remove_prefix(1);
            if (node_path_.empty() || node_path_.back() != (name == "dict" ? 'd' : name == "array" ? 'a' : '?')) {
                return Step::Refuse;
            }
            node_path_.pop_back();
            chain_.pop_back();
            if (chain_.empty()) return Step::Done;  // the top container is complete
            has_key_ = false;
            return Step::Go;
        } else {
            return Step::Refuse;
        }

        // The top value: the scan has stopped wherever the chain emptied again.
        if (chain_.empty()) {
            if (!container) return Step::Done;  // a lone value is the whole document
            chain_.push_back({container});
            if (!empty) node_path_.push_back(container);
        } else {
            if (chain_.back().type == 'd' && !has_key_) return Step::Refuse;
            if (container && !empty) {
                node_path_.push_back(container);
                chain_.push_back({container});
            }
        }
        if (chain_.size() > PLIST_DEPTH_LIMIT + 1) return Step::Refuse;
        has_key_ = false;
        return Step::Go;
    }

    std::string_view t_;
    std::size_t pos_ = 0;
    std::vector<char> node_path_;   // open elements, as libplist matches closing tags against them
    std::vector<Container> chain_;  // the containers new values go into, the top one first
    bool has_content_ = false;
    bool has_key_ = false;
    std::uint64_t reference_moves_ = 0;
};

// libplist's getters assert that a string has no NUL inside, and an assert ends the process. XML cannot
// carry U+0000 at all, so a text holding one is refused before libplist sees it; the parser itself refuses
// `&#0;`. The copy is NUL-terminated for the C parser.
PlistPtr parse_xml(std::string_view data) {
    if (data.empty() || data.size() > INFO_PLIST_SIZE_LIMIT || data.find('\0') != std::string_view::npos ||
        !XmlPlistGuard(data).accepts()) {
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
