#pragma once
// One HTTP exchange of the relay: a request to the web service and its answer as a record.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

struct ExchangeOptions {
    // Root certificates (PEM) that server certificates are checked against; nothing
    // else is trusted, the system store included.
    std::shared_ptr<const std::string> rootCerts;
    std::size_t bodyLimit = kBodyLimit;
    long connectTimeoutSeconds = 30;
    // A server that sends nothing for this long ends the exchange instead of holding
    // a thread and the page's promise forever.
    long stallSeconds = 30;
    int maxRedirects = 5;
};

// The relay's settings as shipped: the built-in service base URL and root certificates.
struct RelayConfig {
    std::string serviceBase;
    ExchangeOptions exchange;
};
std::shared_ptr<const RelayConfig> builtInRelayConfig();

// Either the answer record or the error text the page sees.
using ExchangeOutcome = std::variant<RelayResponse, std::string>;

// Runs one exchange to its end; blocks the calling thread. Never throws.
ExchangeOutcome runExchange(RelayRequest request, const ExchangeOptions& options);

// Helpers shared with the relay command and the tests.
bool isHttpToken(std::string_view s);
bool isValidUtf8(std::string_view s);
std::string base64Encode(std::string_view bytes);

}  // namespace qrn
