/*
 * Tests the dispatcher, which finds a command name in a table of CommandSpec entries and runs its
 * handler either inline or on the AppState runtime, answering through a Responder. The handlers in
 * kTestTable and rendezvous stand in for real commands. Answers collects results from whichever
 * thread calls the responder, and tests wait on it before shutting the WorkerPool down, so no task
 * outlives the state it uses. The central rule is that a handled call gets exactly one answer,
 * whether its handler returns, fails argument parsing, throws or is refused by the runner.
 */
#include "main/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "main/worker_pool.hpp"

namespace norvex {
namespace {

// Collects every answer a call gets, from whichever thread sends it.
struct Answers {
    // Guards results, because the responder may run on a pool thread while the test thread waits.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<CommandResult> results;

    // Only the answer callback is supplied; the Responder's second initializer is left empty.
    Responder responder() {
        return {[this](CommandResult r) {
                    std::lock_guard guard(mutex);
                    results.push_back(std::move(r));
                    changed.notify_all();
                },
                {}};
    }
    // Waits for `count` answers; the bound only keeps a broken build from hanging the suite.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        // The predicate is checked before blocking, so answers that arrived before the wait are
        // counted.
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return results.size() >= count; });
    }
};

// Besides count and uniqueness, the first and last names fix the table's order at both ends.
TEST(CommandTable, HoldsFortyNineDistinctNamesWithinTheLengthBounds) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 49u);
    std::set<std::string_view> names;
    for (const auto& entry : table) {
        EXPECT_GE(entry.name.size(), 9u) << entry.name;
        EXPECT_LE(entry.name.size(), 30u) << entry.name;
        names.insert(entry.name);
        // The equality works both ways: desktop_open_website must be Synchronous, and every other
        // name must not be.
        EXPECT_EQ(entry.execution == Execution::Synchronous, entry.name == "desktop_open_website") << entry.name;
    }
    EXPECT_EQ(names.size(), 49u);
    EXPECT_EQ(table.front().name, "list_providers");
    EXPECT_EQ(table.back().name, "desktop_check_release");
}

TEST(CommandTable, MatchesWholeNamesExactly) {
    auto table = command_table();
    for (std::string_view name : {"get_model", "list_model_presets_by_provider", "delete_backup"}) {
        // find_command returns a pointer into the table, or nullptr when no entry matches.
        const CommandSpec* entry = find_command(table, name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->name, name);
    }
    // Plural forms, truncations, case changes, an empty name, a bare prefix and a leading space
    // all miss.
    for (std::string_view near : {"get_models", "Get_model", "get_mode", "GET_MODEL", "list_model_presets_by_providers",
                                  "list_model_presets_by_provide", "", "get", " get_model"}) {
        EXPECT_EQ(find_command(table, near), nullptr) << near;
    }
    // A view of length 10 ends in an embedded NUL after the name; it must not match, so the
    // comparison uses the whole view rather than stopping at a terminator.
    EXPECT_EQ(find_command(table, std::string_view("get_model\0", 10)), nullptr);
}

TEST(Dispatch, UnknownAndUnwiredNamesAreNotHandled) {
    AppState state;
    Answers answers;
    // An entry with a null handler counts as not wired: like an unknown name, dispatch returns
    // false and sends no answer.
    const CommandSpec table[] = {{"some_command_a", Execution::Task, nullptr}};
    EXPECT_FALSE(dispatch(table, state, "some_command_a", Json::object(), answers.responder()));
    EXPECT_FALSE(dispatch(table, state, "no_such_command", Json::object(), answers.responder()));
    // The overload without a table uses the built-in command table, which does not hold this
    // plugin-style name.
    EXPECT_FALSE(dispatch(state, "plugin:app|version", Json::object(), answers.responder()));
    EXPECT_TRUE(answers.results.empty());
    // Text for names that dispatch did not handle.
    EXPECT_EQ(unknown_command_text("nope_nope_nope"), "Command nope_nope_nope not found");
}

CommandResult answer_null(AppState&, const Arguments&) { return Json(nullptr); }
CommandResult echo_id(AppState&, const Arguments& args) {
    auto id = args.text("id");
    // Passes the argument error on unchanged, so it becomes the call's answer.
    if (!id) return std::unexpected(id.error());
    return Json(*id);
}
// Lets the tests check that an escaping exception becomes an error answer.
CommandResult throws(AppState&, const Arguments&) { throw std::runtime_error("boom"); }

const CommandSpec kTestTable[] = {
    {"void_command", Execution::Task, answer_null},
    {"echo_command", Execution::Task, echo_id},
    {"sync_command", Execution::Synchronous, echo_id},
    {"throw_command", Execution::Task, throws},
};

TEST(Dispatch, TaskAnswersOnceFromTheRuntime) {
    AppState state;
    state.runtime = std::make_shared<WorkerPool>(2);
    Answers answers;
    // A Task command returns from dispatch before answering; the answer arrives later from a pool
    // thread, hence the wait.
    ASSERT_TRUE(dispatch(kTestTable, state, "void_command", Json::object(), answers.responder()));
    ASSERT_TRUE(answers.wait_for(1));
    // Shutdown comes after the wait, so the pool has stopped before results is read below and
    // before state is destroyed.
    std::static_pointer_cast<WorkerPool>(state.runtime)->shutdown();
    ASSERT_EQ(answers.results.size(), 1u);
    ASSERT_TRUE(answers.results[0].has_value());
    EXPECT_TRUE(answers.results[0]->is_null());
}

