// libFuzzer target: connection inspection over every client type never fails other than with a message, never
// names a provider it was not given, and a file set that a built-in renderer rewrote reads back as connected.
//
// Input: the first byte picks the client type; the rest is the file set, files separated by NUL bytes, a file
// that is the single byte 0x01 being absent.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/client_adapter.hpp"
#include "adapters/inspect.hpp"
#include "config/config_file.hpp"
#include "fuzz_check.hpp"

using namespace norvex;
using namespace norvex::adapters;
using norvex::fuzz::check;

// The fuzz build has no file layer, but the lookup tables' file-set reader refers to it. Inspection of
// contents never reads a file, so reaching this stand-in is itself a failure.
__attribute__((weak)) config_file::ConfigResult<std::optional<std::string>> config_file::read_optional(
    const std::filesystem::path&) {
    check(false, "inspection of contents read a file");
    return std::nullopt;
}

namespace {

const char* const kTypes[] = {
    "claude-code", "codex",     "codex-desktop",   "gemini-cli",     "opencode",       "opencode-desktop",
    "kimi-cli",    "kilo",      "hermes",          "openclaw",       "grok-build",     "copilot-cli",
    "antigravity", "antigravity-cli", "claude-desktop", "cursor",    "cursor-desktop", "windsurf",
    "deepseek",    "deepseek-harness", "workbuddy", "workbuddy-ai",  "unknown",
};

Provider provider(std::string id, std::string protocol, std::string base_url) {
    Provider p;
    p.id = std::move(id);
    p.name = "Provider " + p.id;
    p.protocol = std::move(protocol);
    p.base_url = std::move(base_url);
    p.is_active = true;
    return p;
}

// The protocol each built-in renderer is fuzzed with; none for the types rendered elsewhere.
std::optional<std::string> built_in_protocol(std::string_view type) {
    if (type == "claude-code" || type == "kimi-cli" || type == "deepseek") return "anthropic";
    if (type == "gemini-cli") return "gemini";
    if (type == "codex" || type == "codex-desktop" || type == "opencode" || type == "opencode-desktop" ||
        type == "cursor" || type == "windsurf" || type == "antigravity")
        return "openai";
    return std::nullopt;
}

void check_connection(const ClientConnection& c, const std::vector<Provider>& rows) {
    check(c.provider_id.has_value() == c.provider_name.has_value(), "provider id without name");
    if (c.provider_id) {
        bool known = false;
        for (const auto& row : rows) known |= row.id == *c.provider_id && row.name == *c.provider_name;
        check(known, "named a provider that was not given");
    }
    if (c.configured) check(c.model_name && !c.model_name->empty(), "configured without a model");
    check(!c.summary.empty(), "empty summary");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const norvex::fuzz::CpuBound cpu_bound(data, size);
    if (size < 1) return 0;
    const std::string type = kTypes[data[0] % std::size(kTypes)];
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    CurrentTexts files;
    std::size_t start = 0;
    while (files.size() < 4) {
        const std::size_t end = rest.find('\0', start);
        const std::string_view part = rest.substr(start, end == std::string_view::npos ? end : end - start);
        files.push_back(part == "\x01" ? std::nullopt : std::optional<std::string>(part));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }

    const std::string origin(SERVICE_API_ORIGIN);
    const std::vector<Provider> rows = {
        provider("desktop", built_in_protocol(type).value_or("openai"),
                 type == "kimi-cli" ? origin : origin + "/v1"),
        provider("plain", "openai", "https://api.openai.com/v1"),
        provider("twin", "anthropic", "https://api.anthropic.com/"),
        provider("twin2", "anthropic", "https://api.anthropic.com"),
    };
    const auto before = inspect_contents(type, files, rows);
    if (before) check_connection(*before, rows);

    const auto protocol = built_in_protocol(type);
    if (!protocol || !before) return 0;
    // Another managed-looking member sorts before ours in the editors' settings and is read first.
    if ((type == "cursor" || type == "windsurf") && rest.find("norvex-") != std::string_view::npos) return 0;
    Provider chosen = rows.front();
    chosen.api_key = "nvx-fuzz-key";
    std::vector<Model> selection(2);
    for (std::size_t i = 0; i < selection.size(); ++i) {
        selection[i].name = i == 0 ? "a" : "b";
        selection[i].provider_id = chosen.id;
        selection[i].is_active = true;
    }
    const std::optional<std::string> version = type == "kimi-cli" ? "2.0.1" : "2";
    const auto rendered = render_models(type, version, files, chosen, selection);
    if (!rendered) return 0;
    const auto after = inspect_contents(type, as_current(*rendered), rows);
    check(after.has_value(), "rendered files do not inspect");
    check_connection(*after, rows);
    check(after->configured, "rendered files are not configured");
    check(after->model_name == std::optional<std::string>("a"), "rendered default model not read back");
    check(after->provider_id == std::optional<std::string>("desktop"), "rendered provider not matched");
    return 0;
}
