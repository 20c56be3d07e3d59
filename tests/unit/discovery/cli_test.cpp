// Safe command-line tool lookup, version parsing and `--version` probes.
#include <gtest/gtest.h>

#include "discovery/client.hpp"
#include "unit/discovery/fixture.hpp"

namespace norvex::discovery {
namespace {

using testing::SafeDir;
using testing::fake_cli;
using testing::write_script;
using namespace std::chrono_literals;

// The cases pin down the accepted version shape: exactly three dot-separated numeric parts
// (leading zeros allowed), an optional pre-release and build suffix, and at most one lowercase
// leading v. Text before the version is accepted only if it contains the marker, compared without
// regard to case. A bare version at the start passes with any marker. The first match wins. Words
// such as Warning, FAILED or not found anywhere in the output reject it, while an ordinary second
// line does not.
TEST(ParseVersion, Examples) {
    struct Case {
        const char* output;
        const char* marker;
        std::optional<std::string> version;
    };
    // Trimming covers tabs, newlines and non-ASCII spaces such as U+00A0 and U+3000, so the padded
    // cases still yield a version and the empty output yields none.
    const Case cases[] = {
        {"2.0.14 (Claude Code)", "claude", "2.0.14"},
        {"codex-cli 0.46.0", "codex", "0.46.0"},
        {"Kimi, version 0.31.0", "kimi", "0.31.0"},
        {"0.9.0\n", "anything", "0.9.0"},
        {"v1.2.3-beta.1", "x", "1.2.3-beta.1"},
        {"1.2.3+build.7", "x", "1.2.3+build.7"},
        {"0.2.3-alpha.2", "dsh", "0.2.3-alpha.2"},
        {"1.02.3", "x", "1.02.3"},
        {"tool 1.2.3", "other", std::nullopt},
        {"(1.2.3)", "other", std::nullopt},
        {"1.2", "x", std::nullopt},
        {"1.2.3.4", "x", std::nullopt},
        {"1..3", "x", std::nullopt},
        {"V1.2.3", "x", std::nullopt},
        {"vv1.2.3", "x", std::nullopt},
        {"-1.2.3", "x", std::nullopt},
        {"claude 1.2.3\nWarning: update available", "claude", std::nullopt},
        {"claude 1.2.3 stderror", "claude", std::nullopt},
        {"claude 1.2.3 not found", "claude", std::nullopt},
        {"claude 1.2.3 FAILED", "claude", std::nullopt},
        {"1.2.3\r\nsome other line", "x", "1.2.3"},
        {"  \t1.2.3  \n", "x", "1.2.3"},
        {"claude v2.1.0, claude 3.0.0", "claude", "2.1.0"},
        {"", "x", std::nullopt},
        {"\u00a01.2.3\u3000", "x", "1.2.3"},
        {"CLAUDE 1.2.3", "claude", "1.2.3"},
    };
    for (const auto& c : cases) {
        // The message quotes the output and marker so a failing case can be identified in the test
        // log.
        EXPECT_EQ(parse_version(c.output, c.marker), c.version) << '"' << c.output << "\" marker " << c.marker;
    }
    // 4094 spaces plus five version bytes make 4099 bytes, yet a version is found: the whitespace
    // is trimmed before the length limit is checked.
    EXPECT_EQ(parse_version(std::string(4094, ' ') + "1.2.3", "x"), "1.2.3") << "trimmed first";
    // Six bytes of "1.2.3 " plus 4091 letters make 4097 bytes, one over the 4096-byte limit, so
    // the output is refused even though it starts with a valid version.
    EXPECT_EQ(parse_version("1.2.3 " + std::string(4091, 'a'), "a"), std::nullopt) << "longer than 4096 bytes";
    // Six plus 4090 makes exactly 4096 bytes, which is still accepted, so the limit is inclusive.
    EXPECT_EQ(parse_version("1.2.3 " + std::string(4090, 'a'), "a"), "1.2.3");
}

// Each test gets a private HOME inside a temporary folder and an empty PATH, so only the home
// folders, the fixed system folders and whatever PATH a test sets up can appear.
class Lookup : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = dir_ / "home";
        std::filesystem::create_directories(home_);
        env_.vars = {{"HOME", home_.string()}, {"PATH", ""}};
    }
    SafeDir dir_;
    std::filesystem::path home_;
    Environment env_;
};

