// Children that must not outlive their owner: the parent-death signal, and the inherited streams and
// process group a terminal program needs.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/process.hpp"
#include "unit/launches/fixture.hpp"

namespace norvex::launches::testing {
namespace {

// Started from a thread that then ends, as a pool worker that idles out: the child outlives that thread.
// `ends_program`: the process that started it then exits, and the child goes with it.
int start_from_passing_thread(bool ends_program) {
    process::Command command;
    command.program = "/bin/sleep";
    command.args = {"30"};
    command.parent_death_signal = SIGKILL;
    std::optional<process::Child> child;
    std::thread([&] {
        if (auto spawned = process::Child::spawn(command)) child.emplace(std::move(*spawned));
    }).join();
    if (!child) return 2;
    // The signal would come as the thread's exit finishes, just after the join.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (child->exited()) return 3;
    if (ends_program) ::_exit(0);  // no destructor: only the death signal may end the child
    return 0;
}

TEST(ChildLifetime, ParentDeathSignalFollowsTheProgramNotTheStartingThread) {
    EXPECT_EQ(start_from_passing_thread(false), 0) << "the child died with the thread that started it";

    // A subreaper adopts the orphaned child, so its end can be read: killed by the signal once the
    // process that started it exits, long before its 30 s are up.
    const pid_t keeper = ::fork();
    ASSERT_GE(keeper, 0);
    if (keeper == 0) {
        if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(10);
        const pid_t owner = ::fork();
        if (owner < 0) ::_exit(11);
        if (owner == 0) ::_exit(start_from_passing_thread(true));
        int raw = 0;
        if (::waitpid(owner, &raw, 0) != owner || !WIFEXITED(raw)) ::_exit(12);
        if (WEXITSTATUS(raw) != 0) ::_exit(WEXITSTATUS(raw));
        if (::waitpid(-1, &raw, 0) < 0) ::_exit(13);
        ::_exit(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL ? 0 : 14);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(keeper, &raw, 0), keeper);
    ASSERT_TRUE(WIFEXITED(raw));
    // 2: not started; 3: died with its thread; 14: outlived the program.
    EXPECT_EQ(WEXITSTATUS(raw), 0);
}

TEST(ChildLifetime, ForkedStartReportsAMissingProgramAndKeepsTheGroupWhenAsked) {
    process::Command missing;
    missing.program = "/nonexistent/agy";
    missing.parent_death_signal = SIGKILL;
    auto failed = process::Child::spawn(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ENOENT);

    process::Command same_group;
    same_group.program = "/bin/sh";
    same_group.args = {"-c", "[ \"$(ps -o pgid= -p $$ | tr -d ' ')\" = \"$1\" ]", "sh", std::to_string(::getpgrp())};
    same_group.env = {{"PATH", "/usr/bin:/bin"}};
    same_group.own_process_group = false;
    same_group.parent_death_signal = SIGKILL;
    auto child = process::Child::spawn(same_group);
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->wait().success());

    same_group.own_process_group = true;
    auto own = process::Child::spawn(same_group);
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->wait().success());
}

}  // namespace
}  // namespace norvex::launches::testing
