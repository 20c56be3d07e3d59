#include "formats/unique.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <yaml.h>

namespace norvex::formats {
namespace {

using nlohmann::json;

constexpr std::string_view kTypeExpected = ", expected a configuration without duplicate keys";
constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

bool all_of(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_bin(char c) { return c == '0' || c == '1'; }

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool float_form(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    const std::size_t int_start = i;
    while (i < s.size() && is_dec(s[i])) ++i;
    const bool has_int = i > int_start;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t frac = i;
        while (i < s.size() && is_dec(s[i])) ++i;
        if (!has_int && i == frac) return false;
    } else if (!has_int) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        const std::size_t exp = i;
        while (i < s.size() && is_dec(s[i])) ++i;
        if (i == exp) return false;
    }
    return i == s.size();
}

PlainKind integer(std::string_view digits, int base, bool negative, json* out) {
    std::uint64_t magnitude = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (ec != std::errc() || p != digits.data() + digits.size()) return PlainKind::TooBig;
    // `-0` is zero, which is not negative: it is held unsigned like every other non-negative integer.
    if (!negative || magnitude == 0) {
        if (out) *out = magnitude;
        return PlainKind::Int;
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return PlainKind::TooBig;
    if (out) *out = static_cast<std::int64_t>(0 - magnitude);
    return PlainKind::Int;
}

PlainKind resolve_plain_value(std::string_view s, json* out, bool leading_zero_is_int) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") {
        if (out) *out = nullptr;
        return PlainKind::Null;
    }
    if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE") {
        if (out) *out = s[0] == 't' || s[0] == 'T';
        return PlainKind::Bool;
    }
    bool negative = false;
    std::string_view body = s;
    if (body[0] == '-' || body[0] == '+') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.size() > 2 && body[0] == '0') {
        const std::string_view digits = body.substr(2);
        if (body[1] == 'x' && all_of(digits, is_hex)) return integer(digits, 16, negative, out);
        if (body[1] == 'o' && all_of(digits, is_oct)) return integer(digits, 8, negative, out);
        if (body[1] == 'b' && all_of(digits, is_bin)) return integer(digits, 2, negative, out);
    }
    if (all_of(body, is_dec)) {
        if (body.size() > 1 && body[0] == '0' && !leading_zero_is_int) return PlainKind::String;
        return integer(body, 10, negative, out);
    }
    if (body == ".inf" || body == ".Inf" || body == ".INF") return PlainKind::NonFinite;
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return PlainKind::NonFinite;
    if (float_form(s)) {
        std::string text;
        if (negative) text += '-';
        if (body[0] == '.') text += '0';
        text.append(body);
        const double d = decimal_to_double(text);
        if (!std::isfinite(d)) return PlainKind::NonFinite;
        if (out) *out = d;
        return PlainKind::Float;
    }
    return PlainKind::String;
}

// What building a node cost: its nodes and the bytes of its scalar texts, keys included, copies of
// aliased nodes within it counted in full.
struct Extent {
    std::size_t nodes = 0;
    std::size_t bytes = 0;
};

struct Anchored {
    json value;
    std::optional<std::string> scalar_text;  // the text a scalar node gives as a mapping key
    Extent extent;
    bool unresolved = false;  // a plain key kept as text; resolves when an alias uses it as a value
};

struct Frame {
    bool mapping;
    json value;
    std::optional<std::string> anchor;
    Extent at_start;
    std::optional<std::string> key;  // mappings: the key waiting for its value
};

