/*
 * Manages the desktop account: browser and password sign-in, two-factor, registration, account,
 * usage and model queries, opening site pages, and sign-out. The session (token, user id, site) is
 * kept in the system keychain under an account name hashed from the site text, and is read back
 * with strict checks. A shared SignInState holds the auth mutex, a generation counter, and slots
 * for a pending browser login or a two-factor challenge. Sign-in starts, cancel and logout bump
 * the generation. Each step that waits on the service rechecks the generation, so a superseded
 * attempt gives up its token instead of keeping it. Browser sign-in is desktop_login_start
 * followed by repeated desktop_login_poll calls; password sign-in may continue with
 * desktop_login_two_factor.
 */
#include "account/desktop_account.hpp"

#include <cmath>

#include "account/secrets.hpp"
#include "formats/json_record.hpp"
#include "formats/json_text.hpp"

namespace norvex::account {

namespace {

// Codes matched against service errors and returned to callers; the string constants after them
// are user-facing refusal messages.
constexpr std::string_view kAuthRequired = "DESKTOP_AUTH_REQUIRED";
constexpr std::string_view kExpired = "DESKTOP_AUTH_EXPIRED_OR_INVALID";
constexpr std::string_view kCancelled = "DESKTOP_LOGIN_CANCELLED";
constexpr std::string_view kKeychainUnavailable = "无法恢复本机登录会话，请检查系统凭据存储是否可用。";
constexpr std::string_view kDamaged = "本地账号凭据损坏，请重新登录。";
constexpr std::string_view kInvalid = "本地账号凭据无效，请重新登录。";
constexpr std::string_view kClearFailed = "远程退出成功，但本地凭据清理失败，请重试。";

using Lock = std::unique_lock<std::mutex>;

// The full href is the source of the keychain account name and the site stored in a session; it
// differs from site_origin only by a trailing slash.
std::string site_text(const formats::Url& site) { return site.href(); }

// The origin without the trailing "/" of its href, as redirects and opened pages use it.
std::string site_origin(const formats::Url& site) {
    std::string text = site.href();
    if (text.ends_with('/')) text.pop_back();
    return text;
}

// Unavailable means the keychain could not be read or held undecodable bytes, and is reported as
// is. Damaged and Invalid mark an item that read_session_or_discard deletes.
enum class LoadFailure { Unavailable, Damaged, Invalid };
struct LoadError {
    LoadFailure kind;
    std::string_view text;
};

// Returns an empty optional when the keychain has no item. It returns the session only when the
// item parses, names this exact href, has a nonempty user id and carries a valid token.
std::expected<std::optional<Session>, LoadError> read_session(Context& ctx, const formats::Url& site) {
    std::string text = site_text(site);
    auto data = ctx.keychain->read(kKeychainService, keychain_account(text));
    if (!data) return std::unexpected(LoadError{LoadFailure::Unavailable, kKeychainUnavailable});
    if (!*data) return std::optional<Session>();
    // Bytes that do not decode as UTF-8 count as an unavailable store rather than damage, so they
    // are never deleted.
    for (std::size_t i = 0; i < (*data)->size();)
        if (next_scalar(**data, i) < 0) return std::unexpected(LoadError{LoadFailure::Unavailable, kKeychainUnavailable});
    auto session = parse_session(**data);
    if (!session) return std::unexpected(LoadError{LoadFailure::Damaged, kDamaged});
    if (session->site != text || session->user_id.empty() || !secret_valid(session->access_token))
        return std::unexpected(LoadError{LoadFailure::Invalid, kInvalid});
    return session;
}

// The stored session for sign-out and the pre-sign-in check. An item that cannot be used as a session
// would otherwise lock the user out for good, so it is deleted here (no token to revoke) and counts as
// no session.
Outcome<std::optional<Session>> read_session_or_discard(Context& ctx, const formats::Url& site) {
    auto stored = read_session(ctx, site);
    if (stored) return std::move(*stored);
    // A store that cannot be read returns its error and deletes nothing.
    if (stored.error().kind == LoadFailure::Unavailable) return fail(stored.error().text);
    // If the delete fails, its error is returned, so a bad item is treated as absent only once it
    // is gone.
    if (auto cleared = clear_session(ctx, site); !cleared) return std::unexpected(cleared.error());
    return std::optional<Session>();
}

// A revocation the service answers 401 (no known code) means the token is already dead.
Outcome<void> revoke_or_dead(Context& ctx, const formats::Url& site, const std::string& token) {
    auto revoked = revoke(ctx, site, token);
    // Any other error, and a reply that does not confirm revocation, passes through unchanged.
    if (!revoked && revoked.error() == kAuthRequired) return {};
    return revoked;
}

// The sign-out request for a token this attempt does not keep; its outcome is ignored.
void give_up_token(Context& ctx, const formats::Url& site, const std::string& token) {
    (void)request(ctx.service, site, "POST", "/api/desktop/auth/logout", token, std::nullopt);
}

// True only if no sign-in start, cancel or logout has bumped the generation since the attempt
// captured it.
bool current(const Context& ctx, std::uint64_t generation) { return ctx.state->generation.load() == generation; }

// Drops both a pending browser login and a two-factor challenge; the callback listener is aborted
// separately by cancel_callback.
void clear_slots(SignInState& state) {
    state.pending.reset();
    state.two_factor.reset();
}

// Turns a saved login's status string into a poll reply, or passes the error on.
CommandResult to_result(Outcome<std::string> status) {
    if (!status) return std::unexpected(status.error());
    return login_poll(*status);
}

bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        long c = next_scalar(text, i);
        if (c < 0 || is_control(c)) return true;
    }
    return false;
}

