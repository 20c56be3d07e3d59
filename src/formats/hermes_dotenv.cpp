#include "formats/hermes_dotenv.hpp"

#include <unordered_set>

#include "formats/dotenv.hpp"
#include "utils/utf8.hpp"

namespace norvex::formats {

Parsed<std::vector<EnvLine>> env_lines(std::string_view text) {
    std::vector<EnvLine> lines;
    std::unordered_set<std::string> keys;
    for (const std::string_view line : dotenv_detail::split_lines(text)) {
        std::string_view rest = trim_unicode(line);
        if (rest.empty() || rest.front() == '#') {
            lines.push_back(EnvLine{std::string(line), std::nullopt, {}});
            continue;
        }
        if (rest.size() >= 7 && rest.starts_with("export ")) rest.remove_prefix(7);
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return std::unexpected(std::string("Unsupported Hermes dotenv syntax"));
        const std::string_view key = trim_unicode(rest.substr(0, eq));
        const std::string_view value = trim_unicode(rest.substr(eq + 1));
        if (!dotenv_detail::valid_key(key) || !keys.emplace(key).second)
            return std::unexpected(std::string("Invalid or duplicate Hermes dotenv key; original preserved"));
        const bool quoted = !value.empty() && (value.front() == '"' || value.front() == '\'');
        if ((quoted && (value.size() < 2 || value.back() != value.front())) ||
            value.find('\0') != std::string_view::npos)
            return std::unexpected(std::string("Multiline Hermes dotenv is not safely editable"));
        lines.push_back(EnvLine{std::string(line), std::string(key), std::string(value)});
    }
    return lines;
}

Parsed<std::optional<std::string>> env_value(std::string_view text, std::string_view key) {
    auto lines = env_lines(text);
    if (!lines) return std::unexpected(std::move(lines.error()));
    for (const auto& line : *lines) {
        if (!line.key || *line.key != key) continue;
        std::string_view v = line.value;
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return std::optional<std::string>(std::string(v));
    }
    return std::optional<std::string>();
}

Parsed<std::string> env_write(std::string_view text, std::string_view key, std::string_view value) {
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E || c == '"' || c == '$' || c == '\'' || c == '\\' || c == '`')
            return std::unexpected(std::string("Credential cannot be safely represented in Hermes dotenv"));
    }
    if (!dotenv_detail::valid_key(key))
        return std::unexpected(std::string("Invalid or duplicate Hermes dotenv key; original preserved"));
    auto lines = env_lines(text);
    if (!lines) return std::unexpected(std::move(lines.error()));
    std::string out;
    out.reserve(text.size() + key.size() + value.size() + 4);
    for (const auto& line : *lines) {
        if (line.key && *line.key == key) continue;
        out += line.text;
        out += '\n';
    }
    out.append(key);
    out += "='";
    out.append(value);
    out += "'\n";
    return out;
}

}  // namespace norvex::formats
