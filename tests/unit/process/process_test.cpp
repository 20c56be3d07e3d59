#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/private_dir.hpp"

namespace norvex::process {
namespace {

using namespace std::chrono_literals;

// For children that do answer: it only catches a hang, however loaded the machine.
constexpr auto kAnswer = 60s;
// A hang in a time-out test: far past every deadline below, killed with the run's group anyway.
const std::string kHang = "sleep 600";

Command sh(std::string script) {
    Command c;
    c.program = "/bin/sh";
    c.args = {"-c", std::move(script)};
    c.out = OutputSpec::pipe(1 << 20);
    return c;
}

// Gone, or a zombie that only its new parent has yet to reap, right now.
bool gone_now(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Gone (as above) within the time a killed process may take on a loaded machine.
bool gone(pid_t pid) { return pid > 0 && norvex::testing::eventually([&] { return gone_now(pid); }); }

// Still running now (a live process, not a zombie).
bool running(pid_t pid) { return pid > 0 && !gone_now(pid); }

// A time-out test whose child creates `ready` once it has set up what the test looks at, then hangs: run with
// `deadline`, and again with a longer one while a loaded machine had the child killed before it got that far.
// The time-out is then always checked on a child that reached its hang; its start never has to fit the limit.
RunResult run_until_ready(const std::function<RunResult(std::chrono::milliseconds)>& attempt,
                          const std::filesystem::path& ready, std::chrono::milliseconds deadline) {
    for (;; deadline *= 4) {
        std::filesystem::remove(ready);
        auto r = attempt(deadline);
        if (std::filesystem::exists(ready) || deadline >= kAnswer) return r;
    }
}

pid_t read_pid(const std::filesystem::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

TEST(Process, ChildSeesOnlyTheGivenEnvironmentAndWorkingDirectory) {
    Command c;
    c.program = "/usr/bin/env";
    c.env = {{"LANG", "C"}, {"ONLY", "this"}};
    c.cwd = "/";
    c.out = OutputSpec::pipe(4096);
    auto r = run(c, kAnswer);
    ASSERT_TRUE(r.success());
    EXPECT_EQ(r.out, "LANG=C\nONLY=this\n");

    auto pwd = sh("pwd");
    pwd.cwd = "/";
    EXPECT_EQ(run(pwd, kAnswer).out, "/\n");
}

TEST(Process, AllowListKeepsOnlySetNamesInListOrder) {
    Environment env;
    env.vars = {{"PATH", "/bin"}, {"HOME", "/h"}, {"SECRET", "x"}, {"LANG", ""}};
    constexpr std::string_view names[] = {"HOME", "TMPDIR", "LANG", "PATH"};
    EnvList expected{{"HOME", "/h"}, {"LANG", ""}, {"PATH", "/bin"}};
    EXPECT_EQ(allow_listed(env, names), expected);
}

TEST(Process, InputIsWrittenThenClosed) {
    Command c;
    c.program = "/bin/cat";
    c.input = "hello\nworld";
    c.out = OutputSpec::pipe(100);
    auto r = run(c, kAnswer);
    ASSERT_TRUE(r.success());
    EXPECT_EQ(r.out, "hello\nworld");
}

TEST(Process, InputTheChildIgnoresIsNoFailure) {
    Command c = sh("exit 0");
    c.input = std::string(4 << 20, 'x');
    auto r = run(c, kAnswer);
    EXPECT_TRUE(r.success());
}

TEST(Process, OutputLimitIsExactlyTheLimit) {
    struct Case {
        std::size_t printed;
        std::size_t limit;
        Outcome outcome;
    };
    for (auto [printed, limit, outcome] : {Case{4096, 4096, Outcome::Exited}, Case{4097, 4096, Outcome::OutputLimit},
                                           Case{0, 4096, Outcome::Exited}, Case{1, 0, Outcome::OutputLimit},
                                           Case{200000, 200000, Outcome::Exited},
                                           Case{200001, 200000, Outcome::OutputLimit}}) {
        auto c = sh("head -c " + std::to_string(printed) + " /dev/zero");
        c.out = OutputSpec::pipe(limit);
        auto r = run(c, kAnswer);
        EXPECT_EQ(r.outcome, outcome) << printed << " bytes, limit " << limit;
        if (outcome == Outcome::Exited) EXPECT_EQ(r.out.size(), printed);
        if (outcome == Outcome::OutputLimit) EXPECT_EQ(r.out.size(), limit + 1) << "reads at most limit + 1";
    }
}

TEST(Process, OverLimitKillsARunningChild) {
    testing::PrivateDir dir;
    auto c = sh("echo $$ > " + (dir / "pid").string() + "; head -c 5000 /dev/zero; sleep 30");
    c.out = OutputSpec::pipe(4096);
    auto r = run(c, kAnswer);
    EXPECT_EQ(r.outcome, Outcome::OutputLimit);
    EXPECT_TRUE(gone(read_pid(dir / "pid")));
}

TEST(Process, TruncatedStreamKeepsItsHeadAndDrainsTheRest) {
    auto c = sh("head -c 100000 /dev/zero >&2; echo done");
    c.err = OutputSpec::pipe(10, OutputSpec::Overflow::Truncate);
    auto r = run(c, kAnswer);
    ASSERT_TRUE(r.success());
    EXPECT_EQ(r.err.size(), 10u);
    EXPECT_TRUE(r.err_truncated);
    EXPECT_EQ(r.out, "done\n");
}

TEST(Process, ExitStatusAndSignalAreReported) {
    auto failed = run(sh("echo 1.2.3; exit 1"), kAnswer);
    EXPECT_EQ(failed.outcome, Outcome::Exited);
    EXPECT_EQ(failed.status.kind, ExitStatus::Kind::Exited);
    EXPECT_EQ(failed.status.code, 1);
    EXPECT_EQ(failed.out, "1.2.3\n");
    EXPECT_FALSE(failed.success());

    auto killed = run(sh("kill -TERM $$"), kAnswer);
    EXPECT_EQ(killed.outcome, Outcome::Exited);
    EXPECT_EQ(killed.status.kind, ExitStatus::Kind::Signaled);
    EXPECT_EQ(killed.status.code, SIGTERM);
    EXPECT_FALSE(killed.success());
}

TEST(Process, DeadlineKillsTheChild) {
    testing::PrivateDir dir;
    for (std::string tail : {kHang, "exec >&-; " + kHang}) {
        const auto script = "echo $$ > " + (dir / "pid").string() + "; echo 1.2.3; : > " + (dir / "ready").string() + "; " + tail;
        auto r = run_until_ready([&](auto deadline) { return run(sh(script), deadline); }, dir / "ready", 1s);
        EXPECT_EQ(r.outcome, Outcome::TimedOut) << tail;
        EXPECT_TRUE(gone(read_pid(dir / "pid"))) << tail;
    }
}

TEST(Process, GrandchildHoldingThePipeIsKilledAtTheDeadline) {
    testing::PrivateDir dir;
    const auto script =
        kHang + " & echo $! > " + (dir / "pid").string() + "; echo 1.2.3; : > " + (dir / "ready").string() + "; exit 0";
    auto r = run_until_ready([&](auto deadline) { return run(sh(script), deadline); }, dir / "ready", 1s);
    EXPECT_EQ(r.outcome, Outcome::TimedOut);
    const pid_t grandchild = read_pid(dir / "pid");
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(gone(grandchild));
}

TEST(Process, GroupIsKilledAfterANormalExit) {
    testing::PrivateDir dir;
    // The grandchild lets go of the pipe, so the run ends normally; it must not outlive the run.
    auto r = run(sh(kHang + " >/dev/null 2>&1 & echo $! > " + (dir / "pid").string() + "; exit 0"), kAnswer);
    EXPECT_TRUE(r.success());
    EXPECT_TRUE(gone(read_pid(dir / "pid")));
}

// The session a process belongs to, from /proc; 0 when it cannot be read.
pid_t session_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0, group = 0, session = 0;
    fields >> state >> ppid >> group >> session;
    return session;
}

TEST(Process, DetachedRunLeavesWhatItStartsRunning) {
    testing::PrivateDir dir;
    struct Case {
        std::string tail;
        std::chrono::milliseconds deadline;
        Outcome outcome;
    };
    // An opener that hands on and exits, and one that hangs after handing on: only the hanging one is killed.
    // The "browser" runs until killed below (or until the folder is gone, should a check stop the test first).
    const std::string browser_loop =
        "( while [ -d " + dir.path().string() + " ]; do sleep 0.2; done ) >/dev/null 2>&1 & echo $! > " + (dir / "browser").string();
    for (const auto& c : {Case{"exit 0", kAnswer, Outcome::Exited}, Case{"exec " + kHang, 300ms, Outcome::TimedOut}}) {
        const auto script = "echo $$ > " + (dir / "opener").string() + "; " + browser_loop + "; : > " + (dir / "ready").string() +
                            "; " + c.tail;
        auto r = run_until_ready([&](auto deadline) { return run_detached(sh(script), deadline); }, dir / "ready", c.deadline);
        EXPECT_EQ(r.outcome, c.outcome) << c.tail;
        const pid_t opener = read_pid(dir / "opener"), browser = read_pid(dir / "browser");
        ASSERT_GT(browser, 0) << c.tail;
        EXPECT_EQ(session_of(browser), opener) << "the opener's own session: " << c.tail;
        EXPECT_TRUE(running(browser)) << c.tail;
        if (c.outcome == Outcome::TimedOut) {
            EXPECT_TRUE(gone(opener)) << c.tail;
        }
        ::kill(browser, SIGKILL);
    }
}

TEST(Process, MissingProgramFailsToStart) {
    Command c;
    c.program = "/nonexistent/program";
    auto r = run(c, kAnswer);
    EXPECT_EQ(r.outcome, Outcome::StartFailed);
    EXPECT_EQ(r.error, ENOENT);
}

TEST(Process, StrayDescriptorsDoNotReachTheChild) {
    int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(fd, 0);
    int high = ::dup2(fd, 150);
    ::close(fd);
    auto r = run(sh("ls /proc/$$/fd"), kAnswer);
    ::close(high);
    ASSERT_TRUE(r.success());
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) EXPECT_NE(line, "150");
}

TEST(Process, DroppedChildIsKilledAndReaped) {
    Command c;
    c.program = "/bin/sleep";
    c.args = {"30"};
    pid_t pid;
    {
        auto child = Child::spawn(c);
        ASSERT_TRUE(child);
        pid = child->pid();
        EXPECT_FALSE(child->exited());
    }
    EXPECT_TRUE(gone(pid));
    EXPECT_EQ(::kill(pid, 0), -1) << "reaped, not a zombie of ours";
}

TEST(Process, LongRunningChildKeepsItsPipes) {
    Command c;
    c.program = "/bin/cat";
    c.pipe_stdin = true;
    c.out = OutputSpec::pipe(0);
    auto child = Child::spawn(c);
    ASSERT_TRUE(child);
    ASSERT_EQ(::write(child->stdin_pipe().get(), "ping\n", 5), 5);
    char buf[16];
    ssize_t n = ::read(child->stdout_pipe().get(), buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "ping\n");
    child->stdin_pipe().reset();
    EXPECT_TRUE(child->wait().success());
}

}  // namespace
}  // namespace norvex::process
