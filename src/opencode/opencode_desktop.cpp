/*
 * Pairs OpenCode Desktop 2.x with a server started from its own bundle. pair_opencode_desktop
 * finds the bundle, checks its signature and the signed-in account, then calls pair. pair checks
 * that the client row is enabled for the owner, then reuses or starts the server held in p.slot.
 * start launches the bundled CLI on private XDG folders with a random password and reads its
 * announced loopback address from stdout. pairing_link then confirms through api/info that the
 * answering server is that same child, and turns an api/pair code into an /auth/connect link.
 */
#include "opencode/opencode_desktop.hpp"

#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "account/secrets.hpp"
#include "database/client_dao.hpp"
#include "discovery/desktop.hpp"
#include "formats/url.hpp"
#include "integration/integration.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"
#include "runtime/desktop.hpp"
#include "config/config_backup.hpp"
#include "config/config_paths.hpp"
#include "config/config_transaction.hpp"

namespace norvex::opencode {

namespace {

namespace cf = config_file;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// Each of these texts is returned as the failure message, except kAuthRequired, which is a marker
// token rather than a sentence.
constexpr std::string_view kNoBundle = "未找到 OpenCode Desktop，请安装后重新检测。";
constexpr std::string_view kNotV2 = "独立接入需要 OpenCode Desktop 2.x。";
constexpr std::string_view kNoServer = "OpenCode Desktop 缺少内置服务，未使用本机 CLI 代替。";
constexpr std::string_view kSignature = "无法验证 OpenCode Desktop 安装包的签名，未启动。";
constexpr std::string_view kAuthRequired = "DESKTOP_AUTH_REQUIRED";
constexpr std::string_view kNoRow = "请重新检测 OpenCode Desktop 后完成接入。";
constexpr std::string_view kNotEnabled = "请先完成当前账号的 OpenCode Desktop 独立接入。";
constexpr std::string_view kBadConfigDir = "桌面配置目录无效。";
constexpr std::string_view kNoRandom = "无法初始化本地服务凭据。";
constexpr std::string_view kNoHome = "无法读取用户目录。";
constexpr std::string_view kStartFailed = "无法启动 OpenCode Desktop 内置服务。";
constexpr std::string_view kNoPipe = "无法读取桌面服务启动状态。";
constexpr std::string_view kNoLaunch = "桌面服务未报告启动地址。";
constexpr std::string_view kBadLaunch = "桌面服务返回了无效的启动状态。";
constexpr std::string_view kLaunchTimeout = "等待 OpenCode Desktop 内置服务启动超时。";
constexpr std::string_view kBadAddress = "无效的桌面服务地址。";
constexpr std::string_view kNotLoopback = "拒绝连接非本机的 OpenCode 服务。";
constexpr std::string_view kNoClient = "无法初始化本地服务连接。";
constexpr std::string_view kInfoFailed = "无法确认桌面独立服务。";
constexpr std::string_view kBadInfo = "桌面服务返回无效的身份。";
constexpr std::string_view kMismatch = "服务身份不匹配，未生成配对链接。";
constexpr std::string_view kPairFailed = "无法创建桌面配对链接。";
constexpr std::string_view kBadCode = "桌面服务返回无效配对码。";

// Caps: one launch line may hold at most 4096 bytes before its newline, and one loopback reply
// body at most 65,536 bytes.
constexpr std::size_t kLineLimit = 4096;
constexpr std::uint64_t kReplyLimit = 65'536;

// The server child as the slot holds it; dropping it kills and reaps the process.
class ChildServer : public ServerProcess {
public:
    explicit ChildServer(process::Child child) : child_(std::move(child)) {}

    void close_stdin() override { child_.stdin_pipe().reset(); }
    // Polls the child's exit descriptor for the time left, or sleeps in steps of at most 10 ms
    // when there is none. The remaining time is rounded up, so 0.3 ms left becomes a 1 ms wait
    // rather than a zero-length spin.
    bool wait_for(std::chrono::milliseconds limit) override {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (child_.exited()) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) return false;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
            if (child_.exit_fd() >= 0) {
                pollfd fd{child_.exit_fd(), POLLIN, 0};
                ::poll(&fd, 1, static_cast<int>(left));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
            }
        }
    }
    // Once reaped_ is set, exited reports true and process_id reports none without asking the
    // child, so a later pid check in pairing_link fails.
    void kill_and_wait() override {
        child_.kill();
        reaped_ = true;
    }
    bool exited() override { return reaped_ || child_.exited(); }
    std::optional<std::uint32_t> process_id() override {
        if (reaped_) return std::nullopt;
        return static_cast<std::uint32_t>(child_.pid());
    }

private:
    process::Child child_;
    bool reaped_ = false;
};

