#include "service_base.hpp"

namespace qrn {

namespace {

// The build's one definition of the address; only this file sees it.
constexpr std::string_view kServiceBase = QRN_SERVICE_BASE;

// The length of the maker's address (https, its host, one slash); the relay's URL
// rule compares that many leading bytes, and test builds pad their address to it.
static_assert(kServiceBase.size() == 46, "service base URL must be 46 characters");
static_assert(kServiceBase.starts_with("https://"), "service base URL must be https");
static_assert(kServiceBase.ends_with('/'), "service base URL must end in a slash");

}  // namespace

std::string_view serviceBase() { return kServiceBase; }

std::string_view serviceBaseNoSlash() { return kServiceBase.substr(0, kServiceBase.size() - 1); }

}  // namespace qrn
