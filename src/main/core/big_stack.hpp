#pragma once
// Runs work on a thread of its own with a given stack size and waits for it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace qrn {

inline constexpr std::size_t kManifestStack = 8u * 1024u * 1024u;

// Starts `work` on a new thread with a stack of `bytes` and joins it. Returns 0,
// or the error number when the thread could not be started.
int runWithStack(std::size_t bytes, std::function<void()> work);

// The stack size of the calling thread as the system reports it (0 if unknown).
std::size_t currentStackSize();

// Text of an operating system error number, e.g. "error 11 (Resource temporarily unavailable)".
std::string osErrorText(int err);

template <class F>
auto runWithStackFor(std::size_t bytes, F&& f, int& err) -> std::optional<decltype(f())> {
    std::optional<decltype(f())> out;
    err = runWithStack(bytes, [&] { out.emplace(std::forward<F>(f)()); });
    return out;
}

}  // namespace qrn
