#include "service_base.hpp"

#ifdef QRN_RELAY_TEST_SERVICE
#include <cstdio>
#include <cstdlib>
#endif

namespace qrn {

namespace {

// The build's one definition of the address; only this file sees it.
constexpr std::string_view kServiceBase = QRN_SERVICE_BASE;

// The length of the maker's address (https, its host, one slash); the relay's URL
// rule compares that many leading bytes, and test builds pad their address to it.
static_assert(kServiceBase.size() == 46, "service base URL must be 46 characters");
static_assert(kServiceBase.starts_with("https://"), "service base URL must be https");
static_assert(kServiceBase.ends_with('/'), "service base URL must end in a slash");

constexpr std::string_view kCompiledNoSlash = kServiceBase.substr(0, kServiceBase.size() - 1);

}  // namespace

std::string_view serviceBase() {
#ifdef QRN_RELAY_TEST_SERVICE
    static const std::string base = [] {
        const char* env = std::getenv("QRN_RELAY_TEST_BASE");
        const std::string_view b = env ? env : "";
        if (b.size() != kServiceBase.size() || !b.starts_with("https://127.0.0.1:") || !b.ends_with('/')) {
            std::fputs("quarnelo: this relay test build needs QRN_RELAY_TEST_BASE, a 46-character "
                       "https://127.0.0.1:<port>/ address\n",
                       stderr);
            std::abort();
        }
        return std::string(b);
    }();
    return base;
#else
    return kServiceBase;
#endif
}

std::string_view serviceBaseNoSlash() { return serviceBase().substr(0, kServiceBase.size() - 1); }

std::string withServiceBase(std::string_view script) {
    std::string out(script);
    const std::string_view to = serviceBaseNoSlash();
    if (kCompiledNoSlash == to) return out;
    for (size_t at = out.find(kCompiledNoSlash); at != std::string::npos; at = out.find(kCompiledNoSlash, at + to.size()))
        out.replace(at, kCompiledNoSlash.size(), to);
    return out;
}

}  // namespace qrn
