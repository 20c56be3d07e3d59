/*
 * Hands out the application's fixed identity, window settings and updater settings, each a
 * function-local static built on first call and shared afterwards.
 */
#include "platform/app_context.hpp"

#ifndef NORVEX_UPDATER_PUBKEY
#define NORVEX_UPDATER_PUBKEY ""
#endif

namespace norvex {

const AppIdentity& app_identity() {
    static const AppIdentity identity;
    return identity;
}

const WindowSettings& main_window_settings() {
    static const WindowSettings settings;
    return settings;
}

const UpdaterSettings& updater_settings() {
    static const UpdaterSettings settings{.pubkey = NORVEX_UPDATER_PUBKEY};
    return settings;
}

}  // namespace norvex
