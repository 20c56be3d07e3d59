#include "formats/hermes_dotenv.hpp"

#include <set>

#include "formats/dotenv.hpp"
#include "utils/utf8.hpp"

namespace norvex::formats {
namespace {

// Checks every line in order and hands each to `each`; the first refusal ends the walk. Nothing is kept per
// line but the keys seen, in an ordered set: the key names come from the file, and a hash set of them could
// be made to degrade to one long chain.
template <class Each>
std::optional<std::string> walk_lines(std::string_view text, Each&& each) {
    std::set<std::string_view, std::less<>> keys;
    dotenv_detail::LineReader reader(text);
    for (std::string_view line; reader.next(line);) {
        std::string_view rest = trim_unicode(line);
        if (rest.empty() || rest.front() == '#') {
            each(EnvLine{line, std::nullopt, {}});
            continue;
        }
        if (rest.size() >= 7 && rest.starts_with("export ")) rest.remove_prefix(7);
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return std::string("Unsupported Hermes dotenv syntax");
        const std::string_view key = trim_unicode(rest.substr(0, eq));
        const std::string_view value = trim_unicode(rest.substr(eq + 1));
        if (!dotenv_detail::valid_key(key) || !keys.insert(key).second)
            return std::string("Invalid or duplicate Hermes dotenv key; original preserved");
        const bool quoted = !value.empty() && (value.front() == '"' || value.front() == '\'');
        if ((quoted && (value.size() < 2 || value.back() != value.front())) ||
            value.find('\0') != std::string_view::npos)
            return std::string("Multiline Hermes dotenv is not safely editable");
        each(EnvLine{line, key, value});
    }
    return std::nullopt;
}

}  // namespace

Parsed<std::vector<EnvLine>> env_lines(std::string_view text) {
    std::vector<EnvLine> lines;
    if (auto refused = walk_lines(text, [&](const EnvLine& line) { lines.push_back(line); }))
        return std::unexpected(std::move(*refused));
    return lines;
}

Parsed<std::optional<std::string>> env_value(std::string_view text, std::string_view key) {
    std::optional<std::string_view> found;
    const auto refused = walk_lines(text, [&](const EnvLine& line) {
        if (!found && line.key && *line.key == key) found = line.value;
    });
    if (refused) return std::unexpected(std::move(*refused));
    if (!found) return std::optional<std::string>();
    std::string_view v = *found;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return std::optional<std::string>(std::string(v));
}

Parsed<std::string> env_write(std::string_view text, std::string_view key, std::string_view value) {
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E || c == '"' || c == '$' || c == '\'' || c == '\\' || c == '`')
            return std::unexpected(std::string("Credential cannot be safely represented in Hermes dotenv"));
    }
    if (!dotenv_detail::valid_key(key))
        return std::unexpected(std::string("Invalid or duplicate Hermes dotenv key; original preserved"));
    std::string out;
    out.reserve(text.size() + key.size() + value.size() + 5);
    const auto refused = walk_lines(text, [&](const EnvLine& line) {
        if (line.key && *line.key == key) return;
        out.append(line.text);
        out += '\n';
    });
    if (refused) return std::unexpected(std::move(*refused));
    out.append(key);
    out += "='";
    out.append(value);
    out += "'\n";
    return out;
}

}  // namespace norvex::formats
