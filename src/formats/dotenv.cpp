#include "formats/dotenv.hpp"

#include "utils/utf8.hpp"

namespace norvex::formats {
namespace dotenv_detail {

bool LineReader::next(std::string_view& line) {
    if (rest_.empty()) return false;
    const std::size_t lf = rest_.find('\n');
    line = rest_.substr(0, lf);
    rest_.remove_prefix(lf == std::string_view::npos ? rest_.size() : lf + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
}

bool valid_key(std::string_view key) {
    if (key.empty()) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(key[0])) return false;
    for (char c : key)
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

bool unclosed_quote(std::string_view value) {
    if (value.empty()) return false;
    const char q = value.front();
    if (q != '"' && q != '\'') return false;
    return value.back() != q;
}

}  // namespace dotenv_detail

namespace {

using namespace dotenv_detail;

constexpr std::string_view kExport = "export ";

std::string_view drop_export(std::string_view trimmed) {
    if (trimmed.starts_with(kExport)) trimmed.remove_prefix(kExport.size());
    return trimmed;
}

bool false_form(std::string_view v) { return v == "0" || v == "false" || v == "'false'" || v == "\"false\""; }

bool unsafe_value(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size()) {
        char32_t cp = static_cast<unsigned char>(value[i]);
        std::size_t n = 1;
        if (cp >= 0x80) {
            n = utf8_decode(value, i, cp);
            if (n == 0) return true;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '$' || cp == '\'' || cp == '\\' || cp == '`') return true;
        i += n;
    }
    return false;
}

}  // namespace

Parsed<std::string> merge_env(std::string_view text, const std::vector<EnvUpdate>& updates) {
    for (const auto& [key, value] : updates)
        if (unsafe_value(value)) return std::unexpected(std::string("Credential/model contains unsafe dotenv characters"));
    std::string out;
    out.reserve(text.size() + 64);
    LineReader lines(text);
    for (std::string_view line; lines.next(line);) {
        const std::string_view trimmed = trim_unicode(line);
        if (trimmed.empty() || trimmed.front() == '#') {
            out.append(line);
            out += '\n';
            continue;
        }
        const std::string_view rest = drop_export(trimmed);
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos)
            return std::unexpected(std::string("Unsupported dotenv syntax; original preserved"));
        const std::string_view key = trim_unicode(rest.substr(0, eq));
        if (!valid_key(key)) return std::unexpected(std::string("Unsupported dotenv key; original preserved"));
        const std::string_view value = trim_unicode(rest.substr(eq + 1));
        if (unclosed_quote(value)) return std::unexpected(std::string("Multiline dotenv is not safely editable"));
        if ((key == "GOOGLE_GENAI_USE_VERTEXAI" || key == "GOOGLE_GENAI_USE_GCA") && !false_form(value))
            return std::unexpected(
                std::string("Gemini dotenv selects Vertex/Google authentication; resolve before switching"));
        bool updated = false;
        for (const auto& update : updates) updated = updated || update.first == key;
        if (!updated) {
            out.append(line);
            out += '\n';
        }
    }
    for (const auto& [key, value] : updates) {
        out += key;
        out += "='";
        out += value;
        out += "'\n";
    }
    return out;
}

Parsed<std::map<std::string, std::string>> dotenv_values(std::string_view text) {
    if (auto checked = merge_env(text, {}); !checked) return std::unexpected(std::move(checked.error()));
    std::map<std::string, std::string> values;
    LineReader lines(text);
    for (std::string_view line; lines.next(line);) {
        const std::string_view rest = drop_export(trim_unicode(line));
        if (rest.empty() || rest.front() == '#') continue;
        const std::size_t eq = rest.find('=');
        std::string_view value = trim_unicode(rest.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        } else {
            const std::size_t comment = value.find(" #");
            if (comment != std::string_view::npos) value = trim_unicode(value.substr(0, comment));
        }
        if (value.find_first_of("$\\`") != std::string_view::npos)
            return std::unexpected(std::string("Dynamic dotenv values cannot be resolved safely"));
        values.emplace(std::string(trim_unicode(rest.substr(0, eq))), std::string(value));
    }
    return values;
}

}  // namespace norvex::formats