// Copies the rest of the server's output into nothing, so the server never blocks on a full pipe.
void drain_detached(process::UniqueFd fd) {
    // The detached thread owns the descriptor and ends at end of file or on any read error other
    // than EINTR.
    std::thread([fd = std::move(fd)] {
        char buffer[8192];
        for (;;) {
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            return;
        }
    }).detach();
}

// None unless the line is a JSON object with a text member `url`.
std::optional<std::string> launch_url(std::string_view line) {
    // Parsing with exceptions off turns malformed text into a discarded value, so a bad line
    // yields none rather than throwing.
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    auto url = value.find("url");
    if (url == value.end() || !url->is_string()) return std::nullopt;
    return url->get<std::string>();
}

// Base64 of "opencode:" plus the password. The buffer holds 4 output bytes per 3 input bytes,
// rounded up, plus the terminator EVP_EncodeBlock writes. For example, a 10-byte input gets 17
// bytes and is trimmed to the returned 16; a negative return leaves it empty.
std::string basic_auth(std::string_view password) {
    const std::string plain = "opencode:" + std::string(password);
    std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return "Basic " + out;
}

// One loopback request: no proxy, no redirect, plain HTTP, the time limit for the whole exchange.
std::expected<http::Response, http::Error> loopback_request(const Pairing& p, std::string method, std::string url,
                                                           const std::string& password) {
    // The same limit, p.limits.request, bounds both the connect phase and the whole exchange.
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = {{"Authorization", basic_auth(password)}};
    request.connect_timeout = p.limits.request;
    request.total_timeout = p.limits.request;
    request.max_body = kReplyLimit;
    request.proxy = http::Proxy::None;
    request.https_only = false;
    return http::perform(request);
}

// Resolves `relative` against `base`. Since loopback_endpoint only accepts a path of "/", the
// result ends in "/" plus the relative text, or none if either part fails to parse.
std::optional<std::string> joined(const std::string& base, std::string_view relative) {
    auto base_url = formats::parse_url(base);
    if (!base_url) return std::nullopt;
    auto url = formats::parse_url(relative, &*base_url);
    if (!url) return std::nullopt;
    return url->href();
}

bool success_status(long status) { return status >= 200 && status <= 299; }

}  // namespace