// libyaml accepts a few invalid texts and misreads a few valid ones. This token pass refuses those
// shapes before the event pass reads anything, so a text is either refused or read correctly.
class TokenGuard {
public:
    explicit TokenGuard(std::string_view text) : text_(text) {
        line_starts_.push_back(0);
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] == '\n' || (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n')))
                line_starts_.push_back(i + 1);
        // libyaml counts characters; an ASCII text needs no table from characters to bytes.
        ascii_ = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii_) {
            // A byte order mark is skipped without being counted.
            const std::size_t from = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
            for (std::size_t i = from; i < text.size(); ++i)
                if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) char_offsets_.push_back(i);
            char_offsets_.push_back(text.size());
        }
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
    ~TokenGuard() { yaml_parser_delete(&parser_); }
    TokenGuard(const TokenGuard&) = delete;
    TokenGuard& operator=(const TokenGuard&) = delete;

    // Empty when the text may go on to the reader; else the refusal.
    std::string run() {
        const auto b0 = text_.empty() ? 0 : static_cast<unsigned char>(text_[0]);
        if (b0 == 0xFE || b0 == 0xFF || (text_.size() > 1 && text_[1] == '\0')) return "YAML text must be UTF-8";
        std::vector<int> indents;  // columns of the open block collections
        int flow = 0;
        std::size_t last_line = static_cast<std::size_t>(-1);
        std::size_t work = 0;
        while (true) {
            // libyaml's work per token grows with the flow depth: stop before it turns quadratic.
            work += 1 + static_cast<std::size_t>(flow);
            if (work > kMaxYamlScanWork) return "YAML document too large or too deeply nested to read";
            yaml_token_t token;
            if (!yaml_parser_scan(&parser_, &token)) return {};  // the event pass reports it
            std::unique_ptr<yaml_token_t, void (*)(yaml_token_t*)> guard(&token, yaml_token_delete);
            if (token.type == YAML_STREAM_END_TOKEN) return {};
            const std::size_t start = byte(token.start_mark), end = byte(token.end_mark);
            const int block = indents.empty() ? -1 : indents.back();
            const bool first_on_line = token.start_mark.line != last_line && start != end;
            if (start != end) last_line = token.end_mark.line;
            switch (token.type) {
                case YAML_BLOCK_SEQUENCE_START_TOKEN:
                case YAML_BLOCK_MAPPING_START_TOKEN:
                    indents.push_back(static_cast<int>(token.start_mark.column));
                    if (too_deep(indents.size(), flow)) return refuse("nesting too deep", token);
                    break;
                case YAML_BLOCK_END_TOKEN:
                    if (!indents.empty()) indents.pop_back();
                    break;
                case YAML_FLOW_SEQUENCE_START_TOKEN:
                case YAML_FLOW_MAPPING_START_TOKEN:
                    if (too_deep(indents.size(), ++flow)) return refuse("nesting too deep", token);
                    break;
                case YAML_FLOW_SEQUENCE_END_TOKEN:
                case YAML_FLOW_MAPPING_END_TOKEN:
                    --flow;
                    break;
                case YAML_KEY_TOKEN:
                    if (end == start + 1 && !separator(end)) return refuse("'?' without a following space", token);
                    break;
                case YAML_ANCHOR_TOKEN:
                case YAML_ALIAS_TOKEN: {
                    if (!separator(end) && !flow_indicator(end)) return refuse("anchor or alias name", token);
                    const bool anchor = token.type == YAML_ANCHOR_TOKEN;
                    std::string name(reinterpret_cast<const char*>(anchor ? token.data.anchor.value
                                                                          : token.data.alias.value));
                    if (anchor) {
                        anchors_[name] = referenced_.size();
                        referenced_.push_back(false);
                    } else if (const auto it = anchors_.find(name); it != anchors_.end()) {
                        referenced_[it->second] = true;
                    }
                    break;
                }
                case YAML_SCALAR_TOKEN: {
                    const auto style = token.data.scalar.style;
                    if (style == YAML_PLAIN_SCALAR_STYLE) {
                        const std::string_view v(reinterpret_cast<const char*>(token.data.scalar.value),
                                                 token.data.scalar.length);
                        if (v == "-" || v == "?" || v == ":") return refuse("indicator as a scalar", token);
                        if (start > 0 && text_[start - 1] == '?') return refuse("'?' without a following space", token);
                    }
                    if (style == YAML_LITERAL_SCALAR_STYLE || style == YAML_FOLDED_SCALAR_STYLE) {
                        if (auto why = block_scalar(start, end, block); !why.empty()) return refuse(why, token);
                    } else if (token.start_mark.line != token.end_mark.line) {
                        if (!continuation_indented(token.start_mark.line + 1, token.end_mark.line, block))
                            return refuse("scalar continuation line not indented", token);
                    }
                    break;
                }
                default:
                    break;
            }
            if (flow > 0 && first_on_line && token.type != YAML_FLOW_SEQUENCE_START_TOKEN &&
                token.type != YAML_FLOW_MAPPING_START_TOKEN && token.start_mark.line > 0 &&
                leading_spaces(token.start_mark.line) < block + 1)
                return refuse("flow content not indented", token);
            if (start != end && end < text_.size() && text_[end] == '#' && !separator(end - 1) &&
                token.type != YAML_STREAM_START_TOKEN)
                return refuse("comment without white space before it", token);
        }
    }

    // After a successful run: per anchor in the order of the text, whether a later alias uses it.
    std::vector<bool> referenced() && { return std::move(referenced_); }