TEST_F(Lookup, OrderAndRefusals) {
    // These home folders are all created so the test can check the order in which they are listed,
    // not just whether they are present.
    for (const char* rel : {".local/bin", ".npm/bin", "npm/bin", ".local/share/norvex/tools/bin", ".kimi-code/bin"}) {
        std::filesystem::create_directories(home_ / rel);
    }
    for (const char* v : {"v18.19.1", "v20.11.0", "v9.11.2", "v21.0.0"}) {
        // The v21.0.0 install gets only a lib folder, so it must be left out. The expected list
        // also shows the remaining bin folders sorted by name descending as plain strings, so
        // v9.11.2 comes before v20.11.0.
        std::filesystem::create_directories(home_ / ".nvm/versions/node" / v / (std::string(v) == "v21.0.0" ? "lib" : "bin"));
    }
    const auto open = dir_ / "open";
    std::filesystem::create_directories(open / "inner");
    // The inner folder has default permissions, but its parent is world-writable, so the test
    // expects the writable ancestor alone to disqualify it.
    std::filesystem::permissions(open, std::filesystem::perms(0777), std::filesystem::perm_options::replace);
    const auto group = dir_ / "group";
    std::filesystem::create_directories(group);
    // A group-writable folder (0775) must also be refused as a PATH entry.
    std::filesystem::permissions(group, std::filesystem::perms(0775), std::filesystem::perm_options::replace);
    const auto extra = dir_ / "extra";
    std::filesystem::create_directories(extra);

    // Every PATH entry here except the last two must be dropped: the empty entry, relative
    // entries, a path containing .., entries under the world-writable or group-writable folders, a
    // folder that does not exist, and duplicate or doubled-slash spellings of /usr/bin. extra with
    // a trailing slash is kept as written, and the later extra without the slash is then dropped
    // as a duplicate.
    env_.vars["PATH"] = ":.:bin:./bin:/usr/local/../bin:" + (open / "inner").string() + ":" + group.string() + ":" +
                        (dir_ / "missing").string() + ":/usr/bin/:/usr//bin:" + extra.string() + "/:" + extra.string();
    // The home folders lead in this fixed order, with the norvex tools folder ahead of .local/bin.
    const std::vector<std::filesystem::path> expected_home{
        home_ / ".local/share/norvex/tools/bin", home_ / ".local/bin", home_ / ".npm/bin", home_ / "npm/bin",
        home_ / ".kimi-code/bin",
        home_ / ".nvm/versions/node/v9.11.2/bin", home_ / ".nvm/versions/node/v20.11.0/bin",
        home_ / ".nvm/versions/node/v18.19.1/bin",
    };
    auto dirs = cli_search_directories(env_);
    ASSERT_GE(dirs.size(), expected_home.size());
    EXPECT_EQ(std::vector(dirs.begin(), dirs.begin() + expected_home.size()), expected_home);
    std::vector<std::filesystem::path> rest(dirs.begin() + expected_home.size(), dirs.end());
    std::vector<std::filesystem::path> expected_rest;
    // The fixed system folders are expected only where they exist on the machine running the test,
    // and they come before any PATH entries.
    for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}) {
        if (std::filesystem::is_directory(fixed)) expected_rest.emplace_back(fixed);
    }
    expected_rest.push_back(extra.string() + "/");
    EXPECT_EQ(rest, expected_rest);
}

TEST_F(Lookup, NoHomeStartsAtTheFixedFolders) {
    // With HOME unset, no home-relative folder may be listed, but the fixed folders still keep the
    // list from being empty.
    env_.vars.erase("HOME");
    auto dirs = cli_search_directories(env_);
    ASSERT_FALSE(dirs.empty());
    for (const auto& d : dirs) EXPECT_FALSE(d.native().starts_with(home_.native())) << d;
}

TEST_F(Lookup, ResolvesTheFirstAcceptableExecutable) {
    const auto local = home_ / ".local/bin";
    const auto npm = home_ / ".npm-global/bin";
    // Not executable, then group-writable, then a proper copy further down.
    testing::write_file(local / "claude", "#!/bin/sh\n", std::filesystem::perms(0644));
    testing::write_file(home_ / ".npm/bin/claude", "#!/bin/sh\n", std::filesystem::perms(0775));
    fake_cli(npm / "claude", "1.0.0");
    EXPECT_EQ(resolve_cli_executable(env_, "claude"), npm / "claude");

    // A link is resolved to its target.
    fake_cli(dir_ / "real" / "codex-bin", "1.0.0");
    // The result is the link's target path, not the link inside .local/bin.
    std::filesystem::create_symlink(dir_ / "real" / "codex-bin", local / "codex");
    EXPECT_EQ(resolve_cli_executable(env_, "codex"), dir_ / "real" / "codex-bin");

    // A link whose target lies in a world-writable folder is refused although .local/bin is safe.
    const auto open = dir_ / "open";
    fake_cli(open / "gemini", "1.0.0");
    // The folder is opened up only after fake_cli has written the target, so the target itself is
    // a valid executable. The refusal comes purely from where the link points.
    std::filesystem::permissions(open, std::filesystem::perms(0777), std::filesystem::perm_options::replace);
    std::filesystem::create_symlink(open / "gemini", local / "gemini");
    EXPECT_EQ(resolve_cli_executable(env_, "gemini"), std::nullopt);

    // A link loop or a folder of that name is not a candidate.
    std::filesystem::create_symlink(local / "loop", local / "loop");
    EXPECT_EQ(resolve_cli_executable(env_, "loop"), std::nullopt);
    std::filesystem::create_directories(local / "kimi");
    EXPECT_EQ(resolve_cli_executable(env_, "kimi"), std::nullopt);

    // Uppercase letters, digits and hyphens are within the accepted name alphabet.
    fake_cli(local / "Claude-2", "1.0.0");
    EXPECT_EQ(resolve_cli_executable(env_, "Claude-2"), local / "Claude-2");
}

