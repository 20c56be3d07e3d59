#pragma once
// The fixed description of the application: identity, its one window and the self-update settings.
#include <string>
#include <string_view>

namespace norvex {

struct AppIdentity {
    std::string_view product_name = "Norvex";
    std::string_view version = NORVEX_VERSION;
    std::string_view identifier = "com.norvex.app";
    std::string_view description = "Norvex - Unified AI Coding Tools Manager";
    std::string_view package_name = "norvex";
};

struct WindowSettings {
    std::string_view label = "main";
    std::string_view title = "Norvex";
    int width = 1200;
    int height = 800;
    int min_width = 800;
    int min_height = 600;
};

// The self-update facility's section of the context. The endpoint follows the service site's origin;
// the public key is a build setting (NORVEX_UPDATER_PUBKEY): without one, no release is offered.
struct UpdaterSettings {
    std::string_view endpoint_path = "/api/desktop/releases/{{target}}/{{arch}}/{{current_version}}";
    std::string pubkey;
    bool require_signed_version = true;
    std::string_view windows_install_mode = "passive";
};

const AppIdentity& app_identity();
const WindowSettings& main_window_settings();
const UpdaterSettings& updater_settings();

}  // namespace norvex
