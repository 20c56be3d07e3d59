#include "platform/shell/page_call.hpp"

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

#include "formats/json_reader.hpp"

namespace norvex::shell {

namespace {

// Stands for a lone surrogate while the text is read again; a noncharacter, so no page text needs it.
constexpr std::string_view kMark = "\xEF\xBF\xBF";  // U+FFFF
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

using Members = Json::object_t::Container;

std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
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
std::optional<std::string> mark_lone_surrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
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

bool has_mark(const std::string& text) { return text.find(kMark) != std::string::npos; }

// Whether `value` holds, anywhere, a part cut for nesting too deep or (with `marks`) a marked surrogate.
// Walked with a list of its own rather than the stack, whatever the value's depth.
bool unreadable(const Json& value, bool marks) {
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json& item = *pending.back();
        pending.pop_back();
        if (item.is_discarded()) return true;
        if (item.is_string()) {
            if (marks && has_mark(item.get_ref<const std::string&>())) return true;
        } else if (item.is_array()) {
            for (const auto& element : item) pending.push_back(&element);
        } else if (item.is_object()) {
            for (auto it = item.begin(); it != item.end(); ++it) {
                if (marks && has_mark(it.key())) return true;
                pending.push_back(&it.value());
            }
        }
    }
    return false;
}

std::string replaced(std::string text) {
    for (auto at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at + kReplacement.size()))
        text.replace(at, kMark.size(), kReplacement);
    return text;
}

// The members of one object, in order, as JSON text reads them: a repeated key keeps its first place and
// takes the last value. The key index keeps each insertion logarithmic, where the object's own lookup is
// a linear search.
class MemberList {
public:
    explicit MemberList(Json& object) : members_(object.get_ref<Json::object_t&>()) {}

    Json& slot(std::string&& key) {
        auto [at, fresh] = index_.try_emplace(key, members_.size());
        if (fresh) members_.emplace_back(std::move(key), Json());
        return members_[at->second].second;
    }

private:
    Members& members_;
    std::map<std::string, std::size_t, std::less<>> index_;
};

// Builds the call as nlohmann's own reader would, but with the member list above, and with every array or
// object nested deeper than the readers' limit (counting the call itself as the first level) left out and
// an unreadable value in its place.
class CallBuilder {
public:
    explicit CallBuilder(Json& root) : root_(root) { open_.reserve(formats::kMaxNestingDepth); }

    bool cut() const { return cut_; }

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool value) { return put(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
    bool string(Json::string_t& value) { return put(Json(std::move(value))); }
    bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return start(Json::value_t::object); }
    bool start_array(std::size_t) { return start(Json::value_t::array); }
    bool end_object() { return end(); }
    bool end_array() { return end(); }

    bool key(Json::string_t& key) {
        if (skipped_ == 0) slot_ = &open_.back().members->slot(std::move(key));
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    struct Open {
        Json* value;
        std::optional<MemberList> members;  // objects only
    };

    Json& place(Json&& value) {
        if (open_.empty()) return root_ = std::move(value);
        Json& parent = *open_.back().value;
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return items.back();
        }
        return *slot_ = std::move(value);
    }

    bool put(Json&& value) {
        if (skipped_ == 0) place(std::move(value));
        return true;
    }

    bool start(Json::value_t kind) {
        if (skipped_ > 0 || open_.size() >= formats::kMaxNestingDepth) {
            if (skipped_++ == 0) {
                place(Json(Json::value_t::discarded));
                cut_ = true;
            }
            return true;
        }
        Json& value = place(Json(kind));
        open_.push_back(Open{&value, std::nullopt});
        if (kind == Json::value_t::object) open_.back().members.emplace(value);
        return true;
    }

    bool end() {
        if (skipped_ > 0) --skipped_;
        else open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Open> open_;  // the arrays and objects still open, outermost first
    Json* slot_ = nullptr;    // where the value after the last key goes
    std::size_t skipped_ = 0;  // levels of the part being left out
    bool cut_ = false;
};

struct Parsed {
    Json call;
    bool cut = false;
};

std::optional<Parsed> parse(std::string_view text) {
    Parsed out;
    CallBuilder builder(out.call);
    if (!Json::sax_parse(text, &builder)) return std::nullopt;
    out.cut = builder.cut();
    return out;
}

}  // namespace

std::optional<PageCall> read_page_call(std::string_view text) {
    auto parsed = parse(text);
    const bool strict = parsed.has_value();
    if (!strict) {
        auto marked = mark_lone_surrogates(text);
        if (!marked) return std::nullopt;
        parsed = parse(*marked);
        if (!parsed) return std::nullopt;
    }
    Json& call = parsed->call;
    if (!call.is_object()) return std::nullopt;
    auto token = call.find("token");
    auto cmd = call.find("cmd");
    if (token == call.end() || !token->is_string() || cmd == call.end() || !cmd->is_string()) return std::nullopt;
    PageCall out{token->get<std::string>(), cmd->get<std::string>(), Json::object()};
    if (auto args = call.find("args"); args != call.end()) out.args = std::move(*args);
    if (strict && !parsed->cut) return out;

    const bool marks = !strict;
    if (marks) {
        out.token = replaced(std::move(out.token));
        out.cmd = replaced(std::move(out.cmd));
    }
    if (!out.args.is_object()) {
        if (unreadable(out.args, marks)) out.args = Json(Json::value_t::discarded);
        return out;
    }
    if (!marks) {
        for (auto& member : out.args.get_ref<Json::object_t&>()) {
            if (unreadable(member.second, false)) member.second = Json(Json::value_t::discarded);
        }
        return out;
    }
    // Two keys may read alike once their marks are replaced: as with a repeated key, the last value wins.
    Json args = Json::object();
    MemberList members(args);
    for (auto& [key, value] : out.args.get_ref<Json::object_t&>()) {
        members.slot(replaced(key)) = unreadable(value, true) ? Json(Json::value_t::discarded) : std::move(value);
    }
    out.args = std::move(args);
    return out;
}

}  // namespace norvex::shell
