#pragma once
// The maker's web service below which the relay forwards page requests.
#include <string_view>

namespace qrn {

inline constexpr std::string_view kServiceBase = QRN_SERVICE_BASE;

static_assert(kServiceBase.size() == 46, "service base URL must be 46 characters");
static_assert(kServiceBase.starts_with("https://"), "service base URL must be https");
static_assert(kServiceBase.ends_with('/'), "service base URL must end in a slash");

// The same address without its trailing slash, as the desktop add-on script holds it.
inline constexpr std::string_view kServiceBaseNoSlash = kServiceBase.substr(0, kServiceBase.size() - 1);

}  // namespace qrn