// An empty string counts as blank, and any undecodable sequence makes the text not blank.
bool blank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        long c = next_scalar(text, i);
        if (c < 0 || !is_white_space(c)) return false;
    }
    return true;
}

// Counts scalars rather than bytes, so eight two-byte characters give 8. SIZE_MAX for malformed
// input makes any upper-bound length check reject it.
std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n)
        if (next_scalar(text, i) < 0) return SIZE_MAX;
    return n;
}

// The first steps of a browser or password sign-in, under AUTH: a new generation, every earlier attempt
// ended, the stored session checked (and a stale one cleaned up), and the attempt's verifier.
struct Attempt {
    std::uint64_t generation;
    formats::Url site;
    std::string verifier;
};

// The generation is bumped first so any attempt still running sees itself superseded. Slots are
// then cleared and a listener is aborted before any network call. prepare_login may refuse when a
// live session already exists.
Outcome<Attempt> begin_attempt(Context& ctx) {
    SignInState& state = *ctx.state;
    std::uint64_t generation = ++state.generation;
    clear_slots(state);
    cancel_callback(state);
    auto site = site_url(ctx.service);
    if (!site) return std::unexpected(site.error());
    if (auto ready = prepare_login(ctx, *site); !ready) return std::unexpected(ready.error());
    auto verifier = random_secret();
    if (!verifier) return std::unexpected(verifier.error());
    return Attempt{generation, std::move(*site), std::move(*verifier)};
}

// Registration replies: the member `success` must be the boolean true.
CommandResult post_expecting_success(Context& ctx, std::string_view path, const nlohmann::json& body,
                                     std::string_view refused) {
    auto site = site_url(ctx.service);
    if (!site) return std::unexpected(site.error());
    auto reply = request(ctx.service, *site, "POST", path, std::nullopt, body);
    if (!reply) return std::unexpected(reply.error());
    // Anything other than an object whose success is exactly JSON true (for example the string
    // "true" or the number 1) yields the given refusal code.
    if (!reply->is_object() || reply->value("success", nlohmann::json()) != nlohmann::json(true)) return fail(refused);
    // Success carries no data, so the result is JSON null.
    return Json(nullptr);
}

}  // namespace

// One process-wide state, created on first use; function-local static initialization is
// thread-safe.
SignInState& sign_in_state() {
    static SignInState state;
    return state;
}

// Hashes site and user id joined by a NUL byte, so ("ab","c") and ("a","bc") give different
// owners. The result identifies the local account without including the token.
std::string Session::owner() const {
    std::string bytes = site;
    bytes.push_back('\0');
    bytes += user_id;
    return sha256_base64url(bytes);
}

// Writes only the three fields parse_session reads back, under the same keys.
std::string Session::render() const {
    Json value{{"accessToken", access_token}, {"userId", user_id}, {"site", site}};
    return formats::json_text(value);
}

