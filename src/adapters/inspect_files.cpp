// Inspection of a detected client: its file set read through the guarded reads. Kept apart from the
// readers so that they link without the file layer.
#include "adapters/adapter_tables.hpp"
#include "adapters/inspect.hpp"
#include "config/config_paths.hpp"

namespace norvex::adapters {

Outcome<ClientConnection> inspect(const Environment& env, const Client& client, const std::vector<Provider>& providers,
                                  std::string_view api_origin) {
    const std::string& type = client.client_type;
    if (type == "opencode" || type == "opencode-desktop") {
        const auto& version = client.version;
        if (!version || std::string_view(*version).substr(0, version->find('.')) != "2")
            return std::unexpected(std::string("Unsupported OpenCode version"));
    }
    auto paths = config_file::client_config_paths(env, client);
    if (!paths) return std::unexpected(std::move(paths.error()));
    auto contents = prepare_changes(*paths);
    if (!contents) return std::unexpected(std::move(contents.error()));
    // Codex Desktop is read through the user's default Codex configuration alone; no key file counts.
    if (type == "codex-desktop") {
        const std::optional<std::string> user_default = contents->size() >= 3 ? (*contents)[2] : std::nullopt;
        return inspect_contents(type, {user_default, std::nullopt}, providers, api_origin);
    }
    return inspect_contents(type, *contents, providers, api_origin);
}

}  // namespace norvex::adapters
