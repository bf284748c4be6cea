#pragma once
// The maker's web service below which the relay forwards page requests.
#include <string_view>

namespace qrn {

// https, 46 characters, ending in a slash; set by the build.
std::string_view serviceBase();

// The same address without its trailing slash, as the desktop add-on script holds it.
std::string_view serviceBaseNoSlash();

}  // namespace qrn
