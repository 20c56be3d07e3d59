/*
 * Prepares, checks and runs user-level npm installs of a fixed table of command-line applications
 * into a private prefix under the home folder. runtime() finds node and npm, builds a colon-joined
 * search path, walks the prefix for symlinks, and runs each tool's version probe through
 * isolated_command and capture. get_application_install_plan uses runtime() only to report
 * readiness and a quoted command. run_application_install repeats the checks under a process-wide
 * try-lock before npm runs. A successful npm exit is accepted only if the prefix still passes the
 * walk, the manifest names the expected package, the bin entry resolves inside that package, and
 * its printed version equals the manifest's.
 */
#include "updates/application.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include "discovery/client.hpp"
#include "discovery/text.hpp"
#include "formats/json_reader.hpp"
#include "utils/utf8.hpp"
#include "config/config_file.hpp"

namespace norvex::updates {

// ---- isolated children ---------------------------------------------------------------------------------

process::Command isolated_command(const fs::path& program, const fs::path& home, const std::string& search_path) {
    process::Command command;
    command.program = program;
    // The environment is exactly these five entries, so proxies, tokens and npm settings from the
    // caller's environment do not reach the child. The global config path lies below the null
    // device, which is not a folder, so no file can exist there.
    command.env = {
        {"HOME", home.string()},
        {"PATH", search_path},
        {"LANG", "C"},
        {"NPM_CONFIG_USERCONFIG", "/dev/null"},
        {"NPM_CONFIG_GLOBALCONFIG", "/dev/null/norvex-npmrc"},
    };
    // A working folder of "/" keeps relative paths used by npm or the tool from resolving against
    // the caller's current folder.
    command.cwd = fs::path("/");
    // Each stream keeps at most CAPTURE_LIMIT (16,384) bytes with the Truncate overflow policy, so
    // a long npm log is cut rather than held in full.
    command.out = process::OutputSpec::pipe(CAPTURE_LIMIT, process::OutputSpec::Overflow::Truncate);
    command.err = process::OutputSpec::pipe(CAPTURE_LIMIT, process::OutputSpec::Overflow::Truncate);
    return command;
}

// Turns a start failure, timeout, output-limit or I/O outcome into one of the fixed error texts. A
// child that exited is returned even with a failing status, so callers must check success
// themselves.
std::expected<Captured, std::string> capture(process::Command command, std::chrono::milliseconds timeout) {
    // The helper kills and reaps the child's whole group on every path before it returns.
    process::RunResult run = process::run(command, timeout);
    switch (run.outcome) {
        case process::Outcome::Exited: break;
        case process::Outcome::StartFailed: return std::unexpected(std::string(CAPTURE_START_FAILED));
        case process::Outcome::TimedOut: return std::unexpected(std::string(CAPTURE_TIMED_OUT));
        case process::Outcome::OutputLimit:
        case process::Outcome::IoFailed: return std::unexpected(std::string(CAPTURE_READ_FAILED));
    }
    Captured captured;
    captured.out = std::move(run.out);
    captured.err = std::move(run.err);
    // exit_code stays empty unless the child ended by a normal exit; install_locked reports that
    // case as "signal".
    if (run.status.kind == process::ExitStatus::Kind::Exited) captured.exit_code = run.status.code;
    captured.success = run.status.success();
    return captured;
}

// Accepts an optional leading "v", then at most 80 ASCII bytes. The part before the first "+" or
// "-" must be exactly three dot-separated fields of one to four digits, and the whole text may use
// only letters, digits, ".", "+" and "-". Returns the text without the "v". Example:
// "v1.2.3-beta.1" gives "1.2.3-beta.1", while "1.2" and "1.2.34567" are refused.
std::optional<std::string> version_token(std::string_view text) {
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    if (text.empty() || text.size() > 80) return std::nullopt;
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return std::nullopt;
    }
    // Everything from the first "+" or "-" onward is left out of the field check, so "1.2.3-rc"
    // checks only "1.2.3". An input starting with "-" gives an empty core, which fails on the
    // empty first field.
    const std::string_view core = text.substr(0, text.find_first_of("+-"));
    std::size_t fields = 0;
    std::string_view rest = core;
    for (;;) {
        const std::size_t dot = rest.find('.');
        const std::string_view field = rest.substr(0, dot);
        if (field.empty() || field.size() > 4 ||
            !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        ++fields;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (fields != 3) return std::nullopt;
    // This character pass also covers the suffix, which the field loop never looked at.
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '+' || c == '-';
        if (!ok) return std::nullopt;
    }
    return std::string(text);
}

// Reads the digits before the first "." as an unsigned 32-bit number, after dropping one leading
// "+". Any other non-digit or an overflow gives nothing. Example: "22.11.0" gives 22. Callers use
// value_or(0), so an unreadable major counts as too old.
std::optional<std::uint32_t> major(std::string_view version) {
    std::string_view head = version.substr(0, version.find('.'));
    if (head.starts_with('+')) head.remove_prefix(1);
    if (head.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), value);
    if (ec != std::errc() || end != head.data() + head.size()) return std::nullopt;
    return value;
}

