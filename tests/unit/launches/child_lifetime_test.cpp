// Children that must not outlive their owner: the parent-death signal, and the inherited streams and
// process group a terminal program needs.
#include <signal.h>

#include <thread>

#include "platform/process.hpp"
#include "unit/launches/fixture.hpp"

namespace norvex::launches::testing {
namespace {

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(ChildLifetime, ParentDeathSignalEndsTheChildWithItsThread) {
    process::Command command;
    command.program = "/bin/sleep";
    command.args = {"30"};
    command.parent_death_signal = SIGKILL;
    std::optional<process::Child> child;
    // The signal follows the thread that started the child; when it ends the child is killed.
    std::thread([&] {
        auto spawned = process::Child::spawn(command);
        ASSERT_TRUE(spawned);
        child.emplace(std::move(*spawned));
    }).join();
    ASSERT_TRUE(child);
    auto status = child->wait();
    EXPECT_EQ(status.kind, process::ExitStatus::Kind::Signaled);
    EXPECT_EQ(status.code, SIGKILL);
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
