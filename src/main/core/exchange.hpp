#pragma once
// One HTTP exchange of the relay: a request to the web service and its answer as a record.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace qrn {

using HeaderMap = std::unordered_map<std::string, std::string>;

// The argument record of dh_fetch, decoded.
struct RelayRequest {
    std::string url;
    std::string method;
    std::optional<std::string> body;     // absent: the request has no body
    std::optional<HeaderMap> headers;    // absent: no headers of the page's
};

// The answer record of dh_fetch.
struct RelayResponse {
    std::uint16_t status = 0;
    HeaderMap headers;  // lower-case name -> trimmed value of the first header of that name
    std::string body;   // Base64 of the (decoded) body
};

inline constexpr std::size_t kBodyLimit = 64u * 1024u * 1024u;

// The answer bytes that all exchanges together may hold at once. Each answer costs
// the host a few times its size on its way to the page (Base64, the JSON text, the
// window's copy), so a cap per answer alone let many large answers at once take
// gigabytes. Twice the cap of one answer: a largest answer always fits beside
// others, two at once, and the host stays well below a gigabyte for them.
inline constexpr std::size_t kAnswerBudget = 2 * kBodyLimit;

// The budget of answer bytes of one loop, shared by its exchanges.
class AnswerBudget {
public:
    explicit AnswerBudget(std::size_t total) : total_(total) {}
    std::size_t total() const { return total_; }
    std::size_t held() const { return held_.load(); }
    bool take(std::size_t n);  // false, taking nothing, when n bytes do not fit
    void give(std::size_t n) { held_ -= n; }

private:
    const std::size_t total_;
    std::atomic<std::size_t> held_{0};
};

// One answer's bytes in a budget, given back when the share goes.
class BudgetShare {
public:
    BudgetShare() = default;
    explicit BudgetShare(std::shared_ptr<AnswerBudget> budget) : budget_(std::move(budget)) {}
    BudgetShare(BudgetShare&& o) noexcept : budget_(std::move(o.budget_)), bytes_(std::exchange(o.bytes_, 0)) {}
    BudgetShare& operator=(BudgetShare&& o) noexcept {
        if (this != &o) {
            release();
            budget_ = std::move(o.budget_);
            bytes_ = std::exchange(o.bytes_, 0);
        }
        return *this;
    }
    ~BudgetShare() { release(); }
    bool grow(std::size_t n) {
        if (budget_ && !budget_->take(n)) return false;
        bytes_ += n;
        return true;
    }
    void release() {
        if (budget_) budget_->give(bytes_);
        bytes_ = 0;
    }

private:
    std::shared_ptr<AnswerBudget> budget_;
    std::size_t bytes_ = 0;
};

struct ExchangeOptions {
    // Root certificates (PEM) that server certificates are checked against; nothing
    // else is trusted, the system store included.
    std::shared_ptr<const std::string> rootCerts;
    std::size_t bodyLimit = kBodyLimit;
    long connectTimeoutSeconds = 30;
    // A server that sends nothing for this long after the request went out ends the
    // exchange instead of holding a connection and the page's promise forever.
    long stallSeconds = 30;
    int maxRedirects = 5;
};

// The HTTP client sends no more than 128 KiB of a request head over TLS and then
// waits for ever (longer heads used to fail with "Out of memory"), so the relay
// refuses longer ones with a text of its own; 1 KiB is left for the client's lines.
inline constexpr std::size_t kRequestHeadLimit = 127u * 1024u;

// The relay's settings as shipped: the built-in service base URL and root certificates.
class ExchangeLoop;
struct RelayConfig {
    std::string serviceBase;
    ExchangeOptions exchange;
    ExchangeLoop* loop = nullptr;  // the program's shared loop when not set
};
std::shared_ptr<const RelayConfig> builtInRelayConfig();

// Either the answer record or the error text the page sees.
using ExchangeOutcome = std::variant<RelayResponse, std::string>;

// What an exchange delivers before its body is encoded: the record with the raw
// body bytes, or the error text. Encoding is left to the receiver, so that a large
// body does not hold up the other exchanges.
struct RawAnswer {
    std::uint16_t status = 0;
    HeaderMap headers;
    std::string body;
    BudgetShare share;  // the body's bytes in the loop's budget, until the answer is gone
};
using RawOutcome = std::variant<RawAnswer, std::string>;
ExchangeOutcome encodeOutcome(RawOutcome raw);

// Runs every exchange of the process on one I/O thread, so that slow or silent
// services hold a connection each but no thread, and a new exchange is sent at once
// however many others are waiting. At most `maxExchanges` run at a time; a call
// beyond that is refused at once with a text saying so. The answers of all of them
// together hold at most `answerBudget` bytes of body: an answer that no longer fits
// fails as soon as it does not, and the others go on.
class ExchangeLoop {
public:
    struct Limits {
        std::size_t maxExchanges = 1024;
        std::size_t answerBudget = kAnswerBudget;
    };
    using Done = std::function<void(RawOutcome)>;

    explicit ExchangeLoop(Limits limits);
    ExchangeLoop() : ExchangeLoop(Limits{}) {}
    // Stops the I/O thread; exchanges still running end without calling `done`.
    ~ExchangeLoop();
    ExchangeLoop(const ExchangeLoop&) = delete;
    ExchangeLoop& operator=(const ExchangeLoop&) = delete;

    // The loop of the program, made on first use.
    static ExchangeLoop& shared();

    // Starts one exchange; `done` runs exactly once with its outcome, on the I/O
    // thread (or on the caller's when the call is refused before it starts), and
    // must only hand the outcome on.
    void start(RelayRequest request, ExchangeOptions options, Done done);

    struct Stats {
        std::size_t running;      // exchanges started and not yet ended
        std::size_t answerBytes;  // body bytes held by answers being received or handed on
    };
    Stats stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Runs one exchange to its end on the shared loop; blocks the calling thread until
// it has its outcome. Never throws.
ExchangeOutcome runExchange(RelayRequest request, const ExchangeOptions& options);

// Helpers shared with the relay command and the tests.
bool isHttpToken(std::string_view s);
bool isValidUtf8(std::string_view s);
std::string base64Encode(std::string_view bytes);

// The German text for a failure of TLS: the client's code, OpenSSL's verify result
// of the service's certificate, the client's text and the host asked for; nothing
// when the failure is not one of TLS.
std::optional<std::string> tlsFailureText(int curlCode, long verifyResult, std::string_view detail,
                                          std::string_view host);

}  // namespace qrn