// Accepts a single trimmed line of valid UTF-8, at most 200 bytes, in one of three shapes: a bare
// version, a name from the fixed list followed by a version, or a version followed by the two
// fixed words checked below. Example: "v20.11.1\n" trims to "v20.11.1" and yields "20.11.1". Four
// or more words are refused.
std::optional<std::string> installed_version(std::string_view output) {
    if (!formats::utf8_valid(output)) return std::nullopt;
    const std::string_view text = formats::trim_unicode(output);
    if (text.empty() || text.size() > 200 || text.find('\n') != std::string_view::npos) return std::nullopt;
    const auto words = discovery::split_white_space(text);
    std::string_view candidate;
    if (words.size() == 1) {
        candidate = words[0];
    } else if (words.size() == 2) {
        if (words[0] != "codex" && words[0] != "gemini" && words[0] != "opencode" && words[0] != "codex-cli") {
            return std::nullopt;
        }
        candidate = words[1];
    } else if (words.size() == 3) {
        if (words[1] != "(Claude" || words[2] != "Code)") return std::nullopt;
        candidate = words[0];
    } else {
        return std::nullopt;
    }
    return version_token(candidate);
}

// ---- applications and prefix ---------------------------------------------------------------------------

const std::array<ManagedApplication, 4> MANAGED_APPLICATIONS = {{
    {"claude-code", "@anthropic-ai/claude-code", "claude", 22},
    {"codex", "@openai/codex", "codex", 16},
    {"gemini-cli", "@google/gemini-cli", "gemini", 20},
    {"opencode", "@opencode/cli", "opencode", 20},
}};

// The action is checked first, so an unknown action is reported even when the type is also
// unknown. The lookup needs an exact app_type match and returns a copy of the table row.
std::expected<ManagedApplication, std::string> application(std::string_view app_type, std::string_view action) {
    if (action != "update" && action != "install") {
        return std::unexpected(std::string("Only install and update actions are supported"));
    }
    for (const auto& app : MANAGED_APPLICATIONS) {
        if (app.app_type == app_type) return app;
    }
    return std::unexpected(std::string("Unsupported application type"));
}

// A fixed location under home. validate_prefix, install_arguments and the verification steps all
// derive their subpaths from it.
fs::path tool_prefix(const fs::path& home) { return home / ".local/share/norvex/tools"; }

// Takes the prefix, its bin and cache folders and the package's module folder. Each must lie under
// home without being home itself. The function then walks from home one component at a time with
// lstat, which does not follow links, so every existing component must be a real directory and a
// symlink anywhere on the way is refused.
std::expected<void, std::string> validate_prefix(const fs::path& home, const fs::path& prefix, std::string_view package) {
    const fs::path paths[] = {prefix, prefix / "bin", prefix / ".npm-cache",
                              prefix / "lib/node_modules" / std::string(package)};
    for (const fs::path& path : paths) {
        if (!discovery::path_within(path, home) || path.lexically_relative(home) == ".") {
            return std::unexpected(std::string("Installation prefix is outside the home directory"));
        }
        fs::path current = home;
        for (const auto& component : path.lexically_relative(home)) {
            if (component.empty() || component == ".") continue;
            current /= component;
            struct stat st {};
            if (::lstat(current.c_str(), &st) != 0) {
                // A missing component ends the walk for this path only, because nothing below it
                // exists yet; the later entries in paths are still checked.
                if (errno == ENOENT) break;
                return std::unexpected(std::string("Unable to inspect installation directory permissions"));
            }
            if (!S_ISDIR(st.st_mode)) {
                return std::unexpected(
                    std::string("Installation directory contains a symbolic link or non-directory; refusing unsafe prefix"));
            }
        }
    }
    return {};
}