private:
    std::string_view text_;
    yaml_parser_t parser_;
    std::vector<std::size_t> line_starts_;
    std::vector<std::size_t> char_offsets_;
    bool ascii_ = true;
    std::vector<bool> referenced_;
    std::map<std::string, std::size_t, std::less<>> anchors_;  // name: the ordinal of its latest anchor

    // Collections open at once, as the reader counts them (indentless sequences add none here).
    static bool too_deep(std::size_t block, int flow) {
        return block + static_cast<std::size_t>(flow) > kMaxNestingDepth;
    }

    std::size_t byte(const yaml_mark_t& mark) const {
        if (ascii_) return std::min(mark.index, text_.size());
        return mark.index < char_offsets_.size() ? char_offsets_[mark.index] : text_.size();
    }
    bool separator(std::size_t at) const {
        return at >= text_.size() || text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\n' || text_[at] == '\r';
    }
    bool flow_indicator(std::size_t at) const {
        return at < text_.size() && (text_[at] == ',' || text_[at] == '[' || text_[at] == ']' || text_[at] == '{' ||
                                     text_[at] == '}');
    }
    static std::string refuse(std::string_view why, const yaml_token_t& token) {
        return "YAML construct not supported (" + std::string(why) + ") at line " +
               std::to_string(token.start_mark.line + 1) + " column " + std::to_string(token.start_mark.column + 1);
    }
    std::string_view line(std::size_t index) const {
        if (index >= line_starts_.size()) return {};
        const std::size_t from = line_starts_[index];
        const std::size_t to = index + 1 < line_starts_.size() ? line_starts_[index + 1] : text_.size();
        std::string_view l = text_.substr(from, to - from);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
        return l;
    }
    int leading_spaces(std::size_t index) const {
        const std::string_view l = line(index);
        int n = 0;
        while (static_cast<std::size_t>(n) < l.size() && l[static_cast<std::size_t>(n)] == ' ') ++n;
        return n;
    }
    static bool blank(std::string_view l) { return l.find_first_not_of(" \t") == std::string_view::npos; }

    bool continuation_indented(std::size_t from, std::size_t to, int block) const {
        for (std::size_t i = from; i <= to && i < line_starts_.size(); ++i)
            if (!blank(line(i)) && leading_spaces(i) < block + 1) return false;
        return true;
    }

    // Header: indicator, then at most one indentation digit 1-9 and at most one chomping sign in either
    // order, then white space or a line break (libyaml reads the comment that may follow the white space).
    std::string block_scalar(std::size_t start, std::size_t end, int block) const {
        std::size_t i = start + 1;
        bool keep = false, chomping = false, explicit_indent = false;
        for (; i < text_.size(); ++i) {
            const char c = text_[i];
            if ((c == '+' || c == '-') && !chomping) {
                chomping = true;
                keep = c == '+';
            } else if (c >= '1' && c <= '9' && !explicit_indent) {
                explicit_indent = true;
            } else {
                break;
            }
        }
        if (!separator(i)) return "block scalar header";
        // libyaml loses a kept line break when only white space without a line feed follows the scalar.
        const bool last = text_.find_first_not_of(" \t\r\n", end) == std::string_view::npos;
        if ((end >= text_.size() || (keep && last)) && !text_.ends_with('\n'))
            return "block scalar at the end of a text without line feed";
        if (explicit_indent) return {};
        // Leading empty lines may not hold more spaces than the first content line.
        std::size_t ln = static_cast<std::size_t>(std::upper_bound(line_starts_.begin(), line_starts_.end(), start) -
                                                  line_starts_.begin());
        int most = 0;
        for (; ln < line_starts_.size(); ++ln) {
            const std::string_view l = line(ln);
            if (l.find_first_not_of(' ') != std::string_view::npos) {
                const int k = leading_spaces(ln);
                if (k > block && k < most) return "block scalar indentation";
                break;
            }
            most = std::max(most, static_cast<int>(l.size()));
        }
        return {};
    }
};

