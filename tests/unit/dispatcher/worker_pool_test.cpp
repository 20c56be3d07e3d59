/*
 * Checks WorkerPool sizing and shutdown. A pool built as WorkerPool(base, 64, idle) starts extra
 * threads while tasks block, lets the extras exit after the idle time down to the base count, and
 * on shutdown runs queued tasks and then refuses new ones. The eventually helper polls conditions
 * that change on worker threads.
 */
#include "main/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "support/eventually.hpp"

namespace norvex {
namespace {

using namespace std::chrono_literals;

using norvex::testing::eventually;

// A burst of `count` tasks that all block until released, so each needs its own worker.
void burst(WorkerPool& pool, unsigned count) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<unsigned> started{0};
    std::atomic<unsigned> finished{0};
    for (unsigned i = 0; i < count; ++i) {
        // Each task captures its own copy of the shared future; the counters are captured by
        // reference and stay valid because burst waits until every task has finished.
        ASSERT_TRUE(pool.spawn([&, released] {
            ++started;
            released.wait();
            ++finished;
        }));
    }
    ASSERT_TRUE(eventually([&] { return started == count; }));
    // All count tasks are blocked at once, so the pool must be running at least count threads.
    EXPECT_GE(pool.threads(), count);
    release.set_value();
    ASSERT_TRUE(eventually([&] { return finished == count; }));
}

TEST(WorkerPool, WorkersBeyondTheBaseEndAfterTheirIdleTime) {
    struct Case {
        unsigned base;
        unsigned burst;
    };
    // Base 0 and base 2 both need extra threads for 12 tasks; base 3 with a burst of 3 needs none.
    for (Case c : {Case{0, 12}, Case{2, 12}, Case{3, 3}}) {
        WorkerPool pool(c.base, 64, 20ms);
        burst(pool, c.burst);
        EXPECT_TRUE(eventually([&] { return pool.threads() == c.base; })) << c.base << " " << pool.threads();
        // The pool grows again for the next burst and still runs every task.
        burst(pool, c.burst);
        pool.shutdown();
        EXPECT_EQ(pool.threads(), 0u);
    }
}

TEST(WorkerPool, ShutdownRunsWhatIsQueuedAndRefusesLaterTasks) {
    // One thread with a 1ms idle time; the 20 tasks queue behind it and shutdown still runs all of
    // them.
    WorkerPool pool(1, 1, 1ms);
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(pool.spawn([&] { ++ran; }));
    pool.shutdown();
    EXPECT_EQ(ran, 20);
    EXPECT_FALSE(pool.spawn([] {}));
}

}  // namespace
}  // namespace norvex