namespace {

// Replaces each "{}" in turn with the next value. Extra values are ignored and extra placeholders
// stay as they are. Example: fill("a {} b {}", {"1", "2"}) gives "a 1 b 2".
std::string fill(std::string text, std::initializer_list<std::string> values) {
    for (const auto& value : values) {
        const std::size_t at = text.find("{}");
        if (at == std::string::npos) break;
        text.replace(at, 2, value);
    }
    return text;
}

std::optional<fs::path> user_home(const HostFacts& host) { return host.env.home(); }

}  // namespace

// Checks, in this order: home, prefix safety, the node and npm executables, the search path,
// node's version against the row's minimum, then npm's version. The first failure becomes the
// error text. The function creates no folders itself, so building a plan can call it without
// changing the disk.
std::expected<Runtime, std::string> runtime(const HostFacts& host, const ManagedApplication& app,
                                            const InstallLimits& limits) {
    const auto home = user_home(host);
    if (!home) return std::unexpected(std::string("Unable to locate the user home directory"));
    if (!home->is_absolute()) return std::unexpected(std::string("The user home directory must be absolute"));
    const fs::path prefix = tool_prefix(*home);
    if (auto valid = validate_prefix(*home, prefix, app.package); !valid) return std::unexpected(valid.error());

    const auto node = discovery::resolve_cli_executable(host.env, "node");
    if (!node) return std::unexpected(std::string("Node.js was not found in standard executable directories"));
    const auto npm = discovery::resolve_cli_executable(host.env, "npm");
    if (!npm) return std::unexpected(std::string("npm was not found in standard executable directories"));
    if (!node->is_absolute() || !npm->is_absolute()) {
        return std::unexpected(std::string("Node.js and npm must resolve to absolute executable paths"));
    }
    if (!node->has_parent_path() || node->parent_path() == *node) return std::unexpected(std::string("Invalid Node.js path"));

    // node's own folder comes first in the search path given to every child, ahead of the standard
    // directories; relative directories are dropped.
    std::vector<fs::path> dirs{node->parent_path()};
    for (auto& dir : discovery::cli_search_directories(host.env)) {
        if (dir.is_absolute()) dirs.push_back(std::move(dir));
    }
    std::string search_path;
    for (const auto& dir : dirs) {
        // A ":" inside a folder name would split it into two PATH entries, so such a folder fails
        // the whole runtime instead of being skipped.
        if (dir.native().find(':') != std::string::npos) {
            return std::unexpected(std::string("Unable to construct a safe executable search path"));
        }
        if (!search_path.empty()) search_path += ':';
        search_path += dir.native();
    }

    // Both probes run in the same isolated environment as the later install, so a tool that only
    // works with the caller's settings fails here first.
    auto check = [&](const fs::path& program) {
        auto command = isolated_command(program, *home, search_path);
        command.args = {"--version"};
        return capture(std::move(command), limits.version_check);
    };
    auto node_run = check(*node);
    if (!node_run) return std::unexpected(node_run.error());
    // A failing exit status is treated the same as unreadable output.
    const auto node_version = node_run->success ? installed_version(node_run->out) : std::nullopt;
    if (!node_version) return std::unexpected(std::string("Node.js did not return a valid version"));
    // An unparseable major counts as 0 and so fails the minimum. Example: node "18.19.0" for a row
    // needing 20 gives the message filled with 20 and "18.19.0".
    if (major(*node_version).value_or(0) < app.min_node_major) {
        return std::unexpected(fill("This application requires Node.js {} or later (detected {})",
                                    {std::to_string(app.min_node_major), *node_version}));
    }

    auto npm_run = check(*npm);
    if (!npm_run) return std::unexpected(npm_run.error());
    const auto npm_version = npm_run->success ? installed_version(npm_run->out) : std::nullopt;
    if (!npm_version) return std::unexpected(std::string("npm did not return a valid version in the isolated environment"));
    const std::uint32_t npm_major = major(*npm_version).value_or(0);
    // npm majors below 7 are refused for every application, and major 12 is also refused for the
    // one executable named in the check below.
    if (npm_major < 7) return std::unexpected(std::string("Managed installation requires npm 7 or later"));
    if (app.executable == "claude" && npm_major == 12) {
        return std::unexpected(
            std::string("Claude's official installation guide reports npm 12 issues; use a supported npm version first"));
    }
    return Runtime{*home, prefix, *node, *npm, search_path};
}