TEST_F(Lookup, NamesOutsideTheAlphabetAreNeverLookedUp) {
    const auto local = home_ / ".local/bin";
    // Real executables are created under two of the rejected names, so their refusal must come
    // from the name check, not from a missing file.
    for (const char* name : {"node.js", "a_b"}) fake_cli(local / name, "1.0.0");
    // The refused names cover a dot, path separators, a leading space, the empty name, an
    // underscore and non-ASCII bytes.
    for (const char* name : {"node.js", "../node", "a/b", " claude", "", "a_b", "cl\xc3\xa9"}) {
        EXPECT_EQ(resolve_cli_executable(env_, name), std::nullopt) << name;
    }
}

class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = testing::fixture_host(dir_.path());
        // TMPDIR is meant to reach the child, while SECRET_TOKEN stands for any variable outside
        // the allow list and must not reach it.
        host_.env.vars["TMPDIR"] = "/tmp-for-probe";
        host_.env.vars["SECRET_TOKEN"] = "must-not-pass";
        // The scripts go into the home .local/bin folder, which is one of the search folders, so
        // detection by name can find them.
        bin_ = dir_ / "home" / ".local" / "bin";
        std::filesystem::create_directories(bin_);
    }
    SafeDir dir_;
    HostFacts host_;
    std::filesystem::path bin_;
};

TEST_F(Probe, OutcomesOfTheChild) {
    struct Case {
        std::string body;
        std::optional<std::string> version;
    };
    const Case cases[] = {
        {"echo 'claude 2.0.14'", "2.0.14"},
        {"echo 'claude 2.0.14'; exit 1", std::nullopt},
        {"echo 'claude 2.0.14'; kill -9 $$", std::nullopt},
        {"printf '1.2.3'; head -c 4091 /dev/zero | tr '\\0' ' '", "1.2.3"},   // exactly 4096 bytes
        {"printf '1.2.3'; head -c 4092 /dev/zero | tr '\\0' ' '", std::nullopt},  // 4097 bytes
        {"head -c 5000 /dev/zero; sleep 30", std::nullopt},
        {"[ \"$1\" = --version ] && echo 1.0.0", "1.0.0"},
        {"echo 'tool 9.9.9' >&2; echo 'claude 1.1.1'", "1.1.1"},
    };
    for (const auto& c : cases) {
        // The same path is rewritten for each case, so every probe runs only the current body.
        auto exe = write_script(bin_ / "claude", c.body);
        EXPECT_EQ(probe_cli_version(host_, exe, "claude"), c.version) << c.body;
    }
}

TEST_F(Probe, DeadlineEndsAProbeThatDoesNotExit) {
    // The timeout is shortened to 200 ms. A version printed before the child hangs is still
    // discarded, because the process never exits.
    host_.version_probe_timeout = 200ms;
    auto exe = write_script(bin_ / "claude", "echo 'claude 1.2.3'; sleep 600");
    EXPECT_EQ(probe_cli_version(host_, exe, "claude"), std::nullopt);
}

TEST_F(Probe, ChildGetsTheAllowListAndTheSafePath) {
    // The script writes its whole sorted environment under HOME so the test can compare it byte
    // for byte.
    auto exe = write_script(bin_ / "claude", "env | sort > \"$HOME/seen\"; echo 1.0.0");
    ASSERT_EQ(probe_cli_version(host_, exe, "claude"), "1.0.0");
    std::string path_value;
    // The expected PATH is the search directory list joined with colons, in the same order.
    for (const auto& d : cli_search_directories(host_.env)) path_value += (path_value.empty() ? "" : ":") + d.string();
    // Only HOME, LANG=C, PATH, PWD and TMPDIR may appear; SECRET_TOKEN in particular is absent.
    const std::string expected = "HOME=" + (dir_ / "home").string() + "\nLANG=C\nPATH=" + path_value +
                                 "\nPWD=" + std::filesystem::current_path().string() + "\nTMPDIR=/tmp-for-probe\n";
    EXPECT_EQ(testing::read_file(dir_ / "home" / "seen"), expected);
}

TEST_F(Probe, DetectStartsNothingForAnUnknownName) {
    // No executable exists yet, so detection finds nothing and has nothing to start.
    EXPECT_EQ(detect_cli_version(host_, "claude", "claude"), std::nullopt);
    auto marker = dir_ / "started";
    write_script(bin_ / "claude", "touch '" + marker.string() + "'; echo 3.2.1");
    EXPECT_EQ(detect_cli_version(host_, "claude", "claude"), "3.2.1");
    // The marker file proves that the script was actually run by the second call.
    EXPECT_TRUE(std::filesystem::exists(marker));
    // A name containing a dot fails the name check, so no lookup is made for it.
    EXPECT_EQ(detect_cli_version(host_, "claude.sh", "claude"), std::nullopt);
}

}  // namespace
}  // namespace norvex::discovery
