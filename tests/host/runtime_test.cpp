#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A gate that blocking closures wait at until the test opens it.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mu);
            open = true;
        }
        cv.notify_all();
    }
};

TEST(Runtime, BlockingPoolHasACeilingAndQueuesTheRest) {
    shell::Runtime rt({.workers = 1, .blockingThreads = 2});
    std::atomic<int> running{0}, peak{0}, finished{0};
    std::promise<void> allDone;
    constexpr int kJobs = 6;
    for (int i = 0; i < kJobs; ++i) {
        rt.spawnBlocking(
            [&] {
                int now = ++running;
                int p = peak.load();
                while (now > p && !peak.compare_exchange_weak(p, now)) {}
                std::this_thread::sleep_for(40ms);
                --running;
                return 1;
            },
            [&](shell::BlockingOutcome<int> out) {
                EXPECT_EQ(out.value, 1);
                if (++finished == kJobs) allDone.set_value();
            });
    }
    ASSERT_EQ(allDone.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(peak.load(), 2);
    EXPECT_LE(rt.stats().blockingThreads, 2u);
}

TEST(Runtime, WorkersStayFreeWhileBlockingClosuresRun) {
    // One worker only: if a task held it while its closure blocks, the step below
    // could not run until the gate opens.
    shell::Runtime rt({.workers = 1, .blockingThreads = 4});
    Gate gate;
    std::promise<void> continued;
    rt.spawn([&] {
        rt.spawnBlocking([&] { gate.wait(); return 7; },
                         [&](shell::BlockingOutcome<int> out) {
                             EXPECT_EQ(out.value, 7);
                             continued.set_value();
                         });
    });
    std::promise<void> stepRan;
    rt.spawn([&] { stepRan.set_value(); });
    EXPECT_EQ(stepRan.get_future().wait_for(2s), std::future_status::ready);
    gate.release();
    EXPECT_EQ(continued.get_future().wait_for(2s), std::future_status::ready);
}

// Polls until `cond` holds; false after the time-out.
template <class F>
bool waitUntil(F cond, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(Runtime, ShutdownCancelsQueuedClosuresWithTheirTaskNumber) {
    Gate gate;
    std::atomic<bool> firstContinued{false};
    std::promise<shell::BlockingOutcome<int>> cancelled;
    shell::TaskId first = 0, second = 0;
    auto firstToken = std::make_shared<int>(0);
    std::weak_ptr<int> firstAlive = firstToken;
    {
        shell::Runtime rt({.workers = 1, .blockingThreads = 1, .shutdownGrace = 50ms});
        std::promise<void> started;
        first = rt.spawnBlocking([&] { started.set_value(); gate.wait(); return 1; },
                                 [&, token = std::move(firstToken)](shell::BlockingOutcome<int>) { firstContinued = true; });
        ASSERT_EQ(started.get_future().wait_for(2s), std::future_status::ready);
        second = rt.spawnBlocking([] { return 2; },
                                  [&](shell::BlockingOutcome<int> out) { cancelled.set_value(out); });
        rt.shutdown();
    }
    auto fut = cancelled.get_future();
    ASSERT_EQ(fut.wait_for(2s), std::future_status::ready);
    auto out = fut.get();
    EXPECT_NE(first, second);
    EXPECT_EQ(out.task, second);
    EXPECT_FALSE(out.value.has_value());
    // The closure that was running finishes on its own and lets go of its
    // continuation, which never runs.
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return firstAlive.expired(); }));
    EXPECT_FALSE(firstContinued.load());
}

// Work offered after shutdown is let go of at once and never runs. Were it run on a
// worker, the step would still be held (queued) or have run by the time it is let go.
TEST(Runtime, WorkOfferedAfterShutdownIsDroppedUnrun) {
    shell::Runtime rt({.workers = 2, .blockingThreads = 2});
    rt.shutdown();
    std::atomic<bool> ran{false}, blockingRan{false}, continued{false};
    auto token = std::make_shared<int>(0), blockingToken = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token, blockingAlive = blockingToken;
    rt.spawn([&ran, token = std::move(token)] { ran = true; });
    rt.spawnBlocking([&blockingRan, t = std::move(blockingToken)] { blockingRan = true; return 1; },
                     [&continued](shell::BlockingOutcome<int>) { continued = true; });
    rt.spawner()(shell::Job([&ran] { ran = true; }));
    EXPECT_TRUE(alive.expired());
    EXPECT_TRUE(blockingAlive.expired());
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(blockingRan.load());
    EXPECT_FALSE(continued.load());
    EXPECT_EQ(rt.stats().blockingQueued, 0u);
}

TEST(Runtime, ThrowingStepDoesNotKillTheWorker) {
    shell::Runtime rt({.workers = 1});
    rt.spawn([] { throw std::runtime_error("boom"); });
    std::promise<void> after;
    rt.spawn([&] { after.set_value(); });
    EXPECT_EQ(after.get_future().wait_for(2s), std::future_status::ready);
}

}  // namespace