// Builds the npm arguments: a global install into the prefix from the fixed registry, a cache
// inside the prefix, config files pointed at the null-device paths, package scripts explicitly
// allowed, optional dependencies included, engine ranges enforced, and the latest tag requested.
// The displayed plan command and the real run both use this list, so the two match.
std::vector<std::string> install_arguments(const ManagedApplication& app, const fs::path& prefix) {
    return {"install",
            "--global",
            "--prefix",
            prefix.string(),
            "--registry",
            std::string(NPM_REGISTRY),
            "--cache",
            (prefix / ".npm-cache").string(),
            "--userconfig=/dev/null",
            "--globalconfig=/dev/null/norvex-npmrc",
            "--ignore-scripts=false",
            "--include=optional",
            "--engine-strict=true",
            "--audit=false",
            "--fund=false",
            "--update-notifier=false",
            std::string(app.package) + "@latest"};
}

// Wraps the text in single quotes for shell-style display. Each embedded quote becomes
// close-quote, escaped quote, reopen. Example: it's becomes 'it'\''s'.
std::string display_argument(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// ---- plan ----------------------------------------------------------------------------------------------

namespace {

// User-facing notices shown with every plan. They cover install scripts running with the user's
// rights, the private folder being the only one managed, configuration and credentials not being
// inherited, the latest tag always being installed, and the absence of rollback.
constexpr std::array<std::string_view, 5> COMMON_WARNINGS = {
    "确认后将执行官方 npm 包及依赖的安装脚本。这不是沙盒，脚本具有当前用户权限。",
    "只管理 Norvex 独立目录，不修改系统、Homebrew、原生安装或 shell 启动文件。",
    "使用 npm 官方仓库，不继承 npmrc、Node 配置、代理与凭据；受限网络可能无法下载。",
    "安装和更新均使用指定官方包的 latest 版本；第三方新版本可能影响兼容性。",
    "安装失败或超时可能留下部分文件，不提供安装回滚；可以重新检测后重试。",
};

// The common notices come first, followed by extra notices for two application types.
std::vector<std::string> warnings(std::string_view app_type) {
    std::vector<std::string> out(COMMON_WARNINGS.begin(), COMMON_WARNINGS.end());
    if (app_type == "opencode") {
        out.emplace_back("安装 OpenCode 新包 @opencode/cli，不是旧包 opencode-ai。当前配置接入仅支持 2.x。");
        out.emplace_back("Norvex 的 OpenCode 安装流程需要 Node.js 20 或以上版本。");
    } else if (app_type == "gemini-cli") {
        out.emplace_back(
            "Gemini 官网已提示部分免费及 Google One 用户迁移至 Antigravity；此处安装的是 Gemini CLI，使用 API Key 接入。");
    }
    return out;
}

// Paths are converted as lossy UTF-8, so a non-UTF-8 byte in a home path cannot break the JSON
// output.
std::string path_text(const fs::path& path) { return config_file::lossy_utf8(path.native()); }

}  // namespace

// Builds the plan without changing anything. An unknown type or action is the only hard error; a
// failed runtime check still yields a plan with ready false and its reason. The command uses the
// resolved npm path when runtime succeeded and the bare word npm otherwise. With no home, both
// command and install_dir are empty strings.
CommandResult get_application_install_plan(const HostFacts& host, std::string_view app_type, std::string_view action,
                                           const InstallLimits& limits) {
    auto app = application(app_type, action);
    if (!app) return std::unexpected(app.error());
    const auto home = user_home(host);
    std::optional<fs::path> prefix;
    if (home) prefix = tool_prefix(*home);
    const auto rt = runtime(host, *app, limits);

    std::string command;
    if (home) {
        command = display_argument(rt ? path_text(rt->npm) : std::string("npm"));
        // Each argument is quoted on its own, so the result reads as one shell line.
        for (const auto& arg : install_arguments(*app, *prefix)) command += " " + display_argument(config_file::lossy_utf8(arg));
    }
    Json plan = Json::object();
    plan["app_type"] = std::string(app_type);
    plan["action"] = std::string(action);
    plan["command"] = command;
    plan["package"] = std::string(app->package) + "@latest";
    plan["ready"] = rt.has_value();
    plan["reason"] = rt ? Json(nullptr) : Json(rt.error());
    plan["install_dir"] = prefix ? path_text(*prefix) : std::string();
    plan["warnings"] = warnings(app_type);
    return plan;
}

// ---- run -----------------------------------------------------------------------------------------------

std::optional<std::string> verified_package_version(const fs::path& prefix, const ManagedApplication& app) {
    // Reads at most 65,536 bytes of the installed package.json. One extra byte is requested so
    // that gcount reveals a larger file, which is refused instead of being parsed in truncated
    // form. The manifest must name exactly the expected package and give a version that
    // version_token accepts.
    std::ifstream in(prefix / "lib/node_modules" / std::string(app.package) / "package.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(65'537, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // bad() is used rather than fail(), because a short read of a small file sets failbit and
    // eofbit in the normal case.
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > 65'536) return std::nullopt;
    auto doc = formats::read_json(bytes, formats::JsonSyntax::Json, formats::DuplicateKeys::LastWins);
    if (!doc || !doc->is_object()) return std::nullopt;
    auto name = doc->find("name");
    if (name == doc->end() || !name->is_string() || name->get<std::string>() != app.package) return std::nullopt;
    auto version = doc->find("version");
    if (version == doc->end() || !version->is_string()) return std::nullopt;
    return version_token(version->get<std::string>());
}

// Resolves the bin entry through its links. The target must sit inside the real node_modules
// folder, under the package's scope, and then in either the package folder itself or a sibling
// whose name starts with the package name and "-". Example: for "@scope/cli",
// "@scope/cli-darwin-arm64/bin/x" passes but "@other/cli/x" does not. A package name without "/"
// is always refused.
std::optional<fs::path> managed_executable(const fs::path& prefix, const ManagedApplication& app) {
    std::error_code ec;
    const fs::path exe = fs::canonical(prefix / "bin" / std::string(app.executable), ec);
    if (ec) return std::nullopt;
    const fs::path modules = fs::canonical(prefix / "lib/node_modules", ec);
    if (ec) return std::nullopt;
    if (!discovery::path_within(exe, modules)) return std::nullopt;
    const std::string_view package = app.package;
    const std::size_t slash = package.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view scope = package.substr(0, slash);
    const std::string_view name = package.substr(slash + 1);
    const fs::path rel = exe.lexically_relative(modules);
    auto it = rel.begin();
    if (it == rel.end() || it->native() != scope) return std::nullopt;
    if (++it == rel.end()) return std::nullopt;
    const std::string& second = it->native();
    if (!formats::utf8_valid(second)) return std::nullopt;
    if (second != name && !second.starts_with(std::string(name) + "-")) return std::nullopt;
    return exe;
}

// A missing version or path becomes JSON null, not an empty string.
void to_json(Json& out, const InstallResult& r) {
    out = Json::object();
    out["success"] = r.success;
    out["version"] = r.version ? Json(*r.version) : Json(nullptr);
    out["path"] = r.path ? Json(*r.path) : Json(nullptr);
    out["message"] = r.message;
}

InstallResult failed(std::string message) { return {false, std::nullopt, std::nullopt, std::move(message)}; }

namespace {

// One managed installation in the whole process; only ever tried.
std::mutex install_lock;

// Runs the runtime checks again instead of relying on an earlier plan, creates the prefix, and
// validates it again once the folders exist. Before creation, a missing folder ended the walk
// early, so components below it went unchecked.
InstallResult install_locked(const HostFacts& host, const ManagedApplication& app, const InstallLimits& limits) {
    auto rt = runtime(host, app, limits);
    if (!rt) return failed(rt.error());
    std::error_code ec;
    fs::create_directories(rt->prefix, ec);
    if (ec || !fs::is_directory(rt->prefix, ec)) return failed("Unable to create the independent Norvex tools directory");
    if (auto valid = validate_prefix(rt->home, rt->prefix, app.package); !valid) return failed(valid.error());

    auto npm = isolated_command(rt->npm, rt->home, rt->search_path);
    npm.args = install_arguments(app, rt->prefix);
    auto ran = capture(std::move(npm), limits.npm_install);
    if (!ran) return failed(ran.error());
    if (!ran->success) {
        // npm's own output may echo registry credentials; it is never passed on.
        const std::string code = ran->exit_code ? std::to_string(*ran->exit_code) : std::string("signal");
        return failed("npm installation failed (exit " + code +
                      "). Raw process output is withheld to avoid leaking credentials; check connectivity, Node "
                      "compatibility and directory permissions");
    }

    // launch is the bin path as npm wrote it and is the path reported to the user; exe below is
    // its resolved target, used for the probe.
    const fs::path launch = rt->prefix / "bin" / std::string(app.executable);
    // Checked again after npm ran, because npm may have created or replaced folders along the
    // prefix.
    if (auto valid = validate_prefix(rt->home, rt->prefix, app.package); !valid) return failed(valid.error());
    const auto manifest_version = verified_package_version(rt->prefix, app);
    if (!manifest_version) return failed("npm finished but the official managed package manifest could not be verified");
    const auto exe = managed_executable(rt->prefix, app);
    if (!exe) {
        return failed(
            "npm finished but the managed executable does not resolve inside the official package or its platform "
            "dependency");
    }
    auto probe = isolated_command(*exe, rt->home, rt->search_path);
    probe.args = {"--version"};
    auto printed = capture(std::move(probe), limits.tool_version);
    if (!printed || !printed->success) return failed("npm finished but the managed executable failed --version verification");
    auto version = installed_version(printed->out);
    // Standard error is the fallback when standard output holds no valid version.
    if (!version) version = installed_version(printed->err);
    if (!version) return failed("npm finished but no valid installed version could be verified");
    // Rejects a bin entry that prints a version other than the manifest's, so an entry left from
    // another version or package does not pass.
    if (*version != *manifest_version) return failed("The executable version does not match the installed official package manifest");
    // One application type must report major version 2; anything else is returned as a failure
    // even though npm succeeded.
    if (app.app_type == "opencode" && major(*version) != 2u) {
        return failed("已安装版本不是 OpenCode 2.x，当前不支持自动配置；请勿按接入成功处理。");
    }
    return {true, *version, path_text(launch), "Norvex 独立版已安装，并通过可执行文件版本验证。其他安装及原有终端 PATH 未修改。"};
}

}  // namespace

// Validates the request and the confirmation before touching the lock, then tries the lock once
// without waiting, so a concurrent call fails at once instead of queueing. Install outcomes,
// including failures after npm starts, come back as a JSON result whose success field may be
// false; only request and lock errors use the error branch.
CommandResult run_application_install(const HostFacts& host, std::string_view app_type, std::string_view action,
                                      bool confirmed, const InstallLimits& limits) {
    auto app = application(app_type, action);
    if (!app) return std::unexpected(app.error());
    if (!confirmed) return std::unexpected(std::string("Explicit confirmation is required before running installation scripts"));
    std::unique_lock lock(install_lock, std::try_to_lock);
    if (!lock.owns_lock()) return std::unexpected(std::string("Another managed installation is already running"));
    // The lock is held until this function returns, so it covers the whole run and verification.
    Json out = install_locked(host, *app, limits);
    return out;
}

}  // namespace norvex::updates
