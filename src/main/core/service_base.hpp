#pragma once
// The maker's web service below which the relay forwards page requests.
#include <string>
#include <string_view>

namespace qrn {

inline constexpr std::string_view kServiceBase = QRN_SERVICE_BASE;

// 46 = "https://", the maker's host name and "/": the prefix the URL rule compares.
static_assert(kServiceBase.size() == 46, "service base URL must be 46 characters");
static_assert(kServiceBase.starts_with("https://"), "service base URL must be https");
static_assert(kServiceBase.ends_with('/'), "service base URL must end in a slash");

// The same address without its trailing slash, as the desktop add-on script holds it.
inline constexpr std::string_view kServiceBaseNoSlash = kServiceBase.substr(0, kServiceBase.size() - 1);

// The service base the program uses: kServiceBase, except in the relay test build,
// which takes its loopback service's address (https://127.0.0.1:<port>/…, padded
// to the same length) from QRN_RELAY_TEST_BASE when it starts, so that runs on one
// machine do not share a port.
std::string_view serviceBase();

// The desktop add-on script with serviceBase() in place of the compiled address.
std::string withServiceBase(std::string_view script);

}  // namespace qrn
