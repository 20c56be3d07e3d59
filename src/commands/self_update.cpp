/*
 * Adapters for checking and installing releases. updater_config builds one UpdaterConfig from
 * platform defaults, updater settings, host facts and account TLS material. The install path
 * streams progress messages to a page channel and passes install and restart callbacks to
 * install_release.
 */
#include "commands/self_update.hpp"

#include "commands/account.hpp"
#include "commands/adapter.hpp"
#include "platform/app_context.hpp"
#include "self_update/archive.hpp"

namespace norvex {

self_update::UpdaterConfig updater_config(const AppState& state) {
    auto config = self_update::platform_config();
    const UpdaterSettings& settings = updater_settings();
    // The endpoint is the service site followed by the settings' path, or the path alone when
    // there are no host facts.
    config.endpoint = (state.host ? state.host->service.site : std::string()) + std::string(settings.endpoint_path);
    config.pubkey = settings.pubkey;
    config.require_signed_version = settings.require_signed_version;
    config.current_version = std::string(app_identity().version);
    config.extra_ca_pem = account_context(state).service.extra_ca_pem;
    // An unset or empty TMPDIR falls back to "/tmp".
    config.temp_root = state.env.get_nonempty("TMPDIR").value_or("/tmp");
    return config;
}

CommandResult cmd_desktop_check_release(AppState& state, const Arguments& args) {
    NORVEX_NEED(update, "update state");
    return self_update::check_release(*state.update, updater_config(state));
}

CommandResult cmd_desktop_install_release(AppState& state, const Arguments& args) {
    NORVEX_ARG(version, args.text("version"));
    NORVEX_ARG(progress, args.channel("progress"));
    NORVEX_NEED(update, "update state");

    const auto config = updater_config(state);
    self_update::Installer installer;
    // A missing executable path is not rejected here. It fails only when the installer actually
    // runs.
    const auto self = state.host ? state.host->self_executable : std::nullopt;
    // Captures config by reference, which holds because install_release runs within this
    // function's scope.
    installer.install = [self, &config](const std::filesystem::path& archive,
                                        const self_update::ArchiveCheck& check) -> Result<void> {
        if (!self) return fail(AppError::other("the program does not know its own path"));
        return self_update::install_executable(archive, check, *self, config.max_archive);
    };
    // Does nothing when no app handle is present.
    installer.restart = [app = state.app] {
        if (app) app->request_restart();
    };
    // Each progress message is forwarded unchanged to the page over the channel.
    return self_update::install_release(*state.update, config, version,
                                        [&](Json message) { progress.send(std::move(message)); }, installer);
}

}  // namespace norvex
