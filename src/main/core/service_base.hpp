#pragma once
// The maker's web service below which the relay forwards page requests.
#include <string>
#include <string_view>

namespace qrn {

// https, 46 characters, ending in a slash; set by the build. The relay test build
// instead takes its loopback service's address (https://127.0.0.1:<port>/…, padded
// to the same length) from QRN_RELAY_TEST_BASE when it starts, so that runs on one
// machine do not share a port.
std::string_view serviceBase();

// The same address without its trailing slash, as the desktop add-on script holds it.
std::string_view serviceBaseNoSlash();

// The desktop add-on script with serviceBase() in place of the compiled address.
std::string withServiceBase(std::string_view script);

}  // namespace qrn
