/*
 * Admits only four address schemes and passes accepted addresses to GIO's default launcher,
 * reporting a refusal or a launch failure as an AppError.
 */
#include "platform/shell/opener.hpp"

#include <gio/gio.h>

#include <string>

namespace norvex::shell {

bool openable_address(std::string_view url) {
    for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"}) {
        // Needs at least one character after the prefix, so a bare "tel:" is refused; the match is
        // case-sensitive.
        if (url.size() > prefix.size() && url.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

Result<void> open_address(std::string_view url) {
    if (!openable_address(url)) return fail(AppError::invalid_input("unsupported address"));
    std::string address(url);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no handler";
        if (error) g_error_free(error);
        return fail(AppError::other(text));
    }
    return {};
}

}  // namespace norvex::shell
