// The per-client probe: every branch over a fixture home with fake command-line clients and bundles.
#include <gtest/gtest.h>

#include "discovery/client.hpp"
#include "unit/discovery/fixture.hpp"

namespace norvex::discovery {
namespace {

namespace fs = std::filesystem;
using testing::SafeDir;
using testing::fake_cli;
using testing::make_bundle;
using testing::plist_string;
using testing::xml_plist;

class ProbeClient : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = testing::fixture_host(dir_.path());
        bin_ = dir_ / "home" / ".local" / "bin";
        fs::create_directories(bin_);
        system_ = host_.system_applications;
        user_ = dir_ / "home" / "Applications";
    }
    ProbeAnswer probe(std::string_view type) {
        auto answer = probe_client(host_, type);
        EXPECT_TRUE(answer) << type;
        return answer.value_or(ProbeAnswer{});
    }
    void app(const fs::path& folder, const std::string& name, const std::string& exe, const std::string& plist) {
        make_bundle(folder, name + ".app", plist, exe);
    }
    SafeDir dir_;
    HostFacts host_;
    fs::path bin_, system_, user_;
};

// Refusal is expected for names in other letter cases, names with surrounding spaces, the empty
// string and types the probe does not know. The marker file proves that none of these calls ran
// the `codex` script found in `bin_`, so refusal happens before any program is started.
TEST_F(ProbeClient, UnknownTypesStartNothing) {
    auto marker = dir_ / "started";
    testing::write_script(bin_ / "codex", "touch '" + marker.string() + "'; echo 1.0.0");
    for (const char* type : {"windsurf", "deepseek", "antigravity", "Codex", "codex ", " codex", ""}) {
        auto answer = probe_client(host_, type);
        ASSERT_FALSE(answer) << type;
        EXPECT_EQ(answer.error(), "不支持检测此应用。");
    }
    EXPECT_FALSE(fs::exists(marker));
}

// Each ProbeAnswer holds the display name, whether the client was found, and its version if known.
// A `claude` that exits 1 still counts as found, with no version. The `codex` output has its
// leading words dropped and keeps only the version. A `copilot` that exits 0 but prints no version
// counts as not found. So the outcome depends on the client, not only on the exit status.
TEST_F(ProbeClient, CommandLineBranches) {
    EXPECT_EQ(probe("claude-code"), (ProbeAnswer{"Claude Code", false, std::nullopt}));
    fake_cli(bin_ / "claude", "oops", 1);
    EXPECT_EQ(probe("claude-code"), (ProbeAnswer{"Claude Code", true, std::nullopt}));
    fake_cli(bin_ / "codex", "codex-cli 0.46.0");
    EXPECT_EQ(probe("codex"), (ProbeAnswer{"Codex", true, "0.46.0"}));
    fake_cli(bin_ / "agy", "1.5.15");
    EXPECT_EQ(probe("antigravity-cli"), (ProbeAnswer{"Antigravity CLI", true, "1.5.15"}));
    fake_cli(bin_ / "copilot", "no version here");
    EXPECT_EQ(probe("copilot-cli"), (ProbeAnswer{"GitHub Copilot CLI", false, std::nullopt}));
    fake_cli(bin_ / "copilot", "copilot 0.0.330");
    EXPECT_EQ(probe("copilot-cli"), (ProbeAnswer{"GitHub Copilot CLI", true, "0.0.330"}));
}

// With no command-line client, a Cursor bundle under the home Applications folder counts as found,
// with no version. Once both HOME and the account home are cleared, that folder cannot be located,
// so the bundle is missed.
TEST_F(ProbeClient, CursorFallsBackToItsApplication) {
    EXPECT_EQ(probe("cursor"), (ProbeAnswer{"Cursor", false, std::nullopt}));
    testing::write_script(user_ / "Cursor.app" / "Contents" / "MacOS" / "Cursor", "exit 0");
    EXPECT_EQ(probe("cursor"), (ProbeAnswer{"Cursor", true, std::nullopt})) << "home folder only";
    host_.env.vars.erase("HOME");
    host_.env.account_home.reset();
    EXPECT_EQ(probe("cursor"), (ProbeAnswer{"Cursor", false, std::nullopt})) << "home unknown";
    // The host is rebuilt because the previous step erased HOME, and the command-line client in
    // `bin_` is only reached again with it restored.
    host_ = testing::fixture_host(dir_.path());
    fake_cli(bin_ / "cursor", "1.2.3");
    EXPECT_EQ(probe("cursor"), (ProbeAnswer{"Cursor", true, "1.2.3"}));
}

