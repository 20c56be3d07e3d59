// Running processes and how a running Codex Desktop was started: the `ps` form with a fake `ps`, and the
// Linux form over real processes in /proc.
#include <gtest/gtest.h>

#include <thread>

#include "discovery/capture.hpp"
#include "discovery/desktop.hpp"
#include "platform/process.hpp"
#include "unit/discovery/fixture.hpp"

namespace norvex::discovery {
namespace {

using testing::SafeDir;
using testing::write_file;
using testing::write_script;
namespace fs = std::filesystem;

// Lines are trimmed of spaces and carriage returns. Blank lines and lines that are not absolute
// paths are dropped. Doubled and trailing slashes are removed, leaving three entries. A lookup of
// `/./c` finds `/c`, so membership compares lexically normalized paths.
TEST(RunningSet, LineRule) {
    auto set = running_set_from_listing("  /Applications/A.app/Contents/MacOS/A  \r\nkernel_task\n\n/usr//bin/b/\n/c");
    EXPECT_EQ(set.size(), 3u);
    EXPECT_TRUE(set.contains("/Applications/A.app/Contents/MacOS/A"));
    EXPECT_TRUE(set.contains("/usr/bin/b"));
    EXPECT_TRUE(set.contains("/./c"));
    EXPECT_FALSE(set.contains("kernel_task"));
    EXPECT_TRUE(running_set_from_listing("").empty());
}

// A fake `ps`: the listings come from files beside it, `eww -p ID` from cmd.ID.
class FakePs : public ::testing::Test {
protected:
    // The fake `ps` script works as follows. The `fail` file makes every call exit 1. The two
    // listing forms print the `comm` and `pids` files. `eww -p ID` prints `cmd.ID`, taking ID from
    // its third argument, and fails if that file is absent. Any other arguments exit 2, so a
    // change in the arguments the code passes shows up as a failure.
    void SetUp() override {
        host_ = testing::fixture_host(dir_.path());
        host_.fact_source = HostFacts::FactSource::SystemPrograms;
        host_.self_executable = "/opt/Norvex/norvex";
        const std::string d = dir_.path().string();
        host_.programs.ps = write_script(dir_ / "ps", "d='" + d +
                                                          "'\n[ -f \"$d/fail\" ] && exit 1\n"
                                                          "case \"$*\" in\n"
                                                          "  '-axww -o comm=') cat \"$d/comm\";;\n"
                                                          "  '-axww -o pid=,comm=') cat \"$d/pids\";;\n"
                                                          "  eww*) [ -f \"$d/cmd.$3\" ] || exit 1; cat \"$d/cmd.$3\";;\n"
                                                          "  *) exit 2;;\nesac");
    }
    // Writes the pid listing that the `-o pid=,comm=` form returns, then asks about the given
    // executables, which default to the Codex executable alone.
    IsolationOutcome isolation(const std::string& pids, std::vector<fs::path> exes = {kCodex}) {
        write_file(dir_ / "pids", pids);
        return codex_runtime_isolation(host_, exes);
    }
    static constexpr const char* kCodex = "/Applications/Codex.app/Contents/MacOS/Codex";
    SafeDir dir_;
    HostFacts host_;
};

// An empty listing is a successful empty set. Invalid UTF-8 output, output one byte over
// PS_OUTPUT_LIMIT, and a failing `ps` each give no answer.
TEST_F(FakePs, ProcessPaths) {
    write_file(dir_ / "comm", "  /bin/a\nlaunchd\n");
    auto set = process_paths(host_);
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->contains("/bin/a"));
    write_file(dir_ / "comm", "");
    ASSERT_TRUE(process_paths(host_));
    EXPECT_TRUE(process_paths(host_)->empty()) << "an empty listing is an answer";
    write_file(dir_ / "comm", "/bin/\xff\n");
    EXPECT_FALSE(process_paths(host_)) << "not UTF-8";
    write_file(dir_ / "comm", std::string(PS_OUTPUT_LIMIT + 1, '/'));
    EXPECT_FALSE(process_paths(host_)) << "over the capture limit";
    write_file(dir_ / "fail", "");
    EXPECT_FALSE(process_paths(host_));
}

TEST_F(FakePs, IsolationOutcomes) {
    const std::string launcher = "/opt/Norvex/norvex";
    // An IsolationOutcome is either a yes/no answer or a message string; these helpers test for
    // each form.
    auto is = [](const IsolationOutcome& o, bool v) { return std::holds_alternative<bool>(o) && std::get<bool>(o) == v; };
    auto says = [](const IsolationOutcome& o, std::string_view m) {
        return std::holds_alternative<std::string>(o) && std::get<std::string>(o) == m;
    };

    EXPECT_TRUE(says(isolation("", {}), ISOLATION_NO_EXECUTABLE));
    host_.self_executable.reset();
    EXPECT_TRUE(says(isolation("1 /x"), ISOLATION_NO_LAUNCHER));
    host_.self_executable = launcher;
    write_file(dir_ / "fail", "");
    EXPECT_TRUE(says(isolation("1 /x"), ISOLATION_NO_LISTING));
    fs::remove(dir_ / "fail");
    // Invalid UTF-8 in the pid listing gives the bad-listing message, not the no-listing one,
    // which is kept for a failed `ps`.
    EXPECT_TRUE(says(isolation("1 /x\xff\n"), ISOLATION_BAD_LISTING));
    // A pid of 4294967296, one past the 32-bit unsigned range, is not taken as a running Codex,
    // and neither is the other program, so the answer is not running.
    EXPECT_TRUE(says(isolation("  12 /bin/other\n4294967296 " + std::string(kCodex) + "\n"), ISOLATION_NOT_RUNNING));

    // First started directly (environment visible), second through this program.
    write_file(dir_ / "cmd.7", std::string(kCodex) + " HOME=/Users/me\n");
    write_file(dir_ / "cmd.8", std::string(kCodex) + " CODEX_CLI_PATH=" + launcher + " HOME=/Users/me\n");
    // A leading plus sign and an unnormalized path with doubled and trailing slashes still match
    // pid 7. With pid 7 started directly and pid 8 started through the launcher, the answer is
    // yes. With pid 7 alone it is no.
    EXPECT_TRUE(is(isolation("   +7 /Applications//Codex.app/Contents/MacOS/Codex/\n8 " + std::string(kCodex)), true));
    EXPECT_TRUE(is(isolation("7 " + std::string(kCodex)), false));

    // Each case gives the `eww` text for pid 9 and the expected answer. An empty outcome means the
    // unconfirmed message.
    struct Case {
        std::string text;
        std::optional<bool> outcome;  // none: unconfirmed
    };
    const Case cases[] = {
        {"CODEX_CLI_PATH=" + launcher, std::nullopt},                       // no space before it
        {"x CODEX_CLI_PATH=" + launcher, true},                             // end of the text
        {"x CODEX_CLI_PATH=" + launcher + "\u00a0more", true},              // Unicode white space after it
        {"x CODEX_CLI_PATH=" + launcher + "-other HOME=/h", false},         // another program
        {"x CODEX_CLI_PATH=/other CODEX_CLI_PATH=" + launcher, false},      // only the first occurrence counts
        {"x", std::nullopt},                                                // another user's process
    };
    for (const auto& c : cases) {
        write_file(dir_ / "cmd.9", c.text);
        auto outcome = isolation("9 " + std::string(kCodex));
        if (c.outcome) {
            EXPECT_TRUE(is(outcome, *c.outcome)) << c.text;
        } else {
            EXPECT_TRUE(says(outcome, ISOLATION_UNCONFIRMED)) << c.text;
        }
    }
}

// A copy of `sleep` at `exe`, running until dropped.
process::Child start_sleeper(const fs::path& exe, process::EnvList env = {}) {
    fs::create_directories(exe.parent_path());
    // The copy is made only once, so several sleepers at the same path share one file.
    if (!fs::exists(exe)) fs::copy_file("/bin/sleep", exe);
    process::Command c;
    c.program = exe;
    c.args = {"600"};  // far longer than any test needs it; dropped (killed) at the end of its scope
    c.env = std::move(env);
    auto child = process::Child::spawn(c);
    EXPECT_TRUE(child);
    // The kernel lets the parent go before the new program's arguments are in place.
    const fs::path args = "/proc/" + std::to_string(child->pid()) + "/cmdline";
    // Polls every 2 ms, up to 15000 times or about 30 seconds, until the child's command line is
    // readable. Without this wait, a listing taken right after the spawn could miss the new
    // program.
    for (int i = 0; i < 15000 && testing::read_file(args).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return std::move(*child);
}

// The fixture host reads /proc here. A child started with HOME only gives no, even while one
// started with CODEX_CLI_PATH set to the launcher later gives yes. A child with an empty
// environment gives unconfirmed. The children are killed at the end of each block, and the next
// checks depend on that. A missing proc root makes the listing fail and the answer no-listing.
TEST(LinuxProcesses, RunningSetAndIsolationFromProc) {
    SafeDir dir;
    HostFacts host = testing::fixture_host(dir.path());
    const fs::path exe = dir / "Codex.app" / "Contents" / "MacOS" / "Codex";
    host.self_executable = "/opt/Norvex/norvex";

    auto start = [&](process::EnvList env) { return start_sleeper(exe, std::move(env)); };
    auto outcome_of = [&] { return codex_runtime_isolation(host, {exe}); };

    EXPECT_EQ(std::get<std::string>(outcome_of()), ISOLATION_NOT_RUNNING);
    {
        auto direct = start({{"HOME", "/home/me"}});
        auto set = process_paths(host);
        ASSERT_TRUE(set);
        EXPECT_TRUE(set->contains(exe));
        EXPECT_EQ(std::get<bool>(outcome_of()), false);
        auto relaunched = start({{"HOME", "/home/me"}, {"CODEX_CLI_PATH", "/opt/Norvex/norvex"}});
        EXPECT_EQ(std::get<bool>(outcome_of()), true);
    }
    {
        auto bare = start({});
        EXPECT_EQ(std::get<std::string>(outcome_of()), ISOLATION_UNCONFIRMED);
    }
    host.proc_root = dir / "no-proc";
    EXPECT_FALSE(process_paths(host));
    EXPECT_EQ(std::get<std::string>(outcome_of()), ISOLATION_NO_LISTING);
}

TEST(LinuxProcesses, APathHoldingALineFeedStaysOnePath) {
    SafeDir dir;
    HostFacts host = testing::fixture_host(dir.path());
    host.self_executable = "/opt/Norvex/norvex";
    const fs::path codex = dir / "Codex.app" / "Contents" / "MacOS" / "Codex";  // not running
    // Read as lines, this program's path would be "<dir>/x" and a process 1 running Codex.
    const fs::path forger = fs::path(dir.path().string() + "/x\n1 " + codex.string());
    auto running = start_sleeper(forger);

    // The set must hold the whole path as one entry, with neither the text before the line feed
    // nor the embedded Codex path. The answer for Codex stays not running, so process paths are
    // not split on line feeds.
    auto set = process_paths(host);
    ASSERT_TRUE(set);
    EXPECT_TRUE(set->contains(forger));
    EXPECT_FALSE(set->contains(codex));
    EXPECT_FALSE(set->contains(dir / "x"));
    EXPECT_EQ(std::get<std::string>(codex_runtime_isolation(host, {codex})), ISOLATION_NOT_RUNNING);
}

}  // namespace
}  // namespace norvex::discovery
