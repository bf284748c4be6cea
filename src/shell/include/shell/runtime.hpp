#pragma once
// The async run time for command tasks: a fixed worker pool for short, non-blocking
// steps and a bounded blocking pool for closures that wait on the outside world.
// Both pools have a fixed ceiling; a page can queue work but never add threads.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace shell {

// A move-only callable taking no arguments (command tasks own move-only responders).
class Job {
public:
    Job() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Job>>>
    Job(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
    Job(Job&&) noexcept = default;
    Job& operator=(Job&&) noexcept = default;

    explicit operator bool() const { return impl_ != nullptr; }
    void operator()() { impl_->run(); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void run() = 0;
    };
    template <class F>
    struct Impl final : Base {
        explicit Impl(F&& f) : fn(std::move(f)) {}
        explicit Impl(const F& f) : fn(f) {}
        void run() override { fn(); }
        F fn;
    };
    std::unique_ptr<Base> impl_;
};

// The task number the run time gave a blocking closure; shown in "task N was cancelled".
using TaskId = std::uint64_t;

// What a continuation of a blocking closure receives: the closure's result, or nothing
// when the run time cancelled the closure before it started (shutting down).
template <class T>
struct BlockingOutcome {
    TaskId task = 0;
    std::optional<T> value;
};

class Runtime {
    struct State;

public:
    struct Limits {
        unsigned workers = 0;          // 0: from the processor count, 2 to 4
        unsigned blockingThreads = 16;  // ceiling of the blocking pool; excess closures wait
        std::chrono::milliseconds blockingIdle{10000};  // an idle blocking thread ends after this
        std::chrono::milliseconds shutdownGrace{1000};  // how long shutdown waits for running closures
    };

    explicit Runtime(Limits limits);
    Runtime() : Runtime(Limits{}) {}
    ~Runtime();  // shutdown()
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The program's run time, made on first use.
    static Runtime& global();

    // Runs a step on a worker. After shutdown the step is dropped without running.
    void spawn(Job step);

    // spawn() for threads that may outlive the Runtime object: it holds the run
    // time's shared state, not the object.
    class Spawner {
    public:
        void operator()(Job step) const;

    private:
        friend class Runtime;
        std::shared_ptr<State> state_;
    };
    Spawner spawner() const;

    // Runs `work` (T()) on the blocking pool; when it has returned, `then`
    // (void(BlockingOutcome<T>)) runs on a worker with its result. No worker waits
    // meanwhile. If the run time shuts down before `work` starts, `then` gets an
    // empty outcome instead; if it shuts down while `work` runs, the result is dropped.
    template <class W, class C>
    TaskId spawnBlocking(W work, C then);

    // Stops taking work, cancels blocking closures that have not started, lets the
    // workers finish what is queued, and waits up to shutdownGrace for running
    // blocking closures (those still running afterwards finish on their own).
    void shutdown();

    struct Stats {
        unsigned workers;
        unsigned blockingThreads;  // live blocking threads, idle ones included
        unsigned blockingBusy;
        std::size_t blockingQueued;
    };
    Stats stats() const;

    // Work the blocking pool runs; `cancel` is what happens when it never starts.
    struct BlockingEntry {
        TaskId id = 0;
        Job run;
        Job cancel;
    };

private:
    // Queues a step for the workers; unlike spawn() it still takes continuations
    // while a shutdown drains the workers.
    static void post(const std::shared_ptr<State>& state, Job step);
    static void workerLoop(const std::shared_ptr<State>& state);
    static void blockingLoop(const std::shared_ptr<State>& state);
    TaskId submitBlocking(std::unique_ptr<BlockingEntry> entry);
    TaskId nextId();
    std::shared_ptr<State> state_;
};

template <class W, class C>
TaskId Runtime::spawnBlocking(W work, C then) {
    using T = std::invoke_result_t<W&>;
    const TaskId id = nextId();
    // `then` is needed by both ways out; only one of them ever runs.
    auto cont = std::make_shared<std::optional<C>>(std::move(then));
    auto entry = std::make_unique<BlockingEntry>();
    entry->id = id;
    // The closures hold the shared state, not the Runtime: a closure still running
    // after shutdown must not reach a destroyed object.
    entry->run = Job([state = state_, id, work = std::move(work), cont]() mutable {
        std::optional<T> result(work());
        post(state, Job([id, cont, result = std::move(result)]() mutable {
            (**cont)(BlockingOutcome<T>{id, std::move(result)});
        }));
    });
    entry->cancel = Job([state = state_, id, cont]() mutable {
        post(state, Job([id, cont]() mutable { (**cont)(BlockingOutcome<T>{id, std::nullopt}); }));
    });
    return submitBlocking(std::move(entry));
}

}  // namespace shell