// The `dsh` client alone gives the version it prints. The marker is removed before the bundle is
// made, so its absence afterwards proves the bundle takes over and the client is no longer run. A
// plist version that does not parse leaves the version empty. A prerelease version is kept whole.
TEST_F(ProbeClient, DeepSeekHarnessPrefersItsApplication) {
    auto marker = dir_ / "dsh-started";
    testing::write_script(bin_ / "dsh", "touch '" + marker.string() + "'; echo 'dsh 0.9.1'");
    EXPECT_EQ(probe("deepseek-harness"), (ProbeAnswer{"DeepSeek Harness", true, "0.9.1"}));
    fs::remove(marker);
    app(system_, "DeepSeek Harness", "DeepSeek Harness",
        xml_plist(plist_string("CFBundleShortVersionString", "not a version")));
    EXPECT_EQ(probe("deepseek-harness"), (ProbeAnswer{"DeepSeek Harness", true, std::nullopt}));
    EXPECT_FALSE(fs::exists(marker));
    app(system_, "DeepSeek Harness", "DeepSeek Harness", xml_plist(plist_string("CFBundleShortVersionString", "0.2.3-alpha.2")));
    EXPECT_EQ(deepseek_harness_desktop(host_).version, "0.2.3-alpha.2");
}

// A bundle counts only when it has a main executable, so the system copy without one is passed
// over. Once the system copy is complete but carries another identifier, the version becomes empty
// while the answer stays found. This shows the system folder is searched ahead of the user folder
// and that the first complete bundle decides.
TEST_F(ProbeClient, ClaudeDesktopVersionComesFromTheFirstCompleteBundle) {
    const std::string genuine = xml_plist(plist_string("CFBundleIdentifier", "com.anthropic.claudefordesktop") +
                                          plist_string("CFBundleShortVersionString", "0.14.10"));
    app(user_, "Claude", "Claude", genuine);
    EXPECT_EQ(probe("claude-desktop"), (ProbeAnswer{"Claude Desktop", true, "0.14.10"}));
    make_bundle(system_, "Claude.app", xml_plist(plist_string("CFBundleIdentifier", "com.example.other")));
    EXPECT_EQ(probe("claude-desktop"), (ProbeAnswer{"Claude Desktop", true, "0.14.10"}))
        << "the system copy has no main executable";
    app(system_, "Claude", "Claude", xml_plist(plist_string("CFBundleIdentifier", "com.example.other") +
                                               plist_string("CFBundleShortVersionString", "9.9.9")));
    EXPECT_EQ(probe("claude-desktop"), (ProbeAnswer{"Claude Desktop", true, std::nullopt}));
}

// WorkBuddy AI is expected to report no version even though its plist has one.
// `windsurf_bundle_executable` returns the home-folder path even when nothing exists there, but it
// returns the system path once that executable exists.
TEST_F(ProbeClient, ApplicationOnlyBranches) {
    app(system_, "WorkBuddy AI", "WorkBuddy AI", xml_plist(plist_string("CFBundleShortVersionString", "1.0.0")));
    EXPECT_EQ(probe("workbuddy-ai"), (ProbeAnswer{"WorkBuddy AI", true, std::nullopt}));
    EXPECT_EQ(probe("codex-desktop"), (ProbeAnswer{"Codex Desktop", false, std::nullopt}));
    app(user_, "Codex", "Codex",
        xml_plist(plist_string("CFBundleIdentifier", "com.openai.codex") + plist_string("CFBundleExecutable", "Codex") +
                  plist_string("CFBundleShortVersionString", "26.1")));
    EXPECT_EQ(probe("codex-desktop"), (ProbeAnswer{"Codex Desktop", true, "26.1"}));
    EXPECT_EQ(probe("cursor-desktop"), (ProbeAnswer{"Cursor", false, std::nullopt}));
    EXPECT_EQ(probe("workbuddy"), (ProbeAnswer{"WorkBuddy", false, std::nullopt}));
    EXPECT_EQ(windsurf_bundle_executable(host_), user_ / "Windsurf.app/Contents/MacOS/Windsurf") << "home path unchecked";
    testing::write_script(system_ / "Windsurf.app/Contents/MacOS/Windsurf", "exit 0");
    EXPECT_EQ(windsurf_bundle_executable(host_), system_ / "Windsurf.app/Contents/MacOS/Windsurf");
}

// The fake `plutil` prints the file named by its sixth argument, a dot, then its second argument.
// That is the Info.plist path followed by the key. The test thus fixes where the key and path are
// passed, and shows the trailing newline is dropped from the value.
TEST_F(ProbeClient, MacFormReadsInfoPlistThroughPlutil) {
    host_.fact_source = HostFacts::FactSource::SystemPrograms;
    host_.programs.plutil = testing::write_script(dir_ / "plutil", "[ -f \"$6.$2\" ] || exit 1; cat \"$6.$2\"");
    const fs::path bundle = system_ / "Claude.app";
    testing::write_script(bundle / "Contents/MacOS/Claude", "exit 0");
    testing::write_file(bundle / "Contents/Info.plist", "binary or not, plutil reads it");
    testing::write_file(bundle / "Contents/Info.plist.CFBundleIdentifier", "com.anthropic.claudefordesktop\n");
    testing::write_file(bundle / "Contents/Info.plist.CFBundleShortVersionString", "1.0.2\n");
    EXPECT_EQ(claude_desktop_version(host_), "1.0.2");
}

}  // namespace
}  // namespace norvex::discovery