class YamlReader {
public:
    YamlReader(std::string_view text, std::vector<bool> referenced) : text_(text), referenced_(std::move(referenced)) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
    }
    ~YamlReader() { yaml_parser_delete(&parser_); }
    YamlReader(const YamlReader&) = delete;
    YamlReader& operator=(const YamlReader&) = delete;

    Parsed<json> run() {
        if (!loop()) return std::unexpected(error_);
        return std::move(root_);
    }

private:
    std::string_view text_;
    yaml_parser_t parser_;
    std::string error_;
    std::vector<Frame> stack_;
    std::map<std::string, Anchored, std::less<>> anchors_;
    std::vector<bool> referenced_;
    std::size_t anchors_seen_ = 0;
    Extent built_;     // built so far, copies included: sizes of anchored nodes
    Extent expanded_;  // copied for aliases: the limited amount
    std::size_t documents_ = 0;
    json root_;

    bool fail(std::string_view text) {
        error_ = text;
        return false;
    }
    bool fail_at(std::string_view text, const yaml_mark_t& mark) {
        error_ = std::string(text) + " at line " + std::to_string(mark.line + 1) + " column " +
                 std::to_string(mark.column + 1);
        return false;
    }
    bool type_error(std::string_view what, const yaml_mark_t& mark) {
        return fail_at("invalid type: " + std::string(what) + std::string(kTypeExpected), mark);
    }

    bool loop() {
        while (true) {
            yaml_event_t event;
            if (!yaml_parser_parse(&parser_, &event)) {
                const std::string problem = parser_.problem ? parser_.problem : "invalid YAML";
                return fail_at("YAML syntax error: " + problem, parser_.problem_mark);
            }
            std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> guard(&event, yaml_event_delete);
            switch (event.type) {
                case YAML_STREAM_END_EVENT:
                    if (documents_ == 0) return fail_at("YAML text holds no document", event.start_mark);
                    return true;
                case YAML_DOCUMENT_START_EVENT:
                    if (++documents_ > 1) return fail_at("YAML text holds more than one document", event.start_mark);
                    break;
                case YAML_SCALAR_EVENT:
                    if (!scalar(event)) return false;
                    break;
                case YAML_SEQUENCE_START_EVENT:
                case YAML_MAPPING_START_EVENT:
                    if (!start(event)) return false;
                    break;
                case YAML_SEQUENCE_END_EVENT:
                case YAML_MAPPING_END_EVENT: {
                    Frame frame = std::move(stack_.back());
                    stack_.pop_back();
                    const Extent size{built_.nodes - frame.at_start.nodes + 1, built_.bytes - frame.at_start.bytes};
                    if (!complete(std::move(frame.value), std::nullopt, frame.anchor, size, event.start_mark))
                        return false;
                    break;
                }
                case YAML_ALIAS_EVENT:
                    if (!alias(event)) return false;
                    break;
                default:
                    break;
            }
        }
    }

    // The anchor to keep a copy under: only one that an alias uses (the guard saw every anchor and alias).
    std::optional<std::string> anchor_of(const unsigned char* anchor) {
        if (!anchor) return std::nullopt;
        const std::size_t ordinal = anchors_seen_++;
        if (ordinal < referenced_.size() && !referenced_[ordinal]) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(anchor));
    }

    // The document's own nodes and text are bounded by its size; what aliases copy is not.
    bool count_copy(const yaml_mark_t& mark, const Extent& size) {
        expanded_.nodes += size.nodes;
        expanded_.bytes += size.bytes;
        if (expanded_.nodes > kMaxYamlExpandedNodes || expanded_.bytes > kMaxYamlExpandedBytes)
            return fail_at("YAML document too large once aliases are expanded", mark);
        return true;
    }

    bool start(const yaml_event_t& event) {
        const bool mapping = event.type == YAML_MAPPING_START_EVENT;
        const unsigned char* tag = mapping ? event.data.mapping_start.tag : event.data.sequence_start.tag;
        const unsigned char* anchor = mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
        if (tag) {
            const std::string_view t(reinterpret_cast<const char*>(tag));
            const std::string_view wanted = mapping ? "tag:yaml.org,2002:map" : "tag:yaml.org,2002:seq";
            if (t != "!" && t != wanted) return type_error("tagged " + std::string(t), event.start_mark);
        }
        if (stack_.size() >= kMaxNestingDepth) return fail_at("YAML nesting too deep", event.start_mark);
        ++built_.nodes;
        stack_.push_back(Frame{mapping, mapping ? json::object() : json::array(), anchor_of(anchor), built_, {}});
        return true;
    }

    bool scalar(const yaml_event_t& event) {
        const auto& sc = event.data.scalar;
        const std::string text(reinterpret_cast<const char*>(sc.value), sc.length);
        json value;
        ++built_.nodes;
        built_.bytes += text.size();
        const bool is_key = !stack_.empty() && stack_.back().mapping && !stack_.back().key;
        if (sc.tag) {
            const std::string_view tag(reinterpret_cast<const char*>(sc.tag));
            if (!tagged(tag, text, value, event.start_mark)) return false;
        } else if (sc.style == YAML_PLAIN_SCALAR_STYLE && !is_key) {
            if (!plain(text, value, event.start_mark)) return false;
        } else {
            value = text;
        }
        const bool unresolved = is_key && !sc.tag && sc.style == YAML_PLAIN_SCALAR_STYLE;
        return complete(std::move(value), text, anchor_of(sc.anchor), Extent{1, text.size()}, event.start_mark,
                        unresolved);
    }

    bool plain(const std::string& text, json& value, const yaml_mark_t& mark) {
        switch (resolve_plain_value(text, &value, false)) {
            case PlainKind::NonFinite: return fail(kNonFiniteNumber);
            case PlainKind::TooBig: return type_error("integer needing more than 64 bits", mark);
            case PlainKind::String: value = text; break;
            default: break;
        }
        return true;
    }

    bool tagged(std::string_view tag, const std::string& text, json& value, const yaml_mark_t& mark) {
        if (tag == "!") {
            value = text;
            return true;
        }
        if (!tag.starts_with(kTagPrefix)) return type_error("tagged " + std::string(tag), mark);
        const std::string_view name = tag.substr(kTagPrefix.size());
        if (name == "str") {
            value = text;
            return true;
        }
        const PlainKind kind = resolve_plain_value(text, &value, true);
        // The scalar may be a credential: the message names only its place.
        const auto mismatch = [&] { return type_error("scalar under !!" + std::string(name), mark); };
        if (name == "null") return kind == PlainKind::Null ? true : mismatch();
        if (name == "bool") return kind == PlainKind::Bool ? true : mismatch();
        if (name == "int") {
            if (kind == PlainKind::TooBig) return type_error("integer needing more than 64 bits", mark);
            return kind == PlainKind::Int ? true : mismatch();
        }
        if (name == "float") {
            if (kind == PlainKind::NonFinite) return fail(kNonFiniteNumber);
            if (kind == PlainKind::Int || kind == PlainKind::TooBig) {
                if (!float_form(text)) return mismatch();  // hexadecimal and friends are no floats
                const double d = decimal_to_double(text[0] == '+' ? std::string_view(text).substr(1) : text);
                if (!std::isfinite(d)) return fail(kNonFiniteNumber);
                value = d;
                return true;
            }
            return kind == PlainKind::Float ? true : mismatch();
        }
        return type_error("tagged " + std::string(tag), mark);
    }

    bool alias(const yaml_event_t& event) {
        const std::string name(reinterpret_cast<const char*>(event.data.alias.anchor));
        const auto it = anchors_.find(name);
        if (it == anchors_.end()) return fail_at("unknown YAML anchor", event.start_mark);
        // Counted whole, so an alias of a node that itself holds copies pays for those copies again.
        const Extent size = it->second.extent;
        if (!count_copy(event.start_mark, size)) return false;
        built_.nodes += size.nodes;
        built_.bytes += size.bytes;
        const Anchored& source = it->second;
        // A key takes only the text, a value only the value: one copy of a long string, not two.
        if (!stack_.empty() && stack_.back().mapping && !stack_.back().key)
            return complete(json(), source.scalar_text, std::nullopt, size, event.start_mark);
        json value;
        if (!source.unresolved)
            value = source.value;
        else if (!plain(*source.scalar_text, value, event.start_mark))
            return false;
        return complete(std::move(value), std::nullopt, std::nullopt, size, event.start_mark);
    }

    bool complete(json value, std::optional<std::string> scalar_text, const std::optional<std::string>& anchor,
                  const Extent& size, const yaml_mark_t& mark, bool unresolved = false) {
        if (anchor) {
            // Keeping the copy is work an alias causes, so it counts like the alias's own copy.
            if (!count_copy(mark, size)) return false;
            anchors_[*anchor] = Anchored{value, scalar_text, size, unresolved};
        }
        if (stack_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Frame& top = stack_.back();
        if (!top.mapping) {
            top.value.get_ref<json::array_t&>().push_back(std::move(value));
            return true;
        }
        if (!top.key) {
            if (!scalar_text) return type_error("mapping or sequence as a mapping key", mark);
            top.key = std::move(*scalar_text);
            return true;
        }
        std::string key = std::move(*top.key);
        top.key.reset();
        if (key == "<<") return fail(kDuplicateOrMergeKey);
        auto [it, inserted] = top.value.get_ref<json::object_t&>().emplace(std::move(key), std::move(value));
        (void)it;
        if (!inserted) return fail(kDuplicateOrMergeKey);
        return true;
    }
};

}  // namespace

