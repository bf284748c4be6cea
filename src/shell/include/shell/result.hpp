#pragma once
// Failures as values: an error carries the debug description that callers print.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace shell {

struct Error {
    std::string kind;     // what failed, e.g. "Platform", "Webview"
    std::string message;  // the cause in words

    // "Kind(\"message\")": what start-up failure texts show.
    std::string debug() const;
};

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(Error error) : e_(std::move(error)) {}
    bool ok() const { return !e_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *e_; }

private:
    std::optional<Error> e_;
};

}  // namespace shell
