/*
 * Turns the account commands from the shell into calls on the account layer. Each handler reads
 * its arguments with NORVEX_ARG, which returns the rejection before anything else runs. It then
 * builds a fresh context from the app state and passes it on.
 */
#include "commands/account.hpp"

#include <fstream>
#include <iterator>

#include "commands/adapter.hpp"

namespace norvex {

// A test CA is a few kilobytes; anything much larger is not one.
std::string read_extra_ca(const std::filesystem::path& path) {
    // An empty path, a file that cannot be opened and a file over one mebibyte all give empty
    // text.
    if (path.empty()) return {};
    std::ifstream in(path, std::ios::binary);
    std::string text;
    if (in) text.assign(std::istreambuf_iterator<char>(in), {});
    if (text.size() > 1'048'576) text.clear();
    return text;
}

account::Context account_context(const AppState& state) {
    // Created on the first call and shared by every later context.
    static const std::shared_ptr<keychain::Store> store = keychain::system_store();
    account::Context ctx;
    // Without host facts, the site and extra CA keep their defaults.
    if (state.host) {
        ctx.service.site = state.host->service.site;
        ctx.service.extra_ca_pem = read_extra_ca(state.host->service.extra_ca_file);
    }
    ctx.keychain = store;
    // The opener keeps its own reference to app; it returns false when there is no app or when
    // open_url fails.
    ctx.open_browser = [app = state.app](const std::string& url) { return app && app->open_url(url).has_value(); };
    return ctx;
}

CommandResult cmd_desktop_login_start(AppState& state, const Arguments& args) {
    NORVEX_ARG(mode, args.optional_text("mode"));
    auto ctx = account_context(state);
    return account::desktop_login_start(ctx, mode);
}

CommandResult cmd_desktop_login_password(AppState& state, const Arguments& args) {
    NORVEX_ARG(username, args.text("username"));
    NORVEX_ARG(password, args.text("password"));
    NORVEX_ARG(turnstile, args.optional_text("turnstileToken"));
    auto ctx = account_context(state);
    return account::desktop_login_password(ctx, username, password, turnstile);
}

CommandResult cmd_desktop_register(AppState& state, const Arguments& args) {
    NORVEX_ARG(email, args.text("email"));
    NORVEX_ARG(password, args.text("password"));
    NORVEX_ARG(code, args.text("code"));
    auto ctx = account_context(state);
    return account::desktop_register(ctx, email, password, code);
}

CommandResult cmd_desktop_register_verification(AppState& state, const Arguments& args) {
    NORVEX_ARG(email, args.text("email"));
    auto ctx = account_context(state);
    return account::desktop_register_verification(ctx, email);
}

CommandResult cmd_desktop_login_two_factor(AppState& state, const Arguments& args) {
    NORVEX_ARG(code, args.text("code"));
    auto ctx = account_context(state);
    return account::desktop_login_two_factor(ctx, code);
}

CommandResult cmd_desktop_models(AppState& state, const Arguments& args) {
    NORVEX_ARG(owner, args.optional_text("owner"));
    NORVEX_ARG(version, args.optional_text("version"));
    auto ctx = account_context(state);
    return account::desktop_models(ctx, owner, version);
}

CommandResult cmd_desktop_open_website(AppState& state, const Arguments& args) {
    NORVEX_ARG(page, args.website_page("page"));
    auto ctx = account_context(state);
    // The page is read as a website page and passed on by its name.
    return account::desktop_open_website(ctx, website_page_name(page));
}

CommandResult cmd_desktop_usage(AppState& state, const Arguments& args) {
    NORVEX_ARG(page, args.u32("page"));
    NORVEX_ARG(page_size, args.u32("pageSize"));
    NORVEX_ARG(owner, args.optional_text("owner"));
    auto ctx = account_context(state);
    return account::desktop_usage(ctx, page, page_size, owner);
}

}  // namespace norvex