// Fails on invalid JSON, a non-object, or any of the three keys missing or not a string; extra
// keys are ignored.
std::optional<Session> parse_session(std::string_view data) {
    auto value = formats::read_record_json(data);
    if (!value || !value->is_object()) return std::nullopt;
    Session s;
    for (auto [key, field] : {std::pair{"accessToken", &s.access_token}, {"userId", &s.user_id}, {"site", &s.site}}) {
        auto it = value->find(key);
        if (it == value->end() || !it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return s;
}

// The keychain account is the hashed site text, so each site has exactly one session slot.
std::string keychain_account(std::string_view site_text) { return sha256_base64url(site_text); }

bool valid_email(std::string_view text) {
    if (text.size() > 254) return false;
    for (std::size_t i = 0; i < text.size();) {
        long c = next_scalar(text, i);
        if (c < 0 || is_control(c) || is_white_space(c)) return false;
    }
    auto at = text.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    auto domain = text.substr(at + 1);
    return domain.find('.') != std::string_view::npos && domain.find('@') == std::string_view::npos;
}

// Exactly 64 lowercase hex digits; uppercase hex fails.
bool valid_catalog_version(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The URI must use the site's scheme, host and port, carry no credentials or fragment, and have
// the path /desktop/authorize. Its query must be exactly one pair, userCode, equal to the code the
// service returned. A second query pair or a differently encoded key fails.
Outcome<void> validate_verification(const formats::Url& site, std::string_view uri, std::string_view user_code) {
    auto url = formats::parse_url(uri);
    if (!url || !url->username.empty() || !url->password.empty() || url->fragment) return fail(kContract);
    if (url->scheme != site.scheme || url->host != site.host || url->port != site.port) return fail(kContract);
    if (url->opaque_path || url->pathname() != "/desktop/authorize") return fail(kContract);
    auto pairs = form_decode(url->query.value_or(""));
    if (pairs.size() != 1 || pairs[0].first != "userCode" || pairs[0].second != user_code) return fail(kContract);
    return {};
}

// Unlike read_session_or_discard, this never deletes: damaged or invalid items come back as
// errors.
Outcome<std::optional<Session>> load_session(Context& ctx, const formats::Url& site) {
    auto stored = read_session(ctx, site);
    if (!stored) return fail(stored.error().text);
    return std::move(*stored);
}

// A missing session becomes the auth-required code.
Outcome<Session> require_session(Context& ctx, const formats::Url& site) {
    auto stored = load_session(ctx, site);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return fail(kAuthRequired);
    return std::move(**stored);
}

// The failure message is worded for sign-out; the other callers pass it on unchanged.
Outcome<void> clear_session(Context& ctx, const formats::Url& site) {
    if (!ctx.keychain->remove(kKeychainService, keychain_account(site_text(site)))) return fail(kClearFailed);
    return {};
}

// Rejects a reply whose user id is empty, over 256 bytes or has control characters, whose amounts
// are not finite, or whose quota_per_unit is not positive. NaN also fails, since !(x > 0) holds
// for NaN.
Outcome<DesktopAccount> account_for(Context& ctx, const formats::Url& site, const std::string& token) {
    auto account = request_as(ctx.service, site, "GET", "/api/desktop/account", token, std::nullopt, read_desktop_account);
    if (!account) return account;
    const auto& id = account->user.id;
    if (id.empty() || id.size() > 256 || has_control(id) || !std::isfinite(account->balance_usd) ||
        !std::isfinite(account->used_usd) || !std::isfinite(account->quota_per_unit) || !(account->quota_per_unit > 0))
        return fail(kContract);
    return account;
}

// A parsed reply that does not confirm revocation fails, and callers stop before clearing the
// local session.
Outcome<void> revoke(Context& ctx, const formats::Url& site, const std::string& token) {
    auto reply = request_as(ctx.service, site, "POST", "/api/desktop/auth/logout", token, std::nullopt, read_revocation);
    if (!reply) return std::unexpected(reply.error());
    if (!reply->revoked) return fail("Norvex 未确认撤销登录，已保留本地会话。");
    return {};
}

// Checks the generation three times: before fetching the account, after it returns, and after
// writing the keychain, because each step can block while a cancel or new attempt moves on. A
// superseded token is revoked or given up. If the session was already stored, it is removed again.
// Returns "authorized" only when the stored session is still current.
Outcome<std::string> save_login(Context& ctx, const formats::Url& site, std::string token, std::uint64_t generation) {
    if (!secret_valid(token)) return fail(kContract);
    if (!current(ctx, generation)) {
        (void)revoke(ctx, site, token);
        return fail(kCancelled);
    }
    auto account = account_for(ctx, site, token);
    if (!account) {
        give_up_token(ctx, site, token);
        return std::unexpected(account.error());
    }
    if (!current(ctx, generation)) {
        give_up_token(ctx, site, token);
        return fail(kCancelled);
    }
    Session session{token, account->user.id, site_text(site)};
    // A failed keychain write revokes the token so it does not outlive the failed sign-in.
    if (!ctx.keychain->store(kKeychainService, keychain_account(session.site), session.render())) {
        (void)revoke(ctx, site, token);
        return fail("无法保存本机登录会话，请检查系统凭据存储是否可用。");
    }
    if (!current(ctx, generation)) {
        give_up_token(ctx, site, token);
        if (auto cleared = clear_session(ctx, site); !cleared) return std::unexpected(cleared.error());
        return fail(kCancelled);
    }
    return std::string("authorized");
}

// No stored session lets sign-in proceed. A token that still works refuses sign-in until the user
// signs out. A token answered with auth-required is revoked (or accepted as dead), removed, and
// the sidecar stopped. Any other account error, such as a network failure, is returned without
// touching the session.
Outcome<void> prepare_login(Context& ctx, const formats::Url& site) {
    auto stored = read_session_or_discard(ctx, site);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return {};
    const Session& session = **stored;
    auto account = account_for(ctx, site, session.access_token);
    if (account) return fail("请先退出当前账号后再登录。");
    if (account.error() != kAuthRequired) return std::unexpected(account.error());
    if (auto revoked = revoke_or_dead(ctx, site, session.access_token); !revoked) return revoked;
    if (auto cleared = clear_session(ctx, site); !cleared) return cleared;
    opencode::stop(*ctx.sidecar);
    return {};
}

// The handle is moved out under callback_abort_lock and aborted after the lock is released. A
// second call finds nothing to abort.
void cancel_callback(SignInState& state) {
    std::optional<ListenerHandle> handle;
    {
        std::lock_guard guard(state.callback_abort_lock);
        handle = std::move(state.callback_abort);
        state.callback_abort.reset();
    }
    if (handle) handle->abort();
}

// Reads only the keychain: no service request and no auth lock.
Outcome<std::optional<std::string>> local_owner(Context& ctx) {
    auto site = site_url(ctx.service);
    if (!site) return std::unexpected(site.error());
    auto stored = load_session(ctx, *site);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<std::string>();
    return std::optional<std::string>((*stored)->owner());
}

// A missing session and a different owner both yield auth-required.
Outcome<void> verify_local_owner(Context& ctx, std::string_view owner) {
    auto local = local_owner(ctx);
    if (!local) return std::unexpected(local.error());
    if (!*local || **local != owner) return fail(kAuthRequired);
    return {};
}

// Unlike local_owner, confirms the token with the service and checks that it still maps to the
// stored user id. A site error is returned; every other failure yields an empty owner.
Outcome<std::optional<std::string>> current_owner(Context& ctx) {
    Lock auth(ctx.state->auth);
    auto site = site_url(ctx.service);
    if (!site) return std::unexpected(site.error());
    auto stored = load_session(ctx, *site);
    if (!stored || !*stored) return std::optional<std::string>();
    auto account = account_for(ctx, *site, (*stored)->access_token);
    if (!account || account->user.id != (*stored)->user_id) return std::optional<std::string>();
    return std::optional<std::string>((*stored)->owner());
}

// Mode defaults to google and must be one of three names. The hashed verifier is sent as challenge
// and the verifier is kept for the token request. A local callback listener is bound on a random
// path with a random state and accepts the site origin.
CommandResult desktop_login_start(Context& ctx, const std::optional<std::string>& mode_arg) {
    std::string mode = mode_arg.value_or("google");
    if (mode != "google" && mode != "account" && mode != "register") return fail(kContract);
    SignInState& state = *ctx.state;
    Lock auth(state.auth);
    auto attempt = begin_attempt(ctx);
    if (!attempt) return std::unexpected(attempt.error());
    auto& [generation, site, verifier] = *attempt;
    std::string challenge = sha256_base64url(verifier);
    auto path_secret = random_secret();
    if (!path_secret) return std::unexpected(path_secret.error());
    auto callback_state = random_secret();
    if (!callback_state) return std::unexpected(callback_state.error());
    auto callback = Callback::bind("/norvex/callback/" + *path_secret, *callback_state, site_origin(site),
                                   ctx.callback_limits);
    if (!callback) return std::unexpected(callback.error());
    {
        std::lock_guard guard(state.callback_abort_lock);
        state.callback_abort = (*callback)->listener();
    }
    // Rechecked because a cancel may have bumped the generation while the listener was being
    // bound.
    if (!current(ctx, generation)) return fail(kCancelled);
    nlohmann::json body{{"callbackPath", (*callback)->callback_path()},
                        {"callbackPort", (*callback)->callback_port()},
                        {"callbackState", (*callback)->callback_state()},
                        {"challenge", challenge}};
    auto reply = request_as(ctx.service, site, "POST", "/api/desktop/auth/start", std::nullopt, body,
                            read_start_response);
    if (!reply) return std::unexpected(reply.error());
    const LoginStart& start = reply->start;
    // Accepted limits: expiry 1 to 600 seconds, interval 1 to 60, a user code of 1 to 32 bytes,
    // and a URI that passes validate_verification.
    if (!secret_valid(reply->device_code) || start.expires_in < 1 || start.expires_in > 600 || start.interval < 1 ||
        start.interval > 60 || start.user_code.empty() || start.user_code.size() > 32 ||
        !validate_verification(site, start.verification_uri, start.user_code))
        return fail(kContract);
    if (!current(ctx, generation)) return fail(kCancelled);
    auto browser_url = formats::parse_url(start.verification_uri);
    if (!browser_url) return fail(kContract);
    std::string query = browser_url->query.value_or("");
    // Appends login=<mode> to the existing query, so userCode=X becomes userCode=X&login=google.
    browser_url->query = (query.empty() ? "" : query + "&") + "login=" + mode;
    if (!ctx.open_browser || !ctx.open_browser(browser_url->href())) return fail("无法打开系统浏览器，授权未启动。");
    auto now = ctx.now();
    // The pending slot is filled only after the browser opens. next_poll starts at now, so the
    // first poll may query at once.
    state.pending = Pending{std::move(*callback),
                            std::move(verifier),
                            reply->device_code,
                            site_text(site),
                            std::nullopt,
                            now + std::chrono::seconds(start.expires_in),
                            now,
                            std::chrono::seconds(start.interval),
                            generation};
    return to_json(start);
}

// Each call returns pending without a request or makes exactly one token request. The slot is
// dropped on expiry, a site change, a callback error, an expiry reply, a contract failure or
// completion.
CommandResult desktop_login_poll(Context& ctx) {
    SignInState& state = *ctx.state;
    Lock auth(state.auth);
    auto site = site_url(ctx.service);
    if (!site) return std::unexpected(site.error());
    if (!state.pending) return fail("DESKTOP_NO_PENDING_LOGIN");
    Pending& pending = *state.pending;
    auto now = ctx.now();
    // A site change since start also counts as expired, because the device code belongs to the old
    // site.
    if (now >= pending.expiry || pending.site != site_text(*site)) {
        state.pending.reset();
        return fail(kExpired);
    }
    if (now < pending.next_poll) return login_poll("pending");
    // The authorization code arrives through the local callback; no token request is made until it
    // does, and it is kept for later polls.
    if (!pending.code) {
        auto result = pending.callback->listener().result();
        if (!result) return login_poll("pending");
        if (result->code) {
            pending.code = result->code;
        } else {
            // A callback without a code ends the login with its error, or with the expiry code
            // when it gives none.
            std::string error = result->error ? *result->error : std::string(kExpired);
            state.pending.reset();
            return std::unexpected(error);
        }
    }
    nlohmann::json body{{"code", *pending.code}, {"deviceCode", pending.device_code}, {"verifier", pending.verifier}};
    // next_poll advances before the request, so even a failed request waits a full interval before
    // the next one.
    pending.next_poll = now + pending.interval;
    auto reply = request_as(ctx.service, *site, "POST", "/api/desktop/auth/token", std::nullopt, body,
                            read_token_response);
    // Checked after the request because a cancel can run while it is in flight; a token issued to
    // a superseded attempt is given up.
    if (!current(ctx, pending.generation)) {
        state.pending.reset();
        if (reply)
            if (auto* issued = std::get_if<TokenAuthorized>(&*reply)) give_up_token(ctx, *site, issued->access_token);
        return fail(kCancelled);
    }
    if (!reply) {
        if (reply.error() == "DESKTOP_SLOW_DOWN") {
            // Slow-down adds 5 seconds, capped at 60: an interval of 58 becomes 60, not 63.
            pending.interval = std::min(pending.interval + std::chrono::seconds(5), std::chrono::seconds(60));
            pending.next_poll = ctx.now() + pending.interval;
            return login_poll("pending");
        }
        // Only the expiry code drops the pending login; other errors leave it in place for the
        // next poll.
        if (reply.error() == kExpired) state.pending.reset();
        return std::unexpected(reply.error());
    }
    if (auto* waiting = std::get_if<TokenPending>(&*reply)) {
        if (waiting->status == "pending") return login_poll("pending");
        state.pending.reset();
        return fail(kContract);
    }
    std::string token = std::get<TokenAuthorized>(std::move(*reply)).access_token;
    if (!secret_valid(token)) {
        state.pending.reset();
        return fail(kContract);
    }
    auto saved = save_login(ctx, *site, std::move(token), pending.generation);
    // Tells the listener whether the login was saved, then clears the slot whatever the outcome.
    pending.callback->finish(saved.has_value());
    state.pending.reset();
    return to_result(std::move(saved));
}

// Bumps the generation and aborts the listener before locking, so a start or poll holding the lock
// sees the change at its next check. The slots are cleared once the lock is free.
CommandResult desktop_login_cancel(Context& ctx) {
    SignInState& state = *ctx.state;
    ++state.generation;
    cancel_callback(state);
    Lock auth(state.auth);
    clear_slots(state);
    return Json(nullptr);
}

// Inputs are checked before locking: the username must not be blank, at most 256 bytes, with no
// controls; the password 1 to 16384 bytes; the turnstile token at most 8192 bytes. A token reply
// is saved at once. A two-factor reply is stored with the verifier and an expiry of 1 to 300
// seconds.
CommandResult desktop_login_password(Context& ctx, const std::string& username, const std::string& password,
                                     const std::optional<std::string>& turnstile_token) {
    if (blank(username) || username.size() > 256 || has_control(username) || password.empty() ||
        password.size() > 16384 || (turnstile_token && turnstile_token->size() > 8192))
        return fail("无效账号或密码。");
    SignInState& state = *ctx.state;
    Lock auth(state.auth);
    auto attempt = begin_attempt(ctx);
    if (!attempt) return std::unexpected(attempt.error());
    auto& [generation, site, verifier] = *attempt;
    if (!current(ctx, generation)) return fail(kCancelled);
    nlohmann::json body{{"challenge", sha256_base64url(verifier)},
                        {"password", password},
                        {"turnstileToken", turnstile_token ? nlohmann::json(*turnstile_token) : nlohmann::json(nullptr)},
                        {"username", username}};
    auto reply = request_as(ctx.service, site, "POST", "/api/desktop/auth/password", std::nullopt, body,
                            read_password_response);
    if (!reply) return std::unexpected(reply.error());
    if (auto* issued = std::get_if<TokenAuthorized>(&*reply))
        return to_result(save_login(ctx, site, std::move(issued->access_token), generation));
    const auto& challenge = std::get<TwoFactorChallenge>(*reply);
    if (challenge.status != "two_factor_required" || !secret_valid(challenge.challenge_id) || challenge.expires_in < 1 ||
        challenge.expires_in > 300)
        return fail(kContract);
    if (!current(ctx, generation)) return fail(kCancelled);
    state.two_factor = TwoFactor{challenge.challenge_id, std::move(verifier), site_text(site),
                                 ctx.now() + std::chrono::seconds(challenge.expires_in), generation};
    return login_poll("two_factor_required");
}

// The challenge is copied so the slot can be reset while it is still in use. An expired,
// other-site or superseded challenge is dropped. A service error other than expiry, or a non-token
// reply, leaves the challenge for another try.
CommandResult desktop_login_two_factor(Context& ctx, const std::string& code) {
    if (code.empty() || code.size() > 128 || has_control(code)) return fail("无效二次验证码。");
    SignInState& state = *ctx.state;
    Lock auth(state.auth);
    auto site = site_url(ctx.service);
    if (!site) return std::unexpected(site.error());
    if (!state.two_factor) return fail("DESKTOP_NO_PENDING_TWO_FACTOR");
    TwoFactor challenge = *state.two_factor;
    if (ctx.now() >= challenge.expiry || challenge.site != site_text(*site) || !current(ctx, challenge.generation)) {
        state.two_factor.reset();
        return fail(kExpired);
    }
    nlohmann::json body{{"challengeId", challenge.challenge_id}, {"code", code}, {"verifier", challenge.verifier}};
    auto reply = request_as(ctx.service, *site, "POST", "/api/desktop/auth/two-factor", std::nullopt, body,
                            read_token_response);
    if (!reply) {
        if (reply.error() == kExpired) state.two_factor.reset();
        return std::unexpected(reply.error());
    }
    auto* issued = std::get_if<TokenAuthorized>(&*reply);
    if (!issued) return fail(kContract);
    state.two_factor.reset();
    return to_result(save_login(ctx, *site, std::move(issued->access_token), challenge.generation));
}

// Password length is counted in scalars (8 to 128), and the code must be exactly six ASCII digits.
// Registration takes no lock and does not sign in.
CommandResult desktop_register(Context& ctx, const std::string& email, const std::string& password,
                               const std::string& code) {
    std::size_t length = scalar_count(password);
    bool digits = code.size() == 6 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!valid_email(email) || length < 8 || length > 128 || !digits)
        return fail("请填写有效邮箱、8 至 128 位密码和 6 位验证码。");
    nlohmann::json body{{"code", code}, {"email", email}, {"password", password}};
    return post_expecting_success(ctx, "/api/desktop/auth/register", body, "DESKTOP_REGISTRATION_FAILED");
}

CommandResult desktop_register_verification(Context& ctx, const std::string& email) {
    if (!valid_email(email)) return fail("请填写有效邮箱。");
    nlohmann::json body{{"email", email}};
    return post_expecting_success(ctx, "/api/desktop/auth/verification", body, "DESKTOP_VERIFICATION_FAILED");
}

// The service's user id must match the stored one; otherwise the result is auth-required.
// catalog_owner is set to the local owner hash.
CommandResult desktop_account(Context& ctx) {
    Lock auth(ctx.state->auth);
    auto site = site_url(ctx.service);
    if (!site) return std::unexpected(site.error());
    auto session = require_session(ctx, *site);
    if (!session) return std::unexpected(session.error());
    auto account = account_for(ctx, *site, session->access_token);
    if (!account) return std::unexpected(account.error());
    if (account->user.id != session->user_id) return fail(kAuthRequired);
    account->catalog_owner = session->owner();
    return to_json(*account);
}

// null when no session is stored, otherwise the owner string.
CommandResult desktop_local_owner(Context& ctx) {
    auto owner = local_owner(ctx);
    if (!owner) return std::unexpected(owner.error());
    if (!*owner) return Json(nullptr);
    return Json(**owner);
}

// Page must be 1 to 1,000,000 and size 1 to 100. An owner passed by the caller must match the
// current session's, so a request made for a previous account is refused.
CommandResult desktop_usage(Context& ctx, std::uint32_t page, std::uint32_t page_size,
                            const std::optional<std::string>& owner) {
    if (page < 1 || page > 1'000'000 || page_size < 1 || page_size > 100) return fail("无效分页参数。");
    Lock auth(ctx.state->auth);
    auto site = site_url(ctx.service);
    if (!site) return std::unexpected(site.error());
    auto session = require_session(ctx, *site);
    if (!session) return std::unexpected(session.error());
    if (owner && *owner != session->owner()) return fail(kAuthRequired);
    std::string path = "/api/desktop/usage?page=" + std::to_string(page) + "&pageSize=" + std::to_string(page_size);
    auto usage = request_as(ctx.service, *site, "GET", path, session->access_token, std::nullopt, read_desktop_usage);
    if (!usage) return std::unexpected(usage.error());
    return to_json(*usage);
}

// The auth lock is held while reading the session and again after the request, but not during the
// network call, so a logout can run in between. The second read must find the same token, or the
// result is discarded as auth-required.
CommandResult desktop_models(Context& ctx, const std::optional<std::string>& owner,
                             const std::optional<std::string>& version) {
    auto site = site_url(ctx.service);
    if (!site) return std::unexpected(site.error());
    Outcome<Session> session = fail(kAuthRequired);
    {
        Lock auth(ctx.state->auth);
        session = require_session(ctx, *site);
    }
    if (!session) return std::unexpected(session.error());
    if (owner && *owner != session->owner()) return fail(kAuthRequired);
    if (version && !valid_catalog_version(*version)) return fail(kContract);
    std::string path = version ? "/api/desktop/models?version=" + *version : "/api/desktop/models";
    auto models = request_as(ctx.service, *site, "GET", path, session->access_token, std::nullopt, read_desktop_models);
    if (!models) return std::unexpected(models.error());
    Lock auth(ctx.state->auth);
    auto again = require_session(ctx, *site);
    if (!again) return std::unexpected(again.error());
    if (again->access_token != session->access_token) return fail(kAuthRequired);
    // A full catalog must not also be marked not-modified, and any version it carries must be
    // valid. Without models, the reply must be not-modified and echo exactly the version the
    // caller sent.
    if (models->models) {
        if (models->not_modified || (models->version && !valid_catalog_version(*models->version))) return fail(kContract);
    } else if (!models->not_modified || !version || models->version != version) {
        return fail(kContract);
    }
    return to_json(*models);
}

// No session and no lock: the public catalog is returned as received.
CommandResult desktop_public_model_catalog(Context& ctx) {
    auto site = site_url(ctx.service);
    if (!site) return std::unexpected(site.error());
    auto catalog = request(ctx.service, *site, "GET", "/api/desktop/model-catalog", std::nullopt, std::nullopt);
    if (!catalog) return std::unexpected(catalog.error());
    return Json(*catalog);
}

// Only the four named pages open; any other name gets the same browser-failure message. The URL is
// the configured site text plus the page path.
CommandResult desktop_open_website(Context& ctx, std::string_view page) {
    static const std::pair<std::string_view, std::string_view> paths[] = {
        {"console", "/account"}, {"billing", "/account/billing"}, {"models", "/account/models"}, {"keys", "/account/keys"}};
    for (auto [name, path] : paths) {
        if (name != page) continue;
        std::string url = ctx.service.site + std::string(path);
        if (!ctx.open_browser || !ctx.open_browser(url)) return fail("无法打开系统浏览器，请重试。");
        return Json(nullptr);
    }
    return fail("无法打开系统浏览器，请重试。");
}

// Like cancel, bumps the generation and aborts the listener before locking. A stored session is
// cleared only after revocation succeeds or its token proves dead; otherwise the error is returned
// and the session kept. The sidecar is stopped even when no session was stored.
CommandResult desktop_logout(Context& ctx) {
    SignInState& state = *ctx.state;
    ++state.generation;
    cancel_callback(state);
    Lock auth(state.auth);
    clear_slots(state);
    auto site = site_url(ctx.service);
    if (!site) return std::unexpected(site.error());
    auto stored = read_session_or_discard(ctx, *site);
    if (!stored) return std::unexpected(stored.error());
    if (*stored) {
        if (auto revoked = revoke_or_dead(ctx, *site, (*stored)->access_token); !revoked)
            return std::unexpected(revoked.error());
        if (auto cleared = clear_session(ctx, *site); !cleared) return std::unexpected(cleared.error());
    }
    opencode::stop(*ctx.sidecar);
    return Json(nullptr);
}

}  // namespace norvex::account