PlainKind resolve_plain(std::string_view text) { return resolve_plain_value(text, nullptr, false); }

Parsed<nlohmann::json> read_unique_json(std::string_view text) {
    return read_json(text, JsonSyntax::Json, DuplicateKeys::Reject, BigIntegers::Refuse);
}

Parsed<nlohmann::json> read_unique_json5(std::string_view text) {
    return read_json(text, JsonSyntax::Json5, DuplicateKeys::Reject, BigIntegers::Refuse);
}

Parsed<nlohmann::json> read_unique_yaml(std::string_view text) {
    TokenGuard guard(text);
    if (std::string refusal = guard.run(); !refusal.empty()) return std::unexpected(std::move(refusal));
    return YamlReader(text, std::move(guard).referenced()).run();
}

Parsed<Unique> Unique::from_json(std::string_view text) {
    auto read = read_unique_json(text);
    if (!read) return std::unexpected(std::move(read.error()));
    return Unique{std::move(*read)};
}
Parsed<Unique> Unique::from_json5(std::string_view text) {
    auto read = read_unique_json5(text);
    if (!read) return std::unexpected(std::move(read.error()));
    return Unique{std::move(*read)};
}
Parsed<Unique> Unique::from_yaml(std::string_view text) {
    auto read = read_unique_yaml(text);
    if (!read) return std::unexpected(std::move(read.error()));
    return Unique{std::move(*read)};
}

}  // namespace norvex::formats