// Accepts 1 to 256 ASCII letters, digits, '-' or '_'. The code becomes a path segment of the link,
// so a '/' or '?' in it would change the link's path or add a query.
bool valid_pairing_code(std::string_view code) {
    if (code.empty() || code.size() > 256) return false;
    for (unsigned char c : code) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

Outcome<std::string> loopback_endpoint(std::string_view announced) {
    auto url = formats::parse_url(announced);
    if (!url) return fail(kBadAddress);
    if (url->scheme != "http" || url->host != "127.0.0.1" || !url->port || url->opaque_path || url->pathname() != "/" ||
        !url->username.empty() || !url->password.empty() || url->query || url->fragment)
        return fail(kNotLoopback);
    return url->href();
}

// The private home lies three levels above the config file. For
// "/p/config/opencode/opencode.json", folder is "/p/config/opencode", config_home is "/p/config"
// and private_home is "/p". Any missing parent fails with kBadConfigDir.
Outcome<Sidecar> start(const Pairing& p, const fs::path& server_program, const fs::path& config_file,
                       const std::string& owner) {
    auto folder = cf::parent_of(config_file);
    auto config_home = folder ? cf::parent_of(*folder) : std::nullopt;
    auto private_home = config_home ? cf::parent_of(*config_home) : std::nullopt;
    if (!private_home) return fail(kBadConfigDir);
    // Each of the four folders the server is pointed at is checked through a probe name beneath
    // it, and a failing check's error is returned as is.
    for (const char* sub : {"config", "data", "cache", "state"}) {
        if (auto ok = cf::ensure_regular_path(*private_home / sub / "opencode" / ".path-check"); !ok)
            return std::unexpected(ok.error());
    }
    // The random secret goes to the server as OPENCODE_PASSWORD and is kept in the Sidecar for the
    // Basic authorization header on later requests.
    auto password = account::random_secret();
    if (!password) return fail(kNoRandom);
    auto home = p.host->env.home();
    if (!home) return fail(kNoHome);

    process::Command command;
    command.program = server_program;
    // Asking for port 0 lets the port be chosen at launch, which is why the address must be read
    // back from the server's output.
    command.args = {"serve", "--stdio", "--hostname", "127.0.0.1", "--port", "0"};
    command.env = {{"HOME", home->string()},
                   {"PATH", std::string(kServerPath)},
                   {"XDG_CONFIG_HOME", config_home->string()},
                   {"XDG_DATA_HOME", (*private_home / "data").string()},
                   {"XDG_CACHE_HOME", (*private_home / "cache").string()},
                   {"XDG_STATE_HOME", (*private_home / "state").string()},
                   {"OPENCODE_CONFIG", config_file.string()},
                   {"OPENCODE_CONFIG_PROJECT_DISABLE", "1"},
                   {"OPENCODE_PASSWORD", *password}};
    command.pipe_stdin = true;
    command.out = process::OutputSpec::pipe(0);
    // A crash of this program must not leave the server running.
    command.parent_death_signal = SIGKILL;
    auto child = process::Child::spawn(command);
    if (!child) return fail(kStartFailed);
    process::UniqueFd out = std::move(child->stdout_pipe());
    if (!out) return fail(kNoPipe);

    // Every early return drops `child`, which kills the server.
    const auto end = std::chrono::steady_clock::now() + p.limits.launch;
    std::string line;
    std::optional<std::string> accepted;
    // Reads one byte at a time so nothing past the accepted line is taken from the pipe. Lines
    // without a text `url` are skipped, but an announced address that fails the loopback check
    // ends the launch with that error. A poll timeout loops back to the deadline check, and end of
    // file or a read error gives kNoLaunch.
    for (bool done = false; !done;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return fail(kLaunchTimeout);
        pollfd fd{out.get(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(end - now).count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(kNoLaunch);
        if (ready == 0) continue;
        char byte;
        const ssize_t n = ::read(out.get(), &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(kNoLaunch);
        if (byte != '\n') {
            // A line growing beyond kLineLimit without a newline fails with kBadLaunch instead of
            // growing further.
            if (line.size() + 1 > kLineLimit) return fail(kBadLaunch);
            line.push_back(byte);
            continue;
        }
        auto url = launch_url(line);
        line.clear();
        if (!url) continue;
        auto endpoint = loopback_endpoint(*url);
        if (!endpoint) return std::unexpected(endpoint.error());
        accepted = std::move(*endpoint);
        done = true;
    }
    // The rest of the output is left to a drain thread, so the pipe never fills while the server
    // keeps running.
    drain_detached(std::move(out));
    return Sidecar{std::make_unique<ChildServer>(std::move(*child)), std::move(*accepted), std::move(*password), owner};
}

// The link is built only for the server this process started. api/info must report the child's own
// pid and a version beginning "2.", and only then is api/pair asked for a code.
Outcome<std::string> pairing_link(const Pairing& p, Sidecar& sidecar) {
    auto info_url = joined(sidecar.base_url, "api/info");
    if (!info_url) return fail(kBadAddress);
    auto info = loopback_request(p, "GET", *info_url, sidecar.password);
    // Setup errors of the HTTP client give kNoClient, while other transport failures or a non-2xx
    // status give kInfoFailed.
    if (!info && info.error().kind == http::ErrorKind::Setup) return fail(kNoClient);
    if (!info || !success_status(info->status)) return fail(kInfoFailed);
    auto info_body = nlohmann::json::parse(info->body, nullptr, false);
    if (info_body.is_discarded() || !info_body.is_object()) return fail(kBadInfo);
    auto pid = info_body.find("pid");
    auto version = info_body.find("version");
    // The pid must be an unsigned number that fits in 32 bits to be compared with the child's
    // process id.
    if (pid == info_body.end() || !pid->is_number_unsigned() || pid->get<std::uint64_t>() > 0xFFFFFFFFull ||
        version == info_body.end() || !version->is_string())
        return fail(kBadInfo);
    // A missing process or a killed one, whose id is none, counts as a mismatch.
    const auto own_pid = sidecar.process ? sidecar.process->process_id() : std::nullopt;
    if (!own_pid || *own_pid != pid->get<std::uint64_t>() || !version->get<std::string>().starts_with("2."))
        return fail(kMismatch);

    auto pair_url = joined(sidecar.base_url, "api/pair");
    if (!pair_url) return fail(kBadAddress);
    auto paired = loopback_request(p, "POST", *pair_url, sidecar.password);
    if (!paired && paired.error().kind == http::ErrorKind::Setup) return fail(kNoClient);
    if (!paired || !success_status(paired->status)) return fail(kPairFailed);
    auto pair_body = nlohmann::json::parse(paired->body, nullptr, false);
    if (pair_body.is_discarded() || !pair_body.is_object()) return fail(kBadCode);
    auto code = pair_body.find("code");
    if (code == pair_body.end() || !code->is_string() || !valid_pairing_code(code->get<std::string>()))
        return fail(kBadCode);
    auto base = formats::parse_url(sidecar.base_url);
    if (!base) return fail(kBadAddress);
    base->set_pathname("/auth/connect/" + code->get<std::string>());
    base->query.reset();
    base->fragment.reset();
    return base->href();
}

// Holds CONFIG_LOCK throughout, takes the database lock only while reading the client row and
// config paths, then takes the slot lock. Pairing requires an "opencode-desktop" row whose
// integration state is enabled for this owner.
Outcome<std::string> pair(const Pairing& p, const fs::path& server_program, const std::string& owner) {
    std::lock_guard config_lock(cf::CONFIG_LOCK);
    fs::path config_file;
    {
        auto db = p.db->lock();
        auto row = ClientDao(*db).find_by_type("opencode-desktop");
        if (!row) return fail(kNoRow);
        auto paths = cf::client_config_paths(p.host->env, *row);
        if (!paths) return std::unexpected(paths.error());
        auto root = cf::backup_root(app_data_dir(p.host->env));
        if (!root) return std::unexpected(root.error());
        if (!integration::scoped_state_at(*root, *row, *paths, owner).enabled) return fail(kNotEnabled);
        auto main_file = cf::client_config_path(p.host->env, *row);
        if (!main_file) return std::unexpected(main_file.error());
        config_file = std::move(*main_file);
    }
    std::lock_guard slot_lock(p.slot->lock);
    auto& held = p.slot->server;
    // The held server is reused only while it is still running and belongs to the same owner. A
    // different owner gets a fresh server with a new password.
    const bool reusable = held && held->process && !held->process->exited() && held->owner == owner;
    if (!reusable) {
        // Dropping the old server kills it before a new one is started in the same slot.
        held.reset();
        auto started = start(p, server_program, config_file, owner);
        if (!started) return std::unexpected(started.error());
        held = std::move(*started);
    }
    auto link = pairing_link(p, *held);
    // After a failed pairing, the server is dropped so that the next call starts over rather than
    // reusing it.
    if (!link) {
        held.reset();
        return std::unexpected(link.error());
    }
    return link;
}

CommandResult pair_opencode_desktop(const Pairing& p) {
    const HostFacts& host = *p.host;
    const auto roots = discovery::application_roots(host);
    const auto scan = discovery::scan_bundles(host, roots.folders);
    const discovery::Bundle* bundle = nullptr;
    // The first bundle with the wanted identifier wins, and later copies are ignored.
    for (const auto& found : scan.bundles) {
        if (found.bundle_id == kBundleId) {
            bundle = &found;
            break;
        }
    }
    if (!bundle) return fail(kNoBundle);
    // A bundle with no version counts as not being 2.x.
    if (!bundle->version || !bundle->version->starts_with("2.")) return fail(kNotV2);
    const fs::path server = bundle->path / "Contents" / "Resources" / "opencode-cli";
    if (auto ok = cf::ensure_regular_path(server); !ok) return std::unexpected(ok.error());
    std::error_code ec;
    // A filesystem error here is treated the same as a missing file.
    if (!fs::is_regular_file(server, ec)) return fail(kNoServer);
    // A codesign run that returns false within p.limits.codesign, for any reason, refuses the
    // launch with kSignature.
    if (!runtime::run_system_program(host.env, host.programs.codesign,
                                     {"--verify", "--deep", "--strict", std::string(kRequirement), bundle->path.string()},
                                     p.limits.codesign))
        return fail(kSignature);

    account::Context& ctx = *p.account;
    // The account's auth lock stays held through the session check, the server start and both
    // pairing requests.
    std::lock_guard auth(ctx.state->auth);
    auto site = account::site_url(ctx.service);
    if (!site) return std::unexpected(site.error());
    auto session = account::require_session(ctx, *site);
    if (!session) return std::unexpected(session.error());
    auto signed_in = account::account_for(ctx, *site, session->access_token);
    if (!signed_in) return std::unexpected(signed_in.error());
    // The account fetched with the access token must be the session's own user; otherwise the
    // marker kAuthRequired is returned.
    if (signed_in->user.id != session->user_id) return fail(kAuthRequired);
    auto link = pair(p, server, session->owner());
    if (!link) return std::unexpected(link.error());
    return Json(*link);
}

}  // namespace norvex::opencode
