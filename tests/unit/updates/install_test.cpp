// Managed installs: isolated children and their capture, version texts, the prefix walk, the plan with
// fake node/npm, and the confirmed run with its verification.
#include <gtest/gtest.h>

#include <signal.h>

#include <future>
#include <thread>
#include <string>
#include <vector>

#include "updates/application.hpp"
#include "updates_fixture.hpp"

namespace norvex::updates {
namespace {

using testing::InstallHome;
using testing::read_file;
using testing::write_file;
using testing::write_script;

// Limits for stand-ins that do answer: they only catch a hang, however loaded the machine. The time-out tests
// shorten one limit and use a stand-in that never answers.
const InstallLimits kPatient{std::chrono::seconds(120), std::chrono::seconds(120), std::chrono::seconds(120)};

// ---- version texts -------------------------------------------------------------------------------------

TEST(VersionTexts, VersionToken) {
    // The prefix "1.2.3-" is 6 characters, so `eighty` is 6 + 74 = 80 characters long. It is
    // accepted, while the same text with one more 'a' (81 characters) is refused, which pins the
    // token length limit at exactly 80.
    const std::string eighty = "1.2.3-" + std::string(74, 'a');
    // The rules shown here: a leading lowercase 'v' is stripped but an uppercase 'V' is refused,
    // and there must be exactly three dotted parts. Leading zeros and prerelease or build suffixes
    // are kept as written. A five-digit part, an underscore suffix and empty text all give
    // nothing.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"v1.2.3", "1.2.3"},       {"V1.2.3", std::nullopt},   {"1.2", std::nullopt},
        {"1.2.3.4", std::nullopt}, {"12345.0.0", std::nullopt}, {"1.02.003", "1.02.003"},
        {"1.2.3-rc.1+build.7", "1.2.3-rc.1+build.7"},          {"1.2.3_1", std::nullopt},
        {eighty, eighty},          {eighty + "a", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(version_token(input), expected) << input;
}

// The expected results are per input. "gemini 0.9.1" is accepted while "npm 10.0.0" and "Claude
// Code 2.0.14" are refused, so the word before the number matters, not only the shape of the text.
TEST(VersionTexts, InstalledVersionAndMajor) {
    // Two version lines, 201 characters of digits, and bytes that are not valid UTF-8 all yield no
    // version. A single trailing newline after a v-prefixed token is tolerated.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"2.0.14 (Claude Code)", "2.0.14"}, {"codex-cli 0.46.0", "0.46.0"}, {"v22.11.0\n", "22.11.0"},
        {"Claude Code 2.0.14", std::nullopt}, {"1.0.0\n2.0.0", std::nullopt}, {"", std::nullopt},
        {std::string(201, '1'), std::nullopt}, {"\xff\xfe", std::nullopt},   {"gemini 0.9.1", "0.9.1"},
        {"npm 10.0.0", std::nullopt},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(installed_version(input), expected) << input;
    // `major` reads the number before the first dot and ignores any suffix after it.
    EXPECT_EQ(major("22.11.0"), 22u);
    EXPECT_EQ(major("7.0.0-beta"), 7u);
    // A leading '+' is accepted, but a leading '-' is refused.
    EXPECT_EQ(major("+3.1"), 3u);
    EXPECT_EQ(major("-3.1"), std::nullopt);
    // 4294967296 is one past the largest 32-bit unsigned value, so an overflowing major part gives
    // nothing rather than a wrapped number.
    EXPECT_EQ(major("4294967296.0"), std::nullopt);
}

// ---- capture -------------------------------------------------------------------------------------------

constexpr auto kAnswer = std::chrono::seconds(120);

// Each test gets a fresh SafeDir; the child script and its HOME both live there.
class CaptureTest : public ::testing::Test {
protected:
    testing::SafeDir dir_;
    process::Command command(const std::string& body) {
        // The arguments are the executable, the HOME to give the child, and its whole PATH. The
        // first capture test shows the child gets exactly these values.
        return isolated_command(write_script(dir_ / "child", body), dir_.path(), "/usr/bin:/bin");
    }
};

TEST_F(CaptureTest, KeepsTheFirst16384BytesAndTheFixedEnvironment) {
    // The child writes 20000 'x' bytes to stdout, then its sorted environment to stderr.
    auto run = capture(command("head -c 20000 /dev/zero | tr '\\0' x; env | sort >&2"), kAnswer);
    ASSERT_TRUE(run) << run.error();
    // Only the first 16384 bytes are kept and the remaining 3616 are dropped, yet the run still
    // counts as a success.
    EXPECT_EQ(run->out, std::string(16384, 'x'));
    EXPECT_TRUE(run->success);
    // Exactly six variables reach the child and it starts in '/'. Both npm config variables point
    // below /dev/null, so no user or global npmrc can be read.
    EXPECT_EQ(run->err, "HOME=" + dir_.path().string() +
                            "\nLANG=C\nNPM_CONFIG_GLOBALCONFIG=/dev/null/norvex-npmrc\nNPM_CONFIG_USERCONFIG=/dev/null\n"
                            "PATH=/usr/bin:/bin\nPWD=/\n");
}

TEST_F(CaptureTest, FailuresAndSignals) {
    // A missing executable comes back as an error, not as a result with a failing exit.
    auto missing = capture(isolated_command(dir_ / "absent", dir_.path(), "/bin"), kAnswer);
    EXPECT_EQ(missing.error(), CAPTURE_START_FAILED);

    const fs::path pid_file = dir_ / "pid";
    // `exec` makes the recorded id that of the sleeping process itself, so the check below can see
    // whether the time-out killed it.
    auto hang = capture(command("echo $$ > '" + pid_file.string() + "'; exec sleep 30"), std::chrono::milliseconds(300));
    // A kill with signal 0 only probes whether the process exists; a non-zero return means it is
    // gone.
    EXPECT_EQ(hang.error(), CAPTURE_TIMED_OUT);
    // On a loaded machine the deadline may pass before the child has written its id.
    if (const std::string pid = read_file(pid_file); !pid.empty())
        EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the timed-out child is still there";

    // A grandchild that keeps the output pipe open past the time-out counts as the child still running.
    auto held = capture(command("(sleep 30 &) ; exit 0"), std::chrono::milliseconds(300));
    EXPECT_EQ(held.error(), CAPTURE_TIMED_OUT);

    // The child kills itself with SIGKILL. This is still a captured result, not an error: the exit
    // code is empty and success is false.
    auto signalled = capture(command("kill -9 $$"), kAnswer);
    ASSERT_TRUE(signalled);
    EXPECT_EQ(signalled->exit_code, std::nullopt);
    EXPECT_FALSE(signalled->success);
}

// ---- plan ----------------------------------------------------------------------------------------------

class PlanTest : public ::testing::Test {
protected:
    // Before each test, fresh copies of the fake node and npm go on the safe search path.
    void SetUp() override { env_.install_fakes(); }
    // On an error the helper records a test failure and returns a null Json, so the remaining
    // expectations still run.
    Json plan(const std::string& app, const std::string& action = "install") {
        auto out = get_application_install_plan(env_.host(), app, action, kPatient);
        EXPECT_TRUE(out) << (out ? "" : out.error());
        return out ? *out : Json();
    }
    InstallHome env_;
};

TEST_F(PlanTest, RefusalsBeforeAnything) {
    EXPECT_EQ(get_application_install_plan(env_.host(), "codex", "Install").error(),
              "Only install and update actions are supported");
    EXPECT_EQ(get_application_install_plan(env_.host(), "Codex", "install").error(), "Unsupported application type");
    // With both the application and the action wrong, the action message wins, so the action is
    // checked before the application name.
    EXPECT_EQ(get_application_install_plan(env_.host(), "Codex", "Install").error(),
              "Only install and update actions are supported");
}

TEST_F(PlanTest, ReadyPlanRecord) {
    const Json p = plan("codex");
    const std::string prefix = env_.prefix().string();
    // The command names npm by its resolved path, not by the copy on the search path.
    const std::string npm = fs::canonical(env_.bin() / "npm").string();
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    // The test fixes both the set of plan keys and their order.
    EXPECT_EQ(keys, (std::vector<std::string>{"app_type", "action", "command", "package", "ready", "reason", "install_dir",
                                              "warnings"}));
    EXPECT_EQ(p["ready"], true);
    EXPECT_TRUE(p["reason"].is_null());
    EXPECT_EQ(p["package"], "@openai/codex@latest");
    EXPECT_EQ(p["install_dir"], prefix);
    // Every argument is single-quoted through `display_argument`. The npm cache sits under the
    // prefix, and both npm config files point into /dev/null.
    EXPECT_EQ(p["command"], "'" + npm + "' 'install' '--global' '--prefix' '" + prefix +
                                "' '--registry' 'https://registry.npmjs.org' '--cache' '" + prefix +
                                "/.npm-cache' '--userconfig=/dev/null' '--globalconfig=/dev/null/norvex-npmrc' "
                                "'--ignore-scripts=false' '--include=optional' '--engine-strict=true' '--audit=false' "
                                "'--fund=false' '--update-notifier=false' '@openai/codex@latest'");
    Json update = plan("codex", "update");
    EXPECT_EQ(update["action"], "update");
    update["action"] = "install";
    // An update plan equals an install plan except for the action field.
    EXPECT_EQ(update, p);
    EXPECT_FALSE(fs::exists(env_.prefix())) << "a plan creates nothing";
}

// Counts per application: 5 for claude-code and codex, 6 for gemini-cli, 7 for opencode. The texts
// are compared exactly, so wording changes in the warning table must be mirrored here.
TEST_F(PlanTest, WarningsPerApplication) {
    EXPECT_EQ(plan("claude-code")["warnings"].size(), 5u);
    EXPECT_EQ(plan("codex")["warnings"].size(), 5u);
    const Json gemini = plan("gemini-cli")["warnings"];
    ASSERT_EQ(gemini.size(), 6u);
    EXPECT_EQ(gemini[0], "确认后将执行官方 npm 包及依赖的安装脚本。这不是沙盒，脚本具有当前用户权限。");
    EXPECT_EQ(gemini[5],
              "Gemini 官网已提示部分免费及 Google One 用户迁移至 Antigravity；此处安装的是 Gemini CLI，使用 API Key 接入。");
    const Json opencode = plan("opencode")["warnings"];
    ASSERT_EQ(opencode.size(), 7u);
    EXPECT_EQ(opencode[5], "安装 OpenCode 新包 @opencode/cli，不是旧包 opencode-ai。当前配置接入仅支持 2.x。");
    EXPECT_EQ(opencode[6], "Norvex 的 OpenCode 安装流程需要 Node.js 20 或以上版本。");
}

// Codex accepts Node 16, and claude-code needs Node 22 with the detected version in the reason.
// Every application needs npm 7 or later, npm 12 is refused only for claude-code, and unparseable
// output from node or npm gives its own reason.
TEST_F(PlanTest, RuntimeVersionTable) {
    struct Case {
        std::string node, npm, app;
        std::optional<std::string> reason;
    };
    const std::vector<Case> cases = {
        {"v16.0.0", "10.0.0", "codex", std::nullopt},
        {"v20.11.1", "10.0.0", "claude-code", "This application requires Node.js 22 or later (detected 20.11.1)"},
        {"v22.1.0", "6.14.18", "codex", "Managed installation requires npm 7 or later"},
        {"v22.1.0", "12.0.0", "claude-code",
         "Claude's official installation guide reports npm 12 issues; use a supported npm version first"},
        {"v22.1.0", "12.0.0", "gemini-cli", std::nullopt},
        {"v22.1.0", "11.2.0", "claude-code", std::nullopt},
        {"node 22", "11.2.0", "codex", "Node.js did not return a valid version"},
        {"v22.1.0", "npm 11.2.0", "codex", "npm did not return a valid version in the isolated environment"},
    };
    for (const auto& c : cases) {
        // The fakes read their .conf file from HOME, and each iteration overwrites both files, so
        // no case inherits the previous one's versions.
        env_.node_conf("NODE_VERSION='" + c.node + "'\n");
        env_.npm_conf("NPM_VERSION='" + c.npm + "'\n");
        const Json p = plan(c.app);
        // A plan is ready exactly when no reason is expected; `reason` is null otherwise.
        EXPECT_EQ(p["ready"], !c.reason) << c.node << " " << c.npm << " " << c.app;
        EXPECT_EQ(p["reason"], c.reason ? Json(*c.reason) : Json(nullptr)) << c.node << " " << c.npm << " " << c.app;
    }
}

// The fake node hangs, and a 300 ms version-check limit turns that into a ready-false plan whose
// reason is the time-out text, not into an error.
TEST_F(PlanTest, VersionCheckTimeOut) {
    env_.node_conf("sleep 30\n");
    auto p = get_application_install_plan(env_.host(), "codex", "install",
                                          {std::chrono::milliseconds(300), kPatient.npm_install, kPatient.tool_version});
    EXPECT_EQ((*p)["reason"], CAPTURE_TIMED_OUT);
}

// Three different layouts give the same refusal: a symlink on a folder above the prefix, a plain
// file where prefix/bin should be, and a symlink at the package's own folder.
TEST_F(PlanTest, UnsafePrefixes) {
    const std::string link_text = "Installation directory contains a symbolic link or non-directory; refusing unsafe prefix";
    {
        // A separate home is used because the symlink replaces .local/share, which would spoil
        // `env_` for the later cases.
        InstallHome other;
        other.install_fakes();
        fs::create_directories(other.root() / "elsewhere");
        fs::create_directory_symlink(other.root() / "elsewhere", other.home() / ".local/share");
        EXPECT_EQ((*get_application_install_plan(other.host(), "codex", "install", kPatient))["reason"], link_text);
    }
    fs::create_directories(env_.prefix());
    write_file(env_.prefix() / "bin", "not a folder");
    EXPECT_EQ(plan("codex")["reason"], link_text);
    fs::remove(env_.prefix() / "bin");
    fs::create_directories(env_.prefix() / "lib/node_modules/@openai");
    fs::create_directory_symlink(env_.root(), env_.prefix() / "lib/node_modules/@openai/codex");
    EXPECT_EQ(plan("codex")["reason"], link_text);
    // Only the folder of the requested package is examined, so the codex symlink leaves a
    // gemini-cli plan ready.
    EXPECT_EQ(plan("gemini-cli")["ready"], true) << "another package's folder is not examined";
}

TEST_F(PlanTest, NoHomeDirectory) {
    // With both sources of a home directory removed, the plan is still returned, with an empty
    // command and directory rather than an error.
    env_.host().env.vars.erase("HOME");
    env_.host().env.account_home.reset();
    const Json p = plan("codex");
    EXPECT_EQ(p["command"], "");
    EXPECT_EQ(p["install_dir"], "");
    EXPECT_EQ(p["ready"], false);
    EXPECT_EQ(p["reason"], "Unable to locate the user home directory");
}

TEST(DisplayArgument, QuotesEveryArgument) {
    // An embedded quote is closed, escaped and reopened, and the empty argument becomes a pair of
    // quotes, so it still counts as one argument.
    EXPECT_EQ(display_argument("a'b"), "'a'\\''b'");
    EXPECT_EQ(display_argument("plain"), "'plain'");
    EXPECT_EQ(display_argument(""), "''");
}

// ---- run -----------------------------------------------------------------------------------------------

class RunTest : public PlanTest {
protected:
    Json run(const std::string& app = "codex", bool confirmed = true) {
        auto out = run_application_install(env_.host(), app, "install", confirmed, kPatient);
        EXPECT_TRUE(out) << (out ? "" : out.error());
        return out ? *out : Json();
    }
    // The conf is shell text read by the fake npm. `extra` is appended after the defaults, so a
    // case can replace TOOL or add more steps.
    void codex(const std::string& extra = {}) {
        env_.npm_conf("EXE=codex\nPKG_VERSION=0.46.0\nTOOL='echo codex-cli 0.46.0'\n" + extra);
    }
};

TEST_F(RunTest, RefusedBeforeTheLock) {
    EXPECT_EQ(run_application_install(env_.host(), "codex", "install", false, kPatient).error(),
              "Explicit confirmation is required before running installation scripts");
    // The fake npm writes npm-args.txt when it runs, so its absence shows the refusal came before
    // npm was started.
    EXPECT_FALSE(fs::exists(env_.home() / "npm-args.txt"));
    EXPECT_EQ(run_application_install(env_.host(), "codex", "remove", true, kPatient).error(),
              "Only install and update actions are supported");
}

TEST_F(RunTest, SuccessfulInstall) {
    codex();
    const Json r = run();
    // The dumps are compared as text, which fixes both key order and exact values.
    EXPECT_EQ(r.dump(), Json({{"success", true},
                              {"version", "0.46.0"},
                              {"path", (env_.prefix() / "bin/codex").string()},
                              {"message", "Norvex 独立版已安装，并通过可执行文件版本验证。其他安装及原有终端 PATH 未修改。"}})
                            .dump());
    // The test treats entry 1 of MANAGED_APPLICATIONS as codex. The fake writes its arguments one
    // per line, so the file must equal `install_arguments` for the prefix.
    std::vector<std::string> expected = install_arguments(MANAGED_APPLICATIONS[1], env_.prefix());
    std::string args;
    for (const auto& a : expected) args += a + "\n";
    EXPECT_EQ(read_file(env_.home() / "npm-args.txt"), args);
    const std::string env = read_file(env_.home() / "npm-env.txt");
    EXPECT_NE(env.find("NPM_CONFIG_USERCONFIG=/dev/null\n"), std::string::npos);
    // The canonical fake bin folder leads the PATH npm sees.
    EXPECT_NE(env.find("PATH=" + fs::canonical(env_.bin()).string() + ":"), std::string::npos);
    // No proxy variable reaches npm.
    EXPECT_EQ(env.find("PROXY"), std::string::npos);
}

TEST_F(RunTest, OutcomeTable) {
    struct Case {
        std::string conf;
        std::string app;
        std::string message;
    };
    // The same message covers an executable linked outside the package and a folder whose name
    // only begins with the package name.
    const std::string other = "npm finished but the managed executable does not resolve inside the official package or its platform dependency";
    const std::vector<Case> cases = {
        {"EXIT=3\n", "codex",
         "npm installation failed (exit 3). Raw process output is withheld to avoid leaking credentials; check "
         "connectivity, Node compatibility and directory permissions"},
        {"EXIT=signal\n", "codex",
         "npm installation failed (exit signal). Raw process output is withheld to avoid leaking credentials; check "
         "connectivity, Node compatibility and directory permissions"},
        {"MANIFEST='{\"name\":\"@openai/other\",\"version\":\"0.46.0\"}'\n", "codex",
         "npm finished but the official managed package manifest could not be verified"},
        {"LINK_TO=/bin/true\n", "codex", other},
        {"PKG_DIR=@openai/codexfoo\n", "codex", other},
        {"TOOL='exit 1'\n", "codex", "npm finished but the managed executable failed --version verification"},
        {"TOOL='echo codex is great'\n", "codex", "npm finished but no valid installed version could be verified"},
        {"TOOL='echo 0.47.0'\n", "codex", "The executable version does not match the installed official package manifest"},
    };
    // Each case installs afresh, since the prefix is removed after it. Each failure must leave
    // version and path null, and "SECRET" must never appear in the dump, in line with raw output
    // being withheld.
    for (const auto& c : cases) {
        codex(c.conf);
        const Json r = run(c.app);
        EXPECT_EQ(r["success"], false) << c.conf;
        EXPECT_EQ(r["message"], c.message) << c.conf;
        EXPECT_TRUE(r["version"].is_null());
        EXPECT_TRUE(r["path"].is_null());
        EXPECT_EQ(r.dump().find("SECRET"), std::string::npos);
        fs::remove_all(env_.prefix());
    }
}

TEST_F(RunTest, PlatformPackageAndStandardError) {
    // The executable may live in the platform dependency folder, and its version may come on
    // stderr.
    codex("PKG_DIR=@openai/codex-linux-x64\nTOOL='echo 0.46.0 >&2'\n");
    EXPECT_EQ(run()["success"], true);
}

TEST_F(RunTest, OpenCodeMustBeMajorTwo) {
    // Only major version 2 is accepted; both 1.4.0 and 3.0.0 get the refusal message.
    for (const std::string v : {"1.4.0", "3.0.0", "2.0.1"}) {
        env_.npm_conf("EXE=opencode\nPKG_VERSION=" + v + "\nTOOL='echo " + v + "'\n");
        const Json r = run("opencode");
        if (v == "2.0.1") {
            EXPECT_EQ(r["success"], true);
        } else {
            EXPECT_EQ(r["message"], "已安装版本不是 OpenCode 2.x，当前不支持自动配置；请勿按接入成功处理。") << v;
        }
    }
}

TEST_F(RunTest, ManifestSizeLimit) {
    const std::string head = "{\"name\":\"@openai/codex\",\"version\":\"0.46.0\",\"pad\":\"";
    // The pad fills the text to 65536 bytes, minus 2 for the closing quote and brace.
    const std::string exact = head + std::string(65536 - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), 65536u);
    codex();
    // A real install first creates the package folder whose manifest is then overwritten.
    ASSERT_EQ(run()["success"], true);
    const ManagedApplication& app = MANAGED_APPLICATIONS[1];
    write_file(env_.prefix() / "lib/node_modules/@openai/codex/package.json", exact);
    EXPECT_EQ(verified_package_version(env_.prefix(), app), "0.46.0");
    write_file(env_.prefix() / "lib/node_modules/@openai/codex/package.json", exact + " ");
    // One trailing space still leaves valid JSON, yet 65537 bytes is refused, so the limit is on
    // size alone.
    EXPECT_EQ(verified_package_version(env_.prefix(), app), std::nullopt);
}

TEST_F(RunTest, TimeOutAndTheLock) {
    codex("SLEEP=30\n");
    auto slow = run_application_install(env_.host(), "codex", "install", true,
                                        {kPatient.version_check, std::chrono::milliseconds(1500), kPatient.tool_version});
    // An npm install that outlives its 1500 ms limit gives a result whose message is the time-out
    // text.
    EXPECT_EQ((*slow)["message"], CAPTURE_TIMED_OUT);

    // The first run holds the lock while npm waits for the test's word, however slow the machine.
    codex("[ \"$1\" = --version ] || { : > \"$HOME/npm-started\"; until [ -e \"$HOME/npm-go\" ]; do sleep 0.05; done; }\n");
    auto first = std::async(std::launch::async, [&] { return run(); });
    // The polling is bounded by kAnswer so a broken fake fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + kAnswer;
    while (!fs::exists(env_.home() / "npm-started") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(env_.home() / "npm-started"));
    // The lock is shared across applications, so a gemini-cli run is refused while codex installs.
    EXPECT_EQ(run_application_install(env_.host(), "gemini-cli", "install", true, kPatient).error(),
              "Another managed installation is already running");
    write_file(env_.home() / "npm-go", "");
    EXPECT_EQ(first.get()["success"], true);
    // `codex()` resets the conf without the wait step, and a new run succeeds, so the lock was
    // released when the first run ended.
    codex();
    EXPECT_EQ(run()["success"], true);
}

}  // namespace
}  // namespace norvex::updates
