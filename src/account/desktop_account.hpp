#pragma once
// desktop_account: the signed-in user's side of the Norvex service. The keychain session and owner id,
// the browser, password and two-factor sign-in, registration, sign-out, and the account, usage and model
// catalogue commands. All of them share one sign-in state (AUTH, LOGIN_GENERATION, CALLBACK_ABORT).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/desktop_callback.hpp"
#include "account/records.hpp"
#include "account/service.hpp"
#include "platform/sidecar.hpp"
#include "platform/keychain.hpp"
#include "utils/command_result.hpp"

namespace norvex::account {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view kKeychainService = "maxhyf.uzwtppj.ublttqa.hvnlfg.a9";

// The pending browser sign-in. Dropping it drops the callback, which aborts the listener and answers a
// waiting browser with "failure".
struct Pending {
    std::unique_ptr<Callback> callback;
    std::string verifier;
    std::string device_code;
    std::string site;
    std::optional<std::string> code;
    Clock::time_point expiry;
    Clock::time_point next_poll;
    std::chrono::seconds interval{0};
    std::uint64_t generation = 0;
};

struct TwoFactor {
    std::string challenge_id;
    std::string verifier;
    std::string site;
    Clock::time_point expiry;
    std::uint64_t generation = 0;
};

struct SignInState {
    std::mutex auth;  // AUTH, around the two slots below
    std::optional<Pending> pending;
    std::optional<TwoFactor> two_factor;
    std::atomic<std::uint64_t> generation{0};  // LOGIN_GENERATION
    std::mutex callback_abort_lock;            // CALLBACK_ABORT
    std::optional<ListenerHandle> callback_abort;
};

// The process-wide sign-in state.
SignInState& sign_in_state();

// Everything the account operations take from outside.
struct Context {
    ServiceConfig service;
    std::shared_ptr<keychain::Store> keychain;
    // Opens an address in the default browser; false when that failed.
    std::function<bool(const std::string& url)> open_browser;
    SignInState* state = &sign_in_state();
    opencode::SidecarSlot* sidecar = &opencode::sidecar_slot();
    CallbackLimits callback_limits;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

struct Session {
    std::string access_token;
    std::string user_id;
    std::string site;

    std::string owner() const;
    std::string render() const;
};

std::optional<Session> parse_session(std::string_view data);
// The keychain item's account attribute for a site origin text.
std::string keychain_account(std::string_view site_text);
bool valid_email(std::string_view text);
bool valid_catalog_version(std::string_view text);
// Nothing when acceptable, else the contract text.
Outcome<void> validate_verification(const formats::Url& site, std::string_view uri, std::string_view user_code);

Outcome<std::optional<Session>> load_session(Context& ctx, const formats::Url& site);
Outcome<Session> require_session(Context& ctx, const formats::Url& site);
Outcome<void> clear_session(Context& ctx, const formats::Url& site);
Outcome<std::string> save_login(Context& ctx, const formats::Url& site, std::string token, std::uint64_t generation);
Outcome<DesktopAccount> account_for(Context& ctx, const formats::Url& site, const std::string& token);
Outcome<void> revoke(Context& ctx, const formats::Url& site, const std::string& token);
Outcome<void> prepare_login(Context& ctx, const formats::Url& site);
void cancel_callback(SignInState& state);

// The owner id of the stored session without asking the service; none when signed out.
Outcome<std::optional<std::string>> local_owner(Context& ctx);
// Succeeds only when a valid session is stored and its owner id is `owner`.
Outcome<void> verify_local_owner(Context& ctx, std::string_view owner);
// The owner id once the service has confirmed the stored session; none otherwise.
Outcome<std::optional<std::string>> current_owner(Context& ctx);

// Interface commands.
CommandResult desktop_login_start(Context& ctx, const std::optional<std::string>& mode);
CommandResult desktop_login_poll(Context& ctx);
CommandResult desktop_login_cancel(Context& ctx);
CommandResult desktop_login_password(Context& ctx, const std::string& username, const std::string& password,
                                     const std::optional<std::string>& turnstile_token);
CommandResult desktop_login_two_factor(Context& ctx, const std::string& code);
CommandResult desktop_register(Context& ctx, const std::string& email, const std::string& password,
                               const std::string& code);
CommandResult desktop_register_verification(Context& ctx, const std::string& email);
CommandResult desktop_account(Context& ctx);
CommandResult desktop_local_owner(Context& ctx);
CommandResult desktop_usage(Context& ctx, std::uint32_t page, std::uint32_t page_size,
                            const std::optional<std::string>& owner);
CommandResult desktop_models(Context& ctx, const std::optional<std::string>& owner,
                             const std::optional<std::string>& version);
CommandResult desktop_public_model_catalog(Context& ctx);
// `page` is one of "console", "billing", "models", "keys".
CommandResult desktop_open_website(Context& ctx, std::string_view page);
CommandResult desktop_logout(Context& ctx);

}  // namespace norvex::account