TEST(Dispatch, ArgumentErrorIsTheOneAnswer) {
    AppState state;
    state.runtime = std::make_shared<WorkerPool>(2);
    Answers answers;
    // The integer id fails the text read inside the handler. The two answers may arrive in either
    // order, so they are compared as a set.
    ASSERT_TRUE(dispatch(kTestTable, state, "echo_command", Json{{"id", 42}}, answers.responder()));
    ASSERT_TRUE(dispatch(kTestTable, state, "echo_command", Json::object(), answers.responder()));
    ASSERT_TRUE(answers.wait_for(2));
    std::static_pointer_cast<WorkerPool>(state.runtime)->shutdown();
    ASSERT_EQ(answers.results.size(), 2u);
    std::set<std::string> errors;
    for (const auto& r : answers.results) {
        ASSERT_FALSE(r.has_value());
        errors.insert(r.error());
    }
    EXPECT_TRUE(errors.contains("command echo_command missing required key id"));
    EXPECT_TRUE(errors.contains("invalid args `id` for command `echo_command`: invalid type: integer `42`, expected a string"));
}

TEST(Dispatch, SynchronousCommandAnswersBeforeReturning) {
    AppState state;  // no runtime: the synchronous command needs none
    Answers answers;
    ASSERT_TRUE(dispatch(kTestTable, state, "sync_command", Json{{"id", "x"}}, answers.responder()));
    // No wait here: the answer must already be present when dispatch returns.
    ASSERT_EQ(answers.results.size(), 1u);
    EXPECT_EQ(answers.results[0].value(), "x");
}

// Refuses every task, as a runtime that is shutting down does.
struct RefusingRunner final : TaskRunner {
    // Returns false without running the task.
    bool spawn(std::function<void()>) override { return false; }
};

TEST(Dispatch, EveryHandledPathAnswersExactlyOnce) {
    {
        AppState state;
        state.runtime = std::make_shared<RefusingRunner>();
        Answers answers;
        // A refused task still counts as handled, and the call gets a single error answer on the
        // calling thread.
        EXPECT_TRUE(dispatch(kTestTable, state, "void_command", Json::object(), answers.responder()));
        ASSERT_EQ(answers.results.size(), 1u);
        EXPECT_FALSE(answers.results[0].has_value());
    }
    {
        AppState state;
        state.runtime = std::make_shared<WorkerPool>(1);
        Answers answers;
        EXPECT_TRUE(dispatch(kTestTable, state, "throw_command", Json::object(), answers.responder()));
        ASSERT_TRUE(answers.wait_for(1));
        std::static_pointer_cast<WorkerPool>(state.runtime)->shutdown();
        ASSERT_EQ(answers.results.size(), 1u);
        // The exception text is not passed on; the answer is a fixed message that names the
        // command.
        EXPECT_EQ(answers.results[0].error(), "command throw_command failed unexpectedly");
    }
}

// Both calls must be inside their handlers at the same time to get past the rendezvous.
std::mutex g_meet_mutex;
// g_arrived is never reset, so it counts every entry into rendezvous during the run.
std::condition_variable g_meet;
int g_arrived = 0;

CommandResult rendezvous(AppState&, const Arguments& args) {
    std::unique_lock lock(g_meet_mutex);
    ++g_arrived;
    g_meet.notify_all();
    // Each call waits until two handlers are inside; a runtime that ran the two calls one after
    // the other would time out and answer "alone".
    bool met = g_meet.wait_for(lock, std::chrono::seconds(60), [] { return g_arrived >= 2; });
    if (!met) return std::unexpected(std::string("alone"));
    // Returns its own id so each answer can be matched to its call.
    return Json(args.text("id").value_or("?"));
}

TEST(Dispatch, TwoCallsOfOneCommandRunConcurrentlyWithTheirOwnAnswers) {
    const CommandSpec table[] = {{"detect_clients", Execution::Task, rendezvous}};
    AppState state;
    state.runtime = std::make_shared<WorkerPool>(2);
    // Separate collectors check that each responder receives only its own call's result.
    Answers first, second;
    ASSERT_TRUE(dispatch(table, state, "detect_clients", Json{{"id", "one"}}, first.responder()));
    ASSERT_TRUE(dispatch(table, state, "detect_clients", Json{{"id", "two"}}, second.responder()));
    ASSERT_TRUE(first.wait_for(1));
    ASSERT_TRUE(second.wait_for(1));
    std::static_pointer_cast<WorkerPool>(state.runtime)->shutdown();
    ASSERT_EQ(first.results.size(), 1u);
    ASSERT_EQ(second.results.size(), 1u);
    EXPECT_EQ(first.results[0].value(), "one");
    EXPECT_EQ(second.results[0].value(), "two");
}

// Commands block their thread while they run (installs, downloads, restarts), so a task that waits
// behind busy workers would stall every later call.
TEST(WorkerPool, EveryWaitingTaskGetsAThreadOfItsOwn) {
    // A pool with one base thread gets eight tasks that each wait for all eight to arrive, so
    // every task can succeed only if the pool adds threads.
    constexpr int kTasks = 8;
    WorkerPool pool(1);
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int met = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(pool.spawn([&] {
            std::unique_lock lock(mutex);
            ++arrived;
            changed.notify_all();
            // met counts tasks that saw all eight arrive before the shared deadline; it is changed
            // only under the lock.
            if (changed.wait_until(lock, deadline, [&] { return arrived >= kTasks; })) ++met;
        }));
    }
    // shutdown waits for the spawned tasks, so met is final when read.
    pool.shutdown();
    EXPECT_EQ(met, kTasks);
    EXPECT_FALSE(pool.spawn([] {}));
}

}  // namespace
}  // namespace norvex
