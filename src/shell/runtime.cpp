#include "shell/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace shell {

// Threads are detached and hold the state themselves, so a blocking closure that is
// still running when its Runtime goes away finishes against live data.
struct Runtime::State {
    Limits limits;
    mutable std::mutex mu;
    std::condition_variable workReady;      // workers
    std::condition_variable blockingReady;  // blocking threads
    std::condition_variable threadEnded;    // shutdown waits on this
    std::deque<Job> steps;
    std::deque<std::unique_ptr<BlockingEntry>> blocking;
    unsigned liveWorkers = 0;
    unsigned liveBlocking = 0;
    unsigned idleBlocking = 0;
    bool closed = false;       // no new work from outside
    bool stopWorkers = false;  // workers end once their queue is empty
    std::atomic<TaskId> lastId{0};
};

namespace {

// A step or closure that throws has nobody to report to; keep the thread alive.
void runGuarded(Job& job, const char* where) {
    try {
        job();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shell runtime: %s failed: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "shell runtime: %s failed\n", where);
    }
}

}  // namespace

Runtime::Runtime(Limits limits) : state_(std::make_shared<State>()) {
    if (limits.workers == 0) limits.workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    if (limits.blockingThreads == 0) limits.blockingThreads = 1;
    state_->limits = limits;
    std::lock_guard lock(state_->mu);
    for (unsigned i = 0; i < limits.workers; ++i) {
        std::thread([st = state_] { workerLoop(st); }).detach();
        ++state_->liveWorkers;
    }
}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::global() {
    static Runtime rt;
    return rt;
}

TaskId Runtime::nextId() { return ++state_->lastId; }

void Runtime::spawn(Job step) { spawner()(std::move(step)); }

Runtime::Spawner Runtime::spawner() const {
    Spawner s;
    s.state_ = state_;
    return s;
}

void Runtime::Spawner::operator()(Job step) const {
    {
        std::lock_guard lock(state_->mu);
        if (!state_->closed) {
            state_->steps.push_back(std::move(step));
            state_->workReady.notify_one();
            return;
        }
    }
    // Dropped outside the lock: its destructor may do anything.
}

void Runtime::post(const std::shared_ptr<State>& st, Job step) {
    {
        std::lock_guard lock(st->mu);
        if (st->liveWorkers > 0) {
            st->steps.push_back(std::move(step));
            st->workReady.notify_one();
            return;
        }
    }
}

void Runtime::workerLoop(const std::shared_ptr<State>& st) {
    for (;;) {
        Job step;
        {
            std::unique_lock lock(st->mu);
            st->workReady.wait(lock, [&] { return !st->steps.empty() || st->stopWorkers; });
            if (st->steps.empty()) {
                --st->liveWorkers;
                st->threadEnded.notify_all();
                return;
            }
            step = std::move(st->steps.front());
            st->steps.pop_front();
        }
        runGuarded(step, "task step");
    }
}

void Runtime::blockingLoop(const std::shared_ptr<State>& st) {
    for (;;) {
        std::unique_ptr<BlockingEntry> entry;
        {
            std::unique_lock lock(st->mu);
            ++st->idleBlocking;
            const bool got = st->blockingReady.wait_for(lock, st->limits.blockingIdle, [&] {
                return !st->blocking.empty() || st->closed;
            });
            --st->idleBlocking;
            if (!got || st->closed) {
                --st->liveBlocking;
                st->threadEnded.notify_all();
                return;
            }
            entry = std::move(st->blocking.front());
            st->blocking.pop_front();
        }
        runGuarded(entry->run, "blocking task");
        entry.reset();
    }
}

TaskId Runtime::submitBlocking(std::unique_ptr<BlockingEntry> entry) {
    const TaskId id = entry->id;
    std::unique_lock lock(state_->mu);
    if (state_->closed) {
        lock.unlock();
        entry.reset();
        return id;
    }
    state_->blocking.push_back(std::move(entry));
    // A new thread only when no idle one will take the closure and the ceiling allows it.
    if (state_->idleBlocking < state_->blocking.size() &&
        state_->liveBlocking < state_->limits.blockingThreads) {
        try {
            std::thread([st = state_] { blockingLoop(st); }).detach();
            ++state_->liveBlocking;
        } catch (const std::system_error& e) {
            // A closure that was promised a thread cannot be run otherwise.
            std::fprintf(stderr, "shell runtime: cannot start a blocking thread: %s\n", e.what());
            std::abort();
        }
    }
    state_->blockingReady.notify_one();
    return id;
}

void Runtime::shutdown() {
    std::deque<std::unique_ptr<BlockingEntry>> cancelled;
    {
        std::lock_guard lock(state_->mu);
        if (state_->closed) return;
        state_->closed = true;
        cancelled.swap(state_->blocking);
    }
    // Cancellation answers run on the workers, which drain their queue before ending.
    for (auto& entry : cancelled) runGuarded(entry->cancel, "cancellation");
    cancelled.clear();
    std::unique_lock lock(state_->mu);
    state_->stopWorkers = true;
    state_->workReady.notify_all();
    state_->blockingReady.notify_all();
    state_->threadEnded.wait(lock, [&] { return state_->liveWorkers == 0; });
    state_->threadEnded.wait_for(lock, state_->limits.shutdownGrace,
                                 [&] { return state_->liveBlocking == 0; });
    // Steps posted after the workers ended are dropped outside the lock.
    std::deque<Job> leftover;
    leftover.swap(state_->steps);
    lock.unlock();
}

Runtime::Stats Runtime::stats() const {
    std::lock_guard lock(state_->mu);
    return Stats{state_->liveWorkers, state_->liveBlocking, state_->liveBlocking - state_->idleBlocking,
                 state_->blocking.size()};
}

}  // namespace shell
